// Tag decoding: every cell of the decode table (raw type x item type x
// byte order) on real memory images of a virtual device, then the edge cases
// of the mask and scaling step, packed BCD dates and text tags.
#include "TagTestPlant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace tagtest;

namespace {

// How a cell's expected raw value is checked: kNone expects nothing decoded (raw 0 and both times
// 0), kInt compares the double with Raw read back as int64, kSingle compares the 32 bits of the
// raw value narrowed to float, and kDouble compares all 64 bits of the double.
enum TExpect { kNone, kInt, kSingle, kDouble };

// A signed raw value of the given width, kept as the 64 bits of its int64.
constexpr uint64_t S8(uint32_t v) {
  // Sign-extends the low 8 bits and keeps the int64's bits, so S8(0x82) is -126 and turns back
  // into -126 when the kInt check casts Raw to int64.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v)));
}
// Same for 16 bits: S16(0x8283) is 0x8283 - 0x10000 = -32125.
constexpr uint64_t S16(uint32_t v) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)));
}
// Same for 32 bits, so a LongInt row expects a negative number whenever bit 31 of its pattern is
// set.
constexpr uint64_t S32(uint32_t v) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// Short names for the two byte orders, used throughout the tables and in the failure text.
constexpr TByteOrder BE = BO_BigEndian;
constexpr TByteOrder LE = BO_LittleEndian;

// One row of the decode table: raw type Src read at address 1 from a memory of item type Type and
// byte order Order, with Kind choosing how Raw is compared.
struct TCell {
  TDataTypes Src;
  TMemItemType Type;
  TByteOrder Order;
  TExpect Kind;
  uint64_t Raw; // kInt: the integer; kSingle / kDouble: the bits
};

// The image holds 81 82 83 ... from byte 0; every tag reads at address 1.
// Big-endian word, double-word and single accessors index bytes, little-
// endian ones their own items, so the same address touches other bytes.
const TCell kCells[] = {
    {DtBit, memByte, BE, kInt, 0x8283},
    {DtChar, memByte, BE, kInt, S8(0x82)},
    {DtByte, memByte, BE, kInt, 0x82},
    {DtSmallInt, memByte, BE, kInt, 0x8283},
    {DtWord, memByte, BE, kInt, 0x8283},
    {DtLongInt, memByte, BE, kInt, S32(0x82838485)},
    {DtDWord, memByte, BE, kInt, 0x82838485},
    {DtFloat, memByte, BE, kSingle, 0x82838485},
    {DtDouble, memByte, BE, kDouble, 0x8283848586878889ULL},
    {DtString, memByte, BE, kNone, 0},
    {DtWordSwapBytes, memByte, BE, kNone, 0},
    {DtDWordSwapWords, memByte, BE, kInt, 0x85848382},
    {DtDateTime, memByte, BE, kDouble, 0x8283848586878889ULL},
    {DtDateTimeBCD, memByte, BE, kDouble, 0x8283848586878889ULL},
    {DtSmallIntSwapBytes, memByte, BE, kInt, 0x8382},
    {DtLongIntSwapWords, memByte, BE, kInt, 0x85848382},
    {DtFloatSwapWords, memByte, BE, kSingle, 0x82838485},
    {DtBit, memByte, LE, kInt, 0x8382},
    {DtChar, memByte, LE, kInt, S8(0x82)},
    {DtByte, memByte, LE, kInt, 0x82},
    {DtSmallInt, memByte, LE, kInt, 0x8382},
    {DtWord, memByte, LE, kInt, 0x8382},
    {DtLongInt, memByte, LE, kInt, S32(0x85848382)},
    {DtDWord, memByte, LE, kInt, 0x85848382},
    {DtFloat, memByte, LE, kSingle, 0x85848382},
    {DtDouble, memByte, LE, kDouble, 0x8988878685848382ULL},
    {DtString, memByte, LE, kNone, 0},
    {DtWordSwapBytes, memByte, LE, kNone, 0},
    {DtDWordSwapWords, memByte, LE, kInt, 0x82838485},
    {DtDateTime, memByte, LE, kDouble, 0x8988878685848382ULL},
    {DtDateTimeBCD, memByte, LE, kDouble, 0x8988878685848382ULL},
    {DtSmallIntSwapBytes, memByte, LE, kInt, 0x8283},
    {DtLongIntSwapWords, memByte, LE, kInt, 0x82838485},
    {DtFloatSwapWords, memByte, LE, kSingle, 0x82838485},
    {DtBit, memWord, BE, kInt, 0x8283},
    {DtChar, memWord, BE, kInt, S8(0x82)},
    {DtByte, memWord, BE, kInt, 0x82},
    {DtSmallInt, memWord, BE, kInt, S16(0x8283)},
    {DtWord, memWord, BE, kInt, 0x8283},
    {DtLongInt, memWord, BE, kInt, S32(0x82838384)},
    {DtDWord, memWord, BE, kInt, 0x82838384},
    {DtFloat, memWord, BE, kSingle, 0x82838384},
    {DtDouble, memWord, BE, kDouble, 0x8283838484858586ULL},
    {DtString, memWord, BE, kNone, 0},
    {DtWordSwapBytes, memWord, BE, kNone, 0},
    {DtDWordSwapWords, memWord, BE, kInt, 0x83848283},
    {DtDateTime, memWord, BE, kDouble, 0x8283838484858586ULL},
    {DtDateTimeBCD, memWord, BE, kDouble, 0x8283838484858586ULL},
    {DtSmallIntSwapBytes, memWord, BE, kInt, S16(0x8283)},
    {DtLongIntSwapWords, memWord, BE, kInt, 0x83848283},
    {DtFloatSwapWords, memWord, BE, kSingle, 0x82838384},
    {DtBit, memWord, LE, kInt, 0x8483},
    {DtChar, memWord, LE, kInt, S8(0x82)},
    {DtByte, memWord, LE, kInt, 0x82},
    {DtSmallInt, memWord, LE, kInt, S16(0x8483)},
    {DtWord, memWord, LE, kInt, 0x8483},
    {DtLongInt, memWord, LE, kInt, S32(0x86858483)},
    {DtDWord, memWord, LE, kInt, 0x86858483},
    {DtFloat, memWord, LE, kSingle, 0x86858483},
    {DtDouble, memWord, LE, kDouble, 0x8A89888786858483ULL},
    {DtString, memWord, LE, kNone, 0},
    {DtWordSwapBytes, memWord, LE, kNone, 0},
    {DtDWordSwapWords, memWord, LE, kInt, 0x84838685},
    {DtDateTime, memWord, LE, kDouble, 0x8A89888786858483ULL},
    {DtDateTimeBCD, memWord, LE, kDouble, 0x8A89888786858483ULL},
    {DtSmallIntSwapBytes, memWord, LE, kInt, S16(0x8483)},
    {DtLongIntSwapWords, memWord, LE, kInt, 0x84838685},
    {DtFloatSwapWords, memWord, LE, kSingle, 0x84838685},
    {DtBit, memDword, BE, kInt, 0x8283},
    {DtChar, memDword, BE, kInt, S8(0x82)},
    {DtByte, memDword, BE, kInt, 0x82},
    {DtSmallInt, memDword, BE, kInt, S16(0x8283)},
    {DtWord, memDword, BE, kInt, 0x8283},
    {DtLongInt, memDword, BE, kInt, S32(0x82838485)},
    {DtDWord, memDword, BE, kInt, 0x82838485},
    {DtFloat, memDword, BE, kSingle, 0x82838485},
    {DtDouble, memDword, BE, kDouble, 0x8283848583848586ULL},
    {DtString, memDword, BE, kNone, 0},
    {DtWordSwapBytes, memDword, BE, kNone, 0},
    {DtDWordSwapWords, memDword, BE, kInt, 0x84858283},
    {DtDateTime, memDword, BE, kDouble, 0x8283848583848586ULL},
    {DtDateTimeBCD, memDword, BE, kDouble, 0x8283848583848586ULL},
    {DtSmallIntSwapBytes, memDword, BE, kInt, S16(0x8283)},
    {DtLongIntSwapWords, memDword, BE, kInt, 0x84858283},
    {DtFloatSwapWords, memDword, BE, kSingle, 0x82838485},
    {DtBit, memDword, LE, kInt, 0x8483},
    {DtChar, memDword, LE, kInt, S8(0x82)},
    {DtByte, memDword, LE, kInt, 0x82},
    {DtSmallInt, memDword, LE, kInt, S16(0x8483)},
    {DtWord, memDword, LE, kInt, 0x8483},
    {DtLongInt, memDword, LE, kInt, S32(0x88878685)},
    {DtDWord, memDword, LE, kInt, 0x88878685},
    {DtFloat, memDword, LE, kSingle, 0x88878685},
    {DtDouble, memDword, LE, kDouble, 0x8C8B8A8988878685ULL},
    {DtString, memDword, LE, kNone, 0},
    {DtWordSwapBytes, memDword, LE, kNone, 0},
    {DtDWordSwapWords, memDword, LE, kInt, 0x86858887},
    {DtDateTime, memDword, LE, kDouble, 0x8C8B8A8988878685ULL},
    {DtDateTimeBCD, memDword, LE, kDouble, 0x8C8B8A8988878685ULL},
    {DtSmallIntSwapBytes, memDword, LE, kInt, S16(0x8483)},
    {DtLongIntSwapWords, memDword, LE, kInt, 0x86858887},
    {DtFloatSwapWords, memDword, LE, kSingle, 0x88878685},
    {DtBit, memFloat, BE, kInt, 0x8283},
    {DtChar, memFloat, BE, kInt, S8(0x82)},
    {DtByte, memFloat, BE, kInt, 0x82},
    {DtSmallInt, memFloat, BE, kInt, S16(0x8283)},
    {DtWord, memFloat, BE, kInt, 0x8283},
    {DtLongInt, memFloat, BE, kInt, S32(0x82838485)},
    {DtDWord, memFloat, BE, kInt, 0x82838485},
    {DtFloat, memFloat, BE, kSingle, 0x82838485},
    {DtDouble, memFloat, BE, kSingle, 0x82838485},
    {DtString, memFloat, BE, kNone, 0},
    {DtWordSwapBytes, memFloat, BE, kNone, 0},
    {DtDWordSwapWords, memFloat, BE, kInt, 0x84858283},
    {DtDateTime, memFloat, BE, kSingle, 0x82838485},
    {DtDateTimeBCD, memFloat, BE, kSingle, 0x82838485},
    {DtSmallIntSwapBytes, memFloat, BE, kInt, S16(0x8283)},
    {DtLongIntSwapWords, memFloat, BE, kInt, 0x84858283},
    {DtFloatSwapWords, memFloat, BE, kSingle, 0x82838485},
    {DtBit, memFloat, LE, kInt, 0x8483},
    {DtChar, memFloat, LE, kInt, S8(0x82)},
    {DtByte, memFloat, LE, kInt, 0x82},
    {DtSmallInt, memFloat, LE, kInt, S16(0x8483)},
    {DtWord, memFloat, LE, kInt, 0x8483},
    {DtLongInt, memFloat, LE, kInt, S32(0x88878685)},
    {DtDWord, memFloat, LE, kInt, 0x88878685},
    {DtFloat, memFloat, LE, kSingle, 0x88878685},
    {DtDouble, memFloat, LE, kSingle, 0x88878685},
    {DtString, memFloat, LE, kNone, 0},
    {DtWordSwapBytes, memFloat, LE, kNone, 0},
    {DtDWordSwapWords, memFloat, LE, kInt, 0x86858887},
    {DtDateTime, memFloat, LE, kSingle, 0x88878685},
    {DtDateTimeBCD, memFloat, LE, kSingle, 0x88878685},
    {DtSmallIntSwapBytes, memFloat, LE, kInt, S16(0x8483)},
    {DtLongIntSwapWords, memFloat, LE, kInt, 0x86858887},
    {DtFloatSwapWords, memFloat, LE, kSingle, 0x88878685},
};

// Gives the item type's name for failure messages; the array is indexed by the enumerator's value,
// so the four names must stay in the enum's order.
const char *TypeName(TMemItemType t) {
  static const char *names[] = {"memByte", "memWord", "memDword", "memFloat"};
  return names[t];
}

} // namespace

// One device with one tag per row, decoded directly through DecodeFromDevice rather than through a
// memory notification.
TEST(TagDecoding, EveryCellOfTheDecodeTable) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  // The memory last set up; a new memory is made and filled only when type or order changes from
  // one row to the next, so rows of one memory must stay grouped in the table.
  TMemItemType lastType = memByte;
  TByteOrder lastOrder = LE;
  // Forces the setup for the first row whatever the starting lastType and lastOrder are.
  bool first = true;
  for (const TCell &c : kCells) {
    if (first || c.Type != lastType || c.Order != lastOrder) {
      // Sixteen items leave room for an eight-byte read at address 1 in every item type.
      TMemory *m = device->UseMemory(c.Type, c.Order, 16);
      FillImage(*m, 0x81);
      lastType = c.Type;
      lastOrder = c.Order;
      first = false;
    }
    // Only ValueSrc, the raw value before processing, is checked, so the stored type does not
    // affect the expectations.
    TTag *tag = BindTag(plant, device, 1, c.Src, DtDouble);
    // A tag that found no block would leave raw at 0 and make every later check fail for an
    // unrelated reason.
    ASSERT_NE(tag->MemBlock(), nullptr);
    tag->DecodeFromDevice(device, 1);
    // For example DtWord on a big-endian byte memory reads bytes 1 and 2, 0x82 and 0x83, giving
    // 0x8283 = 33411.
    const double raw = tag->ValueSrc();
    // For example "memWord LE 3", with the raw type given as its enum number.
    const std::string where = std::string(TypeName(c.Type)) + (c.Order == BE ? " BE " : " LE ") +
                              std::to_string(static_cast<int>(c.Src));
    switch (c.Kind) {
    case kNone:
      // Raw types with no numeric decode here leave the raw value untouched and set no value time.
      EXPECT_EQ(raw, 0) << where;
      EXPECT_EQ(tag->PrevValueTime(), 0) << where;
      EXPECT_EQ(tag->ValueTime(), 0) << where;
      break;
    case kInt:
      // The int64 cast undoes the widening done by S8, S16 and S32, so signed rows compare
      // negative numbers.
      EXPECT_EQ(raw, static_cast<double>(static_cast<int64_t>(c.Raw))) << where;
      break;
    case kSingle:
      // Narrowing to float first matters for memFloat, where DtDouble and the date types are
      // kSingle rows: there the raw value is a single.
      EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(raw)), static_cast<uint32_t>(c.Raw))
          << where;
      break;
    case kDouble:
      // Comparing bits keeps the check exact for any 64-bit pattern, including those that are NaN,
      // where == would fail.
      EXPECT_EQ(std::bit_cast<uint64_t>(raw), c.Raw) << where;
      break;
    }
    // Each row binds a fresh tag at address 1, so the previous one is removed first.
    plant.Delete(tag);
  }
}

// ------------------------------------------------------- mask and scaling
namespace {

// One scaling case: bytes written from byte 0, raw and stored types, bit mask, procedure with K1
// and K2, and the expected raw value and processed value.
struct TScaleCase {
  const char *Name;
  TMemItemType Type;
  TByteOrder Order;
  std::vector<uint8_t> Bytes; // from byte 0; the tag reads address 0
  TDataTypes Src, Dst;
  int32_t Mask;
  TScaleProcs Proc;
  double K1, K2;
  double ValueSrc, Value;
};

// Used as an expected raw value; such cases go through SameDouble, since NaN never equals itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const TScaleCase kScaleCases[] = {
    {"SmallInt FF FF on a big-endian byte memory",
     memByte,
     BE,
     {0xFF, 0xFF},
     DtSmallInt,
     DtSmallInt,
     -1,
     spEQUAL,
     1,
     0,
     65535,
     -1},
    {"SmallInt FF FF on a little-endian byte memory",
     memByte,
     LE,
     {0xFF, 0xFF},
     DtSmallInt,
     DtSmallInt,
     -1,
     spEQUAL,
     1,
     0,
     65535,
     -1},
    {"SmallInt FFFF on a word memory",
     memWord,
     LE,
     {0xFF, 0xFF},
     DtSmallInt,
     DtSmallInt,
     -1,
     spEQUAL,
     1,
     0,
     -1,
     -1},
    {"bit under mask 4 set", memWord, LE, {0x04, 0x00}, DtBit, DtBit, 4, spEQUAL, 1, 0, 4, 1},
    {"bit under mask 4 clear", memWord, LE, {0x03, 0x00}, DtBit, DtBit, 4, spEQUAL, 1, 0, 3, 0},
    {"high byte", memWord, LE, {0x34, 0x12}, DtWord, DtWord, -1, spHighByte, 1, 0, 0x1234, 0x12},
    {"high byte masks the raw value itself",
     memWord,
     LE,
     {0x34, 0x12},
     DtWord,
     DtWord,
     0x00FF,
     spHighByte,
     1,
     0,
     0x1234,
     0},
    {"scale 0.5 of 5 goes to the even 2",
     memWord,
     LE,
     {5, 0},
     DtWord,
     DtWord,
     -1,
     spSCALE,
     0.5,
     0,
     5,
     2},
    {"scale 0.5 of 7 goes to the even 4",
     memWord,
     LE,
     {7, 0},
     DtWord,
     DtWord,
     -1,
     spSCALE,
     0.5,
     0,
     7,
     4},
    {"scale 0.5 into a float is not rounded",
     memWord,
     LE,
     {5, 0},
     DtWord,
     DtFloat,
     -1,
     spSCALE,
     0.5,
     0,
     5,
     2.5},
    {"scale of a float raw value",
     memWord,
     LE,
     {0x00, 0x00, 0xC0, 0x3F},
     DtFloat,
     DtFloat,
     -1,
     spSCALE,
     2,
     1,
     1.5,
     4},
    {"scale of a double word above 2^31 reads signed",
     memWord,
     LE,
     {0xFF, 0xFF, 0xFF, 0xFF},
     DtDWord,
     DtDWord,
     -1,
     spSCALE,
     1,
     0.4,
     4294967295.0,
     -1},
    {"not of a small integer negates",
     memWord,
     LE,
     {5, 0},
     DtSmallInt,
     DtSmallInt,
     -1,
     spNOT,
     1,
     0,
     5,
     -5},
    {"not of a word inverts 16 bits",
     memWord,
     LE,
     {0xFF, 0x00},
     DtWord,
     DtWord,
     -1,
     spNOT,
     1,
     0,
     0xFF,
     0xFF00},
    {"not of a double word reads signed",
     memWord,
     LE,
     {0, 0, 0, 0},
     DtDWord,
     DtDWord,
     -1,
     spNOT,
     1,
     0,
     0,
     -1},
    {"not of a clear bit is 1", memWord, LE, {0, 0}, DtWord, DtBit, -1, spNOT, 1, 0, 0, 1},
    {"shift right by 33 is by 1",
     memWord,
     LE,
     {0x00, 0x80},
     DtWord,
     DtWord,
     -1,
     spShiftRight,
     33,
     0,
     0x8000,
     0x4000},
    {"shift right keeps the widened sign bits",
     memWord,
     LE,
     {0x00, 0x80},
     DtSmallInt,
     DtSmallInt,
     -1,
     spShiftRight,
     4,
     0,
     -32768,
     0x0FFFF800},
    {"shift left by -1 is by 31",
     memDword,
     LE,
     {1, 0, 0, 0},
     DtLongInt,
     DtLongInt,
     -1,
     spShiftLeft,
     -1,
     0,
     1,
     -2147483648.0},
    {"shift left of a signed byte, count 2.5 rounds to 2",
     memByte,
     LE,
     {0xC0},
     DtChar,
     DtChar,
     -1,
     spShiftLeft,
     2.5,
     0,
     -64,
     -256},
    {"high word",
     memDword,
     LE,
     {0x78, 0x56, 0x34, 0x12},
     DtDWord,
     DtDWord,
     -1,
     spHighWord,
     1,
     0,
     0x12345678,
     0x1234},
    {"high word into a signed byte",
     memDword,
     LE,
     {0x00, 0x00, 0xFF, 0x00},
     DtDWord,
     DtChar,
     -1,
     spHighWord,
     1,
     0,
     0x00FF0000,
     -1},
    {"any masked bit of a long integer gives 1",
     memDword,
     LE,
     {0x10, 0, 0, 0},
     DtLongInt,
     DtBit,
     0x00F0,
     spEQUAL,
     1,
     0,
     0x10,
     1},
    {"signed byte", memByte, LE, {0xFF}, DtChar, DtChar, -1, spEQUAL, 1, 0, -1, -1},
    {"NaN single gives 0",
     memWord,
     LE,
     {0x00, 0x00, 0xC0, 0x7F},
     DtFloat,
     DtFloat,
     -1,
     spEQUAL,
     1,
     0,
     kNaN,
     0},
    {"NaN double gives 0",
     memWord,
     LE,
     {0, 0, 0, 0, 0, 0, 0xF8, 0x7F},
     DtDouble,
     DtDouble,
     -1,
     spSCALE,
     2,
     1,
     kNaN,
     0},
};

// Equal values, or two NaNs, count as the same.
bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

// Each case gets a new memory and tag at address 0, and all settings are applied before the bytes
// arrive, because settings act only on the next raw value.
TEST(TagDecoding, MaskAndScalingCases) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  for (const TScaleCase &c : kScaleCases) {
    TMemory *m = device->UseMemory(c.Type, c.Order, 16);
    TTag *tag = BindTag(plant, device, 0, c.Src, c.Dst);
    tag->SetBitMask(c.Mask);
    tag->SetK1(c.K1);
    tag->SetK2(c.K2);
    tag->SetScaleProc(c.Proc);
    // The image changes with a good memory: the block tells its tag, which
    // counts as a change even for a raw value of 0 (the quality is new).
    m->SetQuality(Q_GOOD);
    // PutBytes then NotifyChanges drives the decode through the block's notification path, not
    // through DecodeFromDevice.
    PutBytes(*m, 0, c.Bytes);
    m->NotifyChanges();
    EXPECT_EQ(tag->Quality(), Q_GOOD) << c.Name;
    EXPECT_TRUE(SameDouble(tag->ValueSrc(), c.ValueSrc)) << c.Name << ": " << tag->ValueSrc();
    // NaN raw values must still give a stored Value of 0, which EXPECT_EQ can compare exactly.
    EXPECT_EQ(tag->Value(), c.Value) << c.Name;
    plant.Delete(tag);
  }
}

// A NaN single gives Value 0 without lowering the tag's quality, which follows the block's Q_GOOD.
TEST(TagDecoding, NaNSingleTakesTheBlockQuality) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, LE, 16);
  PutBytes(*m, 0, {0x00, 0x00, 0xC0, 0x7F});
  TTag *tag = BindTag(plant, device, 0, DtFloat, DtFloat);
  m->SetQuality(Q_GOOD);
  m->NotifyChanges(); // the block takes the memory's quality and tells its tags
  EXPECT_EQ(tag->Value(), 0);
  EXPECT_TRUE(std::isnan(tag->ValueSrc()));
  EXPECT_EQ(tag->Quality(), Q_GOOD);
}

// Checks that a tag whose stored type is text keeps its numeric Value when the raw word changes,
// even with NOT set.
TEST(TagDecoding, NotOfATextTagNeverChangesTheValue) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, LE, 16);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);
  PutBytes(*m, 0, {7, 0});
  tag->DecodeFromDevice(device, 0);
  ASSERT_EQ(tag->Value(), 7);
  tag->SetScaleProc(spNOT);
  // The stored type becomes text while the raw type stays a word, so the image is read as
  // characters.
  tag->SetDataType(DtString);
  tag->SetDataTypeSrc(DtWord);
  PutBytes(*m, 0, {'A', 0});
  tag->DecodeFromDevice(device, 0); // a text tag: the raw value stays 7
  EXPECT_EQ(tag->ValueString(), "A");
  EXPECT_EQ(tag->Value(), 7);
}

// Trace: mask 0x00FF and HighByte set after 0x1234 leave Value unchanged; rereading 0x1234 is no
// new raw value, so it is not processed; 0x1235 masked gives 0x35, whose high byte is 0.
TEST(TagDecoding, SettingsChangeNothingUntilTheNextRawValue) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, LE, 16);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);
  PutBytes(*m, 0, {0x34, 0x12});
  tag->DecodeFromDevice(device, 0);
  ASSERT_EQ(tag->Value(), 0x1234);
  tag->SetBitMask(0x00FF);
  tag->SetScaleProc(spHighByte);
  EXPECT_EQ(tag->Value(), 0x1234);
  tag->DecodeFromDevice(device, 0); // the same raw value: not processed again
  EXPECT_EQ(tag->Value(), 0x1234);
  PutBytes(*m, 0, {0x35, 0x12});
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(tag->Value(), 0);
}

// Only a K1 other than 1 or a K2 other than 0 switches spEQUAL to spSCALE, and a later K1 of 1
// does not switch it back.
TEST(TagDecoding, K1AndK2SwitchToScalingOnceAndNotBack) {
  TTag tag("T");
  EXPECT_EQ(tag.ScaleProc(), spEQUAL);
  tag.SetK1(1);
  tag.SetK2(0);
  EXPECT_EQ(tag.ScaleProc(), spEQUAL);
  tag.SetK1(2);
  EXPECT_EQ(tag.ScaleProc(), spSCALE);
  tag.SetK1(1);
  EXPECT_EQ(tag.ScaleProc(), spSCALE);

  TTag other("U");
  other.SetK2(0.5);
  EXPECT_EQ(other.ScaleProc(), spSCALE);

  // While a tree loads the stored procedure is taken as it is.
  TTag loaded("L");
  // SetTreeLoading returns the previous state, which is restored so tests after this one see the
  // flag as before.
  const bool was = SetTreeLoading(true);
  loaded.SetK1(3);
  SetTreeLoading(was);
  EXPECT_EQ(loaded.ScaleProc(), spEQUAL);
}

// The stored type rejects packed BCD and falls back to DtSmallInt, while the raw type keeps it.
TEST(TagDecoding, DataTypeIgnoresPackedBCD) {
  TTag tag("T");
  tag.SetDataType(DtDateTimeBCD);
  EXPECT_EQ(tag.DataType(), DtSmallInt);
  tag.SetDataTypeSrc(DtDateTimeBCD);
  EXPECT_EQ(tag.DataTypeSrc(), DtDateTimeBCD);
}

// ------------------------------------------------------------ packed BCD
TEST(TagDecoding, PackedBCDDateFromABigEndianByteMemory) {
  // The eight bytes become one big-endian 64-bit pattern in ValueSrc, and Value turns each byte's
  // two BCD digits into a date: 2026-03-15 10:30:45 and 50 ms.
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memByte, BE, 16);
  // Century, year, month, day, hour, minute, second, hundredths as ms.
  PutBytes(*m, 0, {0x20, 0x26, 0x03, 0x15, 0x10, 0x30, 0x45, 0x50});
  TTag *tag = BindTag(plant, device, 0, DtDateTimeBCD, DtDateTime);
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(tag->ValueSrc()), 0x2026031510304550ULL);
  EXPECT_EQ(tag->Value(), EncodeDateTime(2026, 3, 15, 10, 30, 45, 50));

  // Byte 2 holds the month; month 13 makes Value 0 while the raw pattern still carries the bytes.
  PutBytes(*m, 2, {0x13}); // month 13
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(tag->ValueSrc()), 0x2026131510304550ULL);
  EXPECT_EQ(tag->Value(), 0);
}

// These bits form a NaN double, yet a repeat read of the same bits must not count as a change, so
// the comparison is by bits, not by value.
TEST(TagDecoding, PackedBCDThatLooksLikeANaNIsOneChange) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memByte, BE, 16);
  PutBytes(*m, 0, {0x7F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  TTag *tag = BindTag(plant, device, 0, DtDateTimeBCD, DtDateTime);
  tag->DecodeFromDevice(device, 0);
  const uint64_t bits = std::bit_cast<uint64_t>(tag->ValueSrc());
  EXPECT_EQ(bits, 0x7FF8000000000001ULL);
  // PrevValueSrc is still 0 after the first read.
  EXPECT_EQ(std::bit_cast<uint64_t>(tag->PrevValueSrc()), 0u);
  // The same bits again are no change, so the previous raw value stays.
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(tag->PrevValueSrc()), 0u);
  EXPECT_EQ(std::bit_cast<uint64_t>(tag->ValueSrc()), bits);
}

// ------------------------------------------------------------ text tags
namespace {

// One text case: memory type and item count, image bytes, decode address, K2 as a length limit,
// whether anything is decoded, and the expected text.
struct TTextCase {
  const char *Name;
  TMemItemType Type;
  int Items;
  std::string Image; // from byte 0, the rest zeros
  int Address;
  double K2;
  bool Decoded;
  std::string Text;
};

// Thirty-two letters, exactly the bytes of sixteen word items.
const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// Traces: address 2 on words starts at byte 4, "E", and 16 - 2 - 1 = 13 characters give E to Q; K2
// 5.5 rounds to 6 characters; on a byte image address 7 starts at byte 14 and stops at the end,
// "OP", while address 8 starts at byte 16, the end, and nothing is decoded.
const TTextCase kTextCases[] = {
    {"ends at the zero byte", memWord, 16, std::string("AB\0CD", 5), 0, 0, true, "AB"},
    {"starts at byte 2a and stops at size - a - 1", memWord, 16, kLetters, 2, 0, true,
     "EFGHIJKLMNOPQ"},
    {"K2 5 cuts it to 5", memWord, 16, kLetters, 2, 5, true, "EFGHI"},
    {"K2 5.5 cuts it to nearest(5.5)", memWord, 16, kLetters, 2, 5.5, true, "EFGHIJ"},
    {"K2 above the length leaves it", memWord, 16, kLetters, 2, 40, true, "EFGHIJKLMNOPQ"},
    {"code-page text", memWord, 16, "\xD2\xE5\xE3", 0, 0, true, "Тег"},
    {"end of a byte image bounds the scan", memByte, 16, kLetters.substr(0, 16), 7, 0, true, "OP"},
    {"2a at the end of a byte image", memByte, 16, kLetters.substr(0, 16), 8, 0, false, ""},
    {"2a past the end of a byte image", memByte, 16, kLetters.substr(0, 16), 15, 0, false, ""},
    {"address past the items", memWord, 16, kLetters, 16, 0, false, ""},
    {"negative address", memWord, 16, kLetters, -1, 0, false, ""},
};

} // namespace

// Each case uses its own memory; success is read from ValueTime, which stays 0 when nothing is
// decoded.
TEST(TagDecoding, TextTags) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  for (const TTextCase &c : kTextCases) {
    TMemory *m = device->UseMemory(c.Type, LE, c.Items);
    std::vector<uint8_t> bytes(c.Image.begin(), c.Image.end());
    PutBytes(*m, 0, bytes);
    // Bound where a block is; the decode is asked for the case's address.
    TTag *tag = BindTag(plant, device, 0, DtSmallInt, DtString);
    tag->SetK2(c.K2);
    ASSERT_NE(tag->MemBlock(), nullptr) << c.Name;
    tag->DecodeFromDevice(device, c.Address);
    EXPECT_EQ(tag->ValueString(), c.Text) << c.Name;
    EXPECT_EQ(tag->ValueTime() != 0, c.Decoded) << c.Name;
    plant.Delete(tag);
  }
}

// Identical text is no change, so ValueTime keeps the first clock; new text written to memory
// reaches the tag without an explicit decode and takes the current clock.
TEST(TagDecoding, SameTextIsNoChange) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, LE, 16);
  PutBytes(*m, 0, {'O', 'N', 0});
  TTag *tag = BindTag(plant, device, 0, DtSmallInt, DtString);
  // Exact clock values let ValueTime be compared with ==.
  plant.Clock = 46001.0;
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(tag->ValueString(), "ON");
  EXPECT_EQ(tag->ValueTime(), 46001.0);
  plant.Clock = 46002.0;
  tag->DecodeFromDevice(device, 0);
  EXPECT_FALSE(tag->StringChanged());
  EXPECT_EQ(tag->ValueTime(), 46001.0);
  plant.Clock = 46003.0;
  PutBytes(*m, 0, {'O', 'F', 'F', 0}); // the memory tells the tag
  EXPECT_EQ(tag->ValueString(), "OFF");
  EXPECT_EQ(tag->ValueTime(), 46003.0);
}

// Each blocked case leaves ValueSrc 0, and the final decode gives 9, showing the earlier zeros
// came from the missing system root, replay mode or missing block, not from the tag.
TEST(TagDecoding, NoDecodingWithoutSystemDeviceBlockOrInReplay) {
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, LE, 16);
  PutBytes(*m, 0, {9, 0});
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord);

  // The system root is restored right after, since the later steps need it.
  SetCurrentSysRoot(nullptr);
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(tag->ValueSrc(), 0);
  SetCurrentSysRoot(plant.System.get());

  plant.System->SetReplayMode(true);
  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(tag->ValueSrc(), 0);
  plant.System->SetReplayMode(false);

  // Address 40 lies past the sixteen word items, so no block holds it.
  TTag *unbound = BindTag(plant, device, 40, DtWord, DtWord); // no block holds 40
  EXPECT_EQ(unbound->MemBlock(), nullptr);
  unbound->DecodeFromDevice(device, 0);
  EXPECT_EQ(unbound->ValueSrc(), 0);

  tag->DecodeFromDevice(device, 0);
  EXPECT_EQ(tag->ValueSrc(), 9);
}

// A driver thread rewrites a 32-bit value while the tag decodes it: the two
// words are copied in one hold of the memory's lock, so no half-old,
// half-new value ever appears.
TEST(TagDecoding, MultiByteValueIsReadInOneHold) {
  // The writer alternates 0 and 0xFFFFFFFF, which read as LongInt are only 0 and -1; any other raw
  // value is a mix of old and new words.
  TTagPlant plant;
  auto *device = plant.AddDevice("V");
  TMemory *m = device->UseMemory(memWord, LE, 16);
  TTag *tag = BindTag(plant, device, 0, DtLongInt, DtLongInt);
  // The open update keeps the writer's updates from notifying; this thread
  // runs the pass when it ends the update.
  m->BeginUpdate();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> writes{0};
  std::thread writer([&] {
    uint32_t v = 0;
    while (!stop.load()) {
      v = ~v;
      m->SetDWord(0, v);
      writes.fetch_add(1);
    }
  });
  // Waiting for the first write makes sure the writer runs before the reads start.
  while (writes.load() == 0)
    std::this_thread::yield();
  int torn = 0, seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // At least 20000 reads, then more until 100 reads of -1 are seen or five seconds pass.
  for (int i = 0; i < 20000 || (seen < 100 && std::chrono::steady_clock::now() < deadline); ++i) {
    tag->DecodeFromDevice(device, 0);
    const double raw = tag->ValueSrc();
    if (raw != 0 && raw != -1)
      ++torn;
    if (raw == -1)
      ++seen;
  }
  // The writer is joined before EndUpdate, so the pass EndUpdate runs on this thread meets no
  // concurrent writes.
  stop.store(true);
  writer.join();
  m->EndUpdate();
  EXPECT_EQ(torn, 0);
  // Seeing -1 at least once shows the reads really met the writer's values, not only the initial
  // zeros.
  EXPECT_GT(seen, 0);
}
