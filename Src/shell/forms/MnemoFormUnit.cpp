/*
 * Shows a designed screen of tag-bound controls inside a scroll area, with one shared context menu
 * for those controls. LoadMnemoForm reads a .ui file through TMnemoUiLoader, which creates scada
 * components, or hidden holders for non-visual ones, and records them in document order. Their
 * stored dynamic properties are then applied through ApplyDesignedProperty, every owned component
 * gets its Loaded step, and AfterConstruction builds the menu and registers the clock listener. At
 * run time WndProc sends tick messages to Tick, menu actions go through RunMenuItem to hooks or
 * the main-window seam, and showing the window or a user change runs CheckUsersGroup, which may
 * close it.
 */
#include "forms/MnemoFormUnit.h"

#include "HWCoreSeams.h"
#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "ImgListUnit.h"
#include "ScadaSync.h"
#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaMsg.h"
#include "base/ScadaTypes.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "forms/ScadaFormCopy.h"
#include "items/HWDevices.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"
#include "runtime/MnemoPopup.h"
#include "runtime/RuntimeMainForm.h"
#include "tags/HWTags.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QUiLoader>
#include <QWheelEvent>

#include <cstring>
#include <exception>
#include <map>

namespace {

// The current system root as a system device; null when there is no root or it is of another
// class.
TSystemDevice *SystemDevice() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// An entry whose Caption is "-" becomes a separator whatever its Name; Image indexes the config
// image list, and out-of-range values, -1 included, give no icon.
struct TEntry {
  const char *Name; // nullptr: an unnamed separator
  const char *Caption;
  int Image;
};
// The context menu in display order.
const TEntry kEntries[] = {
    {"TrandMenu", "Графік", 12},
    {"TrandMenuNew", "Графік в новому вікні", -1},
    {"menuSeparator", "-", -1},
    {"CtrlMenu", "Дистанційне керування...", 10},
    {nullptr, "-", -1},
    {"RegMenu", "Налаштування...", 11},
    {"PLCInputMenu", "Вхід ПЛК", 41},
    {"PLCOutputMenu", "Вихід ПЛК", 41},
    {"VexaHintMenu", "ВЕКСHint", 79},
    {"VexaMenu", "ВЕКС", 79},
    {"SimulateMenu", "Вхід ПЛК - симуляція", 40},
    {"SimulateMenu2", "Тег - симуляція", 40},
    {nullptr, "-", -1},
    {"AlarmMenu", "Повідомлення", 1},
    {"AlarmAllMenu", "Всі повідомлення", 1},
    {"EventMenu", "Події", 2},
    {"ReportMenu", "Звіт", 70},
    {nullptr, "-", -1},
    {"HelpMenu", "Допомога", 16},
};

// Byte-wise comparison of two C strings; both must be non-null.
bool IsNamed(const char *a, const char *b) {
  return std::strcmp(a, b) == 0;
}

// Matches on the class-name string, so only these two exact names count.
bool IsTrendClass(const QObject *o) {
  const std::string cls = ClassNameOf(o);
  return cls == "TTrand" || cls == "TSimpleTrand";
}

// The direct child of content that holds w (nil when w is outside it).
QWidget *DirectChildOf(QWidget *content, QWidget *w) {
  // Climbs the parent chain until the parent is content; content itself and a null w both yield
  // null.
  while (w && w->parentWidget() != content)
    w = w->parentWidget();
  return w;
}

} // namespace

// ------------------------------------------------------------------ seams

namespace {
// The fallback main-window seam, read only when the main form does not implement IMnemoMainWindow
// itself.
IMnemoMainWindow *gMnemoMainWindow = nullptr;
} // namespace

// Null unless a custom main form is in use; the main form wins when it implements the interface,
// else the registered seam, which may be null.
IMnemoMainWindow *GetMnemoMainWindow() {
  if (!IsCustomMainForm())
    return nullptr;
  if (auto *own = dynamic_cast<IMnemoMainWindow *>(MainForm()))
    return own;
  return gMnemoMainWindow;
}

void SetMnemoMainWindow(IMnemoMainWindow *w) {
  gMnemoMainWindow = w;
}

// Function-local static: built on first use, one instance shared by every window.
TMnemoHooks &MnemoHooks() {
  static TMnemoHooks hooks;
  return hooks;
}

// ------------------------------------------------------------ pure pieces

int MnemoTickLimit(int timerInterval) {
  // Ticks per second for an interval in ms, by integer division: 250 gives 4, 1000 gives 1, 1500
  // gives 0. Zero or negative intervals give 5. With a limit of 0, Tick refreshes on every tick.
  return timerInterval > 0 ? 1000 / timerInterval : 5;
}

std::vector<std::string> SplitUsersGroups(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Running while start <= size also examines the piece after the last ';'. "a; ;b;" yields
  // {"a","b"}, since names empty after trimming are dropped; empty text yields nothing.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos)
      end = text.size();
    std::string name = Trim(text.substr(start, end - start));
    if (!name.empty())
      out.push_back(name);
    start = end + 1;
  }
  return out;
}

// A single group is quoted inline; several, or none, take the list form, each name wrapped in
// carriage returns.
std::string GroupRefusalQuestion(const std::string &user, const std::vector<std::string> &groups,
                                 const std::string &caption) {
  if (groups.size() == 1)
    return Format("Користувач %s не належить групі \"%s\".\r\rЗаборонено доступ до вікна "
                  "\"%s\"\r\rЗмінити користувача?",
                  user, groups.front(), caption);
  std::string list;
  for (const std::string &g : groups)
    list += "\r" + g + "\r";
  return Format("Користувач %s не належить групам:\r%s\r\rЗаборонено доступ до вікна "
                "\"%s\"\r\rЗмінити користувача?",
                user, list, caption);
}

std::string GroupRefusalText(const std::string &user, const std::string &caption) {
  return Format("Користувачеві %s \r  заборонений перегляд вікна \"%s\"", user, caption);
}

// ------------------------------------------------------------- the window

TMnemoForm::TMnemoForm(QWidget *parent) : TMultiForm(parent) {
  // The scroll area is a plain child, not in a layout; resizeEvent sizes it to the form.
  FScrollArea = new QScrollArea(this);
  FScrollArea->setObjectName(QStringLiteral("scada_mnemo_scroll"));
  FScrollArea->setFrameShape(QFrame::NoFrame);
  // The content keeps its designed size, so scroll bars appear once the window is smaller than it.
  FScrollArea->setWidgetResizable(false);
  // The form's background picture shows through.
  FScrollArea->setAutoFillBackground(false);
  FScrollArea->viewport()->setAutoFillBackground(false);
  // Lets eventFilter see wheel events that reach the viewport.
  FScrollArea->viewport()->installEventFilter(this);
  // A blank placeholder keeps FContent non-null until LoadMnemoForm installs the loaded root.
  SetContent(new QWidget);
  for (QScrollBar *bar : {FScrollArea->horizontalScrollBar(), FScrollArea->verticalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, this, [this] { RefreshClippedControls(); });
}

TMnemoForm::~TMnemoForm() {
  // True only while a registration from AfterConstruction has not yet been undone by closeEvent.
  if (FClockListener)
    UnregisterClockListener(this);
}

void TMnemoForm::SetContent(QWidget *content) {
  // Ignoring the current content keeps it from being taken and deleted from under itself.
  if (!content || content == FContent)
    return;
  // The old content is detached first and deleted only after the new one is in place.
  QWidget *old = FScrollArea->takeWidget();
  FContent = content;
  FContent->setAutoFillBackground(false);
  FScrollArea->setWidget(FContent);
  FContent->installEventFilter(this);
  delete old;
  FScrollArea->resize(size());
}

void TMnemoForm::AfterConstruction() {
  // Neither painting nor layout while the controls are made.
  const bool updates = updatesEnabled();
  // Updates are restored to their earlier value on both the normal and the exception path, not
  // forced on.
  setUpdatesEnabled(false);
  try {
    ResetControlList();
    CreateControls();
    AfterCreateControls();
    if (!FDesigning) {
      // A non-negative result counts as registered; this flag decides whether the destructor and
      // closeEvent unregister.
      FClockListener = RegisterClockListener(this) >= 0;
      const bool drag = GetWindowsPropIni()->ReadBool("Настройки", "DragDrop для графика", true);
      SetFormTagDragMode(FContent, drag);
      // In design mode no menu is made, so MenuItem and PopupFor return early there.
      CreateMenu();
      AssignMenu();
    }
  } catch (const std::exception &e) {
    setUpdatesEnabled(updates);
    WriteLog(std::string("TMnemoForm.DoCreate ") + e.what());
    throw;
  }
  setUpdatesEnabled(updates);
  // The base step runs only after updates are back on.
  TMultiForm::AfterConstruction();
  // A designed window keeps its placement under its own name.
  if (!FDesignedName.empty())
    SetSettingsSection("T" + FDesignedName + std::to_string(InstanceNumber()));
}

void TMnemoForm::ResetControlList() {
  ClearCopiedComponents();
}

void TMnemoForm::LoadPlacement(const std::string &section) {
  // An always-maximized window ignores stored placement; Activate maximizes it instead.
  if (!FAlwaysMaximized)
    TMultiForm::LoadPlacement(section);
}

// ------------------------------------------------------------- the menu

void TMnemoForm::CreateMenu() {
  FPopupMenu = new QMenu(this);
  FPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  TImageList *images = GetCfgImageList24();
  for (const TEntry &entry : kEntries) {
    QAction *a = nullptr;
    // A separator still takes its entry's name below when it has one, such as "menuSeparator", so
    // MenuItem can find it.
    if (IsNamed(entry.Caption, "-")) {
      a = FPopupMenu->addSeparator();
    } else {
      a = FPopupMenu->addAction(QString::fromUtf8(entry.Caption));
      // Icons only for indices inside the image list.
      if (images && entry.Image >= 0 && entry.Image < images->Count())
        a->setIcon(images->Icon(entry.Image));
      const std::string name = entry.Name;
      // The name is captured by value; RunMenuItem dispatches on it.
      connect(a, &QAction::triggered, this, [this, name] { RunMenuItem(name.c_str()); });
    }
    if (entry.Name)
      a->setObjectName(QString::fromLatin1(entry.Name));
  }
  // The instrument entries take no automatic accelerator letters.
  FPopupMenu->setStyleSheet(QString());
}

void TMnemoForm::AssignMenu() {
  // Depth first, the tag-bound controls the window owns that have no menu.
  std::function<void(QWidget *)> walk = [&](QWidget *parent) {
    for (QObject *child : parent->children()) {
      auto *w = qobject_cast<QWidget *>(child);
      if (!w)
        continue;
      if (IsTagBoundComponent(w) && w->contextMenuPolicy() == Qt::DefaultContextMenu) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint &pos) { PopupFor(w, w->mapToGlobal(pos)); });
      }
      walk(w);
    }
  };
  walk(FContent);
}

// Linear search of the menu's top-level actions by object name; null before CreateMenu or for an
// unknown name.
QAction *TMnemoForm::MenuItem(const char *name) const {
  if (!FPopupMenu)
    return nullptr;
  for (QAction *a : FPopupMenu->actions())
    if (a->objectName() == QLatin1String(name))
      return a;
  return nullptr;
}

void TMnemoForm::PopupFor(QObject *component, const QPoint &globalPos) {
  if (!FPopupMenu)
    return;
  // Stored before the popup so PopupMenuPopup and a later RunMenuItem act on the same control and
  // point.
  FPopupComponent = component;
  FPopupPoint = globalPos;
  PopupMenuPopup();
  FPopupMenu->popup(globalPos);
}

void TMnemoForm::PopupMenuPopup() {
  // The Y bounds reset to 100 and 0 before each popup; PrepareMnemoPopupMenu may overwrite them by
  // reference, and the trend entries pass them on. Without a main window the menu still opens,
  // unprepared.
  PopupMaxY = 100;
  PopupMinY = 0;
  if (!GetMnemoMainWindow())
    return;
  // A widget gets the point in its own coordinates; any other component gets it in screen
  // coordinates.
  auto *w = qobject_cast<QWidget *>(FPopupComponent.data());
  ::PrepareMnemoPopupMenu(dynamic_cast<TCustomMainForm *>(MainForm()), FPopupMenu, FPopupComponent,
                          w ? w->mapFromGlobal(FPopupPoint) : FPopupPoint, PopupMaxY, PopupMinY);
}

TTag *TMnemoForm::EntryTag(const char *name) const {
  // A null action from an unknown name is passed on as is.
  return MenuEntryTag(MenuItem(name));
}

void TMnemoForm::RunMenuItem(const char *name) {
  IMnemoMainWindow *mw = GetMnemoMainWindow();
  TTag *tag = EntryTag(name);
  QWidget *control = qobject_cast<QWidget *>(FPopupComponent.data());
  // Simulation and PLC entries are handled before the main-window check, so their hooks work
  // without one; every other entry needs a main window. SimulateMenu passes 1, SimulateMenu2
  // passes 0.
  if (IsNamed(name, "SimulateMenu") || IsNamed(name, "SimulateMenu2")) {
    if (tag && MnemoHooks().ShowSimulatedValue) {
      try {
        MnemoHooks().ShowSimulatedValue(tag, control, IsNamed(name, "SimulateMenu") ? 1 : 0);
      } catch (...) {
        // The dialog's failure leaves the window as it was.
      }
    }
    return;
  }
  if (IsNamed(name, "PLCInputMenu") || IsNamed(name, "PLCOutputMenu")) {
    // A reference to whichever hook fits; an unset hook or a missing tag does nothing.
    auto &hook = IsNamed(name, "PLCInputMenu") ? MnemoHooks().HighlightAnalogInput
                                               : MnemoHooks().HighlightAnalogOutput;
    if (tag && hook)
      hook(tag);
    return;
  }
  if (!mw)
    return;
  if (IsNamed(name, "TrandMenu") || IsNamed(name, "TrandMenuNew")) {
    // TrandMenuNew sets the last flag; both pass the popup point and the Y bounds.
    mw->ShowTrand(this, FPopupComponent, FPopupPoint.x(), FPopupPoint.y(), PopupMinY, PopupMaxY,
                  IsNamed(name, "TrandMenuNew"));
  } else if (IsNamed(name, "ReportMenu")) {
    if (tag)
      mw->OpenServerPage(
          Format("R/%sRCP.php?tagID=%d&tmstep=240", ProgramName, static_cast<int>(tag->GetID())));
  } else if (IsNamed(name, "CtrlMenu")) {
    if (tag)
      mw->RemoteControl(tag);
  } else if (IsNamed(name, "RegMenu")) {
    if (tag)
      mw->ShowSettingsWindow(tag);
  } else if (IsNamed(name, "VexaMenu") || IsNamed(name, "VexaHintMenu")) {
    // The entry's row indexes the address list; a row out of range or a missing system device does
    // nothing.
    const int row = MenuEntryRow(MenuItem(name));
    const TStringList &addresses = IPDescription().Addresses;
    TSystemDevice *sys = SystemDevice();
    if (sys && row >= 0 && row < addresses.Count())
      mw->OpenUrl(sys->GetDataBaseURL() + "/" + GetFactoryName() +
                  "/www/kip/vexa/index.html?ip=" + addresses[row]);
  } else if (IsNamed(name, "AlarmMenu") || IsNamed(name, "AlarmAllMenu")) {
    // The menu as sender is no alarm viewer, so the journal works from the stored popup component
    // and point.
    OpenAlarmJournal(FPopupMenu);
  } else if (IsNamed(name, "EventMenu")) {
    OpenEventJournal(FPopupMenu);
  } else if (IsNamed(name, "HelpMenu")) {
    if (control)
      mw->OpenServerPage(control->property("HelpKeyword").toString().toStdString());
  }
}

// ------------------------------------------------------------- journals

void TMnemoForm::ShowAlarmJournalFor(const std::vector<THWItem *> &items,
                                     const std::string &caption, bool recursive) {
  // Nothing happens without a main window or a journal. An empty caption keeps the journal's own
  // title, and a journal without the journal interface opens unfiltered.
  IMnemoMainWindow *mw = GetMnemoMainWindow();
  if (!mw)
    return;
  TForm *journal = mw->ShowAlarmJournal();
  if (!journal)
    return;
  if (!caption.empty())
    journal->setWindowTitle(QString::fromStdString(caption));
  if (auto *j = dynamic_cast<IMnemoJournalWindow *>(journal)) {
    j->BeginUpdate();
    j->SetFilterItems(items, recursive);
    j->GoToNow();
    j->EndUpdate();
  }
}

void TMnemoForm::OpenAlarmJournal(QObject *sender) {
  QObject *component = FPopupComponent;
  QPoint point = FPopupPoint;
  // A viewer as sender takes over, with the cursor position now instead of the popup point.
  if (sender && sender->inherits("TCustomAlarmViewer")) {
    component = sender;
    point = QCursor::pos();
  }
  TTag *tag = nullptr;
  auto *w = qobject_cast<QWidget *>(component);
  if (w)
    GetTagAtPoint(w, tag, w->mapFromGlobal(point));
  const bool onViewer = component && component->inherits("TAlarmViewer");
  auto *viewer = dynamic_cast<IMnemoJournalViewer *>(component);
  // Three cases: a tag on an alarm viewer filters that tag alone; a tag elsewhere filters all
  // children of its parent, recursively, captioned with the parent's path; no tag on a viewer
  // reuses the viewer's own filter. A parentless tag off a viewer opens nothing.
  if (tag) {
    if (onViewer) {
      ShowAlarmJournalFor(
          {tag}, (viewer ? viewer->Caption1() : std::string()) + GetParentedName(tag), false);
    } else if (THWItem *parent = tag->Parent()) {
      std::vector<THWItem *> items;
      for (int i = 0; i < parent->GetChildCount(); ++i)
        if (THWItem *c = parent->GetChild(i))
          items.push_back(c);
      ShowAlarmJournalFor(items, GetItemPath(parent, nullptr), true);
    }
  } else if (onViewer && viewer) {
    ShowAlarmJournalFor(viewer->FilterTreeItems(), viewer->Caption1() + viewer->Caption2(), false);
  }
}

void TMnemoForm::OpenEventJournal(QObject *sender) {
  QObject *component = FPopupComponent;
  QPoint point = FPopupPoint;
  TTag *tag = nullptr;
  auto *w = qobject_cast<QWidget *>(component);
  // With a viewer as sender the tag is taken at the fixed point (-1, -1), not at the cursor.
  if (sender && sender->inherits("TCustomAlarmViewer")) {
    component = sender;
    w = qobject_cast<QWidget *>(component);
    if (w)
      GetTagAtPoint(w, tag, QPoint(-1, -1));
  } else if (w) {
    GetTagAtPoint(w, tag, w->mapFromGlobal(point));
  }
  // Needs both a tag and a main window, though the journal itself opens through ShowFormOfClass.
  if (!tag || !GetMnemoMainWindow())
    return;
  std::string caption;
  // Only an event viewer prefixes its caption.
  if (component && component->inherits("TEventViewer"))
    if (auto *viewer = dynamic_cast<IMnemoJournalViewer *>(component))
      caption = viewer->Caption1();
  caption += GetParentedName(tag);
  TForm *journal = ShowFormOfClass("TEventForm2", 1, true);
  if (!journal)
    return;
  journal->setWindowTitle(QString::fromStdString(caption));
  if (auto *j = dynamic_cast<IMnemoJournalWindow *>(journal)) {
    j->BeginUpdate();
    j->AddFilterItem(tag, false);
    j->SetFilterVisible(false);
    j->GoToNow();
    j->EndUpdate();
  }
}

// ------------------------------------------------------------- groups

bool TMnemoForm::UserMayView() const {
  // Viewing is allowed while designing, with no groups configured, or without a system device,
  // current user or users database; a database without child 1 denies. Otherwise any listed name
  // that matches, ignoring case, a TGroupObject child holding the user allows, e.g. "Operators;
  // Admins" tries both names.
  if (FDesigning || FUsersGroupToView.empty())
    return true;
  TSystemDevice *sys = SystemDevice();
  if (!sys)
    return true;
  THWItem *user = sys->GetCurrentUser();
  if (!user)
    return true;
  THWItem *db = sys->FindUsersDataBaser(false);
  if (!db)
    return true;
  THWItem *groups = db->GetChild(1);
  if (!groups)
    return false;
  for (const std::string &name : SplitUsersGroups(FUsersGroupToView))
    for (int i = 0; i < groups->GetChildCount(); ++i) {
      THWItem *g = groups->GetChild(i);
      if (g && g->ClassName() == "TGroupObject" && SameText(g->GetName(), name) &&
          IsUserInGroup(user, g))
        return true;
    }
  return false;
}

void TMnemoForm::CheckUsersGroup(bool ask) {
  // FChecking stops re-entry while the dialogs are open; TReset clears it on every return path.
  if (FChecking || UserMayView())
    return;
  FChecking = true;
  struct TReset {
    bool &Flag;
    ~TReset() { Flag = false; }
  } reset{FChecking};
  TSystemDevice *sys = SystemDevice();
  const std::string caption = windowTitle().toStdString();
  IMnemoMainWindow *mw = GetMnemoMainWindow();
  // Asking needs a main window: No closes the window, Yes runs ChangeUser and keeps the window if
  // the new user may view. Otherwise, or when still refused, the refusal is shown only if someone
  // is logged in, and the window closes.
  if (ask && mw) {
    const std::string question =
        GroupRefusalQuestion(sys ? sys->GetCurrentUserName() : std::string(),
                             SplitUsersGroups(FUsersGroupToView), caption);
    if (TranslatedMessageBox(question, "Заборона перегляду", MB_YESNO | MB_ICONWARNING) != IDYES) {
      // Closing is posted, not done here; WndProc turns WM_CLOSE into close().
      PostMessage(WM_CLOSE, 0, 0);
      return;
    }
    mw->ChangeUser();
    if (UserMayView())
      return;
  }
  // Fetched again, as the user change may have changed what the system root holds.
  sys = SystemDevice();
  if (sys && sys->GetCurrentUser())
    TranslatedMessageBox(GroupRefusalText(sys->GetCurrentUserName(), caption), "Заборона перегляду",
                         MB_OK | MB_ICONERROR);
  PostMessage(WM_CLOSE, 0, 0);
}

// ------------------------------------------------------------- messages

void TMnemoForm::Tick(TMessage &m) {
  // With a limit of 4, ticks 1 to 3 return early; the 4th flips the blink phase, resets the count
  // and dispatches WM_TAG_REFRESH carrying the tick's parameters.
  ++FTickCount;
  TSystemDevice *sys = SystemDevice();
  const int limit = MnemoTickLimit(sys ? sys->TimerInterval() : 0);
  if (FTickCount < static_cast<unsigned>(limit))
    return;
  FBlinkPhase = !FBlinkPhase;
  FTickCount = 0;
  TMessage refresh;
  refresh.Msg = WM_TAG_REFRESH;
  refresh.WParam = m.WParam;
  refresh.LParam = m.LParam;
  Dispatch(refresh);
}

void TMnemoForm::WndProc(TMessage &Message) {
  switch (Message.Msg) {
  case WM_TAG_TICK:
    // Ticks are dropped while designing or destroying.
    if (!FDesigning && !IsDestroying())
      Tick(Message);
    return;
  case WM_FORM_BROADCAST:
    if (TSystemDevice *sys = SystemDevice()) {
      // A zero WParam disables both entries; a nonzero one enables each only when its right is
      // held.
      if (QAction *a = MenuItem("RegMenu"))
        a->setEnabled(Message.WParam != 0 && sys->CheckRight(UR_SETTINGS, false));
      if (QAction *a = MenuItem("CtrlMenu"))
        a->setEnabled(Message.WParam != 0 && sys->CheckRight(UR_REMOTE, false));
    }
    TMultiForm::WndProc(Message);
    return;
  case WM_TAGS_REBIND:
    // The base rebinds first, then the refresh shows the new bindings.
    TMultiForm::WndProc(Message);
    DoRefresh();
    return;
  case WM_BACKGROUND_CHANGED:
    TMultiForm::WndProc(Message);
    RefreshClippedControls();
    return;
  case WM_USER_CHANGED:
    TMultiForm::WndProc(Message);
    // A user change rechecks without asking, and only while visible.
    if (isVisible())
      CheckUsersGroup(false);
    return;
  case WM_CLOSE:
    close();
    return;
  default:
    TMultiForm::WndProc(Message);
  }
}

void TMnemoForm::showEvent(QShowEvent *e) {
  // Each show rechecks access and may ask to change user.
  TMultiForm::showEvent(e);
  if (!FDesigning)
    CheckUsersGroup(true);
}

void TMnemoForm::closeEvent(QCloseEvent *e) {
  TMultiForm::closeEvent(e);
  // Only an accepted close unregisters from the clock, before Release.
  if (e->isAccepted() && !FDesigning) {
    if (FClockListener) {
      UnregisterClockListener(this);
      FClockListener = false;
    }
    Release();
  }
}

void TMnemoForm::Activate() {
  // Every activation re-maximizes an always-maximized window; only the first one refreshes.
  if (FAlwaysMaximized && !FDesigning && !isMaximized())
    showMaximized();
  if (!FActivated) {
    FActivated = true;
    DoRefresh();
  }
}

void TMnemoForm::changeEvent(QEvent *e) {
  TMultiForm::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow())
    Activate();
}

void TMnemoForm::resizeEvent(QResizeEvent *e) {
  TMultiForm::resizeEvent(e);
  // The scroll area covers the form's whole rectangle.
  FScrollArea->setGeometry(rect());
  RefreshClippedControls();
}

void TMnemoForm::RefreshClippedControls() {
  if (IsCreating() || !FContent)
    return;
  // The visible part of the content, in its own coordinates.
  const QRect visible(-FContent->pos(), FScrollArea->viewport()->size());
  for (QObject *child : FContent->children()) {
    auto *c = qobject_cast<TScadaComponent *>(child);
    if (c && !visible.contains(c->geometry()))
      c->update();
  }
}

bool TMnemoForm::ForwardWheel(QWheelEvent *e) {
  // childAt finds the deepest widget; DirectChildOf lifts it to the content's direct child, so a
  // chart's inner widgets count as the chart.
  QWidget *under = FContent->childAt(FContent->mapFromGlobal(e->globalPosition().toPoint()));
  QWidget *direct = DirectChildOf(FContent, under);
  if (!direct || !IsTrendClass(direct))
    return false;
  // The copy is re-mapped to the chart's coordinates; its acceptance is copied back. False when
  // not over a chart, so callers fall back to scrolling.
  QWheelEvent copy(direct->mapFromGlobal(e->globalPosition()), e->globalPosition(), e->pixelDelta(),
                   e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted());
  QCoreApplication::sendEvent(direct, &copy);
  e->setAccepted(copy.isAccepted());
  return true;
}

void TMnemoForm::wheelEvent(QWheelEvent *e) {
  if (!ForwardWheel(e))
    TMultiForm::wheelEvent(e);
}

bool TMnemoForm::eventFilter(QObject *o, QEvent *e) {
  if (e->type() == QEvent::Wheel && FContent) {
    auto *w = qobject_cast<QWidget *>(o);
    // Over a trend chart the chart turns; over anything else the window
    // scrolls, also when a control beneath took the wheel for itself.
    if (w && (w == FContent || w == FScrollArea->viewport() || w->parentWidget() == FContent)) {
      auto *wheel = static_cast<QWheelEvent *>(e);
      // A chart that gets the wheel itself handles it normally.
      if (IsTrendClass(w))
        return false;
      if (ForwardWheel(wheel))
        return true;
      // Events on the viewport itself fall through to the base; from anywhere else a copy goes to
      // the viewport and the original is consumed, so the control beneath never takes the wheel.
      if (w != FScrollArea->viewport()) {
        QWheelEvent copy(FScrollArea->viewport()->mapFromGlobal(wheel->globalPosition()),
                         wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                         wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
        QCoreApplication::sendEvent(FScrollArea->viewport(), &copy);
        return true;
      }
    }
  }
  if (e->type() == QEvent::ChildAdded && o == FContent) {
    // Widgets added to the content while it is filtered get the filter too.
    if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(e)->child()))
      w->installEventFilter(this);
  }
  return TMultiForm::eventFilter(o, e);
}

// ------------------------------------------------------------ designed files

namespace {

bool IsNonVisualClass(const QString &cls) {
  // TTimer counts as non-visual, but CreateNonVisual makes nothing for it, so it ends as a hidden
  // holder and a log line.
  return cls == QLatin1String("TTimer") || cls == QLatin1String("TScadaImageList") ||
         cls == QLatin1String("TLimitsContainer") || cls == QLatin1String("TScadaStringList");
}

QObject *CreateNonVisual(const QString &cls, QObject *owner) {
  if (cls == QLatin1String("TScadaImageList"))
    return new TScadaImageList(owner);
  if (cls == QLatin1String("TLimitsContainer"))
    return new TLimitsContainer(owner);
  if (cls == QLatin1String("TScadaStringList"))
    return new TScadaStringList(owner);
  return nullptr; // no timer component in this system
}

class TMnemoUiLoader : public QUiLoader {
public:
  // Clearing plugin paths limits creation to scada and built-in Qt classes.
  explicit TMnemoUiLoader(TMnemoForm *form) : FForm(form) { clearPluginPaths(); }

  QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override {
    const std::string cls = className.toStdString();
    if (IsNonVisualClass(className)) {
      // The hidden holder stands in the widget tree; the real object is owned by the form, and
      // Holders maps holder to object so stored properties later reach the object.
      auto *holder = new QWidget(parent);
      holder->setObjectName(name);
      holder->hide();
      if (QObject *object = CreateNonVisual(className, FForm)) {
        object->setObjectName(name);
        if (auto *list = qobject_cast<TScadaImageList *>(object)) {
          // Image lists stay loading until every stored property has been applied.
          list->SetLoading(true);
          ImageLists.emplace_back(list);
        }
        Holders[holder] = object;
        AddOwnedComponent(FForm, object);
        Order.emplace_back(holder);
      } else {
        WriteLog("TMnemoUiLoader: no class " + cls + " for " + name.toStdString());
      }
      return holder;
    }
    // The scada factory is tried first; a non-widget result is discarded before Qt's own classes
    // are tried.
    QObject *made = CreateScadaComponent(cls, parent);
    if (made && !made->isWidgetType()) {
      delete made;
      made = nullptr;
    }
    auto *w = static_cast<QWidget *>(made);
    if (!w)
      w = QUiLoader::createWidget(className, parent, name);
    if (!w) {
      WriteLog("TMnemoUiLoader: no class " + cls + " for " + name.toStdString());
      return nullptr;
    }
    w->setObjectName(name);
    // Only parented widgets are owned and ordered; the parentless root's properties are handled by
    // LoadMnemoForm.
    if (parent) {
      AddOwnedComponent(FForm, w);
      Order.emplace_back(w);
    }
    return w;
  }

  TMnemoForm *FForm;
  std::map<QWidget *, QObject *> Holders;
  // QPointer makes widgets deleted during loading read as null, so they are skipped.
  std::vector<QPointer<QWidget>> Order; // document order
  std::vector<QPointer<TScadaImageList>> ImageLists;
};

// The loaded step, the message tables' included.
void RunLoadedStep(QObject *c) {
  // String lists get their own Loaded; every other component goes through RunLoaded.
  if (auto *list = qobject_cast<TScadaStringList *>(c))
    list->Loaded();
  else
    RunLoaded(c);
}

bool IsIndex(const std::string &s) {
  // Digits only, at most 6, so stoi cannot overflow: "12" is an index, "1234567" and "-1" are
  // names.
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 7;
}

// The declared property of that name, exact first, then ignoring case.
QMetaProperty FindProperty(const QObject *o, const std::string &name) {
  // Search order: published list exactly, then ignoring case, then Qt's meta-object exactly, then
  // a case-insensitive scan; an invalid property when none fits.
  if (const TPropList *list = GetPropList(o)) {
    const TPropInfo *p = list->Find(name);
    if (!p)
      p = list->FindIgnoreCase(name);
    if (p)
      return p->Meta;
  }
  const QMetaObject *mo = o->metaObject();
  int i = mo->indexOfProperty(name.c_str());
  if (i >= 0)
    return mo->property(i);
  for (i = 0; i < mo->propertyCount(); ++i)
    if (SameText(mo->property(i).name(), name))
      return mo->property(i);
  return QMetaProperty();
}

// A picture file beside the designed file; null for a name that leaves it.
QImage LoadPicture(const std::string &folder, const QString &name) {
  // Empty and absolute names, and any containing "..", even "a..b.png", give a null image; so does
  // a missing or unreadable file.
  if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1String("..")))
    return QImage();
  return QImage(QDir(QString::fromStdString(folder)).filePath(name));
}

} // namespace

bool ApplyDesignedProperty(QObject *object, const std::string &name, const QVariant &value,
                           QWidget *form, const std::string &folder, std::string &why) {
  // Walks a dotted path: digit segments index a TCollection, other segments read a QObject-valued
  // property, and the last segment is written.
  QObject *cur = object;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    std::string seg =
        name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos) {
      // A leading '@' marks the value as the name of a form component, written as an object
      // pointer.
      const bool ref = !seg.empty() && seg[0] == '@';
      if (ref)
        seg.erase(0, 1);
      QMetaProperty mp = FindProperty(cur, seg);
      if (!mp.isValid() || !mp.isWritable()) {
        why = "no writable property " + seg;
        return false;
      }
      QVariant v = value;
      if (ref) {
        QObject *target = FindFormComponent(form, value.toString());
        if (!target) {
          why = "no component " + value.toString().toStdString();
          return false;
        }
        v = QVariant::fromValue(target);
      } else if (value.typeId() == QMetaType::QString &&
                 (mp.metaType().id() == QMetaType::QImage ||
                  mp.metaType().id() == QMetaType::QPixmap)) {
        QImage image = LoadPicture(folder, value.toString());
        if (image.isNull()) {
          why = "no picture " + value.toString().toStdString();
          return false;
        }
        v = mp.metaType().id() == QMetaType::QImage ? QVariant(image)
                                                    : QVariant(QPixmap::fromImage(image));
      }
      if (!mp.write(cur, v)) {
        why = "value does not fit " + seg;
        return false;
      }
      return true;
    }
    // A failure sets why and returns false; collections grown on the way stay grown.
    if (IsIndex(seg)) {
      auto *collection = qobject_cast<TCollection *>(cur);
      if (!collection) {
        why = seg + " indexes no collection";
        return false;
      }
      const int index = std::stoi(seg);
      // On an empty collection, index 3 adds four items before item 3 is taken.
      while (collection->Count() <= index)
        collection->Add();
      cur = collection->Items(index);
    } else {
      QMetaProperty mp = FindProperty(cur, seg);
      QObject *sub = mp.isValid() ? qvariant_cast<QObject *>(mp.read(cur)) : nullptr;
      if (!sub) {
        why = "no sub-object " + seg;
        return false;
      }
      cur = sub;
    }
    // dot is found here, so the next segment starts after it.
    start = dot + 1;
  }
}

namespace {

// The stored names QUiLoader left as dynamic properties, applied and removed.
void ApplyDynamicProperties(QWidget *widget, QObject *target, TMnemoForm *form,
                            const std::string &folder) {
  const std::string compName = target->objectName().toStdString();
  // Each stored name goes to the target: the widget itself, or the held object for a holder.
  const bool published = GetPropList(target) != nullptr;
  for (const QByteArray &raw : widget->dynamicPropertyNames()) {
    if (raw.startsWith("_q_"))
      continue;
    const std::string name = raw.toStdString();
    const QVariant value = widget->property(raw.constData());
    const bool structured = name.find('.') != std::string::npos || name[0] == '@';
    // Plain Qt widgets keep simple names as their own dynamic properties, unapplied and not
    // cleared.
    if (!published && !structured && widget == target)
      continue; // a plain widget keeps its own (its "Tag")
    std::string why;
    // A failed simple name may still be taken by the legacy reader; its exception text becomes the
    // logged reason, and only untaken names are logged.
    if (!ApplyDesignedProperty(target, name, value, form, folder, why)) {
      bool taken = false;
      if (!structured)
        if (auto *legacy = dynamic_cast<TLegacyPropertyReader *>(target)) {
          try {
            taken = legacy->ReadLegacyProperty(name, value);
          } catch (const std::exception &e) {
            why = e.what();
          }
        }
      if (!taken)
        WriteLog("TMnemoForm: " + compName + "." + name + ": " + why);
    }
    // Cleared so the stored name no longer sits on the widget.
    widget->setProperty(raw.constData(), QVariant());
  }
}

} // namespace

TMnemoForm *LoadMnemoForm(const std::string &uiPath) {
  QFile file(QString::fromStdString(uiPath));
  if (!file.open(QIODevice::ReadOnly)) {
    WriteLog("LoadMnemoForm: cannot read " + uiPath);
    return nullptr;
  }
  const std::string folder = QFileInfo(file).absolutePath().toStdString();
  // The form exists before loading so the loader can make it owner of every component.
  auto *form = new TMnemoForm;
  TMnemoUiLoader loader(form);
  QWidget *root = loader.load(&file, nullptr);
  if (!root) {
    WriteLog("LoadMnemoForm: " + uiPath + ": " + loader.errorString().toStdString());
    // On a load failure the form is deleted and null returned.
    delete form;
    return nullptr;
  }
  // The root's own stored names are the window's.
  form->setObjectName(root->objectName());
  form->SetDesignedName(root->objectName().toStdString());
  form->setWindowTitle(root->windowTitle());
  form->resize(root->size());
  // The root's own stored names are applied to the form and cleared from the root.
  for (const QByteArray &raw : root->dynamicPropertyNames()) {
    if (raw.startsWith("_q_"))
      continue;
    std::string why;
    if (!ApplyDesignedProperty(form, raw.toStdString(), root->property(raw.constData()), form,
                               folder, why))
      WriteLog("TMnemoForm: " + root->objectName().toStdString() + "." + raw.toStdString() + ": " +
               why);
    root->setProperty(raw.constData(), QVariant());
  }
  // The title now belongs to the form.
  root->setWindowTitle(QString());
  form->SetContent(root);
  // Properties are applied only after the loader created every component, so '@' references can
  // find later ones; holders redirect to their objects.
  for (const QPointer<QWidget> &w : loader.Order) {
    if (!w)
      continue;
    auto held = loader.Holders.find(w);
    QObject *target = held != loader.Holders.end() ? held->second : w.data();
    Logged("TMnemoForm.Load", [&] { ApplyDynamicProperties(w, target, form, folder); });
  }
  // Image lists leave loading only once every property is applied.
  for (const QPointer<TScadaImageList> &list : loader.ImageLists)
    if (list)
      list->SetLoading(false);
  // Each owned component gets its Loaded step after all properties are set.
  for (QObject *c : OwnedComponents(form))
    Logged(("TMnemoForm.Loaded " + c->objectName().toStdString()).c_str(),
           [&] { RunLoadedStep(c); });
  // Runs last, so menu assignment sees every control.
  form->AfterConstruction();
  return form;
}

TMnemoForm *OpenMnemoFormByName(const std::string &name, const std::string &configFolder) {
  // Only a bare file name is taken: no path separators, not "." or "..".
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == "..")
    return nullptr;
  // "Boiler" becomes "Boiler.ui" inside the config folder.
  const QString path = QDir(QString::fromStdString(configFolder))
                           .filePath(QString::fromStdString(name) + QStringLiteral(".ui"));
  // A missing file returns null without a log line; an unreadable one is logged by LoadMnemoForm.
  if (!QFileInfo::exists(path))
    return nullptr;
  return LoadMnemoForm(path.toStdString());
}

#include "MnemoFormUnit.moc"
