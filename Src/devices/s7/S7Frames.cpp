/*
 * Builds and checks the ISO-on-TCP and S7 frames for the PLC driver. Requests are assembled
 * big-endian from a shared job header and a variable spec, and replies are checked against fixed
 * sizes and status bytes. RecvPacket reads one packet from a TByteSource and returns its S7 part.
 * The chunk helpers turn a negotiated PDU size into items per request, so that each request and
 * its answer fit.
 */
#include "s7/S7Frames.h"

#include <algorithm>

namespace s7 {

namespace {

void Put16(TBytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Reads s[at] and s[at + 1] big-endian; the caller must have checked that both exist.
uint16_t Get16(std::span<const uint8_t> s, size_t at) {
  return static_cast<uint16_t>(s[at] << 8 | s[at + 1]);
}

// TPKT, COTP data and the job header of a request.
TBytes JobHeader(int total, uint16_t reference, uint16_t paramLength, uint16_t dataLength) {
  // The header is 17 bytes: 2 + a 2-byte total length + 7 fixed bytes + reference, parameter
  // length and data length. total is the length of the whole frame.
  TBytes b{0x03, 0x00};
  b.reserve(static_cast<size_t>(total));
  Put16(b, static_cast<uint16_t>(total));
  b.insert(b.end(), {0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00});
  Put16(b, reference);
  Put16(b, paramLength);
  Put16(b, dataLength);
  return b;
}

// Appends 12 bytes. The DB number is sent only for the data-block area. Byte areas give the start
// as a bit address, so byte 10 goes out as 80, while counters and timers give the item number
// unchanged. Only the low 24 bits of the address are sent.
void VariableSpec(TBytes &b, uint8_t area, uint16_t dbNumber, uint32_t start, uint16_t count) {
  b.insert(b.end(), {0x12, 0x0A, 0x10});
  b.push_back(area == AreaCounters || area == AreaTimers ? area : 0x02);
  Put16(b, count);
  Put16(b, area == AreaDataBlock ? dbNumber : 0);
  b.push_back(area);
  const uint32_t address = TwoByteItems(area) ? start : start * 8;
  b.push_back(static_cast<uint8_t>(address >> 16 & 0xFF));
  b.push_back(static_cast<uint8_t>(address >> 8 & 0xFF));
  b.push_back(static_cast<uint8_t>(address & 0xFF));
}

constexpr uint16_t kSetupReference = 0x0400;
constexpr uint16_t kJobReference = 0x0500;

} // namespace

// Unknown codes give an empty string, which GetStatusText takes as the cue to fall back.
const char *StatusName(int32_t code) {
  switch (code) {
  case errCliItemNotAvailable:
    return "errCliItemNotAvailable";
  case errTCPConnectionFailed:
    return "errTCPConnectionFailed";
  case errTCPConnectionReset:
    return "errTCPConnectionReset";
  case errTCPDataRecvTout:
    return "errTCPDataRecvTout";
  case errTCPDataSend:
    return "errTCPDataSend";
  case errTCPDataRecv:
    return "errTCPDataRecv";
  case errISOConnectionFailed:
    return "errISOConnectionFailed";
  case errISONegotiatingPDU:
    return "errISONegotiatingPDU";
  case errISOInvalidPDU:
    return "errISOInvalidPDU";
  case errNullDataSize:
    return "errNullDataSize";
  case errS7InvalidPDU:
    return "errS7InvalidPDU";
  case errS7SendingPDU:
    return "errS7SendingPDU";
  case errS7DataRead:
    return "errS7DataRead";
  case errS7DataWrite:
    return "errS7DataWrite";
  case errS7Function:
    return "errS7Function";
  default:
    return "";
  }
}

// E.g. connection type 1, rack 0, slot 2 gives 2 * 256 + 0 + 2 = 514.
uint16_t CalledTsap(int connectionType, int rack, int slot) {
  return static_cast<uint16_t>((connectionType + 1) * 256 + rack * 32 + slot);
}

// The called TSAP fills the last two bytes of the fixed-length request.
TBytes ConnectRequest(uint16_t calledTsap) {
  TBytes b{0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
           0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02};
  Put16(b, calledTsap);
  return b;
}

TBytes SetupRequest() {
  // 25 = 17 header bytes + 6 fixed parameter bytes + the 2-byte requested PDU size, so the
  // parameter length is 8.
  TBytes b = JobHeader(25, kSetupReference, 8, 0);
  b.insert(b.end(), {0xF0, 0x00, 0x00, 0x01, 0x00, 0x01});
  Put16(b, kRequestedPdu);
  return b;
}

TBytes ReadRequest(uint8_t area, uint16_t dbNumber, uint32_t start, uint8_t count) {
  // 31 = 17 header bytes + 2 + the 12-byte variable spec, and those 14 bytes are the parameter
  // length. count is one byte, so a read chunk can never exceed 255 items.
  TBytes b = JobHeader(31, kJobReference, 14, 0);
  b.insert(b.end(), {0x04, 0x01});
  VariableSpec(b, area, dbNumber, start, count);
  return b;
}

TBytes WriteRequest(uint8_t area, uint16_t dbNumber, uint32_t start,
                    std::span<const uint8_t> data) {
  const int n = static_cast<int>(data.size());
  // 35 + n is the 31 bytes of a read plus 4 data-header bytes and the data. E.g. 4 bytes to a data
  // block give a 39-byte frame, data length 8 and a bit count of 32; counters and timers give the
  // byte count and n / 2 items.
  TBytes b = JobHeader(35 + n, kJobReference, 14, static_cast<uint16_t>(n + 4));
  b.insert(b.end(), {0x05, 0x01});
  const int items = TwoByteItems(area) ? n / 2 : n;
  VariableSpec(b, area, dbNumber, start, static_cast<uint16_t>(items));
  b.insert(b.end(), {0x00, 0x04});
  Put16(b, static_cast<uint16_t>(TwoByteItems(area) ? n : n * 8));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each read answer carries 18 bytes of header, so a PDU of 240 leaves room for 222 one-byte or 111
// two-byte items; the result is never negative.
int ReadChunk(int pdu, int itemSize) {
  return std::max(0, (pdu - 18) / itemSize);
}

// Each write carries 35 bytes of overhead, matching WriteRequest.
int WriteChunk(int pdu, int itemSize) {
  return std::max(0, (pdu - 35) / itemSize);
}

int32_t CheckConfirm(uint8_t pduType, int s7Length) {
  if (pduType != 0xD0)
    return errISOInvalidPDU;
  if (s7Length != 15)
    return errISOConnectionFailed;
  return 0;
}

// Takes the PDU size from bytes 18-19 of a 20-byte reply whose bytes 10-11 are zero, capped at
// kRequestedPdu. It must be at least 37, so that one two-byte item fits a write ((37 - 35) / 2 =
// 1) as well as a read.
int32_t CheckSetup(std::span<const uint8_t> s7, int &pdu) {
  pdu = 0;
  if (s7.size() != 20 || s7[10] != 0 || s7[11] != 0)
    return errISONegotiatingPDU;
  int value = Get16(s7, 18);
  // The read count has one byte and a packet above 247 bytes is refused:
  // more than was asked for would make every read fail.
  value = std::min(value, kRequestedPdu);
  // Too small for one item of a read and of a write: no chunk could go.
  if (ReadChunk(value, 2) < 1 || WriteChunk(value, 2) < 1)
    return errISONegotiatingPDU;
  pdu = value;
  return 0;
}

// A reply under 18 bytes is malformed. Otherwise its size must equal exactly the requested items
// plus 18, and byte 14 must be 0xFF.
int32_t CheckRead(std::span<const uint8_t> s7, int count, int itemSize) {
  if (s7.size() < 18)
    return errS7InvalidPDU;
  if (s7.size() != static_cast<size_t>(count) * itemSize + 18 || s7[14] != 0xFF)
    return errS7DataRead;
  return 0;
}

// A write answer is exactly 15 bytes; bytes 10-11 must be zero and byte 14 must be 0xFF.
int32_t CheckWrite(std::span<const uint8_t> s7) {
  if (s7.size() != 15)
    return errS7InvalidPDU;
  if (s7[10] != 0 || s7[11] != 0 || s7[14] != 0xFF)
    return errS7DataWrite;
  return 0;
}

// Packets no longer than the TPKT and COTP headers carry no S7 part and are skipped, up to
// kMaxEmptyPackets before errISOInvalidPDU. Any short receive returns -1 with the source's status;
// otherwise pduType is the second COTP byte and the S7 part's length is returned.
int RecvPacket(TByteSource &source, TBytes &s7, uint8_t &pduType, int32_t &status) {
  status = 0;
  s7.clear();
  uint8_t header[kTpktHeader];
  uint8_t cotp[kCotpData];
  for (int empty = 0;; ++empty) {
    if (source.Receive(header, kTpktHeader, status) != kTpktHeader)
      return -1;
    const int length = header[2] << 8 | header[3];
    if (length == kTpktHeader + kCotpData) {
      if (empty >= kMaxEmptyPackets) {
        status = errISOInvalidPDU;
        return -1;
      }
      if (source.Receive(cotp, kCotpData, status) != kCotpData)
        return -1;
      continue;
    }
    // A length outside kMinPacket..kMaxPacket is refused before anything more is read, so the rest
    // of that packet stays in the source.
    if (length > kMaxPacket || length < kMinPacket) {
      status = errISOInvalidPDU;
      return -1;
    }
    if (source.Receive(cotp, kCotpData, status) != kCotpData)
      return -1;
    pduType = cotp[1];
    const int rest = length - kTpktHeader - kCotpData;
    s7.resize(static_cast<size_t>(rest));
    // After a short body, s7 is left empty, so no caller sees a partial S7 part.
    if (source.Receive(s7.data(), rest, status) != rest) {
      s7.clear();
      return -1;
    }
    return rest;
  }
}

} // namespace s7
