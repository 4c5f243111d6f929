// The item tree: THWItem (every configured object of a plant application),
// its child list TItemList, names, IDs, paths and lookup, add/delete/move,
// the change notices up to the root and down the tree, the owner user and
// the rights check, item-list streams, TStringListSafe and the unit's start
// and end. The engine, the registry with project files, the system device
// and the users fill the run-time, persistence and root seams declared here.
//
// Items are QObjects: their published properties are Q_PROPERTYs, and a
// posted notice can hold a guarded reference to an item. Ownership is ours
// (the parent's child list), never QObject's parent.
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

class THWItem;
class THWItemHandle;
class TItemList;
class TMemBlock;
class TTreeNodeList;
class TArchiveStatement;
class QTreeWidget;
class QTreeWidgetItem;
class TNoticeIndex;
struct THWItemClassInfo;

// ------------------------------------------------------------- notice reactions
// What an item's reaction to one notice did: nothing; acted and the walk goes
// on (into its children too); handled: the first such answer ends the whole
// walk; acted, and its own children are not asked (the notice goes on to its
// siblings).
enum TNoticeAnswer : uint8_t { naIgnored, naActed, naHandled, naActedNoDescend };

constexpr uint32_t NoticeBit(int operation) {
  return operation >= 0 && operation < 32 ? 1u << operation : 0u;
}

// Which operations a class's reaction handles (only these reach it through
// the system device's notice index), and of which it wants every notice,
// whatever item it is about (global subscribers). A class that overrides
// NoticeReaction declares its own static NoticeInterest.
struct TNoticeInterest {
  uint32_t Operations = 0;
  uint32_t Everything = 0;
};

// The stored identities under which the notice index files an item: the IDs
// it waits for (non-zero), the items it refers to, and whether it keeps an
// owner path.
struct TNoticeKeys {
  std::vector<int32_t> IDs;
  std::vector<const THWItem *> Refs;
  bool OwnerPath = false;
};

// ------------------------------------------------------------- item classes
// The class of an item: one descriptor per item class, tied to its
// meta-object. It carries what the system treats as class operations (the
// virtual constructor, ClassDescription, DefaultName, CanAddChild,
// CanBeChildOf) and the "inherits" test of FindItem's class filter. The
// item-class registry lists these descriptors.
using THWItemClass = const THWItemClassInfo *;

struct THWItemClassInfo {
  const QMetaObject *Meta = nullptr;
  THWItemClass Base = nullptr; // nullptr for THWItem
  std::string Name;            // the system's class name ("THWItem", "TTag")

  // Class operations; a class that does not declare its own static function
  // of the same name inherits its base's (see SCADA_DEFINE_HWITEM_CLASS).
  THWItem *(*CreateFn)(const std::string &name) = nullptr; // nullptr: abstract
  std::string (*ClassDescriptionFn)(THWItemClass cls) = nullptr;
  std::string (*DefaultNameFn)(THWItemClass cls, int32_t id) = nullptr;
  bool (*CanAddChildFn)(THWItemClass cls, THWItemClass childClass) = nullptr;
  bool (*CanBeChildOfFn)(THWItemClass cls, THWItemClass parentClass, THWItem *parent) = nullptr;
  // The class's notice interest, and whether the class declares a reaction
  // of its own (then it must declare its interest too).
  TNoticeInterest (*NoticeInterestFn)() = nullptr;
  TNoticeInterest Interest;
  bool OwnReaction = false;

  // True for this class and every class derived from it.
  bool InheritsFrom(THWItemClass other) const;
  // The virtual constructor; nullptr for an abstract class.
  THWItem *Create(const std::string &name) const { return CreateFn ? CreateFn(name) : nullptr; }
  std::string ClassDescription() const { return ClassDescriptionFn(this); }
  std::string DefaultName(int32_t id = 0) const { return DefaultNameFn(this, id); }
  bool CanAddChild(THWItemClass childClass) const { return CanAddChildFn(this, childClass); }
  bool CanBeChildOf(THWItemClass parentClass, THWItem *parent) const {
    return CanBeChildOfFn(this, parentClass, parent);
  }

  template <class T> static THWItemClassInfo Make(THWItemClass base);
};

// In the body of every item class, after Q_OBJECT (required). Leaves access
// public. Constructors pass &StaticClass() on, so the default name is right.
#define SCADA_HWITEM_CLASS                                                                         \
public:                                                                                            \
  static const THWItemClassInfo &StaticClass();                                                    \
  THWItemClass ClassType() const override {                                                        \
    return &StaticClass();                                                                         \
  }

// Once per item class, in its .cpp file.
#define SCADA_DEFINE_HWITEM_CLASS(T, BaseT)                                                        \
  const THWItemClassInfo &T::StaticClass() {                                                       \
    static const THWItemClassInfo info = THWItemClassInfo::Make<T>(&BaseT::StaticClass());         \
    return info;                                                                                   \
  }

// ------------------------------------------------------------- notices down
// What THWItem::Notify is about: an item, or a memory block that goes away
// (operation 3). A block is never an item; ask for the one you expect.
struct TNotifyItem {
  TNotifyItem() = default;
  TNotifyItem(std::nullptr_t) {}
  TNotifyItem(THWItem *item) : Item(item) {}
  TNotifyItem(TMemBlock *block) : Block(block) {}
  THWItem *Item = nullptr;
  TMemBlock *Block = nullptr;
  bool operator==(const THWItem *item) const { return Block == nullptr && Item == item; }
};

// Change actions (THWItem::Changed) and the further Notify operations.
enum : uint8_t {
  IC_ADDED = 0,            // an item was added
  IC_CHANGED = 1,          // name, order or a visible property changed
  IC_DELETING = 2,         // about to be deleted (still in place)
  IC_DELETED = 3,          // deleted: emptied, about to be freed
  IC_PROGRAM_TEXT = 4,     // a program item's text changed
  IC_TAG_RENAMED = 5,      // a tag or tag directory was renamed (after action 1)
  IC_MODIFIED = 6,         // the configuration's modified flag changed
  IC_MBSERVER_RESET = 7,   // connection items under a Modbus TCP server were reset
  IC_LABELS_RELOADED = 8,  // associated-label texts were reloaded
  IN_USER_LOGGING_OFF = 2, // Notify: the user logged on until now
  IN_BLOCK_GONE = 3,       // Notify: a memory block that goes away
  IN_USER_LOGGED_ON = 4,   // Notify: the user now logged on
  IN_DEVICES_STARTED = 9,  // Notify: the system device's devices reported started
};

// ---------------------------------------------------------------- TItemList
// A list of item references (never owning) with a re-entrant lock, an
// optional uniqueness rule and a change event. Derived lists: the tag lists
// of components and windows, memory blocks' tag lists, SMS link lists.
class TItemList {
public:
  explicit TItemList(bool unique = false); // CreateEx(Unique); Create = not unique
  virtual ~TItemList();
  TItemList(const TItemList &) = delete;
  TItemList &operator=(const TItemList &) = delete;

  bool Unique() const { return FUnique; }
  int Count() const { return static_cast<int>(FItems.size()); }
  // EListError for an index outside 0..Count()-1.
  THWItem *GetItem(int index) const;
  THWItem *operator[](int index) const { return GetItem(index); }
  // Replaces the entry; a unique list that already holds item stays as it is.
  void PutItem(int index, THWItem *item);
  // Index of the new entry; -1 when a unique list already holds item.
  int Add(THWItem *item);
  void Insert(int index, THWItem *item); // a unique list ignores an item it holds
  void Delete(int index);
  int Remove(THWItem *item); // first occurrence; its former index or -1
  int IndexOf(const THWItem *item) const;
  void Exchange(int index1, int index2);
  void Pack(); // drops nil entries
  virtual void Clear();
  const std::vector<THWItem *> &Items() const { return FItems; }

  // The list's lock (re-entrant for its holder).
  void Lock() { FLock.lock(); }
  bool TryLock() { return FLock.try_lock(); }
  void Unlock() { FLock.unlock(); }
  // The same for std::lock_guard and std::unique_lock.
  void lock() { FLock.lock(); }
  bool try_lock() { return FLock.try_lock(); }
  void unlock() { FLock.unlock(); }

  // OnChange is fired after every insertion, removal or replacement, and by
  // the EndUpdate that brings the depth back to 0; never while the depth is
  // above 0.
  std::function<void(TItemList *sender)> OnChange;
  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return FUpdateCount.load(); }

  // An item's child list: its changes count as changes of the tree's shape
  // (TreeShapeChanged).
  void MarkAsChildList() { FChildList = true; }

  // Replaces the contents with other's items (honouring Unique), one OnChange.
  void AssignList(const TItemList &other);

  // The list by reference: per entry the ID path from the top of the tree,
  // the item's InternalValue and its expanded flag (little-endian). Reading
  // resolves each entry from base (normally the system device), writes the
  // value and flag into the item, and fires OnChange once. A truncated or
  // malformed stream reads as zeros and ends the list; it never raises.
  virtual void LoadFromStream(TStream *stream, THWItem *base);
  virtual void SaveToStream(TStream *stream);

protected:
  enum TListNotification { lnAdded, lnExtracted, lnDeleted };
  // Called after each change of an entry; fires OnChange unless suppressed.
  virtual void Notify(THWItem *item, TListNotification action);

private:
  std::vector<THWItem *> FItems;
  std::recursive_mutex FLock;
  const bool FUnique;
  bool FChildList = false;
  std::atomic<int> FUpdateCount{0};
};

// ----------------------------------------------------------- TStringListSafe
// A string list whose Add, Clear and Delete run under a lock of its own
// (nothing else is guarded).
class TStringListSafe : public TStringList {
public:
  int Add(const std::string &s, void *obj = nullptr);
  void Clear();
  void Delete(int index);

private:
  std::mutex FLock;
};

// ------------------------------------------------------------ THWItemHandle
// An item on its way into the tree: owns it until a parent takes it, then
// refers to what the parent added (which may be another item, see
// THWItem::AddChildEx).
class THWItemHandle {
public:
  explicit THWItemHandle(THWItem *item = nullptr) noexcept : FItem(item), FOwned(item != nullptr) {}
  ~THWItemHandle();
  THWItemHandle(const THWItemHandle &) = delete;
  THWItemHandle &operator=(const THWItemHandle &) = delete;

  THWItem *get() const { return FItem; }
  THWItem *operator->() const { return FItem; }
  bool Owns() const { return FOwned; }
  // Gives up ownership (the caller owns the item from now on) and returns it.
  THWItem *Release() {
    FOwned = false;
    return FItem;
  }

private:
  friend class THWItem;
  THWItem *FItem;
  bool FOwned;
};

// ------------------------------------------------------------------ THWItem
// Tree-view callbacks: Filter decides whether an item gets a node (add) and
// whether its children are visited (stop); OnNode decorates a node.
using TItemFilter = std::function<void(THWItem *item, bool &add, bool &stop)>;
using TItemNodeEvent = std::function<void(QTreeWidgetItem *node, THWItem *item)>;

class THWItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(QString Name READ NameProp WRITE SetNameProp)
  Q_PROPERTY(int ID READ GetID WRITE SetID)

public:
  // name empty: the item takes cls's DefaultName (cls nullptr: THWItem).
  // Every item class passes its own descriptor, so the name is right during
  // construction already.
  explicit THWItem(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWItem() override;

  static const THWItemClassInfo &StaticClass();
  virtual THWItemClass ClassType() const { return &StaticClass(); }
  std::string ClassName() const;

  // Class operations of THWItem (classes declare their own with the same
  // signatures; call them through ClassType()).
  static std::string ClassDescription(THWItemClass cls);              // "Клас " + class name
  static std::string DefaultName(THWItemClass cls, int32_t id);       // class name "_" ID
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass); // True
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent); // False
  // Reads one item record with its subtree and adds it to parent (project
  // files, filled by the registry's unit). Load: both options off.
  static THWItem *Load(TStream *stream, THWItem *parent);
  static THWItem *LoadItem(TStream *stream, THWItem *parent, bool checkName,
                           bool uniqueByTreeSearch);

  // ---- virtual operations, in the system's slot order
  virtual std::string GetName() const;
  // Cleaned (MakeItemName) and made unique among the siblings by changing
  // its last character; stored raw while a tree loads; Changed(self, 1)
  // when the stored name changes.
  virtual void SetName(const std::string &value);
  virtual void SetEnabled(bool value);      // passed to every child
  virtual void ReadExtra(TStream *stream);  // expanded byte, owner path
  virtual void WriteExtra(TStream *stream); // the same; refreshes the owner path
  // A change notice, passed straight to the root; a parentless item without
  // an override drops it. action: IC_* above.
  virtual void Changed(THWItem *item, uint8_t action);
  // A notice down the tree: the receiver's NoticeReaction, then the
  // children in order until one answers True (a child that raises counts as
  // False). Notices sent directly (log-off and log-on, start, a memory
  // block) and trees without a system device take this walk; the system
  // device's sink delivers through its notice index instead.
  virtual bool Notify(TNotifyItem item, int operation);
  // What the item itself does with a notice (no walk). Overrides answer
  // naIgnored exactly when they changed nothing and sent nothing.
  virtual TNoticeAnswer NoticeReaction(TNotifyItem item, int operation);
  static TNoticeInterest NoticeInterest(); // operation 0: its own image
  // The stored identities of the item (see TNoticeKeys); the base class
  // gives the owner path. Setters that change one call NoticeKeysChanged.
  virtual void NoticeKeys(TNoticeKeys &keys) const;
  void NoticeKeysChanged();
  TNoticeIndex *NoticeIndexOf() const { return FNoticeIndex; }
  // True when GetName may answer something other than the stored name (a
  // label's text, a reference's name): lookup caches do not keep it.
  virtual bool HasDynamicName() const { return false; }
  virtual void SetID(int id);
  virtual void Archive(TArchiveStatement *statement, TDateTime time);
  // Forwarded to the root; the system device hands out IDs.
  virtual void AssignID(THWItem *item, bool force, bool keepExisting);
  virtual void UpdateImage();
  virtual bool AcceptsItem(THWItem *item);
  // (Create: THWItemClassInfo::Create, the virtual constructor.)
  virtual int AddChild(THWItem *&item);
  // -1 for nil, for a class CanAddChild refuses, and for an item that
  // another parent still lists (logged; the item is neither moved nor freed).
  // A parent may add another item in place of the one given (a folder adds
  // a link to a dropped or pasted tag): item then holds the added one, and
  // the given item, when no parent lists it (a pasted copy), is freed.
  virtual int AddChildEx(THWItem *&item, bool checkName, bool keepID, bool uniqueByTreeSearch,
                         bool linkFlag);
  // The same through an owning handle: on success the handle holds the item
  // that was added (owned by the tree now); on a refusal it still owns the
  // item given, which it frees unless the caller takes it back.
  int AddChildEx(THWItemHandle &item, bool checkName, bool keepID, bool uniqueByTreeSearch,
                 bool linkFlag);
  virtual void DeleteChild(THWItem *item);
  virtual void DeleteChildByID(int32_t id);
  // Deletes every child, last first. A child whose delete raises stays
  // listed (and is freed with this item); the others are still deleted; one
  // log line at the end, nothing raised.
  virtual void DeleteAllChildren();
  virtual void MoveUp();
  virtual void MoveDown();
  virtual int32_t GetChildChoice(std::vector<THWItemClass> &classList, TItemList &rootList,
                                 std::string &caption, bool &flag);
  // (ClassDescription, DefaultName, Load, LoadItem: class operations above.)
  virtual void Loaded();                      // passed to every child in order
  virtual void SaveToStream(TStream *stream); // the item record (project files)
  virtual void FillTreeNodes(QTreeWidget *nodes, QTreeWidgetItem *parentNode,
                             const TItemFilter &filter, const TItemNodeEvent &onNode);
  virtual int GetImageIndex();
  // (CanAddChild, CanBeChildOf: class operations above.)
  // Run-time life cycle (the worker-thread engine fills these).
  virtual void Init();
  virtual void Done();
  virtual void BeforeUpdate();
  virtual void update();
  virtual void UpdateAll();
  virtual void Start();
  virtual void Stop();
  virtual void KillThread();
  virtual void KillAll();
  virtual void ThreadEnded();
  virtual void initAll();
  virtual void DoneAll();
  virtual void StartAll();
  virtual void StopAll();
  virtual bool HasOwnThread();
  // Whether the current user may change the item; a refusal with
  // showMessage goes to the message-output hook.
  virtual bool CheckRights(bool showMessage);
  // The same rules for a given user (nil: nobody logged in), for the paths
  // that act for a principal other than the station's current user.
  virtual bool CheckRights(bool showMessage, THWItem *user);

  // ---- seams that the root of a complete tree (the system device) fills;
  // nil / nothing in the base class.
  virtual THWItem *GetSoftwareRoot();
  virtual THWItem *GetTagsRoot();
  virtual THWItem *GetCurrentUser();
  // Marks the configuration modified; returns the previous value.
  virtual bool SetModified(bool value);

  // ---- children and lookup (lookups take no lock)
  THWItem *Parent() const { return FParent; }
  TItemList &Children() { return FChildren; }
  const TItemList &Children() const { return FChildren; }
  THWItem *GetChild(int index) const; // nil for an invalid index
  int GetChildCount() const { return FChildren.Count(); }
  int IndexOfChild(const THWItem *item) const { return FChildren.IndexOf(item); }
  THWItem *GetRoot();
  int GetLevel() const; // 0 for the root and the root folders
  bool HasDescendant(const THWItem *item) const;
  // The next sibling; for the last child the previous one; nil without siblings.
  THWItem *GetNeighbour() const;
  THWItem *FindByPath(const std::string &path);
  // By path (byName false): the subtree below the receiver, each item before
  // its children, comparing GetItemPath(item, base); a hit of the wrong class
  // is passed over with its subtree. By name: the subtree below base (below
  // the receiver when base is nil), comparing GetName; a hit of the wrong
  // class is no hit, the search goes on below it. cls nullptr: any class;
  // else exactly cls, or with inherits any class derived from it.
  THWItem *FindItem(THWItem *base, const std::string &path, bool byName = false,
                    THWItemClass cls = nullptr, bool inherits = false);
  THWItem *FindByID(int32_t id);
  // Gives item a fresh ID when another item of the tree has its ID, and tells
  // every window (WM_ID_REASSIGNED, WM_ID_CONFLICT).
  void EnsureUniqueID(THWItem *item);

  void LockChildren() { FChildren.Lock(); }
  void UnlockChildren() { FChildren.Unlock(); }
  bool TryLockChildren(int tries); // non-waiting attempts, no pause

  // ---- fields
  int32_t GetID() const { return FID.load(std::memory_order_relaxed); }
  bool Enabled() const { return FEnabled.load(); }
  bool GetActive() const { return FActive.load(); }
  void SetActive(bool value); // True: StartAll; False: StopAll, KillAll
  bool Initialised() const { return FInitialised.load(); }
  bool Deleting() const { return FDeleting.load(); }
  void SetDeleting(bool value) { FDeleting.store(value); }
  bool InNotice() const { return FInNotice.load(); }
  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool value) { FExpanded = value; }
  double InternalValue() const { return FInternalValue; }
  void SetInternalValue(double value) { FInternalValue = value; }
  int32_t OwnImage() const { return FOwnImage; }
  void SetOwnImage(int32_t value) { FOwnImage = value; }
  std::string UpdateException() const;
  void SetUpdateException(const std::string &text);
  int32_t UpdateCount() const { return FUpdateCount.load(); }
  uint32_t UpdatePeriod() const { return FUpdatePeriod.load(); }
  uint32_t UpdateTime() const { return FUpdateTime.load(); }
  uint32_t ThreadID() const { return FThreadID.load(); }
  // GetTickMs when the last own update step ended (read by the watchdog).
  int64_t PeriodStart() const { return FPeriodStart.load(); }

  // The user or group that owns the item. The owner path (relative to the
  // software root) is the truth; a cached pointer is used only while no item
  // of any tree was freed since it was cached, else the path is looked up
  // again, so a deleted owner reads as no owner.
  THWItem *GetOwnedUser();
  void SetOwnedUser(THWItem *user);
  const std::string &OwnerPath() const { return FOwnerPath; }
  void SetOwnerPath(const std::string &path);

  // The tree-view nodes that show this item, at most one per view.
  TTreeNodeList *TreeNodes() const { return FTreeNodes.get(); }
  // Refills a tree view from this item (in the GUI thread; from another
  // thread the call is logged and handed to the GUI thread).
  void updateTreeList(QTreeWidget *nodes, const TItemFilter &filter, const TItemNodeEvent &onNode);

protected:
  QString NameProp() const { return QString::fromStdString(GetName()); }
  void SetNameProp(const QString &value) { SetName(value.toStdString()); }
  // Stores a name as it is (no cleaning, no uniqueness, no notice).
  void SetStoredName(const std::string &name);
  const std::string &StoredName() const { return FName; }

  // Fields in the system's order.
  std::atomic<bool> FEnabled{true};
  TItemList FChildren{false};
  THWItem *FParent = nullptr;
  std::string FName;
  // Read by lookups in any thread while the GUI thread may renumber.
  std::atomic<int32_t> FID{0};
  // Run-time figures of the worker-thread engine.
  std::atomic<int32_t> FUpdateCount{0};
  std::atomic<uint32_t> FUpdatePeriod{0};
  std::atomic<int64_t> FPeriodStart{0}; // ticks (GetTickMs), written by the worker
  std::atomic<uint32_t> FUpdateTime{0};
  int64_t FUpdateStart = 0;
  void *FThreadHandle = nullptr; // the engine's thread object
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<bool> FInitialised{false};
  std::atomic<bool> FActive{false};
  std::atomic<bool> FDeleting{false};
  THWItem *FOwnedUser = nullptr; // cache; see GetOwnedUser
  std::string FOwnerPath;
  double FInternalValue = 0;
  int32_t FOwnImage = 0;
  bool FExpanded = false;
  std::atomic<bool> FInNotice{false};
  std::unique_ptr<TTreeNodeList> FTreeNodes;

private:
  friend class TNoticeIndex;
  friend void SetItemParent(THWItem *item, THWItem *newParent);
  TNoticeIndex *FNoticeIndex = nullptr; // the index that files this item
  friend void ResumeThreads(THWItem *item);
  std::string FUpdateException;
  mutable std::mutex FUpdateExceptionLock;
  uint64_t FOwnedUserEpoch = 0; // ItemsFreedCount() when FOwnedUser was cached
  bool FOwnedUserCached = false;
  bool FUnlisted = false; // set by the parent's DeleteChild before it frees the item
};

// Refreshes an item's notice keys on every way out of a setter.
struct TNoticeKeysGuard {
  THWItem *Item;
  ~TNoticeKeysGuard() { Item->NoticeKeysChanged(); }
};

template <class T> THWItemClassInfo THWItemClassInfo::Make(THWItemClass base) {
  // Without Q_OBJECT the class would answer its base's meta-object and name.
  static_assert(QtPrivate::HasQ_OBJECT_Macro<T>::Value, "an item class needs Q_OBJECT");
  // The system device delivers notices to reactions, never through an
  // override of the walk.
  static_assert(std::is_same_v<decltype(&T::Notify), bool (THWItem::*)(TNotifyItem, int)>,
                "declare NoticeReaction and NoticeInterest instead of overriding Notify");
  THWItemClassInfo info;
  info.Meta = &T::staticMetaObject;
  info.Base = base;
  info.Name = T::staticMetaObject.className();
  if (auto p = info.Name.rfind("::"); p != std::string::npos)
    info.Name.erase(0, p + 2);
  if constexpr (std::is_constructible_v<T, const std::string &> && !std::is_abstract_v<T>)
    info.CreateFn = [](const std::string &name) -> THWItem * { return new T(name); };
  info.ClassDescriptionFn = &T::ClassDescription;
  info.DefaultNameFn = &T::DefaultName;
  info.CanAddChildFn = &T::CanAddChild;
  info.CanBeChildOfFn = &T::CanBeChildOf;
  info.NoticeInterestFn = &T::NoticeInterest;
  info.Interest = T::NoticeInterest();
  info.OwnReaction =
      std::is_same_v<decltype(&T::NoticeReaction), TNoticeAnswer (T::*)(TNotifyItem, int)>;
  return info;
}

// ---------------------------------------------------------- plain routines
inline int GetChildCount(const THWItem *item) {
  return item ? item->GetChildCount() : 0;
}
// The first direct child of item with that ID, or nil.
THWItem *FindChildByID(THWItem *item, int32_t id);
// Path of item relative to base: nil base gives the bare name; a base that is
// no ancestor gives the names from the topmost item on. Empty on any error.
void GetItemPath(THWItem *item, THWItem *base, std::string &path);
std::string GetItemPath(THWItem *item, THWItem *base);
// When item has a different parent, that parent's DeleteChild(item) runs
// first (it deletes only an item it still lists); then item's parent is newParent.
void SetItemParent(THWItem *item, THWItem *newParent);
// Trims the text and turns every path separator into "_".
void MakeItemName(const std::string &text, std::string &name);
// The tree-loading flag: set while a tree is read from a stream.
bool SetTreeLoading(bool value); // returns the previous value
bool TreeLoading();
TDateTime GetNowTime();
// The path separator of item paths, one of "\/.|~@" (default "\"); another
// character is ignored.
char GetPathSeparator();
void SetPathSeparator(char separator);
// Whether user is userOrGroup itself or a member of that group. False when
// userOrGroup is nil.
bool IsUserInGroup(THWItem *user, THWItem *userOrGroup);
// Raised by every item's destructor: a cached item pointer is valid only
// while this has not changed since it was taken.
uint64_t ItemsFreedCount();

// While one lives, path lookups in this thread (FindByPath, FindItem by
// path) keep every parent's children by stored name, so that a pass that
// resolves one path per item (the Loaded pass of a load) does not compare
// every child's path again and again. Any change of a child list or a
// name empties it; names that are not stored names are never kept.
class TTreeLookupScope {
public:
  TTreeLookupScope();
  ~TTreeLookupScope();
  TTreeLookupScope(const TTreeLookupScope &) = delete;
  TTreeLookupScope &operator=(const TTreeLookupScope &) = delete;

private:
  void *FOuter;
};
// Raised by every change of a child list or a name (lookup caches compare it).
uint64_t TreeShapeGeneration();
void TreeShapeChanged();

// The current system device (the root of the loaded configuration), nil when
// there is none; cleared when that item is freed.
THWItem *GetCurrentSysRoot();
void SetCurrentSysRoot(THWItem *root);

// Unit start and end (the core's start sequence calls them).
// Counted: only the first start and the matching last end act.
void StartHWDevicesUnit();
void StopHWDevicesUnit();
bool HWDevicesUnitStarted();

// Device memory images and their blocks (the Notify operand of a block going away).
#include "engine/HWDevMemory.h"

// Devices and the worker-thread engine.
#include "engine/HWVDevice.h"
