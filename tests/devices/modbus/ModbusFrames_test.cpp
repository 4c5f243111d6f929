// Modbus frames without I/O: checksums, ASCII and MBAP framing, the master's
// requests, reply checks and status texts; the block schedule, the write
// drain's folding, and the clock records.
#include "engine/HWDevMemory.h"
#include "modbus/BlockSchedule.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/ModbusFrames.h"

#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using modbus::TBytes;

TEST(ModbusFrames, CrcGoesLowByteFirst) {
  const TBytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(modbus::AppendCRC(request), (TBytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  // The exception reply 01 83 02 carries C0 F1.
  EXPECT_EQ(modbus::AppendCRC(TBytes{0x01, 0x83, 0x02}), (TBytes{0x01, 0x83, 0x02, 0xC0, 0xF1}));
  // A frame with its CRC checks to zero.
  EXPECT_EQ(modbus::CRC16(modbus::AppendCRC(request)), 0);
}

TEST(ModbusFrames, LrcAndAsciiFrames) {
  const TBytes request{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
  EXPECT_EQ(modbus::LRC(request), 0x7E);
  EXPECT_EQ(modbus::AsciiFrame(request, true), ":1103006B00037E\r\n");
  EXPECT_EQ(modbus::AsciiFrame(request, false), ":1103006B0003\r\n");
  TBytes decoded;
  ASSERT_TRUE(modbus::DecodeAscii(":1103006B00037E\r\n", decoded));
  EXPECT_EQ(decoded, (TBytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x7E}));
  for (const char *bad : {"1103\r\n", ":1103", ":11G3\r\n", ":110\r\n"})
    EXPECT_FALSE(modbus::DecodeAscii(bad, decoded)) << bad;
}

TEST(ModbusFrames, MbapHeaderAndTransaction) {
  EXPECT_EQ(modbus::MbapHeader(0x0102, 6), (TBytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x06}));
  struct {
    int32_t Id;
    uint32_t Send;
    uint16_t Want;
  } cases[] = {{1, 0, 0x0100},
               {1, 5, 0x0105},
               {300, 2, 0x2C02},
               // ID × 256 leaves 32 bits: the identifier is taken unsigned.
               {0x01000001, 7, 0x0107},
               {-1, 0, 0xFF00},
               {2, 0x1FF, 0x03FF}};
  for (const auto &c : cases)
    EXPECT_EQ(modbus::MbapTransaction(c.Id, c.Send), c.Want) << c.Id << " " << c.Send;
}

TEST(ModbusFrames, Requests) {
  EXPECT_EQ(modbus::ReadRequest(1, 3, 0x006B, 3), (TBytes{1, 3, 0x00, 0x6B, 0x00, 0x03}));
  // Mask write of bit 2: AND FF FB; OR FF FF when set, 00 00 when clear.
  EXPECT_EQ(modbus::MaskWriteRequest(1, 0x0010, 0x0004, 0x0004),
            (TBytes{1, 0x16, 0x00, 0x10, 0xFF, 0xFB, 0xFF, 0xFF}));
  EXPECT_EQ(modbus::MaskWriteRequest(1, 0x0010, 0x0004, 0x0000),
            (TBytes{1, 0x16, 0x00, 0x10, 0xFF, 0xFB, 0x00, 0x00}));
  EXPECT_EQ(modbus::WriteSingleRequest(7, 6, 0x0102, 0x12345ABCDull),
            (TBytes{7, 6, 0x01, 0x02, 0xAB, 0xCD}));
  EXPECT_EQ(modbus::WriteSingleRequest(7, 5, 0x0003, 2), (TBytes{7, 5, 0x00, 0x03, 0xFF, 0x00}));
  EXPECT_EQ(modbus::WriteSingleRequest(7, 5, 0x0003, 0), (TBytes{7, 5, 0x00, 0x03, 0x00, 0x00}));
  const uint16_t regs[] = {0x1234, 0x5678};
  EXPECT_EQ(modbus::WriteMultipleRequest(2, 0x0020, regs),
            (TBytes{2, 0x10, 0x00, 0x20, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}));
}

TEST(ModbusFrames, ReplyLengthsAndMatches) {
  EXPECT_EQ(modbus::ReadReplyLength(1, 10), 5); // 10 coils: 3 + 2 bytes
  EXPECT_EQ(modbus::ReadReplyLength(2, 8), 4);
  EXPECT_EQ(modbus::ReadReplyLength(3, 120), 243);
  EXPECT_EQ(modbus::ReadReplyLength(4, 1), 5);
  const TBytes read = modbus::ReadRequest(1, 3, 0, 2);
  struct {
    TBytes Reply;
    bool Match;
  } cases[] = {{{1, 3, 4, 0, 0, 0, 0}, true},  {{2, 3, 4, 0, 0, 0, 0}, false},
               {{1, 4, 4, 0, 0, 0, 0}, false}, {{1, 3, 250, 0, 0, 0, 0}, false},
               {{1, 0x83, 2}, true},           {{1, 3, 2, 0, 0}, false}};
  for (const auto &c : cases)
    EXPECT_EQ(modbus::ReplyMatches(read, c.Reply), c.Match) << int(c.Reply[0]) << int(c.Reply[2]);
}

TEST(ModbusFrames, StatusTexts) {
  const char *texts[] = {"OK",
                         "ILLEGAL FUNCTION",
                         "ILLEGAL DATA_ADDRESS",
                         "ILLEGAL DATA_VALUE",
                         "SLAVE DEVICE FAILURE",
                         "ACKNOWLEDGE",
                         "SLAVE DEVICE BUSY",
                         "NAK NEGATIVE ACKNOWLEDGMENT",
                         "MEMORY PARITY ERROR",
                         "TIMEOUT ERROR",
                         "GATEWAY_PATH_UNAVAILABLE",
                         "GATEWAY TARGET DEVICE FAILED RESPOND"};
  for (int code = 0; code < 12; ++code)
    EXPECT_EQ(modbus::StatusText(code), texts[code]);
  for (int code : {-1, 12, 13, 110})
    EXPECT_EQ(modbus::StatusText(code), "???");
}

TEST(BlockSchedule, RowsOfPriorities) {
  struct {
    std::vector<int> Priorities;
    std::vector<std::vector<int>> Rows;
  } cases[] = {
      {{0, 2, 3}, {{0, 1}, {0, 1}, {0, 2}, {0}}},
      {{4}, {{}, {}, {}, {}}},
      {{3}, {{0}, {}, {}, {}}},
      {{3, 3}, {{0}, {1}, {}, {}}},
  };
  for (const auto &c : cases) {
    TBlockSchedule s;
    s.Build(c.Priorities);
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(s.Row(r), c.Rows[r]) << c.Priorities.size() << " row " << r;
  }
}

TEST(BlockSchedule, PassesReadOneRowEach) {
  // One cycle of four passes over {0, 2, 3}: block 0 four times, 1 twice, 2 once.
  TBlockSchedule s;
  s.Build({0, 2, 3});
  std::vector<std::vector<int>> passes;
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<int> read;
    bool wrapped = false;
    do
      read.push_back(s.Current());
    while (!s.Next(wrapped));
    passes.push_back(read);
  }
  EXPECT_EQ(passes, (std::vector<std::vector<int>>{{0, 1}, {0, 1}, {0, 2}, {0}}));
}

TEST(BlockSchedule, EmptyRowsAndNoBlocksReadNothingWrong) {
  // One block of priority 3 fills one slot of four rows: every pass reads it.
  TBlockSchedule one;
  one.Build({3});
  bool wrapped = false;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(one.Current(), 0);
    EXPECT_TRUE(one.Next(wrapped));
    EXPECT_TRUE(wrapped);
  }
  // {3, 3}: rows 0 and 1 hold a block each, rows 2 and 3 none.
  TBlockSchedule two;
  two.Build({3, 3});
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    order.push_back(two.Current());
    two.Next(wrapped);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 0, 1}));
  for (const std::vector<int> &p : {std::vector<int>{}, std::vector<int>{4, 4}}) {
    TBlockSchedule none;
    none.Build(p);
    EXPECT_FALSE(none.Any());
    EXPECT_EQ(none.Current(), -1);
    EXPECT_TRUE(none.Next(wrapped));
  }
}

namespace {

void Put(TWriteBuffer &buffer, int16_t kind, int address, uint64_t value, int32_t mask) {
  TMemWriteRecord r;
  r.Kind = kind;
  r.Address = address;
  r.Value = value;
  r.Mask = mask;
  buffer.Put(r.Bytes().data());
}

std::vector<TMemWriteRecord> DrainAll(TWriteBuffer &buffer, int budget, bool merge) {
  TWriteDrain drain(&buffer, budget, merge);
  std::vector<TMemWriteRecord> out;
  TMemWriteRecord r;
  while (drain.Next(r))
    out.push_back(r);
  return out;
}

} // namespace

TEST(WriteDrain, CollapseAndMerge) {
  {
    // The same item and mask: only the newest goes out.
    TWriteBuffer buffer(TMemWriteRecord::Size, 200);
    Put(buffer, wrkWord, 5, 1, -1);
    Put(buffer, wrkWord, 5, 2, -1);
    Put(buffer, wrkWord, 5, 3, -1);
    Put(buffer, wrkWord, 6, 4, -1);
    const auto out = DrainAll(buffer, 50, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Value, 3u);
    EXPECT_EQ(out[1].Address, 6);
  }
  {
    // Unequal masks merge: (R and not mN) or (N and mN); the masks join.
    TWriteBuffer buffer(TMemWriteRecord::Size, 200);
    Put(buffer, wrkBit, 3, 0x0001, 0x0001);
    Put(buffer, wrkBit, 3, 0x0000, 0x0004);
    Put(buffer, wrkBit, 3, 0x0008, 0x0008);
    const auto out = DrainAll(buffer, 50, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Value, 0x0009u);
    EXPECT_EQ(out[0].Mask, 0x000D);
  }
  {
    // With mask writes of their own, bit records are not merged.
    TWriteBuffer buffer(TMemWriteRecord::Size, 200);
    Put(buffer, wrkBit, 3, 0x0001, 0x0001);
    Put(buffer, wrkBit, 3, 0x0000, 0x0004);
    EXPECT_EQ(DrainAll(buffer, 50, false).size(), 2u);
  }
  {
    // A different kind at the same address stays apart.
    TWriteBuffer buffer(TMemWriteRecord::Size, 200);
    Put(buffer, wrkWord, 3, 1, -1);
    Put(buffer, wrkDWord, 3, 2, -1);
    EXPECT_EQ(DrainAll(buffer, 50, true).size(), 2u);
  }
  {
    // The budget: records beyond it stay queued.
    TWriteBuffer buffer(TMemWriteRecord::Size, 200);
    for (int i = 0; i < 60; ++i)
      Put(buffer, wrkWord, i, i, -1);
    EXPECT_EQ(DrainAll(buffer, 50, true).size(), 50u);
    EXPECT_EQ(buffer.GetCount(), 10);
  }
  // Negative masks sign-extend over 64 bits.
  EXPECT_EQ(modbus::MergeMasked(0xFFFFFFFF00000000ull, 0x12345678ull, -1), 0x12345678ull);
  EXPECT_EQ(modbus::MergeMasked(0xF0ull, 0x0Full, 0x0F), 0xFFull);
}

TEST(ModbusClock, RecordsOnceAnHourInMinute29) {
  const TDateTime at = EncodeDate(2026, 12, 15) + EncodeTime(23, 29, 11, 0);
  int last = 25;
  // UpdateCount is the count before the pass: 110 ends in 10, 111 does not.
  EXPECT_TRUE(THWMBXDevice::ClockRecords(100, 111, at, last).empty());
  EXPECT_TRUE(THWMBXDevice::ClockRecords(0, 110, at, last).empty());
  const auto records = THWMBXDevice::ClockRecords(100, 110, at, last);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(last, 23);
  struct {
    int Address;
    uint64_t Value;
  } want[] = {{101, 0x2329}, {102, 0x1215}, {103, 0x2026}, {100, 0x1101}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].Kind, wrkWord);
    EXPECT_EQ(records[i].Address, want[i].Address);
    EXPECT_EQ(records[i].Value, want[i].Value) << i;
    EXPECT_EQ(records[i].Mask, -1);
  }
  // The same hour is not set again.
  EXPECT_TRUE(THWMBXDevice::ClockRecords(100, 210, at, last).empty());
  // Seconds 11 to 49 of minute 29 only.
  for (int sec : {10, 11, 49, 50}) {
    int fresh = 25;
    const TDateTime t = EncodeDate(2026, 12, 15) + EncodeTime(8, 29, sec, 0);
    EXPECT_EQ(THWMBXDevice::ClockRecords(100, 10, t, fresh).size(), sec > 10 && sec < 50 ? 4u : 0u)
        << sec;
  }
  int fresh = 25;
  EXPECT_TRUE(
      THWMBXDevice::ClockRecords(100, 10, EncodeDate(2026, 1, 1) + EncodeTime(8, 30, 20, 0), fresh)
          .empty());
}
