// S7 frames without I/O: the requests byte for byte, the answer checks with
// their statuses, the chunk sizes, the negotiated PDU length, and the packet
// reader fed split, empty and hostile packets.
#include "s7/HWS7PLC.h"
#include "s7/S7Frames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>

using s7::TBytes;

namespace {

// Bytes handed out at most step at a time; past the end a short read with
// ETIMEDOUT, as a port after its time-out.
class TFeed : public s7::TByteSource {
public:
  // The default step is large enough to hand out any test buffer in one piece.
  explicit TFeed(TBytes bytes, size_t step = 1 << 20) : FBytes(std::move(bytes)), FStep(step) {}
  // Copies in pieces of at most FStep bytes, counting each piece in Calls. With step 1 and count 4
  // it makes four pieces. Status is touched only on a short read, so success leaves whatever the
  // caller put there.
  int32_t Receive(uint8_t *buffer, int32_t count, int32_t &status) override {
    int32_t got = 0;
    while (got < count && FAt < FBytes.size()) {
      const size_t take = std::min({FStep, FBytes.size() - FAt, static_cast<size_t>(count - got)});
      std::copy_n(FBytes.begin() + static_cast<ptrdiff_t>(FAt), take, buffer + got);
      FAt += take;
      got += static_cast<int32_t>(take);
      ++Calls;
    }
    if (got < count)
      status = ETIMEDOUT;
    return got;
  }
  int Calls = 0;

private:
  TBytes FBytes;
  size_t FStep;
  size_t FAt = 0;
};

// Wraps an S7 part in a TPKT header with a data-transfer header of the given type. The big-endian
// length covers the whole packet: the S7 part plus seven header bytes.
TBytes Packet(uint8_t type, const TBytes &s7part) {
  const size_t n = s7part.size() + 7;
  TBytes b{0x03, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF), 0x02, type,
           0x80};
  b.insert(b.end(), s7part.begin(), s7part.end());
  return b;
}

// A packet that is only the seven header bytes, with no S7 part.
TBytes Empty() {
  return {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80};
}

// Bytes 10 and 11 carry the error class and code; the last two carry the offered PDU length,
// big-endian.
TBytes SetupAnswer(uint16_t pdu, uint8_t cls = 0, uint8_t code = 0) {
  return {0x32, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00, cls, code,
          0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, static_cast<uint8_t>(pdu >> 8),
          static_cast<uint8_t>(pdu & 0xFF)};
}

// The data length field is n + 4 and the bit length n × 8. ret defaults to 0xFF, which CheckRead
// accepts; other values such as 0x0A make it fail.
TBytes ReadAnswer(const TBytes &data, uint8_t ret = 0xFF) {
  const size_t n = data.size();
  TBytes b{0x32, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02,
           static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>((n + 4) & 0xFF), 0x00, 0x00,
           0x04, 0x01, ret, 0x04, static_cast<uint8_t>((n * 8) >> 8),
           static_cast<uint8_t>((n * 8) & 0xFF)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The class, code and return byte are the three things CheckWrite is tested against.
TBytes WriteAnswer(uint8_t cls = 0, uint8_t code = 0, uint8_t ret = 0xFF) {
  return {0x32, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0x01, cls, code, 0x05, 0x01, ret};
}

} // namespace

// The TSAP follows from family, connection type and rack/slot. It is sent as the last two bytes of
// the connection request, high byte first.
TEST(S7Frames, ConnectionRequestCarriesTheCalledTsap) {
  struct {
    TS7PLC::TS7PLCFamily Family;
    bool SetFamily;
    int ConnectionType; // -1: what the family gives
    int Rack, Slot;     // -1: what the family gives
    uint16_t Tsap;
  } cases[] = {
      {TS7PLC::S7_1200, false, -1, -1, -1, 0x0100}, // a fresh PLC: PG, rack 0, slot 0
      {TS7PLC::S7_300, true, -1, -1, -1, 0x0102},
      {TS7PLC::S7_1500, true, -1, -1, -1, 0x0200},
      {TS7PLC::S7_1200, true, TS7PLC::S7_Basic, 0, 2, 0x0302},
  };
  for (const auto &c : cases) {
    // A fresh PLC per case, so no setting carries over between cases.
    TS7PLC plc;
    if (c.SetFamily)
      plc.SetPLCFamily(c.Family);
    if (c.ConnectionType >= 0)
      plc.SetConnectionType(static_cast<TS7PLC::TS7ConnectionType>(c.ConnectionType));
    if (c.Rack >= 0)
      plc.SetRackSlot(c.Rack, c.Slot);
    EXPECT_EQ(plc.CalledTsap(), c.Tsap) << c.Tsap;
    const TBytes expected{0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
                          0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02,
                          static_cast<uint8_t>(c.Tsap >> 8), static_cast<uint8_t>(c.Tsap & 0xFF)};
    EXPECT_EQ(s7::ConnectRequest(plc.CalledTsap()), expected) << c.Tsap;
  }
}

TEST(S7Frames, RequestsByteForByte) {
  EXPECT_EQ(s7::SetupRequest(),
            (TBytes{0x03, 0x00, 0x00, 0x19, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x04, 0x00,
                    0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0}));
  // The bytes every read request shares up to the transport size.
  const TBytes head{0x03, 0x00, 0x00, 0x1F, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x05,
                    0x00, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01, 0x12, 0x0A, 0x10};
  struct {
    uint8_t Area;
    uint16_t Db;
    uint32_t Start;
    uint8_t Count;
    TBytes Tail; // transport size .. address
  } reads[] = {
      {s7::AreaDataBlock, 5, 10, 20, {0x02, 0x00, 20, 0x00, 0x05, 0x84, 0x00, 0x00, 0x50}},
      {s7::AreaMerkers, 5, 4, 2, {0x02, 0x00, 2, 0x00, 0x00, 0x83, 0x00, 0x00, 0x20}},
      {s7::AreaInputs, 0, 0x2000, 222, {0x02, 0x00, 222, 0x00, 0x00, 0x81, 0x01, 0x00, 0x00}},
      {s7::AreaOutputs, 1, 1, 1, {0x02, 0x00, 1, 0x00, 0x00, 0x82, 0x00, 0x00, 0x08}},
      {s7::AreaCounters, 1, 3, 4, {0x1C, 0x00, 4, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x03}},
      {s7::AreaTimers, 1, 7, 2, {0x1D, 0x00, 2, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x07}},
  };
  for (const auto &r : reads) {
    TBytes expected = head;
    expected.insert(expected.end(), r.Tail.begin(), r.Tail.end());
    EXPECT_EQ(s7::ReadRequest(r.Area, r.Db, r.Start, r.Count), expected) << int(r.Area);
  }
  // Three bytes into DB2 at byte 6: data length n + 4, bit length n × 8.
  EXPECT_EQ(s7::WriteRequest(s7::AreaDataBlock, 2, 6, TBytes{0xA1, 0xB2, 0xC3}),
            (TBytes{0x03, 0x00, 0x00, 0x26, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x05,
                    0x00, 0x00, 0x0E, 0x00, 0x07, 0x05, 0x01, 0x12, 0x0A, 0x10, 0x02, 0x00,
                    0x03, 0x00, 0x02, 0x84, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x18, 0xA1,
                    0xB2, 0xC3}));
  // Two counters from item 5: the count in items, the length in bytes.
  EXPECT_EQ(s7::WriteRequest(s7::AreaCounters, 9, 5, TBytes{0, 1, 0, 2}),
            (TBytes{0x03, 0x00, 0x00, 0x27, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x05,
                    0x00, 0x00, 0x0E, 0x00, 0x08, 0x05, 0x01, 0x12, 0x0A, 0x10, 0x1C, 0x00,
                    0x02, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x04, 0, 1, 0,
                    2}));
}

// The second argument divides the one-item chunk, rounded down: 222 / 2 = 111 and 205 / 2 = 102.
TEST(S7Frames, ChunksAtTheNegotiatedLength) {
  EXPECT_EQ(s7::ReadChunk(240, 1), 222);
  EXPECT_EQ(s7::WriteChunk(240, 1), 205);
  EXPECT_EQ(s7::ReadChunk(240, 2), 111);
  EXPECT_EQ(s7::WriteChunk(240, 2), 102);
}

TEST(S7Frames, AnswerChecks) {
  // 0xD0 is accepted as the confirm; 0xE0 is rejected.
  EXPECT_EQ(s7::CheckConfirm(0xD0, 15), 0);
  EXPECT_EQ(s7::CheckConfirm(0xE0, 15), s7::errISOInvalidPDU);
  struct {
    TBytes Answer;
    int32_t Status;
    int Pdu;
  } setups[] = {
      {SetupAnswer(240), 0, 240},
      {SetupAnswer(480), 0, 240}, // more than asked for is taken as asked
      {SetupAnswer(0), s7::errISONegotiatingPDU, 0},
      {SetupAnswer(17), s7::errISONegotiatingPDU, 0}, // too small for one item
      {SetupAnswer(240, 0x81, 0), s7::errISONegotiatingPDU, 0},
      {SetupAnswer(240, 0, 0x04), s7::errISONegotiatingPDU, 0},
      {TBytes(19, 0), s7::errISONegotiatingPDU, 0},
  };
  for (const auto &c : setups) {
    // Preset to −1: CheckSetup must write 0 on every failure, not leave the value alone.
    int pdu = -1;
    EXPECT_EQ(s7::CheckSetup(c.Answer, pdu), c.Status) << c.Pdu;
    EXPECT_EQ(pdu, c.Pdu);
  }
  const TBytes data(10, 0x5A);
  // The answer must carry exactly size × second argument bytes: 10 × 1 and 5 × 2 pass, while 9 × 1
  // fails.
  EXPECT_EQ(s7::CheckRead(ReadAnswer(data), 10, 1), 0);
  EXPECT_EQ(s7::CheckRead(ReadAnswer(data), 5, 2), 0);
  EXPECT_EQ(s7::CheckRead(ReadAnswer(data), 9, 1), s7::errS7DataRead);
  EXPECT_EQ(s7::CheckRead(ReadAnswer(data, 0x0A), 10, 1), s7::errS7DataRead);
  // Seventeen bytes are too short for a read answer.
  EXPECT_EQ(s7::CheckRead(TBytes(17, 0xFF), 0, 1), s7::errS7InvalidPDU);
  EXPECT_EQ(s7::CheckWrite(WriteAnswer()), 0);
  EXPECT_EQ(s7::CheckWrite(TBytes(14, 0)), s7::errS7InvalidPDU);
  EXPECT_EQ(s7::CheckWrite(WriteAnswer(0x85)), s7::errS7DataWrite);
  EXPECT_EQ(s7::CheckWrite(WriteAnswer(0, 1)), s7::errS7DataWrite);
  EXPECT_EQ(s7::CheckWrite(WriteAnswer(0, 0, 0x05)), s7::errS7DataWrite);
}

// On success RecvPacket returns the S7 part's size and sets status to 0; otherwise it returns −1.
// Up to 16 empty packets are skipped, and a 17th fails. Lengths 8 and 15 are rejected, as is 248,
// while 247 still passes with a 240-byte part.
TEST(S7Frames, PacketReader) {
  const TBytes answer = ReadAnswer(TBytes{1, 2, 3});
  const TBytes packet = Packet(0xF0, answer);
  struct {
    std::string Name;
    TBytes Bytes;
    size_t Step;
    int Result;
    int32_t Status;
  } cases[] = {
      {"whole", packet, 1 << 20, static_cast<int>(answer.size()), 0},
      {"byte by byte", packet, 1, static_cast<int>(answer.size()), 0},
      {"empty first", [&] {
         TBytes b = Empty();
         b.insert(b.end(), packet.begin(), packet.end());
         return b;
       }(), 1 << 20, static_cast<int>(answer.size()), 0},
      {"16 empty", [&] {
         TBytes b;
         for (int i = 0; i < 16; ++i)
           for (uint8_t x : Empty())
             b.push_back(x);
         b.insert(b.end(), packet.begin(), packet.end());
         return b;
       }(), 1 << 20, static_cast<int>(answer.size()), 0},
      {"17 empty", [&] {
         TBytes b;
         for (int i = 0; i < 17; ++i)
           for (uint8_t x : Empty())
             b.push_back(x);
         b.insert(b.end(), packet.begin(), packet.end());
         return b;
       }(), 1 << 20, -1, s7::errISOInvalidPDU},
      {"length 8", {0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 0x00}, 1 << 20, -1,
       s7::errISOInvalidPDU},
      {"length 15", Packet(0xF0, TBytes(8, 0)), 1 << 20, -1, s7::errISOInvalidPDU},
      {"length 248", Packet(0xF0, TBytes(241, 0)), 1 << 20, -1, s7::errISOInvalidPDU},
      {"length 247", Packet(0xF0, TBytes(240, 0)), 1 << 20, 240, 0},
      {"cut short", TBytes(packet.begin(), packet.end() - 1), 1 << 20, -1, ETIMEDOUT},
      {"nothing", {}, 1 << 20, -1, ETIMEDOUT},
  };
  for (const auto &c : cases) {
    TFeed feed(c.Bytes, c.Step);
    TBytes s7part;
    uint8_t type = 0;
    // Preset to −7, so a 0 proves RecvPacket set the status itself.
    int32_t status = -7;
    EXPECT_EQ(s7::RecvPacket(feed, s7part, type, status), c.Result) << c.Name;
    EXPECT_EQ(status, c.Status) << c.Name;
    // Contents are compared only for cases returning the answer's size; the 240-byte case checks
    // the count alone.
    if (c.Result == static_cast<int>(answer.size())) {
      EXPECT_EQ(s7part, answer) << c.Name;
      EXPECT_EQ(type, 0xF0) << c.Name;
    }
  }
}

TEST(S7Frames, StatusTexts) {
  TS7PLC plc;
  EXPECT_EQ(plc.GetStatusText(&plc, 0x8001), "errTCPConnectionFailed");
  EXPECT_EQ(plc.GetStatusText(&plc, 0x8009), "errNullDataSize");
  EXPECT_EQ(plc.GetStatusText(&plc, 0x7500), "errCliItemNotAvailable");
  EXPECT_EQ(plc.GetStatusText(&plc, 0x8500), "errS7Function");
  // A code with no S7 text of its own falls back to the base device's text.
  EXPECT_EQ(plc.GetStatusText(&plc, ECONNREFUSED), plc.TVDevice::GetStatusText(&plc, ECONNREFUSED));
}
