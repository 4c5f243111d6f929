// Answers the next modal window (message box, file or font dialog, input box)
// so that no test hangs on it: a timer polls QApplication::activeModalWidget()
// and runs the chosen action on the first new one. A window the action left
// open is rejected after the time-out.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace scada_test {

using TDialogAction = std::function<void(QWidget *window)>;

class TDialogAnswer : public QObject {
public:
  // Arms the answer; create it before the call that opens the window.
  explicit TDialogAnswer(TDialogAction action, int timeoutMs = 10000);
  ~TDialogAnswer() override;

  bool Answered() const { return FAnswered; }
  // The window that was answered (nullptr once it is gone).
  QWidget *Window() const { return FWindow; }

private:
  void Poll();
  TDialogAction FAction;
  int FTimeoutMs;
  QTimer FTimer;
  QElapsedTimer FClock;
  QPointer<QWidget> FBefore; // a modal window already open when armed
  QPointer<QWidget> FWindow;
  bool FAnswered = false;
};

// Clicks the window's button with that text ("&" ignored).
TDialogAction ClickButton(const QString &text);
// Sends a key press and release to the window's focus widget.
TDialogAction PressKey(int qtKey);
// Runs inspect first, then the answer.
TDialogAction Then(TDialogAction inspect, TDialogAction answer);

} // namespace scada_test
