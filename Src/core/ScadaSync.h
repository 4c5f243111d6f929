// Marshalling into the GUI thread and the framework's notice routes: the three
// blocking call forms (through the "SyncWindow" object of the GUI thread), the
// clock and notice subscriber lists, and the broadcasts to every form and to
// the main window. Used by every subsystem that announces events or touches
// windows from worker threads. Message numbers: ScadaMessages.h.
//
// Threads: a call from the GUI thread is always direct. From a worker, every
// widget handler still runs in the GUI thread; what a worker posts travels as
// a copy (TPostedMessage), and what it sends waits for the GUI thread, which
// keeps processing messages in all its waits (WaitProcessingMessages).
#pragma once

#include "gui/Forms.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"

#include <cstdint>
#include <functional>
#include <thread>

class QObject;
class QWidget;

using TProcedure = void (*)();
using TThreadMethod = std::function<void()>;
using TSyncControlCallback = std::function<void(QWidget *Control, intptr_t Param)>;

// Run the routine in the GUI thread and return when it has run. In the GUI
// thread, or before the module started, the call is direct and an exception
// reaches the caller. From a worker the call waits for the GUI thread (one
// pending call per form, the others wait on that form's lock); an exception
// there is logged and dropped. After the module ended a worker's call returns
// at once without running.
void SyncCall(TProcedure Proc);
void SyncCallMethod(const TThreadMethod &Method);
template <class T> void SyncCallMethod(T *Obj, void (T::*Method)()) {
  SyncCallMethod(TThreadMethod([Obj, Method] { (Obj->*Method)(); }));
}
void SyncCallControl(intptr_t Param, const TSyncControlCallback &Callback, QWidget *Control);

// Whether the thread is inside one of the blocking calls above from a worker
// (waiting for its form's lock or for the GUI thread to run the call). The
// GUI thread must not wait for such a thread: it cannot go on before the GUI
// thread returns to its own loop.
bool ThreadWaitsForGUIThread(std::thread::id id);

// Whether a worker's blocking call is queued for the GUI thread and has not
// begun yet. Any thread may ask.
bool MarshalledCallsPending();
// In the GUI thread: runs the blocking calls that workers have queued so
// far, and no other pending event; nothing elsewhere. The GUI thread's waits
// for workers call it so that a worker inside such a call can finish.
void RunPendingMarshalledCalls();

// The subscriber lists. A member is any QObject; it receives messages when it
// implements TMessageReceiver. Members drop out by themselves when destroyed.
// Register returns the member's index (the existing one for a member), -1
// while the lists do not exist; Unregister does nothing then.
int RegisterClockListener(QObject *Control);
void UnregisterClockListener(QObject *Control);
int RegisterNotifyListener(QObject *Control);
void UnregisterNotifyListener(QObject *Control);
int ClockListenerCount();
int NotifyListenerCount();

// Delivers {Msg, Item, Param} to every notice-list member. The count is taken
// once and each index is checked against the live count, so removing an
// earlier member during the walk skips a later one. A handler's exception is
// dropped. In the GUI thread every member is called directly. From a worker,
// members that declare themselves thread-safe (and are no widgets) are
// called directly; all others get one queued copy in the GUI thread.
void NotifyListeners(WPARAM Item, uint32_t Msg, LPARAM Param);

// The clock: delivers {WM_TAG_TICK, TickCounter, 0} to each clock-list member
// that is a control (a widget), in list order, in the GUI thread (queued when
// called from another thread).
void NotifyClockListeners(WPARAM TickCounter);

// Every form of the form list that is not being destroyed gets
// {Msg, Object, LParam}: from the GUI thread before the call returns, from a
// worker as a queued copy (the call does not wait). Errors are dropped.
void PostToAllForms(WPARAM Object, uint32_t Msg, LPARAM LParam);
// Sends to every form and waits at most Timeout ms for each; a form that does
// not answer in time is skipped, and a send the GUI thread had not begun by
// then never runs. Errors are dropped.
void SendToAllForms(WPARAM Object, uint32_t Msg, LPARAM LParam, int64_t Timeout);
// Sends to the main window and returns its Result: a direct call in the GUI
// thread; from a worker it waits until the GUI thread has handled it. 0 with
// no main window. A handler's exception is logged and gives 0.
LRESULT SendToMainWindow(uint32_t Msg, WPARAM WParam, LPARAM LParam);

// The subscriber lists' lifetime (the item-tree module's start and end);
// both may be called more than once.
void CreateListenerLists();
void FreeListenerLists();

// Module start and end, counted: only the first start and the matching last
// end act. Call in the GUI thread.
void StartScadaSyncUnit();
void StopScadaSyncUnit();
bool ScadaSyncUnitRunning();
// The marshalling object of the GUI thread ("SyncWindow"), null while the
// module is not running.
QObject *GetSyncWindow();
// Tests only: with the module ended, forget that it ever started, so that
// calls are direct again as before the first start.
void ResetScadaSyncUnitForTests();
