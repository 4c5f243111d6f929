// System-device costs: adding items under a running system device (each add
// hands out an ID and passes its notice down the whole tree, so the cost
// grows with the square of the count: 10,000, 30,000 and 100,000 items), a
// password check against a yescrypt hash at the default cost, and setting a
// simple-password user's password (two hashes). Prints "name: value" lines.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "bench_tag_plant.h"
#include "engine/HWSystemDevice.h"
#include "items/HWUsers.h"

#include <QApplication>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Median;

using bench::Print;
using bench::Seconds;

using Clock = std::chrono::steady_clock;

// Seconds to add count plain items to a folder of the tags root of a
// running system device.
double AddItemsRunning(int count) {
  auto sys = std::make_unique<TSystemDevice>();
  sys->SetProcessAffinityMask({});
  THWItem *folder = new THWItem("Folder");
  sys->GetTagsRoot()->AddChild(folder);
  sys->initAll();
  sys->StartAll();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    THWItem *item = new THWItem("Item" + std::to_string(i));
    folder->AddChild(item);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sys->StopAll();
  sys->KillAll();
  sys->DoneAll();
  return seconds;
}

// Seconds to add count tags (in 100 tag directories, each bound to one of
// 100 virtual devices, every tenth with a label) to a running system device.
double AddTagsRunning(int count) {
  auto sys = std::make_unique<TSystemDevice>();
  SetCurrentSysRoot(sys.get());
  sys->SetProcessAffinityMask({});
  bench_plant::TPlantParts parts = bench_plant::AddDevicesAndLabels(*sys);
  std::vector<TTagDir *> dirs;
  for (int d = 0; d < 100; ++d) {
    auto *dir = new TTagDir("Каталог_" + std::to_string(d));
    bench_plant::AddOrFail(sys->GetTagsRoot(), dir);
    dirs.push_back(dir);
  }
  sys->initAll();
  sys->StartAll();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    TTag *tag = bench_plant::MakeTag(i, i % 100);
    bench_plant::AddOrFail(dirs[static_cast<size_t>(i) % dirs.size()], tag);
    bench_plant::BindTag(parts, tag, i);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sys->StopAll();
  sys->KillAll();
  sys->DoneAll();
  SetCurrentSysRoot(nullptr);
  return seconds;
}

} // namespace

int main(int argc, char **argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();

  for (int count : {10000, 30000}) {
    Print("add_" + std::to_string(count / 1000) + "k_items_running_s", AddItemsRunning(count), 3);
  }
  Print("add_100k_items_running_s", AddItemsRunning(100000), 3);
  Print("add_100k_tags_running_s", AddTagsRunning(100000), 3);

  {
    TUserObject user("Bench");
    user.SetRIGHTS("2");
    user.SetPWD("Secret12");
    user.CheckPassword("Secret12", false); // warm-up
    std::vector<double> samples;
    for (int i = 0; i < 9; ++i) {
      const auto start = Clock::now();
      const bool ok = user.CheckPassword(i % 2 ? "Secret12" : "Wrong123", false);
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (ok != (i % 2 == 1))
        std::fprintf(stderr, "check_password: unexpected result\n");
    }
    Print("check_password_ms", Median(samples), 2);
  }
  {
    TUserObject user("Simple");
    user.SetRIGHTS("2050"); // UR_SIMPLE_PASSWORD | UR_TASKS
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      user.SetPWD("Secret" + std::to_string(i));
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    Print("set_simple_password_ms", Median(samples), 2);
  }

  StopCoreUnits();
  return 0;
}
