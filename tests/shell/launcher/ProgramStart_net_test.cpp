// Program links end to end: the main window with the real Qt WebEngine
// browser (X display needed) on a loopback portal whose page links a signed
// FAKEAPP.EXE on a second loopback server. Links are clicked by script and by
// a synthetic mouse click; errors, Esc, a second link and the launcher's own
// program are covered.
#include "PortalFixture.h"
#include "Recorder.h"
#include "WebEngineEnv.h"
#include "launcher/LauncherGauge.h"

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

class ProgramStartEndToEnd : public TPortalFixture {
protected:
  void SetUp() override {
    TPortalFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // Large enough for a trickled transfer to take a few seconds.
    PublishProgram(Program, ReadFileBytes(RecorderPath()) + std::string(300000, 'z'));
    // The server's copy is an hour old, so a fresh cached copy is newer by
    // the cache's two-second file times however fast the test runs.
    fs::last_write_time(Www + Program, fs::last_write_time(Www + Program) - std::chrono::hours(1));
    fs::remove(Cache + ".argv");
    Announcement = AnnouncementName(Program);

    std::string link = Files->Url(std::string("/") + Program) + "?cfg=Line1";
    std::string own = Files->Url("/" + OwnProgramName() + ".exe?x=1");
    ASSERT_NO_FATAL_FAILURE(StartPortal(
        "<html><body style='margin:0'><a id='l' href='" + link +
            "' style='display:block;width:300px;height:200px;background:#0a0'>app</a>"
            "<a id='own' href='" +
            own + "'>own</a></body></html>",
        "ivan"));
  }
  void Open() {
    ASSERT_NO_FATAL_FAILURE(OpenLauncher("pw1", "GET /index.html?Torvasso=2.1"));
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
