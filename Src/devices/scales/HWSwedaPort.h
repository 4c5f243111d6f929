// THWSwedaPort: the adapter of the weighing scales' ASCII protocol on a
// serial line. A request is ":", the data bytes as lower-case hexadecimal
// pairs, their length in characters, an 8-bit sum of those characters and
// CR; a reply of a fixed length is ":", hexadecimal pairs ending in the sum
// of the pairs before it, and CR.
#pragma once

#include "modbus/HWModbus.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

class TSerialPort;

class THWSwedaPort : public THWModbus {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int hostNode READ hostNode WRITE SethostNode)

public:
  explicit THWSwedaPort(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  int GetImageIndex() override;

  // As the Modbus adapter of a serial line: the port's time-out, opening
  // and closing the port.
  int GetTimeout() override;
  void Open(int node) override;
  void Close(TModbusRoute *&route) override;

  // Sends one request line; text gets its characters after ":" (without
  // CR). 0, 9 (not all written) or -1 without a route.
  int SendText(TModbusRoute *route, std::span<const uint8_t> data, std::string &text);
  // Receives a reply of exactly count characters. data gets the decoded
  // pairs (count / 2 bytes at most); text the count - 16 characters from
  // position 11, "?" for a bad frame, "CRC error" for a bad sum. 0, 3, 8, 9,
  // or -1 without a route.
  int ReceiveText(TModbusRoute *route, std::span<uint8_t> data, std::string &text, int count);

  // The request line for data, ":" to CR.
  static std::string RequestLine(std::span<const uint8_t> data);
  // The 8-bit sum of the character codes.
  static uint8_t CharSum(std::string_view chars);

  int hostNode() const { return FHostNode.load(); }
  void SethostNode(int v) { FHostNode.store(v); }
  TSerialPort *Port() const;

private:
  std::atomic<int> FHostNode{0};
};
