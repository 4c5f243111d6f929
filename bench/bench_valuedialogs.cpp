// The operator's value dialogs, offscreen: EditTagValue to the dialog
// shown (median of 50 opens), the prompt fitting of a 200-character name
// with real font metrics, and the settings dialog's OK writing its 18 keys
// to WindowsProp.ini; the CPU of an open dialog at rest.
#include "BenchPrint.h"
#include "HWUtilsFiles.h"
#include "OperatorUnits.h"
#include "base/ScadaUtils.h"
#include "dialogs/InputValueFormUnit.h"
#include "dialogs/SetupUnit.h"
#include "dialogs/ValueEntryMath.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/Graphics.h"
#include "items/HWRoots.h"
#include "rtl/IniFiles.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User plus system time of the process, in seconds.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  bench::PrivateHome();
  // The offscreen platform is set unconditionally, before QApplication reads it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartOperatorUnits();
  {
    auto system = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(system.get());
    THWItem *device = new THWVirtualDevice("V");
    system->GetHardwareRoot()->AddChild(device);
    THWItem *item = new TTag("Клапан");
    system->GetTagsRoot()->AddChild(item);
    auto *tag = static_cast<TTag *>(item);
    tag->SetValueLow(0);
    tag->SetValueHigh(100);

    // ---- open to shown
    std::vector<double> opens;
    bench::Clock::time_point t0;
    QTimer poll;
    // While EditTagValue shows its dialog, this zero-interval timer fires on each event-loop pass.
    // The first pass that finds a visible modal dialog records the time since t0 and rejects the
    // dialog, which lets the loop below go on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
          d && d->isVisible()) {
        opens.push_back(bench::Millis(bench::Clock::now() - t0));
        d->reject();
      }
    });
    poll.start(0);
    for (int i = 0; i < 50; ++i) {
      t0 = bench::Clock::now();
      EditTagValue(tag, nullptr);
    }
    poll.stop();
    bench::Print("input_dialog_open_ms", bench::Median(opens), 2);

    // ---- prompt fitting
    QFont font(SubstituteFontFamily(QStringLiteral("MS Sans Serif")));
    font.setPointSize(12);
    font.setBold(true);
    // A 200-character name: 199 copies of one character, with a dot inserted at index 120.
    const QString name = QString(199, QChar(0x0416)).insert(120, QChar('.'));
    // The callback applies the prompt font's size and bold to a copy of the base font. Unwrapped
    // text gets its single-line advance and height; wrapped text gets its bounding size within
    // width and a 10000-pixel height.
    auto measure = [&font](const QString &text, const TPromptFont &pf, int width) {
      QFont f = font;
      f.setPointSize(pf.Size);
      f.setBold(pf.Bold);
      const QFontMetrics fm(f);
      if (!pf.WordWrap)
        return QSize(fm.horizontalAdvance(text), fm.height());
      return fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).size();
    };
    std::vector<double> fits;
    for (int i = 0; i < 50; ++i) {
      const auto f0 = bench::Clock::now();
      const TPromptFit fit = FitPrompt(name, QSize(355, 38), {12, true, false}, '.', measure);
      // Milliseconds times 1000 give microseconds. The term with the fit's size is multiplied by
      // zero, so it reads the result without changing the figure.
      fits.push_back(bench::Millis(bench::Clock::now() - f0) * 1000 + fit.Font.Size * 0);
    }
    bench::Print("prompt_fit_us", bench::Median(fits), 1);

    // ---- settings OK
    std::vector<double> oks;
    for (int i = 0; i < 20; ++i) {
      // The section is erased first so that every OK writes its keys afresh; only the click is
      // timed.
      GetWindowsPropIni()->EraseSection(SetupSection);
      TSetup d;
      d.show();
      const auto k0 = bench::Clock::now();
      d.OkButton->click();
      oks.push_back(bench::Millis(bench::Clock::now() - k0));
    }
    bench::Print("setup_ok_ms", bench::Median(oks), 2);
    // ---- an open dialog at rest: its repeat timer runs only while a step
    // button is held
    {
      TInputValueForm d;
      d.Setup(tag, nullptr, QPoint(300, 300));
      d.show();
      // Pending events are processed so the dialog is fully shown before the CPU and wall clocks
      // start.
      QApplication::processEvents();
      const double c0 = CpuSeconds();
      const auto w0 = bench::Clock::now();
      QEventLoop loop;
      // A two-second event loop, ended by a single-shot quit, lets the dialog sit at rest while
      // its CPU time is measured.
      QTimer::singleShot(2000, &loop, &QEventLoop::quit);
      loop.exec();
      bench::Print("idle_cpu_percent",
                   100 * (CpuSeconds() - c0) / bench::Seconds(bench::Clock::now() - w0), 2);
    }
    SetCurrentSysRoot(nullptr);
  }
  StopOperatorUnits();
  return 0;
}
