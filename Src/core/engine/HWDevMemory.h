// A device's memory image: TMemory (the byte image of the device's registers,
// divided into address blocks TMemBlock that drivers poll as units), its
// symbol tables (TSymbolStrings), the operator write queue (TWriteBuffer),
// and the enumerations that memories and tags share. Drivers write the image
// from their worker threads, operators through the Post writes in the GUI
// thread, the station client from its own thread; changed blocks have their
// items re-read in the GUI thread.
//
// Threads: every image read and write takes the memory's own lock for the
// few bytes it touches (never across a callback or a marshalled call), so a
// multi-byte value is never seen half written. Block flags are atomics. The
// block layout (adding, deleting, moving and re-ranging blocks) is changed in
// the GUI thread while no other thread runs the layout-walking operations;
// the collection of blocks itself is not locked.
#pragma once

#include "items/HWDevices.h"
#include "rtl/Classes.h"
#include "rtl/Collections.h"

#include <QFlags>
#include <QObject>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class TMemory;
class TMemBlock;

// ---------------------------------------------------------- enumerations
// The ordinals are what streams and records carry.
namespace ScadaEnums {
Q_NAMESPACE

// Item width 1, 2, 4 and 4 bytes.
enum TMemItemType { memByte, memWord, memDword, memFloat };
Q_ENUM_NS(TMemItemType)

enum TByteOrder { BO_LittleEndian, BO_BigEndian };
Q_ENUM_NS(TByteOrder)

// A stored classification of a memory; TMemTypeSet holds several.
enum TMemType { MemoryObject, SystemObject, Constants, PredefinedFB, IO };
Q_ENUM_NS(TMemType)

enum TAllocateBlocksMode { AB_DisableAllocate, AB_AllocateBlocks };
Q_ENUM_NS(TAllocateBlocksMode)

enum TTagQualities { Q_UNCERTAIN, Q_BAD, Q_GOOD };
Q_ENUM_NS(TTagQualities)

// The type of a tag's raw or engineering value.
enum TDataTypes {
  DtBit,
  DtChar,
  DtByte,
  DtSmallInt,
  DtWord,
  DtLongInt,
  DtDWord,
  DtFloat,
  DtDouble,
  DtString,
  DtWordSwapBytes,
  DtDWordSwapWords,
  DtDateTime,
  DtDateTimeBCD,
  DtSmallIntSwapBytes,
  DtLongIntSwapWords,
  DtFloatSwapWords
};
Q_ENUM_NS(TDataTypes)

} // namespace ScadaEnums

// The set form of TMemType: member n is bit n (the published-property rule
// for sets), with the members' names.
namespace ScadaSets {
Q_NAMESPACE
enum TMemTypeMember {
  MemoryObject = 1 << ScadaEnums::MemoryObject,
  SystemObject = 1 << ScadaEnums::SystemObject,
  Constants = 1 << ScadaEnums::Constants,
  PredefinedFB = 1 << ScadaEnums::PredefinedFB,
  IO = 1 << ScadaEnums::IO
};
Q_DECLARE_FLAGS(TMemTypeSet, TMemTypeMember)
Q_FLAG_NS(TMemTypeSet)
} // namespace ScadaSets
Q_DECLARE_OPERATORS_FOR_FLAGS(ScadaSets::TMemTypeSet)

using TMemItemType = ScadaEnums::TMemItemType;
using TByteOrder = ScadaEnums::TByteOrder;
using TMemType = ScadaEnums::TMemType;
using TAllocateBlocksMode = ScadaEnums::TAllocateBlocksMode;
using TTagQualities = ScadaEnums::TTagQualities;
using TDataTypes = ScadaEnums::TDataTypes;
using TMemTypeSet = ScadaSets::TMemTypeSet;
using enum ScadaEnums::TMemItemType;
using enum ScadaEnums::TByteOrder;
using enum ScadaEnums::TMemType;
using enum ScadaEnums::TAllocateBlocksMode;
using enum ScadaEnums::TTagQualities;
using enum ScadaEnums::TDataTypes;

TMemTypeSet MakeMemTypeSet(std::initializer_list<TMemType> members);
bool MemTypeSetHas(TMemTypeSet set, TMemType member);

// Item width in bytes: 1, 2, 4, 4.
int MemItemWidth(TMemItemType type);
// The bytes a tag value of this data type occupies when blocks are allocated
// for it: 1, 2, 4 or 8.
int DataTypeAllocWidth(TDataTypes type);

// The largest image a memory holds (layout changes and streams beyond it are
// refused with EScadaError / EReadError).
constexpr int64_t kMaxMemoryImageBytes = 16 * 1024 * 1024;

// --------------------------------------------------------------- tag seam
// What the memory needs from an item bound to it (tags implement this): the
// device it reads from, and "set your address again", which runs the
// item's address setter and with it TMemory::AllocateAddress.
class TMemoryBoundItem {
public:
  virtual THWItem *SourceDevice() const = 0;
  virtual void ReassignAddres() = 0;

protected:
  ~TMemoryBoundItem() = default;
};

// Walks item and its subtree depth first in child order and has every bound
// item whose source device is memory's owner device set its address again.
// Nothing for a memory without an owner device.
void ReallocTagAddresses(THWItem *item, TMemory *memory);

// Runs update() of every enabled item attached to block, in list order; an
// exception ends the walk and reaches the caller.
void NotifyBlockTags(TMemBlock *block);

// ------------------------------------------------------------ TWriteBuffer
// What Put lost.
enum TWritePutResult {
  wpStored,           // nothing lost
  wpOldestDropped,    // the ring was full: its oldest record is gone
  wpOldestHandedBack, // the same, and the oldest record was copied to the caller
  wpNewDropped,       // the lock was not obtained: the new record is gone
};

// A ring of fixed-size records with a re-entrant lock. Put and Get take the
// lock with the bounded TryLock, so neither waits much longer than 200 ms;
// Peek and Clear wait for it. The ring holds Capacity - 1 records at most.
class TWriteBuffer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(int AvailableBytes READ GetCount)
  Q_PROPERTY(int WritePtr READ WritePtr)
  Q_PROPERTY(int WriteCount READ WriteCount)
  Q_PROPERTY(int ReadPtr READ ReadPtr)

public:
  TWriteBuffer(int recordSize, int capacity);
  ~TWriteBuffer() override;

  int RecordSize() const { return FRecordSize; }
  int Capacity() const { return FCapacity; }

  // Appends one record (RecordSize bytes). When the ring becomes full its
  // oldest record is dropped; with dropped given, that record is copied
  // there first.
  TWritePutResult Put(const void *record, void *dropped = nullptr);
  // Copies the oldest record out and removes it; the number of records
  // queued before the call (0: nothing taken, also when the lock was not
  // obtained).
  int Get(void *buffer);
  // Copies the oldest record without removing it (waits for the lock); the
  // number of records queued.
  int Peek(void *buffer);
  int GetCount() const { return FWriteCount.load(std::memory_order_relaxed); }
  int GetAvailableBytes() const { return GetCount(); }
  void Clear(); // waits for the lock

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // One attempt, then up to 200 more with a 1 ms pause after each failure;
  // logs "TWriteBuffer.TryLock timeout" with the call stack when all fail.
  bool TryLock();

  int WritePtr() const { return FWritePtr.load(std::memory_order_relaxed); }
  int ReadPtr() const { return FReadPtr.load(std::memory_order_relaxed); }
  int WriteCount() const { return GetCount(); }

private:
  std::vector<uint8_t> FBuffer;
  const int FRecordSize;
  const int FCapacity;
  const int FTotalSize;
  std::atomic<int> FWritePtr{0};
  std::atomic<int> FReadPtr{0};
  std::atomic<int> FWriteCount{0};
  std::recursive_mutex FLock;
};

// The 18-byte write record of a device memory (little-endian): kind as a
// variant type code (11 bit, 17 byte, 2 signed 16-bit, 3 signed 32-bit,
// 4 single, and from other writers 5 double, 18 unsigned 16-bit, 19 unsigned
// 32-bit), the item address, 8 value bytes (integers zero-extended to 32
// bits in the first 4, a single's bits in the first 4, a double in all 8)
// and the mask (-1 for a single).
struct TMemWriteRecord {
  static constexpr int Size = 18;
  int16_t Kind = 0;
  int32_t Address = 0;
  uint64_t Value = 0;
  int32_t Mask = 0;

  void Encode(uint8_t *out) const;
  static TMemWriteRecord Decode(const uint8_t *in);
  std::array<uint8_t, Size> Bytes() const;
};

// Write-record kinds of the Post writes and of other writers.
enum : int16_t {
  wrkWord = 2,
  wrkDWord = 3,
  wrkFloat = 4,
  wrkDouble = 5,
  wrkBit = 11,
  wrkByte = 17,
  wrkUWord = 18,
  wrkUDWord = 19,
};

// ---------------------------------------------------------- TSymbolStrings
// Four tables of symbols and comments, one per TMemItemType value; an entry
// is the symbol, a carriage return and the comment, with its address.
// Unsorted; lookup by address, first match.
class TSymbolStrings {
public:
  struct TEntry {
    int32_t Address = 0;
    std::string Text;
  };
  static constexpr int TableCount = 4;

  TSymbolStrings() = default;
  TSymbolStrings(const TSymbolStrings &) = delete;
  TSymbolStrings &operator=(const TSymbolStrings &) = delete;

  // Index of the first entry of table with that address, -1 when none (or
  // for a table outside 0..3).
  int IndexOf(int table, int32_t address) const;
  std::vector<TEntry> Entries(int table) const;
  int Count(int table) const;
  std::string Text(int table, int index) const;
  void Add(int table, int32_t address, const std::string &text);
  void SetText(int table, int index, const std::string &text);
  void Delete(int table, int index);
  void Clear();

  // Per table: count (int32), then count times address (int32) and text.
  void SaveToStream(TStream *stream) const;
  // A count above 0 empties the table first; 0 leaves it as it was. A
  // negative count or a cut stream raises EReadError.
  void LoadFromStream(TStream *stream);

private:
  mutable std::mutex FLock;
  std::vector<TEntry> FTables[TableCount];
};

// The symbol part of an entry (before the first CR) and its comment (at most
// 255 characters after it); an entry without CR is all symbol.
void SplitSymbolEntry(const std::string &text, std::string &symbol, std::string &comment);

// ---------------------------------------------------------------- TMemBlock
// One address block: items AddresBegin..AddresEnd (inclusive) that a driver
// polls as a unit, never more than the memory's BlockSize items long. Tags
// attach to it (the block does not own them) and are told, last first, when
// it goes away (Notify with the block and IN_BLOCK_GONE).
class TMemBlock : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(int AddresBegin READ AddresBegin WRITE SetAddresBegin)
  Q_PROPERTY(int AddresEnd READ AddresEnd WRITE SetAddresEnd)
  Q_PROPERTY(int Priority READ Priority WRITE SetPriority)
  Q_PROPERTY(int RefCount READ RefCount)
  Q_PROPERTY(int ModifyCounter READ ModifyCounter)

public:
  Q_INVOKABLE TMemBlock();
  ~TMemBlock() override;

  TMemory *Memory() const;

  int AddresBegin() const { return FAddresBegin.load(std::memory_order_relaxed); }
  int AddresEnd() const { return FAddresEnd.load(std::memory_order_relaxed); }
  // Clamped so that the block stays within BlockSize items; an unchanged
  // value does nothing. A range whose image would exceed the memory's limit
  // raises EScadaError and changes nothing.
  void SetAddresBegin(int value);
  void SetAddresEnd(int value);
  int Priority() const { return FPriority.load(std::memory_order_relaxed); }
  void SetPriority(int value) { FPriority.store(value, std::memory_order_relaxed); }
  int RefCount() const;
  int ModifyCounter() const { return FModifyCounter.load(std::memory_order_relaxed); }
  // Priority, then AddresBegin and AddresEnd through their setters.
  void Assign(const TMemBlock &source);
  std::string GetDisplayName() const override;

  // Byte offset of AddresBegin in the image and the block's length in bytes.
  int64_t DataOffset() const;
  int DataLength() const;
  // The block's current bytes (zeros for any part outside the image).
  std::vector<uint8_t> ReadBytes() const;

  // The attached items; nil before the first attach.
  TItemList *TagList() const { return FTagList.get(); }
  void AttachTag(THWItem *tag); // once; clears the notified flag
  void DetachTag(THWItem *tag);

  TTagQualities Quality() const {
    return static_cast<TTagQualities>(FQuality.load(std::memory_order_relaxed));
  }
  void SetQuality(TTagQualities value) { FQuality.store(static_cast<uint8_t>(value)); }
  bool Notified() const { return FNotified.load() != 0; }
  void SetNotified(bool value) { FNotified.store(value ? 1 : 0); }
  // A tag's write sets 2: the block then counts as changed for two commits.
  int Pending() const { return FPending.load(); }
  void SetPending(int value) { FPending.store(static_cast<uint8_t>(value)); }
  bool Written() const { return FWritten.load() != 0; }
  void SetWritten(); // a write of the block's items is under way

  // The change check. It marks the block notified and records the memory's
  // quality in it, whatever the answer, and keeps the bytes it compared for
  // the next Commit.
  bool HasChanges();
  // Stores the bytes the last change check compared (the current bytes when
  // no check ran since the last commit) as the snapshot; ModifyCounter + 1
  // when they differ from it; clears the written flag unless a write came
  // after the check; lowers the pending count.
  void Commit();

  // The block in 16-bit registers.
  uint16_t GetWordCount() const;
  uint16_t GetWordAddress() const;

private:
  friend class TMemory;
  // Check and commit over a buffer of the caller (the notification pass
  // keeps its own, so passes in several threads never share one).
  bool CheckChanges(std::vector<uint8_t> &compared, uint32_t &writeMark);
  // Keeps a check's bytes for the public Commit.
  void KeepCompared(const std::vector<uint8_t> &compared, uint32_t writeMark);
  void CommitBytes(const std::vector<uint8_t> &bytes, bool checked, uint32_t writeMark);
  // Under the memory's lock: the snapshot's length follows the range.
  void RepointLocked();
  void SetRange(int64_t begin, int64_t end);

  std::atomic<int32_t> FAddresBegin{0};
  std::atomic<int32_t> FAddresEnd{0};
  std::unique_ptr<TItemList> FTagList;
  // The members of FTagList: attach and detach test membership without a
  // scan of the list (a block holds up to thousands of tags).
  std::unordered_set<const THWItem *> FTagSet;
  std::vector<uint8_t> FSnapshot;  // under the memory's lock
  std::vector<uint8_t> FCompared;  // the last HasChanges' bytes (memory's lock)
  bool FComparedValid = false;     // memory's lock
  uint32_t FComparedWriteMark = 0; // memory's lock
  std::atomic<uint8_t> FQuality{Q_UNCERTAIN};
  std::atomic<int32_t> FPriority{0};
  std::atomic<int32_t> FModifyCounter{0};
  std::atomic<uint8_t> FNotified{0};
  std::atomic<uint8_t> FPending{0};
  std::atomic<uint8_t> FWritten{0};
  std::atomic<uint32_t> FWriteMark{0}; // raised by every write that sets FWritten
};

// ------------------------------------------------------------------ TMemory
// The memory image: blocks (the collection's items), the byte image from
// item 0 to the end of the last block's BlockSize window, symbols, quality
// and the write buffer (18-byte records, capacity 200).
class TMemory : public TCollection {
  Q_OBJECT
  Q_PROPERTY(int Size READ Size)
  Q_PROPERTY(ScadaEnums::TMemItemType ItemType READ ItemType WRITE SetItemType)
  Q_PROPERTY(ScadaSets::TMemTypeSet MemType READ MemType WRITE SetMemType)
  Q_PROPERTY(int BlockSize READ BlockSize WRITE SetBlockSize)
  Q_PROPERTY(int BlockCount READ GetBlockCount)
  Q_PROPERTY(int AddresLow READ AddresLow)
  Q_PROPERTY(int AddresHigh READ AddresHigh)
  Q_PROPERTY(ScadaEnums::TTagQualities MemQuality READ MemQuality)
  Q_PROPERTY(
      ScadaEnums::TAllocateBlocksMode AllocateBlocks READ AllocateBlocks WRITE SetAllocateBlocks)
  Q_PROPERTY(ScadaEnums::TByteOrder ByteOrder READ ByteOrder)

public:
  static constexpr int WriteRecordCapacity = 200;

  // One block 0..size-1 (clamped to blockSize), the image, the write buffer.
  TMemory(TMemTypeSet memType, TMemItemType itemType, int size, int blockSize,
          TByteOrder byteOrder = BO_LittleEndian);
  static TMemory *CreateLittleEndian(TMemTypeSet memType, TMemItemType itemType, int size,
                                     int blockSize);
  // Blocks tell their items first, while image and buffer still exist.
  ~TMemory() override;

  // ---- layout
  int Size() const; // items
  int ByteSize() const { return FByteSize.load(std::memory_order_relaxed); }
  TMemItemType ItemType() const {
    return static_cast<TMemItemType>(FItemType.load(std::memory_order_relaxed));
  }
  void SetItemType(TMemItemType value);
  TMemTypeSet MemType() const { return TMemTypeSet(FMemType.load()); }
  void SetMemType(TMemTypeSet value);
  int BlockSize() const { return FBlockSize.load(std::memory_order_relaxed); }
  void SetBlockSize(int value);
  int AddresLow() const { return FAddresLow.load(std::memory_order_relaxed); }
  int AddresHigh() const { return FAddresHigh.load(std::memory_order_relaxed); }
  TTagQualities MemQuality() const {
    return static_cast<TTagQualities>(FMemQuality.load(std::memory_order_relaxed));
  }
  TAllocateBlocksMode AllocateBlocks() const {
    return static_cast<TAllocateBlocksMode>(FAllocateBlocks.load());
  }
  void SetAllocateBlocks(TAllocateBlocksMode value);
  TByteOrder ByteOrder() const { return static_cast<TByteOrder>(FByteOrder.load()); }

  int64_t ItemOffset(int64_t index) const { return index * MemItemWidth(ItemType()); }
  void Resize();
  TMemBlock *FindBlock(int address) const;
  TMemBlock *GetBlock(int index) const;
  int GetBlockCount() const { return Count(); }
  TMemBlock *AddBlock();
  // By AddresBegin, ascending; equal starts keep their order. A nested call
  // in the same thread returns at once.
  void SortBlocks();
  // With AB_AllocateBlocks: makes sure a block covers a value of dataType at
  // address, and reports what it did to the main window.
  void AllocateAddress(int address, TDataTypes dataType);
  // The name path shown in block names.
  std::string GetNamePath() const;

  // The device whose memory this is (not owned). Without one the memory
  // never notifies items.
  THWItem *OwnerDevice() const { return FOwnerDevice.load(); }
  void SetOwnerDevice(THWItem *device) { FOwnerDevice.store(device); }
  std::function<void(TMemory *)> OnChange;

  // ---- change tracking
  void BeginUpdate();
  void EndUpdate();
  int UpdateDepth() const { return FUpdateDepth.load(); }
  bool Changed() const { return FChanged.load() != 0; }
  // Clears the changed flag alone (the blocks keep their state).
  void ClearChanged() { FChanged.store(0); }
  void NotifyChanges();
  void InvalidateBlocks();
  void SetQuality(TTagQualities value);
  void ResetChanges();

  // ---- data (see the index rules in HWDevMemory.cpp)
  // Bytes outside the image read as zeros; nothing outside is ever touched.
  void ReadData(int64_t offset, int count, void *buffer) const;
  // Inside an update; bytes outside the image are ignored.
  void WriteData(int64_t offset, int count, const void *buffer);
  uint8_t GetByte(int index) const;
  void SetByte(int index, uint8_t value);
  uint16_t GetWord(int index) const;
  void SetWord(int index, uint16_t value);
  uint32_t GetDWord(int index) const;
  void SetDWord(int index, uint32_t value);
  float GetFloat(int index) const;
  void SetFloat(int index, float value);
  void SetDouble(int index, double value);
  // Operator writes: the masked item goes into the image at once (PostBit
  // leaves the image to the driver), the block is marked written and a
  // record is queued for the driver.
  void PostBit(int address, uint16_t value, int32_t mask);
  void PostByte(int address, uint8_t value, int32_t mask);
  void PostWord(int address, uint16_t value, int32_t mask);
  void PostDWord(int address, uint32_t value, int32_t mask);
  void PostFloat(int address, float value);
  TWriteBuffer *WriteBuffer() const { return FWriteBuffer.get(); }
  // A memory that is its own device (the virtual device) queues no records:
  // its image is all a write changes, and a pass writing more items than the
  // buffer holds would report writes as lost that the image has. The Post
  // writes are counted either way.
  void SetKeepWriteRecords(bool keep) { FKeepRecords.store(keep); }
  bool KeepWriteRecords() const { return FKeepRecords.load(); }
  int64_t PostedWrites() const { return FPosted.load(); }

  // ---- symbols (table: normally the memory's ItemType)
  std::string GetSymbol(int table, int address) const;
  std::string GetComment(int table, int address) const;
  void SetSymbol(int table, int address, const std::string &symbol);
  void SetComment(int table, int address, const std::string &comment);
  void ClearSymbols();
  TSymbolStrings &Symbols() { return *FSymbols; }

  // ---- streams
  void SaveToStream(TStream *stream);
  // Reads a memory stream into a new memory and puts it into memory, freeing
  // what memory held. When reading fails, memory is left as it was and the
  // error reaches the caller.
  static void CreateFromStream(TStream *stream, TMemory *&memory);
  void Clone(TMemory *&copy);
  void CopyDataTo(TMemory *other) const;
  void SaveSymbolsToStream(TStream *stream) const;
  void LoadSymbolsFromStream(TStream *stream);
  void SaveImageToStream(TStream *stream) const;
  void LoadImageFromStream(TStream *stream);
  // The change stream between a station data server and its clients: at most
  // 255 blocks of at most 65535 bytes (EScadaError otherwise, nothing
  // written). ReceiveChanges raises EScadaError for a block marker beyond
  // the block count and EReadError for a cut stream.
  void SendChanges(TStream *stream);
  void ReceiveChanges(TStream *stream);

protected:
  // The collection's change hook: Resize, then DoChange.
  void Update(TCollectionItem *item) override;
  virtual void DoChange();

private:
  friend class TMemBlock;
  // Index rules of the typed accessors: the byte offset of an accessor of
  // width bytes (8: SetDouble), -1 when the value does not lie wholly inside
  // the image.
  int64_t AccessOffsetLocked(int index, int width) const;
  uint32_t LoadLocked(int64_t offset, int width) const;
  void EncodeLocked(int64_t offset, int width, uint32_t value);
  // Stores and sets the changed flag when the stored value differs.
  void StoreLocked(int64_t offset, int width, uint32_t value);
  void SetFloatLocked(int index, float value);
  void MarkWrittenLocked(int address);
  void PostWriteRecord(int16_t kind, int address, uint64_t value, int32_t mask);
  void ReportDroppedRecord(int address);
  int64_t ImageBytesFor(int64_t high, int64_t blockSize, TMemItemType type) const;
  void CheckLayoutLimit(int64_t high, int64_t blockSize, TMemItemType type) const;
  void SendToMain(uint32_t msg, const std::string &text) const;
  std::string DeviceName() const;

  std::atomic<int> FUpdateDepth{0};
  mutable std::mutex FImageLock;
  std::vector<uint8_t> FImage; // under FImageLock
  std::atomic<int> FByteSize{0};
  std::atomic<int> FItemType{memWord};
  std::atomic<int> FMemType{0};
  std::atomic<int> FBlockSize{1};
  std::atomic<int> FAddresLow{0};
  std::atomic<int> FAddresHigh{0};
  std::unique_ptr<TSymbolStrings> FSymbols;
  std::atomic<uint8_t> FChanged{0};
  std::atomic<uint8_t> FMemQuality{Q_UNCERTAIN};
  std::unique_ptr<TWriteBuffer> FWriteBuffer;
  std::atomic<bool> FKeepRecords{true};
  std::atomic<int64_t> FPosted{0};
  std::atomic<int> FAllocateBlocks{AB_DisableAllocate};
  std::atomic<int> FByteOrder{BO_LittleEndian};
  std::atomic<THWItem *> FOwnerDevice{nullptr};
  bool FDestroying = false;
  // Lost write records and failing item updates are reported at most once
  // per second per memory; the others are counted into the next line.
  struct TReportLimit {
    std::mutex Lock;
    int64_t LastMs = 0;
    bool Any = false;
    int Suppressed = 0;
    // True when a line may go out now; suppressed gets the count held back.
    bool Take(int &suppressed);
  };
  mutable TReportLimit FDropReport;
  mutable TReportLimit FUpdateErrorReport;
};

// Opens an update of memory for its lifetime (BeginUpdate/EndUpdate).
class TMemoryUpdate {
public:
  explicit TMemoryUpdate(TMemory &memory) : FMemory(memory) { FMemory.BeginUpdate(); }
  ~TMemoryUpdate() { FMemory.EndUpdate(); }
  TMemoryUpdate(const TMemoryUpdate &) = delete;
  TMemoryUpdate &operator=(const TMemoryUpdate &) = delete;

private:
  TMemory &FMemory;
};
