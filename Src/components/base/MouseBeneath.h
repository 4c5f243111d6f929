// Presses that fall outside a control's own figure (a lamp's outline, the
// strips of pipe lines) belong to what lies beneath it: the topmost sibling
// under the point takes the press, and then the moves and the release of
// that press. GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>

class QMouseEvent;

// Sends a mouse event the sender does not take to the topmost sibling
// widget (its deepest child) under the point; that widget, or nil when
// none lies there.
QWidget *PassMouseEventBeneath(QWidget *sender, QMouseEvent *event);

class TMouseBeneath {
public:
  // A press outside the figure goes beneath (the event counts as accepted
  // when a widget lay there): true. Inside: false, the control's own.
  bool Press(QWidget *self, QMouseEvent *event, bool inside);
  // A move or the release of a press that went beneath follows it: true.
  bool Move(QWidget *self, QMouseEvent *event);
  bool Release(QWidget *self, QMouseEvent *event);

private:
  QPointer<QWidget> FPassedTo;
};
