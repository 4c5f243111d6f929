// One offscreen mimic form: one clock tick over 500 blinking lamps with the
// repaints it causes, one label text refresh with markup and sizing, and
// the CPU share over 10 s of 500 lamps and 200 labels while a virtual
// device changes their tags every 100 ms; then the same form idle; and 20
// mimic windows of 50 labels each on the 200 ms system clock with no tag
// changes, over 10 s; the mimic context menu's preparation for a label; and
// the runtime main window's menu update after a change of user, every menu
// built.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "ShellUnits.h"
#include "forms/MnemoFormUnit.h"
#include "runtime/MnemoPopup.h"
#include "runtime/RuntimeMainForm.h"
#include "MimicForm.h"
#include "gui/Forms.h"
#include "lamps/SLights2.h"

#include <QApplication>
#include <memory>
#include <vector>

namespace {

// A form on the plant's tags, the size of a mimic window.
std::unique_ptr<TForm> MakeForm() {
  auto form = std::make_unique<TForm>();
  form->SetCreating(false);
  form->resize(1200, 900);
  return form;
}

// count lamps on tags first.. first+count-1: values 0..49 blink with
// flash, 50..99 are steady.
std::vector<TScadaLight2 *> BuildLamps(QWidget *form, const std::vector<TTag *> &tags, int first,
                                       int count, int flash) {
  std::vector<TScadaLight2 *> lamps;
  for (int i = 0; i < count; ++i) {
    auto *lamp = new TScadaLight2(form);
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
    lamp->SetTag(tags[static_cast<size_t>(first + i)]);
    lamp->Loaded();
    lamps.push_back(lamp);
  }
  return lamps;
}

double LabelRefreshUs() {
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

// 500 lamps on tags 0..499 and 200 labels on tags 500..699 below them.
void BuildMimic(QWidget *form, const std::vector<TTag *> &tags, int flash) {
  BuildLamps(form, tags, 0, 500, flash);
  bench::BuildMimicLabels(form, std::vector<TTag *>(tags.begin() + 500, tags.begin() + 700), 20,
                          QSize(50, 24), QPoint(0, 500));
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartShellUnits();
  {
    // One tick over 500 lamps blinking with Flash 2, repaints included.
    bench::TMimicTagPlant plant(500);
    std::vector<uint8_t> bytes(plant.Tags.size() * 2);
    for (size_t i = 0; i < plant.Tags.size(); ++i)
      bytes[2 * i] = 10; // all in the blinking range
    plant.Memory->WriteData(0, static_cast<int>(bytes.size()), bytes.data());
    { TMemoryUpdate u(*plant.Memory); }
    auto form = MakeForm();
    const std::vector<TScadaLight2 *> lamps = BuildLamps(form.get(), plant.Tags, 0, 500, 2);
    form->show();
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
  bench::Print("label_refresh_us", LabelRefreshUs(), 2);
  {
    // The live form: 500 lamps (Flash 2 in half their range) and 200 labels.
    bench::TMimicTagPlant plant(700);
    auto form = MakeForm();
    BuildMimic(form.get(), plant.Tags, 2);
    form->show();
    bench::Print("mimic_700_cpu_share", bench::MimicCpuShare(plant, 10000, true), 4);
  }
  {
    // Nothing changes and nothing blinks: the form should cost nothing.
    bench::TMimicTagPlant plant(700);
    auto form = MakeForm();
    BuildMimic(form.get(), plant.Tags, 0);
    form->show();
    bench::Print("mimic_700_idle_cpu_share", bench::MimicCpuShare(plant, 5000, false), 4);
  }
  {
    // 20 mimic windows, 50 labels each, the clock every 200 ms, no changes,
    // in a plant of 100,000 tags.
    bench::TMimicTagPlant plant(100000);
    plant.System->SetTimerInterval(200);
    std::vector<std::unique_ptr<TMnemoForm>> windows;
    for (int w = 0; w < 20; ++w) {
      auto *form = new TMnemoForm;
      form->Content()->resize(1000, 150);
      const std::vector<TTag *> tags(plant.Tags.begin() + w * 50, plant.Tags.begin() + w * 50 + 50);
      bench::BuildMimicLabels(form->Content(), tags);
      form->AfterConstruction();
      form->resize(1000, 150);
      form->show();
      windows.emplace_back(form);
    }
    QApplication::processEvents();
    const double cpu0 = bench::CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] { plant.System->SendClockTick(); });
    clock.start(200);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    bench::Print("mimic_20_windows_cpu_share",
                 (bench::CpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0), 4);
  }
  {
    // A plant of 100,000 tags, all in one folder: the context menu's
    // message-journal entry looks for an alarm tag below the tag's folder.
    bench::TMimicTagPlant plant(100000);
    TRuntimeMainForm *main = CreateForm<TRuntimeMainForm>();
    main->UpdateMenus();
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) {
      const auto t0 = bench::Clock::now();
      main->Perform(WM_USER_CHANGED, 0, 0);
      runs.push_back(bench::Millis(bench::Clock::now() - t0));
    }
    bench::Print("update_menus_ms", bench::Median(runs), 3);

    // The context menu of a mimic window prepared for a bound label.
    auto mimic = std::make_unique<TMnemoForm>();
    TScadaLabel *label = bench::BuildMimicLabels(mimic->Content(), {plant.Tags[0]})[0];
    mimic->AfterConstruction();
    runs.clear();
    const int n = 1000;
    for (int i = 0; i < 21; ++i) {
      double maxY = 0, minY = 0;
      const auto t0 = bench::Clock::now();
      for (int k = 0; k < n; ++k)
        PrepareMnemoPopupMenu(main, mimic->PopupMenu(), label, QPoint(2, 2), maxY, minY);
      runs.push_back(bench::Seconds(bench::Clock::now() - t0) * 1e6 / n);
    }
    bench::Print("popup_prepare_us", bench::Median(runs), 2);
    mimic.reset();
    main->SetCloseRequested(true);
    delete main;
  }
  StopShellUnits();
  return 0;
}
