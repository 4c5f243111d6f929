// Notices of the writing controls' and the pipe lines' tags that arrive in a
// worker thread: each control applies them in the GUI thread; destroyed
// while bound to own and range tags, the controls leave every tag.
#include "../core/tags/TagTestPlant.h"

#include "ScadaSync.h"
#include "WorkerThread.h"
#include "buttons/SCheckBox.h"
#include "buttons/SpeedButton.h"
#include "gui/Forms.h"
#include "pipes/SLines.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tagtest;

namespace {

// Builds one device whose four-word memory is marked good, and binds two word tags to it at
// addresses 0 and 1. DecodeInWorker is the only way the tests change a tag: inside a worker thread
// it writes the word into the device memory and decodes the tag from it, and it returns whether
// that worker run succeeded. The first test counts the callbacks that run outside the GUI thread.
// The second checks that deleting the controls drops every tag client and clock listener before
// more worker notices arrive and the tags are deleted.
struct ThreadPlant {
  ThreadPlant() {
    Device = Plant.AddDevice("V");
    Mem = Device->UseMemory(memWord, BO_LittleEndian, 4);
    MakeGood(*Mem);
    Tag = BindTag(Plant, Device, 0, DtWord, DtWord, "Т");
    Range = BindTag(Plant, Device, 1, DtWord, DtWord, "Д");
    Form.SetCreating(false);
  }
  // The device's value changes in a worker, as a poll pass decodes it.
  bool DecodeInWorker(TTag *tag, int address, uint16_t v) {
    // The lambda captures the plant through this, so the ThreadPlant must still exist when the
    // worker runs it; the write and the decode both happen off the GUI thread, so any notice the
    // tag sends starts there.
    return scada_test::RunInWorker([this, tag, address, v] {
      Mem->SetWord(address, v);
      tag->DecodeFromDevice(Device, address);
    });
  }
  TTagPlant Plant;
  TImageDevice *Device;
  TMemory *Mem;
  TTag *Tag, *Range;
  TForm Form;
};

} // namespace

TEST(ButtonThreads, ControlsApplyWorkerNoticesInTheGUIThread) {
  ThreadPlant p;
  auto *box = new TScadaCheckBox(&p.Form);
  auto *btn = new TScadaSpeedButton(&p.Form);
  auto *lines = new TScadaLines(&p.Form);
  // Each callback adds 1 only when it runs off the GUI thread, so a final 0 shows that every
  // notice was applied in the GUI thread.
  std::atomic<int> outside{0};
  box->OnClick = [&] { outside += IsGUIThread() ? 0 : 1; };
  btn->AfterRefresh = [&](QObject *) { outside += IsGUIThread() ? 0 : 1; };
  box->SetTag(p.Tag);
  // As a group button with AllowAllUp and ShowTagValue, the speed button's Down follows the tag.
  btn->SetGroupIndex(1);
  btn->SetAllowAllUp(true);
  btn->SetShowTagValue(true);
  btn->SetTag(p.Tag);
  lines->SetTag(p.Tag);
  // 5 has bit 0 set, so the box becomes checked; the lines take the value 5 and join the clock
  // list.
  ASSERT_TRUE(p.DecodeInWorker(p.Tag, 0, 5));
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(btn->Down());
  EXPECT_EQ(lines->Value(), 5);
  EXPECT_TRUE(lines->OnClockList());
  // 2 has bit 0 clear, so the box unchecks and the lines leave the clock list.
  ASSERT_TRUE(p.DecodeInWorker(p.Tag, 0, 2));
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(lines->Value(), 2);
  EXPECT_FALSE(lines->OnClockList());
  EXPECT_EQ(outside.load(), 0);
}

TEST(ButtonThreads, DestroyedWhileBoundThenTagsChangeAndGo) {
  ThreadPlant p;
  auto *box = new TScadaCheckBox(&p.Form);
  auto *btn = new TScadaSpeedButton(&p.Form);
  auto *lines = new TScadaLines(&p.Form);
  box->SetTag(p.Tag);
  // Each control also gets a range bound to Range, so deleting it must leave both the bound tag
  // and the range tag.
  static_cast<TLimit2 *>(box->Limits()->Add())->SetTag(p.Range);
  btn->SetTag(p.Tag);
  // An UpTime of 2 registers the button as a clock listener, so the listener count checked after
  // deletion covers that registration too.
  btn->SetUpTime(2);
  static_cast<TLimitBtn *>(btn->Limits()->Add())->SetTag(p.Range);
  lines->SetTag(p.Tag);
  lines->SetValue(1);
  EXPECT_GT(p.Tag->ClientCount(), 0);
  // A notice of the range tag arrives from the worker while all three controls are still bound.
  ASSERT_TRUE(p.DecodeInWorker(p.Range, 1, 3));
  delete box;
  delete btn;
  delete lines;
  EXPECT_EQ(p.Tag->ClientCount(), 0);
  EXPECT_EQ(p.Range->ClientCount(), 0);
  EXPECT_EQ(ClockListenerCount(), 0);
  // These decodes and the tag deletions that follow must reach no destroyed control, because no
  // tag has a client left.
  ASSERT_TRUE(p.DecodeInWorker(p.Tag, 0, 4));
  ASSERT_TRUE(p.DecodeInWorker(p.Range, 1, 4));
  p.Plant.Delete(p.Range);
  p.Plant.Delete(p.Tag);
}
