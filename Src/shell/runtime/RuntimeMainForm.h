// The runtime main window: TCustomMainForm, the base of every plant
// application's main window (settings, placement, reopened windows, the
// framework notices shown in the system tool bar, the delayed start-up step
// and the close question), and TRuntimeMainForm, the window ScadaRuntime
// builds in code. Windows and services of the higher subsystems (journals,
// login, user card, channel maps, the sound player) are reached through
// ShowFormOfClass and the hook tables below, which their units fill.
#pragma once

#include "forms/MultiForm.h"
#include "HWCoreSeams.h"
#include "ImgListUnit.h"
#include "mainform/ControlBarLayout.h"
#include "mainform/MainFormUnit.h"

#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QMdiArea;
class QMenu;
class QMenuBar;
class QMdiSubWindow;
class QTimer;
class TDockPanel;
class TTaskProgressBar;
class THWItem;
class TTag;
class TMainFormTagReceiver;
class TCopyDataServer;
class TScadaMedia;
class TGlobalSimulTagList;
class TCustomFolder;
class TTrandFolder;
class TItemList;

// ------------------------------------------------------------------ seams
// The alarm sound player as the main window uses it. The main window creates
// and installs its own (a TScadaMedia) when none is installed; without one
// the two settings are kept here.
class IMainFormSound {
public:
  virtual ~IMainFormSound() = default;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool on) = 0;
  virtual int SoundPlayPriority() const = 0;
  virtual void SetSoundPlayPriority(int priority) = 0; // the player clamps it to 1..10
  virtual void DownloadSoundFiles() = 0;
};
void SetMainFormSound(IMainFormSound *player);
IMainFormSound *MainFormSound();

// What the main window reads of the station client that WM_SERVER_CONNECT
// announces; the client implements it next to its QObject.
class IStationClientInfo {
public:
  virtual ~IStationClientInfo() = default;
  virtual std::string Host() const = 0;
  virtual uint64_t BytesReceived() const = 0;
  virtual int32_t TimeOut() const = 0;
};

// One table per subsystem; every entry is empty until its unit installs it.
struct TOperatorHooks { // users and their windows
  // The command-line login: true when the user exists and the password fits.
  std::function<bool(const std::string &user, const std::string &password)> Login;
  std::function<bool(bool lockMode)> ShowLogin;
  std::function<void(QWidget *userLabel)> ShowUserCard;
  std::function<void()> CloseUserCard;
  std::function<bool()> UserCardOpen;
  std::function<void(bool allowed)> SetEditAllowed;
  std::function<void(TMessage &message)> ChatMessage;
};
struct TDeviceHooks { // device monitors and the station client
  std::function<void()> RefreshDevGroupViews;
  // Called right after a successful login (the command line, the login
  // window) with the typed password, for the station client's announcement.
  std::function<void(const std::string &password)> StationPassword;
};
struct TChannelHooks { // the analog input and output channel windows
  std::function<void()> BuildInputMap;
  std::function<void()> BuildOutputMap;
  std::function<void()> ResetMaps;
  // Whether the tag is on an analog input (output) channel, with its name.
  std::function<bool(TTag *tag, std::string &channelName)> AnalogInputChannelName;
  std::function<bool(TTag *tag, std::string &channelName)> AnalogOutputChannelName;
};
struct TConfigHooks { // the configuration windows
  std::function<bool()> CloseQuery; // all open configuration windows agree
};
TOperatorHooks &OperatorHooks();
TDeviceHooks &DeviceHooks();
TChannelHooks &ChannelHooks();
TConfigHooks &ConfigHooks();

// The remote-control window (TManualCtrlForm) as the main window drives it.
class IManualControlWindow {
public:
  virtual ~IManualControlWindow() = default;
  // The compact form for tag at control (nil: where the window is).
  virtual void ShowManualControl(TTag *tag, QWidget *control) = 0;
  virtual void SetManualControlFullMode() = 0;
};
// The trend chart (TTrand) as the main window's trend commands fill it.
class ITrandChart {
public:
  virtual ~ITrandChart() = default;
  virtual void SetCaption(const std::string &caption) = 0;
  virtual double AxisLeftMin() const = 0;
  virtual double AxisLeftMax() const = 0;
  virtual void SetAxisLeftMin(double value) = 0;
  virtual void SetAxisLeftMax(double value) = 0;
  virtual int SeriesCount() const = 0;
  virtual std::string SeriesName(int index) const = 0;
  // A new series of tag; a tag that has one gets that one updated.
  virtual void AddTagSeries(TTag *tag, TColor color, double offset, double scale) = 0;
  virtual TColor NextSeriesColor() const = 0;
  virtual void LoadFromTrandFolder(TTrandFolder *folder) = 0; // nil: nothing
  virtual bool LoadSetupFile(const std::string &name) = 0;
  virtual void SetFromArchive(bool on) = 0;
};
// The trend window (TTrandForm, a registered window class) around its chart.
class ITrandWindow {
public:
  virtual ~ITrandWindow() = default;
  virtual ITrandChart *Chart() = 0;
  // The mimic window whose "Графік" entries opened it.
  virtual void SetMnemoForm(QWidget *mnemo) = 0;
  virtual void ApplyUserSettings() = 0;
};
// The trend folder of a path below the trends root: the folder of the trend
// link at that path, else the trend folder at it; else tag gets the tag of
// that name and the result is the folder of its first trend link, depth
// first. Nil (tag nil) without a system device or for an empty path.
TTrandFolder *FindTrandFolder(const std::string &path, TTag *&tag);
// A chart's setup file named after its first series: "\" and "/" as "_".
std::string TrandSetupFileName(const std::string &seriesName);
// The first folder below the recipes root, depth first, that links tag.
TCustomFolder *FindReceptFolder(TTag *tag);
// The recipe window base (TReceptCustomForm) as the settings command binds a
// window of a descending class to a tag and its folder.
class IReceptCustomForm {
public:
  virtual ~IReceptCustomForm() = default;
  virtual void BindFolder(THWItem *item, THWItem *folder, bool warnIfMissing) = 0;
};
// The trend's Y range: an empty one (max 0 = min) takes the tag's
// ValueLow..ValueHigh when high > low, else 0..100.
void TrandRange(double valueLow, double valueHigh, bool haveTag, double &minY, double &maxY);

// The main window's journal and settings windows, opened by class name. A
// class nobody registered logs one line and opens nothing.
constexpr const char *kFailureJournalClass = "TErrorForm";
constexpr const char *kWarningJournalClass = "TWarnForm";
constexpr const char *kInfoJournalClass = "TInfoForm";
constexpr const char *kSettingsFormClass = "TReceptForm";
TForm *ShowFrameworkForm(const std::string &className, int instance, bool show);

// ------------------------------------------------------------ pure pieces
// The message label's background: c + (bar - c) * 92 / 100 per component.
TColor BlendAlarmBackground(TColor color, TColor bar);
// One clock step of the label counter; shown gets whether the label shows.
int StepAlarmCounter(int tag, bool &shown);
// "hh nn " of t with the blinking colon.
std::string ClockText(TDateTime t);
// The clock hint for an offset in seconds and in days.
std::string ClockHint(int offsetSeconds, double offsetDays);
// The WM_STATUS_TEXT text after its flag byte; host for the access error.
std::string StatusText(const std::string &raw, const std::string &host);
// A server page's address: "/x" → base + "/x"; "R/x" → base + "/" + plant +
// "/www/x"; any other x → base + "/" + plant + "/" + x.
std::string ServerPageUrl(const std::string &path, const std::string &base,
                          const std::string &plant);
// The proposed screenshot name: the caption with / \ : * ? < > " | as "_",
// then " YYMMDD_HHNN" of t.
std::string ScreenshotBaseName(const std::string &caption, TDateTime t);
// The topmost control at a global point, the ones transparent for the mouse
// and the disabled ones included.
QWidget *FindControlAt(QPoint globalPos);
// The ManualCtrl flag of control (a label, gauge, image, lamp or speed
// button, or a widget inside one) and the tag bound at the global point;
// false for other controls.
bool GetControlManualCtrl(QWidget *control, QPoint globalPos, TTag *&tag);

// ------------------------------------------------------------- the window
class TCustomMainForm : public TCustomMultiForm,
                        public TCustomMainFormSeam,
                        public IMultiFormMainWindow,
                        public IExchangeOwner {
  Q_OBJECT
public:
  explicit TCustomMainForm(QWidget *parent = nullptr);
  ~TCustomMainForm() override;
  void AfterConstruction() override;

  // The virtual operations, in their order.
  virtual void UpdateMenus();
  virtual void ShowHelp() {}
  virtual void LoadSettings();
  virtual void RestoreWindows();
  virtual void SaveSettings();
  virtual bool RememberFormVisible(TForm *) { return true; }
  bool IsConfigurator() const override { return false; }
  virtual TForm *OpenFormByName(const std::string &name);
  virtual void ApplyMainFont(QWidget *control);
  virtual void StartupComplete() {}

  void LoadPlacement(const std::string &section) override;
  void SavePlacement(const std::string &section) override;

  // The seam: temporary texts vanish after 9 ticks, the others flash 7.
  void ShowToolBarAlarm(const std::string &text, bool show, TColor color, bool temporary) override;
  bool CheckLogin();

  // The journals and the settings window, as their commands open them.
  TForm *ShowFailureJournal();
  TForm *ShowWarningJournal();
  TForm *ShowInfoJournal();
  TForm *ShowSettingsForm();
  // The sound command: the player on or off, the tool bar's sound button
  // following it.
  void SoundCommand(bool on);

  // The commands other windows call (MainFormCommands.cpp). The server page
  // of a path and any address open with the desktop's opener; an address
  // beginning with "-" is refused.
  void OpenServerPage(const std::string &path);
  void OpenUrl(const std::string &url);
  // The message journal of the mimic context menu (TAlarmForm2).
  TForm *ShowAlarmJournal();
  // The login dialog when a users database exists and the user is not
  // locked, then the broadcast to every form.
  void ChangeUser();
  // The active window's picture saved as PNG through the save dialog.
  void SaveScreenshot();
  // The shortcut "Ctrl+Alt+G".
  static bool IsScreenshotKey(int key, Qt::KeyboardModifiers modifiers);
  // The application-wide key watcher (an event filter that never consumes).
  bool KeyboardHook(QObject *watched, QEvent *e);
  // Ctrl over a control with ManualCtrl opens remote control compact at it
  // (Ctrl released: hidden); Shift over a simulated tag opens the
  // simulated-value dialog.
  void HandleControlKey(QWidget *control, int key, Qt::KeyboardModifiers modifiers);
  void InstallKeyboardHook();
  // The mimic windows' seam to this window (MainFormCommands.cpp).
  void InstallMnemoSeam();
  // The remote-control window: right 8, else the message label's refusal.
  void RemoteControl(TTag *tag);
  // The trend of the tag under a point (screen) of a mimic's component, in
  // the mimic's trend window or a new one (MainFormTrends.cpp).
  void ShowTrand(QWidget *mnemo, QObject *component, int x, int y, double minY, double maxY,
                 bool newWindow);
  // The trend of a trend folder, a tag or a list of items (the path is then
  // ignored), in the caller's window or a new one it then holds.
  void TrandFromPath(const std::string &path, QPointer<TForm> *window, const TItemList *items);
  // The settings window of tag's recipe folder: the folder's own window
  // class when it names one, else the shared one, bound to tag and folder.
  void ShowSettingsWindow(TTag *tag);
  // The framework's commands in the plant menu (MainFormMenus.cpp): the
  // parts built once on the first run, the server commands' visibility on
  // every run. A command by its caption.
  void BuildFrameworkMenus();
  QAction *FindCommand(const QString &caption) const;
  QMenu *WindowsMenu() const { return FWindowsMenu; }
  // The menus' images (MainFormWindows.cpp). An index of the shared 24-pixel
  // list: its icon copied once into the main menu's own list, the index
  // there; outside the shared list -1 below 1000, else index - 1000 (an
  // index of the menu's own list); -1 without a main menu or on an error.
  int MenuImageIndex(int index);
  TImageList *MenuImages() const { return FMenuImages.get(); }
  // The tool bar's disabled images: a grey copy of the menu's list, made
  // after the menus are built while the tool bar has a parent.
  TImageList *DisabledMenuImages() const { return FDisabledMenuImages.get(); }
  // "Системний лог": with Ctrl held the message log window; otherwise the
  // crash report (when there is one) with the viewer of the setting
  // "CrashReportViewer" (section "Настройки") or the desktop's opener, then
  // the log file with the opener.
  void ShowSystemLog();
  // "Закрити все": every MDI child freed, each on its own, then the runtime
  // tool windows closed.
  void CloseAllWindows();
  // A window entry of "Вікна": its window shown, restored and focused.
  void ActivateWindowEntry(QAction *entry);
  // The entry of the activated MDI child checked, every other one cleared.
  void CheckWindowEntries(QMdiSubWindow *active);
  // "Відключити всіх користувачів" / "Рестарт конфігурації": right 0x40
  // asked again, the question, then the station client's flag.
  void ServerCommand(bool disconnect, bool ask);
  void UsersAdministration();
  // The menu items follow enable and the rights, the help items stay
  // enabled; then every form gets WM_FORM_BROADCAST.
  LRESULT BroadcastToForms(WPARAM enable) override;

  // IMultiFormMainWindow
  QWidget *MainWidget() override { return this; }
  QMdiArea *MDIClient() override { return FMDIClient; }
  QMenu *WindowMenu() override { return FWindowsMenu; }
  // IExchangeOwner
  bool HasStationClient() const override { return !FClientSocket.isNull(); }
  bool HasExchangeDevice() const override { return !FExchangeDevice.isNull(); }

  // The end of the session (SIGTERM, the session manager): no question.
  void QueryEndSession();
  bool CloseRequested() const { return FCloseRequested; }
  void SetCloseRequested(bool v) { FCloseRequested = v; }
  virtual bool CloseQuery();

  QTimer *Timer1() const { return FTimer1; }
  QTimer *Timer2() const { return FTimer2; }
  QTimer *StartupTimer() const { return FStartupTimer; }
  TSystemToolBar *SystemToolBar() const { return FControls.ToolBar; }
  TDateTimePanel *DateTimePanel() const { return FControls.DateTimePanel; }
  TDateTimeLabel *DateTimeLabel() const;
  TExchangeIndicator *ExchangeIndicator() const;
  TSplashScreen *SplashScreen() const { return FSplashScreen; }
  // The simulation switch tags; every UpdateMenus empties the list.
  TGlobalSimulTagList *SimulTags() const { return FSimulTags.get(); }
  TTaskProgressBar *TaskProgress() const { return FTaskProgress.get(); }
  // The player this window created and installed; nil when another was
  // installed before it.
  TScadaMedia *SoundPlayer() const;
  QWidget *ControlBar() const { return FControlBar; }
  QMenuBar *MainMenu() const { return FMenuBar; }
  QMenu *FindMenu(const QString &name) const;
  QMenu *SystemMenu() const { return FSystemMenu; }
  TDockPanel *DockPanel(int index) const { return FDockPanels[index]; } // left, right, top, bottom
  const std::string &ConfigText() const { return FConfigText; }
  QObject *ClientSocket() const { return FClientSocket; }
  THWItem *ExchangeDevice() const;
  bool ShowExchangeIndicator() const { return FShowExchangeIndicator; }
  void SetShowExchangeIndicator(bool on);

  // The user-settings values LoadSettings read.
  struct TUserSettings {
    bool ShowNotify = false, ShowWarning = false, ShowError = false;
    int MessagesJournal = 1, EventsJournal = 1, Settings = 1, RemoteControl = 1;
    bool JournalsCurrentDate = true, DragDropTrend = true;
  };
  static const TUserSettings &UserSettings();
  // The next moments an alarm may open a journal (GetTickMs).
  static int64_t NextInfoMoment();
  static int64_t NextAlarmMoment();

  // The alarm step of one tag change (GUI thread); the values as sent.
  void AlarmStep(TTag *tag, int alarm, double value, int quality, const std::string &name);
  // The member of the global tag-listener list (any thread).
  TMessageReceiver *TagReceiver() const;
  // Alarm steps run so far in this process.
  static uint64_t AlarmStepCount();
  // The user label's mouse-move handler (null control: close the card).
  void UserLabelMouseMove(QWidget *control, QPoint pos);

protected:
  void WndProc(TMessage &Message) override;
  void closeEvent(QCloseEvent *e) override;
  void moveEvent(QMoveEvent *e) override;
  // Builds the window's own controls once its design (menus, control bar)
  // exists: the runtime window calls it at the end of its constructor.
  void CreateControls();
  void AfterStartup();

private:
  QAction *MakeCommand(const char *caption, int image, const char *name = nullptr);
  void BindButton(TSystemButton button, QAction *action);
  TForm *ShowKindJournal(const char *className, const char *log, const char *caption);
  std::string FLastScreenshotFolder;
  QObject *FKeyHook = nullptr; // a child; removes itself from the application
  bool FCtrlFlag = false, FShiftFlag = false; // absorb the keys' auto-repeat
  QPointer<TForm> FRemoteControlForm;
  QObject *FMnemoSeam = nullptr; // a child
  QMenu *FWindowsMenu = nullptr;
  // The command's icon from the menu's list (the disabled look from the grey
  // copy); its "MenuImageIndex" property gets the menu's index.
  void SetCommandImage(QAction *action, int image);
  // After building: the tool bar's grey copy and the menus' shared drawing.
  void ApplyMenuImages();
  std::unique_ptr<TImageList> FMenuImages, FDisabledMenuImages;
  std::map<int, int> FMenuImageCopies; // shared index -> the menu list's index
  QAction *FServerSeparator = nullptr;
  void Tick(WPARAM counter);
  void StartDone();
  void StatusTextNotice(TMessage &m);
  void UserCardTimer();
  void ApplyHintLevels();
  void RegisterLists();
  TVDevice *FindExchangeDevice(THWItem *root) const;

  std::array<TDockPanel *, 4> FDockPanels{};
  QTimer *FTimer1 = nullptr;
  QTimer *FTimer2 = nullptr;
  QTimer *FStartupTimer = nullptr;
  QPoint FUserCardMouse{-1, -1};
  QPointer<QObject> FClientSocket;
  QPointer<QObject> FExchangeDevice;
  QMenu *FSystemMenu = nullptr, *FTechMenu = nullptr, *FTrandsMenu = nullptr,
        *FViewMenu = nullptr, *FHlpMenu = nullptr;
  TSplashScreen *FSplashScreen = nullptr;
  std::string FConfigText;
  bool FShowExchangeIndicator = true;
  bool FCloseRequested = false;
  QWidget *FControlBar = nullptr;
  TMainFormControls FControls;
  std::unique_ptr<TTaskProgressBar> FTaskProgress;
  std::unique_ptr<TMainFormTagReceiver> FTagReceiver;
  std::unique_ptr<IMainFormSound> FSound; // its own player (see SoundPlayer)
  std::unique_ptr<TGlobalSimulTagList> FSimulTags;
  bool FClockEnabled = false;
  bool FListsJoined = false;
  bool FLoadingPlacement = false;

protected:
  QMenuBar *FMenuBar = nullptr;
  QMdiArea *FMDIClient = nullptr;
};

// The framework's gate to the main window: nil under another main form.
TCustomMainForm *GetCustomMainForm();

// ScadaRuntime's window, built in code: the five menus, a TControlBar named
// "ControlBar" and an MDI client area in the align layout.
class TRuntimeMainForm : public TCustomMainForm {
  Q_OBJECT
public:
  explicit TRuntimeMainForm(QWidget *parent = nullptr);
  // Called once from the 300 ms start-up step.
  void StartupComplete() override;
  int StartupCompleteCount() const { return FStartupCount; }
  std::function<void()> OnStartupComplete;

private:
  int FStartupCount = 0;
};

// The named windows another copy may ask for, over a user-only local socket
// "<ProgramName>.sock" in the runtime folder: one UTF-8 name (at most 255
// bytes) per connection, from a peer of the same uid, opening only
// registered classes (OpenFormByName).
class TCopyDataServer : public QObject {
  Q_OBJECT
public:
  explicit TCopyDataServer(TCustomMainForm *form);
  ~TCopyDataServer() override;
  bool Listening() const;
  std::string SocketPath() const;

private:
  void Accept();
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
// Sends a window name to a running copy; true when it was delivered.
bool SendOpenFormRequest(const std::string &socketPath, const std::string &name);
// The socket path of this program's copy.
std::string CopyDataSocketPath();
