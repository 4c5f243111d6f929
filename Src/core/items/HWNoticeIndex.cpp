// The notice index: see HWNoticeIndex.h.
#include "items/HWNoticeIndex.h"

#include "HWUtilsFiles.h"
#include "items/HWUsers.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <utility>

namespace {

// Every constructed index registers here under gLiveLock, so CheckAllNoticeIndexes can reach them;
// the set is a function-local static.
std::mutex gLiveLock;
std::unordered_set<TNoticeIndex *> &LiveIndexes() {
  static std::unordered_set<TNoticeIndex *> live;
  return live;
}

// -1 means not yet decided; it is settled on first use from the environment, unless
// SetNoticeDifferentialMode stores 0 or 1 first.
std::atomic<int> gDifferential{-1};
std::mutex gMismatchLock;
std::vector<std::string> gMismatches;

using TRecording = std::vector<std::pair<THWItem *, TNoticeAnswer>>;
// Per thread, the recording of the differential walk in progress; null outside it, so
// RecordNoticeAnswer does nothing.
thread_local TRecording *tRecording = nullptr;

// Sorted, unique, without zero IDs or null refs. The sorted form lets keys be compared with == and
// diffed with set_difference. For example, IDs {7,0,3,7} become {3,7}.
void Normalise(TNoticeKeys &keys) {
  std::sort(keys.IDs.begin(), keys.IDs.end());
  keys.IDs.erase(std::unique(keys.IDs.begin(), keys.IDs.end()), keys.IDs.end());
  keys.IDs.erase(std::remove(keys.IDs.begin(), keys.IDs.end(), 0), keys.IDs.end());
  std::sort(keys.Refs.begin(), keys.Refs.end());
  keys.Refs.erase(std::unique(keys.Refs.begin(), keys.Refs.end()), keys.Refs.end());
  keys.Refs.erase(std::remove(keys.Refs.begin(), keys.Refs.end(), nullptr), keys.Refs.end());
}

TNoticeKeys KeysOf(const THWItem *item) {
  TNoticeKeys keys;
  keys.IDs.reserve(4);
  keys.Refs.reserve(6);
  item->NoticeKeys(keys);
  Normalise(keys);
  return keys;
}

bool SameKeys(const TNoticeKeys &a, const TNoticeKeys &b) {
  return a.IDs == b.IDs && a.Refs == b.Refs && a.OwnerPath == b.OwnerPath;
}

// Tested against the class's mask, so every item of one class answers alike.
bool Handles(const THWItem *item, int operation) {
  return (item->ClassType()->Interest.Operations & NoticeBit(operation)) != 0;
}

// Pre-order, the item first; children lists are read without their locks,
// as every lookup of the tree does.
template <class F> void ForSubtree(THWItem *item, F &&f) {
  f(item);
  for (int i = 0; i < item->GetChildCount(); ++i)
    if (THWItem *child = item->GetChild(i))
      ForSubtree(child, f);
}

// The item itself does not count, and a top item is below nothing.
bool IsStrictlyBelow(const THWItem *item, const THWItem *ancestor) {
  for (const THWItem *a = item->Parent(); a; a = a->Parent())
    if (a == ancestor)
      return true;
  return false;
}

// Tree order of two items of one tree: the ancestor first, else by the
// order of the two children where their ancestor chains part.
bool TreeBefore(const THWItem *a, const THWItem *b) {
  if (a == b)
    return false;
  std::vector<const THWItem *> ca, cb;
  for (const THWItem *x = a; x; x = x->Parent())
    ca.push_back(x);
  for (const THWItem *x = b; x; x = x->Parent())
    cb.push_back(x);
  // Items of different trees are ordered by the top items' addresses; that order is fixed within a
  // run but means nothing.
  if (ca.back() != cb.back())
    return ca.back() < cb.back(); // different trees: any fixed order
  size_t i = ca.size(), j = cb.size();
  while (i > 0 && j > 0 && ca[i - 1] == cb[j - 1]) {
    --i;
    --j;
  }
  if (i == 0)
    return true; // a is an ancestor of b
  if (j == 0)
    return false;
  const THWItem *parent = ca[i]; // the common ancestor
  return parent->IndexOfChild(ca[i - 1]) < parent->IndexOfChild(cb[j - 1]);
}

} // namespace

// ------------------------------------------------------------- tree order
void SortInTreeOrder(std::vector<THWItem *> &items) {
  {
    // The first occurrence of each item is kept, and null entries are dropped.
    std::unordered_set<THWItem *> seen;
    std::vector<THWItem *> unique;
    unique.reserve(items.size());
    for (THWItem *item : items)
      if (item && seen.insert(item).second)
        unique.push_back(item);
    items.swap(unique);
  }
  if (items.size() < 2)
    return;
  // For a few items, pairwise TreeBefore is cheap enough even though each comparison rebuilds both
  // ancestor chains.
  if (items.size() <= 16) {
    std::stable_sort(items.begin(), items.end(), TreeBefore);
    return;
  }
  // Many items: each gets its chain of child indexes from the top, each
  // node's index looked up once (a parent's list is scanned at most once
  // per child asked for), and the chains are compared.
  std::unordered_map<const THWItem *, int> indexOf;
  auto nodeIndex = [&](const THWItem *node) {
    auto [it, fresh] = indexOf.try_emplace(node, 0);
    if (fresh)
      it->second = node->Parent() ? node->Parent()->IndexOfChild(node) : 0;
    return it->second;
  };
  std::vector<std::pair<std::vector<int>, THWItem *>> keyed;
  keyed.reserve(items.size());
  for (THWItem *item : items) {
    std::vector<int> chain;
    const THWItem *top = item;
    for (const THWItem *x = item; x; x = x->Parent()) {
      chain.push_back(nodeIndex(x));
      top = x;
    }
    // The chain runs top to item, led by the top's address masked to 31 bits, so items of
    // different trees group apart. Lexicographic comparison then puts a prefix (an ancestor)
    // first: [T,0,2] < [T,0,2,1] < [T,1].
    chain.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(top) & 0x7fffffff));
    std::reverse(chain.begin(), chain.end());
    keyed.emplace_back(std::move(chain), item);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t i = 0; i < items.size(); ++i)
    items[i] = keyed[i].second;
}

// ------------------------------------------------------------ TNoticeIndex
TNoticeIndex::TNoticeIndex(THWItem *root) : FRoot(root) {
  std::lock_guard<std::mutex> g(gLiveLock);
  LiveIndexes().insert(this);
}

// The index leaves the live set first, then clears every filed item's back pointer under its own
// lock, so no item keeps pointing at a destroyed index.
TNoticeIndex::~TNoticeIndex() {
  {
    std::lock_guard<std::mutex> g(gLiveLock);
    LiveIndexes().erase(this);
  }
  std::lock_guard<std::mutex> g(FLock);
  for (auto &entry : FItems)
    entry.first->FNoticeIndex = nullptr;
}

size_t TNoticeIndex::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems.size();
}

// The first item of an ID sits in FByID and further, different items sit in FByIDMore; filing the
// first-place item again adds nothing.
void TNoticeIndex::AddIDLocked(int32_t id, THWItem *item) {
  auto [it, fresh] = FByID.try_emplace(id, item);
  if (!fresh && it->second != item)
    FByIDMore.emplace(id, item);
}

// When the first-place item leaves, one item from FByIDMore is promoted (any one, since the
// multimap keeps no order). The ID's entry is erased only when no other item shares it.
void TNoticeIndex::DropIDLocked(int32_t id, THWItem *item) {
  auto it = FByID.find(id);
  if (it != FByID.end() && it->second == item) {
    // A further item of that ID takes the first place.
    auto more = FByIDMore.find(id);
    if (more == FByIDMore.end()) {
      FByID.erase(it);
    } else {
      it->second = more->second;
      FByIDMore.erase(more);
    }
    return;
  }
  auto range = FByIDMore.equal_range(id);
  for (auto m = range.first; m != range.second; ++m)
    if (m->second == item) {
      FByIDMore.erase(m);
      return;
    }
}

bool TNoticeIndex::HasIDLocked(int32_t id, const THWItem *item) const {
  if (auto it = FByID.find(id); it != FByID.end() && it->second == item)
    return true;
  auto range = FByIDMore.equal_range(id);
  for (auto m = range.first; m != range.second; ++m)
    if (m->second == item)
      return true;
  return false;
}

// The reverse maps, from each key to the items holding it, are what Collect looks up.
void TNoticeIndex::FileKeysLocked(THWItem *item, const TNoticeKeys &keys) {
  for (int32_t id : keys.IDs)
    FWaitingForID[id].insert(item);
  for (const THWItem *ref : keys.Refs)
    FReferring[ref].insert(item);
  if (keys.OwnerPath)
    FOwnerHolders.insert(item);
}

// Sets left empty are erased, so a key that appears in a map always has at least one holder.
void TNoticeIndex::UnfileKeysLocked(THWItem *item, const TNoticeKeys &keys) {
  for (int32_t id : keys.IDs)
    if (auto it = FWaitingForID.find(id); it != FWaitingForID.end()) {
      it->second.erase(item);
      if (it->second.empty())
        FWaitingForID.erase(it);
    }
  for (const THWItem *ref : keys.Refs)
    if (auto it = FReferring.find(ref); it != FReferring.end()) {
      it->second.erase(item);
      if (it->second.empty())
        FReferring.erase(it);
    }
  if (keys.OwnerPath)
    FOwnerHolders.erase(item);
}

// An item already filed only has its changed keys moved. For example, old IDs {3,7} and new IDs
// {7,9} give gone {3} and come {9}, leaving 7 filed. The item's own ID is not re-read here;
// IDChanged does that.
void TNoticeIndex::InsertLocked(THWItem *item) {
  auto found = FItems.find(item);
  if (found != FItems.end()) {
    TNoticeKeys keys = KeysOf(item);
    TNoticeKeys &old = found->second.Keys;
    if (!SameKeys(keys, old)) {
      // Only what changed is moved (both lists are sorted).
      TNoticeKeys gone, come;
      std::set_difference(old.IDs.begin(), old.IDs.end(), keys.IDs.begin(), keys.IDs.end(),
                          std::back_inserter(gone.IDs));
      std::set_difference(keys.IDs.begin(), keys.IDs.end(), old.IDs.begin(), old.IDs.end(),
                          std::back_inserter(come.IDs));
      std::set_difference(old.Refs.begin(), old.Refs.end(), keys.Refs.begin(), keys.Refs.end(),
                          std::back_inserter(gone.Refs));
      std::set_difference(keys.Refs.begin(), keys.Refs.end(), old.Refs.begin(), old.Refs.end(),
                          std::back_inserter(come.Refs));
      gone.OwnerPath = old.OwnerPath && !keys.OwnerPath;
      come.OwnerPath = keys.OwnerPath && !old.OwnerPath;
      UnfileKeysLocked(item, gone);
      FileKeysLocked(item, come);
      old = std::move(keys);
    }
    return;
  }
  // A new item is filed under its own ID and its keys. It subscribes to each operation its class
  // wants every notice of (bits 0 to 31), and then points back at this index.
  TFiled &filed = FItems[item];
  filed.ID = item->GetID();
  filed.Keys = KeysOf(item);
  AddIDLocked(filed.ID, item);
  FileKeysLocked(item, filed.Keys);
  const uint32_t everything = item->ClassType()->Interest.Everything;
  for (int op = 0; op < 32; ++op)
    if (everything & NoticeBit(op))
      FSubscribers[op].insert(item);
  item->FNoticeIndex = this;
}

// An item that is not filed is ignored; otherwise every step of InsertLocked is undone.
void TNoticeIndex::RemoveLocked(THWItem *item) {
  auto found = FItems.find(item);
  if (found == FItems.end())
    return;
  UnfileKeysLocked(item, found->second.Keys);
  DropIDLocked(found->second.ID, item);
  if (const uint32_t everything = item->ClassType()->Interest.Everything)
    for (int op = 0; op < 32; ++op)
      if (everything & NoticeBit(op))
        FSubscribers[op].erase(item);
  FItems.erase(found);
  item->FNoticeIndex = nullptr;
}

// An item filed in another index is first removed from there, with that index's subtree, before
// this lock is taken. The early return in the lambda skips only that node; ForSubtree still visits
// its children.
void TNoticeIndex::InsertSubtree(THWItem *item) {
  if (!item)
    return;
  if (TNoticeIndex *other = item->FNoticeIndex; other && other != this)
    other->RemoveSubtree(item);
  std::lock_guard<std::mutex> g(FLock);
  ForSubtree(item, [this](THWItem *x) {
    if (x->FNoticeIndex && x->FNoticeIndex != this)
      return; // filed elsewhere below a moved item: left as it is
    InsertLocked(x);
  });
}

void TNoticeIndex::RemoveSubtree(THWItem *item) {
  if (!item)
    return;
  std::lock_guard<std::mutex> g(FLock);
  ForSubtree(item, [this](THWItem *x) { RemoveLocked(x); });
}

void TNoticeIndex::Remove(THWItem *item) {
  std::lock_guard<std::mutex> g(FLock);
  RemoveLocked(item);
}

// Only items already filed are refreshed; Refresh never files a new item.
void TNoticeIndex::Refresh(THWItem *item) {
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.count(item))
    InsertLocked(item);
}

// Only the item's own ID moves; the IDs it waits for are keys, refreshed through Refresh.
void TNoticeIndex::IDChanged(THWItem *item, int32_t oldID) {
  std::lock_guard<std::mutex> g(FLock);
  auto found = FItems.find(item);
  if (found == FItems.end())
    return;
  DropIDLocked(oldID, item);
  found->second.ID = item->GetID();
  AddIDLocked(found->second.ID, item);
}

// Appends to items without clearing it.
void TNoticeIndex::ItemsWithID(int32_t id, std::vector<THWItem *> &items) {
  std::lock_guard<std::mutex> g(FLock);
  if (auto it = FByID.find(id); it != FByID.end())
    items.push_back(it->second);
  auto range = FByIDMore.equal_range(id);
  for (auto m = range.first; m != range.second; ++m)
    items.push_back(m->second);
}

// Each candidate is checked against its current ID and its position strictly below below. Sorting
// happens after the lock is released, and the first in tree order is returned, or null when none
// qualifies.
THWItem *TNoticeIndex::FindByID(const THWItem *below, int32_t id) {
  std::vector<THWItem *> hits;
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FByID.find(id);
    if (it == FByID.end())
      return nullptr;
    auto consider = [&](THWItem *item) {
      if (item->GetID() == id && IsStrictlyBelow(item, below))
        hits.push_back(item);
    };
    consider(it->second);
    auto range = FByIDMore.equal_range(id);
    for (auto m = range.first; m != range.second; ++m)
      consider(m->second);
  }
  if (hits.size() > 1)
    SortInTreeOrder(hits);
  return hits.empty() ? nullptr : hits.front();
}

// The block is the item, or for an add or change its whole pre-order subtree, and only when the
// item is filed. The other candidates come from the reverse maps and the subscribers. Both are
// filtered by Handles, and the others are placed around the block.
void TNoticeIndex::Collect(THWItem *item, int operation, std::vector<THWItem *> &recipients) {
  recipients.clear();
  std::vector<THWItem *> block; // the item and its subtree: contiguous in tree order
  std::vector<THWItem *> others;
  std::unordered_set<THWItem *> inBlock;
  std::lock_guard<std::mutex> g(FLock);
  const bool inTree = item && FItems.count(item);
  const bool addOrChange = operation == IC_ADDED || operation == IC_CHANGED;
  if (inTree) {
    if (addOrChange)
      ForSubtree(item, [&](THWItem *x) { block.push_back(x); });
    else
      block.push_back(item);
  }
  auto referringTo = [&](const THWItem *target) {
    if (auto it = FReferring.find(target); it != FReferring.end())
      others.insert(others.end(), it->second.begin(), it->second.end());
  };
  if (item) {
    if (operation == IC_ADDED) {
      if (auto it = FWaitingForID.find(item->GetID()); it != FWaitingForID.end())
        others.insert(others.end(), it->second.begin(), it->second.end());
      if (item->ClassType()->InheritsFrom(&TUserCustomObject::StaticClass()))
        others.insert(others.end(), FOwnerHolders.begin(), FOwnerHolders.end());
    } else if (operation == IC_CHANGED) {
      // "The source or an ancestor of it", by object or by ID.
      if (inTree)
        for (THWItem *x : block)
          referringTo(x);
      else
        referringTo(item);
      const int32_t id = item->GetID();
      // FByIDMore holds an ID only when two or more items share it, so this branch runs just for
      // duplicate IDs.
      if (FByIDMore.count(id)) {
        std::vector<THWItem *> same;
        if (auto it = FByID.find(id); it != FByID.end())
          same.push_back(it->second);
        auto range = FByIDMore.equal_range(id);
        for (auto m = range.first; m != range.second; ++m)
          same.push_back(m->second);
        for (THWItem *other : same)
          if (other != item)
            ForSubtree(other, [&](THWItem *x) { referringTo(x); });
      }
    } else if (operation == IC_DELETING || operation == IC_DELETED) {
      referringTo(item);
      THWItem *software = FRoot->GetSoftwareRoot();
      if (software && IsStrictlyBelow(item, software))
        others.insert(others.end(), FOwnerHolders.begin(), FOwnerHolders.end());
    }
  }
  // An operation outside 0..31 has no global subscribers.
  if (operation >= 0 && operation < 32)
    others.insert(others.end(), FSubscribers[operation].begin(), FSubscribers[operation].end());

  for (THWItem *x : block)
    if (Handles(x, operation))
      recipients.push_back(x);
  if (others.empty())
    return;
  for (THWItem *x : block)
    inBlock.insert(x);
  std::vector<THWItem *> outside;
  // Candidates in the block, of a class that does not handle the operation, or no longer filed are
  // dropped; repeats go in SortInTreeOrder.
  for (THWItem *x : others)
    if (!inBlock.count(x) && Handles(x, operation) && FItems.count(x))
      outside.push_back(x);
  if (outside.empty())
    return;
  SortInTreeOrder(outside);
  if (block.empty()) {
    recipients.insert(recipients.end(), outside.begin(), outside.end());
    return;
  }
  // Every other recipient lies before the block or after all of it.
  std::vector<THWItem *> merged;
  merged.reserve(recipients.size() + outside.size());
  size_t k = 0;
  // The block is contiguous in pre-order, so each other recipient falls before the item or after
  // its whole subtree. For example, outside [A,C] with A before the item gives [A, block…, C].
  while (k < outside.size() && TreeBefore(outside[k], item))
    merged.push_back(outside[k++]);
  merged.insert(merged.end(), recipients.begin(), recipients.end());
  merged.insert(merged.end(), outside.begin() + k, outside.end());
  recipients.swap(merged);
}

// The tree from FRoot is walked and each item's filing is compared with what it reports now. Only
// the first ten problems are written out; the rest are counted. Comparing the visited count with
// FItems catches items filed but no longer in the tree.
std::string TNoticeIndex::CheckConsistency() {
  std::lock_guard<std::mutex> g(FLock);
  std::string report;
  int problems = 0;
  auto problem = [&](const std::string &text) {
    if (++problems <= 10)
      report += text + "\n";
  };
  size_t visited = 0;
  ForSubtree(FRoot, [&](THWItem *item) {
    ++visited;
    // By class and ID: names may take locks that a notice holds around this one.
    const std::string name = item->ClassName() + " #" + std::to_string(item->GetID());
    auto found = FItems.find(item);
    if (found == FItems.end() || item->FNoticeIndex != this) {
      problem(name + " is in the tree but not filed");
      return;
    }
    const TFiled &filed = found->second;
    if (filed.ID != item->GetID())
      problem(name + " is filed under ID " + std::to_string(filed.ID) + ", has " +
              std::to_string(item->GetID()));
    if (!HasIDLocked(item->GetID(), item))
      problem(name + " is missing from the ID map");
    const TNoticeKeys keys = KeysOf(item);
    if (keys.IDs != filed.Keys.IDs)
      problem(name + ": the stored IDs it waits for are filed stale");
    if (keys.Refs != filed.Keys.Refs)
      problem(name + ": the items it refers to are filed stale");
    // An owner path that was emptied may stay filed (it only adds a
    // recipient); one that is kept must be filed.
    if (keys.OwnerPath && !filed.Keys.OwnerPath)
      problem(name + ": its owner path is not filed");
    for (int32_t id : filed.Keys.IDs)
      if (auto it = FWaitingForID.find(id); it == FWaitingForID.end() || !it->second.count(item))
        problem(name + ": missing from the holders of ID " + std::to_string(id));
    for (const THWItem *ref : filed.Keys.Refs)
      if (auto it = FReferring.find(ref); it == FReferring.end() || !it->second.count(item))
        problem(name + ": missing from the holders of a reference");
    if (filed.Keys.OwnerPath && !FOwnerHolders.count(item))
      problem(name + ": missing from the owner-path holders");
    const uint32_t everything = item->ClassType()->Interest.Everything;
    for (int op = 0; op < 32; ++op)
      if (bool(everything & NoticeBit(op)) != bool(FSubscribers[op].count(item)))
        problem(name + ": subscription to operation " + std::to_string(op) + " is wrong");
  });
  if (visited != FItems.size())
    problem(std::to_string(FItems.size()) + " items filed, " + std::to_string(visited) +
            " in the tree");
  if (problems > 10)
    report += std::to_string(problems - 10) + " more\n";
  return report;
}

// ------------------------------------------------------------- delivery
void SetNoticeDifferentialMode(bool on) {
  // An explicit setting also overrides what the environment would give.
  gDifferential.store(on ? 1 : 0);
}

bool NoticeDifferentialMode() {
  int mode = gDifferential.load(std::memory_order_relaxed);
  // The first use reads the environment. The compare-and-exchange leaves a value already stored by
  // a concurrent setter or reader, and reloading returns whichever value settled.
  if (mode < 0) {
    const char *env = std::getenv("SCADA_NOTICE_DIFFERENTIAL");
    mode = env && env[0] == '1' ? 1 : 0;
    int expected = -1;
    gDifferential.compare_exchange_strong(expected, mode);
    mode = gDifferential.load();
  }
  return mode == 1;
}

std::vector<std::string> TakeNoticeMismatches() {
  std::lock_guard<std::mutex> g(gMismatchLock);
  std::vector<std::string> result;
  // Swapping under the lock hands back every mismatch recorded so far and leaves the list empty.
  result.swap(gMismatches);
  return result;
}

void RecordNoticeAnswer(THWItem *item, TNoticeAnswer answer) {
  if (tRecording && answer != naIgnored)
    tRecording->emplace_back(item, answer);
}

// Without an index every notice goes through the whole-tree walk. With one, recipients are
// collected first, so the index lock is released before any reaction runs.
void DeliverSinkNotice(THWItem *root, TNoticeIndex *index, THWItem *item, int operation) {
  if (!index) {
    root->Notify(TNotifyItem(item), operation);
    return;
  }
  std::vector<THWItem *> recipients;
  index->Collect(item, operation, recipients);

  // In this mode the collected recipients are not called; the walk delivers the notice, and its
  // recording is checked against them. The outer recording is restored even when the walk throws,
  // so nested deliveries keep their own.
  if (NoticeDifferentialMode()) {
    TRecording recording;
    TRecording *outer = tRecording;
    tRecording = &recording;
    try {
      root->Notify(TNotifyItem(item), operation);
    } catch (...) {
      tRecording = outer;
      throw;
    }
    tRecording = outer;
    const std::unordered_set<THWItem *> collected(recipients.begin(), recipients.end());
    for (const auto &[actor, answer] : recording)
      if (!collected.count(actor)) {
        std::string about = item ? item->ClassName() + " '" + item->GetName() + "'" : "nil";
        std::lock_guard<std::mutex> g(gMismatchLock);
        gMismatches.push_back(Format("operation %d about %s: %s '%s' %s but was not collected",
                                     operation, about, actor->ClassName(), actor->GetName(),
                                     answer == naHandled ? "handled it" : "acted"));
      }
    return;
  }

  // A recipient that raised, or answered that its children are not asked,
  // keeps the notice from its subtree, as the walk does.
  std::vector<THWItem *> closed;
  auto belowClosed = [&](THWItem *x) {
    for (THWItem *c : closed)
      if (IsStrictlyBelow(x, c))
        return true;
    return false;
  };
  for (THWItem *recipient : recipients) {
    if (!closed.empty() && belowClosed(recipient))
      continue;
    TNoticeAnswer answer = naIgnored;
    // A throw from the root's reaction propagates. From any other recipient it is logged and
    // closes that recipient's subtree.
    if (recipient == root) {
      answer = recipient->NoticeReaction(TNotifyItem(item), operation);
    } else {
      try {
        answer = recipient->NoticeReaction(TNotifyItem(item), operation);
      } catch (...) {
        WriteLog(Format("THWItem.Notify %s (%d): %s", recipient->GetName(), operation,
                        ExceptionMessage(std::current_exception())));
        closed.push_back(recipient);
        continue;
      }
    }
    // Any answer other than naIgnored lets the recipient refile its keys, as its reaction may have
    // changed them.
    if (answer != naIgnored)
      recipient->NoticeKeysChanged();
    // naHandled ends delivery for every later recipient, not just the subtree.
    if (answer == naHandled)
      break;
    if (answer == naActedNoDescend)
      closed.push_back(recipient);
  }
}

std::string CheckAllNoticeIndexes() {
  std::vector<TNoticeIndex *> live;
  {
    std::lock_guard<std::mutex> g(gLiveLock);
    // The live list is copied under gLiveLock, and the indexes are checked outside it; each check
    // takes that index's own lock.
    live.assign(LiveIndexes().begin(), LiveIndexes().end());
  }
  std::string report;
  for (TNoticeIndex *index : live)
    report += index->CheckConsistency();
  return report;
}
