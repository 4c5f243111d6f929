#include "base/MouseBeneath.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace {

// A copy of event at the target's point local.
void SendCopyAt(QWidget *target, const QPointF &local, QMouseEvent *event) {
  QMouseEvent copy(event->type(), local, event->scenePosition(), event->globalPosition(),
                   event->button(), event->buttons(), event->modifiers());
  QCoreApplication::sendEvent(target, &copy);
}

// Moves and the release follow the press that went beneath.
void SendMouseEventTo(QWidget *target, QWidget *sender, QMouseEvent *event) {
  SendCopyAt(target, target->mapFromGlobal(sender->mapToGlobal(event->position())), event);
}

} // namespace

QWidget *PassMouseEventBeneath(QWidget *sender, QMouseEvent *event) {
  QWidget *parent = sender ? sender->parentWidget() : nullptr;
  if (!parent)
    return nullptr;
  const QPoint inParent = sender->mapToParent(event->position().toPoint());
  const QObjectList &kids = parent->children();
  // The stacking order runs bottom to top: look from the top down.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    auto *w = qobject_cast<QWidget *>(*it);
    if (!w || w == sender || !w->isVisible() || w->isWindow() || !w->geometry().contains(inParent))
      continue;
    QWidget *target = w->childAt(w->mapFromParent(inParent));
    if (!target)
      target = w;
    // The application hands an ignored press on to the target's parents.
    SendCopyAt(target, target->mapFrom(parent, inParent), event);
    return target;
  }
  return nullptr;
}

bool TMouseBeneath::Press(QWidget *self, QMouseEvent *event, bool inside) {
  if (inside) {
    FPassedTo = nullptr;
    return false;
  }
  FPassedTo = PassMouseEventBeneath(self, event);
  event->setAccepted(FPassedTo != nullptr);
  return true;
}

bool TMouseBeneath::Move(QWidget *self, QMouseEvent *event) {
  if (!FPassedTo)
    return false;
  SendMouseEventTo(FPassedTo, self, event);
  return true;
}

bool TMouseBeneath::Release(QWidget *self, QMouseEvent *event) {
  if (!FPassedTo)
    return false;
  QPointer<QWidget> target = FPassedTo;
  FPassedTo = nullptr;
  SendMouseEventTo(target, self, event);
  return true;
}
