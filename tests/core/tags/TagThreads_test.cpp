// Tags under a real event loop: a virtual device's worker thread changes its
// image, the memory hands the changed block to the GUI thread, where the
// tags decode, while another thread keeps taking snapshots of them. Every
// snapshot holds the value, quality and time of one and the same value.
#include "TagTestPlant.h"

#include "ScadaSync.h"
#include "gui/Forms.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace tagtest;

namespace tagthreadstest {

// Each pass writes the pass number into registers 0 (word), 2-3 (double
// word) and 4-5 (single), in one update.
class TCountingDevice : public THWVirtualDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TCountingDevice(const std::string &name = {}, THWItemClass cls = nullptr)
      : THWVirtualDevice(name, cls ? cls : &StaticClass()) {}
  static bool CanBeChildOf(THWItemClass, THWItemClass, THWItem *) { return true; }
  void update() override {
    if (Passes.load() < MaxPasses) {
      const int k = Passes.load() + 1;
      Counter.store(k);
      {
        TMemoryUpdate u(*FMemory);
        FMemory->SetWord(0, static_cast<uint16_t>(k));
        FMemory->SetDWord(1, static_cast<uint32_t>(k));
        FMemory->SetFloat(2, static_cast<float>(k));
      }
      Passes.store(k);
    }
    THWVirtualDevice::update();
  }
  std::atomic<int> Counter{0};
  std::atomic<int> Passes{0};
  int MaxPasses = 200;
};

SCADA_DEFINE_HWITEM_CLASS(TCountingDevice, THWVirtualDevice)

// Records the thread of every decode.
class TThreadTag : public TTag {
public:
  explicit TThreadTag(const std::string &name) : TTag(name) {}
  void update() override {
    if (!IsGUIThread())
      OutsideGUI.fetch_add(1);
    Decodes.fetch_add(1);
    TTag::update();
  }
  std::atomic<int> Decodes{0};
  std::atomic<int> OutsideGUI{0};
};

} // namespace tagthreadstest

using namespace tagthreadstest;

TEST(TagThreads, WorkerChangesDecodeInTheGUIThreadWhileSnapshotsAreTaken) {
  TTagPlant plant;
  auto *device = plant.AddDevice<TCountingDevice>("V1");
  device->SetMinUpdatePeriod(2);
  // The value time is the pass number in milliseconds of a day, so a snapshot
  // can tell whether its time belongs to its value.
  SetSystemClockSources([device] { return device->Counter.load() / 1000.0; }, nullptr);
  struct TBinding {
    int Address;
    TDataTypes Type;
  } bindings[] = {{0, DtWord}, {2, DtLongInt}, {4, DtFloat}};
  std::vector<TThreadTag *> tags;
  for (const TBinding &b : bindings) {
    auto *tag = plant.AddTag<TThreadTag>("T" + std::to_string(b.Address));
    tag->SetDataTypeSrc(b.Type);
    tag->SetDataType(b.Type);
    tag->SetSource(device);
    tag->SetAddres(b.Address);
    ASSERT_NE(tag->MemBlock(), nullptr);
    tags.push_back(tag);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> snapshots{0}, torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (TThreadTag *tag : tags) {
        const TTagValueSnapshot s = tag->Snapshot();
        if (s.ValueTime != s.Value / 1000.0)
          torn.fetch_add(1);
        snapshots.fetch_add(1);
      }
    }
  });

  plant.System->initAll();
  device->StartAll();
  const bool done =
      WaitProcessingMessages([&] { return device->Passes.load() >= device->MaxPasses; }, 20000);
  // One more pass after the last write makes sure its notice was handled.
  const int seen = device->UpdateCount();
  WaitProcessingMessages([&] { return device->UpdateCount() > seen + 1; }, 5000);
  device->StopAll();
  device->KillAll();
  plant.System->DoneAll();
  stop.store(true);
  reader.join();

  EXPECT_TRUE(done);
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  for (TThreadTag *tag : tags) {
    EXPECT_GT(tag->Decodes.load(), 1) << tag->GetName();
    EXPECT_EQ(tag->OutsideGUI.load(), 0) << tag->GetName();
    EXPECT_EQ(tag->Value(), device->MaxPasses) << tag->GetName();
    EXPECT_EQ(tag->Quality(), Q_GOOD) << tag->GetName();
    EXPECT_EQ(tag->ValueTime(), device->MaxPasses / 1000.0) << tag->GetName();
  }
}

#include "TagThreads_test.moc"
