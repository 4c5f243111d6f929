// The launcher's windows with a fake browser: first navigation, current-server
// choice, failover, refresh intervals, progress, the status bar as drawn,
// help and ping through recording programs, closing, and the list window's
// loading of the cached plant list.
#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherGauge.h"
#include "launcher/LauncherMainForm.h"
#include "rtl/IniFiles.h"
#include "system/PlatformOS.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A browser with no engine. Navigate only records the URL and turns Busy on, and a load ends only
// when the test calls Finish. Each test therefore sets the exact order of navigations and load
// ends that the main form sees.
class TFakeBrowser : public TBrowser {
public:
  // The solid green page lets the screenshot test tell the page area from the status bar by one
  // pixel's colour.
  TFakeBrowser() : FWidget(new QWidget) {
    FWidget->setAutoFillBackground(true);
    QPalette p = FWidget->palette();
    p.setColor(QPalette::Window, QColor(0x20, 0xA0, 0x40));
    FWidget->setPalette(p);
  }
  QWidget *Widget() override { return FWidget; }
  void Navigate(const std::string &url) override {
    Navigations.push_back(url);
    FUrl = url;
    IsBusy = true;
  }
  // Counts calls and clears Busy but reports no load end. ProgressStopsPastMaxPlusTen reads the
  // count.
  void Stop() override {
    ++Stops;
    IsBusy = false;
  }
  void Refresh() override { ++Refreshes; }
  bool Busy() const override { return IsBusy; }
  std::string LocationURL() const override { return FUrl; }
  std::string LastErrorText() const override { return Error; }
  // Busy is cleared before OnLoadFinished is raised, so the form's handler sees an idle browser.
  // Any Navigate the handler makes turns Busy back on.
  void Finish(TLoadEnd end) {
    IsBusy = false;
    OnLoadFinished(FUrl, end);
  }
  // true is an error page and false a good page. A Stopped end needs the TLoadEnd overload.
  void Finish(bool error) { Finish(error ? TLoadEnd::ErrorPage : TLoadEnd::Page); }
  std::vector<std::string> Navigations;
  int Stops = 0, Refreshes = 0;
  bool IsBusy = false;
  std::string Error;

private:
  QWidget *FWidget;
  std::string FUrl;
};

// Plant P with three servers (P is the active plant), plant Q with one.
const char *const CacheList =
    "ActiveFactory=P\r\nActiveServer=S1\r\nVersion=01.01.2030 00:00:00\r\n"
    "P\r\n\tcaption=Plant P\r\n\tlanguage=uk\r\n\tInternetIPfix=0\r\n"
    "\t\tS1\r\n\t\t\tcaption=One\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=9001\r\n"
    "\t\tS2\r\n\t\t\tcaption=Two\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=9002\r\n"
    "\t\tS3\r\n\t\t\tcaption=Three\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=9003\r\n"
    "Q\r\n\tcaption=Plant Q\r\n"
    "\t\tQ1\r\n\t\t\tcaption=Only\r\n\t\t\tip_pc=127.0.0.2\r\n\t\t\tport_http=9100\r\n";

// Polls for up to 5 s while events run, because the program is started without being waited for.
// An empty result means nothing was written in time.
std::string WaitForFile(const std::string &path) {
  WaitProcessingMessages([&] { return !scada_test::ReadFileBytes(path).empty(); }, 5000);
  return scada_test::ReadFileBytes(path);
}

// A program that writes its arguments, one a line, to out.
std::string RecordingProgram(const std::string &dir, const std::string &name,
                             const std::string &out) {
  std::string path = dir + name;
  // Each argument goes on its own line, so "-e ping -- host" is recorded as four lines. The output
  // file is replaced on each run.
  scada_test::WriteFileBytes(path,
                             "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + out + "\n");
  // Without the execute bits the script could not be started by name from PATH or from the ini.
  chmod(path.c_str(), 0755);
  return path;
}

class LauncherWindow : public ::testing::Test {
protected:
  // Each test starts from an empty ini and the cached list in CacheList. The cache's directory may
  // not exist yet.
  void SetUp() override {
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    std::string cache = GlobalFactoryCachePath();
    os::ForceDirectories(ExtractFilePath(cache));
    scada_test::WriteFileBytes(cache, CacheList);
    LauncherIni->WriteInteger(LauncherSection, "RemoteAddr", 1);
  }
  // An empty currentServer leaves the ini key untouched. The list form is created before the main
  // form, and TearDown deletes only the two forms and clears CurrentServerItem, so no server
  // carries over to the next test.
  void Create(const std::string &currentServer = "P.S1") {
    if (!currentServer.empty())
      LauncherIni->WriteString(LauncherSection, "CurrentServer", currentServer);
    IPListForm = CreateForm<TIPListForm>();
    Fake = new TFakeBrowser;
    Main = CreateForm<TMainForm>(Fake);
  }
  void TearDown() override {
    delete Main;
    Main = nullptr;
    delete IPListForm;
    IPListForm = nullptr;
    CurrentServerItem = nullptr;
  }
  TMainForm *Main = nullptr;
  TFakeBrowser *Fake = nullptr;
};

} // namespace

// The first page is S1's address with the version and RemoteAddr=0 query. Panel 0 shows the
// version and panel 1 the server's base address. The gauge caption is "server caption, plant
// caption".
TEST_F(LauncherWindow, FirstNavigationAndStatusPanels) {
  Create();
  Main->NavigateHome();
  ASSERT_EQ(Fake->Navigations.size(), 1u);
  EXPECT_EQ(Fake->Navigations[0], "http://127.0.0.1:9001?Torvasso=2.1&RemoteAddr=0");
  EXPECT_EQ(Main->PanelText(0), QString::fromUtf8("Версія 2.1"));
  EXPECT_EQ(Main->PanelText(1), "http://127.0.0.1:9001");
  EXPECT_EQ(Main->Gauge()->TextFormat(), "One, Plant P");
}

TEST_F(LauncherWindow, SelectCurrentServerIsExactAndCaseSensitive) {
  Create();
  struct {
    const char *key;
    const char *server;
  } cases[] = {{"P.S2", "S2"},
               {"P.S3", "S3"},
               {"p.S2", nullptr},
               {"P.s2", nullptr},
               {"Q.Q1", nullptr} /* plant Q is not shown */,
               {"P.", nullptr}};
  // Each key is written and then looked up on the same form. Only an exact, case-matching
  // "plant.server" in the shown plant finds a server, and a hit expands that server's plant node.
  for (const auto &t : cases) {
    LauncherIni->WriteString(LauncherSection, "CurrentServer", t.key);
    TServerItem *s = Main->SelectCurrentServer();
    if (t.server) {
      ASSERT_NE(s, nullptr) << t.key;
      EXPECT_EQ(s->name, t.server);
      EXPECT_TRUE(IPListForm->FView->currentItem()->parent()->isExpanded());
    } else {
      EXPECT_EQ(s, nullptr) << t.key;
    }
  }
}

// S3 is the last of P's three servers, so its error goes first to about:blank and only after that
// page loads wraps to S1. The refresh timer stays off until S1's page finishes, then runs at 120 s
// with Timer2 on, while the stored current server is still P.S3.
TEST_F(LauncherWindow, FailoverIsCyclicAndWaitsForBlankPage) {
  Create("P.S3");
  Main->NavigateHome();
  Fake->Finish(true);
  ASSERT_EQ(Fake->Navigations.back(), "about:blank");
  EXPECT_FALSE(Main->Timer1.isActive());
  Fake->Finish(false); // about:blank loaded
  // The next server's navigation follows the blank page's load through the event loop, so the test
  // waits for the third navigation.
  WaitProcessingMessages([&] { return Fake->Navigations.size() == 3; }, 2000);
  ASSERT_EQ(Fake->Navigations.size(), 3u);
  EXPECT_EQ(Fake->Navigations[2], "http://127.0.0.1:9001?Torvasso=2.1&RemoteAddr=0");
  EXPECT_EQ(CurrentServerItem->name, "S1");
  EXPECT_EQ(ActiveServer, "S1");
  EXPECT_FALSE(Main->Timer1.isActive()); // until the next completed page
  EXPECT_EQ(LauncherIni->ReadString(LauncherSection, "CurrentServer", ""), "P.S3");
  Fake->Finish(false);
  EXPECT_TRUE(Main->Timer1.isActive());
  EXPECT_EQ(Main->Timer1.interval(), 120000);
  EXPECT_TRUE(Main->Timer2.isActive());
}

// With every server refusing, one hand-over per refresh period: the next
// server's error page stays (our page naming both servers and why they
// failed) until the 30 s refresh asks again, which may hand on once more.
TEST_F(LauncherWindow, FailoverIsPacedByTheRefreshAndTheFailureIsShown) {
  Create("P.S1");
  Main->NavigateHome();
  // Fails the current load with the given reason. If the form went to about:blank, the helper
  // completes that blank load and waits for the next server's navigation, so each hand-over adds
  // two navigations.
  auto failAndFollow = [&](const char *reason) {
    Fake->Error = reason;
    Fake->Finish(true);
    if (Fake->Navigations.back() == "about:blank") {
      size_t before = Fake->Navigations.size();
      Fake->Finish(false); // about:blank loaded
      WaitProcessingMessages([&] { return Fake->Navigations.size() > before; }, 2000);
    }
  };
  failAndFollow("refused one");
  ASSERT_EQ(Fake->Navigations.size(), 3u);
  EXPECT_EQ(CurrentServerItem->name, "S2");
  // This is a second failure in a row: the form keeps S2 and its failure page and sets the refresh
  // to 30 s rather than moving on.
  failAndFollow("refused two");
  // No hand-over at once: S2's error stays until the refresh.
  EXPECT_EQ(Fake->Navigations.size(), 3u);
  EXPECT_EQ(CurrentServerItem->name, "S2");
  EXPECT_TRUE(Main->Timer1.isActive());
  EXPECT_EQ(Main->Timer1.interval(), 30000);
  SleepProcessingMessages(100);
  EXPECT_EQ(Fake->Navigations.size(), 3u);
  QLabel *page = Main->FailurePage();
  ASSERT_TRUE(page->isVisibleTo(Main));
  EXPECT_FALSE(Fake->Widget()->isVisibleTo(Main));
  for (const char *part : {"One, Plant P", "http://127.0.0.1:9001", "refused one", "Two, Plant P",
                           "http://127.0.0.1:9002", "refused two"})
    EXPECT_TRUE(page->text().contains(QString::fromUtf8(part))) << part;

  // The refresh asks S2 again; its failure hands on to S3 once.
  Main->Timer1Timer();
  // The refresh loads S2 again as navigation 4. Its failure hands on to S3 through the blank page
  // as navigations 5 and 6.
  ASSERT_EQ(Fake->Navigations.size(), 4u);
  EXPECT_EQ(Fake->Navigations[3], "http://127.0.0.1:9002?Torvasso=2.1&RemoteAddr=0");
  failAndFollow("refused two");
  ASSERT_EQ(Fake->Navigations.size(), 6u);
  EXPECT_EQ(Fake->Navigations[5], "http://127.0.0.1:9003?Torvasso=2.1&RemoteAddr=0");
  failAndFollow("refused three");
  // S3's failure adds no navigation: there is at most one hand-over per refresh, and the failure
  // page gains the new reason.
  EXPECT_EQ(Fake->Navigations.size(), 6u);
  EXPECT_TRUE(page->text().contains("refused three"));

  // A good page ends the failure page; the next failure hands on at once.
  Main->Timer1Timer();
  // The refresh loads the current server again, and this time the load ends as a good page, which
  // hides the failure page and restores the 120 s interval.
  Fake->Finish(false);
  EXPECT_FALSE(page->isVisibleTo(Main));
  EXPECT_TRUE(Fake->Widget()->isVisibleTo(Main));
  EXPECT_EQ(Main->Timer1.interval(), 120000);
  size_t n = Fake->Navigations.size();
  failAndFollow("gone");
  // After a good page the next failure hands on at once: the blank page plus the wrap from S3 to
  // S1 make two navigations.
  EXPECT_EQ(Fake->Navigations.size(), n + 2);
  EXPECT_EQ(CurrentServerItem->name, "S1");
  EXPECT_FALSE(page->text().contains("refused three")); // a new round
}

// A Stopped end changes neither the server nor the navigations and shows no error page. Timer1
// starts again with the 30 s interval set here, while Timer2 stays stopped.
TEST_F(LauncherWindow, StoppedLoadIsNeitherErrorNorGoodPage) {
  Create("P.S1");
  Main->NavigateHome();
  Fake->Finish(false);
  Main->Timer2.stop();
  // Timer1 is stopped with 30 s set, so the test can see that the Stopped end starts it again.
  Main->Timer1.setInterval(30000);
  Main->Timer1.stop();
  // Esc, a refused program link, a download or a replacing navigation.
  Fake->Finish(TLoadEnd::Stopped);
  EXPECT_EQ(Fake->Navigations.size(), 1u);
  EXPECT_EQ(CurrentServerItem->name, "S1");
  EXPECT_FALSE(Main->ErrorPage());
  EXPECT_TRUE(Main->Timer1.isActive()); // the refresh runs on ...
  EXPECT_EQ(Main->Timer1.interval(), 30000);
  EXPECT_FALSE(Main->Timer2.isActive()); // ... but the server was not asked
  SleepProcessingMessages(50);
  EXPECT_EQ(Fake->Navigations.size(), 1u);
}

TEST_F(LauncherWindow, NoFailoverWhenSwitchedOffOrSingleServer) {
  struct {
    // -2 deletes the key rather than writing a value, and the cases show a missing key counts as
    // on. Q1 is alone in plant Q, so even with all plants shown there is nowhere to move.
    int autoSelect; // -2: key missing
    const char *server;
    bool showAll;
    bool moves;
  } cases[] = {{0, "P.S1", false, false},
               {-2, "P.S1", false, true}, // a missing key means on
               {1, "Q.Q1", true, false}};
  for (const auto &t : cases) {
    // SetUp and TearDown run for each case to reset the ini, the cache and both forms. The
    // pointers are left null, so the fixture's own TearDown after the loop deletes nothing.
    SetUp();
    LauncherIni->WriteBool(LauncherSection, "ShowAllFactories", t.showAll);
    Create(t.server);
    if (t.autoSelect == -2)
      LauncherIni->DeleteKey(LauncherSection, "AutoSelectServer");
    else
      LauncherIni->WriteInteger(LauncherSection, "AutoSelectServer", t.autoSelect);
    Main->NavigateHome();
    Fake->Finish(true);
    EXPECT_EQ(Fake->Navigations.back() == "about:blank", t.moves) << t.server << t.autoSelect;
    // Without a move the form keeps the error page and refreshes in 30 s without asking the
    // server.
    if (!t.moves) {
      EXPECT_TRUE(Main->Timer1.isActive());
      EXPECT_EQ(Main->Timer1.interval(), 30000);
      EXPECT_FALSE(Main->Timer2.isActive());
    }
    TearDown();
  }
}

// Progress of 50 out of 100 sets the gauge to 50 with the loading caption. Stop is called only
// once progress passes max by more than 10: 110 of 100 keeps loading and 111 stops. A 0 of 0
// report puts the gauge back to 0.
TEST_F(LauncherWindow, ProgressStopsPastMaxPlusTen) {
  Create();
  Main->WebBrowserProgressChange(50, 100);
  EXPECT_DOUBLE_EQ(Main->Gauge()->Value(), 50);
  EXPECT_EQ(Main->Gauge()->TextFormat(), "Оновлення сторінки...");
  EXPECT_EQ(Fake->Stops, 0);
  Main->WebBrowserProgressChange(110, 100);
  EXPECT_EQ(Fake->Stops, 0);
  Main->WebBrowserProgressChange(111, 100);
  EXPECT_EQ(Fake->Stops, 1);
  Main->WebBrowserProgressChange(0, 0);
  EXPECT_DOUBLE_EQ(Main->Gauge()->Value(), 0);
}

// At 1100×500 the status bar sits at the window's bottom and the page's green shows at (200, 100).
// The gauge is 3 px below the bar's top and 4 px shorter than the bar. At 50 % the fill colour is
// just left of the gauge's middle and not just right of it.
TEST_F(LauncherWindow, ScreenshotShowsPageStatusBarAndGauge) {
  Create();
  Main->resize(1100, 500);
  Main->show();
  WaitProcessingMessages([] { return false; }, 100);
  Main->WebBrowserProgressChange(50, 100);
  QImage shot = Main->grab().toImage();
  QWidget *bar = Main->StatusBar();
  EXPECT_EQ(bar->y() + bar->height(), Main->height());
  EXPECT_EQ(shot.pixelColor(200, 100), QColor(0x20, 0xA0, 0x40)); // the page
  QRect g = Main->Gauge()->geometry().translated(bar->pos());
  EXPECT_EQ(Main->Gauge()->geometry().top(), 3);
  EXPECT_EQ(Main->Gauge()->height(), bar->height() - 4);
  // The gauge ends where the user-name panel begins (170 px, from the right).
  EXPECT_EQ(g.left() + g.width() + 1, bar->width() - 170);
  const QColor fore(0x9D, 0xC4, 0xFD);
  EXPECT_EQ(shot.pixelColor(g.left() + g.width() / 2 - 3, g.bottom() - 1), fore);
  EXPECT_NE(shot.pixelColor(g.left() + g.width() / 2 + 3, g.bottom() - 1), fore);
}

// A recording xdg-open placed first on PATH captures the help URL, built from the server address
// with the plant's language, and then the log file's path. PATH is restored at the end.
TEST_F(LauncherWindow, HelpAndLogOpenThroughXdgOpen) {
  std::string dir = scada_test::MakeTempDir("bin");
  std::string out = dir + "args.txt";
  RecordingProgram(dir, "xdg-open", out);
  std::string oldPath = getenv("PATH");
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  Create();
  Main->NavigateHome();
  Main->help1Click();
  EXPECT_EQ(WaitForFile(out),
            "http://127.0.0.1:9001/Common/Doc/Scada/Torvasso/Torvasso.html?lang=uk#runed_uk\n");
  std::remove(out.c_str());
  Main->LogSpeedButtonClick();
  EXPECT_EQ(WaitForFile(out), GetLogFileName() + "\n");
  setenv("PATH", oldPath.c_str(), 1);
}

// The opener is looked up on PATH; when it is missing, or starts and fails,
// the warning box names the document and the cause.
TEST_F(LauncherWindow, FailingOpenerShowsTheWarningBox) {
  // Each case gets its own directory named after it. In one, xdg-open exits with 4. In the other,
  // PATH holds only that empty directory, so no opener is found. The box text must start with the
  // log file's name and contain the cause.
  std::string dir = scada_test::MakeTempDir("badopen");
  std::string oldPath = getenv("PATH");
  Create();
  Main->NavigateHome();
  struct {
    const char *Case;
    const char *Script; // nullptr: no xdg-open on PATH
    const char *Cause;
  } cases[] = {{"opener fails", "#!/bin/sh\nexit 4\n", "(код 4)"},
               {"no opener", nullptr, "xdg-utils"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    std::string bin = dir + c.Case + "/";
    os::ForceDirectories(bin);
    if (c.Script) {
      scada_test::WriteFileBytes(bin + "xdg-open", c.Script);
      chmod((bin + "xdg-open").c_str(), 0755);
      setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    } else {
      setenv("PATH", bin.c_str(), 1);
    }
    QString text;
    // The answer first copies the message box's text, then sends Escape. Answered() lets the wait
    // see that the box came.
    scada_test::TDialogAnswer answer(scada_test::Then(
        [&](QWidget *w) {
          if (auto *box = qobject_cast<QMessageBox *>(w))
            text = box->text();
        },
        scada_test::PressKey(Qt::Key_Escape)));
    Main->LogSpeedButtonClick();
    EXPECT_TRUE(WaitProcessingMessages([&] { return answer.Answered(); }, 8000));
    EXPECT_TRUE(text.startsWith(QString::fromStdString(GetLogFileName()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.Cause))) << text.toStdString();
    setenv("PATH", oldPath.c_str(), 1);
  }
}

TEST_F(LauncherWindow, PingThroughRecordingTerminal) {
  std::string dir = scada_test::MakeTempDir("term");
  std::string out = dir + "args.txt";
  // The ini's Terminal entry points at the recording script, so the ping command's arguments are
  // written to out instead of opening a terminal.
  LauncherIni->WriteString(LauncherSection, "Terminal", RecordingProgram(dir, "term", out));
  Create();
  // Selects the second server of the first plant, whose ip_pc is 127.0.0.1.
  IPListForm->FView->setCurrentItem(IPListForm->NodeOf(FactoryList->Items(0)->Servers.Items(1)));
  struct {
    const char *override_;
    const char *recorded;
  } cases[] = {{"", "-e\nping\n--\n127.0.0.1\n"},
               {"gw.example.com", "-e\nping\n--\ngw.example.com\n"},
               {"-f", nullptr},
               {"a;reboot", nullptr}};
  // An empty override pings the server's ip, and a host name is passed after "--". An override
  // starting with "-" or holding ";" starts nothing, which is checked as an empty file after 200
  // ms.
  for (const auto &t : cases) {
    std::remove(out.c_str());
    IPListForm->RedefineIPEdit->setText(t.override_);
    IPListForm->PingButtonClick();
    if (t.recorded) {
      EXPECT_EQ(WaitForFile(out), t.recorded);
    } else {
      SleepProcessingMessages(200);
      EXPECT_TRUE(scada_test::ReadFileBytes(out).empty()) << t.override_;
    }
  }
}

TEST_F(LauncherWindow, ClosingAsksUnlessAllowed) {
  Create();
  Main->show();
  {
    // Answering No to the close question keeps the window visible. Its scope ends the answer
    // before CloseWithoutQuestion hides the window with no box.
    scada_test::TDialogAnswer no([](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(box->text().contains("Torvasso?"));
      box->button(QMessageBox::No)->click();
    });
    Main->close();
    EXPECT_TRUE(no.Answered());
    EXPECT_TRUE(Main->isVisible());
  }
  Main->CloseWithoutQuestion();
  EXPECT_FALSE(Main->isVisible());
}

// ------------------------------------------------------- the list window

TEST_F(LauncherWindow, LoadListKeepsNewerOrEqualCacheAndReplacesOlder) {
  // Building the list window compares the cache's Version with the built-in resource's. An older
  // version or a missing version line is overwritten with the resource bytes. An equal version
  // with other bytes, or CacheList's later date, is kept as it is.
  QFile res(GlobalFactoryResource);
  ASSERT_TRUE(res.open(QIODevice::ReadOnly));
  const std::string builtIn = res.readAll().toStdString();
  const std::string cache = GlobalFactoryCachePath();
  std::string equal = builtIn + "\r\n; the same version, other bytes\r\n";
  struct {
    std::string content;
    bool replaced;
  } cases[] = {{"Version=01.01.2000 00:00:00\r\n", true},
               {"no version line\r\n", true},
               {equal, false},
               {CacheList, false}};
  for (const auto &t : cases) {
    scada_test::WriteFileBytes(cache, t.content);
    // Constructing the form alone loads the list and may rewrite the cache.
    TIPListForm form;
    EXPECT_EQ(scada_test::ReadFileBytes(cache), t.replaced ? builtIn : t.content);
  }
  std::remove(cache.c_str());
  // With no cache file at all, it is written from the resource and the log records that.
  TIPListForm fresh;
  EXPECT_EQ(scada_test::ReadFileBytes(cache), builtIn);
  EXPECT_NE(
      scada_test::ReadFileBytes(GetLogFileName()).find("сформирован из ресурса GLOBALFACTORY"),
      std::string::npos);
}

// The check box follows AutoSelectServer: 1 is checked, 0 unchecked, and -1 disabled, with the
// stored value left as it was. The version label names the active plant.server and the list's
// version. A plant with a single server changes the title and forces -1.
TEST_F(LauncherWindow, LoadListCaptionVersionAndAutoSelectBox) {
  struct {
    int autoSelect;
    bool showAll;
    const char *caption;
    bool checked, enabled;
    int stored;
  } cases[] = {
      {1, false, "Параметри заводу", true, true, 1}, // P with three servers
      {0, false, "Параметри заводу", false, true, 0},
      {-1, false, "Параметри заводу", false, false, -1},
      {1, true, "Параметри заводу", true, true, 1}, // two plants
  };
  for (const auto &t : cases) {
    LauncherIni->WriteInteger(LauncherSection, "AutoSelectServer", t.autoSelect);
    LauncherIni->WriteBool(LauncherSection, "ShowAllFactories", t.showAll);
    TIPListForm form;
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(t.caption));
    EXPECT_EQ(form.autoSelectServerCheckBox->isChecked(), t.checked) << t.autoSelect;
    EXPECT_EQ(form.autoSelectServerCheckBox->isEnabled(), t.enabled) << t.autoSelect;
    EXPECT_EQ(LauncherIni->ReadInteger(LauncherSection, "AutoSelectServer", 9), t.stored);
    EXPECT_EQ(form.VersionLabel->text(),
              QString::fromUtf8("Версія списку: P.S1, 01.01.2030 00:00:00"));
  }
  // A plant with one server: "заводів", and the box is disabled and stores -1.
  scada_test::WriteFileBytes(GlobalFactoryCachePath(),
                             "ActiveFactory=Q\r\nActiveServer=Q1\r\nVersion=01.01.2030\r\n"
                             "Q\r\n\t\tQ1\r\n\t\t\tip_pc=1.2.3.4\r\n");
  LauncherIni->WriteInteger(LauncherSection, "AutoSelectServer", 1);
  LauncherIni->WriteBool(LauncherSection, "ShowAllFactories", false);
  TIPListForm single;
  EXPECT_EQ(single.windowTitle(), QString::fromUtf8("Параметри заводів"));
  EXPECT_FALSE(single.autoSelectServerCheckBox->isEnabled());
  EXPECT_FALSE(single.autoSelectServerCheckBox->isChecked());
  EXPECT_EQ(LauncherIni->ReadInteger(LauncherSection, "AutoSelectServer", 9), -1);
}

// NodeHint builds once per node: a second call for the same server leaves HintBuilds as it is, and
// a new node adds one. With the plant selected Choose is disabled and leaves ActiveServerItem
// null. With the server selected it takes S2.
TEST_F(LauncherWindow, NodeHintBuiltOncePerNodeAndOkTakesServer) {
  Create();
  QTreeWidget *tree = IPListForm->FView;
  QTreeWidgetItem *plant = tree->topLevelItem(0);
  QTreeWidgetItem *server = plant->child(1);
  QString hint = IPListForm->NodeHint(server);
  EXPECT_TRUE(hint.startsWith("caption        = Two\n")) << hint.toStdString();
  int builds = IPListForm->HintBuilds();
  IPListForm->NodeHint(server);
  EXPECT_EQ(IPListForm->HintBuilds(), builds);
  IPListForm->NodeHint(plant);
  EXPECT_EQ(IPListForm->HintBuilds(), builds + 1);

  tree->setCurrentItem(plant);
  EXPECT_FALSE(IPListForm->ChooseButton->isEnabled());
  IPListForm->ChooseButtonClick();
  EXPECT_EQ(ActiveServerItem, nullptr); // cleared first
  tree->setCurrentItem(server);
  EXPECT_TRUE(IPListForm->ChooseButton->isEnabled());
  IPListForm->ChooseButtonClick();
  ASSERT_NE(ActiveServerItem, nullptr);
  EXPECT_EQ(ActiveServerItem->name, "S2");
}
