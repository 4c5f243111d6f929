/*
 * Watches for a modal window that appears after arming, runs one action on it, then guards that
 * window until it closes. Poll runs every 10 ms in two phases. Before an answer, it compares the
 * active modal widget with the one seen at construction and gives up after the time-out. After an
 * answer, it rejects or closes the window if it is still visible when a second time-out ends.
 * ClickButton, PressKey and Then build the actions.
 */
#include "DialogAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>

namespace scada_test {

TDialogAnswer::TDialogAnswer(TDialogAction action, int timeoutMs)
    : FAction(std::move(action)), FTimeoutMs(timeoutMs) {
  // A modal window already open is remembered so Poll skips it; only a window opened after arming
  // is answered.
  FBefore = QApplication::activeModalWidget();
  FClock.start();
  FTimer.setInterval(10);
  // The timer fires only while an event loop runs, such as the exec() of the dialog being waited
  // for.
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
  FTimer.start();
}

TDialogAnswer::~TDialogAnswer() {
  FTimer.stop();
}

void TDialogAnswer::Poll() {
  if (!FAnswered) {
    QWidget *w = QApplication::activeModalWidget();
    if (w && w != FBefore && w->isVisible()) {
      FAnswered = true;
      FWindow = w;
      // Restarting the clock gives the action a full new time-out to close the window.
      FClock.restart();
      if (FAction)
        FAction(w);
      return;
    }
    if (FClock.elapsed() > FTimeoutMs)
      FTimer.stop(); // nothing came
    return;
  }
  if (!FWindow || !FWindow->isVisible()) {
    FTimer.stop();
    return;
  }
  if (FClock.elapsed() > FTimeoutMs) {
    // The action did not close it: end it so the test goes on.
    if (auto *d = qobject_cast<QDialog *>(FWindow.data()))
      d->reject();
    else
      FWindow->close();
    FTimer.stop();
  }
}

TDialogAction ClickButton(const QString &text) {
  return [text](QWidget *w) {
    // Removing '&' on both sides makes "&Yes" match "Yes"; the first visible match is clicked, and
    // nothing is clicked when none matches.
    const QString want = QString(text).remove(QLatin1Char('&'));
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
      if (QString(b->text()).remove(QLatin1Char('&')) == want && b->isVisible()) {
        b->click();
        return;
      }
  };
}

TDialogAction PressKey(int qtKey) {
  return [qtKey](QWidget *w) {
    // The press may close and delete the target, so the QPointer lets the release be sent only
    // while it still exists.
    QPointer<QWidget> target = w->focusWidget() ? w->focusWidget() : w;
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    if (target) {
      QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &release);
    }
  };
}

TDialogAction Then(TDialogAction inspect, TDialogAction answer) {
  return [inspect, answer](QWidget *w) {
    // inspect may close and destroy the window; alive then reads null and answer is skipped.
    QPointer<QWidget> alive = w;
    if (inspect)
      inspect(w);
    if (alive && answer)
      answer(alive);
  };
}

} // namespace scada_test
