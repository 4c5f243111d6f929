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
#include "mainform/ControlBarLayout.h"
#include "mainform/MainFormUnit.h"

#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QMdiArea;
class QMenu;
class QMenuBar;
class QTimer;
class TDockPanel;
class TTaskProgressBar;
class THWItem;
class TTag;
class TMainFormTagReceiver;
class TCopyDataServer;
class TGlobalSimulTagList;

// ------------------------------------------------------------------ seams
// The alarm sound player as the main window uses it; the player's unit
// installs it. Without one the window keeps the two settings itself.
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

  // IMultiFormMainWindow
  QWidget *MainWidget() override { return this; }
  QMdiArea *MDIClient() override { return FMDIClient; }
  QMenu *WindowMenu() override { return nullptr; }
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
