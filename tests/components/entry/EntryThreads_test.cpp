// Notices of the value-entry controls' tags that arrive in a worker thread:
// each control applies them in the GUI thread, and a control destroyed while
// a worker delivers leaves the tag cleanly.
#include "../core/tags/TagTestPlant.h"

#include "WorkerThread.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "gui/Forms.h"
#include "tags/HWAccLab.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tagtest;

namespace {

struct ThreadPlant {
  ThreadPlant() {
    Label = std::make_unique<TAccociateLabel>("Стан");
    for (int i = 0; i < 3; ++i) {
      TAccocLabelItem *item = Label->AccociateList()->AddItem();
      item->SetTextFormat("S" + std::to_string(i));
    }
    Device = Plant.AddDevice("V");
    Mem = Device->UseMemory(memFloat, BO_LittleEndian, 4);
    MakeGood(*Mem);
    Tag = BindTag(Plant, Device, 0, DtFloat, DtFloat, "Т");
    Tag->SetValueLow(0);
    Tag->SetValueHigh(10);
    Tag->SetValueStep(1);
    Tag->SetAccociateLabel(Label.get());
  }
  // The device's value changes in a worker, as a poll pass decodes it.
  bool DecodeInWorker(float v) {
    return scada_test::RunInWorker([this, v] {
      Mem->SetFloat(0, v);
      Tag->DecodeFromDevice(Device, 0);
    });
  }
  std::unique_ptr<TAccociateLabel> Label;
  TTagPlant Plant;
  TImageDevice *Device;
  TMemory *Mem;
  TTag *Tag;
};

} // namespace

TEST(ComponentThreads, EntryControlsApplyWorkerNoticesInTheGUIThread) {
  ThreadPlant p;
  TForm form;
  form.SetCreating(false);
  auto &bar = *new TScadaTrackBar(&form);
  bar.SetOrientation(trHorizontal);
  bar.SetTag(p.Tag);
  auto &edit = *new TScadaEdit(&form);
  edit.SetTag(p.Tag);
  auto &box = *new TScadaComboBox(&form);
  box.SetTag(p.Tag);
  ASSERT_TRUE(p.DecodeInWorker(2));
  EXPECT_EQ(bar.Position(), 2);
  EXPECT_EQ(edit.text(), "2");
  EXPECT_EQ(box.ItemIndex(), 2);
  ASSERT_TRUE(p.DecodeInWorker(1));
  EXPECT_EQ(bar.Position(), 1);
  EXPECT_EQ(edit.text(), "1");
  EXPECT_EQ(box.currentText(), "S1");
}

TEST(ComponentThreads, EntryControlsDestroyedWhileAWorkerDelivers) {
  ThreadPlant p;
  TForm form;
  form.SetCreating(false);
  std::unique_ptr<TScadaTrackBar> bar(new TScadaTrackBar(&form));
  std::unique_ptr<TScadaEdit> edit(new TScadaEdit(&form));
  std::unique_ptr<TScadaComboBox> box(new TScadaComboBox(&form));
  bar->SetTag(p.Tag);
  edit->SetTag(p.Tag);
  box->SetTag(p.Tag);
  std::atomic<bool> started{false}, done{false};
  std::thread worker([&] {
    started = true;
    for (int i = 0; i < 30; ++i) {
      p.Mem->SetFloat(0, static_cast<float>(i % 3));
      p.Tag->DecodeFromDevice(p.Device, 0);
    }
    done = true;
  });
  while (!started)
    std::this_thread::yield();
  // Each removal waits for a delivery in progress, processing events.
  bar.reset();
  edit.reset();
  box.reset();
  WaitProcessingMessages([&] { return done.load(); }, 10000);
  worker.join();
  EXPECT_EQ(p.Tag->ClientCount(), 0);
}
