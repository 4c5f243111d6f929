// The vacuum-pan simulator's costs: one model tick with both pans boiling,
// the tick thread's rate and computing time at its 200 µs period over 10 s
// in a running configuration, and one update pass (exchange and control
// step) on the plant's tags with the GUI loop running. Prints "name: value"
// lines.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "items/HWProjectFile.h"

#include "../tests/devices/sim/SimPlant.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The GUI thread's own event loop for ms milliseconds (or until done): the
// workers' marshalled calls are served as soon as they arrive.
void RunGuiLoop(int ms, const std::atomic<bool> *done = nullptr) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done && done->load())
      loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Both pans under vacuum, filled and boiling, as in the scripted run.
void BringToBoiling(TProduct &p) {
  p.Reset();
  p.TimeScale = 5;
  auto run = [&](double seconds) {
    for (long i = 0, n = long(seconds / 0.01); i < n; ++i)
      p.Tick(2000);
  };
  for (int n = 1; n <= 2; ++n)
    p.VA[n]->Instrument[2].Signal3.Target = 1000;
  run(60);
  for (int n = 1; n <= 2; ++n)
    p.VA[n]->Valve[0].PlcCommand = true;
  run(300);
  for (int n = 1; n <= 2; ++n) {
    p.VA[n]->Valve[0].PlcCommand = false;
    p.VA[n]->Instrument[1].Signal3.Target = 1000;
  }
  run(600);
}

double ModelTickMicroseconds() {
  TProduct p;
  BringToBoiling(p);
  std::vector<double> runs;
  for (int r = 0; r < 50; ++r) {
    const auto start = bench::Clock::now();
    for (int i = 0; i < 1000; ++i)
      p.Tick(200);
    runs.push_back(bench::Millis(bench::Clock::now() - start)); // ms per 1000 = µs per tick
  }
  return bench::Median(runs);
}

struct TRunning {
  TSystemDevice *Sys = nullptr;
  TVASimulator *Sim = nullptr;
};

TRunning StartPlant(const std::string &home) {
  auto sys = std::make_unique<TSystemDevice>("Система");
  simtest::BuildSimPlant(sys.get());
  const std::string path = home + "plant.hrd";
  SaveProjectFile(sys.get(), path);
  sys.reset();
  LoadSysRoot(nullptr, path, false, "", "", 0, false, "", "", true);
  TRunning r;
  r.Sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  if (!r.Sys)
    return r;
  r.Sys->SetProcessAffinityMask({});
  THWItem *software = r.Sys->GetSoftwareRoot();
  for (int i = 0; i < software->GetChildCount(); ++i)
    if (auto *sim = dynamic_cast<TVASimulator *>(software->GetChild(i)))
      r.Sim = sim;
  // A plant's pace: the passes of a virtual device's default period.
  r.Sim->SetMinUpdatePeriod(100);
  r.Sys->initAll();
  r.Sys->StartAll();
  return r;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string home = bench::PrivateHome();
  QApplication app(argc, argv);
  StartDevicesUnits();
  bench::Print("model_tick_us", ModelTickMicroseconds());

  TRunning plant = StartPlant(home);
  if (!plant.Sim || !plant.Sim->Bound()) {
    std::fputs("the simulator did not bind its tags\n", stderr);
    StopDevicesUnits();
    return 1;
  }
  // Ten whole seconds of the tick thread, the GUI loop serving the passes.
  std::vector<double> rates, calc;
  RunGuiLoop(1100);
  for (int s = 0; s < 10; ++s) {
    RunGuiLoop(1000);
    if (plant.Sim->TickPeriodAv() > 0)
      rates.push_back(1e6 / plant.Sim->TickPeriodAv());
    calc.push_back(plant.Sim->TickCalcTime());
  }
  double rate = 0, calcMean = 0;
  for (double v : rates)
    rate += v / rates.size();
  for (double v : calc)
    calcMean += v / calc.size();
  bench::Print("ticks_per_s", rate, 0);
  bench::Print("tick_calc_s_per_s", calcMean, 4);

  // The model part of an update pass, from a worker while the GUI loop runs.
  std::vector<double> passes;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      const auto start = bench::Clock::now();
      {
        std::lock_guard<std::mutex> lock(plant.Sim->ModelLock());
        plant.Sim->Exchange();
        plant.Sim->ControlStep();
      }
      passes.push_back(bench::Millis(bench::Clock::now() - start));
    }
    done = true;
  });
  RunGuiLoop(60000, &done);
  worker.join();
  bench::Print("update_pass_ms", bench::Median(passes));

  plant.Sys->StopAll();
  plant.Sys->KillAll();
  plant.Sys->DoneAll();
  delete plant.Sys;
  SetCurrentSysRoot(nullptr);
  StopDevicesUnits();
  return 0;
}
