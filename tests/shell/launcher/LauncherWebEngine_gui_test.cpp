// The launcher's main window with the real Qt WebEngine browser on a loopback
// portal (X display needed): the plant-list check after a good page, a 404
// that keeps the cache, a screenshot of page, status bar and gauge, and the
// pictures of the window with its plant and server list and of the page
// shown when no server answers.
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "WebEngineEnv.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherGauge.h"
#include "launcher/LauncherMainForm.h"
#include "rtl/IniFiles.h"
#include "system/PlatformOS.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

const bool gEngineEnvironment = scada_test::PrepareWebEngineEnvironment(false);

std::string PlantList(const char *version, int port) {
  return std::string("ActiveFactory=P\r\nActiveServer=S1\r\nVersion=") + version +
         "\r\nP\r\n\tcaption=Plant\r\n\tInternetIPfix=0\r\n\t\tS1\r\n\t\t\tcaption=Main\r\n"
         "\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=" +
         std::to_string(port) + "\r\n";
}

class LauncherWebEngine : public ::testing::Test {
protected:
  void SetUp() override {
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
    scada_test::WriteFileBytes(Cache, PlantList("01.01.2031 00:00:00", Server->Port()));
  }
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
  ASSERT_TRUE(WaitProcessingMessages(
      [&] { return IPListForm->VersionLabel->text().contains("02.02.2032"); }, 40000))
      << IPListForm->VersionLabel->text().toStdString();
  bool request = false;
  for (const std::string &l : Server->RequestLines())
    request |= l.find("GET /?Torvasso=2.1&RemoteAddr=0") != std::string::npos;
  EXPECT_TRUE(request);

  Main->WebBrowserProgressChange(50, 100);
  SleepProcessingMessages(300);
  QImage shot = Main->grab().toImage();
  EXPECT_EQ(shot.pixelColor(300, 200), QColor(0x20, 0x40, 0xC0));
  QWidget *bar = Main->StatusBar();
  EXPECT_EQ(bar->y() + bar->height(), Main->height());
  QRect g = Main->Gauge()->geometry().translated(bar->pos());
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
  SleepProcessingMessages(500);
  EXPECT_EQ(scada_test::ReadFileBytes(Cache), before);
}

namespace {

// Where the pictures of the launcher go: $SCADA_SCREENSHOT_DIR when set
// (the README's pictures are made so), else a temporary folder.
std::string ScreenshotPath(const char *name) {
  const char *dir = getenv("SCADA_SCREENSHOT_DIR");
  std::string folder = dir && *dir ? std::string(dir) + "/" : scada_test::MakeTempDir("shots");
  std::filesystem::create_directories(folder);
  return folder + name;
}

// The window as drawn, with the given windows of ours over it where they
// stand on the screen (other programs' windows on a shared display left out).
QImage PictureOf(QWidget *w, std::initializer_list<QWidget *> over = {}) {
  QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QPainter p(&img);
  for (QWidget *o : over)
    p.drawImage(o->geometry().topLeft() - w->geometry().topLeft(), o->grab().toImage());
  return img;
}

int DistinctColours(const QImage &img, QRect r) {
  std::set<QRgb> seen;
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2)
      seen.insert(img.pixel(x, y));
  return static_cast<int>(seen.size());
}

} // namespace

// The main window on a portal with the plant and server list open over it,
// as a user sees it after F4.
TEST_F(LauncherWebEngine, ScreenshotOfMainWindowWithPlantAndServerList) {
  scada_test::WriteFileBytes(
      Site + "index.html",
      "<html><body style='font-family:sans-serif;background:#eef3fa;margin:24px'>"
      "<h1 style='color:#2f5f9e'>Plant portal</h1><p>Programs of this server:</p><ul>"
      "<li><a href='Runtime.EXE?cfg=Line1'>Line 1 station</a></li>"
      "<li><a href='Trends.EXE'>Trends and journals</a></li>"
      "<li><a href='Reports.html'>Reports</a></li></ul></body></html>");
  std::string port = std::to_string(Server->Port());
  scada_test::WriteFileBytes(
      Cache, "ActiveFactory=P\r\nActiveServer=S1\r\nVersion=01.01.2031 00:00:00\r\n"
             "P\r\n\tcaption=Northern works\r\n\tInternetIPfix=0\r\n"
             "\t\tS1\r\n\t\t\tcaption=Main server\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=" +
                 port +
                 "\r\n\t\t\t\tA1\r\n\t\t\t\t\tcaption=Line 1 station\r\n"
                 "\t\t\t\tA2\r\n\t\t\t\t\tcaption=Trends\r\n"
                 "\t\tS2\r\n\t\t\tcaption=Reserve server\r\n\t\t\tip_pc=127.0.0.2\r\n"
                 "\t\t\tport_http=" +
                 port + "\r\n");
  Open();
  Main->move(0, 0);
  Main->resize(1100, 680);
  ASSERT_TRUE(WaitProcessingMessages(
      [&] {
        for (const std::string &l : Server->RequestLines())
          if (l.find("GET /?Torvasso=2.1") != std::string::npos)
            return true;
        return false;
      },
      40000));
  ASSERT_TRUE(WaitProcessingMessages([&] { return !Main->Browser()->Busy(); }, 20000));
  Main->Timer2.stop();
  TIPListForm *list = IPListForm;
  list->FView->expandAll();
  list->FView->setCurrentItem(list->NodeOf(CurrentServerItem));
  list->SetConnectionIndex(1);
  list->ConnectionTypeClick();
  list->UserEdit->setText(QStringLiteral("operator"));
  list->show();
  QRect m = Main->geometry();
  list->move(m.center() - QPoint(list->width() / 2, list->height() / 2));
  SleepProcessingMessages(1500); // the page and the window are drawn
  QImage shot = PictureOf(Main, {list});
  std::string path = ScreenshotPath("launcher.png");
  ASSERT_TRUE(shot.save(QString::fromStdString(path))) << path;
  // The portal's background beside the list window, the list window itself,
  // and the status bar at the bottom.
  EXPECT_EQ(shot.pixelColor(60, 300), QColor(0xEE, 0xF3, 0xFA));
  QRect l = list->geometry().translated(-Main->geometry().topLeft());
  EXPECT_TRUE(Main->geometry().contains(list->geometry()));
  EXPECT_GT(DistinctColours(shot, l), 20); // icons, texts, fields
  EXPECT_GT(DistinctColours(shot, QRect(0, shot.height() - 18, shot.width(), 16)), 8);
  list->hide();
}

// No server answers: the page of ours that says which server was tried and
// why it failed, with the real engine's refusal.
TEST_F(LauncherWebEngine, ScreenshotOfTheNoServerPage) {
  int closed = scada_test::PickFreePort();
  scada_test::WriteFileBytes(Cache, PlantList("01.01.2031 00:00:00", closed));
  Open();
  Main->move(0, 0);
  Main->resize(1100, 680);
  QLabel *page = Main->FailurePage();
  ASSERT_TRUE(WaitProcessingMessages([&] { return page->isVisible(); }, 40000));
  SleepProcessingMessages(500);
  EXPECT_TRUE(page->text().contains(QString::fromStdString("http://127.0.0.1:" + std::to_string(closed))))
      << page->text().toStdString();
  EXPECT_TRUE(page->text().contains(QString::fromUtf8("Main, Plant")));
  EXPECT_TRUE(page->text().contains(QString::fromUtf8("відхилив"))) << page->text().toStdString();
  QImage shot = PictureOf(Main);
  std::string path = ScreenshotPath("launcher-no-server.png");
  ASSERT_TRUE(shot.save(QString::fromStdString(path))) << path;
}
