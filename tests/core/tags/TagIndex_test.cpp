// Tag lookup: parented names, FindTagByName and FindTagByID with their
// caches, what destroys and renames do to the caches, program symbols, the
// source root, and lookups in worker threads while the GUI thread renames.
#include "TagTestPlant.h"

#include "WorkerThread.h"
#include "gui/Forms.h"
#include "program/BasicUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace tagtest;

namespace {

// Keeps the process-wide path separator as a test found it.
struct TSeparatorGuard {
  explicit TSeparatorGuard(char separator) { SetPathSeparator(separator); }
  ~TSeparatorGuard() { SetPathSeparator(Saved); }
  char Saved = GetPathSeparator();
};

// A plant with clean indexes and "." as the path separator.
struct TIndexPlant : TTagPlant {
  TIndexPlant() { ClearTagIndexes(); }
  TSeparatorGuard Separator{'.'};
};

} // namespace

TEST(TagIndex, ParentedNameByDepth) {
  TIndexPlant plant;
  THWItem *d = plant.AddFolder("D");
  TTag *t = plant.AddTag("T", d);
  struct TCase {
    int Depth;
    const char *Name;
  } cases[] = {{-1, "T"}, {0, "D.T"}, {1, "Теги.D.T"}, {2, "T"}, {5, "T"}, {-7, "T"}};
  for (const TCase &c : cases) {
    t->SetParentNameDepth(c.Depth);
    EXPECT_EQ(GetParentedName(t), c.Name) << c.Depth;
  }
  TTag loose("Alone");
  EXPECT_EQ(GetParentedName(&loose), "Alone");
  EXPECT_EQ(GetParentedName(nullptr), "");
}

TEST(TagIndex, FirstLookupMatchesCaseAndLaterOnesIgnoreIt) {
  TIndexPlant plant;
  THWItem *tank = plant.AddFolder("Tank1");
  TTag *level = plant.AddTag("Level", tank);
  EXPECT_EQ(FindTagByName("TANK1.LEVEL"), nullptr);
  EXPECT_EQ(FindTagByName("Tank1.Level"), level); // its parented name
  EXPECT_EQ(FindTagByName("TANK1.LEVEL"), level); // now from the name index
  EXPECT_EQ(FindTagByName("tank1.level"), level);
  EXPECT_EQ(FindTagByName("Level"), level); // its own name
  EXPECT_EQ(FindTagByName("Tank1.Nothing"), nullptr);
  EXPECT_EQ(FindTagByName(""), nullptr);

  // A path from the tags root works when the parented name is shorter.
  TTag *bare = plant.AddTag("Flow", tank);
  bare->SetParentNameDepth(-1);
  EXPECT_EQ(FindTagByName("Tank1.Flow"), bare);
  EXPECT_EQ(FindTagByName("Flow"), bare);

  // Cyrillic keys fold too.
  TTag *t = plant.AddTag("Тег_1");
  EXPECT_EQ(FindTagByName("Теги.Тег_1"), t);
  EXPECT_EQ(FindTagByName("ТЕГИ.ТЕГ_1"), t);
}

TEST(TagIndex, WalkIsDepthFirstWithEachItemBeforeItsChildren) {
  TIndexPlant plant;
  THWItem *a = plant.AddFolder("A");
  TTag *deep = plant.AddTag("X", plant.AddFolder("B", a));
  TTag *later = plant.AddTag("X");
  deep->SetParentNameDepth(-1);
  later->SetParentNameDepth(-1);
  EXPECT_EQ(FindTagByName("X"), deep);
  EXPECT_EQ(FindTagByID(later->GetID()), later);
}

TEST(TagIndex, NothingWithoutSystemDevice) {
  TIndexPlant plant;
  TTag *t = plant.AddTag("T");
  SetCurrentSysRoot(nullptr);
  EXPECT_EQ(FindTagByName("T"), nullptr);
  EXPECT_EQ(FindTagByID(t->GetID()), nullptr);
  SetCurrentSysRoot(plant.System.get());
  EXPECT_EQ(FindTagByName("T"), t);
}

TEST(TagIndex, FindTagByIDCachesTheParentedName) {
  TIndexPlant plant;
  THWItem *tank = plant.AddFolder("Tank1");
  TTag *level = plant.AddTag("Level", tank);
  EXPECT_EQ(FindTagByID(0), nullptr);
  EXPECT_EQ(FindTagByID(level->GetID()), level);
  EXPECT_EQ(TagIDIndexCount(), 1);
  EXPECT_EQ(TagNameIndexCount(), 1);
  EXPECT_EQ(FindTagByName("TANK1.LEVEL"), level); // cached by the ID lookup
  EXPECT_EQ(FindTagByID(level->GetID() + 1000), nullptr);

  // ID 0 is never looked for, even when an item carries it.
  TTag *zero = plant.AddTag("Z");
  zero->SetID(0);
  EXPECT_EQ(FindTagByID(0), nullptr);
}

TEST(TagIndex, DestroyedTagLeavesBothIndexes) {
  TIndexPlant plant;
  THWItem *tank = plant.AddFolder("Tank1");
  TTag *level = plant.AddTag("Level", tank);
  TTag *other = plant.AddTag("Other");
  const int32_t id = level->GetID();
  ASSERT_EQ(FindTagByName("Tank1.Level"), level);
  ASSERT_EQ(FindTagByName("Level"), level);
  ASSERT_EQ(FindTagByID(id), level);
  ASSERT_EQ(FindTagByName("Other"), other);
  EXPECT_EQ(TagNameIndexCount(), 3);
  EXPECT_EQ(TagIDIndexCount(), 2);
  plant.Delete(level);
  EXPECT_EQ(TagNameIndexCount(), 1);
  EXPECT_EQ(TagIDIndexCount(), 1);
  EXPECT_EQ(FindTagByName("TANK1.LEVEL"), nullptr);
  EXPECT_EQ(FindTagByName("Level"), nullptr);
  EXPECT_EQ(FindTagByID(id), nullptr);
  EXPECT_EQ(FindTagByName("OTHER"), other);
}

// Each step changes the tree or an Alarm kind after the answers were taken:
// no answer may outlive the change that makes it wrong.
TEST(TagIndex, HoldsAlarmTagFollowsEveryChangeBelowAFolder) {
  TIndexPlant plant;
  THWItem *area = plant.AddFolder("Area");
  THWItem *tank = plant.AddFolder("Tank", area);
  TTag *level = plant.AddTag("Level", tank);
  THWItem *other = plant.AddFolder("Other");
  auto answers = [&] {
    return std::vector<bool>{HoldsAlarmTag(area), HoldsAlarmTag(tank), HoldsAlarmTag(level),
                             HoldsAlarmTag(other), HoldsAlarmTag(plant.System->GetTagsRoot())};
  };
  using A = std::vector<bool>;
  EXPECT_EQ(answers(), (A{false, false, false, false, false}));
  level->SetAlarm(taWarningAlarm);
  // A tag does not hold itself.
  EXPECT_EQ(answers(), (A{true, true, false, false, true}));
  level->SetAlarm(taNotifyAlarm);
  EXPECT_EQ(answers(), (A{true, true, false, false, true}));
  level->SetAlarm(taNoAlarm);
  EXPECT_EQ(answers(), (A{false, false, false, false, false}));
  TTag *flow = plant.AddTag("Flow", other);
  flow->SetAlarm(taErrorAlarm);
  EXPECT_EQ(answers(), (A{false, false, false, true, true}));
  // An alarm tag made elsewhere and then added.
  auto *loose = new TTag("Loose");
  loose->SetAlarm(taErrorAlarm);
  EXPECT_FALSE(HoldsAlarmTag(tank));
  THWItem *item = loose;
  ASSERT_GE(tank->AddChild(item), 0);
  EXPECT_EQ(answers(), (A{true, true, false, true, true}));
  plant.Delete(loose);
  plant.Delete(flow);
  EXPECT_EQ(answers(), (A{false, false, false, false, false}));
  // Two folders down.
  TTag *deep = plant.AddTag("Deep", plant.AddFolder("Pump", tank));
  deep->SetAlarm(taNotifyAlarm);
  EXPECT_EQ(answers(), (A{true, true, false, false, true}));
  // Freeing a folder drops it from its parent's answer.
  plant.Delete(tank);
  EXPECT_FALSE(HoldsAlarmTag(area));
  EXPECT_FALSE(HoldsAlarmTag(plant.System->GetTagsRoot()));
  EXPECT_FALSE(HoldsAlarmTag(nullptr));
}

TEST(TagIndex, RenamedTagDoesNotShadowTheNewOwnerOfItsName) {
  TIndexPlant plant;
  TTag *a = plant.AddTag("P1");
  TTag *b = plant.AddTag("Q1");
  a->SetParentNameDepth(-1);
  b->SetParentNameDepth(-1);
  ASSERT_EQ(FindTagByName("P1"), a);
  a->SetName("P2");
  b->SetName("P1");
  EXPECT_EQ(FindTagByName("P1"), b);
  EXPECT_EQ(FindTagByName("P2"), a);
  EXPECT_EQ(FindTagByName("Q1"), nullptr);
}

TEST(TagIndex, RenamedDirectoryAndDepthChangeDropCachedNames) {
  TIndexPlant plant;
  THWItem *tank = plant.AddFolder("Tank1");
  TTag *level = plant.AddTag("Level", tank);
  ASSERT_EQ(FindTagByName("Tank1.Level"), level);
  tank->SetName("Tank2");
  EXPECT_EQ(TagNameIndexCount(), 0);
  EXPECT_EQ(FindTagByName("TANK1.LEVEL"), nullptr);
  EXPECT_EQ(FindTagByName("Tank1.Level"), nullptr);
  EXPECT_EQ(FindTagByName("Tank2.Level"), level);

  // A new depth changes the parented name: the old entry goes.
  level->SetParentNameDepth(1);
  EXPECT_EQ(FindTagByName("TANK2.LEVEL"), nullptr);
  EXPECT_EQ(FindTagByName("Теги.Tank2.Level"), level);
}

TEST(TagIndex, BasicSymbolTable) {
  TIndexPlant plant;
  TTag *a = plant.AddTag("A");
  TTag *b = plant.AddTag("B");
  a->SetBasicSymbol("  Pump1 ");
  EXPECT_EQ(a->BasicSymbol(), "Pump1");
  EXPECT_EQ(FindTagByBasicSymbol("PUMP1"), a);

  try {
    a->SetBasicSymbol("Pump 2");
    ADD_FAILURE() << "a name with a blank was taken";
  } catch (const TBasicException &e) {
    EXPECT_EQ(e.Code(), BasicNameErrorCode);
  }
  EXPECT_EQ(a->BasicSymbol(), "Pump1");
  EXPECT_EQ(FindTagByBasicSymbol("Pump1"), a);

  // Two tags may share a symbol; the first entry is found.
  b->SetBasicSymbol("Pump1");
  EXPECT_EQ(FindTagByBasicSymbol("Pump1"), a);

  a->SetBasicSymbol("");
  EXPECT_EQ(a->BasicSymbol(), "");
  EXPECT_EQ(FindTagByBasicSymbol("Pump1"), b);
  b->SetBasicSymbol("Valve");
  EXPECT_EQ(FindTagByBasicSymbol("Pump1"), nullptr);
  EXPECT_EQ(FindTagByBasicSymbol("valve"), b);

  // A destroyed tag leaves the table.
  plant.Delete(b);
  EXPECT_EQ(FindTagByBasicSymbol("Valve"), nullptr);

  // While a tree loads, the name rules are not applied.
  const bool was = SetTreeLoading(true);
  a->SetBasicSymbol("Old name");
  SetTreeLoading(was);
  EXPECT_EQ(FindTagByBasicSymbol("old name"), a);
}

TEST(TagIndex, DefaultSourceRootIsTheHardwareRoot) {
  TIndexPlant plant;
  TTag *t = plant.AddTag("T");
  EXPECT_EQ(GetTagSourceRoot(t), plant.System->GetHardwareRoot());
  THWItem *other = plant.AddFolder("Snapshot", plant.System->GetSoftwareRoot());
  SetTagSourceRoot(other);
  EXPECT_EQ(GetTagSourceRoot(t), other);
  SetTagSourceRoot(nullptr);
  EXPECT_EQ(GetTagSourceRoot(t), plant.System->GetHardwareRoot());
}

TEST(TagIndex, ClearTagIndexesEmptiesBoth) {
  TIndexPlant plant;
  TTag *t = plant.AddTag("T");
  ASSERT_EQ(FindTagByName("T"), t);
  EXPECT_GT(TagNameIndexCount(), 0);
  EXPECT_GT(TagIDIndexCount(), 0);
  ClearTagIndexes();
  EXPECT_EQ(TagNameIndexCount(), 0);
  EXPECT_EQ(TagIDIndexCount(), 0);
  EXPECT_EQ(FindTagByName("T"), t);
}

// A name that missed is answered without a walk until something could make
// it findable: each change below must let the next lookup find the tag.
TEST(TagIndex, RememberedMissEndsWithEveryChangeThatCanMakeTheNameFindable) {
  using TChange = std::function<TTag *(TIndexPlant &, THWItem * tank, TTag * level)>;
  struct TCase {
    const char *What, *Name;
    TChange Change;
  } cases[] = {
      {"a tag added", "Tank1.New",
       [](TIndexPlant &p, THWItem *tank, TTag *) { return p.AddTag("New", tank); }},
      {"a tag renamed", "Tank1.Wanted",
       [](TIndexPlant &, THWItem *, TTag *level) {
         level->SetName("Wanted");
         return level;
       }},
      {"a directory renamed", "Tank2.Level",
       [](TIndexPlant &, THWItem *tank, TTag *level) {
         tank->SetName("Tank2");
         return level;
       }},
      {"a new depth", "Теги.Tank1.Level",
       [](TIndexPlant &, THWItem *, TTag *level) {
         level->SetParentNameDepth(1);
         return level;
       }},
      {"a directory with a tag added", "Tank3.Level",
       [](TIndexPlant &p, THWItem *, TTag *) {
         THWItem *dir = new THWItem("Tank3");
         THWItem *tag = new TTag("Level");
         EXPECT_GE(dir->AddChild(tag), 0);
         EXPECT_GE(p.System->GetTagsRoot()->AddChild(dir), 0);
         return static_cast<TTag *>(tag);
       }},
      {"another path separator", "Tank1/Level",
       [](TIndexPlant &, THWItem *, TTag *level) {
         SetPathSeparator('/');
         return level;
       }},
  };
  for (const TCase &c : cases) {
    TIndexPlant plant;
    THWItem *tank = plant.AddFolder("Tank1");
    TTag *level = plant.AddTag("Level", tank);
    EXPECT_EQ(FindTagByName(c.Name), nullptr) << c.What;
    EXPECT_EQ(FindTagByName(c.Name), nullptr) << c.What; // the remembered miss
    TTag *tag = c.Change(plant, tank, level);
    EXPECT_EQ(FindTagByName(c.Name), tag) << c.What;
  }
}

// Items join a loading tree without notices: a miss met while it loads is not
// remembered.
TEST(TagIndex, MissDuringALoadIsNotRemembered) {
  TIndexPlant plant;
  THWItem *late = new TTag("Late");
  const bool wasLoading = SetTreeLoading(true);
  EXPECT_EQ(FindTagByName("Late"), nullptr);
  EXPECT_GE(plant.System->GetTagsRoot()->AddChild(late), 0);
  SetTreeLoading(wasLoading);
  EXPECT_EQ(FindTagByName("Late"), late);
}

// A tag's ID changes after it was cached (the published ID, or a new parent
// that hands out a new one): the old key no longer finds it, another tag can
// take the old ID, and once the tag is deleted no key finds it.
TEST(TagIndex, CachedTagWhoseIDChangesLeavesItsOldKey) {
  TIndexPlant plant;
  TTag *t = plant.AddTag("T");
  const int32_t old = t->GetID();
  ASSERT_EQ(FindTagByID(old), t);
  t->SetID(old + 1000);
  EXPECT_EQ(FindTagByID(old), nullptr);
  EXPECT_EQ(FindTagByID(old + 1000), t);
  TTag *heir = plant.AddTag("Heir");
  heir->SetID(old);
  EXPECT_EQ(FindTagByID(old), heir);
  plant.Delete(t);
  EXPECT_EQ(FindTagByID(old + 1000), nullptr);
  EXPECT_EQ(FindTagByID(old), heir);
  EXPECT_EQ(TagIDIndexCount(), 1);

  // Cached by name (and so by ID), then moved under another parent.
  THWItem *dir = plant.AddFolder("D");
  TTag *moved = plant.AddTag("M");
  const int32_t before = moved->GetID();
  ASSERT_EQ(FindTagByName("M"), moved);
  ASSERT_GE(plant.System->GetTagsRoot()->Children().Remove(moved), 0);
  THWItem *item = moved;
  ASSERT_GE(dir->AddChild(item), 0);
  const int32_t after = moved->GetID();
  ASSERT_NE(after, before);
  EXPECT_EQ(FindTagByID(before), nullptr);
  EXPECT_EQ(FindTagByID(after), moved);
  plant.Delete(moved);
  EXPECT_EQ(FindTagByID(before), nullptr);
  EXPECT_EQ(FindTagByID(after), nullptr);
  EXPECT_EQ(FindTagByName("M"), nullptr);
  EXPECT_EQ(FindTagByName("D.M"), nullptr);
  EXPECT_EQ(TagIDIndexCount(), 1);
}

// Two workers look tags up by name and by ID while the GUI thread renames
// them back and forth; afterwards every cached name is right.
TEST(TagIndex, LookupsInWorkersWhileTheGUIThreadRenames) {
  TIndexPlant plant;
  constexpr int kDirs = 4, kPerDir = 25;
  std::vector<TTag *> tags;
  tags.reserve(kDirs * kPerDir);
  std::vector<int32_t> ids;
  for (int d = 0; d < kDirs; ++d) {
    THWItem *dir = plant.AddFolder("D" + std::to_string(d));
    for (int i = 0; i < kPerDir; ++i) {
      TTag *t = plant.AddTag("T" + std::to_string(i), dir);
      tags.push_back(t);
      ids.push_back(t->GetID());
    }
  }
  const std::unordered_set<TTag *> known(tags.begin(), tags.end());
  auto nameOf = [](int k, bool renamed) {
    return "D" + std::to_string(k / kPerDir) + "." + (renamed ? "X" : "T") +
           std::to_string(k % kPerDir);
  };
  std::atomic<bool> stop{false};
  std::atomic<int> wrongIDs{0}, strangers{0}, lookups{0};
  auto worker = [&](int seed) {
    int k = seed;
    while (!stop.load()) {
      k = (k * 7 + 3) % static_cast<int>(tags.size());
      if (FindTagByID(ids[k]) != tags[k])
        wrongIDs.fetch_add(1);
      TTag *hit = FindTagByName(nameOf(k, (k + lookups.load()) % 2 == 0));
      if (hit && !known.count(hit))
        strangers.fetch_add(1);
      lookups.fetch_add(1);
    }
  };
  std::thread w1(worker, 1), w2(worker, 2);
  for (int round = 0; round < 40; ++round)
    for (int k = 0; k < static_cast<int>(tags.size()); k += 3) {
      tags[k]->SetName((round % 2 == 0 ? "X" : "T") + std::to_string(k % kPerDir));
      if (k % 9 == 0) {
        EXPECT_EQ(FindTagByName(nameOf(k, round % 2 == 0)), tags[k]);
      }
    }
  while (lookups.load() < 2000)
    std::this_thread::yield();
  stop.store(true);
  w1.join();
  w2.join();
  EXPECT_EQ(wrongIDs.load(), 0);
  EXPECT_EQ(strangers.load(), 0);
  // The last round named every third tag "T..." again: old names find nothing
  // or their rightful owner, current names their tag.
  for (int k = 0; k < static_cast<int>(tags.size()); ++k) {
    EXPECT_EQ(FindTagByName(nameOf(k, false)), tags[k]) << k;
    EXPECT_EQ(FindTagByName(nameOf(k, true)), nullptr) << k;
  }
}
