/*
 * Builds and checks Modbus frames as stateless byte functions. A CRC table computed at compile
 * time drives CRC16, whose result AppendCRC puts after an RTU frame. LRC closes the ASCII frames
 * that AsciiFrame builds and DecodeAscii reads back. The request builders return node, function
 * and big-endian fields without a checksum, and ReplyMatches uses ReadReplyLength to check a read
 * reply against its request.
 */
#include "modbus/ModbusFrames.h"

#include <array>

namespace modbus {

namespace {

// The two tables of the RTU standard: high and low byte of the CRC per index.
constexpr std::array<std::array<uint8_t, 256>, 2> MakeTables() {
  std::array<std::array<uint8_t, 256>, 2> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b)
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    // Indexed by the byte that enters the low position: the table form keeps
    // the shifted-out high and low parts apart.
    t[0][i] = static_cast<uint8_t>(crc & 0xFF);
    t[1][i] = static_cast<uint8_t>(crc >> 8);
  }
  return t;
}

constexpr auto kTables = MakeTables();

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

void PutWord(TBytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

} // namespace

uint16_t CRC16(std::span<const uint8_t> data) {
  uint8_t lo = 0xFF, hi = 0xFF;
  // Each byte picks one table entry through the low half and shifts the old high half down, so no
  // bit loop runs per byte; for 01 03 00 00 00 01 the result is 0x0A84, sent as 84 0A.
  for (uint8_t b : data) {
    const uint8_t index = lo ^ b;
    lo = hi ^ kTables[0][index];
    hi = kTables[1][index];
  }
  return static_cast<uint16_t>(hi << 8 | lo);
}

uint8_t LRC(std::span<const uint8_t> data) {
  uint8_t sum = 0;
  for (uint8_t b : data)
    sum = static_cast<uint8_t>(sum + b);
  // For 01 03 00 00 00 01 the sum is 5 and the LRC 0xFB, so AsciiFrame gives ":010300000001FB"
  // followed by CR LF.
  return static_cast<uint8_t>(-sum);
}

TBytes AppendCRC(std::span<const uint8_t> data) {
  TBytes out(data.begin(), data.end());
  const uint16_t crc = CRC16(data);
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

std::string AsciiFrame(std::span<const uint8_t> data, bool withLrc) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = ":";
  auto put = [&](uint8_t b) {
    s += digits[b >> 4];
    s += digits[b & 15];
  };
  for (uint8_t b : data)
    put(b);
  if (withLrc)
    put(LRC(data));
  s += "\r\n";
  return s;
}

bool DecodeAscii(const std::string &frame, TBytes &bytes) {
  bytes.clear();
  if (frame.size() < 3 || frame.front() != ':' || frame[frame.size() - 2] != '\r' ||
      frame.back() != '\n')
    return false;
  // end indexes the CR, and the digits between must come in pairs: ":\r\n" decodes to no bytes and
  // ":0103\r\n" to 01 03. An LRC present in the frame comes back as a last data byte and is not
  // checked.
  const size_t end = frame.size() - 2;
  if ((end - 1) % 2 != 0)
    return false;
  for (size_t i = 1; i + 1 < end + 1; i += 2) {
    const int h = HexValue(frame[i]), l = HexValue(frame[i + 1]);
    if (h < 0 || l < 0)
      return false;
    bytes.push_back(static_cast<uint8_t>(h << 4 | l));
  }
  return true;
}

TBytes MbapHeader(uint16_t transaction, uint16_t length) {
  TBytes out;
  PutWord(out, transaction);
  PutWord(out, 0);
  PutWord(out, length);
  return out;
}

uint16_t MbapTransaction(int32_t id, uint32_t sendCount) {
  // The product and sum are taken on 32 unsigned bits before the mask, so id 3 with sendCount 5
  // gives 0x0305 and a negative id wraps around.
  return static_cast<uint16_t>((static_cast<uint32_t>(id) * 256u + sendCount) & 0xFFFF);
}

TBytes ReadRequest(uint8_t node, uint8_t function, uint16_t address, uint16_t count) {
  TBytes out{node, function};
  PutWord(out, address);
  PutWord(out, count);
  return out;
}

TBytes WriteSingleRequest(uint8_t node, uint8_t function, uint16_t address, uint64_t value) {
  TBytes out{node, function};
  PutWord(out, address);
  if (function == 5) {
    out.push_back(value != 0 ? 0xFF : 0x00);
    out.push_back(0x00);
  } else
    PutWord(out, static_cast<uint16_t>(value & 0xFFFF));
  return out;
}

TBytes MaskWriteRequest(uint8_t node, uint16_t address, uint16_t mask, uint64_t value) {
  TBytes out{node, 0x16};
  PutWord(out, address);
  // The device computes (current AND and-mask) OR (or-mask AND NOT and-mask), so only masked bits
  // change; mask 0x0004 with that bit set in value sends FFFB and FFFF, setting bit 2.
  PutWord(out, static_cast<uint16_t>(~mask));
  PutWord(out, (value & mask) != 0 ? 0xFFFF : 0x0000);
  return out;
}

TBytes WriteMultipleRequest(uint8_t node, uint16_t address, std::span<const uint16_t> registers) {
  TBytes out{node, 0x10};
  PutWord(out, address);
  PutWord(out, static_cast<uint16_t>(registers.size()));
  out.push_back(static_cast<uint8_t>(registers.size() * 2));
  for (uint16_t r : registers)
    PutWord(out, r);
  return out;
}

int ReadReplyLength(uint8_t function, uint16_t count) {
  if (function == 1 || function == 2)
    return 3 + (count + 7) / 8;
  return 3 + 2 * count;
}

bool ReplyMatches(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
  if (request.size() < 2 || reply.size() < 2 || reply[0] != request[0])
    return false;
  if (reply[1] == (request[1] | 0x80))
    return reply.size() >= 3;
  if (reply[1] != request[1])
    return false;
  const uint8_t f = request[1];
  if (f >= 1 && f <= 4) {
    if (request.size() < 6 || reply.size() < 3)
      return false;
    const uint16_t count = static_cast<uint16_t>(request[4] << 8 | request[5]);
    // Request bytes 4 and 5 hold the count, so a read of 3 registers matches only a reply whose
    // byte count is 6; replies to writes match on node and function alone.
    return reply[2] == ReadReplyLength(f, count) - 3;
  }
  return true;
}

std::string StatusText(int32_t code) {
  switch (code) {
  case 0:
    return "OK";
  case 1:
    return "ILLEGAL FUNCTION";
  case 2:
    return "ILLEGAL DATA_ADDRESS";
  case 3:
    return "ILLEGAL DATA_VALUE";
  case 4:
    return "SLAVE DEVICE FAILURE";
  case 5:
    return "ACKNOWLEDGE";
  case 6:
    return "SLAVE DEVICE BUSY";
  case 7:
    return "NAK NEGATIVE ACKNOWLEDGMENT";
  case 8:
    return "MEMORY PARITY ERROR";
  case 9:
    return "TIMEOUT ERROR";
  case 10:
    return "GATEWAY_PATH_UNAVAILABLE";
  case 11:
    return "GATEWAY TARGET DEVICE FAILED RESPOND";
  default:
    return "???";
  }
}

uint64_t MergeMasked(uint64_t older, uint64_t newer, int32_t newerMask) {
  // The mask is sign-extended first: mask 0x00FF merges older 0x1234 with newer 0xABCD into
  // 0x12CD, while mask -1 takes all 64 bits from newer.
  const uint64_t m = static_cast<uint64_t>(static_cast<int64_t>(newerMask));
  return (older & ~m) | (newer & m);
}

} // namespace modbus
