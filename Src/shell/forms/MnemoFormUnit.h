// TMnemoForm, the base of every mimic-diagram window: one shared context menu
// for its tag-bound controls, the refresh tick with its blink phase, access by
// user groups, the always-maximized mode, wheel forwarding to trend charts,
// and the windows designed as Qt Designer files (TMnemoUiLoader). What the
// menu opens belongs to the runtime main window and the higher subsystems,
// reached through IMnemoMainWindow and the hook table below.
//
// Designed files: QUiLoader sets a declared property only when the value
// converts and keeps every other name as a dynamic property, so a file
// stores sub-objects and collection items under dotted names
// ("Hinter.HintFormat", "Limits.0.LowLimit"), references to other
// components of the window under the property's name with a leading "@"
// ("@DefImageList" = "Pictures", "Limits.1.@ImageList") and pictures as file
// names relative to the file's folder. One pass after the load applies them
// through the published-property helper; any other dynamic name of a
// published class goes to its TLegacyPropertyReader.
#pragma once

#include "forms/MultiForm.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QScrollArea;
class THWItem;
class TTag;

// ------------------------------------------------------------------ seams
// The runtime main window's operations the mimic window's menu uses. The
// main form provides them when it is a runtime main window.
class IMnemoMainWindow {
public:
  virtual ~IMnemoMainWindow() = default;
  virtual void ShowTrand(QWidget *mnemo, QObject *component, int x, int y, double minY, double maxY,
                         bool newWindow) = 0;
  virtual void RemoteControl(TTag *tag) = 0;
  virtual void ShowSettingsWindow(TTag *tag) = 0;
  virtual void OpenServerPage(const std::string &path) = 0;
  virtual void OpenUrl(const std::string &url) = 0;
  virtual TForm *ShowAlarmJournal() = 0;
  virtual void ChangeUser() = 0;
};
// The main form as IMnemoMainWindow when it is a runtime main window; nil
// otherwise (the launcher). The runtime main window installs its own (an
// object beside it); a main form that implements the interface itself is
// taken as it is.
IMnemoMainWindow *GetMnemoMainWindow();
void SetMnemoMainWindow(IMnemoMainWindow *w);

// A journal window's viewer as the mimic window fills it.
class IMnemoJournalWindow {
public:
  virtual ~IMnemoJournalWindow() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void SetFilterItems(const std::vector<THWItem *> &items, bool recursive) = 0;
  virtual void AddFilterItem(THWItem *item, bool recursive) = 0;
  virtual void SetFilterVisible(bool visible) = 0;
  virtual void GoToNow() = 0;
};
// A journal viewer control (the alarm and event viewers) as a Sender of the
// journal openers: its captions and its filter tree's items.
class IMnemoJournalViewer {
public:
  virtual ~IMnemoJournalViewer() = default;
  virtual std::string Caption1() const = 0;
  virtual std::string Caption2() const = 0;
  virtual std::vector<THWItem *> FilterTreeItems() const = 0;
};

// What works without the main window, installed by the units that own it.
struct TMnemoHooks {
  // The simulated-value dialog: mode 0 tag, 1 PLC input.
  std::function<void(TTag *tag, QWidget *component, int mode)> ShowSimulatedValue;
  std::function<void(TTag *tag)> HighlightAnalogInput;
  std::function<void(TTag *tag)> HighlightAnalogOutput;
};
TMnemoHooks &MnemoHooks();

// ------------------------------------------------------------ pure pieces
// WM_TAG_REFRESH once every this many ticks: 1000 div a positive timer
// interval, else 5.
int MnemoTickLimit(int timerInterval);
// The group names of UsersGroupToView (split at ";", blanks dropped).
std::vector<std::string> SplitUsersGroups(const std::string &text);
// The question for a refused user: one group or several.
std::string GroupRefusalQuestion(const std::string &user, const std::vector<std::string> &groups,
                                 const std::string &caption);
std::string GroupRefusalText(const std::string &user, const std::string &caption);

// ------------------------------------------------------------- the window
class TMnemoForm : public TMultiForm {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:DoubleBuffered", "0")
  Q_CLASSINFO("default:AlwaysMaximized", "0")
  Q_PROPERTY(bool DoubleBuffered READ DoubleBuffered WRITE SetDoubleBuffered)
  Q_PROPERTY(bool AlwaysMaximized READ AlwaysMaximized WRITE SetAlwaysMaximized)
  Q_PROPERTY(QString UsersGroupToView READ UsersGroupToViewProp WRITE SetUsersGroupToViewProp)

public:
  explicit TMnemoForm(QWidget *parent = nullptr);
  ~TMnemoForm() override;

  // The creation steps (updates held back while they run), then the base's.
  void AfterConstruction() override;

  // The four hooks of descendants, in their order.
  virtual void DoRefresh() {}
  virtual void ResetControlList();
  virtual void CreateControls() {}
  virtual void AfterCreateControls() {}

  void LoadPlacement(const std::string &section) override;

  // The widget the controls sit on, inside the window's scroll area.
  QWidget *Content() const { return FContent; }
  QScrollArea *ScrollArea() const { return FScrollArea; }
  // Replaces the content widget (the designed file's root).
  void SetContent(QWidget *content);

  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool v) { FDoubleBuffered = v; }
  bool AlwaysMaximized() const { return FAlwaysMaximized; }
  void SetAlwaysMaximized(bool v) { FAlwaysMaximized = v; }
  const std::string &UsersGroupToView() const { return FUsersGroupToView; }
  void SetUsersGroupToView(const std::string &v) { FUsersGroupToView = v; }

  // The designed file's form name (its settings section is "T" + name + n).
  const std::string &DesignedName() const { return FDesignedName; }
  void SetDesignedName(const std::string &v) { FDesignedName = v; }
  bool Designing() const { return FDesigning; }
  void SetDesigning(bool v) { FDesigning = v; }
  bool BlinkPhase() const { return FBlinkPhase; }
  unsigned TickCount() const { return FTickCount; }
  bool Activated() const { return FActivated; }

  // The shared menu and its entries by component name (nil before creation
  // or while designing).
  QMenu *PopupMenu() const { return FPopupMenu; }
  QAction *MenuItem(const char *name) const;
  // The control the menu was opened for, and where (screen coordinates).
  QObject *PopupComponent() const { return FPopupComponent; }
  QPoint PopupPoint() const { return FPopupPoint; }
  // Opens the menu for a component at a screen point (the context-menu
  // request of a control).
  void PopupFor(QObject *component, const QPoint &globalPos);
  // The menu's popup step (the main window's preparation).
  void PopupMenuPopup();
  // An entry's action, as its click runs it.
  void RunMenuItem(const char *name);

  double PopupMaxY = 100, PopupMinY = 0;
  QPointer<TForm> TrandForm; // the last trend window of the "Графік" entries

  void OpenAlarmJournal(QObject *sender);
  void OpenEventJournal(QObject *sender);
  // Whether the current user may view the window.
  bool UserMayView() const;
  // The access check at show: ask (with a main window) then refuse.
  void CheckUsersGroup(bool ask);
  void RefreshClippedControls();
  // The activation step: maximized when AlwaysMaximized, DoRefresh the first time.
  void Activate();

protected:
  void WndProc(TMessage &Message) override;
  void showEvent(QShowEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void changeEvent(QEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  bool eventFilter(QObject *o, QEvent *e) override;

private:
  QString UsersGroupToViewProp() const { return QString::fromStdString(FUsersGroupToView); }
  void SetUsersGroupToViewProp(const QString &v) { FUsersGroupToView = v.toStdString(); }
  void CreateMenu();
  void AssignMenu();
  void Tick(TMessage &m);
  TTag *EntryTag(const char *name) const;
  void ShowAlarmJournalFor(const std::vector<THWItem *> &items, const std::string &caption,
                           bool recursive);
  bool ForwardWheel(QWheelEvent *e);

  bool FDoubleBuffered = false;
  bool FAlwaysMaximized = false;
  bool FDesigning = false;
  bool FBlinkPhase = false;
  unsigned FTickCount = 0; // wider than a byte: a limit above 255 is reached
  bool FActivated = false;
  bool FClockListener = false;
  bool FChecking = false;
  std::string FUsersGroupToView;
  std::string FDesignedName;
  QScrollArea *FScrollArea = nullptr;
  QWidget *FContent = nullptr;
  QMenu *FPopupMenu = nullptr;
  QPointer<QObject> FPopupComponent;
  QPoint FPopupPoint;
};

// ------------------------------------------------------------ designed files
// Loads the designed window of the file into a new mimic window (creating
// state kept until the pass and the creation steps ran); nil, logged, when the
// file cannot be read or is no form.
TMnemoForm *LoadMnemoForm(const std::string &uiPath);
// The "X.ui" of a plain name in the configuration's folder; nil when the
// name is not plain or there is no such file.
TMnemoForm *OpenMnemoFormByName(const std::string &name, const std::string &configFolder);

// Applies one stored name to an object through the property helper: dotted
// paths, "@" references (looked up among form's components) and pictures
// (relative to folder). False with why filled when it could not.
bool ApplyDesignedProperty(QObject *object, const std::string &name, const QVariant &value,
                           QWidget *form, const std::string &folder, std::string &why);
