/*
 * Implements the Sweda adapter. It sits under a serial port and gives its device children routes
 * through THWModbus, while on the port it speaks a hexadecimal text protocol. SendText writes one
 * request line and ReceiveText reads and checks one reply of fixed length. Both record their
 * result code on the route, so the devices can read it back through RouteResult. Opening, closing
 * and the time-out are all taken from the parent port.
 */
#include "scales/HWSwedaPort.h"

#include "serial/HWSerialPorts.h"

#include <cstdio>
#include <cstring>

SCADA_DEFINE_HWITEM_CLASS(THWSwedaPort, THWModbus)

namespace {

// The pair is lower-case and two characters long: 12 gives "0c".
std::string HexPair(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02x", b);
  return s;
}

// Both cases are accepted, so replies in either case decode; -1 marks a character that is not
// hexadecimal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

THWSwedaPort::THWSwedaPort(const std::string &name, THWItemClass cls)
    : THWModbus(name, cls ? cls : &StaticClass()) {}

std::string THWSwedaPort::DefaultName(THWItemClass, int32_t) {
  return "SwedaPort";
}

std::string THWSwedaPort::ClassDescription(THWItemClass) {
  return "Адаптер протоколу ваги \"Сведа\"";
}

bool THWSwedaPort::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass != &THWSwedaPort::StaticClass();
}

bool THWSwedaPort::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TSerialPort::StaticClass());
}

int THWSwedaPort::GetImageIndex() {
  return 73;
}

TSerialPort *THWSwedaPort::Port() const {
  return dynamic_cast<TSerialPort *>(Parent());
}

int THWSwedaPort::GetTimeout() {
  if (TSerialPort *p = Port())
    return p->Timeout();
  // Without a port as parent the adapter answers 500.
  return 500;
}

void THWSwedaPort::Open(int) {
  if (TSerialPort *p = Port())
    p->Open();
}

void THWSwedaPort::Close(TModbusRoute *&route) {
  ClosePath(route);
  if (TSerialPort *p = Port())
    p->Close();
}

uint8_t THWSwedaPort::CharSum(std::string_view chars) {
  uint8_t sum = 0;
  for (char c : chars)
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

std::string THWSwedaPort::RequestLine(std::span<const uint8_t> data) {
  std::string body;
  for (uint8_t b : data)
    body += HexPair(b);
  // Six data bytes make 12 characters, so the length pair is "0c", and the sum covers those 12
  // characters plus the length pair.
  body += HexPair(static_cast<uint8_t>(2 * data.size()));
  return ":" + body + HexPair(CharSum(body)) + "\r";
}

int THWSwedaPort::SendText(TModbusRoute *route, std::span<const uint8_t> data,
                           std::string &text) {
  // A disabled adapter writes nothing, answers success and leaves text untouched.
  if (!Enabled())
    return 0;
  TSerialPort *port = Port();
  // Without a route nothing goes out, and the caller must not count it sent.
  if (!route || !port)
    return -1;
  // Purging first keeps a stale reply to an earlier request from being read as this one's.
  port->Purge();
  text.clear();
  port->Write(":", 1);
  bool all = true;
  for (uint8_t b : data) {
    const std::string pair = HexPair(b);
    // Any data pair that is written short makes the result 9.
    all = port->Write(pair.data(), 2) == 2 && all;
    text += pair;
  }
  const std::string length = HexPair(static_cast<uint8_t>(2 * data.size()));
  const std::string sum = HexPair(CharSum(text + length));
  text += length + sum;
  port->Write(length.data(), 2);
  port->Write(sum.data(), 2);
  port->Write("\r", 1);
  const int code = all ? 0 : 9;
  SetRouteResult(route, static_cast<uint8_t>(code));
  return code;
}

int THWSwedaPort::ReceiveText(TModbusRoute *route, std::span<uint8_t> data, std::string &text,
                              int count) {
  if (!Enabled())
    return 0;
  TSerialPort *port = Port();
  if (!route || !port)
    return -1;
  // data is zeroed first, so bytes beyond the decoded pairs read as zero.
  std::memset(data.data(), 0, data.size());
  std::string line(static_cast<size_t>(std::max(count, 0)), '\0');
  const int n = count > 0 ? port->Read(line.data(), count) : 0;
  auto result = [&](int code) {
    SetRouteResult(route, static_cast<uint8_t>(code));
    return code;
  };
  // A short read, or a count too small for the 16 framing characters, gives result 9 and leaves
  // text as it was.
  if (count < 16 || n < count)
    return result(9);
  if (line.front() != ':' || line.back() != '\r') {
    text = "?";
    return result(3);
  }
  // For count 28 there are 13 pairs at positions 1 to 26. The last pair is the sum, so the body
  // checked is positions 1 to 24 and the sum pair sits at 25 and 26.
  const int pairs = (count - 2) / 2;
  for (int i = 0; i < pairs; ++i) {
    const int hi = HexDigit(line[1 + 2 * i]), lo = HexDigit(line[2 + 2 * i]);
    if (hi < 0 || lo < 0) {
      text = "?";
      return result(3);
    }
    // Pairs beyond the size of data are still checked as hexadecimal but are not stored.
    if (static_cast<size_t>(i) < data.size())
      data[static_cast<size_t>(i)] = static_cast<uint8_t>(hi << 4 | lo);
  }
  const std::string_view body(line.data() + 1, static_cast<size_t>(2 * (pairs - 1)));
  const uint8_t got = static_cast<uint8_t>(HexDigit(line[2 * pairs - 1]) << 4 |
                                           HexDigit(line[2 * pairs]));
  if (CharSum(body) != got) {
    text = "CRC error";
    return result(8);
  }
  // These are the payload characters: for count 28, the 12 characters from position 11.
  text = line.substr(11, static_cast<size_t>(count - 16));
  return result(0);
}
