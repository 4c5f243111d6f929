// The hint builder's template language on real tags of a virtual device in
// tag directories, with a real comment label and the system clock pinned:
// macros, paths, properties, the missing-tag mark and its report, variables,
// conditions, help levels, durations and the value history.
#include "../core/tags/TagTestPlant.h"

#include "support/TestComponent.h"

#include "hints/HintManager.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace tagtest;

namespace {

// Builds the tree Цех\Лінія\T and Цех\Лінія\U, plus Цех\W, on a 16-word virtual device. The words
// hold 5, 17 and 33. The component is bound to T, which carries a unit, a document name and a
// comment.
struct HintPlant {
  explicit HintPlant(char separator = '\\') {
    plant.System->SetPathSeparatorChar(separator);
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 16);
    MakeGood(*mem);
    shop = plant.AddTag<TTagDir>("Цех");
    line = plant.AddTag<TTagDir>("Лінія", shop);
    t = Bind("T", 0, line);
    u = Bind("U", 1, line);
    w = Bind("W", 2, shop);
    t->SetDimension("м");
    t->SetNameDoc("Рівень");
    t->SetComment("Коментар");
    Put(0, 5);
    Put(1, 17);
    Put(2, 33);
    form.setObjectName("Form1");
    comp = std::make_unique<TTestComponent>(&form);
    comp->setObjectName("Comp1");
    comp->SetTag(t);
  }
  // Binds a word tag at a word address of the virtual device.
  TTag *Bind(const std::string &name, int address, THWItem *parent) {
    TTag *tag = plant.AddTag(name, parent);
    tag->SetDataTypeSrc(DtWord);
    tag->SetDataType(DtWord);
    tag->SetSource(device);
    tag->SetAddres(address);
    return tag;
  }
  // Writes the word little-endian at byte offset address*2, so 17 at address 1 puts 0x11 and 0x00
  // at bytes 2 and 3, and then builds a TMemoryUpdate on the memory.
  void Put(int address, uint16_t v) {
    PutBytes(*mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate up(*mem);
  }
  // Adds a label with the items 2..3 "Два" and 7..8 "Сім" under the system's label root. As the
  // cases show, a value of 3 matches neither item.
  TAccociateLabel *CommentLabel() {
    THWItem *item = new TAccociateLabel("Коментарі");
    EXPECT_GE(plant.System->GetAccocLabRoot()->AddChild(item), 0);
    auto *label = static_cast<TAccociateLabel *>(item);
    for (auto [min, max, text] : {std::tuple{2.0, 3.0, "Два"}, std::tuple{7.0, 8.0, "Сім"}}) {
      TAccocLabelItem *item = label->AccociateList()->AddItem();
      item->SetMinValue(min);
      item->SetMaxValue(max);
      item->SetTextFormat(text);
    }
    return label;
  }
  // Sets the format on the component's hinter, or on the given one, and builds with a null tag and
  // a fresh info.
  std::string Build(const std::string &format, THinter *hinter = nullptr) {
    THinter *h = hinter ? hinter : comp->Hinter();
    h->SetHintFormat(QString::fromStdString(format));
    TTag *tag = nullptr;
    THintInfo info;
    return h->BuildHintText(tag, info);
  }
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  THWItem *shop, *line;
  TTag *t, *u, *w;
  TForm form;
  std::unique_ptr<TTestComponent> comp;
};

// A builder without a bound tag.
std::string BuildUnbound(const std::string &format) {
  TForm form;
  TTestComponent comp(&form);
  comp.Hinter()->SetHintFormat(QString::fromStdString(format));
  TTag *tag = nullptr;
  THintInfo info;
  return comp.Hinter()->BuildHintText(tag, info);
}

struct Case {
  const char *Format;
  const char *Expected;
};

TEST(HintBuilder, TagMacrosAndEdgeCases) {
  HintPlant p;
  p.t->SetAccociateLabelAsComment(p.CommentLabel());
  p.comp->setToolTip("Підказка");
  // Lines that start with "//" are dropped, while a later "//" stays. NAME_n climbs n levels from
  // the tag, and past the root it is empty. After a bad macro of a kind, such as NAME_x or
  // PROP.Nope, later ones of that kind stay unexpanded. A VAR without '=' defines nothing. "." is
  // the tag's folder and ".." goes up a level. PROP names ignore case. Trailing blanks and line
  // ends are trimmed.
  const Case cases[] = {
      {"<TAG_NAME>: <TAG_VALUE> <TAG_DIM>", "T: 5 м"},
      {"<TAG_PARENTED_NAME>|<TAG_FULL_NAME>|<TAG_FOLDER>", "Лінія\\T|Цех\\Лінія\\T|Цех\\Лінія"},
      {"// never shown\r\nA // stays\r\n//x", "A // stays"},
      {"<NAME_0>/<NAME_1>/<NAME_2>/<NAME_9>.", "T/Лінія/Цех/."},
      {"<NAME_x>|<NAME_1>", "|<NAME_1>"},
      {"<VAR X=<TAG_VALUE>>\r<X>!<X>", "5!5"},
      {"<VAR A=1>\r<VAR B<A>>\r<VAR C= c >[<A>][<C>][<B>]", "[1][ c ][<B>]"},
      {"<VALUE_FROM_TAG .\\U>,<VALUE_FROM_TAG ..\\U>,<VALUE_FROM_TAG ..\\..\\W>", "17,17,33"},
      {"<VALUE_FROM_TAG  Цех\\W >|<VALUE0_FROM_TAG Цех\\Лінія\\U>", "33|17"},
      {"<PROP.Value>|<PROP.vALUE>|<PROP.Dimension>|<PROP.\\U.Value>", "5|5|м|17"},
      {"<PROP.Nope>|<PROP.Value>", "|<PROP.Value>"},
      {"<LANG>|<HINT>", "RU|Підказка"},
      {"<TAG_COMMENT_FOR_VALUE_2>|<TAG_COMMENT_FOR_VALUE_3>|<TAG_COMMENT_FOR_VALUE_7>", "Два||Сім"},
      {"<TAG_COMMENT_FOR_VALUE_z>|<TAG_COMMENT_FOR_VALUE_2>", "|<TAG_COMMENT_FOR_VALUE_2>"},
      {"<TAG_NAMEDOC> <TAG_VALUE0> <TRAND_VALUE>.", "Рівень 5 ."},
      {"a <L1>b</L1> <L2>c</L2>", "a b c"},
      {"text \t\r\r  ", "text"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p.Build(c.Format), c.Expected) << c.Format;
}

// With '.' as the separator, the full and parented names are joined with dots.
TEST(HintBuilder, PathsFollowTheSeparator) {
  HintPlant p('.');
  EXPECT_EQ(p.Build("<TAG_FULL_NAME>|<TAG_PARENTED_NAME>"), "Цех.Лінія.T|Лінія.T");
  // The prefixes stay backslashes; the rest is joined with the separator.
  EXPECT_EQ(p.Build("<VALUE_FROM_TAG .\\U>,<VALUE_FROM_TAG ..\\..\\W>"), "17,33");
  EXPECT_EQ(p.Build("<PROP.\\U.Value>"), "17");
}

// A missing tag becomes an escaped mark in markup colours. It is silent at run time; the PROP form
// shows its path as ".\Nope.Value", followed by a line break.
TEST(HintBuilder, MissingTagsAreMarkedAndReportedOnlyInDesign) {
  HintPlant p;
  const std::string mark = "<bgcolor=#000080><color=#00ffff><b>&lt;VALUE_FROM_TAG Nope&gt;</b>"
                           "</color></bgcolor>";
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.Build("<VALUE_FROM_TAG Nope>"), mark);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(p.Build("<PROP.\\Nope.Value>x"),
            "<bgcolor=#000080><color=#00ffff><b>&lt;PROP .\\Nope.Value&gt;</b></color></bgcolor>\rx");

  // Only a component in design mode reports the missing tag, naming the hinter's full path.
  p.comp->SetDesigning(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.Build("<VALUE_FROM_TAG Nope>"), mark);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("'Nope' тег не найден. Компонент Form1.Comp1.Hinter"), std::string::npos) << err;
}

// Without a tag every tag macro gives an empty string, and PROP and NAME_1 stay as written. An
// absolute VALUE_FROM_TAG still reads W, 33.
TEST(HintBuilder, WithoutATagTheTagMacrosGo) {
  HintPlant p;
  EXPECT_EQ(BuildUnbound("<TAG_NAME>: <TAG_VALUE> <TAG_DIM>"), ":");
  EXPECT_EQ(BuildUnbound("<TAG_NAME><TAG_PARENTED_NAME><TAG_FULL_NAME><TRAND_VALUE><TAG_COMMENT>"
                         "<TAG_VALUE><TAG_VALUE0><TAG_FOLDER><TAG_NAMEDOC><TAG_DURATION>"
                         "<HISTORY_LIST>|<PROP.Value>|<VALUE_FROM_TAG Цех\\W>"),
            "|<PROP.Value>|33");
  EXPECT_EQ(BuildUnbound("<NAME_1>"), "<NAME_1>");
}

// Forces trend mode with the value 7 before every build.
class TTrendHinter : public THinter {
public:
  using THinter::THinter;
  std::string BuildHintText(TTag *&ATag, THintInfo &HintInfo) override {
    SetTrandMode(true, 7);
    return THinter::BuildHintText(ATag, HintInfo);
  }
};

TEST(HintBuilder, TrendModeSpeaksOfTheValueUnderTheMouse) {
  HintPlant p;
  p.t->SetAccociateLabelAsComment(p.CommentLabel());
  TTrendHinter trend(p.comp.get());
  // In trend mode TRAND_VALUE is 7, the comment comes from the label item for 7, and TAG_VALUE is
  // left as written. Outside it TRAND_VALUE is empty and the comment is the tag's own.
  EXPECT_EQ(p.Build("<TRAND_VALUE>|<TAG_COMMENT>|<TAG_VALUE>", &trend), "7|Сім|<TAG_VALUE>");
  EXPECT_EQ(p.Build("<TRAND_VALUE>|<TAG_COMMENT>|<TAG_VALUE>"), "|Коментар|5");
}

// Four values arrive a minute apart, and the repeated AddHistory with the same text adds nothing.
// Capacity 3 keeps 20, 30 and 40, while TAG_VALUE0 shows the current 40 in every entry. Each entry
// lasts until the next one, one minute, and the last lasts until the clock, 5 s later.
TEST(HintBuilder, HistoryInBothSorts) {
  for (THistorySort sort : {H_ASCENDING, H_DESCENDING}) {
    HintPlant p;
    THinter *h = p.comp->Hinter();
    h->SetHistoryCapacity(3);
    h->SetHistorySort(sort);
    h->SetHistoryFormat("<TAG_VALUE>/<TAG_VALUE0> <TAG_DURATION>");
    // The clock counts in days, so one minute is 1/1440.
    const double minute = 1.0 / 1440;
    const double start = p.plant.Clock.load();
    for (int i = 1; i <= 4; ++i) {
      p.plant.Clock = start + i * minute;
      p.Put(0, static_cast<uint16_t>(10 * i));
      h->AddHistory(p.t);
      h->AddHistory(p.t); // the same text adds nothing
    }
    p.plant.Clock = start + 4 * minute + 5.0 / 86400;
    const std::string list = p.Build("<HISTORY_LIST>");
    if (sort == H_ASCENDING)
      EXPECT_EQ(list, "20/40 1хв 0сек\r30/40 1хв 0сек\r40/40 5сек");
    else
      EXPECT_EQ(list, "40/40 5сек\r30/40 1хв 0сек\r20/40 1хв 0сек");
    EXPECT_EQ(p.Build("<TAG_DURATION>"), "5сек");
  }
}

// Both sides are compared as numbers when both parse, otherwise as text, case-sensitively, so "10"
// < "a" and "B" < "a". An operator such as "=<" is not known, and "2=<3" takes the ELSE branch.
// Line breaks right around THEN and ELSE are dropped. A block without THEN, or a condition without
// an operator, is left as written; in the second case the later blocks are left too.
TEST(HintBuilder, Conditions) {
  std::string blocks22;
  for (int i = 0; i < 22; ++i)
    blocks22 += "<IF>1=1<THEN>x<END_IF>";
  const Case cases[] = {
      {"<IF>abc=abc<THEN>Y<ELSE>N<END_IF>", "Y"},
      {"<IF> 10 < 9 <THEN>Y<ELSE>N<END_IF>", "N"},   // numbers
      {"<IF>10<a<THEN>Y<ELSE>N<END_IF>", "Y"},       // texts
      {"<IF>B<a<THEN>Y<ELSE>N<END_IF>", "Y"},        // ordinal, with case
      {"<IF>2.5=2.50<THEN>Y<ELSE>N<END_IF>", "Y"},
      {"<IF>2=3<THEN>Y<ELSE>N<END_IF>", "N"},
      {"<IF>2<>3<THEN>Y<ELSE>N<END_IF>", "Y"},
      {"<IF>2>3<THEN>Y<ELSE>N<END_IF>", "N"},
      {"<IF>3>=3<THEN>Y<ELSE>N<END_IF>", "Y"},
      {"<IF>2<3<THEN>Y<ELSE>N<END_IF>", "Y"},
      {"<IF>4<=3<THEN>Y<ELSE>N<END_IF>", "N"},
      {"<IF>2=<3<THEN>Y<ELSE>N<END_IF>", "N"},       // no such operator
      {"<IF>1=2<THEN>A<END_IF>-<IF>1=1<THEN>B<ELSE>C<END_IF>", "-B"},
      {"<IF>1=1<THEN>\rA\r<ELSE>\rB\r<END_IF>\rtail", "A\rtail"},
      {"<IF>1=2<THEN>\rA\r<ELSE>\rB\r<END_IF>\rtail", "B\rtail"},
      {"<IF>1=1 Y<END_IF>", "<IF>1=1 Y<END_IF>"},    // no THEN
      {"<IF>abc<THEN>Y<END_IF>|<IF>1=1<THEN>Z<END_IF>", "<IF>abc<THEN>Y<END_IF>|<IF>1=1<THEN>Z<END_IF>"},
  };
  HintPlant p;
  for (const Case &c : cases)
    EXPECT_EQ(BuildUnbound(c.Format), c.Expected) << c.Format;
  // Only 21 blocks are evaluated and the 22nd stays as written.
  EXPECT_EQ(BuildUnbound(blocks22), std::string(21, 'x') + "<IF>1=1<THEN>x<END_IF>");
  // Conditions come after every value.
  EXPECT_EQ(p.Build("<IF><TAG_VALUE>>4<THEN>high<ELSE>low<END_IF>"), "high");
}

TEST(HintBuilder, HelpLevels) {
  HintPlant p;
  // HintLevel1 and HintLevel2 are globals; they are set back to true at the end so that later
  // tests see both levels.
  HintLevel2 = false;
  EXPECT_EQ(BuildUnbound("a<L2>b</L2>c"), "ac");
  // Without its end marker a block runs to the last character, which stays:
  // the line end that closes every line.
  EXPECT_EQ(BuildUnbound("a<L1>b</L1>c<L2>d"), "abc");
  EXPECT_EQ(BuildUnbound("a<L2>b\rc"), "a");
  HintLevel1 = false;
  EXPECT_EQ(BuildUnbound("a<L1>b</L1>c"), "ac");
  HintLevel1 = HintLevel2 = true;
  EXPECT_EQ(BuildUnbound("a<L1>b</L1>c<L2>d</L2>"), "abcd");
}

// Durations are in days. 90 minutes give "1год 30хв", 75 s give "1хв 15сек" and 26 hours stay in
// hours. 42001 days give an empty text.
TEST(HintBuilder, FormatDuration) {
  using HintManager::FormatDuration;
  const double hour = 1.0 / 24, minute = hour / 60, second = minute / 60;
  EXPECT_EQ(FormatDuration(90 * minute), "1год 30хв");
  EXPECT_EQ(FormatDuration(75 * second), "1хв 15сек");
  EXPECT_EQ(FormatDuration(26 * hour), "26год 0хв");
  EXPECT_EQ(FormatDuration(59 * second), "59сек");
  EXPECT_EQ(FormatDuration(42001), "");
  // Units from one rounded total: 2 h less a rounding error is 2 h.
  EXPECT_EQ(FormatDuration((46000.5 + 2 * hour) - 46000.5), "2год 0хв");
  EXPECT_EQ(FormatDuration(hour - 1e-12), "1год 0хв");
}

} // namespace
