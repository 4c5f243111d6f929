/*
 * Unit tests for TTextFormater. The parsing tests check how markup splits into runs (kind, text,
 * line start) and which runs become the value and the unit. The value tests check how SetValue and
 * FormatValue fill the value run for each data type, or throw EConvertError. The measuring tests
 * compare run rectangles from a DT_CALCRECT pass against QFontMetrics on an offscreen image.
 * Further tests cover the program-wide TTextFormatProperties, PlainTextToFormat escaping, and
 * seeded random markup and values that must keep the run-list invariants and leave the painter's
 * font as it was.
 */
#include "text/TextFormatUnit.h"

#include "gui/Graphics.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// One expected run: kind, text, whether it starts a line.
struct ExpectedRun {
  int kind;
  std::string text;
  bool newLine = false;
};

// One-line dump of all runs and both indexes, used in failure messages.
std::string Describe(const TTextFormater &f) {
  std::string s;
  for (int i = 0; i < f.Count(); ++i) {
    const TDrawItem *r = f.Items(i);
    s += "[" + std::to_string(r->Kind) + (r->NewLine ? " nl" : "") + " \"" + r->Text + "\"]";
  }
  return s + " value " + std::to_string(f.ValueIndex()) + " dim " +
         std::to_string(f.DimensionIndex());
}

void ExpectRuns(const TTextFormater &f, const std::vector<ExpectedRun> &runs,
                const std::string &what) {
  // The count is asserted first, so the loop below never indexes past the run list.
  ASSERT_EQ(f.Count(), static_cast<int>(runs.size())) << what << ": " << Describe(f);
  for (size_t i = 0; i < runs.size(); ++i) {
    const TDrawItem *r = f.Items(static_cast<int>(i));
    EXPECT_EQ(r->Kind, runs[i].kind) << what << " run " << i << ": " << Describe(f);
    EXPECT_EQ(r->Text, runs[i].text) << what << " run " << i << ": " << Describe(f);
    EXPECT_EQ(r->NewLine, runs[i].newLine) << what << " run " << i << ": " << Describe(f);
  }
}

// A painter on an offscreen image with a 10-point caption font.
struct Canvas {
  QImage image{400, 200, QImage::Format_RGB32};
  QPainter painter;
  explicit Canvas(int pointSize = 10, const char *family = "Arial") {
    image.fill(Qt::white);
    painter.begin(&image);
    painter.setFont(MakeFont(family, pointSize));
    painter.setPen(Qt::black);
  }
  // The metrics are built on the same image device as the painter, so sizes are in the same
  // resolution as the formatter's measurements.
  QFontMetrics Metrics(int pointSize, bool bold = false, const char *family = "Arial") {
    QFont f = MakeFont(family, pointSize);
    f.setBold(bold);
    return QFontMetrics(f, &image);
  }
  QRect Measure(TTextFormater &f, uint32_t flags = 0) {
    QRect r;
    // DT_CALCRECT makes Draw fill r with the layout's extent.
    f.Draw(r, painter, flags | DT_CALCRECT);
    return r;
  }
};

int TextWidth(QFontMetrics fm, const char *text) {
  return fm.size(Qt::TextShowMnemonic, QString::fromUtf8(text)).width();
}

// The height of one laid-out line (it may round differently from height()).
int LineHeight(QFontMetrics fm) {
  return fm.size(Qt::TextShowMnemonic, "W").height();
}

} // namespace

// ------------------------------------------------------------------ parsing

TEST(TextFormatParse, ConstructionAndAnEmptyFormatLeaveOneEmptyRun) {
  TTextFormater f;
  // A new formatter has one empty plain run, value index 0 and no unit run (-1).
  ExpectRuns(f, {{dkPlain, ""}}, "new");
  EXPECT_EQ(f.ValueIndex(), 0);
  EXPECT_EQ(f.DimensionIndex(), -1);
  f.SetFormat("x");
  f.SetFormat("");
  ExpectRuns(f, {{dkPlain, ""}}, "emptied");
  EXPECT_EQ(f.GetFormat(), "");
}

TEST(TextFormatParse, RunListsOfTheMarkup) {
  struct Case {
    const char *format;
    std::vector<ExpectedRun> runs;
    int valueIndex;
    int dimIndex;
  };
  // Parser rules shown here: "<<" is a literal "<". Only the exact spellings "<dim>" and "<Dim>"
  // make a unit run, though "<DIM>" still sets the unit index. The value index marks the last run
  // holding a pattern, and a "%" followed by "<" is no pattern.
  const Case cases[] = {
      // The unit two points smaller and not bold; nothing follows it.
      {"Level <b>%.1f</b> <dim>",
       {{dkPlain, "Level "}, {dkBoldOn, "%.1f"}, {dkBoldOff, " "}, {dkSizeStep, "<dim>"}},
       1,
       3},
      // Text after the unit goes into a +2 step of its own.
      {"<dim> x", {{dkPlain, ""}, {dkSizeStep, "<dim>"}, {dkSizeStep, " x"}}, 0, 1},
      {"<DIM> x", {{dkPlain, ""}, {dkPlain, "<DIM>"}, {dkPlain, " x"}}, 0, 1},
      {"<Dim> x", {{dkPlain, ""}, {dkSizeStep, "<Dim>"}, {dkPlain, " x"}}, 0, 1},
      // Other spellings are just unknown tags, dropped from the display.
      {"a<dIm>b", {{dkPlain, "a"}, {dkPlain, "b"}}, 0, -1},
      {"a<<b", {{dkPlain, "a<b"}}, 0, -1},
      {"<<<b>x<<", {{dkPlain, "<"}, {dkBoldOn, "x<"}}, 0, -1},
      {"50%", {{dkPlain, "50%"}}, 0, -1},
      {"100%%", {{dkPlain, "100%%"}}, 0, -1},
      // Only the first "%" counts.
      {"%%%d", {{dkPlain, "%%%d"}}, 0, -1},
      {"a%<b>%d", {{dkPlain, "a%"}, {dkBoldOn, "%d"}}, 1, -1},
      // The last marked run wins.
      {"<b>%d</b><i>%s",
       {{dkPlain, ""}, {dkBoldOn, "%d"}, {dkBoldOff, ""}, {dkItalicOn, "%s"}},
       3,
       -1},
      // Only the run of a text's last line can become the value run.
      {"x\r%d\ry", {{dkPlain, "x"}, {dkPlain, "%d", true}, {dkPlain, "y", true}}, 0, -1},
      {"V<m3>",
       {{dkPlain, "V"}, {dkPlain, "m"}, {dkSupOn, ""}, {dkPlain, "3"}, {dkSupOff, ""}},
       0,
       -1},
      {"V<М3> x",
       {{dkPlain, "V"}, {dkPlain, "м"}, {dkSupOn, ""}, {dkPlain, "3"}, {dkSupOff, " x"}},
       0,
       -1},
      {"A\rB", {{dkPlain, "A"}, {dkPlain, "B", true}}, 0, -1},
      {"A\r\rB", {{dkPlain, "A"}, {dkPlain, "\r", true}, {dkPlain, "B", true}}, 0, -1},
      {"A<b>x\ry", {{dkPlain, "A"}, {dkBoldOn, "x"}, {dkPlain, "y", true}}, 0, -1},
      {"A\r", {{dkPlain, "A"}, {dkPlain, "\r", true}}, 0, -1},
      {"<sup>1</sup><SUB>2</sub><i>3</I><u>4</u><sp>5</sp>",
       {{dkPlain, ""},
        {dkSupOn, "1"},
        {dkSupOff, ""},
        {dkSubOn, "2"},
        {dkSubOff, ""},
        {dkItalicOn, "3"},
        {dkItalicOff, ""},
        {dkUnderlineOn, "4"},
        {dkUnderlineOff, ""},
        {dkThinSpace, "5"},
        {dkThinSpace, ""}},
       0,
       -1},
      {"<f2>a<f-1>b<f>c<dm>d<frame>e",
       {{dkPlain, ""},
        {dkSizeStep, "a"},
        {dkSizeStep, "b"},
        {dkSizeStep, "c"},
        {dkSizeStep, "d"},
        {dkSizeStep, "e"}},
       0,
       -1},
      // An unterminated tag runs to the end.
      {"a<b", {{dkPlain, "a"}, {dkBoldOn, ""}}, 0, -1},
      {"a<xyz>b</>c", {{dkPlain, "a"}, {dkPlain, "b"}, {dkPlain, "c"}}, 0, -1},
  };
  for (const Case &c : cases) {
    TTextFormater f;
    f.SetFormat(c.format);
    ExpectRuns(f, c.runs, c.format);
    EXPECT_EQ(f.ValueIndex(), c.valueIndex) << c.format;
    EXPECT_EQ(f.DimensionIndex(), c.dimIndex) << c.format;
  }
}

TEST(TextFormatParse, TagNamesStepsAndMarks) {
  TTextFormater f;
  f.SetFormat("<B>%d</B><f2><f-1><dm><dim>");
  ASSERT_EQ(f.Count(), 7);
  EXPECT_EQ(f.Items(1)->TagName, "b");
  EXPECT_TRUE(f.Items(1)->HasValuePattern);
  EXPECT_EQ(f.Items(1)->Pattern, "%d");
  EXPECT_EQ(f.Items(2)->TagName, "/b");
  EXPECT_EQ(f.Items(3)->Size, 2);
  EXPECT_FALSE(f.Items(3)->NotBold);
  EXPECT_EQ(f.Items(4)->Size, -1);
  EXPECT_EQ(f.Items(5)->Size, -2);
  EXPECT_TRUE(f.Items(5)->NotBold);
  EXPECT_EQ(f.Items(6)->Size, -2);
  EXPECT_TRUE(f.Items(6)->NotBold);

  f.SetFormat("<Dim>");
  EXPECT_EQ(f.Items(1)->Size, 0);
  EXPECT_TRUE(f.Items(1)->NotBold);
  f.SetFormat("<dim>x");
  EXPECT_EQ(f.Items(2)->Size, 2);
  EXPECT_FALSE(f.Items(2)->NotBold);
}

TEST(TextFormatParse, FontAttributes) {
  struct Case {
    const char *format;
    bool colorSet, sizeSet, faceSet;
    TColor color;
    int size;
    const char *face;
  };
  const Case cases[] = {
      {"<font color=#0000FF size=14 face=\"Courier New\">", true, true, true, 0x0000FF, 14,
       "Courier New"},
      {"<FONT face=\"Times New Roman\" Color=$00FF00>", true, false, true, 0x00FF00, 0,
       "Times New Roman"},
      {"<font size=12>", false, true, false, clBlack, 12, ""},
      // Unreadable numbers read as 0; unknown names are ignored.
      {"<font color=red size=big weight=7>", true, true, false, 0, 0, ""},
      // An unclosed quote runs to the end.
      {"<font face=\"Liberation Sans>", false, false, true, clBlack, 0, "Liberation Sans"},
      {"<font>", false, false, false, clBlack, 0, ""},
  };
  for (const Case &c : cases) {
    TTextFormater f;
    // Appending x</font>y gives exactly three runs: the empty lead run, the font run "x" and the
    // closing run "y".
    f.SetFormat(std::string(c.format) + "x</font>y");
    ASSERT_EQ(f.Count(), 3) << c.format;
    const TDrawItem *r = f.Items(1);
    // Attribute names and values are case-insensitive, colours may start with # or $, and a quoted
    // face may contain a space.
    EXPECT_EQ(r->Kind, dkFontOn) << c.format;
    EXPECT_EQ(r->Text, "x") << c.format;
    EXPECT_EQ(r->ColorSet, c.colorSet) << c.format;
    EXPECT_EQ(r->SizeSet, c.sizeSet) << c.format;
    EXPECT_EQ(r->FaceSet, c.faceSet) << c.format;
    if (c.colorSet) {
      EXPECT_EQ(r->Color, c.color) << c.format;
    }
    EXPECT_EQ(r->Size, c.size) << c.format;
    EXPECT_EQ(r->Face, c.face) << c.format;
    EXPECT_EQ(f.Items(2)->Kind, dkFontOff) << c.format;
    EXPECT_EQ(f.Items(2)->TagName, "/font") << c.format;
  }
}

TEST(TextFormatParse, AnUnchangedFormatIsNotParsedAgain) {
  TTextFormater f;
  f.SetFormat("%d");
  f.FormatValue(TVariant(7), DtSmallInt);
  // The second SetFormat with the same string keeps the formatted "7"; a new parse would have
  // brought back "%d".
  f.SetFormat("%d");
  EXPECT_EQ(f.GetValueText(), "7");
}

// ---------------------------------------------------------------- values

TEST(TextFormatValue, LevelWithBoldValueAndUnit) {
  TTextFormater f;
  f.SetFormat("Level <b>%.1f</b> <dim>");
  const std::string dim = "m";
  // SetValue returns the value run. With a unit string given, the "<dim>" run's text becomes "m".
  TDrawItem *run = f.SetValue(&dim, TVariant(12.34), DtDouble);
  ASSERT_EQ(run, f.Items(1));
  ExpectRuns(f, {{dkPlain, "Level "}, {dkBoldOn, "12.3"}, {dkBoldOff, " "}, {dkSizeStep, "m"}},
             "bound");
  EXPECT_EQ(f.GetValueText(), "12.3");

  TTextFormater unbound;
  unbound.SetFormat("Level <b>%.1f</b> <dim>");
  // With no unit string the "<dim>" run keeps its markup text.
  unbound.SetValue(nullptr, TVariant(12.34), DtDouble);
  EXPECT_EQ(unbound.Items(3)->Text, "<dim>");
  EXPECT_EQ(unbound.GetValueText(), "12.3");
}

TEST(TextFormatValue, ArgumentByDataType) {
  struct Case {
    const char *pattern;
    TVariant value;
    TDataTypes type;
    const char *text;
  };
  const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  // Worked conversions: integer types wrap to their width, so 300 as a byte is 300 - 256 = 44, and
  // -1 as a word is 65535. 0x100000005 as LongInt keeps the low 32 bits, 5. NaN becomes 0. Halves
  // round to even, so 2.5 gives 2 and "12.5" gives 12. Some types always give empty text.
  const Case cases[] = {
      {"%d", TVariant(300.0), DtByte, "44"},
      {"%d", TVariant(300.0), DtBit, "44"},
      {"%d", TVariant(2.5), DtByte, "2"}, // halves go to the even neighbour
      {"%d", TVariant(3.5), DtByte, "4"},
      {"%d", TVariant(-1.0), DtWord, "65535"},
      {"%d", TVariant(65535.0), DtSmallInt, "-1"},
      {"%d", TVariant(-32769.0), DtSmallInt, "32767"},
      {"%d", TVariant(4294967295.0), DtDWord, "-1"},
      {"%d", TVariant(2147483648.0), DtLongInt, "-2147483648"},
      {"%d", TVariant(int64_t(0x100000005)), DtLongInt, "5"},
      {"%d", TVariant(std::nan("")), DtLongInt, "0"},
      {"%x", TVariant(255), DtWord, "FF"},
      {"%d", TVariant("12.5"), DtSmallInt, "12"},
      {"%.2f", TVariant(2.5), DtFloat, "2.50"},
      {"%g", TVariant(0.125), DtDouble, "0.125"},
      {"[%s]", TVariant("abc"), DtString, "[abc]"},
      {"%s", TVariant(1.5), DtString, "1.5"},
      {"yyyy.mm.dd hh:nn:ss", TVariant(moment), DtDateTime, "2024.03.05 14:07:09"},
      {"%d", TVariant(1.0), DtChar, ""},
      {"%d", TVariant(1.0), DtWordSwapBytes, ""},
      {"%d", TVariant(1.0), DtDateTimeBCD, ""},
      {"%d", TVariant(1.0), DtFloatSwapWords, ""},
      {"Level", TVariant(1.0), DtFloat, "Level"},
  };
  for (const Case &c : cases) {
    TTextFormater f;
    f.SetFormat(c.pattern);
    TDrawItem *run = f.FormatValue(c.value, c.type);
    ASSERT_NE(run, nullptr) << c.pattern;
    EXPECT_EQ(run->Text, c.text) << c.pattern << " type " << int(c.type);
    // The pattern is kept beside the text, so the run can be formatted again.
    EXPECT_EQ(run->Pattern, c.pattern);
  }
}

TEST(TextFormatValue, AMismatchedPatternRaisesAndLeavesTheTextFormat) {
  const struct {
    const char *pattern;
    TVariant value;
    TDataTypes type;
  } cases[] = {
      {"%d", TVariant(1.5), DtDouble},  {"%s", TVariant(1.5), DtFloat},
      {"%.1f", TVariant(1), DtWord},    {"%d %d", TVariant(1), DtWord},
      {"50%", TVariant(50.0), DtFloat}, {"%d", TVariant("abc"), DtWord},
  };
  for (const auto &c : cases) {
    TTextFormater f;
    f.SetFormat(c.pattern);
    // Each pattern and value pair is rejected: a wrong conversion letter, a second argument, a
    // lone trailing "%" or an unreadable string.
    EXPECT_THROW(f.FormatValue(c.value, c.type), EConvertError) << c.pattern;
    // The run still shows the markup as written, which is what the
    // component falls back to.
    EXPECT_EQ(f.GetValueText(), c.pattern);
  }
}

TEST(TextFormatValue, ValueTextReplacesTheValueRun) {
  TTextFormater f;
  f.SetFormat("a <b>%d</b>");
  f.SetValueText("own");
  EXPECT_EQ(f.Items(1)->Text, "own");
  EXPECT_EQ(f.GetValueText(), "own");
  // SetValueText replaces only the text; the pattern remains.
  EXPECT_EQ(f.Items(1)->Pattern, "%d");
}

// ------------------------------------------------------ global settings

TEST(TextFormatProperties, DefaultsSharedValuesAndStoredRule) {
  TTextFormatProperties *g = GetTextFormatProperties();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->SupSubSize(), 82);
  EXPECT_EQ(g->SupXoffset(), -1);
  EXPECT_EQ(g->SubXoffset(), -1);
  EXPECT_EQ(g->SupYoffset(), -2);
  EXPECT_EQ(g->SubYoffset(), 3);

  const TPropList *props = GetPropList(g);
  ASSERT_NE(props, nullptr);
  // The properties are listed in exactly this order: the size and then four offsets.
  ASSERT_EQ(props->Count(), 5);
  const char *order[] = {"SupSubSize", "SupXoffset", "SubXoffset", "SupYoffset", "SubYoffset"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(props->Props[i].Name, order[i]);
  const TPropInfo *size = props->Find("SupSubSize");
  EXPECT_TRUE(size->IsDefault(g));
  // The offsets have no declared default: always written.
  EXPECT_FALSE(props->Find("SubYoffset")->HasDefault);

  // Every instance shows the program-wide values; Assign copies SupSubSize.
  TTextFormatProperties other;
  other.SetSupSubSize(70);
  other.SetSubYoffset(5);
  // Setting a value on another instance changes the program-wide one.
  EXPECT_EQ(g->SupSubSize(), 70);
  EXPECT_FALSE(size->IsDefault(g));
  g->Assign(&other);
  EXPECT_EQ(g->SupSubSize(), 70);
  other.SetSupSubSize(82);
  other.SetSubYoffset(3);
  // Both values are set back to their starting values, so later tests see the global properties as
  // they began.
  EXPECT_TRUE(size->IsDefault(g));
}

TEST(TextFormatProperties, SupSubSizeScalesTheFontInIntegers) {
  struct Case {
    int percent, pointSize, expected;
  };
  // 10 * 82 / 100 = 8 (not 8.2 rounded to 8 by chance: 9 * 82 / 100 = 7).
  const Case cases[] = {{82, 10, 8}, {82, 9, 7}, {90, 10, 9}, {50, 12, 6}};
  for (const Case &c : cases) {
    GetTextFormatProperties()->SetSupSubSize(c.percent);
    Canvas canvas(c.pointSize);
    TTextFormater f;
    f.SetFormat("a<sup>WWW</sup>b<sub>WWW");
    canvas.Measure(f);
    QFontMetrics small = canvas.Metrics(c.expected);
    QSize want = small.size(Qt::TextShowMnemonic, "WWW");
    // The superscript run and the subscript run both use the scaled size.
    EXPECT_EQ(f.Items(1)->Rect.size(), want) << c.percent << "% of " << c.pointSize;
    EXPECT_EQ(f.Items(3)->Rect.size(), want) << c.percent << "% of " << c.pointSize;
  }
  // Restores the program-wide size for the tests that follow.
  GetTextFormatProperties()->SetSupSubSize(82);
}

// -------------------------------------------------------------- measuring

TEST(TextFormatMeasure, FontsOfTheLevelCaption) {
  Canvas canvas(10);
  TTextFormater f;
  f.SetFormat("Level <b>%.1f</b> <dim> after");
  const std::string dim = "mm";
  f.SetValue(&dim, TVariant(12.34), DtDouble);
  QRect all = canvas.Measure(f);
  // The runs use these fonts: "Level " at 10 points, the bold value at 10, the unit "mm" at 10 - 2
  // = 8, and " after" at 10 + 2 = 12.
  EXPECT_EQ(f.Items(0)->Rect.width(), TextWidth(canvas.Metrics(10), "Level "));
  EXPECT_EQ(f.Items(1)->Rect.width(), TextWidth(canvas.Metrics(10, true), "12.3"));
  EXPECT_EQ(f.Items(3)->Rect.width(), TextWidth(canvas.Metrics(8), "mm"));
  // After the unit the size is the start size + 2.
  EXPECT_EQ(f.Items(4)->Rect.width(), TextWidth(canvas.Metrics(12), " after"));
  EXPECT_EQ(f.Items(4)->Rect.height(), LineHeight(canvas.Metrics(12)));
  int sum = 0;
  for (int i = 0; i < f.Count(); ++i) {
    // Within a line each run starts where the previous one ended; the line is as wide as the runs'
    // sum.
    EXPECT_EQ(f.Items(i)->XInLine, sum);
    sum += f.Items(i)->Rect.width();
  }
  EXPECT_EQ(all.width(), sum);
  // The line is as high as its tallest run, the 12-point one.
  EXPECT_EQ(all.height(), LineHeight(canvas.Metrics(12)));
  // The unit is not bold even inside bold text.
  TTextFormater inBold;
  inBold.SetFormat("<b>%.0f <dim>");
  inBold.SetValue(&dim, TVariant(5.0), DtFloat);
  canvas.Measure(inBold);
  EXPECT_EQ(inBold.Items(2)->Rect.width(), TextWidth(canvas.Metrics(8), "mm"));
  EXPECT_NE(TextWidth(canvas.Metrics(8), "mm"), TextWidth(canvas.Metrics(8, true), "mm"));
  // The canvas keeps its font for the drawing pass.
  EXPECT_EQ(canvas.painter.font().pointSize(), 10);
  EXPECT_FALSE(canvas.painter.font().bold());
}

TEST(TextFormatMeasure, FontTagSizeAndTwoWordFace) {
  Canvas canvas(10);
  TTextFormater f;
  f.SetFormat("<font color=#0000FF size=14 face=\"Courier New\">iiii</font>iiii");
  canvas.Measure(f);
  // The two-word face really applies: the width differs from the same text at 14 points in Arial.
  EXPECT_EQ(f.Items(1)->Rect.width(), TextWidth(canvas.Metrics(14, false, "Courier New"), "iiii"));
  EXPECT_NE(f.Items(1)->Rect.width(), TextWidth(canvas.Metrics(14), "iiii"));
  EXPECT_EQ(f.Items(2)->Rect.width(), TextWidth(canvas.Metrics(10), "iiii"));
}

TEST(TextFormatMeasure, LinesAndTheEmptyLine) {
  Canvas canvas(10);
  const int h = LineHeight(canvas.Metrics(10));
  TTextFormater two, three;
  two.SetFormat("WWW\rW");
  three.SetFormat("WWW\r\rW");
  QRect r2 = canvas.Measure(two);
  QRect r3 = canvas.Measure(three);
  EXPECT_EQ(r2.height(), 2 * h);
  EXPECT_EQ(three.Items(1)->Rect.height(), h / 2);
  EXPECT_EQ(three.Items(1)->Rect.width(), 0);
  EXPECT_EQ(r3.height(), 2 * h + h / 2);
  EXPECT_EQ(r2.width(), TextWidth(canvas.Metrics(10), "WWW"));
  // LineWidth is the width of the run's own line, not of the whole text.
  EXPECT_EQ(two.Items(0)->LineWidth, r2.width());
  EXPECT_EQ(two.Items(1)->LineWidth, TextWidth(canvas.Metrics(10), "W"));
  EXPECT_EQ(two.Items(1)->LineNumber, 1);
  EXPECT_EQ(three.Items(2)->LineNumber, 2);
  EXPECT_EQ(two.Items(1)->XInLine, 0);
}

TEST(TextFormatMeasure, ThinSpaceAddsHalfASpace) {
  Canvas canvas(10);
  // Half a space, with integer division; a <sp> run with no text has only this width.
  const int half = canvas.Metrics(10).horizontalAdvance(' ') / 2;
  TTextFormater f;
  f.SetFormat("<sp>W<sp>");
  canvas.Measure(f);
  EXPECT_EQ(f.Items(1)->Rect.width(), TextWidth(canvas.Metrics(10), "W") + half);
  EXPECT_EQ(f.Items(2)->Rect.width(), half);
}

// ------------------------------------------------------------ safe texts

TEST(PlainTextToFormat, ServerTextsShowExactly) {
  struct Case {
    const char *plain, *format, *shown;
  };
  // PlainTextToFormat doubles each "%" and "<" and turns each CR, LF or CRLF into one space.
  // Formatting then collapses the doubles, so the text shows exactly as given.
  const Case cases[] = {
      {"50% of <b> %2F", "50%% of <<b> %%2F", "50% of <b> %2F"},
      {"http://h/a%2Fb?x=%D0%9F", "http://h/a%%2Fb?x=%%D0%%9F", "http://h/a%2Fb?x=%D0%9F"},
      {"<<dim>>", "<<<<dim>>", "<<dim>>"},
      {"a <font size=99>", "a <<font size=99>", "a <font size=99>"},
      {"100%", "100%%", "100%"},
      {"", "", ""},
      {"a\r\nb\rc\nd", "a b c d", "a b c d"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PlainTextToFormat(c.plain), c.format);
    // One run and an exact text for every data type, so no character can act as a pattern or a
    // tag.
    for (TDataTypes type : {DtFloat, DtByte, DtString, DtLongInt}) {
      TTextFormater f;
      f.SetFormat(PlainTextToFormat(c.plain));
      ASSERT_EQ(f.Count(), 1) << c.plain;
      ASSERT_NE(f.FormatValue(TVariant(50.0), type), nullptr);
      EXPECT_EQ(f.GetValueText(), c.shown) << c.plain;
    }
  }
}

// ----------------------------------------------------------- random input

namespace {

// Random markup from pieces that the parser reacts to, with stray bytes.
std::string RandomMarkup(std::mt19937 &rng) {
  static const char *const pieces[] = {
      "<",    ">",    "<<",   "/",      "%",     "%%",    "%d",    "%s",   "%.1f", "%*d",
      "%-5x", "%0:d", "%g",   "%e",     "%n",    "%m",    "%p",    "%u",   "\r",   "\n",
      "\r\n", "\"",   "=",    "#",      "$",     " ",     "b",     "i",    "u",    "sup",
      "sub",  "sp",   "font", " color", " size", " face", "dim",   "DIM",  "Dim",  "dm",
      "f",    "-",    "3",    "m3",     "м3",    "М",     "9999",  "0x7F", "yyyy", "hh:nn",
      "'",    "c",    "ddd",  "mmmm",   "zzz",   "am/pm", "Level", "\t",   "&",    "x"};
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> chance(0, 19);
  std::string s;
  // Between 0 and 24 pieces; about 1 piece in 20 is a random byte instead.
  for (int n = count(rng); n > 0; --n) {
    if (chance(rng) == 0)
      s.push_back(static_cast<char>(byte(rng)));
    else
      s += pieces[pick(rng)];
  }
  return s;
}

TVariant RandomValue(std::mt19937 &rng) {
  // Edge doubles: halves, values that wrap or overflow the integer types, infinities, NaN and the
  // smallest denormal.
  static const double doubles[] = {0.0,
                                   -0.5,
                                   2.5,
                                   300.0,
                                   -1.0,
                                   65535.0,
                                   1e300,
                                   -1e300,
                                   4294967296.5,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::denorm_min(),
                                   45000.75};
  std::uniform_int_distribution<int> which(0, 5);
  switch (which(rng)) {
  case 0:
    return TVariant(int64_t(std::uniform_int_distribution<int64_t>()(rng)));
  case 1:
    return TVariant("12.5");
  case 2:
    return TVariant("not a number");
  case 3:
    return TVariant(std::uniform_int_distribution<int>(0, 1)(rng) == 1);
  case 4:
    return TVariant::FromDate(std::uniform_real_distribution<double>(-1e6, 3e6)(rng));
  default:
    return TVariant(doubles[std::uniform_int_distribution<size_t>(0, std::size(doubles) - 1)(rng)]);
  }
}

} // namespace

TEST(TextFormatRandom, ParserFormatValueAndLayoutSurviveRandomMarkup) {
  // A fixed seed makes every run see the same inputs.
  std::mt19937 rng(20240513);
  Canvas canvas(10);
  const std::string dim = "m<b>%d";
  int formatted = 0, refused = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::string markup = RandomMarkup(rng);
    TTextFormater f;
    f.SetFormat(markup);
    ASSERT_GE(f.Count(), 1) << markup;
    // Invariants for any markup: at least one run, a value index inside the list, and a unit index
    // that is -1 or inside it.
    ASSERT_GE(f.ValueIndex(), 0);
    ASSERT_LT(f.ValueIndex(), f.Count());
    ASSERT_GE(f.DimensionIndex(), -1);
    ASSERT_LT(f.DimensionIndex(), f.Count());
    for (int k = 0; k < 3; ++k) {
      const TDataTypes type =
          static_cast<TDataTypes>(std::uniform_int_distribution<int>(0, DtFloatSwapWords)(rng));
      try {
        // The first call passes no unit string and the others pass one that contains markup and a
        // pattern. Only EConvertError is tolerated; any other exception fails the test.
        ASSERT_NE(f.SetValue(k == 0 ? nullptr : &dim, RandomValue(rng), type), nullptr);
        ++formatted;
      } catch (const EConvertError &) {
        ++refused;
      }
    }
    // Every 8th iteration measures and draws with mixed flags, and the painter's font must still
    // be 10 points afterwards.
    if (iteration % 8 == 0) {
      QRect r;
      f.Draw(r, canvas.painter, DT_CALCRECT | (iteration % 16 ? DT_NOPREFIX : DT_CENTER));
      QRect target(0, 0, 200, 100);
      f.Draw(target, canvas.painter, iteration % 3 ? DT_RIGHT : DT_NOPREFIX | DT_EXPANDTABS);
      ASSERT_EQ(canvas.painter.font().pointSize(), 10);
    }
  }
  // Both outcomes occur, so the loop really exercised the formatting.
  EXPECT_GT(formatted, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(TextFormatRandom, SafeTextOfAnyOneLineShowsItself) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> ch(1, 127);
  for (int iteration = 0; iteration < 5000; ++iteration) {
    std::string plain;
    for (int n = len(rng); n > 0; --n) {
      char c = static_cast<char>(ch(rng));
      // CR and LF would become spaces and the text would not come back unchanged, so they are
      // replaced by "%".
      if (c == '\r' || c == '\n')
        c = '%';
      plain.push_back(c);
    }
    TTextFormater f;
    f.SetFormat(PlainTextToFormat(plain));
    ASSERT_EQ(f.Count(), 1) << plain;
    f.FormatValue(TVariant(37.5), DtFloat);
    ASSERT_EQ(f.GetValueText(), plain);
  }
}
