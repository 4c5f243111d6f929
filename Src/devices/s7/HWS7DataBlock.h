// TS7DataBlock: one PLC memory area mirrored by an S7 PLC item (a data
// block, inputs, outputs, flags, counters or timers) into a big-endian byte
// image that tags decode. Its name is computed from the area and bounds.
#pragma once

#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TS7DataBlock : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(TS7AreaType DataArea READ DataArea WRITE SetDataArea)
  Q_PROPERTY(int DataNumber READ DataNumber WRITE SetDataNumber)
  Q_PROPERTY(int DataOffsetBytes READ DataOffsetBytes WRITE SetDataOffsetBytes)
  Q_PROPERTY(int DataSizeBytes READ DataSizeBytes WRITE SetDataSizeBytes)
  Q_PROPERTY(QString DataSymbol READ DataSymbolProp WRITE SetDataSymbolProp)
  Q_PROPERTY(int Priority READ Priority WRITE SetPriority)
  Q_PROPERTY(TMemory *Memory READ Memory)
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)

public:
  enum TS7AreaType {
    ProcessInputs_Area,
    ProcessOutputs_Area,
    Merkers_Area,
    DataBlock_Area,
    Counter_Area,
    Timer_Area
  };
  Q_ENUM(TS7AreaType)

  explicit TS7DataBlock(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  static uint8_t AreaCode(TS7AreaType area);
  // The computed item name.
  static std::string BlockName(TS7AreaType area, int number, int offset, int size,
                               const std::string &symbol);

  int GetImageIndex() override;
  bool HasOwnThread() override;
  void SetName(const std::string &value) override;
  std::string GetStatusText(TVDevice *device, int32_t code) override;

  TS7AreaType DataArea() const { return static_cast<TS7AreaType>(FArea.load()); }
  void SetDataArea(TS7AreaType v);
  int DataNumber() const { return FNumber.load(); }
  void SetDataNumber(int v);
  int DataOffsetBytes() const { return FOffset.load(); }
  void SetDataOffsetBytes(int v);
  int DataSizeBytes() const { return FSize.load(); }
  void SetDataSizeBytes(int v);
  std::string DataSymbol() const;
  void SetDataSymbol(const std::string &v);
  int Priority() const { return FPriority.load(); }
  void SetPriority(int v) { FPriority.store(v); }

  // How long a size change waits for the running block's pass (tests
  // shorten it).
  static std::atomic<int> SizeChangeWaitMs;

  // ---- used by the PLC's pass (its worker thread)
  uint8_t Code() const { return AreaCode(DataArea()); }
  // The read buffer, the image bounds and their resize share this lock.
  std::mutex &BufferLock() { return FBufferLock; }
  std::vector<uint8_t> &ReadBuffer() { return FReadBuffer; }
  std::atomic<int> Retry{0};
  std::atomic<int> Skip{0};
  void CountError() { FErrorCount.fetch_add(1); }
  void CountSend() { FSendCount.fetch_add(1); }
  void CountReceive() { FReceiveCount.fetch_add(1); }
  void CountWrite() { FWriteCount.fetch_add(1); }

private:
  QString DataSymbolProp() const { return QString::fromStdString(DataSymbol()); }
  void SetDataSymbolProp(const QString &v) { SetDataSymbol(v.toStdString()); }
  void Rename();
  // Block 0 from the offset for the size (222 when 0); under the lock.
  void ApplyBounds();

  std::atomic<int> FArea{DataBlock_Area};
  std::atomic<int> FNumber{1};
  std::atomic<int> FOffset{0};
  std::atomic<int> FSize{0};
  std::atomic<int> FPriority{0};
  mutable std::mutex FSymbolLock;
  std::string FSymbol;
  std::mutex FBufferLock;
  std::vector<uint8_t> FReadBuffer;
};
