// The application's hint layer: the class library's hint machinery, built on
// an application event filter and timers of our own instead of Qt's tool-tip
// timer. It finds the control under a resting mouse, asks the installed
// OnShowHint handler for the text and shows it in a window made by the
// installed hint window factory; the window closes when the mouse leaves the
// cursor rectangle, on a click or a key, or after the hide timeout, and is
// asked again after the re-show timeout. QEvent::ToolTip is swallowed, so
// QToolTip never opens. GUI thread only.
#pragma once

#include "gui/Graphics.h"

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>

class THintWindow;

// Makes the window a hint is shown in (owned by the layer).
using THintWindowClass = std::function<THintWindow *()>;

struct THintInfo {
  QWidget *HintControl = nullptr;
  THintWindowClass HintWindowClass; // empty: the installed class
  QPoint HintPos;                   // screen position of the window's top left
  int HintMaxWidth = 0;
  TColor HintColor = clInfoBk;
  QRect CursorRect; // in HintControl's client coordinates
  QPoint CursorPos; // in HintControl's client coordinates
  int ReshowTimeout = 0;
  int HideTimeout = 0;
  std::string HintStr;
  void *HintData = nullptr;
};

// Answers whether a point of the control belongs to it (a round lamp answers
// by its outline); a control that does not implement it owns its rectangle.
class THintHitTest {
public:
  virtual bool HintHitTest(const QPoint &clientPos) const = 0;

protected:
  ~THintHitTest() = default;
};

// The class library's hint window: a frameless top-level tool window shown
// without activation. A derived class measures and paints its own markup.
class THintWindow : public QWidget {
public:
  THintWindow();
  // The rectangle (at 0, 0) the hint needs.
  virtual QRect CalcHintRect(int maxWidth, const std::string &hint, void *data);
  // Shows the window at the screen rectangle with the hint.
  virtual void ActivateHint(const QRect &rect, const std::string &hint);
  const std::string &HintText() const { return FHint; }
  TColor Color() const { return FColor; }
  void SetColor(TColor c) { FColor = c; }

protected:
  void paintEvent(QPaintEvent *) override;
  std::string FHint;
  TColor FColor = clInfoBk;
};

using TShowHintEvent = std::function<void(std::string &HintStr, bool &CanShow, THintInfo &HintInfo)>;

namespace HintLayer {
// Settings of the application object.
bool ShowHint();
void SetShowHint(bool value); // off hides an open hint
int HintPause();
void SetHintPause(int ms);
int HintShortPause();
void SetHintShortPause(int ms);
int HintHidePause();
void SetHintHidePause(int ms);

void SetHintWindowClass(const THintWindowClass &factory); // empty: THintWindow
THintWindowClass HintWindowClass();
void SetOnShowHint(const TShowHintEvent &handler);
TShowHintEvent OnShowHint();

// The open hint's window (nil when none) and the number of hints shown so far.
THintWindow *CurrentHintWindow();
int ShownCount();
void CancelHint();
// Shows text for control at once at the screen point (the application's
// ActivateHint): it stays while the mouse is inside cursorRect (control's
// client coordinates), until hideTimeout ms pass (0: never) or a click or key.
void ActivateHint(QWidget *control, const QPoint &globalPos, const std::string &text,
                  const QRect &cursorRect, int hideTimeout);

// A control's own ShowHint (its "ShowHint" property; on when it has none).
bool ControlShowHint(const QWidget *control);
void SetControlShowHint(QWidget *control, bool value);

// The control a hint at the screen point belongs to: the topmost visible
// widget there whose hit test (when it has one) accepts the point.
QWidget *FindHintControl(const QPoint &globalPos);

// Installs the event filter on the application (a second call does nothing);
// the end removes it and frees the window.
void StartHintLayer();
void StopHintLayer();
} // namespace HintLayer
