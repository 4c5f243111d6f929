// The item tree: naming rules, IDs, add/delete/move with their notices,
// paths and lookup, owner user and rights, item-list streams. Trees are built
// under a small root that records every change notice and hands out IDs.
#include "items/HWDevices.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "rtl/TypInfo.h"

#include <QObject>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hwtest {

// One change notice as the root saw it.
struct TNotice {
  // The item the notice was about, or nullptr when Changed was called without one.
  THWItem *Item;
  // The codes seen in these tests are 0 on add, 1 on rename and move, and 2 then 3 around a
  // deletion.
  int Action;
  int ItemChildCount; // the item's children at that moment
  bool Listed;        // the item still listed by its parent
};

// The root of a test tree: records notices, hands out IDs like the system
// device, and answers the software root and the current user.
class TTestRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TTestRoot(const std::string &name = "Root", THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // The notice is recorded before the throw, so a refused action still appears in Notices. Listed
  // is computed at that moment, which lets the delete tests check that items are still listed
  // while they are notified.
  void Changed(THWItem *item, uint8_t action) override {
    Notices.push_back({item, action, item ? item->GetChildCount() : 0,
                       item && item->Parent() && item->Parent()->IndexOfChild(item) >= 0});
    if (item && item == ThrowFor && action == ThrowAction)
      throw std::runtime_error("refused by the root");
  }
  // A kept nonzero ID pushes Counter past itself: a kept 77 sets Counter to 78. Otherwise Counter
  // is pre-incremented, so the first new ID is 1, or 11 when Counter starts at 10.
  void AssignID(THWItem *item, bool force, bool keepExisting) override {
    if (keepExisting && !force && item->GetID() != 0) {
      if (item->GetID() >= Counter)
        Counter = item->GetID() + 1;
      return;
    }
    item->SetID(++Counter);
  }
  THWItem *GetSoftwareRoot() override { return SoftwareRoot; }
  THWItem *GetCurrentUser() override { return CurrentUser; }
  // Returns the previous flag and stores the new one.
  bool SetModified(bool value) override {
    bool old = Modified;
    Modified = value;
    return old;
  }

  std::vector<TNotice> Notices;
  int32_t Counter = 0;
  THWItem *SoftwareRoot = nullptr;
  THWItem *CurrentUser = nullptr;
  // ThrowFor and ThrowAction together pick the one notice that raises; the default -1 matches none
  // of the codes these tests send.
  THWItem *ThrowFor = nullptr;
  int ThrowAction = -1;
  bool Modified = false;
};

class TTestFolder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TTestFolder(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
};

class TTestTag : public TTestFolder {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TTestTag(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : TTestFolder(name, cls) {}
  static std::string ClassDescription(THWItemClass) { return "Тег"; }
  // Refuses every child class, so adding anything under a TTestTag returns -1.
  static bool CanAddChild(THWItemClass, THWItemClass) { return false; }
};

class TUserObject : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TUserObject(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
};

class TGroupObject : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TGroupObject(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
};

// An item whose GetName is a fixed caption, not its stored name.
class TCaptionItem : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TCaptionItem(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // The stored name stays as given, but every GetName call answers "Caption"; the naming tests use
  // this to show which of the two names each rule compares.
  std::string GetName() const override { return "Caption"; }
};

// Answers Notify as told, counts the calls, may raise.
class TNotifyProbe : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TNotifyProbe(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Every notice of every operation reaches it.
  static TNoticeInterest NoticeInterest() { return {~0u, ~0u}; }
  // Counts the call and records the block and item first, even when it then raises. When told to
  // answer it returns naHandled; otherwise the base answer is kept, except that naIgnored becomes
  // naActed. The Notify test treats that as a "no" from this child.
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override {
    ++Calls;
    LastBlock = item.Block;
    LastItem = item.Item;
    if (Raise)
      throw std::runtime_error("probe");
    if (Answer)
      return naHandled;
    const TNoticeAnswer inherited = THWItem::NoticeReaction(item, operation);
    return inherited == naIgnored ? naActed : inherited;
  }
  // Counts the calls, so the tests can see when Notify refreshes the image.
  void UpdateImage() override { ++Images; }
  bool Answer = false;
  bool Raise = false;
  int Calls = 0;
  int Images = 0;
  TMemBlock *LastBlock = nullptr;
  THWItem *LastItem = nullptr;
};

SCADA_DEFINE_HWITEM_CLASS(TTestRoot, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TTestFolder, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TTestTag, TTestFolder)
SCADA_DEFINE_HWITEM_CLASS(TUserObject, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TGroupObject, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TCaptionItem, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TNotifyProbe, THWItem)

// Adds a new item of class T under parent with the given options.
template <class T = TTestFolder>
T *Add(THWItem *parent, const std::string &name, bool checkName = false, bool keepID = false) {
  T *item = new T(name);
  THWItem *p = item;
  // Passes the two chosen flags and false for the other two. A negative index means the item was
  // refused, so it is freed here and the caller gets nullptr.
  if (parent->AddChildEx(p, checkName, keepID, false, false) < 0) {
    delete item;
    return nullptr;
  }
  return item;
}

std::vector<std::string> ChildNames(THWItem *parent) {
  // Uses GetName, so an override shows instead of the stored name.
  std::vector<std::string> names;
  for (int i = 0; i < parent->GetChildCount(); ++i)
    names.push_back(parent->GetChild(i)->GetName());
  return names;
}

std::string ReadLog() {
  // Reads the whole log file; tests search it for the line an operation should have written.
  return scada_test::ReadFileBytes(GetLogFileName());
}

} // namespace hwtest

using namespace hwtest;

// ------------------------------------------------------------------ classes
TEST(ItemClasses, DescriptorsCarryNameBaseAndClassOperations) {
  THWItemClass item = &THWItem::StaticClass();
  THWItemClass folder = &TTestFolder::StaticClass();
  THWItemClass tag = &TTestTag::StaticClass();
  EXPECT_EQ(item->Name, "THWItem");
  EXPECT_EQ(tag->Name, "TTestTag");
  EXPECT_EQ(tag->Base, folder);
  EXPECT_TRUE(tag->InheritsFrom(folder));
  EXPECT_TRUE(tag->InheritsFrom(item));
  EXPECT_FALSE(folder->InheritsFrom(tag));
  EXPECT_EQ(item->ClassDescription(), "Клас THWItem");
  // The inherited default description uses the calling class's name, not THWItem's.
  EXPECT_EQ(folder->ClassDescription(), "Клас TTestFolder"); // inherited, with its own name
  EXPECT_EQ(tag->ClassDescription(), "Тег");
  EXPECT_TRUE(folder->CanAddChild(tag));
  EXPECT_FALSE(tag->CanAddChild(folder));
  // THWItem refuses itself as a parent class when there is no parent item.
  EXPECT_FALSE(item->CanBeChildOf(item, nullptr));

  // Create with an empty name gives the class name plus _0, and the object's meta object is the
  // subclass's own.
  std::unique_ptr<THWItem> made(tag->Create(""));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->ClassType(), tag);
  EXPECT_EQ(made->metaObject(), &TTestTag::staticMetaObject);
  EXPECT_EQ(made->GetName(), "TTestTag_0");

  THWItem plain;
  EXPECT_EQ(plain.GetName(), "THWItem_0");
  EXPECT_TRUE(plain.Enabled());
  EXPECT_EQ(plain.GetID(), 0);
  EXPECT_EQ(plain.Parent(), nullptr);
}

TEST(ItemClasses, PublishedNameAndIDInOrder) {
  const TPropList *props = GetPropList(&THWItem::staticMetaObject);
  ASSERT_NE(props, nullptr);
  // Exactly two properties are published, Name then ID, in that order.
  ASSERT_EQ(props->Count(), 2);
  EXPECT_EQ(props->Props[0].Name, "Name");
  EXPECT_EQ(props->Props[1].Name, "ID");
  TTestRoot root;
  TTestFolder *a = Add(&root, "A");
  TTestFolder *b = Add(&root, "B");
  // Writing Name through the property goes through SetName: " A " is trimmed to "A", which clashes
  // with sibling A and becomes A1.
  ASSERT_TRUE(props->Props[0].SetStr(b, " A "));
  EXPECT_EQ(b->GetName(), "A1"); // through SetName: trimmed and made unique
  EXPECT_EQ(props->Props[0].GetStr(a), "A");
  ASSERT_TRUE(props->Props[1].SetOrd(a, 42));
  EXPECT_EQ(a->GetID(), 42);
}

// ------------------------------------------------------------------- naming
TEST(ItemNames, AddChildExWithCheckNameIncrementsTheWholeTrailingNumber) {
  // AddChildEx with checkName reads the trailing digits as a whole number and adds one, so Pump09
  // becomes Pump10 and Pump007 becomes Pump8. It restarts the scan after each bump. A 20-digit run
  // of nines becomes 1 followed by 20 zeros, so the count is done on the digits without overflow.
  // An empty name first becomes THWItem_0.
  struct Case {
    std::vector<std::string> siblings;
    std::string added, expected;
  } cases[] = {
      {{"Pump", "Pump1"}, "Pump", "Pump2"},
      {{"Pump"}, "Pump", "Pump1"},
      {{"Pump1"}, "Pump1", "Pump2"},
      {{"Pump09"}, "Pump09", "Pump10"},
      {{"Pump007"}, "Pump007", "Pump8"},
      {{"Pump2", "Pump1", "Pump"}, "Pump", "Pump3"}, // restarts at the first child
      {{"A9"}, "A9", "A10"},
      {{"A19"}, "A19", "A20"},
      {{"pump"}, "Pump", "Pump"}, // case-sensitive
      {{"Valve"}, "Pump", "Pump"},
      {{"THWItem_0"}, "", "THWItem_1"},
      {{"X99999999999999999999"}, "X99999999999999999999", "X100000000000000000000"},
  };
  for (const Case &c : cases) {
    TTestRoot root;
    for (const std::string &s : c.siblings)
      Add<THWItem>(&root, s);
    THWItem *item = Add<THWItem>(&root, c.added, true);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetName(), c.expected) << c.added;
  }
}

// SetName instead bumps only the last character. A9 becomes A10, but A19 becomes A110. Pump9
// beside Pump10 goes to Pump10, clashes, and its last 0 becomes 1, giving Pump11. The value is
// also trimmed and the separator turned into '_'. "b" does not clash with "B".
TEST(ItemNames, SetNameChangesTheLastCharacterAmongSiblings) {
  struct Case {
    std::vector<std::string> siblings;
    std::string value, expected;
  } cases[] = {
      {{"Valve", "Valve1"}, "Valve", "Valve2"},
      {{"Pump"}, "Pump", "Pump1"},
      {{"A9"}, "A9", "A10"},
      {{"A19"}, "A19", "A110"},
      {{"Pump9", "Pump10"}, "Pump9", "Pump11"},
      {{"B"}, "b", "b"},
      {{}, " Pump\\1 ", "Pump_1"},
      {{"Pump_1"}, "Pump\\1", "Pump_2"},
  };
  for (const Case &c : cases) {
    TTestRoot root;
    for (const std::string &s : c.siblings)
      Add(&root, s);
    TTestFolder *item = Add(&root, "Item");
    item->SetName(c.value);
    EXPECT_EQ(item->GetName(), c.expected) << c.value;
  }
}

// Text that is empty after trimming keeps the old name. A value that trims to the current name
// sends no notice; a real change sends exactly one, with action 1.
TEST(ItemNames, SetNameKeepsOldNameForEmptyTextAndNotifiesOnlyOnChange) {
  TTestRoot root;
  TTestFolder *item = Add(&root, "Pump");
  root.Notices.clear();
  item->SetName("   ");
  item->SetName("");
  EXPECT_EQ(item->GetName(), "Pump");
  item->SetName(" Pump ");
  EXPECT_TRUE(root.Notices.empty());
  item->SetName("Valve");
  ASSERT_EQ(root.Notices.size(), 1u);
  EXPECT_EQ(root.Notices[0].Item, item);
  EXPECT_EQ(root.Notices[0].Action, 1);
}

// SetTreeLoading returns the previous flag. While it is set, SetName stores the text exactly as
// given: no trim, no '_' for the separator, and no clash check against the sibling with the same
// raw name. No notice is sent.
TEST(ItemNames, TreeLoadingStoresTheValueRaw) {
  TTestRoot root;
  Add(&root, " Pump\\1 ");
  TTestFolder *item = Add(&root, "Item");
  root.Notices.clear();
  EXPECT_FALSE(SetTreeLoading(true));
  item->SetName(" Pump\\1 ");
  EXPECT_TRUE(SetTreeLoading(false));
  EXPECT_FALSE(TreeLoading());
  EXPECT_EQ(item->GetName(), " Pump\\1 ");
  EXPECT_TRUE(root.Notices.empty());
}

TEST(ItemNames, TheTwoRulesCompareDifferentNames) {
  // AddChildEx compares stored names, SetName what GetName answers.
  TTestRoot root;
  // The first child stores "Stored" but answers "Caption". AddChildEx accepts "Caption" because no
  // stored name matches, yet renames a new "Stored". SetName("Caption") sees the caption and gives
  // Caption1.
  Add<TCaptionItem>(&root, "Stored");
  THWItem *added = Add<THWItem>(&root, "Caption", true);
  EXPECT_EQ(added->GetName(), "Caption");
  added->SetName("Caption");
  EXPECT_EQ(added->GetName(), "Caption1");
  THWItem *second = Add<THWItem>(&root, "Stored", true);
  EXPECT_EQ(second->GetName(), "Stored1");
}

TEST(ItemNames, MakeItemNameAndPathSeparator) {
  std::string name;
  // Trims, then replaces each current separator with '_'.
  MakeItemName("  a\\b\\c  ", name);
  EXPECT_EQ(name, "a_b_c");
  EXPECT_EQ(GetPathSeparator(), '\\');
  SetPathSeparator('x'); // not one of the six: ignored
  EXPECT_EQ(GetPathSeparator(), '\\');
  // After switching to '/', only '/' is replaced and the backslash is kept. The separator is
  // shared by the whole process, and the path tests below expect '\\', so it is restored at the
  // end.
  SetPathSeparator('/');
  MakeItemName("a/b\\c", name);
  EXPECT_EQ(name, "a_b\\c");
  SetPathSeparator('\\');
}

// ------------------------------------------------------------ add and IDs
TEST(ItemAdd, RefusedClassAndNilAddNothing) {
  TTestRoot root;
  TTestTag *tag = Add<TTestTag>(&root, "T");
  root.Notices.clear();
  THWItem *child = new TTestFolder("F");
  // The refusal leaves the child untouched, with no parent, no ID and no notice. It is still owned
  // by the test, which frees it at the end.
  EXPECT_EQ(tag->AddChild(child), -1);
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_EQ(child->GetID(), 0);
  THWItem *nil = nullptr;
  EXPECT_EQ(root.AddChild(nil), -1);
  EXPECT_TRUE(root.Notices.empty());
  delete child;
}

TEST(ItemAdd, CheckNameOfAnExistingChildGivesItsIndexAndStillNotifies) {
  TTestRoot root;
  Add(&root, "A");
  THWItem *b = Add(&root, "B");
  int32_t id = b->GetID();
  root.Notices.clear();
  // Adding an item its parent already lists returns its present index and keeps its name and ID,
  // with or without checkName. Each call still sends an add notice with action 0, giving two
  // notices.
  EXPECT_EQ(root.AddChildEx(b, true, false, false, false), 1);
  // Without CheckName too: an item is never listed twice.
  EXPECT_EQ(root.AddChild(b), 1);
  EXPECT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(b->GetName(), "B");
  EXPECT_EQ(b->GetID(), id);
  ASSERT_EQ(root.Notices.size(), 2u);
  EXPECT_EQ(root.Notices[0].Action, 0);
  EXPECT_EQ(root.Notices[0].Item, b);
}

TEST(ItemAdd, AnItemListedByAnotherParentIsRefusedAndLogged) {
  TTestRoot root;
  THWItem *p1 = Add(&root, "P1");
  THWItem *p2 = Add(&root, "P2");
  THWItem *x = Add(p1, "X");
  root.Notices.clear();
  // x is still listed by p1, so it is refused. It stays where it was, gets no deleting mark and
  // causes no notice, and the log names both the item and its parent.
  EXPECT_EQ(p2->AddChild(x), -1);
  EXPECT_EQ(x->Parent(), p1);
  EXPECT_EQ(p1->IndexOfChild(x), 0);
  EXPECT_EQ(p2->GetChildCount(), 0);
  EXPECT_FALSE(x->Deleting());
  EXPECT_TRUE(root.Notices.empty());
  EXPECT_NE(ReadLog().find("'X' is still listed by 'P1'"), std::string::npos);

  // An ancestor never becomes its own descendant's child.
  THWItem *p1ref = p1;
  // Adding an ancestor under its own descendant is refused, whether that ancestor is the parent or
  // the root.
  EXPECT_EQ(x->AddChild(p1ref), -1);
  THWItem *rootRef = &root;
  EXPECT_EQ(x->AddChild(rootRef), -1);
}

TEST(ItemAdd, AnItemTakenOutOfItsParentMovesAndStaysVisible) {
  TTestRoot root;
  THWItem *p1 = Add(&root, "P1");
  THWItem *p2 = Add(&root, "P2");
  THWItem *x = Add(p1, "X");
  // Removing x from the list directly leaves Parent() pointing at p1 while p1 no longer lists it.
  // The next AddChild then accepts it because the listing check passes.
  p1->Children().Remove(x); // taken out, its parent field still p1
  EXPECT_EQ(p2->AddChild(x), 0);
  EXPECT_EQ(x->Parent(), p2);
  EXPECT_FALSE(x->Deleting()); // views still show it
  EXPECT_EQ(p1->GetChildCount(), 0);
}

TEST(ItemAdd, IDsFollowCheckNameAndKeepID) {
  // Only keepID without checkName, with a nonzero stored ID, keeps that ID. In every other case
  // the root hands out 11, since Counter starts at 10; checkName overrides keepID.
  struct Case {
    int32_t stored;
    bool checkName, keepID;
    bool keeps;
  } cases[] = {
      {50, false, false, false}, {50, false, true, true},  {50, true, true, false},
      {0, false, true, false},   {50, true, false, false},
  };
  for (const Case &c : cases) {
    TTestRoot root;
    root.Counter = 10;
    THWItem *item = new TTestFolder("I");
    item->SetID(c.stored);
    ASSERT_EQ(root.AddChildEx(item, c.checkName, c.keepID, false, false), 0);
    EXPECT_EQ(item->GetID(), c.keeps ? c.stored : 11) << c.stored << c.checkName << c.keepID;
  }
}

// With the fourth flag set, a stored ID is kept unless another item in the tree already has it. A
// clashing item gets a fresh ID, 79, because the kept 77 moved Counter to 78; the item that
// already held the ID keeps it.
TEST(ItemAdd, UniqueByTreeSearchResolvesAClashOnly) {
  TTestRoot root;
  THWItem *a = Add(&root, "A");     // ID 1
  THWItem *dir = Add(&root, "Dir"); // ID 2
  THWItem *fresh = new TTestFolder("B");
  fresh->SetID(77);
  ASSERT_EQ(dir->AddChildEx(fresh, false, false, true, false), 0);
  EXPECT_EQ(fresh->GetID(), 77); // no clash: kept, and the counter moves past it
  EXPECT_EQ(root.Counter, 78);
  THWItem *clash = new TTestFolder("C");
  clash->SetID(a->GetID());
  ASSERT_EQ(dir->AddChildEx(clash, false, false, true, false), 1);
  EXPECT_EQ(clash->GetID(), 79);
  EXPECT_EQ(a->GetID(), 1);
}

// ------------------------------------------------------------------- delete
TEST(ItemDelete, NoticeOrderIsBottomUpUnderTheParent) {
  // The deleted item first gets action 2 while still holding its two children. Its children are
  // then taken last to first, each getting 2 then 3, and the item gets 3 once emptied. Every
  // notice comes while the item is still listed. The parent left empty loses its Expanded flag.
  TTestRoot root;
  THWItem *tags = Add(&root, "Tags");
  THWItem *dir = Add(tags, "Dir");
  THWItem *t1 = Add(dir, "T1");
  THWItem *t2 = Add(dir, "T2");
  tags->SetExpanded(true);
  root.Notices.clear();
  tags->DeleteChild(dir);
  struct Expect {
    THWItem *item;
    int action;
  } expected[] = {{dir, 2}, {t2, 2}, {t2, 3}, {t1, 2}, {t1, 3}, {dir, 3}};
  ASSERT_EQ(root.Notices.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(root.Notices[i].Item, expected[i].item) << i;
    EXPECT_EQ(root.Notices[i].Action, expected[i].action) << i;
    EXPECT_TRUE(root.Notices[i].Listed) << i;
  }
  EXPECT_EQ(root.Notices.front().ItemChildCount, 2); // in place at 2
  EXPECT_EQ(root.Notices.back().ItemChildCount, 0);  // emptied at 3
  EXPECT_EQ(tags->GetChildCount(), 0);
  EXPECT_FALSE(tags->Expanded()); // left empty
}

TEST(ItemDelete, TheRootKeepsItsExpandedFlagAndSelfDeleteGoesToTheParent) {
  TTestRoot root;
  root.SetExpanded(true);
  THWItem *a = Add(&root, "A");
  Add(a, "Sub");
  // An item asked to delete itself passes the work to its parent. An item with no parent does
  // nothing.
  a->DeleteChild(a); // the parent does the work
  EXPECT_EQ(root.GetChildCount(), 0);
  EXPECT_TRUE(root.Expanded());
  root.DeleteChild(&root); // parentless: nothing
  EXPECT_FALSE(root.Deleting());
}

TEST(ItemDelete, DeleteChildOfAnUnlistedItemLeavesItAlone) {
  TTestRoot root;
  THWItem *a = Add(&root, "A");
  TTestFolder stranger("S");
  root.Notices.clear();
  // Deleting an item the receiver does not list has no effect and sends no notice. An unknown ID
  // likewise removes nothing.
  a->DeleteChild(&stranger);
  EXPECT_FALSE(stranger.Deleting());
  EXPECT_TRUE(root.Notices.empty());
  root.DeleteChildByID(a->GetID() + 100); // no such child
  EXPECT_EQ(root.GetChildCount(), 1);
  root.DeleteChildByID(a->GetID());
  EXPECT_EQ(root.GetChildCount(), 0);
}

TEST(ItemDelete, DeleteAllChildrenGoesOnPastARaisingChild) {
  // Run under ASan: the child that stays is freed with its parent.
  auto root = std::make_unique<TTestRoot>();
  THWItem *p = Add(root.get(), "P");
  THWItem *a = Add(p, "A");
  THWItem *b = Add(p, "B");
  Add(b, "BChild");
  Add(p, "C");
  (void)a;
  // B's action-2 notice raises, so B and its child stay listed while A and C are deleted. The
  // error does not leave DeleteAllChildren, and the log line counts the children that stayed.
  root->ThrowFor = b;
  root->ThrowAction = 2;
  EXPECT_NO_THROW(p->DeleteAllChildren());
  ASSERT_EQ(p->GetChildCount(), 1);
  EXPECT_EQ(p->GetChild(0), b);
  EXPECT_EQ(b->GetChildCount(), 1);
  EXPECT_FALSE(b->Deleting());
  EXPECT_NE(ReadLog().find("THWItem.DeleteAllChildren 'P': 1 child item(s) stay"),
            std::string::npos);
  root.reset(); // frees P with B still listed
}

TEST(ItemDelete, ARaisingDeleteChildPassesTheErrorOn) {
  TTestRoot root;
  THWItem *a = Add(&root, "A");
  // Here the raise comes at action 3 and reaches the caller; a remains listed at index 0 and is
  // not marked as deleting.
  root.ThrowFor = a;
  root.ThrowAction = 3;
  EXPECT_THROW(root.DeleteChild(a), std::runtime_error);
  EXPECT_EQ(root.IndexOfChild(a), 0);
  EXPECT_FALSE(a->Deleting());
}

TEST(ItemDelete, DestructorUnlinksFromAStillListingParent) {
  TTestRoot root;
  THWItem *a = Add(&root, "A");
  Add(&root, "B");
  uint64_t freed = ItemsFreedCount();
  // Deleting a child directly takes it out of its parent's list and adds one to ItemsFreedCount.
  delete a;
  EXPECT_EQ(ChildNames(&root), std::vector<std::string>{"B"});
  EXPECT_EQ(ItemsFreedCount(), freed + 1);
}

// -------------------------------------------------------------------- move
TEST(ItemMove, MoveUpAndDownSwapWithTheNeighbour) {
  TTestRoot root;
  THWItem *a = Add(&root, "A");
  Add(&root, "B");
  THWItem *c = Add(&root, "C");
  // Modified is set through the current system root, so the root is made current here and cleared
  // at the end, so that later tests do not see this stack object.
  SetCurrentSysRoot(&root);
  root.Notices.clear();
  a->MoveUp();   // first: nothing
  c->MoveDown(); // last: nothing
  EXPECT_TRUE(root.Notices.empty());
  EXPECT_FALSE(root.Modified);
  // A real move sends one action-1 notice about the item that moved and marks the root modified;
  // moving the first item up or the last down does neither.
  c->MoveUp();
  EXPECT_EQ(ChildNames(&root), (std::vector<std::string>{"A", "C", "B"}));
  a->MoveDown();
  EXPECT_EQ(ChildNames(&root), (std::vector<std::string>{"C", "A", "B"}));
  ASSERT_EQ(root.Notices.size(), 2u);
  EXPECT_EQ(root.Notices[0].Item, c);
  EXPECT_EQ(root.Notices[0].Action, 1);
  EXPECT_TRUE(root.Modified);
  root.MoveUp(); // no parent
  SetCurrentSysRoot(nullptr);
}

// ------------------------------------------------------------------ notices
TEST(ItemNotices, ChangedGoesStraightToTheRoot) {
  TTestRoot root;
  THWItem *a = Add(&root, "A");
  THWItem *b = Add(a, "B");
  root.Notices.clear();
  // The notice goes to the root once, not through each ancestor, and InNotice is false again
  // afterwards.
  b->Changed(b, 5);
  ASSERT_EQ(root.Notices.size(), 1u);
  EXPECT_EQ(root.Notices[0].Action, 5);
  EXPECT_FALSE(b->InNotice());

  TTestFolder detached("D"); // parentless without an override: dropped
  detached.Changed(&detached, 1);
}

TEST(ItemNotices, NotifyAsksChildrenUntilOneAnswersTrue) {
  struct Case {
    // Children are asked in order until one answers, and the rest are not asked. A child that
    // raises is passed over as a "no"; if none answers, Notify returns false.
    std::vector<int> kinds; // 0 false, 1 true, 2 raises
    bool result;
    std::vector<int> calls;
  } cases[] = {
      {{0, 0, 0}, false, {1, 1, 1}},
      {{0, 1, 0}, true, {1, 1, 0}},
      {{2, 1, 0}, true, {1, 1, 0}},
      {{2, 2}, false, {1, 1}},
  };
  for (const Case &c : cases) {
    TTestRoot root;
    std::vector<TNotifyProbe *> probes;
    for (int kind : c.kinds) {
      TNotifyProbe *p = Add<TNotifyProbe>(&root, "P", true);
      p->Answer = kind == 1;
      p->Raise = kind == 2;
      probes.push_back(p);
    }
    EXPECT_EQ(root.Notify(&root, 1), c.result);
    for (size_t i = 0; i < probes.size(); ++i)
      EXPECT_EQ(probes[i]->Calls, c.calls[i]) << i;
  }
}

TEST(ItemNotices, OperationZeroOnItselfRunsUpdateImageAndBlocksTravelApart) {
  TTestRoot root;
  TNotifyProbe *p = Add<TNotifyProbe>(&root, "P");
  Add<TNotifyProbe>(p, "Q");
  // UpdateImage runs only for operation 0 about the item itself and only while the item's own
  // image is 0: setting it to 7 stops the refresh.
  p->Notify(p, 0);
  EXPECT_EQ(p->Images, 1);
  p->SetOwnImage(7);
  p->Notify(p, 0);
  EXPECT_EQ(p->Images, 1);
  p->SetOwnImage(0);
  p->Notify(&root, 0); // about another item
  EXPECT_EQ(p->Images, 1);

  auto *block = reinterpret_cast<TMemBlock *>(0x1000); // compared, never used
  // A block notice reaches the children with the block set and a nil item; a nullptr with
  // operation 9 arrives as a nil block.
  root.Notify(block, 3);
  EXPECT_EQ(p->LastBlock, block);
  EXPECT_EQ(p->LastItem, nullptr);
  root.Notify(nullptr, 9);
  EXPECT_EQ(p->LastBlock, nullptr);
}

// ------------------------------------------------------------ paths, lookup
// Root > Soft > Users > {Admin (group) > Admin (user), Bob (user)}
//      > Tags > Dir > T
struct TLookupTree {
  TTestRoot root;
  THWItem *soft, *users, *adminGroup, *admin, *bob, *tags, *dir, *t;
  TLookupTree() {
    soft = Add(&root, "Soft");
    users = Add(soft, "Users");
    adminGroup = Add<TGroupObject>(users, "Admin");
    admin = Add<TUserObject>(adminGroup, "Admin");
    bob = Add<TUserObject>(users, "Bob");
    tags = Add(&root, "Tags");
    dir = Add(tags, "D");
    t = Add<TTestTag>(dir, "T");
    // Owner paths are written relative to this item, which is why Bob's path starts at "Users".
    root.SoftwareRoot = soft;
  }
};

TEST(ItemLookup, PathsLevelsAndNeighbours) {
  TLookupTree tree;
  struct PathCase {
    THWItem *item, *base;
    std::string path;
  } paths[] = {
      {tree.t, &tree.root, "Tags\\D\\T"},
      {tree.t, tree.tags, "D\\T"},
      {tree.t, nullptr, "T"},
      {tree.t, tree.t, "T"},
      {tree.t, tree.soft, "Root\\Tags\\D\\T"}, // base no ancestor: from the top
      {nullptr, &tree.root, ""},
  };
  // A path is built below the base. A nil base, or the item itself as base, gives just the name. A
  // base that is not an ancestor gives the full path including the root's name, and a nil item
  // gives an empty path.
  for (const PathCase &c : paths)
    EXPECT_EQ(GetItemPath(c.item, c.base), c.path) << c.path;

  struct LevelCase {
    THWItem *item;
    int level;
  } levels[] = {{&tree.root, 0}, {tree.tags, 0}, {tree.dir, 1}, {tree.t, 2}};
  // The root and its direct children both have level 0, so T, two steps below Tags, has level 2.
  for (const LevelCase &c : levels)
    EXPECT_EQ(c.item->GetLevel(), c.level) << c.item->GetName();

  TTestRoot r;
  THWItem *only = Add(&r, "Only");
  EXPECT_EQ(only->GetNeighbour(), nullptr);
  THWItem *second = Add(&r, "Second");
  THWItem *third = Add(&r, "Third");
  // The neighbour is the next sibling, or the previous one for the last child. An only child and a
  // parentless item have none.
  EXPECT_EQ(only->GetNeighbour(), second);
  EXPECT_EQ(second->GetNeighbour(), third);
  EXPECT_EQ(third->GetNeighbour(), second);
  EXPECT_EQ(r.GetNeighbour(), nullptr);
  EXPECT_EQ(tree.t->GetRoot(), &tree.root);
  EXPECT_TRUE(tree.root.HasDescendant(tree.t));
  EXPECT_FALSE(tree.tags->HasDescendant(tree.admin));
  EXPECT_EQ(GetChildCount(nullptr), 0);
  EXPECT_EQ(tree.root.GetChild(-1), nullptr);
  EXPECT_EQ(tree.root.GetChild(2), nullptr);
}

TEST(ItemLookup, FindItemByPathByNameAndClass) {
  TLookupTree tree;
  THWItemClass user = &TUserObject::StaticClass();
  THWItemClass folder = &TTestFolder::StaticClass();
  struct Case {
    THWItem *receiver, *base;
    std::string path;
    bool byName;
    THWItemClass cls;
    bool inherits;
    THWItem *expected;
  } cases[] = {
      {&tree.root, &tree.root, "", false, nullptr, false, nullptr},
      {&tree.root, &tree.root, "Tags\\D\\T", false, nullptr, false, tree.t},
      {tree.tags, tree.tags, "D\\T", false, nullptr, false, tree.t},
      {&tree.root, nullptr, "T", false, nullptr, false, tree.t}, // bare names
      {&tree.root, &tree.root, "Soft\\Users\\Admin", false, nullptr, false, tree.adminGroup},
      // A hit of another class is passed over with its subtree.
      {&tree.root, nullptr, "Admin", false, user, false, nullptr},
      // By name the search goes on below it.
      {&tree.root, &tree.root, "Admin", true, user, false, tree.admin},
      {&tree.root, tree.users, "Bob", true, user, false, tree.bob},
      {&tree.root, &tree.root, "Admin", true, nullptr, false, tree.adminGroup},
      {&tree.root, &tree.root, "T", true, folder, false, nullptr},
      {&tree.root, &tree.root, "T", true, folder, true, tree.t},
      {&tree.root, &tree.root, "t", true, nullptr, false, nullptr},
  };
  // An empty path finds nothing, and with no base bare names match anywhere. Without byName the
  // first path hit of the wrong class is skipped together with its subtree, so "Admin" for a user
  // gives nothing; by name the search goes on below and finds the user. Without inherits, class
  // must match exactly, so TTestTag is no folder. Matching is case-sensitive.
  for (const Case &c : cases)
    EXPECT_EQ(c.receiver->FindItem(c.base, c.path, c.byName, c.cls, c.inherits), c.expected)
        << c.path << " byName=" << c.byName;
  EXPECT_EQ(tree.root.FindByPath("Soft\\Users\\Bob"), tree.bob);
  EXPECT_EQ(tree.root.FindByID(tree.t->GetID()), tree.t);
  EXPECT_EQ(tree.root.FindByID(9999), nullptr);
  // FindChildByID searches only direct children, so the grandchild Bob is not found.
  EXPECT_EQ(FindChildByID(tree.soft, tree.users->GetID()), tree.users);
  EXPECT_EQ(FindChildByID(tree.soft, tree.bob->GetID()), nullptr);
}

// -------------------------------------------------------------- owner, rights
TEST(ItemOwner, OwnerIsLookedUpByPathAndDeletedOwnersReadAsNone) {
  TLookupTree tree;
  tree.t->SetOwnedUser(tree.bob);
  EXPECT_EQ(tree.t->OwnerPath(), "Users\\Bob");
  EXPECT_EQ(tree.t->GetOwnedUser(), tree.bob);

  tree.dir->SetOwnerPath("Users\\Admin\\Admin");
  EXPECT_EQ(tree.dir->GetOwnedUser(), tree.admin);

  // Under ASan: the cached pointer is never read after the user is freed.
  tree.users->DeleteChild(tree.bob);
  // Once the user is gone, no owner resolves and the rights check passes, while the stored path is
  // unchanged.
  EXPECT_EQ(tree.t->GetOwnedUser(), nullptr);
  EXPECT_TRUE(tree.t->CheckRights(false));
  EXPECT_EQ(tree.t->OwnerPath(), "Users\\Bob"); // the path stays the truth

  // A user of that path added again is found again.
  THWItem *bob2 = Add<TUserObject>(tree.users, "Bob");
  THWItem *x = Add(&tree.root, "X");
  tree.root.DeleteChild(x); // any free invalidates the cache
  EXPECT_EQ(tree.t->GetOwnedUser(), bob2);

  // An empty path resolves to no owner, and setting no owner clears the path.
  tree.t->SetOwnerPath("");
  EXPECT_EQ(tree.t->GetOwnedUser(), nullptr);
  tree.t->SetOwnedUser(nullptr);
  EXPECT_EQ(tree.t->OwnerPath(), "");
}

TEST(ItemOwner, CheckRightsTextsGoToTheMessageHook) {
  TLookupTree tree;
  scada_test::TRecordingHook hook;
  struct Case {
    THWItem *owner;
    THWItem *current;
    bool show;
    bool result;
    std::string text;
  } cases[] = {
      {nullptr, nullptr, true, true, ""},
      {tree.adminGroup, nullptr, true, false, "Недостатньо прав для зміни об'єкта\r'T'"},
      {tree.adminGroup, nullptr, false, false, ""},
      {tree.bob, tree.admin, true, false,
       "У користувача 'Admin' недостатньо прав \rдля зміни об'єкта 'T'"},
      {tree.bob, tree.bob, true, true, ""},
  };
  // With no owner the check passes. An owner with no current user fails, as does a different
  // current user; the owner itself passes. Show selects whether the failure text goes to the hook,
  // always as one line with number 3, AlsoLog and the item as sender.
  for (const Case &c : cases) {
    hook.Clear();
    tree.t->SetOwnedUser(c.owner);
    tree.root.CurrentUser = c.current;
    EXPECT_EQ(tree.t->CheckRights(c.show), c.result) << c.text;
    auto lines = hook.Lines();
    if (c.text.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, c.text);
    EXPECT_EQ(lines[0].Number, 3);
    EXPECT_TRUE(lines[0].AlsoLog);
    EXPECT_EQ(lines[0].Sender, tree.t);
  }
}

TEST(ItemOwner, IsUserInGroupSameItemRule) {
  // A nil group gives false, the same item counts as its own group, and two different users do
  // not.
  TUserObject u("U"), v("V");
  EXPECT_FALSE(IsUserInGroup(&u, nullptr));
  EXPECT_TRUE(IsUserInGroup(&u, &u));
  EXPECT_FALSE(IsUserInGroup(&u, &v));
}

TEST(ItemOwner, ExtraDataCarriesExpandedAndOwnerPath) {
  TLookupTree tree;
  tree.t->SetExpanded(true);
  tree.t->SetOwnedUser(tree.bob);
  TMemoryStream s;
  tree.t->WriteExtra(&s);
  // One byte for Expanded, then a four-byte length (9, the number of characters in Users\\Bob),
  // then the path characters.
  const std::string expected = std::string("\x01\x09\x00\x00\x00", 5) + "Users\\Bob";
  EXPECT_EQ(s.Bytes(), expected);
  s.SetPosition(0);
  // Reading the same bytes into another item sets its Expanded flag and resolves the owner from
  // the path.
  tree.dir->ReadExtra(&s);
  EXPECT_TRUE(tree.dir->Expanded());
  EXPECT_EQ(tree.dir->GetOwnedUser(), tree.bob);
}

TEST(ItemOwner, SavingKeepsTheStoredPathOfAnOwnerThatIsNotLoaded) {
  TLookupTree tree;
  struct Case {
    std::string stored;
    std::string written;
  } const cases[] = {
      {"Users\\Absent", "Users\\Absent"}, // users database not connected
      {"Users\\Bob", "Users\\Bob"},
      {"", ""},
  };
  for (const Case &c : cases) {
    tree.t->SetOwnerPath(c.stored);
    TMemoryStream s;
    tree.t->WriteExtra(&s);
    // Position 1 skips the Expanded byte. A stored path whose user is not in the tree is written
    // back unchanged, and so is an empty one.
    s.SetPosition(1);
    EXPECT_EQ(ReadString(&s), c.written) << c.stored;
    EXPECT_EQ(tree.t->OwnerPath(), c.written);
  }
  // A resolved owner writes where it is now.
  tree.t->SetOwnedUser(tree.bob);
  tree.bob->SetName("Robert");
  TMemoryStream s;
  tree.t->WriteExtra(&s);
  s.SetPosition(1);
  // A resolved owner is written by its present place, so renaming Bob to Robert changes the saved
  // path.
  EXPECT_EQ(ReadString(&s), "Users\\Robert");
}

// ---------------------------------------------------------------- TItemList
TEST(ItemList, UniqueListRefusesDuplicatesWithoutOnChange) {
  TTestFolder a("A"), b("B");
  TItemList list(true);
  int changes = 0;
  list.OnChange = [&](TItemList *sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  // A list built with true refuses duplicates: the second Add returns -1 and does not fire
  // OnChange.
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&a), -1);
  EXPECT_EQ(changes, 1);
  list.PutItem(0, &a); // holds it already: unchanged
  EXPECT_EQ(changes, 1);
  list.Add(&b);
  EXPECT_EQ(changes, 2);
  // Between BeginUpdate and EndUpdate, changes are held back and fire a single OnChange at the
  // end. An extra EndUpdate leaves the count at 0, and an index out of range throws EListError.
  list.BeginUpdate();
  list.Remove(&a);
  list.Add(&a);
  EXPECT_EQ(list.GetUpdateCount(), 1);
  EXPECT_EQ(changes, 2);
  list.EndUpdate();
  EXPECT_EQ(changes, 3);
  list.EndUpdate(); // unbalanced: ignored
  EXPECT_EQ(list.GetUpdateCount(), 0);
  EXPECT_THROW(list.GetItem(5), EListError);

  TItemList other(false);
  other.Add(&a);
  other.Add(&a);
  other.Add(&b);
  changes = 0;
  // Assigning from a list that holds duplicates keeps only unique items (three entries give two)
  // and fires OnChange once.
  list.AssignList(other);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.Count(), 2);
}

// Root(ID 0) > Tags (ID 3) > T (ID 12), built with fixed IDs.
struct TStreamTree {
  TTestRoot root;
  THWItem *tags, *t, *other;
  TStreamTree() {
    // Hard and Soft come first so that Tags is the third child; the IDs are then set directly
    // rather than handed out.
    Add(&root, "Hard");
    Add(&root, "Soft");
    tags = Add(&root, "Tags");
    tags->SetID(3);
    t = Add(tags, "T");
    t->SetID(12);
    other = Add(tags, "U");
    other->SetID(13);
  }
};

// Raw in-memory bytes of the value, used to build the expected stream contents.
std::string Int(int32_t v) {
  return std::string(reinterpret_cast<const char *>(&v), 4);
}
std::string Dbl(double v) {
  return std::string(reinterpret_cast<const char *>(&v), 8);
}

TEST(ItemListStream, GoldenBytesAndRoundTrip) {
  TStreamTree tree;
  tree.t->SetInternalValue(1.5);
  tree.t->SetExpanded(true);
  TItemList list;
  list.Add(tree.t);
  TMemoryStream s;
  list.SaveToStream(&s);
  // An item count, then for each item the number of IDs and the IDs from below the root down to
  // the item (3 then 12), its internal value as a double, and one Expanded byte.
  EXPECT_EQ(s.Bytes(), Int(1) + Int(2) + Int(3) + Int(12) + Dbl(1.5) + "\x01");

  tree.t->SetInternalValue(0);
  tree.t->SetExpanded(false);
  TItemList back(true);
  int changes = 0;
  back.OnChange = [&](TItemList *) { ++changes; };
  s.SetPosition(0);
  // Loading restores the value and the Expanded flag to the item found by the IDs and fires
  // OnChange once.
  back.LoadFromStream(&s, &tree.root);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0], tree.t);
  EXPECT_EQ(tree.t->InternalValue(), 1.5);
  EXPECT_TRUE(tree.t->Expanded());
  EXPECT_EQ(changes, 1);

  TItemList top;
  top.Add(&tree.root);
  TMemoryStream s2;
  top.SaveToStream(&s2);
  // The root itself is saved with no IDs, and such an entry loads as nothing.
  EXPECT_EQ(s2.Bytes(), Int(1) + Int(0) + Dbl(0) + std::string(1, '\0'));
  s2.SetPosition(0);
  top.LoadFromStream(&s2, &tree.root);
  EXPECT_EQ(top.Count(), 0); // an entry with no IDs resolves to nothing
}

TEST(ItemListStream, MissingIDsTable) {
  struct Case {
    std::vector<int32_t> ids;
    bool resolves;
    THWItem *TStreamTree::*expected;
  } cases[] = {
      {{3, 12}, true, &TStreamTree::t},
      {{3, 77, 12}, true, &TStreamTree::t}, // middle missing: found one level higher
      {{77, 3, 13}, true, &TStreamTree::other},
      {{3, 99}, false, nullptr}, // last missing: skipped
      {{3}, true, &TStreamTree::tags},
      {{12}, false, nullptr}, // not a child of the base
  };
  for (const Case &c : cases) {
    TStreamTree tree;
    // Each case writes its entry first, then a second entry for item 13 with value 7, to show the
    // reader stays aligned after the first.
    std::string bytes = Int(2) + Int(static_cast<int32_t>(c.ids.size()));
    for (int32_t id : c.ids)
      bytes += Int(id);
    bytes += Dbl(2.5) + "\x01";
    bytes += Int(2) + Int(3) + Int(13) + Dbl(7) + std::string(1, '\0'); // still read in step
    TMemoryStream s(bytes);
    TItemList list(true);
    list.LoadFromStream(&s, &tree.root);
    if (c.resolves) {
      // An unknown ID in the middle is skipped and the next one is looked up from the last level
      // found. A last or lone ID that does not resolve drops the entry. The leading-77 case
      // resolves to item 13, which the second entry repeats, so the unique list holds one item
      // whose value is the later 7.
      ASSERT_EQ(list.Count(), c.expected == &TStreamTree::other ? 1 : 2) << c.ids.size();
      EXPECT_EQ(list[0], tree.*c.expected);
      EXPECT_EQ((tree.*c.expected)->InternalValue(), c.expected == &TStreamTree::other ? 7 : 2.5);
    } else {
      ASSERT_EQ(list.Count(), 1);
    }
    EXPECT_EQ(list[list.Count() - 1], tree.other);
  }
}

TEST(ItemListStream, TruncatedAndRandomStreamsNeverRaise) {
  TStreamTree tree;
  const std::string good = Int(3) + Int(2) + Int(3) + Int(12) + Dbl(1.5) + "\x01";
  // Every prefix of a valid stream, from empty to whole, loads without raising and gives at most
  // one item.
  for (size_t n = 0; n <= good.size(); ++n) {
    TMemoryStream s(good.substr(0, n));
    TItemList list;
    EXPECT_NO_THROW(list.LoadFromStream(&s, &tree.root)) << n;
    EXPECT_LE(list.Count(), 1);
  }
  {
    // A huge count and depth end with the stream.
    TMemoryStream s(Int(0x7FFFFFFF) + Int(0x7FFFFFFF) + Int(3));
    TItemList list;
    EXPECT_NO_THROW(list.LoadFromStream(&s, &tree.root));
  }
  // The fixed seed makes the 500 random streams of up to 63 bytes the same on every run.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    std::string bytes(rng() % 64, '\0');
    for (char &b : bytes)
      b = static_cast<char>(rng() % 16); // small values hit real IDs
    TMemoryStream s(bytes);
    TItemList list;
    EXPECT_NO_THROW(list.LoadFromStream(&s, &tree.root));
  }
}

// ------------------------------------------------------------ small pieces
TEST(ItemMisc, StringListSafeAddsFromManyThreads) {
  TStringListSafe list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i)
        list.Add("x");
    });
  for (auto &t : threads)
    t.join();
  // Four threads adding 1000 entries each must give 4000, so no concurrent Add is lost.
  EXPECT_EQ(list.Count(), 4000);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 3999);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ItemMisc, TryLockChildrenGivesUpWhileAnotherThreadHoldsTheLock) {
  TTestRoot root;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    root.LockChildren();
    held = true;
    while (!release)
      std::this_thread::yield();
    root.UnlockChildren();
  });
  while (!held)
    std::this_thread::yield();
  // While another thread holds the lock, a try with a wait of 1000 and one with 0 both fail.
  EXPECT_FALSE(root.TryLockChildren(1000));
  EXPECT_FALSE(root.TryLockChildren(0));
  release = true;
  holder.join();
  ASSERT_TRUE(root.TryLockChildren(1));
  // The lock is re-entrant, so the two successful tries need two unlocks.
  EXPECT_TRUE(root.TryLockChildren(1)); // re-entrant
  root.UnlockChildren();
  root.UnlockChildren();
}

TEST(ItemMisc, EnabledPassesDownAndCurrentRootClearsWhenFreed) {
  auto *root = new TTestRoot;
  THWItem *a = Add(root, "A");
  THWItem *b = Add(a, "B");
  // Disabling the root makes its descendants read as disabled; enabling A turns B back on while
  // the root stays disabled.
  root->SetEnabled(false);
  EXPECT_FALSE(b->Enabled());
  a->SetEnabled(true);
  EXPECT_TRUE(b->Enabled());
  EXPECT_FALSE(root->Enabled());
  SetCurrentSysRoot(root);
  EXPECT_EQ(GetCurrentSysRoot(), root);
  // Freeing the current system root clears the current-root setting.
  delete root;
  EXPECT_EQ(GetCurrentSysRoot(), nullptr);
  EXPECT_GT(GetNowTime(), 40000.0);
}

#include "HWDevices_test.moc"
