// The smallest configuration the tag tests need: a current system device on
// a clock the test sets, virtual devices under its hardware root (with the
// memory image a test asks for) and tags under its tags root.
#pragma once

#include "HWDevMemory.h"
#include "HWRoots.h"
#include "HWSystemDevice.h"
#include "HWTags.h"
#include "HWVirtualDev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tagtest {

// A virtual device whose memory image a test can replace (item type, byte
// order and size of its choice).
class TImageDevice : public THWVirtualDevice {
public:
  explicit TImageDevice(const std::string &name) : THWVirtualDevice(name) {}
  // One block over the whole image; the old memory (and its blocks) goes.
  TMemory *UseMemory(TMemItemType type, TByteOrder order, int items) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, type, items, items, order));
    FMemory->SetOwnerDevice(this);
    return FMemory.get();
  }
};

// Fills the whole image with bytes from first on (one per byte, wrapping).
inline void FillImage(TMemory &m, uint8_t first) {
  std::vector<uint8_t> bytes(static_cast<size_t>(m.ByteSize()));
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(first + i);
  m.WriteData(0, static_cast<int>(bytes.size()), bytes.data());
}

inline void PutBytes(TMemory &m, int offset, const std::vector<uint8_t> &bytes) {
  m.WriteData(offset, static_cast<int>(bytes.size()), bytes.data());
}

struct TTagPlant {
  TTagPlant() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    SetSystemClockSources([this] { return Clock.load(); }, nullptr);
  }
  ~TTagPlant() {
    SetSystemClockSources(nullptr, nullptr);
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  TTagPlant(const TTagPlant &) = delete;
  TTagPlant &operator=(const TTagPlant &) = delete;

  template <class T = TImageDevice> T *AddDevice(const std::string &name) {
    THWItem *item = new T(name);
    EXPECT_GE(System->GetHardwareRoot()->AddChild(item), 0);
    return static_cast<T *>(item);
  }
  template <class T = TTag> T *AddTag(const std::string &name, THWItem *parent = nullptr) {
    THWItem *item = new T(name);
    EXPECT_GE((parent ? parent : System->GetTagsRoot())->AddChild(item), 0);
    return static_cast<T *>(item);
  }
  // A plain item (a directory stand-in) under parent.
  THWItem *AddFolder(const std::string &name, THWItem *parent = nullptr) {
    THWItem *item = new THWItem(name);
    EXPECT_GE((parent ? parent : System->GetTagsRoot())->AddChild(item), 0);
    return item;
  }
  void Delete(THWItem *item) { item->Parent()->DeleteChild(item); }

  std::unique_ptr<TSystemDevice> System;
  std::atomic<double> Clock{46000.5};
};

// A tag bound to address of device, with its raw and engineering types.
inline TTag *BindTag(TTagPlant &plant, TVDevice *device, int address, TDataTypes src,
                     TDataTypes dst, const std::string &name = {}) {
  TTag *tag = plant.AddTag(name);
  tag->SetDataTypeSrc(src);
  tag->SetDataType(dst);
  tag->SetSource(device);
  tag->SetAddres(address);
  return tag;
}

} // namespace tagtest
