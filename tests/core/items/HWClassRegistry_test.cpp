// The item-class registry: registration order and uniqueness, lookup with
// and without letter case, creation by name, the add-dialog count, and the
// start-order error.
#include "items/HWClassRegistry.h"

#include "RecordingHook.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace registrytest {

// Test class that accepts only a TRegFolder as its parent class and ignores the parent item, so
// whether it is counted under a given parent depends on that parent's class alone.
class TRegTag : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRegTag(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  static std::string ClassDescription(THWItemClass) { return "Тег"; }
  static bool CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
    return parentClass == &TRegFolderClass();
  }
  // Only declared here, because TRegFolder is declared after TRegTag; it is defined once both
  // classes and their descriptors exist.
  static const THWItemClassInfo &TRegFolderClass();
};

class TRegFolder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRegFolder(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Accepts any parent class and item, so under a TRegFolder parent both test classes are
  // accepted.
  static bool CanBeChildOf(THWItemClass, THWItemClass, THWItem *) { return true; }
};

SCADA_DEFINE_HWITEM_CLASS(TRegTag, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TRegFolder, THWItem)
const THWItemClassInfo &TRegTag::TRegFolderClass() {
  return TRegFolder::StaticClass();
}

// The registry of this process, filled once as the core start would; the
// two test classes follow the core's own.
int gCoreClassCount = 0;
// The registry belongs to the whole process, so the static flag makes every test's call after the
// first return at once and the two test classes are registered only once.
void FillRegistry() {
  static bool filled = false;
  if (filled)
    return;
  filled = true;
  RegisterHWDevicesClasses();
  // Read before the two test classes are added, so TRegTag lands at index n and TRegFolder at n +
  // 1.
  gCoreClassCount = GetHWClassCount();
  RegisterHWClass(&TRegTag::StaticClass());
  RegisterHWClass(&TRegFolder::StaticClass());
}

} // namespace registrytest

using namespace registrytest;

TEST(HWClassRegistry, KeepsRegistrationOrderAndEachClassOnce) {
  FillRegistry();
  // The core's classes come first.
  const int n = gCoreClassCount;
  ASSERT_GE(n, 12);
  ASSERT_EQ(GetHWClassCount(), n + 2);
  // Registering a descriptor that is already listed leaves the count unchanged.
  RegisterHWClass(&TRegTag::StaticClass());
  EXPECT_EQ(GetHWClassCount(), n + 2);
  EXPECT_EQ(GetHWClass(0), &THWItem::StaticClass());
  EXPECT_EQ(GetHWClass(n), &TRegTag::StaticClass());
  // An index past the end gives nullptr, and a negative index gives an empty name.
  EXPECT_EQ(GetHWClass(n + 2), nullptr);
  std::string name, text;
  GetHWClassName(n + 1, name);
  EXPECT_EQ(name, "TRegFolder");
  GetHWClassDescription(n, text);
  EXPECT_EQ(text, "Тег");
  GetHWClassDescription(0, text);
  // A class without its own ClassDescription answers "Клас " followed by its name.
  EXPECT_EQ(text, "Клас THWItem");
  GetHWClassName(-1, name);
  EXPECT_EQ(name, "");
}

TEST(HWClassRegistry, FindIgnoresCaseCreateDoesNot) {
  FillRegistry();
  // Lookup ignores letter case, so "tregtag" finds TRegTag.
  EXPECT_EQ(FindHWClass("tregtag"), &TRegTag::StaticClass());
  EXPECT_EQ(FindHWClass("TRegTag"), &TRegTag::StaticClass());
  EXPECT_EQ(FindHWClass("TVDevice"), nullptr); // never registered
  EXPECT_EQ(FindHWClass("THWDevice"), nullptr);
  // Creation by name needs the exact case, so the same lowercase name that FindHWClass accepts
  // creates nothing.
  EXPECT_EQ(CreateHWItem("tregtag"), nullptr);
  EXPECT_EQ(CreateHWItem("TNothing"), nullptr);

  std::unique_ptr<THWItem> tag(CreateHWItemNamed("TRegTag", "T1"));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->ClassType(), &TRegTag::StaticClass());
  EXPECT_EQ(tag->GetName(), "T1");
  // An empty class name creates a plain THWItem, named after its class with the suffix _0.
  std::unique_ptr<THWItem> plain(CreateHWItem(""));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->ClassType(), &THWItem::StaticClass());
  EXPECT_EQ(plain->GetName(), "THWItem_0");
}

TEST(HWClassRegistry, CountsTheClassesAParentAccepts) {
  FillRegistry();
  TRegFolder folder("F");
  // Both test classes accept a TRegFolder parent, giving 2; under a THWItem parent with no item
  // the test expects only TRegFolder, giving 1.
  EXPECT_EQ(CountHWClassesFor(&TRegFolder::StaticClass(), &folder), 2);
  EXPECT_EQ(CountHWClassesFor(&THWItem::StaticClass(), nullptr), 1);
}

TEST(HWClassRegistry, RegisteringBeforeTheItemTreeStartsIsReported) {
  FillRegistry();
  scada_test::TRecordingHook hook;
  // With the unit stopped, the registration is refused and reported, and starting the unit again
  // does not add TVDevice.
  StopHWDevicesUnit(); // the test main's start: now the registry is closed
  ASSERT_FALSE(HWDevicesUnitStarted());
  RegisterHWClass(&TVDevice::StaticClass());
  StartHWDevicesUnit();
  EXPECT_EQ(FindHWClass("TVDevice"), nullptr);
  auto lines = hook.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The report arrives as a single hook line with number 3 and AlsoLog set.
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_TRUE(lines[0].AlsoLog);
  EXPECT_EQ(lines[0].Text,
            "Неверной порядок объявления файлов в секции\rInterface Uses\r\runit HWDevices "
            "необходимо объявлять как можно раньше в списке\r\rНевозможно зарегистрировать "
            "класс TVDevice");
}

#include "HWClassRegistry_test.moc"
