// The link of a writing control to an operator command (a QAction, as the
// shell's menus and tool bars hold them): the control takes the action's
// text, enabled state and visibility when linked and at each change; a
// change of the action's check state reaches it through the control's own
// step; the control's click triggers the action in place of an unassigned
// OnClick. Echoes of the control's own trigger are not handed back. GUI
// thread.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <functional>

class QAction;
class QWidget;

class TControlActionLink {
public:
  struct TClient {
    // The action's text, enabled state, visibility (and what else the
    // class takes) reach the control.
    std::function<void(QAction *)> Change;
    // The action's check state went from old to checked.
    std::function<void(bool old, bool checked)> CheckedChanged;
  };

  TControlActionLink(QWidget *control, TClient client);
  ~TControlActionLink();
  TControlActionLink(const TControlActionLink &) = delete;
  TControlActionLink &operator=(const TControlActionLink &) = delete;

  QAction *Action() const { return FAction; }
  // Links action (nil unlinks): Change, then CheckedChanged from the
  // state the control shows (given by shown) when it differs.
  void SetAction(QAction *action, bool shown);
  // The click's step: triggers the action; false without one.
  bool Execute();
  // The control changed the check state itself (a group button released
  // by a sibling): no echo comes back.
  void SetChecked(bool checked);

private:
  void Changed();

  QWidget *FControl;
  TClient FClient;
  QPointer<QAction> FAction;
  QMetaObject::Connection FConnection;
  bool FChecked = false; // the action's check state last seen
  bool FInside = false;  // the link itself is changing the action
};
