// Tags: clients and global tag listeners, the registration records shared
// between the lists and their owners, and the announcement of a tag's end.
//
// Lists are walked from the GUI thread and from others (interpreter
// programs, the mirror's connection threads, history replay): each list has
// a lock, a walk copies it under the lock and delivers without it. Every
// removal ends the entry it took out and waits for a delivery through it in
// progress in another thread, so a removed receiver is never called again.
#include "tags/HWTags.h"

#include "ScadaSync.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"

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
  // In the GUI thread a delivery whose thread waits for the GUI thread (a
  // receiver that marshals its handling, possibly the very handler that is
  // removing it now) cannot end before this returns; its step runs later in
  // the GUI thread, where the receiver ignores a tag it no longer watches.
  const bool gui = IsGUIThread();
  auto othersDelivering = [this, self, gui] {
    std::lock_guard<std::mutex> g(FLock);
    return std::any_of(FDelivering.begin(), FDelivering.end(), [self, gui](std::thread::id id) {
      return id != self && !(gui && ThreadWaitsForGUIThread(id));
    });
  };
  {
    std::lock_guard<std::mutex> g(FLock);
    FTarget = nullptr;
  }
  if (!othersDelivering())
    return;
  if (gui) {
    WaitProcessingMessages([&] { return !othersDelivering(); }, -1);
  } else {
    while (othersDelivering())
      std::this_thread::yield();
  }
}

// ---------------------------------------------------------- the lists
//
// Every list entry is a record of its own list, so that leaving one list
// clears exactly that entry: a pass that copied the list before skips it,
// and the removal waits for a delivery through it in progress elsewhere.
// A raw receiver gets a plain entry; the helper's shared record is reached
// through a forwarding entry, so that the helper's Reset still ends every
// list at once.
namespace {

class TForwarder final : public TMessageReceiver {
public:
  explicit TForwarder(TTagListenerRecordPtr shared) : Shared(std::move(shared)) {}
  void Dispatch(TMessage &m) override { Shared->Deliver(m); }
  const TTagListenerRecordPtr Shared;
};

struct TForwardingEntry {
  explicit TForwardingEntry(TTagListenerRecordPtr shared)
      : Forwarder(std::move(shared)), Record(&Forwarder) {}
  TForwarder Forwarder;
  TTagListenerRecord Record;
};

TTagListenerRecordPtr EntryFor(TMessageReceiver *receiver) {
  return std::make_shared<TTagListenerRecord>(receiver);
}

TTagListenerRecordPtr EntryFor(const TTagListenerRecordPtr &shared) {
  auto entry = std::make_shared<TForwardingEntry>(shared);
  return TTagListenerRecordPtr(entry, &entry->Record);
}

// The receiver an entry reaches; nil once the entry left its list or the
// helper behind it was reset.
TMessageReceiver *ReceiverOf(const TTagListenerRecord &entry) {
  TMessageReceiver *target = entry.Target();
  if (auto *forwarder = dynamic_cast<TForwarder *>(target))
    return forwarder->Shared->Target();
  return target;
}

using TRecordList = std::vector<TTagListenerRecordPtr>;
using TRecordSnapshot = std::shared_ptr<const TRecordList>;

// The shared copy of list for a pass, made once after each change of the
// list (snapshot nil); the caller holds the list's lock.
TRecordSnapshot SnapshotOf(const TRecordList &list, TRecordSnapshot &snapshot) {
  if (!snapshot)
    snapshot = std::make_shared<const TRecordList>(list);
  return snapshot;
}

// Drops the entries that reach nobody and returns the index of the entry
// for receiver, -1 when absent.
int IndexOfReceiver(TRecordList &list, TMessageReceiver *receiver) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const TTagListenerRecordPtr &r) { return !ReceiverOf(*r); }),
             list.end());
  for (size_t i = 0; i < list.size(); ++i)
    if (ReceiverOf(*list[i]) == receiver)
      return static_cast<int>(i);
  return -1;
}

// Takes the entry for receiver out of list (the caller holds its lock); the
// caller ends it with EndEntry once the lock is released.
TTagListenerRecordPtr TakeEntry(TRecordList &list, TMessageReceiver *receiver) {
  const int index = IndexOfReceiver(list, receiver);
  if (index < 0)
    return nullptr;
  TTagListenerRecordPtr entry = list[static_cast<size_t>(index)];
  list.erase(list.begin() + index);
  return entry;
}

// No delivery through the entry follows, and one in progress in another
// thread has ended (one in this thread, a handler leaving, is not waited
// for). Runs without a list lock: a wait in the GUI thread processes events,
// which may register listeners.
void EndEntry(const TTagListenerRecordPtr &entry) {
  if (entry)
    entry->Clear();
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

// Adds the entry made by makeEntry to list unless receiver is in it already;
// added is the new entry, nil when there was one. Returns the index.
template <class TMake>
int AddEntry(std::mutex &lock, TRecordList &list, TRecordSnapshot &snapshot,
             TMessageReceiver *receiver, TMake makeEntry, TTagListenerRecordPtr &added) {
  std::lock_guard<std::mutex> g(lock);
  snapshot.reset();
  const int index = IndexOfReceiver(list, receiver);
  if (index >= 0)
    return index;
  added = makeEntry();
  list.push_back(added);
  return static_cast<int>(list.size()) - 1;
}

template <class TMake> int AddGlobalEntry(TMessageReceiver *receiver, TMake makeEntry) {
  TGlobalListeners &g = GlobalListeners();
  TTagListenerRecordPtr added;
  return AddEntry(g.Lock, g.Records, g.Snapshot, receiver, makeEntry, added);
}

} // namespace

int AddTagListener(const TTagListenerRecordPtr &record) {
  TMessageReceiver *receiver = record ? record->Target() : nullptr;
  if (!receiver)
    return -1;
  return AddGlobalEntry(receiver, [&record] { return EntryFor(record); });
}

int AddTagListener(TMessageReceiver *listener) {
  if (!listener)
    return -1;
  return AddGlobalEntry(listener, [listener] { return EntryFor(listener); });
}

void RemoveTagListener(TMessageReceiver *listener) {
  if (!listener)
    return;
  TTagListenerRecordPtr entry;
  {
    TGlobalListeners &g = GlobalListeners();
    std::lock_guard<std::mutex> lock(g.Lock);
    g.Snapshot.reset();
    entry = TakeEntry(g.Records, listener);
  }
  EndEntry(entry);
}

int TagListenerCount() {
  TGlobalListeners &g = GlobalListeners();
  std::lock_guard<std::mutex> lock(g.Lock);
  g.Snapshot.reset();
  IndexOfReceiver(g.Records, nullptr);
  return static_cast<int>(g.Records.size());
}

// ---------------------------------------------------------- clients
int TTag::AddClient(const TTagListenerRecordPtr &record) {
  TMessageReceiver *receiver = record ? record->Target() : nullptr;
  if (!receiver)
    return -1;
  TTagListenerRecordPtr added;
  const int index = AddEntry(
      FClientsLock, FClients, FClientsSnapshot, receiver, [&record] { return EntryFor(record); },
      added);
  if (added) {
    // A new client shows the current value at once.
    TMessage m = TagMessage(WM_TAG_CHANGED, this);
    added->Deliver(m);
  }
  return index;
}

int TTag::AddClient(TMessageReceiver *client) {
  if (!client)
    return -1;
  TTagListenerRecordPtr added;
  const int index = AddEntry(
      FClientsLock, FClients, FClientsSnapshot, client, [client] { return EntryFor(client); },
      added);
  if (added) {
    TMessage m = TagMessage(WM_TAG_CHANGED, this);
    added->Deliver(m);
  }
  return index;
}

void TTag::RemoveClient(TMessageReceiver *client) {
  if (!client)
    return;
  TTagListenerRecordPtr entry;
  {
    std::lock_guard<std::mutex> g(FClientsLock);
    FClientsSnapshot.reset();
    entry = TakeEntry(FClients, client);
  }
  EndEntry(entry);
}

int TTag::ClientCount() const {
  std::lock_guard<std::mutex> g(FClientsLock);
  return static_cast<int>(
      std::count_if(FClients.begin(), FClients.end(),
                    [](const TTagListenerRecordPtr &r) { return ReceiverOf(*r); }));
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
      IndexOfReceiver(FClients, nullptr);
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

// Leaving one list ends only that list's entry (RemoveClient and
// RemoveTagListener wait for its delivery in progress); the record stays
// live for the other lists.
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
  // Clearing the shared record ends every tag's entry at once (tags drop
  // them on their next walk); no delivery reaches the receiver once this
  // returns.
  RemoveGlobal();
  FRecord->Clear();
}
