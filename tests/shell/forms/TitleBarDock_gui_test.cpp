// A floating dockable window moved by its title bar under a real window
// manager (openbox) docks when dropped on a dock panel: xdotool presses on
// the manager's title bar, moves, and lets go over the panel.
#include "OwnDisplay.h"
#include "TestEnv.h"
#include "forms/AlignLayout.h"
#include "forms/DockPanelsUnit.h"
#include "forms/MultiForm.h"
#include "gui/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

class TTitleDragForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
};

namespace {

// The pointer is moved and a window manager runs: an X server of our own.
const bool gRealPlatform = [] {
  if (!scada_test::StartOwnDisplay() && getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}();

bool HaveTools() {
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         !QStandardPaths::findExecutable("openbox").isEmpty() &&
         !QStandardPaths::findExecutable("xdotool").isEmpty();
}

// The window manager for the test's life; Ready once it manages windows
// (it runs its start-up command then).
struct TWindowManager {
  QProcess Process;
  QTemporaryDir Dir;
  bool Ready = false;
  TWindowManager() {
    const QString mark = Dir.filePath("ready");
    Process.start("openbox", {"--sm-disable", "--startup", "touch " + mark});
    Ready = Process.waitForStarted(5000) &&
            WaitProcessingMessages([&] { return QFile::exists(mark); }, 10000);
  }
  ~TWindowManager() {
    Process.terminate();
    if (!Process.waitForFinished(3000))
      Process.kill();
    Process.waitForFinished(1000);
  }
};

bool Framed(QWidget *w) {
  return w->frameGeometry().top() < w->geometry().top();
}

// Runs xdotool while this process keeps handling events.
bool RunXdotool(const QStringList &args) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForStarted(5000))
    return false;
  if (!WaitProcessingMessages([&] { return p.state() == QProcess::NotRunning; }, 15000)) {
    p.kill();
    p.waitForFinished(1000);
    return false;
  }
  return p.exitCode() == 0;
}

QStringList Num(QPoint p) {
  return {QString::number(p.x()), QString::number(p.y())};
}

// The middle of the manager's title bar over the window.
QPoint TitleBarPoint(QWidget *w) {
  const QRect frame = w->frameGeometry();
  return {frame.center().x(), (frame.top() + w->geometry().top()) / 2};
}

// Press on the title bar, move there in steps, let go.
QStringList TitleBarDrag(QWidget *w, QPoint to) {
  const QPoint from = TitleBarPoint(w);
  QStringList args{"mousemove"};
  args << Num(from) << "sleep" << "0.3" << "mousedown" << "1" << "sleep" << "0.2";
  for (int i = 1; i <= 10; ++i)
    args << "mousemove" << Num(from + (to - from) * i / 10) << "sleep" << "0.05";
  args << "sleep" << "0.3" << "mouseup" << "1";
  return args;
}

} // namespace

TEST(TitleBarDrag, DroppingOnADockPanelDocksTheWindow) {
  if (!HaveTools())
    GTEST_SKIP() << "needs an X server, openbox and xdotool";
  TWindowManager wm;
  ASSERT_TRUE(wm.Ready) << "openbox did not start";

  QWidget main;
  main.setWindowTitle("Main");
  main.setGeometry(40, 60, 900, 700);
  TAlignLayout::Install(&main);
  auto *left = new TDockPanel(&main, alLeft, &TMultiForm::staticMetaObject, 3);
  main.show();
  auto form = std::make_unique<TTitleDragForm>();
  form->AfterConstruction();
  form->SetDockable(true);
  form->setWindowTitle("Trend");
  form->setGeometry(600, 300, 300, 200);
  form->show();
  // The manager has taken both windows once they carry its frames.
  ASSERT_TRUE(WaitProcessingMessages([&] { return Framed(&main) && Framed(form.get()); }, 10000))
      << "openbox did not frame the windows";
  WaitProcessingMessages([] { return false; }, 200);

  // Away from every dock site first: the window only moves.
  ASSERT_TRUE(RunXdotool(TitleBarDrag(form.get(), TitleBarPoint(form.get()) + QPoint(120, 80))));
  WaitProcessingMessages([] { return false; }, 300);
  EXPECT_FALSE(form->IsDocked());
  EXPECT_TRUE(form->isWindow());
  EXPECT_GT(form->x(), 650);
  // Onto the collapsed left panel's influence rectangle.
  ASSERT_TRUE(RunXdotool(TitleBarDrag(form.get(), main.mapToGlobal(QPoint(5, 300)))));
  EXPECT_TRUE(WaitProcessingMessages([&] { return form->IsDocked(); }, 5000));
  EXPECT_EQ(HostDockPanel(form.get()), left);
  EXPECT_GT(left->width(), 0);
  EXPECT_FALSE(TDockDrag::Active());
}

#include "TitleBarDock_gui_test.moc"
