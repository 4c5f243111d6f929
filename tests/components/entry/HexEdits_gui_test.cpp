// The number field: texts of values and values of texts in every base and
// type, the keys each base takes, the clipboard and delete candidates through
// keys and the edit's menu, the range applied when a value is committed, and
// conversion errors shown instead of leaving the handler.
#include "entry/HexEdits.h"

#include "DialogAnswer.h"
#include "rtl/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each table row gets a fresh edit, so text or settings left by one row cannot carry into the
// next.
std::unique_ptr<THexEdit> Edit(TEditBase base, TValueTypes type) {
  auto e = std::make_unique<THexEdit>();
  e->SetNumBase(base);
  e->SetValueType(type);
  return e;
}

// Matches an action by its text with the accelerator ampersand removed, so "&Paste" matches
// "Paste"; returns nullptr when no action matches, which the first Paste lookup asserts against
// before the others use it.
QAction *MenuAction(QMenu &menu, const QString &textWithoutAmpersand) {
  for (QAction *a : menu.actions())
    if (QString(a->text()).remove('&') == textWithoutAmpersand)
      return a;
  return nullptr;
}

} // namespace

// Before any value is set the field shows "00"; SetValue(0) then reformats it to eight hex digits,
// the width of the default long-int type.
TEST(HexEditText, StartsAsTwoZerosThenLongInt) {
  THexEdit e;
  EXPECT_EQ(e.text(), "00");
  EXPECT_EQ(e.ValueType(), vtLongInt);
  EXPECT_EQ(e.NumBase(), ebHex);
  e.SetValue(0);
  EXPECT_EQ(e.text(), "00000000");
}

// The rows pin the width each type keeps: a hex byte of 0x1234 shows only "34", while a decimal
// byte keeps 16 bits, so 70000 shows 70000 - 65536 = 4464 and -1 shows 65535.
TEST(HexEditText, ValueToTextTable) {
  struct Case {
    TEditBase base;
    TValueTypes type;
    int32_t value;
    const char *text;
  } const cases[] = {
      {ebHex, vtByte, 255, "FF"},
      {ebHex, vtByte, 0x1234, "34"},
      {ebHex, vtWord, 4660, "1234"},
      {ebHex, vtLongInt, 0, "00000000"},
      {ebHex, vtSmallInt, -1, "FFFFFFFF"},
      {ebHex, vtSmallInt, 0x7FFF, "7FFF"},
      {ebHex, vtCardinal, -1, "FFFFFFFF"},
      {ebHex, vtFloat, 77, "0"},
      {ebDec, vtByte, 70000, "4464"},
      {ebDec, vtByte, -1, "65535"},
      {ebDec, vtSmallInt, 65535, "-1"},
      {ebDec, vtWord, -2, "65534"},
      {ebDec, vtLongInt, -5, "-5"},
      {ebDec, vtFloat, 12, "12"},
      {ebBin, vtLongInt, 5, "101"},
      {ebBin, vtLongInt, 0, "0"},
      {ebOct, vtLongInt, 8, "10"},
      {ebOct, vtLongInt, -1, "37777777777"},
      {ebBin, vtByte, -2, "11111111111111111111111111111110"},
  };
  // The streamed base, type and value name the failing row.
  for (const Case &c : cases) {
    auto e = Edit(c.base, c.type);
    EXPECT_EQ(e->ValueToText(c.value), c.text) << c.base << " " << c.type << " " << c.value;
  }
}

// An empty text or a lone sign reads as zero; hex "100000001" reads as 1 because only the low 32
// bits survive, and octal 37777777777 is 2^32 - 1, read back as -1.
TEST(HexEditText, TextToValueTable) {
  struct Case {
    TEditBase base;
    const char *text;
    int32_t value;
  } const cases[] = {
      {ebHex, "", 0},          {ebHex, "+", 0},
      {ebDec, "-", 0},         {ebHex, "FF", 255},
      {ebHex, "FFFFFFFF", -1}, {ebHex, "100000001", 1},
      {ebDec, "-17", -17},     {ebOct, "17", 15},
      {ebBin, "101", 5},       {ebOct, "37777777777", -1},
  };
  for (const Case &c : cases) {
    auto e = Edit(c.base, vtLongInt);
    EXPECT_EQ(e->TextToValue(c.text), c.value) << c.base << " " << c.text;
  }
  // A minus after a digit is not a decimal number, so TextToValue throws EConvertError instead of
  // returning a value.
  auto dec = Edit(ebDec, vtLongInt);
  EXPECT_THROW(dec->TextToValue("1-2"), EConvertError);
}

// SetNumBase rereads the shown text in the old base before showing it in the new one: "1F" in hex
// becomes 31 in decimal.
TEST(HexEditText, SettersShowAgainAndNumBaseReadsTheOldBase) {
  auto e = Edit(ebHex, vtLongInt);
  e->setText("1F");
  e->SetNumBase(ebDec);
  EXPECT_EQ(e->text(), "31");
  // Eight F digits typed in hex are -1 in decimal.
  auto c = Edit(ebHex, vtCardinal);
  c->setText("FFFFFFFF");
  c->SetNumBase(ebDec);
  EXPECT_EQ(c->text(), "-1");
  // The same cardinal value of -1 in binary is thirty-two ones.
  c->SetNumBase(ebBin);
  EXPECT_EQ(c->text(), QString(32, '1'));
}

// Each row types into an emptied field: characters outside the base are dropped, hex letters come
// out in capitals, and signs survive only in decimal ("12A-" gives "12-", "-+f" in hex gives "F").
TEST(HexEditKeys, EachBaseTakesItsDigits) {
  struct Case {
    TEditBase base;
    const char *typed;
    const char *shown;
  } const cases[] = {
      {ebHex, "1aG", "1A"}, {ebHex, "-+f", "F"},    {ebDec, "12A-", "12-"}, {ebDec, "+5", "+5"},
      {ebOct, "781", "71"}, {ebBin, "1021", "101"}, {ebBin, "-1", "1"},     {ebOct, "x.,", ""},
  };
  for (const Case &c : cases) {
    auto e = Edit(c.base, vtLongInt);
    e->clear();
    QTest::keyClicks(e.get(), c.typed);
    EXPECT_EQ(e->text(), c.shown) << c.base << " " << c.typed;
  }
}

// An input-method commit goes through the same check as typed keys: "g" is refused in hex and
// lower-case digits are taken in capitals.
TEST(HexEditKeys, AnInputMethodCommitIsCheckedAndTakenInCapitals) {
  struct Case {
    const char *commit;
    const char *shown;
  } const cases[] = {{"a", "A"}, {"1f", "1F"}, {"g", ""}, {"B", "B"}};
  for (const Case &c : cases) {
    auto e = Edit(ebHex, vtLongInt);
    e->clear();
    QInputMethodEvent event;
    event.setCommitString(QString::fromUtf8(c.commit));
    QCoreApplication::sendEvent(e.get(), &event);
    EXPECT_EQ(e->text(), c.shown) << c.commit;
  }
  // The committed text is also the value: "a" in hex reads back as 10.
  auto e = Edit(ebHex, vtLongInt);
  e->clear();
  QInputMethodEvent event;
  event.setCommitString("a");
  QCoreApplication::sendEvent(e.get(), &event);
  EXPECT_EQ(e->Value(), 10);
}

// A read-only field drops the typed digits rather than checking them.
TEST(HexEditKeys, AReadOnlyFieldTakesNoKeys) {
  auto e = Edit(ebHex, vtLongInt);
  e->setReadOnly(true);
  e->clear();
  QTest::keyClicks(e.get(), "1A");
  EXPECT_EQ(e->text(), "");
}

// Each edit key builds the text it would produce and applies it only when that candidate passes
// the base's check.
TEST(HexEditKeys, CandidatesWithCaretAndSelection) {
  auto e = Edit(ebDec, vtLongInt);
  e->setText("12-3");
  // Backspace after "-": "123" is fine.
  e->setCursorPosition(3);
  QTest::keyClick(e.get(), Qt::Key_Backspace);
  EXPECT_EQ(e->text(), "123");
  // Delete before "2": "13".
  e->setCursorPosition(1);
  QTest::keyClick(e.get(), Qt::Key_Delete);
  EXPECT_EQ(e->text(), "13");
  // A selection is replaced by a digit.
  e->setSelection(0, 2);
  QTest::keyClick(e.get(), '7');
  EXPECT_EQ(e->text(), "7");

  // In hex a lone "-" can only come from the text; deleting around it
  // leaves it alone when the result would still be invalid.
  auto h = Edit(ebHex, vtLongInt);
  h->setText("A");
  h->setCursorPosition(1);
  QTest::keyClick(h.get(), Qt::Key_Backspace);
  EXPECT_EQ(h->text(), "");
  // CanDelete reports whether the deletion at the caret would leave a valid text; "AB" passes.
  h->setText("AB");
  EXPECT_TRUE(h->CanDelete());
  h->setText("Z1"); // set from code: no check
  h->setCursorPosition(2);
  QTest::keyClick(h.get(), Qt::Key_Backspace);
  EXPECT_EQ(h->text(), "Z1") << "the candidate Z is refused";
  // Deleting the Z instead leaves "1", a valid hex text, so that candidate is taken.
  h->setCursorPosition(0);
  QTest::keyClick(h.get(), Qt::Key_Delete);
  EXPECT_EQ(h->text(), "1");
}

// Ctrl+V and Shift+Insert share the paste check: "9" is no octal digit, so CanPaste is false and
// both keys leave "17".
TEST(HexEditClipboard, PasteCutAndDeleteThroughKeysAndMenu) {
  QClipboard *clip = QApplication::clipboard();
  auto e = Edit(ebOct, vtLongInt);
  e->setText("17");
  e->setCursorPosition(2);
  clip->setText("9");
  EXPECT_FALSE(e->CanPaste());
  QTest::keyClick(e.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(e->text(), "17");
  QTest::keyClick(e.get(), Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(e->text(), "17");
  clip->setText("6");
  // The candidate keeps the selection: "1" selected, caret at 1 -> "167".
  e->setSelection(0, 1);
  EXPECT_TRUE(e->CanPaste());
  QTest::keyClick(e.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(e->text(), "67");

  // A cut that would leave an invalid text is refused.
  auto d = Edit(ebDec, vtLongInt);
  // Cutting "12" would leave "X", which decimal refuses, so CanCut is false and Ctrl+X changes
  // nothing.
  d->setText("X12"); // from code
  d->setSelection(1, 2);
  EXPECT_FALSE(d->CanCut());
  QTest::keyClick(d.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(d->text(), "X12");
  // From "512" the same selection leaves "5", so the cut goes through and "12" lands on the
  // clipboard.
  d->setText("512");
  d->setSelection(1, 2);
  QTest::keyClick(d.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(d->text(), "5");
  EXPECT_EQ(clip->text(), "12");

  // The menu: paste disabled for a letter in dec, cut and delete work.
  clip->setText("A");
  d->setText("345");
  d->setSelection(1, 1);
  // Menu actions are enabled from the same checks; triggering the disabled Paste of "A" leaves
  // "345".
  std::unique_ptr<QMenu> menu(d->CreateEditMenu(nullptr));
  ASSERT_NE(MenuAction(*menu, "Paste"), nullptr);
  EXPECT_FALSE(MenuAction(*menu, "Paste")->isEnabled());
  MenuAction(*menu, "Paste")->trigger();
  EXPECT_EQ(d->text(), "345");
  EXPECT_TRUE(MenuAction(*menu, "Delete")->isEnabled());
  // Delete removes the selected "4", leaving "35".
  MenuAction(*menu, "Delete")->trigger();
  EXPECT_EQ(d->text(), "35");
  clip->setText("0");
  d->setSelection(0, 1);
  // A second menu is built after the clipboard and selection change, so its enabled states come
  // from the new ones.
  std::unique_ptr<QMenu> second(d->CreateEditMenu(nullptr));
  EXPECT_TRUE(MenuAction(*second, "Paste")->isEnabled());
  // Cutting the selected "3" leaves "5"; pasting it back at the caret at 0 gives "35".
  MenuAction(*second, "Cut")->trigger();
  EXPECT_EQ(d->text(), "5");
  // The cut text went to the clipboard; pasting it back is allowed.
  MenuAction(*second, "Paste")->trigger();
  EXPECT_EQ(d->text(), "35");
  // Copy is always allowed.
  EXPECT_TRUE(d->CanCopy());
}

// The range applies only when a value is committed: SetValue(200) shows 100, and a typed "3" below
// the minimum stays until Return clamps it to 5.
TEST(HexEditRange, CommittedValuesAreClampedButEveryValueCanBeTyped) {
  auto e = Edit(ebDec, vtLongInt);
  e->SetMinValue(5);
  e->SetMaxValue(100);
  e->SetValidate(true);
  e->SetValue(200);
  EXPECT_EQ(e->text(), "100");
  e->clear();
  QTest::keyClicks(e.get(), "10");
  EXPECT_EQ(e->text(), "10");
  e->clear();
  QTest::keyClicks(e.get(), "3");
  EXPECT_EQ(e->text(), "3");
  QTest::keyClick(e.get(), Qt::Key_Return);
  EXPECT_EQ(e->text(), "5");
  EXPECT_EQ(e->selectedText(), "5") << "AutoSelect";
}

// The window is shown and exposed so that moving the focus delivers a real focus-out, which
// reformats "1F" to the full eight hex digits.
TEST(HexEditRange, LeavingNormalisesAndDropsAreRefused) {
  QWidget window;
  auto *e = new THexEdit(&window);
  auto *other = new QLineEdit(&window);
  other->move(0, 40);
  e->SetNumBase(ebHex);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  e->setFocus();
  e->setText("1F");
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(e->text(), "0000001F");
  EXPECT_FALSE(e->acceptDrops());
}

// The hook answers the message box the Return handler shows, so the conversion error of "1-2" ends
// in a dialog with that text and not in an exception leaving the key event.
TEST(HexEditErrors, ABadDecimalTextIsReportedNotThrown) {
  auto e = Edit(ebDec, vtLongInt);
  e->setText("1-2");
  QString shown;
  scada_test::TDialogAnswer answer([&](QWidget *w) {
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
      shown = box->text();
      box->accept();
    }
  });
  QTest::keyClick(e.get(), Qt::Key_Return);
  EXPECT_TRUE(answer.Answered());
  EXPECT_TRUE(shown.contains("1-2")) << shown.toStdString();
  EXPECT_EQ(e->text(), "1-2") << "not applied";
}
