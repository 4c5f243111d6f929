// The value-entry controls in the GUI thread: TScadaEdit.UpdateFromTag with
// the "0.###" mask and the text set, FormatFloat against the checking Format
// ("%.3f") on the same values in alternating rounds, the combo box's fill and
// selection on a 256-entry label, and the CPU of idle bound controls.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "gui/Forms.h"
#include "items/HWRoots.h"
#include "rtl/FormatFloat.h"
#include "rtl/SysUtils.h"
#include "tags/HWAccLab.h"
#include "tags/HWTags.h"

#include <QApplication>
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
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, memFloat, items, items, BO_LittleEndian));
    FMemory->SetOwnerDevice(this);
    return FMemory.get();
  }
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t Sink = 0;

// Seconds for n values of one formatter.
template <class F> double Round(F format, const std::vector<double> &values) {
  const auto t0 = bench::Clock::now();
  for (double v : values)
    Sink += format(v).size();
  return bench::Seconds(bench::Clock::now() - t0);
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartComponentsUnits();
  auto system = std::make_unique<TSystemDevice>("Система");
  SetCurrentSysRoot(system.get());
  THWItem *deviceItem = new TBenchDevice("V");
  system->GetHardwareRoot()->AddChild(deviceItem);
  auto *device = static_cast<TBenchDevice *>(deviceItem);
  TMemory *mem = device->UseMemory(16);
  mem->SetQuality(Q_GOOD);
  THWItem *tagItem = new TTag("T");
  system->GetTagsRoot()->AddChild(tagItem);
  auto *tag = static_cast<TTag *>(tagItem);
  tag->SetDataTypeSrc(DtFloat);
  tag->SetDataType(DtFloat);
  tag->SetSource(device);
  tag->SetAddres(0);
  tag->SetValue(12.345);

  // ---- edit updates
  {
    TForm form;
    form.SetCreating(false);
    auto *edit = new TScadaEdit(&form);
    edit->SetValueType(vtFloat);
    edit->SetTag(tag);
    const int n = 200000;
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < n; ++i)
      edit->UpdateFromTag();
    bench::Print("edit_updates_per_s", n / bench::Seconds(bench::Clock::now() - t0), 0);
  }

  // ---- FormatFloat against Format, alternating rounds on the same values.
  // Short rounds over a tenth of the values each, in the order ours, reference, reference, ours, so
  // that neither side always runs first; the median of the rounds' ratios keeps a round that
  // another process interrupted out of the figure.
  {
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i)
      values.push_back((i - 10000) * 1.2345678 + i * 1e-4);
    auto ours = [](double v) { return FormatFloat("0.###", v); };
    auto reference = [](double v) { return Format("%.3f", v); };
    Round(ours, values); // warm both up
    Round(reference, values);
    std::vector<double> ratios;
    for (int round = 0; round < 101; ++round) {
      // Each round takes the next tenth of the values.
      const auto from = values.begin() + (round % 10) * 2000;
      const std::vector<double> slice(from, from + 2000);
      const double a = Round(ours, slice);
      const double b = Round(reference, slice) + Round(reference, slice);
      ratios.push_back((a + Round(ours, slice)) / b);
    }
    bench::Print("formatfloat_vs_format_ratio", bench::Median(ratios), 3);
  }

  // ---- combo box fill and selection on a 256-entry label
  {
    TAccociateLabel label("L");
    for (int i = 0; i < 256; ++i) {
      TAccocLabelItem *item = label.AccociateList()->AddItem();
      item->SetTextFormat("Стан " + std::to_string(i));
      item->SetColor(static_cast<TColor>(i * 0x010101));
    }
    tag->SetAccociateLabel(&label);
    tag->SetValue(200);
    TScadaComboBox box;
    box.SetTag(tag);
    std::vector<double> runs;
    for (int r = 0; r < 20; ++r) {
      const auto t0 = bench::Clock::now();
      box.FillItems();
      box.UpdateFromTag();
      runs.push_back(bench::Millis(bench::Clock::now() - t0));
    }
    bench::Print("combo_fill_256_entries_ms", bench::Median(runs), 3);

    // ---- idle: bound controls with nothing to do, 5 s of events
    TForm form;
    form.SetCreating(false);
    auto *edit = new TScadaEdit(&form);
    edit->SetTag(tag);
    auto *bar = new TScadaTrackBar(&form);
    bar->SetTag(tag);
    auto *scale = new TEnumScale(&form);
    scale->SetControl(bar);
    box.setParent(&form);
    form.resize(300, 200);
    form.show();
    QApplication::processEvents();
    const double cpu0 = CpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(5000, &idle, &QEventLoop::quit);
    idle.exec();
    bench::Print("idle_cpu_percent", (CpuSeconds() - cpu0) / 5.0 * 100, 3);
    box.setParent(nullptr);
    tag->SetAccociateLabel(nullptr);
  }
  system.reset();
  SetCurrentSysRoot(nullptr);
  StopComponentsUnits();
  return Sink == 0;
}
