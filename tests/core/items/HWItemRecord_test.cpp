// Item records: the bytes of a record, a subtree's round trip, the parent's
// refusal (the stream still stands after the record), unregistered classes,
// Loaded only without a parent, and a device's stored properties.
#include "items/HWClassRegistry.h"

#include "HWUtilsStreams.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace recordtest {

class TRecRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRecRoot(const std::string &name = "Root", THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // When asked to keep existing IDs and not forced, a nonzero ID stays and Counter is raised to at
  // least it, so later fresh IDs do not repeat it. For example, Counter 3 and an item with ID 5
  // leave Counter at 5, and the next new item gets 6; in every other case the item gets ++Counter.
  void AssignID(THWItem *item, bool force, bool keepExisting) override {
    if (keepExisting && !force && item->GetID() != 0) {
      Counter = std::max(Counter, item->GetID());
      return;
    }
    item->SetID(++Counter);
  }
  int32_t Counter = 0;
};

class TRecFolder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRecFolder(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Counts calls in a static shared by all folders, so a test can see how many items a load
  // reached; tests reset it before counting.
  void Loaded() override {
    ++LoadedCalls;
    THWItem::Loaded();
  }
  static int LoadedCalls;
};
int TRecFolder::LoadedCalls = 0;

// Takes no child of class TRecFolder.
class TRecPicky : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRecPicky(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Refuses only TRecFolder as a child class; the refusal test relies on this to make Load turn
  // down a folder record.
  static bool CanAddChild(THWItemClass, THWItemClass child) {
    return child != &TRecFolder::StaticClass();
  }
};

class TRecDevice : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRecDevice(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : TVDevice(name, cls) {}
};

SCADA_DEFINE_HWITEM_CLASS(TRecRoot, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TRecFolder, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TRecPicky, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TRecDevice, TVDevice)

void FillRegistry() {
  // The static guard registers the classes once per process, however many tests call this.
  static bool filled = false;
  if (filled)
    return;
  filled = true;
  RegisterHWDevicesClasses();
  for (THWItemClass cls : {&TRecRoot::StaticClass(), &TRecFolder::StaticClass(),
                           &TRecPicky::StaticClass(), &TRecDevice::StaticClass()})
    RegisterHWClass(cls);
}

// Adds a new T under parent; a negative AddChild result is flagged as a test failure, but the
// pointer is returned either way.
template <class T> T *AddTo(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0);
  return static_cast<T *>(item);
}

// Serializes one item with its subtree into memory and returns the raw bytes.
std::string Record(THWItem *item) {
  TMemoryStream s;
  item->SaveToStream(&s);
  return s.Bytes();
}

} // namespace recordtest

using namespace recordtest;

TEST(ItemRecord, BytesOfALeafRecord) {
  FillRegistry();
  TRecRoot root;
  auto *f = AddTo<TRecFolder>(&root, "F");
  // Setting Expanded gives the record's tail an expanded byte of 1.
  f->SetExpanded(true);
  const std::string bytes = Record(f);
  // The record opens with a four-byte little-endian length, here 10, then the 10 characters of the
  // class name.
  const std::string head = std::string("\x0a\0\0\0", 4) + "TRecFolder";
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  // End marker, expanded byte, empty owner, no children.
  const std::string tail = std::string("\x00\x01\x00\x00\x00\x00", 6) + "\x01" +
                           std::string(4, '\0') + std::string(4, '\0');
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
}

TEST(ItemRecord, SubtreeRoundTripKeepsNamesIDsOrderAndExpandedFlags) {
  FillRegistry();
  TRecRoot source;
  auto *f = AddTo<TRecFolder>(&source, "F");
  AddTo<TRecFolder>(f, "B")->SetExpanded(true);
  AddTo<TRecFolder>(f, "A");
  const std::string bytes = Record(f);

  TRecRoot target;
  // Counter starts at 100, so if the loader gave out new IDs they would be above 100; equal IDs
  // show the stored ones are kept.
  target.Counter = 100;
  TMemoryStream in(bytes);
  TRecFolder::LoadedCalls = 0;
  THWItem *copy = THWItem::Load(&in, &target);
  ASSERT_NE(copy, nullptr);
  // The whole record, children included, is consumed.
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(TRecFolder::LoadedCalls, 0); // a load with a parent runs no Loaded
  EXPECT_EQ(copy->Parent(), &target);
  EXPECT_EQ(copy->GetName(), "F");
  EXPECT_EQ(copy->GetID(), f->GetID());
  ASSERT_EQ(copy->GetChildCount(), 2);
  EXPECT_EQ(copy->GetChild(0)->GetName(), "B");
  EXPECT_TRUE(copy->GetChild(0)->Expanded());
  EXPECT_EQ(copy->GetChild(1)->GetName(), "A");
  EXPECT_FALSE(copy->GetChild(1)->Expanded());
  EXPECT_EQ(copy->GetChild(1)->GetID(), f->GetChild(1)->GetID());

  // Without a parent the loaded subtree gets its Loaded, all the way down.
  TMemoryStream again(bytes);
  std::unique_ptr<THWItem> detached(THWItem::Load(&again, nullptr));
  ASSERT_NE(detached, nullptr);
  // Three calls: F and both of its children, B and A.
  EXPECT_EQ(TRecFolder::LoadedCalls, 3);
}

TEST(ItemRecord, RefusedRecordIsSkippedWholeAndTheNextOneRead) {
  FillRegistry();
  TRecRoot source;
  auto *f = AddTo<TRecFolder>(&source, "Refused");
  AddTo<TRecFolder>(f, "Inner");
  auto *p = AddTo<TRecPicky>(&source, "Taken");
  TMemoryStream s;
  // Two records back to back in one stream; the first holds a TRecFolder with its own child Inner.
  f->SaveToStream(&s);
  p->SaveToStream(&s);
  s.SetPosition(0);

  TRecRoot target;
  auto *picky = AddTo<TRecPicky>(&target, "Parent");
  // The picky parent refuses the folder, so Load returns null, yet it reads past the whole record,
  // Inner included, and the next Load begins at "Taken".
  EXPECT_EQ(THWItem::Load(&s, picky), nullptr);
  THWItem *next = THWItem::Load(&s, picky);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetName(), "Taken");
  // Only the accepted item was added.
  EXPECT_EQ(picky->GetChildCount(), 1);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(ItemRecord, UnregisteredOrMissingClassRaises) {
  FillRegistry();
  // Each case pairs a length-prefixed class name (5 for "TNope", 8 for "tRecRoot"), or no bytes at
  // all, with the message Load must raise. "tRecRoot" differs from a registered name only in case,
  // so the lookup does not ignore case; an empty stream reports an empty name.
  struct {
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {std::string("\x05\0\0\0TNope", 9), "Незареєстрований клас 'TNope'"},
      {std::string("\x08\0\0\0tRecRoot", 12), "Незареєстрований клас 'tRecRoot'"},
      {std::string(), "Незареєстрований клас ''"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Message);
    TMemoryStream s(c.Bytes);
    try {
      std::unique_ptr<THWItem> item(THWItem::Load(&s, nullptr));
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const std::exception &e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

TEST(ItemRecord, DeviceRecordStoresNameIDEnabledOnly) {
  FillRegistry();
  TRecRoot root;
  auto *d = AddTo<TRecDevice>(&root, "Dev");
  const std::string bytes = Record(d);
  // Property names are searched as raw text in the record: the name, ID and Enabled appear, while
  // the runtime fields do not.
  for (const char *stored : {"Name", "ID", "Enabled"})
    EXPECT_NE(bytes.find(stored), std::string::npos) << stored;
  for (const char *notStored : {"Active", "Status", "UpdateCount", "ThreadID", "NameClass"})
    EXPECT_EQ(bytes.find(notStored), std::string::npos) << notStored;
  // Name is written before Enabled.
  EXPECT_LT(bytes.find("Name"), bytes.find("Enabled"));

  TRecRoot target;
  TMemoryStream in(bytes);
  THWItem *copy = THWItem::Load(&in, &target);
  ASSERT_NE(copy, nullptr);
  // The class read back is the device class itself, not its base.
  EXPECT_EQ(copy->ClassType(), &TRecDevice::StaticClass());
  EXPECT_EQ(copy->GetName(), "Dev");
}

#include "HWItemRecord_test.moc"
