// The tag value field: the tag's value shown through the mask, Return
// sending the typed value when allowed, leaving reverting or confirming, the
// refusal for a user without rights, typing kept across a notice, unbinding,
// and an edit destroyed while bound before its tag goes.
#include "../core/tags/TagTestPlant.h"

#include "RecordingHook.h"
#include "entry/ScadaEdits.h"
#include "items/HWUsers.h"

#include "gui/Forms.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace tagtest;

namespace {

// A float tag on a virtual device's float image, and an edit bound to it in
// a shown window with a second field to move the focus to.
struct EditStage {
  EditStage() {
    Device = Plant.AddDevice("V");
    Mem = Device->UseMemory(memFloat, BO_LittleEndian, 8);
    MakeGood(*Mem);
    Tag = BindTag(Plant, Device, 1, DtFloat, DtFloat, "Уставка");
    Tag->SetValue(2.5);
    Edit = new TScadaEdit(&Window);
    Edit->SetNumBase(ebDec);
    Edit->SetValueType(vtFloat);
    Edit->setGeometry(0, 0, 120, 24);
    Other = new QLineEdit(&Window);
    Other->setGeometry(0, 40, 120, 24);
    Window.SetCreating(false);
    Window.resize(140, 80);
    Window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    Edit->SetTag(Tag);
  }
  float Written() const { return Mem->GetFloat(1); }
  void FocusEdit() {
    Edit->setFocus();
    QApplication::processEvents();
  }
  void Leave() {
    Other->setFocus();
    QApplication::processEvents();
  }
  void Type(const char *text) {
    Edit->selectAll();
    QTest::keyClicks(Edit, text);
  }

  TTagPlant Plant;
  TImageDevice *Device;
  TMemory *Mem;
  TTag *Tag;
  TForm Window; // a form that has been created: notices apply
  TScadaEdit *Edit;
  QLineEdit *Other;
};

} // namespace

TEST(ScadaEditShow, TagValuesThroughTheMask) {
  EditStage s;
  EXPECT_EQ(s.Edit->text(), "2.5");
  EXPECT_EQ(s.Edit->TagName(), GetParentedName(s.Tag));
  EXPECT_EQ(s.Edit->TagID(), s.Tag->GetID());
  struct Case {
    const char *mask;
    double value;
    const char *text;
  } const cases[] = {{"0.###", 3, "3"},
                     {"0.###", 1.23456, "1.235"},
                     {"0.00", 3, "3.00"},
                     {"#,##0.0", 1234.5, "1,234.5"}};
  for (const Case &c : cases) {
    s.Edit->SetFormatMask(c.mask);
    s.Tag->SetValue(c.value);
    EXPECT_EQ(s.Edit->text(), c.text) << c.mask;
    EXPECT_EQ(s.Edit->OldText(), c.text) << c.mask;
  }
  // OnScale transforms the value before it is shown.
  s.Edit->SetFormatMask("0.#");
  s.Edit->OnScale = [](QObject *, const TVariant &v) { return TVariant(v.AsDouble() * 10); };
  s.Tag->SetValue(0.5);
  EXPECT_EQ(s.Edit->text(), "5");
}

TEST(ScadaEditSend, ReturnWritesTheTypedValueOnce) {
  EditStage s;
  s.Edit->SetSendOnReturnKey(true);
  s.FocusEdit();
  s.Type("2.75");
  EXPECT_EQ(s.Edit->text(), "2.75");
  QTest::keyClick(s.Edit, '.');
  EXPECT_EQ(s.Edit->text(), "2.75") << "a second point is refused";
  double sent = 0;
  s.Edit->OnBeforeSend = [&](TScadaEdit *, TVariant &v) { sent = StrToFloat(v.AsString()); };
  QTest::keyClick(s.Edit, Qt::Key_Return);
  EXPECT_EQ(sent, 2.75);
  EXPECT_FLOAT_EQ(s.Written(), 2.75f);
  EXPECT_DOUBLE_EQ(s.Tag->Value(), 2.75);
  EXPECT_EQ(s.Edit->OldText(), "2.75");
  EXPECT_EQ(s.Edit->selectedText(), "2.75");
  // OnBeforeSend may change the value.
  s.Edit->OnBeforeSend = [](TScadaEdit *, TVariant &v) { v = TVariant(9.0); };
  s.Type("4");
  QTest::keyClick(s.Edit, Qt::Key_Return);
  EXPECT_FLOAT_EQ(s.Written(), 9.0f);
}

TEST(ScadaEditSend, WithoutSendOnReturnNothingIsWrittenAndLeavingReverts) {
  EditStage s;
  s.FocusEdit();
  s.Type("7.5");
  QTest::keyClick(s.Edit, Qt::Key_Return);
  EXPECT_FLOAT_EQ(s.Written(), 2.5f);
  EXPECT_EQ(s.Edit->text(), "7.5");
  s.Leave();
  EXPECT_EQ(s.Edit->text(), "2.5");
  EXPECT_FLOAT_EQ(s.Written(), 2.5f);
}

TEST(ScadaEditSend, ConfirmOnExitWritesWhenLeaving) {
  EditStage s;
  s.Edit->SetSendOnReturnKey(true);
  s.Edit->SetConfirmOnExit(true);
  s.FocusEdit();
  s.Type("6.25");
  s.Leave();
  EXPECT_FLOAT_EQ(s.Written(), 6.25f);
  EXPECT_EQ(s.Edit->text(), "6.25");
}

TEST(ScadaEditSend, AUserWithoutRightsSeesTheRefusalAndNothingIsWritten) {
  EditStage s;
  auto *guest = AddSoftwareItem(s.Plant, new TUserObject("Гість"));
  guest->SetRIGHTS("0");
  s.Plant.System->SetCurrentUser(guest, false);
  scada_test::TRecordingHook hook;
  s.Edit->SetSendOnReturnKey(true);
  s.FocusEdit();
  s.Type("8");
  QTest::keyClick(s.Edit, Qt::Key_Return);
  EXPECT_FLOAT_EQ(s.Written(), 2.5f);
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_NE(hook.Lines()[0].Text.find("Гість"), std::string::npos) << hook.Lines()[0].Text;
  EXPECT_EQ(s.Edit->text(), "8") << "only reformatted";
  s.Plant.System->SetCurrentUser(nullptr, false);
}

TEST(ScadaEditSend, TypingIsKeptAcrossANoticeAndSentByReturn) {
  EditStage s;
  s.Edit->SetSendOnReturnKey(true);
  s.FocusEdit();
  s.Type("4.5");
  s.Tag->SetValue(3); // a device value arrives meanwhile
  EXPECT_EQ(s.Edit->text(), "4.5");
  EXPECT_EQ(s.Edit->OldText(), "3");
  QTest::keyClick(s.Edit, Qt::Key_Return);
  EXPECT_FLOAT_EQ(s.Written(), 4.5f);
  // Unsent typing reverts to the newest value on leaving.
  s.Type("1");
  s.Tag->SetValue(6);
  s.Leave();
  EXPECT_EQ(s.Edit->text(), "6");
  // Without typing a notice shows at once, focus or not.
  s.FocusEdit();
  s.Tag->SetValue(7);
  EXPECT_EQ(s.Edit->text(), "7");
}

TEST(ScadaEditBinding, UnbindingClearsTheFourValuesAndLimitsRound) {
  EditStage s;
  s.Edit->SetMinValue(1.6);
  s.Edit->SetMaxValue(9.4);
  EXPECT_EQ(s.Edit->THexEdit::MinValue(), 2);
  EXPECT_EQ(s.Edit->THexEdit::MaxValue(), 9);
  s.Edit->SetTag(nullptr);
  EXPECT_EQ(s.Edit->MinValue(), 0);
  EXPECT_EQ(s.Edit->MaxValue(), 0);
  EXPECT_EQ(s.Edit->THexEdit::MaxValue(), 0);
  EXPECT_EQ(s.Edit->TagID(), 0);
  EXPECT_EQ(s.Edit->TagName(), "");
  s.Tag->SetValue(5);
  EXPECT_EQ(s.Edit->text(), "2.5") << "no more notices";
  // By name again, then the tag goes.
  s.Edit->SetTagName(GetParentedName(s.Tag));
  EXPECT_EQ(s.Edit->text(), "5");
  s.Plant.Delete(s.Tag);
  EXPECT_EQ(s.Edit->Tag(), nullptr);
  EXPECT_EQ(s.Edit->TagName(), "");
}

TEST(ScadaEditBinding, DestroyedWhileBoundThenTheTagChangesAndGoes) {
  EditStage s;
  delete s.Edit;
  s.Edit = nullptr;
  EXPECT_EQ(s.Tag->ClientCount(), 0);
  s.Tag->SetValue(4);
  s.Plant.Delete(s.Tag);
}

TEST(ScadaEditShow, PictureOfTheFields) {
  EditStage s;
  auto *hex = new THexEdit(&s.Window);
  hex->setGeometry(0, 40, 120, 24);
  hex->SetValue(0x1F);
  hex->show();
  s.Other->hide();
  s.Edit->SetAlignment(HexEditEnums::taRightJustify);
  const QImage img = s.Window.grab().toImage();
  img.scaled(img.size() * 2).save("/tmp/u23-edits.png");
  EXPECT_EQ(hex->text(), "0000001F");
}
