// One offscreen mimic form: one clock tick over 500 blinking lamps with the
// repaints it causes, and the CPU share over 10 s of the form's widgets
// while a virtual device changes their tags every 100 ms. Each widget group
// has its own builder, so further groups join the same form and window.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/Forms.h"
#include "items/HWRoots.h"
#include "lamps/SLights2.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

class TBenchDevice : public THWVirtualDevice {
public:
  explicit TBenchDevice(const std::string &name) : THWVirtualDevice(name) {}
  TMemory *UseMemory(int items) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, memWord, items, items, BO_LittleEndian));
    FMemory->SetOwnerDevice(this);
    return FMemory.get();
  }
};

// A system device, one virtual device whose word i feeds tag i, and a form.
struct TMimicPlant {
  explicit TMimicPlant(int tagCount) {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    THWItem *deviceItem = new TBenchDevice("V");
    System->GetHardwareRoot()->AddChild(deviceItem);
    Memory = static_cast<TBenchDevice *>(deviceItem)->UseMemory(tagCount);
    Memory->SetQuality(Q_GOOD);
    for (int i = 0; i < tagCount; ++i) {
      THWItem *item = new TTag("T" + std::to_string(i));
      System->GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(static_cast<TVDevice *>(deviceItem));
      tag->SetAddres(i);
      Tags.push_back(tag);
    }
    Form = std::make_unique<TForm>();
    Form->SetCreating(false);
    Form->resize(1200, 900);
  }
  ~TMimicPlant() {
    Form.reset();
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  // Every word of the image anew (values 0..99), one notice for all.
  void ChangeAll(int step) {
    std::vector<uint8_t> bytes(Tags.size() * 2);
    for (size_t i = 0; i < Tags.size(); ++i)
      bytes[2 * i] = static_cast<uint8_t>((step * 7 + static_cast<int>(i)) % 100);
    Memory->WriteData(0, static_cast<int>(bytes.size()), bytes.data());
    TMemoryUpdate u(*Memory);
  }

  std::unique_ptr<TSystemDevice> System;
  TMemory *Memory = nullptr;
  std::vector<TTag *> Tags;
  std::unique_ptr<TForm> Form;
};

// count lamps on tags first.. first+count-1: values 0..49 blink with
// flash, 50..99 are steady.
std::vector<TScadaLight2 *> BuildLamps(TMimicPlant &plant, int first, int count, int flash) {
  std::vector<TScadaLight2 *> lamps;
  for (int i = 0; i < count; ++i) {
    auto *lamp = new TScadaLight2(plant.Form.get());
    lamp->setGeometry((i % 25) * 24, (i / 25) * 24, 20, 20);
    lamp->SetShape(i % 2 ? stCircle : stRoundRect);
    auto *blink = static_cast<TLightColor *>(lamp->Limits()->Add());
    blink->SetLowLimit(0);
    blink->SetHighLimit(50);
    blink->SetColor(0x0000FF);
    blink->SetFlash(flash);
    auto *steady = static_cast<TLightColor *>(lamp->Limits()->Add());
    steady->SetLowLimit(50);
    steady->SetHighLimit(100);
    steady->SetColor(0x00FF00);
    lamp->SetTag(plant.Tags[static_cast<size_t>(first + i)]);
    lamp->Loaded();
    lamps.push_back(lamp);
  }
  return lamps;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU share of one core over ms of the event loop; with change set the
// device changes every tag every 100 ms and the clock ticks every 500 ms.
double CpuShare(TMimicPlant &plant, int ms, bool change) {
  QApplication::processEvents();
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QTimer devices, clock;
  int step = 0;
  QObject::connect(&devices, &QTimer::timeout, [&] { plant.ChangeAll(++step); });
  QObject::connect(&clock, &QTimer::timeout, [&] { plant.System->SendClockTick(); });
  if (change) {
    devices.start(100);
    clock.start(500);
  }
  loop.exec();
  return (CpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartComponentsUnits();
  {
    // One tick over 500 lamps blinking with Flash 2, repaints included.
    TMimicPlant plant(500);
    std::vector<uint8_t> bytes(plant.Tags.size() * 2);
    for (size_t i = 0; i < plant.Tags.size(); ++i)
      bytes[2 * i] = 10; // all in the blinking range
    plant.Memory->WriteData(0, static_cast<int>(bytes.size()), bytes.data());
    { TMemoryUpdate u(*plant.Memory); }
    const std::vector<TScadaLight2 *> lamps = BuildLamps(plant, 0, 500, 2);
    plant.Form->show();
    QApplication::processEvents();
    auto paints = [&] {
      int n = 0;
      for (const TScadaLight2 *l : lamps)
        n += l->PaintCount();
      return n;
    };
    const int paints0 = paints();
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) {
      const auto t0 = bench::Clock::now();
      plant.System->SendClockTick();
      QApplication::processEvents(); // the repaints
      runs.push_back(bench::Millis(bench::Clock::now() - t0));
    }
    bench::Print("blink_tick_500_lamps_ms", bench::Median(runs), 3);
    // Each tick should repaint every lamp (Flash 2 changes on every tick).
    bench::Print("blink_tick_500_lamps_repaints", (paints() - paints0) / 21.0, 1);
  }
  {
    // The live form: 500 lamps (Flash 2 in half their range) for now.
    TMimicPlant plant(500);
    BuildLamps(plant, 0, 500, 2);
    plant.Form->show();
    bench::Print("mimic_700_cpu_share", CpuShare(plant, 10000, true), 4);
  }
  {
    // Nothing changes and nothing blinks: the form should cost nothing.
    TMimicPlant plant(500);
    BuildLamps(plant, 0, 500, 0);
    plant.Form->show();
    bench::Print("lamps_500_idle_cpu_share", CpuShare(plant, 5000, false), 4);
  }
  StopComponentsUnits();
  return 0;
}
