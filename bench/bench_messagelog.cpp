// The framework message log: hook lines from four worker threads until the
// last is in the shown table, AddMessage of two-line messages with pruning,
// one full paint of a 1000 x 800 table of 5,000 messages, a tree-mode rebuild
// of 10,000 tags in 100 folders, and the idle CPU of the open log window.
#include "BenchPrint.h"
#include "HWCoreSeams.h"
#include "MessagesU.h"
#include "ShellUnits.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "items/HWRoots.h"
#include "messages/MessagesTable.h"
#include "messages/MessagesUnit.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"
#include "tagtree/HWTreeViewer.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QPainter>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// User plus system processor time of this process, in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Four threads post 25,000 lines each. Timing ends when the shown table's LineCounter has grown by
// exactly 100,000 since the start, so the rate covers delivery into the table and not just
// posting.
double HookLinesPerSecond() {
  constexpr int kThreads = 4, kEach = 25000;
  InstallMessagesLogHook();
  TMessagesForm *form = static_cast<TMessagesForm *>(ShowForm("TMessagesForm"));
  const int start = form->LineCounter();
  const auto t0 = bench::Clock::now();
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k)
    workers.emplace_back([k] {
      for (int i = 0; i < kEach; ++i)
        PostHookMessage("Потік " + std::to_string(k) + " рядок " + std::to_string(i), i % 4);
    });
  // The GUI thread keeps processing messages while it waits, which is what moves hooked lines into
  // the table.
  WaitProcessingMessages([&] { return form->LineCounter() - start == kThreads * kEach; }, 120000);
  const double s = bench::Seconds(bench::Clock::now() - t0);
  // The workers are joined after the clock stops; by then every line has been counted.
  for (auto &w : workers)
    w.join();
  return kThreads * kEach / s;
}

double AddMessagesPerSecond() {
  QWidget parent;
  parent.resize(800, 600);
  auto *t = new TMessagesTable(&parent);
  t->resize(800, 600);
  parent.show();
  const int n = 300000;
  const QString time = QStringLiteral("001 10:00:00.000");
  // The \r splits each message into two lines. 300,000 additions drive the table's pruning.
  const QString text = QString::fromUtf8("Перевірка тегу\rдругий рядок");
  const auto t0 = bench::Clock::now();
  for (int i = 0; i < n; ++i)
    t->AddMessage(time, text, 0, nullptr, 0);
  return n / bench::Seconds(bench::Clock::now() - t0);
}

double PaintPageMs() {
  QWidget parent;
  parent.resize(1000, 800);
  auto *t = new TMessagesTable(&parent);
  t->resize(1000, 800);
  parent.show();
  // Events are processed before filling, so the table has its shown size when rows are added.
  QApplication::processEvents();
  for (int i = 0; i < 5000; ++i)
    t->AddMessage(QString("%1 10:00:00.000").arg(i, 3, 10, QLatin1Char('0')),
                  QString::fromUtf8("Повідомлення про стан пристрою номер %1").arg(i), i % 4, nullptr,
                  i / 7);
  // Rows are painted into an offscreen image of the viewport's size, with no window repaint
  // involved. The median of 30 runs is returned.
  QImage img(t->viewport()->size(), QImage::Format_RGB32);
  std::vector<double> runs;
  for (int r = 0; r < 30; ++r) {
    const auto t0 = bench::Clock::now();
    QPainter p(&img);
    t->PaintRows(p, img.size());
    p.end();
    runs.push_back(bench::Millis(bench::Clock::now() - t0));
  }
  return bench::Median(runs);
}

// Builds 100 folders of 100 tags, 10,000 in all, under the current system root, each tag also
// listed in the view. The view is deleted before the system and the current root is cleared last.
double TreeRebuildMs() {
  auto system = std::make_unique<TSystemDevice>("Система");
  SetCurrentSysRoot(system.get());
  QWidget parent;
  auto *view = new THWTreeView(&parent);
  view->SetTreeMode(true);
  for (int f = 0; f < 100; ++f) {
    THWItem *dir = new TTagDir("Цех_" + std::to_string(f));
    system->GetTagsRoot()->AddChild(dir);
    for (int i = 0; i < 100; ++i) {
      THWItem *tag = new TTag("Тег_" + std::to_string(i));
      dir->AddChild(tag);
      view->GetItemList().Add(tag);
    }
  }
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = bench::Clock::now();
    view->RebuildTree();
    runs.push_back(bench::Millis(bench::Clock::now() - t0));
  }
  delete view;
  system.reset();
  SetCurrentSysRoot(nullptr);
  return bench::Median(runs);
}

// Processor time as a percentage of one core over five seconds of wall time with the log window
// shown.
double IdleCpuPercent() {
  TMessagesForm *form = MessagesForm();
  form->show();
  QApplication::processEvents();
  const double c0 = CpuSeconds();
  const auto t0 = bench::Clock::now();
  // A plain event loop: the framework's waits poll on a short timer of
  // their own, which would be measured instead of the window.
  QEventLoop loop;
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  return 100.0 * (CpuSeconds() - c0) / bench::Seconds(bench::Clock::now() - t0);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::PrivateHome();
  QApplication app(argc, argv);
  StartShellUnits();
  // A figure's name as the argument runs that one only.
  const std::string only = argc > 1 ? argv[1] : "";
  // A figure is measured only when no name was given or its name matches.
  auto run = [&](const char *name, double (*measure)(), int decimals) {
    if (only.empty() || only == name)
      bench::Print(name, measure(), decimals);
  };
  run("hook_lines_per_s", HookLinesPerSecond, 0);
  run("addmessage_per_s", AddMessagesPerSecond, 0);
  run("paint_page_ms", PaintPageMs, 3);
  run("tree_rebuild_10000_ms", TreeRebuildMs, 2);
  // The idle figure shows the form first, so MessagesForm finds the window open.
  if (only.empty() || only == "idle_cpu_percent") {
    ShowForm("TMessagesForm");
    bench::Print("idle_cpu_percent", IdleCpuPercent(), 3);
  }
  UninstallMessagesLogHook();
  StopShellUnits();
  return 0;
}
