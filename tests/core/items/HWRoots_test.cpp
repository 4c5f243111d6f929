// The root folders: names, descriptions, images, what their records store,
// the fixed names of the settings and trends roots, the unpolled roots, and
// their places in the registry.
#include "items/HWRoots.h"

#include "HWUtilsStreams.h"
#include "items/HWClassRegistry.h"

#include <QObject>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <memory>

namespace rootstest {

// Counts the update passes that reach it.
class TPassCounter : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TPassCounter(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Counts instead of polling, so each parent UpdateAll that reaches it raises Passes by one.
  void UpdateAll() override { ++Passes; }
  int Passes = 0;
};
SCADA_DEFINE_HWITEM_CLASS(TPassCounter, THWItem)

struct TRootCase {
  // Per root: NameStored means Name is writable and written to the record, FixedName means a
  // loaded root comes back with its default name, and Polled means UpdateAll is passed down to
  // children.
  THWItemClass Class;
  const char *Name;
  const char *Description;
  int Image;
  bool NameStored;
  bool FixedName;
  bool Polled;
};

const TRootCase kRoots[] = {
    {&THardwareRoot::StaticClass(), "Конфігурація апаратури", "Каталог 'Конфігурація апаратури'", 0,
     false, false, true},
    {&TSoftwareRoot::StaticClass(), "Програмна конфігурація", "Каталог 'Програмна конфігурація'", 0,
     false, false, true},
    {&TTagsRoot::StaticClass(), "Теги", "Каталог 'Теги'", 0, true, false, false},
    {&TAccocLabRoot::StaticClass(), "Асоціативні мітки", "Каталог Асоціативних міток", 103, false,
     false, false},
    {&TManualCtrlRoot::StaticClass(), "Дистанційне управління",
     "Список тегів дистанційного керування", 101, false, false, false},
    {&TReceptsRoot::StaticClass(), "Налаштування", "Список тегів налаштувань", 102, false, true,
     false},
    {&TTrandsRoot::StaticClass(), "Графіки", "Налаштування  графіків", 104, false, true, false},
    {&TUsersRoot::StaticClass(), "TUsersRoot_0", "Клас TUsersRoot", 0, true, false, true},
    {&TUsersGroupRoot::StaticClass(), "TUsersGroupRoot_0", "Клас TUsersGroupRoot", 0, true, false,
     true},
};

void FillRegistry() {
  static bool filled = false;
  if (!filled)
    RegisterHWDevicesClasses();
  filled = true;
}

} // namespace rootstest

using namespace rootstest;

TEST(RootItems, NamesDescriptionsImagesAndClassRules) {
  for (const TRootCase &c : kRoots) {
    SCOPED_TRACE(c.Class->Name);
    // Created with an empty name, each root takes its default name.
    std::unique_ptr<THWItem> root(c.Class->Create(""));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), c.Name);
    EXPECT_EQ(c.Class->ClassDescription(), c.Description);
    EXPECT_EQ(root->GetImageIndex(), c.Image);
    // Each root accepts an arbitrary item class as a child, and none may be placed under a plain
    // THWItem.
    EXPECT_TRUE(c.Class->CanAddChild(&TPassCounter::StaticClass()));
    EXPECT_FALSE(c.Class->CanBeChildOf(&THWItem::StaticClass(), nullptr));
  }
}

TEST(RootItems, RecordsHoldNameOnlyWhereStoredAndLoadedRootsKeepTheirNames) {
  FillRegistry();
  for (const TRootCase &c : kRoots) {
    SCOPED_TRACE(c.Class->Name);
    std::unique_ptr<THWItem> root(c.Class->Create("Renamed"));
    root->SetID(42);
    // Checked through Qt's metaobject, the Name property is writable only for roots that store the
    // name.
    const QMetaObject *meta = root->metaObject();
    const int nameIndex = meta->indexOfProperty("Name");
    ASSERT_GE(nameIndex, 0);
    EXPECT_EQ(meta->property(nameIndex).isWritable(), c.NameStored);
    TMemoryStream s;
    root->SaveToStream(&s);
    const std::string bytes = s.Bytes();
    // Skips the four-byte length and the class name, so the search covers only what follows it;
    // for TTagsRoot that is 4 + 9 = 13.
    const size_t afterClass = 4 + c.Class->Name.size();
    EXPECT_EQ(bytes.find("Name", afterClass) != std::string::npos, c.NameStored);
    EXPECT_NE(bytes.find("ID", afterClass), std::string::npos);

    s.SetPosition(0);
    std::unique_ptr<THWItem> loaded(THWItem::Load(&s, nullptr));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ClassType(), c.Class);
    EXPECT_EQ(loaded->GetID(), 42);
    // Roots that store no name and have no fixed name are not checked for a name here.
    if (c.NameStored) {
      EXPECT_EQ(loaded->GetName(), "Renamed");
    } else if (c.FixedName) {
      EXPECT_EQ(loaded->GetName(), c.Name);
    }
  }
}

TEST(RootItems, SettingsAndTrendsRootsAlwaysAnswerTheirDefaultName) {
  for (THWItemClass cls : {&TReceptsRoot::StaticClass(), &TTrandsRoot::StaticClass()}) {
    std::unique_ptr<THWItem> root(cls->Create("Other"));
    // These two ignore the name passed to Create: the name equals DefaultName(0).
    EXPECT_EQ(root->GetName(), cls->DefaultName(0));
  }
}

TEST(RootItems, OnlyPolledRootsPassTheUpdateDown) {
  for (const TRootCase &c : kRoots) {
    SCOPED_TRACE(c.Class->Name);
    std::unique_ptr<THWItem> root(c.Class->Create(""));
    THWItem *counter = new TPassCounter("C");
    ASSERT_GE(root->AddChild(counter), 0);
    root->UpdateAll();
    // Polled roots pass the update down to the counter once; the others stop it at the root.
    EXPECT_EQ(static_cast<TPassCounter *>(counter)->Passes, c.Polled ? 1 : 0);
  }
}

TEST(RootItems, RegistryOrderOfTheItemTreeModule) {
  FillRegistry();
  // The item-tree module's table; units started later (tags) follow it.
  const std::vector<std::string> order = {
      "THWItem",        "THardwareRoot",  "TSoftwareRoot",   "TTagsRoot",       "TAccocLabRoot",
      "TUsersRoot",     "TUsersGroupRoot", "TSystemDevice",  "TUser",           "TUserGroup",
      "TUserObject",    "TUserAppObject", "TGroupObject",    "TUserRefObject",  "TManualCtrlRoot",
      "TReceptsRoot",   "TTrandsRoot",    "TAccociateLabel", "TAccociateLabel_Modbus",
      "TAccociateLabelFolder",            "THWVirtualDevice"};
  // The registry may hold more classes than the table, but its first entries must follow this
  // order.
  ASSERT_GE(GetHWClassCount(), static_cast<int>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) {
    std::string name;
    GetHWClassName(static_cast<int>(i), name);
    EXPECT_EQ(name, order[i]) << i;
  }
  // No registered class counts for a plain THWItem parent with a null second argument.
  EXPECT_EQ(CountHWClassesFor(&THWItem::StaticClass(), nullptr), 0);
}

#include "HWRoots_test.moc"
