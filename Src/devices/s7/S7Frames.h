// ISO-on-TCP (TPKT + COTP class 0) and S7 communication frames as pure
// functions over byte buffers: the connection request, the setup, read and
// write requests, the checks of their answers, and the packet reader over a
// byte source. Every length that comes from the peer is checked before use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace s7 {

using TBytes = std::vector<uint8_t>;

// Status codes of the S7 driver (shown by TS7PLC and TS7DataBlock).
enum : int32_t {
  errCliItemNotAvailable = 0x7500,
  errTCPConnectionFailed = 0x8001,
  errTCPConnectionReset = 0x8002,
  errTCPDataRecvTout = 0x8003,
  errTCPDataSend = 0x8004,
  errTCPDataRecv = 0x8005,
  errISOConnectionFailed = 0x8006,
  errISONegotiatingPDU = 0x8007,
  errISOInvalidPDU = 0x8008,
  errNullDataSize = 0x8009,
  errS7InvalidPDU = 0x8100,
  errS7SendingPDU = 0x8200,
  errS7DataRead = 0x8300,
  errS7DataWrite = 0x8400,
  errS7Function = 0x8500,
};

// The text of a driver status; empty for other codes.
const char *StatusName(int32_t code);

// Area codes on the wire.
enum : uint8_t {
  AreaInputs = 0x81,
  AreaOutputs = 0x82,
  AreaMerkers = 0x83,
  AreaDataBlock = 0x84,
  AreaCounters = 0x1C,
  AreaTimers = 0x1D,
};

constexpr int kTpktHeader = 4;
constexpr int kCotpData = 3;
constexpr int kRequestedPdu = 240;
constexpr int kMaxPacket = 247;
constexpr int kMinPacket = 16;
constexpr int kMaxEmptyPackets = 16;

inline bool TwoByteItems(uint8_t area) {
  return area == AreaCounters || area == AreaTimers;
}
inline int ItemSize(uint8_t area) {
  return TwoByteItems(area) ? 2 : 1;
}

// (connectionType + 1) × 256 + rack × 32 + slot.
uint16_t CalledTsap(int connectionType, int rack, int slot);

TBytes ConnectRequest(uint16_t calledTsap);
TBytes SetupRequest();
// start: the byte address (or the item number for counters and timers);
// count: items.
TBytes ReadRequest(uint8_t area, uint16_t dbNumber, uint32_t start, uint8_t count);
// n = data.size() bytes (counters and timers: 2 bytes an item).
TBytes WriteRequest(uint8_t area, uint16_t dbNumber, uint32_t start,
                    std::span<const uint8_t> data);

// Items a read or write of one request may carry at the negotiated PDU length.
int ReadChunk(int pdu, int itemSize);
int WriteChunk(int pdu, int itemSize);

// The answer checks take the S7 part (the packet after its 7 header bytes)
// and give 0 or the status.
int32_t CheckConfirm(uint8_t pduType, int s7Length);
// pdu: the negotiated length (above 240 taken as 240).
int32_t CheckSetup(std::span<const uint8_t> s7, int &pdu);
int32_t CheckRead(std::span<const uint8_t> s7, int count, int itemSize);
int32_t CheckWrite(std::span<const uint8_t> s7);

// Where the packet reader takes its bytes: Receive gathers count bytes and
// answers how many came; on a short read status says why (never 0 then).
class TByteSource {
public:
  virtual ~TByteSource() = default;
  virtual int32_t Receive(uint8_t *buffer, int32_t count, int32_t &status) = 0;
};

// One packet: empty data packets are skipped (at most kMaxEmptyPackets in a
// row); s7 gets the S7 part and pduType the COTP type. The result is the S7
// part's length, or -1 with status set.
int RecvPacket(TByteSource &source, TBytes &s7, uint8_t &pduType, int32_t &status);

} // namespace s7
