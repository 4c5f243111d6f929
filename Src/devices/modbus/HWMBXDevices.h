// THWMBXDevice: one Modbus slave polled by this station as master, under a
// Modbus adapter whose port thread runs it. Every pass sends the queued
// writes first, then reads one row of the block schedule into the memory
// image; failures retry, reopen the line and mark the image bad. Once an
// hour it can set the slave's clock.
//
// One register map serves reads and writes: byte item i is register i div 2
// (even items the high byte), word item i register i, double-word and float
// item i registers 2i and 2i + 1 (most significant first).
#pragma once

#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"
#include "modbus/BlockSchedule.h"
#include "modbus/HWModbus.h"

#include <atomic>
#include <cstdint>
#include <vector>

class THWMBXDevice : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Node READ Node WRITE SetNode)
  Q_PROPERTY(MBFunctionCodes MBReadFunc READ MBReadFunc WRITE SetMBReadFunc)
  Q_PROPERTY(MBFunctionCodes MBWriteFunc READ MBWriteFunc WRITE SetMBWriteFunc)
  Q_PROPERTY(bool UseFunction_0x16 READ UseFunction_0x16 WRITE SetUseFunction_0x16)
  Q_PROPERTY(int AddressOffset READ AddressOffset WRITE SetAddressOffset)
  Q_PROPERTY(int DateSetAddress READ DateSetAddress WRITE SetDateSetAddress)
  Q_PROPERTY(bool EnableZeroMemory READ EnableZeroMemory WRITE SetEnableZeroMemory)
  Q_PROPERTY(bool MarkEmptyDataAsBad READ MarkEmptyDataAsBad WRITE SetMarkEmptyDataAsBad)
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)
  Q_PROPERTY(int BlockIndex READ BlockIndex)
  Q_PROPERTY(uint UpdatePeriodFull READ UpdatePeriodFull)

public:
  // The value is the function code.
  enum MBFunctionCodes {
    FC00,
    FC01_ReadCoils,
    FC02_ReadDiscreteInputs,
    FC03_ReadHoldingRegisters,
    FC04_ReadInputRegisters,
    FC05_WriteSingleCoil,
    FC06_WriteHoldingRegister,
    FC07,
    FC08,
    FC09,
    FC10,
    FC11,
    FC12,
    FC13,
    FC14,
    FC15_WriteMultipleCoils,
    FC16_WriteMultipleHoldingRegisters
  };
  Q_ENUM(MBFunctionCodes)

  explicit THWMBXDevice(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWMBXDevice() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  bool HasOwnThread() override;
  void Init() override;
  void Done() override;
  void Start() override;
  void BeforeUpdate() override;
  void update() override;
  std::string GetStatusText(TVDevice *device, int32_t code) override;

  void OpenRoute();
  void BuildSchedule();
  // True when the step (one schedule row) is complete.
  bool NextBlock();
  const TBlockSchedule &Schedule() const { return FSchedule.Schedule(); }

  // The clock records for a pass whose count before it is updateCount, at
  // local time now: +1, +2, +3, then the base; none outside the window.
  // lastHour is the hour of the last setting (25 at first).
  static std::vector<TMemWriteRecord> ClockRecords(int dateSetAddress, int updateCount,
                                                   TDateTime now, int &lastHour);

  int Node() const { return FNode.load(); }
  // The worker may be using the route: it is only marked, the pass closes it.
  void SetNode(int v);
  MBFunctionCodes MBReadFunc() const { return static_cast<MBFunctionCodes>(FReadFunc.load()); }
  void SetMBReadFunc(MBFunctionCodes v) { FReadFunc.store(v); }
  MBFunctionCodes MBWriteFunc() const { return static_cast<MBFunctionCodes>(FWriteFunc.load()); }
  void SetMBWriteFunc(MBFunctionCodes v) { FWriteFunc.store(v); }
  bool UseFunction_0x16() const { return FUseFC22.load(); }
  void SetUseFunction_0x16(bool v) { FUseFC22.store(v); }
  int AddressOffset() const { return FAddressOffset.load(); }
  void SetAddressOffset(int v) { FAddressOffset.store(v); }
  int DateSetAddress() const { return FDateSetAddress.load(); }
  void SetDateSetAddress(int v) { FDateSetAddress.store(v); }
  bool MarkEmptyDataAsBad() const { return FMarkEmpty.load(); }
  void SetMarkEmptyDataAsBad(bool v) { FMarkEmpty.store(v); }
  int MinUpdatePeriodProp() const { return MinUpdatePeriod(); }
  void SetMinUpdatePeriodProp(int v) { SetMinUpdatePeriod(v); }
  int BlockIndex() const { return FBlockIndex.load(); }

private:
  THWModbus *Adapter() const;
  // The pass; false when it failed.
  bool Pass();
  // Sends the queued writes (a budget per call); false when the pass failed.
  bool DrainWrites(THWModbus *adapter);
  // The registers a record goes out as, the first register's number, and
  // whether a bit record goes as a mask write.
  bool RecordRegisters(const TMemWriteRecord &record, uint16_t &first,
                       std::vector<uint16_t> &registers);
  uint16_t LoadRegister(int reg) const;
  // Stores registers into the image through the register map; with a block
  // only the block's items change.
  uint32_t StoreRegisters(int first, const std::vector<uint16_t> &registers,
                          const TMemBlock *block);
  uint32_t StoreCoils(const TMemBlock *block, const uint8_t *data, int count);
  void ZeroBlock(const TMemBlock *block);
  void DropRecord(const TMemWriteRecord &record);
  void Pause(int ms);

  std::atomic<int> FNode{0};
  std::atomic<int> FReadFunc{FC03_ReadHoldingRegisters};
  std::atomic<int> FWriteFunc{FC06_WriteHoldingRegister};
  std::atomic<bool> FUseFC22{false};
  std::atomic<int> FAddressOffset{0};
  std::atomic<int> FDateSetAddress{0};
  std::atomic<bool> FMarkEmpty{false};
  std::atomic<int> FBlockIndex{0};
  std::atomic<bool> FRouteStale{false};

  // Worker state.
  TModbusRoute *FRoute = nullptr;
  int FRetry = 0;
  int FClockHour = 25;
  TBlockCycle FSchedule;
};
