// Value texts, label colours, comments, names by project and sounds through
// real associated labels, and the sound base folder.
#include "TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tagtest;

namespace {

// A label under the plant's labels root (the tree frees it, and the tags
// that refer to it drop their references on its deletion notice).
TAccociateLabel *AddLabel(TTagPlant &plant, const std::string &name) {
  THWItem *item = new TAccociateLabel(name);
  EXPECT_GE(plant.System->GetAccocLabRoot()->AddChild(item), 0);
  return static_cast<TAccociateLabel *>(item);
}

TAccocLabelItem *AddEntry(TAccociateLabel *label, double min, double max, const std::string &format,
                          TColor color = clNone, TColor font = clNone, int mask = -1) {
  TAccocLabelItem *item = label->AccociateList()->AddItem();
  item->SetMinValue(min);
  item->SetMaxValue(max);
  item->SetTextFormat(format);
  item->SetColor(color);
  item->SetFontColor(font);
  item->SetMask(mask);
  return item;
}

TEST(TagTexts, ValueTextsByType) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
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
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " " << c.Format);
    tag->SetDataType(c.Type);
    tag->SetValueFormat(c.Format);
    EXPECT_EQ(tag->FormatValueText(c.Value), c.Text);
  }
  EXPECT_NE(FormatDuration(42.0 / 86400), FormatDuration(60000));
  tag->SetDataType(DtString);
  EXPECT_EQ(tag->FormatValueText(5), tag->ValueString());
}

TEST(TagTexts, LabelTextsAndColours) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  tag->SetDataType(DtWord);
  tag->SetValueFormat("%d од.");
  TAccociateLabel *label = AddLabel(plant, "Стан");
  label->SetDefaultColor(clYellow);
  AddEntry(label, 1, 2, "Відкрито", 0x0000FF, clNone);
  AddEntry(label, 2, 3, "Закрито", clNone, clNavy);
  const TDateTime day = EncodeDateTime(2025, 12, 15, 0, 0, 0, 0);
  AddEntry(label, day, day + 1, "hh:nn");
  AddEntry(label, 4, 5, "біт %d", clGreen, clWhite, 4); // any value with bit 2 set
  tag->SetAccociateLabel(label);
  // The default text applies to comments only: value texts, colours and
  // font colours need a matched entry.
  label->SetDefaultTextFormat("немає");
  label->SetEnableDefaultText(true);

  struct TCase {
    double Value;
    std::string Text;
    TColor Color, FontColor; // for the defaults clWhite and clBlack
  } const cases[] = {
      {1, "Відкрито", 0x0000FF, clBlack}, // clNone font colour, none by default: the caller's
      {2, "Закрито", clYellow, clNavy},   // clNone colour: the label's DefaultColor
      {13, "біт 4", clGreen, clWhite},    // formatted from the masked number
      {0, "0 од.", clWhite, clBlack},     // no entry: the tag's own format
      {3, "3 од.", clWhite, clBlack},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(tag->FormatValueText(c.Value), c.Text);
    EXPECT_EQ(tag->GetLabelColor(clWhite, c.Value), c.Color);
    EXPECT_EQ(tag->GetLabelFontColor(clBlack, c.Value), c.FontColor);
  }
  // The tag's routines never move the label's own current state.
  label->SetValue(2);
  tag->FormatValueText(1);
  tag->GetLabelColor(clWhite, 13);
  EXPECT_EQ(label->Text(), "Закрито");
  EXPECT_EQ(label->ItemIndex(), 1);

  // A date-time tag formats the value with the matched entry's TextFormat.
  tag->SetDataType(DtDateTime);
  tag->SetValueFormat("yyyy.mm.dd");
  EXPECT_EQ(tag->FormatValueText(day + 0.5), "12:00");
  EXPECT_EQ(tag->FormatValueText(day + 1.5), "2025.12.16");

  // A string tag with a matched entry shows the label's text, else ValueString.
  tag->SetDataType(DtString);
  EXPECT_EQ(tag->FormatValueText(1), "Відкрито");
  EXPECT_EQ(tag->FormatValueText(0), tag->ValueString());

  // A deleted label is dropped by the tag.
  plant.Delete(label);
  EXPECT_EQ(tag->AccociateLabel(), nullptr);
  tag->SetDataType(DtWord);
  tag->SetValueFormat("%d од.");
  EXPECT_EQ(tag->FormatValueText(1), "1 од.");
  EXPECT_EQ(tag->GetLabelColor(clWhite, 1), clWhite);
}

TEST(TagTexts, CommentsFromACommentLabel) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  tag->SetComment("Клапан подачі");
  TAccociateLabel *comments = AddLabel(plant, "Коментарі");
  AddEntry(comments, 1, 2, "Аварія");
  AddEntry(comments, 2, 3, "Тиск %d бар");
  tag->SetAccociateLabelAsComment(comments);
  EXPECT_EQ(tag->GetCommentForValue(1), "Аварія");
  EXPECT_EQ(tag->GetCommentForValue(2), "Тиск 2 бар");
  EXPECT_EQ(tag->GetCommentForValue(0), "Клапан подачі");
  // With the default text, a value no entry holds takes it, formatted.
  comments->SetDefaultTextFormat("Норма (%d)");
  comments->SetEnableDefaultText(true);
  EXPECT_EQ(tag->GetCommentForValue(0), "Норма (0)");
  EXPECT_EQ(tag->GetCommentForValue(1), "Аварія");
  // GetComment asks for the tag's current value.
  tag->SetHistoryValue(Q_GOOD, 1, plant.Clock.load());
  EXPECT_EQ(tag->GetComment(), "Аварія");
  EXPECT_EQ(tag->Comment(), "Клапан подачі"); // the stored comment stays
  tag->SetAccociateLabelAsComment(nullptr);
  EXPECT_EQ(tag->GetComment(), "Клапан подачі");
}

// A reader in another thread takes the default-text decision from the same
// table as the text: the stored comment or the default text, never a blank.
TEST(TagTexts, CommentReadersWhileTheDefaultTextToggles) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  tag->SetComment("Клапан");
  TAccociateLabel *comments = AddLabel(plant, "Коментарі");
  comments->SetDefaultTextFormat("Норма");
  tag->SetAccociateLabelAsComment(comments);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string text = tag->GetCommentForValue(5);
        if (text != "Клапан" && text != "Норма")
          bad.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  while (reads.load() < 10)
    std::this_thread::yield();
  for (int round = 0; round < 2000; ++round)
    comments->SetEnableDefaultText(round % 2 == 0);
  stop.store(true);
  for (std::thread &t : readers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  tag->SetAccociateLabelAsComment(nullptr);
}

TEST(TagTexts, NamesByProjectID) {
  TTagPlant plant;
  THWItem *dir = new TTagDir("Цех");
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(dir), 0);
  TTag *tag = plant.AddTag("Tag", dir);
  tag->SetParentNameDepth(0);
  TAccociateLabel *names = AddLabel(plant, "Імена");
  AddEntry(names, 1, 2, "Насос А");
  AddEntry(names, 2, 10, "Pump %d");
  tag->SetNameFromAccociateLabel(names);
  struct TCase {
    int ProjectID;
    std::string Name;
  } const cases[] = {{1, "Насос А"}, {2, "Pump 2"}, {7, "Pump 7"}, {0, "Tag"}, {10, "Tag"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.ProjectID);
    plant.System->SetProjectID(c.ProjectID);
    EXPECT_EQ(tag->GetName(), c.Name);
    EXPECT_EQ(GetParentedName(tag), "Цех" + std::string(1, GetPathSeparator()) + c.Name);
    EXPECT_EQ(tag->THWItem::GetName(), "Tag"); // the stored name stays
  }
  // The default text never names a tag: only a matched entry does.
  names->SetDefaultTextFormat("Без імені");
  names->SetEnableDefaultText(true);
  plant.System->SetProjectID(0);
  EXPECT_EQ(tag->GetName(), "Tag");
  plant.System->SetProjectID(1);
  EXPECT_EQ(tag->GetName(), "Насос А");
  plant.Delete(names);
  EXPECT_EQ(tag->NameFromAccociateLabel(), nullptr);
  EXPECT_EQ(tag->GetName(), "Tag");
}

TEST(TagTexts, SoundsPriorityAndBaseFolder) {
  TTagPlant plant;
  TIniFile *ini = GetWindowsPropIni();
  ASSERT_NE(ini, nullptr);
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
  TAccociateLabel *label = AddLabel(plant, "Звуки");
  AddEntry(label, 1, 2, "x")->SetSoundFile("\\label.wav");
  AddEntry(label, 2, 3, "no sound");
  tag->SetAccociateLabel(label);
  tag->SetHistoryValue(Q_GOOD, 1, plant.Clock.load());
  TSoundPlayObject sounds(tag);
  sounds.BuildSoundList();
  EXPECT_EQ(sounds.SoundList(),
            (std::vector<std::string>{"\\far.wav", "\\near.wav", "\\own.wav", "\\label.wav"}));
  tag->SetSoundParentDeph(1);
  sounds.BuildSoundList();
  EXPECT_EQ(sounds.SoundList(),
            (std::vector<std::string>{"\\near.wav", "\\own.wav", "\\label.wav"}));
  tag->SetSoundParentDeph(-1);
  tag->SetSoundFile("");
  sounds.BuildSoundList();
  EXPECT_EQ(sounds.SoundList(), (std::vector<std::string>{"", "\\label.wav"}));
  // A matched entry without a sound, and a value no entry holds, add nothing.
  for (double value : {2.0, 0.0}) {
    tag->SetHistoryValue(Q_GOOD, value, plant.Clock.load());
    sounds.BuildSoundList();
    EXPECT_EQ(sounds.SoundList(), (std::vector<std::string>{""})) << value;
  }
  tag->SetAccociateLabel(nullptr);

  tag->SetSoundPlayPriority(0);
  EXPECT_EQ(tag->SoundPlayPriority(), 1);
  tag->SetSoundPlayPriority(25);
  EXPECT_EQ(tag->SoundPlayPriority(), 10);

  // With a base folder: stored without it ("\" and "/" alike), expanded as a "/" path.
  ini->WriteString("Настройки", "SoundBaseFolder", "D:\\Plant");
  tag->SetSoundFile("D:/Plant\\snd\\a.wav");
  EXPECT_EQ(tag->SoundFile(), "\\snd\\a.wav");
  EXPECT_EQ(ExpandSoundPath(tag->SoundFile()), "D:/Plant/snd/a.wav");
  EXPECT_EQ(ExpandSoundPath("b.wav"), "b.wav");
  ini->WriteString("Настройки", "SoundBaseFolder", "");
  EXPECT_EQ(ExpandSoundPath("\\b.wav"), "\\b.wav");
}

} // namespace
