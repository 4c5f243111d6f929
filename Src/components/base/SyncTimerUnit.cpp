/*
 * Keeps one process-wide list of heap-allocated single-shot timers, at most one live timer per
 * control, which Schedule fills and Fire, Cancel and StopSyncTimerUnit empty. Fire clears its
 * control and callback before calling, so Find skips it during the callback. It then leaves the
 * list and defers its own deletion, while Cancel and StopSyncTimerUnit delete at once. Nothing is
 * scheduled before StartSyncTimerUnit or after StopSyncTimerUnit.
 */
#include "base/SyncTimerUnit.h"

#include "HWUtilsFiles.h"

#include <QWidget>
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int MinReReadMs = 500;

// The pending list owns its timers; it exists between the unit's start and end.
std::unique_ptr<std::vector<TSyncTimer *>> gPending;

void LogFailure(const char *where, const char *what) {
  WriteLog(std::string("TSyncTimer.") + where + " except" + (what ? std::string(": ") + what : ""));
}

} // namespace

TSyncTimer::TSyncTimer(QWidget *control, int interval, TSyncTimerCallback callback)
    : FControl(control), FCallback(std::move(callback)) {
  setSingleShot(true);
  // Floor on the wait: 300 becomes 500, 1100 stays 1100.
  setInterval(std::max(interval, MinReReadMs));
  connect(this, &QTimer::timeout, this, &TSyncTimer::Fire);
}

void TSyncTimer::Schedule(QWidget *Control, int Interval, const TSyncTimerCallback &Callback) {
  if (!Control || !Callback || !gPending)
    return;
  if (TSyncTimer *pending = Find(Control)) {
    // The countdown restarts from the full interval; the new Interval and Callback are dropped.
    pending->start(); // same interval, same callback
    return;
  }
  auto *timer = new TSyncTimer(Control, Interval, Callback);
  gPending->push_back(timer);
  timer->start();
}

TSyncTimer *TSyncTimer::Find(QWidget *Control) {
  if (!gPending || !Control)
    return nullptr;
  // A timer whose callback Fire has already moved out is not found.
  for (TSyncTimer *t : *gPending)
    if (t->FControl == Control && t->FCallback)
      return t;
  return nullptr;
}

bool TSyncTimer::IsScheduled(QWidget *Control) {
  return Find(Control) != nullptr;
}

int TSyncTimer::PendingCount() {
  return gPending ? static_cast<int>(gPending->size()) : 0;
}

void TSyncTimer::Cancel(QWidget *Control) {
  if (!gPending || !Control)
    return;
  try {
    // Walking backwards lets erase shift only entries that were already visited.
    for (size_t i = gPending->size(); i-- > 0;) {
      TSyncTimer *t = (*gPending)[i];
      if (t->FControl == Control) {
        gPending->erase(gPending->begin() + static_cast<std::ptrdiff_t>(i));
        t->stop();
        delete t;
      }
    }
  } catch (const std::exception &e) {
    LogFailure("Cancel", e.what());
  }
}

void TSyncTimer::Fire() {
  stop();
  // From here on IsScheduled no longer counts this timer, so the refresh
  // itself is not held back.
  QWidget *control = FControl.data();
  // Moving the callback out leaves FCallback empty, and Find checks that.
  TSyncTimerCallback callback = std::move(FCallback);
  FCallback = nullptr;
  FControl.clear();
  if (control && callback) {
    try {
      callback(control);
    } catch (const std::exception &e) {
      LogFailure("Fire", e.what());
    } catch (...) {
      LogFailure("Fire", nullptr);
    }
  }
  // Only a timer still on the list is erased and scheduled for deletion.
  if (gPending) {
    auto it = std::find(gPending->begin(), gPending->end(), this);
    if (it != gPending->end()) {
      gPending->erase(it);
      deleteLater(); // we are inside our own signal
    }
  }
}

void StartSyncTimerUnit() {
  if (!gPending)
    gPending = std::make_unique<std::vector<TSyncTimer *>>();
}

void StopSyncTimerUnit() {
  if (!gPending)
    return;
  // Timers are deleted directly here, which also stops them.
  for (TSyncTimer *t : *gPending)
    delete t;
  gPending.reset();
}
