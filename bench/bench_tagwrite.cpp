// Tag write costs, in the GUI thread so that the echo notification is direct:
// SetValue from an operator path (rights check, clamp, inverse scaling, the
// masked post and the echo decode), draining the write buffer after every
// write as a driver would, so no record is dropped; and NotifyValueChanged to
// ten clients. Prints "name: value" lines.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <memory>
#include <vector>

namespace {

class TBenchDevice : public THWVirtualDevice {
public:
  explicit TBenchDevice(const std::string &name) : THWVirtualDevice(name) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, memWord, 64, 64, BO_LittleEndian));
    FMemory->SetOwnerDevice(this);
  }
};

class TNullClient : public TMessageReceiver {
public:
  void Dispatch(TMessage &) override { ++Count; }
  long Count = 0;
};

struct TBenchPlant {
  TBenchPlant() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    THWItem *device = new TBenchDevice("V");
    System->GetHardwareRoot()->AddChild(device);
    Device = static_cast<TBenchDevice *>(device);
    THWItem *tag = new TTag("T");
    System->GetTagsRoot()->AddChild(tag);
    Tag = static_cast<TTag *>(tag);
    Tag->SetDataTypeSrc(DtWord);
    Tag->SetDataType(DtFloat);
    Tag->SetSource(Device);
    Tag->SetAddres(3);
    Tag->SetK1(0.5);
    Tag->SetValueLow(0);
    Tag->SetValueHigh(30000);
    Tag->SetArchived(false);
  }
  ~TBenchPlant() {
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  std::unique_ptr<TSystemDevice> System;
  TBenchDevice *Device;
  TTag *Tag;
};

double SetValuePerSecond() {
  TBenchPlant plant;
  TMemory *m = plant.Device->Memory();
  uint8_t record[TMemWriteRecord::Size];
  const int n = 300000;
  const auto start = bench::Clock::now();
  for (int i = 0; i < n; ++i) {
    plant.Tag->SetValue(i % 10000);
    while (m->WriteBuffer()->Get(record) > 0) {
    }
  }
  return n / bench::Seconds(bench::Clock::now() - start);
}

double NotifyTenClientsMicroseconds() {
  TBenchPlant plant;
  std::vector<TNullClient> clients(10);
  for (TNullClient &c : clients)
    plant.Tag->AddClient(&c);
  const int n = 1000000;
  const auto start = bench::Clock::now();
  for (int i = 0; i < n; ++i)
    plant.Tag->NotifyValueChanged();
  const double us = bench::Seconds(bench::Clock::now() - start) * 1e6 / n;
  for (TNullClient &c : clients)
    plant.Tag->RemoveClient(&c);
  return us;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();
  bench::Print("setvalue_per_s", SetValuePerSecond(), 0);
  bench::Print("notify_10_clients_us", NotifyTenClientsMicroseconds());
  StopCoreUnits();
  return 0;
}
