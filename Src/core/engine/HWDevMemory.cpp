// Device memory images, their blocks, symbols and write buffer; see
// HWDevMemory.h.
//
// Index rules of the typed accessors. Little-endian memories: the index
// counts items of the accessor's own width (word: byte offset 2 x index,
// double word and single: 4 x index), values least significant byte first.
// Big-endian memories (built with byte items): the index of the word, double
// word and single accessors is a byte offset, most significant byte first.
// SetDouble indexes 8-byte units in both orders (fully reversed in
// big-endian); GetByte/SetByte index bytes in both. A setter ignores an index
// outside 0..Size-1 and one whose value would not lie wholly inside the
// image; a getter answers 0 for a value not wholly inside.
#include "engine/HWDevMemory.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "ScadaSync.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace {

// Reads exactly count bytes or raises EReadError: memory streams arrive from
// files and peers, and a cut one is refused, not half applied.
void ReadExact(TStream *s, void *buffer, int64_t count) {
  char *p = static_cast<char *>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t n = s->Read(p + done, count - done);
    // A zero or negative read means no more bytes can come; the throw abandons the partly filled
    // buffer, so callers never apply a cut value.
    if (n <= 0)
      throw EReadError("Memory stream ends too early");
    done += n;
  }
}

uint8_t ReadU8(TStream *s) {
  uint8_t v;
  ReadExact(s, &v, 1);
  return v;
}

uint16_t ReadU16(TStream *s) {
  uint8_t b[2];
  ReadExact(s, b, 2);
  // The first byte is the low one: bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

int32_t ReadI32(TStream *s) {
  uint8_t b[4];
  ReadExact(s, b, 4);
  // The bytes are assembled as unsigned and cast at the end, so FF FF FF FF reads as -1 without
  // shifting into a sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24);
}

void Skip(TStream *s, int64_t count) {
  // Discards count bytes through a 4 KiB buffer, so a large count never needs a matching
  // allocation; a cut stream throws just as ReadExact does.
  char buf[4096];
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, sizeof buf);
    ReadExact(s, buf, n);
    count -= n;
  }
}

template <class T> void PutLE(std::string &out, T value) {
  using U = std::make_unsigned_t<T>;
  // The value is converted to its unsigned type first, so the right shifts are well defined for
  // negatives: an int32 of -1 appends four 0xFF bytes, least significant first.
  U v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Emit(TStream *s, const std::string &bytes) {
  // The symbol and image savers build their output under their lock and call this only after
  // releasing it, so a slow stream never holds that lock.
  s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TTagQualities CheckedQuality(int64_t v) {
  // Only Q_UNCERTAIN through Q_GOOD pass; any other value means a corrupt or foreign stream and
  // throws before anything stores it.
  if (v < Q_UNCERTAIN || v > Q_GOOD)
    throw EReadError(Format("Memory stream holds an invalid quality %d", v));
  return static_cast<TTagQualities>(v);
}

// A short busy wait before the first failed attempt counts: the holder of a
// write buffer's lock leaves it after copying one record.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Keeps the first `limit` code points of a UTF-8 text.
std::string FirstCodePoints(std::string_view s, size_t limit) {
  // NextUtf8CodePoint moves i past one whole code point per step, so the cut never splits a
  // multi-byte character; a text with fewer than limit code points comes back whole.
  size_t i = 0, n = 0;
  while (i < s.size() && n < limit) {
    NextUtf8CodePoint(s, i);
    ++n;
  }
  return std::string(s.substr(0, i));
}

// Per-thread flag that turns a SortBlocks call made on the same thread while a sort is running
// into a no-op.
thread_local bool tSortingBlocks = false;

} // namespace

// ------------------------------------------------------------ enumerations

TMemTypeSet MakeMemTypeSet(std::initializer_list<TMemType> members) {
  // Each member sets bit 1 << member: members 0 and 2 give 5, and a duplicate sets the same bit
  // again.
  int bits = 0;
  for (TMemType m : members)
    bits |= 1 << m;
  return TMemTypeSet(bits);
}

bool MemTypeSetHas(TMemTypeSet set, TMemType member) {
  return (set.toInt() & (1 << member)) != 0;
}

int MemItemWidth(TMemItemType type) {
  // Bytes per memory item: 2 for words, 4 for double words and floats, 1 for bytes and any other
  // type.
  switch (type) {
  case memWord:
    return 2;
  case memDword:
  case memFloat:
    return 4;
  default:
    return 1;
  }
}

int DataTypeAllocWidth(TDataTypes type) {
  // Bytes a value of the data type occupies, which AllocateAddress uses to size the block it
  // needs; a type not listed counts as 2 bytes.
  switch (type) {
  case DtChar:
  case DtByte:
  case DtString:
    return 1;
  case DtLongInt:
  case DtDWord:
  case DtFloat:
  case DtDWordSwapWords:
  case DtLongIntSwapWords:
  case DtFloatSwapWords:
    return 4;
  case DtDouble:
  case DtDateTime:
  case DtDateTimeBCD:
    return 8;
  default:
    return 2;
  }
}

// ------------------------------------------------------------- tag seam

void ReallocTagAddresses(THWItem *item, TMemory *memory) {
  if (!item || !memory)
    return;
  // Without an owner device no tag can be bound to this memory, so nothing is walked.
  THWItem *owner = memory->OwnerDevice();
  if (!owner)
    return;
  // Only items bound to the device that owns this memory reassign their address; the walk still
  // descends into every child, depth first.
  if (auto *bound = dynamic_cast<TMemoryBoundItem *>(item))
    if (bound->SourceDevice() == owner)
      bound->ReassignAddres();
  for (int i = 0; i < item->GetChildCount(); ++i)
    ReallocTagAddresses(item->GetChild(i), memory);
}

void NotifyBlockTags(TMemBlock *block) {
  TItemList *list = block ? block->TagList() : nullptr;
  if (!list)
    return;
  // The list's lock is held for the whole walk, and the count is reread on each step; disabled
  // tags are skipped.
  std::lock_guard<TItemList> g(*list);
  for (int i = 0; i < list->Count(); ++i) {
    THWItem *tag = list->GetItem(i);
    if (tag && tag->Enabled())
      tag->update();
  }
}

// ------------------------------------------------------------ TWriteBuffer

TWriteBuffer::TWriteBuffer(int recordSize, int capacity)
    : FRecordSize(std::max(recordSize, 1)), FCapacity(std::max(capacity, 1)),
      FTotalSize(FRecordSize * FCapacity) {
  // Record size and capacity are raised to at least 1 each; the ring is one contiguous zero-filled
  // buffer of capacity records.
  FBuffer.assign(static_cast<size_t>(FTotalSize), 0);
}

TWriteBuffer::~TWriteBuffer() = default;

bool TWriteBuffer::TryLock() {
  // First 64 quick tries with a CPU pause between them, then up to 200 tries 1 ms apart, so about
  // 200 ms in all; on timeout the failure is logged with a stack, false is returned and the lock
  // is not held.
  for (int spin = 0; spin < 64; ++spin) {
    if (FLock.try_lock())
      return true;
    CpuRelax();
  }
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (FLock.try_lock())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  WriteLogWithStack("TWriteBuffer.TryLock timeout");
  return false;
}

TWritePutResult TWriteBuffer::Put(const void *record, void *dropped) {
  // A lock timeout drops the new record instead of blocking the writer.
  if (!TryLock())
    return wpNewDropped;
  TWritePutResult result = wpStored;
  int wp = FWritePtr.load(std::memory_order_relaxed);
  int rp = FReadPtr.load(std::memory_order_relaxed);
  std::memcpy(FBuffer.data() + wp, record, static_cast<size_t>(FRecordSize));
  wp += FRecordSize;
  if (wp >= FTotalSize)
    wp = 0;
  int count = FWriteCount.load(std::memory_order_relaxed) + 1;
  // The ring holds at most capacity - 1 records. E.g. capacity 4 and record size 10: after three
  // stores wp is 30; the fourth store lands at 30 and wraps wp to 0, which equals rp 0, so the
  // record at 0 gives way, rp moves to 10 and count stays 3.
  if (wp == rp) {
    // Full: the oldest record gives way.
    if (dropped) {
      std::memcpy(dropped, FBuffer.data() + rp, static_cast<size_t>(FRecordSize));
      result = wpOldestHandedBack;
    } else {
      result = wpOldestDropped;
    }
    rp += FRecordSize;
    if (rp >= FTotalSize)
      rp = 0;
    --count;
  }
  FWritePtr.store(wp, std::memory_order_relaxed);
  FReadPtr.store(rp, std::memory_order_relaxed);
  FWriteCount.store(count, std::memory_order_relaxed);
  FLock.unlock();
  return result;
}

int TWriteBuffer::Get(void *buffer) {
  if (!TryLock())
    return 0;
  // Answers the count before removal, so 1 means the last record was just taken; both an empty
  // ring and a lock timeout answer 0 and leave buffer untouched.
  int count = FWriteCount.load(std::memory_order_relaxed);
  if (count > 0) {
    int rp = FReadPtr.load(std::memory_order_relaxed);
    std::memcpy(buffer, FBuffer.data() + rp, static_cast<size_t>(FRecordSize));
    rp += FRecordSize;
    if (rp >= FTotalSize)
      rp = 0;
    FReadPtr.store(rp, std::memory_order_relaxed);
    FWriteCount.store(count - 1, std::memory_order_relaxed);
  }
  FLock.unlock();
  return count;
}

int TWriteBuffer::Peek(void *buffer) {
  // Copies the oldest record without removing it; unlike Get and Put, it waits for the lock
  // without a time limit.
  std::lock_guard<std::recursive_mutex> g(FLock);
  int count = FWriteCount.load(std::memory_order_relaxed);
  if (count > 0)
    std::memcpy(buffer, FBuffer.data() + FReadPtr.load(std::memory_order_relaxed),
                static_cast<size_t>(FRecordSize));
  return count;
}

void TWriteBuffer::Clear() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Setting the read pointer to the write pointer empties the ring without touching its bytes.
  FReadPtr.store(FWritePtr.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FWriteCount.store(0, std::memory_order_relaxed);
}

// --------------------------------------------------------- TMemWriteRecord

void TMemWriteRecord::Encode(uint8_t *out) const {
  // Fixed little-endian layout whatever the host's byte order: kind in bytes 0-1, address 2-5,
  // value 6-13, mask 14-17.
  auto put = [&out](int at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<uint16_t>(Kind), 2);
  put(2, static_cast<uint32_t>(Address), 4);
  put(6, Value, 8);
  put(14, static_cast<uint32_t>(Mask), 4);
}

TMemWriteRecord TMemWriteRecord::Decode(const uint8_t *in) {
  auto get = [&in](int at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(in[at + i]) << (8 * i);
    return v;
  };
  TMemWriteRecord r;
  // The narrowing casts restore the signs, so an encoded mask of -1 (four 0xFF bytes) decodes to
  // -1 again.
  r.Kind = static_cast<int16_t>(get(0, 2));
  r.Address = static_cast<int32_t>(get(2, 4));
  r.Value = get(6, 8);
  r.Mask = static_cast<int32_t>(get(14, 4));
  return r;
}

std::array<uint8_t, TMemWriteRecord::Size> TMemWriteRecord::Bytes() const {
  std::array<uint8_t, Size> b{};
  Encode(b.data());
  return b;
}

// ---------------------------------------------------------- TSymbolStrings

void SplitSymbolEntry(const std::string &text, std::string &symbol, std::string &comment) {
  // An entry is the symbol, a carriage return, then the comment; with no carriage return the whole
  // text is the symbol. E.g. X, CR, abc gives symbol X and comment abc; the comment is cut to 255
  // code points.
  size_t cr = text.find('\r');
  if (cr == std::string::npos) {
    symbol = text;
    comment.clear();
    return;
  }
  symbol = text.substr(0, cr);
  comment = FirstCodePoints(std::string_view(text).substr(cr + 1), 255);
}

int TSymbolStrings::IndexOf(int table, int32_t address) const {
  // A table number outside 0..TableCount-1 answers -1, like a miss; otherwise a linear search
  // answers the first entry with the address.
  if (table < 0 || table >= TableCount)
    return -1;
  std::lock_guard<std::mutex> g(FLock);
  const auto &t = FTables[table];
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].Address == address)
      return static_cast<int>(i);
  return -1;
}

std::vector<TSymbolStrings::TEntry> TSymbolStrings::Entries(int table) const {
  if (table < 0 || table >= TableCount)
    return {};
  std::lock_guard<std::mutex> g(FLock);
  // A copy made under the lock, so the caller can walk it while other threads change the table.
  return FTables[table];
}

int TSymbolStrings::Count(int table) const {
  if (table < 0 || table >= TableCount)
    return 0;
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FTables[table].size());
}

std::string TSymbolStrings::Text(int table, int index) const {
  if (table < 0 || table >= TableCount)
    return {};
  std::lock_guard<std::mutex> g(FLock);
  const auto &t = FTables[table];
  return index >= 0 && index < static_cast<int>(t.size()) ? t[static_cast<size_t>(index)].Text
                                                          : std::string();
}

void TSymbolStrings::Add(int table, int32_t address, const std::string &text) {
  if (table < 0 || table >= TableCount)
    return;
  std::lock_guard<std::mutex> g(FLock);
  // Appends without looking for an entry at the same address; the TMemory symbol setters call
  // IndexOf first and add only on a miss.
  FTables[table].push_back({address, text});
}

void TSymbolStrings::SetText(int table, int index, const std::string &text) {
  if (table < 0 || table >= TableCount)
    return;
  std::lock_guard<std::mutex> g(FLock);
  auto &t = FTables[table];
  if (index >= 0 && index < static_cast<int>(t.size()))
    t[static_cast<size_t>(index)].Text = text;
}

void TSymbolStrings::Delete(int table, int index) {
  if (table < 0 || table >= TableCount)
    return;
  std::lock_guard<std::mutex> g(FLock);
  auto &t = FTables[table];
  if (index >= 0 && index < static_cast<int>(t.size()))
    t.erase(t.begin() + index);
}

void TSymbolStrings::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  for (auto &t : FTables)
    t.clear();
}

void TSymbolStrings::SaveToStream(TStream *stream) const {
  // Per table: an int32 entry count, then for each entry its int32 address, the int32 length of
  // its ANSI-converted text and those bytes, all little-endian, in the order LoadFromStream reads
  // them.
  std::string out;
  {
    std::lock_guard<std::mutex> g(FLock);
    for (const auto &t : FTables) {
      PutLE(out, static_cast<int32_t>(t.size()));
      for (const TEntry &e : t) {
        PutLE(out, e.Address);
        std::string bytes = Utf8ToAnsi(e.Text);
        PutLE(out, static_cast<int32_t>(bytes.size()));
        out += bytes;
      }
    }
  }
  Emit(stream, out);
}

void TSymbolStrings::LoadFromStream(TStream *stream) {
  for (int table = 0; table < TableCount; ++table) {
    int32_t count = ReadI32(stream);
    if (count < 0)
      throw EReadError(Format("Symbol table %d has a negative count %d", table, count));
    // A zero count leaves that table's current entries in place rather than emptying it.
    if (count == 0)
      continue;
    // Read the whole table before it replaces the old one.
    std::vector<TEntry> entries;
    for (int32_t i = 0; i < count; ++i) {
      TEntry e;
      e.Address = ReadI32(stream);
      int32_t len = ReadI32(stream);
      // The length cap stops a corrupt length before any reading, and the text grows 64 KiB at a
      // time, so a cut stream fails after at most one chunk more than it delivered.
      if (len < 0 || len > kMaxMemoryImageBytes)
        throw EReadError(Format("Symbol entry with an invalid length %d", len));
      std::string bytes;
      // Grow with the bytes that really arrive.
      while (static_cast<int32_t>(bytes.size()) < len) {
        size_t chunk = std::min<size_t>(static_cast<size_t>(len) - bytes.size(), 1 << 16);
        size_t at = bytes.size();
        bytes.resize(at + chunk);
        ReadExact(stream, bytes.data() + at, static_cast<int64_t>(chunk));
      }
      e.Text = AnsiToUtf8(bytes);
      entries.push_back(std::move(e));
    }
    // Tables read before a throw keep their new entries; the failing table and the ones after it
    // stay as they were.
    std::lock_guard<std::mutex> g(FLock);
    FTables[table] = std::move(entries);
  }
}

// ---------------------------------------------------------------- TMemBlock

TMemBlock::TMemBlock() = default;

TMemBlock::~TMemBlock() {
  // The items hear of it last first; one that answers True ends the walk,
  // and one that detaches itself shortens the list under the walk.
  if (FTagList) {
    int i = FTagList->Count() - 1;
    while (i >= 0) {
      THWItem *tag = FTagList->GetItem(i);
      bool stop = false;
      if (tag) {
        try {
          stop = tag->Notify(TNotifyItem(this), IN_BLOCK_GONE);
        } catch (...) {
          WriteLog("TMemBlock.Destroy: " + ExceptionMessage(std::current_exception()));
        }
      }
      if (stop)
        break;
      --i;
      // When notified items detached several entries, i is pulled back to the new last index so
      // the walk never reads past the list.
      if (i >= FTagList->Count())
        i = FTagList->Count() - 1;
    }
  }
}

TMemory *TMemBlock::Memory() const {
  // The owning collection, taken as a TMemory; the callers here treat a null result as a block
  // outside any memory.
  return static_cast<TMemory *>(Collection());
}

int TMemBlock::RefCount() const {
  // Counts the attached tags; a block that never had a tag attached has no list and counts 0.
  return FTagList ? FTagList->Count() : 0;
}

void TMemBlock::SetAddresBegin(int value) {
  // Moving the start drags the end along. With a block size, an end before the new start or a span
  // longer than one block becomes start + block size - 1: block size 32, new start 40 and old end
  // 10 give 40..71. Without a block size the end only follows a start that passes it.
  if (value == AddresBegin())
    return;
  TMemory *m = Memory();
  int64_t b = value, e = AddresEnd();
  int64_t bs = m ? m->BlockSize() : 0;
  if (bs > 0) {
    if (b > e || e >= b + bs)
      e = b + bs - 1;
  } else if (b > e) {
    e = b;
  }
  SetRange(b, e);
}

void TMemBlock::SetAddresEnd(int value) {
  if (value == AddresEnd())
    return;
  TMemory *m = Memory();
  // The end is held within one block of the start and never below it: block size 32, begin 0 and a
  // new end of 100 give 0..31.
  int64_t b = AddresBegin(), e = value;
  int64_t bs = m ? m->BlockSize() : 0;
  if (bs > 0 && e >= b + bs)
    e = b + bs - 1;
  else if (e < b)
    e = b;
  SetRange(b, e);
}

void TMemBlock::SetRange(int64_t begin, int64_t end) {
  TMemory *m = Memory();
  // start + block size - 1 in the setters can exceed the int range, hence the clamp; the layout
  // check throws before any field changes, so a refused range leaves the block as it was.
  end = std::min<int64_t>(end, INT32_MAX);
  // The other blocks lie within the limit already.
  if (m)
    m->CheckLayoutLimit(end, m->BlockSize(), m->ItemType());
  if (m) {
    std::lock_guard<std::mutex> g(m->FImageLock);
    FAddresBegin.store(static_cast<int32_t>(begin));
    FAddresEnd.store(static_cast<int32_t>(end));
    RepointLocked();
  } else {
    FAddresBegin.store(static_cast<int32_t>(begin));
    FAddresEnd.store(static_cast<int32_t>(end));
    RepointLocked();
  }
  Changed(false);
}

void TMemBlock::RepointLocked() {
  // The snapshot always matches the block's data length; a length change zero-fills the new bytes
  // and invalidates the kept comparison, which no longer fits.
  size_t len = static_cast<size_t>(std::max(DataLength(), 0));
  if (FSnapshot.size() != len) {
    FSnapshot.resize(len, 0);
    FComparedValid = false;
  }
}

void TMemBlock::Assign(const TMemBlock &source) {
  // Begin is set before end, so the end is then clamped against the source's begin.
  SetPriority(source.Priority());
  SetAddresBegin(source.AddresBegin());
  SetAddresEnd(source.AddresEnd());
}

std::string TMemBlock::GetDisplayName() const {
  TMemory *m = Memory();
  if (!m)
    return Format("%s [%d...%d]", ClassNameOf(this), AddresBegin(), AddresEnd());
  std::string text = Format("%s [%d...%d]", m->GetNamePath(), AddresBegin(), AddresEnd());
  // With ten or more blocks the index is printed with two digits, e.g. 03 - ..., so the names line
  // up.
  return Format(m->Count() >= 10 ? "%0.2d - %s" : "%d - %s", Index(), text);
}

int64_t TMemBlock::DataOffset() const {
  TMemory *m = Memory();
  // The byte offset of the block's first item in the image; a block outside any memory answers its
  // start address itself.
  return m ? m->ItemOffset(AddresBegin()) : AddresBegin();
}

int TMemBlock::DataLength() const {
  TMemory *m = Memory();
  int64_t b = AddresBegin(), e = AddresEnd();
  // Bytes from the block's first item to the start of the item after its last, clamped to
  // 0..kMaxMemoryImageBytes; e.g. if ItemOffset doubles an address, addresses 4..7 give 16 - 8 = 8
  // bytes.
  int64_t len = m ? m->ItemOffset(e + 1) - m->ItemOffset(b) : e + 1 - b;
  return static_cast<int>(std::clamp<int64_t>(len, 0, kMaxMemoryImageBytes));
}

std::vector<uint8_t> TMemBlock::ReadBytes() const {
  // Any part outside the image reads as zeros, since ReadData copies only the overlap.
  std::vector<uint8_t> bytes(static_cast<size_t>(DataLength()), 0);
  if (TMemory *m = Memory())
    m->ReadData(DataOffset(), static_cast<int>(bytes.size()), bytes.data());
  return bytes;
}

void TMemBlock::AttachTag(THWItem *tag) {
  if (!tag)
    return;
  if (!FTagList)
    FTagList = std::make_unique<TItemList>(false);
  // The set keeps duplicates out of the list; a repeated attach adds nothing, yet it still clears
  // FNotified, so the block's next check reports a change and its tags are told again.
  if (FTagSet.insert(tag).second)
    FTagList->Add(tag);
  FNotified.store(0);
}

void TMemBlock::DetachTag(THWItem *tag) {
  if (FTagList && FTagSet.erase(tag) != 0)
    FTagList->Remove(tag);
}

void TMemBlock::SetWritten() {
  // The mark counts writes, so CommitBytes can tell whether one came after the check; FWritten
  // keeps the block reported as changed until a commit clears it.
  FWriteMark.fetch_add(1);
  FWritten.store(1);
}

bool TMemBlock::CheckChanges(std::vector<uint8_t> &compared, uint32_t &writeMark) {
  TMemory *m = Memory();
  if (!m)
    return false;
  std::lock_guard<std::mutex> g(m->FImageLock);
  const uint8_t mq = m->FMemQuality.load();
  // Under the image lock, a change is reported without looking at the bytes when the memory's
  // quality differs from the block's last one, the quality is bad, a commit is pending, a write
  // was marked or the block has not been notified since its last attach or invalidation; otherwise
  // when the image bytes differ from the snapshot.
  bool changed = mq != FQuality.load() || mq == Q_BAD || FPending.load() != 0 ||
                 FWritten.load() != 0 || FNotified.load() == 0;
  const size_t len = FSnapshot.size();
  const int64_t off = DataOffset();
  compared.resize(len);
  if (off >= 0 && off + static_cast<int64_t>(len) <= static_cast<int64_t>(m->FImage.size())) {
    const uint8_t *src = m->FImage.data() + off;
    if (!changed)
      changed = len != 0 && std::memcmp(src, FSnapshot.data(), len) != 0;
    // compared receives the bytes a commit should store; when nothing changed they are filled from
    // the snapshot further down.
    if (changed && len)
      std::memcpy(compared.data(), src, len);
  } else {
    // A block reaching outside the image: its outside part reads as zeros.
    std::fill(compared.begin(), compared.end(), 0);
    int64_t lo = std::max<int64_t>(off, 0);
    int64_t hi =
        std::min<int64_t>(off + static_cast<int64_t>(len), static_cast<int64_t>(m->FImage.size()));
    if (lo < hi)
      std::memcpy(compared.data() + (lo - off), m->FImage.data() + lo,
                  static_cast<size_t>(hi - lo));
    if (!changed)
      changed = compared != FSnapshot;
  }
  // The block now counts as notified at the memory's current quality, so a repeated check reports
  // no change unless the bytes differ or a write or a pending commit remains.
  FNotified.store(1);
  FQuality.store(mq);
  // The write mark taken here lets the later commit see whether a write came in between.
  writeMark = FWriteMark.load();
  if (!changed) {
    // The bytes equal the snapshot: that is what a commit would store.
    if (len)
      std::memcpy(compared.data(), FSnapshot.data(), len);
  }
  return changed;
}

bool TMemBlock::HasChanges() {
  // The compared bytes are kept, so a following Commit stores exactly what this check saw.
  std::vector<uint8_t> compared;
  uint32_t mark = 0;
  bool changed = CheckChanges(compared, mark);
  KeepCompared(compared, mark);
  return changed;
}

void TMemBlock::KeepCompared(const std::vector<uint8_t> &compared, uint32_t writeMark) {
  TMemory *m = Memory();
  if (!m)
    return;
  std::lock_guard<std::mutex> g(m->FImageLock);
  // Kept only while the length still matches the snapshot; a range change between the check and
  // this call keeps nothing.
  if (compared.size() == FSnapshot.size()) {
    FCompared = compared;
    FComparedWriteMark = writeMark;
    FComparedValid = true;
  }
}

void TMemBlock::CommitBytes(const std::vector<uint8_t> &bytes, bool checked, uint32_t writeMark) {
  // The snapshot becomes the checked bytes (or the image as it is now) and FModifyCounter rises
  // only when the snapshot really changes; FWritten is cleared unless a write came after the
  // check, and FPending drops by one.
  TMemory *m = Memory();
  std::unique_lock<std::mutex> g;
  if (m)
    g = std::unique_lock<std::mutex>(m->FImageLock);
  const std::vector<uint8_t> *src = &bytes;
  std::vector<uint8_t> current;
  if (!checked || bytes.size() != FSnapshot.size()) {
    // No check since the last commit (or the range changed since): the
    // bytes as they are now.
    checked = false;
    current.assign(FSnapshot.size(), 0);
    if (m) {
      int64_t off = DataOffset();
      int64_t lo = std::max<int64_t>(off, 0);
      int64_t hi = std::min<int64_t>(off + static_cast<int64_t>(current.size()),
                                     static_cast<int64_t>(m->FImage.size()));
      if (lo < hi)
        std::memcpy(current.data() + (lo - off), m->FImage.data() + lo,
                    static_cast<size_t>(hi - lo));
    }
    src = &current;
  }
  if (*src != FSnapshot) {
    FModifyCounter.fetch_add(1);
    FSnapshot = *src;
  }
  // A write that came after the check is left for the next pass.
  if (!checked || FWriteMark.load() == writeMark)
    FWritten.store(0);
  uint8_t p = FPending.load();
  // The compare-exchange loop takes one off FPending without ever going below zero, even while
  // other threads change it: 2 becomes 1, and 0 stays 0.
  while (p > 0 && !FPending.compare_exchange_weak(p, static_cast<uint8_t>(p - 1))) {
  }
  // The kept comparison is spent, so a later Commit without a new check reads the image itself.
  FComparedValid = false;
}

void TMemBlock::Commit() {
  TMemory *m = Memory();
  std::vector<uint8_t> bytes;
  bool checked = false;
  uint32_t mark = 0;
  if (m) {
    std::lock_guard<std::mutex> g(m->FImageLock);
    // Bytes kept from the last check are used when still valid; otherwise CommitBytes reads the
    // current image.
    if (FComparedValid) {
      bytes = FCompared;
      checked = true;
      mark = FComparedWriteMark;
    }
  }
  CommitBytes(bytes, checked, mark);
}

uint16_t TMemBlock::GetWordCount() const {
  int64_t n = static_cast<int64_t>(AddresEnd()) - AddresBegin() + 1;
  TMemory *m = Memory();
  // The number of 16-bit words the block spans: half the item count for byte items, rounded down,
  // the count itself for word items and twice it for any other type; byte items 0..9 give 5.
  switch (m ? m->ItemType() : memWord) {
  case memByte:
    return static_cast<uint16_t>(n / 2);
  case memWord:
    return static_cast<uint16_t>(n);
  default:
    return static_cast<uint16_t>(2 * n);
  }
}

uint16_t TMemBlock::GetWordAddress() const {
  int64_t b = AddresBegin();
  TMemory *m = Memory();
  // The start address in 16-bit words, by the same rule: byte address 7 gives word 3, and a 4-byte
  // item at address 5 gives word 10.
  switch (m ? m->ItemType() : memWord) {
  case memByte:
    return static_cast<uint16_t>(b / 2);
  case memWord:
    return static_cast<uint16_t>(b);
  default:
    return static_cast<uint16_t>(2 * b);
  }
}

// ------------------------------------------------------------------ TMemory

bool TMemory::TReportLimit::Take(int &suppressed) {
  std::lock_guard<std::mutex> g(Lock);
  int64_t now = GetTickMs();
  // At most one report per 1000 ms; a call inside that window only counts itself as suppressed.
  // E.g. calls at 0, 300, 600 and 1200 ms: the first passes with 0, the next two are held back,
  // and the last passes with suppressed 2.
  if (Any && now - LastMs < 1000) {
    ++Suppressed;
    return false;
  }
  Any = true;
  LastMs = now;
  suppressed = Suppressed;
  Suppressed = 0;
  return true;
}

TMemory::TMemory(TMemTypeSet memType, TMemItemType itemType, int size, int blockSize,
                 TByteOrder byteOrder)
    : TCollection(&TMemBlock::staticMetaObject, TCollection::FactoryOf<TMemBlock>()),
      FSymbols(std::make_unique<TSymbolStrings>()),
      FWriteBuffer(std::make_unique<TWriteBuffer>(TMemWriteRecord::Size, WriteRecordCapacity)) {
  SetItemType(itemType);
  SetMemType(memType);
  SetBlockSize(blockSize);
  // Any byte order other than big-endian is stored as little-endian.
  FByteOrder.store(byteOrder == BO_BigEndian ? BO_BigEndian : BO_LittleEndian);
  // The first block, 0..size-1, is added only after item type, memory type and block size are set,
  // so it is clamped and the image sized by the final values.
  TMemBlock *block = AddBlock();
  block->SetAddresBegin(0);
  block->SetAddresEnd(size - 1);
  Resize();
}

TMemory *TMemory::CreateLittleEndian(TMemTypeSet memType, TMemItemType itemType, int size,
                                     int blockSize) {
  return new TMemory(memType, itemType, size, blockSize, BO_LittleEndian);
}

TMemory::~TMemory() {
  // Blocks first: their items may still look at the image while told.
  FDestroying = true;
  Clear();
  FWriteBuffer.reset();
  FSymbols.reset();
  std::lock_guard<std::mutex> g(FImageLock);
  std::vector<uint8_t>().swap(FImage);
}

int TMemory::Size() const {
  // Items, not bytes: a 64-byte image of word items has Size 32.
  return ByteSize() / MemItemWidth(ItemType());
}

int64_t TMemory::ImageBytesFor(int64_t high, int64_t blockSize, TMemItemType type) const {
  if (Count() == 0 || blockSize <= 0)
    return 0;
  // The highest address is rounded up to a whole block: high 40 and block size 32 give (40 / 32 +
  // 1) * 32 = 64 items, or 128 bytes for word items; no blocks or a non-positive block size give
  // 0.
  int64_t items = (high / blockSize + 1) * blockSize;
  return std::max<int64_t>(items, 0) * MemItemWidth(type);
}

void TMemory::CheckLayoutLimit(int64_t high, int64_t blockSize, TMemItemType type) const {
  int64_t bytes = ImageBytesFor(high, blockSize, type);
  // SetRange, SetItemType, SetBlockSize and Resize call this before storing anything, so a refused
  // layout throws and leaves the memory as it was.
  if (bytes > kMaxMemoryImageBytes)
    throw EScadaError(Format("TMemory: an image of %d bytes is above the limit of %d bytes", bytes,
                             kMaxMemoryImageBytes));
}

void TMemory::SetItemType(TMemItemType value) {
  // A type outside memByte..memFloat or equal to the current one is ignored.
  if (value < memByte || value > memFloat || value == ItemType())
    return;
  CheckLayoutLimit(AddresHigh(), BlockSize(), value);
  FItemType.store(value);
  Update(nullptr);
}

void TMemory::SetMemType(TMemTypeSet value) {
  // Only the five low bits are kept, and an unchanged set does nothing.
  int bits = value.toInt() & 0x1F;
  if (bits == FMemType.load())
    return;
  FMemType.store(bits);
  Update(nullptr);
}

void TMemory::SetBlockSize(int value) {
  // A non-positive block size is ignored.
  if (value <= 0 || value == BlockSize())
    return;
  CheckLayoutLimit(AddresHigh(), value, ItemType());
  FBlockSize.store(value);
  Update(nullptr);
}

void TMemory::SetAllocateBlocks(TAllocateBlocksMode value) {
  if (value != AB_DisableAllocate && value != AB_AllocateBlocks)
    return;
  // The new mode is stored even while the tree loads; tags reclaim their addresses only on a
  // switch to AB_AllocateBlocks outside tree loading on a memory that has an owner device.
  if (FAllocateBlocks.exchange(value) == value)
    return;
  if (value != AB_AllocateBlocks || TreeLoading())
    return;
  THWItem *owner = OwnerDevice();
  if (!owner)
    return;
  if (THWItem *tags = owner->GetRoot()->GetTagsRoot())
    ReallocTagAddresses(tags, this);
}

void TMemory::Update(TCollectionItem *) {
  // Any change of a block or property reshapes the image, then raises OnChange; nothing happens
  // while the memory is destroyed.
  if (FDestroying)
    return;
  Resize();
  DoChange();
}

void TMemory::DoChange() {
  if (OnChange)
    OnChange(this);
}

void TMemory::Resize() {
  if (FDestroying)
    return;
  TMemoryUpdate update(*this);
  const int n = Count();
  int64_t low = 0, high = 0;
  // The image runs from byte 0 to the highest block end rounded up to a whole block, and low is
  // only recorded: blocks 0..7 and 40..50 with block size 32 and word items give 64 items, 128
  // bytes.
  for (int i = 0; i < n; ++i) {
    const TMemBlock *b = GetBlock(i);
    if (i == 0 || b->AddresBegin() < low)
      low = b->AddresBegin();
    if (i == 0 || b->AddresEnd() > high)
      high = b->AddresEnd();
  }
  if (high < low)
    high = low;
  const int64_t bytes = ImageBytesFor(high, BlockSize(), ItemType());
  // The check comes before the lock is taken, so a layout over the limit throws with the image
  // untouched.
  CheckLayoutLimit(high, BlockSize(), ItemType());
  std::lock_guard<std::mutex> g(FImageLock);
  // Old bytes stay up to the smaller size; new ones are zero.
  if (static_cast<int64_t>(FImage.size()) != bytes)
    FImage.resize(static_cast<size_t>(bytes), 0);
  FByteSize.store(static_cast<int>(bytes));
  FAddresLow.store(static_cast<int>(low));
  FAddresHigh.store(static_cast<int>(high));
  // Each block refits its snapshot to its length under the same lock as the resize.
  for (int i = 0; i < n; ++i)
    GetBlock(i)->RepointLocked();
}

TMemBlock *TMemory::FindBlock(int address) const {
  // The first block in collection order whose range holds the address; with overlapping blocks the
  // earlier one answers, and null means no block holds it.
  for (int i = 0; i < Count(); ++i) {
    TMemBlock *b = GetBlock(i);
    if (b->AddresBegin() <= address && address <= b->AddresEnd())
      return b;
  }
  return nullptr;
}

TMemBlock *TMemory::GetBlock(int index) const {
  return static_cast<TMemBlock *>(Items(index));
}

TMemBlock *TMemory::AddBlock() {
  return static_cast<TMemBlock *>(Add());
}

void TMemory::SortBlocks() {
  if (tSortingBlocks)
    return;
  tSortingBlocks = true;
  struct TReset {
    ~TReset() { tSortingBlocks = false; }
  } reset;
  // Bubble sort by start address: each block found before a later-starting one moves one place
  // down with SetIndex, until a full pass moves nothing.
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int i = 1; i < Count(); ++i)
      if (GetBlock(i)->AddresBegin() < GetBlock(i - 1)->AddresBegin()) {
        GetBlock(i)->SetIndex(i - 1);
        exchanged = true;
      }
  }
}

std::string TMemory::GetNamePath() const {
  return ClassNameOf(this);
}

std::string TMemory::DeviceName() const {
  THWItem *owner = OwnerDevice();
  return owner ? owner->GetName() : std::string();
}

void TMemory::SendToMain(uint32_t msg, const std::string &text) const {
  SendToMainWindow(msg, TextParam(text.c_str()), 0);
}

void TMemory::AllocateAddress(int address, TDataTypes dataType) {
  // Works only in AB_AllocateBlocks mode and for non-negative addresses; a block already holding
  // address through last leaves everything unchanged.
  if (address < 0 || AllocateBlocks() != AB_AllocateBlocks)
    return;
  const int w = MemItemWidth(ItemType());
  // Items the value needs beyond the first: word items and a 4-byte type give q = 4 / 2 - 1 = 1,
  // so address 10 needs 10..11; items wider than the type give 0.
  int64_t q = DataTypeAllocWidth(dataType) / w;
  if (q > 0)
    --q;
  const int last = static_cast<int>(std::min<int64_t>(address + q, INT32_MAX));
  if (TMemBlock *b = FindBlock(address); b && b->AddresEnd() >= last)
    return;
  // The block-size window holding the address: with block size 32, address 70 lies in window 2,
  // addresses 64..95; only a block lying wholly inside that window is widened.
  const int window = address / BlockSize();
  for (int i = 0; i < Count(); ++i) {
    TMemBlock *b = GetBlock(i);
    if (b->AddresBegin() / BlockSize() == window && b->AddresEnd() / BlockSize() == window) {
      if (address < b->AddresBegin())
        b->SetAddresBegin(address);
      if (last > b->AddresEnd())
        b->SetAddresEnd(last);
      SendToMain(WM_LOG_INFO, Format("%s.Memory, Addr=%d Block[%d,%d]", DeviceName(), address,
                                     b->AddresBegin(), b->AddresEnd()));
      return;
    }
  }
  // No block lies in the window: the miss is logged as an error and a new block just for the value
  // is added.
  SendToMain(WM_LOG_ERROR, Format("%s.Memory, Addr=%d, MemBlock не найден", DeviceName(), address));
  TMemBlock *b = AddBlock();
  b->SetAddresBegin(address);
  b->SetAddresEnd(last);
  SendToMain(WM_LOG_INFO, Format("%s.Memory, Addr=%d добавлен MemBlock[%d,%d]", DeviceName(),
                                 address, b->AddresBegin(), b->AddresEnd()));
}

// ---- change tracking

void TMemory::BeginUpdate() {
  FUpdateDepth.fetch_add(1);
}

void TMemory::EndUpdate() {
  // Only the outermost EndUpdate acts, and only when a change was recorded and the memory has an
  // owner device.
  if (FUpdateDepth.fetch_sub(1) - 1 != 0)
    return;
  if (FChanged.load() == 0 || !OwnerDevice())
    return;
  try {
    NotifyChanges();
  } catch (...) {
    // Errors from notifying are logged, not passed on, so a writer's EndUpdate never throws
    // because of a tag.
    WriteLog("TMemory.EndUpdate: " + ExceptionMessage(std::current_exception()));
  }
}

void TMemory::NotifyChanges() {
  std::vector<uint8_t> compared;
  for (int i = 0; i < Count(); ++i) {
    TMemBlock *block = GetBlock(i);
    uint32_t mark = 0;
    if (!block->CheckChanges(compared, mark))
      continue;
    try {
      // Tags of each changed block are updated through SyncCallMethod; its errors are logged at
      // most once a second, with the count held back.
      SyncCallMethod([block] { NotifyBlockTags(block); });
    } catch (...) {
      int held = 0;
      if (FUpdateErrorReport.Take(held))
        WriteLog(Format("TMemory.NotifyChanges %s: %s", DeviceName(),
                        ExceptionMessage(std::current_exception())) +
                 (held ? Format(" (ще %d)", held) : std::string()));
    }
    // The compared bytes are committed even after a failed notification, so the same change is not
    // reported again.
    block->CommitBytes(compared, true, mark);
  }
}

void TMemory::InvalidateBlocks() {
  // A block no longer counted as notified reports a change at its next check, whatever its bytes.
  for (int i = 0; i < Count(); ++i)
    GetBlock(i)->SetNotified(false);
}

void TMemory::SetQuality(TTagQualities value) {
  // Out-of-range values are ignored and an unchanged quality does nothing; a change marks the
  // memory changed, and a change to good also makes every block report a change at its next check.
  if (value < Q_UNCERTAIN || value > Q_GOOD)
    return;
  uint8_t old = FMemQuality.exchange(static_cast<uint8_t>(value));
  if (old == value)
    return;
  FChanged.store(1);
  if (value == Q_GOOD)
    InvalidateBlocks();
}

void TMemory::ResetChanges() {
  // Every block commits its current or last-checked bytes as its snapshot and the changed flag is
  // cleared, so changes made so far are never reported.
  TMemoryUpdate update(*this);
  for (int i = 0; i < Count(); ++i)
    GetBlock(i)->Commit();
  FChanged.store(0);
}

// ---- data

void TMemory::ReadData(int64_t offset, int count, void *buffer) const {
  if (count <= 0 || !buffer)
    return;
  uint8_t *dst = static_cast<uint8_t *>(buffer);
  std::memset(dst, 0, static_cast<size_t>(count));
  std::lock_guard<std::mutex> g(FImageLock);
  int64_t lo = std::max<int64_t>(offset, 0);
  // The buffer is zeroed first and only the part inside the image is copied: offset -2 and count 6
  // on a 10-byte image copy image bytes 0..3 into buffer bytes 2..5.
  int64_t hi = std::min<int64_t>(offset + count, static_cast<int64_t>(FImage.size()));
  if (lo < hi)
    std::memcpy(dst + (lo - offset), FImage.data() + lo, static_cast<size_t>(hi - lo));
}

void TMemory::WriteData(int64_t offset, int count, const void *buffer) {
  if (count <= 0 || !buffer)
    return;
  TMemoryUpdate update(*this);
  std::lock_guard<std::mutex> g(FImageLock);
  int64_t lo = std::max<int64_t>(offset, 0);
  int64_t hi = std::min<int64_t>(offset + count, static_cast<int64_t>(FImage.size()));
  if (lo >= hi)
    return;
  const uint8_t *src = static_cast<const uint8_t *>(buffer) + (lo - offset);
  const size_t n = static_cast<size_t>(hi - lo);
  // The write is clipped like ReadData; bytes equal to the image change nothing and mark no block
  // written.
  if (std::memcmp(FImage.data() + lo, src, n) == 0)
    return;
  FChanged.store(1);
  // Blocks whose first byte is at or after the offset and whose last item
  // starts at or before offset + count.
  for (int i = 0; i < Count(); ++i) {
    TMemBlock *b = GetBlock(i);
    if (ItemOffset(b->AddresBegin()) >= offset && ItemOffset(b->AddresEnd()) <= offset + count)
      b->SetWritten();
  }
  // The bytes are copied after the blocks are marked, all under the image lock.
  std::memcpy(FImage.data() + lo, src, n);
}

int64_t TMemory::AccessOffsetLocked(int index, int width) const {
  int64_t offset;
  if (width == 1)
    offset = index;
  else if (width == 8)
    offset = static_cast<int64_t>(index) * 8;
  else
    offset = ByteOrder() == BO_BigEndian ? index : static_cast<int64_t>(index) * width;
  // E.g. a little-endian GetDWord(2) reads bytes 8..11 and a big-endian one bytes 2..5; on a
  // 10-byte image the former answers -1.
  if (offset < 0 || offset + width > static_cast<int64_t>(FImage.size()))
    return -1;
  return offset;
}

uint32_t TMemory::LoadLocked(int64_t offset, int width) const {
  const uint8_t *p = FImage.data() + offset;
  uint32_t v = 0;
  // Big-endian takes the first byte as the most significant: bytes 0x12, 0x34 read as 0x1234, and
  // as 0x3412 in a little-endian memory.
  if (ByteOrder() == BO_BigEndian) {
    for (int i = 0; i < width; ++i)
      v = v << 8 | p[i];
  } else {
    for (int i = width - 1; i >= 0; --i)
      v = v << 8 | p[i];
  }
  return v;
}

void TMemory::EncodeLocked(int64_t offset, int width, uint32_t value) {
  uint8_t *p = FImage.data() + offset;
  for (int i = 0; i < width; ++i) {
    int shift = ByteOrder() == BO_BigEndian ? 8 * (width - 1 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(value >> shift);
  }
}

void TMemory::StoreLocked(int64_t offset, int width, uint32_t value) {
  // The memory is marked changed only when the stored value differs, but the bytes are written
  // either way.
  if (LoadLocked(offset, width) != value)
    FChanged.store(1);
  EncodeLocked(offset, width, value);
}

uint8_t TMemory::GetByte(int index) const {
  std::lock_guard<std::mutex> g(FImageLock);
  int64_t off = AccessOffsetLocked(index, 1);
  return off < 0 ? 0 : FImage[static_cast<size_t>(off)];
}

uint16_t TMemory::GetWord(int index) const {
  std::lock_guard<std::mutex> g(FImageLock);
  int64_t off = AccessOffsetLocked(index, 2);
  return off < 0 ? 0 : static_cast<uint16_t>(LoadLocked(off, 2));
}

uint32_t TMemory::GetDWord(int index) const {
  std::lock_guard<std::mutex> g(FImageLock);
  int64_t off = AccessOffsetLocked(index, 4);
  return off < 0 ? 0 : LoadLocked(off, 4);
}

float TMemory::GetFloat(int index) const {
  // An index whose value is not wholly inside the image gives bits 0, so 0.0f.
  uint32_t bits = GetDWord(index);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void TMemory::SetByte(int index, uint8_t value) {
  // The index is checked against Size, the item count, before AccessOffsetLocked checks that the
  // value fits inside the image.
  if (index < 0 || index >= Size())
    return;
  TMemoryUpdate update(*this);
  std::lock_guard<std::mutex> g(FImageLock);
  if (int64_t off = AccessOffsetLocked(index, 1); off >= 0)
    StoreLocked(off, 1, value);
}

void TMemory::SetWord(int index, uint16_t value) {
  if (index < 0 || index >= Size())
    return;
  TMemoryUpdate update(*this);
  std::lock_guard<std::mutex> g(FImageLock);
  if (int64_t off = AccessOffsetLocked(index, 2); off >= 0)
    StoreLocked(off, 2, value);
}

void TMemory::SetDWord(int index, uint32_t value) {
  if (index < 0 || index >= Size())
    return;
  TMemoryUpdate update(*this);
  std::lock_guard<std::mutex> g(FImageLock);
  if (int64_t off = AccessOffsetLocked(index, 4); off >= 0)
    StoreLocked(off, 4, value);
}

void TMemory::SetFloat(int index, float value) {
  if (index < 0 || index >= Size())
    return;
  TMemoryUpdate update(*this);
  std::lock_guard<std::mutex> g(FImageLock);
  SetFloatLocked(index, value);
}

void TMemory::SetFloatLocked(int index, float value) {
  int64_t off = AccessOffsetLocked(index, 4);
  if (off < 0)
    return;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (ByteOrder() == BO_BigEndian) {
    StoreLocked(off, 4, bits); // compared byte by byte
    return;
  }
  // Compared as numbers: -0 equals 0, a NaN never equals itself.
  uint32_t oldBits = LoadLocked(off, 4);
  float old;
  std::memcpy(&old, &oldBits, sizeof old);
  if (!(old == value))
    FChanged.store(1);
  EncodeLocked(off, 4, bits);
}

void TMemory::SetDouble(int index, double value) {
  if (index < 0 || index >= Size())
    return;
  TMemoryUpdate update(*this);
  std::lock_guard<std::mutex> g(FImageLock);
  int64_t off = AccessOffsetLocked(index, 8);
  if (off < 0)
    return;
  // The new bytes are reversed for a big-endian memory and the old bytes reversed back, so the
  // change test compares numbers as SetFloatLocked does: -0 equals 0, and a NaN always counts as a
  // change.
  uint8_t b[8];
  std::memcpy(b, &value, 8);
  if (ByteOrder() == BO_BigEndian)
    std::reverse(b, b + 8);
  uint8_t oldBytes[8];
  std::memcpy(oldBytes, FImage.data() + off, 8);
  if (ByteOrder() == BO_BigEndian)
    std::reverse(oldBytes, oldBytes + 8);
  double old;
  std::memcpy(&old, oldBytes, 8);
  if (!(old == value))
    FChanged.store(1);
  std::memcpy(FImage.data() + off, b, 8);
}

void TMemory::MarkWrittenLocked(int address) {
  // Only the first block holding the address is marked written.
  if (TMemBlock *b = FindBlock(address))
    b->SetWritten();
}

void TMemory::PostWriteRecord(int16_t kind, int address, uint64_t value, int32_t mask) {
  // FPosted counts every post, even when records are not kept.
  FPosted.fetch_add(1);
  if (!FKeepRecords.load())
    return;
  TMemWriteRecord r;
  r.Kind = kind;
  r.Address = address;
  r.Value = value;
  r.Mask = mask;
  uint8_t bytes[TMemWriteRecord::Size];
  uint8_t dropped[TMemWriteRecord::Size];
  r.Encode(bytes);
  // A record pushed out of a full ring is reported by its own address, one refused on lock timeout
  // by the new address.
  switch (FWriteBuffer->Put(bytes, dropped)) {
  case wpOldestHandedBack:
    ReportDroppedRecord(TMemWriteRecord::Decode(dropped).Address);
    break;
  case wpNewDropped:
    ReportDroppedRecord(address);
    break;
  default:
    break;
  }
}

void TMemory::ReportDroppedRecord(int address) {
  // The driver never sends the lost value: let the next pass decode what it
  // reads back.
  if (TMemBlock *b = FindBlock(address))
    b->SetNotified(false);
  int held = 0;
  // At most one message a second; the number held back is added to the next one.
  if (!FDropReport.Take(held))
    return;
  std::string text = Format("%s.Memory, Addr=%d, запис втрачено", DeviceName(), address);
  if (held > 0)
    text += Format(" (ще %d)", held);
  WriteLog(text);
  SendToMain(WM_LOG_ERROR, text);
}

void TMemory::PostBit(int address, uint16_t value, int32_t mask) {
  {
    std::lock_guard<std::mutex> g(FImageLock);
    // The image is left as it is; only the block is marked written, and the bit's value travels in
    // the record alone.
    MarkWrittenLocked(address);
  }
  PostWriteRecord(wrkBit, address, value, mask);
}

void TMemory::PostByte(int address, uint8_t value, int32_t mask) {
  {
    TMemoryUpdate update(*this);
    std::lock_guard<std::mutex> g(FImageLock);
    int64_t off = AccessOffsetLocked(address, 1);
    uint32_t old = off < 0 ? 0 : LoadLocked(off, 1);
    uint32_t m = static_cast<uint32_t>(mask);
    // Bits set in mask come from value, the rest stay: old 0xF0, value 0x0F and mask 0x03 give
    // 0xF3; the record carries the unmerged value and mask.
    uint32_t item = ((old & ~m) | (value & m)) & 0xFF;
    if (off >= 0 && address < Size())
      StoreLocked(off, 1, item);
    MarkWrittenLocked(address);
  }
  PostWriteRecord(wrkByte, address, value, mask);
}

void TMemory::PostWord(int address, uint16_t value, int32_t mask) {
  {
    TMemoryUpdate update(*this);
    std::lock_guard<std::mutex> g(FImageLock);
    int64_t off = AccessOffsetLocked(address, 2);
    uint32_t old = off < 0 ? 0 : LoadLocked(off, 2);
    uint32_t m = static_cast<uint32_t>(mask);
    uint32_t item = ((old & ~m) | (value & m)) & 0xFFFF;
    // An address outside the image leaves the image alone, but the block is still marked and the
    // record still posted.
    if (off >= 0 && address < Size())
      StoreLocked(off, 2, item);
    MarkWrittenLocked(address);
  }
  PostWriteRecord(wrkWord, address, value, mask);
}

void TMemory::PostDWord(int address, uint32_t value, int32_t mask) {
  {
    TMemoryUpdate update(*this);
    std::lock_guard<std::mutex> g(FImageLock);
    int64_t off = AccessOffsetLocked(address, 4);
    uint32_t old = off < 0 ? 0 : LoadLocked(off, 4);
    uint32_t m = static_cast<uint32_t>(mask);
    uint32_t item = (old & ~m) | (value & m);
    if (off >= 0 && address < Size())
      StoreLocked(off, 4, item);
    MarkWrittenLocked(address);
  }
  PostWriteRecord(wrkDWord, address, value, mask);
}

void TMemory::PostFloat(int address, float value) {
  {
    TMemoryUpdate update(*this);
    std::lock_guard<std::mutex> g(FImageLock);
    if (address >= 0 && address < Size())
      SetFloatLocked(address, value);
    MarkWrittenLocked(address);
  }
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The record carries the float's bit pattern, with mask -1 covering every bit.
  PostWriteRecord(wrkFloat, address, bits, -1);
}

// ---- symbols

std::string TMemory::GetSymbol(int table, int address) const {
  int i = FSymbols->IndexOf(table, address);
  if (i < 0)
    return {};
  std::string symbol, comment;
  // An address with no entry answers an empty symbol; otherwise the text before the carriage
  // return.
  SplitSymbolEntry(FSymbols->Text(table, i), symbol, comment);
  return symbol;
}

std::string TMemory::GetComment(int table, int address) const {
  int i = FSymbols->IndexOf(table, address);
  if (i < 0)
    return {};
  std::string symbol, comment;
  SplitSymbolEntry(FSymbols->Text(table, i), symbol, comment);
  return comment;
}

void TMemory::SetSymbol(int table, int address, const std::string &symbol) {
  // The symbol is trimmed; a new address gets an entry holding just the symbol, and clearing both
  // symbol and comment deletes the entry.
  std::string s = Trim(symbol);
  int i = FSymbols->IndexOf(table, address);
  if (i < 0) {
    FSymbols->Add(table, address, s);
    return;
  }
  std::string oldSymbol, comment;
  SplitSymbolEntry(FSymbols->Text(table, i), oldSymbol, comment);
  if (s.empty() && comment.empty())
    FSymbols->Delete(table, i);
  else
    FSymbols->SetText(table, i, s + "\r" + comment);
}

void TMemory::SetComment(int table, int address, const std::string &comment) {
  int i = FSymbols->IndexOf(table, address);
  if (i < 0) {
    // The comment is stored untrimmed, and an entry made here starts with an empty symbol.
    FSymbols->Add(table, address, "\r" + comment);
    return;
  }
  std::string symbol, oldComment;
  SplitSymbolEntry(FSymbols->Text(table, i), symbol, oldComment);
  if (symbol.empty() && comment.empty())
    FSymbols->Delete(table, i);
  else
    FSymbols->SetText(table, i, symbol + "\r" + comment);
}

void TMemory::ClearSymbols() {
  FSymbols->Clear();
}

// ---- streams

void TMemory::SaveToStream(TStream *stream) {
  // Properties, one byte-order byte, the symbol tables, then the image with its quality: the order
  // in which CreateFromStream reads them back.
  WriteProperties(stream, this);
  WriteByte(stream, static_cast<uint8_t>(ByteOrder()));
  SaveSymbolsToStream(stream);
  SaveImageToStream(stream);
}

void TMemory::CreateFromStream(TStream *stream, TMemory *&memory) {
  auto fresh =
      std::make_unique<TMemory>(MakeMemTypeSet({MemoryObject}), memWord, 8, 8, BO_LittleEndian);
  // Everything is read into a fresh memory first; a throw frees that memory and leaves the
  // caller's memory as it was.
  ReadProperties(stream, fresh.get());
  uint8_t order = ReadU8(stream);
  // Byte-order values above BO_BigEndian are refused.
  if (order > BO_BigEndian)
    throw EReadError(Format("Memory stream holds an invalid byte order %d", order));
  fresh->LoadSymbolsFromStream(stream);
  fresh->LoadImageFromStream(stream);
  // The byte order is set last; the image bytes were copied raw, so they do not depend on it.
  fresh->FByteOrder.store(order);
  // Only once the whole stream has been read is the old memory deleted and replaced.
  delete memory;
  memory = fresh.release();
}

void TMemory::Clone(TMemory *&copy) {
  // Copies through a memory stream; CreateFromStream deletes whatever copy held before.
  TMemoryStream stream;
  SaveToStream(&stream);
  stream.SetPosition(0);
  CreateFromStream(&stream, copy);
}

void TMemory::CopyDataTo(TMemory *other) const {
  if (!other || other == this)
    return;
  // Only the bytes both images have are copied, through WriteData so the target marks its changes;
  // then the quality is handed over.
  int n = std::min(ByteSize(), other->ByteSize());
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(n, 0)));
  ReadData(0, n, bytes.data());
  other->WriteData(0, n, bytes.data());
  other->SetQuality(MemQuality());
}

void TMemory::SaveSymbolsToStream(TStream *stream) const {
  FSymbols->SaveToStream(stream);
}

void TMemory::LoadSymbolsFromStream(TStream *stream) {
  FSymbols->LoadFromStream(stream);
}

void TMemory::SaveImageToStream(TStream *stream) const {
  std::string out;
  {
    std::lock_guard<std::mutex> g(FImageLock);
    // An int32 byte count, the image bytes, then the quality as an int32.
    PutLE(out, static_cast<int32_t>(FImage.size()));
    out.append(reinterpret_cast<const char *>(FImage.data()), FImage.size());
  }
  PutLE(out, static_cast<int32_t>(MemQuality()));
  Emit(stream, out);
}

void TMemory::LoadImageFromStream(TStream *stream) {
  TMemoryUpdate update(*this);
  int32_t n = ReadI32(stream);
  if (n < 0 || n > kMaxMemoryImageBytes)
    throw EReadError(Format("Memory image of %d bytes refused", n));
  // An image larger than this memory's own is read up to its size and the rest skipped; a smaller
  // one overwrites only its length. E.g. 128 stream bytes into a 64-byte image: 64 written, 64
  // skipped.
  int own = std::min(n, ByteSize());
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(own, 0)));
  ReadExact(stream, bytes.data(), own);
  WriteData(0, own, bytes.data());
  Skip(stream, n - own);
  SetQuality(CheckedQuality(ReadI32(stream)));
}

void TMemory::SendChanges(TStream *stream) {
  const int n = Count();
  // The limits keep a block marker in one byte and a block length in 16 bits; both are checked
  // before anything is written.
  if (n > 255)
    throw EScadaError(
        Format("TMemory.SendChanges: %d blocks, a change stream carries at most 255", n));
  for (int i = 0; i < n; ++i)
    if (GetBlock(i)->DataLength() > 65535)
      throw EScadaError(Format("TMemory.SendChanges: block %d is %d bytes long, at most 65535", i,
                               GetBlock(i)->DataLength()));
  std::string out;
  // The memory's quality, then per block either 0 for no change or its index + 1, a uint16 length,
  // the block's bytes and its quality.
  out.push_back(static_cast<char>(MemQuality()));
  std::vector<uint8_t> compared;
  for (int i = 0; i < n; ++i) {
    TMemBlock *block = GetBlock(i);
    uint32_t mark = 0;
    bool changed = block->CheckChanges(compared, mark);
    block->KeepCompared(compared, mark); // ResetChanges commits what was sent
    if (!changed) {
      out.push_back(0);
      continue;
    }
    out.push_back(static_cast<char>(i + 1));
    PutLE(out, static_cast<uint16_t>(compared.size()));
    out.append(reinterpret_cast<const char *>(compared.data()), compared.size());
    out.push_back(static_cast<char>(block->Quality()));
  }
  Emit(stream, out);
}

void TMemory::ReceiveChanges(TStream *stream) {
  const TTagQualities q = CheckedQuality(ReadU8(stream));
  const int n = Count();
  bool any = false;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) {
    // Exactly Count() markers are read, so the sender's block count has to match this memory's.
    uint8_t marker = ReadU8(stream);
    if (marker == 0)
      continue;
    TMemoryUpdate update(*this);
    if (marker - 1 >= Count())
      throw EScadaError(Format("TMemory.ReceiveChanges: block %d of the stream is beyond the %d "
                               "blocks of the memory",
                               marker - 1, Count()));
    TMemBlock *block = GetBlock(marker - 1);
    uint16_t len = ReadU16(stream);
    bytes.resize(len);
    ReadExact(stream, bytes.data(), len);
    // Bytes beyond the block's own length are dropped: 20 received for a 16-byte block write 16.
    WriteData(block->DataOffset(), std::min<int>(len, block->DataLength()), bytes.data());
    TTagQualities bq = CheckedQuality(ReadU8(stream));
    block->SetQuality(bq);
    // A good block arriving while the memory is not yet good makes that block report a change at
    // its next check.
    if (MemQuality() != Q_GOOD && bq == Q_GOOD)
      block->SetNotified(false);
    SetQuality(q);
    any = true;
  }
  // The memory quality is set after each block sent, or once here when no block was sent.
  if (!any) {
    TMemoryUpdate update(*this);
    SetQuality(q);
  }
}
