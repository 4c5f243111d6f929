// The launcher's main window with the real Qt WebEngine browser on a loopback
// portal (X display needed): the plant-list check after a good page, a 404
// that keeps the cache, and a screenshot of page, status bar and gauge.
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "IPListForm.h"
#include "IniFiles.h"
#include "LauncherGauge.h"
#include "LauncherMainForm.h"
#include "PlatformOS.h"
#include "TestEnv.h"
#include "WebEngineEnv.h"

#include <QCoreApplication>
#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Runs during static initialization, before any application object exists; false keeps the session
// bus variable.
const bool gEngineEnvironment = scada_test::PrepareWebEngineEnvironment(false);

// A one-plant list whose server S1 points at the loopback test server's port; the cache copy and
// the served copy differ only in their version stamp.
std::string PlantList(const char *version, int port) {
  return std::string("ActiveFactory=P\r\nActiveServer=S1\r\nVersion=") + version +
         "\r\nP\r\n\tcaption=Plant\r\n\tInternetIPfix=0\r\n\t\tS1\r\n\t\t\tcaption=Main\r\n"
         "\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=" +
         std::to_string(port) + "\r\n";
}

class LauncherWebEngine : public ::testing::Test {
protected:
  void SetUp() override {
    // Without an X display the engine draws nothing, so the test is skipped.
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    scada_test::ClearProxyVariables();
    Site = scada_test::MakeTempDir("portal");
    scada_test::WriteFileBytes(Site + "index.html",
                               "<html><body style='background:#2040c0;margin:0'></body></html>");
    Server = std::make_unique<scada_test::TPythonHttpServer>(Site);
    ASSERT_TRUE(Server->Running());
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    LauncherIni->WriteString(LauncherSection, "CurrentServer", "P.S1");
    LauncherIni->WriteInteger(LauncherSection, "RemoteAddr", 1);
    Cache = GlobalFactoryCachePath();
    os::ForceDirectories(ExtractFilePath(Cache));
    // The cache starts at the 2031 stamp, older than the 2032 list that one test serves.
    scada_test::WriteFileBytes(Cache, PlantList("01.01.2031 00:00:00", Server->Port()));
  }
  // Kept apart from SetUp so a test can place files on the server before the window starts
  // loading.
  void Open() {
    IPListForm = CreateForm<TIPListForm>();
    Main = CreateForm<TMainForm>();
    Main->resize(1000, 600);
    Main->show();
  }
  void TearDown() override {
    delete Main;
    delete IPListForm;
    IPListForm = nullptr;
    // Reset along with the forms so it does not carry into the next test.
    CurrentServerItem = nullptr;
  }
  std::string Site, Cache;
  std::unique_ptr<scada_test::TPythonHttpServer> Server;
  TMainForm *Main = nullptr;
};

const char *const ListPath = "Common/Mervella/Src/Torvasso/Factories/GlobalFactory.php";

} // namespace

TEST_F(LauncherWebEngine, NewerListReloadsTreeAndScreenshotShowsPage) {
  std::filesystem::create_directories(Site + "Common/Mervella/Src/Torvasso/Factories");
  scada_test::WriteFileBytes(Site + ListPath, PlantList("02.02.2032 00:00:00", Server->Port()));
  Open();
  // Waits up to 40 s for the newer version to show in the list form's label, which shows that the
  // served list replaced the cache.
  ASSERT_TRUE(WaitProcessingMessages(
      [&] { return IPListForm->VersionLabel->text().contains("02.02.2032"); }, 40000))
      << IPListForm->VersionLabel->text().toStdString();
  bool request = false;
  for (const std::string &l : Server->RequestLines())
    request |= l.find("GET /?Torvasso=2.1&RemoteAddr=0") != std::string::npos;
  EXPECT_TRUE(request);

  // Progress 50 of 100 gives the gauge something to draw in the screenshot.
  Main->WebBrowserProgressChange(50, 100);
  SleepProcessingMessages(300);
  QImage shot = Main->grab().toImage();
  // Point (300, 200) lies on the page, which must show the background colour set in index.html.
  EXPECT_EQ(shot.pixelColor(300, 200), QColor(0x20, 0x40, 0xC0));
  QWidget *bar = Main->StatusBar();
  // The status bar must sit flush with the window's bottom edge.
  EXPECT_EQ(bar->y() + bar->height(), Main->height());
  QRect g = Main->Gauge()->geometry().translated(bar->pos());
  // The gauge rectangle is moved into window coordinates by the bar's position, and a pixel a
  // quarter of the way across, one row above its last row, is checked.
  EXPECT_EQ(shot.pixelColor(g.left() + g.width() / 4, g.bottom() - 1), QColor(0x9D, 0xC4, 0xFD));
}

TEST_F(LauncherWebEngine, MissingListOnServerKeepsCache) {
  const std::string before = scada_test::ReadFileBytes(Cache);
  Open();
  ASSERT_TRUE(WaitProcessingMessages(
      [&] {
        for (const std::string &l : Server->RequestLines())
          if (l.find(std::string(" /") + ListPath + "?ver=01.01.2031_00:00:00 ") !=
              std::string::npos)
            return true;
        return false;
      },
      40000));
  // A short extra wait lets any handling of the response finish before the cache is compared byte
  // for byte.
  SleepProcessingMessages(500);
  EXPECT_EQ(scada_test::ReadFileBytes(Cache), before);
}
