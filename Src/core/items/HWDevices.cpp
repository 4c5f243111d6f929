// The item tree: see HWDevices.h.
#include "items/HWDevices.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "items/HWNoticeIndex.h"
#include "items/HWTreeNodes.h"
#include "items/HWUsers.h"
#include "net/HWUtilsDownload.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_set>

namespace {

// While this is set, SetName stores names verbatim, with no trimming, no separator replacement, no
// clash renaming and no IC_CHANGED notice.
std::atomic<bool> gTreeLoading{false};
// The path separator defaults to a backslash, and SetPathSeparator accepts only the characters it
// lists.
std::atomic<char> gPathSeparator{'\\'};
// Every THWItem destructor increments this counter. GetOwnedUser compares the counter with the
// value it saw when caching, to tell whether its cached pointer may point at a freed item.
std::atomic<uint64_t> gItemsFreed{0};
// An item's destructor clears this pointer only when that item is the current root, and
// StopHWDevicesUnit deletes whatever root it still holds.
std::atomic<THWItem *> gCurrentSysRoot{nullptr};
// Nesting count of StartHWDevicesUnit and StopHWDevicesUnit calls: only the first start and the
// last balanced stop do any work.
std::atomic<int> gUnitStarted{0};

// Clears the in-notice flag on every way out of Changed.
struct TInNoticeGuard {
  std::atomic<bool> &Flag;
  explicit TInNoticeGuard(std::atomic<bool> &f) : Flag(f) { Flag.store(true); }
  ~TInNoticeGuard() { Flag.store(false); }
};

// The decimal text of a non-negative number given as digits, plus one.
std::string IncrementDecimal(std::string digits) {
  // Leading zeros are stripped first, and an empty or all-zero text becomes "0". So "007" gives
  // "8", "" gives "1", "199" carries to "200", and "99" turns into "00", which is then prefixed to
  // "100".
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The renaming step of SetName: the last character of the candidate changes.
void ChangeLastCharacter(std::string &name) {
  // The name must be non-empty. SetName guarantees this, because it only gets here after a clash
  // on a non-empty name.
  char &last = name.back();
  if (!IsDigit(last))
    name += '1';
  else if (last == '9') {
    last = '1';
    name += '0';
  } else
    ++last;
}

// Little-endian values of the item-list stream. A short read gives 0 and
// reports the end of the stream.
bool ReadLE(TStream *s, void *out, int size) {
  // size is at most 8. The bytes are assembled from the highest index down, so b[0] becomes the
  // lowest byte; for example, 01 00 00 00 read with size 4 gives 1.
  uint8_t b[8] = {};
  int64_t n = s->Read(b, size);
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | b[i];
  std::memcpy(out, &v, size); // low bytes first on this little-endian platform
  // After a short read, out is zeroed, so a truncated stream reads as zeros and never as partial
  // values.
  if (n != size)
    std::memset(out, 0, size);
  return n == size;
}
void WriteLE(TStream *s, const void *in, int size) {
  // The value's bytes are written lowest first, which mirrors ReadLE, so whatever SaveToStream
  // writes reads back byte for byte.
  uint64_t v = 0;
  std::memcpy(&v, in, size);
  uint8_t b[8];
  for (int i = 0; i < size; ++i)
    b[i] = static_cast<uint8_t>(v >> (8 * i));
  s->WriteBuffer(b, size);
}

// A null class accepts any item. With inherits set, the item's class or any class on its Base
// chain counts; without it, only an exact class match counts.
bool ClassPasses(THWItem *item, THWItemClass cls, bool inherits) {
  if (!cls)
    return true;
  THWItemClass c = item->ClassType();
  return inherits ? c->InheritsFrom(cls) : c == cls;
}

// Renames, ID changes and child-list changes all bump this generation, and CachedChildNames drops
// its whole cache when the generation has moved.
std::atomic<uint64_t> gTreeShape{0};

// The children of one parent by stored name, in list order per name.
struct TChildNames {
  // Once any child reports a dynamic name, GetName no longer matches the stored name, so the map
  // is abandoned and FindByPathPruned scans the children linearly instead.
  bool Usable = true; // false: a child's name is not its stored name
  // Each name maps to a vector because siblings may share a name, for example names loaded
  // verbatim while the tree is loading.
  std::unordered_map<std::string, std::vector<THWItem *>> ByName;
};

// One cache per thread, created and freed by TTreeLookupScope; Parents maps each visited parent to
// its children's name index.
struct TLookupCache {
  uint64_t Generation = 0;
  std::unordered_map<const THWItem *, TChildNames> Parents;
};
// This is nullptr outside any TTreeLookupScope, and then CachedChildNames returns nullptr, so
// every search scans linearly.
thread_local TLookupCache *tLookupCache = nullptr;

bool ClassPasses(THWItem *item, THWItemClass cls, bool inherits);
THWItem *FindByPathWalk(THWItem *parent, THWItem *base, const std::string &path, THWItemClass cls,
                        bool inherits);

const TChildNames *CachedChildNames(THWItem *parent) {
  TLookupCache *cache = tLookupCache;
  if (!cache)
    return nullptr;
  const uint64_t generation = gTreeShape.load();
  // Any change to the tree shape since the last use invalidates every parent's map at once, not
  // just the parents that changed.
  if (cache->Generation != generation) {
    cache->Parents.clear();
    cache->Generation = generation;
  }
  // An entry is built only on a parent's first visit in a generation. Later visits reuse it, so an
  // unusable entry is not rebuilt on every call either.
  auto [it, fresh] = cache->Parents.try_emplace(parent);
  if (fresh) {
    for (int i = 0; i < parent->GetChildCount(); ++i) {
      THWItem *child = parent->GetChild(i);
      if (!child)
        continue;
      // One dynamic-named child is enough to make the whole parent unusable, so the map built so
      // far is cleared.
      if (child->HasDynamicName()) {
        it->second.Usable = false;
        it->second.ByName.clear();
        break;
      }
      it->second.ByName[child->GetName()].push_back(child);
    }
  }
  return it->second.Usable ? &it->second : nullptr;
}

// The path search below parent, where rest is the path with the part that
// names parent (relative to the base) taken off: a child's path is its
// parent's, the separator and its name, so only a child whose name is rest
// (a hit) or a prefix of rest ending at a separator (the way on) can lead
// to a hit. Same order and answers as comparing every item's path.
THWItem *FindByPathPruned(THWItem *parent, const std::string &rest, char separator,
                          THWItemClass cls, bool inherits) {
  // Exact candidates are only class-checked and never descended, which matches the linear branch's
  // skipping of a wrong-class hit. Prefix candidates recurse with the name and one separator cut
  // off rest.
  auto visit = [&](THWItem *child, bool exact) -> THWItem * {
    if (exact)
      return ClassPasses(child, cls, inherits) ? child : nullptr;
    const std::string name = child->GetName();
    return FindByPathPruned(child, rest.substr(name.size() + 1), separator, cls, inherits);
  };
  if (const TChildNames *names = CachedChildNames(parent)) {
    // The candidates: rest itself, and every prefix of it before a separator.
    std::vector<std::pair<THWItem *, bool>> candidates;
    auto add = [&](const std::string &name, bool exact) {
      if (auto it = names->ByName.find(name); it != names->ByName.end())
        for (THWItem *child : it->second)
          candidates.emplace_back(child, exact);
    };
    // For rest "A\B\C", the names looked up are "A\B\C" as an exact hit, then "A" and "A\B" as
    // ways on. A stored name may contain the separator when it was loaded verbatim.
    add(rest, true);
    for (size_t p = rest.find(separator); p != std::string::npos; p = rest.find(separator, p + 1))
      add(rest.substr(0, p), false);
    // Candidates are gathered by name, not by position. When there is more than one, sorting them
    // by child index restores list order, and the stable sort keeps the order of same-named
    // children.
    if (candidates.size() > 1) {
      std::unordered_map<THWItem *, int> place;
      for (int i = 0; i < parent->GetChildCount(); ++i)
        if (THWItem *child = parent->GetChild(i))
          place.emplace(child, i);
      std::stable_sort(candidates.begin(), candidates.end(),
                       [&](const auto &a, const auto &b) { return place[a.first] < place[b.first]; });
    }
    // The first candidate in list order that yields an item wins, as in the linear scan.
    for (const auto &[child, exact] : candidates)
      if (THWItem *r = visit(child, exact))
        return r;
    return nullptr;
  }
  // The linear branch gives the same answers as the cached one but visits every child of parent.
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    THWItem *child = parent->GetChild(i);
    if (!child)
      continue;
    const std::string name = child->GetName();
    if (name == rest) {
      if (ClassPasses(child, cls, inherits))
        return child;
      continue; // a hit of another class is passed over with its subtree
    }
    // A child is a way on only if rest is longer than its name, has the separator right after it
    // and starts with it. For example, rest "Line1\Pump" and child "Line1" recurse with "Pump".
    if (rest.size() > name.size() && rest[name.size()] == separator &&
        rest.compare(0, name.size(), name) == 0)
      if (THWItem *r = FindByPathPruned(child, rest.substr(name.size() + 1), separator, cls,
                                        inherits))
        return r;
  }
  return nullptr;
}

THWItem *FindByPathBelow(THWItem *parent, THWItem *base, const std::string &path, THWItemClass cls,
                         bool inherits) {
  // With a base at or above parent every path below parent starts with
  // parent's own path: the search follows the path instead of visiting
  // every item.
  if (base) {
    // The check walks from parent up to the top and looks for base, counting parent itself.
    bool baseAbove = false;
    for (THWItem *a = parent; a; a = a->Parent())
      if (a == base) {
        baseAbove = true;
        break;
      }
    if (baseAbove) {
      const char separator = GetPathSeparator();
      // When parent is the base itself, the whole path is already relative to parent.
      if (parent == base)
        return FindByPathPruned(parent, path, separator, cls, inherits);
      // Otherwise the path must start with parent's own path relative to base, followed by a
      // separator, or nothing below parent can match. For example, with base Root and parent
      // Plant\Line1, the path "Plant\Line1\Pump" leaves "Pump".
      std::string prefix;
      GetItemPath(parent, base, prefix);
      if (prefix.empty() || path.size() <= prefix.size() || path[prefix.size()] != separator ||
          path.compare(0, prefix.size(), prefix) != 0)
        return nullptr;
      return FindByPathPruned(parent, path.substr(prefix.size() + 1), separator, cls, inherits);
    }
  }
  // With a null base, GetItemPath gives each item only its bare name, so this walk compares names.
  // With a base that is not above parent, it compares paths that run up to the topmost item.
  return FindByPathWalk(parent, base, path, cls, inherits);
}

THWItem *FindByPathWalk(THWItem *parent, THWItem *base, const std::string &path, THWItemClass cls,
                        bool inherits) {
  // The walk is depth-first in list order and computes every descendant's path, so its cost grows
  // with subtree size times depth.
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    THWItem *child = parent->GetChild(i);
    if (!child)
      continue;
    std::string p;
    GetItemPath(child, base, p);
    if (p == path) {
      if (ClassPasses(child, cls, inherits))
        return child;
      continue; // a hit of another class is passed over with its subtree
    }
    if (THWItem *r = FindByPathWalk(child, base, path, cls, inherits))
      return r;
  }
  return nullptr;
}

THWItem *FindByNameBelow(THWItem *parent, const std::string &name, THWItemClass cls,
                         bool inherits) {
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    THWItem *child = parent->GetChild(i);
    if (!child)
      continue;
    // Unlike the path walk, a name hit of the wrong class is still descended, so a matching item
    // below it can be found.
    if (child->GetName() == name && ClassPasses(child, cls, inherits))
      return child;
    if (THWItem *r = FindByNameBelow(child, name, cls, inherits))
      return r;
  }
  return nullptr;
}

// The search is pre-order from item itself. except is skipped only as a hit, and its children are
// still searched.
THWItem *FindIDFrom(THWItem *item, int32_t id, const THWItem *except) {
  if (item != except && item->GetID() == id)
    return item;
  for (int i = 0; i < item->GetChildCount(); ++i)
    if (THWItem *child = item->GetChild(i))
      if (THWItem *r = FindIDFrom(child, id, except))
        return r;
  return nullptr;
}

// The first item of the tree in tree order, other than item, with item's ID.
THWItem *FindOtherWithID(THWItem *root, THWItem *item) {
  // Without a notice index, the whole tree is walked; with one, only the index and the new item's
  // subtree are consulted.
  TNoticeIndex *index = root->NoticeIndexOf();
  if (!index)
    return FindIDFrom(root, item->GetID(), item);
  // The index files item's subtree only after the add: that part is walked.
  std::vector<THWItem *> hits;
  index->ItemsWithID(item->GetID(), hits);
  hits.erase(std::remove(hits.begin(), hits.end(), item), hits.end());
  // The item itself never counts as its own clash.
  for (int i = 0; i < item->GetChildCount(); ++i)
    if (THWItem *child = item->GetChild(i))
      if (THWItem *r = FindIDFrom(child, item->GetID(), nullptr))
        hits.push_back(r);
  // The root is compared separately from the index results.
  if (root->GetID() == item->GetID() && root != item)
    hits.push_back(root);
  // The hits are put into tree order, so the answer is the first clash a pre-order walk would
  // meet, as in the walk-only branch.
  SortInTreeOrder(hits);
  return hits.empty() ? nullptr : hits.front();
}

} // namespace

// ------------------------------------------------------------- item classes
bool THWItemClassInfo::InheritsFrom(THWItemClass other) const {
  // The Base chain starts at the class itself, so every class inherits from itself, and a null
  // other never matches.
  for (THWItemClass c = this; c; c = c->Base)
    if (c == other)
      return true;
  return false;
}

const THWItemClassInfo &THWItem::StaticClass() {
  // The function-local static is built once, on first call, and a null base makes THWItem the top
  // of the class chain.
  static const THWItemClassInfo info = THWItemClassInfo::Make<THWItem>(nullptr);
  return info;
}

std::string THWItem::ClassName() const {
  return ClassType()->Name;
}

std::string THWItem::ClassDescription(THWItemClass cls) {
  return "Клас " + cls->Name;
}

std::string THWItem::DefaultName(THWItemClass cls, int32_t id) {
  return cls->Name + "_" + std::to_string(id);
}

bool THWItem::CanAddChild(THWItemClass, THWItemClass) {
  return true;
}

// A plain THWItem is accepted under no parent class; subclasses such as THWVirtualDevice widen
// this.
bool THWItem::CanBeChildOf(THWItemClass, THWItemClass, THWItem *) {
  return false;
}

THWItem *THWItem::Load(TStream *stream, THWItem *parent) {
  return LoadItem(stream, parent, false, false);
}

// LoadItem and SaveToStream (the item record) are in HWItemRecord.cpp.

// ---------------------------------------------------------------- TItemList
TItemList::TItemList(bool unique) : FUnique(unique) {}

TItemList::~TItemList() = default;

THWItem *TItemList::GetItem(int index) const {
  // The bounds check throws EListError instead of reading past the vector; THWItem::GetChild
  // instead returns nullptr for a bad index.
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[index];
}

void TItemList::PutItem(int index, THWItem *item) {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  // In a unique list, putting an item that is already listed anywhere, even at this same index,
  // does nothing and sends no notice.
  if (FUnique && IndexOf(item) >= 0)
    return;
  // The replaced item gets the deleted notice before the new one gets the added notice, and null
  // entries get no notice.
  THWItem *old = FItems[index];
  FItems[index] = item;
  if (old)
    Notify(old, lnDeleted);
  if (item)
    Notify(item, lnAdded);
}

int TItemList::Add(THWItem *item) {
  // A duplicate in a unique list gives -1 and no notice; otherwise the result is the new last
  // index.
  if (FUnique && IndexOf(item) >= 0)
    return -1;
  FItems.push_back(item);
  if (item)
    Notify(item, lnAdded);
  return Count() - 1;
}

// An index equal to Count appends. A duplicate in a unique list is silently ignored, because
// Insert has no result to report it.
void TItemList::Insert(int index, THWItem *item) {
  if (index < 0 || index > Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  if (FUnique && IndexOf(item) >= 0)
    return;
  FItems.insert(FItems.begin() + index, item);
  if (item)
    Notify(item, lnAdded);
}

void TItemList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  THWItem *item = FItems[index];
  FItems.erase(FItems.begin() + index);
  if (item)
    Notify(item, lnDeleted);
}

// Remove returns the index the item had, or -1 when it was not listed, and then no notice is sent.
int TItemList::Remove(THWItem *item) {
  int index = IndexOf(item);
  if (index >= 0)
    Delete(index);
  return index;
}

int TItemList::IndexOf(const THWItem *item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// Exchange and Pack send no OnChange; in a child list they only bump the tree-shape generation so
// lookup caches rebuild.
void TItemList::Exchange(int index1, int index2) {
  if (index1 < 0 || index1 >= Count())
    throw EListError(Format("List index out of bounds (%d)", index1));
  if (index2 < 0 || index2 >= Count())
    throw EListError(Format("List index out of bounds (%d)", index2));
  std::swap(FItems[index1], FItems[index2]);
  if (FChildList)
    TreeShapeChanged();
}

void TItemList::Pack() {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), nullptr), FItems.end());
  if (FChildList)
    TreeShapeChanged();
}

// Deleting from the end, one entry at a time, sends a deleted notice for each non-null entry.
void TItemList::Clear() {
  while (!FItems.empty())
    Delete(Count() - 1);
}

// A child list bumps the generation on every change, even inside BeginUpdate, while OnChange waits
// until no update is open.
void TItemList::Notify(THWItem *, TListNotification) {
  if (FChildList)
    TreeShapeChanged();
  if (FUpdateCount.load() == 0 && OnChange)
    OnChange(this);
}

// Updates nest: each BeginUpdate needs its own EndUpdate before OnChange fires again.
void TItemList::BeginUpdate() {
  FUpdateCount.fetch_add(1);
}

void TItemList::EndUpdate() {
  // The compare-and-swap loop lowers the depth only when it is above zero. A failed swap reloads
  // depth, so depth ends as the value before the decrement, and the 1 to 0 step fires OnChange
  // exactly once.
  int depth = FUpdateCount.load();
  // An unbalanced EndUpdate must not leave the list silent for good.
  while (depth > 0 && !FUpdateCount.compare_exchange_weak(depth, depth - 1)) {
  }
  if (depth == 1 && OnChange)
    OnChange(this);
}

// Assigning a list to itself is skipped. Otherwise the list is cleared and refilled inside one
// update, so OnChange fires once at the end, and EndUpdate also runs when Clear or Add throws.
void TItemList::AssignList(const TItemList &other) {
  if (&other == this)
    return;
  std::vector<THWItem *> items = other.FItems;
  BeginUpdate();
  try {
    Clear();
    for (THWItem *item : items)
      Add(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// For each entry, the stream holds an int32 depth, then that many int32 child IDs leading down
// from base, then a double value and an expanded byte, all little-endian after a leading int32
// count. For example, depth 2 with IDs 5 and 12 means base's child with ID 5, then that child's
// child with ID 12.
void TItemList::LoadFromStream(TStream *stream, THWItem *base) {
  BeginUpdate();
  try {
    Clear();
    int32_t count = 0;
    ReadLE(stream, &count, 4);
    for (int32_t entry = 0; entry < count; ++entry) {
      int32_t depth = 0;
      // Past the end every entry reads as depth 0, which resolves to nothing.
      if (!ReadLE(stream, &depth, 4))
        break;
      THWItem *current = base;
      bool lastFound = false;
      bool more = true;
      for (int32_t k = 0; k < depth; ++k) {
        int32_t id = 0;
        if (more)
          more = ReadLE(stream, &id, 4);
        // An ID that is not found leaves current where it was. Only whether the last ID read was
        // found decides whether the entry resolves.
        THWItem *next = current ? FindChildByID(current, id) : nullptr;
        if (next)
          current = next;
        lastFound = next != nullptr;
        // Past the end the remaining IDs all read as 0: once one of them is
        // not found, none of the rest changes the walk.
        if (!more && !next) {
          lastFound = false;
          break;
        }
      }
      // The value and the flag are read even for an unresolved entry, so the stream stays aligned
      // for the next one.
      double value = 0;
      uint8_t expanded = 0;
      ReadLE(stream, &value, 8);
      ReadLE(stream, &expanded, 1);
      // An entry saved for a null item has depth 0 and adds nothing, so loading drops saved nulls
      // and the count can shrink.
      if (depth > 0 && lastFound && current) {
        Add(current);
        current->SetInternalValue(value);
        current->SetExpanded(expanded != 0);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TItemList::SaveToStream(TStream *stream) {
  int32_t count = Count();
  WriteLE(stream, &count, 4);
  std::vector<int32_t> ids;
  for (THWItem *item : FItems) {
    ids.clear();
    double value = 0;
    uint8_t expanded = 0;
    if (item) {
      // The topmost item, the one with no parent, is not written. Paths therefore start at its
      // children, which matches LoadFromStream starting its walk at base.
      for (THWItem *a = item; a->Parent(); a = a->Parent())
        ids.push_back(a->GetID());
      std::reverse(ids.begin(), ids.end());
      value = item->InternalValue();
      expanded = item->Expanded() ? 1 : 0;
    }
    // A null item is written as depth 0, value 0 and flag 0, keeping one record per list entry.
    int32_t depth = static_cast<int32_t>(ids.size());
    WriteLE(stream, &depth, 4);
    for (int32_t id : ids)
      WriteLE(stream, &id, 4);
    WriteLE(stream, &value, 8);
    WriteLE(stream, &expanded, 1);
  }
}

// ----------------------------------------------------------- TStringListSafe
int TStringListSafe::Add(const std::string &s, void *obj) {
  // Only Add, Clear and Delete take FLock; other TStringList operations are not guarded here.
  std::lock_guard<std::mutex> g(FLock);
  return TStringList::Add(s, obj);
}

void TStringListSafe::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  TStringList::Clear();
}

void TStringListSafe::Delete(int index) {
  std::lock_guard<std::mutex> g(FLock);
  TStringList::Delete(index);
}

// ------------------------------------------------------------------ THWItem
THWItem::THWItem(const std::string &name, THWItemClass cls)
    : FTreeNodes(std::make_unique<TTreeNodeList>(this)) {
  // An empty name takes the class's DefaultName for ID 0, and a null cls falls back to THWItem's
  // own class.
  FName = name.empty() ? (cls ? cls : &StaticClass())->DefaultName(0) : name;
  // Marking the list as a child list makes every later change to it bump the tree-shape
  // generation.
  FChildren.MarkAsChildList();
}

THWItem::~THWItem() {
  // A worker of its own must end before the item goes (devices end theirs
  // earlier, while they are still whole).
  if (FThreadHandle) {
    try {
      FActive.store(false);
      THWItem::KillThread();
    } catch (...) {
    }
  }
  if (TNoticeIndex *index = FNoticeIndex)
    index->Remove(this);
  // Every cached item pointer taken before this moment is now suspect.
  gItemsFreed.fetch_add(1);
  THWItem *self = this;
  // The compare-and-swap clears the current system root only when it is this item.
  gCurrentSysRoot.compare_exchange_strong(self, nullptr);

  // The children, last first, without notices.
  std::vector<THWItem *> children;
  // The children are copied and the list emptied under the lock, so each child's destructor finds
  // this item's list empty.
  FChildren.Lock();
  children = FChildren.Items();
  try {
    FChildren.Clear();
  } catch (...) {
  }
  FChildren.Unlock();
  // The set ensures a pointer listed twice is freed only once.
  std::unordered_set<THWItem *> freed; // an entry listed twice is freed once
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    THWItem *child = *it;
    if (!child || !freed.insert(child).second)
      continue;
    // Clearing the child's parent pointer stops its destructor from trying to remove itself from
    // this list or from reaching this half-destroyed item.
    if (child->FParent == this)
      child->FParent = nullptr;
    try {
      delete child;
    } catch (...) {
    }
  }

  // FUnlisted is set by DeleteChild, which has already removed the item from its parent's list, so
  // the removal below runs only for an item deleted directly.
  if (FParent && !FUnlisted) {
    try {
      FParent->LockChildren();
      FParent->FChildren.Remove(this);
      FParent->UnlockChildren();
    } catch (...) {
      FParent->UnlockChildren();
    }
    FParent = nullptr;
  }
  try {
    // The tree nodes are detached before FTreeNodes is released.
    FTreeNodes->DetachAll();
  } catch (...) {
  }
  FTreeNodes.reset();
}

// GetName returns the stored name by value; subclasses with a dynamic name return something else,
// which is why name lookups check HasDynamicName.
std::string THWItem::GetName() const {
  return FName;
}

// SetStoredName skips trimming, clash renaming and the IC_CHANGED notice; it only bumps the
// generation.
void THWItem::SetStoredName(const std::string &name) {
  FName = name;
  TreeShapeChanged();
}

void THWItem::SetName(const std::string &value) {
  // During loading, names are stored as they come and no notice is sent.
  if (TreeLoading()) {
    FName = value;
    TreeShapeChanged();
    return;
  }
  std::string name;
  // The new name is trimmed, and each path separator in it becomes '_'. For example, with the
  // backslash separator, "  A\B " becomes "A_B", so a name never splits a path.
  MakeItemName(value, name);
  // Only siblings in the parent's list are compared; an item with no parent keeps its name as
  // given.
  if (FParent && !name.empty()) {
    const TItemList &siblings = FParent->Children();
    auto clashes = [&](const std::string &candidate) {
      for (int i = 0; i < siblings.Count(); ++i) {
        THWItem *s = FParent->GetChild(i);
        if (s && s != this && s->GetName() == candidate)
          return true;
      }
      return false;
    };
    // One set of sibling names replaces a rescan per attempt. For example, with siblings "Pump"
    // and "Pump1", a new "Pump" tries "Pump1" and then takes "Pump2".
    if (clashes(name)) {
      // Same result as re-scanning the siblings after every change, without
      // the quadratic cost on long sibling lists.
      std::unordered_set<std::string> names;
      for (int i = 0; i < siblings.Count(); ++i)
        if (THWItem *s = FParent->GetChild(i); s && s != this)
          names.insert(s->GetName());
      do
        ChangeLastCharacter(name);
      while (names.count(name));
    }
  }
  // A name that is empty after trimming is ignored, and the old name stays.
  if (name.empty())
    return;
  // Generation bump and notice happen only when the name really changed.
  bool changed = name != FName;
  FName = name;
  if (changed)
    TreeShapeChanged();
  if (changed)
    Changed(this, IC_CHANGED);
}

// The flag is pushed down to every descendant, overwriting their own values.
void THWItem::SetEnabled(bool value) {
  FEnabled.store(value);
  for (int i = 0; i < GetChildCount(); ++i)
    if (THWItem *child = GetChild(i))
      child->SetEnabled(value);
}

// The fields are read in the same order WriteExtra writes them: the expanded byte, then the owner
// path.
void THWItem::ReadExtra(TStream *stream) {
  FExpanded = ReadByte(stream) != 0;
  SetOwnerPath(ReadString(stream));
}

void THWItem::WriteExtra(TStream *stream) {
  // An owner that is not in the tree (users come from the users database)
  // keeps its stored path, or saving would erase it.
  std::string path = FOwnerPath;
  // A resolvable owner has its path recomputed from the current tree, so a renamed owner is saved
  // under its new path, and the cache follows.
  if (THWItem *owner = GetOwnedUser()) {
    GetItemPath(owner, GetRoot()->GetSoftwareRoot(), path);
    FOwnerPath = path;
  }
  WriteByte(stream, FExpanded ? 1 : 0);
  WriteString(stream, path);
}

// The base class only forwards the notice to the root, and only from an item with a parent; the
// guard raises FInNotice while the forward runs.
void THWItem::Changed(THWItem *item, uint8_t action) {
  TInNoticeGuard guard(FInNotice);
  if (FParent)
    GetRoot()->Changed(item, action);
}

TNoticeAnswer THWItem::NoticeReaction(TNotifyItem item, int operation) {
  // The base item reacts only to its own IC_ADDED, and only while FOwnImage is 0, by refreshing
  // its image.
  if (operation == IC_ADDED && item == this && FOwnImage == 0) {
    UpdateImage();
    return naActed;
  }
  return naIgnored;
}

TNoticeInterest THWItem::NoticeInterest() {
  // The interest mask names IC_ADDED only, matching NoticeReaction.
  return {NoticeBit(IC_ADDED), 0};
}

void THWItem::NoticeKeys(TNoticeKeys &keys) const {
  // The notice index learns only whether the item has an owner path.
  keys.OwnerPath = !FOwnerPath.empty();
}

void THWItem::NoticeKeysChanged() {
  if (TNoticeIndex *index = FNoticeIndex)
    index->Refresh(this);
}

// Reacting records the answer and refreshes the index keys. naHandled ends the whole broadcast;
// naActedNoDescend skips this item's children but lets the caller go on with the siblings.
bool THWItem::Notify(TNotifyItem item, int operation) {
  const TNoticeAnswer answer = NoticeReaction(item, operation);
  if (answer != naIgnored) {
    RecordNoticeAnswer(this, answer);
    NoticeKeysChanged();
  }
  if (answer == naHandled)
    return true;
  if (answer == naActedNoDescend)
    return false;
  for (int i = 0; i < GetChildCount(); ++i) {
    THWItem *child = GetChild(i);
    if (!child)
      continue;
    // A child that throws is logged and skipped, so one failing subtree does not stop the
    // broadcast.
    bool answer = false;
    try {
      answer = child->Notify(item, operation);
    } catch (...) {
      WriteLog(Format("THWItem.Notify %s (%d): %s", child->GetName(), operation,
                      ExceptionMessage(std::current_exception())));
    }
    if (answer)
      return true;
  }
  return false;
}

void THWItem::SetID(int id) {
  // The exchange is relaxed; setting the same ID again changes nothing and bumps nothing.
  const int32_t old = FID.exchange(id, std::memory_order_relaxed);
  if (old == id)
    return;
  TreeShapeChanged(); // some names show the ID
  // The index gets the old ID so it can move the item from the old ID to the new one.
  if (TNoticeIndex *index = FNoticeIndex)
    index->IDChanged(this, old);
}

void THWItem::Archive(TArchiveStatement *, TDateTime) {}

// The base class forwards the request to the root, so an item with no parent assigns nothing
// unless a subclass overrides AssignID.
void THWItem::AssignID(THWItem *item, bool force, bool keepExisting) {
  if (FParent)
    GetRoot()->AssignID(item, force, keepExisting);
}

void THWItem::UpdateImage() {}

bool THWItem::AcceptsItem(THWItem *) {
  return true;
}

// AddChild adds with no clash renaming and no kept ID, and IDs come through AssignID.
int THWItem::AddChild(THWItem *&item) {
  return AddChildEx(item, false, false, false, false);
}

int THWItem::AddChildEx(THWItem *&item, bool checkName, bool keepID, bool uniqueByTreeSearch,
                        bool) {
  // Whether the parent accepts the child is decided by the parent's class, given the child's
  // class.
  if (!item || !ClassType()->CanAddChild(item->ClassType()))
    return -1;
  // An item cannot be added to itself or under one of its own descendants; that would make a
  // cycle.
  for (THWItem *a = this; a; a = a->FParent)
    if (a == item) {
      WriteLog(Format("THWItem.AddChildEx: '%s' cannot become a child of its own subtree ('%s')",
                      item->GetName(), GetName()));
      return -1;
    }
  // An item still listed by another parent is refused, because it would then be listed and freed
  // by two parents.
  if (item->FParent && item->FParent != this && item->FParent->IndexOfChild(item) >= 0) {
    WriteLog(Format("THWItem.AddChildEx: '%s' is still listed by '%s', not added to '%s'",
                    item->GetName(), item->FParent->GetName(), GetName()));
    return -1;
  }

  int result = -1;
  std::exception_ptr error;
  LockChildren();
  try {
    // An item this list already holds is never listed twice (it would be
    // freed twice): the answer is its index, with or without CheckName.
    // Only an item whose parent is this one can be listed here already; a
    // new item is not searched for among a long list of siblings.
    result = item->FParent == this ? FChildren.IndexOf(item) : -1;
    // An item already listed here gets back its existing index, and no parent, ID or index step
    // runs for it.
    if (result < 0) {
      if (checkName) {
        // The whole trailing number plus one, against the stored names.
        std::string name = item->FName;
        // Clashes are checked against the stored FName of the children, not against GetName.
        auto clashes = [&](const std::string &candidate) {
          for (THWItem *c : FChildren.Items())
            if (c && c->FName == candidate)
              return true;
          return false;
        };
        if (clashes(name)) {
          size_t start = name.size();
          // The trailing run of digits, at most 255 of them, is the number. For example, "Valve12"
          // among "Valve12" and "Valve13" tries "Valve13" and then takes "Valve14"; a name with no
          // digits gets "1" appended.
          while (start > 0 && name.size() - start < 255 && IsDigit(name[start - 1]))
            --start;
          const std::string stem = name.substr(0, start);
          std::string number = name.substr(start);
          std::unordered_set<std::string> names;
          for (THWItem *c : FChildren.Items())
            if (c)
              names.insert(c->FName);
          do {
            number = IncrementDecimal(number);
            name = stem + number;
          } while (names.count(name));
          item->FName = name;
        }
      }
      // SetItemParent sets the parent pointer, and FChildren.Add then lists the item.
      SetItemParent(item, this);
      result = FChildren.Add(item);
      // With uniqueByTreeSearch, the tree is searched for an ID clash. Otherwise AssignID runs
      // with force set to checkName and keepExisting set to keepID.
      if (uniqueByTreeSearch)
        EnsureUniqueID(item);
      else
        AssignID(item, checkName, keepID);
    }
  } catch (...) {
    // The exception is captured so the lock is released and the index and notice steps run before
    // it is rethrown.
    error = std::current_exception();
  }
  UnlockChildren();
  // The notice index files the subtree only when the item ended up under this parent.
  if (FNoticeIndex && result >= 0 && item->FParent == this)
    FNoticeIndex->InsertSubtree(item);
  // IC_ADDED is sent even when the item was already listed or the add threw.
  Changed(item, IC_ADDED);
  if (error)
    std::rethrow_exception(error);
  return result;
}

THWItemHandle::~THWItemHandle() {
  // The handle deletes the item only while it still owns it, which is the case when the item was
  // never added.
  if (FOwned)
    delete FItem;
}

int THWItem::AddChildEx(THWItemHandle &item, bool checkName, bool keepID,
                        bool uniqueByTreeSearch, bool linkFlag) {
  THWItem *candidate = item.FItem;
  const int result = AddChildEx(candidate, checkName, keepID, uniqueByTreeSearch, linkFlag);
  // After a successful add, the tree owns the item, and the handle no longer frees it.
  if (result >= 0) {
    item.FItem = candidate;
    item.FOwned = false;
  }
  return result;
}

void THWItem::DeleteChild(THWItem *item) {
  if (!item)
    return;
  // Deleting an item through itself is passed to its parent, which owns the list.
  if (item == this && FParent) {
    FParent->DeleteChild(item);
    return;
  }
  std::lock_guard<TItemList> guard(FChildren);
  // Searched from the end: DeleteAllChildren deletes the last child first,
  // so emptying a long list stays linear. An item is listed at most once.
  auto listed = [&] {
    const auto &items = FChildren.Items();
    auto it = std::find(items.rbegin(), items.rend(), item);
    // The reverse position is turned into a forward index. For example, with items a, b, c,
    // finding c gives 3 minus 1, which is 2.
    return it == items.rend() ? -1 : static_cast<int>(items.rend() - it) - 1;
  };
  if (listed() < 0)
    return; // only an item that is actually deleted carries the deleting flag
  // The flag is set before the notices so listeners can see that the item is going away. If a
  // notice or the child deletion throws, the flag is reset and the item stays listed.
  item->FDeleting.store(true);
  try {
    Changed(item, IC_DELETING);
    item->DeleteAllChildren();
    Changed(item, IC_DELETED);
  } catch (...) {
    item->FDeleting.store(false);
    throw;
  }
  // The item is looked up again, because the notices may have changed the list.
  if (int index = listed(); index >= 0)
    FChildren.Delete(index);
  // FUnlisted tells the destructor the item is already out of its parent's list, while FParent
  // stays set during the delete.
  item->FUnlisted = true;
  delete item; // its parent is still set while it is freed
  // A parent left with no children is collapsed; the topmost item, which has no parent, keeps its
  // flag.
  if (FChildren.Count() == 0 && FParent)
    FExpanded = false;
}

// Only direct children are searched, and the first one with the ID is deleted.
void THWItem::DeleteChildByID(int32_t id) {
  std::lock_guard<TItemList> guard(FChildren);
  if (THWItem *child = FindChildByID(this, id))
    DeleteChild(child);
}

void THWItem::DeleteAllChildren() {
  std::lock_guard<TItemList> guard(FChildren);
  int failed = 0;
  std::string firstError;
  // Children are deleted from last to first. The bound check skips an index that earlier deletions
  // have pushed past the end.
  for (int i = FChildren.Count() - 1; i >= 0; --i) {
    if (i >= FChildren.Count())
      continue;
    THWItem *child = FChildren.Items()[i];
    if (!child)
      continue;
    try {
      DeleteChild(child);
    } catch (...) {
      // A failed child is counted and left in place, and only the first error text is kept for the
      // single log line.
      if (failed++ == 0)
        firstError = Format("'%s': %s", child->GetName(), ExceptionMessage(std::current_exception()));
    }
  }
  if (failed)
    WriteLog(Format("THWItem.DeleteAllChildren '%s': %d child item(s) stay, first %s", GetName(),
                    failed, firstError));
}

void THWItem::MoveUp() {
  if (!FParent)
    return;
  {
    std::lock_guard<TItemList> guard(FParent->FChildren);
    int index = FParent->IndexOfChild(this);
    // An item already first, or not listed, is not moved.
    if (index <= 0)
      return;
    FParent->FChildren.Exchange(index, index - 1);
  }
  // The current system root is marked modified, which need not be this item's own root.
  if (THWItem *root = GetCurrentSysRoot())
    root->SetModified(true);
  Changed(this, IC_CHANGED);
}

void THWItem::MoveDown() {
  if (!FParent)
    return;
  {
    std::lock_guard<TItemList> guard(FParent->FChildren);
    int index = FParent->IndexOfChild(this);
    // An item already last, or not listed, is not moved.
    if (index < 0 || index >= FParent->GetChildCount() - 1)
      return;
    FParent->FChildren.Exchange(index, index + 1);
  }
  if (THWItem *root = GetCurrentSysRoot())
    root->SetModified(true);
  Changed(this, IC_CHANGED);
}

int32_t THWItem::GetChildChoice(std::vector<THWItemClass> &, TItemList &, std::string &, bool &) {
  return 0;
}

// The base class does nothing itself and only passes Loaded down, in child order.
void THWItem::Loaded() {
  for (int i = 0; i < GetChildCount(); ++i)
    if (THWItem *child = GetChild(i))
      child->Loaded();
}

int THWItem::GetImageIndex() {
  return 0;
}

// The run-time life cycle (Init ... HasOwnThread) is in HWDevEngine.cpp.

bool THWItem::CheckRights(bool showMessage) {
  // With no current user, as the base GetCurrentUser reports, any owned item fails the check.
  return CheckRights(showMessage, GetRoot()->GetCurrentUser());
}

bool THWItem::CheckRights(bool showMessage, THWItem *user) {
  THWItem *owner = GetOwnedUser();
  if (!owner)
    return true;
  // Rights are granted when the user is the owner, or a direct member of the owning group, as
  // IsUserInGroup checks.
  if (user && IsUserInGroup(user, owner))
    return true;
  if (showMessage) {
    std::string text = user ? Format("У користувача '%s' недостатньо прав \rдля зміни об'єкта '%s'",
                                     user->GetName(), GetName())
                            : Format("Недостатньо прав для зміни об'єкта\r'%s'", GetName());
    PostHookMessage(text, 3, this, true);
  }
  return false;
}

// These defaults give no roots, no user and no modified flag; only the root classes that override
// them give real answers.
THWItem *THWItem::GetSoftwareRoot() {
  return nullptr;
}
THWItem *THWItem::GetTagsRoot() {
  return nullptr;
}
THWItem *THWItem::GetCurrentUser() {
  return nullptr;
}
bool THWItem::SetModified(bool) {
  return false;
}

// Unlike TItemList::GetItem, a bad index gives nullptr here instead of throwing.
THWItem *THWItem::GetChild(int index) const {
  const auto &items = FChildren.Items();
  return index >= 0 && index < static_cast<int>(items.size()) ? items[index] : nullptr;
}

THWItem *THWItem::GetRoot() {
  THWItem *item = this;
  while (item->FParent)
    item = item->FParent;
  return item;
}

// The topmost item and its direct children are both level 0; grandchildren of the top are level 1.
int THWItem::GetLevel() const {
  int ancestors = 0;
  for (const THWItem *a = FParent; a; a = a->FParent)
    ++ancestors;
  return std::max(0, ancestors - 1);
}

// The search is recursive, and the item itself is not its own descendant.
bool THWItem::HasDescendant(const THWItem *item) const {
  for (int i = 0; i < GetChildCount(); ++i) {
    THWItem *child = GetChild(i);
    if (child && (child == item || child->HasDescendant(item)))
      return true;
  }
  return false;
}

THWItem *THWItem::GetNeighbour() const {
  if (!FParent)
    return nullptr;
  int count = FParent->GetChildCount();
  int index = FParent->IndexOfChild(this);
  if (index < 0 || count < 2)
    return nullptr;
  // The neighbour is the next sibling, or the previous one when the item is last; an only child
  // has none.
  return FParent->GetChild(index < count - 1 ? index + 1 : index - 1);
}

THWItem *THWItem::FindByPath(const std::string &path) {
  return FindItem(this, path);
}

THWItem *THWItem::FindItem(THWItem *base, const std::string &path, bool byName, THWItemClass cls,
                           bool inherits) {
  if (path.empty())
    return nullptr;
  // A search by name ignores paths and finds the first item in pre-order below base, or below this
  // item when base is null.
  if (byName)
    return FindByNameBelow(base ? base : this, path, cls, inherits);
  // A search by path looks below this item, with paths counted relative to base.
  return FindByPathBelow(this, base, path, cls, inherits);
}

THWItem *THWItem::FindByID(int32_t id) {
  // With a notice index, the index answers the query; otherwise descendants are searched in
  // pre-order, not counting this item.
  if (TNoticeIndex *index = FNoticeIndex)
    return index->FindByID(this, id);
  for (int i = 0; i < GetChildCount(); ++i)
    if (THWItem *child = GetChild(i))
      if (THWItem *r = FindIDFrom(child, id, nullptr))
        return r;
  return nullptr;
}

void THWItem::EnsureUniqueID(THWItem *item) {
  if (!item)
    return;
  THWItem *other = FindOtherWithID(GetRoot(), item);
  // When no other item holds the ID, a non-zero kept ID is still reported with keepExisting, so
  // the counter moves past it and a later add does not hand it out again.
  if (!other) {
    // The kept ID moves the counter past it, or a later add hands it out again.
    if (item->GetID() != 0)
      AssignID(item, false, true);
    return;
  }
  int32_t oldID = item->GetID();
  // On a clash, a fresh ID is forced. Forms are told which item got a new ID and its old one, and
  // which item it clashed with.
  AssignID(item, true, false);
  PostToAllForms(ObjectParam(item), WM_ID_REASSIGNED, oldID);
  PostToAllForms(ObjectParam(other), WM_ID_CONFLICT, 0);
}

// The loop makes tries attempts with no wait between them; tries of 0 or less fails at once.
bool THWItem::TryLockChildren(int tries) {
  for (int i = 0; i < tries; ++i)
    if (FChildren.TryLock())
      return true;
  return false;
}

void THWItem::SetActive(bool value) {
  // Setting the current state again does nothing; stopping runs StopAll before KillAll.
  if (value == FActive.load())
    return;
  if (value)
    StartAll();
  else {
    StopAll();
    KillAll();
  }
}

std::string THWItem::UpdateException() const {
  // Reads and writes of the update exception text go through FUpdateExceptionLock.
  std::lock_guard<std::mutex> g(FUpdateExceptionLock);
  return FUpdateException;
}

void THWItem::SetUpdateException(const std::string &text) {
  std::lock_guard<std::mutex> g(FUpdateExceptionLock);
  FUpdateException = text;
}

THWItem *THWItem::GetOwnedUser() {
  // An empty owner path clears the cache and means no owner.
  if (FOwnerPath.empty()) {
    FOwnedUser = nullptr;
    FOwnedUserCached = false;
    return nullptr;
  }
  uint64_t freed = ItemsFreedCount();
  // The cached answer holds only while no item has been freed since it was taken.
  if (FOwnedUserCached && FOwnedUserEpoch == freed)
    return FOwnedUser;
  // The path is resolved below the software root; without one, the owner reads as none.
  THWItem *softwareRoot = GetRoot()->GetSoftwareRoot();
  FOwnedUser = softwareRoot ? softwareRoot->FindByPath(FOwnerPath) : nullptr;
  FOwnedUserEpoch = freed;
  FOwnedUserCached = true;
  return FOwnedUser;
}

void THWItem::SetOwnedUser(THWItem *user) {
  // The cache is stamped with the current free count, and the path is rebuilt from the user's
  // place under the software root.
  FOwnedUserEpoch = ItemsFreedCount();
  FOwnedUser = user;
  FOwnedUserCached = true;
  FOwnerPath.clear();
  if (user)
    GetItemPath(user, GetRoot()->GetSoftwareRoot(), FOwnerPath);
  NoticeKeysChanged();
}

void THWItem::SetOwnerPath(const std::string &path) {
  // The cache is invalidated, and the new path is resolved on the next GetOwnedUser call.
  FOwnerPath = path;
  FOwnedUser = nullptr;
  FOwnedUserCached = false;
  NoticeKeysChanged();
}

// ---------------------------------------------------------- plain routines
THWItem *FindChildByID(THWItem *item, int32_t id) {
  // Only direct children are searched; the first match is returned, and a null item gives nullptr.
  if (!item)
    return nullptr;
  for (int i = 0; i < item->GetChildCount(); ++i) {
    THWItem *child = item->GetChild(i);
    if (child && child->GetID() == id)
      return child;
  }
  return nullptr;
}

void GetItemPath(THWItem *item, THWItem *base, std::string &path) {
  path.clear();
  if (!item)
    return;
  try {
    const char separator = GetPathSeparator();
    // Names are joined from just below base down to item, and base itself is left out. For
    // example, Root, Plant, Pump with base Root gives "Plant\Pump"; a null base gives the bare
    // name, and any error gives an empty path.
    std::string result = item->GetName();
    if (base && base != item)
      for (THWItem *a = item->Parent(); a && a != base; a = a->Parent())
        result = a->GetName() + separator + result;
    path = std::move(result);
  } catch (...) {
    path.clear();
  }
}

std::string GetItemPath(THWItem *item, THWItem *base) {
  std::string path;
  GetItemPath(item, base, path);
  return path;
}

void SetItemParent(THWItem *item, THWItem *newParent) {
  if (!item)
    return;
  THWItem *old = item->FParent;
  // Only the pointer changes; listing the item is left to the caller.
  if (old && old != newParent) {
    // Taking an item out of a parent that still lists it would free it
    // (DeleteChild) and leave the caller with a dangling item: refuse.
    if (old->IndexOfChild(item) >= 0) {
      WriteLog(
          Format("SetItemParent: '%s' is still listed by '%s'", item->GetName(), old->GetName()));
      return;
    }
    old->DeleteChild(item); // deletes nothing: the item is not listed there
  }
  // The new parent pointer is set even when newParent does not list the item.
  item->FParent = newParent;
}

void MakeItemName(const std::string &text, std::string &name) {
  name = Trim(text);
  std::replace(name.begin(), name.end(), GetPathSeparator(), '_');
}

bool SetTreeLoading(bool value) {
  // The previous value is returned so a caller can restore it after a nested load.
  return gTreeLoading.exchange(value);
}

bool TreeLoading() {
  return gTreeLoading.load(std::memory_order_relaxed);
}

TDateTime GetNowTime() {
  return Now();
}

char GetPathSeparator() {
  return gPathSeparator.load(std::memory_order_relaxed);
}

void SetPathSeparator(char separator) {
  // Zero is excluded because strchr would match the string's terminator; any character outside the
  // listed set is ignored.
  if (separator != 0 && std::strchr("\\/.|~@", separator))
    gPathSeparator.store(separator);
}

bool IsUserInGroup(THWItem *user, THWItem *userOrGroup) {
  if (!userOrGroup)
    return false;
  // An item counts as a member of itself, whether it is a user or a group.
  if (user == userOrGroup)
    return true;
  // Anything that is not a TGroupObject has no members, and a null user is never a member.
  auto *group = qobject_cast<TGroupObject *>(userOrGroup);
  if (!group || !user)
    return false;
  // Direct members only: the user itself or a reference to it (a reference
  // to a user that went away reads as none).
  std::lock_guard<TItemList> guard(group->Children());
  // Only direct children count; groups nested inside the group are not searched.
  for (int i = 0; i < group->GetChildCount(); ++i) {
    THWItem *child = group->GetChild(i);
    if (child == user)
      return true;
    if (auto *ref = qobject_cast<TUserRefObject *>(child); ref && ref->UserRef() == user)
      return true;
  }
  return false;
}

uint64_t ItemsFreedCount() {
  return gItemsFreed.load();
}

THWItem *GetCurrentSysRoot() {
  return gCurrentSysRoot.load();
}

void SetCurrentSysRoot(THWItem *root) {
  gCurrentSysRoot.store(root);
}

uint64_t TreeShapeGeneration() {
  return gTreeShape.load();
}

// The increment is relaxed; readers only compare generations for inequality.
void TreeShapeChanged() {
  gTreeShape.fetch_add(1, std::memory_order_relaxed);
}

// The outermost scope on a thread creates the cache, and nested scopes reuse it. FOuter records
// whether one already existed, so only the outermost scope frees it.
TTreeLookupScope::TTreeLookupScope() : FOuter(tLookupCache) {
  if (!tLookupCache)
    tLookupCache = new TLookupCache;
}

TTreeLookupScope::~TTreeLookupScope() {
  if (!FOuter) {
    delete tLookupCache;
    tLookupCache = nullptr;
  }
}

// ------------------------------------------------------ unit start and end
void StartHWDevicesUnit() {
  // Only the first of nested starts sets up the program name and the listener lists.
  if (gUnitStarted.fetch_add(1) != 0)
    return;
  ProgramName = GetProgramFileName();
  CreateListenerLists();
  WriteLog("");
}

bool HWDevicesUnitStarted() {
  return gUnitStarted.load() > 0;
}

void StopHWDevicesUnit() {
  // A stop with the counter at zero or below is ignored, and only the stop that brings it from 1
  // to 0 tears down.
  if (gUnitStarted.load() <= 0 || gUnitStarted.fetch_sub(1) != 1)
    return;
  try {
    if (THWItem *root = GetCurrentSysRoot()) {
      // The global is cleared before the root is deleted; any failure during teardown ends in a
      // single info box.
      SetCurrentSysRoot(nullptr);
      try {
        delete root;
      } catch (...) {
      }
    }
    FreeListenerLists();
    WriteLog("");
  } catch (...) {
    ShowInfoBox("HWDevices except");
  }
}
