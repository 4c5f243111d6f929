// A mimic form for the benchmarks: a virtual device whose memory holds one
// word per tag, the tags on it, labels laid out in a grid, each bound to one
// tag, with markup, two colour ranges, a border and margins, sizing itself
// to its text; and the CPU share of the event loop while the tags change.
#pragma once

#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"
#include "text/SLabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <sys/resource.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class TMimicDevice : public THWVirtualDevice {
public:
  explicit TMimicDevice(const std::string &name) : THWVirtualDevice(name) {}
  TMemory *UseMemory(int items) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, memWord, items, items, BO_LittleEndian));
    FMemory->SetOwnerDevice(this);
    return FMemory.get();
  }
};

// The system tree with one device of count word tags ("T0" ...), good quality.
struct TMimicTagPlant {
  explicit TMimicTagPlant(int count) {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    THWItem *deviceItem = new TMimicDevice("V");
    System->GetHardwareRoot()->AddChild(deviceItem);
    Device = static_cast<TMimicDevice *>(deviceItem);
    Memory = Device->UseMemory(count);
    Memory->SetQuality(Q_GOOD);
    for (int i = 0; i < count; ++i) {
      THWItem *item = new TTag("T" + std::to_string(i));
      System->GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(Device);
      tag->SetAddres(i);
      Tags.push_back(tag);
    }
  }
  ~TMimicTagPlant() {
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  // Every tag takes a new value of 0..99 (step shifts the pattern), as one
  // poll of the device would deliver it.
  void Step(int step) {
    std::vector<uint8_t> bytes(Tags.size() * 2);
    for (size_t i = 0; i < Tags.size(); ++i)
      bytes[2 * i] = static_cast<uint8_t>((step * 3 + static_cast<int>(i)) % 100);
    Memory->WriteData(0, static_cast<int>(bytes.size()), bytes.data());
    TMemoryUpdate u(*Memory);
  }
  std::unique_ptr<TSystemDevice> System;
  TMimicDevice *Device;
  TMemory *Memory;
  std::vector<TTag *> Tags;
};

// One label of the mimic kind, not yet bound.
inline TScadaLabel *MakeMimicLabel(QWidget *parent) {
  auto *l = new TScadaLabel(parent);
  l->SetTextFormat("<b>%d</b> <sup>o</sup>C");
  l->SetBorder(true);
  l->Margins()->SetLeft(2);
  l->Margins()->SetRight(2);
  auto *low = static_cast<TLimit *>(l->Limits()->Add());
  low->SetLowLimit(0);
  low->SetHighLimit(50);
  low->SetColor(clLime);
  auto *high = static_cast<TLimit *>(l->Limits()->Add());
  high->SetLowLimit(50);
  high->SetHighLimit(100);
  high->SetColor(clRed);
  high->SetFontColor(clWhite);
  return l;
}

// A label per tag on parent, in rows of columns cells of cell size.
inline std::vector<TScadaLabel *> BuildMimicLabels(QWidget *parent, const std::vector<TTag *> &tags,
                                                   int columns = 20, QSize cell = QSize(50, 24),
                                                   QPoint origin = QPoint(0, 0)) {
  std::vector<TScadaLabel *> labels;
  labels.reserve(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    TScadaLabel *l = MakeMimicLabel(parent);
    const int n = static_cast<int>(i);
    l->move(origin.x() + (n % columns) * cell.width(), origin.y() + (n / columns) * cell.height());
    l->SetTag(tags[i]);
    l->Loaded();
    labels.push_back(l);
  }
  return labels;
}

inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU share of one core over ms of the event loop; with changing set
// the device changes every tag every 100 ms and the clock ticks every
// 500 ms.
inline double MimicCpuShare(TMimicTagPlant &plant, int ms, bool changing) {
  QApplication::processEvents();
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  int step = 0;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QTimer devices, clock;
  QObject::connect(&devices, &QTimer::timeout, [&] { plant.Step(++step); });
  QObject::connect(&clock, &QTimer::timeout, [&] { plant.System->SendClockTick(); });
  if (changing) {
    devices.start(100);
    clock.start(500);
  }
  loop.exec();
  return (CpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

} // namespace bench
