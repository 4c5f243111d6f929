// The start-up splash and the About box: the design picture, pictures from
// the image list and from a loopback web server through the image cache, an
// HTML answer's format box, the About box cycling its pictures, the start-up
// notices and their log, the log memo, the links through the desktop opener,
// the splash at a configuration load, and the end after a denied address.
#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "base/ScadaLimits.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWProjectFile.h"
#include "net/HWUtilsDownload.h"
#include "mainform/MainFormUnit.h"
#include "rtl/IniFiles.h"
#include "runtime/RuntimeMainForm.h"
#include "runtime/SplashUnit.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Fills the whole image with one colour, so reading a single pixel later is enough to tell which
// picture the splash is showing.
QImage Solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// Reads every section name first and then erases each one, so a value such as SplashSite written
// by one test cannot reach the next test through the shared window-properties ini.
void ClearSettings() {
  TIniFile *ini = GetWindowsPropIni();
  TStringList sections;
  ini->ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i)
    ini->EraseSection(sections[i]);
}

// Closes the splash a test left and lets its deferred delete run.
void CloseSplash() {
  if (TSplashForm *f = SplashForm())
    f->close();
  // Polling spins the event loop, and that lets the form's deferred deletion run. SplashForm()
  // returns null only after the deletion, so the next ShowSplash starts a fresh window.
  QTRY_VERIFY_WITH_TIMEOUT(SplashForm() == nullptr, 5000);
}

// Each test starts from an empty ini and from these two texts, which later tests compare against
// the labels. TearDown closes any splash a test leaves open, so no window carries over between
// tests.
struct TSplashFixture : ::testing::Test {
  // The settings object every test hands to ShowSplash; tests change its visibility, image list or
  // image addresses before showing the splash.
  TSplashScreen Settings;
  void SetUp() override {
    ClearSettings();
    Settings.SetTitle(QString::fromUtf8("Система керування цукровим заводом"));
    Settings.SetTitleCompany(QString::fromUtf8("Виробник систем керування"));
  }
  void TearDown() override { CloseSplash(); }
};

// A folder the python server serves, with PNGs of distinct colours.
struct TPictureServer {
  // MakeTempDir's result ends in a separator, since Png and Url join names straight onto it.
  std::string Root = scada_test::MakeTempDir("splashweb");
  std::unique_ptr<scada_test::TPythonHttpServer> Server;
  TPictureServer() {
    // Runs before the server starts and before any download in the test.
    scada_test::ClearProxyVariables();
    Server = std::make_unique<scada_test::TPythonHttpServer>(Root);
  }
  void Png(const std::string &name, int w, int h, QColor c) {
    // An ASSERT inside a void helper ends only this helper, but gtest still marks the running test
    // as failed.
    ASSERT_TRUE(Solid(w, h, c).save(QString::fromStdString(Root + name), "PNG"));
  }
  // The name becomes a path under the server root, with one leading slash added.
  std::string Url(const std::string &name) const { return Server->Url("/" + name); }
};

} // namespace

// ------------------------------------------------------------ pure pieces

TEST(SplashPieces, TitleLinkIsHttpOnlyWithThePlantEncoded) {
  // Each row gives the site, the plant name and the address expected back, or an empty string when
  // no link may be made.
  struct Case {
    const char *site, *plant, *expected;
  };
  // The plant is lowercased and percent-encoded in both the folder and the file name: "a b&c"
  // becomes "a%20b%26c" and "../x" becomes "..%2Fx", so the name stays a single path segment. A
  // trailing slash on the site is not doubled. Schemes other than http and https, and an empty
  // site, give an empty result.
  const Case cases[] = {
      {"https://maker.example", "Plant", "https://maker.example/projects/plant/plant.php"},
      {"http://maker.example/", "SUGAR", "http://maker.example/projects/sugar/sugar.php"},
      {"http://maker.example", "a b&c", "http://maker.example/projects/a%20b%26c/a%20b%26c.php"},
      {"http://maker.example", "../x", "http://maker.example/projects/..%2Fx/..%2Fx.php"},
      {"file:///etc/passwd", "p", ""},
      {"javascript:alert(1)", "p", ""},
      {"", "p", ""},
  };
  // Streaming the inputs after the check names the failing row.
  for (const Case &c : cases)
    EXPECT_EQ(SplashTitleLinkAddress(c.site, c.plant), c.expected) << c.site << " " << c.plant;
}

TEST(SplashPieces, StartProgressBullets) {
  // One bullet character follows "Старт " for each step counted; with zero steps the word and its
  // trailing space are all that is left.
  EXPECT_EQ(StartProgressText(3), "Старт \u2022\u2022\u2022");
  EXPECT_EQ(StartProgressText(0), "Старт ");
}

// ---------------------------------------------------------------- the window

TEST_F(TSplashFixture, EmptySettingsShowTheDesignPictureAndTheTexts) {
  ShowSplash(&Settings, false, false);
  TSplashForm *f = SplashForm();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  // No image list and no addresses are set, so the picture is the design picture; a later test
  // gives its size as 457 by 305.
  EXPECT_FALSE(f->Picture().isNull());
  EXPECT_EQ(f->TitleLabel()->text(), Settings.Title());
  EXPECT_EQ(f->CompanyLabel()->text(), Settings.TitleCompany());
  // A 60-second fallback closes the splash if start-up never reports its end; WM_START_DONE
  // shortens it.
  EXPECT_EQ(f->Timer1()->interval(), 60000);
  EXPECT_TRUE(f->Timer1()->isActive());
  // No site set: no link shown; the title is a link outside the configurator.
  EXPECT_FALSE(f->SiteLink()->isVisible());
  EXPECT_TRUE(f->TitleLabel()->font().underline());
  // The window is frameless, with no title bar.
  EXPECT_FALSE(f->windowFlags() & Qt::WindowTitleHint);
  // Nothing clipped or overlapping: the texts fit their labels, the labels
  // sit inside the window and apart from each other.
  for (QLabel *l : {f->TitleLabel(), f->CompanyLabel(), f->Status()}) {
    // The width is measured with the label's own font, so a bold or larger title still has to fit
    // without clipping.
    EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->objectName().toStdString();
    EXPECT_GE(l->height(), l->fontMetrics().height()) << l->objectName().toStdString();
    // Positions are mapped into form coordinates, because the labels may sit inside nested panels.
    const QRect r(l->mapTo(f, QPoint(0, 0)), l->size());
    EXPECT_TRUE(f->rect().contains(r)) << l->objectName().toStdString();
  }
  const QRect title(f->TitleLabel()->mapTo(f, QPoint(0, 0)), f->TitleLabel()->size());
  const QRect company(f->CompanyLabel()->mapTo(f, QPoint(0, 0)), f->CompanyLabel()->size());
  const QRect status(f->Status()->mapTo(f, QPoint(0, 0)), f->Status()->size());
  const QRect image(f->Image()->mapTo(f, QPoint(0, 0)), f->Image()->size());
  EXPECT_FALSE(title.intersects(company));
  EXPECT_FALSE(status.intersects(company));
  EXPECT_FALSE(image.intersects(status));
  // When SPLASH_SCREENSHOT names a file, the laid-out window is saved there for a person to look
  // at.
  if (const char *shot = std::getenv("SPLASH_SCREENSHOT"))
    f->grab().save(shot);
}

TEST_F(TSplashFixture, InvisibleSettingsShowNothing) {
  Settings.SetVisible(false);
  ShowSplash(&Settings, false, false);
  EXPECT_EQ(SplashForm(), nullptr);
  QObject other;
  // An object that is not a TSplashScreen is ignored in the same way.
  ShowSplash(&other, false, false);
  EXPECT_EQ(SplashForm(), nullptr);
}

TEST_F(TSplashFixture, ImageListPictureSizesTheWindow) {
  TScadaImageList list;
  // Add returns the collection's base item type, so the result is cast to the image item the list
  // holds.
  auto *item = static_cast<TImageItem *>(list.Images()->Add());
  TScadaPicture wide;
  wide.SetImage(Solid(600, 200, Qt::red));
  item->SetImage(&wide);
  Settings.SetImageList(&list);
  ShowSplash(&Settings, false, false);
  TSplashForm *f = SplashForm();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Picture().size(), QSize(600, 200));
  // Wider than the window: the window takes the picture's width + 4.
  EXPECT_EQ(f->width(), 604);
  CloseSplash();
  // A narrow one is scaled to the image's width.
  TScadaPicture narrow;
  narrow.SetImage(Solid(200, 100, Qt::blue));
  item->SetImage(&narrow);
  ShowSplash(&Settings, false, false);
  f = SplashForm();
  ASSERT_NE(f, nullptr);
  // The window keeps a width of 460 while the picture stays 200 by 100; only the displayed pixmap
  // is stretched to the label.
  EXPECT_EQ(f->width(), 460);
  EXPECT_EQ(f->Picture().size(), QSize(200, 100));
  // Scaling happens after layout events, so the check retries until the pixmap matches the label's
  // width.
  QTRY_COMPARE(f->Image()->pixmap().width(), f->Image()->width());
}

TEST_F(TSplashFixture, NoticesGoToTheStatusAndTheLog) {
  ShowSplash(&Settings, false, false);
  TSplashForm *f = SplashForm();
  ASSERT_NE(f, nullptr);
  struct Case {
    uint32_t msg;
    WPARAM w;
    LPARAM l;
    const char *status; // "" : unchanged
    const char *logged; // "" : no line
  };
  static const char sms[] = "SMS до чергового";
  static const char tagText[] = "Тег змінено";
  static const char status[] = "\x01Зв'язок є";
  static const char emptyStatus[] = "\x01";
  // The rows run in order on one form, so an unchanged status means the previous row's text.
  // WM_START_PROGRESS with zero changes neither the status nor the log. A status string made of
  // only the \x01 byte shows and logs "Старт...". WM_SMS_TEXT and WM_TAG_TEXT only add to the log,
  // and the tag text arrives in WPARAM, not LPARAM.
  const Case cases[] = {
      {WM_CONFIG_LOADING, 0, 0, "Завантаження конфігурації...", "Завантаження конфігурації..."},
      {WM_INIT_ALL, 0, 0, "Ініціалізація пристроїв...", "Ініціалізація пристроїв..."},
      {WM_INIT_ALL, 0, 1, "Ініціалізація завершена", "Ініціалізація завершена"},
      {WM_START_BEGIN, 0, 0, "Старт...", "Старт..."},
      {WM_START_PROGRESS, 0, 3, "Старт \u2022\u2022\u2022", "Старт \u2022\u2022\u2022"},
      {WM_START_PROGRESS, 0, 0, "", ""},
      {WM_TAGLIST_REQUEST, 0, 0, "Отримання списку тегів...", "Отримання списку тегів..."},
      {WM_LOGIN_START, 0, 0, "Реєстрація користувача...", "Реєстрація користувача..."},
      {WM_SETTINGS_REQUEST, 0, 0, "Отримання установок...", "Отримання установок..."},
      {WM_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(status), "Зв'язок є", "Зв'язок є"},
      {WM_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(emptyStatus), "Старт...", "Старт..."},
      {WM_USERLIST_REQUEST, 0, 0, "Отримання списку користувачів", "Отримання списку користувачів"},
      {WM_SMS_TEXT, 0, reinterpret_cast<LPARAM>(sms), "", "SMS до чергового"},
      {WM_TAG_TEXT, reinterpret_cast<WPARAM>(tagText), 0, "", "Тег змінено"},
      {WM_SERVER_DISCONNECT, 0, 0, "Відключення від сервера...", "Відключення від сервера..."},
  };
  for (const Case &c : cases) {
    const QString before = f->Status()->text();
    // The count is taken before each notice, so the test proves that exactly one line was
    // appended.
    const size_t lines = f->LogLines().size();
    f->Perform(c.msg, c.w, c.l);
    const std::string where = "notice " + std::to_string(c.msg) + " " + std::to_string(c.l);
    if (*c.status)
      EXPECT_EQ(f->Status()->text().toStdString(), c.status) << where;
    else
      EXPECT_EQ(f->Status()->text(), before) << where;
    if (*c.logged) {
      ASSERT_EQ(f->LogLines().size(), lines + 1) << where;
      const std::string &line = f->LogLines().back();
      // "hh:nn:ss.zzz", a tab, the text.
      ASSERT_GE(line.size(), 13u) << where;
      // With twelve characters of time, the colons fall at offsets 2 and 5, the dot at 8, the tab
      // at 12, and the text starts at 13.
      EXPECT_EQ(line[2], ':');
      EXPECT_EQ(line[8], '.');
      EXPECT_EQ(line[12], '\t');
      EXPECT_EQ(line.substr(13), c.logged) << where;
    } else {
      EXPECT_EQ(f->LogLines().size(), lines) << where;
    }
  }
}

TEST_F(TSplashFixture, StartDoneShortensTheTimerAndItCloses) {
  ShowSplash(&Settings, false, false);
  // A QPointer becomes null once the form is deleted, which is how closing is detected.
  QPointer<TSplashForm> f = SplashForm();
  ASSERT_TRUE(f);
  // A nonzero LPARAM leaves the 60-second timer alone; only zero marks the start as done.
  f->Perform(WM_START_DONE, 0, 1);
  EXPECT_EQ(f->Timer1()->interval(), 60000);
  f->Perform(WM_START_DONE, 0, 0);
  EXPECT_EQ(f->Status()->text().toStdString(), "Старт виконаний");
  EXPECT_EQ(f->Timer1()->interval(), 2000);
  EXPECT_TRUE(f->Timer1()->isActive());
  // The test shortens the 2-second close so the timeout closes and deletes the form within the
  // wait.
  f->Timer1()->setInterval(10);
  f->Timer1()->start();
  QTRY_VERIFY_WITH_TIMEOUT(f.isNull(), 5000);
}

TEST_F(TSplashFixture, CtrlClickOpensTheLogAndTheSplashStays) {
  ShowSplash(&Settings, false, false);
  QPointer<TSplashForm> f = SplashForm();
  ASSERT_TRUE(f);
  f->Perform(WM_START_BEGIN, 0, 0);
  // Ctrl with a left click opens the log memo in place of the picture; the memo already holds the
  // lines logged before it opened.
  QTest::mouseClick(f->Image(), Qt::LeftButton, Qt::ControlModifier);
  ASSERT_NE(f->LogMemo(), nullptr);
  EXPECT_TRUE(f->LogMemo()->toPlainText().contains(QString::fromUtf8("\tСтарт...")));
  EXPECT_FALSE(f->Image()->isVisible());
  // A later line reaches the memo too.
  f->Perform(WM_LOGIN_START, 0, 0);
  EXPECT_TRUE(f->LogMemo()->toPlainText().contains(QString::fromUtf8("Реєстрація користувача...")));
  f->Timer1()->setInterval(10);
  f->Timer1()->start();
  // The wait is ten times the 10 ms interval, yet the form is still alive: while the memo is open,
  // the timer does not close it.
  QTest::qWait(100);
  EXPECT_TRUE(f);
  // Esc closes it.
  QTest::keyClick(f, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(f.isNull(), 5000);
}

TEST_F(TSplashFixture, PictureFromTheWebServerThroughTheImageCache) {
  TPictureServer web;
  ASSERT_TRUE(web.Server->Running());
  web.Png("plant.png", 300, 150, Qt::darkGreen);
  // A Windows-style address works as well.
  Settings.SetImageURLs({QString::fromStdString(web.Url("plant.png"))});
  ShowSplash(&Settings, false, false);
  TSplashForm *f = SplashForm();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Picture().size(), QSize(300, 150));
  EXPECT_EQ(f->Picture().pixelColor(10, 10), QColor(Qt::darkGreen));
  QImage direct;
  // A direct download of the same address has to give the same 300 by 150 image.
  ASSERT_TRUE(httpDownloadImage(web.Url("plant.png"), direct));
  EXPECT_EQ(direct.size(), QSize(300, 150));
  // The copy lives in the image cache.
  const std::string cached = UrlToLocalPath(web.Url("plant.png"), "ImageCache", false);
  EXPECT_NE(cached.find("/ImageCache/"), std::string::npos);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(cached)));
}

TEST_F(TSplashFixture, HtmlAnswerShowsTheFormatBoxThenTheDesignPicture) {
  TPictureServer web;
  ASSERT_TRUE(web.Server->Running());
  // The file has a PNG name but holds an HTML page, so the download succeeds while decoding it as
  // an image fails.
  scada_test::WriteFileBytes(web.Root + "error.png", "<html><body>404</body></html>");
  const std::string url = web.Url("error.png");
  Settings.SetImageURLs({QString::fromStdString(url)});
  std::string boxText, boxCaption;
  int boxes = 0;
  // The splash tries up to four addresses, each the error page: every box
  // is read and closed.
  QTimer poll;
  QPointer<QWidget> last;
  // The message box runs its own modal loop inside ShowSplash, so only this 20 ms timer can read
  // and dismiss it. Keeping the last widget seen stops one box from being counted twice.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget *w = QApplication::activeModalWidget();
    if (!w || w == last)
      return;
    last = w;
    ++boxes;
    boxCaption = w->windowTitle().toStdString();
    for (QLabel *l : w->findChildren<QLabel *>())
      if (l->text().contains("url="))
        boxText = l->text().toStdString();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  poll.start(20);
  ShowSplash(&Settings, false, false);
  TSplashForm *f = SplashForm();
  ASSERT_NE(f, nullptr);
  EXPECT_GE(boxes, 1);
  // The box's caption names the download routine, and its text carries the error together with the
  // address and the cache path it used.
  EXPECT_EQ(boxCaption, "SplashUnit.httpDownloadImage");
  const std::string cache = UrlToLocalPath(url, "ImageCache", false);
  EXPECT_NE(boxText.find("Невірний графічний формат"), std::string::npos) << boxText;
  EXPECT_NE(boxText.find("url=" + url), std::string::npos) << boxText;
  EXPECT_NE(boxText.find("cache=" + cache), std::string::npos) << boxText;
  // The design picture stays.
  EXPECT_EQ(f->Picture().size(), QSize(457, 305));
}

TEST_F(TSplashFixture, ThreeAboutClicksCycleThroughThePictures) {
  TPictureServer web;
  ASSERT_TRUE(web.Server->Running());
  const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
  QStringList urls;
  for (int k = 0; k < 3; ++k) {
    web.Png("p" + std::to_string(k) + ".png", 100, 80, colours[k]);
    urls << QString::fromStdString(web.Url("p" + std::to_string(k) + ".png"));
  }
  Settings.SetImageURLs(urls);
  std::vector<QColor> seen;
  bool modal = false, titled = false, statusHidden = false;
  // Once the About box runs modally: three clicks on its picture.
  QTimer poll;
  // ShowSplash with true runs the About box modally and returns only after it closes. The timer
  // stops itself first, so it does not run again during the clicks. It then checks the box,
  // records the colour at (5,5) before and after each of three clicks, and closes the box.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TSplashForm *f = SplashForm();
    if (!f || !f->isModal() || !f->isVisible())
      return;
    poll.stop();
    modal = f->isModal();
    titled = f->windowTitle() == QString::fromUtf8("Про програму");
    // A status panel of height zero means the About box shows no start-up status line.
    statusHidden = f->StatusPanel()->height() == 0;
    seen.push_back(f->Picture().pixelColor(5, 5));
    for (int k = 0; k < 3; ++k) {
      QTest::mouseClick(f->Image(), Qt::LeftButton);
      seen.push_back(f->Picture().pixelColor(5, 5));
    }
    f->close();
  });
  poll.start(20);
  ShowSplash(&Settings, true, false);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(titled);
  EXPECT_TRUE(statusHidden);
  ASSERT_EQ(seen.size(), 4u);
  // Each click shows the next address of the list, wrapping at its end.
  int first = -1;
  for (int k = 0; k < 3; ++k)
    if (seen[0] == colours[k])
      first = k;
  ASSERT_GE(first, 0);
  for (int c = 1; c <= 3; ++c)
    EXPECT_EQ(seen[c], colours[(first + c) % 3]) << "click " << c;
  QTRY_VERIFY_WITH_TIMEOUT(SplashForm() == nullptr, 5000);
}

TEST_F(TSplashFixture, LinksOpenThroughTheDesktopOpener) {
  // An opener of the test's own on PATH records what it was given.
  const std::string bin = scada_test::MakeTempDir("opener");
  const std::string record = bin + "args.txt";
  {
    std::ofstream s(bin + "xdg-open");
    // The script appends each argument it receives on its own line to the record file.
    s << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
  }
  chmod((bin + "xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The folder's trailing separator is stripped before it is put in front of the old PATH, so this
  // script is found before the system opener.
  setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + oldPath).c_str(), 1);
  // A SplashSite value is what makes the site link visible.
  GetWindowsPropIni()->WriteString("Настройки", "SplashSite", "https://maker.example");
  ShowSplash(&Settings, false, false);
  TSplashForm *f = SplashForm();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->SiteLink()->isVisible());
  EXPECT_EQ(f->SiteLink()->text().toStdString(), "https://maker.example");
  QTest::mouseClick(f->SiteLink(), Qt::LeftButton);
  QTest::mouseClick(f->TitleLabel(), Qt::LeftButton);
  // The expected title address is built the same way as in the pure test: the plant name
  // lowercased and percent-encoded twice, under the site's projects folder.
  const std::string plant = QString::fromStdString(GetFactoryName()).toLower().toStdString();
  const std::string expected = "https://maker.example\nhttps://maker.example/projects/" +
                               QUrl::toPercentEncoding(QString::fromStdString(plant)).toStdString() +
                               "/" +
                               QUrl::toPercentEncoding(QString::fromStdString(plant)).toStdString() +
                               ".php\n";
  // The opener runs as a separate process, so the record file is polled until it holds both
  // addresses in click order.
  QTRY_COMPARE_WITH_TIMEOUT(scada_test::ReadFileBytes(record), expected, 5000);
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(TSplashFixture, ConfigurationLoadShowsTheSplashUnlessRemote) {
  const std::string path = scada_test::MakeTempDir("splashrt") + "SplashLoad.hrd";
  {
    // The project has a system device with one virtual device under its hardware root; it is saved
    // to a temporary .hrd file and the in-memory tree is freed at the end of the block.
    auto sys = std::make_unique<TSystemDevice>("Система");
    THWItem *dev = new THWVirtualDevice("Вирт");
    sys->GetHardwareRoot()->AddChild(dev);
    SaveProjectFile(sys.get(), path);
  }
  SetCurrentSysRoot(nullptr);
  // Loading the configuration needs a main form; this runtime form is registered as the main form
  // for the test and removed after it.
  auto *form = CreateForm<TRuntimeMainForm>();
  SetMainForm(form);
  auto load = [&] {
    LoadSysRoot(nullptr, path, true, "", "", 0, true, "", "", false);
    // The current root is cleared before the delete, so the global never points at a freed tree
    // and the next load starts empty.
    if (TSystemDevice *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot())) {
      SetCurrentSysRoot(nullptr);
      delete sys;
    }
  };
  // While SSH_CONNECTION is set, the load shows no splash; after unsetenv, the same load shows
  // one.
  setenv("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22", 1);
  load();
  EXPECT_EQ(SplashForm(), nullptr);
  unsetenv("SSH_CONNECTION");
  load();
  EXPECT_NE(SplashForm(), nullptr);
  CloseSplash();
  // The form is marked as close-requested before it is unregistered and deleted.
  form->SetCloseRequested(true);
  SetMainForm(nullptr);
  delete form;
}

// Last: the program's end leaves every event loop.
TEST_F(TSplashFixture, DeniedAddressEndsTheProgram) {
  ShowSplash(&Settings, false, false);
  QPointer<TSplashForm> f = SplashForm();
  ASSERT_TRUE(f);
  // The wait before the program ends is cut to 300 ms, so the test does not sit through the full
  // delay.
  SetAddressDeniedWaitMs(300);
  QEventLoop loop;
  bool ended = false;
  QTimer::singleShot(0, [&] { f->Perform(WM_ADDRESS_DENIED, 0, 0); });
  // If nothing ends the program, this fallback leaves the loop with 7 after 10 seconds; a result
  // of 0 means the program's end quit the loop.
  QTimer::singleShot(10000, &loop, [&] { loop.exit(7); });
  ended = loop.exec() == 0;
  EXPECT_TRUE(ended);
  // The splash survives the end of the loop, so its status and tooltip can still be read.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Status()->text().toStdString(),
            "Помилка: Мережевий адрес Вашого комп'ютера не знаходиться в списку дозволених адрес");
  // The tooltip joins the error and the closing notice with a carriage return.
  EXPECT_TRUE(f->Status()->toolTip().endsWith(QString::fromUtf8(".\rДодаток буде закрито")));
  // The wait is set back to 20000 ms for anything that runs later.
  SetAddressDeniedWaitMs(20000);
}
