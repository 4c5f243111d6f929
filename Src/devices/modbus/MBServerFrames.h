// The Modbus TCP server's side of the protocol as pure functions over byte
// buffers and a register image: the check of a frame's MBAP header and the
// answer to one request (functions 1-6, 15, 16, 17, 43 and 90). The server's
// connection threads call them around their socket I/O; tests and the fuzz
// target drive them without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TMemory;

namespace mbserver {

constexpr size_t HeaderSize = 7; // transaction, protocol, length, unit

// The byte count that follows the 7-byte header (length − 1), or -1 when
// the header closes the connection (protocol id not 0, length outside
// 2..254).
int BodySize(const uint8_t *header);

struct TRequestResult {
  std::vector<uint8_t> Reply;
  // Registers written by the request whose mirrored tags run, in order.
  std::vector<int> Mirror;
  bool Received = false; // counts as a received request
  bool Sent = false;     // a normal (not exception) reply
  uint32_t Writes = 0;
  bool Error = false; // counts as an error
  // An unhandled function or a refused write: the line for the log.
  std::string LogText;
};

struct TRequestContext {
  std::string Name;     // the connection's "ip:port"
  bool MayWrite = true; // the peer is on the write list
  uint32_t UpdateCount = 0;
};

// Answers one whole frame (header and body as BodySize gave). The image is
// read and written inside one update bracket.
TRequestResult HandleRequest(TMemory &image, const uint8_t *frame, size_t size,
                             const TRequestContext &context);

// "Modbus server rq: node=%0.2X func=%0.2X data=" and "%0.2X " per byte.
std::string RequestText(uint8_t unit, uint8_t function, const uint8_t *data, size_t size);

// Every address of start .. start + count − 1 lies in some block of the
// image (adjacent blocks may be spanned).
bool RangeReadable(const TMemory &image, int start, int count);

} // namespace mbserver
