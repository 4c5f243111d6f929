// The tag-bound component base on real tags of a virtual device: binding
// steps, tag destruction, the counted registrations, the write followed by
// the delayed re-read, hand-over from worker threads, destruction while
// notices are still coming, the hint builder's history and the shared
// tag-at-point questions.
#include "../core/tags/TagTestPlant.h"
#include "support/TestComponent.h"

#include "base/ScadaUtils.h"
#include "base/SyncTimerUnit.h"
#include "hints/HintManager.h"
#include "items/HWTreeNodes.h"
#include "rtl/TypInfo.h"
#include "tags/HWTagDirs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace tagtest;

namespace {

// A device whose update period a test sets.
class TPeriodDevice : public TImageDevice {
public:
  explicit TPeriodDevice(const std::string &name) : TImageDevice(name) {}
  void SetPeriod(uint32_t ms) { FUpdatePeriod.store(ms); }
};

void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Plant {
  Plant() {
    device = plant.AddDevice<TPeriodDevice>("V");
    device->UseMemory(memWord, BO_LittleEndian, 16);
    tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
    other = BindTag(plant, device, 1, DtWord, DtWord, "B");
  }
  TTagPlant plant;
  TPeriodDevice *device;
  TTag *tag;
  TTag *other;
};

TEST(ComponentBinding, BindingSendsOneChangeAndTakesNameAndID) {
  Plant p;
  TTestComponent c;
  c.SetTag(p.tag);
  EXPECT_EQ(c.OwnChanges.load(), 1);
  EXPECT_EQ(c.TagID(), p.tag->GetID());
  EXPECT_EQ(c.TagName(), GetParentedName(p.tag));
  EXPECT_EQ(p.tag->ClientCount(), 1);

  c.SetTagName("A"); // the name as passed stays
  EXPECT_EQ(c.Tag(), p.tag);
  EXPECT_EQ(c.TagName(), "A");

  c.SetTag(nullptr); // nil keeps name and ID
  EXPECT_EQ(c.Tag(), nullptr);
  EXPECT_EQ(c.TagName(), "A");
  EXPECT_EQ(c.TagID(), p.tag->GetID());
  EXPECT_EQ(p.tag->ClientCount(), 0);
}

TEST(ComponentBinding, FirstNoticeComesAfterTheNameAndBeforeTheID) {
  Plant p;
  TTestComponent c;
  c.SetTag(p.tag);
  EXPECT_EQ(c.SeenTag, p.tag);
  EXPECT_EQ(c.SeenTagName, GetParentedName(p.tag));
  EXPECT_EQ(c.SeenTagID, 0) << "the ID is taken after the first notice";
  EXPECT_EQ(c.SeenBadQuality, p.tag->Quality() == Q_BAD) << "the notice reads the quality itself";

  c.SetTag(p.other); // rebinding: the notice still carries the old tag's ID
  EXPECT_EQ(c.OwnChanges.load(), 2);
  EXPECT_EQ(c.SeenTag, p.other);
  EXPECT_EQ(c.SeenTagName, GetParentedName(p.other));
  EXPECT_EQ(c.SeenTagID, p.tag->GetID());
  EXPECT_EQ(c.TagID(), p.other->GetID());
  EXPECT_EQ(c.BadQuality(), p.other->Quality() == Q_BAD);

  c.SetTagID(p.tag->GetID()); // by ID: the ID is stored before binding
  EXPECT_EQ(c.SeenTagID, p.tag->GetID());
  EXPECT_EQ(c.SeenTagName, GetParentedName(p.tag));
}

TEST(ComponentBinding, UnknownIDLeavesItUnboundWithTheIDKept) {
  Plant p;
  TTestComponent c;
  c.SetTag(p.tag);
  c.SetTagID(987654);
  EXPECT_EQ(c.Tag(), nullptr);
  EXPECT_EQ(c.TagID(), 987654);
  EXPECT_EQ(p.tag->ClientCount(), 0);
}

TEST(ComponentBinding, StoredIDGoneButNameExistingStaysUnbound) {
  Plant p;
  TTestComponent c;
  // A form read in declaration order: name first, then the stored ID.
  c.setProperty("TagName", QStringLiteral("A"));
  c.setProperty("TagID", 424242);
  EXPECT_EQ(c.Tag(), nullptr);
}

TEST(ComponentBinding, FormStoresTagIDOnlyWhenNonZeroAndNeverTagName) {
  Plant p;
  TTestComponent c;
  const TPropList *props = GetPropList(&c);
  ASSERT_NE(props, nullptr);
  const TPropInfo *name = props->Find("TagName");
  const TPropInfo *id = props->Find("TagID");
  ASSERT_TRUE(name && id);
  EXPECT_FALSE(name->IsStored(&c));
  EXPECT_TRUE(id->IsDefault(&c));
  c.SetTag(p.tag);
  EXPECT_FALSE(id->IsDefault(&c));
  EXPECT_FALSE(name->IsStored(&c));
}

TEST(ComponentBinding, DeletingTheTagUnbindsComponentAndRangeItems) {
  Plant p;
  TTestComponent c;
  c.SetTag(p.tag);
  auto *item = static_cast<TLimit *>(c.Limits->Add());
  item->SetTag(p.other);
  EXPECT_EQ(p.other->ClientCount(), 1);
  const int id = p.tag->GetID();
  p.plant.Delete(p.tag);
  EXPECT_EQ(c.Tag(), nullptr);
  EXPECT_EQ(c.TagID(), id);
  p.plant.Delete(p.other);
  EXPECT_EQ(item->Tag(), nullptr);
  EXPECT_EQ(c.Registrations().TagCount(), 0);
}

TEST(ComponentBinding, RangeItemKeepsTheComponentRegisteredAfterTheOwnBindingDrops) {
  Plant p;
  TTestComponent c;
  c.SetTag(p.tag);
  auto *item = static_cast<TLimit *>(c.Limits->Add());
  item->SetTag(p.tag);
  EXPECT_EQ(p.tag->ClientCount(), 1);
  c.SetTag(nullptr);
  EXPECT_EQ(p.tag->ClientCount(), 1);
  c.Limits->Delete(0); // one unregistration on deleting the item
  EXPECT_EQ(p.tag->ClientCount(), 0);
}

TEST(ComponentReRead, IntervalFollowsTheUpdatePeriodWithAFloor) {
  const struct {
    uint32_t period;
    int expected;
  } cases[] = {{1000, 1100}, {100, 500}};
  for (const auto &k : cases) {
    Plant p;
    p.device->SetPeriod(k.period);
    TTestComponent c;
    c.SetTag(p.tag);
    c.WriteTagValue(7);
    ASSERT_TRUE(TSyncTimer::IsScheduled(&c));
    EXPECT_EQ(TSyncTimer::Find(&c)->interval(), k.expected) << k.period;
  }
}

TEST(ComponentReRead, OwnTagHeldBackWhileRangeTagsApply) {
  Plant p;
  p.device->SetPeriod(100);
  TTestComponent c;
  c.SetTag(p.tag);
  auto *item = static_cast<TLimit *>(c.Limits->Add());
  item->SetTag(p.other);
  c.WriteTagValue(5); // the write's echo arrives before the re-read is pending
  const int own = c.OwnChanges.load();
  EXPECT_EQ(p.tag->Value(), 5);
  p.tag->NotifyValueChanged();
  EXPECT_EQ(c.OwnChanges.load(), own);
  const int range = c.RangeChanges.load();
  p.other->NotifyValueChanged();
  EXPECT_EQ(c.RangeChanges.load(), range + 1);
  QElapsedTimer t;
  t.start();
  while (c.ReReads.load() == 0 && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(t.elapsed(), 450);
  EXPECT_EQ(c.ReReads.load(), 1);
  EXPECT_EQ(c.OwnChanges.load(), own + 1); // the refresh itself is not held back
  p.tag->NotifyValueChanged();
  EXPECT_EQ(c.OwnChanges.load(), own + 2);
}

TEST(ComponentReRead, SecondWriteRestartsWithTheFirstCallback) {
  Plant p;
  p.device->SetPeriod(1000);
  TTestComponent c;
  c.SetTag(p.tag);
  c.WriteTagValue(5);
  ASSERT_TRUE(TSyncTimer::IsScheduled(&c));
  const TSyncTimer *pending = TSyncTimer::Find(&c);
  EXPECT_EQ(pending->interval(), 1100);
  QElapsedTimer t;
  t.start();
  Spin(300);
  ASSERT_EQ(c.ReReads.load(), 0);
  // A faster device now: a new timer would wait only 500 ms.
  p.device->SetPeriod(100);
  c.WriteTagValue(6);
  const qint64 restarted = t.elapsed();
  EXPECT_EQ(TSyncTimer::Find(&c), pending) << "the pending timer restarts";
  EXPECT_EQ(TSyncTimer::PendingCount(), 1);
  EXPECT_EQ(pending->interval(), 1100) << "with its first interval";
  const int own = c.OwnChanges.load();
  p.tag->NotifyValueChanged(); // still held back
  EXPECT_EQ(c.OwnChanges.load(), own);
  while (c.ReReads.load() == 0 && t.elapsed() < 6000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(t.elapsed() - restarted, 1050);
  EXPECT_EQ(c.OwnChanges.load(), own + 1);
  EXPECT_EQ(p.tag->Value(), 6);
  Spin(700);
  EXPECT_EQ(c.ReReads.load(), 1) << "one re-read for both writes";
  EXPECT_FALSE(TSyncTimer::IsScheduled(&c));
}

// The callback counted here is the one the timer holds (a fresh schedule, no
// pending write to keep its own): it runs for a live control, and never once
// the control is gone, whether a component (which cancels its timers) or a
// plain widget (which the timer's guard covers).
TEST(ComponentReRead, FreedComponentNeverGetsTheCallback) {
  enum TKind { LiveComponent, FreedComponent, FreedWidget };
  struct TCase {
    const char *What;
    TKind Kind;
    int Calls;
  } const cases[] = {{"live component", LiveComponent, 1},
                     {"freed component", FreedComponent, 0},
                     {"freed plain widget", FreedWidget, 0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    Plant p;
    int calls = 0;
    std::unique_ptr<QWidget> control;
    if (c.Kind == FreedWidget) {
      control = std::make_unique<QWidget>();
    } else {
      auto component = std::make_unique<TTestComponent>();
      component->SetTag(p.tag);
      control = std::move(component);
    }
    ASSERT_FALSE(TSyncTimer::IsScheduled(control.get()));
    TSyncTimer::Schedule(control.get(), 100, [&](QWidget *) { ++calls; });
    ASSERT_TRUE(TSyncTimer::IsScheduled(control.get()));
    if (c.Kind != LiveComponent)
      control.reset();
    Spin(800);
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(TSyncTimer::PendingCount(), 0);
  }
}

TEST(ComponentThreads, WorkerChangeIsAppliedInTheGUIThread) {
  Plant p;
  TTestComponent c;
  c.SetTag(p.tag);
  const int before = c.OwnChanges.load();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    p.tag->NotifyValueChanged();
    done = true;
  });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_EQ(c.OwnChanges.load(), before + 1);
  EXPECT_EQ(c.OutsideGUI.load(), 0);
}

TEST(ComponentThreads, DestroyedWhileAWorkersHandOverIsQueued) {
  Plant p;
  auto c = std::make_unique<TTestComponent>();
  c->SetTag(p.tag);
  std::atomic<bool> started{false}, done{false};
  std::thread worker([&] {
    started = true;
    for (int i = 0; i < 50; ++i)
      p.tag->NotifyValueChanged();
    done = true;
  });
  while (!started)
    std::this_thread::yield();
  c.reset(); // waits for the delivery in progress, processing events
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_EQ(p.tag->ClientCount(), 0);
}

// A component whose own-tag notice runs a step of the test (in the GUI
// thread, where every notice is applied).
class TStepComponent : public TTestComponent {
public:
  std::function<void(TTag *)> OnOwnChange;

protected:
  void OwnTagChanged(TTag *tag) override {
    TTestComponent::OwnTagChanged(tag);
    if (OnOwnChange)
      OnOwnChange(tag);
  }
};

// A notice a worker hands over to the GUI thread rebinds components. The
// removal must not wait for that worker (it waits for this very step), nor
// for a second worker queued behind it to hand over its own notice.
TEST(ComponentThreads, RebindingInsideAWorkersNoticeDoesNotWaitForTheWorker) {
  Plant p;
  TTag *third = BindTag(p.plant, p.device, 2, DtWord, DtWord, "C");
  TStepComponent self, neighbour;
  neighbour.SetTag(p.other);
  self.SetTag(p.tag);
  self.OnOwnChange = [&](TTag *tag) {
    if (tag != p.tag)
      return;
    neighbour.SetTag(third); // the second worker is delivering to it
    self.SetTag(p.other);    // the first worker is delivering to this one
  };
  std::atomic<bool> stop{false};
  auto notify = [&stop](TTag *tag) {
    while (!stop.load())
      tag->NotifyValueChanged();
  };
  std::thread first(notify, p.tag), second(notify, p.other);
  QElapsedTimer t;
  t.start();
  while (self.Tag() != p.other && t.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  stop.store(true);
  // The workers may still be handing over their last notices.
  std::atomic<int> joined{0};
  std::thread joiner([&] {
    first.join();
    second.join();
    joined.store(1);
  });
  while (!joined.load())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  joiner.join();
  EXPECT_EQ(self.Tag(), p.other);
  EXPECT_EQ(neighbour.Tag(), third);
  EXPECT_EQ(p.tag->ClientCount(), 0);
  EXPECT_EQ(self.OutsideGUI.load(), 0);
}

TEST(ComponentLifetime, DestroyThenChangeAndDeleteTheTags) {
  Plant p;
  {
    TTestComponent c;
    c.SetTag(p.tag);
    static_cast<TLimit *>(c.Limits->Add())->SetTag(p.other);
    static_cast<TLimit *>(c.Limits->Add())->SetTag(p.tag);
  }
  EXPECT_EQ(p.tag->ClientCount(), 0);
  EXPECT_EQ(p.other->ClientCount(), 0);
  p.tag->NotifyValueChanged();
  p.other->NotifyValueChanged();
  p.plant.Delete(p.tag);
  p.plant.Delete(p.other);
}

TEST(ComponentHinter, HistoryKeepsTheNewestAndSkipsRepeats) {
  Plant p;
  TTestComponent c;
  THinter *h = c.Hinter();
  h->SetHistoryCapacity(3);
  h->SetHistorySort(H_DESCENDING);
  h->SetHistoryFormat(QStringLiteral("<TIME> <TAG_VALUE>"));
  p.tag->SetValueTime(0);
  h->AddHistory(p.tag);
  EXPECT_TRUE(h->History().empty()); // ValueTime 0 adds nothing
  for (int v : {1, 2, 2, 3, 4}) {
    p.tag->SetValue(v);
    p.tag->SetValueTime(46000.0 + v);
    h->AddHistory(p.tag);
  }
  ASSERT_EQ(h->History().size(), 3u);
  EXPECT_EQ(h->History()[0]->ValueText(), p.tag->FormatValueText(4));
  EXPECT_EQ(h->History()[1]->ValueText(), p.tag->FormatValueText(3));
  EXPECT_EQ(h->History()[2]->ValueText(), p.tag->FormatValueText(2));

  THinter other(nullptr);
  other.SetHistoryCapacity(5);
  other.SetHintFormat(QStringLiteral("<TAG_NAME>"));
  h->Assign(&other);
  EXPECT_TRUE(h->History().empty());
  EXPECT_EQ(h->HistoryCapacity(), 5);
  EXPECT_EQ(h->HintFormat(), QStringLiteral("<TAG_NAME>"));
  EXPECT_EQ(GetComponentHinter(&c), h);
}

TEST(ComponentQueries, TagAtPointOnATreeViewAndAPlainPanel) {
  Plant p;
  auto linkOwner = std::make_unique<TItemLink>("L");
  TItemLink *link = linkOwner.get();
  link->SetReference(p.other);
  QTreeWidget tree;
  auto *tagNode = new THWTreeNode(p.tag);
  auto *linkNode = new THWTreeNode(link);
  tree.addTopLevelItem(tagNode);
  tree.addTopLevelItem(linkNode);

  TTag *found = nullptr;
  GetTagAtPoint(&tree, found, QPoint(1, 1)); // no selection
  EXPECT_EQ(found, nullptr);
  tree.setCurrentItem(tagNode);
  GetTagAtPoint(&tree, found, QPoint(1, 1));
  EXPECT_EQ(found, p.tag);
  tree.setCurrentItem(linkNode);
  GetTagAtPoint(&tree, found, QPoint(1, 1));
  EXPECT_EQ(found, p.other);

  QWidget panel;
  found = p.tag;
  GetTagAtPoint(&panel, found, QPoint(1, 1));
  EXPECT_EQ(found, p.tag);
  EXPECT_FALSE(IsTagBoundComponent(&panel));
  EXPECT_FALSE(IsTagBoundComponent(nullptr));
  TTestComponent c;
  EXPECT_TRUE(IsTagBoundComponent(&c));
  EXPECT_EQ(GetComponentHinter(&panel), nullptr);
  tree.clear();
}

} // namespace
