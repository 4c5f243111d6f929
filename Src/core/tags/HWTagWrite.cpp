// Tags: the value setter, the rights check, inverse scaling and the writers
// into the source memory and the Modbus-server mirror, the archive decision,
// the periodic archive rows with the archiving thread's hooks, history
// replay and the interpreter's tag writer.
//
// The writers write exactly the bytes the decode reads for the tag's raw
// type and the memory's item type and byte order, so a write and its echo
// decode give the value back. A tag whose types have no decode (a text tag,
// a raw DtWordSwapBytes or DtString) is refused before its value changes.
//
// Big-endian word and double-word memories are the exception: their wider
// accessors index by byte offset, so the parts the decode joins overlap
// (w(a):w(a+1) covers bytes a..a+2, d(a):d(a+1) bytes a..a+4). The 32- and
// 64-bit writers there post the whole value at a, and the echo reads other
// bits; the swapped 32-bit types, which have no such writer, are refused on
// a big-endian word memory.
#include "tags/HWTags.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "program/BasicUnit.h"
#include "rtl/SysUtils.h"
#include "tags/HWMirrorWrite.h"

#include <QMetaEnum>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

constexpr const char *kRefusedUserText = "'%s' не може змінювати '%s'";
constexpr const char *kRefusedNoUserText = "Немає прав для зміни\r'%s'";
constexpr const char *kNoWriterText = "Тег '%s': запис типу %s (джерело %s) до пристрою неможливий";
constexpr const char *kNotFiniteText =
    "Тег '%s': значення %s не можна обмежити ValueLow..ValueHigh";

constexpr TColor kRefusalColor = 200;

std::string DataTypeName(TDataTypes type) {
  const char *key = QMetaEnum::fromType<ScadaEnums::TDataTypes>().valueToKey(type);
  return key ? key : Format("%d", static_cast<int>(type));
}

// The main window's alarm field in a runtime window, else the message hook.
void ShowRefusalNow(const std::string &text, TTag *tag) {
  TCustomMainFormSeam *main = GetCustomMainFormSeam();
  if (main && !main->IsConfigurator()) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\r', ' ');
    main->ShowToolBarAlarm(line, true, kRefusalColor, true);
    return;
  }
  PostHookMessage(text, 3, tag, true);
}

void ShowRefusal(const std::string &text, TTag *tag) {
  if (IsGUIThread() || !ScadaSyncUnitRunning())
    ShowRefusalNow(text, tag);
  else
    SyncCallMethod([&text, tag] { ShowRefusalNow(text, tag); });
}

int32_t Low32OfNearest(double v) {
  return DoubleToInt32Low(RoundHalfEven(v));
}

int64_t Nearest64(double v) {
  return DoubleToInt64(RoundHalfEven(v));
}

uint8_t ToBCD(int k) {
  k = std::clamp(k, 0, 99);
  return static_cast<uint8_t>((k / 10) * 16 + k % 10);
}

// The packed BCD date and time of y in the 8 bytes of a double. The
// fraction byte holds two digits of milliseconds, as the decode reads them:
// min(ms, 99), the latest time the field carries that is not after y.
double PackBCDDateTime(double y) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  try {
    DecodeDate(y, year, month, day);
    DecodeTime(y, hour, minute, second, ms);
  } catch (const std::exception &) {
    return 0;
  }
  const uint8_t bytes[8] = {ToBCD(std::min(ms, 99)),
                            ToBCD(second),
                            ToBCD(minute),
                            ToBCD(hour),
                            ToBCD(day),
                            ToBCD(month),
                            ToBCD(year % 100),
                            ToBCD(year / 100)};
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k)
    bits = bits << 8 | bytes[k];
  return std::bit_cast<double>(bits);
}

// Whether a write can put back what the decode reads for these types on
// this memory.
bool HasWriter(TDataTypes src, TDataTypes dst, const TMemory &memory) {
  if (dst == DtString || src == DtString || src == DtWordSwapBytes)
    return false;
  // A float item cannot carry the eight packed bytes.
  if (src == DtDateTimeBCD && memory.ItemType() == memFloat)
    return false;
  // A big-endian word memory indexes its words by byte offset, so the two
  // halves the decode reads, w(a) and w(a+1), share the byte a+1: no write
  // of the swapped 32-bit types gives a general value back.
  if (memory.ItemType() == memWord && memory.ByteOrder() == BO_BigEndian &&
      (src == DtDWordSwapWords || src == DtLongIntSwapWords || src == DtFloatSwapWords))
    return false;
  return true;
}

// ---------------------------------------------------------- the writers
struct TWriteTarget {
  TMemory &S;
  TMemory *V; // the mirror memory, nil without a mirror write
  int a;
  int M;
  int32_t m;
  bool BigEndian() const { return S.ByteOrder() == BO_BigEndian; }
  TMemItemType Type() const { return S.ItemType(); }
};

void Post16(TWriteTarget &t, uint16_t v) {
  switch (t.Type()) {
  case memByte:
    if (t.BigEndian()) {
      t.S.PostWord(t.a, v, t.m);
    } else {
      t.S.PostByte(t.a, static_cast<uint8_t>(v), t.m);
      t.S.PostByte(t.a + 1, static_cast<uint8_t>(v >> 8), t.m >> 8);
    }
    break;
  default: // memWord, memDword; on a float memory the decode reads w(a) too
    t.S.PostWord(t.a, v, t.m);
    break;
  }
  if (!t.V)
    return;
  if (t.Type() == memByte) {
    t.V->SetByte(t.M, static_cast<uint8_t>(v));
    t.V->SetByte(t.M + 1, static_cast<uint8_t>(v >> 8));
  } else {
    t.V->SetWord(t.M, v);
  }
}

// asFloat: the value is a single (posted as a float on a float memory).
void Post32(TWriteTarget &t, uint32_t v, bool asFloat) {
  switch (t.Type()) {
  case memByte:
    if (t.BigEndian())
      t.S.PostDWord(t.a, v, t.m);
    else
      for (int i = 0; i < 4; ++i)
        t.S.PostByte(t.a + i, static_cast<uint8_t>(v >> (8 * i)), t.m >> (8 * i));
    break;
  case memWord:
    if (t.BigEndian()) {
      t.S.PostDWord(t.a, v, t.m);
    } else {
      t.S.PostWord(t.a, static_cast<uint16_t>(v), t.m);
      t.S.PostWord(t.a + 1, static_cast<uint16_t>(v >> 16), t.m >> 16);
    }
    break;
  case memDword:
    t.S.PostDWord(t.a, v, t.m);
    break;
  case memFloat:
    if (asFloat)
      t.S.PostFloat(t.a, std::bit_cast<float>(v));
    else
      t.S.PostDWord(t.a, v, t.m); // the decode reads d(a)
    break;
  }
  if (!t.V)
    return;
  switch (t.Type()) {
  case memByte:
    for (int i = 0; i < 4; ++i)
      t.V->SetByte(t.M + i, static_cast<uint8_t>(v >> (8 * i)));
    break;
  case memWord:
    t.V->SetWord(t.M, static_cast<uint16_t>(v));
    t.V->SetWord(t.M + 1, static_cast<uint16_t>(v >> 16));
    break;
  default:
    t.V->SetDWord(t.M, v);
    break;
  }
}

void MirrorRegisters64(TMemory &V, int M, uint64_t bits) {
  for (int i = 0; i < 4; ++i)
    V.SetWord(M + i, static_cast<uint16_t>(bits >> (16 * i)));
}

void Post64(TWriteTarget &t, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint32_t lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
  const bool be = t.BigEndian();
  switch (t.Type()) {
  case memByte:
    if (be) {
      t.S.PostDWord(t.a + 4, lo, -1);
      t.S.PostDWord(t.a, hi, -1);
    } else {
      for (int i = 0; i < 8; ++i)
        t.S.PostByte(t.a + i, static_cast<uint8_t>(bits >> (8 * i)), -1);
    }
    break;
  case memWord:
    if (be) {
      t.S.PostDWord(t.a + 4, lo, -1);
      t.S.PostDWord(t.a, hi, -1);
    } else {
      for (int i = 0; i < 4; ++i)
        t.S.PostWord(t.a + i, static_cast<uint16_t>(bits >> (16 * i)), -1);
    }
    break;
  case memDword:
    if (be) {
      t.S.PostDWord(t.a + 1, lo, -1);
      t.S.PostDWord(t.a, hi, -1);
    } else {
      t.S.PostDWord(t.a, lo, -1);
      t.S.PostDWord(t.a + 1, hi, -1);
    }
    break;
  case memFloat: // the decode reads f(a) as a double
    t.S.PostFloat(t.a, static_cast<float>(value));
    break;
  }
  if (!t.V)
    return;
  switch (t.Type()) {
  case memByte:
    for (int i = 0; i < 8; ++i)
      t.V->SetByte(t.M + i, static_cast<uint8_t>(bits >> (8 * i)));
    break;
  case memWord:
    MirrorRegisters64(*t.V, t.M, bits);
    break;
  case memDword:
    t.V->SetDWord(t.M, lo);
    t.V->SetDWord(t.M + 1, hi);
    break;
  case memFloat:
    MirrorRegisters64(*t.V, t.M, bits);
    break;
  }
}

uint16_t Merge16(uint16_t old, uint16_t v, uint32_t m) {
  return static_cast<uint16_t>((old & ~m) | (v & m));
}

uint8_t Merge8(uint8_t old, uint8_t v, uint32_t m) {
  return static_cast<uint8_t>((old & ~m) | (v & m));
}

// The image side of a bit tag's write (the bit record follows): the masked
// value set where the decode reads it. Byte and word memories in little
// endian take the bytes and words one by one, since their wider accessors
// count items of their own width; the others take the item as it is.
void SetMasked16(TMemory &S, int a, uint16_t v, uint32_t m) {
  if (S.ItemType() == memByte && S.ByteOrder() == BO_LittleEndian) {
    S.SetByte(a, Merge8(S.GetByte(a), static_cast<uint8_t>(v), m));
    S.SetByte(a + 1, Merge8(S.GetByte(a + 1), static_cast<uint8_t>(v >> 8), m >> 8));
  } else {
    S.SetWord(a, Merge16(S.GetWord(a), v, m));
  }
}

// asFloat: v is a single's bits, set as a float on a float memory.
void SetMasked32(TMemory &S, int a, uint32_t v, uint32_t m, bool asFloat) {
  const bool le = S.ByteOrder() == BO_LittleEndian;
  switch (S.ItemType()) {
  case memByte:
    if (le) {
      for (int i = 0; i < 4; ++i)
        S.SetByte(a + i,
                  Merge8(S.GetByte(a + i), static_cast<uint8_t>(v >> (8 * i)), m >> (8 * i)));
      return;
    }
    break;
  case memWord:
    if (le) {
      S.SetWord(a, Merge16(S.GetWord(a), static_cast<uint16_t>(v), m));
      S.SetWord(a + 1, Merge16(S.GetWord(a + 1), static_cast<uint16_t>(v >> 16), m >> 16));
      return;
    }
    break;
  case memDword:
    break;
  case memFloat:
    if (asFloat) {
      const uint32_t old = std::bit_cast<uint32_t>(S.GetFloat(a));
      S.SetFloat(a, std::bit_cast<float>((old & ~m) | (v & m)));
      return;
    }
    break;
  }
  S.SetDWord(a, (S.GetDWord(a) & ~m) | (v & m));
}

// The swapped raw types, in the order their decode reads them.
void PostSwapped16(TWriteTarget &t, uint16_t v) {
  if (t.Type() == memByte) {
    const bool msbFirst = !t.BigEndian();
    const uint8_t first = msbFirst ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v);
    const uint8_t second = msbFirst ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 8);
    t.S.PostByte(t.a, first, msbFirst ? t.m >> 8 : t.m);
    t.S.PostByte(t.a + 1, second, msbFirst ? t.m : t.m >> 8);
  } else {
    t.S.PostWord(t.a, v, t.m);
  }
}

// msFirst: the most significant part at the lowest address.
void PostOrdered32(TWriteTarget &t, uint32_t v, bool msFirst, bool asFloat) {
  switch (t.Type()) {
  case memByte:
    for (int i = 0; i < 4; ++i) {
      const int shift = msFirst ? 8 * (3 - i) : 8 * i;
      t.S.PostByte(t.a + i, static_cast<uint8_t>(v >> shift), t.m >> shift);
    }
    break;
  case memWord: {
    const int shift0 = msFirst ? 16 : 0, shift1 = msFirst ? 0 : 16;
    t.S.PostWord(t.a, static_cast<uint16_t>(v >> shift0), t.m >> shift0);
    t.S.PostWord(t.a + 1, static_cast<uint16_t>(v >> shift1), t.m >> shift1);
    break;
  }
  case memDword:
    t.S.PostDWord(t.a, v, t.m);
    break;
  case memFloat:
    if (asFloat)
      t.S.PostFloat(t.a, std::bit_cast<float>(v));
    else
      t.S.PostDWord(t.a, v, t.m);
    break;
  }
}

uint32_t SwapHalves(uint32_t v) {
  return v << 16 | v >> 16;
}

} // namespace

// ------------------------------------------------------------ rights
bool TTag::CheckRights(bool showMessage) {
  return CheckRightsOf(showMessage, nullptr, true, CurrentTagSystem());
}

bool TTag::CheckRights(bool showMessage, THWItem *user) {
  return CheckRightsOf(showMessage, user, false, CurrentTagSystem());
}

bool TTag::CheckRightsOf(bool showMessage, THWItem *user, bool currentUser, TSystemDevice *sys) {
  if (currentUser)
    user = sys ? sys->GetCurrentUser() : nullptr;
  int32_t mask = UR_TASKS | UR_SETTINGS;
  bool any = true;
  if (FSecurityLevel == Security_Technolog) {
    mask = UR_SETTINGS;
  } else if (FSecurityLevel == Security_Administrator) {
    mask = UR_SETTINGS | UR_SETTINGS_MGMT;
    any = false;
  }
  bool allowed = true;
  if (sys)
    allowed = currentUser ? sys->CheckRight(mask, any) : sys->CheckRight(mask, any, user);
  THWItem *owner = GetOwnedUser();
  if (!allowed || owner)
    allowed = user && IsUserInGroup(user, owner);
  if (!allowed && showMessage) {
    const std::string name = GetParentedName(this);
    ShowRefusal(user ? Format(kRefusedUserText, user->GetName(), name)
                     : Format(kRefusedNoUserText, name),
                this);
  }
  return allowed;
}

bool TTag::RefuseWrite(double x, bool showMessage) {
  std::string text;
  if (!std::isfinite(x) && FValueLow < FValueHigh) {
    text = Format(kNotFiniteText, GetParentedName(this), FloatToStr(x));
  } else {
    TVDevice *source = Source();
    TMemory *memory = source ? source->Memory() : nullptr;
    if (!memory || !MemBlock() || HasWriter(FDataTypeSrc, FDataType, *memory))
      return false;
    text = Format(kNoWriterText, GetParentedName(this), DataTypeName(FDataType),
                  DataTypeName(FDataTypeSrc));
  }
  if (showMessage) {
    ShowRefusal(text, this);
  } else {
    // A program refused on every run would fill the log: each cause once.
    std::lock_guard<std::mutex> g(FRefusalLock);
    if (std::find(FLoggedRefusals.begin(), FLoggedRefusals.end(), text) == FLoggedRefusals.end()) {
      FLoggedRefusals.push_back(text);
      WriteLog(text);
    }
  }
  return true;
}

void TTag::SetSkipRightsCheck(bool flag) {
  if (TVDevice *source = Source()) {
    std::lock_guard<std::recursive_mutex> g(source->DeviceLock());
    FSkipRightsCheck.store(flag);
  } else {
    FSkipRightsCheck.store(flag);
  }
}

bool TTag::GetSkipRightsCheck() {
  if (TVDevice *source = Source()) {
    std::lock_guard<std::recursive_mutex> g(source->DeviceLock());
    return FSkipRightsCheck.load();
  }
  return FSkipRightsCheck.load();
}

// ------------------------------------------------------------ the value
void TTag::SetValue(double x) {
  TrySetValue(x);
}

bool TTag::TrySetValue(double x) {
  return SetValueWith(x, true, nullptr, true, CurrentTagSystem());
}

bool TTag::SetValueAs(double x, THWItem *user, bool showMessage) {
  return SetValueWith(x, false, user, showMessage, CurrentTagSystem());
}

bool TTag::SetValueWith(double x, bool currentUser, THWItem *user, bool showMessage,
                        TSystemDevice *sys) {
  if (TreeLoading()) {
    // A tree being read: the value only (no rights, write, archive or notice).
    std::lock_guard<std::mutex> g(FValueLock);
    FValue = x;
    return true;
  }
  const bool fromDevice = FFromDevice.load();
  const bool stringChanged = FStringChanged.load();
  const bool echo = FWriteEcho.load();
  TMemBlock *block = MemBlock();
  const TTagQualities blockQuality = block ? block->Quality() : Q_GOOD;
  double current;
  TTagQualities oldQuality;
  {
    std::lock_guard<std::mutex> g(FValueLock);
    current = FValue;
    oldQuality = FQuality;
  }
  if (!fromDevice && FSkipEqualWrites.load() && x == current && !stringChanged && !echo)
    return true;
  const bool wasGood = oldQuality == Q_GOOD;
  if (fromDevice && !stringChanged && !echo && x == current &&
      (!block || blockQuality == oldQuality))
    return true;
  // Refusals come before anything changes (a pending echo keeps its mark).
  if (!fromDevice) {
    if (!GetSkipRightsCheck() && !CheckRightsOf(showMessage, user, currentUser, sys))
      return false;
    if (RefuseWrite(x, showMessage))
      return false;
  }
  const bool archiveAllowed = !FWriteEcho.exchange(false);
  const TDateTime now = sys ? sys->GetCurrentTime() : GetNowTime();
  bool qualityDropped;
  // The quality is the written value's, judged before the clamp: a user
  // value outside ValueMin..ValueMax stays uncertain (and unarchived) even
  // when the clamp brings it inside.
  TTagQualities quality = blockQuality;
  if (quality == Q_GOOD && FValueMin < FValueMax && (x < FValueMin || x > FValueMax))
    quality = Q_UNCERTAIN;
  if (!fromDevice && FValueLow < FValueHigh)
    x = std::clamp(x, FValueLow, FValueHigh);
  {
    std::lock_guard<std::mutex> g(FValueLock);
    // PrevValue keeps the value before this one, for the rate of change and
    // the archive's previous point. The echo of this tag's own write brings
    // back the value just set: the one before the write stays the previous.
    if (!(fromDevice && echo && x == FValue))
      FPrevValue = FValue;
    FValue = x;
    FQuality = quality;
    if (FValueTimeGiven && FPrevValueTime == 0 && FValueTime != 0) {
      // The first value after a loaded or written time keeps that time.
      FPrevValueTime = FValueTime;
    } else {
      FPrevValueTime = FValueTime;
      FValueTime = now;
    }
    FValueTimeGiven = false;
    qualityDropped = block && blockQuality != oldQuality && blockQuality != Q_GOOD;
  }
  if (fromDevice) {
    NotifyValueChanged();
    if (Source() && !block && MirrorServer() && FMBSrvAddress >= 0)
      WriteToSourceWith(true);
  } else {
    // The echo decode of the write notifies.
    WriteToSourceWith(true);
  }
  if (!archiveAllowed)
    return true;
  int decision = 0;
  if (qualityDropped && wasGood && FArchived) {
    if (UpdateCount() != 0)
      decision = 1;
  } else if (FArchived && quality == Q_GOOD) {
    // This write's own quality: the echo decode of the write has already
    // stamped the clamped value's.
    // (ArchiveDecision gives 0 for a tag that is not archived.)
    decision = ArchiveDecision();
  }
  if (decision != 0) {
    if (!fromDevice) {
      // The change log names the user whose rights this write was checked
      // against; a local write is the current user's.
      std::string name = user ? user->GetName() : (sys ? sys->GetCurrentUserName() : "");
      {
        std::lock_guard<std::mutex> g(FValueLock);
        FUserChangeName = std::move(name);
      }
      FUserChange.store(true);
    }
    ArchiveTagValue(this, decision == 2);
    FWriteToDBCount.fetch_add(1);
  }
  THWItem::update();
  return true;
}

void TTag::SetHistoryValue(TTagQualities quality, double value, TDateTime time) {
  {
    std::lock_guard<std::mutex> g(FValueLock);
    FPrevValue = FValue;
    FValue = value;
    FPrevValueTime = FValueTime;
    FValueTime = time;
    FQuality = quality;
    FValueTimeGiven = false;
  }
  NotifyValueChanged();
}

// ------------------------------------------------------- inverse scaling
void TTag::UnscaleValue() {
  UnscaleToSource();
}

double TTag::UnscaleToSource() {
  // One hold of the lock: the merge with the old raw value cannot interleave
  // with a decode storing a new one.
  std::lock_guard<std::mutex> g(FValueLock);
  FPrevValueSrc = FValueSrc;
  const double oldSrc = FValueSrc;
  const double value = FValue;
  const int n = static_cast<int>(Nearest64(FK1) & 63);
  const int64_t v = Nearest64(value);
  const uint64_t uv = static_cast<uint64_t>(v);
  const uint32_t v32 = static_cast<uint32_t>(uv);
  double y = value;
  switch (FScaleProc) {
  case spEQUAL:
    break;
  case spNOT:
    switch (FDataType) {
    case DtBit:
      y = value == 0 ? 1 : 0;
      break;
    case DtChar:
      y = static_cast<int8_t>(0u - v32);
      break;
    case DtSmallInt:
      y = static_cast<int16_t>(0u - v32);
      break;
    case DtLongInt:
      y = static_cast<int32_t>(0u - v32);
      break;
    case DtByte:
      y = static_cast<uint8_t>(~v32);
      break;
    case DtWord:
      y = static_cast<uint16_t>(~v32);
      break;
    case DtDWord:
      y = static_cast<int32_t>(~v32);
      break;
    case DtFloat:
    case DtDouble:
    case DtDateTime:
      y = -value;
      break;
    default:
      break;
    }
    break;
  case spSCALE:
    y = FK1 == 0 ? 0 : (value - FK2) / FK1;
    break;
  case spShiftRight:
    y = static_cast<double>(static_cast<int64_t>(uv << n));
    break;
  case spShiftLeft:
    y = static_cast<double>(static_cast<int64_t>(uv >> n));
    break;
  case spHighByte:
    y = static_cast<double>(static_cast<uint32_t>(static_cast<uint16_t>(uv)) << 8);
    break;
  case spHighWord:
    y = static_cast<double>(static_cast<uint64_t>(v32) << 16);
    break;
  }
  if (FDataType == DtBit && y != 0)
    y = FBitMask;
  const int32_t a = Low32OfNearest(y);
  const int32_t b = Low32OfNearest(oldSrc);
  const int32_t m = FBitMask;
  double src = oldSrc;
  switch (FDataTypeSrc) {
  case DtBit:
  case DtWord:
    src = (static_cast<uint16_t>(b) & ~m) | (static_cast<uint16_t>(a) & m);
    break;
  case DtChar:
    src = (static_cast<int8_t>(b) & ~m) | (static_cast<int8_t>(a) & m);
    break;
  case DtByte:
    src = (static_cast<uint8_t>(b) & ~m) | (static_cast<uint8_t>(a) & m);
    break;
  case DtSmallInt:
  case DtSmallIntSwapBytes:
    src = (static_cast<int16_t>(b) & ~m) | (static_cast<int16_t>(a) & m);
    break;
  case DtLongInt:
  case DtDWord:
  case DtLongIntSwapWords:
  case DtDWordSwapWords:
    src = (b & ~m) | (a & m);
    break;
  case DtFloat:
  case DtDouble:
  case DtDateTime:
  case DtFloatSwapWords:
    src = y;
    break;
  case DtDateTimeBCD:
    src = PackBCDDateTime(y);
    break;
  default:
    break;
  }
  FValueSrc = src;
  return src;
}

// ------------------------------------------------------------ writing
void TTag::WriteToSource() {
  WriteToSourceWith(true);
}

void TTag::WriteFromMirror(TVDevice *server) {
  DecodeFromDevice(server, FMBSrvAddress);
  WriteToSourceWith(false);
}

void TTag::WriteToSourceWith(bool toMirror) {
  const double raw = UnscaleToSource();
  TVDevice *source = Source();
  if (!source)
    return;
  std::optional<TMirrorWriteGuard> mirrorWrite;
  if (toMirror && MirrorServer())
    mirrorWrite.emplace();
  TVDevice *mirror = toMirror ? MirrorServer() : nullptr;
  TMirrorServerSeam *seam = mirror ? FMirrorSeam.load() : nullptr;
  TMemory *V = seam && mirror != source && FMBSrvAddress >= 0 ? seam->MirrorMemory() : nullptr;
  TMemBlock *block = MemBlock();
  if (!block) {
    // A property-bound tag: its mirror only, in the decode side's layout (no
    // echo follows, so no echo mark either).
    if (V)
      MirrorDecodedValue(nullptr);
    return;
  }
  TMemory *S = source->Memory();
  if (!S || !HasWriter(FDataTypeSrc, FDataType, *S))
    return;
  FWriteEcho.store(true);
  block->SetPending(2);
  if (V)
    if (TMemBlock *vb = V->FindBlock(FMBSrvAddress))
      vb->SetPending(2);
  const int32_t r = Low32OfNearest(raw);
  const uint32_t ur = static_cast<uint32_t>(r);
  const uint16_t r16 = static_cast<uint16_t>(ur);
  const uint8_t r8 = static_cast<uint8_t>(ur);
  const int a = Addres();
  const int32_t m = FBitMask;
  const uint32_t um = static_cast<uint32_t>(m);
  TWriteTarget t{*S, V, a, FMBSrvAddress, m};
  // Writes whose mirror the table leaves open take the decode side's layout.
  bool mirrorAsDecoded = false;
  {
    TMemoryUpdate update(*S);
    if (FDataType == DtBit) {
      switch (FDataTypeSrc) {
      case DtByte:
      case DtChar:
        S->SetByte(a, static_cast<uint8_t>((S->GetByte(a) & ~um) | (r8 & um)));
        S->PostBit(a, r16, m);
        if (V && FDataTypeSrc == DtByte)
          V->SetByte(FMBSrvAddress,
                     static_cast<uint8_t>((V->GetByte(FMBSrvAddress) & ~um) | (r8 & um)));
        break;
      case DtBit: // the bit field's word, where the decode reads it
      case DtSmallInt:
      case DtWord:
        SetMasked16(*S, a, r16, um);
        S->PostBit(a, r16, m);
        if (V)
          V->SetWord(FMBSrvAddress, r16);
        break;
      case DtLongInt:
      case DtDWord:
        SetMasked32(*S, a, ur, um, false);
        S->PostBit(a, r16, m);
        mirrorAsDecoded = true;
        break;
      case DtFloat:
        SetMasked32(*S, a, std::bit_cast<uint32_t>((ur & um) != 0 ? 1.0f : 0.0f), 0xFFFFFFFFu,
                    true);
        S->PostBit(a, r16, m);
        mirrorAsDecoded = true;
        break;
      default:
        break;
      }
    }
    const bool bitDone =
        FDataType == DtBit &&
        (FDataTypeSrc == DtByte || FDataTypeSrc == DtChar || FDataTypeSrc == DtBit ||
         FDataTypeSrc == DtSmallInt || FDataTypeSrc == DtWord || FDataTypeSrc == DtLongInt ||
         FDataTypeSrc == DtDWord || FDataTypeSrc == DtFloat);
    if (!bitDone) {
      switch (FDataTypeSrc) {
      case DtByte:
        S->PostByte(a, r8, m);
        if (V && (FDataType == DtChar || FDataType == DtByte))
          V->SetByte(FMBSrvAddress, r8);
        else
          mirrorAsDecoded = true;
        break;
      case DtChar:
        S->PostByte(a, r8, m);
        mirrorAsDecoded = true;
        break;
      case DtBit: // decoded as DtWord
      case DtSmallInt:
      case DtWord:
        Post16(t, r16);
        break;
      case DtLongInt:
      case DtDWord:
        Post32(t, ur, false);
        break;
      case DtFloat:
        Post32(t, std::bit_cast<uint32_t>(static_cast<float>(raw)), true);
        break;
      case DtDouble:
      case DtDateTime:
      case DtDateTimeBCD:
        Post64(t, raw);
        break;
      case DtSmallIntSwapBytes:
        PostSwapped16(t, r16);
        mirrorAsDecoded = true;
        break;
      case DtDWordSwapWords:
      case DtLongIntSwapWords:
        if (S->ItemType() == memDword || S->ItemType() == memFloat) {
          t.m = static_cast<int32_t>(SwapHalves(um));
          PostOrdered32(t, SwapHalves(ur), true, false);
        } else {
          PostOrdered32(t, ur, !t.BigEndian(), false);
        }
        mirrorAsDecoded = true;
        break;
      case DtFloatSwapWords:
        PostOrdered32(t, std::bit_cast<uint32_t>(static_cast<float>(raw)), true, true);
        mirrorAsDecoded = true;
        break;
      default:
        break;
      }
    }
  }
  if (V && mirrorAsDecoded)
    MirrorDecodedValue(nullptr);
}

// The registers of the mirror after a decode: least significant part at the
// lowest register, by the raw type.
void TTag::MirrorDecodedValue(TVDevice *decoded) {
  if (!MirrorServer())
    return;
  TMirrorWriteGuard mirrorWrite;
  TVDevice *mirror = MirrorServer();
  TMirrorServerSeam *seam = mirror ? FMirrorSeam.load() : nullptr;
  const int M = FMBSrvAddress;
  if (!seam || mirror == decoded || M < 0)
    return;
  TMemory *V = seam->MirrorMemory();
  if (!V)
    return;
  const double raw = ValueSrc();
  TMemoryUpdate update(*V);
  switch (FDataTypeSrc) {
  case DtBit:
  case DtWord:
  case DtSmallInt:
  case DtSmallIntSwapBytes:
    V->SetWord(M, static_cast<uint16_t>(Low32OfNearest(raw)));
    break;
  case DtLongInt:
  case DtDWord:
  case DtDWordSwapWords:
  case DtLongIntSwapWords: {
    const uint32_t r = static_cast<uint32_t>(Low32OfNearest(raw));
    V->SetWord(M, static_cast<uint16_t>(r));
    V->SetWord(M + 1, static_cast<uint16_t>(r >> 16));
    break;
  }
  case DtFloat:
  case DtFloatSwapWords: {
    const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(raw));
    V->SetWord(M, static_cast<uint16_t>(bits));
    V->SetWord(M + 1, static_cast<uint16_t>(bits >> 16));
    break;
  }
  case DtDouble:
  case DtDateTime:
  case DtDateTimeBCD:
    MirrorRegisters64(*V, M, std::bit_cast<uint64_t>(raw));
    break;
  default: // DtChar, DtByte and the types without a decode
    break;
  }
}

// ------------------------------------------------------------ the mirror
void TTag::BindMirror() {
  TNoticeKeysGuard keys{this};
  UnbindMirror();
  if (FMBSrvAddress < 0)
    return;
  TMirrorServerSeam *seam = FindMirrorServer();
  TVDevice *device = seam ? seam->MirrorDevice() : nullptr;
  if (!device)
    return;
  FMirrorSeam.store(seam);
  FMirrorGuard = device;
  FMirrorServer.store(device);
  seam->AddMirrorTag(this);
}

void TTag::UnbindMirror() {
  TVDevice *device = FMirrorServer.exchange(nullptr);
  TMirrorServerSeam *seam = FMirrorSeam.exchange(nullptr);
  if (device && seam && !FMirrorGuard.isNull())
    seam->RemoveMirrorTag(this);
  FMirrorGuard = nullptr;
}

// ------------------------------------------------------------ archiving
int TTag::ArchiveDecision() {
  TSystemDevice *sys = CurrentTagSystem();
  if (!FArchived || !sys || sys->ReplayMode())
    return 0;
  if (FArchivateOnAnyChange || FDataType == DtBit || FTagType == Tag_Digital || FAlarm != taNoAlarm)
    return 1;
  float db = static_cast<float>(FArchivateTrashHold);
  if (db == 0)
    db = sys->ArchivateTrashHold();
  const double P = FArchivatePeriod != 0 ? FArchivatePeriod : sys->ArchivatePeriod();
  float r = static_cast<float>(FArchivateTrashHoldRate);
  if (r == 0)
    r = static_cast<float>(sys->ArchivateTrashHoldRate());
  const TDateTime last = FLastArchiveTime.load();
  const double dev = std::fabs(Value() - FLastArchiveValue.load());
  const double age = sys->GetCurrentTime() - last;
  if (dev >= db) {
    if (last != 0 && (GetValueRate() >= r || age >= 4 * P)) {
      FArchivePending.store(true);
      return 2;
    }
    if (age >= P) {
      FArchivePending.store(true);
      return 1;
    }
    const double db2 = FArchivateTrashHold2 != 0 ? FArchivateTrashHold2 : 20.0 * db;
    if (dev >= db2) {
      FArchivePending.store(true);
      return 1;
    }
  }
  if (FArchivePending.load() && age >= P && dev < db) {
    FArchivePending.store(false);
    return 1;
  }
  return 0;
}

void TTag::ArchiveSettled(TSystemDevice *sys) {
  if (!sys || !FArchivePending.load() || !FArchived)
    return;
  const TDateTime last = FLastArchiveTime.load();
  const double P = FArchivatePeriod != 0 ? FArchivatePeriod : sys->ArchivatePeriod();
  if (last == 0 || sys->GetCurrentTime() - last < P)
    return;
  if (ArchiveDecision() != 1)
    return;
  ArchiveTagValue(this, false);
  FWriteToDBCount.fetch_add(1);
  FArchivePending.store(false);
}

void ArchiveTagValue(TTag *tag, bool withPreviousPoint) {
  if (!tag)
    return;
  TSystemDevice *sys = CurrentTagSystem();
  const TDateTime now = sys ? sys->GetCurrentTime() : GetNowTime();
  const TTagValueSnapshot v = tag->Snapshot();
  const THistoryDataBaseRef db;
  const bool userChange = tag->UserChange();
  // An operator's change of a secured tag goes to the change log whether or
  // not values are written; the mark is taken once.
  if (db && userChange && !tag->FromDevice() && v.Value != tag->PrevValue() &&
      tag->SecurityLevel() != Security_None && tag->Source()) {
    tag->SetUserChange(false);
    TUserChangeRow row;
    row.Time = v.ValueTime;
    row.ID = tag->GetID();
    row.Prev = tag->PrevValue();
    row.Value = v.Value;
    row.PrevText = tag->FormatValueText(row.Prev);
    row.ValueText = tag->GetValueText();
    row.UserName = tag->UserChangeName();
    row.HostName = GetComputerNameCached();
    db->QueueUserChange(row);
  }
  if (db && db->EnableWriteToDB()) {
    THistoryRecord records[2];
    int n = 0;
    auto fill = [&](THistoryRecord &r, double value, TDateTime time) {
      r.Alarm = tag->Alarm();
      r.ID = tag->GetID();
      r.Quality = v.Quality;
      r.ValueTime = time;
      r.Value = value;
      r.UserChange = userChange;
    };
    if (withPreviousPoint)
      fill(records[n++], tag->PrevValue(), v.ValueTime - 0.1 / 86400.0);
    fill(records[n++], v.Value, v.ValueTime);
    db->QueueRecords(records, n);
  }
  tag->SetLastArchive(now, v.Value);
}

void TTag::Archive(TArchiveStatement *statement, TDateTime time) {
  if (!statement || !FArchived)
    return;
  const TTagValueSnapshot v = Snapshot();
  if (!std::isfinite(v.Value)) {
    static THourlyLogGate skipped;
    if (skipped.Due(GetID(), SystemTickMs()))
      WriteLog(Format("Archive: %s = %s, periodic row skipped", GetParentedName(this),
                      FloatToStr(v.Value)));
    return;
  }
  TPeriodicRow row;
  row.Table = DayTableName(0, time);
  if (!IsDayTableName(row.Table))
    return;
  row.SQL = "insert into \"" + row.Table + "\" (gn,tm,id,val,qlt) values(GEN_ID(H_gen,1),?,?,?,?)";
  // The row's time has whole seconds, as its text form always had.
  int year, month, day, hour, minute, second, ms;
  DecodeDate(time, year, month, day);
  DecodeTime(time, hour, minute, second, ms);
  row.Time = EncodeDateTime(year, month, day, hour, minute, second, 0);
  row.ID = GetID();
  row.Value = v.Value;
  row.Quality = static_cast<int32_t>(v.Quality) | 4;
  if (statement->ExecPeriodicInsert(row))
    return;
  statement->Commit();
  statement->DropTransaction();
  // The statement's device may be gone by now: only the live one is asked.
  if (const THistoryDataBaseRef db; db && db.get() == statement->DataBase()) {
    std::string name;
    bool created = false;
    db->CreateDayTable(0, true, name, created, time);
  }
  statement->ExecPeriodicInsert(row);
}

namespace {

void ArchivePassStart(TArchiveStatement *&statement) {
  const THistoryDataBaseRef db;
  if (db && db->EnableWriteToDB())
    statement = db->CreateStatement().release();
}

void ArchivePassEnd(TArchiveStatement *&statement) {
  std::unique_ptr<TArchiveStatement> owned(statement);
  statement = nullptr;
  if (owned)
    owned->Commit();
}

} // namespace

void InstallTagArchiveHooks() {
  ArchiveStartHook.store(&ArchivePassStart);
  ArchiveEndHook.store(&ArchivePassEnd);
}

void RemoveTagArchiveHooks() {
  TArchiveHook start = &ArchivePassStart, end = &ArchivePassEnd;
  ArchiveStartHook.compare_exchange_strong(start, nullptr);
  ArchiveEndHook.compare_exchange_strong(end, nullptr);
}

// ------------------------------------------------------ program writes
void ProgramTagWriter(TTag *tag, double value) {
  tag->SetSkipRightsCheck(true);
  struct TReset {
    TTag *Tag;
    ~TReset() { Tag->SetSkipRightsCheck(false); }
  } reset{tag};
  // Refusals go to the log (once per cause), not to the operator.
  tag->SetValueAs(value, nullptr, false);
  // A value the echo has not delivered yet is decoded here, in this thread.
  tag->update();
}
