// Device memory images with the GUI thread running: block allocation and lost
// write records reach the main window, item updates always run in the GUI
// thread, and drivers, operator writes and the notification pass share one
// image without a torn value.
#include "engine/HWDevMemory.h"

#include "RecordingMainWindow.h"
#include "ScadaSync.h"
#include "WorkerThread.h"
#include "gui/Forms.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace memgui {

// An item that runs a check on every update and counts the updates that
// did not arrive in the GUI thread.
class TCheckItem : public THWItem {
public:
  TCheckItem() : THWItem("Check") {}
  void update() override {
    Updates.fetch_add(1);
    if (!IsGUIThread())
      OutsideGUI.fetch_add(1);
    if (Check)
      Check();
  }
  std::atomic<int> Updates{0};
  std::atomic<int> OutsideGUI{0};
  std::function<void()> Check;
};

TMemTypeSet MemObj() {
  return MakeMemTypeSet({MemoryObject});
}

std::vector<std::pair<int, std::string>> Lines(const scada_test::TRecordingMainWindow &w) {
  std::vector<std::pair<int, std::string>> r;
  for (const auto &l : w.Lines())
    r.emplace_back(l.Kind, l.Text);
  return r;
}

} // namespace memgui

using namespace memgui;

TEST(MemoryMainWindow, AllocationTextsReachTheMainWindowBlocking) {
  scada_test::TRecordingMainWindow window;
  THWItem device("Dev1");
  TMemory wide(MemObj(), memWord, 8, 32);
  wide.SetOwnerDevice(&device);
  wide.SetAllocateBlocks(AB_AllocateBlocks);
  wide.AllocateAddress(10, DtLongInt);
  EXPECT_EQ(Lines(window),
            (std::vector<std::pair<int, std::string>>{{1, "Dev1.Memory, Addr=10 Block[0,11]"}}));
  window.Clear();

  TMemory narrow(MemObj(), memWord, 8, 8);
  narrow.SetOwnerDevice(&device);
  narrow.SetAllocateBlocks(AB_AllocateBlocks);
  // From a worker the sends wait for the GUI thread, which handles them.
  std::atomic<size_t> seenByWorker{0};
  ASSERT_TRUE(scada_test::RunInWorker([&] {
    narrow.AllocateAddress(10, DtLongInt);
    seenByWorker = window.Count();
  }));
  EXPECT_EQ(seenByWorker.load(), 2u);
  EXPECT_EQ(Lines(window), (std::vector<std::pair<int, std::string>>{
                               {3, "Dev1.Memory, Addr=10, MemBlock не найден"},
                               {1, "Dev1.Memory, Addr=10 добавлен MemBlock[10,11]"}}));
  for (const auto &l : window.Lines())
    EXPECT_EQ(l.Thread, std::this_thread::get_id());
}

TEST(MemoryMainWindow, ADroppedRecordReachesTheMainWindowAndReNotifiesItsBlock) {
  scada_test::TRecordingMainWindow window;
  THWItem device("Dev1");
  TCheckItem item;
  TMemory m(MemObj(), memWord, 8, 8);
  TMemBlock *second = m.AddBlock();
  second->SetAddresBegin(8);
  second->SetAddresEnd(15);
  m.SetOwnerDevice(&device);
  second->AttachTag(&item);
  for (int i = 0; i < 199; ++i)
    m.PostBit(9, 1, 1); // the driver is not draining
  m.SetQuality(Q_GOOD);
  m.BeginUpdate();
  m.EndUpdate();
  const int before = item.Updates.load();
  EXPECT_GE(before, 1);
  m.BeginUpdate();
  m.EndUpdate();
  EXPECT_EQ(item.Updates.load(), before); // nothing new

  m.PostWord(1, 5, -1); // in block 0; the oldest record (address 9) is lost
  EXPECT_EQ(Lines(window),
            (std::vector<std::pair<int, std::string>>{{3, "Dev1.Memory, Addr=9, запис втрачено"}}));
  EXPECT_FALSE(second->Notified());
  m.BeginUpdate();
  m.EndUpdate();
  EXPECT_EQ(item.Updates.load(), before + 1); // re-decoded although its bytes did not change

  // A flood within a second gives no further lines; the next one counts them.
  for (int i = 0; i < 3; ++i)
    m.PostWord(1, 6, -1);
  EXPECT_EQ(window.Count(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  m.PostWord(1, 7, -1);
  ASSERT_EQ(window.Count(), 2u);
  EXPECT_EQ(window.Lines()[1].Text, "Dev1.Memory, Addr=9, запис втрачено (ще 3)");
  EXPECT_EQ(window.Lines()[1].Kind, 3);
}

TEST(MemoryThreads, ItemsUpdateInTheGUIThreadWhenAWorkerEndsTheUpdate) {
  THWItem device("Dev1");
  TCheckItem item;
  TMemory m(MemObj(), memWord, 8, 8);
  m.SetOwnerDevice(&device);
  m.GetBlock(0)->AttachTag(&item);
  uint16_t seen = 0;
  item.Check = [&] { seen = m.GetWord(3); };
  ASSERT_TRUE(scada_test::RunInWorker([&] {
    TMemoryUpdate update(m);
    m.SetWord(3, 0x3333);
  }));
  EXPECT_EQ(item.Updates.load(), 1);
  EXPECT_EQ(item.OutsideGUI.load(), 0);
  EXPECT_EQ(seen, 0x3333);
}

// Four drivers write double words whose 16-bit halves are equal, the GUI
// thread posts operator writes into the same blocks, a fifth thread drains
// the write buffer, and the items decode in the GUI thread: nobody may ever
// see two halves that differ.
TEST(MemoryThreads, DriversOperatorWritesAndNotificationsNeverTearAValue) {
  constexpr int kDrivers = 4;
  THWItem device("Dev1");
  TCheckItem items[kDrivers];
  TMemory m(MemObj(), memWord, 16, 16);
  for (int k = 1; k < kDrivers; ++k) {
    TMemBlock *b = m.AddBlock();
    b->SetAddresBegin(16 * k);
    b->SetAddresEnd(16 * k + 15);
  }
  m.SetOwnerDevice(&device);
  std::atomic<int> torn{0}, checks{0};
  auto check = [&](int k) {
    uint32_t v = m.GetDWord(8 * k); // words 16k and 16k + 1
    uint8_t raw[4];
    m.ReadData(32 * k, 4, raw);
    checks.fetch_add(1);
    if ((v >> 16) != (v & 0xFFFF) || raw[0] != raw[2] || raw[1] != raw[3])
      torn.fetch_add(1);
  };
  for (int k = 0; k < kDrivers; ++k) {
    items[k].Check = [&check, k] { check(k); };
    m.GetBlock(k)->AttachTag(&items[k]);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> running{kDrivers + 1};
  std::atomic<int64_t> writes[kDrivers] = {};
  std::atomic<int64_t> drained{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kDrivers; ++k)
    threads.emplace_back([&, k] {
      uint32_t v = static_cast<uint32_t>(k) * 1000;
      while (!stop.load()) {
        v = (v + 1) & 0xFFFF;
        TMemoryUpdate update(m);
        m.SetDWord(8 * k, v | v << 16);
        writes[k].fetch_add(1);
      }
      running.fetch_sub(1);
    });
  threads.emplace_back([&] {
    uint8_t rec[TMemWriteRecord::Size];
    while (!stop.load()) {
      if (m.WriteBuffer()->Get(rec) > 0)
        drained.fetch_add(1);
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    running.fetch_sub(1);
  });

  // The GUI thread: a running event loop, operator writes every millisecond
  // (into the same blocks, other words) and direct reads.
  QEventLoop loop;
  QTimer operatorWrites;
  int posts = 0;
  QObject::connect(&operatorWrites, &QTimer::timeout, [&] {
    for (int k = 0; k < kDrivers; ++k) {
      m.PostWord(16 * k + 8, static_cast<uint16_t>(posts), 0x00FF);
      check(k);
    }
    ++posts;
  });
  operatorWrites.start(1);
  QTimer::singleShot(1500, &loop, &QEventLoop::quit);
  loop.exec();
  operatorWrites.stop();
  stop = true;
  // Drivers may be waiting for the GUI thread to run their pass.
  EXPECT_TRUE(WaitProcessingMessages([&] { return running.load() == 0; }, 20000));
  for (std::thread &t : threads)
    t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(checks.load(), kDrivers);
  EXPECT_GT(posts, 10);
  EXPECT_GT(drained.load(), 0);
  for (int k = 0; k < kDrivers; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(writes[k].load(), 0);
    EXPECT_GT(items[k].Updates.load(), 0);
    EXPECT_EQ(items[k].OutsideGUI.load(), 0);
  }
  EXPECT_EQ(m.UpdateDepth(), 0);
}
