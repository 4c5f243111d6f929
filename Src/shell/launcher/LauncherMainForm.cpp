/*
 * Runs the launcher: pure helpers compute portal addresses, the status-bar geometry, the failover
 * target and progress steps, and TMainForm wires them to an embedded browser. The browser's
 * callbacks feed OnLoadFinished, WebBrowserProgressChange and WebBrowserBeforeNavigate2. A good
 * page restarts the refresh timer Timer1 and arms the single-shot plant-list check Timer2. An
 * error page shows the failure page, shortens the refresh to 30 s and may hand over to the plant's
 * next server by way of about:blank. Program links are deferred and handled one at a time, with
 * the plant-list check waiting behind them, and RunLauncher sets up the environment, creates both
 * windows and runs the event loop.
 */
#include "launcher/LauncherMainForm.h"

#include "gui/TermSignals.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ShellOpen.h"
#include "ShellUnits.h"
#include "engine/HWSystemDevice.h"
#include "hints/HintLayer.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherGauge.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "security/SecretStore.h"
#include "system/Process.h"
#include "text/TextFormatUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

const char *const LauncherVersion = "2.1";
TMainForm *MainFormInstance = nullptr;
// Set by AppMessage on each Esc key press; nothing in this file sets it back to false.
std::atomic<bool> DownloadCancelled{false};

namespace {

// The name under which the password is stored in and read from the secret store, keyed by the user
// name.
const char *const SecretApplication = "Torvasso";

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

std::string ProgramFullPath() {
  return QCoreApplication::applicationFilePath().toStdString();
}

bool StartsWithNoCase(const std::string &s, const std::string &prefix) {
  return LowerCase(s.substr(0, prefix.size())) == prefix;
}

void OpenDocument(const std::string &target) {
  ShellOpenDocument(target, ProgramFullPath());
}

} // namespace

// ------------------------------------------------------------ pure pieces

std::string PortalAddress(const TServerItem *server, int mode, const std::string &redefineIP) {
  std::string address;
  std::string over = Trim(redefineIP);
  // Only mode 2 passes true here; modes 0 and 1 both pass false.
  if (server)
    address = FormatServerAddress(server, mode == 2, false);
  if (!over.empty())
    address = over;
  if (!address.empty() && !StartsWithNoCase(address, "http://") &&
      !StartsWithNoCase(address, "https://"))
    address = "http://" + address;
  return address;
}

// Mode 1 gives "&RemoteAddr=0", mode 2 gives "&RemoteAddr=1", and mode 0 or a negative mode gives
// "".
std::string RemoteAddrQuery(int mode) {
  if (mode <= 0)
    return {};
  return "&RemoteAddr=" + std::to_string(mode - 1);
}

std::string NavigationAddress(const std::string &address, const std::string &remoteAddrQuery) {
  // The marker comes first and the RemoteAddr part after it; AddQueryBeforeFragment places both
  // ahead of any '#'.
  return AddQueryBeforeFragment(address, std::string(LauncherVersionMarker) + remoteAddrQuery);
}

std::string AddressWithoutQuery(const std::string &address) {
  return address.substr(0, address.find('?'));
}

// With a plant whose language is "UA" the result is ".../Torvasso.html?lang=ua#runed_ua". Without
// a server or plant, lang stays empty and the result ends in "Torvasso.html#runed_".
std::string HelpAddress(const std::string &address, const TServerItem *server) {
  const TFactoryItem *plant = server ? server->Factory : nullptr;
  std::string lang = plant ? LowerCase(plant->language.toStdString()) : std::string();
  std::string url = address + "/Common/Doc/Scada/Torvasso/Torvasso.html";
  if (plant)
    url += "?lang=" + lang;
  return url + "#runed_" + lang;
}

// Worked through with the default widths {75,190,170,200,170}, bar 1200x19 and buttons
// 60,90,70,30. Then h = 15 and w[2] = 262. The buttons sit at x 269, 331, 423 and 495. w[3] =
// max(150, 1200-265-262-170) = 503, so the gauge starts at x 530 and is 499 wide. Panel 4 starts
// at 1030 and ends at 1200.
TStatusBarLayout LayoutStatusBar(int barWidth, int barHeight,
                                 const std::array<int, 4> &buttonWidths, std::array<int, 5> w) {
  TStatusBarLayout l;
  const int top = 3, h = barHeight - 4;
  // The passed w[2] is ignored and recomputed from the buttons: their widths, the 4 px lead-in,
  // three 2 px gaps and a small margin.
  w[2] = buttonWidths[0] + buttonWidths[1] + buttonWidths[2] + buttonWidths[3] + 12;
  const int x0 = w[0] + w[1];
  int left = x0 + 4;
  for (int i = 0; i < 4; ++i) {
    l.Buttons[i] = QRect(left, top, buttonWidths[i], h);
    left += buttonWidths[i] + 2;
  }
  // The gauge's panel never shrinks below 150. On a narrow bar, panel 4 therefore extends past the
  // right edge.
  w[3] = std::max(150, barWidth - x0 - w[2] - w[4]);
  l.Gauge = QRect(x0 + w[2] + 3, top, w[3] - 4, h);
  l.PanelWidths = w;
  return l;
}

// The current server is found by pointer in its own plant's list. With servers A, B and C and
// current C, the index is 2 and (2+1)%3 picks A. A current server missing from the list gives
// null.
TServerItem *FailoverServer(const TServerItem *current, int autoSelectServer) {
  if (autoSelectServer != 1 || !current || !current->Factory)
    return nullptr;
  const TServers &servers = current->Factory->Servers;
  if (servers.Count() < 2)
    return nullptr;
  for (int i = 0; i < servers.Count(); ++i)
    if (servers.Items(i) == current)
      return servers.Items((i + 1) % servers.Count());
  return nullptr;
}

// Progress 50 of 200 gives Value 25.0. Progress 215 of 200 gives 107.5 with StopBrowser set, since
// 215 > 210. A zero or negative progress or maximum leaves the defaults: no progress shown.
TProgressStep ProgressStep(int progress, int progressMax) {
  TProgressStep s;
  if (progress > 0 && progressMax > 0) {
    s.ShowProgress = true;
    s.Value = static_cast<double>(progress) * 100.0 / progressMax;
    s.StopBrowser = progress > progressMax + 10;
  }
  return s;
}

// Every plant node is collapsed, even when no server matches. Nodes carry their item as a void
// pointer in Qt::UserRole, and qobject_cast skips entries that are not servers. A null tree gives
// null.
TServerItem *SelectServerNode(QTreeWidget *tree, const std::string &key) {
  TServerItem *result = nullptr;
  if (!tree)
    return nullptr;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem *plantNode = tree->topLevelItem(i);
    plantNode->setExpanded(false);
    for (int j = 0; j < plantNode->childCount(); ++j) {
      QTreeWidgetItem *node = plantNode->child(j);
      auto *s = qobject_cast<TServerItem *>(
          static_cast<TAbstractItem *>(node->data(0, Qt::UserRole).value<void *>()));
      if (!s || !s->Factory)
        continue;
      // The scan does not stop at a match, so a later node with the same key becomes the current
      // item and the result.
      if ((s->Factory->name + "." + s->name).toStdString() == key) {
        tree->setCurrentItem(node);
        plantNode->setExpanded(true);
        tree->scrollToItem(node);
        result = s;
      }
    }
  }
  return result;
}

// ------------------------------------------------------------- the window

TMainForm::TMainForm(TBrowser *browser) : TForm(nullptr, Qt::Window) {
  TaskProgress = std::make_unique<TTaskProgressBar>(this, CreateTaskbarBackend());
  TaskProgress->SetMax(100);
  TaskProgress->SetState(TBS_None);
  MainFormInstance = this;
  OpenLauncherIni();
  setWindowTitle(QStringLiteral("Torvasso"));
  resize(1214, 676);
  // Two empty log lines set each start apart from the previous run's entries.
  WriteLog("");
  WriteLog("");
  WriteLog("Запуск " + ProgramFullPath());

  // setParent makes the window the owner of an injected browser as well as a created one.
  FBrowser = browser ? browser : CreateWebEngineBrowser(this);
  FBrowser->setParent(this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stack holds the browser page first and the failure page second; ShowFailure and
  // HideFailure switch between them.
  FPageStack = new QStackedLayout;
  FPageStack->addWidget(FBrowser->Widget());
  FFailurePage = new QLabel;
  FFailurePage->setObjectName(QStringLiteral("FailurePage"));
  FFailurePage->setTextFormat(Qt::RichText);
  FFailurePage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FFailurePage->setWordWrap(true);
  FFailurePage->setMargin(24);
  FFailurePage->setAutoFillBackground(true);
  FFailurePage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  {
    QPalette fp = FFailurePage->palette();
    fp.setColor(QPalette::Window, Qt::white);
    fp.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    FFailurePage->setPalette(fp);
  }
  FPageStack->addWidget(FFailurePage);
  // Stretch 1 gives the page stack all spare height; the status bar below keeps its fixed height.
  layout->addLayout(FPageStack, 1);

  FStatusBar = new QWidget(this);
  QFont barFont(QStringLiteral("DejaVu Sans"));
  barFont.setPixelSize(11);
  FStatusBar->setFont(barFont);
  // At 19 px, LayoutStatusBar gives buttons and gauge a height of 15 with a top of 3.
  FStatusBar->setFixedHeight(19);
  FStatusBar->setAutoFillBackground(true);
  QPalette pal = FStatusBar->palette();
  pal.setColor(QPalette::Window, ColorToQColor(clBtnFace));
  FStatusBar->setPalette(pal);
  layout->addWidget(FStatusBar);
  // Only slots 0, 1 and 4 get labels. Slots 2 and 3 (button area and gauge) stay null, which
  // SetPanel and PanelText check for.
  for (int i : {0, 1, 4}) {
    FPanels[i] = new QLabel(FStatusBar);
    FPanels[i]->setFrameShape(QFrame::Panel);
    FPanels[i]->setFrameShadow(QFrame::Sunken);
  }
  const char *captions[4] = {"F1 Допомога", "F4 Налаштування", "F5 Оновити", "Log"};
  for (int i = 0; i < 4; ++i) {
    FButtons[i] = new QToolButton(FStatusBar);
    FButtons[i]->setText(QString::fromUtf8(captions[i]));
    FButtons[i]->setAutoRaise(true);
    FButtons[i]->setFocusPolicy(Qt::NoFocus);
  }
  FGauge = CreateProgressGauge(FStatusBar);
  FGauge->SetValue(0);
  FGauge->SetForeColor(GaugeNormalColor);
  FProgressView.Gauge = FGauge;
  // Lets eventFilter redo the layout whenever the bar itself is resized.
  FStatusBar->installEventFilter(this);

  connect(FButtons[0], &QToolButton::clicked, this, [this] { help1Click(); });
  connect(FButtons[1], &QToolButton::clicked, this, [this] {
    FBrowser->Widget()->setFocus();
    SettingsMenuClick();
  });
  connect(FButtons[2], &QToolButton::clicked, this, [this] {
    FBrowser->Widget()->setFocus();
    webUpdadeMenuClick();
  });
  connect(FButtons[3], &QToolButton::clicked, this, [this] { LogSpeedButtonClick(); });

  // The hidden menu: its shortcuts act on the window, so they work while the
  // page has the focus.
  auto addShortcut = [this](const QKeySequence &keys, auto slot) {
    auto *a = new QAction(this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
  };
  // exit3Click sets FCloseAllowed, so Alt+X closes without the confirmation question.
  addShortcut(QKeySequence(Qt::ALT | Qt::Key_X), [this] { exit3Click(); });
  addShortcut(QKeySequence(Qt::Key_F4), [this] { SettingsMenuClick(); });
  addShortcut(QKeySequence(Qt::Key_F5), [this] { webUpdadeMenuClick(); });
  addShortcut(QKeySequence(Qt::Key_F1), [this] { help1Click(); });
  // Every key press in the application passes through eventFilter, which is how Esc reaches
  // AppMessage; the destructor removes the filter.
  qApp->installEventFilter(this);

  // Refresh period of 120 s; WebBrowserDownloadComplete switches it to 30 s after an error page
  // and back after a good one.
  Timer1.setInterval(120000);
  connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1.start();
  // Single shot, restarted 5 s after each good page, to run the plant-list check once the page has
  // settled.
  Timer2.setInterval(5000);
  Timer2.setSingleShot(true);
  connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

  // The callbacks capture this; the browser is a child of the window and is destroyed with it.
  FBrowser->OnLoadFinished = [this](const std::string &url, TLoadEnd end) {
    OnLoadFinished(url, end);
  };
  FBrowser->OnProgressChange = [this](int p, int pmax) { WebBrowserProgressChange(p, pmax); };
  FBrowser->OnBeforeNavigate = [this](const std::string &url, bool mainFrame) {
    return WebBrowserBeforeNavigate2(url, mainFrame);
  };
  // When the desktop session ends, the window closes without asking.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { CloseWithoutQuestion(); });

  // The remembered password is read once; a typed one replaces it for the run.
  FUserName = LauncherIni->ReadString(LauncherSection, "user", "");
  if (!FUserName.empty())
    SecretStoreGet(SecretApplication, FUserName, FPassword);
  // Lays out the status bar once before the first show.
  StatusBar1Resize();
}

TMainForm::~TMainForm() {
  // The application-wide filter is removed first, so no key event reaches the window while its
  // members are being destroyed.
  qApp->removeEventFilter(this);
  // The global is cleared only if it still points at this window.
  if (MainFormInstance == this)
    MainFormInstance = nullptr;
  TaskProgress.reset();
}

TProgressView &TMainForm::ProgressView() {
  // Task is reassigned on each call, so the view always refers to the current TaskProgress.
  FProgressView.Task = TaskProgress.get();
  return FProgressView;
}

QString TMainForm::PanelText(int index) const {
  return index >= 0 && index < 5 && FPanels[index] ? FPanels[index]->text() : QString();
}

void TMainForm::SetPanel(int index, const std::string &text) {
  // Only the slot is checked, not the range; callers pass 0, 1 or 4.
  if (FPanels[index])
    FPanels[index]->setText(Q(text));
}

void TMainForm::StatusBar1Resize() {
  std::array<int, 4> bw{};
  for (int i = 0; i < 4; ++i)
    bw[i] = FButtons[i]->sizeHint().width();
  TStatusBarLayout l = LayoutStatusBar(FStatusBar->width(), FStatusBar->height(), bw);
  for (int i = 0; i < 4; ++i)
    FButtons[i]->setGeometry(l.Buttons[i]);
  FGauge->setGeometry(l.Gauge);
  const auto &w = l.PanelWidths;
  // Each panel starts 1 px down and is 2 px shorter and narrower than its slot, leaving gaps
  // between the sunken frames.
  FPanels[0]->setGeometry(0, 1, w[0] - 2, FStatusBar->height() - 2);
  FPanels[1]->setGeometry(w[0], 1, w[1] - 2, FStatusBar->height() - 2);
  FPanels[4]->setGeometry(w[0] + w[1] + w[2] + w[3], 1, w[4] - 2, FStatusBar->height() - 2);
}

// Reads the override and connection settings afresh on each call. Without a current server,
// FRemoteAddrQuery and FUserName keep their previous values. On an exception the error is logged
// and whatever address was already assigned is returned, possibly empty.
std::string TMainForm::readHost() {
  std::string address;
  try {
    std::string over = LauncherIni->ReadString(LauncherSection, "RedefineIP", "");
    if (CurrentServerItem) {
      int mode = LauncherIni->ReadInteger(LauncherSection, "RemoteAddr", 0);
      address = PortalAddress(CurrentServerItem, mode, over);
      FRemoteAddrQuery = RemoteAddrQuery(mode);
      FUserName = LauncherIni->ReadString(LauncherSection, "user", "");
    } else {
      address = PortalAddress(nullptr, 0, over);
    }
  } catch (const std::exception &e) {
    WriteLogWithStack(std::string("TMainForm.readHost ") + e.what());
  }
  return address;
}

void TMainForm::GoTo(const std::string &address) {
  // Without any address nothing is loaded: the settings dialog comes next.
  FBrowser->Navigate(address.empty() ? std::string("about:blank")
                                     : NavigationAddress(address, FRemoteAddrQuery));
}

// When the settings file has no CurrentServer, the key is built from ActiveFactory and
// ActiveServer. Without the list window the tree is null and the result is null.
TServerItem *TMainForm::SelectCurrentServer() {
  std::string key =
      LauncherIni->ReadString(LauncherSection, "CurrentServer", ActiveFactory + "." + ActiveServer);
  return SelectServerNode(IPListForm ? IPListForm->FView : nullptr, key);
}

void TMainForm::NavigateHome() {
  // The server must be chosen first, since readHost builds the address from CurrentServerItem.
  CurrentServerItem = SelectCurrentServer();
  std::string address = readHost();
  std::string versionText = "Версія ";
  versionText.append(LauncherVersion);
  SetPanel(0, versionText);
  SetPanel(1, AddressWithoutQuery(address));
  SetPanel(4, FUserName);
  FErrorPage = false;
  GoTo(address);
  UpdateGaugeCaption();
}

// The caption is server and plant, for example "Server 1, Plant A". Without them it is the address
// plus the last RemoteAddr query.
void TMainForm::UpdateGaugeCaption() {
  std::string text;
  try {
    if (CurrentServerItem && CurrentServerItem->Factory)
      text =
          (CurrentServerItem->caption + ", " + CurrentServerItem->Factory->caption).toStdString();
    else
      text = readHost() + FRemoteAddrQuery;
  } catch (const std::exception &e) {
    // An exception with an empty message shows "?".
    text = *e.what() ? e.what() : "?";
  }
  FGauge->SetTextFormat(PlainTextToFormat(text));
}

void TMainForm::FormShow() {
  NavigateHome();
  // With neither a known server nor an override there is nothing to load. The active server is
  // preselected in the list and the settings dialog is opened.
  if (!CurrentServerItem &&
      Trim(LauncherIni->ReadString(LauncherSection, "RedefineIP", "")).empty()) {
    if (ActiveServerItem && IPListForm)
      if (QTreeWidgetItem *n = IPListForm->NodeOf(ActiveServerItem)) {
        IPListForm->FView->setCurrentItem(n);
        if (n->parent())
          n->parent()->setExpanded(true);
      }
    // Not from inside the show itself: the dialog runs its own wait.
    QTimer::singleShot(0, this, [this] { SettingsMenuClick(); });
  }
}

void TMainForm::showEvent(QShowEvent *e) {
  TForm::showEvent(e);
  // FShown limits FormShow to the first show, so restoring the window does not navigate home
  // again.
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

void TMainForm::resizeEvent(QResizeEvent *e) {
  TForm::resizeEvent(e);
  StatusBar1Resize();
}

// Each tick first settles the previous load. A page still loading counts as a failure. An engine
// error page is replaced by a fresh navigation to the server's address, and anything else is
// reloaded.
void TMainForm::Timer1Timer() {
  try {
    // A new refresh period: a failing server may hand on to the next again.
    FFailedOver = false;
    if (FBrowser->Busy()) {
      // A whole refresh period without the page: the server takes the
      // connection but does not answer, which is as good as an error page.
      WebBrowserDownloadComplete(true, "сервер прийняв з'єднання, але не надіслав сторінку");
      return;
    }
    FBrowser->Stop();
    // The engine's error page is no page of the server's to refresh: the
    // server's address is asked again.
    if (FErrorPage && CurrentServerItem) {
      GoTo(readHost());
      return;
    }
    FBrowser->Refresh();
  } catch (...) {
    // The next tick tries again.
  }
}

void TMainForm::Timer2Timer() {
  // Stopped explicitly as well, so a start by a good page arriving meanwhile is cancelled.
  Timer2.stop();
  // It shares DownloadFile with the program link: it runs once the link is done.
  if (FLinkInProgress) {
    FPlantCheckPending = true;
    return;
  }
  std::string ver = Version;
  // Spaces would break the query: "2.1 beta" becomes "2.1_beta".
  std::replace(ver.begin(), ver.end(), ' ', '_');
  // Its own cancel flag, never set here, rather than the Esc-driven DownloadCancelled.
  std::atomic<bool> cancel{false};
  std::string local;
  bool ok = DownloadFile(readHost() +
                             "/Common/Mervella/Src/Torvasso/Factories/GlobalFactory.php?ver=" + ver,
                         cancel, nullptr, false, local, "", "", "", INTERNET_FLAG_RESYNCHRONIZE);
  // A failed download keeps the cached list: it may be newer than the built-in one.
  if (ok && IPListForm && FileListVersion(GlobalFactoryCachePath()) > ParseListDate(Version)) {
    IPListForm->LoadList();
    CurrentServerItem = SelectCurrentServer();
    UpdateGaugeCaption();
  }
}

void TMainForm::OnLoadFinished(const std::string &url, TLoadEnd end) {
  // The about:blank load is the middle step of a failover.
  if (url.rfind("about:blank", 0) == 0) {
    if (!FPendingAfterBlank.empty()) {
      // After a move the string's state is unspecified, hence the explicit clear before this
      // function's later checks look at it.
      std::string next = std::move(FPendingAfterBlank);
      FPendingAfterBlank.clear();
      // Sent on the next event-loop turn, not from inside the engine's callback. Timer1 stays
      // stopped until the new page finishes and WebBrowserDocumentComplete restarts it.
      QTimer::singleShot(0, this, [this, next] {
        FBrowser->Navigate(next);
        UpdateGaugeCaption();
        Timer1.stop();
      });
    }
    return;
  }
  // The engine may report a failed load and then its error page: one
  // failover per failure.
  if (!FPendingAfterBlank.empty())
    return;
  if (end == TLoadEnd::Stopped) {
    // Esc, a program link, a link that became a download or a navigation
    // that replaced this one: the server was not asked or had no say, so
    // neither a failover nor the plant-list check; the refresh runs on.
    WebBrowserDocumentComplete();
    return;
  }
  // Only an error page carries the engine's error text; any other end counts as a good page.
  WebBrowserDownloadComplete(end == TLoadEnd::ErrorPage,
                             end == TLoadEnd::ErrorPage ? FBrowser->LastErrorText() : std::string());
  if (!FPendingAfterBlank.empty())
    return; // failing over: the refresh timer waits for the next page
  WebBrowserDocumentComplete();
}

void TMainForm::WebBrowserDocumentComplete() {
  try {
    // Stop and start restart the period, so the next refresh is counted from this page.
    Timer1.stop();
    Timer1.start();
    UpdateGaugeCaption();
  } catch (const std::exception &e) {
    WriteLogWithStack(std::string("TMainForm.WebBrowserDocumentComplete ") + e.what());
  }
}

void TMainForm::WebBrowserDownloadComplete(bool errorPage, const std::string &reason) {
  // A good page resets the failure state. It restarts the 5 s plant-list check, restores the 120 s
  // refresh and leaves the failure page.
  FErrorPage = errorPage;
  if (!errorPage) {
    Timer2.start();
    FErrorCount = 0;
    Timer1.setInterval(120000);
    FFailedOver = false;
    HideFailure();
    return;
  }
  ++FErrorCount;
  // Failing servers are retried every 30 s while this interval holds.
  Timer1.setInterval(30000);
  ShowFailure(reason);
  if (FErrorCount < 1)
    return;
  FErrorCount = 0;
  // One hand-over per refresh period: when the next server fails too, its
  // error page stays until the refresh timer tries again.
  if (FFailedOver)
    return;
  int autoSel = LauncherIni->ReadInteger(LauncherSection, "AutoSelectServer", 1);
  TServerItem *next = FailoverServer(CurrentServerItem, autoSel);
  if (!next)
    return;
  // The handover changes CurrentServerItem and the global ActiveServer. readHost then builds the
  // address of the new server.
  FFailedOver = true;
  CurrentServerItem = next;
  ActiveServer = next->name.toStdString();
  std::string address = readHost();
  SetPanel(1, AddressWithoutQuery(address));
  FErrorPage = false;
  // The next address waits in FPendingAfterBlank. Until about:blank loads, OnLoadFinished ignores
  // load ends, so the failing server's error page cannot trigger a second handover.
  FPendingAfterBlank =
      address.empty() ? std::string("about:blank") : NavigationAddress(address, FRemoteAddrQuery);
  Timer1.stop();
  FBrowser->Stop();
  FBrowser->Navigate("about:blank");
}

void TMainForm::ShowFailure(const std::string &reason) {
  std::string server;
  if (CurrentServerItem) {
    // The caption is used, falling back to the name when the caption is empty, then ", plant
    // caption" is appended when there is a plant.
    server = (CurrentServerItem->caption.isEmpty() ? CurrentServerItem->name
                                                    : CurrentServerItem->caption)
                 .toStdString();
    if (CurrentServerItem->Factory)
      server += ", " + CurrentServerItem->Factory->caption.toStdString();
  }
  std::string address = AddressWithoutQuery(readHost());
  std::string why = reason.empty() ? std::string("сторінка не завантажилась") : reason;
  WriteLog("TMainForm: " + (server.empty() ? std::string("-") : server) + " " + address + " - " +
           why);
  auto same = [&](const TFailure &f) { return f.Address == address && f.Server == server; };
  // An earlier entry for the same server and address is dropped before the new one is appended. A
  // repeat therefore moves to the end with its latest reason: failures A, B, A leave B, A.
  FFailures.erase(std::remove_if(FFailures.begin(), FFailures.end(), same), FFailures.end());
  FFailures.push_back({server, address, why});
  // Server names, addresses and reasons are HTML-escaped before going into the rich-text label.
  auto esc = [](const std::string &t) { return Q(t).toHtmlEscaped(); };
  QString html = QStringLiteral("<h2>") + QString::fromUtf8("Сервер не відповідає") +
                 QStringLiteral("</h2><table cellspacing='0' cellpadding='4'><tr><th "
                                "align='left'>") +
                 QString::fromUtf8("Сервер") + QStringLiteral("</th><th align='left'>") +
                 QString::fromUtf8("Адреса") + QStringLiteral("</th><th align='left'>") +
                 QString::fromUtf8("Причина") + QStringLiteral("</th></tr>");
  for (const TFailure &f : FFailures)
    html += QStringLiteral("<tr><td><b>") + esc(f.Server.empty() ? "—" : f.Server) +
            QStringLiteral("</b></td><td>") + esc(f.Address) + QStringLiteral("</td><td>") +
            esc(f.Reason) + QStringLiteral("</td></tr>");
  html += QStringLiteral("</table><p>") +
          QString::fromUtf8("Наступна спроба — через 30 с. F5 — спробувати зараз, "
                            "F4 — вибрати інший сервер або адресу.") +
          QStringLiteral("</p>");
  FFailurePage->setText(html);
  FPageStack->setCurrentWidget(FFailurePage);
}

void TMainForm::HideFailure() {
  // The list covers only the failures since the last good page.
  FFailures.clear();
  FPageStack->setCurrentWidget(FBrowser->Widget());
}

void TMainForm::WebBrowserProgressChange(int progress, int progressMax) {
  try {
    TProgressStep s = ProgressStep(progress, progressMax);
    // Value may exceed 100 when progress passes the maximum. Once it passes the maximum by more
    // than 10, the load is stopped.
    if (s.ShowProgress) {
      FGauge->SetValue(s.Value);
      FGauge->SetTextFormat(PlainTextToFormat("Оновлення сторінки..."));
      if (s.StopBrowser)
        FBrowser->Stop();
    } else {
      // A report with no usable progress resets the bar and puts the usual caption back.
      FGauge->SetValue(0);
      UpdateGaugeCaption();
    }
  } catch (...) {
    // The gauge is only a display.
  }
}

bool TMainForm::WebBrowserBeforeNavigate2(const std::string &url, bool) {
  // Page requests get the version marker from the browser's request filter.
  if (!IsProgramLink(url))
    return true;
  // Two downloads would share one cancel flag: one program link at a time.
  if (FLinkInProgress) {
    WriteLog("TMainForm.WebBrowserBeforeNavigate2: a program is being fetched, link refused: " +
             url);
    // Returning false cancels the navigation in the browser.
    return false;
  }
  // The download processes messages: not inside the engine's callback.
  FLinkInProgress = true;
  QTimer::singleShot(0, this, [this, url] { HandleProgramLink(url); });
  return false;
}

void TMainForm::HandleProgramLink(const std::string &url) {
  // Runs on every way out of this function: it clears the flag and runs a plant-list check that
  // came in meanwhile, on the next event-loop turn.
  struct TFlagReset {
    TMainForm *Form;
    ~TFlagReset() {
      Form->FLinkInProgress = false;
      if (Form->FPlantCheckPending) {
        Form->FPlantCheckPending = false;
        QTimer::singleShot(0, Form, [f = Form] { f->Timer2Timer(); });
      }
    }
  } reset{this};
  try {
    StartProgramLink(url, FUserName, FPassword, TaskProgress.get());
  } catch (const std::exception &e) {
    WriteLogWithStack(std::string("TMainForm.WebBrowserBeforeNavigate2 ") + e.what());
  }
  // The gauge keeps the last step's text until the window next sets its caption.
}

void TMainForm::webUpdadeMenuClick() {
  // A manual refresh may hand over to another server again, and the address is read afresh.
  FFailedOver = false;
  std::string address = readHost();
  SetPanel(1, AddressWithoutQuery(address));
  FErrorPage = false;
  UpdateGaugeCaption();
  try {
    FBrowser->Stop();
    GoTo(address);
  } catch (const std::exception &e) {
    WriteLogWithStack(std::string("TMainForm.webUpdadeMenuClick ") + e.what());
  }
}

void TMainForm::SettingsMenuClick() {
  if (!IPListForm)
    return;
  // The page is stopped before the modal dialog so that no load finishes behind it.
  FBrowser->Stop();
  int mode = LauncherIni->ReadInteger(LauncherSection, "RemoteAddr", 0);
  FUserName = LauncherIni->ReadString(LauncherSection, "user", "");
  IPListForm->RedefineIPEdit->setText(
      Q(Trim(LauncherIni->ReadString(LauncherSection, "RedefineIP", ""))));
  IPListForm->SetConnectionIndex(mode);
  IPListForm->UserEdit->setText(Q(FUserName));
  IPListForm->PassEdit->setText(Q(FPassword));
  if (IPListForm->ShowModal() == mrOk) {
    try {
      if (ActiveServerItem && ActiveServerItem->Factory)
        LauncherIni->WriteString(
            LauncherSection, "CurrentServer",
            (ActiveServerItem->Factory->name + "." + ActiveServerItem->name).toStdString());
      CurrentServerItem = SelectCurrentServer();
      std::string over = IPListForm->RedefineIPEdit->text().trimmed().toStdString();
      // A connection index below 0 is stored as 0, automatic.
      int newMode = std::max(0, IPListForm->ConnectionIndex());
      FUserName = IPListForm->UserEdit->text().toStdString();
      FPassword = IPListForm->PassEdit->text().toStdString();
      LauncherIni->WriteString(LauncherSection, "RedefineIP", over);
      LauncherIni->WriteInteger(LauncherSection, "RemoteAddr", newMode);
      LauncherIni->WriteString(LauncherSection, "user", FUserName);
      // Passwords are never kept in this file, not even scrambled.
      if (LauncherIni->ValueExists(LauncherSection, "pass"))
        LauncherIni->DeleteKey(LauncherSection, "pass");
      // An empty password removes the stored one. A typed password is kept in the secret store
      // only when the dialog asks for it, and otherwise lasts for this run.
      if (FPassword.empty()) {
        SecretStoreDelete(SecretApplication, FUserName);
      } else if (IPListForm->FSavePassword) {
        std::string error;
        if (!SecretStorePut(SecretApplication, FUserName, FPassword, error)) {
          WriteLog("TMainForm.SettingsMenuClick: the password cannot be remembered (" + error +
                   ")");
          ShowInfoBox("Пароль не можна запам'ятати: сховище паролів недоступне.\rВін "
                      "діятиме до закриття програми.");
        }
      }
      std::string address = readHost();
      SetPanel(1, AddressWithoutQuery(address));
      SetPanel(4, FUserName);
      // Resets all failure state so the newly chosen server starts clean.
      FBrowser->Stop();
      FErrorPage = false;
      FErrorCount = 0;
      FFailedOver = false;
      GoTo(address);
      UpdateGaugeCaption();
    } catch (const std::exception &e) {
      WriteLogWithStack(std::string("TMainForm.SettingsMenuClick ") + e.what());
    }
  }
  // Runs after OK and after cancel: the refresh period restarts from the dialog's close.
  Timer1.stop();
  Timer1.start();
}

void TMainForm::help1Click() {
  // The help page is on the current portal, in the plant's language.
  OpenDocument(HelpAddress(readHost(), CurrentServerItem));
}

void TMainForm::LogSpeedButtonClick() {
  OpenDocument(GetLogFileName());
}

void TMainForm::exit3Click() {
  FCloseAllowed = true;
  close();
}

void TMainForm::CloseWithoutQuestion() {
  // An open settings dialog is cancelled first so that its modal wait ends before the window
  // closes.
  FCloseAllowed = true;
  if (IPListForm && IPListForm->isVisible())
    IPListForm->SetModalResult(mrCancel);
  close();
}

void TMainForm::closeEvent(QCloseEvent *e) {
  // Without FCloseAllowed, closing asks for confirmation, and any answer other than Yes keeps the
  // window open.
  if (!FCloseAllowed) {
    int answer = TranslatedMessageBox("Закрити додаток\r" + windowTitle().toStdString() + "?",
                                      ProgramFullPath(), MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) {
      e->ignore();
      return;
    }
  }
  TForm::closeEvent(e);
  // Closing the main window ends the event loop and with it RunLauncher's app.exec().
  if (e->isAccepted())
    QCoreApplication::quit();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event) {
  if (watched == FStatusBar && event->type() == QEvent::Resize) {
    StatusBar1Resize();
  } else if (event->type() == QEvent::KeyPress) {
    AppMessage(event);
    auto *k = static_cast<QKeyEvent *>(event);
    QWidget *w = qobject_cast<QWidget *>(watched);
    if (k->key() == Qt::Key_Escape && w && w->window() == this && FBrowser->Busy())
      FBrowser->Stop();
  }
  // The event is never consumed here; it always goes on to the base filter.
  return TForm::eventFilter(watched, event);
}

void TMainForm::AppMessage(QEvent *event) {
  // The key goes on as usual.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
    DownloadCancelled = true;
}

// ---------------------------------------------------------------- program


int RunLauncher(int argc, char **argv) {
  // The browser talks only to the portal.
  if (!getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
    setenv("QTWEBENGINE_CHROMIUM_FLAGS",
           "--disable-background-networking --disable-component-update", 1);
  // Chromium's sandbox cannot run as root.
  if (geteuid() == 0 && !getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // The attribute must be set before the application object is created.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  TScadaApplication app(argc, argv);
  OpenLauncherIni();
  StartShellUnits();
  // The launcher's own hint pause.
  HintLayer::SetHintPause(400);

  int rc = 0;
  {
    auto *main = CreateForm<TMainForm>();
    SetMainForm(main);
    IPListForm = CreateForm<TIPListForm>();
    // Called once both windows exist.
    KillOtherInstances("", nullptr);

    // SIGTERM closes the window the same way as the end of a session, without the question.
    InstallTermSignalHandler(main, [main] { main->CloseWithoutQuestion(); });
    main->showMaximized();
    rc = app.exec();
    // The list window goes first and its global is cleared, then the main window; the shell units
    // and the settings file are closed only after both are gone.
    delete IPListForm;
    IPListForm = nullptr;
    delete main;
  }
  StopShellUnits();
  CloseLauncherIni();
  return rc;
}
