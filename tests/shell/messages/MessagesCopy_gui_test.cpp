// The log's copy on a real X server: another program (xclip) reads the
// table's Cyrillic text back as it was copied.
#include "OwnDisplay.h"
#include "gui/Forms.h"
#include "messages/MessagesTable.h"

#include <QGuiApplication>
#include <QMenu>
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

QByteArray ReadClipboardWithXclip() {
  QProcess p;
  p.start("xclip", {"-o", "-selection", "clipboard"});
  if (!p.waitForStarted(5000))
    return {};
  if (!WaitProcessingMessages([&] { return p.state() == QProcess::NotRunning; }, 10000)) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  return p.readAllStandardOutput();
}

} // namespace

TEST(MessagesCopy, OtherProgramsReadTheCopiedLog) {
  if (QGuiApplication::platformName() != QLatin1String("xcb") ||
      QStandardPaths::findExecutable("xclip").isEmpty())
    GTEST_SKIP() << "needs an X server and xclip";
  TMessagesTable t;
  t.AddMessage("001 10:00:00.000", QString::fromUtf8("Тиск у котлі=12,5 кПа\rдругий рядок"), 2,
               nullptr, 0);
  t.AddMessage("002 10:00:01.000", QString::fromUtf8("Ініціалізація завершена"), 0, nullptr, 0);
  t.PopupMenu()->actions().value(2)->trigger();
  EXPECT_EQ(ReadClipboardWithXclip(), t.Messages().AsText().toUtf8());
  EXPECT_EQ(ReadClipboardWithXclip(),
            QByteArray("1\t001 10:00:00.000\tТиск у котлі\r\n2\t\t12,5 кПа\r\n3\t\tдругий рядок\r\n"
                       "4\t002 10:00:01.000\tІніціалізація завершена"));
}
