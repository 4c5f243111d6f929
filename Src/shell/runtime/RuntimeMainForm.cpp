/*
 * Runs the runtime's main window. It installs the alarm sound player and the hook tables other
 * units fill, watches tag changes for alarms, drives the toolbar notice, clock and exchange
 * indicator on each tick message, and routes the runtime's window messages. Start-up runs in
 * order: the constructor loads settings and joins the notify, tag and clock lists; WM_START_DONE
 * calls StartDone, whose single-shot timer runs AfterStartup 300 ms later to enable the menus and
 * controls left disabled until then. User settings, journal throttling moments and hint levels are
 * file-level state shared by every instance. The copy-data server lets another process of the same
 * user open a window by name over a local socket.
 */
#include "runtime/RuntimeMainForm.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "ScadaSync.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVDevice.h"
#include "forms/AlignLayout.h"
#include "forms/DockPanelsUnit.h"
#include "forms/MnemoFormUnit.h"
#include "launcher/TaskProgressBar.h"
#include "messages/MessagesUnit.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "sound/ScadaMedia.h"
#include "runtime/MnemoPopup.h"
#include "runtime/SplashUnit.h"
#include "system/PlatformOS.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMdiArea>
#include <QMenuBar>
#include <QMoveEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// ------------------------------------------------------------------ seams

namespace {

// The two sound settings while no player is installed.
class TNoSound : public IMainFormSound {
public:
  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool on) override { FEnabled = on; }
  int SoundPlayPriority() const override { return FPriority; }
  // Out-of-range priorities are pulled into 1 to 10: 0 becomes 1 and 15 becomes 10.
  void SetSoundPlayPriority(int p) override { FPriority = std::clamp(p, 1, 10); }
  void DownloadSoundFiles() override {}

private:
  bool FEnabled = false;
  int FPriority = 10; // the player's own default: every event sounds
};

// The main window's own player: the two settings live in it.
class TMainFormPlayer : public IMainFormSound {
public:
  bool Enabled() const override { return FMedia.Enabled(); }
  void SetEnabled(bool on) override { FMedia.SetEnabled(on); }
  int SoundPlayPriority() const override { return FMedia.SoundPlayPriority(); }
  void SetSoundPlayPriority(int p) override { FMedia.SetSoundPlayPriority(p); }
  void DownloadSoundFiles() override { FMedia.DownloadSoundFiles(); }
  TScadaMedia *Media() { return &FMedia; }

private:
  TScadaMedia FMedia;
};

TNoSound gNoSound;
// Null until a player is installed; MainFormSound then answers with gNoSound, so its callers never
// get null.
IMainFormSound *gSound = nullptr;
// The hook tables start empty, and every call site in this file tests a member before calling it.
TOperatorHooks gOperatorHooks;
TDeviceHooks gDeviceHooks;
TChannelHooks gChannelHooks;
TConfigHooks gConfigHooks;

// Shared by every instance; UserSettings and the two moment getters read them without an object.
TCustomMainForm::TUserSettings gSettings;
int64_t gNextInfoMoment = 0;
int64_t gNextAlarmMoment = 0;
bool gHelpLevel1 = true, gHelpLevel2 = true;
std::atomic<uint64_t> gAlarmSteps{0};

const char *const kSettingsSection = "Настройки";

} // namespace

void SetMainFormSound(IMainFormSound *player) {
  gSound = player;
}
IMainFormSound *MainFormSound() {
  return gSound ? gSound : &gNoSound;
}
TOperatorHooks &OperatorHooks() {
  return gOperatorHooks;
}
TDeviceHooks &DeviceHooks() {
  return gDeviceHooks;
}
TChannelHooks &ChannelHooks() {
  return gChannelHooks;
}
TConfigHooks &ConfigHooks() {
  return gConfigHooks;
}

// An unregistered class name is logged and gives null instead of reaching ShowFormOfClass.
TForm *ShowFrameworkForm(const std::string &className, int instance, bool show) {
  if (!IsFormClassRegistered(className)) {
    WriteLog("Вікно " + className + " не зареєстроване");
    return nullptr;
  }
  return ShowFormOfClass(className, instance, show);
}

// ------------------------------------------------------------ pure pieces

TColor BlendAlarmBackground(TColor color, TColor bar) {
  const TColor c = ColorToRGB(color), b = ColorToRGB(bar);
  // Moves each channel 92% of the way from the alarm colour to the bar colour. A channel of 200
  // against 240 gives 200 + 40*92/100 = 236, and the result never exceeds 255.
  auto mix = [](int c, int b) { return std::min(255, c + (b - c) * 92 / 100); };
  return RGBToColor(mix(GetRValue(c), GetRValue(b)), mix(GetGValue(c), GetGValue(b)),
                    mix(GetBValue(c), GetBValue(b)));
}

// The counter lives in the error label's tag. From 8 it counts down, shown on odd values and
// hidden on even ones, until it rests at 1, shown for good. A negative value counts up, shown
// until it reaches 0, so -10 shows for nine steps. 0 hides.
int StepAlarmCounter(int tag, bool &shown) {
  if (tag == 1) {
    shown = true;
  } else if (tag > 1) {
    --tag;
    shown = (tag & 1) != 0;
  } else if (tag < 0) {
    ++tag;
    shown = tag != 0;
  } else {
    shown = false;
  }
  return tag;
}

std::string ClockText(TDateTime t) {
  std::string text = FormatDateTime("hh nn ", t);
  // The whole seconds of the time, rounded half to even, pick the character at position 2 of "hh
  // nn ": ":" on even seconds, a blank on odd ones, so the colon blinks.
  const double secs = RoundHalfEven(t * 86400.0);
  if (text.size() > 2)
    text[2] = std::fmod(secs, 2.0) == 0 ? ':' : ' ';
  return text;
}

std::string ClockHint(int offsetSeconds, double offsetDays) {
  if (offsetSeconds == 0)
    return "Системний час";
  // The sign comes from the day fraction and the magnitude is formatted as a time; an offset of
  // -90 seconds gives "- 00:01:30".
  return Format("Системний час сервера \r\rЗсув часу сервер-клієнт: \r%s%s",
                std::string(offsetDays > 0 ? "+ " : "- "),
                FormatDateTime("hh:nn:ss", std::fabs(offsetDays)));
}

std::string StatusText(const std::string &raw, const std::string &host) {
  if (raw.empty())
    return raw;
  // The flag is one code point (1, 2, 3 or 255): one byte, or two in UTF-8.
  const auto first = static_cast<unsigned char>(raw[0]);
  size_t len = 1;
  unsigned code = first;
  // A lead byte of the form 110xxxxx starts a two-byte UTF-8 sequence; the bytes C3 BF give 255.
  if ((first & 0xE0) == 0xC0 && raw.size() >= 2) {
    len = 2;
    code = ((first & 0x1F) << 6) | (static_cast<unsigned char>(raw[1]) & 0x3F);
  }
  std::string text = raw.substr(len);
  // Of the flags listed, only 255 has bit 7 set and gets the access-error line with the host; 1, 2
  // and 3 pass the text through unchanged.
  if (code & 0x80)
    text = Format("Помилка доступу до серверу %s\r%s", host, text);
  return text;
}

// ---------------------------------------------------- tag-listener receiver

// Joins the global tag-listener list: every tag's change comes here in the
// changing thread; only alarm tags go on to the window, by guarded reference.
class TMainFormTagReceiver : public TMessageReceiver {
public:
  explicit TMainFormTagReceiver(TCustomMainForm *form) : FForm(form), FRegistration(this) {}
  bool ThreadSafeDispatch() const override { return true; }
  void Dispatch(TMessage &m) override {
    // Other messages, null tag pointers and non-alarm tags are dropped here, in the changing
    // thread.
    if (m.Msg != WM_TAG_CHANGED || !m.WParam)
      return;
    auto *tag = reinterpret_cast<TTag *>(m.WParam);
    const TTagAlarm alarm = tag->Alarm();
    if (alarm == taNoAlarm)
      return;
    // Value and quality are read now, so the step shows this change rather than the tag's state
    // when the GUI thread gets to it.
    const double value = tag->Value();
    const int quality = tag->Quality();
    QPointer<TTag> guard(tag);
    QPointer<TCustomMainForm> form = FForm;
    auto step = [form, guard, alarm, value, quality] {
      if (form && guard)
        form->AlarmStep(guard, alarm, value, quality, GetParentedName(guard));
    };
    // On the GUI thread the step runs at once; from other threads it is queued to the window's
    // thread. The queued step is skipped if the window or the tag is gone by the time it runs.
    if (IsGUIThread())
      step();
    else
      QMetaObject::invokeMethod(FForm, step, Qt::QueuedConnection);
  }
  TTagListenerRegistration &Registration() { return FRegistration; }

private:
  TCustomMainForm *FForm;
  TTagListenerRegistration FRegistration;
};

// ------------------------------------------------------------- the window

TCustomMainForm::TCustomMainForm(QWidget *parent) : TCustomMultiForm(parent) {
  // Its own alarm sound player, unless one is installed already.
  if (!gSound) {
    // The window owns and installs its player only when none is installed; otherwise FSound stays
    // null and the earlier player is kept.
    FSound = std::make_unique<TMainFormPlayer>();
    SetMainFormSound(FSound.get());
  }
  FSplashScreen = new TSplashScreen(this);
  FSimulTags = std::make_unique<TGlobalSimulTagList>();
  if (BackgroundImage())
    BackgroundImage()->SetDesignGrid(3);
  FTaskProgress = std::make_unique<TTaskProgressBar>(
      this, QDBusConnection::sessionBus().isConnected()
                ? std::make_unique<TDBusTaskbarBackend>(QDBusConnection::sessionBus(),
                                                        "application://ScadaRuntime.desktop")
                : nullptr);
  FTaskProgress->SetMax(100);
  FTaskProgress->SetState(TBS_None);
  WriteLog("");
  WriteLog("");
  WriteLog("Запуск " + os::ProgramFilePath());
  if (!IsConfigurator())
    setVisible(false);
  // Sound starts off; StartDone later sets it from the saved ScadaMedia value.
  MainFormSound()->SetEnabled(false);
  const int interval = GUIClass ? GUIClass->UpdateInterval : 1000;
  FTimer1 = new QTimer(this);
  FTimer1->setInterval(interval);
  connect(FTimer1, &QTimer::timeout, this, [] {
    if (gDeviceHooks.RefreshDevGroupViews)
      gDeviceHooks.RefreshDevGroupViews();
  });
  FTimer1->start();
  TAlignLayout::Install(this);
  const TAlign aligns[4] = {alLeft, alRight, alTop, alBottom};
  for (int i = 0; i < 4; ++i) {
    FDockPanels[i] = new TDockPanel(this, aligns[i], &TMultiForm::staticMetaObject, 3.0);
    FDockPanels[i]->OnDockDrop = [](TCustomMultiForm *) {};
    FDockPanels[i]->OnUnDock = [](TCustomMultiForm *) {};
  }
  FTimer2 = new QTimer(this);
  // The user-card timer runs at most every 500 ms, and only UserLabelMouseMove starts it.
  FTimer2->setInterval(std::min(500, interval));
  connect(FTimer2, &QTimer::timeout, this, &TCustomMainForm::UserCardTimer);
  FStartupTimer = new QTimer(this);
  FStartupTimer->setSingleShot(true);
  // StartDone starts it, so AfterStartup runs 300 ms after each StartDone.
  FStartupTimer->setInterval(300);
  connect(FStartupTimer, &QTimer::timeout, this, &TCustomMainForm::AfterStartup);
  FTagReceiver = std::make_unique<TMainFormTagReceiver>(this);
  // Comes last because it calls RegisterLists, which needs FTagReceiver.
  LoadSettings();
}

void TCustomMainForm::AfterConstruction() {
  TCustomMultiForm::AfterConstruction();
  InstallKeyboardHook();
  InstallMnemoSeam();
}

void TCustomMainForm::CreateControls() {
  for (QObject *o : findChildren<QObject *>()) {
    // The first child whose object name contains "ControlBar" hosts the controls; without one
    // FControlBar stays null.
    if (o->objectName().contains("ControlBar")) {
      FControlBar = qobject_cast<QWidget *>(o);
      break;
    }
  }
  FControls = CreateMainFormControls(this, FControlBar, FShowExchangeIndicator, this);
  if (FControls.DateTimePanel)
    FControls.DateTimePanel->setObjectName("DateTimePanel");
  if (TSystemToolBar *bar = FControls.ToolBar) {
    QPointer<TCustomMainForm> self(this);
    // The callback holds a guarded pointer, so it does nothing once the window is gone.
    bar->OnUserLabelMouseMove = [self](QPoint p) {
      if (self)
        self->UserLabelMouseMove(self->SystemToolBar()->UserLabel(), p);
    };
  }
  UpdateMenus();
  // The instrument address table of the mimic context menu: the table stays
  // empty without the resource.
  LoadIPDescriptionFile("Vexa", true, true);
}

TCustomMainForm::~TCustomMainForm() {
  // The key watcher and the mimic windows' seam call into this window: they
  // go first, before the base classes' destructors send their last events.
  delete FKeyHook;
  FKeyHook = nullptr;
  delete FMnemoSeam;
  FMnemoSeam = nullptr;
  // The MDI area and the window menu go after this body: their signals no
  // longer reach it.
  if (FMDIClient)
    disconnect(FMDIClient, nullptr, this, nullptr);
  if (FWindowsMenu)
    disconnect(FWindowsMenu, nullptr, this, nullptr);
  // Each list is left on its own: a failure in one must not leave this window
  // in another.
  if (IsGUIThread() && MultiFormMainWindow() == this)
    SetMultiFormMainWindow(nullptr);
  try {
    UnregisterNotifyListener(this);
  } catch (...) {
  }
  try {
    UnregisterClockListener(this);
  } catch (...) {
  }
  try {
    if (FTagReceiver)
      FTagReceiver->Registration().Reset();
  } catch (...) {
  }
  FTagReceiver.reset();
  // The player is uninstalled only if it is still the installed one, so a player installed later
  // stays.
  if (FSound && gSound == FSound.get())
    SetMainFormSound(nullptr);
  FSound.reset();
}

TScadaMedia *TCustomMainForm::SoundPlayer() const {
  auto *own = dynamic_cast<TMainFormPlayer *>(FSound.get());
  // Null when this window has no player of its own or another player has replaced it.
  return own && gSound == own ? own->Media() : nullptr;
}

TCustomMainForm *GetCustomMainForm() {
  return dynamic_cast<TCustomMainForm *>(MainForm());
}

const TCustomMainForm::TUserSettings &TCustomMainForm::UserSettings() {
  return gSettings;
}
int64_t TCustomMainForm::NextInfoMoment() {
  return gNextInfoMoment;
}
int64_t TCustomMainForm::NextAlarmMoment() {
  return gNextAlarmMoment;
}

TDateTimeLabel *TCustomMainForm::DateTimeLabel() const {
  return FControls.DateTimePanel ? FControls.DateTimePanel->Clock() : nullptr;
}
TExchangeIndicator *TCustomMainForm::ExchangeIndicator() const {
  return FControls.DateTimePanel ? FControls.DateTimePanel->Indicator() : nullptr;
}
THWItem *TCustomMainForm::ExchangeDevice() const {
  return qobject_cast<THWItem *>(FExchangeDevice.data());
}

void TCustomMainForm::SetShowExchangeIndicator(bool on) {
  FShowExchangeIndicator = on;
  if (TExchangeIndicator *ind = ExchangeIndicator())
    ind->setVisible(on);
}

QMenu *TCustomMainForm::FindMenu(const QString &name) const {
  if (!FMenuBar)
    return nullptr;
  // Searches every QMenu below the menu bar, nested ones included, by object name regardless of
  // case.
  for (QMenu *m : FMenuBar->findChildren<QMenu *>())
    if (m->objectName().compare(name, Qt::CaseInsensitive) == 0)
      return m;
  return nullptr;
}

void TCustomMainForm::UpdateMenus() {
  FSystemMenu = FindMenu("SystemMenu");
  FTechMenu = FindMenu("TechMenu");
  FTrandsMenu = FindMenu("TrandsMenu");
  FViewMenu = FindMenu("ViewMenu");
  FHlpMenu = FindMenu("HlpMenu");
  // The simulation switch list is emptied before BuildFrameworkMenus runs, on every menu rebuild.
  FSimulTags->Clear();
  BuildFrameworkMenus();
}

void TCustomMainForm::RegisterLists() {
  // Each list is left before it is joined again, so a repeat call does not rely on the lists
  // ignoring duplicates.
  UnregisterNotifyListener(this);
  RegisterNotifyListener(this);
  FTagReceiver->Registration().RemoveGlobal();
  FTagReceiver->Registration().AddGlobal();
  UnregisterClockListener(this);
  RegisterClockListener(this);
  FListsJoined = true;
}

void TCustomMainForm::LoadSettings() {
  TIniFile *ini = GetWindowsPropIni();
  const std::string s = kSettingsSection;
  // These section and key names are the ones in the existing ini files and must stay as written to
  // be read.
  gSettings.ShowNotify = ini->ReadBool(s, "Отображать taNotifyAlarm", false);
  gSettings.ShowWarning = ini->ReadBool(s, "Отображать taWarning", false);
  gSettings.ShowError = ini->ReadBool(s, "Отображать taErrorAlarm", false);
  RegisterLists();
  gSettings.MessagesJournal = ini->ReadInteger(s, "Журнал сообщений", 1);
  gSettings.EventsJournal = ini->ReadInteger(s, "Журнал событий", 1);
  gSettings.Settings = ini->ReadInteger(s, "Настройки", 1);
  gSettings.RemoteControl = ini->ReadInteger(s, "Дистанционное управление", 1);
  gSettings.JournalsCurrentDate = ini->ReadBool(s, "Журналы за текущую дату", true);
  gSettings.DragDropTrend = ini->ReadBool(s, "DragDrop для графика", true);
  // The drag setting reaches the forms already open; forms opened later are not touched here.
  for (int i = 0; i < FormCount(); ++i)
    if (TForm *f = Forms(i))
      SetFormTagDragMode(f, gSettings.DragDropTrend);
  IMainFormSound *sound = MainFormSound();
  // The current priority is the default, so a missing key keeps the player's own value.
  sound->SetSoundPlayPriority(
      ini->ReadInteger(s, "Порог звуковых сообщений", sound->SoundPlayPriority()));
}

void TCustomMainForm::SaveSettings() {
  try {
    TIniFile *ini = GetWindowsPropIni();
    ini->WriteBool(kSettingsSection, "ScadaMedia", MainFormSound()->Enabled());
    ini->WriteBool(kSettingsSection, "HelpLevel1", gHelpLevel1);
    ini->WriteBool(kSettingsSection, "HelpLevel2", gHelpLevel2);
    for (int i = 0; i < FormCount(); ++i) {
      auto *f = dynamic_cast<TCustomMultiForm *>(Forms(i));
      // Skips the main window and any form whose visibility is not remembered; each form written
      // is marked as saved.
      if (!f || f == this || !RememberFormVisible(f))
        continue;
      ini->WriteBool(f->GetSettingsSection(), "Visible", f->isVisible());
      f->SetVisibilitySaved(true);
    }
  } catch (const std::exception &e) {
    WriteLog(std::string("TCustomMainForm.SaveSettings ") + e.what());
  }
}

void TCustomMainForm::RestoreWindows() {
  TIniFile *ini = GetWindowsPropIni();
  TStringList sections;
  ini->ReadSections(sections);
  struct TRow {
    const char *Part;
    TForm *(TCustomMainForm::*Open)();
  };
  // A section matches the first row whose class part occurs in its name. TErrorForm and TAlarmForm
  // sections both open the failure journal.
  static const TRow rows[] = {{"TReceptForm", &TCustomMainForm::ShowSettingsForm},
                              {"TErrorForm", &TCustomMainForm::ShowFailureJournal},
                              {"TWarnForm", &TCustomMainForm::ShowWarningJournal},
                              {"TInfoForm", &TCustomMainForm::ShowInfoJournal},
                              {"TAlarmForm", &TCustomMainForm::ShowFailureJournal}};
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string name = sections[i];
    if (!ini->ReadBool(name, "Visible", false))
      continue;
    for (const TRow &r : rows) {
      if (name.find(r.Part) == std::string::npos)
        continue;
      // A failing form is logged and the remaining sections are still restored.
      try {
        (this->*r.Open)();
      } catch (const std::exception &e) {
        WriteLog("RestoreWindows " + name + ": " + e.what());
      }
      break;
    }
    // Every visible flag read, matched or not, is reset to false at once, except in property-form
    // sections. SaveSettings writes the current state again.
    if (name.find("TPropertyForm") == std::string::npos)
      ini->WriteBool(name, "Visible", false);
  }
}

// A journal of the alarm kinds: its log line, instance 1, the caption after
// the program's title, the main font.
TForm *TCustomMainForm::ShowKindJournal(const char *className, const char *log,
                                        const char *caption) {
  LogUserAction(log);
  TForm *f = ShowFrameworkForm(className, 1, true);
  if (f) {
    // The caption follows the program name, giving ProgramName + " - Аварійні повідомлення" for
    // the failure journal.
    f->setWindowTitle(QString::fromStdString(ProgramName) + QString::fromUtf8(caption));
    ApplyMainFont(f);
  }
  return f;
}
TForm *TCustomMainForm::ShowFailureJournal() {
  return ShowKindJournal(kFailureJournalClass, "журнал тревожных сообщений",
                         " - Аварійні повідомлення");
}
TForm *TCustomMainForm::ShowWarningJournal() {
  return ShowKindJournal(kWarningJournalClass, "журнал предупреждающих сообщений",
                         " - Попереджувальні повідомлення");
}
TForm *TCustomMainForm::ShowInfoJournal() {
  return ShowKindJournal(kInfoJournalClass, "журнал информационных сообщений",
                         " - Інформаційні повідомлення");
}
TForm *TCustomMainForm::ShowSettingsForm() {
  // The instance number of the settings form comes from the "Настройки" setting.
  return ShowFrameworkForm(kSettingsFormClass, gSettings.Settings, true);
}

void TCustomMainForm::SoundCommand(bool on) {
  MainFormSound()->SetEnabled(on);
  // Keeps the toolbar's sound button in step with the player.
  if (TSystemToolBar *bar = FControls.ToolBar)
    if (QToolButton *b = bar->Button(sbSound))
      b->setChecked(on);
}

TForm *TCustomMainForm::OpenFormByName(const std::string &name) {
  try {
    // "Boiler" opens a registered form class "TBoiler" if there is one. Otherwise it opens the
    // mimic window of that name from the project file's folder, or nothing while no project is
    // loaded.
    const std::string cls = "T" + name;
    TForm *f = nullptr;
    if (IsFormClassRegistered(cls)) {
      f = ShowForm(cls);
    } else {
      // A designed mimic window "<name>.ui" beside the project file.
      auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
      if (!sys || sys->FileName().empty())
        return nullptr;
      f = OpenMnemoFormByName(name, ExtractFilePath(sys->FileName()));
      if (f)
        f->show();
    }
    if (f)
      ApplyMainFont(f);
    return f;
  } catch (const std::exception &e) {
    WriteLog("OpenFormByName " + name + ": " + e.what());
    return nullptr;
  }
}

void TCustomMainForm::ApplyMainFont(QWidget *control) {
  if (control && GUIClass)
    control->setFont(GUIClass->Font());
}

void TCustomMainForm::LoadPlacement(const std::string &section) {
  // A move of the placement load does not take the other windows along.
  const bool wasLoading = FLoadingPlacement;
  FLoadingPlacement = true;
  struct TRestore {
    bool &Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } restore{FLoadingPlacement, wasLoading};
  TIniFile *ini = GetWindowsPropIni();
  // The first load reads the window state, 2 by default: 2 is maximised, 1 minimised, anything
  // else normal. That path returns early, so dock panel ratios are read only on later loads.
  if (!PlacementLoaded()) {
    const int st = ini->ReadInteger(section, "WindowState", 2);
    TCustomMultiForm::LoadPlacement(section);
    setWindowState(st == 2 ? Qt::WindowMaximized
                           : (st == 1 ? Qt::WindowMinimized : Qt::WindowNoState));
    SetStayOnDesktop(ini->ReadBool(section, "StayOnDesktop", StayOnDesktop()));
    return;
  }
  static const char *const keys[4] = {"LeftDockPanelW", "RightDockPanelW", "TopDockPanelH",
                                      "BottomDockPanelH"};
  for (int i = 0; i < 4; ++i) {
    TDockPanel *p = FDockPanels[i];
    p->SetRatio(ini->ReadFloat(section, keys[i], p->Ratio()));
    p->LoadLayout();
  }
}

void TCustomMainForm::SavePlacement(const std::string &section) {
  try {
    TCustomMultiForm::SavePlacement(section);
    TIniFile *ini = GetWindowsPropIni();
    ini->WriteBool(section, "StayOnDesktop", StayOnDesktop());
    static const char *const keys[4] = {"LeftDockPanelW", "RightDockPanelW", "TopDockPanelH",
                                        "BottomDockPanelH"};
    for (int i = 0; i < 4; ++i) {
      TDockPanel *p = FDockPanels[i];
      // Each ratio is refreshed from the panel's current size before it is written.
      p->UpdateRatio();
      ini->WriteFloat(section, keys[i], p->Ratio());
      p->SaveLayout();
    }
  } catch (...) {
    // The placement is best effort; closing goes on.
  }
}

// ---------------------------------------------------------------- notices

void TCustomMainForm::ShowToolBarAlarm(const std::string &text, bool show, TColor color,
                                       bool temporary) {
  TSystemToolBar *bar = FControls.ToolBar;
  if (!bar)
    return;
  QLabel *label = bar->ErrorLabel();
  if (show) {
    const QString whole = QString::fromStdString(text);
    // Only the text up to the first "\r" goes in the toolbar; the whole text becomes the tooltip.
    const QString first = whole.section('\r', 0, 0);
    bar->SetMessageText(" " + first + " ");
    bar->SetMessageColor(BlendAlarmBackground(color, ColorToRGB(clBtnFace)));
    bar->ShowMessageText(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ColorToQColor(ColorToRGB(color)));
    label->setPalette(pal);
    label->setToolTip(whole);
    QLabel *user = bar->UserLabel();
    // Placed 5 pixels right of the user label, as tall as the bar.
    label->move(user->x() + user->width() + 5, 0);
    label->resize(label->width(), bar->height());
    label->setVisible(true);
    bar->setVisible(true);
    // Starts the counter that Tick steps: 8 blinks and then stays, while -10 shows for a while and
    // then hides.
    bar->SetErrorLabelTag(temporary ? -10 : 8);
  } else {
    bar->SetErrorLabelTag(0);
    bar->ShowMessageText(false);
  }
}

bool TCustomMainForm::CheckLogin() {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  // Without a users database there is nothing to log into, so login counts as done.
  if (!sys || !sys->FindUsersDataBaser(false))
    return true;
  if (!sys->GetCurrentUser()) {
    NotifyListeners(0, WM_LOGIN_START, 0);
    if (gOperatorHooks.ShowLogin)
      gOperatorHooks.ShowLogin(false);
  }
  // Answers whether a user is logged in after the dialog, which is called here with false.
  return sys->GetCurrentUser() != nullptr;
}

void TCustomMainForm::AlarmStep(TTag *, int alarm, double value, int quality,
                                const std::string &name) {
  ++gAlarmSteps;
  try {
    // An alarm counts as active only with a non-zero value of good quality.
    const bool active = value != 0 && quality == Q_GOOD;
    const int64_t now = GetTickMs();
    if (alarm == taNotifyAlarm) {
      // Info alarms open the info journal at most once per 15 seconds. The moment moves on even
      // with ShowNotify off, so the setting does not change the pace.
      if (active && now > gNextInfoMoment) {
        gNextInfoMoment = now + 15000;
        if (gSettings.ShowNotify)
          ShowInfoJournal();
      }
      return;
    }
    if (alarm != taWarningAlarm && alarm != taErrorAlarm)
      return;
    // The toolbar notice follows the value alone: non-zero shows the tag name and zero hides it,
    // whatever the quality.
    ShowToolBarAlarm(name, value != 0, 200, false);
    // Warnings and errors share one 15-second moment, so within it a warning also holds back the
    // failure journal.
    if (active && now > gNextAlarmMoment) {
      gNextAlarmMoment = now + 15000;
      if (alarm == taWarningAlarm && gSettings.ShowWarning)
        ShowWarningJournal();
      else if (alarm == taErrorAlarm && gSettings.ShowError)
        ShowFailureJournal();
    }
  } catch (const std::exception &e) {
    WriteLog(std::string("TCustomMainForm alarm step: ") + e.what());
  }
}

TMessageReceiver *TCustomMainForm::TagReceiver() const {
  return FTagReceiver.get();
}

uint64_t TCustomMainForm::AlarmStepCount() {
  return gAlarmSteps.load();
}

TVDevice *TCustomMainForm::FindExchangeDevice(THWItem *root) const {
  if (!root)
    return nullptr;
  for (int i = 0; i < root->GetChildCount(); ++i) {
    THWItem *c = root->GetChild(i);
    if (!c)
      continue;
    if (c->Enabled() && c->ClassName() == "THWMBXDevice")
      if (auto *d = dynamic_cast<TVDevice *>(c))
        return d;
    // Depth first: each child is checked, then its subtree, before the next sibling; the first
    // enabled THWMBXDevice found is returned.
    if (TVDevice *d = FindExchangeDevice(c))
      return d;
  }
  return nullptr;
}

void TCustomMainForm::Tick(WPARAM counter) {
  if (TSystemToolBar *bar = FControls.ToolBar) {
    bool shown = false;
    const int before = bar->ErrorLabelTag();
    const int tag = StepAlarmCounter(before, shown);
    bar->SetErrorLabelTag(tag);
    // Only a running counter is handled. A temporary notice whose count reaches 0 is hidden;
    // otherwise the label text is shown or blanked by the counter's shown flag.
    if (before != 0) {
      if (before < 0 && tag == 0)
        bar->ShowMessageText(false);
      else
        bar->ErrorLabel()->setText(shown ? bar->MessageText() : QString());
    }
  }
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  if (!sys)
    return;
  TExchangeIndicator *ind = ExchangeIndicator();
  if (ind && ind->isEnabled()) {
    // With a station client, the indicator shows the client's time-out and its received bytes
    // divided by 32. Otherwise the exchange device is searched once, and again only after that
    // object is destroyed, with a fixed 10000 time-out.
    if (auto *client = dynamic_cast<IStationClientInfo *>(FClientSocket.data())) {
      ind->SetTimeOut(client->TimeOut());
      ind->SetCounter(static_cast<int32_t>(client->BytesReceived() / 32));
    } else {
      if (FExchangeDevice.isNull())
        FExchangeDevice = FindExchangeDevice(sys->GetHardwareRoot());
      if (auto *dev = dynamic_cast<TVDevice *>(FExchangeDevice.data())) {
        ind->SetTimeOut(10000);
        ind->SetCounter(static_cast<int32_t>(dev->ReceiveCount()));
      }
    }
  }
  TDateTimeLabel *clock = DateTimeLabel();
  TDateTimePanel *panel = FControls.DateTimePanel;
  if (clock && panel && panel->parentWidget() && clock->isEnabled() && FClockEnabled) {
    clock->SetText(QString::fromStdString(ClockText(sys->GetCurrentTime())));
    const int w = clock->fontMetrics().horizontalAdvance(clock->Text()) + 4;
    // The panel only grows to fit the text, never shrinks.
    if (panel->width() < w) {
      panel->setMinimumWidth(w);
      panel->setMaximumWidth(w);
    }
  }
  // The tooltip is refreshed only on ticks whose counter has bit 2 set, such as counters 4 to 7
  // and 12 to 15.
  if (clock && (counter & 4))
    clock->setToolTip(QString::fromStdString(
        ClockHint(sys->ClientServerTimeOffsetSeconds(), sys->ClientServerTimeOffset())));
}

void TCustomMainForm::ApplyHintLevels() {
  TIniFile *ini = GetWindowsPropIni();
  // The current values are the defaults, so only keys present in the file change them.
  gHelpLevel1 = ini->ReadBool(kSettingsSection, "HelpLevel1", gHelpLevel1);
  gHelpLevel2 = ini->ReadBool(kSettingsSection, "HelpLevel2", gHelpLevel2);
  if (TSystemToolBar *bar = FControls.ToolBar) {
    if (QToolButton *b = bar->Button(sbHintLevel1))
      b->setChecked(gHelpLevel1);
    if (QToolButton *b = bar->Button(sbHintLevel2))
      b->setChecked(gHelpLevel2);
  }
}

void TCustomMainForm::StartDone() {
  if (!FSystemMenu)
    UpdateMenus();
  TIniFile *ini = GetWindowsPropIni();
  // Restores the saved sound state, with the current one as default, and updates the toolbar
  // button.
  SoundCommand(ini->ReadBool(kSettingsSection, "ScadaMedia", MainFormSound()->Enabled()));
  if (HintLevel1Enabled() || HintLevel2Enabled())
    ApplyHintLevels();
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  if (sys && FControls.ToolBar)
    if (QToolButton *b = FControls.ToolBar->Button(sbChangeUser))
      b->setEnabled(!sys->LockCurrentUser());
  FClockEnabled = true;
  if (TDateTimeLabel *clock = DateTimeLabel())
    clock->setEnabled(true);
  const std::pair<bool, const char *> journals[3] = {{gSettings.ShowError, kFailureJournalClass},
                                                     {gSettings.ShowWarning, kWarningJournalClass},
                                                     {gSettings.ShowNotify, kInfoJournalClass}};
  for (const auto &[on, cls] : journals) {
    if (!on)
      continue;
    // Each journal set to open on alarms is created now and hidden again unless it is docked.
    if (TForm *f = ShowFrameworkForm(cls, 1, true)) {
      auto *mf = dynamic_cast<TCustomMultiForm *>(f);
      if (!mf || !mf->IsDocked())
        f->hide();
    }
  }
  QApplication::restoreOverrideCursor();
  // The placement is loaded on the first StartDone only.
  if (!PlacementLoaded()) {
    LoadPlacement(GetSettingsSection());
    SetPlacementLoaded();
  }
  MainFormSound()->DownloadSoundFiles();
  FStartupTimer->start();
  FTaskProgress->SetState(TBS_None);
}

void TCustomMainForm::AfterStartup() {
  try {
    // Enables the menus, control bar and indicator that the constructors left disabled.
    if (FMenuBar)
      for (QAction *a : FMenuBar->actions())
        a->setEnabled(true);
    if (FControlBar)
      FControlBar->setEnabled(true);
    if (TExchangeIndicator *ind = ExchangeIndicator())
      ind->setEnabled(true);
    StartupComplete();
    // The input and output maps are built after StartupComplete, each only if its hook is set.
    if (gChannelHooks.BuildInputMap)
      gChannelHooks.BuildInputMap();
    if (gChannelHooks.BuildOutputMap)
      gChannelHooks.BuildOutputMap();
  } catch (const std::exception &e) {
    WriteLog(std::string("AfterStartup: ") + e.what());
  }
}

void TCustomMainForm::StatusTextNotice(TMessage &m) {
  try {
    // A null text clears the notice and the taskbar progress state; an empty text changes nothing.
    if (!m.LParam) {
      ShowToolBarAlarm("", false, 200, false);
      FTaskProgress->SetState(TBS_None);
      return;
    }
    const std::string raw(reinterpret_cast<const char *>(m.LParam));
    if (raw.empty())
      return;
    std::string host;
    // A non-zero WParam is taken as the station client that sent the text, for the host name.
    if (auto *client = dynamic_cast<IStationClientInfo *>(
            reinterpret_cast<QObject *>(m.WParam ? m.WParam : 0)))
      host = client->Host();
    ShowToolBarAlarm(StatusText(raw, host), true, 200, false);
  } catch (const std::exception &e) {
    WriteLog(std::string("WM_STATUS_TEXT: ") + e.what());
  }
}

void TCustomMainForm::WndProc(TMessage &m) {
  switch (m.Msg) {
  case WM_TAG_TICK:
    Tick(m.WParam);
    return;
  case WM_TAG_CHANGED:
    // Reaches the window itself only when sent to it directly.
    if (FTagReceiver)
      FTagReceiver->Dispatch(m);
    return;
  case WM_INIT_ALL:
    DefaultHandler(m);
    return;
  case WM_CONFIG_LOADED:
    // The splash shows only in a local runtime, not in the configurator or a remote session.
    if (!IsConfigurator() && !IsRemoteSession())
      ShowSplash(FSplashScreen, false, false);
    return;
  case WM_START_DONE:
    StartDone();
    return;
  case WM_SERVER_CONNECT:
    try {
      FClientSocket = reinterpret_cast<QObject *>(m.WParam);
      if (FControls.DateTimePanel && FControls.DateTimePanel->Indicator())
        FControls.DateTimePanel->Indicator()->SetOwner(this);
      // LParam 1 rebuilds the menus, 0 shows a temporary connecting notice with the client's host,
      // and other values only store the socket.
      if (m.LParam == 1)
        UpdateMenus();
      else if (m.LParam == 0) {
        auto *client = dynamic_cast<IStationClientInfo *>(FClientSocket.data());
        ShowToolBarAlarm(Format("Підключення до сервера %s", client ? client->Host() : ""), true,
                         0xC08000, true);
      }
    } catch (...) {
    }
    return;
  case WM_STATUS_TEXT:
    StatusTextNotice(m);
    return;
  case WM_USER_CHANGED: {
    auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
    THWItem *user = sys ? sys->GetCurrentUser() : nullptr;
    if (TSystemToolBar *bar = FControls.ToolBar)
      bar->UserLabel()->setText(" [" + QString::fromStdString(user ? user->GetName() : "") + "]");
    // A null control closes any open user card.
    UserLabelMouseMove(nullptr, {});
    if (sys && gOperatorHooks.SetEditAllowed)
      gOperatorHooks.SetEditAllowed(sys->CheckRight(0x40, false));
    UpdateMenus();
    // The channel maps are reset after the menus are rebuilt for the new user.
    if (gChannelHooks.ResetMaps)
      gChannelHooks.ResetMaps();
    return;
  }
  case WM_TAGS_REBIND:
    // Maps are reset only for LParam above 1; the menus are rebuilt and the base class gets the
    // message either way.
    if (m.LParam > 1 && gChannelHooks.ResetMaps)
      gChannelHooks.ResetMaps();
    UpdateMenus();
    TCustomMultiForm::WndProc(m);
    return;
  case WM_SHIFT_LOGOUT:
    if (!IsConfigurator()) {
      auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
      // Re-opens the login only while someone is logged in, calling the hook with true.
      if (sys && sys->GetCurrentUser() && gOperatorHooks.ShowLogin)
        gOperatorHooks.ShowLogin(true);
    }
    return;
  case WM_STOP_DONE:
    // The clock stays stopped until StartDone enables it again.
    FClockEnabled = false;
    if (TDateTimeLabel *clock = DateTimeLabel())
      clock->SetText(QStringLiteral("--:-- "));
    if (TExchangeIndicator *ind = ExchangeIndicator())
      ind->setEnabled(false);
    return;
  case WM_CONFIG_TEXT:
    // WParam points at the text and LParam gives its length. A negative length copies nothing, and
    // a null pointer clears the text.
    if (m.WParam)
      FConfigText.assign(reinterpret_cast<const char *>(m.WParam),
                         static_cast<size_t>(std::max<LPARAM>(0, m.LParam)));
    else
      FConfigText.clear();
    return;
  case WM_CHAT_MESSAGE:
    try {
      if (gOperatorHooks.ChatMessage)
        gOperatorHooks.ChatMessage(m);
    } catch (...) {
    }
    return;
  case WM_QUERY_LOGIN:
    // Answers 1 when a user is logged in after CheckLogin, else 0.
    m.Result = CheckLogin() ? 1 : 0;
    return;
  case WM_LOG_INFO:
  case WM_LOG_ERROR:
    PassMessageToLog(m);
    return;
  default:
    TCustomMultiForm::WndProc(m);
  }
}

// ---------------------------------------------------------------- user card

void TCustomMainForm::UserLabelMouseMove(QWidget *control, QPoint) {
  if (!control) {
    if (gOperatorHooks.CloseUserCard)
      gOperatorHooks.CloseUserCard();
    return;
  }
  FTimer2->stop();
  // The timer restarts when a card is open, to notice the mouse leaving, or when the mouse has
  // moved since the last card; otherwise it stays stopped.
  const bool open = gOperatorHooks.UserCardOpen && gOperatorHooks.UserCardOpen();
  // An open card is closed by the tick after the mouse left the label.
  if (open || QCursor::pos() != FUserCardMouse)
    FTimer2->start();
}

void TCustomMainForm::UserCardTimer() {
  try {
    FTimer2->stop();
    TSystemToolBar *bar = FControls.ToolBar;
    if (!bar)
      return;
    QLabel *label = bar->UserLabel();
    // The label's rectangle in screen coordinates, to compare with the global cursor.
    const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
    const QPoint cursor = QCursor::pos();
    const bool open = gOperatorHooks.UserCardOpen && gOperatorHooks.UserCardOpen();
    if (r.contains(cursor)) {
      if (open) {
        FTimer2->start(); // watches for the mouse leaving
        return;
      }
      // A card is not shown again for a cursor that has not moved since the last one.
      if (cursor == FUserCardMouse)
        return;
      FUserCardMouse = cursor;
      if (gOperatorHooks.ShowUserCard)
        gOperatorHooks.ShowUserCard(label);
    } else if (open && gOperatorHooks.CloseUserCard) {
      gOperatorHooks.CloseUserCard();
    }
  } catch (...) {
  }
}

// ------------------------------------------------------------------ closing

bool TCustomMainForm::CloseQuery() {
  // The hook can refuse closing before anything is saved.
  if (gConfigHooks.CloseQuery && !gConfigHooks.CloseQuery())
    return false;
  // Settings are saved even if the user then cancels the question.
  SaveSettings();
  // Set by QueryEndSession, which skips the question.
  if (FCloseRequested) {
    WriteLog("закрыть приложение");
    return true;
  }
  const std::string caption = ExtractFileName(os::ProgramFilePath());
  return TranslatedMessageBox(Format("Закрити додаток\r%s?", windowTitle().toStdString()),
                              caption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void TCustomMainForm::closeEvent(QCloseEvent *e) {
  if (!CloseQuery()) {
    e->ignore();
    return;
  }
  TCustomMultiForm::closeEvent(e);
  // Closing the main window ends the program, whatever else is open.
  if (e->isAccepted() && MainForm() == this)
    QCoreApplication::quit();
}

void TCustomMainForm::QueryEndSession() {
  WriteLog("WM_QUERYENDSESSION - завершение сессии Windows");
  FCloseRequested = true;
  close();
}

void TCustomMainForm::moveEvent(QMoveEvent *e) {
  TCustomMultiForm::moveEvent(e);
  // The user moving the main window takes the other free windows along, each
  // only while it stays inside the desktop in the direction of the move.
  if (!isVisible() || FLoadingPlacement || IsCreating() || IsDestroying() ||
      windowState() != Qt::WindowNoState)
    return;
  const int dx = e->pos().x() - e->oldPos().x(), dy = e->pos().y() - e->oldPos().y();
  if (dx == 0 && dy == 0)
    return;
  const TMonitorBounds &b = MonitorBounds();
  for (int i = 0; i < FormCount(); ++i) {
    TForm *f = Forms(i);
    // Hidden windows, child widgets and this window are skipped, as are docked and MDI child forms
    // below.
    if (!f || f == this || !f->isVisible() || !f->isWindow())
      continue;
    auto *mf = dynamic_cast<TCustomMultiForm *>(f);
    if (mf && (mf->IsDocked() || mf->FormStyle() == fsMDIChild))
      continue;
    const QRect r = f->frameGeometry().translated(dx, dy);
    // A window is left in place when the move would take the edge it moves toward past the desktop
    // bounds, for example its left edge below MinLeft when moving left.
    if ((dx < 0 && r.left() < b.MinLeft) || (dx > 0 && r.right() > b.MinLeft + b.MaxWidth) ||
        (dy < 0 && r.top() < b.MinTop) || (dy > 0 && r.bottom() > b.MinTop + b.MaxHeight))
      continue;
    f->move(f->pos() + QPoint(dx, dy));
  }
}

// ------------------------------------------------------------ the runtime

TRuntimeMainForm::TRuntimeMainForm(QWidget *parent) : TCustomMainForm(parent) {
  setWindowTitle(QString::fromStdString(ProgramName));
  resize(1024, 700);
  FMenuBar = new QMenuBar(this);
  SetWidgetAlign(FMenuBar, alTop);
  const std::pair<const char *, const char *> menus[] = {{"SystemMenu", "Система"},
                                                         {"TechMenu", "Технологія"},
                                                         {"TrandsMenu", "Графіки"},
                                                         {"ViewMenu", "Вигляд"},
                                                         {"HlpMenu", "Допомога"}};
  for (const auto &[name, caption] : menus) {
    QMenu *m = FMenuBar->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    m->menuAction()->setEnabled(false); // enabled by the start-up step
  }
  // The control bar sits under the menu bar, fixed at 36 pixels high.
  FMenuBar->resize(width(), FMenuBar->sizeHint().height());
  auto *bar = new TControlBar(this);
  bar->setObjectName("ControlBar");
  bar->resize(width(), 36);
  bar->setMinimumHeight(36);
  bar->setMaximumHeight(36);
  SetWidgetAlign(bar, alTop);
  bar->move(0, FMenuBar->height());
  bar->setEnabled(false);
  FMDIClient = new QMdiArea(this);
  FMDIClient->setObjectName("MDIClient");
  SetWidgetAlign(FMDIClient, alClient);
  // Runs after the named menus and the "ControlBar" widget exist, since CreateControls and
  // UpdateMenus find both by name.
  CreateControls();
  if (TExchangeIndicator *ind = ExchangeIndicator())
    ind->setEnabled(false);
  // The destructor clears this registration while it still names this window.
  SetMultiFormMainWindow(this);
}

void TRuntimeMainForm::StartupComplete() {
  // Counts completions; OnStartupComplete is optional.
  ++FStartupCount;
  WriteLog("StartupComplete");
  if (OnStartupComplete)
    OnStartupComplete();
}

// ---------------------------------------------------------- WM_COPYDATA

std::string CopyDataSocketPath() {
  const char *run = getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR when set and not empty, else /tmp, giving "<dir>/<ProgramName>.sock".
  std::string dir = run && *run ? run : "/tmp";
  if (dir.back() != '/')
    dir += '/';
  return dir + ProgramName + ".sock";
}

struct TCopyDataServer::TImpl {
  QLocalServer Server;
  QPointer<TCustomMainForm> Form;
};

TCopyDataServer::TCopyDataServer(TCustomMainForm *form)
    : QObject(form), FImpl(std::make_unique<TImpl>()) {
  FImpl->Form = form;
  // UserAccessOption limits the socket file to the current user.
  FImpl->Server.setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(CopyDataSocketPath());
  // A socket file left by a crashed copy has no listener; a live one keeps
  // its own, and this copy goes without.
  QLocalSocket probe;
  probe.connectToServer(path);
  // A server answering within 100 ms counts as live.
  if (probe.waitForConnected(100)) {
    probe.abort();
    WriteLog("Вікна за іменем: " + path.toStdString() + " зайнятий іншою копією");
    return;
  }
  // Removes the left-over file so listen can bind the path.
  QLocalServer::removeServer(path);
  // On failure the error is logged and Listening stays false.
  if (!FImpl->Server.listen(path)) {
    WriteLog("Вікна за іменем: " + FImpl->Server.errorString().toStdString());
    return;
  }
  connect(&FImpl->Server, &QLocalServer::newConnection, this, &TCopyDataServer::Accept);
}

TCopyDataServer::~TCopyDataServer() {
  if (FImpl->Server.isListening())
    FImpl->Server.close();
}

bool TCopyDataServer::Listening() const {
  return FImpl->Server.isListening();
}
std::string TCopyDataServer::SocketPath() const {
  return CopyDataSocketPath();
}

void TCopyDataServer::Accept() {
  while (QLocalSocket *s = FImpl->Server.nextPendingConnection()) {
    // Each socket deletes itself on disconnect, refused ones included.
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The peer's user id comes from the kernel. A peer of another user, or one whose credentials
    // cannot be read, is cut off.
    if (getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                   &len) != 0 ||
        cred.uid != getuid()) {
      s->abort();
      continue;
    }
    QPointer<QLocalSocket> guard(s);
    QPointer<TCustomMainForm> form = FImpl->Form;
    auto take = [guard, form] {
      if (!guard)
        return;
      QByteArray bytes = guard->readAll();
      // A single read of more than 255 bytes aborts the connection, the same limit
      // SendOpenFormRequest keeps.
      if (bytes.size() > 255) {
        guard->abort();
        return;
      }
      // One name per connection, complete once the peer closes or ends it
      // with a line feed.
      const int nl = bytes.indexOf('\n');
      // Without a line feed while still connected, the bytes are kept in the socket's "pending"
      // property until more arrive or the peer closes.
      if (nl < 0 && guard->state() == QLocalSocket::ConnectedState) {
        guard->setProperty("pending", bytes);
        return;
      }
      // Earlier partial bytes come first and anything from the first line feed on is dropped, so
      // "Boiler\n" opens "Boiler".
      QByteArray name = guard->property("pending").toByteArray() + bytes;
      if (nl >= 0)
        name = name.left(name.indexOf('\n'));
      // The connection is closed after one name, so a second name on it is never read.
      guard->disconnectFromServer();
      const std::string text = name.toStdString();
      if (!text.empty() && form)
        form->OpenFormByName(text);
    };
    connect(s, &QLocalSocket::readyRead, this, take);
    // Bytes that arrived before the connection was made are handled at once.
    if (s->bytesAvailable())
      take();
  }
}

bool SendOpenFormRequest(const std::string &socketPath, const std::string &name) {
  // The same 1 to 255 byte limit as the server; the name goes out with a line feed appended.
  if (name.empty() || name.size() > 255)
    return false;
  QLocalSocket s;
  s.connectToServer(QString::fromStdString(socketPath));
  if (!s.waitForConnected(2000))
    return false;
  s.write(QByteArray::fromStdString(name + "\n"));
  const bool ok = s.waitForBytesWritten(2000);
  // Waits up to 2 s for the server to close. The result tells only whether the bytes were written,
  // not whether a window opened.
  s.waitForDisconnected(2000);
  return ok;
}
