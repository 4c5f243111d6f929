// The tag model: class operations, change detection and quality on a set
// clock, the value time, the rate of change, binding to a source (memory or
// property) with the reports and re-links of deleted references, and the
// tag's record in project files.
#include "TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "RecordingMainWindow.h"
#include "TestEnv.h"
#include "items/HWClassRegistry.h"
#include "items/HWProjectFile.h"
#include "items/HWUsers.h"
#include "rtl/CodePage.h"
#include "rtl/IniFiles.h"
#include "tags/HWTagDirs.h"

#include <QObject>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tagtest;
using scada_test::TRecordingMainWindow;

namespace tagmodeltest {

// A device without a memory image whose published properties tags read.
class TPropDevice : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(double Level READ Level WRITE SetLevel)
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(TMemBlock *Block READ Block)

public:
  explicit TPropDevice(const std::string &name = {}, THWItemClass cls = nullptr)
      : TVDevice(name, cls ? cls : &StaticClass()) {}
  // Accepts any parent, so the same class can sit under the hardware root (through the plant's
  // AddDevice) or be added straight to the software root, as the source-path test does.
  static bool CanBeChildOf(THWItemClass, THWItemClass, THWItem *) { return true; }
  double Level() const { return FLevel; }
  void SetLevel(double v) { FLevel = v; }
  QString Caption() const { return FCaption; }
  void SetCaption(const QString &v) { FCaption = v; }
  // Always null. The test that sets SourceProperty to "Block" uses this to check that a property
  // of object type is refused as a tag's value source.
  TMemBlock *Block() const { return nullptr; }

private:
  // Starts at 0, so a bound tag's PrevValueSrc reads 0 after the first NotifyTags pass.
  double FLevel = 0;
  QString FCaption;
};

// Supplies the StaticClass() the constructor falls back to when no class is given, with TVDevice
// named as the parent class.
SCADA_DEFINE_HWITEM_CLASS(TPropDevice, TVDevice)

// The notification window of the system device: the actions it hears for one item.
class TNoticeWindow : public QObject, public TMessageReceiver {
public:
  // Records a notice only when it is WM_ITEM_CHANGED and its WParam equals ObjectParam of the
  // watched item. With Of null, nothing is kept.
  void Dispatch(TMessage &m) override {
    if (m.Msg == WM_ITEM_CHANGED && Of && m.WParam == ObjectParam(Of))
      Actions.push_back(m.LParam);
  }
  QObject *Of = nullptr;
  // The LParam of each matching notice, in arrival order. For example, IC_CHANGED then
  // IC_TAG_RENAMED when the tree alters an asked-for name.
  std::vector<LPARAM> Actions;
};

// Keeps the text of the recorded lines whose Kind is 3, in order. These are the lines the
// deleted-reference and missing-property tests compare verbatim.
std::vector<std::string> ErrorLines(const TRecordingMainWindow &window) {
  std::vector<std::string> lines;
  for (const auto &line : window.Lines())
    if (line.Kind == 3)
      lines.push_back(line.Text);
  return lines;
}

// Little-endian record pieces for the golden bytes.
std::string I32(int32_t v) {
  // Four bytes, lowest first, taken from the unsigned value. For example, 2 gives 02 00 00 00, and
  // -1 gives FF FF FF FF.
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}
// A four-byte length, then the bytes unchanged. "TTag" becomes 04 00 00 00 followed by the four
// letters, and an empty string becomes four zero bytes.
std::string Str(const std::string &bytes) {
  return I32(static_cast<int32_t>(bytes.size())) + bytes;
}
// Copies the double's eight bytes as the host holds them, with no byte shuffling, unlike I32.
std::string F64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
// One kind byte, the length-prefixed name, then the value already encoded by the caller. For
// example, Prop(1, "ID", I32(7)) gives 01, 02 00 00 00 'I' 'D', 07 00 00 00.
std::string Prop(uint8_t kind, const std::string &name, const std::string &value) {
  return std::string(1, static_cast<char>(kind)) + Str(name) + value;
}

} // namespace tagmodeltest

using namespace tagmodeltest;

// ------------------------------------------------------------ the class
TEST(TagModel, CreationValuesAndClassOperations) {
  // Built with no name and no plant, so it takes its class's default name.
  TTag tag;
  EXPECT_EQ(tag.GetName(), "Тег_1");
  // The numeric suffix is the index passed plus one: 41 gives 42.
  EXPECT_EQ(TTag::StaticClass().DefaultName(41), "Тег_42");
  // -1 is all bits set, so a fresh tag masks nothing out of the raw value.
  EXPECT_EQ(tag.BitMask(), -1);
  EXPECT_EQ(tag.K1(), 1.0);
  EXPECT_EQ(tag.K2(), 0.0);
  EXPECT_EQ(tag.DataType(), DtSmallInt);
  EXPECT_EQ(tag.DataTypeSrc(), DtSmallInt);
  EXPECT_TRUE(tag.Archived());
  EXPECT_EQ(tag.MBSrvAddress(), -1);
  // Uncertain until a value has been processed.
  EXPECT_EQ(tag.Quality(), Q_UNCERTAIN);
  EXPECT_EQ(tag.SoundPlayCount(), 1);
  EXPECT_EQ(tag.SoundPlayPriority(), 10);
  EXPECT_EQ(tag.ScaleProc(), spEQUAL);
  EXPECT_FALSE(tag.GetValidRef());
  EXPECT_EQ(tag.GetMemSymbol(), "");
  EXPECT_EQ(tag.ClassName(), "TTag");
  // The registry hands back the very class object TTag::StaticClass() returns, not a copy.
  EXPECT_EQ(FindHWClass("TTag"), &TTag::StaticClass());

  // Compared verbatim, including the \r separators and tabs.
  EXPECT_EQ(TTag::StaticClass().ClassDescription(),
            "Тег - переменная, содержащая значение, время, качество сигнала.\r   Основные "
            "свойства:\r Source\t\t- устройство-источник данных;\r Addres\t\t- адрес памяти "
            "устройства-источника;\r ValueSrc\t\t- входные данные;\r Value\t\t- выходные "
            "смасштабированные данные;\r DataTypeSrc\t- тип входных данных;\r DataTypeDst\t- "
            "тип выходных данных;\r BitMask\t\t- битовая маска;\r ScaleProc\t- вид "
            "преобразования данных.\r K1,K2\t- Масштабирующие коэффициенты\r");

  EXPECT_FALSE(TTag::StaticClass().CanAddChild(&THWItem::StaticClass()));
  // The two-argument form with a null item is expected to refuse even the tags root as parent.
  EXPECT_FALSE(TTag::StaticClass().CanBeChildOf(&TTagsRoot::StaticClass(), nullptr));

  // One row per security level and alarm pair. Each row sets both fields, so nothing from the
  // previous row leaks into the next. Every warning row expects the same index whatever the level.
  struct TImage {
    TTagSecurityLevel Level;
    TTagAlarm Alarm;
    int Index;
  } images[] = {{Security_None, taNoAlarm, 9},
                {Security_None, taNotifyAlarm, 58},
                {Security_None, taWarningAlarm, 96},
                {Security_None, taErrorAlarm, 59},
                {Security_Technolog, taNoAlarm, 10},
                {Security_Technolog, taNotifyAlarm, 60},
                {Security_Technolog, taWarningAlarm, 96},
                {Security_Technolog, taErrorAlarm, 61},
                {Security_Administrator, taNoAlarm, 36},
                {Security_Administrator, taNotifyAlarm, 62},
                {Security_Administrator, taWarningAlarm, 96},
                {Security_Administrator, taErrorAlarm, 63}};
  for (const TImage &i : images) {
    tag.SetSecurityLevel(i.Level);
    tag.SetAlarm(i.Alarm);
    // Both enums are streamed so a failure names its row.
    EXPECT_EQ(tag.GetImageIndex(), i.Index) << i.Level << "/" << i.Alarm;
  }
}

TEST(TagModel, PublishedPropertiesInTheTableOrder) {
  TTag tag("T");
  // The published properties of the tag's class, in declaration order.
  const TPropList *list = GetPropList(&tag);
  ASSERT_NE(list, nullptr);
  const char *expected[] = {"Name",
                            "ID",
                            "Active",
                            "Addres",
                            "ValueTime",
                            "Quality",
                            "Value",
                            "ValidRef",
                            "Source",
                            "MemBlock",
                            "UpdateCount",
                            "UpdatePeriod",
                            "DataTypeSrc",
                            "DataType",
                            "ValueSrc",
                            "BitMask",
                            "ScaleProc",
                            "K1",
                            "K2",
                            "Enabled",
                            "Archived",
                            "ArchivatePeriod",
                            "ArchivateTrashHold",
                            "ArchivateTrashHoldRate",
                            "Alarm",
                            "Dimension",
                            "Comment",
                            "TagType",
                            "ValueFormat",
                            "ValueMin",
                            "ValueLow",
                            "ValueHigh",
                            "ValueMax",
                            "AccociateLabel",
                            "SoundFile",
                            "SecurityLevel",
                            "MemSymbol",
                            "ParentNameDepth",
                            "AckTag",
                            "BasicSymbol",
                            "OwnedUser",
                            "ArchivateTrashHold2",
                            "ValueRate",
                            "ArchivateOnAnyChange",
                            "InternalValue",
                            "MBSrvAddress",
                            "AccociateLabelAsComment",
                            "SourceProperty",
                            "WriteToDBCount",
                            "NameFromAccociateLabel",
                            "ValueStep",
                            "NameFromFile",
                            "SoundParentDeph",
                            "SoundPlayCount",
                            "SoundPlayPriority",
                            "NameDoc",
                            "ValueString"};
  // Asserted first, so the loop below cannot index past the end of expected.
  ASSERT_EQ(list->Count(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < list->Count(); ++i)
    EXPECT_EQ(list->Props[i].Name, expected[i]) << i;
  // Object references travel in the extra data, never as nested records.
  for (const char *name : {"Source", "MemBlock", "AccociateLabel", "AckTag", "OwnedUser",
                           "AccociateLabelAsComment", "NameFromAccociateLabel"})
    EXPECT_FALSE(list->Find(name)->IsStreamed(&tag)) << name;
  // A fresh tag holds the values these two properties treat as their defaults.
  EXPECT_TRUE(list->Find("SoundPlayPriority")->IsDefault(&tag));
  EXPECT_TRUE(list->Find("ArchivateOnAnyChange")->IsDefault(&tag));
}

TEST(TagModel, RenameThatTheTreeChangesAnnouncesTheTagRename) {
  TTagPlant plant;
  TNoticeWindow window;
  // Item notices of the plant now reach window.
  plant.System->SetNotifyWindow(&window);
  plant.AddTag("A");
  TTag *b = plant.AddTag("B");
  // Only b's notices are recorded; adding A and B before this left nothing.
  window.Of = b;
  // "A" is taken by a sibling, so the tree stores "A1". Because the stored name differs from the
  // one asked for, an IC_TAG_RENAMED follows the IC_CHANGED.
  b->SetName("A"); // made unique among the siblings
  EXPECT_EQ(b->GetName(), "A1");
  EXPECT_EQ(window.Actions, (std::vector<LPARAM>{IC_CHANGED, IC_TAG_RENAMED}));
  window.Actions.clear();
  // A free name is stored as given and announces IC_CHANGED only.
  b->SetName("C");
  EXPECT_EQ(window.Actions, std::vector<LPARAM>{IC_CHANGED});
  window.Actions.clear();
  // Setting the same name again announces nothing.
  b->SetName("C");
  EXPECT_TRUE(window.Actions.empty());
  b->SetParentNameDepth(2);
  EXPECT_EQ(window.Actions, std::vector<LPARAM>{IC_CHANGED});
  EXPECT_EQ(b->ParentNameDepth(), 2);
  // window is destroyed before plant, so the system device must stop pointing at it before this
  // scope ends.
  plant.System->SetNotifyWindow(nullptr);
}

// ------------------------------------------- change detection and quality
namespace {

// What a row of kSteps does: write a raw word to the memory, decode the tag again without a write,
// or change the memory's quality and announce it.
enum TStep { WriteImage, Redecode, SetMemoryQuality };

// Inputs first (Step, Raw, Quality, Clock), then every value the tag must hold afterwards.
struct TChangeStep {
  const char *Name;
  TStep Step;
  // Raw is read only by WriteImage steps, and Quality only by SetMemoryQuality steps. Each is
  // ignored in the other kinds.
  uint16_t Raw;          // WriteImage
  TTagQualities Quality; // SetMemoryQuality
  // Set on the plant before the step, so ValueTime takes it whenever the step counts as a change.
  double Clock;
  double ValueSrc, PrevValueSrc, Value;
  TTagQualities TagQuality;
  double ValueTime;
  int UpdateCount;
  // Expected rate, the change of ValueSrc over the source's full poll period. The fourth row gives
  // (7 - 5) / 1 s = 2, the last (150 - 9) / 1 s = 141. It stays 0 while the block is bad.
  double ValueRate;
};

// One tag on register 0 of a word memory, active, the source's full poll
// period 1 s. Each step runs at its clock; the image's own notification
// decodes the tag, Redecode asks it again directly.
const TChangeStep kSteps[] = {
    {"good block, first value", SetMemoryQuality, 0, Q_GOOD, 100, 0, 0, 0, Q_GOOD, 100, 1, 0},
    {"a new raw value", WriteImage, 5, Q_GOOD, 101, 5, 0, 5, Q_GOOD, 101, 2, 0},
    {"the same raw value is skipped", Redecode, 0, Q_GOOD, 102, 5, 0, 5, Q_GOOD, 101, 2, 0},
    {"the third change has a rate", WriteImage, 7, Q_GOOD, 103, 7, 5, 7, Q_GOOD, 103, 3, 2},
    {"bad block: processed, raw value kept", SetMemoryQuality, 0, Q_BAD, 104, 7, 5, 7, Q_BAD, 104,
     4, 0},
    {"bad block: a new raw value is not taken", WriteImage, 9, Q_BAD, 105, 7, 5, 7, Q_BAD, 104, 4,
     0},
    {"good again: the raw value arrives", SetMemoryQuality, 0, Q_GOOD, 106, 9, 7, 9, Q_GOOD, 106, 5,
     2},
    {"outside ValueMin..ValueMax: good again afterwards", WriteImage, 150, Q_GOOD, 107, 150, 9, 150,
     Q_GOOD, 107, 6, 141},
};

} // namespace

// Runs kSteps in order against one tag, so each row's expectations depend on every row before it.
// For example, "good again" expects PrevValueSrc 7, carried over from the third change.
TEST(TagModel, ChangeDetectionAndQuality) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  // The rate divides by this period: 1000 ms, so one second in the kSteps rows.
  device->SetUpdatePeriodFull(1000);
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);
  // With 0..100 set, the last row's raw 150 is outside the plausible range. The row still expects
  // Q_GOOD, because the block's quality is given back once the setter has run.
  tag->SetValueMin(0);
  tag->SetValueMax(100);
  // Started before the first step and stopped after the last, so every step runs on an active tag.
  tag->Start();
  for (const TChangeStep &s : kSteps) {
    plant.Clock = s.Clock;
    switch (s.Step) {
    case WriteImage:
      m->SetWord(0, s.Raw); // the memory's notification decodes the tag
      break;
    case Redecode:
      // Decodes the unchanged word 5 again. The row expects ValueTime to stay 101 and UpdateCount
      // to stay 2, so an identical raw value is not a change.
      tag->DecodeFromDevice(device, 0);
      break;
    case SetMemoryQuality:
      // The quality change alone is not what the row relies on: NotifyChanges then decodes the tag
      // under the new quality. A bad block still counts an update (4) but keeps the old raw value,
      // and the next good block brings in the 9 written meanwhile.
      m->SetQuality(s.Quality);
      m->NotifyChanges();
      break;
    }
    EXPECT_EQ(tag->ValueSrc(), s.ValueSrc) << s.Name;
    EXPECT_EQ(tag->PrevValueSrc(), s.PrevValueSrc) << s.Name;
    EXPECT_EQ(tag->Value(), s.Value) << s.Name;
    EXPECT_EQ(tag->Quality(), s.TagQuality) << s.Name;
    EXPECT_EQ(tag->ValueTime(), s.ValueTime) << s.Name;
    EXPECT_EQ(tag->UpdateCount(), s.UpdateCount) << s.Name;
    EXPECT_EQ(tag->GetValueRate(), s.ValueRate) << s.Name;
    // The snapshot must agree with the separate getters on value, quality and time.
    const TTagValueSnapshot snap = tag->Snapshot();
    EXPECT_EQ(snap.Value, s.Value) << s.Name;
    EXPECT_EQ(snap.Quality, s.TagQuality) << s.Name;
    EXPECT_EQ(snap.ValueTime, s.ValueTime) << s.Name;
  }
  tag->Stop();
}

// The value setter itself marks a value outside ValueMin..ValueMax
// uncertain; a device value gets the block's quality back once the setter
// has run.
TEST(TagModel, ValueOutsideThePlausibleRangeIsUncertainInTheSetter) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  tag->SetValueMin(0);
  tag->SetValueMax(100);
  // 150 is outside 0..100, so the setter marks it uncertain itself, with no device involved.
  tag->SetValue(150);
  EXPECT_EQ(tag->Quality(), Q_UNCERTAIN);
  tag->SetValue(50);
  // Back inside the range the setter gives Q_GOOD again.
  EXPECT_EQ(tag->Quality(), Q_GOOD);
  // ValueMin and ValueMax are now both 0, which switches the check off, so 150 stays good.
  tag->SetValueMax(0); // ValueMin = ValueMax: no range
  tag->SetValue(150);
  EXPECT_EQ(tag->Quality(), Q_GOOD);
}

// What a listener sees while a device value outside ValueMin..ValueMax is
// announced, and what the tag holds afterwards.
TEST(TagModel, ListenersHearAnImplausibleDeviceValueAsUncertain) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);
  tag->SetValueMin(0);
  tag->SetValueMax(100);
  tag->Start();
  // The block is made good and announced first, so the tag has a good quality before the listener
  // joins.
  m->SetQuality(Q_GOOD);
  m->NotifyChanges();
  TCountingClient client;
  std::vector<TTagQualities> heard;
  // Reads the tag's quality at the moment of each WM_TAG_CHANGED, not after the write returns.
  client.OnMessage = [&](TMessage &msg) {
    if (msg.Msg == WM_TAG_CHANGED)
      heard.push_back(tag->Quality());
  };
  tag->AddClient(&client);
  // Drops whatever AddClient's own notice recorded, so only the two writes below count.
  heard.clear();
  m->SetWord(0, 150);
  ASSERT_FALSE(heard.empty());
  // During the notice the tag is uncertain, because the value setter flagged 150 as outside
  // 0..100.
  EXPECT_EQ(heard.back(), Q_UNCERTAIN);
  // After the write returns, the block's good quality has replaced the setter's verdict.
  EXPECT_EQ(tag->Quality(), Q_GOOD);
  m->SetWord(0, 50);
  EXPECT_EQ(heard.back(), Q_GOOD);
  tag->RemoveClient(&client);
  tag->Stop();
}

TEST(TagModel, ValueRateRoundsToThreeDecimals) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  // A 3 s full period. The rate after the third change is (4 - 2) / 3 = 0.6667, rounded to 0.667.
  device->SetUpdatePeriodFull(3000);
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);
  tag->Start();
  // Before each write the rate is still 0. It appears only after the third change, once
  // UpdateCount is 3.
  for (uint16_t raw : {1, 2, 4}) {
    EXPECT_EQ(tag->GetValueRate(), 0);
    m->SetWord(0, raw);
  }
  EXPECT_EQ(tag->UpdateCount(), 3);
  EXPECT_EQ(tag->GetValueRate(), 0.667); // 2 in 3 s
  // Without a source there is no poll period to divide by, and the rate reads 0.
  tag->SetSource(nullptr);
  EXPECT_EQ(tag->GetValueRate(), 0);
  tag->Stop();
}

TEST(TagModel, ValueTimeOfFreshAndLoadedTags) {
  TTagPlant plant;
  TTag *fresh = plant.AddTag("F");
  // Each SetValue stamps the plant clock. PrevValueTime is the previous stamp, 0 before the first
  // one: 10 gives prev 0, 20 gives prev 10, 30 gives prev 20.
  for (double t : {10.0, 20.0, 30.0}) {
    plant.Clock = t;
    fresh->SetValue(t);
    EXPECT_EQ(fresh->ValueTime(), t);
    EXPECT_EQ(fresh->PrevValueTime(), t == 10.0 ? 0 : t - 10);
  }
  // A time that came from outside stays with the first value after it.
  TTag *loaded = plant.AddTag("L");
  // A time set from outside, as loading does. The next SetValue keeps 5.0 as its time even though
  // the clock reads 40.
  loaded->SetValueTime(5.0);
  plant.Clock = 40;
  loaded->SetValue(1);
  EXPECT_EQ(loaded->ValueTime(), 5.0);
  EXPECT_EQ(loaded->PrevValueTime(), 5.0);
  plant.Clock = 50;
  // The second value is stamped normally with 50, while PrevValueTime still holds 5.0.
  loaded->SetValue(2);
  EXPECT_EQ(loaded->ValueTime(), 50.0);
  EXPECT_EQ(loaded->PrevValueTime(), 5.0);
}

TEST(TagModel, NoChangeDetectionWithoutSystemDevice) {
  // Built without a plant, so no system device is reachable.
  TTag tag("T");
  tag.SetValueSrc(5);
  // Without the system device the setter changes nothing: both values stay 0.
  EXPECT_EQ(tag.ValueSrc(), 0);
  EXPECT_EQ(tag.Value(), 0);
}

TEST(TagModel, TreeLoadingStoresValuesOnly) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  // The old flag is kept and restored right after, so the rest of the test runs outside loading
  // mode.
  const bool was = SetTreeLoading(true);
  tag->SetValueSrc(12);
  tag->SetValue(34);
  SetTreeLoading(was);
  EXPECT_EQ(tag->ValueSrc(), 12);
  EXPECT_EQ(tag->Value(), 34);
  // In loading mode the setters only store: no time stamp, no quality and no previous value.
  EXPECT_EQ(tag->ValueTime(), 0);
  EXPECT_EQ(tag->Quality(), Q_UNCERTAIN);
  EXPECT_EQ(tag->PrevValueSrc(), 0);
}

// ------------------------------------------------------ property binding
TEST(TagModel, PropertyBoundTagIsProcessedOnEveryPass) {
  TTagPlant plant;
  auto *device = plant.AddDevice<TPropDevice>("P1");
  TTag *tag = plant.AddTag("T");
  tag->SetSource(device);
  tag->SetSourceProperty("Level");
  // A property-bound tag has no memory address, -1.
  EXPECT_EQ(tag->Addres(), -1);
  EXPECT_TRUE(tag->GetValidRef());
  EXPECT_EQ(tag->Quality(), Q_UNCERTAIN);
  // Binding to a property puts the tag on the device's notify list, which NotifyTags walks.
  ASSERT_GE(device->NotifyList().IndexOf(tag), 0);
  device->SetLevel(3);
  // NotifyTags reads Level (3) into ValueSrc and makes the quality good.
  device->NotifyTags();
  EXPECT_EQ(tag->Quality(), Q_GOOD);
  EXPECT_EQ(tag->ValueSrc(), 3);
  EXPECT_EQ(tag->PrevValueSrc(), 0);
  device->SetLevel(4);
  device->NotifyTags();
  EXPECT_EQ(tag->PrevValueSrc(), 3);
  // The property is still 4, yet the pass is processed: PrevValueSrc moves from 3 to 4. Property
  // tags have no skip for identical values.
  device->NotifyTags(); // unchanged, processed all the same
  EXPECT_EQ(tag->PrevValueSrc(), 4);
  EXPECT_EQ(tag->Value(), 4);

  // A text tag reads the property as text and nothing else.
  TTag *text = plant.AddTag("S");
  // Set to DtString before binding, so the Caption property is read as text.
  text->SetDataType(DtString);
  text->SetSource(device);
  text->SetSourceProperty("Caption");
  device->SetCaption(QStringLiteral("Насос 1"));
  device->NotifyTags();
  EXPECT_EQ(text->ValueString(), "Насос 1");
  // The text tag gets its string and a good quality but no ValueTime, which stays 0.
  EXPECT_EQ(text->ValueTime(), 0);
  EXPECT_EQ(text->Quality(), Q_GOOD);

  // Another device calling leaves the tag alone.
  auto *other = plant.AddDevice<TPropDevice>("P2");
  other->SetLevel(99);
  // The call comes from a device other than the tag's source, so ValueSrc keeps 4 and ignores the
  // 99.
  tag->DecodeFromDevice(other, -1);
  EXPECT_EQ(tag->ValueSrc(), 4);
}

TEST(TagModel, MissingSourcePropertyIsReportedOncePerResolution) {
  TRecordingMainWindow window;
  TTagPlant plant;
  auto *device = plant.AddDevice<TPropDevice>("P1");
  TTag *tag = plant.AddTag("T2");
  tag->SetSource(device);
  tag->SetSourceProperty("Nope");
  // The report names the tag, its source path under the hardware root, and the missing property.
  const std::string line = "T2, Source=Конфігурація апаратури\\P1, SourceProperty=Nope - "
                           "Property Nope does not exist";
  EXPECT_EQ(ErrorLines(window), std::vector<std::string>{line});
  // A failed resolution keeps the tag off the device's notify list.
  EXPECT_LT(device->NotifyList().IndexOf(tag), 0);
  // An object property is no value either.
  window.Clear();
  // Block exists but holds an object, so it is reported and refused the same way as a missing
  // name.
  tag->SetSourceProperty("Block");
  EXPECT_EQ(ErrorLines(window).size(), 1u);
  EXPECT_LT(device->NotifyList().IndexOf(tag), 0);
  window.Clear();
  // Resolving again reports again: one line per resolution, not one per tag.
  tag->ResolveSource();
  EXPECT_EQ(ErrorLines(window).size(), 1u);
}

TEST(TagModel, ChangingTheSourceLeavesTheOldNotifyList) {
  TTagPlant plant;
  auto *p1 = plant.AddDevice<TPropDevice>("P1");
  auto *p2 = plant.AddDevice<TPropDevice>("P2");
  TTag *tag = plant.AddTag("T");
  tag->SetSource(p1);
  tag->SetSourceProperty("Level");
  ASSERT_GE(p1->NotifyList().IndexOf(tag), 0);
  // SetSource alone is not checked here; ResolveSource then moves the tag from p1's list onto
  // p2's.
  tag->SetSource(p2);
  tag->ResolveSource();
  EXPECT_LT(p1->NotifyList().IndexOf(tag), 0);
  EXPECT_GE(p2->NotifyList().IndexOf(tag), 0);
  // Deleting the tag takes it off the list of its current source as well.
  plant.Delete(tag);
  EXPECT_LT(p2->NotifyList().IndexOf(tag), 0);
}

// ------------------------------------------------------- memory binding
TEST(TagModel, MemoryBindingAttachesToTheBlock) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V1");
  TTag *tag = plant.AddTag("T");
  // An address with no source binds nothing, so MemBlock stays null.
  tag->SetAddres(3); // no source yet
  EXPECT_EQ(tag->MemBlock(), nullptr);
  tag->SetSource(device);
  // Once the source is set, the block covering address 3 is found and the tag joins that block's
  // tag list.
  TMemBlock *block = tag->MemBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_GE(block->TagList()->IndexOf(tag), 0);
  EXPECT_EQ(tag->SourcePath(), "V1");
  EXPECT_EQ(tag->SourceID(), device->GetID());
  EXPECT_TRUE(tag->GetValidRef());
  // A symbol set in the memory at the tag's item type and address 3 is what GetMemSymbol returns.
  device->Memory()->SetSymbol(device->Memory()->ItemType(), 3, "Level");
  EXPECT_EQ(tag->GetMemSymbol(), "Level");
  // No block covers 20, so the tag leaves its old block and its reference becomes invalid.
  tag->SetAddres(20); // outside every block
  EXPECT_EQ(tag->MemBlock(), nullptr);
  EXPECT_LT(block->TagList()->IndexOf(tag), 0);
  EXPECT_FALSE(tag->GetValidRef());
  // Moved back inside a block before deletion, so the deletion below is checked on a bound tag.
  tag->SetAddres(2);
  plant.Delete(tag);
  EXPECT_LT(block->TagList()->IndexOf(tag), 0);
}

TEST(TagModel, VirtualDeviceHandsOutTheAddressOnce) {
  TTagPlant plant;
  auto *device = plant.AddDevice<THWVirtualDevice>("V1");
  // The virtual device now gives out addresses to tags as they bind.
  device->SetAutoTagAddress(true);
  TTag *a = plant.AddTag("A");
  // The type is set before binding, so the first address handed out reserves room for a float.
  a->SetDataTypeSrc(DtFloat);
  a->SetSource(device);
  TTag *b = plant.AddTag("B");
  b->SetSource(device);
  EXPECT_TRUE(a->AutoAddress());
  EXPECT_EQ(a->Addres(), 0);
  EXPECT_EQ(b->Addres(), 2); // the float took two words
  // An explicit address afterwards replaces the one given out.
  a->SetAddres(7);
  EXPECT_EQ(a->Addres(), 7);
}

TEST(TagModel, SourcePathBelowTheSoftwareRootOrTheSourceRoot) {
  TTagPlant plant;
  THWItem *line = plant.AddFolder("Line", plant.System->GetHardwareRoot());
  THWItem *item = new TImageDevice("V1");
  ASSERT_GE(line->AddChild(item), 0);
  // The item was created as TImageDevice, so the downcast matches its real type.
  auto *device = static_cast<TImageDevice *>(item);
  THWItem *soft = new TPropDevice("S1");
  ASSERT_GE(plant.System->GetSoftwareRoot()->AddChild(soft), 0);
  TTag *a = plant.AddTag("A");
  a->SetSource(device);
  // Paths are relative to the hardware root, with folders joined by a backslash.
  EXPECT_EQ(a->SourcePath(), "Line\\V1");
  TTag *b = plant.AddTag("B");
  b->SetSource(static_cast<TVDevice *>(soft));
  // A device under the software root gets a path relative to that root instead.
  EXPECT_EQ(b->SourcePath(), "S1");
  b->ResolveSource();
  EXPECT_EQ(b->Source(), soft);

  // Renaming the source's parent, or the source, rebuilds the path.
  line->SetName("Line2");
  // The stored path follows renames of both the folder and the device.
  EXPECT_EQ(a->SourcePath(), "Line2\\V1");
  device->SetName("V9");
  EXPECT_EQ(a->SourcePath(), "Line2\\V9");

  // A stored path that no longer resolves is cleared; the tag stays unbound.
  device->SetName("V10");
  TTag *c = plant.AddTag("C");
  // Extra data laid out as the golden record below ends: a byte, the owner path, the source path,
  // one more string and three integers.
  TMemoryStream extra;
  WriteByte(&extra, 0);
  WriteString(&extra, "");
  WriteString(&extra, "Line2\\V9");
  WriteString(&extra, "");
  for (int i = 0; i < 3; ++i)
    WriteInteger(&extra, 0);
  extra.SetPosition(0);
  // Reading only stores the path. Nothing is resolved until ResolveSource.
  c->ReadExtra(&extra);
  EXPECT_EQ(c->SourcePath(), "Line2\\V9");
  c->ResolveSource();
  // An unresolvable path is cleared rather than kept, and the tag stays unbound.
  EXPECT_EQ(c->SourcePath(), "");
  EXPECT_EQ(c->Source(), nullptr);

  // The system device itself by its name.
  TTag *d = plant.AddTag("D");
  d->SetSource(plant.System.get());
  EXPECT_EQ(d->SourcePath(), "Система");
  d->ResolveSource();
  EXPECT_EQ(d->Source(), plant.System.get());

  // Another source root for the paths.
  SetTagSourceRoot(line);
  TTag *e = plant.AddTag("E");
  e->SetSource(device);
  EXPECT_EQ(e->SourcePath(), "V10");
  SetTagSourceRoot(nullptr);
  // Clearing the source root falls back to the system device's hardware root.
  EXPECT_EQ(GetTagSourceRoot(e), plant.System->GetHardwareRoot());
}

// ------------------------------------------------ deleted references
TEST(TagModel, DeletedSourceIsReportedOnceAndReaddedDeviceRelinks) {
  TRecordingMainWindow window;
  TTagPlant plant;
  auto *device = plant.AddDevice("V1");
  TTag *tag = plant.AddTag("T1");
  tag->SetSource(device);
  tag->SetAddres(3);
  ASSERT_TRUE(tag->GetValidRef());
  // The ID is kept so a device added later under this ID can be recognised.
  const int32_t id = device->GetID();

  // One line reports the deletion, and the tag loses its source, its block and its valid
  // reference.
  plant.Delete(device);
  EXPECT_EQ(ErrorLines(window),
            std::vector<std::string>{
                "\"Теги\\T1\" содержит ссылку на удаленный \"Конфігурація апаратури\\V1\""});
  EXPECT_FALSE(tag->GetValidRef());
  EXPECT_EQ(tag->Source(), nullptr);
  EXPECT_EQ(tag->MemBlock(), nullptr);

  // A device with another ID is not taken; one with the old ID is.
  THWItem *stranger = new TImageDevice("V1");
  ASSERT_GE(plant.System->GetHardwareRoot()->AddChild(stranger), 0);
  EXPECT_EQ(tag->Source(), nullptr);
  THWItem *again = new TImageDevice("V1b");
  again->SetID(id);
  // Added with the old ID, so the tag re-links. It keeps address 3 and takes the new device's
  // path, V1b.
  ASSERT_GE(plant.System->GetHardwareRoot()->AddChildEx(again, false, true, false, false), 0);
  EXPECT_EQ(tag->Source(), again);
  EXPECT_TRUE(tag->GetValidRef());
  EXPECT_EQ(tag->SourcePath(), "V1b");
  EXPECT_EQ(tag->Addres(), 3);
}

TEST(TagModel, DeletedMemoryBlockIsReportedWithItsName) {
  TRecordingMainWindow window;
  TTagPlant plant;
  auto *device = plant.AddDevice("V1");
  TTag *tag = plant.AddTag("T1");
  tag->SetSource(device);
  TMemBlock *block = tag->MemBlock();
  ASSERT_NE(block, nullptr);
  // Captured before deletion, because the block cannot be asked afterwards.
  const std::string name = block->GetDisplayName();
  // The block is deleted directly, not through the tree, and the tag still reports it by name and
  // drops its pointer.
  delete block;
  EXPECT_EQ(ErrorLines(window),
            std::vector<std::string>{"\"Теги\\T1\" содержит ссылку на удаленный \"" + name + "\""});
  EXPECT_EQ(tag->MemBlock(), nullptr);
}

TEST(TagModel, DeletedLabelsAndAckTagAreReportedAndLabelsRelink) {
  TRecordingMainWindow window;
  TTagPlant plant;
  THWItem *labels = plant.System->GetAccocLabRoot();
  auto *l1 = new TAccociateLabel("L1");
  THWItem *item = l1;
  ASSERT_GE(labels->AddChild(item), 0);
  TTag *ack = plant.AddTag("Ack");
  TTag *tag = plant.AddTag("T1");
  tag->SetAccociateLabel(l1);
  // The same label fills two reference fields, so its deletion below produces two report lines.
  tag->SetNameFromAccociateLabel(l1);
  tag->SetAckTag(ack);
  EXPECT_EQ(tag->AckTagPath(), "Ack");
  const int32_t id = l1->GetID();
  EXPECT_EQ(tag->AccociateLabelID(), id);

  plant.Delete(l1);
  // Two references to it, two lines.
  const std::string labelLine =
      "\"Теги\\T1\" содержит ссылку на удаленный \"Асоціативні мітки\\L1\"";
  EXPECT_EQ(ErrorLines(window), (std::vector<std::string>{labelLine, labelLine}));
  EXPECT_EQ(tag->AccociateLabel(), nullptr);
  EXPECT_EQ(tag->NameFromAccociateLabel(), nullptr);
  // The stored ID outlives the pointer, which is what lets a re-added label be found again.
  EXPECT_EQ(tag->AccociateLabelID(), id);

  // The first stored identity that matches is re-linked.
  auto *back = new TAccociateLabel("L1");
  back->SetID(id);
  item = back;
  // Only the first reference whose stored identity matches is re-linked. NameFromAccociateLabel
  // stays null.
  ASSERT_GE(labels->AddChildEx(item, false, true, false, false), 0);
  EXPECT_EQ(tag->AccociateLabel(), back);
  EXPECT_EQ(tag->NameFromAccociateLabel(), nullptr);

  window.Clear();
  plant.Delete(ack);
  EXPECT_EQ(ErrorLines(window),
            std::vector<std::string>{"\"Теги\\T1\" содержит ссылку на удаленный \"Теги\\Ack\""});
  EXPECT_EQ(tag->AckTag(), nullptr);
}

TEST(TagModel, DeletedMirrorServerIsReported) {
  TRecordingMainWindow window;
  TTagPlant plant;
  auto *server = AddSoftwareItem(plant, new TMirrorServerDouble);
  TTag *tag = plant.AddTag("T1");
  tag->SetMBSrvAddress(7);
  // The binding takes effect only after the address is set and BindMirror is called.
  tag->BindMirror();
  ASSERT_EQ(tag->MirrorServer(), server);
  plant.Delete(server);
  EXPECT_EQ(ErrorLines(window),
            std::vector<std::string>{
                "\"Теги\\T1\" содержит ссылку на удаленный \"Програмна конфігурація\\MBServer\""});
  EXPECT_EQ(tag->MirrorServer(), nullptr);
}

TEST(TagModel, NoReportWithoutSystemDevice) {
  TRecordingMainWindow window;
  TTagPlant plant;
  auto *device = plant.AddDevice("V1");
  TTag *tag = plant.AddTag("T1");
  tag->SetSource(device);
  // Without a current system device the deletion is not reported. The root is restored at once, so
  // the rest of the test sees the plant again.
  SetCurrentSysRoot(nullptr);
  plant.Delete(device);
  SetCurrentSysRoot(plant.System.get());
  EXPECT_TRUE(ErrorLines(window).empty());
  // The reference is cleared all the same.
  EXPECT_EQ(tag->Source(), nullptr);
}

TEST(TagModel, NoReportWhileTheEditorsCutIsPending) {
  TRecordingMainWindow window;
  TTagPlant plant;
  auto *device = plant.AddDevice("V1");
  TTag *tag = plant.AddTag("T1");
  tag->SetSource(device);
  // While a cut is pending the deletion is not reported, though the tag still drops its source.
  plant.System->SetCutPending(true);
  plant.Delete(device);
  plant.System->SetCutPending(false);
  EXPECT_TRUE(ErrorLines(window).empty());
  EXPECT_EQ(tag->Source(), nullptr);
}

TEST(TagModel, DeletedOwnerKeepsItsPathAndIsReportedOnlyWhenInitialised) {
  TRecordingMainWindow window;
  TTagPlant plant;
  THWItem *software = plant.System->GetSoftwareRoot();
  THWItem *user = new TUserObject("Operator");
  ASSERT_GE(software->AddChild(user), 0);
  TTag *tag = plant.AddTag("T1");
  tag->SetOwnedUser(user);
  ASSERT_EQ(tag->OwnerPath(), "Operator");
  plant.Delete(user);
  // The user never went through Init, so its deletion produces no report, and the stored path
  // survives.
  EXPECT_TRUE(ErrorLines(window).empty());
  EXPECT_EQ(tag->OwnerPath(), "Operator");
  EXPECT_EQ(tag->GetOwnedUser(), nullptr);

  // The user comes back at the same path: the tag takes it again.
  THWItem *again = new TUserObject("Operator");
  ASSERT_GE(software->AddChild(again), 0);
  // A user added back at the same path is taken again by path, with no ID involved.
  EXPECT_EQ(tag->GetOwnedUser(), again);

  // Once initialised, the same user's deletion is reported.
  again->Init();
  plant.Delete(again);
  EXPECT_EQ(ErrorLines(window),
            std::vector<std::string>{
                "\"Теги\\T1\" содержит ссылку на удаленный \"Програмна конфігурація\\Operator\""});
}

// ------------------------------------------------------- initialisation
// Init applies the name file and passes the stored sound name through the
// sound rule again, so a sound base folder configured after loading comes
// off it. A tag does so once, before it counts as initialised; a directory
// on each Init.
TEST(TagModel, InitAppliesTheNameFileAndTheSoundRule) {
  TRecordingMainWindow window;
  TTagPlant plant;
  const std::string folder = scada_test::MakeTempDir("taginit");
  // The configuration lives in the temporary folder, so the bare file name "names.txt" set on the
  // tags is looked up there.
  plant.System->SetFileName(folder + "plant.cfg");
  plant.System->SetRuntimeMode(true);
  plant.System->SetProjectLang(TSystemDevice::UA);
  plant.System->SetProjectID(1);
  // Converted with Utf8ToAnsi before writing. The expectations below read the [1] entry of the
  // [UA] block: the name before the semicolon, the dimension after it, and the comment on the next
  // line.
  scada_test::WriteFileBytes(
      folder + "names.txt",
      Utf8ToAnsi("[UA]\r\nx\r\n[1]\r\nНасос 1;кВт\r\nГоловний насос\r\n[/UA]\r\n"));
  TIniFile *ini = GetWindowsPropIni();
  ASSERT_NE(ini, nullptr);
  // No base folder yet, so loading stores the full sound path unchanged.
  ini->WriteString("Настройки", "SoundBaseFolder", "");

  // As a project file leaves them: stored, nothing applied yet.
  TTag *tag = plant.AddTag("T");
  auto *dir = plant.AddTag<TTagDir>("D");
  // Loading mode, so the setters only store the name file and sound path.
  const bool was = SetTreeLoading(true);
  tag->SetNameFromFile("names.txt");
  tag->SetSoundFile("D:\\Plant\\snd\\a.wav");
  dir->SetNameFromFile("names.txt");
  dir->SetSoundFile("D:\\Plant\\snd\\d.wav");
  SetTreeLoading(was);
  ASSERT_EQ(tag->GetName(), "T");
  // The base folder appears only after loading, and Init must still apply it.
  ini->WriteString("Настройки", "SoundBaseFolder", "D:\\Plant");

  tag->Init();
  EXPECT_TRUE(tag->Initialised());
  EXPECT_EQ(tag->GetName(), "Насос 1");
  EXPECT_EQ(tag->Dimension(), "кВт");
  EXPECT_EQ(tag->Comment(), "Головний насос");
  // The base folder is cut off the front of the stored path: "D:\Plant\snd\a.wav" becomes
  // "\snd\a.wav".
  EXPECT_EQ(tag->SoundFile(), "\\snd\\a.wav");
  std::vector<std::string> info;
  // Lines of Kind 1 report each applied field: the name under the old name, then the comment under
  // the new name.
  for (const auto &line : window.Lines())
    if (line.Kind == 1)
      info.push_back(line.Text);
  EXPECT_EQ(info, (std::vector<std::string>{"T.Name=Насос 1", "Насос 1.Comment=Головний насос"}));

  // An initialised tag keeps what it was given since.
  tag->SetName("Manual");
  // Once initialised, a second Init leaves the manual name alone.
  tag->Init();
  EXPECT_EQ(tag->GetName(), "Manual");

  // A directory takes the name only.
  dir->Init();
  EXPECT_EQ(dir->GetName(), "Насос 1");
  EXPECT_EQ(dir->SoundFile(), "\\snd\\d.wav");
  // The base folder is cleared again, so it does not reach other tests through the shared
  // settings.
  ini->WriteString("Настройки", "SoundBaseFolder", "");
}

// ------------------------------------------------------- project files
TEST(TagModel, GoldenRecordOfOneTag) {
  TTagPlant plant;
  auto *device = plant.AddDevice("Насос");
  TTag *tag = plant.AddTag("Тег1");
  tag->SetDataTypeSrc(DtWord);
  // Bound to the device, so the extra data below carries its path.
  tag->SetSource(device);
  tag->SetAddres(2);
  tag->SetK1(2); // switches to spSCALE
  tag->SetDimension("кПа");
  TMemoryStream stream;
  tag->SaveToStream(&stream);

  const std::string name = "\xD2\xE5\xE3\x31";     // Тег1 in windows-1251
  const std::string path = "\xCD\xE0\xF1\xEE\xF1"; // Насос
  const std::string kpa = "\xEA\xCF\xE0";          // кПа
  // The record opens with the class name, then lists the streamed properties in published order.
  // It skips others, such as Active, Quality and the object references, which travel in the extra
  // data.
  std::string expected = Str("TTag");
  expected += Prop(10, "Name", Str(name));
  expected += Prop(1, "ID", I32(tag->GetID()));
  expected += Prop(1, "Addres", I32(2));
  expected += Prop(4, "ValueTime", F64(0));
  expected += Prop(4, "Value", F64(0));
  expected += Prop(3, "DataTypeSrc", I32(DtWord));
  // DataType keeps its default even though DataTypeSrc was changed.
  expected += Prop(3, "DataType", I32(DtSmallInt));
  expected += Prop(4, "ValueSrc", F64(0));
  expected += Prop(1, "BitMask", I32(-1));
  expected += Prop(3, "ScaleProc", I32(spSCALE));
  expected += Prop(4, "K1", F64(2));
  expected += Prop(4, "K2", F64(0));
  expected += Prop(3, "Enabled", I32(1));
  expected += Prop(3, "Archived", I32(1));
  expected += Prop(4, "ArchivatePeriod", F64(0));
  expected += Prop(4, "ArchivateTrashHold", F64(0));
  expected += Prop(4, "ArchivateTrashHoldRate", F64(0));
  expected += Prop(3, "Alarm", I32(0));
  expected += Prop(10, "Dimension", Str(kpa));
  expected += Prop(10, "Comment", Str(""));
  expected += Prop(3, "TagType", I32(0));
  expected += Prop(10, "ValueFormat", Str(""));
  expected += Prop(4, "ValueMin", F64(0));
  expected += Prop(4, "ValueLow", F64(0));
  expected += Prop(4, "ValueHigh", F64(0));
  expected += Prop(4, "ValueMax", F64(0));
  expected += Prop(10, "SoundFile", Str(""));
  expected += Prop(3, "SecurityLevel", I32(0));
  expected += Prop(1, "ParentNameDepth", I32(0));
  expected += Prop(10, "BasicSymbol", Str(""));
  expected += Prop(4, "ArchivateTrashHold2", F64(0));
  expected += Prop(3, "ArchivateOnAnyChange", I32(0));
  expected += Prop(4, "InternalValue", F64(0));
  expected += Prop(1, "MBSrvAddress", I32(-1));
  expected += Prop(10, "SourceProperty", Str(""));
  expected += Prop(4, "ValueStep", F64(0));
  expected += Prop(10, "NameFromFile", Str(""));
  expected += Prop(1, "SoundParentDeph", I32(0));
  expected += Prop(1, "SoundPlayCount", I32(1));
  expected += Prop(1, "SoundPlayPriority", I32(10));
  expected += Prop(10, "NameDoc", Str(""));
  expected += std::string("\0", 1) + Str(std::string("\0", 1)); // end of the properties
  expected += std::string("\0", 1) + Str("");                   // expanded, owner path
  expected += Str(path) + Str("") + I32(0) + I32(0) + I32(0);   // the tag's extra data
  expected += I32(0);                                           // no children
  // Compared byte for byte, so any change to the order, kind bytes or encoding of a property fails
  // here.
  EXPECT_EQ(stream.Bytes(), expected);
}

TEST(TagModel, ConfigurationRoundTripKeepsBindingsWithoutDecoding) {
  // The label class is registered, so loading can create the label from its stored class name.
  RegisterHWClass(&TAccociateLabel::StaticClass());
  TTagPlant plant;
  auto *device = plant.AddDevice<THWVirtualDevice>("V1");
  THWItem *labelItem = new TAccociateLabel("L1");
  ASSERT_GE(plant.System->GetAccocLabRoot()->AddChild(labelItem), 0);
  THWItem *dir = plant.AddFolder("Dir");
  TTag *t1 = plant.AddTag("T1", dir);
  t1->SetDataTypeSrc(DtWord);
  t1->SetSource(device);
  t1->SetAddres(3);
  t1->SetK1(2);
  t1->SetParentNameDepth(-1);
  t1->SetBasicSymbol("Level1");
  device->Memory()->SetQuality(Q_GOOD);
  // Raw 21 scaled by K1 = 2 gives 42.
  device->Memory()->SetWord(3, 21);
  ASSERT_EQ(t1->Value(), 42);
  // A stored time, so the loaded copy can be checked for keeping it.
  t1->SetValueTime(46100.25);
  TTag *t2 = plant.AddTag("T2");
  t2->SetSource(device);
  t2->SetSourceProperty("UpdateCount");
  TTag *t3 = plant.AddTag("T3");
  t3->SetAckTag(t1);
  t3->SetAccociateLabel(static_cast<TAccociateLabel *>(labelItem));
  t3->SetAccociateLabelAsComment(static_cast<TAccociateLabel *>(labelItem));

  TMemoryStream file;
  SaveProjectRecord(&file, plant.System.get());
  file.SetPosition(0);
  // Saved, rewound and loaded into a separate tree that root owns and destroys.
  std::unique_ptr<THWItem> root(LoadProjectRecord(&file, nullptr));
  auto *sys = dynamic_cast<TSystemDevice *>(root.get());
  ASSERT_NE(sys, nullptr);
  // Loading mode is switched off again once the load returns.
  EXPECT_FALSE(TreeLoading());
  auto *v1 = dynamic_cast<THWVirtualDevice *>(sys->GetHardwareRoot()->FindByPath("V1"));
  ASSERT_NE(v1, nullptr);
  THWItem *tags = sys->GetTagsRoot();
  auto *n1 = dynamic_cast<TTag *>(tags->FindByPath("Dir\\T1"));
  auto *n2 = dynamic_cast<TTag *>(tags->FindByPath("T2"));
  auto *n3 = dynamic_cast<TTag *>(tags->FindByPath("T3"));
  ASSERT_TRUE(n1 && n2 && n3);

  EXPECT_EQ(n1->Source(), v1);
  ASSERT_NE(n1->MemBlock(), nullptr);
  EXPECT_GE(n1->MemBlock()->TagList()->IndexOf(n1), 0);
  EXPECT_EQ(n1->Addres(), 3);
  EXPECT_EQ(n1->DataTypeSrc(), DtWord);
  EXPECT_EQ(n1->K1(), 2);
  EXPECT_EQ(n1->ScaleProc(), spSCALE);
  EXPECT_EQ(n1->ParentNameDepth(), -1);
  EXPECT_EQ(n1->BasicSymbol(), "Level1");
  // The ID is part of the record, so the loaded tag keeps it.
  EXPECT_EQ(n1->GetID(), t1->GetID());
  // Stored values come back as they were; nothing was decoded or stamped.
  EXPECT_EQ(n1->Value(), 42);
  EXPECT_EQ(n1->ValueSrc(), 21);
  EXPECT_EQ(n1->ValueTime(), 46100.25);
  EXPECT_EQ(n1->PrevValueTime(), 0);
  EXPECT_EQ(n1->PrevValueSrc(), 0);
  // Only the stored fields come back. Quality, previous values and the update count start fresh.
  EXPECT_EQ(n1->Quality(), Q_UNCERTAIN);
  EXPECT_EQ(n1->UpdateCount(), 0);

  EXPECT_EQ(n2->Source(), v1);
  EXPECT_EQ(n2->SourceProperty(), "UpdateCount");
  EXPECT_EQ(n2->Addres(), -1);
  // The property binding is resolved during the load, so the tag is already on v1's notify list.
  EXPECT_GE(v1->NotifyList().IndexOf(n2), 0);

  EXPECT_EQ(n3->AckTag(), n1);
  auto *l1 = sys->GetAccocLabRoot()->FindByPath("L1");
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(n3->AccociateLabel(), l1);
  EXPECT_EQ(n3->AccociateLabelAsComment(), l1);
  // The loaded tag has no NameFromAccociateLabel, as the original tag had none.
  EXPECT_EQ(n3->NameFromAccociateLabel(), nullptr);

  // The first value after the load keeps the stored time.
  SetCurrentSysRoot(sys);
  v1->Memory()->SetQuality(Q_GOOD);
  plant.Clock = 46200.0;
  v1->Memory()->SetWord(3, 22);
  EXPECT_EQ(n1->Value(), 44);
  // Raw 22 times 2 gives 44, yet the time stays the stored 46100.25, though the clock reads 46200.
  EXPECT_EQ(n1->ValueTime(), 46100.25);
  // The loaded tree is destroyed, and the plant's system device made current again, before the
  // plant's own teardown.
  root.reset();
  SetCurrentSysRoot(plant.System.get());
}

#include "TagModel_test.moc"
