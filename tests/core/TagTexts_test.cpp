// Value texts, label colours and comments, sounds and the sound base folder.
#include "TagTestPlant.h"

#include "HWTagDirs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "IniFiles.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

// A label that answers one fixed evaluation for values from 1 up.
class TLabelDouble : public TAccociateLabel {
public:
  // Holds one fixed evaluation under the label name "L"; the evaluation is moved in, so the
  // caller's copy is left unspecified.
  explicit TLabelDouble(TLabelEvaluation e) : TAccociateLabel("L"), FE(std::move(e)) {}
  // Values of 1 and above get the stored entry unchanged. Lower values get a fresh, unmatched
  // evaluation whose text depends on EnableDefaultText: the default phrase when it is on, an empty
  // string when it is off. For example, Evaluate(0.5) with default text off yields an empty Text,
  // which is what lets the tag fall back to its own formatting or comment.
  TLabelEvaluation Evaluate(double value) const override {
    if (value >= 1)
      return FE;
    TLabelEvaluation none;
    none.Text = EnableDefaultText() ? "за замовчуванням" : "";
    return none;
  }

private:
  TLabelEvaluation FE;
};

// Builds a matched evaluation at index 0. Format and sound default to empty strings, so an entry
// built without them carries no text format and no sound file.
TLabelEvaluation Entry(const std::string &text, TColor color, TColor font,
                       const std::string &format = {}, const std::string &sound = {}) {
  TLabelEvaluation e;
  e.Index = 0;
  e.Matched = true;
  e.Text = text;
  e.Color = color;
  e.FontColor = font;
  e.TextFormat = format;
  e.SoundFile = sound;
  return e;
}

TEST(TagTexts, ValueTextsByType) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  // Each row gives the type and format set on the tag, the value passed in, and the exact text
  // FormatValueText must return. The two swapped-order types expect an empty text even with an
  // integer format.
  struct TCase {
    TDataTypes Type;
    std::string Format;
    double Value;
    std::string Text;
  } const cases[] = {
      {DtFloat, "%.2f", 3.14159, "3.14"},
      {DtWord, "%.2f", 3, "%.2f"}, // an integer for a real conversion: the format itself
      {DtWord, "%d", 41.6, "42"},
      {DtDouble, "", 0.1 + 0.2, "0.3"},
      {DtWord, "", 7, "7"},
      {DtDateTime, "yyyy.mm.dd", EncodeDateTime(2025, 12, 15, 0, 0, 0, 0), "2025.12.15"},
      {DtDateTime, "", 42.0 / 86400, FormatDuration(42.0 / 86400)},
      {DtDateTime, "", 60000, FormatDuration(60000)},
      {DtDWordSwapWords, "%d", 5, ""},
      {DtSmallIntSwapBytes, "%d", 5, ""},
  };
  // All rows reuse one tag, and every row sets both type and format, so no row inherits settings
  // from the row before it.
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " " << c.Format);
    tag->SetDataType(c.Type);
    tag->SetValueFormat(c.Format);
    EXPECT_EQ(tag->FormatValueText(c.Value), c.Text);
  }
  // Without this check, the two duration rows would still pass if FormatDuration returned the same
  // text for any value. 42.0 / 86400 is 42 seconds when a date-time counts in days.
  EXPECT_NE(FormatDuration(42.0 / 86400), FormatDuration(60000));
  tag->SetDataType(DtString);
  // For a string tag, the number passed in does not matter; the text must equal the tag's own
  // stored string.
  EXPECT_EQ(tag->FormatValueText(5), tag->ValueString());
}

TEST(TagTexts, LabelTextsColoursAndComments) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  tag->SetDataType(DtWord);
  TLabelDouble label(Entry("Відкрито", 0x0000FF, clNone, "hh:nn"));
  tag->SetAccociateLabel(&label);
  // A value of 1 is matched by the label, so its text wins. A value of 0 is unmatched with empty
  // text, so the word value is formatted plainly.
  EXPECT_EQ(tag->FormatValueText(1), "Відкрито");
  EXPECT_EQ(tag->FormatValueText(0), "0");
  EXPECT_EQ(tag->GetLabelColor(clWhite, 1), 0x0000FF);
  EXPECT_EQ(tag->GetLabelFontColor(clBlack, 1), clBlack); // clNone: the caller's default
  EXPECT_EQ(tag->GetLabelColor(clWhite, 0), clWhite);
  // As a date-time, 1.5 is one day and a half. The entry's "hh:nn" format shows only the time of
  // day, so the result is noon.
  tag->SetDataType(DtDateTime);
  EXPECT_EQ(tag->FormatValueText(1.5), "12:00"); // the entry's TextFormat
  tag->SetAccociateLabel(nullptr);

  tag->SetComment("Клапан подачі");
  TLabelDouble comment(Entry("Аварія", clNone, clNone));
  // The same label class now serves as a comment source. A matched value gives the label text. An
  // unmatched value with empty text falls back to the tag's comment. Once default text is enabled,
  // the label's default phrase replaces that fallback.
  tag->SetAccociateLabelAsComment(&comment);
  EXPECT_EQ(tag->GetCommentForValue(1), "Аварія");
  EXPECT_EQ(tag->GetCommentForValue(0), "Клапан подачі");
  comment.SetEnableDefaultText(true);
  EXPECT_EQ(tag->GetCommentForValue(0), "за замовчуванням");
  tag->SetAccociateLabelAsComment(nullptr);
}

TEST(TagTexts, SoundsPriorityAndBaseFolder) {
  TTagPlant plant;
  TIniFile *ini = GetWindowsPropIni();
  ASSERT_NE(ini, nullptr);
  // The settings file is shared, so the base folder is emptied first; otherwise paths written
  // below could be stored with a prefix stripped. It is emptied again at the end.
  ini->WriteString("Настройки", "SoundBaseFolder", "");
  THWItem *outer = new TTagDir("Цех");
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(outer), 0);
  THWItem *inner = new TTagDir("Насосна");
  ASSERT_GE(outer->AddChild(inner), 0);
  static_cast<TTagDir *>(outer)->SetSoundFile("\\far.wav");
  static_cast<TTagDir *>(inner)->SetSoundFile("\\near.wav");
  TTag *tag = plant.AddTag("T", inner);
  tag->SetSoundFile("\\own.wav");
  tag->SetParentNameDepth(1);
  TLabelDouble label(Entry("x", clNone, clNone, {}, "\\label.wav"));
  tag->SetAccociateLabel(&label);
  tag->SetValueAs(1, nullptr, false);
  TSoundPlayObject sounds(tag);
  sounds.BuildSoundList();
  // With the default depth, the list runs from the outermost folder's sound, through the nearer
  // folder and the tag's own sound, to the label's sound for the current value.
  EXPECT_EQ(sounds.SoundList(),
            (std::vector<std::string>{"\\far.wav", "\\near.wav", "\\own.wav", "\\label.wav"}));
  // A depth of 1 keeps only the nearest folder above the tag.
  tag->SetSoundParentDeph(1);
  sounds.BuildSoundList();
  EXPECT_EQ(sounds.SoundList(),
            (std::vector<std::string>{"\\near.wav", "\\own.wav", "\\label.wav"}));
  tag->SetSoundParentDeph(-1);
  tag->SetSoundFile("");
  sounds.BuildSoundList();
  // With depth -1 no folder sound is listed. The tag's empty sound file still takes a slot, as an
  // empty string ahead of the label's sound.
  EXPECT_EQ(sounds.SoundList(), (std::vector<std::string>{"", "\\label.wav"}));
  tag->SetAccociateLabel(nullptr);

  tag->SetSoundPlayPriority(0);
  // Priorities are clamped into 1..10: a setting of 0 reads back as 1, and 25 reads back as 10.
  EXPECT_EQ(tag->SoundPlayPriority(), 1);
  tag->SetSoundPlayPriority(25);
  EXPECT_EQ(tag->SoundPlayPriority(), 10);

  // With a base folder: stored without it ("\" and "/" alike), expanded as a "/" path.
  ini->WriteString("Настройки", "SoundBaseFolder", "D:\\Plant");
  // The base folder is written with backslashes, while the file mixes a forward slash with
  // backslashes. The prefix must still be recognised and stripped, leaving the path relative to
  // the base.
  tag->SetSoundFile("D:/Plant\\snd\\a.wav");
  EXPECT_EQ(tag->SoundFile(), "\\snd\\a.wav");
  EXPECT_EQ(ExpandSoundPath(tag->SoundFile()), "D:/Plant/snd/a.wav");
  // A name without a leading separator is not treated as relative to the base, so it comes back
  // unchanged.
  EXPECT_EQ(ExpandSoundPath("b.wav"), "b.wav");
  ini->WriteString("Настройки", "SoundBaseFolder", "");
  EXPECT_EQ(ExpandSoundPath("\\b.wav"), "\\b.wav");
}

} // namespace
