/*
 * Keeps a control in step with a QAction through one signal connection and two client callbacks.
 * SetAction replaces the connection and pushes the action's state at once; Changed relays each
 * later change. Execute and SetChecked set FInside while they change the action, so the change
 * signal that comes back only records the new check state. A QPointer on the control is checked
 * after each callback, because a callback may destroy the control and the link with it.
 */
#include "base/ActionLink.h"

#include <QAction>
#include <QWidget>

TControlActionLink::TControlActionLink(QWidget *control, TClient client)
    : FControl(control), FClient(std::move(client)) {}

TControlActionLink::~TControlActionLink() {
  // The connected lambda captures this, so it must not outlive the link.
  QObject::disconnect(FConnection);
}

void TControlActionLink::SetAction(QAction *action, bool shown) {
  QObject::disconnect(FConnection);
  FAction = action;
  if (!action)
    return;
  FChecked = action->isChecked();
  // The control is the connection's context, so the connection also ends when the control is
  // destroyed.
  FConnection = QObject::connect(action, &QAction::changed, FControl, [this] { Changed(); });
  QPointer<QWidget> guard(FControl);
  if (FClient.Change)
    FClient.Change(action);
  // FAction is checked again because Change may have unlinked the action, or the action may be
  // gone.
  if (guard && FAction && shown != FChecked && FClient.CheckedChanged)
    FClient.CheckedChanged(shown, FChecked);
}

void TControlActionLink::Changed() {
  if (!FAction)
    return;
  const bool checked = FAction->isChecked();
  const bool old = FChecked;
  FChecked = checked;
  // An echo of the link's own trigger or setChecked: the state is recorded, but no callback runs.
  if (FInside)
    return;
  // The control's steps may end in a handler that destroys it, link and
  // all: nothing is touched after that.
  QPointer<QWidget> guard(FControl);
  FInside = true;
  if (FClient.Change)
    FClient.Change(FAction);
  if (guard && FAction && checked != old && FClient.CheckedChanged)
    FClient.CheckedChanged(old, checked);
  if (guard)
    FInside = false;
}

bool TControlActionLink::Execute() {
  // A trigger while one is already running is refused with false rather than nested.
  if (!FAction || FInside)
    return false;
  QPointer<QWidget> guard(FControl);
  const bool was = FInside;
  FInside = true;
  FAction->trigger();
  // After the trigger the link may have been destroyed with its control, so FInside is restored
  // only while the control lives.
  if (guard)
    FInside = was;
  return true;
}

void TControlActionLink::SetChecked(bool checked) {
  if (!FAction)
    return;
  QPointer<QWidget> guard(FControl);
  const bool was = FInside;
  FInside = true;
  FAction->setChecked(checked);
  if (guard)
    FInside = was;
}
