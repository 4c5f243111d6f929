/*
 * Gives every multi-form window its settings section, placement, alignment of free controls,
 * system-menu modes (stay on top, stay on desktop, dockable, MDI child) and docking by zone and
 * drag, and keeps the module-wide registries of tag rebinders and window factories.
 * AfterConstruction picks a per-class instance number and section first; setVisible then loads
 * placement from that section on the first undocked show, and the destructor writes it back. The
 * main-window seam (gMainWindow) supplies the MDI area and window menu that ToggleMDIChild and the
 * window-menu entries need. StartMultiFormUnit measures the monitors that ClampPlacement later
 * reads.
 */
#include "forms/MultiForm.h"

#include "forms/BackgroundImageUnit.h"
#include "forms/DockPanelsUnit.h"

#include "HWUtilsFiles.h"
#include "HWUtilsPointer.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "hints/HintManager.h"
#include "items/HWDevices.h"
#include "rtl/IniFiles.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QCloseEvent>
#include <QCursor>
#include <QMoveEvent>
#include <QTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// Set through SetMultiFormMainWindow; while null there is no MDI area or window menu, and
// MainClientSize falls back to MainForm.
IMultiFormMainWindow *gMainWindow = nullptr;
// Kept in registration order: RebindTagIDs uses the first entry whose class a child inherits, so
// earlier registrations win over later ones.
std::vector<std::pair<std::string, TTagRebinder>> gRebinders;
// Keyed by the raw meta-object class name, the same name ShowFormOfClass compares open windows by.
std::map<std::string, TFormFactory> gFormClasses;

// 20 and 4 (below) are used only while no application style exists.
int CaptionHeight() {
  return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) : 20;
}
int FrameHeight() {
  return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth)
                               : 4;
}

// Spans the virtual desktop of the primary screen, all its sibling screens included; 1024x768 when
// there is no screen.
QRect DesktopRect() {
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->virtualGeometry() : QRect(0, 0, 1024, 768);
}

// Tried in order: MDI area viewport, main widget, MainForm; an empty, invalid size when none
// exists, which CenterControls checks before aligning.
QSize MainClientSize() {
  if (gMainWindow) {
    if (QMdiArea *a = gMainWindow->MDIClient())
      return a->viewport()->size();
    if (QWidget *w = gMainWindow->MainWidget())
      return w->size();
  }
  if (TForm *m = MainForm())
    return m->size();
  return {};
}

// The most-derived class that has Q_OBJECT, used both for section names and for matching windows
// of exactly one class.
const char *RawClassName(const QObject *o) {
  return o->metaObject()->className();
}

} // namespace

// ------------------------------------------------------------ pure pieces

TMonitorBounds &MonitorBounds() {
  static TMonitorBounds bounds;
  return bounds;
}

// Widths and heights are the largest single screen's, not sums across screens; with no screens the
// 1024x768 fallback stands.
void MeasureMonitorBounds() {
  TMonitorBounds b;
  b.MaxWidth = 0;
  b.MaxHeight = 0;
  for (QScreen *s : QGuiApplication::screens()) {
    QRect g = s->geometry();
    b.MinLeft = std::min(b.MinLeft, g.left());
    b.MinTop = std::min(b.MinTop, g.top());
    b.MaxWidth = std::max(b.MaxWidth, g.width());
    b.MaxHeight = std::max(b.MaxHeight, g.height());
  }
  if (b.MaxWidth == 0) {
    b.MaxWidth = 1024;
    b.MaxHeight = 768;
  }
  MonitorBounds() = b;
}

// Example with c = 20 and MaxHeight 1080: top 1200 becomes 1040; top -30 with a main form becomes
// 0. With MaxWidth 1920, left 5000 becomes 1904. An MDI child gets only the first rule, since its
// position is relative to the area.
void ClampPlacement(int &top, int &left, bool hasMainForm, bool mdiChild, int c,
                    const TMonitorBounds &b) {
  if (top < -4 && hasMainForm)
    top = 0;
  if (mdiChild)
    return;
  if (top < b.MinTop - c)
    top = b.MinTop - c;
  else if (top > b.MaxHeight - 2 * c)
    top = b.MaxHeight - 2 * c;
  if (left < b.MinLeft - 16)
    left = b.MinLeft - 16;
  else if (left > b.MaxWidth - 16)
    left = b.MaxWidth - 16;
}

// Splits the client into fifths: left and right strips take the full height (zones 3 and 4,
// corners included, since they are checked first), the top and bottom bands between them are 1 and
// 2, the centre is 5. Example w = 500, h = 400, point (450, 50): zone 4, rect (250, 0, 250x400). A
// point outside the client returns 0 and leaves rect untouched.
int DockZoneAt(int w, int h, QPoint p, QRect &rect) {
  const int w5 = w / 5, h5 = h / 5;
  struct TArea {
    int l, t, r, b, zone;
    QRect dock;
  };
  const TArea areas[] = {
      {0, 0, w5, h, 3, QRect(QPoint(0, 0), QPoint(w / 2, h))},
      {w5, 0, 4 * w5, h5, 1, QRect(QPoint(0, 0), QPoint(w, h / 2))},
      {4 * w5, 0, w, h, 4, QRect(QPoint(w / 2, 0), QPoint(w, h))},
      {w5, 4 * h5, 4 * w5, h, 2, QRect(QPoint(0, h / 2), QPoint(w, h))},
      {w5, h5, 4 * w5, 4 * h5, 5, QRect(QPoint(w5, h5), QPoint(4 * w5, 4 * h5))},
  };
  for (const TArea &a : areas)
    if (p.x() >= a.l && p.x() < a.r && p.y() >= a.t && p.y() < a.b) {
      // Stored as (left, top, right, bottom) with exclusive right and bottom.
      rect = QRect(a.dock.left(), a.dock.top(), a.dock.right() - a.dock.left(),
                   a.dock.bottom() - a.dock.top());
      return a.zone;
    }
  return 0;
}

// Example A_HORIZONTAL, content 600 wide, main 1000: x = (1000 - 600) / 2 - 16 = 184. Content 995
// wide is at least 992, so no offset. A_BOTH skips that early exit and relies on the clamp to 0.
QPoint AlignOffsets(TAlignFormStyles align, QSize content, QSize main) {
  if (align == A_NONE)
    return {};
  if ((align == A_HORIZONTAL && content.width() >= main.width() - 8) ||
      (align == A_VERTICAL && content.height() >= main.height() - 8))
    return {};
  int x = 0, y = 0;
  if (align == A_HORIZONTAL || align == A_BOTH)
    x = std::max(0, (main.width() - content.width()) / 2 - 16);
  if (align == A_VERTICAL || align == A_BOTH)
    y = std::max(0, (main.height() - content.height()) / 2 - 16);
  return {x, y};
}

void SetMultiFormMainWindow(IMultiFormMainWindow *w) {
  gMainWindow = w;
}
IMultiFormMainWindow *MultiFormMainWindow() {
  return gMainWindow;
}

// ------------------------------------------------------------- the window

TCustomMultiForm::TCustomMultiForm(QWidget *parent) : TForm(parent, Qt::Window) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0)); // clBtnFace
  setPalette(pal);
  // Owned by the window; paintEvent draws it before the base paint, and BackgroundStateChanged
  // turns the fill off when it covers the client.
  FBackgroundImage = new TBackgroundImage(this);
  // The focus entering or leaving the window or its controls repaints the
  // grabbers, which show the focused window in their own colour.
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
    bool focused = now && (now == this || isAncestorOf(now));
    if (focused != FFocused) {
      FFocused = focused;
      RepaintDockCaptions();
    }
  });
  // Alt+Space opens this window's own system menu, built by BuildSystemMenu.
  auto *sc = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  connect(sc, &QShortcut::activated, this, [this] { ShowSystemMenu(); });
}

TCustomMultiForm::~TCustomMultiForm() {
  // The controls go with the QWidget part of this window, after this body;
  // the focus leaving them must not reach a window that is half gone.
  disconnect(FFocusWatch);
  // Visible is written false only when nothing already saved it, and placement only when
  // SavePlacement has not run yet (it sets FPlacementSaved). The inner catch keeps a settings
  // error from skipping RemoveFromWindowMenu.
  try {
    if (!FSection.empty()) {
      try {
        if (!FVisibilitySaved)
          GetWindowsPropIni()->WriteBool(FSection, "Visible", false);
        if (!FPlacementSaved)
          SavePlacement(FSection);
      } catch (...) {
        // Writing the placement is best effort; the window goes anyway.
      }
    }
    RemoveFromWindowMenu();
  } catch (const std::exception &e) {
    WriteLogWithStack(std::string("TCustomMultiForm.Destroy ") + e.what());
  } catch (...) {
    WriteLogWithStack("TCustomMultiForm.Destroy ");
  }
}

void TCustomMultiForm::AfterConstruction() {
  // The base runs first; the section must exist before setVisible loads placement and before
  // LoadModes below.
  TForm::AfterConstruction();
  // Two open windows never share a section: the lowest number no open window
  // of exactly this class holds.
  std::set<int> used;
  for (int i = 0; i < FormCount(); ++i) {
    auto *f = dynamic_cast<TCustomMultiForm *>(Forms(i));
    if (f && f != this && std::string(RawClassName(f)) == RawClassName(this))
      used.insert(f->FInstanceNumber);
  }
  // Example: open windows of this class hold 1 and 3, so this one gets 2 and the section
  // "<class>2".
  FInstanceNumber = 1;
  while (used.count(FInstanceNumber))
    ++FInstanceNumber;
  FSection = std::string(RawClassName(this)) + std::to_string(FInstanceNumber);
  // The component name layouts find the window by: the class name without
  // its "T", and "_1" on for a second open window of the class.
  if (objectName().isEmpty()) {
    QString base = QString::fromLatin1(RawClassName(this));
    if (base.startsWith('T'))
      base.remove(0, 1);
    QString name = base;
    // Example for class TTrend: "Trend", then "Trend_1", "Trend_2" while the earlier names are
    // taken; this suffix is counted apart from FInstanceNumber.
    for (int n = 1;; ++n) {
      bool taken = false;
      for (int i = 0; i < FormCount() && !taken; ++i)
        taken = Forms(i) != this && Forms(i)->objectName() == name;
      if (!taken)
        break;
      name = base + "_" + QString::number(n);
    }
    setObjectName(name);
  }
  try {
    LoadModes(FSection);
  } catch (...) {
    // Unreadable modes leave the designed ones.
  }
  // Missing tags and unknown markup in the components' hint templates are
  // reported once, when the window is made.
  for (QWidget *w : findChildren<QWidget *>()) {
    try {
      if (THinter *hinter = GetComponentHinter(w))
        hinter->CheckTemplate();
    } catch (...) {
    }
  }
}

std::string TCustomMultiForm::GetSettingsSection() {
  return FSection;
}

bool TCustomMultiForm::CanDock() {
  // Modal only while shown so: the modality alone is kept after it closes.
  return (FFormStyle == fsNormal || FFormStyle == fsStayOnTop) && !(isModal() && isVisible());
}

// The current values are the defaults, so a missing key keeps them; FSavedDockable and
// FWasStayOnTop record the loaded modes for ToggleMDIChild to restore.
void TCustomMultiForm::LoadModes(const std::string &section) {
  TIniFile *ini = GetWindowsPropIni();
  SetFormStyle(static_cast<TFormStyle>(ini->ReadInteger(section, "FormStyle", FFormStyle)));
  SetDockable(ini->ReadBool(section, "Dockable", Dockable()));
  FSavedDockable = Dockable();
  FWasStayOnTop = FFormStyle == fsStayOnTop;
}

void TCustomMultiForm::LoadPlacement(const std::string &section) {
  TIniFile *ini = GetWindowsPropIni();
  int w = ini->ReadInteger(section, "Width", width());
  int h = ini->ReadInteger(section, "Height", height());
  int top = ini->ReadInteger(section, "Top", y());
  int left = ini->ReadInteger(section, "Left", x());
  // Clamped before moving; for an MDI child the frame moved is the sub-window, and the size never
  // drops below the minimum.
  ClampPlacement(top, left, MainForm() != nullptr, FFormStyle == fsMDIChild, CaptionHeight(),
                 MonitorBounds());
  QWidget *target = this;
  if (FFormStyle == fsMDIChild && parentWidget())
    target = parentWidget(); // the MDI sub-window frame
  target->move(left, top);
  resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
  if (FFormStyle == fsMDIChild || FFormStyle == fsMDIForm) {
    // Window state is restored only for MDI styles: 2 maximized, 1 minimized, any other value
    // normal, the same encoding SavePlacement writes.
    int st = ini->ReadInteger(section, "WindowState", isMaximized() ? 2 : (isMinimized() ? 1 : 0));
    setWindowState(st == 2 ? Qt::WindowMaximized
                           : (st == 1 ? Qt::WindowMinimized : Qt::WindowNoState));
  }
}

void TCustomMultiForm::SavePlacement(const std::string &section) {
  try {
    TIniFile *ini = GetWindowsPropIni();
    ini->WriteInteger(section, "Top", y());
    ini->WriteInteger(section, "Left", x());
    ini->WriteInteger(section, "Width", width());
    ini->WriteInteger(section, "Height", height());
    ini->WriteBool(section, "Dockable", Dockable());
    ini->WriteInteger(section, "FormStyle", FFormStyle);
    ini->WriteInteger(section, "WindowState", isMaximized() ? 2 : (isMinimized() ? 1 : 0));
  } catch (...) {
    // An unwritable settings file keeps what it had.
  }
  // Set even when writing failed, so the destructor does not try again.
  FPlacementSaved = true;
}

// Each form receives the message; only the last form's result is returned.
LRESULT TCustomMultiForm::BroadcastToForms(WPARAM WParam) {
  LRESULT result = 0;
  for (int i = 0; i < FormCount(); ++i)
    if (TForm *f = Forms(i))
      result = f->Perform(WM_FORM_BROADCAST, WParam, 0);
  return result;
}

void TCustomMultiForm::setVisible(bool visible) {
  // Placement is loaded only on the first undocked show; the flag is set even when the section is
  // empty or the load throws, so later shows keep where the user moved the window.
  if (visible && !isVisible() && !IsDocked()) {
    if (!FPlacementLoaded && !FSection.empty()) {
      try {
        LoadPlacement(FSection);
      } catch (...) {
        // A broken settings file leaves the designed placement.
      }
    }
    FPlacementLoaded = true;
  }
  // Runs on every hidden-to-shown change, docked or not.
  if (visible && !isVisible())
    CenterControls();
  TForm::setVisible(visible);
}

// Only direct child widgets that are not windows and not in the layout are moved. Example: last
// offset 184, widget at x = 200: it goes back to 16, the extent is measured from there and the new
// offset added.
void TCustomMultiForm::CenterControls() {
  if (FAlignForm == A_NONE)
    return;
  // Undo the offsets of the previous show, so shows do not add up.
  const QObjectList kids = children();
  std::vector<QWidget *> free;
  for (QObject *o : kids) {
    auto *w = qobject_cast<QWidget *>(o);
    if (!w || w->isWindow())
      continue;
    bool managed = layout() && layout()->indexOf(w) >= 0;
    if (!managed)
      free.push_back(w);
  }
  for (QWidget *w : free)
    w->move(w->x() - FAlignOffsetX, w->y() - FAlignOffsetY);
  FAlignOffsetX = FAlignOffsetY = 0;
  QSize content(0, 0);
  for (QWidget *w : free)
    content = content.expandedTo(QSize(w->x() + w->width(), w->y() + w->height()));
  QSize main = MainClientSize();
  if (main.isValid()) {
    QPoint off = AlignOffsets(FAlignForm, content, main);
    FAlignOffsetX = off.x();
    FAlignOffsetY = off.y();
  }
  for (QWidget *w : free)
    w->move(w->x() + FAlignOffsetX, w->y() + FAlignOffsetY);
  // With a layout the offset becomes a content margin, since the layout would override moves of
  // its own widgets.
  if (layout())
    setContentsMargins(FAlignOffsetX, FAlignOffsetY, 0, 0);
}

void TCustomMultiForm::SetFormStyle(TFormStyle style) {
  if (style == FFormStyle)
    return;
  // Only changes into or out of stay-on-top touch the flag; FFormStyle still holds the old style
  // while ApplyStayOnTop checks it for MDI child.
  if (style == fsStayOnTop || FFormStyle == fsStayOnTop)
    ApplyStayOnTop(style == fsStayOnTop);
  FFormStyle = style;
}

void TCustomMultiForm::ApplyStayOnTop(bool on) {
  if (FFormStyle == fsMDIChild)
    return;
  bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  // Without this a visible window would stay hidden after the flag change.
  if (shown)
    TForm::setVisible(true); // changing the flags hides a window
}

// All three must hold, so a modal visible window reports not dockable whatever was stored.
bool TCustomMultiForm::Dockable() {
  return FDockSite && FDragKind == dkDock && CanDock();
}

void TCustomMultiForm::SetDockable(bool value) {
  // When CanDock fails a request to enable falls to the off branch; turning off leaves FDragMode
  // as it was.
  if (value && CanDock()) {
    FDockSite = true;
    FDragKind = dkDock;
    FDragMode = dmAutomatic;
  } else {
    FDockSite = false;
    FDragKind = dkDrag;
  }
}

bool TCustomMultiForm::IsMainWindow() const {
  // Also true when no main form exists at all.
  return MainForm() == this || MainForm() == nullptr;
}

void TCustomMultiForm::SetStayOnDesktop(bool value) {
  QRect desk = DesktopRect();
  const int f = FrameHeight(), c = CaptionHeight();
  bool changed = value != FStayOnDesktop;
  FStayOnDesktop = value;
  if (value) {
    setWindowState(Qt::WindowNoState);
    // Example desk 1920x1080, f = 4, c = 20: geometry (-4, -20, 1928x1124) puts the frame and
    // caption just off the desktop.
    setGeometry(desk.left() - f, desk.top() - c, desk.width() + 2 * f, desk.height() + f + 2 * c);
    ApplyStayOnTop(true);
  } else {
    // Stay-on-top remains when the form style itself asks for it.
    if (FFormStyle != fsStayOnTop)
      ApplyStayOnTop(false);
    // The desktop-sized maximized geometry is applied only on an actual change, not on a repeated
    // false.
    if (changed) {
      setGeometry(0, 0, desk.width(), desk.height() - 4);
      setWindowState(Qt::WindowMaximized);
    }
  }
  if (isVisible() && isEnabled())
    setFocus();
}

void TCustomMultiForm::BuildSystemMenu(QMenu *menu) {
  const bool mdi = FFormStyle == fsMDIChild;
  const bool onTop = FFormStyle == fsStayOnTop;
  // The column break of the system menu: a separator in this menu.
  if (FAllowStayOnTop)
    menu->addSeparator();
  // Each entry carries its command in its data and is disabled for an MDI child; the MDI entry
  // re-enables itself below so an MDI child can leave the area.
  auto add = [&](int cmd, const char *caption, bool checked) {
    QAction *a = menu->addAction(QString::fromUtf8(caption));
    a->setData(cmd);
    a->setCheckable(true);
    a->setChecked(checked);
    a->setEnabled(!mdi);
    connect(a, &QAction::triggered, this, [this, cmd] { SysCommand(cmd); });
    return a;
  };
  if (IsMainWindow()) {
    if (!mdi && FAllowStayOnTop)
      add(SC_STAY_ON_DESKTOP, "Поверх робочого столу", FStayOnDesktop || onTop);
    // Offered only with more than one screen, since it spans the virtual desktop.
    if (!mdi && QGuiApplication::screens().size() > 1)
      add(SC_FULL_DESKTOP, "Розгорнути на весь робочий стіл", onTop);
  } else {
    if (!mdi && FAllowStayOnTop)
      add(SC_STAY_ON_TOP, "Поверх всіх вікон", onTop);
    if (!mdi && FAllowDocable)
      add(SC_DOCKABLE, "Пристиковка вікна", Dockable());
    if (FAllowMDIChild) {
      QAction *a = add(SC_MDI_CHILD, "Дочірнє вікно", mdi);
      a->setEnabled(true);
    }
  }
}

void TCustomMultiForm::ShowSystemMenu() {
  QMenu menu(this);
  BuildSystemMenu(&menu);
  // Modal; the menu lives on the stack and is gone once exec returns.
  menu.exec(mapToGlobal(QPoint(0, 0)));
}

void TCustomMultiForm::SysCommand(int command) {
  switch (command) {
  case SC_FULL_DESKTOP: {
    setWindowState(Qt::WindowNoState);
    setGeometry(DesktopRect());
    break;
  }
  case SC_MDI_CHILD:
    ToggleMDIChild(this, FFormStyle != fsMDIChild);
    break;
  case SC_STAY_ON_DESKTOP:
    SetStayOnDesktop(!FStayOnDesktop);
    break;
  case SC_STAY_ON_TOP:
    // Toggles only between normal and stay-on-top; an MDI child or other style is left alone.
    if (FFormStyle == fsStayOnTop)
      SetFormStyle(fsNormal);
    else if (FFormStyle == fsNormal)
      SetFormStyle(fsStayOnTop);
    break;
  case SC_DOCKABLE:
    SetDockable(!Dockable());
    break;
  default:
    break;
  }
}

// Converts the zone's client rect to screen coordinates; rect is untouched when the point is in no
// zone.
int TCustomMultiForm::GetDockZone(QRect &rect, QPoint clientPoint) {
  QRect r;
  int zone = DockZoneAt(width(), height(), clientPoint, r);
  if (zone)
    rect = QRect(mapToGlobal(r.topLeft()), r.size());
  return zone;
}

void TCustomMultiForm::AddToWindowMenu() {
  // An entry needs both a window menu and an MDI area.
  if (!gMainWindow || !ShowInWindowMenu())
    return;
  QMenu *menu = gMainWindow->WindowMenu();
  if (!menu || !gMainWindow->MDIClient())
    return;
  // Drops any earlier entry, so each window has at most one.
  RemoveFromWindowMenu();
  QAction *a = menu->addAction(windowTitle());
  a->setCheckable(true);
  a->setData(QVariant::fromValue<QObject *>(this));
  FWindowMenuEntry = a;
  QList<QAction *> acts = menu->actions();
  // The action at index 5 is shown once the menu holds more than five; RemoveFromWindowMenu hides
  // it again when exactly six remain after deleting an entry.
  if (acts.size() > 5)
    acts[5]->setVisible(true);
}

void TCustomMultiForm::RemoveFromWindowMenu() {
  if (!FWindowMenuEntry)
    return;
  // The entry is a QPointer, so it reads null afterwards and a second call returns early.
  delete FWindowMenuEntry.data();
  if (gMainWindow)
    if (QMenu *menu = gMainWindow->WindowMenu()) {
      QList<QAction *> acts = menu->actions();
      if (acts.size() == 6)
        acts[5]->setVisible(false);
    }
}

bool TCustomMultiForm::IsDocked() const {
  return HostDockPanel(this) != nullptr;
}

// Every docked window's grabbers are repainted, since a focus change alters two windows' colours.
void TCustomMultiForm::RepaintDockCaptions() {
  try {
    for (int i = 0; i < FormCount(); ++i)
      if (auto *f = qobject_cast<TCustomMultiForm *>(Forms(i)))
        if (TDockPanel *host = HostDockPanel(f))
          host->RepaintGrabbers();
  } catch (...) {
    // Repainting is cosmetic.
  }
}

// Only a docked window takes a drop; zone 0 is passed to the host as it is.
bool TCustomMultiForm::DockClientOnto(TCustomMultiForm *source, QPoint clientPoint) {
  TDockPanel *host = HostDockPanel(this);
  if (!source || source == this || !host)
    return false;
  QRect r;
  const int zone = GetDockZone(r, clientPoint);
  return host->DockForm(source, zone);
}

bool TCustomMultiForm::GetSiteInfo(const QObject *client, QRect &influence) {
  // Filled with this window's screen rect even when false is returned.
  influence = QRect(mapToGlobal(QPoint(0, 0)), size());
  return FDockSite && isVisible() && qobject_cast<const TCustomMultiForm *>(client) &&
         IsDocked();
}

bool TCustomMultiForm::DockOver(const QObject *source, QPoint clientPoint, QRect &dockRect) {
  if (!qobject_cast<const TCustomMultiForm *>(source) || !IsDocked())
    return false;
  QRect r;
  if (GetDockZone(r, clientPoint))
    dockRect = r;
  // True for any docked target, even with no zone, where dockRect keeps its value.
  return true;
}

void TCustomMultiForm::closeEvent(QCloseEvent *e) {
  TForm::closeEvent(e);
  // A window that outlives the close is undocked so a hidden window keeps no place in the host;
  // one deleted on close is skipped.
  if (e->isAccepted() && !testAttribute(Qt::WA_DeleteOnClose))
    if (TDockPanel *host = HostDockPanel(this))
      host->UndockForm(this, mapToGlobal(QPoint(0, 0)), true);
}

void TCustomMultiForm::mousePressEvent(QMouseEvent *e) {
  // The drag starts only for an undocked window in automatic dock mode, and the press does not
  // reach the base.
  if (e->button() == Qt::LeftButton && FDragKind == dkDock && FDragMode == dmAutomatic &&
      CanDock() && !IsDocked()) {
    TDockDrag::Begin(this, e->globalPosition().toPoint());
    return;
  }
  TForm::mousePressEvent(e);
}

void TCustomMultiForm::mouseMoveEvent(QMouseEvent *e) {
  if (TDockDrag::Active())
    TDockDrag::Move(e->globalPosition().toPoint());
  else
    TForm::mouseMoveEvent(e);
}

void TCustomMultiForm::mouseReleaseEvent(QMouseEvent *e) {
  if (TDockDrag::Active())
    TDockDrag::End(e->globalPosition().toPoint());
  else
    TForm::mouseReleaseEvent(e);
}

void TCustomMultiForm::moveEvent(QMoveEvent *e) {
  TForm::moveEvent(e);
  // The window manager moves the frame and holds the pointer: no mouse
  // events reach us. Where it reports the moves as they happen, they are
  // followed and the button is read from the X server until it comes up.
  if (FTitleDragTimer || !e->spontaneous() || !isWindow() || IsDocked() || TDockDrag::Active() ||
      QGuiApplication::platformName() != QLatin1String("xcb") || FDragKind != dkDock ||
      FDragMode != dmAutomatic || !CanDock() || (windowState() & (Qt::WindowMaximized |
                                                                  Qt::WindowFullScreen)))
    return;
  const QPoint at = QCursor::pos();
  if (IsLeftButtonDown()) {
    TDockDrag::Begin(this, at);
    // Polls the button every 15 ms through FollowTitleBarDrag; a non-null timer also blocks the
    // guard above from starting a second drag.
    FTitleDragTimer = new QTimer(this);
    FTitleDragTimer->setInterval(15);
    connect(FTitleDragTimer, &QTimer::timeout, this, [this] { FollowTitleBarDrag(); });
    FTitleDragTimer->start();
    return;
  }
  // Others (openbox) report a move by the title bar only once it is over:
  // the button is up, and the pointer is still on the title bar, which moved
  // with it. The drop is taken there.
  const QPoint moved = e->pos() - e->oldPos();
  const QRect frame = frameGeometry();
  const QRect title(frame.left(), frame.top(), frame.width(), geometry().top() - frame.top());
  if (moved.manhattanLength() < QApplication::startDragDistance() || !title.contains(at))
    return;
  // Out of the window system's geometry handling first: docking reparents
  // the window.
  QTimer::singleShot(0, this, [this, at, moved] {
    if (TDockDrag::Active() || IsDocked())
      return;
    // Begun where the pointer was before the move, so the drag sees the whole movement before it
    // ends at once.
    TDockDrag::Begin(this, at - moved);
    TDockDrag::Move(at);
    TDockDrag::End(at);
  });
}

void TCustomMultiForm::FollowTitleBarDrag() {
  const QPoint at = QCursor::pos();
  if (IsLeftButtonDown() && TDockDrag::Active()) {
    TDockDrag::Move(at);
    return;
  }
  // Reached when the button is up or the drag ended elsewhere; End is called either way.
  FTitleDragTimer->stop();
  FTitleDragTimer->deleteLater();
  FTitleDragTimer = nullptr;
  TDockDrag::End(at);
}

void TCustomMultiForm::paintEvent(QPaintEvent *e) {
  if (FBackgroundImage) {
    QPainter painter(this);
    FBackgroundImage->Paint(painter);
  }
  TForm::paintEvent(e);
}

void TCustomMultiForm::BackgroundStateChanged() {
  // Qt's erase is the window's background fill: skipped while the picture
  // paints the client itself.
  setAutoFillBackground(!(FBackgroundImage && FBackgroundImage->CoversBackground()));
}

// Offsets are scaled so the next CenterControls removes the right amount. Example M = 120, D = 96:
// 184 becomes 230.
void TCustomMultiForm::ChangeScale(int M, int D) {
  FAlignOffsetX = MulDiv(FAlignOffsetX, M, D);
  FAlignOffsetY = MulDiv(FAlignOffsetY, M, D);
  if (FBackgroundImage)
    FBackgroundImage->SetScale(M, D);
}

void TCustomMultiForm::changeEvent(QEvent *e) {
  if (e->type() == QEvent::PaletteChange && FBackgroundImage) {
    FBackgroundImage->ColorChanged();
    update();
  }
  // Keeps the window-menu entry's text equal to the caption.
  if (e->type() == QEvent::WindowTitleChange && FWindowMenuEntry)
    FWindowMenuEntry->setText(windowTitle());
  TForm::changeEvent(e);
}

void TCustomMultiForm::WndProc(TMessage &Message) {
  switch (Message.Msg) {
  case WM_TAGS_REBIND: {
    // Rebinding happens only for LParam of 2 or more; smaller values are dropped without reaching
    // the base.
    if (Message.LParam < 2)
      return;
    // The system device's next tick is moved 2000 ms past now before the components rebind.
    if (auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot()))
      sys->SetNextTickTime(SystemTickMs() + 2000);
    RebindTagIDs(this);
    return;
  }
  case WM_REPLAY_ON:
  case WM_REPLAY_OFF:
  case WM_REPLAY_SPEED:
    // Replay messages go to every descendant receiver and not to the base handler.
    ForwardToComponents(this, Message);
    return;
  default:
    TForm::WndProc(Message);
  }
}

// ------------------------------------------------------------ MDI switch

void ToggleMDIChild(TCustomMultiForm *form, bool toChild) {
  try {
    // Nothing happens without a main window; becoming a child also needs FAllowMDIChild, leaving
    // does not.
    if (!gMainWindow || !form || (toChild && !form->FAllowMDIChild))
      return;
    QMdiArea *area = gMainWindow->MDIClient();
    QPoint origin = area ? area->mapToGlobal(QPoint(0, 0)) : QPoint();
    TFormStyle style = form->FFormStyle;
    if (toChild && area) {
      // The modes are remembered here so the way back can restore docking and stay-on-top.
      form->FSavedDockable = form->Dockable();
      form->FWasStayOnTop = style == fsStayOnTop;
      form->SetDockable(false);
      // A stored MDI style alone has not put the window into the area.
      if (style != fsMDIChild || !qobject_cast<QMdiSubWindow *>(form->parentWidget())) {
        // Kept relative to the area. Example: area at screen (100, 50), window at (300, 250): the
        // sub-window goes to (200, 200).
        QPoint pos = form->pos() - origin;
        QSize size = form->size();
        form->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        form->FFormStyle = fsMDIChild;
        QMdiSubWindow *sub = area->addSubWindow(form);
        sub->move(pos);
        form->resize(size);
        sub->show();
        form->AddToWindowMenu();
      }
    } else {
      bool wasChild = style == fsMDIChild;
      // A window leaving the area becomes stay-on-top when it was before or was a child, provided
      // stay-on-top is allowed.
      TFormStyle next =
          ((form->FWasStayOnTop || wasChild) && form->FAllowStayOnTop) ? fsStayOnTop : fsNormal;
      if (wasChild) {
        QWidget *sub = form->parentWidget();
        QPoint pos = (sub ? sub->pos() : form->pos()) + origin;
        QSize size = form->size();
        if (auto *s = qobject_cast<QMdiSubWindow *>(sub)) {
          s->setWidget(nullptr);
          area->removeSubWindow(s);
          s->deleteLater();
        }
        // FFormStyle is set to normal first, so SetFormStyle below sees a real change and sets the
        // flag.
        form->setParent(nullptr, Qt::Window);
        form->FFormStyle = fsNormal;
        form->move(pos);
        form->resize(size);
        form->SetFormStyle(next);
        form->SetDockable(form->FSavedDockable);
        form->TForm::setVisible(true);
      } else if (style != next) {
        form->SetFormStyle(next);
        form->SetDockable(form->FSavedDockable);
      }
    }
  } catch (...) {
    // A failed switch leaves the window as it is.
  }
}

// ------------------------------------------------- components of a window

void RegisterTagRebinder(const char *className, TTagRebinder rebinder) {
  // Registering a class again replaces its rebinder and moves it to the end of the order.
  UnregisterTagRebinder(className);
  gRebinders.emplace_back(className, std::move(rebinder));
}

void UnregisterTagRebinder(const char *className) {
  gRebinders.erase(std::remove_if(gRebinders.begin(), gRebinders.end(),
                                  [&](const auto &r) { return r.first == className; }),
                   gRebinders.end());
}

// Depth first: a child's descendants are rebound before the child; the component passed in is
// never rebound itself.
void RebindTagIDs(QObject *component) {
  const QObjectList kids = component->children();
  for (QObject *child : kids) {
    RebindTagIDs(child);
    for (const auto &[cls, rebind] : gRebinders) {
      if (!child->inherits(cls.c_str()))
        continue;
      try {
        rebind(child);
      } catch (...) {
        // One component that fails keeps its binding; the others go on.
      }
      break;
    }
  }
}

// Same order as RebindTagIDs; the starting component receives nothing.
void ForwardToComponents(QObject *component, TMessage &message) {
  const QObjectList kids = component->children();
  for (QObject *child : kids) {
    ForwardToComponents(child, message);
    if (auto *r = dynamic_cast<TMessageReceiver *>(child))
      r->Dispatch(message);
  }
}

// ------------------------------------------------------ windows by class

void RegisterFormClass(const std::string &className, TFormFactory factory) {
  gFormClasses[className] = std::move(factory);
}

bool IsFormClassRegistered(const std::string &className) {
  return gFormClasses.count(className) != 0;
}

// n counts open windows of exactly this class from 1. With fewer than n open, the factory makes a
// new one whatever n was; unknown classes and null factories give null.
TForm *ShowFormOfClass(const std::string &className, int n, bool show) {
  int found = 0;
  for (int i = 0; i < FormCount(); ++i) {
    TForm *f = Forms(i);
    if (f && className == RawClassName(f) && ++found == n) {
      if (show) {
        if (f->isMinimized())
          f->setWindowState(Qt::WindowNoState);
        f->show();
        f->raise();
        f->activateWindow();
      }
      return f;
    }
  }
  auto it = gFormClasses.find(className);
  if (it == gFormClasses.end())
    return nullptr;
  TForm *f = it->second();
  if (!f)
    return nullptr;
  auto *mf = dynamic_cast<TCustomMultiForm *>(f);
  // A window created hidden that is an MDI child is shown minimized instead, since it lives in the
  // area.
  if (show)
    f->show();
  else if (mf && mf->FormStyle() == fsMDIChild)
    f->showMinimized();
  else
    f->hide();
  return f;
}

TForm *ShowForm(const std::string &className) {
  return ShowFormOfClass(className, 1, true);
}

// Must run before any placement is loaded, or ClampPlacement works from the default bounds.
void StartMultiFormUnit() {
  MeasureMonitorBounds();
}

// Only the factories are dropped; rebinders and the main-window seam stay.
void StopMultiFormUnit() {
  gFormClasses.clear();
}
