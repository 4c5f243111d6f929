// The item tree with real windows: an ID clash reaches every open form, from
// the GUI thread and from a worker; the unit's start and end.
#include "items/HWDevices.h"

#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "WorkerThread.h"
#include "gui/Forms.h"
#include "net/HWUtilsDownload.h"

#include <QPointer>
#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// A root that hands out IDs as the system device does.
class TIDRoot : public THWItem {
public:
  TIDRoot() : THWItem("Root") {}
  // As the system device: a kept ID stays and moves the counter past it.
  void AssignID(THWItem *item, bool force, bool keepExisting) override {
    if (keepExisting && !force && item->GetID() != 0) {
      Counter = std::max(Counter, item->GetID());
      return;
    }
    item->SetID(++Counter);
  }
  int32_t Counter = 100;
};

// A form that records the ID notices it handles.
class TIDForm : public TForm {
public:
  TIDForm() { AfterConstruction(); }
  struct TSeen {
    uint32_t Msg;
    WPARAM WParam;
    uintptr_t Key;
    LPARAM LParam;
    bool InGUI;
  };
  std::vector<TSeen> Seen() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }

protected:
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_ID_REASSIGNED || m.Msg == WM_ID_CONFLICT) {
      std::lock_guard<std::mutex> g(FLock);
      FSeen.push_back({m.Msg, m.WParam, WParamKey(m), m.LParam, IsGUIThread()});
      return;
    }
    TForm::WndProc(m);
  }

private:
  std::mutex FLock;
  std::vector<TSeen> FSeen;
};

THWItem *AddWithID(THWItem *parent, const std::string &name, int32_t id) {
  THWItem *item = new THWItem(name);
  item->SetID(id);
  parent->AddChildEx(item, false, true, true, false);
  return item;
}

} // namespace

TEST(ItemIDClash, EnsureUniqueIDTellsEveryForm) {
  TIDRoot root;
  THWItem *first = AddWithID(&root, "First", 5);
  TIDForm form1, form2;
  form1.show();

  THWItem *second = AddWithID(&root, "Second", 5); // clashes with First
  EXPECT_EQ(second->GetID(), 101);
  EXPECT_EQ(first->GetID(), 5);
  for (TIDForm *form : {&form1, &form2}) {
    auto seen = form->Seen(); // delivered before the call returned
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Msg, WM_ID_REASSIGNED);
    EXPECT_EQ(seen[0].WParam, ObjectParam(second));
    EXPECT_EQ(seen[0].LParam, 5);
    EXPECT_EQ(seen[1].Msg, WM_ID_CONFLICT);
    EXPECT_EQ(seen[1].WParam, ObjectParam(first));
    EXPECT_EQ(seen[1].LParam, 0);
  }

  AddWithID(&root, "Third", 77); // no clash, no notice
  EXPECT_EQ(form1.Seen().size(), 2u);
}

TEST(ItemIDClash, FromAWorkerTheNoticesArriveInTheGUIThread) {
  TIDRoot root;
  THWItem *first = AddWithID(&root, "First", 9);
  TIDForm form;
  THWItem *second = nullptr;
  ASSERT_TRUE(scada_test::RunInWorker([&] { second = AddWithID(&root, "Second", 9); }));
  ASSERT_TRUE(WaitProcessingMessages([&] { return form.Seen().size() == 2; }, 5000));
  auto seen = form.Seen();
  EXPECT_EQ(seen[0].Msg, WM_ID_REASSIGNED);
  EXPECT_EQ(seen[0].WParam, ObjectParam(second));
  EXPECT_EQ(seen[0].LParam, 9);
  EXPECT_TRUE(seen[0].InGUI);
  EXPECT_EQ(seen[1].WParam, ObjectParam(first));
  EXPECT_TRUE(seen[1].InGUI);
}

TEST(HWDevicesUnit, StartSetsProgramNameAndEndFreesTheCurrentRoot) {
  int starts = 0; // the start sequence may have started the unit already
  while (HWDevicesUnitStarted()) {
    StopHWDevicesUnit();
    ++starts;
  }
  ProgramName = "ScadaApp";
  StartHWDevicesUnit();
  EXPECT_TRUE(HWDevicesUnitStarted());
  EXPECT_EQ(ProgramName, GetProgramFileName());
  QObject listener;
  EXPECT_GE(RegisterNotifyListener(&listener), 0);
  UnregisterNotifyListener(&listener);

  StartHWDevicesUnit(); // counted: the matching end does nothing
  auto *root = new THWItem("Root");
  THWItem *child = new THWItem("Child");
  root->AddChild(child);
  QPointer<THWItem> guard(root);
  SetCurrentSysRoot(root);
  StopHWDevicesUnit();
  EXPECT_FALSE(guard.isNull());
  StopHWDevicesUnit();
  EXPECT_TRUE(guard.isNull());
  EXPECT_EQ(GetCurrentSysRoot(), nullptr);
  EXPECT_FALSE(HWDevicesUnitStarted());

  for (int i = 0; i < starts; ++i)
    StartHWDevicesUnit();
  // The notice lists come back for the rest of the run.
  CreateListenerLists();
}
