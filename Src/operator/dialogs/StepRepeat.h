// Press-and-hold repeat of a value dialog's step buttons, shared by the
// value-entry and simulated-value dialogs: a press arms a 750 ms first
// delay, then the step repeats every 50 ms until the button is released.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

class QTimer;
class QToolButton;

class TStepRepeat : public QObject {
public:
  // Watches the buttons; step runs on every repeat (the buttons' own clicks
  // stay with the dialog).
  TStepRepeat(QObject *parent, std::initializer_list<QToolButton *> buttons,
              std::function<void(QToolButton *)> step);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  std::function<void(QToolButton *)> FStep;
  QTimer *FTimer;
  QToolButton *FButton = nullptr;
};
