// Tag writes on real memories of a virtual device: the masked writes into the
// image and the write buffer, clamping and inverse scaling, the echo decode
// that notifies, one write-and-read-back table over the raw types, item
// types and byte orders, the refusals, packed BCD times and the mirror.
#include "TagTestPlant.h"

#include "RecordingHook.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace tagtest;

namespace {

TEST(TagWrite, BitIntoAWordRegisterSetsTheImageAndQueuesABitRecord) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
  m->SetWord(3, 0x00F0);
  TTag *tag = BindTag(plant, device, 3, DtWord, DtBit);
  tag->SetBitMask(4);
  tag->update();
  DrainRecords(*m);
  tag->SetValue(1);
  EXPECT_EQ(m->GetWord(3), 0x00F4);
  auto records = DrainRecords(*m);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Kind, wrkBit);
  EXPECT_EQ(records[0].Address, 3);
  EXPECT_EQ(records[0].Value & 0xFFFF, 0x00F4u);
  EXPECT_EQ(records[0].Mask, 4);
  EXPECT_EQ(tag->Value(), 1);
  tag->SetValue(0);
  EXPECT_EQ(m->GetWord(3), 0x00F0);
  EXPECT_EQ(tag->Value(), 0);
}

TEST(TagWrite, ClampAndZeroFactor) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
  TTag *tag = BindTag(plant, device, 1, DtWord, DtWord);
  tag->SetValueLow(0);
  tag->SetValueHigh(100);
  tag->SetValue(150);
  EXPECT_EQ(m->GetWord(1), 100);
  EXPECT_EQ(tag->Value(), 100);
  tag->SetValueHigh(0); // Low = High: no clamp
  tag->SetValue(150);
  EXPECT_EQ(m->GetWord(1), 150);

  TTag *scaled = BindTag(plant, device, 2, DtWord, DtFloat);
  m->SetWord(2, 77);
  scaled->update();
  scaled->SetK1(0);
  EXPECT_EQ(scaled->ScaleProc(), spSCALE);
  scaled->SetValue(55);
  EXPECT_EQ(m->GetWord(2), 0);
}

TEST(TagWrite, FloatRecordOnAFloatMemoryEchoesOnceAndArchivesOnce) {
  TTagPlant plant;
  auto *history = AddSoftwareItem(plant, new THistoryDouble);
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memFloat, BO_LittleEndian, 8);
  TTag *tag = BindTag(plant, device, 2, DtFloat, DtFloat);
  MakeGood(*m);
  tag->SetArchivateOnAnyChange(true);
  TCountingClient client;
  tag->AddClient(&client);
  ASSERT_EQ(client.Changed.load(), 1);
  tag->SetValue(2.5);
  EXPECT_FLOAT_EQ(m->GetFloat(2), 2.5f);
  auto records = DrainRecords(*m);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Kind, wrkFloat);
  EXPECT_EQ(client.Changed.load(), 2); // the echo, once
  auto archived = history->TakeRecords();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].Value, 2.5);
  EXPECT_TRUE(archived[0].UserChange);
  EXPECT_TRUE(tag->UserChange());
  tag->RemoveClient(&client);
}

TEST(TagWrite, DoubleOnALittleEndianWordMemoryFillsFourWordsLeastSignificantFirst) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 20);
  TTag *tag = BindTag(plant, device, 10, DtDouble, DtDouble);
  const double v = 1234.5678;
  tag->SetValue(v);
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(m->GetWord(10 + i), static_cast<uint16_t>(bits >> (16 * i))) << i;
  EXPECT_EQ(tag->Value(), v);
  TTag *reader = BindTag(plant, device, 10, DtDouble, DtDouble);
  reader->update();
  EXPECT_EQ(reader->Value(), v);
}

TEST(TagWrite, WithoutASourceTheValueChangesAndNothingIsNotified) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  TCountingClient client;
  tag->AddClient(&client);
  tag->SetValue(5);
  EXPECT_EQ(tag->Value(), 5);
  EXPECT_EQ(client.Changed.load(), 1); // only the one on registering
  tag->RemoveClient(&client);
}

TEST(TagWrite, SkipEqualWritesDropsARepeatedValue) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 8);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);
  tag->SetValue(7);
  DrainRecords(*m);
  tag->SetValue(7);
  EXPECT_EQ(DrainRecords(*m).size(), 1u); // sent again
  tag->SetSkipEqualWrites(true);
  tag->SetValue(7);
  EXPECT_TRUE(DrainRecords(*m).empty());
}

// ------------------------------------------------------- write and read back
struct TMemoryKind {
  TMemItemType Type;
  TByteOrder Order;
};
const TMemoryKind kMemories[] = {{memByte, BO_BigEndian},  {memByte, BO_LittleEndian},
                                 {memWord, BO_BigEndian},  {memWord, BO_LittleEndian},
                                 {memDword, BO_BigEndian}, {memDword, BO_LittleEndian},
                                 {memFloat, BO_BigEndian}, {memFloat, BO_LittleEndian}};

struct TTypeCase {
  TDataTypes Src, Dst;
  double Value;
};

double BCDTime(int ms) {
  return EncodeDateTime(2025, 3, 4, 5, 6, 7, ms);
}

// A cell of the table: a raw type on a memory kind.
struct TCell {
  TMemItemType Type;
  TByteOrder Order;
  TDataTypes Src;
};

template <size_t N> bool Listed(const TCell (&cells)[N], const TMemoryKind &mk, TDataTypes src) {
  for (const TCell &c : cells)
    if (c.Type == mk.Type && c.Order == mk.Order && c.Src == src)
      return true;
  return false;
}

// Big-endian word and double-word memories index their items by byte
// offset, so the parts the decode joins overlap: w(a):w(a+1) reads bytes
// a..a+2 and d(a):d(a+1) bytes a..a+4. The writers post the whole value at
// a; the write is accepted and queued, but its echo reads other bits.
const TCell kEchoDiffers[] = {
    {memWord, BO_BigEndian, DtLongInt},      {memWord, BO_BigEndian, DtDWord},
    {memWord, BO_BigEndian, DtFloat},        {memWord, BO_BigEndian, DtDouble},
    {memWord, BO_BigEndian, DtDateTime},     {memWord, BO_BigEndian, DtDateTimeBCD},
    {memDword, BO_BigEndian, DtDouble},      {memDword, BO_BigEndian, DtDateTime},
    {memDword, BO_BigEndian, DtDateTimeBCD},
};

// No write gives the value back: refused before the value changes. A float
// item cannot hold eight packed bytes; the swapped 32-bit types on a
// big-endian word memory overlap as above.
const TCell kRefused[] = {
    {memFloat, BO_BigEndian, DtDateTimeBCD},   {memFloat, BO_LittleEndian, DtDateTimeBCD},
    {memWord, BO_BigEndian, DtDWordSwapWords}, {memWord, BO_BigEndian, DtLongIntSwapWords},
    {memWord, BO_BigEndian, DtFloatSwapWords},
};

TEST(TagWrite, EveryDecodedRawTypeReadsBackWhatWasWritten) {
  const TTypeCase cases[] = {
      {DtBit, DtWord, 0x1234},
      {DtChar, DtChar, -5},
      {DtByte, DtByte, 200},
      {DtByte, DtLongInt, 201}, // a wide engineering type on a byte source
      {DtSmallInt, DtSmallInt, -1234},
      {DtWord, DtWord, 54321},
      {DtLongInt, DtLongInt, -123456789},
      {DtDWord, DtDWord, 3000000000.0},
      {DtFloat, DtFloat, 1.5},
      {DtDouble, DtDouble, 1234.5}, // a float memory carries it as a single
      {DtDWordSwapWords, DtDWord, 0x12345678},
      {DtDateTime, DtDateTime, 45000.25},
      {DtDateTimeBCD, DtDateTime, BCDTime(7)},
      {DtSmallIntSwapBytes, DtSmallInt, -2000},
      {DtLongIntSwapWords, DtLongInt, -7654321},
      {DtFloatSwapWords, DtFloat, -2.25},
  };
  for (const TMemoryKind &mk : kMemories)
    for (const TTypeCase &c : cases) {
      SCOPED_TRACE(testing::Message() << "memory " << mk.Type << "/" << mk.Order << " src " << c.Src
                                      << " dst " << c.Dst);
      TTagPlant plant;
      auto *device = plant.AddDevice("V");
      TMemory *m = device->UseMemory(mk.Type, mk.Order, 16);
      TTag *tag = BindTag(plant, device, 4, c.Src, c.Dst);
      const bool accepted = tag->SetValueAs(c.Value, nullptr, false);
      if (Listed(kRefused, mk, c.Src)) {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(tag->Value(), 0);
        EXPECT_TRUE(DrainRecords(*m).empty());
        continue;
      }
      EXPECT_TRUE(accepted);
      EXPECT_FALSE(DrainRecords(*m).empty());
      TTag *reader = BindTag(plant, device, 4, c.Src, c.Dst);
      reader->update();
      if (Listed(kEchoDiffers, mk, c.Src)) {
        EXPECT_NE(reader->Value(), c.Value);
        EXPECT_EQ(tag->Value(), reader->Value()); // the echo shows what was read
        continue;
      }
      EXPECT_EQ(tag->Value(), c.Value);
      EXPECT_EQ(reader->Value(), c.Value);
    }
}

// Bit tags set the bit where the decode reads it, then queue the bit record.
TEST(TagWrite, BitTagsReadBack) {
  struct TBitCase {
    TDataTypes Src;
    int32_t Mask;
  } const cases[] = {{DtBit, 0x10},    {DtByte, 0x10},    {DtChar, 0x10},    {DtSmallInt, 0x10},
                     {DtWord, 0x1000}, {DtLongInt, 0x10}, {DtDWord, 0x2000}, {DtFloat, 0x10}};
  // The 32-bit value set at byte offset a of a big-endian word memory: the
  // decode's low half is bytes a+1..a+2, so bits 0..15 of the value are not
  // where it reads them (bits 16..31 are).
  const TCell echoDiffers[] = {{memWord, BO_BigEndian, DtLongInt},
                               {memWord, BO_BigEndian, DtDWord}};
  for (const TMemoryKind &mk : kMemories)
    for (const TBitCase &c : cases) {
      SCOPED_TRACE(testing::Message() << "memory " << mk.Type << "/" << mk.Order << " src " << c.Src
                                      << " mask " << c.Mask);
      TTagPlant plant;
      auto *device = plant.AddDevice("V");
      TMemory *m = device->UseMemory(mk.Type, mk.Order, 16);
      TTag *tag = BindTag(plant, device, 4, c.Src, DtBit);
      tag->SetBitMask(c.Mask);
      tag->update();
      const bool differs = Listed(echoDiffers, mk, c.Src);
      for (double v : {1.0, 0.0, 1.0}) {
        DrainRecords(*m);
        EXPECT_TRUE(tag->SetValueAs(v, nullptr, false));
        auto records = DrainRecords(*m);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Kind, wrkBit);
        TTag *reader = BindTag(plant, device, 4, c.Src, DtBit);
        reader->SetBitMask(c.Mask);
        reader->update();
        EXPECT_EQ(reader->Value(), differs ? 0 : v);
        EXPECT_EQ(tag->Value(), reader->Value());
      }
      // Nothing but the tag's own bytes changed: a byte offset in byte and
      // big-endian memories, else items of the accessor's width.
      const int width = c.Src == DtByte || c.Src == DtChar                           ? 1
                        : c.Src == DtLongInt || c.Src == DtDWord || c.Src == DtFloat ? 4
                                                                                     : 2;
      int start = 4;
      if (mk.Type != memByte && mk.Order == BO_LittleEndian && width > 1)
        start = width == 4 && mk.Type != memWord ? 16 : 8;
      for (int offset = 0; offset < m->ByteSize(); ++offset) {
        uint8_t byte = 0;
        m->ReadData(offset, 1, &byte);
        if (offset < start || offset >= start + width) {
          EXPECT_EQ(byte, 0) << "byte " << offset;
        }
      }
    }
}

TEST(TagWrite, TypesWithoutADecodeAndUnboundedValuesAreRefusedBeforeAnythingChanges) {
  struct TRefusal {
    TDataTypes Src, Dst;
    double Value;
    bool Clamp;
  } const refusals[] = {{DtWord, DtString, 1, false},
                        {DtString, DtWord, 1, false},
                        {DtWordSwapBytes, DtWord, 1, false},
                        {DtFloat, DtFloat, std::nan(""), true},
                        {DtFloat, DtFloat, INFINITY, true}};
  for (const TRefusal &r : refusals) {
    SCOPED_TRACE(testing::Message() << r.Src << " -> " << r.Dst);
    TTagPlant plant;
    scada_test::TRecordingHook hook;
    auto *history = AddSoftwareItem(plant, new THistoryDouble);
    auto *device = plant.AddDevice("V");
    TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
    TTag *tag = BindTag(plant, device, 2, r.Src, r.Dst, "Насос");
    tag->SetArchivateOnAnyChange(true);
    if (r.Clamp)
      tag->SetValueHigh(10);
    tag->SetValue(r.Value);
    EXPECT_EQ(tag->Value(), 0);
    EXPECT_TRUE(DrainRecords(*m).empty());
    EXPECT_TRUE(history->TakeRecords().empty());
    ASSERT_EQ(hook.Count(), 1u);
    const auto line = hook.Lines()[0];
    EXPECT_EQ(line.Number, 3);
    EXPECT_NE(line.Text.find("Насос"), std::string::npos);
  }
  // Without a clamp range a non-finite real is an ordinary value.
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  device->UseMemory(memFloat, BO_LittleEndian, 8);
  TTag *tag = BindTag(plant, device, 0, DtFloat, DtFloat);
  EXPECT_TRUE(tag->SetValueAs(INFINITY, nullptr, false));
  EXPECT_EQ(tag->Value(), INFINITY);
}

TEST(TagWrite, PackedBCDTimesKeepTheTwoDigitFraction) {
  for (int ms : {0, 7, 99, 500}) {
    SCOPED_TRACE(ms);
    TTagPlant plant;
    auto *device = plant.AddDevice("V");
    TMemory *m = device->UseMemory(memByte, BO_BigEndian, 16);
    TTag *tag = BindTag(plant, device, 0, DtDateTimeBCD, DtDateTime);
    tag->SetValue(BCDTime(ms));
    const int field = std::min(ms, 99);
    const uint8_t expected[8] = {
        0x20, 0x25, 0x03, 0x04,
        0x05, 0x06, 0x07, static_cast<uint8_t>((field / 10) * 16 + field % 10)};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(m->GetByte(i), expected[i]) << i;
    EXPECT_EQ(tag->Value(), BCDTime(field));
  }
}

// ------------------------------------------------------------ the mirror
TEST(TagWrite, LongIntOnAByteMemoryWritesTheMirrorThenTheEchoItsRegisters) {
  TTagPlant plant;
  auto *server = AddSoftwareItem(plant, new TMirrorServerDouble);
  auto *device = plant.AddDevice("V");
  device->UseMemory(memByte, BO_LittleEndian, 16);
  TTag *tag = BindTag(plant, device, 0, DtLongInt, DtLongInt);
  tag->SetMBSrvAddress(100);
  tag->BindMirror();
  ASSERT_EQ(tag->MirrorServer(), server);
  ASSERT_EQ(server->Tags.size(), 1u);
  const uint32_t v = 0x12345678;
  tag->SetValue(v);
  TMemory *V = server->Memory();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(V->GetByte(100 + i), static_cast<uint8_t>(v >> (8 * i))) << i;
  EXPECT_EQ(V->GetWord(100), 0x5678);
  EXPECT_EQ(V->GetWord(101), 0x1234);
  plant.Delete(tag);
  EXPECT_TRUE(server->Tags.empty());
}

TEST(TagWrite, AClientWriteThroughTheMirrorReachesTheSourceWithoutRightsInItsThread) {
  TTagPlant plant;
  scada_test::TRecordingHook hook;
  auto *server = AddSoftwareItem(plant, new TMirrorServerDouble);
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, BO_LittleEndian, 16);
  TTag *tag = BindTag(plant, device, 5, DtWord, DtWord);
  tag->SetSecurityLevel(Security_Administrator);
  tag->SetMBSrvAddress(20);
  tag->BindMirror();
  TCountingClient client;
  tag->AddClient(&client);
  DrainRecords(*m);
  server->PlayClientWrite(20, {4321});
  EXPECT_EQ(m->GetWord(5), 4321);
  auto records = DrainRecords(*m);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Kind, wrkWord);
  EXPECT_EQ(records[0].Value & 0xFFFF, 4321u);
  EXPECT_EQ(tag->Value(), 4321);
  EXPECT_GE(client.OutsideGUI.load(), 1); // the decode from the server's memory
  EXPECT_EQ(hook.Count(), 0u);
  tag->RemoveClient(&client);
}

} // namespace

// A user's write of a secured, bound tag hands the history device one
// change-log row (with writing on and off) and takes the mark; the value
// before the write stays PrevValue through the write's own echo. A device
// value and an unsecured tag give none.
TEST(TagWrite, SecuredUserWriteQueuesOneChangeLogRow) {
  TTagPlant plant;
  auto *history = AddSoftwareItem(plant, new THistoryDouble);
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memFloat, BO_LittleEndian, 8);
  MakeGood(*m);
  TTag *secured = BindTag(plant, device, 0, DtFloat, DtFloat, "Secured");
  TTag *plain = BindTag(plant, device, 2, DtFloat, DtFloat, "Plain");
  for (TTag *t : {secured, plain})
    t->SetArchivateOnAnyChange(true);
  secured->SetSecurityLevel(Security_Technolog);
  for (bool writing : {true, false}) {
    SCOPED_TRACE(writing);
    history->Enabled = writing;
    const double before = secured->Value();
    secured->SetValue(before + 1.5);
    plain->SetValue(before + 1.5);
    EXPECT_EQ(secured->PrevValue(), before);
    EXPECT_FALSE(secured->UserChange());
    std::lock_guard<std::mutex> g(history->Lock);
    ASSERT_EQ(history->UserChanges.size(), 1u);
    const TUserChangeRow &row = history->UserChanges[0];
    EXPECT_EQ(row.ID, secured->GetID());
    EXPECT_EQ(row.Prev, before);
    EXPECT_EQ(row.Value, before + 1.5);
    EXPECT_EQ(row.PrevText, secured->FormatValueText(before));
    EXPECT_EQ(row.ValueText, secured->GetValueText());
    history->UserChanges.clear();
  }
  m->SetFloat(0, 9);
  secured->update();
  EXPECT_EQ(secured->Value(), 9);
  std::lock_guard<std::mutex> g(history->Lock);
  EXPECT_TRUE(history->UserChanges.empty());
}
