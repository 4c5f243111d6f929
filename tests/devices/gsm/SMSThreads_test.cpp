// The SMS sender in its port's worker thread while tags change in the GUI
// thread and in a thread of their own (the sanitizer builds run this too),
// and a trigger link deleted while the worker counts and sends.
#include "support/DeviceTestTree.h"
#include "GsmRig.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <thread>

using gsmtest::TGsmRig;
using L = TSMSItemLink;

namespace {

struct TRunningRig : TGsmRig {
  explicit TRunningRig(const std::string &hint)
      : TGsmRig(scada_test::MakeTempDir(hint),
                scada_test::SourceDir() + "/devices/gsm/fake_modem.py") {
    Port->SetMinUpdatePeriod(10);
    Sms->SetinitDelay(2);
  }
  void RunThreaded() {
    Port->initAll();
    System->GetTagsRoot()->initAll();
    Port->StartAll();
  }
  // The clock a second on every few milliseconds until done holds.
  bool StepUntil(const std::function<bool()> &done) {
    return devtest::WaitFor([&] {
      gsmtest::gTick += 1000;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return done();
    }, 8000);
  }
};

} // namespace

TEST(SMSThreads, TagChangesFromTwoThreadsWhileThePortThreadSends) {
  TRunningRig rig("threads");
  TTag *gui = rig.AddTag("Gui");
  TTag *dev = rig.AddTag("Dev");
  L *a = rig.AddLink(rig.Folder, gui, "Панель", L::NT_AnyValue, 1);
  L *b = rig.AddLink(rig.Folder, dev, "Пристрій", L::NT_GreatenThenNotifyValue, 1);
  a->SetShowTagValue(true);
  b->SetShowTagValue(true);
  rig.RunThreaded();
  ASSERT_TRUE(rig.StepUntil([&] { return rig.Sms->Ready(); }));
  std::atomic<bool> stop{false}, finished{false};
  std::thread device([&] {
    for (int i = 0; !stop.load(); ++i) {
      dev->SetValue(i % 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished.store(true);
  });
  int value = 0;
  const bool sent = rig.StepUntil([&] {
    gui->SetValue(++value);
    return rig.Sms->SMSSendCount() >= 3;
  });
  stop.store(true);
  // A device thread's write may wait for the GUI thread: keep serving it.
  devtest::WaitFor([&] { return finished.load(); });
  device.join();
  EXPECT_TRUE(sent) << rig.Sms->StatusStr();
  EXPECT_TRUE(rig.WaitLog("SMS", 3));
  EXPECT_TRUE(rig.Log("BAD").empty());
}

TEST(SMSThreads, LinkDeletedWhileTheWorkerRuns) {
  TRunningRig rig("delete");
  TTag *tag = rig.AddTag("T");
  L *keep = rig.AddLink(rig.Folder, tag, "Лишається");
  THWItem *sub = new TSMSFolder("Sub");
  rig.Folder->AddChild(sub);
  TTag *other = rig.AddTag("U");
  L *gone = rig.AddLink(sub, other, "Зникає", L::NT_AnyValue, 0);
  rig.RunThreaded();
  ASSERT_TRUE(rig.StepUntil([&] { return rig.Sms->Ready(); }));
  ASSERT_EQ(rig.Sms->Triggers().size(), 2u);
  other->SetValue(1);
  tag->SetValue(1);
  // The folder goes with its link while the worker counts and sends.
  rig.Folder->DeleteChild(sub);
  EXPECT_EQ(rig.Sms->Triggers().size(), 1u);
  (void)gone;
  other->SetValue(2);
  ASSERT_TRUE(rig.StepUntil([&] { return keep->TriggerState[L::TS_Sent].load(); }));
}

// A tag deleted while its link is armed takes its trigger along: the worker
// must not read the freed tag when the delay runs out.
TEST(SMSThreads, TagDeletedWhileItsLinkIsArmed) {
  TRunningRig rig("tagdelete");
  TTag *tag = rig.AddTag("T");
  L *keep = rig.AddLink(rig.Folder, tag, "Лишається");
  TTag *other = rig.AddTag("U");
  L *orphan = rig.AddLink(rig.Folder, other, "Без тегу", L::NT_AnyValue, 5);
  rig.RunThreaded();
  ASSERT_TRUE(rig.StepUntil([&] { return rig.Sms->Ready(); }));
  ASSERT_EQ(rig.Sms->Triggers().size(), 2u);
  other->SetValue(1);
  other->Parent()->DeleteChild(other);
  EXPECT_EQ(rig.Sms->Triggers(), std::vector<TSMSItemLink *>{keep});
  tag->SetValue(1);
  ASSERT_TRUE(rig.StepUntil([&] { return keep->TriggerState[L::TS_Sent].load(); }));
  // Well past the orphan's delay of 5 s.
  const auto until = gsmtest::gTick + 10000;
  ASSERT_TRUE(rig.StepUntil([&] { return gsmtest::gTick >= until; }));
  EXPECT_FALSE(orphan->TriggerState[L::TS_Sent].load());
}
