// The item-tree figures of bench_memory: adding items with CheckName under
// a root of folders, and many siblings under one parent. Header-only; the
// benchmark links scada_core.
#pragma once

#include "items/HWDevices.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace bench_tree {

// A root that hands out IDs as the system device does and drops notices.
class TBenchRoot : public THWItem {
public:
  TBenchRoot() : THWItem("Root") {}
  void AssignID(THWItem *item, bool force, bool keepExisting) override {
    if (keepExisting && !force && item->GetID() != 0) {
      if (item->GetID() >= FCounter)
        FCounter = item->GetID() + 1;
      return;
    }
    item->SetID(++FCounter);
  }
  void Changed(THWItem *, uint8_t) override {}

private:
  int32_t FCounter = 0;
};

// Seconds to add folders x perFolder items with CheckName, every name of a
// folder distinct ("Item0" ... ), under a root of that many folders (the
// folders are built before the clock starts, the tree freed after it stops).
inline double AddItemsWithCheckNameSeconds(int folders = 100, int perFolder = 1000) {
  auto root = std::make_unique<TBenchRoot>();
  std::vector<THWItem *> dirs;
  for (int f = 0; f < folders; ++f) {
    THWItem *dir = new THWItem("Folder" + std::to_string(f));
    root->AddChild(dir);
    dirs.push_back(dir);
  }
  std::vector<std::string> names;
  for (int i = 0; i < perFolder; ++i)
    names.push_back("Item" + std::to_string(i));
  const auto start = std::chrono::steady_clock::now();
  for (THWItem *dir : dirs)
    for (const std::string &name : names) {
      THWItem *item = new THWItem(name);
      dir->AddChildEx(item, true, false, false, false);
    }
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(stop - start).count();
}

// The same for count siblings under one parent (no target: the name rule
// compares every new name with every sibling).
inline double AddSiblingsWithCheckNameSeconds(int count = 10000) {
  return AddItemsWithCheckNameSeconds(1, count);
}

} // namespace bench_tree
