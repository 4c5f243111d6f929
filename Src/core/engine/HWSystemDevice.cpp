// The system device: see HWSystemDevice.h.
#include "engine/HWSystemDevice.h"

#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "ScadaSync.h"
#include "gui/Messages.h"
#include "items/HWNoticeIndex.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"

#include <QCoreApplication>
#include <QThread>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/stat.h>

SCADA_DEFINE_HWITEM_CLASS(TSystemDevice, TVDevice)

// ---- clock seams
namespace {
struct TClockSources {
  TLocalTimeSource Now;
  TTickSource Tick;
};
std::mutex gClockMutex;
// Readers take a copy of the shared pointer, so a source swapped while
// another thread reads stays alive until that read ends.
std::shared_ptr<const TClockSources> gClockSources;

std::shared_ptr<const TClockSources> ClockSources() {
  std::lock_guard<std::mutex> lock(gClockMutex);
  return gClockSources;
}
} // namespace

void SetSystemClockSources(TLocalTimeSource now, TTickSource tick) {
  std::shared_ptr<const TClockSources> next;
  if (now || tick)
    next = std::make_shared<const TClockSources>(TClockSources{std::move(now), std::move(tick)});
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClockSources = std::move(next);
}

TDateTime SystemLocalNow() {
  const auto sources = ClockSources();
  if (sources && sources->Now)
    return sources->Now();
  return GetNowTime();
}

uint64_t SystemTickMs() {
  const auto sources = ClockSources();
  if (sources && sources->Tick)
    return sources->Tick();
  return static_cast<uint64_t>(GetTickMs());
}

namespace {

// The root folders in the order the system device creates them.
THWItemClass RootClass(int index) {
  switch (index) {
  case 0:
    return &THardwareRoot::StaticClass();
  case 1:
    return &TSoftwareRoot::StaticClass();
  case 2:
    return &TTagsRoot::StaticClass();
  case 3:
    return &TAccocLabRoot::StaticClass();
  case 4:
    return &TManualCtrlRoot::StaticClass();
  case 5:
    return &TReceptsRoot::StaticClass();
  case 6:
    return &TTrandsRoot::StaticClass();
  default:
    return nullptr;
  }
}
constexpr int kRootCount = 7;

// User objects' notices are kept from the notification window.
bool IsUserObject(THWItem *item) {
  return item && item->ClassType()->InheritsFrom(&TUserCustomObject::StaticClass());
}

// The platform's date stamp of a file (local time packed as date << 16 |
// time, two-second steps); -1 when the file does not exist.
int32_t FileDateStamp(const std::string &path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0)
    return -1;
  std::tm t{};
  const time_t mtime = st.st_mtime;
  if (!localtime_r(&mtime, &t) || t.tm_year < 80)
    return -1;
  const uint32_t date =
      static_cast<uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  const uint32_t tod = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | tod);
}

// Notify-send: a receiver in this thread handles it now; one in the GUI
// thread seen from a worker gets a queued copy, so the sender never waits.
void NotifySend(QObject *window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  auto *receiver = dynamic_cast<TMessageReceiver *>(window);
  if (!receiver)
    return;
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  if (QThread::currentThread() == window->thread())
    receiver->Dispatch(m);
  else
    PostMessageCopy(window, receiver, m);
}

} // namespace

TSystemDevice::TSystemDevice(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  FNotices = std::make_unique<TNoticeIndex>(this);
  FNotices->InsertSubtree(this);
  FProcessAffinityMask = TProcessorMasksSet(CPU0 | CPU1 | CPU2 | CPU3 | CPU4 | CPU5 | CPU6 | CPU7);
  for (int i = 0; i < kRootCount; ++i) {
    THWItem *root = RootClass(i)->Create({});
    AddChild(root);
  }
  SetMinUpdatePeriod(10);
  const TDateTime now = GetCurrentTime();
  FNextArchiveMoment.store((std::floor(now * 24 + 1e-9) + 1) / 24);
  FReplayRealStart = now;
  FReplayTime = now;
  FSavedExceptionHandler = GetApplicationExceptionHandler();
  FSavedExceptionHandlerOwner = ApplicationExceptionHandlerOwner();
}

// ~TSystemDevice: HWSystemRun.cpp (it ends the run-time threads).

std::string TSystemDevice::ClassDescription(THWItemClass) {
  return "Кореневий системний пристрій";
}

void TSystemDevice::ReadExtra(TStream *stream) {
  SetTreeLoading(true);
  PostToAllForms(ObjectParam(this), WM_CONFIG_LOADING, 0);
  TVDevice::ReadExtra(stream);
  ReadByte(stream); // read-only for the user who saved it: not ours to keep
  DeleteAllChildren();
}

void TSystemDevice::WriteExtra(TStream *stream) {
  TVDevice::WriteExtra(stream);
  // Read-only for the user who saves it: a logged-in user without the
  // configuration-editing right.
  WriteByte(stream, IsReadOnly() ? 1 : 0);
}

void TSystemDevice::Changed(THWItem *item, uint8_t action) {
  const bool wasInNotice = FInNotice.exchange(true);
  try {
    if (action != IC_CHANGED && action != IC_MODIFIED && action != IC_LABELS_RELOADED)
      SetModified(true);
    if (item && (action == IC_DELETING || action == IC_DELETED)) {
      for (auto &root : FRoots) {
        THWItem *expected = item;
        root.compare_exchange_strong(expected, nullptr);
      }
    } else if (item && action == IC_ADDED && item->Parent() == this) {
      RememberRoots();
    }
    DeliverSinkNotice(this, FNotices.get(), item, action);
    if (FNotifyEnabled.load() && !IsUserObject(item)) {
      if (QObject *window = FNotifyWindow.data())
        NotifySend(window, WM_ITEM_CHANGED, ObjectParam(item), action);
    } else {
      FPendingNotices.fetch_add(1);
    }
    // The current user deleted logs out; a user list read anew (from the
    // users database or a server) brings the logged-in user back, without a
    // new login time.
    if (action == IC_DELETED && item && item == FCurrentUser.load()) {
      SetCurrentUser(nullptr, false);
    } else if (action == IC_ADDED && item && FLastUserID.load() != 0 &&
               item->ClassType()->InheritsFrom(&TUserObject::StaticClass()) &&
               item->GetID() == FLastUserID.load()) {
      SetCurrentUser(item, false);
    }
  } catch (...) {
    FInNotice.store(wasInNotice);
    throw;
  }
  FInNotice.store(wasInNotice);
}

void TSystemDevice::AssignID(THWItem *item, bool force, bool keepExisting) {
  if (!item)
    return;
  const int32_t id = item->GetID();
  if (keepExisting && !force && id != 0) {
    int32_t counter = FIDCounter.load();
    while (id >= counter && !FIDCounter.compare_exchange_weak(counter, id + 1)) {
    }
    return;
  }
  item->SetID(FIDCounter.fetch_add(1) + 1);
}

void TSystemDevice::Loaded() {
  for (int i = 0; i < kRootCount; ++i) {
    if (FindRoot(RootClass(i)))
      continue;
    THWItem *root = RootClass(i)->Create({});
    AddChild(root);
  }
  SetTreeLoading(false);
  SetModified(false);
  TVDevice::Loaded();
}

void TSystemDevice::SaveToStream(TStream *stream) {
  struct TSavingGuard {
    std::atomic<bool> &Flag;
    ~TSavingGuard() { Flag.store(false); }
  } guard{FSaving};
  FSaving.store(true);
  TVDevice::SaveToStream(stream);
}

int TSystemDevice::GetImageIndex() {
  return 3;
}

THWItem *TSystemDevice::GetSoftwareRoot() {
  return FindRoot(&TSoftwareRoot::StaticClass());
}

THWItem *TSystemDevice::GetTagsRoot() {
  return FindRoot(&TTagsRoot::StaticClass());
}

THWItem *TSystemDevice::GetCurrentUser() {
  return FCurrentUser.load();
}

bool TSystemDevice::SetModified(bool value) {
  const bool previous = FModified.exchange(value);
  if (!FInNotice.load())
    Changed(this, IC_MODIFIED);
  return previous;
}

void TSystemDevice::RememberRoots() {
  std::lock_guard<TItemList> guard(FChildren);
  for (int i = 0; i < kRootCount; ++i) {
    THWItem *found = nullptr;
    for (THWItem *child : FChildren.Items())
      if (child && child->ClassType()->InheritsFrom(RootClass(i))) {
        found = child;
        break;
      }
    FRoots[i].store(found);
  }
}

THWItem *TSystemDevice::FindRoot(THWItemClass cls) {
  if (!cls)
    return nullptr;
  // The seven roots are remembered whenever a direct child comes or goes, so
  // that any thread finds them without this device's child lock: workers
  // ask for roots while they hold their own parents' locks, and the tree's
  // walks take this lock first.
  for (int i = 0; i < kRootCount; ++i)
    if (RootClass(i) == cls) {
      if (THWItem *root = FRoots[i].load())
        return root;
      break;
    }
  std::lock_guard<TItemList> guard(FChildren);
  for (THWItem *child : FChildren.Items())
    if (child && child->ClassType()->InheritsFrom(cls))
      return child;
  return nullptr;
}

THWItem *TSystemDevice::GetHardwareRoot() {
  return FindRoot(&THardwareRoot::StaticClass());
}
THWItem *TSystemDevice::GetAccocLabRoot() {
  return FindRoot(&TAccocLabRoot::StaticClass());
}
THWItem *TSystemDevice::GetManualCtrlRoot() {
  return FindRoot(&TManualCtrlRoot::StaticClass());
}
THWItem *TSystemDevice::GetReceptsRoot() {
  return FindRoot(&TReceptsRoot::StaticClass());
}
THWItem *TSystemDevice::GetTrandsRoot() {
  return FindRoot(&TTrandsRoot::StaticClass());
}

void TSystemDevice::SetNotifyWindow(QObject *window) {
  FNotifyWindow = window;
}

bool TSystemDevice::SetNotifyEnabled(bool value) {
  FNotifyEnabled.store(value);
  if (value && FPendingNotices.load() > 0) {
    Changed(nullptr, IC_CHANGED);
    FPendingNotices.store(0);
  }
  return value;
}

void TSystemDevice::SetFileName(const std::string &name) {
  FFileName = name;
  FFileAge = FileDateStamp(name);
}

void TSystemDevice::SetArchivateTrashHoldRate(double value) {
  FArchivateTrashHoldRate = value < 5 ? 5 : value;
}

std::string TSystemDevice::GetDefaultUserPassword() const {
  if (FSaving.load())
    return FDefaultUserPassword.Stored();
  return FDefaultUserPassword.Mask();
}

void TSystemDevice::SetDefaultUserPassword(const std::string &value) {
  FDefaultUserPassword.Assign(value, false);
}

void TSystemDevice::SetPathSeparatorProp(QChar value) {
  const char16_t c = value.unicode();
  if (c < 0x80)
    SetPathSeparator(static_cast<char>(c)); // takes only "\/.|~@"
}
