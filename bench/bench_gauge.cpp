// The gauge's paint time per kind and the CPU share of 200 gauges driven
// through tags of a virtual device every 100 ms for 10 s.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gauge/SGauge.h"
#include "gui/Forms.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// Paint cost is measured by drawing one standalone gauge of each kind 2000 times into an offscreen
// image and averaging. The load test gives a virtual device a word memory, binds 200 tags to
// successive addresses in it, and shows one gauge per tag on a form. A 100 ms timer rewrites the
// whole memory each step, so every gauge may need repainting. CPU seconds divided by wall seconds
// gives the share. The gauges are deleted before the system that owns their tags.
class TBenchDevice : public THWVirtualDevice {
public:
  explicit TBenchDevice(const std::string &name) : THWVirtualDevice(name) {}
  // Replaces any earlier memory with one of `items` word cells; the device keeps ownership and the
  // caller gets a raw pointer. With 200 cells, the timer fills it as 400 bytes.
  TMemory *UseMemory(int items) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, memWord, items, items, BO_LittleEndian));
    FMemory->SetOwnerDevice(this);
    return FMemory.get();
  }
};

// Opens a new QPainter on each pass, so painter setup is part of each figure; for example, 0.1 s
// for 2000 passes prints 50 µs.
double PaintUs(TGaugeKind kind) {
  TScadaGauge g;
  g.SetKind(kind);
  g.SetTransparent(false);
  g.resize(120, 60);
  g.SetValue(37.5);
  QImage img(g.size(), QImage::Format_ARGB32_Premultiplied);
  const int n = 2000;
  const auto t0 = bench::Clock::now();
  for (int i = 0; i < n; ++i) {
    QPainter p(&img);
    g.PaintTo(p);
  }
  return bench::Seconds(bench::Clock::now() - t0) * 1e6 / n;
}

// Process-wide user plus system CPU time in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartComponentsUnits();
  // Indexed by kind value, so the order must match TGaugeKind; nine names means the loop below
  // relies on gkVerticalRectRoundRect being 8.
  const char *names[] = {"paint_text_us",    "paint_bar_us",       "paint_vbar_us",
                         "paint_pie_us",     "paint_needle_us",    "paint_pie_symmetric_us",
                         "paint_ellipse_us", "paint_roundrect_us", "paint_rectroundrect_us"};
  for (int k = 0; k <= gkVerticalRectRoundRect; ++k)
    bench::Print(names[k], PaintUs(static_cast<TGaugeKind>(k)), 2);
  {
    auto system = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(system.get());
    THWItem *deviceItem = new TBenchDevice("V");
    system->GetHardwareRoot()->AddChild(deviceItem);
    // The cast holds because the item was created as TBenchDevice just above.
    auto *device = static_cast<TBenchDevice *>(deviceItem);
    TMemory *mem = device->UseMemory(200);
    mem->SetQuality(Q_GOOD);
    TForm form;
    form.SetCreating(false);
    form.resize(1000, 600);
    std::vector<TScadaGauge *> gauges;
    for (int i = 0; i < 200; ++i) {
      THWItem *item = new TTag("T" + std::to_string(i));
      system->GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(device);
      tag->SetAddres(i);
      auto *g = new TScadaGauge(&form);
      g->SetTransparent(false);
      // A grid of 20 columns by 10 rows inside the 1000×600 form; for example, gauge 47 sits at
      // (350, 120).
      g->setGeometry((i % 20) * 50, (i / 20) * 60, 48, 58);
      g->SetTag(tag);
      gauges.push_back(g);
    }
    form.show();
    QApplication::processEvents();
    // Measuring starts after the first show and event pass, so the initial layout and paint are
    // left out.
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    int step = 0;
    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      // The end is checked only on a tick, so the run lasts about 100 steps.
      if (wall.elapsed() >= 10000) {
        loop.quit();
        return;
      }
      std::vector<uint8_t> bytes(400);
      for (int i = 0; i < 200; ++i) {
        // Values stay below 100, so the high byte is always 0; for example, step 5 and gauge 10
        // give 25.
        const uint16_t v = static_cast<uint16_t>((step * 3 + i) % 100);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = 0;
      }
      mem->WriteData(0, 400, bytes.data());
      { TMemoryUpdate u(*mem); }
      ++step;
    });
    timer.start(100);
    loop.exec(); // idles between the steps, painting as the changes come
    // For example, 0.5 CPU seconds over 10.0 s prints 0.0500.
    const double share = (CpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
    bench::Print("gauges_200_cpu_share", share, 4);
    for (auto *g : gauges)
      delete g;
    system.reset();
    SetCurrentSysRoot(nullptr);
  }
  StopComponentsUnits();
  return 0;
}
