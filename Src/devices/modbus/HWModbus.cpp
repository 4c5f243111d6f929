/*
 * Holds the default behaviour that protocol adapters override. A route is a heap-allocated 64-byte
 * block whose byte 1 carries the last result. The default send and receive do nothing and return
 * 0. Checksums and status texts come from the modbus frame helpers, so every adapter shares one
 * CRC, one LRC and one text table unless it overrides them.
 */
#include "modbus/HWModbus.h"

#include "modbus/ModbusFrames.h"

SCADA_DEFINE_HWITEM_CLASS(THWModbus, TVDevice)

uint8_t RouteResult(const TModbusRoute *route) {
  return route ? route->Bytes[1] : 0;
}

void SetRouteResult(TModbusRoute *route, uint8_t code) {
  if (route)
    route->Bytes[1] = code;
}

THWModbus::THWModbus(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  SetStatus(0);
}

int THWModbus::GetTimeout() {
  return 500;
}

void THWModbus::Open(int) {}

void THWModbus::Close(TModbusRoute *&route) {
  ClosePath(route);
}

int THWModbus::SendRequest(TModbusRoute *, std::span<const uint8_t>) {
  return 0;
}

int THWModbus::ReceiveResponse(TModbusRoute *, std::span<uint8_t>, int) {
  return 0;
}

TModbusRoute *THWModbus::OpenPath(int) {
  return new TModbusRoute;
}

void THWModbus::ClosePath(TModbusRoute *&route) {
  // ClosePath frees the block that OpenPath allocated and nulls the caller's pointer, so a second
  // close deletes nullptr and does nothing.
  delete route;
  route = nullptr;
}

void THWModbus::CancelPath(TModbusRoute *) {}

std::string THWModbus::GetPathName(int) {
  return {};
}

std::string THWModbus::GetStatusText(TVDevice *, int32_t code) {
  return modbus::StatusText(code);
}

uint16_t THWModbus::CRC16(std::span<const uint8_t> data) {
  return modbus::CRC16(data);
}

uint8_t THWModbus::LRC(std::span<const uint8_t> data) {
  return modbus::LRC(data);
}
