// Modbus frames as pure functions over byte buffers: the RTU checksum and
// the ASCII check byte, ASCII framing, the MBAP header, the requests of the
// master device (reads, single and multiple writes, mask writes), the check
// of a reply against its request, and the status texts of the family. The
// adapter and the master device call them; tests drive them without I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modbus {

using TBytes = std::vector<uint8_t>;

// CRC-16 of the RTU standard (0xFFFF, reflected 0xA001) through the two
// 256-entry tables; the first byte on the wire is the low byte.
uint16_t CRC16(std::span<const uint8_t> data);
// Two's complement of the 8-bit sum.
uint8_t LRC(std::span<const uint8_t> data);
// The frame with its CRC appended, low byte first.
TBytes AppendCRC(std::span<const uint8_t> data);

// ":" + two upper-case hexadecimal characters per byte (+ the LRC) + CR LF.
std::string AsciiFrame(std::span<const uint8_t> data, bool withLrc);
// Decodes the characters between ":" and CR LF; false for a frame without
// them or with a character that is not hexadecimal.
bool DecodeAscii(const std::string &frame, TBytes &bytes);

// The 6-byte header: transaction id, protocol 0, length (big-endian).
TBytes MbapHeader(uint16_t transaction, uint16_t length);
// (id × 256 + sendCount) mod 65536, computed unsigned.
uint16_t MbapTransaction(int32_t id, uint32_t sendCount);

// Requests (node, function, fields; no checksum).
TBytes ReadRequest(uint8_t node, uint8_t function, uint16_t address, uint16_t count);
// Function 5: FF 00 when value is not 0; any other function the low 16 bits.
TBytes WriteSingleRequest(uint8_t node, uint8_t function, uint16_t address, uint64_t value);
// Function 22: AND = not mask, OR = FFFF when (value and mask) is not 0.
TBytes MaskWriteRequest(uint8_t node, uint16_t address, uint16_t mask, uint64_t value);
// Function 16 with the registers in the order given.
TBytes WriteMultipleRequest(uint8_t node, uint16_t address, std::span<const uint16_t> registers);

// Bytes a read reply has without checksum: functions 1 and 2, 3 + ceil(n/8);
// 3 and 4, 3 + 2n.
int ReadReplyLength(uint8_t function, uint16_t count);
// A reply answers its request: the same node and function, and for reads the
// byte count the request implies. An exception reply (function | 0x80) of
// the same node is a match too.
bool ReplyMatches(std::span<const uint8_t> request, std::span<const uint8_t> reply);

// The family's status texts: "OK", the exception texts, "TIMEOUT ERROR",
// "???" for the rest.
std::string StatusText(int32_t code);

// Merges write records of one item with unequal masks: (older and not
// newerMask) or (newer and newerMask), on 64 bits with the masks
// sign-extended.
uint64_t MergeMasked(uint64_t older, uint64_t newer, int32_t newerMask);

} // namespace modbus
