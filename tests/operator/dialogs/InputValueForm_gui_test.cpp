// The value-entry dialog on tags of a virtual device: typed values reaching
// the tag, its device image and InternalValue; refusals shown in the dialog
// with the value shown again; label entries; the step buttons and their
// repeat; the keypad; the placement under the mouse; a tag that goes away;
// the change record. Also the pure pieces: scale divisions, prompt fitting.
#include "../core/tags/TagTestPlant.h"
#include "support/ModalScript.h"

#include "HWUtilsFiles.h"
#include "base/ScadaUtils.h"
#include "dialogs/InputValueFormUnit.h"
#include "dialogs/ValueEntryMath.h"
#include "dialogs/ValuePlacement.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEnums.h"
#include "items/HWUsers.h"
#include "rtl/IniFiles.h"
#include "tags/HWAccLab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tagtest;
using optest::TModalScript;

// ------------------------------------------------------------ pure pieces

TEST(ValueEntryScale, Divisions) {
  // nullopt means ScaleDivisions leaves the scale's own division count.
  struct Case {
    double low, high, step;
    std::optional<int> divisions;
  } const cases[] = {
      {0, 100, 0, 4},   // 10 steps; 100 / 5 and 100 / 4 whole, the smaller wins
      {0, 3, 1, 3},     // three steps
      {0, 0.3, 0, 3},   // 0.3 × 100 drifts to 30.000000000000004
      {0, 5, 2, 2},     // 2.5 steps round half to even
      {0, 7, 2, 4},     // 3.5 steps round half to even
      {0, 1, 5, std::nullopt}, // 0.2 steps: the scale keeps its own
      {0, 11, 0, std::nullopt}, // no n of 7..3 divides 11
      {0, 60, 0, 3},            // 60 / 3 whole, the smallest wins
  };
  for (const Case &c : cases)
    EXPECT_EQ(ScaleDivisions(c.low, c.high, c.step), c.divisions) << c.low << ".." << c.high;
  // A range of 1e-12 must still give an answer rather than loop.
  EXPECT_TRUE(ScaleDivisions(0, 1e-12, 0).has_value()) << "a tiny range ends";
}

namespace {

// Glyphs are size pixels wide and lines 2 × size high; the one-line measure
// counts the carriage return as a glyph.
QSize FakeMeasure(const QString &text, const TPromptFont &f, int width) {
  // Without wrap: width is glyphs × size and height is 2 × size, so "Short" at 12 measures 60 ×
  // 24. With wrap, each part takes at least one line and ceil(w / width) lines, so 15 glyphs at 6
  // in 100 pixels take 1 line.
  if (!f.WordWrap)
    return QSize(static_cast<int>(text.size()) * f.Size, 2 * f.Size);
  int lines = 0, widest = 0;
  for (const QString &part : text.split(QChar('\r'))) {
    const int w = static_cast<int>(part.size()) * f.Size;
    lines += std::max(1, (w + width - 1) / width);
    widest = std::max(widest, std::min(w, width));
  }
  return QSize(widest, lines * 2 * f.Size);
}

} // namespace

// Each name is fitted into 100 × 40, starting from 12-point bold without wrap and with '.' as the
// separator. "Short" is 60 × 24, fits, and is left alone. For "A.\rBBBBBBBB", 11 glyphs × 9 = 99
// fits, while 10 points would give 110. Hint is expected in every case where a break was put in.
TEST(ValueEntryPrompt, Fitting) {
  struct Case {
    const char *name;
    QString text;
    int size;
    bool bold, wrap, hint;
  } const cases[] = {
      {"Short", "Short", 12, true, false, false},
      // 11 glyphs with the break: fits at 9 points, still bold, one line.
      {"A.BBBBBBBB", "A.\rBBBBBBBB", 9, true, false, true},
      // Nothing fits on one line: at 6 points word wrap comes on at 12 bold,
      // shrinking starts again, bold goes at 8, and it ends at 6.
      {"Folder.VeryLongTagName", "Folder.\rVeryLongTagName", 6, false, true, true},
      // Without a separator the break goes in front.
      {"ABCDEFGHIJ", "\rABCDEFGHIJ", 9, true, false, true},
  };
  for (const Case &c : cases) {
    const TPromptFit fit =
        FitPrompt(QString::fromUtf8(c.name), QSize(100, 40), {12, true, false}, '.', FakeMeasure);
    EXPECT_EQ(fit.Text, c.text) << c.name;
    EXPECT_EQ(fit.Font.Size, c.size) << c.name;
    EXPECT_EQ(fit.Font.Bold, c.bold) << c.name;
    EXPECT_EQ(fit.Font.WordWrap, c.wrap) << c.name;
    EXPECT_EQ(fit.Hint, c.hint) << c.name;
  }
  // A hopeless name never goes below 5 points.
  const TPromptFit tiny =
      FitPrompt(QString(300, 'x'), QSize(10, 5), {12, true, false}, '.', FakeMeasure);
  EXPECT_GE(tiny.Font.Size, 5);
}

TEST(ValueEntryKeyPad, GeometryAndSign) {
  // For a 376-wide pad: buttons 88 × 66 at a pitch of 92 × 70 with a 4-pixel margin. Four rows
  // give 4 × 70 + 4 = 284, and button 15 sits in column 3, row 3.
  EXPECT_EQ(KeyPadButtonWidth(376), 88);
  EXPECT_EQ(KeyPadButtonHeight(376), 66);
  EXPECT_EQ(KeyPadHeight(376), 284);
  EXPECT_EQ(KeyPadButtonRect(376, 0), QRect(4, 4, 88, 66));
  EXPECT_EQ(KeyPadButtonRect(376, 15), QRect(3 * 92 + 4, 3 * 70 + 4, 88, 66));
  struct Case {
    const char *in, *out;
    bool moved;
  } const cases[] = {
      {"-5", "+5", false}, {"+5", "-5", false}, {"5", "-5", true},
      {"", "-", true},     {"5-1", "5-1", false},
  };
  for (const Case &c : cases) {
    bool moved = false;
    EXPECT_EQ(KeyPadToggleSign(c.in, moved), QString(c.out)) << c.in;
    EXPECT_EQ(moved, c.moved) << c.in;
  }
}

// --------------------------------------------------------------- the dialog

namespace {

// A word tag, "Клапан", at address 1 with the given range and step, and a control placed on a 100
// × 60 form to own the dialog. The destructor turns LogOperatorChanges back off because it is
// process-wide.
struct ValuePlant {
  ValuePlant(double low = 0, double high = 100, double step = 0) {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*mem);
    tag = BindTag(plant, device, 1, DtWord, DtWord, "Клапан");
    tag->SetValueLow(low);
    tag->SetValueHigh(high);
    tag->SetValueStep(step);
    form.SetCreating(false);
    form.resize(100, 60);
    control = new QWidget(&form);
  }
  ~ValuePlant() { LogOperatorChanges = false; }
  // Each entry covers value to value + 1 and shows text. The label replaces any earlier one and is
  // set on the tag.
  TAccociateLabel *AddLabel(const std::vector<std::pair<double, const char *>> &entries) {
    label = std::make_unique<TAccociateLabel>("Стан");
    for (const auto &[value, text] : entries) {
      TAccocLabelItem *item = label->AccociateList()->AddItem();
      item->SetMinValue(value);
      item->SetMaxValue(value + 1);
      item->SetTextFormat(text);
    }
    tag->SetAccociateLabel(label.get());
    return label.get();
  }
  std::unique_ptr<TAccociateLabel> label; // outlives the tags
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *tag;
  TForm form;
  QWidget *control;
};

// A failed cast is recorded by EXPECT_NE, and the null is still returned to the step.
TInputValueForm *Dialog(QWidget *w) {
  auto *d = qobject_cast<TInputValueForm *>(w);
  EXPECT_NE(d, nullptr);
  return d;
}

// Script step: replaces the edit's whole text with text and presses OK.
optest::TStep Type(const char *text) {
  return [text](QWidget *w) {
    TInputValueForm *d = Dialog(w);
    d->Edit->selectAll();
    QTest::keyClicks(d->Edit, QString::fromUtf8(text));
    QTest::mouseClick(d->OkButton, Qt::LeftButton);
  };
}

} // namespace

// Goes through EditTagValue. The value must reach the tag, word 1 of the image and InternalValue,
// and the write must leave records in the image.
TEST(ValueEntryDialog, ATypedValueReachesTheTag) {
  ValuePlant p;
  TModalScript script({Type("42")});
  EXPECT_TRUE(EditTagValue(p.tag, p.control)) << "through the components' seam";
  EXPECT_EQ(script.Played(), 1u);
  EXPECT_EQ(p.tag->Value(), 42);
  EXPECT_EQ(p.mem->GetWord(1), 42);
  EXPECT_EQ(p.tag->InternalValue(), 42);
  EXPECT_FALSE(DrainRecords(*p.mem).empty());
}

TEST(ValueEntryDialog, RefusalsShowTheValueAgainAndCancelWritesNothing) {
  struct Case {
    const char *typed, *refusal;
  } const cases[] = {
      {"1,5", " неприпустиме значення "},
      {"abc", " неприпустиме значення "},
      {"101", " вихід за межі "},
      {"-1", " вихід за межі "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    ValuePlant p;
    LogOperatorChanges = true;
    auto *history = AddSoftwareItem(p.plant, new THistoryDouble);
    // Earlier image records are drained so the check below sees only what the dialog wrote.
    DrainRecords(*p.mem);
    QString shownError, shownText;
    bool errorVisible = false;
    // Step 1 types the value and presses OK. A refusal keeps the dialog open, so step 2 reads the
    // error and the edit and then cancels.
    TModalScript script({Type(c.typed), [&](QWidget *w) {
                           TInputValueForm *d = Dialog(w);
                           errorVisible = d->ErrorLabel->isVisible();
                           shownError = d->ErrorLabel->text();
                           shownText = d->Edit->text();
                           QTest::mouseClick(d->CancelButton, Qt::LeftButton);
                         }});
    EXPECT_FALSE(InputTagValue(p.tag, p.control));
    EXPECT_EQ(script.Played(), 2u);
    EXPECT_TRUE(errorVisible);
    EXPECT_EQ(shownError, QString::fromUtf8(c.refusal));
    EXPECT_EQ(shownText, "0") << "the current value again";
    EXPECT_EQ(p.tag->Value(), 0);
    EXPECT_TRUE(DrainRecords(*p.mem).empty());
    EXPECT_TRUE(history->UserChanges.empty());
  }
}

TEST(ValueEntryDialog, AnEmptyRangeTakesAnyNumber) {
  // A 0..0 range hides the track-bar panel, and 5000 is accepted.
  ValuePlant p(0, 0);
  bool trackShown = true;
  TModalScript script({[&](QWidget *w) {
    trackShown = Dialog(w)->Panel2->isVisible();
    Type("5000")(w);
  }});
  EXPECT_TRUE(InputTagValue(p.tag, p.control));
  EXPECT_FALSE(trackShown);
  EXPECT_EQ(p.tag->Value(), 5000);
}

TEST(ValueEntryDialog, LabelEntriesWriteTheirOwnValue) {
  ValuePlant p(0, 0);
  // 3 and 7 share one text. Choosing index 1 must write 7, so the value comes from the entry and
  // not from a lookup by text.
  p.AddLabel({{3, "Пуск"}, {7, "Пуск"}, {9, "Стоп"}});
  bool combo = false, editShown = true;
  TModalScript script({[&](QWidget *w) {
    TInputValueForm *d = Dialog(w);
    combo = d->ScadaComboBox->isVisible();
    editShown = d->Edit->isVisible();
    d->ScadaComboBox->setCurrentIndex(1); // the second of two equal texts
    QTest::mouseClick(d->OkButton, Qt::LeftButton);
  }});
  EXPECT_TRUE(InputTagValue(p.tag, p.control));
  EXPECT_TRUE(combo);
  EXPECT_FALSE(editShown);
  EXPECT_EQ(p.tag->Value(), 7);
  EXPECT_EQ(p.mem->GetWord(1), 7) << "nothing but the dialog's own write";
}

TEST(ValueEntryDialog, ALabelWithoutEntriesGivesThePlainEdit) {
  ValuePlant p(0, 0);
  // A label with no entries leaves the dialog in plain-edit mode.
  p.AddLabel({});
  bool combo = true;
  TModalScript script({[&](QWidget *w) {
    combo = Dialog(w)->ComboMode();
    Type("12")(w);
  }});
  EXPECT_TRUE(InputTagValue(p.tag, p.control));
  EXPECT_FALSE(combo);
  EXPECT_EQ(p.tag->Value(), 12);
}

TEST(ValueEntryDialog, RefusedRightsOpenNoDialog) {
  ValuePlant p;
  auto *user = AddSoftwareItem(p.plant, new TUserObject("Оператор"));
  // Rights "8" are meant to refuse writing. If CheckRights still allows it, the test is skipped.
  user->SetRIGHTS("8"); // may not write an ordinary tag
  p.plant.System->SetCurrentUser(user, false);
  TModalScript script({});
  if (p.tag->CheckRights(false))
    GTEST_SKIP() << "no users database stand-in refuses here";
  EXPECT_FALSE(InputTagValue(p.tag, p.control));
  QTest::qWait(20);
  // An empty script must see no modal window and the tag stays 0.
  EXPECT_EQ(script.Unexpected, 0);
  EXPECT_EQ(p.tag->Value(), 0);
}

TEST(ValueEntryDialog, StepButtonsMoveTheSliderWithoutOnChange) {
  ValuePlant p(0, 100, 5);
  TInputValueForm d;
  // Set up and shown directly, not run modally, so the buttons can be driven while the dialog
  // stays open.
  d.Setup(p.tag, p.control, QPoint(200, 200));
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  int changes = 0;
  d.ValueTrackBar->OnChange = [&](QObject *) { ++changes; };
  QTest::mouseClick(d.RightButton, Qt::LeftButton);
  EXPECT_EQ(d.Edit->text(), "5");
  // The bar moves to 5 / step, rounded, without calling OnChange and without writing the tag.
  EXPECT_EQ(d.ValueTrackBar->value(),
            static_cast<int>(std::nearbyint(5 / d.ValueTrackBar->GetStep())));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(p.tag->Value(), 0) << "the dialog's buttons write nothing";
  // Outside the range nothing changes.
  d.Edit->setText("100");
  const int position = d.ValueTrackBar->value();
  QTest::mouseClick(d.RightButton, Qt::LeftButton);
  EXPECT_EQ(d.Edit->text(), "100");
  EXPECT_EQ(d.ValueTrackBar->value(), position);
  d.Edit->setText("0");
  QTest::mouseClick(d.LeftButton, Qt::LeftButton);
  EXPECT_EQ(d.Edit->text(), "0");
  // A held button repeats.
  QTest::mousePress(d.RightButton, Qt::LeftButton);
  // Holding the button must repeat up to at least 15 within 3 s. After release, at most one more
  // step may land in 120 ms.
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.Edit->text().toDouble() >= 15; }, 3000));
  QTest::mouseRelease(d.RightButton, Qt::LeftButton);
  const QString held = d.Edit->text();
  QTest::qWait(120);
  EXPECT_LE(d.Edit->text().toDouble(), held.toDouble() + 5) << "release stops the repeat";
}

TEST(ValueEntryDialog, ATagThatGoesAwayEndsTheDialog) {
  ValuePlant p;
  // The script deletes the tag while the dialog is modal; the dialog must then end with false.
  TModalScript script({[&](QWidget *) { p.plant.Delete(p.tag); }});
  EXPECT_FALSE(InputTagValue(p.tag, p.control));
  EXPECT_EQ(script.Played(), 1u);
}

TEST(ValueEntryDialog, TheThumbLiesUnderTheMouse) {
  for (double high : {100.0, 0.4}) {
    // Two ranges: 0..100 with step 0, and 0..0.4 with step 1, with the value at a quarter of each.
    // The thumb's centre must land within 1 pixel (Manhattan distance) of the mouse point.
    ValuePlant p(0, high, high < 1 ? 1 : 0);
    p.tag->SetValue(high / 4);
    TInputValueForm d;
    const QPoint mouse(400, 300);
    d.Setup(p.tag, p.control, mouse);
    const QPoint at = d.pos() + ThumbCentreIn(&d, d.ValueTrackBar);
    EXPECT_LE((at - mouse).manhattanLength(), 1) << high << " " << at.x() << "," << at.y();
  }
}

TEST(ValueEntryDialog, KeyPad) {
  ValuePlant p;
  TInputValueForm d;
  d.Setup(p.tag, p.control, QPoint(200, 200));
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  TKeyPad *pad = d.KeyPad;
  EXPECT_EQ(pad->Button(12)->text(), ".");
  EXPECT_EQ(pad->Button(3)->text(), QString::fromUtf8("\u2190"));
  d.Edit->setText("123");
  // Pad indexes used here: 1 "8", 3 backspace, 7 Del, 11 back to the bound text, 12 ".", 13 "0",
  // 14 sign, 15 accept.
  pad->BindEdit(d.Edit);
  d.Edit->selectAll();
  pad->KeyClick(1); // "8" replaces the selection
  EXPECT_EQ(d.Edit->text(), "8");
  EXPECT_EQ(d.Edit->cursorPosition(), 1);
  d.Edit->setText("1234");
  d.Edit->setSelection(1, 2); // "23"
  pad->KeyClick(13);          // "0"
  // "23" in "1234" is replaced by "0", giving "104" with the cursor after the inserted digit.
  EXPECT_EQ(d.Edit->text(), "104");
  EXPECT_EQ(d.Edit->cursorPosition(), 2) << "one after the selection's start";
  pad->KeyClick(12);
  EXPECT_EQ(d.Edit->text(), "10.4");
  d.Edit->setCursorPosition(0);
  pad->KeyClick(7); // Del
  EXPECT_EQ(d.Edit->text(), "0.4");
  d.Edit->setCursorPosition(3);
  // Backspace at position 3 of "0.4" removes the "4", giving "0.".
  pad->KeyClick(3); // backspace
  EXPECT_EQ(d.Edit->text(), "0.");
  pad->KeyClick(14);
  EXPECT_EQ(d.Edit->text(), "-0.");
  pad->KeyClick(14);
  EXPECT_EQ(d.Edit->text(), "+0.");
  pad->KeyClick(11);
  // BindEdit was called while the text was "123", so key 11 puts that back.
  EXPECT_EQ(d.Edit->text(), "123") << "the text it was bound with";
  bool accepted = false;
  QObject::connect(&d, &QDialog::accepted, [&] { accepted = true; });
  pad->KeyClick(15);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(d.Edit->text(), "123");
}

TEST(ValueEntryDialog, ShowNumpadIsKeptOnlyForControlsOnAForm) {
  TIniFile *ini = GetWindowsPropIni();
  ini->EraseSection("InputValueForm");
  ValuePlant p;
  int padHeight = 0, closedHeight = 0;
  // Opening the pad with More must add KeyPadHeight(376) = 284 to the dialog's height. Cancel then
  // ends the dialog.
  auto openPad = [&](QWidget *w) {
    TInputValueForm *d = Dialog(w);
    closedHeight = d->height();
    QTest::mouseClick(d->More, Qt::LeftButton);
    padHeight = d->height();
    QTest::mouseClick(d->CancelButton, Qt::LeftButton);
  };
  {
    TModalScript script({openPad});
    // With no owner control the shown pad is not saved. With a control on a form it is saved as
    // true and shown by the next dialog.
    EXPECT_FALSE(InputTagValue(p.tag, nullptr));
  }
  EXPECT_EQ(padHeight - closedHeight, 284);
  EXPECT_FALSE(ini->ValueExists("InputValueForm", "ShowNumpad")) << "no owner form";
  {
    TModalScript script({openPad});
    EXPECT_FALSE(InputTagValue(p.tag, p.control));
  }
  EXPECT_TRUE(ini->ReadBool("InputValueForm", "ShowNumpad", false));
  // The next dialog from a form opens with the keypad shown.
  bool shown = false;
  {
    TModalScript script({[&](QWidget *w) {
      shown = Dialog(w)->KeyPad->isVisible();
      Dialog(w)->reject();
    }});
    InputTagValue(p.tag, p.control);
  }
  EXPECT_TRUE(shown);
  ini->EraseSection("InputValueForm");
}

TEST(ValueEntryDialog, OperatorChangesAreRecordedAfterTheWrite) {
  struct Case {
    bool on;
    const char *typed;
    size_t records;
  } const cases[] = {{true, "42", 1}, {false, "42", 0}, {true, "0", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.on ? "on " : "off ") + c.typed);
    ValuePlant p;
    auto *history = AddSoftwareItem(p.plant, new THistoryDouble);
    auto *user = AddSoftwareItem(p.plant, new TUserObject("O'Brien"));
    user->SetRIGHTS("2");
    p.plant.System->SetCurrentUser(user, false);
    LogOperatorChanges = c.on;
    TModalScript script({Type(c.typed)});
    EXPECT_TRUE(InputTagValue(p.tag, p.control));
    ASSERT_EQ(history->UserChanges.size(), c.records);
    if (c.records) {
      const TUserChangeRow &row = history->UserChanges[0];
      EXPECT_EQ(row.ID, p.tag->GetID());
      EXPECT_EQ(row.Prev, 0);
      EXPECT_EQ(row.Value, 42);
      EXPECT_EQ(row.ValueText, p.tag->FormatValueText(42));
      EXPECT_EQ(row.UserName, "O'Brien");
      EXPECT_FALSE(row.HostName.empty());
      // The record is checked only after the value is already 42.
      EXPECT_EQ(p.tag->Value(), 42) << "the write came first";
    }
  }
}

// A write the tag refuses without raising (no writer for the source type)
// is neither accepted nor recorded.
TEST(ValueEntryDialog, ARefusedWriteIsNeitherAcceptedNorRecorded) {
  ValuePlant p;
  auto *history = AddSoftwareItem(p.plant, new THistoryDouble);
  // There is no writer for this source type, so the write is refused without an exception. The
  // dialog returns false, and nothing reaches the tag, the image or the history.
  p.tag->SetDataTypeSrc(DtWordSwapBytes);
  LogOperatorChanges = true;
  TModalScript script({Type("42")});
  EXPECT_FALSE(InputTagValue(p.tag, p.control));
  EXPECT_TRUE(history->UserChanges.empty());
  EXPECT_EQ(p.tag->Value(), 0);
  EXPECT_EQ(p.mem->GetWord(1), 0);
}

TEST(ValueEntryDialog, Pictures) {
  // Pictures for a look: the track-bar mode with the keypad, the label mode
  // and a long name that wraps.
  ValuePlant p(0, 100, 0);
  p.tag->SetDimension("м³/год");
  // Value 37 on 0..100 puts the bar at position 37. The keypad opens under the bevel at 376 × 284.
  p.tag->SetValue(37);
  {
    TInputValueForm d;
    d.Setup(p.tag, p.control, QPoint(300, 200));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.grab().save("/tmp/x27-input-track.png");
    // The bar lies along its scale, the thumb at the tag's value from the left.
    EXPECT_EQ(d.ValueTrackBar->Orientation(), trHorizontal);
    EXPECT_EQ(d.ValueTrackBar->value(), 37);
    d.MoreClick();
    EXPECT_EQ(d.KeyPad->geometry(), QRect(0, d.Bevel1Top, 376, 284));
    d.grab().save("/tmp/x27-input-keypad.png");
  }
  // A second plant with a two-entry label and a long underscore name, for the label-mode picture
  // with a wrapped prompt.
  ValuePlant q(0, 0);
  q.AddLabel({{0, "Зупинено"}, {1, "Працює"}});
  TTag *folder = q.tag;
  folder->SetName("Дуже_довга_назва_тега_насосної_станції_другого_підйому");
  TInputValueForm d;
  d.Setup(q.tag, q.control, QPoint(300, 200));
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  d.grab().save("/tmp/x27-input-label.png");
}
