// Marshalling and notice costs: a SyncCallMethod round trip from a worker to
// an idle GUI thread (median and p99), and NotifyListeners to 1,000 widget
// listeners from the GUI thread and from a worker, timed until the call
// returns. Prints "name: value" lines.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "ScadaSync.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Print;
using bench::Seconds;

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

class TListenerWidget : public QWidget, public TMessageReceiver {
public:
  void Dispatch(TMessage &m) override { Sum += m.LParam; }
  intptr_t Sum = 0;
};

// Runs body on a worker while the GUI thread sits idle in its event loop.
void OnWorkerWithIdleGUI(QApplication &app, const std::function<void()> &body) {
  std::thread worker;
  QTimer::singleShot(0, &app, [&] {
    worker = std::thread([&] {
      body();
      QMetaObject::invokeMethod(
          &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
  });
  app.exec();
  worker.join();
}

} // namespace

int main(int argc, char **argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();
  StartScadaSyncUnit();

  // Round trip worker -> idle GUI thread -> worker.
  {
    constexpr int warmup = 2000, rounds = 20000;
    std::vector<double> samples;
    samples.reserve(rounds);
    int counter = 0;
    OnWorkerWithIdleGUI(app, [&] {
      const TThreadMethod step = [&] { ++counter; };
      for (int i = 0; i < warmup; ++i)
        SyncCallMethod(step);
      for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        SyncCallMethod(step);
        samples.push_back(Micros(Clock::now() - t0));
      }
    });
    Print("synccall_roundtrip_us_median", Percentile(samples, 0.5));
    Print("synccall_roundtrip_us_p99", Percentile(samples, 0.99));
  }

  // NotifyListeners to 1,000 widget listeners.
  {
    constexpr int listeners = 1000, rounds = 300;
    std::vector<std::unique_ptr<TListenerWidget>> widgets;
    for (int i = 0; i < listeners; ++i) {
      widgets.push_back(std::make_unique<TListenerWidget>());
      RegisterNotifyListener(widgets.back().get());
    }
    std::vector<double> fromGUI, fromWorker;
    for (int i = 0; i < rounds + 20; ++i) {
      const auto t0 = Clock::now();
      NotifyListeners(0, WM_START_PROGRESS, 1);
      if (i >= 20)
        fromGUI.push_back(Micros(Clock::now() - t0));
    }
    OnWorkerWithIdleGUI(app, [&] {
      for (int i = 0; i < rounds + 20; ++i) {
        const auto t0 = Clock::now();
        NotifyListeners(0, WM_START_PROGRESS, 1);
        if (i >= 20)
          fromWorker.push_back(Micros(Clock::now() - t0));
        // Let the GUI thread deliver the batch before the next round, as a
        // steady sender would.
        SyncCallMethod([] {});
      }
    });
    const double gui = Percentile(fromGUI, 0.5), worker = Percentile(fromWorker, 0.5);
    Print("notify_1000_listeners_us", std::max(gui, worker));
    Print("notify_1000_listeners_gui_us", gui);
    Print("notify_1000_listeners_worker_us", worker);
    for (auto &w : widgets)
      UnregisterNotifyListener(w.get());
  }

  StopScadaSyncUnit();
  StopCoreUnits();
  return 0;
}
