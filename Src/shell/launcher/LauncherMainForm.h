// The launcher's main window: the chosen server's portal in the embedded
// browser above a status bar (version, address, F1/F4/F5/Log buttons, the
// progress gauge, the user's name); page refresh, failover to the plant's
// next server, the plant-list check, help, log, closing and the settings
// dialog over the list window. What it computes (addresses, the status-bar
// layout, the failover's next server, progress steps) are functions below.
#pragma once

#include "gui/Forms.h"
#include "launcher/Browser.h"
#include "launcher/ProgramStart.h"
#include "launcher/TaskProgressBar.h"
#include "net/FactoryParser.h"

#include <QRect>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QStackedLayout;
class QToolButton;
class QTreeWidget;
class TLauncherGauge;
class TIPListForm;

extern const char *const LauncherVersion; // "2.1"

// ------------------------------------------------------------ pure pieces
// The portal address of server in connection mode (0 automatic, 1 local
// network, 2 Internet): the server's address, replaced by a trimmed non-empty
// override, with "http://" in front unless it has it (any case). Raises what
// FormatServerAddress raises. Without a server: the trimmed override as it is.
std::string PortalAddress(const TServerItem *server, int mode, const std::string &redefineIP);
// "&RemoteAddr=" + (mode - 1) for modes 1 and 2, else "".
std::string RemoteAddrQuery(int mode);
// The address the browser is sent to: marker and RemoteAddr before any fragment.
std::string NavigationAddress(const std::string &address, const std::string &remoteAddrQuery);
// The address as panel 1 shows it: without its query.
std::string AddressWithoutQuery(const std::string &address);
// The help page.
std::string HelpAddress(const std::string &address, const TServerItem *server);

struct TStatusBarLayout {
  std::array<int, 5> PanelWidths{};
  std::array<QRect, 4> Buttons; // F1, F4, F5, Log
  QRect Gauge;
};
TStatusBarLayout LayoutStatusBar(int barWidth, int barHeight,
                                 const std::array<int, 4> &buttonWidths,
                                 std::array<int, 5> panelWidths = {75, 190, 170, 200, 170});

// The server after current in its plant (cyclic) when the failover may move:
// automatic choice 1, a plant with two or more servers; null otherwise.
TServerItem *FailoverServer(const TServerItem *current, int autoSelectServer);

struct TProgressStep {
  bool ShowProgress = false; // else value 0 and the usual caption
  double Value = 0;
  bool StopBrowser = false;
};
TProgressStep ProgressStep(int progress, int progressMax);

// The server node "plant.server" in the list window's tree; plants are
// collapsed, the match selected, the last match wins.
TServerItem *SelectServerNode(QTreeWidget *tree, const std::string &key);

// ------------------------------------------------------------- the window
class TMainForm : public TForm {
  Q_OBJECT
public:
  // browser: the browser to use (the window takes it); null creates the
  // WebEngine one.
  explicit TMainForm(TBrowser *browser = nullptr);
  ~TMainForm() override;

  std::string readHost();
  void NavigateHome();
  TServerItem *SelectCurrentServer();
  void UpdateGaugeCaption();
  void FormShow();
  void Timer1Timer();
  void Timer2Timer();
  void WebBrowserDocumentComplete();
  void WebBrowserDownloadComplete(bool errorPage, const std::string &reason = {});
  void WebBrowserProgressChange(int progress, int progressMax);
  bool WebBrowserBeforeNavigate2(const std::string &url, bool mainFrame);
  void webUpdadeMenuClick();
  void SettingsMenuClick();
  void help1Click();
  void LogSpeedButtonClick();
  void exit3Click();
  // The session ends or SIGTERM came: close without the question.
  void CloseWithoutQuestion();
  void StatusBar1Resize();

  TBrowser *Browser() const { return FBrowser; }
  TLauncherGauge *Gauge() const { return FGauge; }
  QWidget *StatusBar() const { return FStatusBar; }
  QString PanelText(int index) const;
  QTimer Timer1, Timer2;
  bool ErrorPage() const { return FErrorPage; }
  // The page of ours shown in place of the browser while no server answers:
  // each server tried since the last good page, its address and what failed.
  QLabel *FailurePage() const { return FFailurePage; }
  const std::string &UserName() const { return FUserName; }
  const std::string &Password() const { return FPassword; }
  void SetPassword(const std::string &p) { FPassword = p; }
  bool CloseAllowed() const { return FCloseAllowed; }
  // The taskbar indicator of this window (maximum 100, no progress shown).
  std::unique_ptr<TTaskProgressBar> TaskProgress;
  // The display DownloadProgress drives (its Task is TaskProgress).
  TProgressView &ProgressView();
  // A program link is being handled: further program links are refused and
  // the plant-list check waits.
  bool LinkInProgress() const { return FLinkInProgress; }
  // Esc anywhere in the application: the running download stops.
  void AppMessage(QEvent *event);

protected:
  void showEvent(QShowEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void OnLoadFinished(const std::string &url, TLoadEnd end);
  void GoTo(const std::string &address);
  void SetPanel(int index, const std::string &text);
  void HandleProgramLink(const std::string &url);
  void ShowFailure(const std::string &reason);
  void HideFailure();

  bool FCloseAllowed = false;
  std::string FRemoteAddrQuery;
  std::string FUserName;
  std::string FPassword;
  bool FErrorPage = false;
  int FErrorCount = 0;
  // A failover was made in this refresh period: a failing next server waits
  // for the refresh instead of handing on at once, so that a plant whose
  // servers all refuse is retried every 30 s and not in a tight loop.
  bool FFailedOver = false;
  struct TFailure {
    std::string Server, Address, Reason;
  };
  std::vector<TFailure> FFailures; // since the last good page, one per address
  bool FShown = false;
  std::string FPendingAfterBlank; // the failover's next address, sent once about:blank loaded
  bool FLinkInProgress = false;
  bool FPlantCheckPending = false; // the plant-list check came during a program link
  TProgressView FProgressView;

  TBrowser *FBrowser = nullptr;
  QStackedLayout *FPageStack = nullptr;
  QLabel *FFailurePage = nullptr;
  QWidget *FStatusBar = nullptr;
  std::array<QLabel *, 5> FPanels{};
  std::array<QToolButton *, 4> FButtons{};
  TLauncherGauge *FGauge = nullptr;
};

extern TMainForm *MainFormInstance;
extern std::atomic<bool> DownloadCancelled;

// The program: settings file, application settings, windows, message loop.
int RunLauncher(int argc, char **argv);
