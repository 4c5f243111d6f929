// The protocol adapter between a port and the devices of one protocol:
// routes per node, requests and responses with the result codes of the
// Modbus family (0 success, 3 frame error, 8 check error, 9 time-out), the
// checksums and the status texts. THWModbusPort frames for serial and TCP
// ports; the Modbus master device is its main user.
#pragma once

#include "engine/HWVDevice.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The route a device holds for its node: a 64-byte block whose byte 1 is the
// result of the route's last send or receive.
struct TModbusRoute {
  std::array<uint8_t, 64> Bytes{};
};
// Byte 1 of the route; 0 for no route.
uint8_t RouteResult(const TModbusRoute *route);
void SetRouteResult(TModbusRoute *route, uint8_t code);

class THWModbus : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit THWModbus(const std::string &name = {}, THWItemClass cls = nullptr);

  // ---- virtual operations of adapters
  virtual int GetTimeout();
  virtual void Open(int node);
  virtual void Close(TModbusRoute *&route);
  // data: node, function, fields (no checksum).
  virtual int SendRequest(TModbusRoute *route, std::span<const uint8_t> data);
  // buffer must hold count + 2 bytes; count: the reply without checksum.
  virtual int ReceiveResponse(TModbusRoute *route, std::span<uint8_t> buffer, int count);
  virtual TModbusRoute *OpenPath(int node);
  virtual void ClosePath(TModbusRoute *&route);
  virtual void CancelPath(TModbusRoute *route);
  virtual std::string GetPathName(int node);

  std::string GetStatusText(TVDevice *device, int32_t code) override;
  bool HasOwnThread() override { return false; }

  static uint16_t CRC16(std::span<const uint8_t> data);
  static uint8_t LRC(std::span<const uint8_t> data);
};
