// The runtime main window over 1,000 tags on 10 virtual devices: the load to
// StartupComplete, a non-alarm tag change at the window from a worker, alarm
// steps handed to the GUI thread, and the window's idle CPU.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWUtilsText.h"
#include "ShellUnits.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWProjectFile.h"
#include "runtime/RuntimeMainForm.h"
#include "runtime/SplashUnit.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

std::string BuildProject(const std::string &dir) {
  auto sys = std::make_unique<TSystemDevice>("Система");
  int n = 0;
  for (int d = 0; d < 10; ++d) {
    THWItem *dev = new THWVirtualDevice("Вирт" + std::to_string(d));
    sys->GetHardwareRoot()->AddChild(dev);
    for (int i = 0; i < 100; ++i, ++n) {
      THWItem *item = new TTag("T" + std::to_string(n));
      sys->GetTagsRoot()->AddChild(item);
      auto *t = static_cast<TTag *>(item);
      t->SetSource(static_cast<TVDevice *>(dev));
      t->SetAddres(i * 4);
      if (n == 0)
        t->SetAlarm(taWarningAlarm);
    }
  }
  const std::string path = dir + "BenchRuntime_" + std::to_string(getpid()) + ".hrd";
  SaveProjectFile(sys.get(), path);
  return path;
}

// Idles in the application's own event loop, as the program does.
void IdleFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void FreeConfiguration() {
  if (auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot())) {
    sys->StopAll();
    sys->DoneAll();
    SetCurrentSysRoot(nullptr);
    delete sys;
  }
}

} // namespace

int main(int argc, char **argv) {
  const std::string home = bench::PrivateHome();
  TScadaApplication app(argc, argv);
  StartShellUnits();
  StartDevicesUnits();
  const std::string path = BuildProject(home + "/");
  SetCurrentSysRoot(nullptr);

  auto *main = CreateForm<TRuntimeMainForm>();
  SetMainForm(main);
  bool complete = false;
  main->OnStartupComplete = [&] { complete = true; };

  // The load to StartupComplete, the splash following the notices (its
  // setting on, no remote session) and then with the setting off.
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  unsetenv("SSH_TTY");
  auto startOnce = [&] {
    complete = false;
    const auto t0 = bench::Clock::now();
    LoadSysRoot(nullptr, path, true, "", "", 0, true, "", "", false);
    auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
    sys->StartAll();
    WaitDevicesStarted(sys);
    WaitProcessingMessages([&] { return complete; }, 10000);
    return bench::Millis(bench::Clock::now() - t0);
  };
  main->SplashScreen()->SetVisible(true);
  const double withSplash = startOnce();
  const bool splashShown = SplashForm() != nullptr;
  delete SplashForm();
  FreeConfiguration();
  main->SplashScreen()->SetVisible(false);
  const double noSplash = startOnce();
  if (!splashShown)
    fprintf(stderr, "the splash did not open\n");
  bench::Print("startup_to_complete_ms", withSplash, 1);
  bench::Print("startup_no_splash_ms", noSplash, 1);
  bench::Print("splash_added_ms", withSplash - noSplash, 1);

  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  TTag *plain = dynamic_cast<TTag *>(sys->GetTagsRoot()->FindItem(nullptr, "T1", true));
  TTag *alarm = dynamic_cast<TTag *>(sys->GetTagsRoot()->FindItem(nullptr, "T0", true));
  TMessageReceiver *receiver = main->TagReceiver();

  // A non-alarm change as the tag's listener list delivers it, in a worker.
  std::vector<double> runs;
  std::thread worker([&] {
    TMessage m;
    m.Msg = WM_TAG_CHANGED;
    m.WParam = reinterpret_cast<WPARAM>(plain);
    for (int r = 0; r < 15; ++r) {
      const int n = 200000;
      const auto t0 = bench::Clock::now();
      for (int i = 0; i < n; ++i)
        receiver->Dispatch(m);
      runs.push_back(std::chrono::duration<double, std::nano>(bench::Clock::now() - t0).count() /
                     n);
    }
  });
  worker.join();
  bench::Print("nonalarm_notice_ns", bench::Median(runs), 1);

  // Alarm steps: a worker hands 20,000 over; the GUI thread runs them.
  const uint64_t before = TCustomMainForm::AlarmStepCount();
  const int steps = 20000;
  const auto t0 = bench::Clock::now();
  std::thread alarms([&] {
    TMessage m;
    m.Msg = WM_TAG_CHANGED;
    m.WParam = reinterpret_cast<WPARAM>(alarm);
    for (int i = 0; i < steps; ++i)
      receiver->Dispatch(m);
  });
  WaitProcessingMessages(
      [&] { return TCustomMainForm::AlarmStepCount() - before >= uint64_t(steps); }, 60000);
  const double secs = bench::Seconds(bench::Clock::now() - t0);
  alarms.join();
  bench::Print("alarm_steps_per_s", steps / secs, 0);

  // The shown window, idle over the running project.
  main->show();
  IdleFor(500);
  const double cpu0 = CpuSeconds();
  const auto w0 = bench::Clock::now();
  IdleFor(5000);
  const double wall = bench::Seconds(bench::Clock::now() - w0);
  bench::Print("idle_cpu_percent", 100.0 * (CpuSeconds() - cpu0) / wall, 2);

  // The same window with no configuration: what the window alone costs.
  FreeConfiguration();
  IdleFor(500);
  const double cpu1 = CpuSeconds();
  const auto w1 = bench::Clock::now();
  IdleFor(5000);
  const double wall1 = bench::Seconds(bench::Clock::now() - w1);
  bench::Print("idle_cpu_percent_window_only", 100.0 * (CpuSeconds() - cpu1) / wall1, 2);

  if (getenv("BENCH_LIST_TIMERS"))
    for (QObject *o : main->findChildren<QTimer *>())
      if (auto *t = static_cast<QTimer *>(o); t->isActive())
        fprintf(stderr, "timer %s/%s %d ms\n", t->parent()->metaObject()->className(),
                qPrintable(t->parent()->objectName()), t->interval());
  main->SetCloseRequested(true);
  SetMainForm(nullptr);
  delete main;
  StopDevicesUnits();
  StopShellUnits();
  return 0;
}
