// Small helpers of the device suites that run a loaded configuration: wait
// for the workers' notices and find items in the tree.
#pragma once

#include "items/HWDevices.h"
#include "tags/HWTags.h"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace devtest {

// Runs the GUI thread's events (the workers' tag notices) until done holds.
inline bool WaitFor(const std::function<bool()> &done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

template <class T> T *FindFirst(THWItem *item) {
  if (item->ClassType() == &T::StaticClass())
    return static_cast<T *>(item);
  for (int i = 0; i < item->GetChildCount(); ++i)
    if (T *hit = FindFirst<T>(item->GetChild(i)))
      return hit;
  return nullptr;
}

inline TTag *FindTag(THWItem *root, const std::string &name) {
  TTag *hit = nullptr;
  std::function<void(THWItem *)> walk = [&](THWItem *item) {
    if (!hit && item->ClassType() == &TTag::StaticClass() && item->GetName() == name)
      hit = static_cast<TTag *>(item);
    for (int i = 0; i < item->GetChildCount(); ++i)
      walk(item->GetChild(i));
  };
  walk(root);
  return hit;
}

} // namespace devtest
