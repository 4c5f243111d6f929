// The worker-thread engine: THWItem's run-time life cycle, TVDevice and
// THWDevice, ResumeThreads and DeviceThreadProc. See HWVDevice.h.
#include "engine/HWSystemDevice.h"
#include "items/HWDevices.h"
#include "items/HWNoticeIndex.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "ScadaSync.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <random>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

std::atomic<int> gWaitTries{100};
constexpr int kWaitTryMs = 200;

// A worker thread: created behind a start gate (the suspended state), its
// routine's end signalled, and, once left running by a timed-out stop, the
// hand-over of its device.
struct TDeviceThread {
  std::thread Thread;
  Event Gate;     // opened by the resume (or by an end without resume)
  Event TidReady; // the kernel thread ID is known
  Event Finished; // the routine has returned
  std::atomic<bool> Resumed{false};
  std::atomic<bool> Cancelled{false};
  std::atomic<uint32_t> Tid{0};
  std::mutex Lock;        // guards the two flags below
  bool Done = false;      // the routine has returned
  bool OwnerGone = false; // the device was deleted meanwhile: the thread frees it
};
using TThreadRef = std::shared_ptr<TDeviceThread>;

TThreadRef &ThreadOf(void *handle) {
  return *static_cast<TThreadRef *>(handle);
}

// Threads left running after their stop wait, by item. Never destroyed: such
// a thread may still be finishing while the program exits.
std::mutex gOrphansLock;
std::unordered_map<THWItem *, TThreadRef> &gOrphans =
    *new std::unordered_map<THWItem *, TThreadRef>;

TThreadRef FindOrphan(THWItem *item) {
  std::lock_guard<std::mutex> g(gOrphansLock);
  auto it = gOrphans.find(item);
  return it == gOrphans.end() ? nullptr : it->second;
}

void DropOrphan(THWItem *item) {
  std::lock_guard<std::mutex> g(gOrphansLock);
  gOrphans.erase(item);
}

std::string ErrorText(const std::exception &e) {
  return e.what();
}

// How often the GUI thread looks for workers' blocking calls while it waits.
constexpr int kServeCallsMs = 1;

// One try of the GUI thread: up to ms for the event, running the blocking
// calls that workers queue meanwhile. A worker that sits in such a call (the
// system device's clock tick, a device's tag notices) cannot reach its
// started or ended state before the GUI thread runs it.
int WaitServingCalls(Event &event, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    RunPendingMarshalledCalls();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return event.Wait(0);
    if (event.Wait(std::min<int64_t>(left, kServeCallsMs)) == Event::WaitObject0)
      return Event::WaitObject0;
  }
}

// The start and stop waits: tries of 200 ms; in the GUI thread the workers'
// blocking calls are served throughout, and all its events processed on the
// 9th, 19th ... try. 0 when signalled, else 258.
int WaitTries(Event &event, Event *alsoSignals) {
  int result = Event::WaitTimeout;
  const int tries = gWaitTries.load();
  const bool gui = IsGUIThread();
  for (int i = 1; i <= tries; ++i) {
    if (i % 10 == 9 && gui)
      ProcessMessages();
    result = gui ? WaitServingCalls(event, kWaitTryMs) : event.Wait(kWaitTryMs);
    if (result != Event::WaitObject0 && alsoSignals)
      result = alsoSignals->Wait(0);
    if (result == Event::WaitObject0)
      break;
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

thread_local std::mt19937 tRandom{std::random_device{}()};

double RandomFraction() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(tRandom);
}

} // namespace

void SetDeviceWaitTries(int tries) {
  gWaitTries.store(std::max(1, tries));
}

int DeviceWaitTries() {
  return gWaitTries.load();
}

// A sleep here ends when asked, not at the next timer tick some milliseconds
// later, so the pause is the whole rest of the period: an allowance for the
// tick would run a 10 ms device every millisecond.
uint32_t PacingSleepMs(int32_t minUpdatePeriod, uint32_t updateTime) {
  if (minUpdatePeriod <= 0)
    return 0;
  const int64_t rest = int64_t(minUpdatePeriod) - int64_t(updateTime);
  return static_cast<uint32_t>(std::max<int64_t>(1, rest));
}

// ------------------------------------------------------- THWItem life cycle
// Stop, kill, done and the resume walk a copy of the children taken without
// the child lock: a worker hung inside a child's pass holds its parent's
// lock, and the GUI thread (the only one that changes the tree) must still
// get through.
void THWItem::Init() {
  FInitialised.store(true);
  FUpdateCount.store(0);
}

void THWItem::Done() {
  FInitialised.store(false);
}

void THWItem::BeforeUpdate() {
  FUpdateStart = GetTickMs();
}

void THWItem::update() {
  if (!FActive.load())
    return;
  FUpdateCount.fetch_add(1);
  const int64_t now = GetTickMs();
  FUpdateTime.store(static_cast<uint32_t>(now - FUpdateStart));
  FUpdatePeriod.store(static_cast<uint32_t>(now - FPeriodStart));
  FPeriodStart = now;
}

void THWItem::UpdateAll() {
  if (Enabled() && GetActive())
    BeforeUpdate();
  {
    std::lock_guard<TItemList> guard(FChildren);
    const int count = FChildren.Count();
    for (int i = 0; i < count; ++i) {
      // The count is taken once; an entry removed meanwhile ends the walk.
      if (i >= FChildren.Count())
        break;
      THWItem *child = FChildren.Items()[i];
      if (!child || child->HasOwnThread())
        continue;
      try {
        child->UpdateAll();
      } catch (const std::exception &e) {
        SetUpdateException(ErrorText(e));
      }
      if (Enabled() && !GetActive())
        break;
    }
  }
  if (Enabled() && GetActive()) {
    try {
      update();
    } catch (const std::exception &e) {
      SetUpdateException(ErrorText(e));
    }
  }
  if (auto *device = dynamic_cast<TVDevice *>(this); device && UpdateCount() >= 2)
    device->FirstUpdateEvent().Set();
}

void THWItem::Start() {
  if (!FActive.load()) {
    SetUpdateException({});
    FActive.store(true);
    if (HasOwnThread()) {
      auto state = std::make_shared<TDeviceThread>();
      THWItem *item = this;
      state->Thread = std::thread([state, item] {
        state->Tid.store(static_cast<uint32_t>(gettid()));
        state->TidReady.Set();
        state->Gate.Wait(-1);
        if (!state->Cancelled.load())
          DeviceThreadProc(item);
        bool freeItem;
        {
          std::lock_guard<std::mutex> g(state->Lock);
          state->Done = true;
          freeItem = state->OwnerGone;
        }
        state->Finished.Set();
        if (freeItem) {
          // The device was deleted while this thread was left running.
          delete item;
        }
      });
      state->TidReady.Wait(-1);
      FThreadHandle = new TThreadRef(state);
      FThreadID.store(state->Tid.load());
    }
    if (auto *device = dynamic_cast<TVDevice *>(this); device && device->Memory()) {
      device->Memory()->InvalidateBlocks();
      device->Memory()->SetQuality(Q_UNCERTAIN);
    }
  }
  FPeriodStart = GetTickMs();
  FUpdatePeriod.store(0);
  FUpdateTime.store(0);
}

void THWItem::Stop() {
  FActive.store(false);
}

void THWItem::KillThread() {
  if (FThreadHandle) {
    TThreadRef state = ThreadOf(FThreadHandle);
    std::this_thread::yield();
    int result;
    if (!state->Resumed.load()) {
      // Never resumed: let it leave without running the routine.
      state->Cancelled.store(true);
      state->Gate.Set();
      result = state->Finished.Wait(-1);
    } else if (auto *device = dynamic_cast<TVDevice *>(this))
      result = device->WaitThreadStopped();
    else
      result = WaitTries(state->Finished, nullptr);
    if (result == Event::WaitObject0) {
      try {
        if (state->Thread.joinable())
          state->Thread.join();
      } catch (...) {
      }
    } else {
      // No forced end: the thread is left to finish its pass, and keeps
      // this item alive (see TVDevice's operator delete).
      WriteLog(ClassName() + ":" + GetName() + " worker thread did not end; left running");
      {
        std::lock_guard<std::mutex> g(gOrphansLock);
        gOrphans[this] = state;
      }
      state->Thread.detach();
    }
    delete &ThreadOf(FThreadHandle);
    FThreadHandle = nullptr;
    FThreadID.store(0);
  }
  if (auto *device = dynamic_cast<TVDevice *>(this); device && device->Memory()) {
    device->Memory()->InvalidateBlocks();
    device->Memory()->SetQuality(Q_UNCERTAIN);
  }
}

void THWItem::KillAll() {
  for (THWItem *child : std::vector<THWItem *>(FChildren.Items()))
    if (child)
      child->KillAll();
  KillThread();
}

void THWItem::ThreadEnded() {}

void THWItem::initAll() {
  Init();
  std::lock_guard<TItemList> guard(FChildren);
  for (THWItem *child : std::vector<THWItem *>(FChildren.Items()))
    if (child)
      child->initAll();
}

void THWItem::DoneAll() {
  try {
    for (THWItem *child : std::vector<THWItem *>(FChildren.Items()))
      if (child)
        child->DoneAll();
  } catch (...) {
    Done();
    throw;
  }
  Done();
}

void THWItem::StartAll() {
  if (GetActive())
    StopAll();
  if (!FParent)
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_START_BEGIN, 0);
  std::lock_guard<TItemList> guard(FChildren);
  try {
    Start();
    for (THWItem *child : std::vector<THWItem *>(FChildren.Items()))
      if (child)
        child->StartAll();
    ResumeThreads(this);
  } catch (const std::exception &e) {
    // One failing device does not keep the others from starting.
    WriteLog(ClassName() + ":" + GetName() + " StartAll: " + e.what());
  } catch (...) {
    WriteLog(ClassName() + ":" + GetName() + " StartAll: unknown exception");
  }
}

void THWItem::StopAll() {
  for (THWItem *child : std::vector<THWItem *>(FChildren.Items()))
    if (child)
      child->StopAll();
  Stop();
}

bool THWItem::HasOwnThread() {
  return FParent == nullptr;
}

// ------------------------------------------------------------ the routines
void ResumeThreads(THWItem *item) {
  if (!item)
    return;
  if (item->HasOwnThread() && item->FThreadHandle) {
    TThreadRef state = ThreadOf(item->FThreadHandle);
    state->Resumed.store(true);
    state->Gate.Set();
    if (auto *device = dynamic_cast<TVDevice *>(item))
      device->WaitThreadStarted();
  }
  // No child lock: the item's own worker may hold it already (see StopAll).
  const std::vector<THWItem *> children = item->Children().Items();
  for (THWItem *child : children) {
    try {
      ResumeThreads(child);
    } catch (const std::exception &e) {
      WriteLog("ResumeThreads: " + std::string(e.what()));
    }
  }
}

void DeviceThreadProc(THWItem *item) {
  auto *device = dynamic_cast<TVDevice *>(item);
  if (device)
    device->ThreadStartedEvent().Set();
  try {
    while (item->GetActive()) {
      if (device && device->StopRequestEvent().Wait(0) == Event::WaitObject0)
        break;
      try {
        item->UpdateAll();
      } catch (const std::exception &e) {
        item->SetUpdateException(ErrorText(e));
      }
      // The pauses wait on the stop request, so a stop is seen at once.
      int pause = 0;
      if (item->Enabled()) {
        if (item->UpdateCount() % 32 == 0)
          pause = 1;
      } else
        pause = 20;
      if (pause > 0) {
        if (device)
          device->StopRequestEvent().Wait(pause);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      }
    }
  } catch (const std::exception &e) {
    item->SetUpdateException(ErrorText(e));
  } catch (...) {
    item->SetUpdateException("unknown exception");
  }
  try {
    item->ThreadEnded();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- TVDevice
SCADA_DEFINE_HWITEM_CLASS(TVDevice, THWItem)

TVDevice::TVDevice(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

TVDevice::~TVDevice() {
  // A worker must not outlive its std::thread object unjoined.
  if (FThreadHandle && !FHandedToThread) {
    try {
      TVDevice::Stop();
      THWItem::KillThread();
    } catch (...) {
    }
  }
  DropOrphan(this);
}

void TVDevice::operator delete(TVDevice *p, std::destroying_delete_t) {
  bool handOver = false;
  if (TThreadRef orphan = FindOrphan(p)) {
    std::lock_guard<std::mutex> g(orphan->Lock);
    if (!orphan->Done) {
      orphan->OwnerGone = true;
      handOver = true;
    }
  }
  if (handOver) {
    // Out of the tree now; the thread frees the object when it ends.
    if (THWItem *parent = p->FParent) {
      std::lock_guard<TItemList> guard(parent->Children());
      parent->Children().Remove(p);
      if (TNoticeIndex *index = p->NoticeIndexOf())
        index->RemoveSubtree(p);
      p->FParent = nullptr;
    }
    p->FHandedToThread = true;
    WriteLog(p->ClassName() + ":" + p->GetName() +
             " deleted while its worker thread runs; freed when the thread ends");
    return;
  }
  if (!p->FParent && !p->FHandedToThread) {
    // The root of a tree (the system device) ends its whole run first; its
    // user logs off before that, while the tree still runs (the users
    // database writes the logout record).
    if (auto *sys = dynamic_cast<TSystemDevice *>(p)) {
      try {
        sys->SetCurrentUser(nullptr, false);
      } catch (...) {
      }
    }
    try {
      p->StopAll();
    } catch (...) {
    }
    try {
      p->KillAll();
    } catch (...) {
    }
    try {
      p->DoneAll();
    } catch (...) {
    }
  }
  p->~TVDevice();
  ::operator delete(p);
}

void TVDevice::SetStatus(int32_t code) {
  const int32_t old = FStatus.exchange(code);
  if (code != -1)
    SetStatusStr(GetStatusText(this, code));
  if (code != old && Enabled())
    WriteLog(ClassName() + ":" + GetName() + " status=" + std::to_string(code) +
             ", statusStr=" + StatusStr());
}

int32_t TVDevice::BytesAvailable() {
  return 0;
}

int32_t TVDevice::Read(void *, int32_t count) {
  return count;
}

void TVDevice::Purge() {}

int32_t TVDevice::Write(const void *, int32_t count) {
  return count;
}

void TVDevice::SimulateStep() {
  TMemory *memory = FMemory.get();
  if (!memory)
    return;
  {
    TMemoryUpdate update(*memory);
    for (int b = 1; b < memory->GetBlockCount(); ++b) {
      TMemBlock *block = memory->GetBlock(b);
      for (int i = block->AddresBegin() + 2; i <= block->AddresEnd(); ++i)
        memory->SetWord(i, static_cast<uint16_t>(
                               static_cast<int>(std::nearbyint(RandomFraction() * 65535)) & 0xFFF));
      if (FStopRequest.Wait(50) == Event::WaitObject0)
        break;
    }
    if (memory->GetBlockCount() > 0) {
      const int begin = memory->GetBlock(0)->AddresBegin();
      const uint16_t counter = static_cast<uint16_t>(memory->GetWord(begin + 1) + 1);
      memory->SetWord(begin + 1, counter);
      const auto wave = static_cast<int16_t>(std::nearbyint(std::sin(counter / 20.0) * 32767));
      memory->SetWord(begin, static_cast<uint16_t>(wave));
    }
    memory->SetQuality(Q_GOOD);
  }
  SetStatus(0);
}

std::string TVDevice::GetStatusText(TVDevice *, int32_t code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

int TVDevice::WaitThreadStarted() {
  return WaitTries(FThreadStarted, nullptr);
}

int TVDevice::WaitThreadStopped() {
  Event *finished = FThreadHandle ? &ThreadOf(FThreadHandle)->Finished : nullptr;
  const int result = WaitTries(FThreadEnded, finished);
  FStopRequest.Reset();
  FThreadEnded.Reset();
  return result;
}

void TVDevice::ReadExtra(TStream *stream) {
  THWItem::ReadExtra(stream);
  if (FMemory)
    FMemory->LoadSymbolsFromStream(stream);
}

void TVDevice::WriteExtra(TStream *stream) {
  THWItem::WriteExtra(stream);
  if (FMemory)
    FMemory->SaveSymbolsToStream(stream);
}

void TVDevice::Init() {
  THWItem::Init();
  for (Event *e : {&FUpdatePulse, &FThreadStarted, &FFirstUpdate, &FStopRequest, &FThreadEnded})
    e->Reset();
}

void TVDevice::Done() {
  THWItem::Done();
}

void TVDevice::update() {
  if (!GetActive())
    return;
  FUpdateCount.fetch_add(1);
  FUpdateTime.store(static_cast<uint32_t>(GetTickMs() - FUpdateStart));
  FUpdatePulse.Pulse();
  const uint32_t pause = PacingSleepMs(FMinUpdatePeriod.load(), FUpdateTime.load());
  FLastPacingSleep.store(pause);
  if (pause > 0)
    FStopRequest.Wait(pause);
  const int64_t now = GetTickMs();
  FUpdatePeriod.store(static_cast<uint32_t>(now - FPeriodStart));
  FPeriodStart = now;
  FUpdateGeneration.fetch_add(1);
  if (FNotifyList.Count() > 0)
    SyncCallMethod(this, &TVDevice::NotifyTags);
}

void TVDevice::Start() {
  if (!GetActive()) {
    // A worker of the previous run that was stopped but not ended yet goes
    // first: with the events reset it would run on beside the new one.
    if (FThreadHandle)
      KillThread();
    FErrorCount.store(0);
    FSendCount.store(0);
    FReceiveCount.store(0);
    for (Event *e : {&FUpdatePulse, &FThreadStarted, &FFirstUpdate, &FStopRequest, &FThreadEnded})
      e->Reset();
  }
  THWItem::Start();
}

void TVDevice::Stop() {
  FStopRequest.Set();
  THWItem::Stop();
  FThreadStarted.Reset();
  FFirstUpdate.Reset();
  FUpdatePulse.Reset();
}

void TVDevice::ThreadEnded() {
  FThreadEnded.Set();
}

void TVDevice::NotifyTags() {
  std::lock_guard<TItemList> guard(FNotifyList);
  for (THWItem *tag : std::vector<THWItem *>(FNotifyList.Items())) {
    try {
      if (tag)
        tag->update();
    } catch (...) {
    }
  }
}

std::string TVDevice::GetShortPath() {
  THWItem *grandparent = FParent ? FParent->Parent() : nullptr;
  return GetItemPath(this, grandparent);
}

std::string TVDevice::GetThreadID() {
  if (!HasOwnThread())
    return {};
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, FThreadID.load(), 16);
  std::string hex(digits, r.ptr);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) {
    return static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  });
  return "$" + std::string(hex.size() < 8 ? 8 - hex.size() : 0, '0') + hex;
}

void TVDevice::SetMinUpdatePeriod(int32_t ms) {
  FMinUpdatePeriod.store(std::max(0, ms));
}

std::string TVDevice::StatusStr() const {
  std::lock_guard<std::mutex> g(FStatusLock);
  return FStatusStr;
}

void TVDevice::SetStatusStr(const std::string &text) {
  std::lock_guard<std::mutex> g(FStatusLock);
  FStatusStr = text;
}

// --------------------------------------------------------------- THWDevice
SCADA_DEFINE_HWITEM_CLASS(THWDevice, TVDevice)

THWDevice::THWDevice(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  FMemory.reset(TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, 8, 32));
  FMemory->SetOwnerDevice(this);
}

void THWDevice::Start() {
  if (!GetActive() && FMemory && FMemory->WriteBuffer())
    FMemory->WriteBuffer()->Clear();
  TVDevice::Start();
}

void THWDevice::ZeroMemory(int address, int count) {
  if (!FEnableZeroMemory.load() || !FMemory)
    return;
  TMemoryUpdate update(*FMemory);
  for (int i = 0; i < count; ++i)
    FMemory->SetWord(address + i, 0);
  FMemory->SetQuality(Q_BAD);
}
