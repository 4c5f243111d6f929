// The worker-thread engine with real threads: a threaded port polling its
// drivers, the start order, restarts, the first-update event, failing and
// hung drivers, and the device operations that need no thread (status,
// thread ID text, simulation, zeroing, pacing).
#include "items/HWDevices.h"

#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "gui/Forms.h"
#include "system/Event.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// What the workers did, in order, with the thread that did it.
struct TCall {
  std::string What;
  std::thread::id Thread;
};

// Shared by the workers and the test thread under one mutex. Entries stop at 2000 so a fast worker
// cannot grow the log without end. Calls returns a copy, so the test reads it without holding the
// lock.
class TCallLog {
public:
  void Add(const std::string &what) {
    std::lock_guard<std::mutex> g(FLock);
    if (FCalls.size() < 2000)
      FCalls.push_back({what, std::this_thread::get_id()});
  }
  std::vector<TCall> Calls() {
    std::lock_guard<std::mutex> g(FLock);
    return FCalls;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FCalls.clear();
  }

private:
  std::mutex FLock;
  std::vector<TCall> FCalls;
};

TCallLog gCalls;

// An unthreaded root that hands out IDs.
class TEngineRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  // HasOwnThread is false, so the root starts no worker of its own. AssignID numbers items from 1
  // in the order they are added, and any child class is accepted.
  explicit TEngineRoot(const std::string &name = "Root", THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  bool HasOwnThread() override { return false; }
  void AssignID(THWItem *item, bool, bool) override { item->SetID(++Counter); }
  static bool CanAddChild(THWItemClass, THWItemClass) { return true; }
  int32_t Counter = 0;
};

// A port with a thread of its own.
class TTestPort : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TTestPort(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : TVDevice(name, cls) {}
  bool HasOwnThread() override { return true; }
  static bool CanBeChildOf(THWItemClass, THWItemClass, THWItem *) { return true; }
  // Each step is logged before the base step runs, so the log order follows the pass order.
  void BeforeUpdate() override {
    gCalls.Add(GetName() + ".before");
    TVDevice::BeforeUpdate();
  }
  void update() override {
    gCalls.Add(GetName() + ".update");
    TVDevice::update();
  }
  // Records each wait's outcome (0 means started) under StartLock. StartOrder is shared by all
  // ports and is cleared by the tests that read it.
  int WaitThreadStarted() override {
    int result = TVDevice::WaitThreadStarted();
    std::lock_guard<std::mutex> g(StartLock);
    StartOrder.push_back(GetName() + (result == 0 ? ":started" : ":timeout"));
    return result;
  }
  // Writes the stored ID directly, so the ID text can be checked without a running thread.
  void SetThreadIDForTest(uint32_t id) { FThreadID.store(id); }
  static std::mutex StartLock;
  static std::vector<std::string> StartOrder;
};
std::mutex TTestPort::StartLock;
std::vector<std::string> TTestPort::StartOrder;

// A driver below a port: counts, raises or hangs as told.
class TTestDriver : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TTestDriver(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWDevice(name, cls) {}
  // Counts destructions, so a test can see when a driver held by a hung thread is finally freed.
  ~TTestDriver() override { Freed.fetch_add(1); }
  static bool CanBeChildOf(THWItemClass, THWItemClass, THWItem *) { return true; }
  // n is this call's 1-based number. A hanging driver sets Hanging, then blocks until Release is
  // set. A raising driver throws "boom n" before the base update runs, so its own UpdateCount
  // never grows.
  void update() override {
    const int n = Calls.fetch_add(1) + 1;
    gCalls.Add(GetName() + ".update");
    if (Hang.load()) {
      Hanging.store(true);
      Release.Wait(-1);
    }
    if (Raise.load())
      throw std::runtime_error("boom " + std::to_string(n));
    THWDevice::update();
  }
  // Sets only this item's flag, without passing it down to the children.
  void SetOwnEnabled(bool value) { FEnabled.store(value); }
  std::atomic<int> Calls{0};
  std::atomic<bool> Raise{false};
  std::atomic<bool> Hang{false};
  std::atomic<bool> Hanging{false};
  Event Release;
  static std::atomic<int> Freed;
};
std::atomic<int> TTestDriver::Freed{0};

// A tag bound to a device property: its update step records the thread.
class TNotifyTag : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TNotifyTag(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Records whether any update ran outside the GUI thread. Raise throws after counting, so a
  // failing tag's updates are still counted.
  void update() override {
    if (!IsGUIThread())
      OutsideGUI.store(true);
    Updates.fetch_add(1);
    if (Raise)
      throw std::runtime_error("tag");
  }
  std::atomic<int> Updates{0};
  std::atomic<bool> OutsideGUI{false};
  bool Raise = false;
};

SCADA_DEFINE_HWITEM_CLASS(TNotifyTag, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TEngineRoot, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TTestPort, TVDevice)
SCADA_DEFINE_HWITEM_CLASS(TTestDriver, THWDevice)

template <class T> T *AddTo(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0);
  return static_cast<T *>(item);
}

// Processes pending messages while polling done, for up to 10 s by default; the result is false on
// timeout.
bool WaitFor(const std::function<bool()> &done, int64_t ms = 10000) {
  return WaitProcessingMessages(done, ms);
}

// Reads the whole log. Tests note its size before an action and search only the text added after
// it.
std::string ReadLog() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

// Stops, kills and finishes the whole tree, in that order.
void EndRun(THWItem *root) {
  root->StopAll();
  root->KillAll();
  root->DoneAll();
}

} // namespace enginetest

using namespace enginetest;

// ------------------------------------------------------------ the worker
TEST(DeviceEngine, PortWithTwoDriversRunsOneThreadInTreeOrder) {
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "P");
  auto *d1 = AddTo<TTestDriver>(port, "D1");
  auto *d2 = AddTo<TTestDriver>(port, "D2");
  gCalls.Clear();
  root.initAll();
  root.StartAll();
  EXPECT_TRUE(port->GetActive());
  EXPECT_TRUE(d1->GetActive());
  // Only the port runs a thread, so only it has a nonzero ID. The ID text is "$" followed by eight
  // characters, and a driver's text is empty.
  EXPECT_NE(port->ThreadID(), 0u);
  EXPECT_EQ(d1->ThreadID(), 0u);
  EXPECT_EQ(d2->GetThreadID(), "");
  ASSERT_EQ(port->GetThreadID().size(), 9u);
  EXPECT_EQ(port->GetThreadID()[0], '$');
  ASSERT_TRUE(WaitFor([&] { return port->UpdateCount() >= 3; }));
  EndRun(&root);
  EXPECT_FALSE(port->GetActive());
  EXPECT_EQ(port->ThreadID(), 0u);

  std::vector<TCall> calls = gCalls.Calls();
  ASSERT_GE(calls.size(), 8u);
  // Each pass calls the port's before step, then its drivers in tree order, then the port's
  // update. The first eight log entries make two such passes.
  const char *order[] = {"P.before", "D1.update", "D2.update", "P.update"};
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(calls[i].What, order[i % 4]) << i;
  std::set<std::thread::id> threads;
  for (const TCall &c : calls)
    threads.insert(c.Thread);
  // All steps ran on one worker thread, and it is not the test's thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  EXPECT_GE(d1->UpdateCount(), 3);
  EXPECT_GE(d2->UpdateCount(), 3);
}

TEST(DeviceEngine, ThreadsStartBottomUpAndASecondResumeIsANoOp) {
  TEngineRoot root;
  auto *outer = AddTo<TTestPort>(&root, "A");
  auto *inner = AddTo<TTestPort>(outer, "B");
  TTestPort::StartOrder.clear();
  root.initAll();
  root.StartAll();
  // B's subtree resumes inside its own StartAll, then A's walk meets B
  // again, then the root's walk meets both.
  std::vector<std::string> expected = {"B:started", "A:started", "B:started", "A:started",
                                       "B:started"};
  EXPECT_EQ(TTestPort::StartOrder, expected);
  const uint32_t innerThread = inner->ThreadID();
  // Resuming again logs two more "started" lines, yet the inner port keeps its thread ID, so no
  // new thread was made.
  ResumeThreads(&root);
  EXPECT_EQ(inner->ThreadID(), innerThread);
  EXPECT_EQ(TTestPort::StartOrder.size(), 7u);
  EXPECT_NE(outer->ThreadID(), inner->ThreadID());
  ASSERT_TRUE(WaitFor([&] { return inner->UpdateCount() >= 2 && outer->UpdateCount() >= 2; }));
  EndRun(&root);
  EXPECT_EQ(inner->ThreadID(), 0u);
}

TEST(DeviceEngine, StartingAnActiveSubtreeRestartsItWithOneWorker) {
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "P");
  AddTo<TTestDriver>(port, "D");
  root.initAll();
  root.StartAll();
  ASSERT_TRUE(WaitFor([&] { return port->UpdateCount() >= 2; }));
  ASSERT_TRUE(root.GetActive());
  // StartAll on an active tree restarts it. After the log is cleared, twenty more passes all come
  // from one thread, which shows the old worker ended.
  root.StartAll();
  EXPECT_TRUE(port->GetActive());
  EXPECT_NE(port->ThreadID(), 0u);
  gCalls.Clear();
  const int before = port->UpdateCount();
  ASSERT_TRUE(WaitFor([&] { return port->UpdateCount() >= before + 20; }));
  std::set<std::thread::id> threads;
  for (const TCall &c : gCalls.Calls())
    threads.insert(c.Thread);
  EXPECT_EQ(threads.size(), 1u);
  EndRun(&root);
}

// A paced worker makes at most one pass per MinUpdatePeriod: a loaded
// machine makes fewer, none makes more.
TEST(DeviceEngine, PacedWorkerPassesAtMostOncePerMinUpdatePeriod) {
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "P");
  // A 20 ms minimum period. The bound elapsed / 20 + 1 allows for a pass already under way at the
  // start; for example, 400 ms allows at most 21 passes.
  port->SetMinUpdatePeriod(20);
  root.initAll();
  root.StartAll();
  ASSERT_TRUE(WaitFor([&] { return port->UpdateCount() >= 2; }));
  const int before = port->UpdateCount();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const int passes = port->UpdateCount() - before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  EndRun(&root);
  EXPECT_GE(passes, 1);
  EXPECT_LE(passes, elapsed / 20 + 1) << passes << " passes in " << elapsed << " ms";
}

TEST(DeviceEngine, FirstUpdateEventFromTheSecondUpdate) {
  TEngineRoot root;
  auto *d = AddTo<TTestDriver>(&root, "D");
  root.initAll();
  // Called directly in this thread. The first-update event is set only by the second UpdateAll;
  // Stop clears it and sets the stop request.
  d->Start();
  d->UpdateAll();
  EXPECT_EQ(d->UpdateCount(), 1);
  EXPECT_FALSE(d->FirstUpdateEvent().IsSet());
  d->UpdateAll();
  EXPECT_TRUE(d->FirstUpdateEvent().IsSet());
  d->Stop();
  EXPECT_FALSE(d->FirstUpdateEvent().IsSet());
  EXPECT_TRUE(d->StopRequestEvent().IsSet());
}

TEST(DeviceEngine, DisabledItemSkipsItsStepsButWalksItsChildren) {
  TEngineRoot root;
  auto *d = AddTo<TTestDriver>(&root, "D");
  auto *child = AddTo<TTestDriver>(d, "C");
  root.initAll();
  d->Start();
  child->Start();
  // The parent's own steps are skipped, while the walk still reaches the child.
  d->SetOwnEnabled(false); // only the parent: SetEnabled would pass it down
  d->UpdateAll();
  EXPECT_EQ(d->Calls.load(), 0);
  EXPECT_EQ(child->Calls.load(), 1);
}

TEST(DeviceEngine, RaisingDriverKeepsBeingPolledAndLeavesThePortAlone) {
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "P");
  auto *good = AddTo<TTestDriver>(port, "G");
  auto *bad = AddTo<TTestDriver>(port, "B");
  bad->Raise.store(true);
  root.initAll();
  root.StartAll();
  ASSERT_TRUE(WaitFor([&] { return bad->Calls.load() >= 5 && good->Calls.load() >= 5; }));
  EndRun(&root);
  const int calls = bad->Calls.load();
  // The worker has ended, so the last call number is final, and UpdateException holds that call's
  // message. The raising driver's UpdateCount stays 0, while the port and the good driver are
  // unaffected.
  EXPECT_EQ(bad->UpdateException(), "boom " + std::to_string(calls));
  EXPECT_EQ(bad->UpdateCount(), 0);
  EXPECT_EQ(port->UpdateException(), "");
  EXPECT_EQ(good->UpdateException(), "");
  EXPECT_GE(port->UpdateCount(), 4);
}

TEST(DeviceEngine, HungDriverIsLeftRunningAndFreedByItsThread) {
  const int tries = DeviceWaitTries();
  // Fewer wait tries make EndRun give up on the hung worker sooner; the old value is restored at
  // the end.
  SetDeviceWaitTries(3);
  TTestDriver::Freed.store(0);
  // The root is on the heap so it can be deleted while the worker is still blocked.
  auto *root = new TEngineRoot;
  auto *port = AddTo<TTestPort>(root, "HungPort");
  auto *d = AddTo<TTestDriver>(port, "HungDrv");
  d->Hang.store(true);
  root->initAll();
  root->StartAll();
  ASSERT_TRUE(WaitFor([&] { return d->Hanging.load(); }));
  const size_t logBefore = ReadLog().size();
  EndRun(root); // returns after the shortened wait
  EXPECT_EQ(port->ThreadID(), 0u);
  EXPECT_NE(ReadLog().substr(logBefore).find(
                "TTestPort:HungPort worker thread did not end; left running"),
            std::string::npos);
  delete root; // the port and its driver now belong to the hung thread
  EXPECT_EQ(TTestDriver::Freed.load(), 0);
  // Releasing the driver lets the worker return, and the driver's destructor then runs exactly
  // once.
  d->Release.Set();
  EXPECT_TRUE(WaitFor([&] { return TTestDriver::Freed.load() == 1; }));
  SetDeviceWaitTries(tries);
}

TEST(DeviceEngine, NotifyListTagsUpdateInTheGUIThreadAfterEachDeviceUpdate) {
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "P");
  TNotifyTag failing("T1"), tag("T2");
  failing.Raise = true;
  // The failing tag comes first in the list, and its exception must not stop the second tag or
  // reach the port.
  port->NotifyList().Add(&failing);
  port->NotifyList().Add(&tag);
  root.initAll();
  root.StartAll();
  // The GUI thread keeps processing events while it waits.
  ASSERT_TRUE(WaitFor([&] { return tag.Updates.load() >= 3; }));
  EndRun(&root);
  EXPECT_FALSE(tag.OutsideGUI.load());
  // One notice of slack covers a notice delivered between the two counter reads.
  EXPECT_GE(failing.Updates.load(), tag.Updates.load() - 1); // its exception is dropped
  EXPECT_EQ(port->UpdateException(), "");
  port->NotifyList().Clear();
}

// A worker inside its blocking call into the GUI thread when the GUI thread
// stops it: the stop's wait runs the call on its first try, so the worker
// ends even when the wait never reaches the try that processes all events.
TEST(DeviceEngine, StopServesAWorkerInsideItsBlockingCall) {
  const int tries = DeviceWaitTries();
  SetDeviceWaitTries(2);
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "CallPort");
  TNotifyTag tag("T");
  port->NotifyList().Add(&tag);
  root.initAll();
  root.StartAll();
  // This thread runs no events meanwhile: the port's first tag notice stays
  // queued with the worker inside the call.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This loop runs no events, so the worker's call into the GUI thread stays pending.
  while (!MarshalledCallsPending() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(MarshalledCallsPending());
  const size_t logBefore = ReadLog().size();
  EndRun(&root);
  // No "did not end" line means the stop's wait served the pending call, so the worker could
  // finish. That served call is also the tag update checked below, which ran in the GUI thread.
  EXPECT_EQ(ReadLog().substr(logBefore).find("did not end"), std::string::npos);
  EXPECT_EQ(port->ThreadID(), 0u);
  EXPECT_GE(tag.Updates.load(), 1);
  EXPECT_FALSE(tag.OutsideGUI.load());
  port->NotifyList().Clear();
  SetDeviceWaitTries(tries);
}

TEST(DeviceEngine, ParentlessItemRunsAThreadThatEndsWithIt) {
  // A plain item with no parent runs its own worker.
  auto *root = new THWItem("Plain");
  root->initAll();
  root->StartAll();
  EXPECT_NE(root->ThreadID(), 0u);
  ASSERT_TRUE(WaitFor([&] { return root->UpdateCount() >= 2; }));
  delete root; // stops and joins its worker first
}

// ------------------------------------------------- device operations
TEST(DeviceOperations, SetStatusKeepsTextForMinusOneAndLogsChangesOfEnabledDevices) {
  TEngineRoot root;
  auto *d = AddTo<TTestDriver>(&root, "S");
  // The status text is the C library's message for the code, here 5.
  const std::string eio = std::strerror(5);
  size_t mark = ReadLog().size();
  // An enabled device logs its class and name, the code, and the text.
  d->SetStatus(5);
  EXPECT_EQ(d->Status(), 5);
  EXPECT_EQ(d->StatusStr(), eio);
  EXPECT_NE(ReadLog().substr(mark).find("TTestDriver:S status=5, statusStr=" + eio),
            std::string::npos);

  mark = ReadLog().size();
  // Setting the same status again writes no line. -1 keeps the previous text and logs once; a
  // second -1 writes nothing.
  d->SetStatus(5); // the same status: no line
  d->SetStatus(-1);
  EXPECT_EQ(d->StatusStr(), eio);
  d->SetStatus(-1);
  std::string log = ReadLog().substr(mark);
  EXPECT_EQ(log.find("status=5"), std::string::npos);
  size_t first = log.find("TTestDriver:S status=-1, statusStr=" + eio);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("TTestDriver:S status", first + 1), std::string::npos);

  // Disabled, the device still updates its status text but logs nothing.
  d->SetOwnEnabled(false);
  mark = ReadLog().size();
  d->SetStatus(7);
  EXPECT_EQ(d->StatusStr(), std::strerror(7));
  EXPECT_EQ(ReadLog().substr(mark).find("TTestDriver:S"), std::string::npos);
}

TEST(DeviceOperations, ThreadIDTextAndShortPath) {
  TEngineRoot root;
  auto *port = AddTo<TTestPort>(&root, "P");
  auto *d = AddTo<TTestDriver>(port, "D");
  port->SetThreadIDForTest(6699);
  // 6699 is 0x1A2B, zero-padded to eight hex digits after "$".
  EXPECT_EQ(port->GetThreadID(), "$00001A2B");
  EXPECT_EQ(d->GetThreadID(), "");
  // The short path joins names below the root with the platform separator; the root's own name is
  // left out.
  EXPECT_EQ(d->GetShortPath(), std::string("P") + GetPathSeparator() + "D");
  EXPECT_EQ(port->GetShortPath(), "P");
  port->SetThreadIDForTest(0);
}

TEST(DeviceOperations, MinUpdatePeriodAndPacingSleep) {
  TVDevice v("V");
  // A negative period reads back as 0.
  v.SetMinUpdatePeriod(-5);
  EXPECT_EQ(v.MinUpdatePeriod(), 0);
  struct {
    int32_t Period;
    uint32_t Time;
    uint32_t Sleep;
  } cases[] = {{100, 30, 70}, {100, 95, 5}, {100, 100, 1}, {100, 500, 1}, {0, 30, 0}, {-5, 0, 0}, {10, 0, 10}};
  for (const auto &c : cases)
    EXPECT_EQ(PacingSleepMs(c.Period, c.Time), c.Sleep) << c.Period << " " << c.Time;

  // The update step asks for the sleep its own timing gives.
  TEngineRoot root;
  auto *d = AddTo<TTestDriver>(&root, "D");
  d->SetMinUpdatePeriod(40);
  // The steps are run directly, so the recorded sleep must equal PacingSleepMs for this pass's own
  // UpdateTime. It is at least 1 because the period is positive.
  d->Init();
  d->Start();
  d->BeforeUpdate();
  d->update();
  EXPECT_EQ(d->UpdateCount(), 1);
  EXPECT_EQ(d->LastPacingSleep(), PacingSleepMs(40, d->UpdateTime()));
  EXPECT_GE(d->LastPacingSleep(), 1u);
  EXPECT_EQ(d->UpdateGeneration(), 1);
}

TEST(DeviceOperations, NewHWDeviceHasOneBlockOfEightWords) {
  THWDevice d("H");
  ASSERT_NE(d.Memory(), nullptr);
  EXPECT_EQ(d.Memory()->OwnerDevice(), &d);
  ASSERT_EQ(d.Memory()->GetBlockCount(), 1);
  EXPECT_EQ(d.Memory()->GetBlock(0)->AddresBegin(), 0);
  // A new device has one block covering word addresses 0..7, zero memory is off, and the write
  // quota is 50.
  EXPECT_EQ(d.Memory()->GetBlock(0)->AddresEnd(), 7);
  EXPECT_EQ(d.Memory()->ItemType(), ScadaEnums::memWord);
  EXPECT_FALSE(d.EnableZeroMemory());
  EXPECT_EQ(d.WriteQuota(), 50);
}

TEST(DeviceOperations, SimulateStepWithOneBlockChangesOnlyItsFirstTwoWords) {
  THWDevice d("Sim");
  TMemory *m = d.Memory();
  {
    TMemoryUpdate u(*m);
    for (int i = 0; i < 8; ++i)
      m->SetWord(i, 0xAAAA);
    m->SetWord(1, 0);
  }
  d.SetStatus(3);
  // Word 1 counts the steps (0 becomes 1). Word 0 becomes lround(sin(count / 20) * 32767) as a
  // signed word; for a count of 1 that is about 1638. The other words stay as they were, quality
  // becomes good, and the status returns to 0.
  d.SimulateStep();
  EXPECT_EQ(m->GetWord(1), 1);
  EXPECT_EQ(static_cast<int16_t>(m->GetWord(0)), std::lround(std::sin(1 / 20.0) * 32767));
  for (int i = 2; i < 8; ++i)
    EXPECT_EQ(m->GetWord(i), 0xAAAA) << i;
  EXPECT_EQ(m->MemQuality(), Q_GOOD);
  EXPECT_EQ(d.Status(), 0);
  d.SimulateStep();
  EXPECT_EQ(m->GetWord(1), 2);
  EXPECT_EQ(static_cast<int16_t>(m->GetWord(0)), std::lround(std::sin(2 / 20.0) * 32767));
}

TEST(DeviceOperations, SimulateStepFillsLaterBlocksAndStopsOnTheStopRequest) {
  THWDevice d("Sim3");
  TMemory *m = d.Memory();
  for (int b = 1; b <= 2; ++b) {
    TMemBlock *block = m->AddBlock();
    block->SetAddresBegin(8 * b);
    block->SetAddresEnd(8 * b + 7);
  }
  ASSERT_EQ(m->GetBlockCount(), 3);
  {
    TMemoryUpdate u(*m);
    for (int i = 8; i < 24; ++i)
      m->SetWord(i, 0xF000);
  }
  // In later blocks the first two words keep 0xF000, and the rest get values no higher than 0xFFF.
  d.SimulateStep();
  for (int b = 1; b <= 2; ++b) {
    EXPECT_EQ(m->GetWord(8 * b), 0xF000);
    EXPECT_EQ(m->GetWord(8 * b + 1), 0xF000);
    for (int i = 8 * b + 2; i <= 8 * b + 7; ++i)
      EXPECT_LE(m->GetWord(i), 0xFFF) << i;
  }
  // A stop request ends the walk after the first block that waits on it.
  {
    TMemoryUpdate u(*m);
    for (int i = 8; i < 24; ++i)
      m->SetWord(i, 0xF000);
  }
  // With the stop request set, block 1 (words 8..15) is still filled while block 2 is left alone.
  // Word 1 reaches 2, so the counter carried on from the first step.
  d.StopRequestEvent().Set();
  d.SimulateStep();
  EXPECT_LE(m->GetWord(15), 0xFFF);
  for (int i = 16; i < 24; ++i)
    EXPECT_EQ(m->GetWord(i), 0xF000) << i;
  EXPECT_EQ(m->GetWord(1), 2);
}

TEST(DeviceOperations, ZeroMemoryOnlyWhenEnabled) {
  THWDevice d("Z");
  TMemory *m = d.Memory();
  {
    TMemoryUpdate u(*m);
    for (int i = 0; i < 8; ++i)
      m->SetWord(i, 0x1234);
    m->SetQuality(Q_GOOD);
  }
  // Ignored while zeroing is disabled. Once enabled, the call clears three words from address 2
  // (words 2, 3 and 4) and marks the memory bad.
  d.ZeroMemory(2, 3);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(m->GetWord(i), 0x1234);
  EXPECT_EQ(m->MemQuality(), Q_GOOD);
  d.SetEnableZeroMemory(true);
  d.ZeroMemory(2, 3);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(m->GetWord(i), i >= 2 && i < 5 ? 0 : 0x1234) << i;
  EXPECT_EQ(m->MemQuality(), Q_BAD);
}

TEST(DeviceOperations, StartClearsCountersAndWriteBufferKillInvalidates) {
  TEngineRoot root;
  auto *d = AddTo<TTestDriver>(&root, "D");
  d->initAll();
  d->Memory()->SetQuality(Q_GOOD);
  // Start sets the quality to uncertain and clears the error count. Kill also sets uncertain, and
  // Done clears Initialised.
  d->Start();
  EXPECT_TRUE(d->GetActive());
  EXPECT_EQ(d->Memory()->MemQuality(), Q_UNCERTAIN);
  EXPECT_EQ(d->ErrorCount(), 0u);
  d->Memory()->SetQuality(Q_GOOD);
  d->StopAll();
  d->KillAll();
  EXPECT_EQ(d->Memory()->MemQuality(), Q_UNCERTAIN);
  d->DoneAll();
  EXPECT_FALSE(d->Initialised());
}

TEST(EventObject, SetResetPulseAndWait) {
  Event e;
  EXPECT_EQ(e.Wait(0), Event::WaitTimeout);
  // A pulse releases only threads already waiting, so with no waiter nothing stays set. Set, by
  // contrast, stays set across repeated waits until Reset.
  e.Pulse(); // nobody waits: nothing stays signalled
  EXPECT_EQ(e.Wait(0), Event::WaitTimeout);
  e.Set();
  EXPECT_EQ(e.Wait(0), 0);
  EXPECT_EQ(e.Wait(10), 0);
  e.Reset();
  EXPECT_EQ(e.Wait(1), 258);

  std::atomic<bool> waiting{false};
  std::atomic<int> result{-1};
  std::thread t([&] {
    waiting.store(true);
    result.store(e.Wait(-1));
  });
  while (!waiting.load())
    std::this_thread::yield();
  // The waiter may not have blocked yet; pulse until it is released.
  while (result.load() < 0) {
    e.Pulse();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(e.IsSet());
}

#include "HWDevEngine_test.moc"
