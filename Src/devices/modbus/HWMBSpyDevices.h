// THWMBSpyDevice: listens on a serial line where another master polls a
// Modbus ASCII slave, and copies the registers of that slave's responses
// into its own image. It never sends. It sits directly under a serial port,
// whose worker thread runs it.
#pragma once

#include "engine/HWVDevice.h"
#include "modbus/HWModbusPort.h"

#include <atomic>
#include <string>

class TSerialPort;

class THWMBSpyDevice : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Node READ Node WRITE SetNode)
  Q_PROPERTY(int MBFunctionCode READ MBFunctionCode WRITE SetMBFunctionCode)
  Q_PROPERTY(int MBRegistersCount READ MBRegistersCount WRITE SetMBRegistersCount)
  Q_PROPERTY(THWModbusPort::ModbusProtocols ModbusProtocol READ ModbusProtocol WRITE
                 SetModbusProtocol)
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)

public:
  // The longest line a pass collects: ":" and 256 more characters.
  static constexpr int MaxReads = 256;

  explicit THWMBSpyDevice(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  bool HasOwnThread() override { return false; }
  void Init() override;
  void Start() override;
  void update() override;

  // The outcome of one line: taken, ignored, or a checksum error on a line
  // of the expected length.
  enum TLineResult { lrTaken, lrIgnored, lrBadLRC };
  // Checks a whole line (":" to LF) and stores its registers when taken.
  TLineResult TakeLine(const std::string &line);

  int Node() const { return FNode.load(); }
  void SetNode(int v) { FNode.store(v); }
  int MBFunctionCode() const { return FFunction.load(); }
  void SetMBFunctionCode(int v) { FFunction.store(v); }
  int MBRegistersCount() const { return FCount.load(); }
  void SetMBRegistersCount(int v) { FCount.store(v); }
  THWModbusPort::ModbusProtocols ModbusProtocol() const {
    return static_cast<THWModbusPort::ModbusProtocols>(FProtocol.load());
  }
  void SetModbusProtocol(THWModbusPort::ModbusProtocols v) { FProtocol.store(v); }

private:
  TSerialPort *Port() const;
  // One pass on the line; false when the pass was bad.
  bool Listen();

  std::atomic<int> FNode{0};
  std::atomic<int> FFunction{3};
  std::atomic<int> FCount{0};
  std::atomic<int> FProtocol{THWModbusPort::MODBUS_ASCII};
};

void RegisterModbusSpyClasses();
