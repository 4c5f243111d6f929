// The launcher's remembered password: a real Secret Service (gnome-keyring on
// a D-Bus session bus of the test's own), Ctrl+Enter on OK stores it, Enter
// does not, an empty field removes it, the typed one is used for the run, and
// Torvasso.ini never holds it. Without a session bus nothing is stored.
#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "StubBrowser.h"
#include "TestEnv.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "rtl/IniFiles.h"
#include "security/SecretStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// A session bus and a keyring daemon that live as long as the object.
class TPrivateKeyring {
public:
  bool Start() {
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() ||
        QStandardPaths::findExecutable("dbus-daemon").isEmpty())
      return false;
    // A bus without service activation, so only our keyring daemon answers.
    std::string conf = scada_test::MakeTempDir("bus") + "session.conf";
    scada_test::WriteFileBytes(
        conf, "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    FBus.start("dbus-daemon",
               {QString::fromStdString("--config-file=" + conf), "--nofork", "--print-address=1"});
    if (!FBus.waitForReadyRead(5000))
      return false;
    FAddress = QString::fromUtf8(FBus.readLine()).trimmed().toStdString();
    setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    FKeyring.setProcessEnvironment(env);
    FKeyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!FKeyring.waitForStarted(5000))
      return false;
    // The login keyring of the test's own home, created and unlocked at once.
    FKeyring.write("keyring-of-this-test");
    FKeyring.closeWriteChannel();
    std::string error;
    bool ok =
        WaitProcessingMessages([&] { return SecretStorePut("probe", "probe", "x", error); }, 10000);
    if (!ok)
      fprintf(stderr, "secret store: %s\n", error.c_str());
    return ok;
  }
  ~TPrivateKeyring() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (QProcess *p : {&FKeyring, &FBus}) {
      p->terminate();
      if (!p->waitForFinished(3000))
        p->kill();
      p->waitForFinished(1000);
    }
  }

private:
  QProcess FBus, FKeyring;
  std::string FAddress;
};

class LauncherPassword : public ::testing::Test {
protected:
  void SetUp() override {
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    LauncherIni->WriteString(LauncherSection, "CurrentServer", "DemoPlant.DemoServer1");
    LauncherIni->WriteString(LauncherSection, "pass", "00AABB"); // an old scrambled value
    IPListForm = CreateForm<TIPListForm>();
    Main = CreateForm<TMainForm>(new TStubBrowser);
    Main->NavigateHome();
  }
  void TearDown() override {
    delete Main;
    delete IPListForm;
    IPListForm = nullptr;
    CurrentServerItem = nullptr;
  }
  // Opens the settings dialog, types user and password, and confirms with
  // Enter (Ctrl+Enter when ctrl) on the focused OK button.
  void Confirm(const char *user, const char *password, bool ctrl, bool answerBox = false) {
    QTimer::singleShot(50, [=, this] {
      // The notice that may follow OK is answered once the dialog is open.
      if (answerBox)
        FBoxAnswer = std::make_unique<scada_test::TDialogAnswer>([](QWidget *w) { w->close(); });
      IPListForm->UserEdit->setText(user);
      IPListForm->PassEdit->setText(password);
      IPListForm->ChooseButton->setFocus();
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, ctrl ? Qt::ControlModifier : Qt::NoModifier);
      QApplication::sendEvent(IPListForm->ChooseButton, &key);
    });
    Main->SettingsMenuClick();
  }
  std::string IniBytes() { return scada_test::ReadFileBytes(LauncherIni->FileName()); }
  TMainForm *Main = nullptr;
  std::unique_ptr<scada_test::TDialogAnswer> FBoxAnswer;
};

} // namespace

TEST_F(LauncherPassword, StoredOnlyWithCtrlEnterAndNeverInTheIni) {
  TPrivateKeyring keyring;
  if (!keyring.Start())
    GTEST_SKIP() << "no gnome-keyring-daemon to run";
  std::string stored;
  Confirm("ivan", "Secr3t-1", true);
  ASSERT_TRUE(SecretStoreGet("Torvasso", "ivan", stored));
  EXPECT_EQ(stored, "Secr3t-1");
  EXPECT_EQ(Main->Password(), "Secr3t-1");
  EXPECT_EQ(IniBytes().find("Secr3t"), std::string::npos);
  EXPECT_FALSE(LauncherIni->ValueExists(LauncherSection, "pass")); // the old key is gone

  Confirm("ivan", "typed-2", false);
  EXPECT_TRUE(SecretStoreGet("Torvasso", "ivan", stored));
  EXPECT_EQ(stored, "Secr3t-1");          // not stored without Ctrl
  EXPECT_EQ(Main->Password(), "typed-2"); // but used for this run
  Main->webUpdadeMenuClick();             // a new address build keeps it
  EXPECT_EQ(Main->Password(), "typed-2");

  Confirm("ivan", "", false);
  EXPECT_FALSE(SecretStoreGet("Torvasso", "ivan", stored));
  EXPECT_EQ(IniBytes().find("typed"), std::string::npos);
}

TEST_F(LauncherPassword, WithoutSessionBusNothingIsStoredAndNothingFails) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(SecretStoreAvailable());
  Confirm("olena", "pw-3", true, true);
  ASSERT_TRUE(FBoxAnswer);
  EXPECT_TRUE(FBoxAnswer->Answered()); // "cannot be remembered"
  std::string stored;
  EXPECT_FALSE(SecretStoreGet("Torvasso", "olena", stored));
  EXPECT_EQ(Main->Password(), "pw-3");
  EXPECT_EQ(IniBytes().find("pw-3"), std::string::npos);
  EXPECT_NE(scada_test::ReadFileBytes(GetLogFileName()).find("cannot be remembered"),
            std::string::npos);
  EXPECT_EQ(scada_test::ReadFileBytes(GetLogFileName()).find("pw-3"), std::string::npos);
}
