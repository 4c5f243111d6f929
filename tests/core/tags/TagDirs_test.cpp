// Tag directories, folders and links: archiving, names, drops and pastes,
// re-linking, lost references, visibility and a project round trip.
#include "HWUtilsStreams.h"
#include "RecordingMainWindow.h"
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Tests tag directories, link folders and their links, each test on a fresh system device from
// TFolderPlant, which is the current system root while the plant lives. Add builds and attaches
// any item class. Drop hands an existing tag to a folder the way the editor does and returns what
// the folder kept. Paste saves a tag's record and loads it back under a folder. Main records the
// reports that deletions raise, so tests clear it first and then count only the lines their own
// step produced.
struct TFolderPlant {
  TFolderPlant() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
  }
  ~TFolderPlant() {
    // The device is freed while it is still the current root, and the root is cleared only
    // afterwards, so the current root never outlives the plant as a dangling pointer.
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  template <class T> T *Add(THWItem *parent, const std::string &name = {}) {
    // AddChild takes the pointer variable itself and may replace it, as Drop relies on; Add
    // returns whatever the variable holds afterwards, cast to T.
    THWItem *item = new T(name);
    EXPECT_GE(parent->AddChild(item), 0);
    return static_cast<T *>(item);
  }
  TTag *AddTag(const std::string &name, THWItem *parent = nullptr) {
    // With no parent given, the tag goes straight under the tags root.
    return Add<TTag>(parent ? parent : System->GetTagsRoot(), name);
  }
  // Drops item into folder as the editor does; the link or nil.
  THWItem *Drop(THWItem *folder, THWItem *item) {
    THWItem *candidate = item;
    // On success AddChildEx can leave a new link in candidate in place of the tag; a negative
    // result, as for a second drop of the same tag, yields nullptr.
    return folder->AddChildEx(candidate, false, false, false, false) >= 0 ? candidate : nullptr;
  }
  // Pastes a copy of tag into folder through the item record.
  THWItem *Paste(THWItem *folder, TTag *tag) {
    TMemoryStream stream;
    tag->SaveToStream(&stream);
    // Saving leaves the position at the end; rewinding lets LoadItem read the record from its
    // start.
    stream.SetPosition(0);
    return THWItem::LoadItem(&stream, folder, true, false);
  }
  std::unique_ptr<TSystemDevice> System;
  scada_test::TRecordingMainWindow Main;
};

TEST(TagDirs, ArchivedRecursesAndAMovedTagKeepsItsOwn) {
  TFolderPlant plant;
  auto *top = plant.Add<TTagDir>(plant.System->GetTagsRoot(), "Top");
  auto *sub = plant.Add<TTagDir>(top, "Sub");
  TTag *a = plant.AddTag("A", top);
  TTag *b = plant.AddTag("B", sub);
  // Clearing the flag on the top directory reaches the subdirectory and the tags in both.
  top->SetArchived(false);
  EXPECT_FALSE(sub->Archived());
  EXPECT_FALSE(a->Archived());
  EXPECT_FALSE(b->Archived());
  // A tag created afterwards and added under the unarchived subdirectory still reads archived: it
  // keeps its own flag and does not take its new parent's.
  TTag *later = new TTag("Later");
  THWItem *item = later;
  ASSERT_GE(sub->AddChild(item), 0);
  EXPECT_TRUE(later->Archived());
}

TEST(TagDirs, NamesAndDescriptions) {
  TFolderPlant plant;
  auto *dir = plant.Add<TTagDir>(plant.System->GetTagsRoot(), "D");
  dir->SetName("O'Brien");
  // SetName swaps a single quote for a double quote.
  EXPECT_EQ(dir->GetName(), "O\"Brien");
  // DefaultName appends the given number plus one, so 4 gives _5 and 0 gives 1; of these four
  // kinds only the tag directory puts an underscore before the number.
  EXPECT_EQ(TTagDir::DefaultName(&TTagDir::StaticClass(), 4), "Каталог тегів_5");
  EXPECT_EQ(TCustomFolder::DefaultName(&TFolder::StaticClass(), 0), "Папка1");
  EXPECT_EQ(TTrandFolder::DefaultName(&TTrandFolder::StaticClass(), 2), "Графік3");
  EXPECT_EQ(TCustomItemLink::DefaultName(&TItemLink::StaticClass(), 1), "Посилання2");
  EXPECT_EQ(TTrandFolder::StaticClass().ClassDescription(), "Налаштування  графіків");
  EXPECT_EQ(TFolder::StaticClass().ClassDescription(), "Папка посилань");
  EXPECT_EQ(TTrandItemLink::StaticClass().ClassDescription(), "Настройка графика тега");
  EXPECT_EQ(TItemLink::StaticClass().ClassDescription(), "Ссылка на тег");
  const char *order[] = {"TTagDir",   "TFolder",        "TSMSFolder",  "TTrandFolder",
                         "TItemLink", "TTrandItemLink", "TSMSItemLink"};
  // Each of these class names must be registered so that FindHWClass finds it.
  for (const char *name : order)
    EXPECT_NE(FindHWClass(name), nullptr) << name;
}

TEST(Folders, DropsMakeLinksOnceAndVisibleInRecepts) {
  TFolderPlant plant;
  auto *folder = plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F");
  TTag *secured = plant.AddTag("Secured");
  secured->SetSecurityLevel(Security_Technolog);
  TTag *plain = plant.AddTag("Plain");
  auto *first = dynamic_cast<TItemLink *>(plant.Drop(folder, secured));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Reference(), secured);
  EXPECT_EQ(first->GetName(), GetParentedName(secured));
  // The link is visible in recepts because its tag carries a security level; the link to the plain
  // tag below is not.
  EXPECT_TRUE(first->VisibleInRecepts());
  // A second drop of an already linked tag is refused and adds nothing.
  EXPECT_EQ(plant.Drop(folder, secured), nullptr); // a duplicate drop
  EXPECT_EQ(folder->GetChildCount(), 1);
  auto *second = dynamic_cast<TItemLink *>(plant.Drop(folder, plain));
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->VisibleInRecepts());
  // The link shows its tag's own image.
  EXPECT_EQ(second->GetImageIndex(), plain->GetImageIndex());
  EXPECT_EQ(secured->Parent(), plant.System->GetTagsRoot()); // the tag stays where it is
}

TEST(Folders, TrendPensAndWidths) {
  TFolderPlant plant;
  auto *folder = plant.Add<TTrandFolder>(plant.System->GetTrandsRoot(), "T");
  std::vector<TTrandItemLink *> pens;
  for (int i = 0; i < 9; ++i) {
    TTag *tag = plant.AddTag("P" + std::to_string(i));
    pens.push_back(dynamic_cast<TTrandItemLink *>(plant.Drop(folder, tag)));
    ASSERT_NE(pens.back(), nullptr);
  }
  // Pens take colours by the order they were added; the ninth gets the first pen's red again.
  EXPECT_EQ(pens[0]->TrandColor(), 0x0000FF);
  EXPECT_EQ(pens[1]->TrandColor(), 0x00FF00);
  EXPECT_EQ(pens[7]->TrandColor(), 0x008000);
  EXPECT_EQ(pens[8]->TrandColor(), 0x0000FF);
  // These cases show widths held between 1 and 6: 0 reads as 1, 9 as 6, and 3 stays 3.
  for (auto [set, read] : {std::pair{0, 1}, {9, 6}, {3, 3}}) {
    pens[0]->SetTrandPenWidth(set);
    EXPECT_EQ(pens[0]->TrandPenWidth(), read) << set;
  }
  EXPECT_EQ(folder->TrandGridColor(), clGray);
  EXPECT_EQ(pens[0]->TrandScale(), 1.0);
}

TEST(Folders, ADeletedTagShowsQuestionMarkReportedOnceAndRelinks) {
  TFolderPlant plant;
  auto *folder = plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F");
  TTag *tag = plant.AddTag("Pump");
  // The ID is kept so that a replacement tag can be given the same one later.
  const int32_t id = tag->GetID();
  auto *link = dynamic_cast<TItemLink *>(plant.Drop(folder, tag));
  ASSERT_NE(link, nullptr);
  const std::string lost = GetParentedName(tag);
  // Clearing the window first leaves only the deletion's report to count.
  plant.Main.Clear();
  // Deleting the tag renames its link to "?", drops the reference and raises exactly one report
  // naming the link's folder.
  plant.System->GetTagsRoot()->DeleteChild(tag);
  EXPECT_EQ(link->GetName(), "?");
  EXPECT_EQ(link->Reference(), nullptr);
  ASSERT_EQ(plant.Main.Count(), 1u);
  // The report names the link's folder.
  EXPECT_EQ(plant.Main.Lines()[0].Text, "\"" + GetItemPath(folder, plant.System.get()) +
                                            "\" содержит ссылку на удаленный \"" + lost + "\"");

  // A tag with the stored ID re-links.
  TTag *again = new TTag("Pump");
  again->SetID(id);
  THWItem *item = again;
  // The link remembers the lost tag's ID, so a tag added with that ID gets the link back.
  ASSERT_GE(plant.System->GetTagsRoot()->AddChildEx(item, false, true, false, false), 0);
  EXPECT_EQ(link->Reference(), again);

  // No report during the editor's cut.
  plant.Main.Clear();
  // While a cut is pending, deleting a linked tag raises no report.
  plant.System->SetCutPending(true);
  plant.System->GetTagsRoot()->DeleteChild(again);
  plant.System->SetCutPending(false);
  EXPECT_EQ(plant.Main.Count(), 0u);
}

TEST(Folders, ALostVisibilityTagIsReportedOnceAndRelinks) {
  TFolderPlant plant;
  auto *folder = plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F");
  TTag *tag = plant.AddTag("Show");
  const int32_t id = tag->GetID();
  folder->SetTagToFolderVisible(tag);
  const std::string lost = GetParentedName(tag);
  plant.Main.Clear();
  plant.System->GetTagsRoot()->DeleteChild(tag);
  // The folder loses the tag but keeps its ID and is shown while the tag is missing.
  EXPECT_EQ(folder->TagToFolderVisible(), nullptr);
  EXPECT_EQ(folder->ReferenceID(), id);
  EXPECT_TRUE(folder->IsVisible());
  ASSERT_EQ(plant.Main.Count(), 1u);
  EXPECT_EQ(plant.Main.Lines()[0].Text, "\"" + GetItemPath(folder, plant.System.get()) +
                                            "\" содержит ссылку на удаленный \"" + lost + "\"");

  // A tag with the stored ID comes back: the folder follows it again.
  TTag *again = new TTag("Show");
  again->SetID(id);
  THWItem *item = again;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChildEx(item, false, true, false, false), 0);
  EXPECT_EQ(folder->TagToFolderVisible(), again);
}

TEST(Folders, VisibilityTag) {
  TFolderPlant plant;
  auto *folder = plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F");
  EXPECT_TRUE(folder->IsVisible());
  TTag *tag = plant.AddTag("Show");
  folder->SetTagToFolderVisible(tag);
  EXPECT_EQ(folder->ReferenceID(), tag->GetID());
  struct {
    double Value;
    TTagQualities Quality;
    bool Visible;
  } cases[] = {{0, Q_GOOD, false}, {1, Q_GOOD, true}, {0, Q_BAD, true}};
  for (const auto &c : cases) {
    tag->SetHistoryValue(c.Quality, c.Value, 46000);
    EXPECT_EQ(folder->IsVisible(), c.Visible) << c.Value << " " << int(c.Quality);
  }
}

TEST(Folders, PasteIntoEachFolderKindMakesALinkToTheOriginal) {
  TFolderPlant plant;
  TTag *tag = plant.AddTag("Level");
  // The SMS folder is not attached to the system, yet pasting into it still makes a link.
  TSMSFolder sms("S"); // the SMS sender belongs to the drivers; the folder works alone
  THWItem *folders[] = {plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F"),
                        plant.Add<TTrandFolder>(plant.System->GetTrandsRoot(), "T"), &sms};
  // Each folder kind turns the pasted tag record into its own link class, and every link refers to
  // the original tag, not to a copy.
  THWItemClass kinds[] = {&TItemLink::StaticClass(), &TTrandItemLink::StaticClass(),
                          &TSMSItemLink::StaticClass()};
  for (int i = 0; i < 3; ++i) {
    THWItem *folder = folders[i];
    THWItem *pasted = plant.Paste(folder, tag);
    ASSERT_NE(pasted, nullptr) << i;
    EXPECT_EQ(pasted->ClassType(), kinds[i]);
    EXPECT_EQ(static_cast<TCustomItemLink *>(pasted)->Reference(), tag);
    EXPECT_EQ(folder->GetChildCount(), 1);
  }
}

// A tag that a link already refers to is refused, whether it comes as the
// tag itself (a drop) or as a pasted copy of it, in every order.
TEST(Folders, TheSameTagTwiceGivesOneLink) {
  enum TWay { DropIt, PasteIt };
  struct TCase {
    const char *What;
    TWay First, Second;
  } const cases[] = {{"drop, drop", DropIt, DropIt},
                     {"paste, paste", PasteIt, PasteIt},
                     {"drop, paste", DropIt, PasteIt},
                     {"paste, drop", PasteIt, DropIt}};
  for (const TCase &c : cases) {
    // Every case builds a fresh plant, so links left by one case do not affect the next.
    TFolderPlant plant;
    TTag *tag = plant.AddTag("Level");
    TTag *other = plant.AddTag("Other");
    TSMSFolder sms("S");
    THWItem *folders[] = {plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F"),
                          plant.Add<TTrandFolder>(plant.System->GetTrandsRoot(), "T"), &sms};
    for (THWItem *folder : folders) {
      SCOPED_TRACE(testing::Message() << c.What << " into " << folder->ClassType()->Name);
      auto add = [&](TWay way, TTag *t) {
        // Drop hands over the tag itself; Paste hands over a copy of its record. The folder must
        // refuse the second add either way.
        return way == DropIt ? plant.Drop(folder, t) : plant.Paste(folder, t);
      };
      THWItem *first = add(c.First, tag);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(add(c.Second, tag), nullptr);
      ASSERT_EQ(folder->GetChildCount(), 1);
      EXPECT_EQ(folder->GetChild(0), first);
      EXPECT_EQ(static_cast<TCustomItemLink *>(first)->Reference(), tag);
      // Another tag is still welcome.
      EXPECT_NE(add(c.Second, other), nullptr);
      EXPECT_EQ(folder->GetChildCount(), 2);
    }
  }
}

TEST(Folders, PasteIntoAnSMSFolderNamesTheLinkAfterTheTag) {
  TFolderPlant plant;
  TTag *tag = plant.AddTag("Alarm");
  // The SMS sender belongs to the drivers; the folder works alone too.
  TSMSFolder folder("S");
  THWItem *pasted = plant.Paste(&folder, tag);
  auto *link = dynamic_cast<TSMSItemLink *>(pasted);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Reference(), tag);
  EXPECT_EQ(link->GetName(), GetParentedName(tag));
  EXPECT_EQ(link->GetReferencePath(), GetParentedName(tag));
  // After a reset the link reads 1 resend try, a delay of 15 and a resend time of 60.
  link->ResetCounters();
  EXPECT_EQ(link->smsResendTry(), 1);
  EXPECT_EQ(link->DelayTime(), 15u);
  EXPECT_EQ(link->smsResendTime(), 60u);
  TSMSItemLink fresh;
  // A link made without a tag has an empty name.
  EXPECT_EQ(fresh.GetName(), "");
}

TEST(Folders, ProjectRoundTripKeepsFoldersLinksAndReferences) {
  std::string bytes;
  {
    TFolderPlant plant;
    auto *folder = plant.Add<TFolder>(plant.System->GetManualCtrlRoot(), "F");
    auto *sub = plant.Add<TFolder>(folder, "Sub");
    TTag *tag = plant.AddTag("Flow");
    plant.Drop(sub, tag);
    folder->SetTagToFolderVisible(tag);
    TMemoryStream stream;
    // The whole system, with both folders, the link and the visibility tag, goes into one record.
    plant.System->SaveToStream(&stream);
    bytes = stream.Bytes();
  }
  TMemoryStream stream(bytes);
  std::unique_ptr<THWItem> root(THWItem::LoadItem(&stream, nullptr, false, false));
  auto *sys = dynamic_cast<TSystemDevice *>(root.get());
  ASSERT_NE(sys, nullptr);
  // The loaded device becomes the current root before initAll, because FindTagByName finds nothing
  // without one.
  SetCurrentSysRoot(sys);
  sys->initAll();
  auto *folder = dynamic_cast<TFolder *>(sys->GetManualCtrlRoot()->GetChild(0));
  ASSERT_NE(folder, nullptr);
  auto *sub = dynamic_cast<TFolder *>(folder->GetChild(0));
  ASSERT_NE(sub, nullptr);
  auto *link = dynamic_cast<TItemLink *>(sub->GetChild(0));
  ASSERT_NE(link, nullptr);
  TTag *tag = FindTagByName("Flow");
  ASSERT_NE(tag, nullptr);
  // After loading, the link and the folder's visibility tag both point at the loaded tag, found
  // again by its name.
  EXPECT_EQ(link->Reference(), tag);
  EXPECT_EQ(link->GetName(), GetParentedName(tag));
  EXPECT_EQ(folder->TagToFolderVisible(), tag);
  // DoneAll runs before the tree is freed, and the current root is cleared last, as in the plant's
  // destructor.
  sys->DoneAll();
  root.reset();
  SetCurrentSysRoot(nullptr);
}

} // namespace
