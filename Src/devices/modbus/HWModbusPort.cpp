/*
 * Frames Modbus requests for a parent serial or socket port. SendRequest and ReceiveResponse check
 * that the adapter is enabled and has a port, then dispatch on the protocol type to the RTU or
 * ASCII routines. Each routine writes its result into the route's byte 1 and also returns it: 0
 * for success, 3 for a frame error, 8 for a bad check, 9 for a time-out or short transfer. On an
 * RS-232 parent, RTU frames are purged and bracketed by the line gap. Under a socket port with
 * CRC, frames go out raw.
 */
#include "modbus/HWModbusPort.h"

#include "HWUtilsText.h"
#include "items/HWClassRegistry.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/ModbusFrames.h"
#include "serial/HWSerialPorts.h"
#include "system/PlatformOS.h"

#include <algorithm>
#include <cstring>

SCADA_DEFINE_HWITEM_CLASS(THWModbusPort, THWModbus)

namespace {

// Leftover bytes are drained, but never for ever on a line that keeps
// sending.
constexpr int kMaxDrain = 4096;

} // namespace

THWModbusPort::THWModbusPort(const std::string &name, THWItemClass cls)
    : THWModbus(name, cls ? cls : &StaticClass()) {}

std::string THWModbusPort::DefaultName(THWItemClass, int32_t) {
  return "Modbus";
}

std::string THWModbusPort::ClassDescription(THWItemClass) {
  return "Адаптер протокола Modbus";
}

bool THWModbusPort::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass != &THWModbusPort::StaticClass();
}

bool THWModbusPort::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // A null parent class is refused, and any class derived from TSerialPort is accepted.
  return parentClass && parentClass->InheritsFrom(&TSerialPort::StaticClass());
}

int THWModbusPort::GetImageIndex() {
  return 72;
}

TSerialPort *THWModbusPort::Port() const {
  // Port is null when the parent is not a serial port; SocketPort and SerialParent narrow the
  // parent the same way.
  return dynamic_cast<TSerialPort *>(Parent());
}

TSocket_Port *THWModbusPort::SocketPort() const {
  return dynamic_cast<TSocket_Port *>(Parent());
}

bool THWModbusPort::SerialParent() const {
  return dynamic_cast<TRS232_Port *>(Parent()) != nullptr;
}

int THWModbusPort::RtuGapMs(int baudRate) {
  // At 9600 baud this gives 400000 / 9600 + 1 = 42 ms. A baud rate of 0 or below counts as 1 and
  // gives 400001 ms.
  return 400000 / std::max(1, baudRate) + 1;
}

int THWModbusPort::GetTimeout() {
  // With no serial parent the timeout falls back to 500 ms.
  if (TSerialPort *p = Port())
    return p->Timeout();
  return 500;
}

void THWModbusPort::Open(int) {
  if (TSerialPort *p = Port())
    p->Open();
}

void THWModbusPort::Close(TModbusRoute *&route) {
  ClosePath(route);
  if (TSerialPort *p = Port())
    p->Close();
}

void THWModbusPort::Gap() {
  TSerialPort *p = Port();
  // The gap is turned into an absolute monotonic deadline in nanoseconds, so 42 ms adds 42,000,000
  // ns.
  const int64_t deadline = os::MonotonicNs() + int64_t(RtuGapMs(p->BaudRate())) * 1000000;
  serial::SleepUntilNs(deadline);
}

int THWModbusPort::SendRequest(TModbusRoute *route, std::span<const uint8_t> data) {
  // A disabled adapter sends nothing and reports 0.
  if (!Enabled())
    return 0;
  // A missing route gives -1 and sends nothing.
  if (!route)
    return -1;
  if (!Port())
    return 0;
  switch (ProtocolType()) {
  case MODBUS_RTU:
    return SendRtu(route, data);
  case MODBUS_ASCII:
    return SendAscii(route, data);
  }
  // An unrecognised protocol type sends nothing and returns 0.
  return 0;
}

int THWModbusPort::SendRtu(TModbusRoute *route, std::span<const uint8_t> data) {
  TSerialPort *port = Port();
  const bool serialLine = SerialParent();
  if (serialLine) {
    // Stale input is purged, and a gap of silence comes first so the slave sees a fresh frame.
    port->Purge();
    Gap();
  }
  // With checksum on, the CRC is appended to the frame; otherwise the bytes are copied unchanged.
  const modbus::TBytes frame =
      EnableCheckSum() ? modbus::AppendCRC(data) : modbus::TBytes(data.begin(), data.end());
  int32_t written;
  // Under a socket port with CRC, SendRaw puts the RTU frame on the raw connection. Every other
  // case goes through Write.
  if (TSocket_Port *socket = SocketPort(); socket && EnableCheckSum())
    written = socket->SendRaw(frame.data(), static_cast<int32_t>(frame.size()));
  else
    written = port->Write(frame.data(), static_cast<int32_t>(frame.size()));
  if (serialLine) {
    if (const int addres = port->Addres(); addres != 0) {
      // The deadline is frame time plus the port timeout. For example, 8 bytes at 1 ms per
      // character with a 500 ms timeout allow 508 ms of polling.
      const int64_t deadline =
          GetTickMs() + static_cast<int64_t>(frame.size() * port->CharTimeMs()) + port->Timeout();
      while ((PortReadByte(static_cast<uint16_t>(addres + 5)) & 0x60) != 0x60 &&
             GetTickMs() < deadline) {
      }
    }
    // A second gap after the frame keeps the next frame separate on the line.
    Gap();
  }
  // A zero or partial write counts as time-out 9.
  if (written == 0 || written != static_cast<int32_t>(frame.size())) {
    SetRouteResult(route, 9);
    return 9;
  }
  SetRouteResult(route, 0);
  return 0;
}

int THWModbusPort::SendAscii(TModbusRoute *route, std::span<const uint8_t> data) {
  TSerialPort *port = Port();
  port->Purge();
  const std::string frame = modbus::AsciiFrame(data, EnableCheckSum());
  // ":" first, then two characters per byte, then the check and CR LF.
  port->Write(frame.data(), 1);
  int32_t count = 0;
  for (size_t i = 0; i < data.size(); ++i)
    count += port->Write(frame.data() + 1 + 2 * i, 2) - 1;
  // For 6 data bytes the tail starts at offset 13, after ':' and 12 hex characters.
  const size_t tail = 1 + 2 * data.size();
  port->Write(frame.data() + tail, static_cast<int32_t>(frame.size() - tail));
  if (count == 0 || count != static_cast<int32_t>(data.size())) {
    SetRouteResult(route, 9);
    return 9;
  }
  SetRouteResult(route, 0);
  return 0;
}

int THWModbusPort::ReceiveResponse(TModbusRoute *route, std::span<uint8_t> buffer, int count) {
  // The caller must pass count ≥ 3 and a buffer of at least count + 2 bytes. For a 5-byte reply
  // that is 7 bytes; anything smaller throws before any I/O.
  if (count < 3 || buffer.size() < static_cast<size_t>(count) + 2)
    throw EScadaError("THWModbusPort.ReceiveResponse: buffer of " + std::to_string(buffer.size()) +
                      " bytes for a reply of " + std::to_string(count));
  // The reply area is zeroed first, so a failed receive leaves no bytes from an earlier exchange.
  std::memset(buffer.data(), 0, static_cast<size_t>(count));
  if (!Enabled() || !Port())
    return 0;
  switch (ProtocolType()) {
  case MODBUS_RTU:
    return ReceiveRtu(route, buffer, count);
  case MODBUS_ASCII:
    return ReceiveAscii(route, buffer, count);
  }
  return 0;
}

int THWModbusPort::ReceiveRtu(TModbusRoute *route, std::span<uint8_t> buffer, int count) {
  if (!route)
    return -1;
  TSerialPort *port = Port();
  TSocket_Port *socket = SocketPort();
  const bool raw = socket && EnableCheckSum();
  int result = 0;
  try {
    // On the raw socket the first 3 bytes use Read; otherwise they use ReadTimed.
    const int32_t first = raw ? port->Read(buffer.data(), 3) : port->ReadTimed(buffer.data(), 3);
    if (first <= 0) {
      SetRouteResult(route, 9);
      result = 9;
    } else if (first == 3 && (buffer[1] & 0x80)) {
      // An exception reply: its CRC is read, not checked.
      if (EnableCheckSum()) {
        uint8_t crc[2];
        // The 2 CRC bytes are consumed so they do not stay in the input for the next exchange.
        port->Read(crc, 2);
      }
      result = 3;
    } else if (first < 3) {
      SetRouteResult(route, 9);
      result = 9;
    } else {
      // For count 7 with CRC, rest is 6, filling buffer[3..8], with the CRC at buffer[7] and
      // buffer[8].
      const int32_t rest = count - 3 + (EnableCheckSum() ? 2 : 0);
      const int32_t got = rest > 0 ? port->Read(buffer.data() + 3, rest) : 0;
      if ((rest > 0 && got <= 0) || got < rest) {
        SetRouteResult(route, 9);
        result = 9;
      } else {
        SetRouteResult(route, 0);
        if (EnableCheckSum()) {
          const uint16_t crc = modbus::CRC16(buffer.first(static_cast<size_t>(count)));
          // The CRC is compared low byte first at buffer[count], then the high byte.
          if (buffer[count] != (crc & 0xFF) || buffer[count + 1] != (crc >> 8)) {
            SetRouteResult(route, 8);
            result = 8;
          }
        }
      }
    }
  } catch (...) {
    // If the port throws, pending input is drained, at most kMaxDrain bytes, before rethrowing, so
    // the next request starts clean.
    for (int i = 0; i < kMaxDrain && port->BytesAvailable() > 0; ++i) {
      uint8_t b;
      port->Read(&b, 1);
    }
    throw;
  }
  // After a normal receive, the leftover bytes are drained in the same bounded way.
  for (int i = 0; i < kMaxDrain && port->BytesAvailable() > 0; ++i) {
    uint8_t b;
    port->Read(&b, 1);
  }
  return result;
}

int THWModbusPort::ReceiveAscii(TModbusRoute *route, std::span<uint8_t> buffer, int count) {
  if (!route)
    return -1;
  TSerialPort *port = Port();
  // Each byte is two characters, plus ':' and CR LF. For count 5 with LRC that is 2 × 6 + 3 = 15
  // characters.
  const int expected = 2 * (count + (EnableCheckSum() ? 1 : 0)) + 3;
  std::string text(static_cast<size_t>(expected), '\0');
  const int32_t got = port->Read(text.data(), expected);
  if (got <= 0 || got < expected) {
    SetRouteResult(route, 9);
    return 9;
  }
  SetRouteResult(route, 0);
  modbus::TBytes bytes;
  // Undecodable text, or too few bytes for the reply and its LRC, is a frame error.
  if (!modbus::DecodeAscii(text, bytes) ||
      bytes.size() < static_cast<size_t>(count + (EnableCheckSum() ? 1 : 0))) {
    SetRouteResult(route, 3);
    return 3;
  }
  std::memcpy(buffer.data(), bytes.data(), static_cast<size_t>(count));
  // The LRC is computed over the count reply bytes and checked against the byte that follows them.
  if (EnableCheckSum() && modbus::LRC(std::span<const uint8_t>(
                              bytes.data(), static_cast<size_t>(count))) != bytes[count]) {
    SetRouteResult(route, 8);
    return 8;
  }
  return 0;
}

void RegisterModbusPortClass() {
  RegisterHWClass(&THWModbusPort::StaticClass());
}

void RegisterModbusMasterClass() {
  RegisterHWClass(&THWMBXDevice::StaticClass());
}
