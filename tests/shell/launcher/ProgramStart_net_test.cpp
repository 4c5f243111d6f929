// Program links end to end: the main window with the real Qt WebEngine
// browser (X display needed) on a loopback portal whose page links a signed
// FAKEAPP.EXE on a second loopback server. Links are clicked by script and by
// a synthetic mouse click; errors, Esc, a second link and the launcher's own
// program are covered.
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "Recorder.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "WebEngineEnv.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherGauge.h"
#include "launcher/LauncherMainForm.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/IniFiles.h"
#include "system/NamedSemaphore.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"
#include "system/Process.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace scada_test;

namespace {

const bool gEngineEnvironment = PrepareWebEngineEnvironment(true);

const char *const Program = "FAKEAPP.EXE";

class ProgramStartEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    ClearProxyVariables();
    Www = MakeTempDir("files");
    Files = std::make_unique<THttpTestServer>(Www);
    std::string keys = SettingsFolder + "TrustedKeys";
    fs::create_directories(keys);
    Key = MakeEd25519Key();
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), keys + "/portal.pem"));
    CopyRecorderTo(Www + Program);
    // Large enough for a trickled transfer to take a few seconds.
    WriteFileBytes(Www + Program, ReadFileBytes(Www + Program) + std::string(300000, 'z'));
    WriteFileBytes(Www + Program + ".sig", SignBytes(Key.get(), ReadFileBytes(Www + Program)));
    // The server's copy is an hour old, so a fresh cached copy is newer by
    // the cache's two-second file times however fast the test runs.
    fs::last_write_time(Www + Program, fs::last_write_time(Www + Program) - std::chrono::hours(1));
    Cache = ProgramCachePath(std::string("/") + Program);
    fs::create_directories(fs::path(Cache).parent_path());
    fs::remove(Cache + ".argv");

    Site = MakeTempDir("portal");
    std::string link = Files->Url(std::string("/") + Program) + "?cfg=Line1";
    std::string own = Files->Url("/" + OwnProgramName() + ".exe?x=1");
    WriteFileBytes(Site + "index.html",
                   "<html><body style='margin:0'><a id='l' href='" + link +
                       "' style='display:block;width:300px;height:200px;background:#0a0'>app</a>"
                       "<a id='own' href='" +
                       own + "'>own</a></body></html>");
    Portal = std::make_unique<TPythonHttpServer>(Site);
    ASSERT_TRUE(Portal->Running());
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    LauncherIni->WriteString(LauncherSection, "RedefineIP",
                             "127.0.0.1:" + std::to_string(Portal->Port()) + "/index.html");
    LauncherIni->WriteString(LauncherSection, "user", "ivan");
    CheckResTime = true;
  }
  void TearDown() override {
    delete Main;
    Main = nullptr;
    for (int pid; !Cache.empty() && (pid = ProcFindOther(Cache)) != 0;) {
      TProcHandle p;
      std::string error;
      if (!p.Open(pid, error))
        break;
      p.Signal(SIGKILL, error);
      p.WaitExit(5000);
    }
    unlink(NamedSemaphoreFile(AnnouncementName(Program)).c_str());
  }
  void Open() {
    Main = CreateForm<TMainForm>();
    Main->SetPassword("pw1");
    Main->resize(900, 600);
    Main->show();
    ASSERT_TRUE(WaitProcessingMessages(
        [&] {
          for (const std::string &l : Portal->RequestLines())
            if (l.rfind("GET /index.html?Torvasso=2.1", 0) == 0)
              return !Main->Browser()->Busy();
          return false;
        },
        40000));
    SleepProcessingMessages(300);
    Main->Timer2.stop(); // the plant-list check runs only where a test asks for it
    Taskbar = new TRecordingTaskbarBackend;
    Main->TaskProgress =
        std::make_unique<TTaskProgressBar>(Main, std::unique_ptr<ITaskbarBackend>(Taskbar));
    Main->ProgressView().Changed = [this] {
      TLauncherGauge *g = Main->Gauge();
      if (Colors.empty() || Colors.back() != g->ForeColor())
        Colors.push_back(g->ForeColor());
      LastValue = g->Value();
    };
  }
  QWebEngineView *View() { return qobject_cast<QWebEngineView *>(Main->Browser()->Widget()); }
  void ClickByScript(const char *id) {
    View()->page()->runJavaScript(QString("document.getElementById('%1').click()").arg(id));
  }
  void ClickByMouse() {
    QWidget *target = View()->focusProxy() ? View()->focusProxy() : View();
    QPointF pos(40, 40);
    QPointF global = target->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
  }
  // Waits for a link's handling to begin and end.
  void HandleLink() {
    EXPECT_TRUE(WaitProcessingMessages([&] { return Main->LinkInProgress(); }, 10000));
    EXPECT_TRUE(WaitProcessingMessages([&] { return !Main->LinkInProgress(); }, 30000));
  }
  std::vector<std::string> Expected() const {
    return {"/cfg",  "Line1", "/httpPort", std::to_string(Files->Port()),
            "/user", "ivan",  "/pass",     "pw1"};
  }
  bool Started() const { return fs::exists(Cache + ".argv") || ProcFindOther(Cache) != 0; }

  std::string Www, Site, Cache;
  std::unique_ptr<THttpTestServer> Files;
  std::unique_ptr<TPythonHttpServer> Portal;
  TTestKey Key;
  TMainForm *Main = nullptr;
  TRecordingTaskbarBackend *Taskbar = nullptr;
  std::vector<TColor> Colors;
  double LastValue = -1;
};

bool HasState(const TRecordingTaskbarBackend &b, uint8_t state) {
  for (const auto &c : b.Calls)
    if (c.IsState && c.State == state)
      return true;
  return false;
}

} // namespace

TEST_F(ProgramStartEndToEnd, ScriptAndMouseClickStartTheSignedProgram) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ClickByScript("l");
  HandleLink();
  // The program's lock ended the start-up wait, not its limit.
  EXPECT_EQ(ReadFileBytes(GetLogFileName()).find(std::string(Program) + " did not announce itself"),
            std::string::npos);
  std::vector<std::string> args;
  ASSERT_TRUE(WaitForRecordedArgs(Cache, args));
  EXPECT_EQ(args, Expected());
  EXPECT_EQ(ReadFileBytes(Cache), ReadFileBytes(Www + Program));
  EXPECT_EQ(Files->CountRequests("GET", std::string("/") + Program), 1);
  EXPECT_EQ(Files->CountRequests("GET", std::string("/") + Program + ".sig"), 1);
  EXPECT_EQ(Colors.back(), GaugeStartingColor); // stays until the next download
  EXPECT_TRUE(HasState(*Taskbar, TBS_Normal));
  EXPECT_TRUE(Taskbar->Calls.back().IsState && Taskbar->Calls.back().State == TBS_None);

  struct stat before {};
  ASSERT_EQ(stat(Cache.c_str(), &before), 0);
  fs::remove(Cache + ".argv");
  Files->ClearRequests();
  ClickByMouse();
  HandleLink();
  ASSERT_TRUE(WaitForRecordedArgs(Cache, args));
  EXPECT_EQ(args, Expected());
  struct stat after {};
  ASSERT_EQ(stat(Cache.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Files->CountRequests("HEAD", std::string("/") + Program), 1);
  EXPECT_EQ(Files->CountRequests("GET", std::string("/") + Program), 0);

  // A link to the launcher's own program is dropped before any request.
  Files->ClearRequests();
  ClickByScript("own");
  SleepProcessingMessages(1500);
  EXPECT_FALSE(Main->LinkInProgress());
  EXPECT_TRUE(Files->Requests().empty());
  EXPECT_EQ(ReadFileBytes(GetLogFileName()).find("pw1"), std::string::npos);
}

TEST_F(ProgramStartEndToEnd, NotFoundAndChangedFileFlashRedAndStartNothing) {
  WriteFileBytes(Cache, "OLD");
  THttpBehaviour notFound;
  notFound.Status = 404;
  Files->SetBehaviour(std::string("/") + Program, notFound);
  ASSERT_NO_FATAL_FAILURE(Open());
  ClickByScript("l");
  HandleLink();
  ASSERT_GE(Colors.size(), 3u);
  EXPECT_EQ(Colors[0], GaugeNormalColor);
  EXPECT_EQ(Colors[1], GaugeErrorColor);
  EXPECT_EQ(Colors[2], GaugeNormalColor);
  EXPECT_EQ(Colors.back(), GaugeNormalColor);
  EXPECT_EQ(LastValue, 0);
  EXPECT_TRUE(HasState(*Taskbar, TBS_Error));
  EXPECT_FALSE(Started());
  EXPECT_TRUE(ReadFileBytes(Cache) == "OLD");

  // Changed on the server after it was signed.
  Files->ClearBehaviours();
  WriteFileBytes(Www + Program, ReadFileBytes(Www + Program) + "tampered");
  Colors.clear();
  ClickByScript("l");
  HandleLink();
  EXPECT_NE(std::find(Colors.begin(), Colors.end(), GaugeErrorColor), Colors.end());
  EXPECT_FALSE(Started());
  EXPECT_TRUE(ReadFileBytes(Cache) == "OLD");
}

TEST_F(ProgramStartEndToEnd, EscStopsATrickledDownloadWhileASecondLinkIsRefused) {
  WriteFileBytes(Cache, "OLD");
  THttpBehaviour slow;
  slow.TrickleBytes = 8192;
  slow.TrickleDelayMs = 50;
  Files->SetBehaviour(std::string("/") + Program, slow);
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string list = "/Common/Mervella/Src/Torvasso/Factories/GlobalFactory.php";
  auto listAsked = [&] {
    for (const std::string &l : Portal->RequestLines())
      if (l.find(list) != std::string::npos)
        return true;
    return false;
  };
  // The download runs inside the handler's own waits: the steps during it
  // come from a timer that those waits run.
  QTimer steps;
  int step = 0;
  bool listDuringLink = true;
  auto next = std::chrono::steady_clock::now();
  QObject::connect(&steps, &QTimer::timeout, [&] {
    auto now = std::chrono::steady_clock::now();
    if (now < next)
      return;
    if (step == 0 && Main->LinkInProgress() &&
        Files->CountRequests("GET", std::string("/") + Program) == 1) {
      step = 1;
      next = now + std::chrono::milliseconds(300);
    } else if (step == 1) {
      ClickByScript("l");  // refused while the first runs
      Main->Timer2Timer(); // waits for the link
      step = 2;
      next = now + std::chrono::milliseconds(700);
    } else if (step == 2) {
      listDuringLink = listAsked();
      View()->setFocus();
      QWidget *target = View()->focusProxy() ? View()->focusProxy() : View();
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &esc);
      step = 3;
      steps.stop();
    }
  });
  steps.start(20);
  ClickByScript("l");
  ASSERT_TRUE(WaitProcessingMessages([&] { return step == 3 && !Main->LinkInProgress(); }, 20000));
  EXPECT_FALSE(listDuringLink);
  EXPECT_FALSE(listAsked());
  EXPECT_EQ(Main->Gauge()->TextFormat(), PlainTextToFormat("Завантаження перерване"));
  EXPECT_EQ(Main->Gauge()->Value(), 0);
  EXPECT_EQ(Files->CountRequests("GET", std::string("/") + Program), 1);
  EXPECT_NE(ReadFileBytes(GetLogFileName()).find("link refused"), std::string::npos);
  EXPECT_FALSE(Started());
  EXPECT_TRUE(ReadFileBytes(Cache) == "OLD");
  EXPECT_TRUE(WaitProcessingMessages(listAsked, 10000)); // the check ran after the link
  if (HasFailure())
    std::fputs(ReadFileBytes(GetLogFileName()).c_str(), stderr);
}
