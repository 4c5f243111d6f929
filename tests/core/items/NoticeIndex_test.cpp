// The notice index of the system device: every class with a reaction
// declares its interest; the index delivers to the same items, in the same
// order, as the whole-tree walk (compared directly and through the
// differential mode); forward references of a load resolve; lookups by ID
// and path answer as the walks did; the index stays consistent.
#include "HWUtilsStreams.h"
#include "NoticeChecks.h"
#include "RecordingMainWindow.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWClassRegistry.h"
#include "items/HWNoticeIndex.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gProbeLog;

// Wants every change notice; answers as told.
class TProbe : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TProbe(const std::string &name = {}, THWItemClass cls = nullptr)
      : THWItem(name, cls ? cls : &StaticClass()) {}
  static bool CanAddChild(THWItemClass, THWItemClass) { return true; }
  static TNoticeInterest NoticeInterest() {
    return {NoticeBit(IC_ADDED) | NoticeBit(IC_CHANGED), NoticeBit(IC_CHANGED)};
  }
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override {
    if (operation != IC_CHANGED)
      return THWItem::NoticeReaction(item, operation);
    gProbeLog.push_back(GetName());
    if (Raises)
      throw std::runtime_error("probe");
    return Answer;
  }
  TNoticeAnswer Answer = naActed;
  bool Raises = false;
};
SCADA_DEFINE_HWITEM_CLASS(TProbe, THWItem)

// Restores the delivery mode the program runs in.
struct TDifferentialMode {
  explicit TDifferentialMode(bool on) : Saved(NoticeDifferentialMode()) {
    SetNoticeDifferentialMode(on);
  }
  ~TDifferentialMode() { SetNoticeDifferentialMode(Saved); }
  bool Saved;
};

struct TPlant {
  TPlant() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
  }
  ~TPlant() {
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  template <class T> T *Add(THWItem *parent, const std::string &name = {}) {
    THWItem *item = new T(name);
    EXPECT_GE(parent->AddChild(item), 0) << name;
    return static_cast<T *>(item);
  }
  std::unique_ptr<TSystemDevice> System;
  scada_test::TRecordingMainWindow Main;
};

// ---------------------------------------------------------------- classes
TEST(NoticeClasses, EveryClassWithAReactionDeclaresItsInterest) {
  if (GetHWClassCount() == 0)
    RegisterHWDevicesClasses();
  RegisterHWClass(&TProbe::StaticClass());
  ASSERT_GT(GetHWClassCount(), 10);
  int reacting = 0;
  for (int32_t i = 0; i < GetHWClassCount(); ++i) {
    THWItemClass cls = GetHWClass(i);
    ASSERT_NE(cls, nullptr);
    if (!cls->OwnReaction)
      continue;
    ++reacting;
    if (cls->Base) {
      EXPECT_NE(cls->NoticeInterestFn, cls->Base->NoticeInterestFn)
          << cls->Name << " reacts to notices but declares no interest of its own";
    }
  }
  EXPECT_GE(reacting, 4); // tags, folders, links, user references at least
  EXPECT_TRUE(TTag::StaticClass().OwnReaction);
  EXPECT_FALSE(TTagDir::StaticClass().OwnReaction);
}

// ---------------------------------------------------------------- order
// Probes in several branches: the index and the walk tell them in the same
// order, the first handled ends both, a raising probe keeps the notice from
// its own subtree only.
std::vector<std::string> ProbeOrder(bool differential) {
  TDifferentialMode mode(differential);
  TPlant plant;
  THWItem *hw = plant.System->GetHardwareRoot();
  THWItem *tags = plant.System->GetTagsRoot();
  auto *p1 = plant.Add<TProbe>(tags, "P1");
  plant.Add<TProbe>(p1, "P1a");
  auto *p2 = plant.Add<TProbe>(hw, "P2");
  auto *raising = plant.Add<TProbe>(hw, "P3");
  raising->Raises = true;
  plant.Add<TProbe>(raising, "P3a");
  plant.Add<TProbe>(hw, "P4");
  auto *p5 = plant.Add<TProbe>(plant.System->GetTrandsRoot(), "P5");
  plant.Add<TProbe>(plant.System->GetTrandsRoot(), "P6");
  (void)p2;
  THWItem *plain = plant.Add<THWItem>(plant.System->GetSoftwareRoot(), "Plain");
  gProbeLog.clear();
  plain->SetName("Renamed");
  std::vector<std::string> first = gProbeLog;
  p5->Answer = naHandled;
  gProbeLog.clear();
  plain->SetName("Again");
  first.push_back("|");
  first.insert(first.end(), gProbeLog.begin(), gProbeLog.end());
  return first;
}

TEST(NoticeIndex, DeliversInTreeOrderAndStopsAtTheFirstHandled) {
  const std::vector<std::string> walked = ProbeOrder(true);
  const std::vector<std::string> indexed = ProbeOrder(false);
  const std::vector<std::string> expected = {"P2", "P3", "P4", "P1", "P1a", "P5", "P6", "|",
                                             "P2", "P3", "P4", "P1", "P1a", "P5"};
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(indexed, expected);
  EXPECT_TRUE(TakeNoticeMismatches().empty());
}

// ------------------------------------------------- a plant of references
// Every kind of stored reference: a tag's source, three labels, its
// acknowledgement tag and owner; a folder's visibility tag; links; a user
// reference. The scenario renames, deletes and re-adds; the description of
// the outcome must not depend on how notices are delivered.
std::string Describe(TSystemDevice *sys) {
  std::ostringstream out;
  std::function<void(THWItem *, int)> walk = [&](THWItem *item, int depth) {
    out << std::string(depth, ' ') << item->ClassName() << " " << item->GetName() << " #"
        << item->GetID();
    auto name = [](THWItem *x) { return x ? x->GetName() : std::string("-"); };
    if (auto *tag = dynamic_cast<TTag *>(item))
      out << " src=" << name(tag->Source()) << "/" << tag->SourcePath()
          << " lab=" << name(tag->AccociateLabel()) << " com=" << name(tag->AccociateLabelAsComment())
          << " nam=" << name(tag->NameFromAccociateLabel()) << " ack=" << name(tag->AckTag())
          << " own=" << tag->OwnerPath() << "/" << name(tag->GetOwnedUser());
    if (auto *folder = dynamic_cast<TCustomFolder *>(item))
      out << " vis=" << name(folder->TagToFolderVisible());
    if (auto *link = dynamic_cast<TCustomItemLink *>(item))
      out << " ref=" << name(link->Reference());
    if (auto *ref = dynamic_cast<TUserRefObject *>(item))
      out << " user=" << name(ref->UserRef());
    out << "\n";
    for (int i = 0; i < item->GetChildCount(); ++i)
      walk(item->GetChild(i), depth + 1);
  };
  walk(sys, 0);
  return out.str();
}

std::string RunReferenceScenario(bool differential) {
  TDifferentialMode mode(differential);
  TPlant plant;
  TSystemDevice *sys = plant.System.get();
  std::string log;
  auto *hw = sys->GetHardwareRoot();
  auto *dev1 = plant.Add<THWVirtualDevice>(hw, "Dev1");
  auto *group = plant.Add<THWItem>(hw, "Group");
  auto *dev2 = plant.Add<THWVirtualDevice>(group, "Dev2");
  auto *labels = sys->GetAccocLabRoot();
  auto *l1 = plant.Add<TAccociateLabel>(labels, "L1");
  auto *l2 = plant.Add<TAccociateLabel>(labels, "L2");
  auto *software = sys->GetSoftwareRoot();
  auto *user = plant.Add<TUserObject>(software, "Operator");
  auto *team = plant.Add<TGroupObject>(software, "Team");
  auto *member = plant.Add<TUserRefObject>(team, "Member");
  member->SetUserRef(user);
  auto *dir = plant.Add<TTagDir>(sys->GetTagsRoot(), "Dir");
  auto *sub = plant.Add<TTagDir>(dir, "Sub");
  auto *t1 = plant.Add<TTag>(dir, "T1");
  auto *t2 = plant.Add<TTag>(sub, "T2");
  auto *t3 = plant.Add<TTag>(sub, "T3");
  t1->SetSource(dev1);
  t2->SetSource(dev2);
  t3->SetSource(dev2);
  t1->SetAccociateLabel(l1);
  t2->SetAccociateLabelAsComment(l1);
  t3->SetNameFromAccociateLabel(l2);
  t1->SetAckTag(t2);
  t2->SetOwnedUser(user);
  auto *folder = plant.Add<TFolder>(sys->GetManualCtrlRoot(), "F");
  THWItem *candidate = t1;
  EXPECT_GE(folder->AddChildEx(candidate, false, false, false, false), 0);
  candidate = t3;
  EXPECT_GE(folder->AddChildEx(candidate, false, false, false, false), 0);
  folder->SetTagToFolderVisible(t2);
  log += Describe(sys);
  scada_test::ExpectNoticeIndexesConsistent();

  // Changes of a source, of an ancestor of one, of a directory.
  dev2->SetName("Dev2b");
  group->SetName("Group2");
  sub->SetName("Sub2");
  t3->SetName("T3b");
  log += Describe(sys);

  // Deletions: a label, an acknowledgement tag's target, a source's parent,
  // the owner user; then the same IDs come back.
  const int32_t l1ID = l1->GetID(), dev1ID = dev1->GetID();
  labels->DeleteChild(l1);
  hw->DeleteChild(group);
  hw->DeleteChild(dev1);
  software->DeleteChild(user);
  log += Describe(sys);
  auto *l1Again = new TAccociateLabel("L1again");
  l1Again->SetID(l1ID);
  THWItem *added = l1Again;
  EXPECT_GE(labels->AddChildEx(added, false, true, false, false), 0);
  auto *devAgain = new THWVirtualDevice("Dev1again");
  devAgain->SetID(dev1ID);
  added = devAgain;
  EXPECT_GE(hw->AddChildEx(added, false, true, false, false), 0);
  plant.Add<TUserObject>(software, "Operator");
  log += Describe(sys);
  scada_test::ExpectNoticeIndexesConsistent();

  // A whole directory, with tags that links and folders refer to.
  sys->GetTagsRoot()->DeleteChild(dir);
  log += Describe(sys);
  scada_test::ExpectNoticeIndexesConsistent();
  return log;
}

TEST(NoticeIndex, EveryKindOfReferenceGivesTheSameOutcomeAsTheWalk) {
  const std::string walked = RunReferenceScenario(true);
  EXPECT_TRUE(TakeNoticeMismatches().empty());
  const std::string indexed = RunReferenceScenario(false);
  EXPECT_EQ(indexed, walked);
}

// ------------------------------------------------------ forward references
// Links and a folder read before the tag they name, the tag before its
// source device and its label: after the load everything is bound, as with
// the walk.
std::string ForwardReferenceLoad(bool differential) {
  TDifferentialMode mode(differential);
  std::string bytes;
  {
    TPlant plant;
    TSystemDevice *sys = plant.System.get();
    auto *device = plant.Add<THWVirtualDevice>(sys->GetHardwareRoot(), "Dev");
    auto *label = plant.Add<TAccociateLabel>(sys->GetAccocLabRoot(), "Label");
    auto *dir = plant.Add<TTagDir>(sys->GetTagsRoot(), "Dir");
    auto *tag = plant.Add<TTag>(dir, "Flow");
    tag->SetSource(device);
    tag->SetAccociateLabel(label);
    auto *folder = plant.Add<TFolder>(sys->GetManualCtrlRoot(), "F");
    THWItem *candidate = tag;
    EXPECT_GE(folder->AddChildEx(candidate, false, false, false, false), 0);
    folder->SetTagToFolderVisible(tag);
    // Folders first, then the tags, then the devices and the labels.
    for (int i = 0; i < 4; ++i)
      sys->GetManualCtrlRoot()->MoveUp();
    for (int i = 0; i < 2; ++i)
      sys->GetTagsRoot()->MoveUp();
    EXPECT_EQ(sys->GetChild(0), sys->GetManualCtrlRoot());
    EXPECT_EQ(sys->GetChild(1), sys->GetTagsRoot());
    TMemoryStream stream;
    sys->SaveToStream(&stream);
    bytes = stream.Bytes();
  }
  TMemoryStream stream(bytes);
  std::unique_ptr<THWItem> root(THWItem::LoadItem(&stream, nullptr, false, false));
  auto *sys = dynamic_cast<TSystemDevice *>(root.get());
  EXPECT_NE(sys, nullptr);
  if (!sys)
    return {};
  SetCurrentSysRoot(sys);
  auto *folder = dynamic_cast<TFolder *>(sys->GetManualCtrlRoot()->GetChild(0));
  auto *dir = sys->GetTagsRoot()->GetChild(0);
  auto *tag = dir ? dynamic_cast<TTag *>(dir->GetChild(0)) : nullptr;
  EXPECT_NE(folder, nullptr);
  EXPECT_NE(tag, nullptr);
  if (folder && tag) {
    auto *link = dynamic_cast<TItemLink *>(folder->GetChild(0));
    EXPECT_NE(link, nullptr);
    if (link) {
      EXPECT_EQ(link->Reference(), tag);
    }
    EXPECT_EQ(folder->TagToFolderVisible(), tag) << folder->ReferenceID() << " " << tag->GetID();
    EXPECT_EQ(tag->Source(), sys->GetHardwareRoot()->GetChild(0));
    EXPECT_EQ(tag->AccociateLabel(), sys->GetAccocLabRoot()->GetChild(0));
    EXPECT_EQ(sys->FindByID(tag->GetID()), tag);
  }
  scada_test::ExpectNoticeIndexesConsistent();
  const std::string description = Describe(sys);
  root.reset();
  SetCurrentSysRoot(nullptr);
  return description;
}

TEST(NoticeIndex, ForwardReferencesOfALoadResolveAsWithTheWalk) {
  const std::string walked = ForwardReferenceLoad(true);
  EXPECT_TRUE(TakeNoticeMismatches().empty());
  EXPECT_EQ(ForwardReferenceLoad(false), walked);
}

// ---------------------------------------------------------------- lookups
TEST(NoticeIndex, FindByIDAndPathAnswerAsTheWalks) {
  TPlant plant;
  TSystemDevice *sys = plant.System.get();
  THWItem *hw = sys->GetHardwareRoot();
  auto *a = plant.Add<THWItem>(hw, "A");
  auto *b = plant.Add<THWItem>(a, "B");
  auto *twin = plant.Add<THWItem>(hw, "Twin");
  auto *other = plant.Add<THWItem>(sys->GetSoftwareRoot(), "Other");
  // The first in tree order below the receiver, the receiver itself excluded.
  EXPECT_EQ(sys->FindByID(b->GetID()), b);
  EXPECT_EQ(a->FindByID(b->GetID()), b);
  EXPECT_EQ(b->FindByID(b->GetID()), nullptr);
  EXPECT_EQ(hw->FindByID(other->GetID()), nullptr);
  twin->SetID(b->GetID()); // a duplicate: the earlier one in tree order wins
  EXPECT_EQ(sys->FindByID(b->GetID()), b);
  EXPECT_EQ(hw->FindByID(b->GetID()), b);
  scada_test::ExpectNoticeIndexesConsistent();

  // Paths: relative to the receiver, a name with the separator in it, a
  // hit of the wrong class passed over with its subtree.
  auto *dotted = plant.Add<THWItem>(hw, "X");
  TTreeLookupScope scope; // the cached form answers the same
  EXPECT_EQ(hw->FindByPath("A\\B"), b);
  EXPECT_EQ(sys->FindByPath(GetItemPath(b, sys)), b);
  EXPECT_EQ(hw->FindByPath("A\\C"), nullptr);
  EXPECT_EQ(hw->FindItem(hw, "A", false, &TVDevice::StaticClass()), nullptr);
  EXPECT_EQ(hw->FindItem(hw, "A\\B", false, &THWItem::StaticClass()), b);
  dotted->SetName("Y");
  EXPECT_EQ(hw->FindByPath("Y"), dotted);
  EXPECT_EQ(hw->FindByPath("X"), nullptr);
}

} // namespace

#include "NoticeIndex_test.moc"
