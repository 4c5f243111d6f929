// The taskbar indicator: its state rules over a recording backend, the
// launcher-entry signal on a private D-Bus session bus during real downloads
// of the main window, and a run without any session bus.
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "Recorder.h"
#include "StubBrowser.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "launcher/ProgramStart.h"
#include "launcher/TaskProgressBar.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace scada_test;

namespace {

// No session bus of the machine's is ever used: the D-Bus tests start their own.
const bool gNoSessionBus = [] {
  // Runs during static initialisation, before any test, so an inherited session bus address never
  // reaches CreateTaskbarBackend or a main form; only the fixture's private bus is ever seen. The
  // flag exists only to force the call.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return true;
}();

using TCalls = std::vector<TRecordingTaskbarBackend::TCall>;

// Drops the position/maximum calls and keeps the state values in call order, so a sequence can be
// compared as a whole, such as {0, 2, 0} for construction.
std::vector<int> States(const TCalls &calls) {
  std::vector<int> s;
  for (const auto &c : calls)
    if (c.IsState)
      s.push_back(c.State);
  return s;
}

// A backend that records into a list outside it.
struct TKeep : ITaskbarBackend {
  // Not owned. The bar owns and destroys the backend, so the list has to outlive the bar for its
  // calls to be read afterwards.
  TCalls *Out;
  explicit TKeep(TCalls *out) : Out(out) {}
  // Each state call is recorded with position and maximum set to zero, and each value call with
  // state zero, so IsState tells the two kinds apart.
  void SetProgressState(uint8_t s) override { Out->push_back({true, s, 0, 0}); }
  void SetProgressValue(uint64_t p, uint64_t m) override { Out->push_back({false, 0, p, m}); }
};

} // namespace

TEST(TaskProgressBar, CreationShowsNoProgressAndStateRulesHold) {
  QWidget window;
  // rec stays a raw observer after ownership passes to the bar; it is valid only while bar lives.
  auto *rec = new TRecordingTaskbarBackend;
  auto bar = std::make_unique<TTaskProgressBar>(&window, std::unique_ptr<ITaskbarBackend>(rec));
  // The constructor itself sends three states, and the last one returns the backend to the same
  // state that State() reports as TBS_None.
  EXPECT_EQ(States(rec->Calls), (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(bar->Max(), 100);
  // The position starts at 10 even though no progress is visible yet.
  EXPECT_EQ(bar->Position(), 10);
  EXPECT_EQ(bar->State(), TBS_None);
  EXPECT_FALSE(bar->Active());

  rec->Calls.clear();
  bar->SetMax(100); // re-sends 10 of 100, invisible while no progress shows
  ASSERT_EQ(rec->Calls.size(), 1u);
  EXPECT_EQ(rec->Calls[0].Position, 10u);
  EXPECT_EQ(rec->Calls[0].Max, 100u);

  rec->Calls.clear();
  bar->SetActive(true);
  bar->SetActive(true); // the state is sent once
  EXPECT_EQ(States(rec->Calls), (std::vector<int>{2}));
  bar->SetState(TBS_Paused);
  bar->SetActive(true);
  bar->SetActive(false);
  // A repeat is skipped only when the state already matches. After TBS_Paused sends 4,
  // SetActive(true) sends 2 again, and deactivation sends 0.
  EXPECT_EQ(States(rec->Calls), (std::vector<int>{2, 4, 2, 0}));

  rec->Calls.clear();
  // SetMax and SetPosition each send one value call, so the second call carries 3 of 8.
  bar->SetMax(8);
  bar->SetPosition(3);
  ASSERT_EQ(rec->Calls.size(), 2u);
  EXPECT_EQ(rec->Calls[1].Position, 3u);
  EXPECT_EQ(rec->Calls[1].Max, 8u);
  EXPECT_EQ(bar->Position(), 3);

  // Destruction sends no progress; the backend goes with the bar, so the
  // calls are kept in a list that outlives it.
  TCalls kept;
  {
    // TKeep records into kept, so the calls made while the bar is destroyed can still be read
    // after the scope closes.
    TTaskProgressBar other(&window, std::make_unique<TKeep>(&kept));
    other.SetState(TBS_Error);
    // Clearing here leaves only what the destructor sends.
    kept.clear();
  }
  // Destruction sends the single state 0 and no value call.
  EXPECT_EQ(States(kept), (std::vector<int>{0}));
}

TEST(TaskProgressBar, WithoutWindowOrBackendEveryOperationIsANoOp) {
  QWidget window;
  TCalls calls;
  // One bar lacks a window and the other lacks a backend. Both must accept every call without
  // touching anything.
  TTaskProgressBar noWindow(nullptr, std::make_unique<TKeep>(&calls));
  TTaskProgressBar noBackend(&window, nullptr);
  for (TTaskProgressBar *bar : {&noWindow, &noBackend}) {
    bar->SetMax(50);
    bar->SetPosition(20);
    bar->SetState(TBS_Error);
    bar->SetActive(true);
    EXPECT_EQ(bar->Position(), 10); // kept only where it is sent
    EXPECT_EQ(bar->Max(), 50);
    // Max and State are stored even though nothing is sent, and State reads TBS_Normal rather than
    // TBS_Error.
    EXPECT_EQ(bar->State(), TBS_Normal);
  }
  // The no-window bar never calls its backend, not even during construction.
  EXPECT_TRUE(calls.empty());
}

TEST(TaskProgressBar, WithoutSessionBusNothingFails) {
  // The bus address was cleared at static initialisation, so the factory finds no bus and returns
  // null.
  EXPECT_EQ(CreateTaskbarBackend(), nullptr);
  // The socket path is in a fresh temp dir where no daemon listens, so the connection fails. Its
  // name is released at the end of the test.
  QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=") + QString::fromStdString(MakeTempDir("nobus") + "bus"),
      QStringLiteral("nobus"));
  EXPECT_FALSE(none.isConnected());
  QWidget window;
  // A D-Bus backend over a dead connection; the calls below must neither throw nor change what
  // State() reports.
  TTaskProgressBar bar(&window, std::make_unique<TDBusTaskbarBackend>(none));
  bar.SetActive(true);
  bar.SetPosition(40);
  bar.SetState(TBS_Error);
  EXPECT_EQ(bar.State(), TBS_Error);
  OpenLauncherIni();
  // A main form created without any session bus still gets a progress bar, but one without a
  // backend.
  auto *main = new TMainForm(new TStubBrowser);
  ASSERT_TRUE(main->TaskProgress);
  EXPECT_EQ(main->TaskProgress->Backend(), nullptr);
  EXPECT_EQ(main->TaskProgress->Max(), 100);
  EXPECT_EQ(main->TaskProgress->State(), TBS_None);
  delete main;
  QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

// ------------------------------------------------------- private session bus

namespace {

// Collects each LauncherEntry Update signal. A key missing from the map reads as 0 or false
// through the QVariant defaults.
class TUpdateReceiver : public QObject {
  Q_OBJECT
public:
  struct TUpdate {
    QString Uri;
    double Progress;
    bool Visible, Urgent;
  };
  std::vector<TUpdate> Updates;
public slots:
  void Update(const QString &uri, const QVariantMap &props) {
    Updates.push_back({uri, props.value("progress").toDouble(),
                       props.value("progress-visible").toBool(), props.value("urgent").toBool()});
  }
};

class TaskbarOverDBus : public ::testing::Test {
protected:
  void SetUp() override {
    ClearProxyVariables();
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
      GTEST_SKIP() << "no dbus-daemon";
    std::string dir = MakeTempDir("bus");
    // Each test gets its own socket path in a fresh temp dir.
    Address = "unix:path=" + dir + "bus";
    Daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                 QString::fromStdString("--address=" + Address)});
    ASSERT_TRUE(Daemon.waitForStarted(5000));
    // Retries until the daemon's socket accepts. A failed named connection is dropped first,
    // because connectToBus with a name already in use returns that same broken connection.
    ASSERT_TRUE(WaitProcessingMessages(
        [&] {
          Sender = QDBusConnection::connectToBus(QString::fromStdString(Address), "sender");
          if (!Sender.isConnected())
            QDBusConnection::disconnectFromBus("sender");
          return Sender.isConnected();
        },
        5000));
    Receiver = QDBusConnection::connectToBus(QString::fromStdString(Address), "receiver");
    ASSERT_TRUE(Receiver.isConnected());
    // Empty service and path match the signal from any sender and any object.
    ASSERT_TRUE(Receiver.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                 "Update", &Got, SLOT(Update(QString, QVariantMap))));

    Www = MakeTempDir("www");
    Server = std::make_unique<THttpTestServer>(Www);
    std::string keys = SettingsFolder + "TrustedKeys";
    fs::create_directories(keys);
    Key = MakeEd25519Key();
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), keys + "/bus.pem"));
    Name = UniqueProgramName("tb", ".EXE");
    CopyRecorderTo(Www + Name);
    // 300000 padding bytes make the download span several blocks, so several rising progress
    // signals are sent. The signature is made after padding, over the final bytes.
    WriteFileBytes(Www + Name, ReadFileBytes(Www + Name) + std::string(300000, 'z'));
    WriteFileBytes(Www + Name + ".sig", SignBytes(Key.get(), ReadFileBytes(Www + Name)));
    Cache = ProgramCachePath("/" + Name);
    OpenLauncherIni();
    Main = new TMainForm(new TStubBrowser);
    // Replaces the form's own bar with one that sends over the private bus.
    Main->TaskProgress =
        std::make_unique<TTaskProgressBar>(Main, std::make_unique<TDBusTaskbarBackend>(Sender));
    Main->TaskProgress->SetMax(100);
    Main->TaskProgress->SetState(TBS_None);
    // SetMax and SetState emit signals. These are waited for, settled and cleared, so each test
    // sees only its own updates.
    WaitProcessingMessages([&] { return !Got.Updates.empty(); }, 3000);
    Settle();
    Got.Updates.clear();
  }
  void TearDown() override {
    delete Main;
    if (!Cache.empty())
      EndProgramCopies(Cache);
    if (!Name.empty())
      unlink(NamedSemaphoreFile(AnnouncementName(Name)).c_str());
    Server.reset();
    QDBusConnection::disconnectFromBus("sender");
    QDBusConnection::disconnectFromBus("receiver");
    if (Daemon.state() != QProcess::NotRunning) {
      Daemon.kill();
      Daemon.waitForFinished(3000);
    }
  }
  // Waits until the signals sent so far have arrived.
  void Settle() {
    // SIZE_MAX makes the loop run at least once. It ends when a 200 ms sleep brings no new update.
    size_t n = SIZE_MAX;
    while (n != Got.Updates.size()) {
      n = Got.Updates.size();
      SleepProcessingMessages(200);
    }
  }
  std::string Address, Www, Name, Cache;
  QProcess Daemon;
  QDBusConnection Sender{QString()}, Receiver{QString()};
  TUpdateReceiver Got;
  std::unique_ptr<THttpTestServer> Server;
  TTestKey Key;
  TMainForm *Main = nullptr;
};

} // namespace

TEST_F(TaskbarOverDBus, DownloadShowsRisingProgressThenNothing) {
  EXPECT_TRUE(
      StartProgramLink(Server->Url("/" + Name + "?cfg=1"), "", "", Main->TaskProgress.get()));
  Settle();
  // At least the state, position 0, some blocks and the final hidden update.
  ASSERT_GE(Got.Updates.size(), 4u);
  double last = -1;
  int rising = 0;
  // The first signal is the state (with the position left from before), then
  // position 0 and the blocks.
  for (size_t i = 0; i + 1 < Got.Updates.size(); ++i) {
    const auto &u = Got.Updates[i];
    EXPECT_EQ(u.Uri, "application://Torvasso.desktop");
    EXPECT_TRUE(u.Visible) << i;
    EXPECT_FALSE(u.Urgent) << i;
    if (i == 0)
      continue;
    EXPECT_GE(u.Progress, last) << i;
    // The bool adds 1 only for a strict rise after a positive value; the first step up from 0 is
    // not counted.
    rising += u.Progress > last && last > 0;
    last = std::max(last, u.Progress);
  }
  EXPECT_GE(rising, 2);
  // Progress is a fraction, so 1.0 means the whole file.
  EXPECT_DOUBLE_EQ(last, 1.0);
  EXPECT_FALSE(Got.Updates.back().Visible);
}

TEST_F(TaskbarOverDBus, ErrorIsUrgentUntilTheEnd) {
  THttpBehaviour notFound;
  notFound.Status = 404;
  // The program path answers 404, so the start fails.
  Server->SetBehaviour("/" + Name, notFound);
  EXPECT_FALSE(StartProgramLink(Server->Url("/" + Name), "", "", Main->TaskProgress.get()));
  Settle();
  bool urgent = false;
  for (const auto &u : Got.Updates)
    urgent |= u.Urgent && u.Visible && u.Progress == 1.0;
  EXPECT_TRUE(urgent);
  ASSERT_FALSE(Got.Updates.empty());
  EXPECT_FALSE(Got.Updates.back().Visible);
  EXPECT_FALSE(Got.Updates.back().Urgent);
  // Nothing is left next to the cache path after the failed start.
  EXPECT_FALSE(fs::exists(Cache + ".argv"));
}

#include "TaskProgressBar_gui_test.moc"
