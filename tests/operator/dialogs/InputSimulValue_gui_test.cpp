// The simulation window on tags of a virtual device: one window per tag,
// re-used with the mode switched; a bit tag's on and off buttons; the range
// fix-ups; an entry below the minimum; step buttons that write at once; the
// PLC-input mode over a channel double; Esc; the remembered check box; a
// setup failure; a tag that goes away.
#include "../core/tags/TagTestPlant.h"
#include "RecordingHook.h"

#include "HWUtilsFiles.h"
#include "dialogs/InputSimulValueUnit.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "rtl/IniFiles.h"
#include "tags/HWAccLab.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tagtest;

namespace {

// One virtual image device, "V", with an 8-unit little-endian word memory marked good. The main
// tag sits at address 1 with range 0..50 and step 5. The destructor clears the channel hook and
// stops the unit so the next test starts without them.
struct SimPlant {
  SimPlant() {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*mem);
    tag = Add(1, "Рівень");
    tag->SetValueLow(0);
    tag->SetValueHigh(50);
    tag->SetValueStep(5);
  }
  ~SimPlant() {
    SetFindAnalogInputChannel(nullptr);
    StopInputSimulValueUnit();
  }
  // The tag and source types are the same, so a value lands unchanged in the image at that
  // address.
  TTag *Add(int address, const char *name, TDataTypes type = DtWord) {
    return BindTag(plant, device, address, type, type, name);
  }
  // Declared first so it is destroyed last, after the plant and its tags that may point to it.
  std::unique_ptr<TAccociateLabel> label;
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *tag;
};

} // namespace

TEST(SimulatedValue, ARepeatRequestReusesTheWindowAndSwitchesTheMode) {
  SimPlant p;
  TTag *raw = p.Add(2, "AI_1");
  raw->SetValueLow(0);
  raw->SetValueHigh(1000);
  // Only the main tag has an analog-input channel, with raw as its Value tag. Every other tag gets
  // nullopt.
  SetFindAnalogInputChannel([&](TTag *t) -> std::optional<TAnalogInputChannel> {
    if (t == p.tag)
      return TAnalogInputChannel{p.tag, raw};
    return std::nullopt;
  });
  // Mode 1 asks for the PLC-input mode, so the window binds raw instead of the tag asked for.
  ShowSimulatedValue(p.tag, nullptr, 1);
  TInputSimulValueForm *form = FindSimulatedValueForm(p.tag);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->AICheckBox->isChecked());
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Вхід ПЛК - симуляція"));
  EXPECT_EQ(form->BoundTag(), raw) << "PLC mode binds the channel's Value tag";
  EXPECT_EQ(form->ValueTrackBar->Tag(), raw);
  EXPECT_EQ(form->Edit->Tag(), raw);
  EXPECT_EQ(form->AICheckBox->toolTip(), QString::fromUtf8("Симуляція AI входу ПЛК"));
  // A second request with mode 0 for the same tag returns the same window, switched back to the
  // tag itself.
  ShowSimulatedValue(p.tag, nullptr, 0);
  EXPECT_EQ(FindSimulatedValueForm(p.tag), form) << "the same window";
  EXPECT_FALSE(form->AICheckBox->isChecked());
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Тег - симуляція"));
  EXPECT_EQ(form->ValueTrackBar->Tag(), p.tag);
  // A tag without a channel: the box is off and disabled.
  TTag *other = p.Add(3, "Інший");
  // Mode 1 is asked for, but the hook gives this tag no channel, so the check box is left off and
  // disabled.
  ShowSimulatedValue(other, nullptr, 1);
  TInputSimulValueForm *second = FindSimulatedValueForm(other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, form);
  EXPECT_FALSE(second->AICheckBox->isChecked());
  EXPECT_FALSE(second->AICheckBox->isEnabled());
}

TEST(SimulatedValue, ABitTagHasOnAndOff) {
  SimPlant p;
  TTag *bit = p.Add(4, "Насос", DtBit);
  // A bit tag gets On and Off buttons instead of the bar and step buttons. Off starts checked
  // because the value is 0.
  ShowSimulatedValue(bit, nullptr, 0);
  TInputSimulValueForm *form = FindSimulatedValueForm(bit);
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->ValueTrackBar->isVisible());
  EXPECT_FALSE(form->LeftButton->isVisible());
  EXPECT_TRUE(form->ValueButtonOn->isVisible());
  EXPECT_TRUE(form->ValueButtonOff->isChecked());
  EXPECT_EQ(form->ValueButtonOn->text(), QString::fromUtf8("УВІМКНУТИ"));
  EXPECT_EQ(form->EnumScale1->Max(), 1) << "the empty range counts as 0..1";
  QTest::mouseClick(form->ValueButtonOn, Qt::LeftButton);
  EXPECT_EQ(bit->Value(), 1);
  EXPECT_TRUE(form->ValueButtonOn->isChecked());
  EXPECT_FALSE(form->ValueButtonOff->isChecked());
  // A value changed elsewhere (the device's image) shows on the buttons.
  {
    // The update is scoped so it ends before the wait. The loop then polls for up to 100 × 10 ms
    // for the form to follow the image.
    TMemoryUpdate u(*p.mem);
    p.mem->SetWord(4, 0);
  }
  for (int i = 0; i < 100 && !form->ValueButtonOff->isChecked(); ++i)
    QTest::qWait(10);
  EXPECT_EQ(bit->Value(), 0);
  EXPECT_TRUE(form->ValueButtonOff->isChecked());
  EXPECT_FALSE(form->ValueButtonOn->isChecked());
}

TEST(SimulatedValue, RangeFixUps) {
  SimPlant p;
  TTag *empty = p.Add(5, "Порожній");
  // A 0..0 range is widened to 0..100 when the window opens.
  ShowSimulatedValue(empty, nullptr, 0);
  EXPECT_EQ(empty->ValueHigh(), 100);
  // A label without entries gives no 999999 range.
  TTag *labelled = p.Add(6, "Мітка");
  p.label = std::make_unique<TAccociateLabel>("Порожня");
  labelled->SetAccociateLabel(p.label.get());
  ShowSimulatedValue(labelled, nullptr, 0);
  EXPECT_EQ(labelled->ValueLow(), 0);
  EXPECT_EQ(labelled->ValueHigh(), 100);
}

TEST(SimulatedValue, AnEntryBelowTheMinimumWidensTheRangeThenWrites) {
  SimPlant p;
  // A signed 16-bit type, so -20 can be stored. Typing it widens ValueLow from 0 to -20 and the
  // scale with it, then writes.
  p.tag->SetDataType(DtSmallInt);
  p.tag->SetDataTypeSrc(DtSmallInt);
  p.tag->SetValueLow(0);
  ShowSimulatedValue(p.tag, nullptr, 0);
  TInputSimulValueForm *form = FindSimulatedValueForm(p.tag);
  ASSERT_NE(form, nullptr);
  form->activateWindow();
  form->Edit->setFocus();
  form->Edit->selectAll();
  QTest::keyClicks(form->Edit, "-20");
  QTest::keyClick(form->Edit, Qt::Key_Return);
  EXPECT_EQ(p.tag->ValueLow(), -20);
  EXPECT_EQ(form->EnumScale1->Min(), -20);
  EXPECT_EQ(p.tag->Value(), -20);
}

TEST(SimulatedValue, StepButtonsWriteAtOnce) {
  SimPlant p;
  ShowSimulatedValue(p.tag, nullptr, 0);
  TInputSimulValueForm *form = FindSimulatedValueForm(p.tag);
  ASSERT_NE(form, nullptr);
  // With step 5 the right button writes 5 at once, to the tag and to word 1 of the image. Two left
  // clicks give 0 and then -5; -5 is below the minimum, so the value stays 0.
  QTest::mouseClick(form->RightButton, Qt::LeftButton);
  EXPECT_EQ(p.tag->Value(), 5);
  EXPECT_EQ(p.mem->GetWord(1), 5);
  QTest::mouseClick(form->LeftButton, Qt::LeftButton);
  QTest::mouseClick(form->LeftButton, Qt::LeftButton);
  EXPECT_EQ(p.tag->Value(), 0) << "below the minimum nothing is written";
}

TEST(SimulatedValue, EscFreesTheWindowAndMode2KeepsTheCheckBox) {
  SimPlant p;
  TTag *raw = p.Add(2, "AI_1");
  SetFindAnalogInputChannel([&](TTag *) { return std::optional(TAnalogInputChannel{p.tag, raw}); });
  // Mode 2 takes the check box from this ini section, named after the tag. Erasing it first makes
  // the box start in its default, checked state.
  const std::string section = "TInputSimulValueForm\\" + GetParentedName(p.tag);
  GetWindowsPropIni()->EraseSection(section);
  ShowSimulatedValue(p.tag, nullptr, 2);
  QPointer<TInputSimulValueForm> form = FindSimulatedValueForm(p.tag);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->AICheckBox->isChecked()) << "the default";
  // Unchecking and then pressing Esc must delete the window (the QPointer goes null) and save
  // false. The next mode-2 window opens with the box unchecked.
  form->AICheckBox->click();
  QTest::keyClick(form, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
  EXPECT_EQ(FindSimulatedValueForm(p.tag), nullptr);
  EXPECT_FALSE(GetWindowsPropIni()->ReadBool(section, "AICheckBox", true));
  ShowSimulatedValue(p.tag, nullptr, 2);
  ASSERT_NE(FindSimulatedValueForm(p.tag), nullptr);
  EXPECT_FALSE(FindSimulatedValueForm(p.tag)->AICheckBox->isChecked());
  // Removes the saved state so no other test sees it.
  GetWindowsPropIni()->EraseSection(section);
}

TEST(SimulatedValue, ASetupFailurePostsTheLineAndLeavesNoWindow) {
  SimPlant p;
  scada_test::TRecordingHook hook;
  // A throwing channel hook makes the setup fail. Exactly one line must be posted:
  // SimulSetupError, number 3, also logged, sent by the tag. No window is left.
  SetFindAnalogInputChannel(
      [](TTag *) -> std::optional<TAnalogInputChannel> { throw std::runtime_error("broken"); });
  ShowSimulatedValue(p.tag, nullptr, 1);
  EXPECT_EQ(FindSimulatedValueForm(p.tag), nullptr);
  const auto lines = hook.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, SimulSetupError);
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_TRUE(lines[0].AlsoLog);
  EXPECT_EQ(lines[0].Sender, p.tag);
}

TEST(SimulatedValue, ATagThatGoesAwayTakesItsWindow) {
  SimPlant p;
  ShowSimulatedValue(p.tag, nullptr, 0);
  QPointer<TInputSimulValueForm> form = FindSimulatedValueForm(p.tag);
  ASSERT_TRUE(form);
  // Deleting the tag detaches the bar at once; the window itself goes away later, so it is
  // awaited.
  p.plant.Delete(p.tag);
  EXPECT_EQ(form->ValueTrackBar->Tag(), nullptr) << "the bar left the tag";
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
}

TEST(SimulatedValue, Pictures) {
  SimPlant p;
  // Unit and long description, so the saved pictures show a full prompt.
  p.tag->SetDimension("м");
  p.tag->SetNameDoc("Рівень у резервуарі чистої води");
  ShowSimulatedValue(p.tag, nullptr, 0);
  TInputSimulValueForm *form = FindSimulatedValueForm(p.tag);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->grab().save("/tmp/x27-simul-tag.png");
  // The bar lies along the scale.
  EXPECT_EQ(form->ValueTrackBar->Orientation(), trHorizontal);
  TTag *bit = p.Add(4, "Насос", DtBit);
  ShowSimulatedValue(bit, nullptr, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FindSimulatedValueForm(bit)));
  FindSimulatedValueForm(bit)->grab().save("/tmp/x27-simul-bit.png");
}
