// THWVirtualDevice: a device with a memory image and no field device behind
// it. Its tags read and write the image directly, so it holds set-points,
// flags and values computed by programs; the image is kept between runs in
// a memory file beside the project file ("<project>_<device>.mem").
#pragma once

#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"

#include <atomic>
#include <cstdint>
#include <string>

class THWVirtualDevice : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)
  Q_PROPERTY(bool AutoTagAddress READ AutoTagAddress WRITE SetAutoTagAddress)
  Q_PROPERTY(int AutoLastAddress READ AutoLastAddress STORED false)

public:
  explicit THWVirtualDevice(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  bool HasOwnThread() override;
  void Init() override;
  void Done() override;
  void update() override;

  // Restores the image (and the symbols, when the file holds them) from the
  // memory file; a missing or unreadable file leaves the image as it is. The
  // memory ends with Q_GOOD either way, and its tags are notified.
  void LoadMemoryFile();
  // Writes the image and the symbol tables to the memory file through a
  // temporary file, so a crash mid-save leaves the old file whole. Errors
  // are swallowed.
  void SaveMemoryFile();
  // The memory file's path; empty when the tree has no project file name.
  std::string MemoryFileName();

  // The next automatic address for a tag of dataType (-1 when automatic
  // addresses are off); the first block grows to cover it.
  int AllocateTagAddress(TDataTypes dataType);

  bool AutoTagAddress() const { return FAutoTagAddress.load(); }
  void SetAutoTagAddress(bool value) { FAutoTagAddress.store(value); }
  int AutoLastAddress() const { return FAutoLastAddress.load(); }
  // Some write reached the device since it was initialised.
  bool Written() const { return FWritten.load(); }
  bool SavePending() const { return FSavePending.load(); }

private:
  std::atomic<bool> FAutoTagAddress{false};
  std::atomic<int> FAutoLastAddress{0};
  std::atomic<bool> FWritten{false};
  std::atomic<bool> FSavePending{false};
  std::atomic<int64_t> FLastSave{0};
  int64_t FPostedSeen = 0; // the memory's PostedWrites at the last pass
};
