// The system device at run time: initialisation, the run lock, start and
// stop, the update pass with the archive schedule and the clock tick, the
// archiving and watchdog threads, the start wait, the current user and the
// rights check, the replay clock, re-initialisation for a new project
// identity, the database address and the handler of unhandled exceptions.
// The item side (settings, IDs, the change sink, files) is HWSystemDevice.cpp.
#include "engine/HWSystemDevice.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "items/HWNoticeIndex.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "net/FactoryParser.h"
#include "net/HWUtilsDownload.h"
#include "net/HWUtilsSockets.h"
#include "system/NamedSemaphore.h"
#include "system/PlatformOS.h"

#include <QVariant>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cxxabi.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

std::atomic<TArchiveHook> ArchiveStartHook{nullptr};
std::atomic<TArchiveHook> ArchiveEndHook{nullptr};
std::atomic<TArchiveItemsProc> ArchiveItemsProc{&ArchiveItems};
std::atomic<bool> ReplayPlaying{false};

namespace {

constexpr double kOneMinute = 1.0 / 1440;
constexpr int kAuxWaitMs = 200;
constexpr int kWatchdogWaitTries = 10; // 10 x 200 ms
constexpr int64_t kLeftRunningLogMs = 20000;
constexpr size_t kMaxStartEvents = 100;
constexpr size_t kMaxExceptionText = 2048; // characters

// The next whole hour after t.
TDateTime NextWholeHour(TDateTime t) {
  return (std::floor(t * 24 + 1e-9) + 1) / 24;
}

// t with its seconds and milliseconds dropped, t first taken to the nearest
// millisecond (so 10:29:59.9999999 from adding periods is 10:30:00).
TDateTime CutToWholeMinutes(TDateTime t) {
  const double ms = std::nearbyint(t * MSecsPerDay);
  return std::floor(ms / 60000.0) * 60000.0 / MSecsPerDay;
}

// At most max characters (code points) of a UTF-8 text.
std::string CutCharacters(const std::string &text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max)
        return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::string Demangled(const char *name) {
  int status = 0;
  char *demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && demangled ? demangled : name;
  std::free(demangled);
  return result;
}

// Runs a handler in the GUI thread (directly when already there); an error
// is logged under what.
void RunInGUIThread(const std::function<void()> &handler, const char *what) {
  try {
    if (IsGUIThread())
      handler();
    else
      SyncCallMethod(TThreadMethod(handler));
  } catch (...) {
    WriteLog(std::string(what) + ": " + ExceptionMessage(std::current_exception()));
  }
}

// Whether every event is set, after waiting up to ms for the first one that
// is not.
bool WaitAllEvents(const std::vector<Event *> &events, int ms) {
  for (Event *e : events)
    if (!e->IsSet()) {
      e->Wait(ms);
      break;
    }
  for (Event *e : events)
    if (!e->IsSet())
      return false;
  return true;
}

// ---- the application's exception handler slot
std::mutex gHandlerLock;
TApplicationExceptionHandler gHandler;
const void *gHandlerOwner = nullptr;

void DefaultExceptionAction(const std::exception_ptr &error) {
  const std::string text = ExceptionMessage(error);
  WriteLogWithStack("Unhandled exception: " + text);
  CoreErrorBox(text);
}

} // namespace

// ------------------------------------------------------- exception handling
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler, const void *owner) {
  TApplicationExceptionHandler old;
  std::lock_guard<std::mutex> g(gHandlerLock);
  old = std::move(gHandler); // freed after the lock is left
  gHandler = std::move(handler);
  gHandlerOwner = owner;
}

TApplicationExceptionHandler GetApplicationExceptionHandler() {
  std::lock_guard<std::mutex> g(gHandlerLock);
  return gHandler;
}

const void *ApplicationExceptionHandlerOwner() {
  std::lock_guard<std::mutex> g(gHandlerLock);
  return gHandlerOwner;
}

bool DeliverEventGuarded(QObject *receiver, const std::function<bool()> &deliver) {
  try {
    return deliver();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      if (TApplicationExceptionHandler handler = GetApplicationExceptionHandler())
        handler(receiver, error);
      else
        DefaultExceptionAction(error);
    } catch (...) {
      WriteLog("Exception handler failed: " + ExceptionMessage(std::current_exception()));
    }
    return false;
  }
}

TScadaApplication::TScadaApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TScadaApplication::notify(QObject *receiver, QEvent *event) {
  return DeliverEventGuarded(receiver, [&] { return QApplication::notify(receiver, event); });
}

void TSystemDevice::SetShowExceptionDlg(bool value) {
  if (value == FShowExceptionDlg)
    return;
  FShowExceptionDlg = value;
  if (value) {
    if (ApplicationExceptionHandlerOwner() == this)
      SetApplicationExceptionHandler(FSavedExceptionHandler, FSavedExceptionHandlerOwner);
    return;
  }
  if (!FSavedExceptionHandler && ApplicationExceptionHandlerOwner() != this) {
    FSavedExceptionHandler = GetApplicationExceptionHandler();
    FSavedExceptionHandlerOwner = ApplicationExceptionHandlerOwner();
  }
  SetApplicationExceptionHandler(
      [this](QObject *sender, const std::exception_ptr &error) { HandleException(sender, error); },
      this);
}

void TSystemDevice::HandleException(QObject *sender, const std::exception_ptr &error) {
  if (!error)
    return;
  try {
    std::rethrow_exception(error);
  } catch (const EUserPasswordRestriction &e) {
    if (IsGUIThread())
      if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    PostHookMessage(e.what(), 3, sender, true);
  } catch (const std::exception &e) {
    WriteLogWithStack(
        CutCharacters(Demangled(typeid(e).name()) + ": " + e.what(), kMaxExceptionText));
  } catch (...) {
    const std::type_info *type = abi::__cxa_current_exception_type();
    WriteLogWithStack(
        CutCharacters((type ? Demangled(type->name()) : std::string("?")) + ": unknown exception",
                      kMaxExceptionText));
  }
}

// ------------------------------------------------------------ the threads
TSystemDevice::~TSystemDevice() {
  // A device held outside a parent's list (no destroying delete) may still
  // run its worker: it reads this object, so it ends first.
  if (FThreadHandle) {
    try {
      TVDevice::Stop();
      THWItem::KillThread();
    } catch (...) {
    }
  }
  try {
    SetCurrentUser(nullptr, false);
  } catch (...) {
  }
  std::vector<std::unique_ptr<TAuxThread>> threads;
  {
    std::lock_guard<std::mutex> g(FThreadsLock);
    if (FArchiveThread)
      threads.push_back(std::move(FArchiveThread));
    if (FWatchdogThread)
      threads.push_back(std::move(FWatchdogThread));
    for (auto &t : FLeftRunning)
      threads.push_back(std::move(t));
    FLeftRunning.clear();
  }
  // They read the tree: it is freed only after they ended.
  for (auto &t : threads) {
    t->RequestStop();
    while (!WaitProcessingMessages([&] { return t->Finished.IsSet(); }, kLeftRunningLogMs))
      WriteLog("TSystemDevice: waiting for an archiving or watchdog thread to end");
    if (t->Thread.joinable())
      t->Thread.join();
  }
  if (ApplicationExceptionHandlerOwner() == this)
    SetApplicationExceptionHandler(FSavedExceptionHandler, FSavedExceptionHandlerOwner);
}

bool TSystemDevice::EndAuxThread(std::unique_ptr<TAuxThread> &thread, int tries, int waitMs) {
  thread->RequestStop();
  for (int i = 0; i < tries; ++i) {
    if (IsGUIThread())
      ProcessMessages();
    if (thread->Finished.Wait(waitMs) == Event::WaitObject0) {
      thread->Thread.join();
      return true;
    }
  }
  return false;
}

bool TSystemDevice::ArchiveThreadRunning() const {
  std::lock_guard<std::mutex> g(FThreadsLock);
  return FArchiveThread && !FArchiveThread->Finished.IsSet();
}

bool TSystemDevice::WatchdogRunning() const {
  std::lock_guard<std::mutex> g(FThreadsLock);
  return FWatchdogThread && !FWatchdogThread->Finished.IsSet();
}

void ArchiveItems(THWItem *item, TArchiveContext &context) {
  if (!item || (context.Stop && context.Stop->load()))
    return;
  try {
    item->Archive(context.Statement, context.Moment);
  } catch (...) {
    if (context.Errors++ == 0)
      context.FirstError = item->GetName() + ": " + ExceptionMessage(std::current_exception());
  }
  std::lock_guard<TItemList> guard(item->Children());
  for (int i = 0; i < item->GetChildCount(); ++i) {
    if (context.Stop && context.Stop->load())
      return;
    ArchiveItems(item->GetChild(i), context);
  }
}

void TSystemDevice::ArchiveThreadProc(TAuxThread &thread, TDateTime moment) {
  TArchiveContext context;
  context.Moment = moment;
  context.Stop = &thread.StopRequested;
  try {
    if (TArchiveHook start = ArchiveStartHook.load())
      start(context.Statement);
    TArchiveItemsProc walk = ArchiveItemsProc.load();
    (walk ? walk : &ArchiveItems)(GetTagsRoot(), context);
  } catch (...) {
    WriteLog("ArchiveThreadProc: " + ExceptionMessage(std::current_exception()));
  }
  try {
    if (TArchiveHook end = ArchiveEndHook.load())
      end(context.Statement);
  } catch (...) {
    WriteLog("ArchiveThreadProc: " + ExceptionMessage(std::current_exception()));
  }
  if (context.Errors > 0)
    WriteLog(
        Format("ArchiveThreadProc: %d items failed, first %s", context.Errors, context.FirstError));
}

void TSystemDevice::StartArchivePass(TDateTime moment) {
  std::lock_guard<std::mutex> g(FThreadsLock);
  // Stop clears the active flag before it takes this lock: no pass starts
  // after it looked for one.
  if (!GetActive())
    return;
  if (FArchiveThread) {
    if (!FArchiveThread->Finished.IsSet())
      return; // the last pass still runs: this moment is skipped
    FArchiveThread->Thread.join();
    FArchiveThread.reset();
  }
  auto thread = std::make_unique<TAuxThread>();
  TAuxThread &state = *thread;
  thread->Thread = std::thread([this, &state, moment] {
    os::SetThreadNice(os::ThreadNice() - 1); // above normal; refused without the privilege
    ArchiveThreadProc(state, moment);
    state.Finished.Set();
  });
  FArchiveThread = std::move(thread);
}

void CheckDeviceTimes(THWItem *item, uint32_t limitMs, bool &ok) {
  if (!item)
    return;
  // No child lock, as the engine's own walks: a worker hung in a child's
  // pass holds its parent's lock, and that is the device to report. The
  // tree below a running configuration does not change.
  const std::vector<THWItem *> children = item->Children().Items();
  for (THWItem *child : children) {
    if (!child)
      continue;
    auto *device = dynamic_cast<TVDevice *>(child);
    if (device && device->Enabled() && device->GetActive()) {
      const int64_t elapsed = GetTickMs() - device->PeriodStart();
      const uint32_t period = device->UpdatePeriod();
      if ((elapsed > 0 && static_cast<uint64_t>(elapsed) > limitMs) || period > limitMs) {
        PostHookMessage(Format("!Превышен период: ID=%d, %s, UpdatePeriod=%d, CheckedPeriod=%d, "
                               "ThreadID=%d, SendCount=%d, ReceiveCount=%d, ErrorCount=%d",
                               device->GetID(), device->GetName(), period, elapsed,
                               device->ThreadID(), device->SendCount(), device->ReceiveCount(),
                               device->ErrorCount()),
                        2, device, true);
        ok = false;
      }
    }
    CheckDeviceTimes(child, limitMs, ok);
  }
}

void TSystemDevice::WatchdogThreadProc(TAuxThread &thread) {
  const int timeout = HardwareCheckerTimeout();
  const uint32_t limit = static_cast<uint32_t>(timeout);
  while (GetActive() && !thread.StopRequested.load()) {
    try {
      // The roots without the child lock: this device's own worker holds it
      // while it polls, perhaps in the very device that stalls.
      THWItem *hardware = nullptr, *software = nullptr;
      for (THWItem *root : std::vector<THWItem *>(Children().Items())) {
        if (!root)
          continue;
        if (!hardware && root->ClassType()->InheritsFrom(&THardwareRoot::StaticClass()))
          hardware = root;
        else if (!software && root->ClassType()->InheritsFrom(&TSoftwareRoot::StaticClass()))
          software = root;
      }
      bool ok = true;
      CheckDeviceTimes(hardware, limit, ok);
      CheckDeviceTimes(software, limit, ok);
      FHardwareCheckerOK.store(ok);
    } catch (...) {
      // The rest of the cycle is skipped; the last result stands.
      WriteLog("WatchdogThreadProc: " + ExceptionMessage(std::current_exception()));
    }
    const uint32_t sleep = limit / 10;
    FLastWatchdogSleep.store(sleep);
    for (int i = 0; i < 10 && GetActive() && !thread.StopRequested.load(); ++i)
      thread.StopEvent.Wait(std::max<uint32_t>(sleep, 1)); // never a busy loop
  }
}

void TSystemDevice::StopWatchdog() {
  std::unique_ptr<TAuxThread> old;
  {
    std::lock_guard<std::mutex> g(FThreadsLock);
    old = std::move(FWatchdogThread);
  }
  if (!old || EndAuxThread(old, kWatchdogWaitTries, kAuxWaitMs))
    return;
  WriteLog("TSystemDevice: the watchdog thread did not end; left running");
  std::lock_guard<std::mutex> g(FThreadsLock);
  FLeftRunning.push_back(std::move(old));
}

void TSystemDevice::RestartWatchdog() {
  StopWatchdog();
  std::lock_guard<std::mutex> g(FThreadsLock);
  auto thread = std::make_unique<TAuxThread>();
  TAuxThread &state = *thread;
  thread->Thread = std::thread([this, &state] {
    os::SetThreadNice(os::ThreadNice() - 1); // above normal; refused without the privilege
    try {
      WatchdogThreadProc(state);
    } catch (...) {
    }
    state.Finished.Set();
  });
  FWatchdogThread = std::move(thread);
}

// ------------------------------------------------------------ life cycle
void TSystemDevice::initAll() {
  FInitialising.store(true);
  try {
    const uint32_t mask = static_cast<uint32_t>(FProcessAffinityMask.toInt());
    if (mask != 0)
      os::SetProcessAffinity(mask); // a refusal leaves the affinity as it was
    FSystemAffinityMask = TProcessorMasksSet::fromInt(static_cast<int>(os::SystemAffinityMask()));
    NotifyListeners(ObjectParam(this), WM_INIT_ALL, 0);
    THWItem::initAll();
    NotifyListeners(ObjectParam(this), WM_INIT_ALL, 1);
    SetModified(false);
  } catch (...) {
    WriteLogWithStack("TSystemDevice.initAll: " + ExceptionMessage(std::current_exception()));
  }
  // Cleared on every way out: the label reload waits for it.
  FInitialising.store(false);
}

void TSystemDevice::DoneAll() {
  PostToAllForms(ObjectParam(this), WM_DONE_BEGIN, 0);
  THWItem::DoneAll();
  PostToAllForms(ObjectParam(this), WM_DONE_END, 0);
}

void TSystemDevice::StartAll() {
  // A restart stops first, before the run lock is looked at: the stop
  // releases it.
  if (GetActive())
    StopAll();
  if (FRuntimeMode && !FRunLock) {
    const std::string file = ExtractFileName(FFileName);
    // Exclusive and without waiting, in one step: of two copies starting
    // together only one gets it. A crashed holder leaves nothing behind.
    auto lock = std::make_unique<TExclusiveNamedSemaphore>("Global\\Semaphore_" + ProgramName +
                                                           "_run_" + file);
    if (lock->Held()) {
      FRunLock = std::move(lock);
    } else if (lock->Busy()) {
      const std::string text = Format("Конфігурація %s вже виконується іншим додатком", file);
      WriteLog(" ! " + text);
      PostHookMessage(text, 2, this, true);
      return;
    } else {
      // The lock file cannot be made at all: run unguarded, as without one.
      WriteLog("TSystemDevice.StartAll: run lock not taken: " + lock->ErrorText());
    }
  }
  if (!FindUsersDataBaser(false))
    WriteLog("Конфігурація не містить компонента THWUsersDataBaser - права користувачів не "
             "перевіряються");
  THWItem::StartAll();
}

void TSystemDevice::Start() {
  if (!GetActive()) {
    const TDateTime now = GetCurrentTime();
    // Without the time offset: StartTime adds it.
    FStartMoment.store(SystemLocalNow());
    FWorkTime.store(0);
    WriteLog(Format("+++ старт [pid=%d]", static_cast<int>(getpid())));
    double period = ArchivatePeriod2();
    if (!(period >= kOneMinute)) {
      period = kOneMinute;
      SetArchivatePeriod2(period);
    }
    // The last moment on the period's grid, counted back from the next whole
    // hour, that is not later than now.
    TDateTime next = NextWholeHour(now);
    while (now < next)
      next -= period;
    FNextArchiveMoment.store(next);
    FNextTickTime.store(SystemTickMs());
  }
  TVDevice::Start();
}

void TSystemDevice::update() {
  if (GetActive()) {
    const TDateTime now = GetCurrentTime();
    const TDateTime due = FNextArchiveMoment.load() + ArchivatePeriod2();
    // One period per pass: after a pause the schedule catches up step by step.
    if (now >= due) {
      const TDateTime next = CutToWholeMinutes(due);
      FNextArchiveMoment.store(next);
      StartArchivePass(next);
    }
    const uint64_t tick = SystemTickMs();
    if (FNextTickTime.load() <= tick) {
      FNextTickTime.store(tick + static_cast<uint64_t>(std::max(0, TimerInterval())));
      FTickCounter.fetch_add(1);
      SyncCallMethod(this, &TSystemDevice::SendClockTick);
      StopRequestEvent().Wait(2);
    }
    FWorkTime.store(now - GetStartTime());
  }
  TVDevice::update();
}

void TSystemDevice::SendClockTick() {
  NotifyClockListeners(static_cast<WPARAM>(static_cast<uint32_t>(FTickCounter.load())));
}

void TSystemDevice::Stop() {
  const bool wasActive = GetActive();
  if (wasActive)
    PostToAllForms(ObjectParam(GetCurrentSysRoot()), WM_STOP_BEGIN, 0);
  TVDevice::Stop();
  if (!wasActive || GetActive())
    return;
  std::unique_ptr<TAuxThread> archive;
  {
    std::lock_guard<std::mutex> g(FThreadsLock);
    archive = std::move(FArchiveThread);
  }
  if (archive && !EndAuxThread(archive, DeviceWaitTries(), kAuxWaitMs)) {
    // Kept as the running pass: no new one starts before it ended.
    WriteLog("TSystemDevice: the archiving thread did not end; left running");
    std::lock_guard<std::mutex> g(FThreadsLock);
    FArchiveThread = std::move(archive);
  }
  StopWatchdog();
  WriteLog(Format("--- стоп [pid=%d]", static_cast<int>(getpid())));
  FRunLock.reset();
}

void TSystemDevice::KillThread() {
  THWItem::KillThread();
  PostToAllForms(ObjectParam(this), WM_STOP_DONE, 0);
}

void CollectStartEvents(THWItem *item, std::vector<Event *> &events) {
  if (!item || events.size() >= kMaxStartEvents)
    return;
  if (auto *device = dynamic_cast<TVDevice *>(item);
      device && device->Enabled() && device->HasOwnThread())
    events.push_back(&device->FirstUpdateEvent());
  const std::vector<THWItem *> children = item->Children().Items();
  for (THWItem *child : children)
    CollectStartEvents(child, events);
}

int WaitDevicesStarted(TSystemDevice *sys) {
  if (!sys || !sys->GetActive())
    return 0;
  std::vector<Event *> events;
  CollectStartEvents(sys, events);
  const uint64_t deadline = SystemTickMs() + static_cast<uint64_t>(DeviceWaitTries()) * 200;
  // Lowered only when it can be put back: an unprivileged thread cannot
  // raise its priority again.
  const int savedNice = os::ThreadNice();
  const bool lowered = os::MaySetThreadNice(savedNice, 19) && os::SetThreadNice(19);
  int result = 0;
  int64_t lastProgress = -1;
  if (!events.empty())
    result = Event::WaitTimeout;
  while (!events.empty() && SystemTickMs() <= deadline) {
    if (WaitAllEvents(events, 1)) {
      result = Event::WaitObject0;
      break;
    }
    if (!sys->GetActive())
      break;
    const int64_t progress =
        ((static_cast<int64_t>(SystemTickMs()) - static_cast<int64_t>(deadline) + 60000) * 10) /
        60000;
    if (progress != lastProgress) {
      lastProgress = progress;
      NotifyListeners(ObjectParam(sys), WM_START_PROGRESS, static_cast<LPARAM>(progress));
    }
    if (IsGUIThread())
      for (int i = 0; i < 11; ++i)
        ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (lowered)
    os::SetThreadNice(savedNice);
  NotifyListeners(ObjectParam(sys), WM_START_DONE, static_cast<LPARAM>(result));
  sys->Notify(TNotifyItem(sys), IN_DEVICES_STARTED);
  if (sys->HardwareCheckerEnabled())
    sys->RestartWatchdog();
  return result;
}

// --------------------------------------------------------- users, rights
void TSystemDevice::SetCurrentUser(THWItem *user, bool forgetID) {
  THWItem *old = FCurrentUser.load();
  if (old && !InNotice())
    Notify(TNotifyItem(old), IN_USER_LOGGING_OFF);
  FCurrentUser.store(user);
  if (user) {
    if (user->GetID() != FLastUserID.load()) {
      if (auto *u = dynamic_cast<TUserObject *>(user)) {
        u->SetLoginReport(true);
        u->SetLoginTime(GetCurrentTime());
      }
    }
    FLastUserID.store(user->GetID());
    if (!InNotice())
      Notify(TNotifyItem(user), IN_USER_LOGGED_ON);
  }
  if (forgetID)
    FLastUserID.store(0);
  PostToAllForms(ObjectParam(FCurrentUser.load()), WM_USER_CHANGED, 0);
}

std::string TSystemDevice::GetCurrentUserName() {
  THWItem *user = FCurrentUser.load();
  return user ? user->GetName() : std::string();
}

bool TSystemDevice::CheckRight(int32_t mask, bool any) {
  return CheckRight(mask, any, FCurrentUser.load());
}

bool TSystemDevice::CheckRight(int32_t mask, bool any, THWItem *user) {
  if (user) {
    auto *u = dynamic_cast<TUserCustomObject *>(user);
    return u && u->HasRight(mask, any);
  }
  // Local use without a login: editing the configuration is allowed, and
  // without a users database nothing is checked.
  return mask == UR_CONFIG_EDIT || FindUsersDataBaser(false) == nullptr;
}

THWItem *TSystemDevice::FindUsersDataBaser(bool showError) {
  if (THWItem *software = GetSoftwareRoot()) {
    // No lock, as in FindSoftwareChild: the system device's worker holds this
    // list's lock through its pass, and a write of that pass waits for the
    // GUI thread, which asks here for every rights check.
    const int count = software->GetChildCount();
    for (int i = 0; i < count; ++i) {
      THWItem *child = software->GetChild(i);
      if (child && child->ClassName() == "THWUsersDataBaser")
        return child;
    }
  }
  if (showError)
    PostHookMessage("Конфігурація не містить компонента THWUsersDataBaser \r- Реєстрація "
                    "користувачів неможлива",
                    3, nullptr, true);
  return nullptr;
}

bool TSystemDevice::IsReadOnly() {
  return FCurrentUser.load() && !CheckRight(UR_CONFIG_EDIT, false);
}

void TSystemDevice::LabelsReloaded() {
  Changed(this, IC_LABELS_RELOADED);
  FModified.store(true);
}

// ------------------------------------------------------------ time, replay
TDateTime TSystemDevice::GetCurrentTime() const {
  const TDateTime now = SystemLocalNow() + FClientServerTimeOffset.load();
  TReplayHandler tick;
  TDateTime result;
  {
    std::lock_guard<std::mutex> g(FReplayLock);
    if (!FReplayMode.load()) {
      FReplayTime = now;
      FReplayRealStart = now;
      return now;
    }
    if (!FReplayPaused)
      FReplayTime += static_cast<double>(FReplaySpeed) * (now - FReplayRealStart);
    FReplayRealStart = now;
    result = FReplayTime;
    if (!FReplayPaused && !FReplaySwitching.load() && !FReplayTickPending.load())
      tick = FOnReplayTick;
  }
  // At most one tick pending, and none from inside a running one: a reader
  // that finds one goes on without waiting.
  if (tick && !FReplayTickPending.exchange(true)) {
    RunInGUIThread(tick, "OnReplayTick");
    FReplayTickPending.store(false);
  }
  return result;
}

void TSystemDevice::SetReplayMode(bool on) {
  if (FReplayMode.load() == on)
    return;
  FReplaySwitching.store(true);
  TReplayHandler handler;
  {
    std::lock_guard<std::mutex> g(FReplayLock);
    FReplayMode.store(on);
    handler = on ? FOnReplayStart : FOnReplayStop;
  }
  PostToAllForms(ObjectParam(GetCurrentSysRoot()), on ? WM_REPLAY_ON : WM_REPLAY_OFF, 0);
  if (handler)
    RunInGUIThread(handler, on ? "OnReplayStart" : "OnReplayStop");
  FReplaySwitching.store(false);
}

float TSystemDevice::ReplaySpeed() const {
  std::lock_guard<std::mutex> g(FReplayLock);
  return FReplaySpeed;
}

void TSystemDevice::SetReplaySpeed(float speed) {
  {
    std::lock_guard<std::mutex> g(FReplayLock);
    if (FReplaySpeed == speed)
      return;
    FReplaySpeed = speed;
  }
  PostToAllForms(ObjectParam(GetCurrentSysRoot()), WM_REPLAY_SPEED, 0);
}

TDateTime TSystemDevice::ReplayTime() const {
  std::lock_guard<std::mutex> g(FReplayLock);
  return FReplayTime;
}

void TSystemDevice::SetReplayTime(TDateTime value) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FReplayTime = value;
}

TDateTime TSystemDevice::ReplayRealStart() const {
  std::lock_guard<std::mutex> g(FReplayLock);
  return FReplayRealStart;
}

void TSystemDevice::SetReplayRealStart(TDateTime value) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FReplayRealStart = value;
}

void TSystemDevice::SetReplayClock(TDateTime replayTime, TDateTime realStart) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FReplayTime = replayTime;
  FReplayRealStart = realStart;
}

bool TSystemDevice::ReplayPaused() const {
  std::lock_guard<std::mutex> g(FReplayLock);
  return FReplayPaused;
}

void TSystemDevice::SetReplayPaused(bool value) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FReplayPaused = value;
}

void TSystemDevice::SetOnReplayTick(TReplayHandler handler) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FOnReplayTick = std::move(handler);
}

void TSystemDevice::SetOnReplayStart(TReplayHandler handler) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FOnReplayStart = std::move(handler);
}

void TSystemDevice::SetOnReplayStop(TReplayHandler handler) {
  std::lock_guard<std::mutex> g(FReplayLock);
  FOnReplayStop = std::move(handler);
}

void TSystemDevice::SetClientServerTimeOffset(double days) {
  FClientServerTimeOffset.store(days);
  FClientServerTimeOffsetSeconds.store(static_cast<int>(Round(days * SecsPerDay)));
}

// ------------------------------------------------------ project identity
void TSystemDevice::SetProjectID(int value) {
  if (value == FProjectID)
    return;
  FProjectID = value;
  if (!TreeLoading())
    ReinitProjectRoots();
}

void TSystemDevice::SetProjectLang(TProjectLang value) {
  if (value == FProjectLang)
    return;
  FProjectLang = value;
  if (!TreeLoading())
    ReinitProjectRoots();
}

void TSystemDevice::ReinitProjectRoots() {
  // Labels and tags pick up the new project's texts.
  THWItem *const roots[] = {GetTagsRoot(), GetAccocLabRoot(), GetManualCtrlRoot(), GetReceptsRoot(),
                            GetTrandsRoot()};
  for (THWItem *root : roots)
    if (root)
      root->DoneAll();
  for (THWItem *root : roots)
    if (root)
      root->initAll();
  Changed(this, IC_CHANGED);
}

// ------------------------------------------------------- names, addresses
std::string TSystemDevice::GetDataBaseURL() {
  if (THWItem *software = GetSoftwareRoot()) {
    std::string server;
    bool found = false;
    {
      std::lock_guard<TItemList> guard(software->Children());
      for (THWItem *child : software->Children().Items())
        if (child && child->ClassName() == "THWDataBaser") {
          server = child->property("ServerName").toString().toStdString();
          found = true;
          break;
        }
    }
    if (found) {
      std::string host;
      int32_t port = 0;
      SplitHostPort(server, host, port);
      return Format("http://%s:%d", host, FHttpPort);
    }
  }
  return "http://localhost";
}

std::string GetFactoryName() {
  if (FactoryList) {
    if (FactoryList->Count() == 0)
      TFactories::LoadFromResource();
    if (FactoryList->Count() > 0)
      return FactoryList->GetFactory(0)->name.toStdString();
  }
  return "UNKNOW_FACTORY_NAME";
}

std::string ReadProjectLang(QObject *object) {
  if (!object)
    return {};
  const QVariant value = object->property("ProjectLang");
  if (!value.isValid())
    return {};
  switch (value.toInt()) {
  case TSystemDevice::RU:
    return "RU";
  case TSystemDevice::UA:
    return "UA";
  case TSystemDevice::EN:
    return "EN";
  default:
    return {};
  }
}
