#include "ScadaSync.h"

#include "HWUtilsFiles.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void LogDropped(const char *where, const std::exception_ptr &e) {
  std::string text;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    text = ex.what();
  } catch (...) {
    text = "unknown exception";
  }
  WriteLog(std::string("ScadaSync except: ") + where + ": " + text);
}

// ------------------------------------------------------ the SyncWindow

// The marshalling object. Workers store their call in the pending slot of
// its form (under that form's lock) and have the GUI thread dispatch the
// form's message to it.
class TSyncWindow : public QObject, public TMessageReceiver {
public:
  TSyncWindow() { setObjectName(QStringLiteral("SyncWindow")); }

  void Dispatch(TMessage &m) override {
    m.Result = 0;
    try {
      switch (m.Msg) {
      case WM_SYNC_METHOD:
        if (PendingMethod)
          (*PendingMethod)();
        break;
      case WM_SYNC_CONTROL:
        if (PendingControl)
          (*PendingControl)(PendingControlTarget, static_cast<intptr_t>(m.WParam));
        break;
      case WM_SYNC_PROC:
        if (PendingProc)
          PendingProc();
        break;
      case WM_SYNC_DESTROY:
        delete this;
        break;
      default: // WM_SYNC_CALL2 and everything else: nothing to do
        break;
      }
    } catch (...) {
      LogDropped("marshalled call", std::current_exception());
    }
  }

  const TThreadMethod *PendingMethod = nullptr;
  const TSyncControlCallback *PendingControl = nullptr;
  QWidget *PendingControlTarget = nullptr;
  TProcedure PendingProc = nullptr;
};

std::atomic<int> g_startCount{0};
std::atomic<bool> g_everStarted{false};
std::atomic<bool> g_running{false};
// Workers between "the window exists" and the end of their blocking call;
// the end waits for them (processing messages) before it destroys the window.
std::atomic<int> g_inFlight{0};
TSyncWindow *g_window = nullptr;
std::mutex g_methodLock, g_controlLock, g_procLock;

bool EnterInFlight() {
  g_inFlight.fetch_add(1);
  if (!g_running.load()) {
    g_inFlight.fetch_sub(1);
    return false;
  }
  return true;
}

struct TInFlightGuard {
  ~TInFlightGuard() { g_inFlight.fetch_sub(1); }
};

bool DirectCall() {
  return IsGUIThread() || !g_everStarted.load() || !QCoreApplication::instance();
}

// A blocking queued call of fn in context's thread. The caller waits on a
// condition of its own rather than on Qt's blocking connection: Qt's
// semaphore lives on the caller's stack and is released after the call, out
// of sight of race checkers, so the caller's next use of that stack looked
// like a race. The call object signals when it is destroyed, after it ran or
// when Qt drops it because the context is gone, so the caller never waits
// for a call that cannot come.
struct TBlockingCallState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
};

struct TBlockingCallSignal {
  explicit TBlockingCallSignal(std::shared_ptr<TBlockingCallState> state)
      : State(std::move(state)) {}
  TBlockingCallSignal(const TBlockingCallSignal &) = delete;
  TBlockingCallSignal &operator=(const TBlockingCallSignal &) = delete;
  ~TBlockingCallSignal() {
    std::lock_guard<std::mutex> g(State->Lock);
    State->Finished = true;
    State->Done.notify_all();
  }
  const std::shared_ptr<TBlockingCallState> State;
};

// Blocking calls queued for the GUI thread and not yet begun: the GUI
// thread's own waits serve them (RunPendingMarshalledCalls). A mark counts
// one call from its queueing until it begins or Qt drops it.
std::atomic<int> g_queuedBlocking{0};

class TQueuedMark {
public:
  TQueuedMark() { g_queuedBlocking.fetch_add(1); }
  TQueuedMark(const TQueuedMark &) = delete;
  TQueuedMark &operator=(const TQueuedMark &) = delete;
  ~TQueuedMark() { Begun(); }
  void Begun() {
    if (!FBegun.exchange(true))
      g_queuedBlocking.fetch_sub(1);
  }

private:
  std::atomic<bool> FBegun{false};
};

void InvokeBlocking(QObject *context, const std::function<void()> &fn) {
  auto state = std::make_shared<TBlockingCallState>();
  auto signal = std::make_shared<TBlockingCallSignal>(state);
  auto mark = std::make_shared<TQueuedMark>();
  const std::function<void()> *call = &fn;
  QMetaObject::invokeMethod(
      context, [signal = std::move(signal), mark = std::move(mark), call]() mutable {
        mark->Begun();
        (*call)();
        signal.reset(); // the caller may go on now
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(state->Lock);
  state->Done.wait(lock, [&] { return state->Finished; });
}

// The workers inside a blocking call into the GUI thread.
std::mutex g_waitingLock;
std::vector<std::thread::id> g_waiting;

struct TWaitingForGUI {
  TWaitingForGUI() {
    std::lock_guard<std::mutex> g(g_waitingLock);
    g_waiting.push_back(std::this_thread::get_id());
  }
  ~TWaitingForGUI() {
    std::lock_guard<std::mutex> g(g_waitingLock);
    auto it = std::find(g_waiting.begin(), g_waiting.end(), std::this_thread::get_id());
    if (it != g_waiting.end())
      g_waiting.erase(it);
  }
};

// Stores the call with store(), has the GUI thread dispatch msg to the window
// and waits for it; the form's lock keeps one call of the form pending.
template <class Store>
void Marshal(std::mutex &formLock, uint32_t msg, WPARAM wparam, Store store) {
  TWaitingForGUI waiting;
  std::lock_guard<std::mutex> lock(formLock);
  if (!EnterInFlight())
    return;
  TInFlightGuard guard;
  TSyncWindow *w = g_window;
  store(*w);
  InvokeBlocking(w, [w, msg, wparam] { w->Perform(msg, wparam, 0); });
}

// ------------------------------------------------------ GUI-thread runs

// Runs fn in the GUI thread and waits for it without a limit (the platform's
// blocking send). The application object is the context, so this works
// whatever the module's state.
void RunInGUIThreadAndWait(const std::function<void()> &fn) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app)
    return;
  TWaitingForGUI waiting;
  InvokeBlocking(app, fn);
}

// A send with a time-out. The shared state decides what happens at the
// time-out: a call the GUI thread has begun is waited for; one it has not
// begun is cancelled and never runs, because what it points to may be gone
// once the caller returns.
struct TTimedSend {
  enum TState { Pending, Running, Done, Cancelled };
  std::mutex Lock;
  std::condition_variable Changed;
  TState State = Pending;
};

bool RunInGUIThreadTimed(const std::function<void()> &fn, int64_t timeoutMs) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app)
    return false;
  auto st = std::make_shared<TTimedSend>();
  auto mark = std::make_shared<TQueuedMark>();
  const std::function<void()> *call = &fn;
  QMetaObject::invokeMethod(
      app,
      [st, mark, call] {
        mark->Begun();
        {
          std::lock_guard<std::mutex> lock(st->Lock);
          if (st->State == TTimedSend::Cancelled)
            return;
          st->State = TTimedSend::Running;
        }
        try {
          (*call)();
        } catch (...) {
          LogDropped("timed send", std::current_exception());
        }
        {
          std::lock_guard<std::mutex> lock(st->Lock);
          st->State = TTimedSend::Done;
        }
        st->Changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(st->Lock);
  const bool done =
      st->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                           [&] { return st->State == TTimedSend::Done; });
  if (done)
    return true;
  if (st->State == TTimedSend::Pending) {
    st->State = TTimedSend::Cancelled;
    return false;
  }
  st->Changed.wait(lock, [&] { return st->State == TTimedSend::Done; });
  return true;
}

// Queues fn for the GUI thread without waiting.
void PostToGUIThread(std::function<void()> fn) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app)
    return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Delivers m to a receiver, dropping (and logging) its exception.
void DeliverDropping(TMessageReceiver *r, bool isWidget, TMessage &m, const char *where) {
  // No widget is touched off the GUI thread.
  assert(!isWidget || IsGUIThread() || !QCoreApplication::instance());
  (void)isWidget;
  try {
    r->Dispatch(m);
  } catch (...) {
    LogDropped(where, std::current_exception());
  }
}

TMessage MakeMessage(uint32_t msg, WPARAM w, LPARAM l) {
  TMessage m;
  m.Msg = msg;
  m.WParam = w;
  m.LParam = l;
  return m;
}

// ------------------------------------------------------ subscriber lists

struct TListener {
  QObject *Obj = nullptr;  // identity only
  QPointer<QObject> Guard; // null once the member is gone
  TMessageReceiver *Receiver = nullptr;
  // Fixed at registration (GUI thread), so a worker never has to look into
  // a member that the GUI thread may be destroying.
  bool IsWidget = false;
  bool AnyThread = false;          // a thread-safe receiver that is no widget
  QMetaObject::Connection Dropper; // the destroyed() connection
};

// A list of members that drops destroyed members by itself. The lock is held
// while an entry is read or changed, never while a handler runs.
class TListenerList {
public:
  void Create() {
    std::lock_guard<std::mutex> lock(FLock);
    FExists = true;
  }
  void Free() {
    std::vector<TListener> old;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FExists = false;
      old.swap(FItems);
    }
    for (auto &l : old)
      QObject::disconnect(l.Dropper);
  }
  int Register(QObject *obj) {
    if (!obj)
      return -1;
    std::lock_guard<std::mutex> lock(FLock);
    if (!FExists)
      return -1;
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].Obj == obj)
        return static_cast<int>(i);
    TListener l;
    l.Obj = obj;
    l.Guard = obj;
    l.Receiver = dynamic_cast<TMessageReceiver *>(obj);
    l.IsWidget = obj->isWidgetType();
    l.AnyThread = l.Receiver && !l.IsWidget && l.Receiver->ThreadSafeDispatch();
    // A direct connection: the entry goes in the destroying thread, before
    // the address can be reused.
    l.Dropper = QObject::connect(obj, &QObject::destroyed, [this, obj] { Remove(obj); });
    FItems.push_back(std::move(l));
    return static_cast<int>(FItems.size() - 1);
  }
  void Unregister(QObject *obj) {
    QMetaObject::Connection c;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FExists)
        return;
      for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Obj == obj) {
          c = FItems[i].Dropper;
          FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    QObject::disconnect(c);
  }
  int Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FItems.size());
  }
  // The entry at index, or false when the index is no longer below the
  // live count.
  bool At(int index, TListener &out) {
    std::lock_guard<std::mutex> lock(FLock);
    if (index < 0 || index >= static_cast<int>(FItems.size()))
      return false;
    out.Obj = FItems[static_cast<size_t>(index)].Obj;
    out.Guard = FItems[static_cast<size_t>(index)].Guard;
    out.Receiver = FItems[static_cast<size_t>(index)].Receiver;
    out.IsWidget = FItems[static_cast<size_t>(index)].IsWidget;
    out.AnyThread = FItems[static_cast<size_t>(index)].AnyThread;
    return true;
  }

private:
  void Remove(QObject *obj) {
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].Obj == obj) {
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }

  std::mutex FLock;
  bool FExists = false;
  std::vector<TListener> FItems;
};

TListenerList g_clockList;
TListenerList g_noticeList;

struct TQueuedTarget {
  QPointer<QObject> Guard;
  TMessageReceiver *Receiver;
  bool IsWidget;
};

} // namespace

// ------------------------------------------------------------ call forms

bool ThreadWaitsForGUIThread(std::thread::id id) {
  std::lock_guard<std::mutex> g(g_waitingLock);
  return std::find(g_waiting.begin(), g_waiting.end(), id) != g_waiting.end();
}

bool MarshalledCallsPending() {
  return g_queuedBlocking.load() > 0;
}

void RunPendingMarshalledCalls() {
  if (!IsGUIThread() || !MarshalledCallsPending())
    return;
  // Only the queued calls (meta-call events of the marshalling object and of
  // the application), not input, timers or painting: a wait that serves its
  // workers must not run the rest of the program under its caller.
  if (g_window)
    QCoreApplication::sendPostedEvents(g_window, QEvent::MetaCall);
  if (QCoreApplication *app = QCoreApplication::instance())
    QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
}

void SyncCallMethod(const TThreadMethod &Method) {
  if (DirectCall()) {
    Method();
    return;
  }
  Marshal(g_methodLock, WM_SYNC_METHOD, 0, [&](TSyncWindow &w) { w.PendingMethod = &Method; });
}

void SyncCallControl(intptr_t Param, const TSyncControlCallback &Callback, QWidget *Control) {
  if (DirectCall()) {
    Callback(Control, Param);
    return;
  }
  Marshal(g_controlLock, WM_SYNC_CONTROL, static_cast<WPARAM>(Param), [&](TSyncWindow &w) {
    w.PendingControl = &Callback;
    w.PendingControlTarget = Control;
  });
}

void SyncCall(TProcedure Proc) {
  if (!Proc)
    return;
  if (DirectCall()) {
    Proc();
    return;
  }
  Marshal(g_procLock, WM_SYNC_PROC, 0, [&](TSyncWindow &w) { w.PendingProc = Proc; });
}

// ------------------------------------------------------ subscriber lists

int RegisterClockListener(QObject *Control) {
  return g_clockList.Register(Control);
}
void UnregisterClockListener(QObject *Control) {
  g_clockList.Unregister(Control);
}
int RegisterNotifyListener(QObject *Control) {
  return g_noticeList.Register(Control);
}
void UnregisterNotifyListener(QObject *Control) {
  g_noticeList.Unregister(Control);
}
int ClockListenerCount() {
  return g_clockList.Count();
}
int NotifyListenerCount() {
  return g_noticeList.Count();
}

void CreateListenerLists() {
  g_clockList.Create();
  g_noticeList.Create();
}

void FreeListenerLists() {
  g_clockList.Free();
  g_noticeList.Free();
}

void NotifyListeners(WPARAM Item, uint32_t Msg, LPARAM Param) {
  const bool gui = IsGUIThread() || !QCoreApplication::instance();
  std::vector<TQueuedTarget> queued;
  const int count = g_noticeList.Count();
  for (int i = 0; i < count; ++i) {
    TListener l;
    if (!g_noticeList.At(i, l))
      break;
    QObject *obj = l.Guard.data();
    if (!obj || !l.Receiver)
      continue;
    if (gui || l.AnyThread) {
      TMessage m = MakeMessage(Msg, Item, Param);
      DeliverDropping(l.Receiver, l.IsWidget, m, "notice handler");
    } else {
      queued.push_back({l.Guard, l.Receiver, l.IsWidget});
    }
  }
  if (queued.empty())
    return;
  // One queued delivery carries the notice to every member that must get it
  // in the GUI thread, as a copy that outlives the caller's texts.
  auto posted = std::make_shared<TPostedMessage>(MakeMessage(Msg, Item, Param));
  PostToGUIThread([posted, queued = std::move(queued)] {
    for (const TQueuedTarget &t : queued) {
      if (!t.Guard)
        continue;
      TMessage m = posted->Materialize();
      DeliverDropping(t.Receiver, t.IsWidget, m, "notice handler");
    }
  });
}

void NotifyClockListeners(WPARAM TickCounter) {
  if (!IsGUIThread() && QCoreApplication::instance()) {
    PostToGUIThread([TickCounter] { NotifyClockListeners(TickCounter); });
    return;
  }
  const int count = g_clockList.Count();
  for (int i = 0; i < count; ++i) {
    TListener l;
    if (!g_clockList.At(i, l))
      break;
    QObject *obj = l.Guard.data();
    if (!obj || !l.Receiver || !l.IsWidget)
      continue;
    TMessage m = MakeMessage(WM_TAG_TICK, TickCounter, 0);
    DeliverDropping(l.Receiver, l.IsWidget, m, "clock handler");
  }
}

// ------------------------------------------------------------ broadcasts

namespace {

// Every form of the list that is not being destroyed gets make(), each error
// dropped. GUI thread.
void WalkForms(const std::function<TMessage()> &make) {
  const int count = FormCount();
  for (int i = 0; i < count; ++i) {
    TForm *f = Forms(i);
    if (!f || f->IsDestroying())
      continue;
    TMessage m = make();
    DeliverDropping(f, true, m, "form handler");
  }
}

} // namespace

void PostToAllForms(WPARAM Object, uint32_t Msg, LPARAM LParam) {
  if (IsGUIThread() || !QCoreApplication::instance()) {
    WalkForms([&] { return MakeMessage(Msg, Object, LParam); });
    return;
  }
  auto posted = std::make_shared<TPostedMessage>(MakeMessage(Msg, Object, LParam));
  PostToGUIThread([posted] { WalkForms([&] { return posted->Materialize(); }); });
}

void SendToAllForms(WPARAM Object, uint32_t Msg, LPARAM LParam, int64_t Timeout) {
  if (IsGUIThread() || !QCoreApplication::instance()) {
    WalkForms([&] { return MakeMessage(Msg, Object, LParam); });
    return;
  }
  const int count = FormCount();
  for (int i = 0; i < count; ++i) {
    const std::function<void()> send = [i, Object, Msg, LParam] {
      TForm *f = Forms(i);
      if (!f || f->IsDestroying())
        return;
      TMessage m = MakeMessage(Msg, Object, LParam);
      DeliverDropping(f, true, m, "form handler");
    };
    RunInGUIThreadTimed(send, Timeout);
  }
}

LRESULT SendToMainWindow(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  LRESULT result = 0;
  auto send = [&] {
    TForm *f = MainForm();
    if (!f)
      return;
    TMessage m = MakeMessage(Msg, WParam, LParam);
    try {
      f->Dispatch(m);
      result = m.Result;
    } catch (...) {
      LogDropped("main window handler", std::current_exception());
    }
  };
  if (IsGUIThread() || !QCoreApplication::instance())
    send();
  else
    RunInGUIThreadAndWait(send);
  return result;
}

// ------------------------------------------------------------ module

void StartScadaSyncUnit() {
  if (g_startCount.fetch_add(1) != 0)
    return;
  CreateListenerLists();
  g_window = new TSyncWindow;
  g_everStarted.store(true);
  g_running.store(true);
}

void StopScadaSyncUnit() {
  int c = g_startCount.load();
  do {
    if (c <= 0)
      return;
  } while (!g_startCount.compare_exchange_weak(c, c - 1));
  if (c != 1)
    return;
  try {
    g_running.store(false);
    // Workers that already handed a call over still get it run.
    WaitProcessingMessages([] { return g_inFlight.load() == 0; }, -1);
    if (g_window) {
      TSyncWindow *w = g_window;
      g_window = nullptr;
      w->Perform(WM_SYNC_DESTROY, 0, 0);
    }
    FreeListenerLists();
  } catch (...) {
    LogDropped("module end", std::current_exception());
  }
}

bool ScadaSyncUnitRunning() {
  return g_running.load();
}

QObject *GetSyncWindow() {
  return g_running.load() ? g_window : nullptr;
}

void ResetScadaSyncUnitForTests() {
  if (g_startCount.load() == 0)
    g_everStarted.store(false);
}
