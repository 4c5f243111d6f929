// The overrides file: sections by path and by ID, keys set through the
// published setters from text, a failing key or a missing section skipped,
// a missing file reported, and a windows-1251 file read as such.
#include "items/HWIniOverrides.h"

#include "RecordingHook.h"
#include "TestEnv.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"

#include <QObject>
#include <gtest/gtest.h>
#include <string>

namespace overridetest {

class TOvrRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TOvrRoot(const std::string &name = "Система", THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Ignores both flags and always hands out the next Counter value, so IDs from this root start at
  // 1 and never repeat.
  void AssignID(THWItem *item, bool, bool) override { item->SetID(++Counter); }
  int32_t Counter = 0;
};

// Its published properties cover bool, int, double, string, character, flag set and variant, so
// each text conversion can be checked on one item. The defaults (Archived true, Level 1, Ratio 1,
// Bits Bit0, a backslash separator) differ from the texts the tests write, so a changed value
// shows its setter ran.
class TOvrTag : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  // Bit values 1, 2 and 4; Q_DECLARE_FLAGS and Q_FLAG register the set with Qt's metaobject, so
  // "[Bit1, Bit2]" can be read by name and gives 2|4 = 6.
  enum TOvrBit : uint32_t { Bit0 = 1u << 0, Bit1 = 1u << 1, Bit2 = 1u << 2 };
  Q_DECLARE_FLAGS(TOvrBits, TOvrBit)
  Q_FLAG(TOvrBits)
private:
  Q_CLASSINFO("kind:Separator", "2")
  Q_PROPERTY(QChar Separator READ Separator WRITE SetSeparator)
  Q_PROPERTY(TOvrBits Bits READ Bits WRITE SetBits)
  Q_PROPERTY(TVariant Extra READ Extra WRITE SetExtra)
  Q_PROPERTY(bool Archived READ Archived WRITE SetArchived)
  Q_PROPERTY(int Level READ Level WRITE SetLevel)
  Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
  Q_PROPERTY(QString Label READ Label WRITE SetLabel)
public:
  explicit TOvrTag(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  bool Archived() const { return FArchived; }
  void SetArchived(bool v) { FArchived = v; }
  int Level() const { return FLevel; }
  void SetLevel(int v) { FLevel = v; }
  double Ratio() const { return FRatio; }
  void SetRatio(double v) { FRatio = v; }
  QString Label() const { return FLabel; }
  void SetLabel(const QString &v) { FLabel = v; }
  QChar Separator() const { return FSeparator; }
  void SetSeparator(QChar v) { FSeparator = v; }
  TOvrBits Bits() const { return FBits; }
  void SetBits(TOvrBits v) { FBits = v; }
  TVariant Extra() const { return FExtra; }
  void SetExtra(const TVariant &v) { FExtra = v; }

private:
  QChar FSeparator = QLatin1Char('\\');
  TOvrBits FBits = Bit0;
  TVariant FExtra;
  bool FArchived = true;
  int FLevel = 1;
  double FRatio = 1;
  QString FLabel;
};

SCADA_DEFINE_HWITEM_CLASS(TOvrRoot, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TOvrTag, THWItem)

struct TTree {
  TOvrRoot Root;
  TOvrTag *Pump1 = nullptr;
  TOvrTag *Pump2 = nullptr;
  // Builds Root > Теги > Pump1, Pump2, so a section can name Pump1 by the path "Теги\\Pump1";
  // Pump2 is given ID 42 after it is added, and the [42] section reaches it by that number.
  TTree() {
    THWItem *tags = new THWItem("Теги");
    Root.AddChild(tags);
    THWItem *p1 = new TOvrTag("Pump1");
    tags->AddChild(p1);
    THWItem *p2 = new TOvrTag("Pump2");
    tags->AddChild(p2);
    p2->SetID(42);
    Pump1 = static_cast<TOvrTag *>(p1);
    Pump2 = static_cast<TOvrTag *>(p2);
  }
};

} // namespace overridetest

using namespace overridetest;

TEST(IniOverrides, SectionsByPathAndByIDWithFailingPartsSkipped) {
  TTree tree;
  const std::string dir = scada_test::MakeTempDir("ovr");
  // Pump1's section mixes keys that take, a value that is no int and a key no property has; the
  // Missing path names no item; the [42] section sets Pump2 by ID.
  scada_test::WriteFileBytes(dir + "over.ini", "[Теги\\Pump1]\n"
                                               "Archived=0\n"
                                               "Level=abc\n"
                                               "Ratio=2.5\n"
                                               "NoSuchKey=1\n"
                                               "[Теги\\Missing]\n"
                                               "Level=9\n"
                                               "[42]\n"
                                               "Level=7\n"
                                               "Label=Насос\n");
  scada_test::TRecordingHook hook;
  // The overrides name is joined to the project file's folder, so "over.ini" here resolves to dir
  // + "over.ini", the same joining the missing-file message shows in the next test.
  ApplyIniOverridesTo(&tree.Root, dir + "plant.hrd", "over.ini");
  // Archived=0 and Ratio=2.5 still take even though Level=abc, written between them, cannot be
  // read as an int; a bad value skips that one key, not the section.
  EXPECT_FALSE(tree.Pump1->Archived());
  EXPECT_EQ(tree.Pump1->Level(), 1); // the failing key only
  EXPECT_DOUBLE_EQ(tree.Pump1->Ratio(), 2.5);
  EXPECT_EQ(tree.Pump2->Level(), 7);
  EXPECT_EQ(tree.Pump2->Label().toStdString(), "Насос");
  auto lines = hook.Lines();
  // Exactly one line: neither the unreadable Level nor NoSuchKey is reported, only the section
  // whose path names no item, with number 3 and AlsoLog false.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, "не найдено Теги\\Missing");
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_FALSE(lines[0].AlsoLog);
}

TEST(IniOverrides, MissingFileIsReportedWithItsFullPath) {
  TTree tree;
  const std::string dir = scada_test::MakeTempDir("ovr");
  scada_test::TRecordingHook hook;
  ApplyIniOverridesTo(&tree.Root, dir + "plant.hrd", "absent.ini");
  auto lines = hook.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The report carries the full path built from the project file's folder, not the bare name
  // passed in.
  EXPECT_EQ(lines[0].Text, "не найдено " + dir + "absent.ini");
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_FALSE(lines[0].AlsoLog);
  // Clearing drops the first report, so the count below covers only the call with an empty name.
  hook.Clear();
  ApplyIniOverridesTo(&tree.Root, dir + "plant.hrd", ""); // nothing to do
  EXPECT_EQ(hook.Count(), 0u);
}

TEST(IniOverrides, Windows1251FileIsReadAsSuch) {
  TTree tree;
  const std::string dir = scada_test::MakeTempDir("ovr");
  // Utf8ToAnsi turns the UTF-8 literal into code-page bytes, so the file holds no UTF-8; reading
  // back "Тиск" exactly shows it was decoded with that code page, and "False" shows bool text is
  // taken as a word as well as 0.
  scada_test::WriteFileBytes(dir + "over.ini",
                             Utf8ToAnsi("[Теги\\Pump1]\nLabel=Тиск\nArchived=False\n"));
  ApplyIniOverridesTo(&tree.Root, dir + "plant.hrd", "over.ini");
  EXPECT_EQ(tree.Pump1->Label().toStdString(), "Тиск");
  EXPECT_FALSE(tree.Pump1->Archived());
}


// Characters, sets and variants convert from text like every other kind.
TEST(IniOverrides, CharactersSetsAndVariantsFromText) {
  struct TCase {
    const char *Key, *Text;
    bool Taken;
  };
  // Each row gives a key, a text and whether SetPublishedPropertyText accepts it. A character
  // takes exactly one character, so "//" and "" fail. A set takes a bracketed list, a bare list, a
  // number such as 5 (Bit0|Bit2) or "[]", but not an unknown name such as Bit9.
  const TCase cases[] = {
      {"Separator", "/", true},     {"Separator", "//", false}, {"Separator", "", false},
      // A code-page character: only one the code page holds.
      {"Separator", "ї", true},     {"Separator", "中", false},
      {"Bits", "[Bit1, Bit2]", true}, {"Bits", "Bit0,Bit2", true}, {"Bits", "5", true},
      {"Bits", "[Bit9]", false},      {"Bits", "[]", true},         {"Extra", "12.5", true},
  };
  for (const TCase &c : cases) {
    // A fresh tree per row keeps one row's change from touching the next.
    TTree tree;
    EXPECT_EQ(SetPublishedPropertyText(tree.Pump1, c.Key, c.Text), c.Taken)
        << c.Key << "=" << c.Text;
  }
  TTree tree;
  // The lower-case key still reaches Separator, so key lookup ignores case.
  ASSERT_TRUE(SetPublishedPropertyText(tree.Pump1, "separator", "/"));
  EXPECT_EQ(tree.Pump1->Separator(), QLatin1Char('/'));
  ASSERT_TRUE(SetPublishedPropertyText(tree.Pump1, "Separator", "ї"));
  EXPECT_EQ(tree.Pump1->Separator(), QChar(u'ї'));
  ASSERT_TRUE(SetPublishedPropertyText(tree.Pump1, "Bits", "[Bit1, Bit2]"));
  EXPECT_EQ(static_cast<uint32_t>(tree.Pump1->Bits()), 6u);
  ASSERT_TRUE(SetPublishedPropertyText(tree.Pump1, "Bits", "[Bit9]") == false);
  EXPECT_EQ(static_cast<uint32_t>(tree.Pump1->Bits()), 6u); // a failing text changes nothing
  // The variant holds Cyrillic text as a string, as it holds the number 12.5 in the table above.
  ASSERT_TRUE(SetPublishedPropertyText(tree.Pump1, "Extra", "Насос"));
  EXPECT_EQ(tree.Pump1->Extra().AsString(), "Насос");
}

#include "HWIniOverrides_test.moc"
