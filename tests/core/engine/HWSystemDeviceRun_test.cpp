// The system device at run time: the archive grid and the clock on a fake
// clock, the archiving pass and its hooks, the start wait with its progress,
// the watchdog over a stalled device, the current user in the change sink,
// the rights table, initialisation, re-initialisation for a new project
// language, the replay clock (also from four workers), the database address,
// the plant name and the stored default password.
#include "engine/HWSystemDevice.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "RecordingHook.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "WorkerThread.h"
#include "gui/Forms.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "net/FactoryParser.h"
#include "support/DataBaserDoubles.h"
#include "system/Event.h"
#include "system/PlatformOS.h"

#include <QObject>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sysruntest {

using scada_test::TRecordingHook;

// The system device's two clocks, driven by the test; the real ones come
// back at the end.
struct TFakeClock {
  // Now is a TDateTime in days and Tick a millisecond counter; both are atomic since the sources
  // may be read from other threads than the test's.
  std::atomic<double> Now{0};
  std::atomic<uint64_t> Tick{1000};
  explicit TFakeClock(TDateTime now) {
    Now.store(now);
    SetSystemClockSources([this] { return Now.load(); }, [this] { return Tick.load(); });
  }
  // Null sources give the system device its real clocks again.
  ~TFakeClock() { SetSystemClockSources(nullptr, nullptr); }
  // Seconds are turned into days: Advance(30) adds 30 / SecsPerDay.
  void Advance(double seconds) { Now.store(Now.load() + seconds / SecsPerDay); }
};

// Rounded to whole milliseconds, so equal moments compare equal despite floating error in the day
// fraction.
int64_t Ms(TDateTime t) {
  return std::llround(t * MSecsPerDay);
}

// Every moment of these tests falls on one fixed day; only the time of day varies.
TDateTime At(int h, int m, int s, int ms = 0) {
  return EncodeDateTime(2024, 3, 5, h, m, s, ms);
}

// A record of framework notices (NotifyListeners) and of what a notification
// window receives.
struct TEntry {
  uint32_t Msg;
  WPARAM WParam;
  LPARAM LParam;
};

class TNoticeRecorder : public QObject, public TMessageReceiver {
public:
  // Registered for its whole life, so every framework notice sent meanwhile lands in Entries.
  TNoticeRecorder() { RegisterNotifyListener(this); }
  ~TNoticeRecorder() override { UnregisterNotifyListener(this); }
  // The lock covers only the append; OnNotice runs after it is released, so a callback may call
  // Params without blocking on the same mutex.
  void Dispatch(TMessage &m) override {
    {
      std::lock_guard<std::mutex> g(Lock);
      Entries.push_back({m.Msg, m.WParam, m.LParam});
    }
    if (OnNotice)
      OnNotice(m);
  }
  // Gives the LParams, not the WParams, of msg: the value the start wait's notices carry.
  std::vector<LPARAM> Params(uint32_t msg) {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<LPARAM> out;
    for (const TEntry &e : Entries)
      if (e.Msg == msg)
        out.push_back(e.LParam);
    return out;
  }
  std::mutex Lock;
  std::vector<TEntry> Entries;
  // Runs on each dispatch after the entry is recorded; the stalled-device test moves the fake
  // clock from it.
  std::function<void(TMessage &)> OnNotice;
};

// One sequence of what happened, shared by the doubles of a test.
std::mutex gSeqLock;
// One global trail, so items, hooks, windows and recorders on different threads write into a
// single ordered record.
std::vector<std::string> gSeq;
void Seq(const std::string &what) {
  std::lock_guard<std::mutex> g(gSeqLock);
  gSeq.push_back(what);
}
// The swap empties the trail, so each call returns what happened since the previous one.
std::vector<std::string> TakeSeq() {
  std::lock_guard<std::mutex> g(gSeqLock);
  std::vector<std::string> out;
  out.swap(gSeq);
  return out;
}

class TRecordingWindow : public QObject, public TMessageReceiver {
public:
  // Also writes the LParam into the shared trail, so tests can place the window's notice relative
  // to the items' notices.
  void Dispatch(TMessage &m) override {
    Entries.push_back({m.Msg, m.WParam, m.LParam});
    Seq("window " + std::to_string(m.LParam));
  }
  std::vector<TEntry> Entries;
};

// An item that records its life cycle, its notices and its archiving.
class TProbeItem : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TProbeItem(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  void Init() override {
    THWItem::Init();
    // Records whether the root reported Initialising while this item's Init ran.
    if (auto *sys = dynamic_cast<TSystemDevice *>(GetRoot()); sys && sys->Initialising())
      SawInitialising = true;
    Seq("init " + GetName());
    // Thrown after the init line is written, so the trail shows how far initAll got.
    if (RaiseInInit)
      throw std::runtime_error("init failed");
  }
  void Done() override {
    THWItem::Done();
    Seq("done " + GetName());
  }
  // Every notice of every operation reaches it.
  static TNoticeInterest NoticeInterest() { return {~0u, ~0u}; }
  // Counts IN_DEVICES_STARTED; an ignored answer from THWItem is turned into naActed.
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override {
    if (RecordNotices)
      Seq("notify " + std::to_string(operation));
    if (operation == IN_DEVICES_STARTED)
      DevicesStarted.fetch_add(1);
    const TNoticeAnswer inherited = THWItem::NoticeReaction(item, operation);
    return inherited == naIgnored ? naActed : inherited;
  }
  // Moment and statement are kept under a lock because passes run on the archive thread while the
  // test reads them.
  void Archive(TArchiveStatement *statement, TDateTime time) override {
    Seq("archive " + GetName());
    std::lock_guard<std::mutex> g(ArchiveLock);
    Moments.push_back(time);
    Statements.push_back(statement);
    // Thrown after recording, so the failing item still shows in the trail and in Moments.
    if (RaiseInArchive)
      throw std::runtime_error("archive failed");
  }
  std::vector<TDateTime> TakeMoments() {
    std::lock_guard<std::mutex> g(ArchiveLock);
    std::vector<TDateTime> out;
    out.swap(Moments);
    return out;
  }
  bool RaiseInInit = false;
  bool RaiseInArchive = false;
  bool RecordNotices = false;
  bool SawInitialising = false;
  std::atomic<int> DevicesStarted{0};
  std::mutex ArchiveLock;
  std::vector<TDateTime> Moments;
  std::vector<TArchiveStatement *> Statements;
};

// A device with a thread of its own that can be made to stall in its update.
class TRunDevice : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRunDevice(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : TVDevice(name, cls) {}
  // The device gets its own worker, so its update runs on that thread, and the stall holds that
  // thread.
  bool HasOwnThread() override { return true; }
  // While Stall is set, marks Stalled and waits on Release with no limit; teardown sets Release so
  // the thread can finish.
  void update() override {
    if (Stall.load()) {
      Stalled.store(true);
      Release.Wait(-1);
    }
    TVDevice::update();
  }
  std::atomic<bool> Stall{false};
  std::atomic<bool> Stalled{false};
  Event Release;
};

// Stand-ins for the users and history database devices, found by class name.

SCADA_DEFINE_HWITEM_CLASS(TProbeItem, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TRunDevice, TVDevice)
template <class T> T *AddTo(THWItem *parent, const std::string &name) {
  // A failed AddChild is reported by the expectation, and the typed pointer is returned anyway.
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0);
  return static_cast<T *>(item);
}

// Archive hooks of the tests: the statement variable is set and seen again,
// and a pass can be held in its start hook.
TArchiveStatement *const kStatement = reinterpret_cast<TArchiveStatement *>(0x5EED);
// Cleared by exchange in StartHook, so only the first pass after it is set is held.
std::atomic<bool> gHoldPass{false};
std::atomic<bool> gRaiseInStartHook{false};
Event gPassHeld, gReleasePass;
std::atomic<int> gEndHookCalls{0};
std::atomic<TArchiveStatement *> gEndHookStatement{nullptr};

void StartHook(TArchiveStatement *&statement) {
  statement = kStatement;
  Seq("start hook");
  // Signals gPassHeld, then blocks until the test sets gReleasePass.
  if (gHoldPass.exchange(false)) {
    gPassHeld.Set();
    gReleasePass.Wait(-1);
  }
  // Thrown after the statement is set, so the end hook still sees kStatement.
  if (gRaiseInStartHook.load())
    throw std::runtime_error("no database");
}

void EndHook(TArchiveStatement *&statement) {
  gEndHookStatement.store(statement);
  gEndHookCalls.fetch_add(1);
  Seq("end hook");
}

class ArchiveTest : public ::testing::Test {
protected:
  // The trail, flags and events are globals shared by every test of the fixture, so each test
  // starts from them cleared.
  void SetUp() override {
    TakeSeq();
    ArchiveStartHook.store(&StartHook);
    ArchiveEndHook.store(&EndHook);
    gEndHookCalls.store(0);
    gHoldPass.store(false);
    gRaiseInStartHook.store(false);
    gPassHeld.Reset();
    gReleasePass.Reset();
  }
  void TearDown() override {
    // Releasing first lets a pass still held in StartHook end before the hooks are taken away.
    gReleasePass.Set();
    ArchiveStartHook.store(nullptr);
    ArchiveEndHook.store(nullptr);
  }
  // Runs one update pass in this thread, then lets a pass it started finish.
  static void Pass(TSystemDevice &sys) {
    // update starts an archive pass when a moment is due; the wait pumps messages and gives the
    // archive thread 10 s to finish.
    sys.update();
    EXPECT_TRUE(WaitProcessingMessages([&] { return !sys.ArchiveThreadRunning(); }, 10000));
  }
};

std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

} // namespace sysruntest

using namespace sysruntest;

// ------------------------------------------------------------ new device

TEST(SystemDeviceRun, NewDeviceRunValues) {
  TFakeClock clock(At(10, 25, 40));
  TSystemDevice sys;
  // Before any period is set, 10:25:40 gives a next archive moment at 11:00, the next whole hour.
  EXPECT_EQ(Ms(sys.NextArchiveMoment()), Ms(At(11, 0, 0)));
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(10, 25, 40)));
  EXPECT_EQ(Ms(sys.ReplayTime()), Ms(At(10, 25, 40)));
  EXPECT_FLOAT_EQ(sys.ReplaySpeed(), 1.0f);
  EXPECT_FALSE(sys.ReplayMode());
  EXPECT_FALSE(sys.ReplayPaused());
  EXPECT_EQ(sys.TickCounter(), 0);
  EXPECT_FALSE(sys.HardwareCheckerOK());
  EXPECT_EQ(sys.WorkTime(), 0);
  EXPECT_EQ(sys.GetCurrentUser(), nullptr);
  EXPECT_EQ(sys.GetCurrentUserName(), "");
  EXPECT_FALSE(sys.IsReadOnly());
  EXPECT_FALSE(sys.ArchiveThreadRunning());
  EXPECT_FALSE(sys.WatchdogRunning());
  EXPECT_EQ(sys.GetDefaultUserPassword(), "");
  EXPECT_EQ(ReadProjectLang(&sys), "RU");
  // Without a device there is no language code.
  EXPECT_EQ(ReadProjectLang(nullptr), "");
  // A 90 s offset moves the current time from 10:25:40 to 10:27:10.
  sys.SetClientServerTimeOffset(90.0 / SecsPerDay);
  EXPECT_EQ(sys.ClientServerTimeOffsetSeconds(), 90);
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(10, 27, 10)));
}

// --------------------------------------------------------- archive grid

TEST_F(ArchiveTest, GridFromTheNextWholeHour) {
  // Each case gives a period in days, the start time, the first two due moments and the period in
  // force after Start.
  struct TCase {
    double Period;
    TDateTime StartAt, FirstDue, SecondDue;
    double PeriodAfterStart;
  } cases[] = {
      {15.0 / 1440, At(10, 25, 40), At(10, 30, 0), At(10, 45, 0), 15.0 / 1440},
      {1.0 / 24, At(10, 25, 40), At(11, 0, 0), At(12, 0, 0), 1.0 / 24},
      // Below one minute: one minute.
      {10.0 / SecsPerDay, At(10, 25, 40), At(10, 26, 0), At(10, 27, 0), 1.0 / 1440},
      {0, At(23, 59, 30), At(0, 0, 0) + 1, At(0, 1, 0) + 1, 1.0 / 1440},
  };
  // The last case: period 0 at 23:59:30 becomes one minute, so the first moment is midnight of the
  // next day (At(0, 0, 0) + 1) and the second 00:01.
  for (const TCase &c : cases) {
    TFakeClock clock(c.StartAt);
    TSystemDevice sys;
    sys.SetProcessAffinityMask({});
    TProbeItem *probe = AddTo<TProbeItem>(sys.GetTagsRoot(), "Probe");
    sys.SetArchivatePeriod2(c.Period);
    sys.initAll();
    sys.Start(); // active; its worker stays unresumed, the test runs the passes
    // The period is clamped when the device starts: 10 s and 0 both become one minute.
    EXPECT_DOUBLE_EQ(sys.ArchivatePeriod2(), c.PeriodAfterStart);
    Pass(sys); // now is before the first due moment
    EXPECT_TRUE(probe->TakeMoments().empty());
    // One millisecond before the due moment: still nothing archived.
    clock.Now.store(c.FirstDue - 1.0 / MSecsPerDay);
    Pass(sys);
    EXPECT_TRUE(probe->TakeMoments().empty());
    // Half a second after it: exactly one moment, stamped with the due time and not with the
    // current time.
    clock.Now.store(c.FirstDue + 0.5 / SecsPerDay);
    Pass(sys);
    std::vector<TDateTime> moments = probe->TakeMoments();
    ASSERT_EQ(moments.size(), 1u) << c.Period;
    EXPECT_EQ(Ms(moments[0]), Ms(c.FirstDue)) << c.Period;
    // NextArchiveMoment now names the moment just archived.
    EXPECT_EQ(Ms(sys.NextArchiveMoment()), Ms(c.FirstDue));
    clock.Now.store(c.SecondDue + 1.0 / SecsPerDay);
    Pass(sys);
    moments = probe->TakeMoments();
    ASSERT_EQ(moments.size(), 1u) << c.Period;
    EXPECT_EQ(Ms(moments[0]), Ms(c.SecondDue)) << c.Period;
    // Ends the unresumed worker before the next case builds another device.
    sys.Stop();
    sys.KillThread();
  }
}

TEST_F(ArchiveTest, BusyPassSkipsItsMomentAndTheScheduleCatchesUpOnePeriodAPass) {
  TFakeClock clock(At(10, 25, 40));
  TSystemDevice sys;
  sys.SetProcessAffinityMask({});
  TProbeItem *probe = AddTo<TProbeItem>(sys.GetTagsRoot(), "Probe");
  sys.SetArchivatePeriod2(15.0 / 1440);
  sys.initAll();
  sys.Start();
  gHoldPass.store(true);
  clock.Now.store(At(10, 30, 1));
  // The 10:30 moment is due; StartHook holds this pass on the archive thread.
  sys.update();
  ASSERT_EQ(gPassHeld.Wait(10000), Event::WaitObject0);
  EXPECT_TRUE(sys.ArchiveThreadRunning());
  // 10:45 is due while the 10:30 pass still runs: skipped.
  clock.Now.store(At(10, 45, 2));
  sys.update();
  // The schedule moves on to 10:45 though no pass archives it, which is why the probe gets four
  // moments and not five.
  EXPECT_EQ(Ms(sys.NextArchiveMoment()), Ms(At(10, 45, 0)));
  gReleasePass.Set();
  ASSERT_TRUE(WaitProcessingMessages([&] { return !sys.ArchiveThreadRunning(); }, 10000));
  // After a pause: one period per pass.
  clock.Now.store(At(11, 31, 0));
  // From 10:45, at 11:31 each pass advances one period only: 11:00, then 11:15, then 11:30.
  const TDateTime expected[] = {At(11, 0, 0), At(11, 15, 0), At(11, 30, 0)};
  for (TDateTime moment : expected) {
    Pass(sys);
    EXPECT_EQ(Ms(sys.NextArchiveMoment()), Ms(moment));
  }
  Pass(sys); // 11:45 is not due yet
  const std::vector<TDateTime> moments = probe->TakeMoments();
  ASSERT_EQ(moments.size(), 4u);
  EXPECT_EQ(Ms(moments[0]), Ms(At(10, 30, 0)));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Ms(moments[i + 1]), Ms(expected[i])) << i;
  // One end hook call for each pass that ran: the 10:30 pass and the three catch-up passes.
  EXPECT_EQ(gEndHookCalls.load(), 4);
  sys.Stop();
  sys.KillThread();
}

TEST_F(ArchiveTest, PassWalksTheTagsParentsFirstAndSurvivesErrors) {
  TFakeClock clock(At(10, 25, 40));
  TSystemDevice sys;
  sys.SetProcessAffinityMask({});
  TProbeItem *a = AddTo<TProbeItem>(sys.GetTagsRoot(), "A");
  AddTo<TProbeItem>(a, "A1")->RaiseInArchive = true;
  AddTo<TProbeItem>(a, "A2");
  AddTo<TProbeItem>(sys.GetTagsRoot(), "B");
  // Under the hardware root, so the pass leaves it out.
  AddTo<TProbeItem>(sys.GetHardwareRoot(), "NotATag");
  sys.SetArchivatePeriod2(15.0 / 1440);
  sys.initAll();
  sys.Start();
  TakeSeq();
  clock.Now.store(At(10, 30, 1));
  Pass(sys);
  // Parents come before their children, depth first: A, A1, A2, then B; the failing A1 stops
  // neither A2 nor B.
  EXPECT_EQ(TakeSeq(), (std::vector<std::string>{"start hook", "archive A", "archive A1",
                                                 "archive A2", "archive B", "end hook"}));
  EXPECT_EQ(gEndHookStatement.load(), kStatement);
  ASSERT_EQ(a->Statements.size(), 1u);
  EXPECT_EQ(a->Statements[0], kStatement);
  // Failures are summed into one log line that names the first failing item.
  EXPECT_NE(LogText().find("ArchiveThreadProc: 1 items failed, first A1: archive failed"),
            std::string::npos);

  // A failing start hook: no items, the end hook still runs.
  gRaiseInStartHook.store(true);
  clock.Now.store(At(10, 45, 1));
  Pass(sys);
  // The items are skipped, but the end hook still runs.
  EXPECT_EQ(TakeSeq(), (std::vector<std::string>{"start hook", "end hook"}));
  EXPECT_NE(LogText().find("ArchiveThreadProc: no database"), std::string::npos);
  sys.Stop();
  sys.KillThread();
}

// ---------------------------------------------------------------- clock

// A control of the clock list.
class TClockWidget : public QWidget, public TMessageReceiver {
public:
  // In the clock list for its whole life.
  TClockWidget() { RegisterClockListener(this); }
  ~TClockWidget() override { UnregisterClockListener(this); }
  void Dispatch(TMessage &m) override {
    // The WParam of WM_TAG_TICK is the tick counter after the tick.
    if (m.Msg == WM_TAG_TICK)
      Ticks.push_back(static_cast<int32_t>(m.WParam));
  }
  std::vector<int32_t> Ticks;
};

TEST(SystemDeviceRun, ClockTicksGoOnPast2To31And2To32Milliseconds) {
  TFakeClock clock(At(10, 0, 0));
  TSystemDevice sys;
  sys.SetProcessAffinityMask({});
  TClockWidget listener;
  sys.initAll();
  // Starts 250 ms below 2^31 and 2^32, so ten steps of 100 ms cross each bound.
  for (uint64_t base : {(uint64_t(1) << 31) - 250, (uint64_t(1) << 32) - 250}) {
    clock.Tick.store(base);
    sys.Start();
    const int32_t before = sys.TickCounter();
    // Every 100 ms for a second: one tick at the start and then every 200 ms.
    for (int step = 0; step <= 10; ++step) {
      // Steps 0, 2, 4, 6, 8 and 10 are 200 ms apart and each ticks; odd steps fall before
      // NextTickTime, giving six ticks per base.
      clock.Tick.store(base + 100u * step);
      const int32_t count = sys.TickCounter();
      sys.update();
      if (step % 2 == 0) {
        EXPECT_EQ(sys.TickCounter(), count + 1) << base << " " << step;
        EXPECT_EQ(sys.NextTickTime(), base + 100u * step + 200) << step;
      } else {
        EXPECT_EQ(sys.TickCounter(), count) << base << " " << step;
      }
    }
    EXPECT_EQ(sys.TickCounter(), before + 6);
    // Above 2^31 in both runs, so the next tick time is not cut to 32 signed bits.
    EXPECT_GT(sys.NextTickTime(), uint64_t(1) << 31);
    sys.Stop();
    sys.KillThread();
  }
  // Twelve ticks numbered 1 to 12: the counter carries on across Stop and Start.
  ASSERT_EQ(listener.Ticks.size(), 12u);
  for (size_t i = 0; i < listener.Ticks.size(); ++i)
    EXPECT_EQ(listener.Ticks[i], static_cast<int32_t>(i + 1));
  // A window may postpone the ticks.
  sys.Start();
  // Next tick 5 s past the clock, so this update does not tick.
  sys.SetNextTickTime(clock.Tick.load() + 5000);
  const int32_t count = sys.TickCounter();
  sys.update();
  EXPECT_EQ(sys.TickCounter(), count);
  sys.Stop();
  sys.KillThread();
}

TEST(SystemDeviceRun, StartSetsTheStartMomentAndWorkTimeFollows) {
  TFakeClock clock(At(8, 0, 0));
  TSystemDevice sys;
  sys.SetProcessAffinityMask({});
  sys.SetClientServerTimeOffset(60.0 / SecsPerDay);
  sys.initAll();
  sys.Start();
  // The start moment includes the 60 s client-server offset: 8:00:00 becomes 8:01:00.
  EXPECT_EQ(Ms(sys.GetStartTime()), Ms(At(8, 1, 0)));
  EXPECT_EQ(sys.WorkTime(), 0);
  clock.Advance(30);
  sys.update();
  // 30 s on the fake clock after the start give a work time of 30 s, held in days.
  EXPECT_EQ(std::llround(sys.WorkTime() * SecsPerDay), 30);
  // Start and stop each write a line with the process id into the log.
  EXPECT_NE(LogText().find(Format("+++ старт [pid=%d]", static_cast<int>(getpid()))),
            std::string::npos);
  sys.Stop();
  sys.KillThread();
  EXPECT_NE(LogText().find(Format("--- стоп [pid=%d]", static_cast<int>(getpid()))),
            std::string::npos);
}

// ----------------------------------------------------------- start wait

class StartWaitTest : public ::testing::Test {
protected:
  void SetUp() override {
    Sys = std::make_unique<TSystemDevice>();
    Sys->SetProcessAffinityMask({});
    // Both under the hardware root: Port has its own thread, and Probe counts IN_DEVICES_STARTED.
    Probe = AddTo<TProbeItem>(Sys->GetHardwareRoot(), "Probe");
    Device = AddTo<TRunDevice>(Sys->GetHardwareRoot(), "Port");
  }
  void TearDown() override {
    // Releases a stalled device and restores 100 tries (100 × 200 ms, the 20 s deadline) before
    // the full stop, kill and done.
    Device->Release.Set();
    SetDeviceWaitTries(100);
    Sys->StopAll();
    Sys->KillAll();
    Sys->DoneAll();
    Sys.reset();
  }
  void Run() {
    Sys->initAll();
    Sys->StartAll();
    ASSERT_TRUE(Sys->GetActive());
  }
  std::unique_ptr<TSystemDevice> Sys;
  TProbeItem *Probe = nullptr;
  TRunDevice *Device = nullptr;
};

TEST_F(StartWaitTest, StoppedConfigurationReturnsAtOnceAndSendsNothing) {
  TNoticeRecorder notices;
  // Before Run the configuration is not active: the wait returns 0 at once, with no notices and no
  // IN_DEVICES_STARTED, and a null device gives 0 too.
  EXPECT_EQ(WaitDevicesStarted(Sys.get()), 0);
  EXPECT_EQ(WaitDevicesStarted(nullptr), 0);
  EXPECT_TRUE(notices.Entries.empty());
  EXPECT_EQ(Probe->DevicesStarted.load(), 0);
}

TEST_F(StartWaitTest, AllDevicesStartedGivesZero) {
  Run();
  TNoticeRecorder notices;
  EXPECT_EQ(WaitDevicesStarted(Sys.get()), 0);
  // With every device started promptly there is at most one progress notice, with LParam 6.
  for (LPARAM p : notices.Params(WM_START_PROGRESS))
    EXPECT_EQ(p, 6);
  EXPECT_LE(notices.Params(WM_START_PROGRESS).size(), 1u);
  EXPECT_EQ(notices.Params(WM_START_DONE), std::vector<LPARAM>{0});
  // IN_DEVICES_STARTED reaches the tree exactly once.
  EXPECT_EQ(Probe->DevicesStarted.load(), 1);
  EXPECT_TRUE(Sys->FirstUpdateEvent().IsSet());
  EXPECT_TRUE(Device->FirstUpdateEvent().IsSet());
  EXPECT_FALSE(Sys->WatchdogRunning()); // HardwareCheckerEnabled is off
}

TEST_F(StartWaitTest, StalledDeviceProgressSixToTenThenTimeOut) {
  Device->Stall.store(true);
  TFakeClock clock(At(9, 0, 0));
  Run();
  TNoticeRecorder notices;
  // Each progress notice moves the fake tick clock by 5 s: 6, 7, 8, 9, 10
  // until the 20 s deadline has passed.
  notices.OnNotice = [&](TMessage &m) {
    if (m.Msg == WM_START_PROGRESS)
      clock.Tick.store(clock.Tick.load() + 5000);
  };
  // 258 is what a timed-out wait returns; WM_START_DONE carries the same value.
  EXPECT_EQ(WaitDevicesStarted(Sys.get()), 258);
  // 6 with the clock at the start, then 7, 8, 9 and 10 at 5, 10, 15 and 20 s; after the fifth
  // notice it stands at 25 s, past the deadline.
  EXPECT_EQ(notices.Params(WM_START_PROGRESS), (std::vector<LPARAM>{6, 7, 8, 9, 10}));
  EXPECT_EQ(notices.Params(WM_START_DONE), std::vector<LPARAM>{258});
  EXPECT_EQ(Probe->DevicesStarted.load(), 1);
  EXPECT_TRUE(Sys->GetActive()); // the start stands
}

TEST_F(StartWaitTest, ShortenedDeadlineTimesOut) {
  Device->Stall.store(true);
  Run();
  SetDeviceWaitTries(1); // 200 ms
  TNoticeRecorder notices;
  EXPECT_EQ(WaitDevicesStarted(Sys.get()), 258);
  // A deadline cut to one try still ends with the same timed-out value in WM_START_DONE.
  EXPECT_EQ(notices.Params(WM_START_DONE), std::vector<LPARAM>{258});
}

TEST_F(StartWaitTest, WatchdogReportsAStalledDeviceUntilItRecovers) {
  Device->Stall.store(true);
  Sys->SetHardwareCheckerEnabled(true);
  Sys->SetHardwareCheckerTimeout(100);
  Run();
  // Waits until the device thread is truly inside its stalled update.
  ASSERT_TRUE(WaitProcessingMessages([&] { return Device->Stalled.load(); }, 10000));
  TRecordingHook hook;
  SetDeviceWaitTries(1);
  EXPECT_EQ(WaitDevicesStarted(Sys.get()), 258);
  EXPECT_TRUE(Sys->WatchdogRunning());
  // Each watchdog report starts with this text, naming the device ID and name.
  const std::string prefix =
      Format("!Превышен период: ID=%d, Port, UpdatePeriod=", Device->GetID());
  auto reported = [&] {
    for (const auto &line : hook.Lines())
      if (line.Text.rfind(prefix, 0) == 0)
        return true;
    return false;
  };
  ASSERT_TRUE(WaitProcessingMessages(reported, 10000));
  for (const auto &line : hook.Lines()) {
    if (line.Text.rfind(prefix, 0) != 0)
      continue;
    EXPECT_EQ(line.Number, 2);
    EXPECT_TRUE(line.AlsoLog);
    EXPECT_EQ(line.Sender, Device);
    EXPECT_NE(line.Text.find(", CheckedPeriod="), std::string::npos);
    // The report names the stalled device's own thread.
    EXPECT_NE(line.Text.find(", ThreadID=" + std::to_string(Device->ThreadID()) + ","),
              std::string::npos);
    EXPECT_NE(line.Text.find(", SendCount=0, ReceiveCount=0, ErrorCount=0"), std::string::npos);
  }
  // The report is posted inside the cycle; the cycle's sleep is set after it.
  WaitProcessingMessages([&] { return Sys->LastWatchdogSleepMs() != 0; }, 10000);
  // After a report the watchdog cycle's sleep is 10 ms.
  EXPECT_EQ(Sys->LastWatchdogSleepMs(), 10u);
  EXPECT_FALSE(Sys->HardwareCheckerOK());
  Device->Release.Set();
  Device->Stall.store(false);
  // Once released and no longer stalled, the checker reports OK again.
  EXPECT_TRUE(WaitProcessingMessages([&] { return Sys->HardwareCheckerOK(); }, 10000));
  Sys->StopAll();
  // StopAll also ends the watchdog.
  EXPECT_FALSE(Sys->WatchdogRunning());
}

// ------------------------------------------------------ users in the sink

class UsersTest : public ::testing::Test {
protected:
  void SetUp() override {
    Sys = std::make_unique<TSystemDevice>();
    Users = AddTo<TUsersRoot>(Sys->GetSoftwareRoot(), "Users");
  }
  // With a nonzero id the user keeps that ID and is added through AddChildEx with these flags, as
  // a reread of the users would; otherwise through AddChild.
  TUserObject *AddUser(const std::string &name, const std::string &rights, int32_t id = 0) {
    THWItem *user = new TUserObject(name);
    static_cast<TUserObject *>(user)->SetRIGHTS(rights);
    if (id) {
      user->SetID(id);
      EXPECT_GE(Users->AddChildEx(user, false, true, false, false), 0);
    } else {
      EXPECT_GE(Users->AddChild(user), 0);
    }
    return static_cast<TUserObject *>(user);
  }
  std::unique_ptr<TSystemDevice> Sys;
  THWItem *Users = nullptr;
};

TEST_F(UsersTest, ChangeSinkOrderAndUserNoticesAreCounted) {
  TRecordingWindow window;
  Sys->SetNotifyWindow(&window);
  TProbeItem *probe = AddTo<TProbeItem>(Sys->GetHardwareRoot(), "Probe");
  probe->RecordNotices = true;
  TakeSeq();
  window.Entries.clear();
  THWItem *item = new THWItem("X");
  // Adding to the tags root is operation 0: the probe hears it first and the window last.
  Sys->GetTagsRoot()->AddChild(item);
  // The tree hears of it before the window.
  const std::vector<std::string> seq = TakeSeq();
  ASSERT_GE(seq.size(), 2u);
  EXPECT_EQ(seq.front(), "notify 0");
  EXPECT_EQ(seq.back(), "window 0");
  // Nothing stays pending once forwarded.
  EXPECT_EQ(Sys->PendingNotices(), 0);

  // A user object's notices never reach the window.
  window.Entries.clear();
  TUserObject *user = AddUser("Ivan", "2");
  user->Changed(user, IC_CHANGED);
  EXPECT_TRUE(window.Entries.empty());
  // The user's addition and its Changed call are both counted as pending instead of forwarded.
  EXPECT_EQ(Sys->PendingNotices(), 2);
  // Switching forwarding on again sends one Changed(nil, 1).
  Sys->SetNotifyEnabled(false);
  Sys->SetNotifyEnabled(true);
  // One summary change, WParam 0 and LParam IC_CHANGED, and the pending count is cleared.
  ASSERT_EQ(window.Entries.size(), 1u);
  EXPECT_EQ(window.Entries[0].WParam, 0u);
  EXPECT_EQ(window.Entries[0].LParam, IC_CHANGED);
  EXPECT_EQ(Sys->PendingNotices(), 0);
  Sys->SetNotifyWindow(nullptr);
}

TEST_F(UsersTest, LoginLogoutAndReLoginWhenTheUsersAreReadAnew) {
  TFakeClock clock(At(7, 0, 0));
  TProbeItem *probe = AddTo<TProbeItem>(Sys->GetHardwareRoot(), "Probe");
  probe->RecordNotices = true;
  TUserObject *user = AddUser("Ivan", "64");
  const int32_t id = user->GetID();
  TakeSeq();
  Sys->SetCurrentUser(user, false);
  EXPECT_EQ(Sys->GetCurrentUser(), user);
  EXPECT_EQ(Sys->GetCurrentUserName(), "Ivan");
  // LastUserID keeps the user's ID for a later reread of the users.
  EXPECT_EQ(Sys->LastUserID(), id);
  EXPECT_EQ(Ms(user->LoginTime()), Ms(At(7, 0, 0)));
  EXPECT_TRUE(user->LoginReport());
  // The tree sees a login as operation 4.
  EXPECT_EQ(TakeSeq(), std::vector<std::string>{"notify 4"});
  // The same user again: no new login time; the old one logs off first.
  clock.Advance(60);
  Sys->SetCurrentUser(user, false);
  EXPECT_EQ(Ms(user->LoginTime()), Ms(At(7, 0, 0)));
  EXPECT_EQ(TakeSeq(), (std::vector<std::string>{"notify 2", "notify 4"}));

  // Deleted while logged in: logged out, the ID is kept.
  Users->DeleteChild(user);
  EXPECT_EQ(Sys->GetCurrentUser(), nullptr);
  EXPECT_EQ(Sys->LastUserID(), id);
  // Only the deletion's own notice 2: no log-off notice from inside it.
  const std::vector<std::string> seq = TakeSeq();
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "notify 2"), 1);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "notify 4"), 0);
  // Read anew with the same ID: logged in again, no new login time.
  TUserObject *again = AddUser("Ivan", "64", id);
  EXPECT_EQ(again->GetID(), id);
  EXPECT_EQ(Sys->GetCurrentUser(), again);
  EXPECT_EQ(again->LoginTime(), 0);
  // Another ID is no match.
  TUserObject *other = AddUser("Olena", "64");
  // A user with another ID leaves the current user as it is.
  EXPECT_EQ(Sys->GetCurrentUser(), again);
  // A new user is a new login; forgetting the ID leaves nobody to bring back.
  Sys->SetCurrentUser(other, true);
  // 7:01:00, since the clock was advanced 60 s above.
  EXPECT_EQ(Ms(other->LoginTime()), Ms(At(7, 1, 0)));
  // True as second argument clears LastUserID, so a later user with any ID brings nobody back.
  EXPECT_EQ(Sys->LastUserID(), 0);
  Users->DeleteChild(other);
  EXPECT_EQ(Sys->GetCurrentUser(), nullptr);
  AddUser("Olena", "64", 999);
  EXPECT_EQ(Sys->GetCurrentUser(), nullptr);
}

TEST_F(UsersTest, DestroyedDeviceLogsItsUserOffWhileTheTreeStillRuns) {
  TProbeItem *probe = AddTo<TProbeItem>(Sys->GetHardwareRoot(), "Probe");
  TUserObject *user = AddUser("Ivan", "64");
  Sys->initAll();
  Sys->SetCurrentUser(user, false);
  probe->RecordNotices = true;
  TakeSeq();
  Sys.reset(); // as the next load or the program's end does
  const std::vector<std::string> seq = TakeSeq();
  const auto logOff = std::find(seq.begin(), seq.end(), "notify 2");
  const auto done = std::find(seq.begin(), seq.end(), "done Probe");
  ASSERT_NE(logOff, seq.end());
  ASSERT_NE(done, seq.end());
  EXPECT_LT(logOff, done); // the users database still runs when it hears of it
}

TEST_F(UsersTest, CheckRightAndIsReadOnlyTable) {
  TUserObject *editor = AddUser("Editor", "70"); // 0x46: tasks, settings, editing
  TUserObject *viewer = AddUser("Viewer", "2");
  // Without a users database every case with no user passes; with one and no user only
  // UR_CONFIG_EDIT alone passes, and with UR_TASKS it fails even when Any is set; Any lets the
  // editor pass with one of TASKS and REMOTE.
  struct TCase {
    bool UsersDataBase;
    TUserObject *User;
    int32_t Mask;
    bool Any;
    bool Expected;
  } cases[] = {
      {false, nullptr, UR_TASKS, false, true},
      {false, nullptr, UR_CONFIG_EDIT, false, true},
      {false, nullptr, UR_USERS_ADMIN | UR_TASKS, false, true},
      {true, nullptr, UR_CONFIG_EDIT, false, true},
      {true, nullptr, UR_TASKS, false, false},
      {true, nullptr, UR_CONFIG_EDIT | UR_TASKS, true, false},
      {true, editor, UR_TASKS | UR_SETTINGS, false, true},
      {true, editor, UR_TASKS | UR_REMOTE, false, false},
      {true, editor, UR_TASKS | UR_REMOTE, true, true},
      {true, viewer, UR_CONFIG_EDIT, false, false},
      {false, viewer, UR_CONFIG_EDIT, false, false}, // a user's own rights count
      {false, viewer, UR_TASKS, false, true},
  };
  // The users database is added or deleted only when the next case needs the other state.
  THWItem *db = nullptr;
  for (const TCase &c : cases) {
    if (c.UsersDataBase && !db)
      db = AddTo<THWUsersDataBaser>(Sys->GetSoftwareRoot(), "UsersDB");
    if (!c.UsersDataBase && db) {
      Sys->GetSoftwareRoot()->DeleteChild(db);
      db = nullptr;
    }
    const std::string what = std::to_string(c.UsersDataBase) + " " +
                             (c.User ? c.User->GetName() : "-") + " " + std::to_string(c.Mask);
    // For a given user.
    EXPECT_EQ(Sys->CheckRight(c.Mask, c.Any, c.User), c.Expected) << what;
    // For the current user.
    Sys->SetCurrentUser(c.User, false);
    EXPECT_EQ(Sys->CheckRight(c.Mask, c.Any), c.Expected) << what;
    // Only the viewer, rights "2", is read-only, with or without a users database.
    EXPECT_EQ(Sys->IsReadOnly(), c.User == viewer) << what;
  }
  Sys->SetCurrentUser(nullptr, true);

  // The users database is a direct child of the software root.
  if (db)
    Sys->GetSoftwareRoot()->DeleteChild(db);
  TRecordingHook hook;
  // With none present, false finds nothing silently; true also posts one hook line.
  EXPECT_EQ(Sys->FindUsersDataBaser(false), nullptr);
  EXPECT_EQ(hook.Count(), 0u);
  EXPECT_EQ(Sys->FindUsersDataBaser(true), nullptr);
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_EQ(hook.Lines()[0].Text,
            "Конфігурація не містить компонента THWUsersDataBaser \r- Реєстрація користувачів "
            "неможлива");
  EXPECT_EQ(hook.Lines()[0].Number, 3);
  EXPECT_TRUE(hook.Lines()[0].AlsoLog);
  THWItem *nested = AddTo<THWUsersDataBaser>(Users, "Nested");
  // A database nested under Users is not found: only direct children of the software root count.
  EXPECT_EQ(Sys->FindUsersDataBaser(false), nullptr);
  THWItem *direct = AddTo<THWUsersDataBaser>(Sys->GetSoftwareRoot(), "Direct");
  EXPECT_EQ(Sys->FindUsersDataBaser(false), direct);
  (void)nested;
}

// The system device's worker holds the software root's list lock through its
// pass, and a tag write of that pass waits for the GUI thread; the lookup
// that every rights check of the GUI thread makes must not wait for it.
TEST_F(UsersTest, UsersDatabaseLookupTakesNoListLock) {
  THWItem *db = AddTo<THWUsersDataBaser>(Sys->GetSoftwareRoot(), "UsersDB");
  std::atomic<bool> held{false}, release{false}, done{false};
  std::thread pass([&] {
    // Holds the software root's child list lock on another thread, as the worker's pass does.
    std::lock_guard<TItemList> guard(Sys->GetSoftwareRoot()->Children());
    held = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  THWItem *found = nullptr;
  std::thread asker([&] {
    found = Sys->FindUsersDataBaser(false);
    done = true;
  });
  // Gives the lookup about 2 s while the lock is still held.
  for (int i = 0; i < 2000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load());
  // Released only after the check, so a lookup that waited for the lock would have failed the
  // expectation first.
  release = true;
  pass.join();
  asker.join();
  EXPECT_EQ(found, db);
  Sys->GetSoftwareRoot()->DeleteChild(db);
}

TEST_F(UsersTest, ItemRightsForTheCurrentOrAGivenUser) {
  TUserObject *member = AddUser("Member", "2");
  TUserObject *stranger = AddUser("Stranger", "2");
  THWItem *group = new TGroupObject("Operators");
  Users->AddChild(group);
  THWItem *ref = new TUserRefObject("Member");
  group->AddChild(ref);
  // The group refers to Member alone and owns the item.
  static_cast<TUserRefObject *>(ref)->SetUserRef(member);
  THWItem *item = AddTo<TProbeItem>(Sys->GetTagsRoot(), "Valve");
  item->SetOwnedUser(group);
  ASSERT_EQ(item->GetOwnedUser(), group);
  TRecordingHook hook;
  // The first argument decides whether a refusal is reported: the refused stranger call with false
  // posts nothing, the refused null-user call with true posts one line.
  EXPECT_TRUE(item->CheckRights(true, member));
  EXPECT_FALSE(item->CheckRights(false, stranger));
  EXPECT_EQ(hook.Count(), 0u);
  EXPECT_FALSE(item->CheckRights(true, nullptr));
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_EQ(hook.Lines()[0].Text, "Недостатньо прав для зміни об'єкта\r'Valve'");
  // The one-argument form asks for the current user.
  EXPECT_FALSE(item->CheckRights(false));
  Sys->SetCurrentUser(member, false);
  EXPECT_TRUE(item->CheckRights(false));
  EXPECT_FALSE(item->CheckRights(false, stranger));
  Sys->SetCurrentUser(nullptr, true);
}

TEST_F(UsersTest, ReadOnlyByteOfTheSavingUser) {
  TUserObject *viewer = AddUser("Viewer", "2");
  Sys->SetCurrentUser(viewer, false);
  EXPECT_TRUE(Sys->IsReadOnly());
  TMemoryStream stream;
  Sys->WriteExtra(&stream);
  const std::string bytes = stream.Bytes();
  ASSERT_FALSE(bytes.empty());
  // The last byte WriteExtra writes is 1 for a read-only current user and 0 otherwise.
  EXPECT_EQ(bytes.back(), '\x01');
  Sys->SetCurrentUser(nullptr, false);
  TMemoryStream again;
  Sys->WriteExtra(&again);
  EXPECT_EQ(again.Bytes().back(), '\x00');
}

// ---------------------------------------------------------- init, lang

TEST(SystemDeviceRun, InitAllAnnouncesInitialisesAndClearsModified) {
  TSystemDevice sys;
  // The processors the test started with: applied, and nothing changes.
  sys.SetProcessAffinityMask(
      TSystemDevice::TProcessorMasksSet::fromInt(static_cast<int>(os::SystemAffinityMask())));
  TProbeItem *probe = AddTo<TProbeItem>(sys.GetHardwareRoot(), "Probe");
  EXPECT_TRUE(sys.Modified());
  TNoticeRecorder notices;
  // Writes the notices into the trail, so their order relative to the items' Init can be checked.
  notices.OnNotice = [](TMessage &m) {
    if (m.Msg == WM_INIT_ALL)
      Seq("WM_INIT_ALL " + std::to_string(m.LParam));
  };
  TakeSeq();
  sys.initAll();
  // WM_INIT_ALL with LParam 0 before the items' Init and 1 after it.
  EXPECT_EQ(TakeSeq(), (std::vector<std::string>{"WM_INIT_ALL 0", "init Probe", "WM_INIT_ALL 1"}));
  EXPECT_TRUE(probe->SawInitialising);
  EXPECT_FALSE(sys.Initialising());
  EXPECT_FALSE(sys.Modified());
  EXPECT_TRUE(probe->Initialised());
  EXPECT_NE(sys.SystemAffinityMask().toInt(), 0);

  // An error is logged and not passed on; the steps after it do not run.
  probe->RaiseInInit = true;
  sys.SetModified(true);
  EXPECT_NO_THROW(sys.initAll());
  // Only the opening notice and the failing Init: no WM_INIT_ALL 1, and Modified stays set.
  EXPECT_EQ(TakeSeq(), (std::vector<std::string>{"WM_INIT_ALL 0", "init Probe"}));
  EXPECT_TRUE(sys.Modified());
  EXPECT_FALSE(sys.Initialising());
  EXPECT_NE(LogText().find("TSystemDevice.initAll: init failed"), std::string::npos);
}

TEST(SystemDeviceRun, ProjectLangAndIDReinitialiseTheTagRootsInOrder) {
  TSystemDevice sys;
  // The five roots whose children are reinitialised, in this order.
  THWItem *const roots[] = {sys.GetTagsRoot(), sys.GetAccocLabRoot(), sys.GetManualCtrlRoot(),
                            sys.GetReceptsRoot(), sys.GetTrandsRoot()};
  const char *const names[] = {"tags", "labels", "remote", "settings", "trends"};
  for (int i = 0; i < 5; ++i)
    AddTo<TProbeItem>(roots[i], names[i]);
  // A hardware child that a language change leaves alone.
  AddTo<TProbeItem>(sys.GetHardwareRoot(), "hardware");
  TRecordingWindow window;
  sys.SetNotifyWindow(&window);
  std::vector<std::string> expected;
  for (const char *n : names)
    expected.push_back(std::string("done ") + n);
  for (const char *n : names)
    expected.push_back(std::string("init ") + n);
  // Done for all five in order, then Init for all five, then one window change whose LParam is 1.
  expected.push_back("window 1");

  TakeSeq();
  sys.SetProjectLang(TSystemDevice::EN);
  EXPECT_EQ(sys.ProjectLang(), TSystemDevice::EN);
  EXPECT_EQ(TakeSeq(), expected);
  ASSERT_FALSE(window.Entries.empty());
  // The closing change names the system device.
  EXPECT_EQ(window.Entries.back().WParam, ObjectParam(&sys));
  EXPECT_EQ(window.Entries.back().LParam, IC_CHANGED);
  // The same value: nothing.
  sys.SetProjectLang(TSystemDevice::EN);
  EXPECT_TRUE(TakeSeq().empty());
  // A new project ID runs the same sequence.
  sys.SetProjectID(12);
  EXPECT_EQ(TakeSeq(), expected);
  EXPECT_EQ(ReadProjectLang(&sys), "EN");

  // While a tree is read: only stored.
  const bool was = SetTreeLoading(true);
  sys.SetProjectLang(TSystemDevice::UA);
  sys.SetProjectID(13);
  SetTreeLoading(was);
  EXPECT_EQ(sys.ProjectLang(), TSystemDevice::UA);
  EXPECT_EQ(sys.ProjectID(), 13);
  EXPECT_TRUE(TakeSeq().empty());
  sys.SetNotifyWindow(nullptr);
}

// --------------------------------------------------------------- replay

TEST(SystemDeviceReplay, SpeedPauseAndHandlers) {
  TFakeClock clock(At(12, 0, 0));
  TSystemDevice sys;
  int starts = 0, stops = 0, ticks = 0;
  bool tickDuringSwitch = false;
  // Counts starts, stops and ticks; the tick records whether it ran during a mode switch.
  sys.SetOnReplayStart([&] {
    ++starts;
    sys.GetCurrentTime(); // switching: marshals no tick
  });
  sys.SetOnReplayStop([&] { ++stops; });
  sys.SetOnReplayTick([&] {
    ++ticks;
    tickDuringSwitch |= sys.ReplaySwitching();
  });
  // Off: both replay clocks follow the real time.
  clock.Advance(5);
  // With replay off, current and replay time both follow the fake clock: 12:00:05 after 5 s.
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(12, 0, 5)));
  EXPECT_EQ(Ms(sys.ReplayTime()), Ms(At(12, 0, 5)));
  EXPECT_EQ(Ms(sys.ReplayRealStart()), Ms(At(12, 0, 5)));
  EXPECT_EQ(ticks, 0);

  sys.SetReplayMode(true);
  // The second call is ignored: one start.
  sys.SetReplayMode(true);
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(sys.ReplaySwitching());
  // A seek, then speed 2: two seconds per real second.
  sys.SetReplayClock(At(6, 0, 0), At(12, 0, 5));
  sys.SetReplaySpeed(2);
  clock.Advance(1);
  // One real second at speed 2 gives 6:00:02; three more give 4 × 2 = 8 s, so 6:00:08.
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(6, 0, 2)));
  clock.Advance(3);
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(6, 0, 8)));
  // One tick for each GetCurrentTime read while replaying and not paused.
  EXPECT_EQ(ticks, 2);
  // Paused: it stands still and no tick runs.
  sys.SetReplayPaused(true);
  clock.Advance(10);
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(6, 0, 8)));
  EXPECT_EQ(ticks, 2);
  sys.SetReplayPaused(false);
  clock.Advance(1);
  // The 10 paused seconds are not counted: one more real second at speed 2 moves 6:00:08 to
  // 6:00:10.
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(6, 0, 10)));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(tickDuringSwitch);
  // A failing handler is logged; the time is still given.
  sys.SetOnReplayTick([] { throw std::runtime_error("tick failed"); });
  clock.Advance(1);
  // 6:00:10 + 2 s = 6:00:12, though the handler threw.
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(At(6, 0, 12)));
  EXPECT_NE(LogText().find("OnReplayTick: tick failed"), std::string::npos);

  sys.SetReplayMode(false);
  sys.SetReplayMode(false);
  EXPECT_EQ(stops, 1);
  // Off again, the current time is the real one.
  EXPECT_EQ(Ms(sys.GetCurrentTime()), Ms(clock.Now.load()));
}

TEST(SystemDeviceReplay, FourWorkersReadingTheClockKeepOneTickPendingAndNoReentry) {
  TSystemDevice sys;
  std::atomic<int> running{0}, maxRunning{0}, calls{0}, nested{0};
  std::atomic<bool> outsideGUI{false};
  // Tracks how many handler calls overlap, whether any ran off the GUI thread, and whether a read
  // inside the handler made another tick.
  sys.SetOnReplayTick([&] {
    const int now = running.fetch_add(1) + 1;
    int seen = maxRunning.load();
    // Raises maxRunning to now unless it is already higher; on failure compare_exchange_weak
    // reloads seen.
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    if (!IsGUIThread())
      outsideGUI.store(true);
    calls.fetch_add(1);
    const int before = calls.load();
    sys.GetCurrentTime(); // inside the handler: no tick
    if (calls.load() != before)
      nested.fetch_add(1);
    // The short sleep widens the window in which a second call could overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running.fetch_sub(1);
  });
  sys.SetReplayMode(true);
  constexpr int kWorkers = 4, kReads = 300;
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kReads; ++i)
        sys.GetCurrentTime();
      done.fetch_add(1);
    });
  // Ticks run on the GUI thread, so messages are pumped here while the workers read, for up to 60
  // s.
  EXPECT_TRUE(WaitProcessingMessages([&] { return done.load() == kWorkers; }, 60000));
  for (auto &t : workers)
    t.join();
  EXPECT_GE(calls.load(), 1);
  // Fewer calls than reads: while a tick is pending, the workers' reads add no other.
  EXPECT_LT(calls.load(), kWorkers * kReads);
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_EQ(nested.load(), 0);
  EXPECT_FALSE(outsideGUI.load());
  sys.SetReplayMode(false);
}

// ------------------------------------------------------- names, address

TEST(SystemDeviceRun, DataBaseURLFromTheFirstHistoryDatabase) {
  TSystemDevice sys;
  // With no history database, localhost.
  EXPECT_EQ(sys.GetDataBaseURL(), "http://localhost");
  sys.SetHttpPort(8080);
  auto *nested = AddTo<THWDataBaser>(sys.GetHardwareRoot(), "Elsewhere");
  nested->ServerName = "other:3050";
  // A database under the hardware root is not used.
  EXPECT_EQ(sys.GetDataBaseURL(), "http://localhost");
  auto *db = AddTo<THWDataBaser>(sys.GetSoftwareRoot(), "History");
  db->ServerName = "histhost:3050";
  AddTo<THWDataBaser>(sys.GetSoftwareRoot(), "Second")->ServerName = "second:3050";
  // The first one under the software root: its host with the HTTP port, its own 3050 dropped;
  // Second is ignored.
  EXPECT_EQ(sys.GetDataBaseURL(), "http://histhost:8080");
  db->ServerName = "barehost";
  sys.SetHttpPort(80);
  // A host without a port gets the HTTP port appended.
  EXPECT_EQ(sys.GetDataBaseURL(), "http://barehost:80");
}

TEST(SystemDeviceRun, FactoryNameFromThePlantList) {
  ASSERT_NE(FactoryList, nullptr);
  FactoryList->Clear();
  EXPECT_EQ(GetFactoryName(), "UNKNOW_FACTORY_NAME"); // no plant-list resource here
  TStringList lines;
  // The unindented line North becomes the plant name; the indented line belongs to it.
  lines.SetText("North\n\tcaption=North plant\nSouth\n");
  int index = 0;
  ParseFactoryList(nullptr, nullptr, lines, true, index);
  EXPECT_EQ(GetFactoryName(), "North");
  FactoryList->Clear();
}

// -------------------------------------------------- default password

std::string InflateBytes(const std::string &bytes) {
  TMemoryStream s(bytes);
  // ReadProjectRecordBytes gives the record's content, so it can be searched as text.
  return ReadProjectRecordBytes(&s);
}

TEST(SystemDeviceRun, DefaultUserPasswordIsKeptAsAHash) {
  TSystemDevice sys;
  sys.SetDefaultUserPassword("пароль");
  // The getter and the property show eight asterisks, never the password.
  EXPECT_EQ(sys.GetDefaultUserPassword(), "********");
  EXPECT_EQ(sys.property("DefaultUserPassword").toString(), QString("********"));
  const std::string hash = sys.DefaultUserPasswordStore().Stored();
  // The stored text begins with "$y$".
  EXPECT_EQ(hash.rfind("$y$", 0), 0u);
  EXPECT_TRUE(sys.DefaultUserPasswordStore().Matches("пароль", false));
  // The project file holds the hash, never the clear text.
  TMemoryStream saved;
  SaveProjectRecord(&saved, &sys);
  const std::string record = InflateBytes(saved.Bytes());
  EXPECT_EQ(record.find("пароль"), std::string::npos);
  EXPECT_NE(record.find(hash), std::string::npos);
  // Read back, the hash is kept as it is.
  TMemoryStream source(saved.Bytes());
  std::unique_ptr<THWItem> item(LoadProjectRecord(&source, nullptr));
  auto *loaded = dynamic_cast<TSystemDevice *>(item.get());
  ASSERT_NE(loaded, nullptr);
  // Loading keeps the stored hash unchanged.
  EXPECT_EQ(loaded->DefaultUserPasswordStore().Stored(), hash);
  // A mask read back from an old file is no password.
  sys.SetDefaultUserPassword("******");
  // Six asterisks block the store instead of becoming a password.
  EXPECT_TRUE(sys.DefaultUserPasswordStore().Blocked());
  EXPECT_FALSE(sys.DefaultUserPasswordStore().Matches("******", false));
  sys.SetDefaultUserPassword("");
  // An empty password clears it: the getter gives an empty string.
  EXPECT_EQ(sys.GetDefaultUserPassword(), "");
}

#include "HWSystemDeviceRun_test.moc"
