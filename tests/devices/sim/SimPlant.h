// The simulator's configuration as a plant has it: every folder and tag the
// model and the exchange need, named here from the plant's tag lists (so a
// name the code spells otherwise fails the binding), on one virtual device;
// the simulator under the software root; and a program that plays the three
// PLCs. Also a clock that hands the tick thread its ticks one by one.
#pragma once

#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "program/HWProgram.h"
#include "sim/HWSimulator.h"
#include "sim/SimTagLayout.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

// Each Sleep1ms that finds a granted tick moves the time on by one period,
// so the loop runs exactly one tick per grant.
class TGateClock : public TSimClock {
public:
  int64_t NowUs() override {
    std::lock_guard<std::mutex> g(FLock);
    return FNow;
  }
  void Sleep1ms() override {
    std::unique_lock<std::mutex> g(FLock);
    // Back here with nothing granted: the last granted tick has run.
    if (FBudget == 0)
      FIdle = true;
    if (FCv.wait_for(g, std::chrono::milliseconds(1), [this] { return FBudget > 0; })) {
      --FBudget;
      FNow += 200;
      FCv.notify_all();
    }
  }
  void Grant(int64_t ticks) {
    std::lock_guard<std::mutex> g(FLock);
    FBudget += ticks;
    if (ticks > 0)
      FIdle = false;
    FCv.notify_all();
  }
  int64_t Budget() {
    std::lock_guard<std::mutex> g(FLock);
    return FBudget;
  }
  // Every granted tick has run.
  bool Done() {
    std::lock_guard<std::mutex> g(FLock);
    return FBudget == 0 && FIdle;
  }

private:
  std::mutex FLock;
  std::condition_variable FCv;
  int64_t FNow = 1000000;
  int64_t FBudget = 0;
  bool FIdle = false;
};

// Waits in the GUI thread, serving its events, until pred holds.
inline bool WaitFor(const std::function<bool()> &pred, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Grants ticks and waits until the tick thread took them all.
inline bool RunTicks(TGateClock &clock, int64_t ticks) {
  clock.Grant(ticks);
  return WaitFor([&] { return clock.Done(); }, 120000);
}

// The program of the three PLCs: heartbeats every second, pan 1's vacuum
// gate fully open and its valve "Продукт 1" commanded.
inline const std::vector<std::string> kPlcProgram = {
    "P0P = 23456; P0K = 23456; P0R = 23456;", "P1P = 23456; P1K = 23456; P1R = 23456;",
    "P2P = 23456; P2K = 23456; P2R = 23456;", "A1AO2 = 1000; A1DO1 = 1;"};

// Builds the configuration into sys; the tag path `omit` is left out.
inline void BuildSimPlant(TSystemDevice *sys, const std::string &omit = {}) {
  auto *device = new THWVirtualDevice("Модель");
  THWItem *item = device;
  sys->GetHardwareRoot()->AddChild(item);
  device->SetAutoTagAddress(true);
  const std::vector<std::pair<std::string, std::string>> symbols = {
      {"PLCtoModel\\Сборники\\Present", "P0P"},   {"PLCtoModel\\Сборники\\KnowModel", "P0K"},
      {"PLCtoModel\\Сборники\\Run", "P0R"},       {"PLCtoModel\\ВА3.2\\Present", "P1P"},
      {"PLCtoModel\\ВА3.2\\KnowModel", "P1K"},    {"PLCtoModel\\ВА3.2\\Run", "P1R"},
      {"PLCtoModel\\ВА3.1\\Present", "P2P"},      {"PLCtoModel\\ВА3.1\\KnowModel", "P2K"},
      {"PLCtoModel\\ВА3.1\\Run", "P2R"},          {"PLCtoModel\\ВА3.2\\Vexa_AO2", "A1AO2"},
      {"PLCtoModel\\ВА3.2\\DiscretOut1", "A1DO1"}};
  for (const TSimTagGroup &group : SimulatorTagGroups()) {
    THWItem *folder = sys->GetTagsRoot();
    size_t start = 0;
    for (;;) {
      const size_t end = group.Folder.find('\\', start);
      const std::string name =
          group.Folder.substr(start, end == std::string::npos ? end : end - start);
      THWItem *next = nullptr;
      for (int i = 0; i < folder->GetChildCount(); ++i)
        if (folder->GetChild(i)->GetName() == name)
          next = folder->GetChild(i);
      if (!next) {
        next = new TTagDir(name);
        folder->AddChild(next);
      }
      folder = next;
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    for (const std::string &name : group.Tags) {
      const std::string path = group.Folder + "\\" + name;
      if (path == omit)
        continue;
      auto *tag = new TTag(name);
      THWItem *t = tag;
      folder->AddChild(t);
      tag->SetDataTypeSrc(DtDouble);
      tag->SetDataType(DtDouble);
      tag->SetSource(device);
      tag->SetAddres(0);
      for (const auto &[p, symbol] : symbols)
        if (p == path)
          tag->SetBasicSymbol(symbol);
    }
  }
  auto *sim = new TVASimulator();
  item = sim;
  sys->GetSoftwareRoot()->AddChild(item);
  sim->SetMinUpdatePeriod(0);
  auto *program = new THWProgram("ПЛК");
  item = program;
  sys->GetSoftwareRoot()->AddChild(item);
  program->SetExecPeriod(1000);
  program->SetText(kPlcProgram);
}

} // namespace simtest
