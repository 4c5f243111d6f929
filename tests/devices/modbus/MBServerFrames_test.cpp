// The Modbus server's answers as pure functions: reads within and across
// blocks, the quantity and byte-count limits, coil packing, writes and the
// registers they hand to the mirror, identification, refused writes and
// malformed headers.
#include "engine/HWDevMemory.h"
#include "modbus/MBServerFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using mbserver::HandleRequest;
using mbserver::TRequestContext;
using Bytes = std::vector<uint8_t>;

namespace {

// Transaction 0x1234, protocol 0, unit 0x11, the PDU given.
Bytes Frame(const Bytes &pdu) {
  // The MBAP length counts the unit byte plus the PDU. A 5-byte read PDU gives a length of 6 and a
  // 12-byte frame.
  const size_t len = pdu.size() + 1;
  Bytes f(7 + pdu.size());
  const uint8_t head[7] = {0x12, 0x34, 0, 0, static_cast<uint8_t>(len >> 8),
                           static_cast<uint8_t>(len), 0x11};
  std::copy(std::begin(head), std::end(head), f.begin());
  std::copy(pdu.begin(), pdu.end(), f.begin() + 7);
  return f;
}

// Block 0 ends at blockEnd, so items past it lie outside any readable block unless another block
// is added.
std::unique_ptr<TMemory> Image(int items, int blockEnd) {
  std::unique_ptr<TMemory> m(TMemory::CreateLittleEndian(ScadaSets::MemoryObject,
                                                         ScadaEnums::memWord, items, items));
  m->GetBlock(0)->SetAddresEnd(blockEnd);
  return m;
}

mbserver::TRequestResult Ask(TMemory &m, const Bytes &pdu, TRequestContext c = {"10.0.0.9:50000"}) {
  const Bytes f = Frame(pdu);
  return HandleRequest(m, f.data(), f.size(), c);
}

// The exception code of a reply, or -1 for a normal one.
int ExceptionOf(const mbserver::TRequestResult &r) {
  // An exception reply has 9 bytes: the header, the function code with bit 7 set, and the code.
  // Its length field is 3, for unit, function and code.
  if (r.Reply.size() == 9 && (r.Reply[7] & 0x80) && r.Reply[5] == 3)
    return r.Reply[8];
  return -1;
}

} // namespace

TEST(MBServerFrames, HeaderChecksCloseOnBadProtocolOrLength) {
  struct {
    Bytes Header;
    int Body;
  } cases[] = {
      {{0, 1, 0, 0, 0, 6, 1}, 5},   {{0, 1, 0, 1, 0, 6, 1}, -1}, {{0, 1, 0, 0, 0, 0, 1}, -1},
      {{0, 1, 0, 0, 0, 1, 1}, -1},  {{0, 1, 0, 0, 1, 0x2C, 1}, -1}, {{0, 1, 0, 0, 0, 254, 1}, 253},
      {{0, 1, 0, 0, 0, 2, 1}, 1},
  };
  // BodySize gives the bytes still to read after the 7-byte header, which is the length field less
  // the unit byte. A length of 6 gives 5 and 254 gives 253, while protocol 1, lengths 0 and 1, and
  // a length of 300 all give -1.
  for (const auto &c : cases)
    EXPECT_EQ(mbserver::BodySize(c.Header.data()), c.Body);
}

TEST(MBServerFrames, ReadsRegistersWithinAndAcrossBlocks) {
  auto m = Image(200, 199);
  for (int i = 0; i < 200; ++i)
    m->SetWord(i, static_cast<uint16_t>(0x100 + i));
  auto r = Ask(*m, {3, 0, 10, 0, 125});
  // 125 registers give a byte count of 250 and a length field of 253, covering unit, function,
  // byte count and data. The first word is register 10, which holds 0x10A, and the transaction and
  // unit are echoed.
  ASSERT_EQ(r.Reply.size(), 9u + 250u);
  EXPECT_EQ(r.Reply[4] << 8 | r.Reply[5], 253);
  EXPECT_EQ(r.Reply[8], 250);
  EXPECT_EQ(r.Reply[9] << 8 | r.Reply[10], 0x10A);
  EXPECT_EQ(r.Reply[0], 0x12);
  EXPECT_EQ(r.Reply[6], 0x11);
  EXPECT_TRUE(r.Sent && r.Received);
  // 126 is one past the register read limit and a quantity of 0 is below it, so both give
  // exception 3 rather than 2.
  EXPECT_EQ(ExceptionOf(Ask(*m, {3, 0, 10, 0, 126})), 3);
  EXPECT_EQ(ExceptionOf(Ask(*m, {4, 0, 10, 0, 0})), 3);
  // Blocks 0..9 and 10..19 together are readable; 20 on is not.
  auto two = Image(40, 9);
  two->AddBlock();
  two->GetBlock(1)->SetAddresBegin(10);
  two->GetBlock(1)->SetAddresEnd(19);
  // Registers 5 to 19 span both blocks. Registers 15 to 20 reach item 20, which no block covers,
  // so they give exception 2.
  EXPECT_EQ(ExceptionOf(Ask(*two, {3, 0, 5, 0, 15})), -1);
  EXPECT_EQ(ExceptionOf(Ask(*two, {3, 0, 15, 0, 6})), 2);
  auto coils = Ask(*two, {1, 0, 15, 0, 6});
  EXPECT_EQ(ExceptionOf(coils), 2);
  EXPECT_TRUE(coils.Error);
}

TEST(MBServerFrames, CoilsPackLowBitFirstWithSpareBitsZero) {
  auto m = Image(120, 119);
  for (int i : {0, 3, 8, 9})
    m->SetWord(i, static_cast<uint16_t>(i + 1));
  auto r = Ask(*m, {1, 0, 0, 0, 10});
  // Ten coils need two bytes. Words 0 and 3 give 0x09, words 8 and 9 set bits 0 and 1 of the
  // second byte to give 0x03, and the six spare bits stay zero.
  ASSERT_EQ(r.Reply.size(), 11u);
  EXPECT_EQ(r.Reply[5], 5);
  EXPECT_EQ(r.Reply[8], 2);
  EXPECT_EQ(r.Reply[9], 0x09);
  EXPECT_EQ(r.Reply[10], 0x03);
  // 2001 discrete inputs exceed the 2000 limit.
  EXPECT_EQ(ExceptionOf(Ask(*m, {2, 0, 0, 0x07, 0xD1})), 3); // 2001
}

TEST(MBServerFrames, WritesSetItemsAndNameTheMirroredRegisters) {
  auto m = Image(120, 119);
  auto r = Ask(*m, {5, 0, 7, 0x00, 0x01});
  // A coil write of 0x0001 sets the word to 1, and the reply echoes the request.
  EXPECT_EQ(m->GetWord(7), 1);
  EXPECT_EQ(r.Reply, Frame({5, 0, 7, 0x00, 0x01}));
  EXPECT_EQ(r.Mirror, std::vector<int>{7});
  EXPECT_EQ(r.Writes, 1u);
  Ask(*m, {6, 0, 8, 0xAB, 0xCD});
  EXPECT_EQ(m->GetWord(8), 0xABCD);
  m->SetWord(23, 5);
  r = Ask(*m, {15, 0, 20, 0, 3, 1, 0xFF});
  // Only the three bits that the quantity covers are taken from 0xFF, so word 23 keeps its 5.
  EXPECT_EQ((std::vector<int>{m->GetWord(20), m->GetWord(21), m->GetWord(22), m->GetWord(23)}),
            (std::vector<int>{1, 1, 1, 5}));
  EXPECT_EQ(r.Reply, Frame({15, 0, 20, 0, 3}));
  EXPECT_EQ(r.Writes, 1u);
  // An unchanged register is mirrored only at multiples of 1000 passes.
  m->SetWord(30, 0x0102);
  r = Ask(*m, {16, 0, 30, 0, 2, 4, 0x01, 0x02, 0x00, 0x09}, {"x", true, 7});
  // Word 30 already held 0x0102, so at pass 7 only word 31 changed. Writes still counts both
  // registers.
  EXPECT_EQ(r.Mirror, std::vector<int>{31});
  EXPECT_EQ(r.Writes, 2u);
  r = Ask(*m, {16, 0, 30, 0, 2, 4, 0x01, 0x02, 0x00, 0x09}, {"x", true, 2000});
  EXPECT_EQ(r.Mirror, (std::vector<int>{30, 31}));
  EXPECT_EQ(r.Reply, Frame({16, 0, 30, 0, 2}));
  // Outside the image: exception 2, nothing written.
  EXPECT_EQ(ExceptionOf(Ask(*m, {6, 0, 120, 0, 1})), 2);
  EXPECT_EQ(ExceptionOf(Ask(*m, {16, 0, 119, 0, 2, 4, 0, 1, 0, 2})), 2);
  // The two-register write that ends at 120 is refused as a whole, so word 119 is not written
  // either.
  EXPECT_EQ(m->GetWord(119), 0);
}

TEST(MBServerFrames, ByteCountsAndShortFramesGetExceptionThreeOnce) {
  auto m = Image(120, 119);
  const Bytes bad[] = {
      {16, 0, 0, 0, 2, 3, 0, 1, 0},       // byte count not 2q
      {16, 0, 0, 0, 2, 4, 0, 1},          // values cut short
      {16, 0, 0, 0, 124, 248},            // quantity over 123
      {15, 0, 0, 0, 9, 1, 0xFF},          // 9 coils need 2 bytes
      {15, 0, 0, 0x07, 0xB1, 0xF7},       // 1969 coils
      {3, 0, 0},                          // no quantity
      {6, 0, 1},                          // no value
      {43, 14},                           // no object id
  };
  for (const Bytes &pdu : bad) {
    auto r = Ask(*m, pdu);
    // Each malformed request gets exception 3 and names no register to mirror. The check after the
    // loop shows that none of them wrote to the image.
    EXPECT_EQ(ExceptionOf(r), 3) << int(pdu[0]);
    EXPECT_TRUE(r.Mirror.empty());
  }
  for (int i = 0; i < 120; ++i)
    ASSERT_EQ(m->GetWord(i), 0);
}

TEST(MBServerFrames, IdentificationAnswersByteForByte) {
  auto m = Image(120, 119);
  const std::string name = "10.0.0.9:50000";
  auto r = Ask(*m, {17});
  // The reply holds a byte count of the name's size plus 2, the 0x2A byte, the name, then 0xFF.
  // Frame set the length before the name was appended, so byte 5 is rewritten as 14 + 2 + 3 = 19.
  Bytes want = Frame({17, static_cast<uint8_t>(name.size() + 2), 0x2A});
  want.insert(want.end(), name.begin(), name.end());
  want.push_back(0xFF);
  want[5] = static_cast<uint8_t>(name.size() + 2 + 3);
  EXPECT_EQ(r.Reply, want);

  r = Ask(*m, {43, 14, 1, 0});
  // Read Device Identification returns conformity 1, no further objects, and one object with id 0
  // and the name's length. Frame counted only the 9 PDU bytes, so the length field is rewritten as
  // 14 + 10 = 24.
  want = Frame({43, 14, 1, 1, 0, 0, 1, 0, static_cast<uint8_t>(name.size())});
  want.insert(want.end(), name.begin(), name.end());
  want[5] = static_cast<uint8_t>(name.size() + 10);
  EXPECT_EQ(r.Reply, want);

  r = Ask(*m, {90, 0, 4});
  ASSERT_EQ(r.Reply.size(), 8u + 68u);
  // 0x46 is the 70 bytes after the length field of this 76-byte reply. Of the 68 bytes after the
  // function code, only the first eight and the one at offset 66 are checked.
  EXPECT_EQ(r.Reply[4] << 8 | r.Reply[5], 0x46);
  const Bytes head{0x00, 0xfe, 0x03, 0x86, 0x00, 0x06, 0xa0, 0x20};
  EXPECT_EQ(Bytes(r.Reply.begin() + 8, r.Reply.begin() + 16), head);
  EXPECT_EQ(r.Reply[8 + 66], 0xfa);
  // With 5 instead of 4 in the last byte, the request is not handled and gets exception 1.
  EXPECT_EQ(ExceptionOf(Ask(*m, {90, 0, 5})), 1);
}

TEST(MBServerFrames, UnhandledAndRefusedRequestsGiveExceptionOneAndALine) {
  auto m = Image(120, 119);
  auto r = Ask(*m, {7, 0xA5});
  EXPECT_EQ(ExceptionOf(r), 1);
  // 0x87 is function 7 with the exception bit set. The log line prints node and function in hex,
  // and each data byte followed by a space.
  EXPECT_EQ(r.Reply[7], 0x87);
  EXPECT_TRUE(r.Error);
  EXPECT_FALSE(r.Received);
  EXPECT_EQ(r.LogText, "Modbus server rq: node=11 func=07 data=A5 ");
  for (const Bytes &pdu : {Bytes{5, 0, 1, 0xFF, 0}, Bytes{6, 0, 1, 0, 1},
                           Bytes{15, 0, 1, 0, 1, 1, 1}, Bytes{16, 0, 1, 0, 1, 2, 0, 1}}) {
    // With the context's second field false, each of the write functions 5, 6, 15 and 16 gets
    // exception 1 and a "write refused" line, and word 1 stays 0.
    r = Ask(*m, pdu, {"10.0.0.9:50000", false, 1});
    EXPECT_EQ(ExceptionOf(r), 1) << int(pdu[0]);
    EXPECT_TRUE(r.Error);
    EXPECT_NE(r.LogText.find("write refused"), std::string::npos);
  }
  EXPECT_EQ(m->GetWord(1), 0);
}
