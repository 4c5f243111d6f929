// Notices, broadcasts and the main window with real forms and widgets
// (offscreen) and real worker threads: every widget handler must run in the
// GUI thread, and what a worker posts must outlive it.
#include "ScadaSync.h"

#include "RecordingMainWindow.h"
#include "ScadaSyncTestEnv.h"
#include "WorkerThread.h"
#include "rtl/SysUtils.h"

#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using scada_test::RunInWorker;
using scada_test::TRecordingMainWindow;

namespace {

// What one handler saw.
struct TSeen {
  // Copy of the message as the handler got it; Record takes it by value, so later changes by the
  // sender to its own TMessage do not reach the journal.
  TMessage Msg;
  std::string Text; // the text parameter, read inside the handler
  // Set from IsGUIThread() while the handler runs; tests assert it to show that a worker's message
  // was delivered in the GUI thread and not in the worker.
  bool InGUI = false;
  // Name given to the probe; Whos turns these into a sequence so a test can check which receivers
  // were reached and in what order.
  std::string Who;
};

// Shared journal of the handlers of one test, in call order.
class TJournal {
public:
  // Handlers can run in the GUI thread or in a worker, so every access takes FLock; the entry is
  // moved in, not copied.
  void Add(TSeen s) {
    std::lock_guard<std::mutex> g(FLock);
    FSeen.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a test can index it while handlers may still be
  // appending; two calls can return different sizes.
  std::vector<TSeen> All() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }
  // Polled by WaitProcessingMessages predicates to tell when queued deliveries have arrived.
  size_t Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen.size();
  }
  // Returns true for an empty journal, so tests pair it with a count check made before it.
  bool AllInGUI() const {
    std::lock_guard<std::mutex> g(FLock);
    for (const auto &s : FSeen)
      if (!s.InGUI)
        return false;
    return true;
  }

private:
  // Mutable so the const readers can lock it.
  mutable std::mutex FLock;
  std::vector<TSeen> FSeen;
};

// Builds the journal entry inside the handler. Text parameters are read here, during delivery,
// because by then the sender may have overwritten and freed its buffer; the tests then compare
// this copy with the original string. If both parameters are Text kinds, the LParam text wins
// because it is assigned last.
TSeen Record(const TMessage &m, const std::string &who) {
  TSeen s;
  s.Msg = m;
  s.InGUI = IsGUIThread();
  s.Who = who;
  // MessageParamKinds says which parameter carries text; a zero parameter is skipped, so a null
  // text is never read.
  const TMessageParamKinds k = MessageParamKinds(m.Msg);
  if (k.W == TMsgParamKind::Text && m.WParam)
    s.Text = ParamText(m.WParam);
  // LParam is cast to uintptr_t, the form in which ParamText is called here.
  if (k.L == TMsgParamKind::Text && m.LParam)
    s.Text = ParamText(static_cast<uintptr_t>(m.LParam));
  return s;
}

// A framework window that journals every framework message it handles.
class TProbeForm : public TForm {
public:
  // AfterConstruction runs only after FJournal and FName are set, so any message that reaches
  // WndProc from then on is journalled under this name.
  TProbeForm(TJournal &j, std::string name) : FJournal(j), FName(std::move(name)) {
    AfterConstruction();
  }
  // OnDestroy runs from the destructor, so a test can act while the form is being destroyed;
  // SkipsAFormBeingDestroyed uses it to broadcast from a dying form.
  ~TProbeForm() override {
    if (OnDestroy)
      OnDestroy();
  }
  // Optional hook run after the message is journalled; tests use it to set m.Result, to throw, or
  // to block inside the handler.
  std::function<void(TMessage &)> OnMessage;
  std::function<void()> OnDestroy;

protected:
  // Messages from WM_SYNC_METHOD through WM_INC_ADDRESS are journalled and not passed on to
  // TForm::WndProc; all other messages go to the base class unchanged.
  void WndProc(TMessage &m) override {
    if (m.Msg >= WM_SYNC_METHOD && m.Msg <= WM_INC_ADDRESS) {
      FJournal.Add(Record(m, FName));
      if (OnMessage)
        OnMessage(m);
      return;
    }
    TForm::WndProc(m);
  }

private:
  // Held by reference, so the journal must outlive the form; each test declares the journal before
  // its forms.
  TJournal &FJournal;
  std::string FName;
};

// A control that is no form.
class TProbeWidget : public QWidget, public TMessageReceiver {
public:
  // A QWidget receiver whose ThreadSafeDispatch returns true; NoWidgetHandlerRunsOffTheGUIThread
  // checks that its notices are still journalled in the GUI thread.
  TProbeWidget(TJournal &j, std::string name) : FJournal(j), FName(std::move(name)) {}
  // Journals only; there is no OnMessage hook, so Result is never changed.
  void Dispatch(TMessage &m) override { FJournal.Add(Record(m, FName)); }
  // A widget's claim is not trusted: it still gets notices in the GUI thread.
  bool ThreadSafeDispatch() const override { return true; }

private:
  TJournal &FJournal;
  std::string FName;
};

// A QObject receiver that is no widget; TicksReachOnlyControlsInTheGUIThread expects clock ticks
// never to reach it.
class TProbeObject : public QObject, public TMessageReceiver {
public:
  explicit TProbeObject(TJournal &j) : FJournal(j) {}
  void Dispatch(TMessage &m) override { FJournal.Add(Record(m, "object")); }

private:
  TJournal &FJournal;
};

// Reduces a journal to receiver names in delivery order, for comparison with an expected sequence.
std::vector<std::string> Whos(const std::vector<TSeen> &seen) {
  std::vector<std::string> r;
  for (const auto &s : seen)
    r.push_back(s.Who);
  return r;
}

} // namespace

// ------------------------------------------------------------ form Dispatch

TEST(FormDispatch, ANoticeFromAWorkerIsRepostedWithoutWaiting) {
  // The worker builds a text message in a heap buffer and dispatches it to the form; once Dispatch
  // returns, it overwrites and frees the buffer. The test expects Dispatch to return with Result 0
  // and nothing journalled, and the handler to read the original text later in the GUI thread, so
  // the re-post must carry its own copy of the text.
  TJournal j;
  TProbeForm form(j, "form");
  // -1 and 99 cannot equal the expected 0, so a capture that is never written makes the check
  // fail.
  LRESULT result = -1;
  size_t seenAtReturn = 99;
  std::thread t([&] {
    std::string *text = new std::string("tag text");
    TMessage m;
    m.Msg = WM_TAG_TEXT;
    m.WParam = TextParam(text->c_str());
    form.Dispatch(m);
    result = m.Result;
    seenAtReturn = j.Count();
    text->assign(text->size(), '#');
    delete text;
  });
  t.join(); // the re-post does not wait for the GUI thread
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seenAtReturn, 0u);
  // Delivery happens only while this thread processes messages, which WaitProcessingMessages does
  // until the predicate holds or 5000 ms have passed.
  ASSERT_TRUE(WaitProcessingMessages([&] { return j.Count() == 1; }, 5000));
  EXPECT_TRUE(j.All()[0].InGUI);
  EXPECT_EQ(j.All()[0].Text, "tag text");
}

TEST(FormDispatch, InTheGUIThreadTheHandlerRunsAtOnceAndSetsTheResult) {
  TJournal j;
  TProbeForm form(j, "form");
  // In the GUI thread, Perform is expected to run the handler at once, so the 42 set by the hook
  // comes back as Perform's return value.
  form.OnMessage = [](TMessage &m) { m.Result = 42; };
  EXPECT_EQ(form.Perform(WM_QUERY_LOGIN, 0, 0), 42);
  EXPECT_EQ(j.Count(), 1u);
}

// ------------------------------------------------------------ PostToAllForms

TEST(PostToAllForms, FromTheGUIThreadEveryFormHandlesItInOrderBeforeTheCallReturns) {
  // Forms are created in the order a, b, c; a broadcast from the GUI thread must have reached all
  // three, in that order, before PostToAllForms returns.
  TJournal j;
  TProbeForm a(j, "a"), b(j, "b"), c(j, "c");
  PostToAllForms(0, WM_INC_ADDRESS, 0);
  EXPECT_EQ(Whos(j.All()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PostToAllForms, SkipsAFormBeingDestroyed) {
  TJournal j;
  TProbeForm keep(j, "keep");
  // On the heap because Release is expected to defer destruction: the count is still 0 right after
  // it, and the broadcast sent from OnDestroy arrives only while messages are processed, reaching
  // keep but not going.
  auto *going = new TProbeForm(j, "going");
  // A form that announces its own end: it must not receive the announcement.
  going->OnDestroy = [] { PostToAllForms(0, WM_BACKGROUND_CHANGED, 0); };
  going->Release();
  EXPECT_EQ(j.Count(), 0u);
  ASSERT_TRUE(WaitProcessingMessages([&] { return j.Count() == 1; }, 5000));
  EXPECT_EQ(Whos(j.All()), (std::vector<std::string>{"keep"}));
}

TEST(PostToAllForms, AnErrorWithOneFormDoesNotStopTheOthers) {
  TJournal j;
  TProbeForm a(j, "a"), b(j, "b");
  // Record runs before OnMessage, so a is journalled before it throws; b must still get the
  // broadcast, and the exception must not escape PostToAllForms.
  a.OnMessage = [](TMessage &) { throw EScadaError("form failure"); };
  EXPECT_NO_THROW(PostToAllForms(0, WM_REPLAY_OFF, 0));
  EXPECT_EQ(Whos(j.All()), (std::vector<std::string>{"a", "b"}));
}

// The worker posts a status text, then scribbles over and frees its buffer, and then posts a
// replay notice naming device. device is deleted before anything is delivered, so the GUI thread
// must see the status text intact and, for the replay notice, WParam cleared to 0 with WParamKey
// still giving the original key.
TEST(PostToAllForms, FromAWorkerTheFormsGetACopyQueued) {
  TJournal j;
  TProbeForm a(j, "a"), b(j, "b");
  QObject client;
  auto *device = new QObject;
  // Key taken while device is alive, to compare with what the delivered message carries after
  // deletion.
  const uintptr_t deviceKey = ObjectParam(device);
  std::thread t([&] {
    char *status = strdup("статус клієнта");
    PostToAllForms(ObjectParam(&client), WM_STATUS_TEXT, reinterpret_cast<LPARAM>(status));
    memset(status, 'Z', strlen(status));
    free(status);
    PostToAllForms(ObjectParam(device), WM_REPLAY_ON, 0);
  });
  t.join();
  // Nothing is delivered yet: from a worker, the post only queues copies for the GUI thread.
  EXPECT_EQ(j.Count(), 0u);
  delete device; // gone before the GUI thread delivers
  ASSERT_TRUE(WaitProcessingMessages([&] { return j.Count() == 4; }, 5000));
  const auto seen = j.All();
  EXPECT_TRUE(j.AllInGUI());
  // Each broadcast reaches a and then b, and the first broadcast is fully delivered before the
  // second.
  EXPECT_EQ(Whos(seen), (std::vector<std::string>{"a", "b", "a", "b"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].Msg.Msg, WM_STATUS_TEXT);
    EXPECT_EQ(seen[i].Text, "статус клієнта");
    EXPECT_EQ(ParamObject<QObject>(seen[i].Msg.WParam), &client);
  }
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(seen[i].Msg.Msg, WM_REPLAY_ON);
    EXPECT_EQ(seen[i].Msg.WParam, 0u);
    EXPECT_EQ(WParamKey(seen[i].Msg), deviceKey);
  }
}

// ------------------------------------------------------------ SendToAllForms

TEST(SendToAllForms, FromAWorkerEachFormHandlesItBeforeTheCallReturns) {
  TJournal j;
  TProbeForm a(j, "a"), b(j, "b");
  size_t atReturn = 0;
  // The send is served only if this thread handles messages while the worker waits, which the test
  // relies on RunInWorker for; atReturn shows that both forms had handled the message before
  // SendToAllForms returned.
  ASSERT_TRUE(RunInWorker([&] {
    SendToAllForms(0, WM_INC_ADDRESS, 7, 1000);
    atReturn = j.Count();
  }));
  EXPECT_EQ(atReturn, 2u);
  EXPECT_TRUE(j.AllInGUI());
  // The LParam value 7 reaches the second form unchanged.
  EXPECT_EQ(j.All()[1].Msg.LParam, 7);
}

// Two forms with a 50 ms time-out each, and this thread does not process messages until the worker
// is joined: each send waits out its own time-out in turn.
TEST(SendToAllForms, ASendThatTimedOutNeverRunsLater) {
  TJournal j;
  TProbeForm a(j, "a"), b(j, "b");
  auto start = std::chrono::steady_clock::now();
  // The GUI thread does not process messages while the worker sends, so
  // neither form answers in time.
  std::thread t([] { SendToAllForms(0, WM_INC_ADDRESS, 0, 50); });
  t.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  // Two 50 ms time-outs in a row add up to about 100 ms; the lower bound checked is 90 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  // Processing messages now would run any send still queued; the count staying 0 shows that a
  // timed-out send is dropped and never delivered late.
  SleepProcessingMessages(50);
  for (int i = 0; i < 5; ++i)
    ProcessMessages();
  EXPECT_EQ(j.Count(), 0u);
}

TEST(SendToAllForms, ASendTheGUIThreadHasBegunIsWaitedFor) {
  TJournal j;
  TProbeForm a(j, "a");
  // The handler outlasts the worker's time-out, whenever it begins.
  std::atomic<int64_t> sendStartNs{0};
  // The handler sleeps until 700 ms after the worker began its send, past the 500 ms time-out,
  // however late the GUI thread starts it; the start time is atomic because the worker writes it
  // and the GUI thread reads it.
  a.OnMessage = [&](TMessage &) {
    const auto start = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(sendStartNs));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(700));
  };
  size_t atReturn = 0;
  ASSERT_TRUE(RunInWorker([&] {
    sendStartNs = std::chrono::steady_clock::now().time_since_epoch().count();
    SendToAllForms(0, WM_INC_ADDRESS, 0, 500);
    atReturn = j.Count();
  }));
  // A count of 1 at return: once the GUI thread has begun the handler, the worker waits for it to
  // finish even though the time-out has passed.
  EXPECT_EQ(atReturn, 1u);
}

// ------------------------------------------------------------ main window

TEST(SendToMainWindow, AWorkerBlocksUntilTheGUIThreadHandledTheLine) {
  TRecordingMainWindow main;
  size_t atReturn[2] = {0, 0};
  LRESULT result = 0;
  // Three sends from a worker: an error line, an info line and an info send with a null text. Each
  // send must block until the GUI thread has recorded its line, the error send returns 1, and the
  // null-text send adds no line, so the count stays at 2.
  ASSERT_TRUE(RunInWorker([&] {
    // The text lives on the worker's stack; it only has to last until the blocking send returns.
    std::string error = "помилка тега";
    result = SendToMainWindow(WM_LOG_ERROR, TextParam(error.c_str()), 0);
    atReturn[0] = main.Count();
    SendToMainWindow(WM_LOG_INFO, TextParam("інформація"), 0);
    SendToMainWindow(WM_LOG_INFO, 0, 0); // a null text is ignored
    atReturn[1] = main.Count();
  }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(atReturn[0], 1u);
  EXPECT_EQ(atReturn[1], 2u);
  const auto lines = main.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Kind, 3);
  EXPECT_EQ(lines[0].Text, "помилка тега");
  EXPECT_EQ(lines[1].Kind, 1);
  EXPECT_EQ(lines[1].Text, "інформація");
  // Every line was recorded in this thread, the GUI thread, and none in the worker.
  for (const auto &l : lines)
    EXPECT_EQ(l.Thread, std::this_thread::get_id());
}

TEST(SendToMainWindow, InTheGUIThreadItIsADirectCall) {
  TRecordingMainWindow main;
  // Answer is the value the recording window returns; from the GUI thread SendToMainWindow hands
  // it back unchanged.
  main.Answer = 9;
  EXPECT_EQ(SendToMainWindow(WM_LOG_INFO, TextParam("direct"), 0), 9);
  EXPECT_EQ(main.Count(), 1u);
}

TEST(SendToMainWindow, WithNoMainWindowItReturnsZero) {
  // Requires that no main window exists at this point; the GUI-thread path and the worker path
  // then both return 0.
  ASSERT_EQ(MainForm(), nullptr);
  EXPECT_EQ(SendToMainWindow(WM_LOG_INFO, TextParam("nobody"), 0), 0);
  LRESULT fromWorker = -1;
  ASSERT_TRUE(RunInWorker([&] { fromWorker = SendToMainWindow(WM_LOG_ERROR, TextParam("x"), 0); }));
  EXPECT_EQ(fromWorker, 0);
}

// ------------------------------------------------------------ notices, clock

TEST(NotifyListeners, NoWidgetHandlerRunsOffTheGUIThread) {
  TJournal j;
  TProbeForm form(j, "form");
  TProbeWidget widget(j, "widget");
  RegisterNotifyListener(&form);
  RegisterNotifyListener(&widget);
  // Four workers each notify two listeners 50 times: 4 × 50 × 2 = 400 journal entries once all
  // queued deliveries have run. The widget returns true from ThreadSafeDispatch, yet every entry
  // must have been made in the GUI thread.
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([] {
      for (int i = 0; i < 50; ++i)
        NotifyListeners(static_cast<WPARAM>(i), WM_TAG_TICK, 0);
    });
  for (auto &t : workers)
    t.join();
  ASSERT_TRUE(WaitProcessingMessages([&] { return j.Count() == 400; }, 10000));
  EXPECT_TRUE(j.AllInGUI());
  // Both are unregistered explicitly, so later tests start from the same list length.
  UnregisterNotifyListener(&form);
  UnregisterNotifyListener(&widget);
}

TEST(NotifyListeners, AMemberDestroyedBeforeTheQueuedDeliveryIsNotCalled) {
  TJournal j;
  TProbeWidget keep(j, "keep");
  auto *gone = new TProbeWidget(j, "gone");
  RegisterNotifyListener(gone);
  RegisterNotifyListener(&keep);
  std::thread t([] { NotifyListeners(0, WM_STOP_BEGIN, 0); });
  t.join();
  // gone is deleted after the worker has queued the notice but before the GUI thread delivers it;
  // only keep may be called.
  delete gone;
  ASSERT_TRUE(WaitProcessingMessages([&] { return j.Count() == 1; }, 5000));
  // Once keep's entry has arrived, another 10 ms of processing gives a late delivery to gone the
  // chance to show up.
  SleepProcessingMessages(10);
  EXPECT_EQ(Whos(j.All()), (std::vector<std::string>{"keep"}));
  UnregisterNotifyListener(&keep);
}

TEST(ClockListeners, TicksReachOnlyControlsInTheGUIThread) {
  TJournal j;
  TProbeWidget control(j, "control");
  TProbeObject component(j);
  QWidget plain; // a control without a handler: nothing to call
  // Registration returns an index, or -1 when the lists are unavailable; all three registrations
  // succeed here.
  EXPECT_GE(RegisterClockListener(&control), 0);
  EXPECT_GE(RegisterClockListener(&component), 0);
  EXPECT_GE(RegisterClockListener(&plain), 0);
  // From the GUI thread the tick is delivered at once as WM_TAG_TICK, with the value in WParam and
  // LParam 0, and only to the widget that has a handler; the QObject receiver and the plain
  // QWidget get nothing.
  NotifyClockListeners(17);
  ASSERT_EQ(j.Count(), 1u);
  EXPECT_EQ(j.All()[0].Who, "control");
  EXPECT_EQ(j.All()[0].Msg.Msg, WM_TAG_TICK);
  EXPECT_EQ(j.All()[0].Msg.WParam, 17u);
  EXPECT_EQ(j.All()[0].Msg.LParam, 0);
  // From a worker the tick is queued; waiting for a count of 2 shows that it reaches the control
  // in the GUI thread.
  std::thread t([] { NotifyClockListeners(18); });
  t.join();
  ASSERT_TRUE(WaitProcessingMessages([&] { return j.Count() == 2; }, 5000));
  EXPECT_TRUE(j.AllInGUI());
  UnregisterClockListener(&control);
  UnregisterClockListener(&component);
  UnregisterClockListener(&plain);
}

TEST(SyncCallControl, RunsTheCallbackOnTheControlInTheGUIThread) {
  QWidget control;
  QWidget *got = nullptr;
  intptr_t param = 0;
  bool inGUI = false;
  // The worker asks for a callback on control with parameter 5; the callback receives both, runs
  // in the GUI thread, and its change to the widget is visible here once RunInWorker returns.
  ASSERT_TRUE(RunInWorker([&] {
    SyncCallControl(
        5,
        [&](QWidget *c, intptr_t p) {
          got = c;
          param = p;
          inGUI = IsGUIThread();
          c->setObjectName(QStringLiteral("touched"));
        },
        &control);
  }));
  EXPECT_EQ(got, &control);
  EXPECT_EQ(param, 5);
  EXPECT_TRUE(inGUI);
  EXPECT_EQ(control.objectName(), QStringLiteral("touched"));
}
