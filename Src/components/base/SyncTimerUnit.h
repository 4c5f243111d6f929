// The one-shot delayed re-read that a writing component schedules: after an
// operator write the component holds back its own tag's notices until the
// source device has been read again, then shows the tag's value once more.
// All pending timers live in one process-wide list (GUI thread only, no lock),
// created by StartSyncTimerUnit and freed by StopSyncTimerUnit.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

using TSyncTimerCallback = std::function<void(QWidget *Control)>;

class TSyncTimer : public QTimer {
  Q_OBJECT

public:
  // Nothing for a nil control or an empty callback. A pending timer of the
  // control is restarted and keeps its interval and callback; otherwise a new
  // one waits max(interval, 500) ms.
  static void Schedule(QWidget *Control, int Interval, const TSyncTimerCallback &Callback);
  static bool IsScheduled(QWidget *Control);
  // Removes and frees every pending timer of the control, last first.
  static void Cancel(QWidget *Control);
  // The pending timer of the control, nil when none (for callers that want
  // its interval or remaining time).
  static TSyncTimer *Find(QWidget *Control);
  static int PendingCount();

  QWidget *Control() const { return FControl; }

private:
  TSyncTimer(QWidget *control, int interval, TSyncTimerCallback callback);
  void Fire();

  // Guarded, so that a control freed without cancelling is never called.
  QPointer<QWidget> FControl;
  TSyncTimerCallback FCallback;
};

void StartSyncTimerUnit();
void StopSyncTimerUnit();
