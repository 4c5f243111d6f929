// The program's clipboard on a real X server: another program (xclip) reads
// copied Cyrillic text byte for byte as UTF-8, and a bracket hands over one
// content.
#include "OwnDisplay.h"
#include "TestEnv.h"
#include "clipboard/RusClipboard.h"
#include "gui/Forms.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The selection is served by this process, on an X server of its own so that
// no other test's copy replaces it.
const bool gRealPlatform = [] {
  if (!scada_test::StartOwnDisplay() && getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}();

// Runs xclip while this process keeps handling events (it answers xclip's
// selection request); the output, or nothing after a time-out.
QByteArray ReadWithXclip(const QStringList &args) {
  QProcess p;
  p.start("xclip", args);
  if (!p.waitForStarted(5000))
    return {};
  bool done = WaitProcessingMessages([&] { return p.state() == QProcess::NotRunning; }, 10000);
  if (!done) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  return p.readAllStandardOutput();
}

bool OnX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         !QStandardPaths::findExecutable("xclip").isEmpty();
}

} // namespace

TEST(RusClipboard, OtherProgramsReadCyrillicAsUtf8) {
  if (!OnX11())
    GTEST_SKIP() << "needs an X server and xclip";
  ASSERT_NE(Clipboard(), nullptr);
  const QString text = QString::fromUtf8("Тиск у котлі: 12,5 кПа — «норма» ёЁїЇ");
  Clipboard()->SetAsText(text);
  EXPECT_EQ(Clipboard()->Locale(), RUS_CLIPBOARD_LOCALE);
  const QByteArray targets = ReadWithXclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
  EXPECT_TRUE(targets.split('\n').contains("UTF8_STRING")) << targets.toStdString();
  EXPECT_EQ(ReadWithXclip({"-o", "-selection", "clipboard"}), text.toUtf8());
  EXPECT_EQ(ReadWithXclip({"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), text.toUtf8());
}

TEST(RusClipboard, BracketHandsOverOneContent) {
  QClipboard *cb = QGuiApplication::clipboard();
  int changes = 0;
  auto conn = QObject::connect(cb, &QClipboard::dataChanged, [&] { ++changes; });
  TRusClipboard *c = Clipboard();
  c->Open();
  c->SetAsText(QString::fromUtf8("Насос"));
  c->SetData("application/x-scada-test", "42");
  EXPECT_EQ(c->OpenCount(), 1);
  c->Close();
  EXPECT_EQ(c->OpenCount(), 0);
  WaitProcessingMessages([&] { return changes > 0; }, 2000);
  EXPECT_EQ(changes, 1);
  const QMimeData *m = cb->mimeData(QClipboard::Clipboard);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text(), QString::fromUtf8("Насос"));
  EXPECT_EQ(m->data("application/x-scada-test"), QByteArray("42"));
  EXPECT_EQ(c->Locale(), RUS_CLIPBOARD_LOCALE);
  // A Close without an Open hands over nothing.
  c->Close();
  ProcessMessages();
  EXPECT_EQ(changes, 1);
  QObject::disconnect(conn);
}
