// The label on a mimic form: one text refresh with markup and sizing, and
// the CPU share of 200 labels whose tags a virtual device changes every
// 100 ms, then of the same form with steady tags.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "MimicLabels.h"
#include "gui/Forms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <sys/resource.h>

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double RefreshUs() {
  TForm form;
  form.SetCreating(false);
  TScadaLabel *l = bench::MakeMimicLabel(&form);
  const int n = 20000;
  const auto t0 = bench::Clock::now();
  // Values of one, two and three digits: the label resizes on most steps.
  for (int i = 0; i < n; ++i)
    l->SetValue(TVariant((i * 37) % 1000));
  return bench::Seconds(bench::Clock::now() - t0) * 1e6 / n;
}

// The CPU share over ms of the event loop, with the tags changing every
// 100 ms when changing is set.
double CpuShare(bench::TMimicTagPlant &plant, int ms, bool changing) {
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  int step = 0;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { plant.Step(++step); });
  if (changing)
    timer.start(100);
  loop.exec();
  return (CpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartComponentsUnits();
  bench::Print("label_refresh_us", RefreshUs(), 2);
  {
    bench::TMimicTagPlant plant(200);
    TForm form;
    form.SetCreating(false);
    form.resize(1000, 260);
    std::vector<TScadaLabel *> labels = bench::BuildMimicLabels(&form, plant.Tags);
    form.show();
    QApplication::processEvents();
    bench::Print("labels_200_cpu_share", CpuShare(plant, 10000, true), 4);
    bench::Print("labels_200_idle_cpu_share", CpuShare(plant, 5000, false), 4);
    for (TScadaLabel *l : labels)
      delete l;
  }
  StopComponentsUnits();
  return 0;
}
