// Tag lookup: parented names, FindTagByName and FindTagByID with their tree
// walks, the name and ID indexes (caches of earlier lookups), the program
// symbol table, the source root, and the start and end of the tag unit.
//
// One shared_mutex guards both indexes, the symbol table and the set of live
// tags: lookups hold it shared, every change exclusive. Walks of the tree run
// without it. A walk's hit is entered only if, under the exclusive lock, the
// tag is still alive and not being deleted; a tag's destructor marks it
// deleted first and then takes its entries out under the same lock. Each tag
// remembers the keys it was entered under (its name keys and its one ID
// key), so its end and a change of its ID remove exactly those entries.
#include "tags/HWTags.h"

#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "program/BasicUnit.h"
#include "rtl/SysUtils.h"
#include "tags/HWTagDirs.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

struct TIndexState {
  std::shared_mutex Lock;
  std::shared_ptr<TTagArray> Names;
  std::shared_ptr<TTagArray> IDs;
  // BasicSymbol texts with their tags: unsorted, duplicates allowed.
  std::unique_ptr<TStringList> Symbols;
  std::unordered_set<const TTag *> Live;
  // Raised whenever name entries are dropped (a rename, a move, a depth
  // change): a walk that began before does not enter its hit, since the
  // name it matched may already be gone.
  std::atomic<uint64_t> NameEpoch{0};
  // Raised when a tag is made: it may carry a name that missed before.
  std::atomic<uint64_t> TagsBorn{0};
  // Names that the last walks did not find, valid while nothing that could
  // make them findable has happened since (MissStamp); guarded by Lock.
  std::unordered_set<std::string> Misses;
  struct TMissStamp {
    uint64_t NameEpoch = 0, TagsBorn = 0;
    const void *System = nullptr, *TagsRoot = nullptr;
    char Separator = 0;
    bool operator==(const TMissStamp &) const = default;
  } MissStamp;
  int Started = 0;
};

// Lives for the whole process: tags may outlive the unit's end.
TIndexState &State() {
  static TIndexState *state = new TIndexState;
  return *state;
}

std::atomic<THWItem *> gTagSourceRoot{nullptr};

// Raised by every change of a tag's Alarm kind.
std::atomic<uint64_t> gAlarmKinds{0};

// HoldsAlarmTag's answers, valid for one pair of generations. A freed item
// leaves its parent's list (or empties its own), which raises the tree's
// generation before its address can be reused.
struct TAlarmHolders {
  std::mutex Lock;
  uint64_t TreeShape = 0, AlarmKinds = 0;
  std::unordered_map<const THWItem *, bool> Answers;
};
TAlarmHolders &AlarmHolders() {
  static TAlarmHolders *holders = new TAlarmHolders;
  return *holders;
}

bool WalkForAlarmTag(const THWItem *item) {
  for (THWItem *child : item->Children().Items()) {
    if (!child)
      continue;
    if (auto *t = dynamic_cast<TTag *>(child); t && t->Alarm() != taNoAlarm)
      return true;
    if (child->GetChildCount() > 0 && WalkForAlarmTag(child))
      return true;
  }
  return false;
}

// A miss is remembered for this many names at most: a window full of
// missing references is a few hundred, a runaway caller must not grow it.
constexpr size_t kMaxRememberedMisses = 4096;

TIndexState::TMissStamp CurrentMissStamp(TIndexState &s, const void *system, const void *tagsRoot) {
  TIndexState::TMissStamp m;
  m.NameEpoch = s.NameEpoch.load();
  m.TagsBorn = s.TagsBorn.load();
  m.System = system;
  m.TagsRoot = tagsRoot;
  m.Separator = GetPathSeparator();
  return m;
}

// Depth first, each item before its children.
template <class Match> TTag *WalkTags(THWItem *item, const Match &match) {
  for (int i = 0; i < item->GetChildCount(); ++i) {
    THWItem *child = item->GetChild(i);
    if (!child)
      continue;
    if (child->ClassType()->InheritsFrom(&TTag::StaticClass()))
      if (auto *tag = static_cast<TTag *>(child); match(tag))
        return tag;
    if (TTag *hit = WalkTags(child, match))
      return hit;
  }
  return nullptr;
}

// Under the exclusive lock: enters tag under a name key and remembers the key
// with the tag, so that its entries can be found again.
void PutNameLocked(TIndexState &s, std::vector<std::string> &keys, const std::string &name,
                   TTag *tag) {
  if (!s.Names)
    return;
  s.Names->Put(TVariant(name), tag);
  if (std::find(keys.begin(), keys.end(), name) == keys.end())
    keys.push_back(name);
}

// Under the exclusive lock: the name entries that still refer to tag.
void DropNamesLocked(TIndexState &s, const TTag *tag, std::vector<std::string> &keys) {
  if (s.Names)
    for (const std::string &key : keys) {
      const TVariant k(key);
      if (s.Names->Find(k) == tag)
        s.Names->Remove(k);
    }
  keys.clear();
}

// Under the exclusive lock: the ID entry that refers to tag, if any.
void DropIDLocked(TIndexState &s, TTag *tag) {
  int32_t &entered = TTagIndexAccess::IDKey(tag);
  if (s.IDs && entered != 0) {
    const TVariant key(static_cast<int>(entered));
    if (s.IDs->Find(key) == tag)
      s.IDs->Remove(key);
  }
  entered = 0;
}

// Under the exclusive lock: enters tag under its current ID (a tag's SetID
// changes it only under this lock; walks read it atomically without the
// lock, and a hit is entered only if the ID is still the same here) and
// remembers that key with it. A tag
// carries at most one ID entry; a tag whose entry this one replaces has none
// left. ID 0 is never looked for, so it is not entered.
void PutIDLocked(TIndexState &s, TTag *tag) {
  const int32_t id = tag->GetID();
  if (!s.IDs || id == 0)
    return;
  if (TTagIndexAccess::IDKey(tag) != id)
    DropIDLocked(s, tag);
  const TVariant key(static_cast<int>(id));
  if (TTag *previous = s.IDs->Find(key); previous && previous != tag)
    TTagIndexAccess::IDKey(previous) = 0;
  s.IDs->Put(key, tag);
  TTagIndexAccess::IDKey(tag) = id;
}

} // namespace

// ------------------------------------------------------------ TTagArray
std::shared_ptr<TTagArray> TTagArray::Create() {
  return std::make_shared<TTagArray>();
}

TTag *TTagArray::TagOf(const TVariant &value) {
  if (!value.IsObjectRef() || value.RefKind() != ObjRefKindTag)
    return nullptr;
  return static_cast<TTag *>(value.AsObject());
}

TTag *TTagArray::GetCurrentTag() const {
  return TagOf(CurrentValue());
}

TTag *TTagArray::Find(const TVariant &key) const {
  return TagOf(GetValueOfKey(key));
}

TTag *TTagArray::GetTag(int index) const {
  return TagOf(GetValue(index));
}

void TTagArray::Put(const TVariant &key, TTag *tag) {
  SetValueOfKey(key, TagValue(tag));
}

bool TTagArray::IndexOfTag(TTag *tag, int &index) const {
  return FindValue(TagValue(tag), index);
}

// ------------------------------------------------------- index upkeep
void TTagIndexAccess::Born(TTag *tag) {
  TIndexState &s = State();
  s.TagsBorn.fetch_add(1);
  std::unique_lock lock(s.Lock);
  s.Live.insert(tag);
}

void TTagIndexAccess::Gone(TTag *tag) {
  TIndexState &s = State();
  std::unique_lock lock(s.Lock);
  s.Live.erase(tag);
  if (!CurrentTagSystem()) {
    // The configuration is going away: one clear instead of a removal per tag.
    if (s.Names && s.Names->GetCount() > 0)
      s.Names->Clear();
    if (s.IDs && s.IDs->GetCount() > 0)
      s.IDs->Clear();
    tag->FIndexNames.clear();
    tag->FIndexID = 0;
  } else {
    DropNamesLocked(s, tag, tag->FIndexNames);
    DropIDLocked(s, tag);
  }
  if (s.Symbols)
    for (int i = s.Symbols->Count() - 1; i >= 0; --i)
      if (s.Symbols->Objects(i) == tag)
        s.Symbols->Delete(i);
}

void TTagIndexAccess::ClearNameIndex() {
  TIndexState &s = State();
  s.NameEpoch.fetch_add(1);
  {
    std::shared_lock lock(s.Lock);
    if (!s.Names || s.Names->GetCount() == 0)
      return;
  }
  std::unique_lock lock(s.Lock);
  if (s.Names)
    s.Names->Clear();
  // The tags' remembered keys are checked against the index before use, so
  // stale ones do no harm; they are dropped with the tag's next upkeep.
}

void TTag::SetID(int id) {
  TIndexState &s = State();
  std::unique_lock lock(s.Lock);
  if (id != GetID())
    DropIDLocked(s, this);
  THWItem::SetID(id);
}

void TTag::DropNameEntries() {
  TIndexState &s = State();
  s.NameEpoch.fetch_add(1);
  std::unique_lock lock(s.Lock);
  DropNamesLocked(s, this, FIndexNames);
}

// ---------------------------------------------------------- symbols
std::string TTag::BasicSymbol() const {
  std::shared_lock lock(State().Lock);
  return FBasicSymbol;
}

void TTag::SetBasicSymbol(const std::string &text) {
  const std::string symbol = Trim(text);
  if (!TreeLoading() && !symbol.empty())
    TBasic::CheckIdentifier(symbol); // raises the name error; nothing changes
  TIndexState &s = State();
  std::unique_lock lock(s.Lock);
  // Only this tag's own entry goes: another tag may carry the same text.
  if (s.Symbols && !FBasicSymbol.empty()) {
    for (int i = 0; i < s.Symbols->Count(); ++i)
      if (s.Symbols->Objects(i) == this && SameText(s.Symbols->Strings(i), FBasicSymbol)) {
        s.Symbols->Delete(i);
        break;
      }
  }
  FBasicSymbol = symbol;
  if (!symbol.empty() && s.Symbols)
    s.Symbols->Add(symbol, this);
}

TTag *FindTagByBasicSymbol(const std::string &symbol) {
  TIndexState &s = State();
  std::shared_lock lock(s.Lock);
  if (!s.Symbols)
    return nullptr;
  const int i = s.Symbols->IndexOf(symbol);
  return i < 0 ? nullptr : static_cast<TTag *>(s.Symbols->Objects(i));
}

// ------------------------------------------------------------ lookup
std::string GetParentedName(TTag *tag) {
  if (!tag)
    return {};
  const std::string name = tag->GetName();
  const int depth = tag->ParentNameDepth();
  if (depth < 0)
    return name;
  // depth + 1 ancestors, and the one above them must exist: the top item's
  // name is never part of a parented name.
  std::vector<THWItem *> ancestors;
  THWItem *a = tag->Parent();
  for (int i = 0; i < depth + 1; ++i) {
    if (!a)
      return name;
    ancestors.push_back(a);
    a = a->Parent();
  }
  if (!a)
    return name;
  const char separator = GetPathSeparator();
  std::string result;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    result += (*it)->GetName();
    result += separator;
  }
  return result + name;
}

TTag *FindTagByName(const std::string &name) {
  TSystemDevice *sys = CurrentTagSystem();
  if (!sys)
    return nullptr;
  TIndexState &s = State();
  THWItem *tagsRoot = sys->GetTagsRoot();
  // Taken before the index is asked: whatever happens after it makes a
  // remembered miss stale.
  const TIndexState::TMissStamp stamp = CurrentMissStamp(s, sys, tagsRoot);
  const uint64_t epoch = stamp.NameEpoch;
  // While a tree loads, items join it without the notices that raise the
  // stamp, so misses are neither answered from memory nor remembered.
  const bool missesValid = !TreeLoading();
  {
    std::shared_lock lock(s.Lock);
    if (s.Names)
      if (TTag *hit = s.Names->Find(TVariant(name)))
        return hit;
    if (missesValid && tagsRoot && s.MissStamp == stamp && s.Misses.count(name))
      return nullptr;
  }
  if (!tagsRoot)
    return nullptr;
  const size_t cut = name.rfind(GetPathSeparator());
  const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  // A name taken from a label can change with the label's texts, which
  // raise nothing here: a tree with such names never remembers a miss.
  bool labelNames = false;
  TTag *found = WalkTags(tagsRoot, [&](TTag *tag) {
    labelNames = labelNames || tag->NameFromAccociateLabel();
    const std::string own = tag->GetName();
    if (own != last)
      return false;
    return name == own || name == GetParentedName(tag) || name == GetItemPath(tag, tagsRoot);
  });
  if (!found) {
    if (missesValid && !labelNames) {
      std::unique_lock lock(s.Lock);
      if (!(s.MissStamp == stamp) || s.Misses.size() >= kMaxRememberedMisses) {
        s.Misses.clear();
        s.MissStamp = stamp;
      }
      // A change during the walk has moved the stamp on: the miss may be
      // out of date already and is not remembered.
      if (CurrentMissStamp(s, sys, tagsRoot) == stamp && !TreeLoading())
        s.Misses.insert(name);
    }
    return nullptr;
  }
  std::unique_lock lock(s.Lock);
  if (!s.Live.count(found) || found->Deleting())
    return found;
  if (s.NameEpoch.load() == epoch)
    PutNameLocked(s, TTagIndexAccess::NameKeys(found), name, found);
  PutIDLocked(s, found);
  return found;
}

TTag *FindTagByID(int32_t id) {
  TSystemDevice *sys = CurrentTagSystem();
  if (!sys || id == 0)
    return nullptr;
  TIndexState &s = State();
  const TVariant key(static_cast<int>(id));
  const uint64_t epoch = s.NameEpoch.load();
  {
    std::shared_lock lock(s.Lock);
    // The entry of a tag whose ID changed is gone with the change; the check
    // keeps a hit under another ID from ever being answered.
    if (s.IDs)
      if (TTag *hit = s.IDs->Find(key); hit && hit->GetID() == id)
        return hit;
  }
  THWItem *tagsRoot = sys->GetTagsRoot();
  if (!tagsRoot)
    return nullptr;
  TTag *found = WalkTags(tagsRoot, [id](TTag *tag) { return tag->GetID() == id; });
  if (!found)
    return nullptr;
  const std::string parented = GetParentedName(found);
  std::unique_lock lock(s.Lock);
  if (!s.Live.count(found) || found->Deleting())
    return found;
  // An ID that changed since the walk is no longer the key asked for.
  if (found->GetID() == id)
    PutIDLocked(s, found);
  if (s.NameEpoch.load() == epoch)
    PutNameLocked(s, TTagIndexAccess::NameKeys(found), parented, found);
  return found;
}

void ClearTagIndexes() {
  TIndexState &s = State();
  std::unique_lock lock(s.Lock);
  s.Misses.clear();
  if (s.Names)
    s.Names->Clear();
  if (s.IDs)
    s.IDs->Clear();
}

int TagNameIndexCount() {
  TIndexState &s = State();
  std::shared_lock lock(s.Lock);
  return s.Names ? s.Names->GetCount() : 0;
}

int TagIDIndexCount() {
  TIndexState &s = State();
  std::shared_lock lock(s.Lock);
  return s.IDs ? s.IDs->GetCount() : 0;
}

void SetTagSourceRoot(THWItem *item) {
  gTagSourceRoot.store(item);
}

THWItem *GetTagSourceRoot(TTag *tag) {
  if (THWItem *root = gTagSourceRoot.load())
    return root;
  auto *sys = tag ? dynamic_cast<TSystemDevice *>(tag->GetRoot()) : nullptr;
  if (!sys)
    sys = CurrentTagSystem();
  return sys ? sys->GetHardwareRoot() : nullptr;
}

// ------------------------------------------------------ unit start and end
void StartHWTagsUnit() {
  TIndexState &s = State();
  {
    std::unique_lock lock(s.Lock);
    if (s.Started++ != 0)
      return;
    s.Symbols = std::make_unique<TStringList>();
  }
  // The global tag-listener list lives for the whole process (its lock and
  // records outlast every tag).
  RegisterHWClass(&TTag::StaticClass());
  RegisterTagDirClasses();
  InstallTagArchiveHooks();
  BasicTagWriter.store(&ProgramTagWriter, std::memory_order_release);
  std::unique_lock lock(s.Lock);
  s.Names = TTagArray::Create();
  s.IDs = TTagArray::Create();
}

void TTag::SetAlarm(TTagAlarm value) {
  if (FAlarm != value)
    gAlarmKinds.fetch_add(1, std::memory_order_relaxed);
  FAlarm = value;
}

bool HoldsAlarmTag(const THWItem *item) {
  if (!item)
    return false;
  TAlarmHolders &h = AlarmHolders();
  const uint64_t shape = TreeShapeGeneration();
  const uint64_t kinds = gAlarmKinds.load();
  {
    std::lock_guard lock(h.Lock);
    if (h.TreeShape != shape || h.AlarmKinds != kinds) {
      h.Answers.clear();
      h.TreeShape = shape;
      h.AlarmKinds = kinds;
    }
    if (auto it = h.Answers.find(item); it != h.Answers.end())
      return it->second;
  }
  const bool holds = WalkForAlarmTag(item);
  std::lock_guard lock(h.Lock);
  // Kept only if nothing changed during the walk.
  if (h.TreeShape == shape && h.AlarmKinds == kinds && TreeShapeGeneration() == shape &&
      gAlarmKinds.load() == kinds)
    h.Answers.emplace(item, holds);
  return holds;
}

void StopHWTagsUnit() {
  TIndexState &s = State();
  std::unique_lock lock(s.Lock);
  if (s.Started <= 0 || --s.Started != 0)
    return;
  s.Symbols.reset();
  RemoveTagArchiveHooks();
  TBasicTagWriter ours = &ProgramTagWriter;
  BasicTagWriter.compare_exchange_strong(ours, &DefaultBasicTagWriter);
  s.IDs.reset();
  s.Names.reset();
}

bool HWTagsUnitStarted() {
  TIndexState &s = State();
  std::shared_lock lock(s.Lock);
  return s.Started > 0;
}
