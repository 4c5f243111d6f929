// Tags: clients and global tag listeners, the registration records shared
// between the lists and their owners, and the announcement of a tag's end.
//
// Lists are walked from the GUI thread and from others (interpreter
// programs, the mirror's connection threads, history replay): each list has
// a lock, a walk copies it under the lock and delivers without it.
#include "HWTags.h"

#include "Forms.h"
#include "ScadaMessages.h"

#include <algorithm>
#include <exception>

// ---------------------------------------------------------- the record
TMessageReceiver *TTagListenerRecord::Target() const {
  std::lock_guard<std::mutex> g(FLock);
  return FTarget;
}

bool TTagListenerRecord::Deliver(TMessage &m) {
  TMessageReceiver *target;
  {
    std::lock_guard<std::mutex> g(FLock);
    target = FTarget;
    if (!target)
      return false;
    FDelivering.push_back(std::this_thread::get_id());
  }
  try {
    target->Dispatch(m);
  } catch (...) {
    // A failing receiver never reaches the tag; the next one is served.
  }
  std::lock_guard<std::mutex> g(FLock);
  auto it = std::find(FDelivering.begin(), FDelivering.end(), std::this_thread::get_id());
  if (it != FDelivering.end())
    FDelivering.erase(it);
  return true;
}

void TTagListenerRecord::Clear() {
  const std::thread::id self = std::this_thread::get_id();
  auto othersDelivering = [this, self] {
    std::lock_guard<std::mutex> g(FLock);
    return std::any_of(FDelivering.begin(), FDelivering.end(),
                       [self](std::thread::id id) { return id != self; });
  };
  {
    std::lock_guard<std::mutex> g(FLock);
    FTarget = nullptr;
  }
  if (!othersDelivering())
    return;
  if (IsGUIThread()) {
    WaitProcessingMessages([&] { return !othersDelivering(); }, -1);
  } else {
    while (othersDelivering())
      std::this_thread::yield();
  }
}

// ---------------------------------------------------------- the lists
namespace {

using TRecordList = std::vector<TTagListenerRecordPtr>;
using TRecordSnapshot = std::shared_ptr<const TRecordList>;

// The shared copy of list for a pass, made once after each change of the
// list (snapshot nil); the caller holds the list's lock.
TRecordSnapshot SnapshotOf(const TRecordList &list, TRecordSnapshot &snapshot) {
  if (!snapshot)
    snapshot = std::make_shared<const TRecordList>(list);
  return snapshot;
}

// Drops cleared records and returns the index of target, -1 when absent.
int IndexOfTarget(TRecordList &list, TMessageReceiver *target) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const TTagListenerRecordPtr &r) { return !r->Target(); }),
             list.end());
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->Target() == target)
      return static_cast<int>(i);
  return -1;
}

TMessage TagMessage(uint32_t msg, TTag *tag) {
  TMessage m;
  m.Msg = msg;
  m.WParam = reinterpret_cast<WPARAM>(tag);
  m.LParam = 0;
  m.Result = 0;
  return m;
}

void DeliverAll(const TRecordList &snapshot, uint32_t msg, TTag *tag) {
  for (const TTagListenerRecordPtr &record : snapshot) {
    TMessage m = TagMessage(msg, tag);
    record->Deliver(m);
  }
}

struct TGlobalListeners {
  std::mutex Lock;
  TRecordList Records;
  TRecordSnapshot Snapshot; // see SnapshotOf; nil after a change of Records
};

TGlobalListeners &GlobalListeners() {
  static TGlobalListeners listeners;
  return listeners;
}

} // namespace

int AddTagListener(const TTagListenerRecordPtr &record) {
  if (!record || !record->Target())
    return -1;
  TGlobalListeners &g = GlobalListeners();
  std::lock_guard<std::mutex> lock(g.Lock);
  g.Snapshot.reset();
  const int index = IndexOfTarget(g.Records, record->Target());
  if (index >= 0)
    return index;
  g.Records.push_back(record);
  return static_cast<int>(g.Records.size()) - 1;
}

int AddTagListener(TMessageReceiver *listener) {
  if (!listener)
    return -1;
  return AddTagListener(std::make_shared<TTagListenerRecord>(listener));
}

void RemoveTagListener(TMessageReceiver *listener) {
  if (!listener)
    return;
  TGlobalListeners &g = GlobalListeners();
  std::lock_guard<std::mutex> lock(g.Lock);
  g.Snapshot.reset();
  const int index = IndexOfTarget(g.Records, listener);
  if (index >= 0)
    g.Records.erase(g.Records.begin() + index);
}

int TagListenerCount() {
  TGlobalListeners &g = GlobalListeners();
  std::lock_guard<std::mutex> lock(g.Lock);
  g.Snapshot.reset();
  IndexOfTarget(g.Records, nullptr);
  return static_cast<int>(g.Records.size());
}

// ---------------------------------------------------------- clients
int TTag::AddClient(const TTagListenerRecordPtr &record) {
  if (!record || !record->Target())
    return -1;
  int index;
  {
    std::lock_guard<std::mutex> g(FClientsLock);
    FClientsSnapshot.reset();
    index = IndexOfTarget(FClients, record->Target());
    if (index >= 0)
      return index;
    FClients.push_back(record);
    index = static_cast<int>(FClients.size()) - 1;
  }
  // A new client shows the current value at once.
  TMessage m = TagMessage(WM_TAG_CHANGED, this);
  record->Deliver(m);
  return index;
}

int TTag::AddClient(TMessageReceiver *client) {
  if (!client)
    return -1;
  {
    std::lock_guard<std::mutex> g(FClientsLock);
    FClientsSnapshot.reset();
    const int index = IndexOfTarget(FClients, client);
    if (index >= 0)
      return index;
  }
  return AddClient(std::make_shared<TTagListenerRecord>(client));
}

void TTag::RemoveClient(TMessageReceiver *client) {
  if (!client)
    return;
  std::lock_guard<std::mutex> g(FClientsLock);
  FClientsSnapshot.reset();
  const int index = IndexOfTarget(FClients, client);
  if (index >= 0)
    FClients.erase(FClients.begin() + index);
}

int TTag::ClientCount() const {
  std::lock_guard<std::mutex> g(FClientsLock);
  return static_cast<int>(
      std::count_if(FClients.begin(), FClients.end(),
                    [](const TTagListenerRecordPtr &r) { return r->Target(); }));
}

void TTag::NotifyValueChanged() {
  FStringChanged.store(false);
  TRecordSnapshot clients;
  {
    std::lock_guard<std::mutex> g(FClientsLock);
    if (!FClients.empty())
      clients = SnapshotOf(FClients, FClientsSnapshot);
  }
  if (clients)
    DeliverAll(*clients, WM_TAG_CHANGED, this);
  TRecordSnapshot listeners;
  {
    TGlobalListeners &g = GlobalListeners();
    std::lock_guard<std::mutex> lock(g.Lock);
    if (!g.Records.empty())
      listeners = SnapshotOf(g.Records, g.Snapshot);
  }
  if (listeners)
    DeliverAll(*listeners, WM_TAG_CHANGED, this);
}

void TTag::AnnounceDestruction() {
  // Each client is expected to leave the list on the notice; one that does
  // not gets it at most 199 times.
  for (int round = 0; round < 199; ++round) {
    TTagListenerRecordPtr first;
    {
      std::lock_guard<std::mutex> g(FClientsLock);
      FClientsSnapshot.reset();
      IndexOfTarget(FClients, nullptr);
      if (FClients.empty())
        break;
      first = FClients.front();
    }
    TMessage m = TagMessage(WM_TAG_DESTROYED, this);
    first->Deliver(m);
  }
  {
    std::lock_guard<std::mutex> g(FClientsLock);
    FClients.clear();
    FClientsSnapshot.reset();
  }
  TRecordList listeners;
  {
    TGlobalListeners &g = GlobalListeners();
    std::lock_guard<std::mutex> lock(g.Lock);
    listeners = g.Records;
  }
  DeliverAll(listeners, WM_TAG_DESTROYED, this);
}

// ---------------------------------------------------------- the helper
TTagListenerRegistration::TTagListenerRegistration(TMessageReceiver *receiver)
    : FRecord(std::make_shared<TTagListenerRecord>(receiver)) {}

TTagListenerRegistration::~TTagListenerRegistration() {
  Reset();
}

int TTagListenerRegistration::AddTo(TTag *tag) {
  return tag ? tag->AddClient(FRecord) : -1;
}

void TTagListenerRegistration::RemoveFrom(TTag *tag) {
  if (tag)
    if (TMessageReceiver *target = FRecord->Target())
      tag->RemoveClient(target);
}

int TTagListenerRegistration::AddGlobal() {
  return AddTagListener(FRecord);
}

void TTagListenerRegistration::RemoveGlobal() {
  if (TMessageReceiver *target = FRecord->Target())
    RemoveTagListener(target);
}

void TTagListenerRegistration::Reset() {
  // Tags drop a cleared record on their next walk; no delivery reaches the
  // receiver once this returns.
  RemoveGlobal();
  FRecord->Clear();
}
