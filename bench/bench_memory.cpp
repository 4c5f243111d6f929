// Device memory and item-tree costs: PostWord + write-buffer Get pairs in one
// thread and with four writer threads against one reader, the change check
// plus notification pass over a 64 KB word image with 10% of its blocks
// changed (in the GUI thread, items that do nothing), and adding items with
// CheckName (100 folders x 1,000 distinct names; 10,000 siblings under one
// parent). Prints "name: value" lines.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "ScadaSync.h"
#include "engine/HWDevMemory.h"
#include "gui/Forms.h"
#include "items/HWDevices.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Print;
using bench::Seconds;

using Clock = std::chrono::steady_clock;

TMemTypeSet MemObj() {
  return MakeMemTypeSet({MemoryObject});
}

double PairsSingleThread() {
  TMemory m(MemObj(), memWord, 8, 32);
  uint8_t rec[TMemWriteRecord::Size];
  const int kBatch = 100000;
  int64_t pairs = 0;
  auto t0 = Clock::now();
  do {
    for (int i = 0; i < kBatch; ++i) {
      m.PostWord(i & 7, static_cast<uint16_t>(i), 0xFFFF);
      m.WriteBuffer()->Get(rec);
    }
    pairs += kBatch;
  } while (Clock::now() - t0 < std::chrono::milliseconds(700));
  return static_cast<double>(pairs) / Seconds(Clock::now() - t0);
}

// Four writers post, one reader takes: the records the reader took per second.
double PairsFourWriters() {
  TMemory m(MemObj(), memWord, 32, 32);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> writers;
  for (int k = 0; k < 4; ++k)
    writers.emplace_back([&, k] {
      uint16_t v = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        ++v;
        m.PostWord(8 * k + (v & 7), v, 0xFFFF);
      }
    });
  auto t0 = Clock::now();
  std::thread reader([&] {
    uint8_t rec[TMemWriteRecord::Size];
    int64_t n = 0;
    while (!stop.load(std::memory_order_relaxed))
      if (m.WriteBuffer()->Get(rec) > 0)
        ++n;
    taken = n;
  });
  // A lost record is reported to the main window from the writer's thread,
  // which waits for the GUI thread: keep this one processing messages.
  SleepProcessingMessages(1000);
  stop = true;
  reader.join();
  double elapsed = Seconds(Clock::now() - t0);
  std::atomic<int> left{0};
  std::thread joiner([&] {
    for (std::thread &t : writers)
      t.join();
    left = 1;
  });
  WaitProcessingMessages([&] { return left.load() == 1; }, -1);
  joiner.join();
  return static_cast<double>(taken.load()) / elapsed;
}

class TIdleItem : public THWItem {
public:
  TIdleItem() : THWItem("Idle") {}
  void update() override {}
};

// Median microseconds of one outermost EndUpdate (change check of every
// block plus the notification of the changed ones) in the GUI thread.
double ChangePass64k() {
  constexpr int kWords = 32768; // 64 KB
  constexpr int kBlockWords = 128;
  constexpr int kBlocks = kWords / kBlockWords;
  THWItem device("BenchDevice");
  std::vector<std::unique_ptr<TIdleItem>> items;
  TMemory m(MemObj(), memWord, kBlockWords, kBlockWords);
  for (int b = 1; b < kBlocks; ++b) {
    TMemBlock *block = m.AddBlock();
    block->SetAddresBegin(b * kBlockWords);
    block->SetAddresEnd(b * kBlockWords + kBlockWords - 1);
  }
  for (int b = 0; b < kBlocks; ++b) {
    items.push_back(std::make_unique<TIdleItem>());
    m.GetBlock(b)->AttachTag(items.back().get());
  }
  m.SetOwnerDevice(&device);
  m.SetQuality(Q_GOOD);
  m.BeginUpdate();
  m.EndUpdate(); // everything notified once
  std::vector<double> us;
  const int changed = kBlocks / 10;
  for (int pass = 0; pass < 3000; ++pass) {
    m.BeginUpdate();
    for (int i = 0; i < changed; ++i) {
      int block = (pass * 7 + i * 10) % kBlocks;
      uint16_t v = static_cast<uint16_t>(pass + 1);
      m.WriteData(static_cast<int64_t>(block) * kBlockWords * 2 + 2 * (pass % kBlockWords), 2, &v);
    }
    auto t0 = Clock::now();
    m.EndUpdate();
    us.push_back(Seconds(Clock::now() - t0) * 1e6);
  }
  m.SetOwnerDevice(nullptr);
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

double AddItems(int folders, int perFolder) {
  THWItem root("BenchRoot");
  std::vector<THWItem *> parents;
  if (folders == 0) {
    parents.push_back(&root);
  } else {
    for (int f = 0; f < folders; ++f) {
      THWItem *folder = new THWItem("Folder" + std::to_string(f));
      root.AddChildEx(folder, true, false, false, false);
      parents.push_back(folder);
    }
  }
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(perFolder));
  for (int i = 0; i < perFolder; ++i)
    names.push_back("Tag" + std::to_string(i));
  auto t0 = Clock::now();
  for (THWItem *parent : parents)
    for (const std::string &name : names) {
      THWItem *item = new THWItem(name);
      if (parent->AddChildEx(item, true, false, false, false) < 0)
        delete item;
    }
  return Seconds(Clock::now() - t0);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();
  StartScadaSyncUnit();
  StartHWDevicesUnit();

  Print("writebuffer_pairs_per_s", PairsSingleThread());
  Print("writebuffer_pairs_per_s_4_writers", PairsFourWriters());
  Print("change_pass_64k_us", ChangePass64k());
  Print("add_100k_items_s", AddItems(100, 1000));
  Print("add_10k_siblings_s", AddItems(0, 10000));

  StopHWDevicesUnit();
  StopScadaSyncUnit();
  StopCoreUnits();
  return 0;
}
