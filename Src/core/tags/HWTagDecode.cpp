// Tags: decoding the raw value from the source memory or property, change
// detection, mask and scaling, and the value setter's device-value steps.
//
// A multi-byte raw value is copied out of the image in one hold of the
// memory's lock (TMemory::ReadData) and then assembled by the index rules of
// the typed accessors, so a value written by a driver in between is never
// seen half old, half new.
#include "tags/HWTags.h"

#include "engine/HWSystemDevice.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace {

// ------------------------------------------------------- raw value reads
// One typed accessor of the memory: b, w, d or f at an item index.
enum TAccessKind : uint8_t { akByte, akWord, akDWord, akFloat };
struct TAccess {
  TAccessKind Kind;
  int64_t Index;
};

inline TAccess B(int64_t i) {
  return {akByte, i};
}
inline TAccess W(int64_t i) {
  return {akWord, i};
}
inline TAccess D(int64_t i) {
  return {akDWord, i};
}
inline TAccess F(int64_t i) {
  return {akFloat, i};
}

// Reads up to eight accessors of one value with one copy of the bytes they
// touch. The index rules are the accessors': bytes by byte offset in both
// orders; words, double words and singles by byte offset in big-endian
// memories and by items of their own width in little-endian ones, most
// significant byte first in big-endian. An accessor whose value does not lie
// wholly inside the image reads 0.
class TValueReader {
public:
  explicit TValueReader(const TMemory &memory)
      : FMemory(memory), FBigEndian(memory.ByteOrder() == BO_BigEndian),
        FImageBytes(memory.ByteSize()) {}

  // Values of the accessors, in the given order, into out.
  void Read(std::initializer_list<TAccess> accesses, uint32_t *out) {
    int64_t offsets[8];
    int widths[8];
    int n = 0;
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (const TAccess &a : accesses) {
      widths[n] = a.Kind == akByte ? 1 : a.Kind == akWord ? 2 : 4;
      offsets[n] = a.Kind == akByte || FBigEndian ? a.Index : a.Index * widths[n];
      lo = std::min(lo, offsets[n]);
      hi = std::max(hi, offsets[n] + widths[n]);
      ++n;
    }
    uint8_t window[32] = {};
    const int64_t span = hi - lo;
    if (span > 0 && span <= static_cast<int64_t>(sizeof window))
      FMemory.ReadData(lo, static_cast<int>(span), window);
    for (int i = 0; i < n; ++i) {
      const int64_t off = offsets[i];
      const int w = widths[i];
      if (off < 0 || off + w > FImageBytes || span > static_cast<int64_t>(sizeof window)) {
        out[i] = 0;
        continue;
      }
      const uint8_t *p = window + (off - lo);
      uint32_t v = 0;
      if (FBigEndian || w == 1)
        for (int k = 0; k < w; ++k)
          v = v << 8 | p[k];
      else
        for (int k = w - 1; k >= 0; --k)
          v = v << 8 | p[k];
      out[i] = v;
    }
  }

  bool BigEndian() const { return FBigEndian; }

private:
  const TMemory &FMemory;
  const bool FBigEndian;
  const int64_t FImageBytes;
};

// Joins parts of bits each, the first the most significant.
uint64_t Join(const uint32_t *parts, int count, int bits) {
  uint64_t v = 0;
  for (int i = 0; i < count; ++i)
    v = v << bits | parts[i];
  return v;
}

float FloatOfBits(uint32_t bits) {
  return std::bit_cast<float>(bits);
}

double DoubleOfBits(uint64_t bits) {
  return std::bit_cast<double>(bits);
}

// The raw value of a dataType at address a of memory, by the decode table;
// false for the types that are never decoded.
bool DecodeRaw(const TMemory &memory, TDataTypes dataType, int64_t a, double &raw) {
  TValueReader reader(memory);
  const TMemItemType type = memory.ItemType();
  const bool be = reader.BigEndian();
  const bool bytes = type == memByte;
  const bool words = type == memWord;
  uint32_t v[8];
  switch (dataType) {
  case DtBit:
  case DtWord:
    if (bytes) {
      reader.Read({be ? B(a) : B(a + 1), be ? B(a + 1) : B(a)}, v);
      raw = static_cast<uint16_t>(Join(v, 2, 8));
    } else {
      reader.Read({W(a)}, v);
      raw = static_cast<uint16_t>(v[0]);
    }
    return true;
  case DtChar:
    reader.Read({B(a)}, v);
    raw = static_cast<int8_t>(v[0]);
    return true;
  case DtByte:
    reader.Read({B(a)}, v);
    raw = static_cast<uint8_t>(v[0]);
    return true;
  case DtSmallInt:
  case DtSmallIntSwapBytes: {
    const bool swapped = dataType == DtSmallIntSwapBytes;
    if (bytes) {
      // From bytes the value stays unsigned; the mask step gives the sign.
      const bool msbFirst = be != swapped;
      reader.Read({msbFirst ? B(a) : B(a + 1), msbFirst ? B(a + 1) : B(a)}, v);
      raw = static_cast<uint16_t>(Join(v, 2, 8));
    } else {
      reader.Read({W(a)}, v);
      raw = static_cast<int16_t>(static_cast<uint16_t>(v[0]));
    }
    return true;
  }
  case DtLongInt:
  case DtDWord: {
    uint32_t bits;
    if (bytes) {
      if (be)
        reader.Read({B(a), B(a + 1), B(a + 2), B(a + 3)}, v);
      else
        reader.Read({B(a + 3), B(a + 2), B(a + 1), B(a)}, v);
      bits = static_cast<uint32_t>(Join(v, 4, 8));
    } else if (words) {
      reader.Read({be ? W(a) : W(a + 1), be ? W(a + 1) : W(a)}, v);
      bits = static_cast<uint32_t>(Join(v, 2, 16));
    } else {
      reader.Read({D(a)}, v);
      bits = v[0];
    }
    if (dataType == DtLongInt)
      raw = static_cast<int32_t>(bits);
    else
      raw = bits;
    return true;
  }
  case DtDWordSwapWords:
  case DtLongIntSwapWords: {
    uint32_t bits;
    if (bytes) {
      if (be)
        reader.Read({B(a + 3), B(a + 2), B(a + 1), B(a)}, v);
      else
        reader.Read({B(a), B(a + 1), B(a + 2), B(a + 3)}, v);
      bits = static_cast<uint32_t>(Join(v, 4, 8));
    } else if (words) {
      reader.Read({be ? W(a + 1) : W(a), be ? W(a) : W(a + 1)}, v);
      bits = static_cast<uint32_t>(Join(v, 2, 16));
    } else {
      reader.Read({D(a)}, v);
      bits = v[0] << 16 | v[0] >> 16;
    }
    raw = bits;
    return true;
  }
  case DtFloat:
  case DtFloatSwapWords: {
    const bool swapped = dataType == DtFloatSwapWords;
    uint32_t bits;
    if (bytes) {
      if (be || swapped)
        reader.Read({B(a), B(a + 1), B(a + 2), B(a + 3)}, v);
      else
        reader.Read({B(a + 3), B(a + 2), B(a + 1), B(a)}, v);
      bits = static_cast<uint32_t>(Join(v, 4, 8));
    } else if (words) {
      const bool msFirst = be || swapped;
      reader.Read({msFirst ? W(a) : W(a + 1), msFirst ? W(a + 1) : W(a)}, v);
      bits = static_cast<uint32_t>(Join(v, 2, 16));
    } else {
      reader.Read({type == memFloat ? F(a) : D(a)}, v);
      bits = v[0];
    }
    raw = FloatOfBits(bits);
    return true;
  }
  case DtDouble:
  case DtDateTime:
  case DtDateTimeBCD: {
    uint64_t bits;
    if (bytes) {
      if (be)
        reader.Read({B(a), B(a + 1), B(a + 2), B(a + 3), B(a + 4), B(a + 5), B(a + 6), B(a + 7)},
                    v);
      else
        reader.Read({B(a + 7), B(a + 6), B(a + 5), B(a + 4), B(a + 3), B(a + 2), B(a + 1), B(a)},
                    v);
      bits = Join(v, 8, 8);
    } else if (words) {
      if (be)
        reader.Read({W(a), W(a + 1), W(a + 2), W(a + 3)}, v);
      else
        reader.Read({W(a + 3), W(a + 2), W(a + 1), W(a)}, v);
      bits = Join(v, 4, 16);
    } else if (type == memDword) {
      reader.Read({be ? D(a) : D(a + 1), be ? D(a + 1) : D(a)}, v);
      bits = Join(v, 2, 32);
    } else {
      reader.Read({F(a)}, v);
      raw = FloatOfBits(v[0]);
      return true;
    }
    // The bits go into the double as they are (packed BCD must survive).
    raw = DoubleOfBits(bits);
    return true;
  }
  default: // DtWordSwapBytes, and DtString as a raw type
    return false;
  }
}

// nearest(v) as the 32-bit two's-complement integer.
int32_t Low32OfNearest(double v) {
  return DoubleToInt32Low(RoundHalfEven(v));
}

// The packed BCD date and time in the 8 bytes of a double; 0 when they form
// no valid date and time.
double DecodeBCDDateTime(double packed) {
  const uint64_t bits = std::bit_cast<uint64_t>(packed);
  int v[8];
  for (int k = 0; k < 8; ++k) {
    const unsigned b = static_cast<unsigned>(bits >> (8 * k)) & 0xFF;
    v[k] = static_cast<int>(b >> 4) * 10 + static_cast<int>(b & 0x0F);
  }
  try {
    return EncodeDateTime(v[7] * 100 + v[6], v[5], v[4], v[3], v[2], v[1], v[0]);
  } catch (const EConvertError &) {
    return 0;
  }
}

} // namespace

// ------------------------------------------------------------- decoding
void TTag::DecodeFromDevice(TVDevice *device, int address) {
  TSystemDevice *sys = CurrentTagSystem();
  try {
    if (!FSourceProperty.empty())
      DecodeFromProperty(device, sys);
    else
      DecodeFromMemory(device, address, sys);
  } catch (...) {
    // A failed decode leaves the tag as it was.
  }
}

void TTag::DecodeFromProperty(TVDevice *device, TSystemDevice *sys) {
  {
    std::lock_guard<std::mutex> g(FValueLock);
    FQuality = Q_GOOD;
  }
  if (!device || device != Source())
    return;
  TVariant value;
  std::string error;
  if (!ReadSourceProperty(device, FSourceProperty, value, error))
    return;
  if (FDataType == DtString) {
    std::string text = value.AsString();
    std::lock_guard<std::mutex> g(FValueLock);
    FValueString = std::move(text);
    return;
  }
  const double x = value.AsDouble(); // EConvertError: swallowed by the caller
  ChangeRawValue(x, sys);
}

void TTag::DecodeFromMemory(TVDevice *device, int address, TSystemDevice *sys) {
  if (!device || !MemBlock() || !sys || sys->ReplayMode())
    return;
  const TMemory *memory = device->Memory();
  if (!memory)
    return;
  if (FDataType == DtString) {
    DecodeString(*memory, address, sys);
    return;
  }
  double raw = 0;
  if (!DecodeRaw(*memory, FDataTypeSrc, address, raw))
    return;
  ChangeRawValue(raw, sys);
  MirrorDecodedValue(device);
}

void TTag::DecodeString(const TMemory &memory, int address, TSystemDevice *sys) {
  const int64_t size = memory.Size();
  if (address < 0 || address >= size)
    return;
  // The text starts at register `address`, i.e. byte 2a, whatever the item
  // type; both the item count and the image's end bound the scan.
  const int64_t start = 2 * static_cast<int64_t>(address);
  const int64_t imageBytes = memory.ByteSize();
  if (start >= imageBytes)
    return;
  const int64_t bound = std::min<int64_t>(size - address - 1, imageBytes - start);
  std::string bytes(static_cast<size_t>(std::max<int64_t>(bound, 0)), '\0');
  if (!bytes.empty())
    memory.ReadData(start, static_cast<int>(bytes.size()), bytes.data());
  size_t length = bytes.find('\0');
  if (length == std::string::npos)
    length = bytes.size();
  if (FK2 > 0 && static_cast<double>(length) > FK2) {
    const int64_t cap = DoubleToInt64(RoundHalfEven(FK2));
    length = static_cast<size_t>(std::clamp<int64_t>(cap, 0, static_cast<int64_t>(length)));
  }
  // The image holds code-page bytes; inside the program text is UTF-8.
  std::string text = AnsiToUtf8(std::string_view(bytes.data(), length));
  bool changed;
  double raw;
  {
    std::lock_guard<std::mutex> g(FValueLock);
    changed = text != FValueString;
    if (changed)
      FValueString = std::move(text);
    raw = FValueSrc;
  }
  FStringChanged.store(changed);
  ChangeRawValue(raw, sys);
}

// ------------------------------------------------------ change detection
void TTag::SetValueSrc(double x) {
  if (TreeLoading()) {
    std::lock_guard<std::mutex> g(FValueLock);
    FValueSrc = x;
    return;
  }
  ChangeRawValue(x, CurrentTagSystem());
}

void TTag::ChangeRawValue(double x, TSystemDevice *sys) {
  if (TreeLoading()) {
    std::lock_guard<std::mutex> g(FValueLock);
    FValueSrc = x;
    return;
  }
  if (!sys)
    return;
  TMemBlock *block = MemBlock();
  const TTagQualities blockQuality = block ? block->Quality() : Q_GOOD;
  const bool propertyBound = Addres() == -1 && !FSourceProperty.empty();
  bool changed;
  double src;
  {
    std::lock_guard<std::mutex> g(FValueLock);
    // Packed BCD is compared by its bits: a pattern that happens to be a NaN
    // must not count as new on every pass.
    const bool differs = FDataTypeSrc == DtDateTimeBCD
                             ? std::bit_cast<uint64_t>(x) != std::bit_cast<uint64_t>(FValueSrc)
                             : x != FValueSrc;
    changed = differs || (block && blockQuality != FQuality) || FStringChanged.load() ||
              FSkipRightsCheck.load() || FWriteEcho.load() || propertyBound;
    // A bad block keeps the last raw value; the scaling still runs so that
    // the new quality goes out.
    if (changed &&
        (!block || blockQuality != Q_BAD || Addres() == -1 || !FSourceProperty.empty())) {
      FPrevValueSrc = FValueSrc;
      FValueSrc = x;
    }
    src = FValueSrc;
  }
  if (!changed) {
    // A value that settled after leaving the deadband gets its record.
    ArchiveSettled(sys);
    return;
  }
  ScaleRawValueOf(src, sys);
  std::lock_guard<std::mutex> g(FValueLock);
  FQuality = blockQuality;
}

// ------------------------------------------------------ mask and scaling
void TTag::ScaleRawValue() {
  ScaleRawValueWith(CurrentTagSystem());
}

void TTag::ScaleRawValueWith(TSystemDevice *sys) {
  ScaleRawValueOf(ValueSrc(), sys);
}

void TTag::ScaleRawValueOf(double src, TSystemDevice *sys) {
  FFromDevice.store(true);
  struct TReset {
    std::atomic<bool> &Flag;
    ~TReset() { Flag.store(false); }
  } reset{FFromDevice};
  double result = 0;
  if (ScaledValueOf(src, result))
    SetValueWith(result, true, nullptr, true, sys);
}

bool TTag::ScaledValue(double &result) const {
  return ScaledValueOf(ValueSrc(), result);
}

bool TTag::ScaledValueOf(double src, double &result) const {
  if ((FDataTypeSrc == DtFloat || FDataTypeSrc == DtDouble) && std::isnan(src)) {
    result = 0;
    return true;
  }
  const int32_t r = Low32OfNearest(src);
  const int32_t mask = FBitMask;
  const uint32_t masked = static_cast<uint32_t>(r) & static_cast<uint32_t>(mask);
  double x = src;
  switch (FDataTypeSrc) {
  case DtChar:
    x = static_cast<int8_t>(masked);
    break;
  case DtByte:
    x = static_cast<uint8_t>(masked);
    break;
  case DtSmallInt:
  case DtSmallIntSwapBytes:
    x = static_cast<int16_t>(masked);
    break;
  case DtWord:
  case DtWordSwapBytes:
    x = static_cast<uint16_t>(masked);
    break;
  case DtBit:
  case DtLongInt:
  case DtLongIntSwapWords:
    x = static_cast<int32_t>(masked);
    if (FDataType == DtBit && x != 0)
      x = 1;
    break;
  case DtDWord:
  case DtDWordSwapWords:
    x = masked;
    break;
  case DtFloat:
  case DtDouble:
  case DtDateTime:
  case DtFloatSwapWords:
    x = std::isnan(src) ? 0 : src;
    break;
  case DtDateTimeBCD:
    x = DecodeBCDDateTime(src);
    break;
  default: // DtString
    break;
  }

  const int64_t n64 = DoubleToInt64(RoundHalfEven(FK1));
  // The shift count as the processor's masked shift takes it.
  const int n = static_cast<int>(((n64 % 32) + 32) % 32);
  const int32_t v = Low32OfNearest(x);
  const uint32_t uv = static_cast<uint32_t>(v);
  switch (FScaleProc) {
  case spEQUAL:
    result = FDataType == DtBit ? (x != 0 ? 1 : 0) : x;
    return true;
  case spNOT:
    switch (FDataType) {
    case DtBit:
      result = v == 0 ? 1 : 0;
      return true;
    case DtChar:
      result = static_cast<int8_t>(0u - uv);
      return true;
    case DtByte:
      result = static_cast<uint8_t>(~uv);
      return true;
    case DtSmallInt:
      result = static_cast<int16_t>(0u - uv);
      return true;
    case DtWord:
      result = static_cast<uint16_t>(~uv);
      return true;
    case DtLongInt:
      result = static_cast<int32_t>(0u - uv);
      return true;
    case DtDWord:
      result = static_cast<int32_t>(~uv);
      return true;
    case DtFloat:
    case DtDouble:
    case DtDateTime:
      result = -x;
      return true;
    default:
      return false;
    }
  case spSCALE: {
    const double y = FK1 * x + FK2;
    const int32_t ny = Low32OfNearest(y);
    switch (FDataType) {
    case DtChar:
      result = static_cast<int8_t>(ny);
      return true;
    case DtByte:
      result = static_cast<uint8_t>(ny);
      return true;
    case DtSmallInt:
      result = static_cast<int16_t>(ny);
      return true;
    case DtWord:
      result = static_cast<uint16_t>(ny);
      return true;
    case DtLongInt:
    case DtDWord:
      result = ny;
      return true;
    case DtBit:
      result = ny != 0 ? 1 : 0;
      return true;
    default:
      result = y;
      return true;
    }
  }
  case spShiftRight:
  case spShiftLeft: {
    uint32_t operand;
    switch (FDataType) {
    case DtChar:
      operand = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(uv)));
      break;
    case DtBit:
    case DtByte:
      operand = static_cast<uint8_t>(uv);
      break;
    case DtSmallInt:
      operand = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(uv)));
      break;
    case DtWord:
      operand = static_cast<uint16_t>(uv);
      break;
    default:
      operand = uv;
      break;
    }
    const uint32_t shifted = FScaleProc == spShiftRight ? operand >> n : operand << n;
    result = static_cast<int32_t>(shifted);
    return true;
  }
  case spHighByte: {
    const uint32_t h =
        (static_cast<uint16_t>(r) & static_cast<uint16_t>(static_cast<uint32_t>(mask))) >> 8;
    switch (FDataType) {
    case DtChar:
      result = static_cast<int8_t>(h);
      return true;
    case DtByte:
    case DtSmallInt:
    case DtWord:
    case DtLongInt:
    case DtDWord:
      result = h;
      return true;
    case DtBit:
      result = h != 0 ? 1 : 0;
      return true;
    default:
      result = x;
      return true;
    }
  }
  case spHighWord: {
    const uint32_t h = static_cast<uint16_t>(masked >> 16);
    switch (FDataType) {
    case DtChar:
      result = static_cast<int8_t>(h & 0xFF);
      return true;
    case DtByte:
      result = h & 0xFF;
      return true;
    case DtSmallInt:
      result = static_cast<int16_t>(h);
      return true;
    case DtWord:
    case DtLongInt:
    case DtDWord:
      result = h;
      return true;
    case DtBit:
      result = h != 0 ? 1 : 0;
      return true;
    default:
      result = x;
      return true;
    }
  }
  }
  return false;
}

// ------------------------------------------------------------ rate
double TTag::GetValueRate() const {
  if (UpdateCount() < 3)
    return 0;
  TVDevice *source = Source();
  if (!source)
    return 0;
  const uint32_t period = source->UpdatePeriodFull();
  if (period == 0)
    return 0;
  double delta;
  {
    std::lock_guard<std::mutex> g(FValueLock);
    delta = std::fabs(FValue - FPrevValue);
  }
  const double rate = delta / (period / 1000.0);
  const double scaled = rate * 1000;
  // Rounding that would overflow an integer leaves the rate unrounded.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
    return rate;
  return RoundHalfEven(scaled) / 1000;
}

// ------------------------------------------------------------ value fields
double TTag::Value() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FValue;
}

double TTag::PrevValue() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FPrevValue;
}

double TTag::ValueSrc() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FValueSrc;
}

double TTag::PrevValueSrc() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FPrevValueSrc;
}

TTagQualities TTag::Quality() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FQuality;
}

TDateTime TTag::ValueTime() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FValueTime;
}

void TTag::SetValueTime(TDateTime value) {
  std::lock_guard<std::mutex> g(FValueLock);
  FValueTime = value;
  FValueTimeGiven = true;
}

TDateTime TTag::PrevValueTime() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FPrevValueTime;
}

std::string TTag::ValueString() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return FValueString;
}

TTagValueSnapshot TTag::Snapshot() const {
  std::lock_guard<std::mutex> g(FValueLock);
  return {FValue, FQuality, FValueTime};
}
