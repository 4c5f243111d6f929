// The base of the framework's windows: placement and modes kept per class and
// instance in WindowsProp.ini, the window-mode commands (stay on top, MDI
// child, docking, stay on desktop, full desktop) in an in-window menu
// (Alt+Space), centring of the controls in the main window's client area,
// notices from worker threads, tag re-binding, replay forwarding, and opening
// windows by class name. The MDI switch and the Window-menu entries work
// against a small interface that the runtime main window implements.
#pragma once

#include "forms/BackgroundImageUnit.h"
#include "gui/Forms.h"

#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <string>

class QMdiArea;
class QTimer;
class TIniFile;

enum TFormStyle : int { fsNormal = 0, fsMDIChild = 1, fsMDIForm = 2, fsStayOnTop = 3 };

// The window-mode commands of the in-window menu.
constexpr int SC_FULL_DESKTOP = 0x444B;
constexpr int SC_MDI_CHILD = 0x444C;
constexpr int SC_STAY_ON_DESKTOP = 0x444D;
constexpr int SC_STAY_ON_TOP = 0x444E;
constexpr int SC_DOCKABLE = 0x444F;

// ------------------------------------------------------------ pure pieces
// The monitors' extent, measured once at the unit's start: smallest left and
// top (never above 0) and largest width and height.
struct TMonitorBounds {
  int MinLeft = 0, MinTop = 0, MaxWidth = 1024, MaxHeight = 768;
};
TMonitorBounds &MonitorBounds();
void MeasureMonitorBounds();

// The stored position made safe: a Top below -4 becomes 0 when a main form
// exists; unless MDI child, Top and Left are kept on the monitors (c the
// caption height).
void ClampPlacement(int &top, int &left, bool hasMainForm, bool mdiChild, int captionHeight,
                    const TMonitorBounds &bounds);

// The docking zone under point p of a client area w x h: 0 none, 1 top,
// 2 bottom, 3 left, 4 right, 5 centre; rect gets the zone's dock rectangle in
// client coordinates (unchanged for 0).
int DockZoneAt(int w, int h, QPoint p, QRect &rect);

enum TAlignFormStyles : int { A_NONE = 0, A_HORIZONTAL = 1, A_VERTICAL = 2, A_BOTH = 3 };
// The centring offsets of content of the given size in the main client area.
QPoint AlignOffsets(TAlignFormStyles align, QSize content, QSize mainClient);

// ------------------------------------------------------ main-window interface
// What the window base needs of the runtime main window: its MDI client area
// and its Window menu (the first six actions are its own: five commands and a
// separator). Set by that window; null while there is none.
class IMultiFormMainWindow {
public:
  virtual ~IMultiFormMainWindow() = default;
  virtual QWidget *MainWidget() = 0;
  virtual QMdiArea *MDIClient() = 0; // null when the main window is no MDI frame
  virtual QMenu *WindowMenu() = 0;   // null when it has none
};
void SetMultiFormMainWindow(IMultiFormMainWindow *w);
IMultiFormMainWindow *MultiFormMainWindow();

// ------------------------------------------------------------- the window
class TCustomMultiForm : public TForm {
  Q_OBJECT
public:
  // How a drag of the window goes: a plain drag, or a docking drag to dock
  // sites; an automatic one starts on a press in the window's free client
  // area.
  enum TDragKind : int { dkDrag = 0, dkDock = 1 };
  enum TDragMode : int { dmManual = 0, dmAutomatic = 1 };

  explicit TCustomMultiForm(QWidget *parent = nullptr);
  ~TCustomMultiForm() override;

  // Takes the instance number and reads the modes (the form's loading).
  void AfterConstruction() override;

  virtual std::string GetSettingsSection();
  virtual bool CanDock();
  virtual void LoadPlacement(const std::string &section);
  virtual void SavePlacement(const std::string &section);
  virtual LRESULT BroadcastToForms(WPARAM WParam);
  virtual bool ShowInWindowMenu() { return true; }
  void LoadModes(const std::string &section);
  void CenterControls();

  int InstanceNumber() const { return FInstanceNumber; }
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle style);
  // True while the window is a dock site with a docking drag and may dock.
  bool Dockable();
  // On (when it may dock): a dock site with an automatic docking drag; off:
  // no dock site, a plain drag.
  void SetDockable(bool value);
  bool DockSite() const { return FDockSite; }
  TDragKind DragKind() const { return FDragKind; }
  TDragMode DragMode() const { return FDragMode; }
  bool StayOnDesktop() const { return FStayOnDesktop; }
  void SetStayOnDesktop(bool value);
  TAlignFormStyles AlignForm() const { return FAlignForm; }
  void SetAlignForm(TAlignFormStyles v) { FAlignForm = v; }
  bool AllowMDIChild() const { return FAllowMDIChild; }
  void SetAllowMDIChild(bool v) { FAllowMDIChild = v; }
  bool AllowStayOnTop() const { return FAllowStayOnTop; }
  void SetAllowStayOnTop(bool v) { FAllowStayOnTop = v; }
  bool AllowDocable() const { return FAllowDocable; }
  void SetAllowDocable(bool v) { FAllowDocable = v; }
  // Docked while it sits in a dock panel's zone.
  bool IsDocked() const;
  // The window or one of its controls has the focus.
  bool Focused() const { return FFocused; }
  // Repaints the grabbers of every docked framework window.
  void RepaintDockCaptions();
  // The window flags a docked window gets back when it floats again.
  Qt::WindowFlags UndockFlags() const { return FUndockFlags; }
  void SetUndockFlags(Qt::WindowFlags f) { FUndockFlags = f; }
  // CM_DOCKCLIENT: source docks into this docked window's panel on the side
  // of the zone under the point (client coordinates); false when refused.
  bool DockClientOnto(TCustomMultiForm *source, QPoint clientPoint);
  // Site information: whether this window offers docking to the client, with
  // the screen rectangle a drop may come from. Only a dock site that is
  // itself docked takes framework windows.
  bool GetSiteInfo(const QObject *client, QRect &influence);
  // Dock-over: whether a drop of source at the client point is accepted;
  // dockRect gets the zone's rectangle (screen) when the point has a zone.
  bool DockOver(const QObject *source, QPoint clientPoint, QRect &dockRect);
  TBackgroundImage *BackgroundImage() const { return FBackgroundImage; }
  // A change of the window's scale: the centring offsets and the background
  // picture take it.
  void ChangeScale(int M, int D);
  // The background picture started or stopped covering the client area.
  void BackgroundStateChanged();
  QPoint AlignOffset() const { return {FAlignOffsetX, FAlignOffsetY}; }
  void SetVisibilitySaved(bool v) { FVisibilitySaved = v; }
  bool PlacementLoaded() const { return FPlacementLoaded; }
  void SetPlacementLoaded() { FPlacementLoaded = true; }

  // The window-mode menu as it would be shown now, and its commands.
  void BuildSystemMenu(QMenu *menu);
  void SysCommand(int command);
  // The dock zone at a client point, rect in screen coordinates.
  int GetDockZone(QRect &rect, QPoint clientPoint);

  void AddToWindowMenu();
  void RemoveFromWindowMenu();

  void setVisible(bool visible) override;

protected:
  // A window kept per subject rather than per instance (after
  // AfterConstruction, before the first show).
  void SetSettingsSection(const std::string &section) { FSection = section; }
  void WndProc(TMessage &Message) override;
  void changeEvent(QEvent *e) override;
  // The background picture first; a window's own painting follows in its
  // override after calling this one.
  void paintEvent(QPaintEvent *e) override;
  // A docked window closed by hiding leaves its panel.
  void closeEvent(QCloseEvent *e) override;
  // A floating dockable window drags to a dock site from its free client area.
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  // On X11 a floating dockable window moved by the window manager's title
  // bar drags to the dock sites too.
  void moveEvent(QMoveEvent *e) override;

private:
  void FollowTitleBarDrag();
  friend void ToggleMDIChild(TCustomMultiForm *form, bool toChild);
  bool IsMainWindow() const;
  void ApplyStayOnTop(bool on);
  void ShowSystemMenu();

  bool FSavedDockable = false;
  bool FWasStayOnTop = false;
  TAlignFormStyles FAlignForm = A_NONE;
  TBackgroundImage *FBackgroundImage = nullptr; // owned (a child object)
  bool FPlacementSaved = false;
  bool FPlacementLoaded = false;
  bool FStayOnDesktop = false;
  int FInstanceNumber = 0;
  int FAlignOffsetX = 0, FAlignOffsetY = 0;
  bool FAllowMDIChild = true, FAllowStayOnTop = true, FAllowDocable = true;
  bool FVisibilitySaved = false;
  bool FFocused = false;
  QMetaObject::Connection FFocusWatch;
  Qt::WindowFlags FUndockFlags = Qt::Window;
  bool FDockSite = false;
  TDragKind FDragKind = dkDrag;
  TDragMode FDragMode = dmManual;
  TFormStyle FFormStyle = fsNormal;
  std::string FSection; // fixed once the dynamic class is known
  QPointer<QAction> FWindowMenuEntry;
  QTimer *FTitleDragTimer = nullptr; // polls the button while the manager moves us
};

class TMultiForm : public TCustomMultiForm {
  Q_OBJECT
  Q_PROPERTY(bool Dockable READ Dockable WRITE SetDockable)
  Q_PROPERTY(bool StayOnDesktop READ StayOnDesktop WRITE SetStayOnDesktop)
  Q_PROPERTY(int AlignForm READ AlignFormValue WRITE SetAlignFormValue)
  Q_PROPERTY(TBackgroundImage *BackgroundImage READ BackgroundImage)
  Q_PROPERTY(bool AllowMDIChild READ AllowMDIChild WRITE SetAllowMDIChild)
  Q_PROPERTY(bool AllowStayOnTop READ AllowStayOnTop WRITE SetAllowStayOnTop)
  Q_PROPERTY(bool AllowDocable READ AllowDocable WRITE SetAllowDocable)
public:
  using TCustomMultiForm::TCustomMultiForm;
  int AlignFormValue() const { return AlignForm(); }
  void SetAlignFormValue(int v) { SetAlignForm(static_cast<TAlignFormStyles>(v)); }
};

// Switches a window between MDI child of the main window and free window.
void ToggleMDIChild(TCustomMultiForm *form, bool toChild);

// ------------------------------------------------- components of a window
// How one component class re-binds its tags (each ID set to itself). The
// component classes register their row when they start; the first row whose
// class the component inherits is used.
using TTagRebinder = std::function<void(QObject *component)>;
void RegisterTagRebinder(const char *className, TTagRebinder rebinder);
void UnregisterTagRebinder(const char *className);
void RebindTagIDs(QObject *component);
void ForwardToComponents(QObject *component, TMessage &message);

// ------------------------------------------------------ windows by class
using TFormFactory = std::function<TForm *()>;
void RegisterFormClass(const std::string &className, TFormFactory factory);
bool IsFormClassRegistered(const std::string &className);
// The n-th open window of exactly that class, shown (restored, raised) when
// show; created by its registered factory when there are fewer; null when the
// class is not registered.
TForm *ShowFormOfClass(const std::string &className, int n, bool show);
TForm *ShowForm(const std::string &className);

void StartMultiFormUnit();
void StopMultiFormUnit();
