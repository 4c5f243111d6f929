/*
 * The splash window shown during start-up and as the About box, plus the helpers it uses.
 * ShowSplash takes a TSplashScreen settings object, picks a picture from its image list or
 * downloads one of its image addresses through httpDownloadImage, reuses or creates the single
 * TSplashForm held in gSplash, fills its labels, sizes it to the picture and centres it. At
 * start-up the window is shown without blocking and the event loop is pumped. As the About box the
 * pictures are taken in turn and the window runs modally. While it lives, the form receives
 * framework notices in WndProc and turns them into its status line and a time-stamped log, which
 * Ctrl+click shows in place of the picture.
 */
#include "runtime/SplashUnit.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "ShellOpen.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "engine/HWSystemDevice.h"
#include "gui/Graphics.h"
#include "mainform/MainFormUnit.h"
#include "messages/MessagesUnit.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "runtime/RuntimeMainForm.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <random>
#include <thread>

namespace {

// The one splash window. The constructor sets it and the destructor clears it; ShowSplash reuses
// it instead of building a second one.
TSplashForm *gSplash = nullptr;
// It starts at -1, so the first About box shows index 0. Both sources share it: after list index
// 2, the next address taken is urls[3], or urls[0] when there are at most 3 addresses.
int gAboutIndex = -1;     // the picture the About box showed last, over both sources
std::string gPictureUrl;  // the address of the picture shown; "" for one of the list
// How many milliseconds AddressDenied keeps the window up before the application exits;
// SetAddressDeniedWaitMs changes it.
int gAddressDeniedWait = 20000;

// The About box without the address field shrinks Panel2 to 83 - 24 = 59, dropping the status
// panel.
constexpr int kStatusPanelHeight = 24;
constexpr int kPanel2Height = 83;

// False when no TCustomMainForm is the main window.
bool IsConfiguratorMain() {
  TCustomMainForm *main = GetCustomMainForm();
  return main && main->IsConfigurator();
}

// The design picture: a plant under a morning sky.
QImage DesignPicture() {
  // A fixed 457x305 drawing, shown by every new splash until ShowSplash supplies a loaded picture.
  QImage img(457, 305, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, img.height());
  sky.setColorAt(0, QColor(0x2C, 0x5A, 0x8C));
  sky.setColorAt(0.7, QColor(0xB8, 0xD4, 0xEC));
  sky.setColorAt(1, QColor(0xE8, 0xF0, 0xF6));
  p.fillRect(img.rect(), sky);
  const int ground = 250;
  p.fillRect(0, ground, img.width(), img.height() - ground, QColor(0x6E, 0x7C, 0x6A));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x4A, 0x55, 0x60));
  p.drawRect(60, 170, 150, ground - 170);  // the main hall
  p.drawRect(210, 140, 70, ground - 140);  // the boiling house
  p.drawRect(300, 190, 110, ground - 190); // the store
  p.drawRect(235, 60, 18, 80);             // the chimney
  p.setBrush(QColor(0x3A, 0x44, 0x4E));
  p.drawEllipse(QPoint(330, 172), 22, 22); // two tanks
  p.drawEllipse(QPoint(380, 172), 22, 22);
  p.setBrush(QColor(0xF5, 0xD7, 0x6E));
  for (int x = 75; x < 200; x += 25)
    p.drawRect(x, 190, 12, 16); // lit windows
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(QPoint(250, 48), 16, 11);
  p.drawEllipse(QPoint(270, 34), 20, 13);
  p.drawEllipse(QPoint(296, 24), 24, 14);
  return img;
}

void SetPanelColor(QWidget *w, TColor color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, ColorToQColor(color));
  w->setPalette(pal);
  // Without auto-fill a child widget does not paint its palette's Window colour.
  w->setAutoFillBackground(true);
}

QFont TahomaFont(int pointSize, bool bold = false) {
  QFont f(SubstituteFontFamily(QStringLiteral("Tahoma")));
  f.setPointSize(pointSize);
  f.setBold(bold);
  return f;
}

void OpenLink(const std::string &address) {
  if (address.empty())
    return;
  // An empty address opens nothing.
  ShellOpenDocument(address, "SplashUnit");
}

} // namespace

// ------------------------------------------------------------ pure pieces

std::string SplashSiteAddress() {
  // The "SplashSite" value of section "Настройки", trimmed. Any exception gives "", and an empty
  // site hides the site link in ShowSplash.
  try {
    return Trim(GetWindowsPropIni()->ReadString("Настройки", "SplashSite", ""));
  } catch (...) {
    return {};
  }
}

// Only an http or https address with a host is used; anything else gives "" and OpenLink then does
// nothing. Trailing slashes are dropped, then "/projects/<p>/<p>.php" is appended, where p is the
// plant name lower-cased and percent-encoded ("Mill A" gives "mill%20a").
std::string SplashTitleLinkAddress(const std::string &site, const std::string &plant) {
  const QUrl url(QString::fromStdString(site));
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
    return {};
  std::string base = site;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  const std::string p =
      QUrl::toPercentEncoding(QString::fromStdString(plant).toLower()).toStdString();
  return base + "/projects/" + p + "/" + p + ".php";
}

// One bullet per step: 3 gives "Старт •••", and zero or a negative count gives "Старт " alone.
std::string StartProgressText(int count) {
  std::string bullets;
  // A count beyond any progress bar is a sender's fault.
  for (int i = 0; i < count && i < 1000; ++i)
    bullets += "\u2022";
  return Format("Старт %s", bullets);
}

void SetAddressDeniedWaitMs(int ms) {
  gAddressDeniedWait = ms;
}

TSplashForm *SplashForm() {
  return gSplash;
}

// ------------------------------------------------------- httpDownloadImage

bool httpDownloadImage(const std::string &address, QImage &picture) {
  // Cleared first, so every false return leaves a null picture.
  picture = QImage();
  std::string url = address;
  std::replace(url.begin(), url.end(), '\\', '/');
  // An address not starting with "http" is taken as relative to the database address of the
  // current tag system; with no tag system it stays as it is.
  if (url.rfind("http", 0) != 0)
    if (TSystemDevice *sys = CurrentTagSystem())
      url = sys->GetDataBaseURL() + url;
  std::string local;
  try {
    if (!DownloadAnyFile(url, local, "ImageCache", false, 0x800) || local.empty())
      return false;
    QFile f(QString::fromStdString(local));
    if (!f.open(QIODevice::ReadOnly))
      return false;
    // A cached file whose first six bytes are "<HTML>" in any case is a web page, not a picture,
    // and is rejected along with files the loader cannot read; a shorter file goes on to the
    // loader.
    const QByteArray head = f.read(6);
    f.close();
    if (head.compare("<HTML>", Qt::CaseInsensitive) == 0 ||
        !picture.load(QString::fromStdString(local))) {
      picture = QImage();
      TranslatedMessageBox("Невірний графічний формат\r\rurl=" + url + "\r\rcache=" + local,
                           "SplashUnit.httpDownloadImage", MB_OK | MB_ICONERROR);
      return false;
    }
  } catch (...) {
    // An exception ends without the message box.
    picture = QImage();
    return false;
  }
  return !picture.isNull();
}

// -------------------------------------------------------------- TSplashForm

TSplashForm::TSplashForm(QWidget *parent) : TMultiForm(parent) {
  setObjectName(QStringLiteral("SplashForm"));
  // Frameless while it is the start-up splash; the log view and the About box change the flags
  // later.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  SetUndockFlags(windowFlags());
  // Closing deletes the form, and its destructor then clears gSplash.
  setAttribute(Qt::WA_DeleteOnClose);
  SetPanelColor(this, 0xFFF8F2);
  setMinimumSize(400, 380);
  resize(465, 412);

  // The back panel holds the picture label (stretch 1) above Panel2, whose fixed 83 pixels are the
  // 24-pixel status panel plus Panel3.
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FBackPanel = new QFrame(this);
  FBackPanel->setObjectName("BackPanel");
  FBackPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FBackPanel->setLineWidth(1);
  SetPanelColor(FBackPanel, 0xFFFFF8);
  outer->addWidget(FBackPanel);
  auto *back = new QVBoxLayout(FBackPanel);
  back->setContentsMargins(1, 1, 1, 1);
  back->setSpacing(0);

  FImage = new QLabel(FBackPanel);
  FImage->setObjectName("Image");
  FImage->setAlignment(Qt::AlignCenter);
  FImage->setMinimumSize(1, 1);
  // Ignored size policy keeps the pixmap's size from driving the layout; the Resize event in
  // eventFilter rescales the picture instead.
  FImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // The event filter handles this label's resizes and mouse presses.
  FImage->installEventFilter(this);
  back->addWidget(FImage, 1);

  FPanel2 = new QWidget(FBackPanel);
  FPanel2->setObjectName("Panel2");
  FPanel2->setFixedHeight(kPanel2Height);
  back->addWidget(FPanel2);
  auto *p2 = new QVBoxLayout(FPanel2);
  p2->setContentsMargins(0, 0, 0, 0);
  p2->setSpacing(0);

  FStatusPanel = new QFrame(FPanel2);
  FStatusPanel->setObjectName("StatusPanel");
  FStatusPanel->setFixedHeight(kStatusPanelHeight);
  p2->addWidget(FStatusPanel);
  auto *sp = new QHBoxLayout(FStatusPanel);
  sp->setContentsMargins(4, 2, 4, 2);
  FStatus = new QLabel(QString::fromUtf8("Статус"), FStatusPanel);
  FStatus->setObjectName("Status");
  QFont sf(SubstituteFontFamily(QStringLiteral("Microsoft Sans Serif")));
  sf.setPointSize(8);
  FStatus->setFont(sf);
  FStatus->setStyleSheet("color: black");
  FStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp->addWidget(FStatus);
  FUrlEdit = new QLineEdit(FStatusPanel);
  FUrlEdit->setObjectName("urlEdit");
  FUrlEdit->setReadOnly(true);
  // Hidden until a right click in the About box shows it in place of the status text.
  FUrlEdit->setVisible(false);
  sp->addWidget(FUrlEdit);

  FPanel3 = new QWidget(FPanel2);
  FPanel3->setObjectName("Panel3");
  p2->addWidget(FPanel3, 1);
  auto *p3 = new QVBoxLayout(FPanel3);
  p3->setContentsMargins(8, 3, 8, 4);
  p3->setSpacing(2);
  auto *top = new QHBoxLayout;
  top->setSpacing(8);
  FCompanyLabel = new QLabel(FPanel3);
  FCompanyLabel->setObjectName("CompanyLabel");
  FCompanyLabel->setFont(TahomaFont(8));
  FCompanyLabel->setStyleSheet("color: navy");
  top->addWidget(FCompanyLabel, 1);
  // Opened by a left click through eventFilter, and only for an http or https text.
  FSiteLink = new QLabel(FPanel3);
  FSiteLink->setObjectName("SiteLink");
  QFont lf = TahomaFont(8);
  lf.setUnderline(true);
  FSiteLink->setFont(lf);
  FSiteLink->setStyleSheet("color: blue");
  FSiteLink->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FSiteLink->setCursor(QCursor(Qt::PointingHandCursor));
  FSiteLink->installEventFilter(this);
  top->addWidget(FSiteLink);
  p3->addLayout(top);
  auto *bevel = new QFrame(FPanel3);
  bevel->setObjectName("Bevel1");
  bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  p3->addWidget(bevel);
  FTitleLabel = new QLabel(FPanel3);
  FTitleLabel->setObjectName("TitleLabel");
  FTitleLabel->setFont(TahomaFont(12, true));
  FTitleLabel->setStyleSheet("color: navy");
  FTitleLabel->setMinimumWidth(300);
  // Clicks act only once ShowSplash has made the title a link (FTitleIsLink).
  FTitleLabel->installEventFilter(this);
  p3->addWidget(FTitleLabel);
  p3->addStretch(1);

  // The window closes when the timer fires, unless the log memo is open. ShowSplash restarts it at
  // its current interval; WM_INIT_ALL under the configurator and WM_START_DONE with LParam 0
  // shorten it to 2 s, and that interval stays for later restarts.
  FTimer1 = new QTimer(this);
  FTimer1->setInterval(60000);
  connect(FTimer1, &QTimer::timeout, this, [this] {
    if (!FMemo)
      close();
  });
  // Registered as a notify listener, so the notices handled in WndProc reach the form.
  SetPicture(DesignPicture());
  gSplash = this;
  RegisterNotifyListener(this);
}

TSplashForm::~TSplashForm() {
  UnregisterNotifyListener(this);
  if (gSplash == this)
    gSplash = nullptr;
}

// Lines are kept in FLines even without the memo, so opening the log later shows the whole
// history. Each call blocks the calling thread for 100 ms.
void TSplashForm::AddLine(const std::string &text) {
  const std::string line = FormatDateTime("hh:nn:ss.zzz", Now()) + "\t" + text;
  FLines.push_back(line);
  if (FMemo) {
    FMemo->appendPlainText(QString::fromStdString(line));
    FMemo->verticalScrollBar()->setValue(FMemo->verticalScrollBar()->maximum());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TSplashForm::ShowAndPump() {
  show();
  raise();
  // 91 rounds of event processing let the new status text paint while start-up work keeps the
  // event loop busy.
  for (int i = 0; i < 91; ++i)
    QCoreApplication::processEvents();
}

void TSplashForm::SetStatusLine(const std::string &text, bool log) {
  // With log set, the text also goes into the time-stamped log.
  if (log)
    AddLine(text);
  FStatus->setText(QString::fromStdString(text));
}

void TSplashForm::SetPicture(const QImage &picture) {
  FPicture = picture;
  ShowScaledPicture();
}

void TSplashForm::ShowScaledPicture() {
  // Nothing to draw while the log memo replaces the picture.
  if (FPicture.isNull() || FMemo)
    return;
  const int w = std::max(1, FImage->width());
  const int h = std::max(1, FImage->height());
  QImage shown = FPicture;
  // Larger pictures shrink and narrower ones grow to fit, keeping the aspect ratio: a 200x100
  // picture in a 461x300 label becomes about 461x230. A picture exactly as wide as the label but
  // shorter is shown unscaled.
  if (FPicture.width() > w || FPicture.height() > h || FPicture.width() < w)
    shown = FPicture.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  FImage->setPixmap(QPixmap::fromImage(shown));
}

// Despite the name, Ctrl+left click opens it. It runs once and never in the About box. It replaces
// the picture with a read-only log of every line so far, and with the memo present the close timer
// leaves the window open.
void TSplashForm::ImageDblClick() {
  if (FMemo || FAbout)
    return;
  FMemo = new QPlainTextEdit(FBackPanel);
  FMemo->setObjectName("LogMemo");
  FMemo->setReadOnly(true);
  QPalette pal = FMemo->palette();
  pal.setColor(QPalette::Base, FPanel3->palette().color(QPalette::Window));
  FMemo->setPalette(pal);
  QFont f(SubstituteFontFamily(QStringLiteral("Lucida Console")));
  f.setPointSize(8);
  FMemo->setFont(f);
  for (const std::string &l : FLines)
    FMemo->appendPlainText(QString::fromStdString(l));
  FImage->hide();
  static_cast<QVBoxLayout *>(FBackPanel->layout())->insertWidget(0, FMemo, 1);
  const bool shown = isVisible();
  // Changing the window flags hides a visible window, so it is shown again. It becomes a tool
  // window with a title and a close button.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  if (shown)
    show();
  FMemo->show();
}

void TSplashForm::ImageClick(bool keepPicture) {
  // The same settings shown again, so a new picture is chosen. A modal form is the About box, and
  // for it ShowSplash takes the next picture in turn. With keepPicture the current picture and
  // size stay.
  ShowSplash(FSettings, isModal(), keepPicture);
}

void TSplashForm::SiteLinkClick() {
  const std::string site = FSiteLink->text().toStdString();
  const QUrl url(QString::fromStdString(site));
  if (url.scheme() == "http" || url.scheme() == "https")
    OpenLink(site);
}

void TSplashForm::TitleLabelClick() {
  OpenLink(SplashTitleLinkAddress(FSiteLink->text().toStdString(), GetFactoryName()));
}

void TSplashForm::ImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods) {
  // A button other than the left one acts only in the About box: the status text is swapped for
  // the address field, and ShowSplash re-lays the panels while keeping the picture.
  if (button != Qt::LeftButton) {
    if (!FAbout)
      return;
    FStatus->hide();
    FUrlEdit->show();
    ImageClick(true);
  } else if (mods & Qt::ControlModifier) {
    ImageDblClick();
  } else {
    ImageClick(false);
  }
}

// Every press on the picture is consumed, whatever the button. The site link and the title consume
// only left presses, and the title only while it is a link.
bool TSplashForm::eventFilter(QObject *watched, QEvent *e) {
  if (watched == FImage && e->type() == QEvent::Resize)
    ShowScaledPicture();
  if (e->type() == QEvent::MouseButtonPress) {
    auto *me = static_cast<QMouseEvent *>(e);
    if (watched == FImage) {
      ImageMouseDown(me->button(), me->modifiers());
      return true;
    }
    if (watched == FSiteLink && me->button() == Qt::LeftButton) {
      SiteLinkClick();
      return true;
    }
    if (watched == FTitleLabel && FTitleIsLink && me->button() == Qt::LeftButton) {
      TitleLabelClick();
      return true;
    }
  }
  return TMultiForm::eventFilter(watched, e);
}

// Escape closes, Space picks a new picture. Every key is accepted, so none reaches the parent.
void TSplashForm::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape)
    close();
  else if (e->key() == Qt::Key_Space)
    ImageClick(false);
  e->accept();
}

// Logs the refusal, keeps the window up for gAddressDeniedWait ms (20 s by default) while messages
// run, then ends the event loop with exit code 0.
void TSplashForm::AddressDenied() {
  const std::string text =
      "Помилка: Мережевий адрес Вашого комп'ютера не знаходиться в списку дозволених адрес";
  WriteLog(text);
  SetStatusLine(text);
  FStatus->setToolTip(QString::fromStdString(text + ".\rДодаток буде закрито"));
  show();
  raise();
  SleepProcessingMessages(gAddressDeniedWait);
  QCoreApplication::exit(0);
}

void TSplashForm::WndProc(TMessage &m) {
  // The texts are the message log's; how each is used is the splash's own.
  auto noticeText = [&m]() -> std::string {
    TNoticeLines out;
    BuildNoticeLines(m, out);
    return out.Lines.empty() ? std::string() : out.Lines.back().Text;
  };
  // An empty text changes nothing and skips the pump.
  auto statusAndPump = [&](const std::string &text) {
    if (text.empty())
      return;
    SetStatusLine(text);
    ShowAndPump();
  };
  switch (m.Msg) {
  case WM_CONFIG_LOADING:
  case WM_START_BEGIN:
  case WM_TAGLIST_REQUEST:
  case WM_SERVER_DISCONNECT:
  case WM_LOGIN_START:
  case WM_SETTINGS_REQUEST:
    statusAndPump(noticeText());
    return;
  // Under the configurator the splash closes 2 s after initialisation.
  case WM_INIT_ALL:
    statusAndPump(noticeText());
    if (IsConfiguratorMain())
      FTimer1->setInterval(2000), FTimer1->start();
    return;
  case WM_START_DONE:
    statusAndPump(noticeText());
    // LParam 0 closes the splash after 2 s; any other value leaves the timer as it is.
    if (m.LParam == 0)
      FTimer1->setInterval(2000), FTimer1->start();
    return;
  case WM_SERVER_CONNECT:
    try {
      statusAndPump(noticeText());
      // LParam 2 holds the splash for 2 s while messages keep running.
      if (m.LParam == 2)
        SleepProcessingMessages(2000);
    } catch (...) {
    }
    return;
  case WM_START_PROGRESS:
    // LParam is the bullet count; zero or less shows nothing.
    if (m.LParam > 0)
      statusAndPump(StartProgressText(static_cast<int>(m.LParam)));
    return;
  case WM_STATUS_TEXT:
    if (m.LParam) {
      // The text after its flag byte; an empty rest shows the start.
      const std::string rest = noticeText();
      statusAndPump(rest.empty() ? "Старт..." : rest);
    }
    return;
  case WM_ADDRESS_DENIED:
    try {
      AddressDenied();
    } catch (...) {
    }
    return;
  // A user list announced by a THWUsersDataBaser goes to the status line without being logged.
  case WM_USERLIST_REQUEST:
    try {
      const std::string text = noticeText();
      if (ParamQObject(m.WParam) && ObjectOfClass(ParamQObject(m.WParam), "THWUsersDataBaser"))
        SetStatusLine(text, false);
      else
        SetStatusLine(text);
      ShowAndPump();
    } catch (...) {
    }
    return;
  // These go only into the log; the status line is left as it is.
  case WM_ID_REASSIGNED:
  case WM_ID_CONFLICT:
    try {
      const std::string text = noticeText();
      if (!text.empty())
        AddLine(text);
    } catch (...) {
    }
    return;
  case WM_DB_CONNECT:
  case WM_DB_DISCONNECT:
    statusAndPump(noticeText());
    return;
  // Status line and log, but no show or event pump.
  case WM_TIME_OFFSET: {
    const std::string text = noticeText();
    if (!text.empty())
      SetStatusLine(text);
    return;
  }
  case WM_TAG_TEXT:
    if (m.WParam)
      AddLine(ParamText(m.WParam));
    return;
  // The text comes through LParam here, not WParam as for WM_TAG_TEXT.
  case WM_SMS_TEXT:
    if (m.LParam)
      AddLine(ParamText(static_cast<uintptr_t>(m.LParam)));
    return;
  default:
    TMultiForm::WndProc(m);
  }
}

// --------------------------------------------------------------- ShowSplash

void ShowSplash(QObject *settingsObject, bool asAbout, bool keepPicture) {
  // Only a visible TSplashScreen shows anything; any other object, or null, returns at once.
  auto *settings = qobject_cast<TSplashScreen *>(settingsObject);
  if (!settings || !settings->Visible())
    return;
  // Busy cursor for the start-up splash only. TRestore undoes it on every return, an exception
  // included.
  if (!asAbout)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  struct TRestore {
    bool On;
    ~TRestore() {
      if (On)
        QApplication::restoreOverrideCursor();
    }
  } restore{!asAbout};

  TScadaImageList *list = settings->ImageList();
  const int listCount = list ? list->getCount() : 0;
  const QStringList urls = settings->ImageURLs();
  // One draw over both sources weights them by count: with 3 list pictures and 1 address, the list
  // wins 3 times in 4. With no pictures at all, n is 0 and no new picture is taken.
  const int n = listCount + static_cast<int>(urls.size());
  std::mt19937 rnd(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int k = 0; k < 6; ++k)
    rnd();
  // 0 for an empty range, so an empty list or address set never divides by zero.
  auto below = [&rnd](int count) {
    return count > 0 ? static_cast<int>(rnd() % static_cast<unsigned>(count)) : 0;
  };
  const int i = below(n);
  QImage picture;
  if (i < listCount) {
    // The About box steps to the next list picture. The start-up splash tries up to 11 random ones
    // until one is not null.
    if (asAbout) {
      gAboutIndex = gAboutIndex + 1 >= listCount ? 0 : gAboutIndex + 1;
      picture = list->GetPicture(gAboutIndex)->Image();
    } else {
      for (int k = 0; k < 11 && picture.isNull(); ++k)
        picture = list->GetPicture(below(listCount))->Image();
    }
    // A list picture has no address, so the address field shows "".
    gPictureUrl.clear();
  } else if (!urls.isEmpty() && !keepPicture) {
    if (asAbout) {
      // The About box takes the next address and tries it once. At start-up up to 4 random
      // addresses are tried; each failed download may show its message box.
      gAboutIndex = gAboutIndex + 1 >= urls.size() ? 0 : gAboutIndex + 1;
      gPictureUrl = urls[gAboutIndex].toStdString();
      httpDownloadImage(gPictureUrl, picture);
    } else {
      for (int k = 0; k < 4 && picture.isNull(); ++k) {
        gPictureUrl = urls[below(static_cast<int>(urls.size()))].toStdString();
        httpDownloadImage(gPictureUrl, picture);
      }
    }
  }

  TSplashForm *form = gSplash;
  if (!form)
    form = new TSplashForm();
  // The form can be deleted inside event processing (closed by the timer or by Escape with
  // delete-on-close); the guard stops the pump loop then.
  QPointer<TSplashForm> guard(form);
  form->FAbout = asAbout;
  if (!keepPicture)
    form->resize(460, form->height());
  form->FTimer1->start();
  form->FSettings = settings;
  const std::string site = SplashSiteAddress();
  form->FSiteLink->setText(QString::fromStdString(site));
  form->FSiteLink->setVisible(!site.empty());
  form->FCompanyLabel->setText(settings->TitleCompany());
  form->FTitleLabel->setText(settings->Title());
  if (!IsConfiguratorMain()) {
    QFont f = form->FTitleLabel->font();
    f.setUnderline(true);
    form->FTitleLabel->setFont(f);
    form->FTitleLabel->setCursor(form->FSiteLink->cursor());
    form->FTitleIsLink = true;
  }
  if (asAbout)
    form->setWindowTitle(QString::fromUtf8("Про програму"));
  // needed is the title's pixel width plus Panel3's 8-pixel margins plus the allowance. A
  // 380-pixel title needs 408 in the About box and 400 otherwise. The minimum is raised only once
  // per form.
  const int allowance = asAbout ? 2 * 4 + 4 : 4;
  const int needed = form->FTitleLabel->fontMetrics().horizontalAdvance(settings->Title()) +
                     2 * 8 + allowance;
  if (form->minimumWidth() < needed && !form->FMinWidthRaised) {
    form->setMinimumWidth(needed);
    form->FMinWidthRaised = true;
  }
  // imageWidth leaves 4 pixels for the frame and margins. A picture narrower than the form keeps
  // its aspect: with the form 460 wide, 300x200 gives 456 * 200 / 300 = 304 high. A wider one
  // widens the form to its width + 4 and keeps its own height. The height then changes by the
  // difference from the old image height, so the lower panels keep their size.
  if (!keepPicture && picture.width() > 0 && picture.height() > 0) {
    const int oldImageHeight = form->FImage->height();
    const int imageWidth = form->width() - 4;
    int newImageHeight;
    if (picture.width() < form->width()) {
      newImageHeight = picture.height() * imageWidth / picture.width();
    } else {
      newImageHeight = picture.height();
      form->resize(picture.width() + 4, form->height());
    }
    form->resize(form->width(), form->height() + newImageHeight - oldImageHeight);
    form->SetPicture(picture);
    QScreen *screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect avail = screen->availableGeometry();
      form->move(avail.center() - QPoint(form->width() / 2, form->height() / 2));
    }
  } else if (!form->isVisible()) {
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
      const QRect avail = screen->availableGeometry();
      form->move(avail.center() - QPoint(form->width() / 2, form->height() / 2));
    }
  }
  // Start-up: every form gets WM_SPLASH_TEXT with the splash as WParam, the splash is shown, and
  // 51 rounds of events run before control returns without blocking.
  if (!asAbout) {
    PostToAllForms(reinterpret_cast<WPARAM>(form), WM_SPLASH_TEXT, 0);
    form->show();
    form->raise();
    for (int k = 0; k < 51 && guard; ++k)
      QCoreApplication::processEvents();
    return;
  }
  // The address field (shown by a right click) brings back the 24-pixel status panel and makes
  // Panel2 84 high; otherwise the status panel collapses and Panel2 is 59.
  if (form->FUrlEdit->isVisible()) {
    form->FUrlEdit->setText(QString::fromStdString(gPictureUrl));
    form->FUrlEdit->selectAll();
    form->FUrlEdit->setFocus();
    form->FStatusPanel->setFixedHeight(kStatusPanelHeight);
    form->FPanel2->setFixedHeight(kPanel2Height + 1);
  } else {
    form->FStatusPanel->setFixedHeight(0);
    form->FStatusPanel->hide();
    form->FPanel2->setFixedHeight(kPanel2Height - kStatusPanelHeight);
  }
  // A call from inside the open About box (ImageClick) returns here, and the running modal loop
  // shows the updated form.
  if (form->isModal())
    return;
  // Hidden before the flags change so it can run as a titled dialog; ShowModal blocks until it
  // closes.
  form->hide();
  form->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  form->ShowModal();
}
