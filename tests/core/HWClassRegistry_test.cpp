// The item-class registry: registration order and uniqueness, lookup with
// and without letter case, creation by name, the add-dialog count, and the
// start-order error.
#include "HWClassRegistry.h"

#include "RecordingHook.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace registrytest {

// Test item class whose CanBeChildOf accepts a parent class only when it is TRegFolder's class
// info, so it counts toward a folder's add list and no other.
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
  // Declared here and defined after TRegFolder, because TRegTag needs TRegFolder's class info
  // before that class is declared.
  static const THWItemClassInfo &TRegFolderClass();
};

class TRegFolder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TRegFolder(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Accepts any parent class, so a folder may hold folders.
  static bool CanBeChildOf(THWItemClass, THWItemClass, THWItem *) { return true; }
};

SCADA_DEFINE_HWITEM_CLASS(TRegTag, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TRegFolder, THWItem)
const THWItemClassInfo &TRegTag::TRegFolderClass() {
  return TRegFolder::StaticClass();
}

// The registry of this process, filled once as the core start would.
void FillRegistry() {
  // The static flag keeps one registration per process however many tests call this. The core
  // classes go first, which puts TRegTag at index 12 and TRegFolder at 13.
  static bool filled = false;
  if (filled)
    return;
  filled = true;
  RegisterHWDevicesClasses();
  RegisterHWClass(&TRegTag::StaticClass());
  RegisterHWClass(&TRegFolder::StaticClass());
}

} // namespace registrytest

using namespace registrytest;

TEST(HWClassRegistry, KeepsRegistrationOrderAndEachClassOnce) {
  FillRegistry();
  // The core's twelve classes come first.
  ASSERT_EQ(GetHWClassCount(), 14);
  // A second registration of a known class adds nothing, so the count stays 12 + 2 = 14.
  RegisterHWClass(&TRegTag::StaticClass());
  EXPECT_EQ(GetHWClassCount(), 14);
  EXPECT_EQ(GetHWClass(0), &THWItem::StaticClass());
  EXPECT_EQ(GetHWClass(12), &TRegTag::StaticClass());
  // Index 14 is one past the last class and yields nullptr.
  EXPECT_EQ(GetHWClass(14), nullptr);
  std::string name, text;
  GetHWClassName(13, name);
  EXPECT_EQ(name, "TRegFolder");
  GetHWClassDescription(12, text);
  EXPECT_EQ(text, "Тег");
  // THWItem has no ClassDescription of its own, so the expected text is built from its class name.
  GetHWClassDescription(0, text);
  EXPECT_EQ(text, "Клас THWItem");
  // A negative index leaves the name empty.
  GetHWClassName(-1, name);
  EXPECT_EQ(name, "");
}

TEST(HWClassRegistry, FindIgnoresCaseCreateDoesNot) {
  FillRegistry();
  EXPECT_EQ(FindHWClass("tregtag"), &TRegTag::StaticClass());
  EXPECT_EQ(FindHWClass("TRegTag"), &TRegTag::StaticClass());
  EXPECT_EQ(FindHWClass("TVDevice"), nullptr); // never registered
  EXPECT_EQ(FindHWClass("THWDevice"), nullptr);
  // Lookup ignores case but creation does not: the lower-case name that FindHWClass resolves
  // creates nothing.
  EXPECT_EQ(CreateHWItem("tregtag"), nullptr);
  EXPECT_EQ(CreateHWItem("TNothing"), nullptr);

  std::unique_ptr<THWItem> tag(CreateHWItemNamed("TRegTag", "T1"));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->ClassType(), &TRegTag::StaticClass());
  EXPECT_EQ(tag->GetName(), "T1");
  // An empty class name creates a plain THWItem, which gets a generated name.
  std::unique_ptr<THWItem> plain(CreateHWItem(""));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->ClassType(), &THWItem::StaticClass());
  EXPECT_EQ(plain->GetName(), "THWItem_0");
}

TEST(HWClassRegistry, CountsTheClassesAParentAccepts) {
  FillRegistry();
  TRegFolder folder("F");
  // Both test classes accept a folder parent, giving 2.
  EXPECT_EQ(CountHWClassesFor(&TRegFolder::StaticClass(), &folder), 2);
  EXPECT_EQ(CountHWClassesFor(&THWItem::StaticClass(), nullptr), 1);
}

TEST(HWClassRegistry, RegisteringBeforeTheItemTreeStartsIsReported) {
  FillRegistry();
  scada_test::TRecordingHook hook;
  // With the unit stopped, registration is refused. After the restart TVDevice is still unknown,
  // and the hook has recorded exactly one line numbered 3 that also goes to the log.
  StopHWDevicesUnit(); // the test main's start: now the registry is closed
  ASSERT_FALSE(HWDevicesUnitStarted());
  RegisterHWClass(&TVDevice::StaticClass());
  StartHWDevicesUnit();
  EXPECT_EQ(FindHWClass("TVDevice"), nullptr);
  auto lines = hook.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_TRUE(lines[0].AlsoLog);
  EXPECT_EQ(lines[0].Text,
            "Неверной порядок объявления файлов в секции\rInterface Uses\r\runit HWDevices "
            "необходимо объявлять как можно раньше в списке\r\rНевозможно зарегистрировать "
            "класс TVDevice");
}

#include "HWClassRegistry_test.moc"
