/*
 * Drives hints through one THintController, which StartHintLayer creates and installs as the
 * application's event filter, using three single-shot timers. A mouse move restarts the pause
 * timer, and its timeout calls Show, which finds the control under the mouse, lets the OnShowHint
 * handler edit the text and info, and opens a window; the hide timer cancels the hint and the
 * re-show timer asks again with the last info. Clicks, keys and the wheel hide an open hint.
 * Before StartHintLayer or after StopHintLayer, the HintLayer functions do nothing or return zero,
 * false or empty.
 */
#include "hints/HintLayer.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QToolTip>
#include <exception>
#include <memory>

// ------------------------------------------------------------ THintWindow

THintWindow::THintWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
  // Shown without taking focus, and mouse events pass through it, so the hint never becomes the
  // thing under the mouse.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFont(QToolTip::font());
}

// Measures the text unwrapped in a 10000-pixel box and ignores maxWidth and data, then adds 8
// pixels across and 4 down for the border and the inset paintEvent uses; e.g. text measuring
// 100×14 gives a 108×18 rectangle at 0, 0.
QRect THintWindow::CalcHintRect(int, const std::string &hint, void *) {
  const QFontMetrics fm(font());
  const QRect r = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::TextExpandTabs,
                                  QString::fromStdString(hint));
  return QRect(0, 0, r.width() + 6 + 2, r.height() + 2 + 2);
}

void THintWindow::ActivateHint(const QRect &rect, const std::string &hint) {
  FHint = hint;
  setGeometry(rect);
  // An open window is only moved and repainted.
  if (!isVisible())
    show();
  update();
}

void THintWindow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), ColorToQColor(ColorToRGB(FColor)));
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawText(rect().adjusted(3, 1, -1, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs,
             QString::fromStdString(FHint));
}

// ------------------------------------------------------------ the layer

namespace {

// The single hint state; the public fields are the application settings that the HintLayer
// functions read and write.
class THintController : public QObject {
public:
  THintController() {
    FPause.setSingleShot(true);
    FHide.setSingleShot(true);
    FReshow.setSingleShot(true);
    connect(&FPause, &QTimer::timeout, this, [this] { Show(false); });
    connect(&FHide, &QTimer::timeout, this, [this] { Cancel(); });
    connect(&FReshow, &QTimer::timeout, this, [this] { Show(true); });
  }
  ~THintController() override { Cancel(); }

  bool eventFilter(QObject *watched, QEvent *event) override;
  void Show(bool reshow);
  void ShowDirect(QWidget *control, const QPoint &globalPos, const std::string &text,
                  const QRect &cursorRect, int hideTimeout);
  // Drops the window and stops every timer, including a pending pause.
  void Cancel() {
    FPause.stop();
    FHide.stop();
    FReshow.stop();
    FControl = nullptr;
    FWindow.reset();
  }
  // Keeps the window for reuse and leaves the pause timer alone, so a show that is already pending
  // still happens.
  void Hidden() {
    FHide.stop();
    FReshow.stop();
    FControl = nullptr;
    if (FWindow)
      FWindow->hide();
  }

  bool ShowHint = true;
  int Pause = 500;
  int ShortPause = 50;
  int HidePause = 2500;
  THintWindowClass WindowClass;
  TShowHintEvent Handler;
  std::unique_ptr<THintWindow> FWindow;
  // Counts every hint opened, by either Show or ShowDirect; ShownCount reads it.
  int Shown = 0;

private:
  QTimer FPause, FHide, FReshow;
  QPoint FMouse;
  QPointer<QWidget> FControl; // the control of the open hint
  // The open hint's cursor rectangle in screen coordinates; mouse moves inside it keep the hint
  // open.
  QRect FScreenCursorRect;
  QPoint FHintPos;
  // Info of the last hint shown, which a re-show starts from.
  THintInfo FInfo;
};

THintController *gLayer = nullptr;

// True for a hint window or any child of one, found by walking up the parents.
bool IsHintWindow(const QObject *o) {
  for (; o; o = o->parent())
    if (dynamic_cast<const THintWindow *>(o))
      return true;
  return false;
}

// The control's own hint: its tool tip, else the nearest parent's.
std::string ControlHint(QWidget *w) {
  // The search stops after checking the control's own top-level window, so it never reaches an
  // owner beyond it.
  for (; w; w = w->parentWidget()) {
    if (!w->toolTip().isEmpty())
      return w->toolTip().toStdString();
    if (w->isWindow())
      break;
  }
  return {};
}

bool THintController::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::ToolTip:
    return true; // hints come from this layer alone
  case QEvent::MouseMove: {
    if (IsHintWindow(watched))
      break;
    const QPoint pos = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    // Repeated move events at the same point don't restart the pause while a hint is open or
    // pending.
    if (pos == FMouse && (FControl || FPause.isActive()))
      break;
    FMouse = pos;
    if (FControl && FScreenCursorRect.contains(pos))
      break;
    const bool wasOpen = FControl != nullptr;
    Hidden();
    // After an open hint the short pause applies, so moving to the next control shows its hint
    // quickly: with the defaults, 50 ms instead of 500.
    if (ShowHint)
      FPause.start(wasOpen ? ShortPause : Pause);
    break;
  }
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::KeyPress:
  case QEvent::Wheel:
    FPause.stop();
    Hidden();
    break;
  case QEvent::Leave:
    // The mouse left a top-level window: nothing of it is under the mouse.
    if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() &&
        !IsHintWindow(watched))
      FPause.stop();
    break;
  default:
    break;
  }
  return false;
}

// Show(false) runs after the pause and builds fresh info at the mouse; Show(true) runs after the
// re-show timeout and starts from FInfo, keeping its position, cursor rectangle and hide timeout,
// with ReshowTimeout zeroed so another re-show happens only if the handler sets it again.
void THintController::Show(bool reshow) {
  if (!ShowHint) {
    Hidden();
    return;
  }
  QWidget *control = reshow ? FControl.data() : HintLayer::FindHintControl(FMouse);
  if (!control || !HintLayer::ControlShowHint(control)) {
    Hidden();
    return;
  }
  THintInfo info;
  if (reshow) {
    info = FInfo;
    info.ReshowTimeout = 0;
  }
  info.HintControl = control;
  if (!info.HintWindowClass)
    info.HintWindowClass = WindowClass;
  info.CursorPos = control->mapFromGlobal(FMouse);
  if (!reshow) {
    info.CursorRect = control->rect();
    // The window opens 20 pixels below the mouse; the primary screen's width is the default
    // maximum width, 1024 without a screen.
    info.HintPos = FMouse + QPoint(0, 20);
    const QScreen *screen = QGuiApplication::primaryScreen();
    info.HintMaxWidth = screen ? screen->geometry().width() : 1024;
    info.HideTimeout = HidePause;
  }
  info.HintStr = ControlHint(control);
  bool canShow = true;
  if (Handler) {
    // An exception from the handler counts as a refusal to show.
    try {
      Handler(info.HintStr, canShow, info);
    } catch (const std::exception &) {
      canShow = false;
    } catch (...) {
      canShow = false;
    }
  }
  if (!canShow || info.HintStr.empty()) {
    Hidden();
    return;
  }
  // A re-show reuses the open window; a fresh show makes a new one from the info's factory (the
  // installed class unless the handler set another), or a plain THintWindow. A factory that
  // returns null ends the show with the old state kept.
  if (!reshow || !FWindow) {
    FWindow.reset(info.HintWindowClass ? info.HintWindowClass() : new THintWindow);
    if (!FWindow)
      return;
  }
  FWindow->SetColor(info.HintColor);
  QRect r = FWindow->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
  r.moveTopLeft(info.HintPos);
  FWindow->ActivateHint(r, info.HintStr);
  ++Shown;
  FControl = control;
  FInfo = info;
  FScreenCursorRect = QRect(control->mapToGlobal(info.CursorRect.topLeft()), info.CursorRect.size());
  // A re-show leaves the hide timer running from the first show.
  if (!reshow) {
    FHide.stop();
    if (info.HideTimeout > 0)
      FHide.start(info.HideTimeout);
  }
  FReshow.stop();
  if (info.ReshowTimeout > 0)
    FReshow.start(info.ReshowTimeout);
}

// Bypasses the handler and FindHintControl; CalcHintRect gets a maximum width of 0, and FMouse is
// set to the point so that a move event at that point doesn't restart the pause.
void THintController::ShowDirect(QWidget *control, const QPoint &globalPos,
                                 const std::string &text, const QRect &cursorRect,
                                 int hideTimeout) {
  FPause.stop();
  FReshow.stop();
  FHide.stop();
  if (!control || text.empty()) {
    Hidden();
    return;
  }
  FWindow.reset(WindowClass ? WindowClass() : new THintWindow);
  if (!FWindow)
    return;
  THintInfo info;
  info.HintControl = control;
  info.CursorRect = cursorRect;
  info.CursorPos = control->mapFromGlobal(globalPos);
  info.HintPos = globalPos + QPoint(0, 20);
  info.HintStr = text;
  info.HideTimeout = hideTimeout;
  FWindow->SetColor(info.HintColor);
  QRect r = FWindow->CalcHintRect(0, text, nullptr);
  r.moveTopLeft(info.HintPos);
  FWindow->ActivateHint(r, text);
  ++Shown;
  FMouse = globalPos;
  FControl = control;
  FInfo = info;
  FScreenCursorRect = QRect(control->mapToGlobal(cursorRect.topLeft()), cursorRect.size());
  if (hideTimeout > 0)
    FHide.start(hideTimeout);
}

// Walks children from last to first, topmost first in Qt's stacking order, and skips windows,
// hidden children and children transparent to the mouse. A child that rejects the point through
// its hit test yields null, so the siblings beneath it are tried; e.g. a corner of a round lamp's
// square falls through to the panel below.
QWidget *Descend(QWidget *w, const QPoint &globalPos) {
  const QObjectList &kids = w->children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (!(*it)->isWidgetType())
      continue;
    auto *child = static_cast<QWidget *>(*it);
    if (child->isWindow() || !child->isVisible() ||
        child->testAttribute(Qt::WA_TransparentForMouseEvents))
      continue;
    if (!child->rect().contains(child->mapFromGlobal(globalPos)))
      continue;
    if (QWidget *hit = Descend(child, globalPos))
      return hit;
  }
  if (auto *test = dynamic_cast<const THintHitTest *>(w))
    if (!test->HintHitTest(w->mapFromGlobal(globalPos)))
      return nullptr;
  return w;
}

} // namespace

namespace HintLayer {

bool ShowHint() { return gLayer ? gLayer->ShowHint : false; }
void SetShowHint(bool value) {
  if (!gLayer)
    return;
  gLayer->ShowHint = value;
  if (!value)
    gLayer->Cancel();
}
int HintPause() { return gLayer ? gLayer->Pause : 0; }
void SetHintPause(int ms) {
  if (gLayer)
    gLayer->Pause = ms;
}
int HintShortPause() { return gLayer ? gLayer->ShortPause : 0; }
void SetHintShortPause(int ms) {
  if (gLayer)
    gLayer->ShortPause = ms;
}
int HintHidePause() { return gLayer ? gLayer->HidePause : 0; }
void SetHintHidePause(int ms) {
  if (gLayer)
    gLayer->HidePause = ms;
}
// Cancels first, so no window made by the old factory stays open.
void SetHintWindowClass(const THintWindowClass &factory) {
  if (gLayer) {
    gLayer->Cancel();
    gLayer->WindowClass = factory;
  }
}
THintWindowClass HintWindowClass() { return gLayer ? gLayer->WindowClass : THintWindowClass(); }
void SetOnShowHint(const TShowHintEvent &handler) {
  if (gLayer)
    gLayer->Handler = handler;
}
TShowHintEvent OnShowHint() { return gLayer ? gLayer->Handler : TShowHintEvent(); }
THintWindow *CurrentHintWindow() {
  // A window that exists but is hidden counts as no hint.
  return gLayer && gLayer->FWindow && gLayer->FWindow->isVisible() ? gLayer->FWindow.get() : nullptr;
}
int ShownCount() { return gLayer ? gLayer->Shown : 0; }
void CancelHint() {
  if (gLayer)
    gLayer->Cancel();
}
void ActivateHint(QWidget *control, const QPoint &globalPos, const std::string &text,
                  const QRect &cursorRect, int hideTimeout) {
  // Ignored while hints are off.
  if (gLayer && gLayer->ShowHint)
    gLayer->ShowDirect(control, globalPos, text, cursorRect, hideTimeout);
}

bool ControlShowHint(const QWidget *control) {
  const QVariant v = control ? control->property("ShowHint") : QVariant();
  // A control without the property shows hints.
  return !v.isValid() || v.toBool();
}

void SetControlShowHint(QWidget *control, bool value) {
  if (control)
    control->setProperty("ShowHint", value);
}

QWidget *FindHintControl(const QPoint &globalPos) {
  // topLevelAt can return the hint window itself; in that case the visible top-levels are scanned
  // from last to first for a frame that contains the point.
  QWidget *top = QApplication::topLevelAt(globalPos);
  if (top && IsHintWindow(top))
    top = nullptr;
  if (!top) {
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (auto it = tops.rbegin(); it != tops.rend() && !top; ++it)
      if ((*it)->isVisible() && !IsHintWindow(*it) && (*it)->frameGeometry().contains(globalPos))
        top = *it;
  }
  return top ? Descend(top, globalPos) : nullptr;
}

void StartHintLayer() {
  // Needs a QApplication to install the filter on.
  if (gLayer || !qApp)
    return;
  gLayer = new THintController;
  qApp->installEventFilter(gLayer);
}

void StopHintLayer() {
  if (!gLayer)
    return;
  if (qApp)
    qApp->removeEventFilter(gLayer);
  // The destructor cancels the hint and frees its window.
  delete gLayer;
  gLayer = nullptr;
}

} // namespace HintLayer
