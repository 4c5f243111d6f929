/*
 * Answers Modbus TCP requests without a socket, working on a frame buffer and a register image.
 * BodySize checks the MBAP header so the caller knows how many bytes to read next. HandleRequest
 * reads the unit at byte 6, the function at byte 7 and the data from byte 8. It works on the image
 * inside one update bracket and builds the reply with ReplyHead, which echoes the transaction and
 * protocol ids and the unit and sets a fresh length. The result also carries the counters, the log
 * text and the written addresses, which the caller uses after the reply.
 */
#include "modbus/MBServerFrames.h"

#include "engine/HWDevMemory.h"

#include <cstdio>

namespace mbserver {

namespace {

uint16_t Be16(const uint8_t *p) {
  // Reads a big-endian 16-bit value, as used by MBAP and the Modbus fields.
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void PutBe16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Transaction and protocol ids as received, the length, the unit and the
// function code.
std::vector<uint8_t> ReplyHead(const uint8_t *frame, uint16_t length, uint8_t function) {
  std::vector<uint8_t> out(frame, frame + 4);
  // The length counts the unit, the function and the payload that follow it.
  PutBe16(out, length);
  out.push_back(frame[6]);
  out.push_back(function);
  return out;
}

void Exception(TRequestResult &r, const uint8_t *frame, uint8_t function, uint8_t code) {
  // Length 3 covers the unit, the function with its high bit set, and the exception code.
  r.Reply = ReplyHead(frame, 3, static_cast<uint8_t>(function | 0x80));
  r.Reply.push_back(code);
}

bool InImage(const TMemory &image, int start, int count) {
  // Writes require the range to lie inside the image size, while reads use RangeReadable instead.
  return start >= 0 && count >= 0 && start + count <= image.Size();
}

} // namespace

int BodySize(const uint8_t *header) {
  const uint16_t protocol = Be16(header + 2);
  const uint16_t length = Be16(header + 4);
  if (protocol != 0 || length < 2 || length > 254)
    return -1;
  // A length of 6 gives a body of 5 bytes: the function code plus 4 data bytes, because the unit
  // is already part of the 7-byte header.
  return length - 1;
}

std::string RequestText(uint8_t unit, uint8_t function, const uint8_t *data, size_t size) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Modbus server rq: node=%.2X func=%.2X data=", unit,
                function);
  std::string text = buffer;
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, "%.2X ", data[i]);
    text += buffer;
  }
  return text;
}

bool RangeReadable(const TMemory &image, int start, int count) {
  int a = start;
  const int end = start + count;
  // The loop walks from block to block. Each address must fall in a block found by FindBlock, and
  // then the walk jumps past that block's end. For example, blocks 0..15 and 16..40 make start 10
  // with count 20 readable.
  while (a < end) {
    const TMemBlock *b = image.FindBlock(a);
    if (!b || b->AddresEnd() < a)
      return false;
    a = b->AddresEnd() + 1;
  }
  return true;
}

TRequestResult HandleRequest(TMemory &image, const uint8_t *frame, size_t size,
                             const TRequestContext &context) {
  TRequestResult r;
  // Fewer than 8 bytes means there is no function byte.
  if (size < HeaderSize + 1)
    return r; // no function code: nothing to answer
  const uint8_t unit = frame[6];
  const uint8_t function = frame[7];
  const uint8_t *data = frame + 8;
  const size_t n = size - 8;
  const bool writeFunction = function == 5 || function == 6 || function == 15 || function == 16;
  switch (function) {
  // Only these functions count as received; function 90 and unknown functions do not.
  case 1: case 2: case 3: case 4: case 5: case 6: case 15: case 16: case 17: case 43:
    r.Received = true;
    break;
  default:
    break;
  }
  // A refused write is answered with exception 1 before the image is touched.
  if (writeFunction && !context.MayWrite) {
    r.Error = true;
    r.LogText = "Modbus server: write refused for " + context.Name + ", " +
                RequestText(unit, function, data, n);
    Exception(r, frame, function, 1);
    return r;
  }
  // Everything after this point reads and writes the image inside one update bracket.
  TMemoryUpdate update(image);
  switch (function) {
  case 1:
  case 2: {
    if (n < 4)
      break;
    const int start = Be16(data), q = Be16(data + 2);
    // 1 to 2000 bits may be read; outside that range the answer is exception 3.
    if (q < 1 || q > 2000) {
      Exception(r, frame, function, 3);
      return r;
    }
    if (!RangeReadable(image, start, q)) {
      r.Error = true;
      Exception(r, frame, function, 2);
      return r;
    }
    // For q = 10 this gives (10 + 7) / 8 = 2 bytes.
    const int bytes = (q + 7) / 8;
    r.Reply = ReplyHead(frame, static_cast<uint16_t>(bytes + 3), function);
    r.Reply.push_back(static_cast<uint8_t>(bytes));
    r.Reply.resize(r.Reply.size() + static_cast<size_t>(bytes), 0);
    // Offset 9 is past the 7-byte head, the function code and the byte count.
    uint8_t *packed = r.Reply.data() + 9;
    for (int i = 0; i < q; ++i)
      if (image.GetWord(start + i) != 0)
        packed[i / 8] = static_cast<uint8_t>(packed[i / 8] | 1 << (i % 8));
    r.Sent = true;
    return r;
  }
  case 3:
  case 4: {
    if (n < 4)
      break;
    const int start = Be16(data), q = Be16(data + 2);
    if (q < 1 || q > 125) {
      Exception(r, frame, function, 3);
      return r;
    }
    if (!RangeReadable(image, start, q)) {
      Exception(r, frame, function, 2);
      return r;
    }
    // The length is the unit, the function and the byte count plus 2q data bytes; q = 125 gives
    // 253.
    r.Reply = ReplyHead(frame, static_cast<uint16_t>(2 * q + 3), function);
    r.Reply.push_back(static_cast<uint8_t>(2 * q));
    for (int i = 0; i < q; ++i)
      PutBe16(r.Reply, image.GetWord(start + i));
    r.Sent = true;
    return r;
  }
  case 5:
  case 6: {
    if (n < 4)
      break;
    const int address = Be16(data);
    const uint16_t value = Be16(data + 2);
    if (!InImage(image, address, 1)) {
      Exception(r, frame, function, 2);
      return r;
    }
    // Function 5 stores 1 for any nonzero value and 0 otherwise; function 6 stores the value as it
    // is.
    image.SetWord(address, function == 5 ? (value != 0 ? 1 : 0) : value);
    r.Mirror.push_back(address);
    r.Writes = 1;
    r.Reply = ReplyHead(frame, 6, function);
    // The normal reply echoes the 4 request data bytes with length 6.
    r.Reply.insert(r.Reply.end(), data, data + 4);
    r.Sent = true;
    return r;
  }
  case 15:
  case 16: {
    if (n < 5)
      break;
    const int start = Be16(data), q = Be16(data + 2), count = data[4];
    const bool coils = function == 15;
    const int maxQ = coils ? 1968 : 123;
    // Coils with q = 10 need a byte count of 2; registers with q = 3 need 6.
    const int wantCount = coils ? (q + 7) / 8 : 2 * q;
    // Checking n ≥ 5 + count makes sure every value byte was actually received.
    if (q < 1 || q > maxQ || count != wantCount || n < static_cast<size_t>(5 + count)) {
      Exception(r, frame, function, 3);
      return r;
    }
    if (!InImage(image, start, q)) {
      Exception(r, frame, function, 2);
      return r;
    }
    // When UpdateCount is a multiple of 1000, including 0, every register is rewritten and
    // mirrored even if unchanged.
    const bool always = context.UpdateCount % 1000 == 0;
    const uint8_t *values = data + 5;
    for (int i = 0; i < q; ++i) {
      const uint16_t v = coils ? ((values[i / 8] >> (i % 8)) & 1) : Be16(values + 2 * i);
      // Otherwise only registers whose value changed are written and listed in Mirror.
      if (image.GetWord(start + i) != v || always) {
        image.SetWord(start + i, v);
        r.Mirror.push_back(start + i);
      }
    }
    // For coils Writes counts value bytes; for registers it counts registers.
    r.Writes = static_cast<uint32_t>(coils ? count : q);
    r.Reply = ReplyHead(frame, 6, function);
    PutBe16(r.Reply, static_cast<uint16_t>(start));
    PutBe16(r.Reply, static_cast<uint16_t>(q));
    r.Sent = true;
    return r;
  }
  case 17: {
    // The count covers the name plus the 0x2A byte before it and the 0xFF byte after it.
    const size_t count = context.Name.size() + 2;
    r.Reply = ReplyHead(frame, static_cast<uint16_t>(count + 3), function);
    r.Reply.push_back(static_cast<uint8_t>(count));
    r.Reply.push_back(0x2A);
    r.Reply.insert(r.Reply.end(), context.Name.begin(), context.Name.end());
    r.Reply.push_back(0xFF);
    r.Sent = true;
    return r;
  }
  case 43: {
    if (n < 3)
      break;
    const size_t len = context.Name.size();
    // The length is the unit and function, 8 fixed bytes and the name.
    r.Reply = ReplyHead(frame, static_cast<uint16_t>(len + 10), function);
    // Data bytes 0, 1 and 2 of the request are echoed around the fixed bytes, and the last byte
    // before the name is its length.
    r.Reply.insert(r.Reply.end(), {data[0], data[1], 1, 0, 0, 1, data[2],
                                   static_cast<uint8_t>(len)});
    r.Reply.insert(r.Reply.end(), context.Name.begin(), context.Name.end());
    r.Sent = true;
    return r;
  }
  case 90:
    // Only a request whose first two data bytes are 0 and 4 gets the fixed 68-byte answer; 0x0046
    // is 70, which is the unit, the function and 68 bytes.
    if (n >= 2 && data[0] == 0 && data[1] == 4) {
      static const uint8_t answer[68] = {
          0x00, 0xfe, 0x03, 0x86, 0x00, 0x06, 0xa0, 0x20, 0x88, 0x23, 0x54, 0x81, 0x6a, 0x14,
          0x00, 0x00, 0x00, 0x00, 0x7f, 0xf1, 0xf7, 0x00, 0x12, 0x2f, 0x06, 0x06, 0x03, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00, 0xfa, 0x00};
      r.Reply = ReplyHead(frame, 0x0046, function);
      r.Reply.insert(r.Reply.end(), answer, answer + sizeof answer);
      r.Sent = true;
      return r;
    }
    // Any other function-90 request is treated like an unknown function.
    [[fallthrough]];
  default:
    // Unknown functions are counted as errors, logged with their bytes and answered with exception
    // 1.
    r.Error = true;
    r.LogText = RequestText(unit, function, data, n);
    Exception(r, frame, function, 1);
    return r;
  }
  // A frame shorter than its function needs.
  Exception(r, frame, function, 3);
  return r;
}

} // namespace mbserver
