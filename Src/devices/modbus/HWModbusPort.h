// The Modbus adapter of a serial or TCP port: RTU (with or without CRC) and
// ASCII frames on serial lines; under a TCP port Modbus TCP (the port adds
// the MBAP header) or RTU frames with CRC on the raw connection.
#pragma once

#include "modbus/HWModbus.h"

class TSerialPort;
class TSocket_Port;

class THWModbusPort : public THWModbus {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(ModbusProtocols ProtocolType READ ProtocolType WRITE SetProtocolType)
  Q_PROPERTY(bool EnableCheckSum READ EnableCheckSum WRITE SetEnableCheckSum)

public:
  enum ModbusProtocols { MODBUS_RTU, MODBUS_ASCII };
  Q_ENUM(ModbusProtocols)

  explicit THWModbusPort(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  int GetImageIndex() override;

  int GetTimeout() override;
  void Open(int node) override;
  void Close(TModbusRoute *&route) override;
  int SendRequest(TModbusRoute *route, std::span<const uint8_t> data) override;
  int ReceiveResponse(TModbusRoute *route, std::span<uint8_t> buffer, int count) override;

  ModbusProtocols ProtocolType() const { return static_cast<ModbusProtocols>(FProtocol.load()); }
  void SetProtocolType(ModbusProtocols v) { FProtocol.store(v); }
  bool EnableCheckSum() const { return FCheckSum.load(); }
  void SetEnableCheckSum(bool v) { FCheckSum.store(v); }

  // The RTU gap on a serial line: (400000 div BaudRate) + 1 ms.
  static int RtuGapMs(int baudRate);

private:
  TSerialPort *Port() const;
  TSocket_Port *SocketPort() const;
  // Serial parents only: the socket port has no line gap.
  bool SerialParent() const;
  void Gap();
  int SendRtu(TModbusRoute *route, std::span<const uint8_t> data);
  int SendAscii(TModbusRoute *route, std::span<const uint8_t> data);
  int ReceiveRtu(TModbusRoute *route, std::span<uint8_t> buffer, int count);
  int ReceiveAscii(TModbusRoute *route, std::span<uint8_t> buffer, int count);

  std::atomic<int> FProtocol{MODBUS_RTU};
  std::atomic<bool> FCheckSum{false};
};

// The adapter and the master device register apart: other families' classes
// stand between them in the registry.
void RegisterModbusPortClass();
void RegisterModbusMasterClass();
