// The check box on a virtual device's word tag: the shown state from bit 0,
// toggles writing the bit into the device image, grayed, uncertain and bad
// quality, the rights refusal, the ranges, the stored names, the box
// position in pixels for both alignments, and the linked command.
#include "support/WritePlant.h"

#include "RecordingHook.h"
#include "buttons/SCheckBox.h"
#include "base/SyncTimerUnit.h"
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "HWUtilsStreams.h"
#include "support/GaugePixels.h"

#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

using namespace writetest;
using scada_test::ColourBox;
using scada_test::CountColour;

namespace {

// Wraps a writetest Plant created with the given rights, and places one check box on its form with
// a fixed light-gray colour. Deliver cancels any pending sync-timer re-read of the box before it
// puts a word at address 1, so the shown state then comes from that delivered value alone.
// FloatTag binds a float tag at address 4 of the same device. The tests drive the box through Put,
// Toggle, mouse and key clicks. They read back Written, which returns only the values written
// since its previous call, so calling it alone before a step empties its record.
struct Box {
  explicit Box(int32_t rights = MayWrite) : p(rights) {
    box = new TScadaCheckBox(&p.form);
    box->move(10, 10);
    box->SetColor(0x00E0E0E0);
  }
  // The device delivers v, and the re-read of an earlier write is over.
  void Deliver(uint16_t v) {
    TSyncTimer::Cancel(box);
    p.Put(1, v);
  }
  Plant p;
  TScadaCheckBox *box;
};

TTag *FloatTag(Plant &p) {
  TTag *t = BindTag(p.plant, p.device, 4, DtFloat, DtFloat, "F");
  return t;
}

} // namespace

TEST(CheckBoxState, BitZeroOfTheValueWithAndWithoutInverted) {
  struct Case {
    float value;
    bool inverted;
    bool checked;
  };
  // Bit 0 of the value decides the state, and Inverted flips it: 7 is odd, so checked, and 6 is
  // even, so unchecked. 2.5 and 3.5 both come out unchecked, which fits rounding half to even (2
  // and 4); truncating 3.5 to 3 would give checked.
  const Case cases[] = {{6, false, false}, {7, false, true}, {2.5f, false, false},
                        {6, true, true},   {7, true, false}, {2.5f, true, true},
                        {3.5f, false, false}};
  for (const Case &c : cases) {
    Box b;
    TTag *f = FloatTag(b.p);
    b.box->SetInverted(c.inverted);
    b.box->SetTag(f);
    int clicks = 0;
    b.box->OnClick = [&] { ++clicks; };
    b.p.PutFloat(4, c.value);
    EXPECT_EQ(b.box->Checked(), c.checked) << c.value << " inverted " << c.inverted;
    // The state taken from the tag is never written back.
    EXPECT_TRUE(b.p.Written().empty());
  }
}

TEST(CheckBoxToggle, WritesBitZeroIntoTheDeviceImage) {
  Box b;
  // 6 has bit 0 clear, so the box starts unchecked.
  b.p.Put(1, 6);
  b.box->SetTag(b.p.tag);
  b.p.Show();
  EXPECT_FALSE(b.box->Checked());
  // Empties the write record, so only the click's own write is checked.
  b.p.Written();
  // Left-justified text puts the 13-pixel box at 114 - 2 - 13 = 99 in the default 114-pixel width,
  // so x 105 falls inside it.
  QTest::mouseClick(b.box, Qt::LeftButton, {}, QPoint(105, 8));
  EXPECT_TRUE(b.box->Checked());
  // Only bit 0 changes: 6 becomes 7, and the whole new word is written.
  EXPECT_EQ(b.p.mem->GetWord(1), 7);
  EXPECT_EQ(b.p.Written(), std::vector<int>{7});
  // A memory image: the device is read again before the tag is shown anew.
  EXPECT_TRUE(TSyncTimer::IsScheduled(b.box));
  // Cancels the scheduled re-read so that it does not run during the rest of the test.
  TSyncTimer::Cancel(b.box);
  // The space key toggles as a click does, clearing bit 0 again: 7 becomes 6.
  QTest::keyClick(b.box, Qt::Key_Space);
  EXPECT_FALSE(b.box->Checked());
  EXPECT_EQ(b.p.mem->GetWord(1), 6);
  EXPECT_EQ(b.p.Written(), std::vector<int>{6});
}

TEST(CheckBoxToggle, InvertedWritesTheClearedBit) {
  Box b;
  b.p.Put(1, 7);
  b.box->SetInverted(true);
  b.box->SetTag(b.p.tag);
  // Inverted shows 7, whose bit 0 is set, as unchecked; checking the box then writes the bit
  // cleared, so 7 becomes 6.
  EXPECT_FALSE(b.box->Checked());
  b.box->Toggle();
  EXPECT_TRUE(b.box->Checked());
  EXPECT_EQ(b.p.mem->GetWord(1), 6);
}

TEST(CheckBoxToggle, AllowGrayedStoresGrayWithoutAWrite) {
  Box b;
  b.p.Put(1, 6);
  b.box->SetTag(b.p.tag);
  b.box->SetAllowGrayed(true);
  b.p.Written();
  int clicks = 0;
  b.box->OnClick = [&] { ++clicks; };
  // With AllowGrayed, a toggle from unchecked goes to grayed first, and that state is kept only in
  // the box: there is no OnClick and no write.
  b.box->Toggle();
  EXPECT_EQ(b.box->State(), cbGrayed);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(b.p.Written().empty());
  // The next toggle goes from grayed to checked and writes 6 with bit 0 set, that is 7.
  b.box->Toggle();
  EXPECT_EQ(b.box->State(), cbChecked);
  EXPECT_EQ(b.p.Written(), std::vector<int>{7});
}

TEST(CheckBoxQuality, UncertainKeepsTheStateAndAToggleReturns) {
  // Each pass starts good and checked at 7, goes through bad quality, which draws the red cross
  // lines, and then settles on q.
  for (TTagQualities q : {Q_UNCERTAIN, Q_BAD}) {
    SCOPED_TRACE(q);
    Box b;
    b.box->SetShowError(seCrossLines);
    b.box->resize(60, 17);
    b.p.Put(1, 7);
    b.box->SetTag(b.p.tag);
    ASSERT_TRUE(b.box->Checked());
    b.p.Quality(Q_BAD);
    EXPECT_TRUE(b.box->ErrorState());
    const QImage bad = b.box->grab().toImage();
    // At bad quality the error drawing puts more than 20 red pixels on the 60 by 17 box.
    EXPECT_GT(CountColour(bad, clRed), 20);
    b.p.Quality(q);
    // Only bad quality counts as an error state, but both qualities keep the shown check.
    EXPECT_EQ(b.box->ErrorState(), q == Q_BAD);
    EXPECT_TRUE(b.box->Checked());
    b.p.Written();
    int clicks = 0;
    b.box->OnClick = [&] { ++clicks; };
    b.box->Toggle();
    // Nothing reached the tag, so the box shows the tag's state again,
    // after one click only.
    EXPECT_TRUE(b.p.Written().empty());
    EXPECT_TRUE(b.box->Checked());
    EXPECT_EQ(clicks, 1);
    // A disabled source takes the write whatever the quality.
    b.p.device->SetEnabled(false);
    b.box->Toggle();
    EXPECT_FALSE(b.box->Checked());
    // The write went through: bit 0 was cleared, so 7 became 6.
    EXPECT_EQ(b.p.mem->GetWord(1), 6);
  }
}

TEST(CheckBoxToggle, WithoutASourceTheStateReturns) {
  Box b;
  // A tag added to the plant without a device has no source, so the toggle is undone and the box
  // stays unchecked.
  TTag *free = b.p.plant.AddTag("Free");
  b.box->SetTag(free);
  b.box->Toggle();
  EXPECT_FALSE(b.box->Checked());
  // Unbound it is a plain check box.
  b.box->SetTag(nullptr);
  b.box->Toggle();
  EXPECT_TRUE(b.box->Checked());
}

TEST(CheckBoxRights, RefusalShowsTheMessageAndKeepsTheState) {
  // With MayNotWrite rights the plant refuses every write.
  Box b(MayNotWrite);
  b.p.Put(1, 6);
  b.box->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  // The recording hook captures the refusal message; the test expects exactly one line, with text,
  // while the state and the device stay unchanged.
  scada_test::TRecordingHook hook;
  QTest::mouseClick(b.box, Qt::LeftButton, {}, QPoint(105, 8));
  EXPECT_FALSE(b.box->Checked());
  EXPECT_TRUE(b.p.Written().empty());
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_FALSE(hook.Lines()[0].Text.empty());
}

namespace {

// Appends a range to the box's limit list with the given bounds and colours. The font colour
// defaults to clNone, which the ranges test shows leaves the font colour that an earlier range
// set.
TLimit2 *AddRange(TScadaCheckBox &box, float lo, float hi, TColor color, TColor font = clNone) {
  auto *item = static_cast<TLimit2 *>(box.Limits()->Add());
  item->SetLowLimit(lo);
  item->SetHighLimit(hi);
  item->SetColor(color);
  item->SetFontColor(font);
  return item;
}

} // namespace

TEST(CheckBoxRanges, EveryMatchAppliesTheLastWins) {
  Box b;
  b.box->SetTag(b.p.tag);
  TLimit2 *first = AddRange(*b.box, 0, 10, 0x0000FF, 0x00FF00);
  TLimit2 *second = AddRange(*b.box, 5, 10, 0xFF0000);
  second->SetEnabled(false);
  // At 7 both ranges, 0 to 10 and 5 to 10, match and are applied in order. The second's colour
  // replaces the first's, its clNone font keeps the first's green, its disabled flag disables the
  // box, and it becomes the current limit.
  b.p.Put(1, 7);
  EXPECT_EQ(b.box->Color(), 0xFF0000);
  EXPECT_EQ(b.box->FontColor(), 0x00FF00); // clNone keeps the first range's
  EXPECT_FALSE(b.box->isEnabled());
  EXPECT_EQ(b.box->CurrentLimit(), second);
  // At 3 only the first range matches, which restores its colour and enables the box again.
  b.p.Put(1, 3);
  EXPECT_EQ(b.box->Color(), 0x0000FF);
  EXPECT_TRUE(b.box->isEnabled());
  EXPECT_EQ(b.box->CurrentLimit(), first);
  // No match changes nothing.
  b.p.Put(1, 20);
  EXPECT_EQ(b.box->Color(), 0x0000FF);
  EXPECT_EQ(b.box->CurrentLimit(), nullptr);
}

TEST(CheckBoxRanges, TaglessRangeFollowsTheBoundTagNotAnotherRangesTag) {
  Box b;
  // The range's tag on a device of its own, whose quality can go alone.
  auto *other = b.p.plant.AddDevice<TImageDevice>("W");
  TMemory *mem = other->UseMemory(memWord, BO_LittleEndian, 4);
  MakeGood(*mem);
  TTag *aux = BindTag(b.p.plant, other, 0, DtWord, DtWord, "Aux2");
  auto put = [&](uint16_t v) {
    PutBytes(*mem, 0, {static_cast<uint8_t>(v), 0});
    TMemoryUpdate u(*mem);
  };
  b.p.Put(1, 1);
  put(50);
  b.box->SetTag(b.p.tag);
  // The first range tests its own tag aux; the second has no tag and so tests the bound tag.
  AddRange(*b.box, 40, 60, 0x00FF00)->SetTag(aux);
  AddRange(*b.box, 40, 60, 0x0000FF);
  // The notice of the range's tag: the tagless range tests the bound
  // tag's 1, not the notifying tag's 51.
  b.box->SetColor(0x111111);
  put(51);
  // aux at 51 lies in 40 to 60, but the bound tag's 1 does not, so the aux range is the only match
  // and its green shows.
  EXPECT_EQ(b.box->Color(), 0x00FF00);
  // A range tag that is not good matches nothing.
  b.box->SetColor(0x111111);
  // Bad quality on aux's own device affects only the range that uses aux.
  mem->SetQuality(Q_BAD);
  { TMemoryUpdate u(*mem); }
  b.box->RefreshFromTags();
  EXPECT_EQ(b.box->Color(), 0x111111);
  EXPECT_EQ(b.box->CurrentLimit(), nullptr);
  // Unbound, the tagless range never matches.
  b.box->SetTag(nullptr);
  // Had the tagless range a tag to test, 45 would fall inside 40 to 60.
  b.p.Put(1, 45);
  b.box->RefreshFromTags();
  EXPECT_EQ(b.box->Color(), 0x111111);
}

TEST(CheckBoxProperties, DefaultsOmittedAndLegacyCaption) {
  TScadaCheckBox box;
  EXPECT_EQ(box.size(), QSize(114, 17));
  EXPECT_EQ(box.Alignment(), SLabelEnums::taRightJustify);
  EXPECT_EQ(box.TextSpace(), 4);
  // Collects the streamed properties whose values differ from their defaults, which are the ones a
  // save writes.
  std::set<std::string> stored;
  for (const TPropInfo &p : GetPropList(&box)->Props)
    if (p.IsStreamed(&box) && !p.IsDefault(&box))
      stored.insert(p.Name);
  EXPECT_EQ(stored.count("Checked"), 0u);
  EXPECT_EQ(stored.count("TagName"), 0u);
  EXPECT_EQ(stored.count("TagID"), 0u);
  EXPECT_EQ(stored.count("Alignment"), 0u);
  // Caption is not a published property, but reading it under its legacy name sets the text
  // format.
  EXPECT_EQ(GetPropList(&box)->Find("Caption"), nullptr);
  EXPECT_TRUE(box.ReadLegacyProperty("Caption", QString("Насос")));
  EXPECT_EQ(box.TextFormat(), "Насос");
  // These legacy names are accepted; an unknown name answers false.
  for (const char *n : {"ParentShowHint", "State", "Value", "WordWrap"})
    EXPECT_TRUE(box.ReadLegacyProperty(n, 1)) << n;
  EXPECT_FALSE(box.ReadLegacyProperty("Other", 1));

  // A round trip: the non-default text space, alignment and left margin are written to a memory
  // stream and read back into a fresh box.
  box.SetTextSpace(6);
  box.SetAlignment(SLabelEnums::taLeftJustify);
  box.Margins()->SetLeft(2);
  TMemoryStream m;
  WriteProperties(&m, &box);
  TScadaCheckBox copy;
  TMemoryStream in(m.Bytes());
  ReadProperties(&in, &copy);
  EXPECT_EQ(copy.TextSpace(), 6);
  EXPECT_EQ(copy.Alignment(), SLabelEnums::taLeftJustify);
  EXPECT_EQ(copy.Margins()->Left(), 2);
}

TEST(CheckBoxPaint, BoxAtTheRightOrLeftEdgeCaptionBeside) {
  struct Case {
    SLabelEnums::TAlignment align;
    int boxLeft;
  };
  // Right-justified, the 13-pixel box ends 2 pixels from the 114-pixel right edge, so it starts at
  // 114 - 2 - 13 = 99; left-justified, it starts at 2.
  for (const Case &c : {Case{SLabelEnums::taRightJustify, 114 - 2 - 13},
                        Case{SLabelEnums::taLeftJustify, 2}}) {
    TScadaCheckBox box;
    box.SetColor(0x00C0C0C0);
    box.SetAlignment(c.align);
    const QImage empty = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect drawn = ColourBox(empty, 0x00C0C0C0, true);
    ASSERT_FALSE(drawn.isEmpty());
    // The drawn box must lie within its 13 columns, from boxLeft to boxLeft + 12.
    EXPECT_GE(drawn.left(), c.boxLeft) << c.align;
    EXPECT_LE(drawn.right(), c.boxLeft + 12) << c.align;
    box.SetTextFormat("Насос");
    box.SetFontColor(0x0000FF);
    const QImage withText = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect text = ColourBox(withText, 0x0000FF);
    ASSERT_FALSE(text.isEmpty());
    // The caption keeps more than 2 pixels clear of the box, on the side away from the edge.
    if (c.align == SLabelEnums::taRightJustify)
      EXPECT_LT(text.right(), c.boxLeft - 2);
    else
      EXPECT_GT(text.left(), c.boxLeft + 13 + 2);
    box.grab().save(QString("/tmp/w22-checkbox-%1.png").arg(c.align));
  }
}

TEST(CheckBoxPaint, ScreenshotOfEveryState) {
  TForm form;
  form.SetCreating(false);
  form.resize(140, 130);
  // Three boxes, 20 pixels apart, with AllowGrayed so that the grayed state can be set on them.
  const TCheckBoxState states[] = {cbUnchecked, cbChecked, cbGrayed};
  int y = 4;
  for (TCheckBoxState s : states) {
    auto *box = new TScadaCheckBox(&form);
    box->move(4, y);
    box->SetTextFormat("Насос " + std::to_string(int(s)));
    box->SetAllowGrayed(true);
    box->SetState(s);
    y += 20;
  }
  auto *disabled = new TScadaCheckBox(&form);
  disabled->move(4, y);
  disabled->SetTextFormat("Disabled");
  disabled->setEnabled(false);
  auto *bad = new TScadaCheckBox(&form);
  bad->move(4, y + 20);
  bad->SetShowError(seCrossLines);
  bad->SetTextFormat("No tag");
  auto *left = new TScadaCheckBox(&form);
  left->move(4, y + 40);
  left->SetAlignment(SLabelEnums::taLeftJustify);
  left->SetTextFormat("Left <b>bold</b>");
  left->SetChecked(true);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.grab().save("/tmp/w22-checkbox-states.png"));
}

TEST(CheckBoxTags, DestroyedWhileBoundThenTagsChangeAndGo) {
  Box b;
  b.box->SetTag(b.p.tag);
  // The range on aux makes the box a client of both tags; Loaded runs before the box is deleted.
  AddRange(*b.box, 0, 10, 0x0000FF)->SetTag(b.p.aux);
  b.box->Loaded();
  delete b.box;
  // After deletion neither tag has a client, so the later puts and tag deletions reach no freed
  // box.
  EXPECT_EQ(b.p.tag->ClientCount(), 0);
  EXPECT_EQ(b.p.aux->ClientCount(), 0);
  b.p.Put(1, 3);
  b.p.Put(2, 3);
  b.p.plant.Delete(b.p.aux);
  b.p.plant.Delete(b.p.tag);
}

TEST(CheckBoxTags, DeletedTagUnbindsKeepingTheNameAndID) {
  Box b;
  b.box->SetTag(b.p.tag);
  const int32_t id = b.box->TagID();
  const std::string name = GetParentedName(b.p.tag);
  // Deleting the bound tag clears the box's tag pointer but keeps its stored ID and parented name.
  b.p.plant.Delete(b.p.tag);
  EXPECT_EQ(b.box->Tag(), nullptr);
  EXPECT_EQ(b.box->TagID(), id);
  EXPECT_EQ(b.box->TagName(), name);
}

TEST(CheckBoxAction, TheCommandsTextStateAndCheckReachTheBox) {
  Box b;
  b.p.Put(1, 6);
  b.box->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  QAction action("&Pump");
  action.setCheckable(true);
  action.setEnabled(false);
  // Linking copies the command's text and its enabled state into the box.
  b.box->SetAction(&action);
  EXPECT_EQ(b.box->Action(), &action);
  EXPECT_EQ(b.box->TextFormat(), "&Pump");
  EXPECT_FALSE(b.box->isEnabled());
  EXPECT_TRUE(b.p.Written().empty()) << "both unchecked: nothing to write";
  action.setEnabled(true);
  EXPECT_TRUE(b.box->isEnabled());
  // Later changes to the command's text and visibility reach the box as they happen.
  action.setText("Fan");
  EXPECT_EQ(b.box->TextFormat(), "Fan");
  action.setVisible(false);
  EXPECT_FALSE(b.box->isVisible());
  action.setVisible(true);
  EXPECT_TRUE(b.box->isVisible());

  // Checking the command writes the bit as a toggle does.
  int clicks = 0, triggers = 0;
  b.box->OnClick = [&] { ++clicks; };
  QObject::connect(&action, &QAction::triggered, [&] { ++triggers; });
  action.setChecked(true);
  EXPECT_TRUE(b.box->Checked());
  EXPECT_EQ(b.p.Written(), std::vector<int>{7});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(triggers, 0) << "an assigned OnClick takes the click";
  TSyncTimer::Cancel(b.box);

  // Without OnClick the box's click triggers the command, whose check
  // follows the box without coming back to it.
  b.box->OnClick = nullptr;
  b.box->Toggle();
  EXPECT_FALSE(b.box->Checked());
  EXPECT_EQ(b.p.Written(), std::vector<int>{6});
  EXPECT_EQ(triggers, 1);
  EXPECT_FALSE(action.isChecked());
  TSyncTimer::Cancel(b.box);

  // A command the tag does not take leaves the box as the tag has it.
  b.p.Quality(Q_UNCERTAIN);
  action.setChecked(true);
  EXPECT_TRUE(b.p.Written().empty());
  EXPECT_FALSE(b.box->Checked());

  // An action that goes away unlinks the box.
  b.box->SetAction(nullptr);
  EXPECT_EQ(b.box->Action(), nullptr);
  {
    // The action is destroyed at the end of the block and the box drops its link, so the later
    // Toggle has no command to reach.
    QAction passing("Passing");
    b.box->SetAction(&passing);
  }
  EXPECT_EQ(b.box->Action(), nullptr);
  b.box->Toggle();
}

TEST(CheckBoxAction, ACheckedCommandLinkedToAnUncheckedBoxChecksIt) {
  Box b;
  b.p.Put(1, 6);
  b.box->SetTag(b.p.tag);
  b.p.Written();
  QAction action("On");
  action.setCheckable(true);
  action.setChecked(true);
  b.box->SetAction(&action);
  // Linking a command that is already checked checks the box, which writes 6 with bit 0 set, that
  // is 7.
  EXPECT_TRUE(b.box->Checked());
  EXPECT_EQ(b.p.Written(), std::vector<int>{7});
}
