// Marshalled calls, the message table and the subscriber lists with receivers
// that are no widgets, driven from real worker threads.
#include "ScadaSync.h"

#include "HWUtilsFiles.h"
#include "ScadaSyncTestEnv.h"
#include "TestEnv.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using scada_test::RunInWorker;
using scada_test::TModuleEnded;

namespace {

// A receiver that is no widget; records what it got and on which thread.
class TRecvObject : public QObject, public TMessageReceiver {
public:
  // One delivery: a copy of the message, whether it ran in the GUI thread, and the exact thread
  // id, so a test can tell a call in the caller's thread from a queued one.
  struct TGot {
    TMessage Msg;
    bool InGUI = false;
    std::thread::id Thread;
  };
  // The delivery is recorded before OnMessage runs, so it counts even when the hook throws or
  // unregisters. The lock is released before the hook runs because the non-recursive mutex would
  // deadlock if the hook called Got or Count.
  void Dispatch(TMessage &m) override {
    {
      std::lock_guard<std::mutex> g(FLock);
      FGot.push_back({m, IsGUIThread(), std::this_thread::get_id()});
    }
    if (OnMessage)
      OnMessage(m);
  }
  // Per-object switch: from a worker, NotifyListeners is expected to call a receiver that returns
  // true here directly, in the caller's thread.
  bool ThreadSafeDispatch() const override { return ThreadSafe; }
  std::vector<TGot> Got() const {
    std::lock_guard<std::mutex> g(FLock);
    return FGot;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FGot.size();
  }
  std::function<void(TMessage &)> OnMessage;
  // False by default, so a receiver gets queued delivery unless a test sets it.
  bool ThreadSafe = false;

private:
  mutable std::mutex FLock;
  std::vector<TGot> FGot;
};

// Removes each object from both lists; unregistering something that is not a member does nothing,
// so objects that joined only one list can be passed too.
void Unregister(std::initializer_list<QObject *> objs) {
  for (QObject *o : objs) {
    UnregisterNotifyListener(o);
    UnregisterClockListener(o);
  }
}

} // namespace

// ------------------------------------------------------------ message table

TEST(ScadaMessages, NumbersAreTheSystemsOwn) {
  // Each constant is compared with a literal value, so any renumbering makes the test fail.
  const struct {
    uint32_t Value, Expected;
  } cases[] = {
      {WM_USER, 0x400},         {WM_SYNC_METHOD, 0x84C},  {WM_SYNC_DESTROY, 0x84D},
      {WM_SYNC_CALL2, 0x84E},   {WM_SYNC_CONTROL, 0x84F}, {WM_SYNC_PROC, 0x850},
      {WM_FIRST_NOTICE, 0x855}, {WM_TAG_TICK, 0x857},     {WM_TAG_CHANGED, 0x859},
      {WM_CONFIG_NOTE, 0x866},  {WM_STATUS_TEXT, 0x868},  {WM_FIND_DONE, 0x87A},
      {WM_CHAT_USERS, 0x87C},   {WM_LOG_ERROR, 0x87E},    {WM_SERVER_TEXT, 0x886},
      {WM_LOG_INFO, 0x88C},     {WM_QUERY_LOGIN, 0x890},  {WM_INC_ADDRESS, 0x896},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.Value, c.Expected);
  // The same value checked as an offset from WM_USER: 0x400 + 0x44C = 0x84C.
  EXPECT_EQ(WM_SYNC_METHOD, WM_USER + 0x44C);
  // IsFrameworkNotice covers WM_FIRST_NOTICE through WM_INC_ADDRESS inclusive; WM_SYNC_PROC lies
  // below that range and 0x897 is one past its end.
  EXPECT_FALSE(IsFrameworkNotice(WM_SYNC_PROC));
  EXPECT_TRUE(IsFrameworkNotice(WM_FIRST_NOTICE));
  EXPECT_TRUE(IsFrameworkNotice(WM_INC_ADDRESS));
  EXPECT_FALSE(IsFrameworkNotice(0x897));
}

TEST(ScadaMessages, ParameterKindsSaySoWhatAPostMustCopy) {
  using K = TMsgParamKind;
  // For each message: which parameter holds text, an object, a stream or a plain value. A post
  // from a worker copies according to these kinds. 0x867 and 0x87B must report Value for both
  // parameters.
  const struct {
    uint32_t Msg;
    K W, L;
  } cases[] = {
      {WM_STATUS_TEXT, K::Object, K::Text},
      {WM_FIND_DONE, K::Value, K::Text},
      {WM_SERVER_TEXT, K::Text, K::Value},
      {WM_TAG_TEXT, K::Text, K::Value},
      {WM_SMS_TEXT, K::Text, K::Value},
      {WM_LOG_TEXT, K::Text, K::Value},
      {WM_CLIENT_USERLIST, K::Text, K::Value},
      {WM_ITEM_CHANGED, K::Object, K::Value},
      {WM_TAG_CHANGED, K::Object, K::Value},
      {WM_TAG_DESTROYED, K::Object, K::Value},
      {WM_TAG_TICK, K::Value, K::Value},
      {WM_FORM_BROADCAST, K::Value, K::Value},
      {WM_FIRST_NOTICE, K::Value, K::Value},
      {WM_CHAT_USERS, K::Object, K::Stream},
      {WM_CONFIG_TEXT, K::TextOfLen, K::Value},
      {WM_ID_REASSIGNED, K::Object, K::Value},
      {0x867, K::Value, K::Value},
      {0x87B, K::Value, K::Value},
  };
  for (const auto &c : cases) {
    // Labels any failure with the message number.
    SCOPED_TRACE(c.Msg);
    EXPECT_EQ(MessageParamKinds(c.Msg).W, c.W);
    EXPECT_EQ(MessageParamKinds(c.Msg).L, c.L);
  }
}

// ------------------------------------------------------------ call forms

TEST(SyncCall, InTheGUIThreadRunsAtOnceAndLetsTheExceptionThrough) {
  // In the GUI thread, SyncCallMethod and SyncCallControl call directly, so an exception thrown by
  // the callback reaches the caller; SyncCallControl is given a null control here.
  bool ran = false;
  SyncCallMethod([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(SyncCallMethod([] { throw EScadaError("boom"); }), EScadaError);
  EXPECT_THROW(SyncCallControl(
                   1, [](QWidget *, intptr_t) { throw EScadaError("x"); }, nullptr),
               EScadaError);
}

TEST(SyncCall, FromAWorkerRunsInTheGUIThreadBeforeTheCallReturns) {
  ASSERT_TRUE(ScadaSyncUnitRunning());
  // Static because the lambda passed to SyncCall captures nothing and can reach only a static; it
  // is reset first because a static keeps its value if the test runs again.
  static std::atomic<bool> procInGUI{false};
  procInGUI = false;
  bool methodInGUI = false, ranBeforeReturn = false;
  QWidget *gotControl = nullptr;
  intptr_t gotParam = 0;
  bool controlInGUI = false;
  QObject probe; // stands in for a control: only its address travels
  QWidget *control = reinterpret_cast<QWidget *>(&probe);
  ASSERT_TRUE(RunInWorker([&] {
    bool ran = false;
    SyncCallMethod([&] {
      methodInGUI = IsGUIThread();
      ran = true;
    });
    // Read after SyncCallMethod returns: true means the worker was blocked until the GUI thread
    // had finished the method.
    ranBeforeReturn = ran;
    SyncCallControl(
        5,
        [&](QWidget *c, intptr_t p) {
          gotControl = c;
          gotParam = p;
          controlInGUI = IsGUIThread();
        },
        control);
    // SyncCall takes a plain procedure with no captures, which writes its result into the static
    // flag.
    SyncCall([] { procInGUI = IsGUIThread(); });
  }));
  EXPECT_TRUE(methodInGUI);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_EQ(gotControl, control);
  EXPECT_EQ(gotParam, 5);
  EXPECT_TRUE(controlInGUI);
  EXPECT_TRUE(procInGUI);
}

// The GUI thread's waits for workers serve the workers' blocking calls and
// nothing else: a queued call of another object stays queued.
TEST(SyncCall, PendingMarshalledCallsRunAloneWhenServed) {
  // An ordinary queued Qt call to another object is set up first; the test shows that
  // RunPendingMarshalledCalls runs only the worker's marshalled call and leaves that Qt call
  // queued until ProcessMessages.
  ASSERT_TRUE(ScadaSyncUnitRunning());
  // Drains leftover messages so that MarshalledCallsPending starts out false.
  ProcessMessages();
  EXPECT_FALSE(MarshalledCallsPending());
  QObject other;
  bool otherRan = false;
  QMetaObject::invokeMethod(
      &other, [&] { otherRan = true; }, Qt::QueuedConnection);
  std::atomic<bool> ran{false}, inGUI{false};
  std::thread worker([&] {
    SyncCallMethod([&] {
      inGUI = IsGUIThread();
      ran = true;
    });
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s until the worker's call is queued; meanwhile the worker stays blocked
  // inside SyncCallMethod.
  while (!MarshalledCallsPending() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(MarshalledCallsPending());
  // Only the GUI thread serves them.
  std::thread([] { RunPendingMarshalledCalls(); }).join();
  // The call made from another thread left the pending call queued and unrun.
  EXPECT_TRUE(MarshalledCallsPending());
  EXPECT_FALSE(ran.load());
  // Called from the GUI thread, it runs the pending call, which unblocks the worker so that join
  // can return.
  RunPendingMarshalledCalls();
  worker.join();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(inGUI.load());
  EXPECT_FALSE(MarshalledCallsPending());
  // Still false: serving marshalled calls did not process the ordinary message queue.
  EXPECT_FALSE(otherRan);
  ProcessMessages();
  EXPECT_TRUE(otherRan);
}

// A type that is not a QObject, used to exercise the object-and-member form of SyncCallMethod.
struct TCounterObject {
  int Calls = 0;
  void Step() { ++Calls; }
};

TEST(SyncCall, MethodOfAnObject) {
  TCounterObject obj;
  ASSERT_TRUE(RunInWorker([&] { SyncCallMethod(&obj, &TCounterObject::Step); }));
  EXPECT_EQ(obj.Calls, 1);
}

// Two workers make 20 blocking calls each; every call raises active, sleeps 300 µs, then lowers
// it. maxActive of 1 shows the calls never overlapped, doneInGUI of 40 (2 × 20) shows that all ran
// in the GUI thread, and mine being set after each return shows that every call returned only
// after its own method had run.
TEST(SyncCall, TwoWorkersRunOneAfterTheOtherAndEachWaitsForItsOwn) {
  std::atomic<int> active{0}, maxActive{0};
  std::atomic<int> doneInGUI{0};
  // Each worker sees its own method done whenever its call returns.
  bool ownDoneOnEveryReturn[2] = {false, false};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w)
    workers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round) {
        bool mine = false;
        SyncCallMethod([&] {
          int now = ++active;
          maxActive = std::max(maxActive.load(), now);
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          if (IsGUIThread())
            ++doneInGUI;
          mine = true;
          --active;
        });
        // If a call returned before its method ran, the worker stops early and its
        // ownDoneOnEveryReturn flag stays false.
        if (!mine)
          return;
      }
      ownDoneOnEveryReturn[w] = true;
      ++finished;
    });
  // Keeps this thread serving the calls until both workers have finished, with a 20 s limit.
  ASSERT_TRUE(WaitProcessingMessages([&] { return finished.load() == 2; }, 20000));
  for (auto &t : workers)
    t.join();
  EXPECT_EQ(maxActive.load(), 1);
  EXPECT_EQ(doneInGUI.load(), 40);
  EXPECT_TRUE(ownDoneOnEveryReturn[0] && ownDoneOnEveryReturn[1]);
}

// The exception thrown in the GUI thread must not reach the worker, which goes on and makes a
// second call that still runs; the log file is then searched for the exception's exact text.
TEST(SyncCall, AnExceptionInTheGUIThreadIsLoggedAndTheNextCallWorks) {
  bool second = false;
  bool workerGoesOn = false;
  ASSERT_TRUE(RunInWorker([&] {
    SyncCallMethod([] { throw EScadaError("marshalled failure 7731"); });
    workerGoesOn = true;
    SyncCallMethod([&] { second = true; });
  }));
  EXPECT_TRUE(workerGoesOn);
  EXPECT_TRUE(second);
  const std::string log = scada_test::ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("marshalled failure 7731"), std::string::npos);
}

TEST(SyncCall, AfterTheModuleEndAWorkersCallReturnsWithoutRunning) {
  // TModuleEnded stops the module for this scope. No sync window then exists, a worker's three
  // calls return without running, and RunInWorker's 5000 ms limit catches a call that hangs
  // instead.
  TModuleEnded ended;
  EXPECT_EQ(GetSyncWindow(), nullptr);
  std::atomic<int> ran{0};
  ASSERT_TRUE(RunInWorker(
      [&] {
        SyncCallMethod([&] { ++ran; });
        SyncCallControl(
            1, [&](QWidget *, intptr_t) { ++ran; }, nullptr);
        SyncCall([] {});
      },
      5000));
  // 20 ms of processing would run anything queued for later; ran staying 0 shows nothing was.
  SleepProcessingMessages(20);
  EXPECT_EQ(ran.load(), 0);
  // The GUI thread's own calls stay direct.
  SyncCallMethod([&] { ++ran; });
  EXPECT_EQ(ran.load(), 1);
}

TEST(SyncCall, BeforeTheModuleStartAWorkerRunsTheCallItself) {
  TModuleEnded ended;
  // With the module ended and ResetScadaSyncUnitForTests called, a worker's SyncCallMethod is
  // expected to run the method in the worker's own thread.
  ResetScadaSyncUnitForTests();
  std::thread::id ranOn, worker;
  ASSERT_TRUE(RunInWorker([&] {
    worker = std::this_thread::get_id();
    SyncCallMethod([&] { ranOn = std::this_thread::get_id(); });
  }));
  EXPECT_EQ(ranOn, worker);
}

// Starts and stops are counted: together with the test environment's start, the extra start here
// needs two stops. After one stop the module still runs with the same window, which lives in the
// application's main thread and still serves a worker's call.
TEST(SyncCall, StartAndEndAreCounted) {
  ASSERT_TRUE(ScadaSyncUnitRunning());
  QObject *window = GetSyncWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), QStringLiteral("SyncWindow"));
  EXPECT_EQ(window->thread(), QCoreApplication::instance()->thread());
  StartScadaSyncUnit(); // a second start does nothing
  EXPECT_EQ(GetSyncWindow(), window);
  StopScadaSyncUnit(); // and its end leaves the module running
  EXPECT_TRUE(ScadaSyncUnitRunning());
  EXPECT_EQ(GetSyncWindow(), window);
  bool ran = false;
  ASSERT_TRUE(RunInWorker([&] { SyncCallMethod([&] { ran = true; }); }));
  EXPECT_TRUE(ran);
}

// ------------------------------------------------------------ subscriber lists

TEST(ListenerLists, RegisteringAgainReturnsTheIndexAndAddsNothing) {
  // The lists may already hold members, so indexes are checked relative to base. A repeat
  // registration returns the existing index and does not grow the list, for the notice list and
  // the clock list alike.
  TRecvObject a, b;
  const int base = NotifyListenerCount();
  const int ia = RegisterNotifyListener(&a);
  const int ib = RegisterNotifyListener(&b);
  EXPECT_EQ(ia, base);
  EXPECT_EQ(ib, base + 1);
  EXPECT_EQ(RegisterNotifyListener(&a), ia);
  EXPECT_EQ(NotifyListenerCount(), base + 2);
  const int ca = RegisterClockListener(&a);
  EXPECT_EQ(RegisterClockListener(&a), ca);
  Unregister({&a, &b});
  EXPECT_EQ(NotifyListenerCount(), base);
  UnregisterNotifyListener(&a); // not a member any more: nothing happens
  EXPECT_EQ(NotifyListenerCount(), base);
}

// gone is deleted while still registered; the count drops by one at once, and a notice from the
// GUI thread reaches only keep, before NotifyListeners returns.
TEST(ListenerLists, ADestroyedMemberIsNoLongerCalledWithoutUnsubscribing) {
  TRecvObject keep;
  const int base = NotifyListenerCount();
  auto *gone = new TRecvObject;
  RegisterNotifyListener(gone);
  RegisterNotifyListener(&keep);
  delete gone;
  EXPECT_EQ(NotifyListenerCount(), base + 1);
  NotifyListeners(0, WM_INIT_ALL, 1);
  ASSERT_EQ(keep.Count(), 1u);
  EXPECT_EQ(keep.Got()[0].Msg.Msg, WM_INIT_ALL);
  EXPECT_EQ(keep.Got()[0].Msg.LParam, 1);
  Unregister({&keep});
}

// With the module ended, both registrations return -1; unregistering and notifying still return
// normally, and a receives nothing.
TEST(ListenerLists, WithoutTheListsRegisteringIsNotPossible) {
  TRecvObject a;
  TModuleEnded ended;
  EXPECT_EQ(RegisterNotifyListener(&a), -1);
  EXPECT_EQ(RegisterClockListener(&a), -1);
  UnregisterNotifyListener(&a);
  NotifyListeners(0, WM_INIT_ALL, 0);
  EXPECT_EQ(a.Count(), 0u);
}

TEST(NotifyListeners, RemovalsDuringTheWalk) {
  // Removing a later member: it is not called. Removing an earlier member:
  // the walk's next index skips one later member.
  const struct {
    int Remover, Removed;
    std::vector<int> Called;
  } cases[] = {
      {0, 2, {0, 1, 3}},
      {1, 0, {0, 1, 3}},
      {3, 3, {0, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Remover << " removes " << c.Removed);
    // Fresh receivers for each case, all unregistered at the end of the case, so the next case
    // starts from the same list.
    TRecvObject m[4];
    for (auto &x : m)
      RegisterNotifyListener(&x);
    m[c.Remover].OnMessage = [&](TMessage &) { UnregisterNotifyListener(&m[c.Removed]); };
    NotifyListeners(0, WM_START_BEGIN, 0);
    std::vector<int> called;
    for (int i = 0; i < 4; ++i)
      if (m[i].Count())
        called.push_back(i);
    EXPECT_EQ(called, c.Called);
    Unregister({&m[0], &m[1], &m[2], &m[3]});
  }
}

// a's hook throws after its delivery was recorded; NotifyListeners drops the exception, and b
// still receives LParam 258.
TEST(NotifyListeners, AHandlersExceptionIsDroppedAndTheNextMemberFollows) {
  TRecvObject a, b;
  a.OnMessage = [](TMessage &) { throw EScadaError("notice failure"); };
  RegisterNotifyListener(&a);
  RegisterNotifyListener(&b);
  EXPECT_NO_THROW(NotifyListeners(0, WM_START_DONE, 258));
  EXPECT_EQ(a.Count(), 1u);
  ASSERT_EQ(b.Count(), 1u);
  EXPECT_EQ(b.Got()[0].Msg.LParam, 258);
  Unregister({&a, &b});
}

// From a worker, safe (ThreadSafeDispatch returns true) is called in the worker before
// NotifyListeners returns, while plain gets a queued copy that is handled later in the GUI thread.
TEST(NotifyListeners, FromAWorkerOnlyThreadSafeMembersRunInTheCallersThread) {
  TRecvObject safe, plain;
  safe.ThreadSafe = true;
  RegisterNotifyListener(&safe);
  RegisterNotifyListener(&plain);
  std::thread::id worker;
  size_t plainAtReturn = 99, safeAtReturn = 99;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    NotifyListeners(0, WM_CONFIG_NOTE, 2);
    safeAtReturn = safe.Count();
    plainAtReturn = plain.Count();
  });
  t.join(); // the notice does not wait for the GUI thread
  EXPECT_EQ(safeAtReturn, 1u);
  EXPECT_EQ(plainAtReturn, 0u);
  ASSERT_TRUE(WaitProcessingMessages([&] { return plain.Count() == 1; }, 5000));
  EXPECT_EQ(safe.Got()[0].Thread, worker);
  EXPECT_TRUE(plain.Got()[0].InGUI);
  EXPECT_EQ(plain.Got()[0].Msg.LParam, 2);
  Unregister({&safe, &plain});
}

// The worker overwrites and frees its buffer right after the notice; the receiver reads the text
// in the GUI thread and must get the original, so the queued notice carries its own copy.
TEST(NotifyListeners, AWorkersTextArrivesIntactAfterItsBufferIsFreed) {
  TRecvObject plain;
  std::string got;
  plain.OnMessage = [&](TMessage &m) { got = ParamText(m.WParam); };
  RegisterNotifyListener(&plain);
  std::thread t([] {
    std::string *buf = new std::string("рядок від сервера");
    NotifyListeners(TextParam(buf->c_str()), WM_SERVER_TEXT, 0);
    buf->assign(buf->size(), 'X');
    delete buf;
  });
  t.join();
  ASSERT_TRUE(WaitProcessingMessages([&] { return plain.Count() == 1; }, 5000));
  EXPECT_EQ(got, "рядок від сервера");
  Unregister({&plain});
}

// item is deleted after the notice was queued but before delivery: the receiver gets WParam 0,
// WParamKey still returns the address taken before deletion, and LParam 3 arrives unchanged.
TEST(NotifyListeners, AnObjectDestroyedBeforeDeliveryArrivesClearedWithItsKey) {
  TRecvObject plain;
  RegisterNotifyListener(&plain);
  auto *item = new QObject;
  const uintptr_t address = ObjectParam(item);
  std::thread t([item] { NotifyListeners(ObjectParam(item), WM_ITEM_CHANGED, 3); });
  t.join();
  delete item;
  ASSERT_TRUE(WaitProcessingMessages([&] { return plain.Count() == 1; }, 5000));
  const TMessage m = plain.Got()[0].Msg;
  EXPECT_EQ(m.WParam, 0u);
  EXPECT_EQ(WParamKey(m), address);
  EXPECT_EQ(m.LParam, 3);
  Unregister({&plain});
}

// For an object still alive at delivery, WParam resolves back to the same pointer, and its key
// equals ObjectParam of that object.
TEST(NotifyListeners, ALiveObjectArrivesAsItself) {
  TRecvObject plain;
  RegisterNotifyListener(&plain);
  QObject item;
  std::thread t([&] { NotifyListeners(ObjectParam(&item), WM_TAG_CHANGED, 0); });
  t.join();
  ASSERT_TRUE(WaitProcessingMessages([&] { return plain.Count() == 1; }, 5000));
  EXPECT_EQ(ParamObject<QObject>(plain.Got()[0].Msg.WParam), &item);
  EXPECT_EQ(WParamKey(plain.Got()[0].Msg), ObjectParam(&item));
  Unregister({&plain});
}
