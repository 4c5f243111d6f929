/*
 * Runs a step callback repeatedly while one of the watched buttons is held down. The timer's first
 * shot comes 750 ms after the press, and each later shot comes after 50 ms.
 */
#include "dialogs/StepRepeat.h"

#include <QEvent>
#include <QTimer>
#include <QToolButton>

TStepRepeat::TStepRepeat(QObject *parent, std::initializer_list<QToolButton *> buttons,
                         std::function<void(QToolButton *)> step)
    : QObject(parent), FStep(std::move(step)), FTimer(new QTimer(this)) {
  for (QToolButton *b : buttons)
    b->installEventFilter(this);
  connect(FTimer, &QTimer::timeout, this, [this] {
    // Shortening the interval inside the first timeout is what switches from the initial delay to
    // the fast repeat.
    FTimer->setInterval(50);
    if (!FButton)
      return;
    // Tag 1 marks a repeated step; a press resets it to 0.
    FButton->setProperty("Tag", 1);
    FStep(FButton);
  });
}

bool TStepRepeat::eventFilter(QObject *watched, QEvent *event) {
  if (auto *button = qobject_cast<QToolButton *>(watched)) {
    if (event->type() == QEvent::MouseButtonPress) {
      button->setProperty("Tag", 0);
      FButton = button;
      FTimer->start(750);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // Release stops the timer, but FButton keeps the last pressed button.
      FTimer->stop();
    }
  }
  return QObject::eventFilter(watched, event);
}
