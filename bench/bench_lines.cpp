// Pipe lines at plant scale: 300 four-sided lines, LineWidth 3, running, on
// one offscreen form with painting forced. One clock-tick pass with its
// strip repaints; the process's CPU share over 10 s of ticks every 200 ms;
// a strip repaint against a full repaint of the same lines (alternating
// runs). Prints "name: value" lines.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "ScadaSync.h"
#include "gui/Forms.h"
#include "pipes/SLines.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <sys/resource.h>
#include <vector>

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  bench::PrivateHome();
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  StartComponentsUnits();
  {
    TForm form;
    form.SetCreating(false);
    form.resize(2000, 800);
    std::vector<TScadaLines *> lines;
    const TLineStyle all = TLineStyle(lsTop) | lsRight | lsButtom | lsLeft;
    for (int i = 0; i < 300; ++i) {
      auto *l = new TScadaLines(&form);
      l->setGeometry((i % 20) * 100, (i / 20) * 52, 100, 50);
      l->SetLineStyle(all);
      l->SetLineWidth(3);
      l->SetValue(1);
      lines.push_back(l);
    }
    form.show();
    app.processEvents();
    // Past the hold-off: every tick repaints the strips.
    for (int i = 0; i < 6; ++i)
      NotifyClockListeners(i);
    app.processEvents();

    std::vector<double> ticks;
    for (int i = 0; i < 50; ++i) {
      const auto start = bench::Clock::now();
      NotifyClockListeners(static_cast<WPARAM>(i));
      ticks.push_back(bench::Millis(bench::Clock::now() - start));
    }
    bench::Print("lines_300_tick_ms", bench::Median(ticks));

    // Strip against full repaint of the same lines, alternating.
    std::vector<double> strip, full;
    const QRegion strips = LinesStripRegion(all, 3, 100, 50);
    for (int r = 0; r < 20; ++r) {
      auto start = bench::Clock::now();
      for (TScadaLines *l : lines)
        l->repaint(strips);
      strip.push_back(bench::Millis(bench::Clock::now() - start));
      start = bench::Clock::now();
      for (TScadaLines *l : lines)
        l->repaint();
      full.push_back(bench::Millis(bench::Clock::now() - start));
    }
    bench::Print("strip_vs_full_repaint_ratio", bench::Median(strip) / bench::Median(full));

    // TimerInterval 200: the clock ticks five times a second for 10 s.
    QTimer clock;
    WPARAM counter = 0;
    QObject::connect(&clock, &QTimer::timeout, [&] { NotifyClockListeners(++counter); });
    clock.start(200);
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    const double share = (CpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
    bench::Print("lines_300_cpu_share", share);

    // Still lines (outside the running range) take no ticks at all.
    for (TScadaLines *l : lines)
      l->SetValue(3);
    bench::Print("lines_still_on_clock_list", ClockListenerCount());
  }
  StopComponentsUnits();
  return 0;
}
