// Device memory images: layout and image sizing, the index rules of the typed
// accessors, change detection and the notification pass, Post writes and the
// write buffer, block allocation, symbols, and the memory, image, symbol and
// change streams as bytes.
#include "engine/HWDevMemory.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "TestEnv.h"
#include "rtl/TypInfo.h"

#include <QMetaEnum>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace memtest {

// An item bound to a memory: counts its updates, records block notices and
// re-allocates its address when asked.
class TProbeTag : public THWItem, public TMemoryBoundItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  // The class argument defaults to this type's own StaticClass(), so a probe built with no
  // arguments, as the arrays of tags in these tests are, registers under its own class rather than
  // under THWItem's.
  explicit TProbeTag(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Updates is counted before OnUpdate runs, so an update whose hook throws still counts once; the
  // notification-rule case with a raising item relies on this when it expects 1 for that tag.
  void update() override {
    ++Updates;
    if (OnUpdate)
      OnUpdate();
  }
  // The first member is a bit mask built from NoticeBit for IC_ADDED and IN_BLOCK_GONE; the second
  // member is left at zero.
  static TNoticeInterest NoticeInterest() {
    return {NoticeBit(IC_ADDED) | NoticeBit(IN_BLOCK_GONE), 0};
  }
  // Only a block-gone notice that carries a block is handled here; every other notice goes to
  // THWItem unchanged. The steps run in a fixed order: log the name, run OnGone, optionally
  // detach, then answer.
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override {
    if (item.Block && operation == IN_BLOCK_GONE) {
      // GoneLog is shared by all tags of one case, so its order records the order in which the
      // block walked its items (last attached first, as the lifecycle test expects).
      if (GoneLog)
        GoneLog->push_back(GetName());
      if (OnGone)
        OnGone();
      // Detaching from inside the notice makes the block's item list shrink during its own walk;
      // the lifecycle case with Detach set checks that each item is still told exactly once.
      if (DetachOnGone)
        item.Block->DetachTag(this);
      // naHandled is the answer the lifecycle test calls True: it ends the block's walk, so items
      // attached before this one are not told. naActedNoDescend lets the walk go on.
      return AnswerGone ? naHandled : naActedNoDescend;
    }
    return THWItem::NoticeReaction(item, operation);
  }
  // ReallocTagAddresses only re-binds tags whose SourceDevice is the memory's owner device; the
  // allocation test gives tag C another device and expects it to be passed over.
  THWItem *SourceDevice() const override { return Source; }
  // Records the name first and then allocates, so ReassignLog shows the walk order even when
  // Memory is null and nothing is allocated.
  void ReassignAddres() override {
    if (ReassignLog)
      ReassignLog->push_back(GetName());
    if (Memory)
      Memory->AllocateAddress(Addres, DataType);
  }

  // Counts update() calls; the notification tests set it back to zero after their setup pass so
  // only the calls caused by each case are counted.
  int Updates = 0;
  // Runs inside update(); tests use it to throw, to read the image, or to write while the items
  // decode.
  std::function<void()> OnUpdate;
  std::function<void()> OnGone;
  // Not owned: points at a vector in the test body, which must outlive every notice the tag
  // receives.
  std::vector<std::string> *GoneLog = nullptr;
  std::vector<std::string> *ReassignLog = nullptr;
  // When set, the tag removes itself from the block that is going while that block tells it.
  bool DetachOnGone = false;
  // Chooses naHandled over naActedNoDescend for a block-gone notice.
  bool AnswerGone = false;
  THWItem *Source = nullptr;
  // The memory that ReassignAddres allocates in; null makes ReassignAddres only log.
  TMemory *Memory = nullptr;
  int Addres = 0;
  // The type whose width AllocateAddress uses; with DtWord on a word memory one item is reserved,
  // so tag A at 20 widens block 0..7 to 0..20 under BlockSize 32.
  TDataTypes DataType = DtWord;
};

// A root that answers its tags root, as the system device does.
class TTagsRootOwner : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  // Defaults the name to "Root" and the class to this type's StaticClass(), as TProbeTag does.
  explicit TTagsRootOwner(const std::string &name = "Root", THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Returns whatever Tags points at, so the allocation test chooses which subtree the reassignment
  // walk covers by setting this field.
  THWItem *GetTagsRoot() override { return Tags; }
  THWItem *Tags = nullptr;
};

// Pairs with SCADA_HWITEM_CLASS in each class body above, naming THWItem as the parent class of
// both test types.
SCADA_DEFINE_HWITEM_CLASS(TProbeTag, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TTagsRootOwner, THWItem)

TMemTypeSet MemObj() {
  // A type set holding only MemoryObject; every memory in this file uses it except the big-endian
  // one copied by Clone.
  return MakeMemTypeSet({MemoryObject});
}

// Writes the least significant byte first: 0x11223344 gives 44 33 22 11. The cast to uint32_t
// keeps the shifts free of sign extension, so -1 gives four 0xFF bytes.
std::string LE32(int32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
// Low byte first: LE16(16) gives the bytes 0x10, 0x00, as the change-stream length fields use.
std::string LE16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// One byte of the stream; values above 127 wrap through char the same way the stream stores them.
std::string Byte(int v) {
  return std::string(1, static_cast<char>(v));
}
// One property record of the typed streams: kind, name, 32-bit value.
std::string Rec(int kind, const std::string &name, int32_t value) {
  // Kind byte, name length as LE32, the name's bytes and the value as LE32; Rec(1, "BlockSize",
  // 32) is 1 + 4 + 9 + 4 = 18 bytes.
  return Byte(kind) + LE32(static_cast<int32_t>(name.size())) + name + LE32(value);
}
// The explicit length of 6 is needed because the literal starts with a NUL; without it the
// std::string constructor would stop at that byte and give an empty string.
const std::string kEndMark("\x00\x01\x00\x00\x00\x00", 6);

// Sized from ByteSize() and read from offset 0, so a comparison with this string covers the whole
// image, including bytes no block addresses.
std::string ImageBytes(const TMemory &m) {
  std::string s(static_cast<size_t>(m.ByteSize()), '\0');
  m.ReadData(0, m.ByteSize(), s.data());
  return s;
}

// Pairs come in the current block order, so the result also checks the order produced by
// SortBlocks and by allocation.
std::vector<std::pair<int, int>> Ranges(const TMemory &m) {
  std::vector<std::pair<int, int>> r;
  for (int i = 0; i < m.GetBlockCount(); ++i)
    r.emplace_back(m.GetBlock(i)->AddresBegin(), m.GetBlock(i)->AddresEnd());
  return r;
}

// Begin is set before end because each setter clamps against the other: a begin above the current
// end first moves the block to BlockSize items from the new start, and the end then shortens it,
// e.g. 100 then 107 under BlockSize 32.
TMemBlock *AddBlock(TMemory &m, int begin, int end) {
  TMemBlock *b = m.AddBlock();
  b->SetAddresBegin(begin);
  b->SetAddresEnd(end);
  return b;
}

// Expects a record to be there: a Get that returns 0 fails the calling test, and the zero-filled
// buffer is then decoded instead.
TMemWriteRecord TakeRecord(TMemory &m) {
  uint8_t rec[TMemWriteRecord::Size] = {};
  EXPECT_GT(m.WriteBuffer()->Get(rec), 0);
  return TMemWriteRecord::Decode(rec);
}

// Reads the whole log file each time; the lock test remembers its size beforehand and searches
// only the part written after that.
std::string ReadLog() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

} // namespace memtest

using namespace memtest;

// ------------------------------------------------------------- edge cases
TEST(MemoryEdgeCases, Table) {
  // Each case is a name and a check run under SCOPED_TRACE, so a failure names the edge case it
  // came from.
  struct TCase {
    const char *Name;
    std::function<void()> Check;
  };
  const std::vector<TCase> cases = {
      {"size above the block size gives one block of exactly BlockSize items",
       [] {
         // Asking for 100 items with BlockSize 32 gives one block 0..31: a block never holds more
         // than BlockSize items.
         TMemory m(MemObj(), memWord, 100, 32);
         EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{0, 31}}));
         EXPECT_EQ(m.Size(), 32);
       }},
      {"blocks 0..7 and 100..107 with BlockSize 32: low 0, high 107, 128 items",
       [] {
         // Size 128 is the first multiple of 32 above AddresHigh 107, so the image covers the gap
         // between the blocks; word items make ByteSize 2 x 128 = 256.
         TMemory m(MemObj(), memWord, 8, 32);
         AddBlock(m, 100, 107);
         EXPECT_EQ(m.AddresLow(), 0);
         EXPECT_EQ(m.AddresHigh(), 107);
         EXPECT_EQ(m.Size(), 128);
         EXPECT_EQ(m.ByteSize(), 256);
       }},
      {"AddresBegin above AddresEnd makes the block BlockSize items from the new start",
       [] {
         // Begin 40 lies above the end 7, so the block becomes 40..71, BlockSize items from the
         // new start, rather than an empty or inverted range.
         TMemory m(MemObj(), memWord, 8, 32);
         m.GetBlock(0)->SetAddresBegin(40);
         EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{40, 71}}));
       }},
      {"a word memory ending below 32 has Size 32; SetWord(32) changes nothing",
       [] {
         // The block 20..31 gives AddresHigh 31 and Size 32; index 32 equals Size, so SetWord(32)
         // must leave both the bytes and the changed flag alone.
         TMemory m(MemObj(), memWord, 8, 32);
         AddBlock(m, 20, 31);
         EXPECT_EQ(m.Size(), 32);
         std::string before = ImageBytes(m);
         m.SetWord(32, 0xFFFF);
         EXPECT_EQ(ImageBytes(m), before);
         EXPECT_FALSE(m.Changed());
       }},
      {"SetWord(4, 0x1234): big-endian bytes 4,5 = 12 34; little-endian word bytes 8,9 = 34 12",
       [] {
         // In a byte memory the word index is a byte offset, so word 4 covers bytes 4 and 5, high
         // byte first; in a little-endian word memory word 4 covers bytes 8 and 9, low byte first.
         TMemory be(MemObj(), memByte, 16, 16, BO_BigEndian);
         be.SetWord(4, 0x1234);
         EXPECT_EQ(be.GetByte(4), 0x12);
         EXPECT_EQ(be.GetByte(5), 0x34);
         EXPECT_EQ(be.GetWord(4), 0x1234);
         TMemory le(MemObj(), memWord, 16, 16);
         le.SetWord(4, 0x1234);
         EXPECT_EQ(le.GetByte(8), 0x34);
         EXPECT_EQ(le.GetByte(9), 0x12);
       }},
      {"PostWord 0x00FF mask 0x000F over 0x1230 leaves 0x123F and queues value and mask",
       [] {
         // The result keeps the old bits outside the mask and takes the value's bits inside it:
         // 0x1230 with its low nibble replaced by 0xF gives 0x123F; the record keeps value and
         // mask as passed.
         TMemory m(MemObj(), memWord, 8, 8);
         m.SetWord(2, 0x1230);
         m.PostWord(2, 0x00FF, 0x000F);
         EXPECT_EQ(m.GetWord(2), 0x123F);
         TMemWriteRecord r = TakeRecord(m);
         EXPECT_EQ(r.Kind, 2);
         EXPECT_EQ(r.Address, 2);
         EXPECT_EQ(r.Value, 0x00FFu);
         EXPECT_EQ(r.Mask, 0x000F);
       }},
      {"200 puts on an empty device buffer leave 199, the first one gone",
       [] {
         // Without an owner device nothing drains the buffer, so it keeps 199 records: the 200th
         // put pushes out the one for address 0 and the oldest left is address 1.
         TMemory m(MemObj(), memWord, 8, 8);
         for (int i = 0; i < 200; ++i)
           m.PostBit(i, 1, 1);
         EXPECT_EQ(m.WriteBuffer()->GetCount(), 199);
         EXPECT_EQ(TakeRecord(m).Address, 1);
       }},
      {"a byte block 0..2 has word count 1",
       [] {
         // Three bytes give one word; the word count does not round a trailing byte up, as the
         // 4..8 byte case in the item-type table also shows (five bytes, two words).
         TMemory m(MemObj(), memByte, 3, 32);
         EXPECT_EQ(m.GetBlock(0)->GetWordCount(), 1);
       }},
      {"DtLongInt at 10 widens 0..7 to 0..11 with BlockSize 32, adds 10..11 with BlockSize 8",
       [] {
         // A long integer takes two words, 10..11. Under BlockSize 32 the block 0..7 can stretch
         // to 0..11; under BlockSize 8 it cannot, so a new block 10..11 is added instead.
         TMemory wide(MemObj(), memWord, 8, 32);
         wide.SetAllocateBlocks(AB_AllocateBlocks);
         wide.AllocateAddress(10, DtLongInt);
         EXPECT_EQ(Ranges(wide), (std::vector<std::pair<int, int>>{{0, 11}}));
         TMemory narrow(MemObj(), memWord, 8, 8);
         narrow.SetAllocateBlocks(AB_AllocateBlocks);
         narrow.AllocateAddress(10, DtLongInt);
         EXPECT_EQ(Ranges(narrow), (std::vector<std::pair<int, int>>{{0, 7}, {10, 11}}));
       }},
      {"an over-long block in a change stream is consumed whole, later markers stay in step",
       [] {
         // Blocks 0..3 and 4..7 each hold 8 bytes. The first entry claims 12 bytes: 8 go into
         // block 0 and 4 are read and dropped, so the marker 2 that follows is read at the right
         // place.
         TMemory m(MemObj(), memWord, 4, 4);
         AddBlock(m, 4, 7);
         std::string data1 = "ABCDEFGHIJKL", data2 = "abcdefgh";
         TMemoryStream s(Byte(Q_GOOD) + Byte(1) + LE16(12) + data1 + Byte(Q_GOOD) + Byte(2) +
                         LE16(8) + data2 + Byte(Q_GOOD));
         m.ReceiveChanges(&s);
         EXPECT_EQ(ImageBytes(m), "ABCDEFGH" + data2);
         EXPECT_EQ(s.Position(), s.Size());
       }},
      {"sorting blocks that start at 5, 3 and 1 gives 1, 3, 5",
       [] {
         // One-item blocks starting at 5, 3 and 1, added in that order so the sort must move every
         // block.
         TMemory m(MemObj(), memWord, 1, 8);
         m.GetBlock(0)->SetAddresBegin(5);
         m.GetBlock(0)->SetAddresEnd(5);
         AddBlock(m, 3, 3);
         AddBlock(m, 1, 1);
         m.SortBlocks();
         EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {5, 5}}));
       }},
      {"Q_BAD notifies the items of every block on every outermost EndUpdate",
       [] {
         // With Q_BAD each outermost EndUpdate notifies every block even though no byte changed,
         // so the count rises by one per pass; the inner EndUpdate at depth two notifies nobody.
         THWItem device("Dev1");
         TProbeTag tags[3]; // outlive the memory: its blocks tell them when they go
         TMemory m(MemObj(), memWord, 8, 8);
         AddBlock(m, 8, 15);
         AddBlock(m, 16, 23);
         m.SetOwnerDevice(&device);
         for (int i = 0; i < 3; ++i)
           m.GetBlock(i)->AttachTag(&tags[i]);
         m.SetQuality(Q_BAD);
         for (int pass = 1; pass <= 3; ++pass) {
           m.BeginUpdate();
           m.BeginUpdate();
           m.EndUpdate();
           for (const TProbeTag &t : tags)
             EXPECT_EQ(t.Updates, pass - 1);
           m.EndUpdate();
           for (const TProbeTag &t : tags)
             EXPECT_EQ(t.Updates, pass);
         }
       }},
  };
  // SCOPED_TRACE stays in force while the check runs, so every failed expectation inside a case
  // carries that case's name.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    c.Check();
  }
}

// ---------------------------------------------------------------- layout
TEST(MemoryLayout, ResizeKeepsOldBytesAndZeroesTheRest) {
  // Resizing keeps the bytes of the part that remains: word 3 survives both the growth to 24 items
  // and the shrink back to 8.
  TMemory m(MemObj(), memWord, 8, 8);
  m.SetWord(3, 0xABCD);
  TMemBlock *b = AddBlock(m, 16, 23);
  EXPECT_EQ(m.Size(), 24);
  EXPECT_EQ(m.GetWord(3), 0xABCD);
  m.SetWord(20, 0x1111);
  // Deleting the block 16..23 shrinks the image to 8 items, so word 20 and its 0x1111 are dropped
  // with it.
  m.Delete(b->Index());
  EXPECT_EQ(m.Size(), 8);
  EXPECT_EQ(m.GetWord(3), 0xABCD);
  AddBlock(m, 16, 23);
  // The re-added block reads zero at word 20 although 0x1111 was written there before the delete,
  // because the grown part starts zeroed.
  EXPECT_EQ(m.GetWord(20), 0); // a fresh part is zero
  // DataOffset is item 16 times the 2-byte width; DataLength is 8 words of 2 bytes.
  EXPECT_EQ(m.GetBlock(1)->DataOffset(), 32);
  EXPECT_EQ(m.GetBlock(1)->DataLength(), 16);
}

// Every case starts from a fresh block 0..7 with BlockSize 8, so the results show how each setter
// clamps on its own.
TEST(MemoryLayout, RangeSettersClampToTheBlockSize) {
  struct TCase {
    // Begin is set first, then End.
    int Begin, End; // applied in this order to a block 0..7 of BlockSize 8
    int WantBegin, WantEnd;
  };
  const TCase cases[] = {
      {0, 20, 0, 7},  // too long: cut to BlockSize
      {4, 2, 4, 4},   // end below begin: one item
      {2, 9, 2, 9},   // fits
      {-3, 3, -3, 3}, // negative starts are kept; they map outside the image
      {10, 11, 10, 11},
  };
  // {10, 11} shows both steps: begin 10 above the end 7 moves the block to 10..17, then end 11
  // shortens it.
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Begin << ".." << c.End);
    TMemory m(MemObj(), memWord, 8, 8);
    m.GetBlock(0)->SetAddresBegin(c.Begin);
    m.GetBlock(0)->SetAddresEnd(c.End);
    EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{c.WantBegin, c.WantEnd}}));
  }
  // A layout whose image would pass the limit is refused and changes nothing.
  TMemory m(MemObj(), memWord, 8, 8);
  // A begin of 1 << 30 would need an image past the limit, so the setter throws and the block
  // keeps 0..7.
  EXPECT_THROW(m.GetBlock(0)->SetAddresBegin(1 << 30), EScadaError);
  EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{0, 7}}));
  // With word items, BlockSize kMaxMemoryImageBytes would need twice that many bytes, so it is
  // refused and BlockSize stays 8.
  EXPECT_THROW(m.SetBlockSize(kMaxMemoryImageBytes), EScadaError);
  EXPECT_EQ(m.BlockSize(), 8);
  // Zero is not refused but dropped without an error; BlockSize keeps its old value.
  m.SetBlockSize(0); // ignored
  EXPECT_EQ(m.BlockSize(), 8);
}

// Word count and word address express a block in 16-bit words: for memDword 4..8 the five items
// take 10 words from word 8, and a memFloat item at 3 takes words 6 and 7.
TEST(MemoryLayout, ItemTypeWordCountsAndFindBlock) {
  struct TCase {
    TMemItemType Type;
    int Begin, End;
    int WordCount, WordAddress;
    int Width;
  };
  const TCase cases[] = {
      {memByte, 4, 8, 2, 2, 1},
      {memWord, 4, 8, 5, 4, 2},
      {memDword, 4, 8, 10, 8, 4},
      {memFloat, 3, 3, 2, 6, 4},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Type);
    TMemory m(MemObj(), c.Type, 1, 16);
    m.GetBlock(0)->SetAddresBegin(c.Begin);
    m.GetBlock(0)->SetAddresEnd(c.End);
    EXPECT_EQ(m.GetBlock(0)->GetWordCount(), c.WordCount);
    EXPECT_EQ(m.GetBlock(0)->GetWordAddress(), c.WordAddress);
    // ItemOffset is the item index times the item's width in bytes: index 10 of a float memory
    // starts at byte 40.
    EXPECT_EQ(m.ItemOffset(10), 10 * c.Width);
    EXPECT_EQ(m.ByteSize(), 16 * c.Width);
  }
  TMemory m(MemObj(), memWord, 8, 8);
  // The second block overlaps the first at 4..7; FindBlock returns the first block in order that
  // holds the address, so 5 finds block 0 while 9 finds only the second.
  TMemBlock *second = AddBlock(m, 4, 9); // overlaps: the first in order wins
  EXPECT_EQ(m.FindBlock(5), m.GetBlock(0));
  EXPECT_EQ(m.FindBlock(9), second);
  EXPECT_EQ(m.FindBlock(10), nullptr);
  EXPECT_EQ(m.FindBlock(-1), nullptr);
}

// Blocks starting at 3, 1 and 3 carry priorities 1, 2 and 3; sorted they give 2, 1, 3, so the two
// blocks starting at 3 keep their order (3..10 before 3..4).
TEST(MemoryLayout, SortBlocksKeepsEqualStartsInOrderAndNamesShowIndexes) {
  TMemory m(MemObj(), memWord, 1, 8);
  m.GetBlock(0)->SetAddresBegin(3); // 3..10
  m.GetBlock(0)->SetPriority(1);
  AddBlock(m, 1, 1)->SetPriority(2);
  AddBlock(m, 3, 4)->SetPriority(3);
  m.SortBlocks();
  std::vector<int> prio;
  for (int i = 0; i < m.GetBlockCount(); ++i)
    prio.push_back(m.GetBlock(i)->Priority());
  EXPECT_EQ(prio, (std::vector<int>{2, 1, 3}));
  // With three blocks the index has one digit; after seven more blocks there are ten, and every
  // index is padded to two digits.
  EXPECT_EQ(m.GetBlock(2)->GetDisplayName(), "2 - TMemory [3...4]");
  for (int i = 0; i < 7; ++i)
    AddBlock(m, 20 + i, 20 + i);
  EXPECT_EQ(m.GetBlock(2)->GetDisplayName(), "02 - TMemory [3...4]");
  EXPECT_EQ(m.GetBlock(9)->GetDisplayName(), "09 - TMemory [26...26]");
  // A block outside any memory shows no index prefix and its own class name.
  TMemBlock lone;
  EXPECT_EQ(lone.GetDisplayName(), "TMemBlock [0...0]");
}

// OnChange runs after each exchange of neighbours, and the nested SortBlocks inside it returns at
// once, so the outer sort goes on undisturbed.
TEST(MemoryLayout, ANestedSortReturnsAtOnce) {
  TMemory m(MemObj(), memWord, 1, 8);
  m.GetBlock(0)->SetAddresBegin(5);
  m.GetBlock(0)->SetAddresEnd(5);
  AddBlock(m, 3, 3);
  AddBlock(m, 1, 1);
  // The change hook sorts again during every exchange: the nested calls do
  // nothing, so the hook sees each step of the outer sort.
  std::vector<std::vector<int>> seen;
  m.OnChange = [&](TMemory *mem) {
    mem->SortBlocks();
    std::vector<int> order;
    for (int i = 0; i < mem->GetBlockCount(); ++i)
      order.push_back(mem->GetBlock(i)->AddresBegin());
    seen.push_back(order);
  };
  m.SortBlocks();
  // Cleared before the test ends, so no later call into the hook reaches the captured vector,
  // which is destroyed before the memory.
  m.OnChange = nullptr;
  // 5, 3, 1 becomes 3, 5, 1, then 3, 1, 5, then 1, 3, 5: three swaps of neighbouring blocks.
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{3, 5, 1}, {3, 1, 5}, {1, 3, 5}}));
}

// The expected names are listed in publishing order; a property added, removed or moved in the
// list changes this vector.
TEST(MemoryLayout, PublishedPropertiesAndEnumerations) {
  TMemory m(MemObj(), memWord, 8, 8);
  const TPropList *mp = GetPropList(&m);
  ASSERT_NE(mp, nullptr);
  std::vector<std::string> names;
  for (const TPropInfo &p : mp->Props)
    names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Size", "ItemType", "MemType", "BlockSize",
                                             "BlockCount", "AddresLow", "AddresHigh", "MemQuality",
                                             "AllocateBlocks", "ByteOrder"}));
  EXPECT_EQ(mp->Find("ItemType")->Kind, tkEnumeration);
  EXPECT_EQ(mp->Find("MemType")->Kind, tkSet);
  EXPECT_EQ(mp->Find("MemType")->SetToString(m.MemType().toInt()), "MemoryObject");
  EXPECT_EQ(mp->Find("ItemType")->EnumName(m.ItemType()), "memWord");
  // ByteOrder is published without a setter; a memory gets its byte order when it is constructed.
  EXPECT_FALSE(mp->Find("ByteOrder")->HasSetter());
  const TPropList *bp = GetPropList(m.GetBlock(0));
  names.clear();
  for (const TPropInfo &p : bp->Props)
    names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"AddresBegin", "AddresEnd", "Priority", "RefCount",
                                             "ModifyCounter"}));
  // The write buffer publishes four properties, the first of which is AvailableBytes.
  const TPropList *wp = GetPropList(m.WriteBuffer());
  ASSERT_NE(wp, nullptr);
  EXPECT_EQ(wp->Count(), 4);
  EXPECT_EQ(wp->Props[0].Name, "AvailableBytes");

  // The key count and the three spot checks pin the TDataTypes enumeration, so a new, removed or
  // moved data type fails here.
  QMetaEnum types = QMetaEnum::fromType<ScadaEnums::TDataTypes>();
  ASSERT_EQ(types.keyCount(), 17);
  EXPECT_STREQ(types.valueToKey(0), "DtBit");
  EXPECT_STREQ(types.valueToKey(13), "DtDateTimeBCD");
  EXPECT_STREQ(types.valueToKey(16), "DtFloatSwapWords");
  EXPECT_EQ(Q_GOOD, 2);
  EXPECT_EQ(DtSmallIntSwapBytes, 14);
  EXPECT_TRUE(MemTypeSetHas(MakeMemTypeSet({IO, Constants}), IO));
  EXPECT_FALSE(MemTypeSetHas(MakeMemTypeSet({IO}), MemoryObject));
}

// ---------------------------------------------------------------- access
TEST(MemoryAccess, GettersOutsideTheImageGiveZeroAndReadNothingOutside) {
  // Both images are filled with 0xFF first, so any getter that read even one byte of the image
  // would return nonzero.
  TMemory le(MemObj(), memWord, 8, 8); // 16 bytes, Size 8
  TMemory be(MemObj(), memByte, 16, 16, BO_BigEndian);
  std::string ff(16, '\xFF');
  le.WriteData(0, 16, ff.data());
  be.WriteData(0, 16, ff.data());
  struct TCase {
    const char *Name;
    std::function<uint32_t()> Get;
  };
  // Each case reaches at least partly past the image or before it; a value is returned only when
  // it lies wholly inside, otherwise zero, never a mix of image bytes and zeros.
  const TCase cases[] = {
      {"byte -1", [&] { return le.GetByte(-1); }},
      {"byte 16", [&] { return le.GetByte(16); }},
      {"word 8 (bytes 16, 17)", [&] { return le.GetWord(8); }},
      {"word -1", [&] { return le.GetWord(-1); }},
      {"dword 4 (bytes 16..19)", [&] { return le.GetDWord(4); }},
      {"dword INT_MAX", [&] { return le.GetDWord(INT32_MAX); }},
      {"float 4", [&] { return static_cast<uint32_t>(le.GetFloat(4) != 0.0f); }},
      {"big-endian word 15 (half outside)", [&] { return be.GetWord(15); }},
      {"big-endian dword 13 (one byte outside)", [&] { return be.GetDWord(13); }},
      {"big-endian dword -2", [&] { return be.GetDWord(-2); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Get(), 0u);
  }
  // Dword 3 covers bytes 12..15, the last whole dword of the 16-byte image; the big-endian dword
  // at byte 12 is the last one there.
  EXPECT_EQ(le.GetDWord(3), 0xFFFFFFFFu); // the last one inside
  EXPECT_EQ(be.GetDWord(12), 0xFFFFFFFFu);

  uint8_t buf[8];
  // A read that runs past the end copies the bytes inside and fills the rest of the buffer with
  // zeros.
  le.ReadData(12, 8, buf);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8),
            std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8));
  // Starting two bytes before the image, the first two buffer bytes are zero and the other two
  // come from image bytes 0 and 1.
  le.ReadData(-2, 4, buf);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), std::string("\0\0\xFF\xFF", 4));
  // Writes keep to the image as well.
  const uint8_t src[4] = {1, 2, 3, 4};
  TMemory w(MemObj(), memByte, 16, 16);
  // Only the part inside is written: from offset -2 source bytes 3 and 4 land at 0 and 1; from
  // offset 14 bytes 1 and 2 land at 14 and 15.
  w.WriteData(-2, 4, src);
  w.WriteData(14, 4, src);
  EXPECT_EQ(ImageBytes(w), std::string("\x03\x04", 2) + std::string(12, '\0') + "\x01\x02");
  w.WriteData(100, 4, src); // wholly outside: nothing
  EXPECT_EQ(w.ByteSize(), 16);
}

// Unlike WriteData, a typed setter writes nothing unless the whole value fits, and leaves Changed
// false.
TEST(MemoryAccess, SettersIgnoreIndexesOutsideOrValuesNotWhollyInside) {
  struct TCase {
    const char *Name;
    TMemItemType Type;
    TByteOrder Order;
    std::function<void(TMemory &)> Set;
  };
  const TCase cases[] = {
      {"word at Size", memWord, BO_LittleEndian, [](TMemory &m) { m.SetWord(8, 1); }},
      {"byte -1", memWord, BO_LittleEndian, [](TMemory &m) { m.SetByte(-1, 1); }},
      {"dword 4 of a byte memory (index < Size, bytes 16..19)", memByte, BO_LittleEndian,
       [](TMemory &m) { m.SetDWord(4, 1); }},
      {"big-endian word 15", memByte, BO_BigEndian, [](TMemory &m) { m.SetWord(15, 1); }},
      {"big-endian float 14", memByte, BO_BigEndian, [](TMemory &m) { m.SetFloat(14, 1); }},
      {"double 2 of a 16-byte image", memByte, BO_LittleEndian,
       [](TMemory &m) { m.SetDouble(2, 1); }},
      {"dword 4 of a dword memory of Size 4", memDword, BO_LittleEndian,
       [](TMemory &m) { m.SetDWord(4, 1); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Sizes each memory to 16 bytes whatever its item width: 16 byte items, 8 words or 4 dwords.
    int items = 16 / MemItemWidth(c.Type);
    TMemory m(MemObj(), c.Type, items, items, c.Order);
    c.Set(m);
    EXPECT_EQ(ImageBytes(m), std::string(16, '\0'));
    EXPECT_FALSE(m.Changed());
  }
}

// A dword index on a word memory counts 4-byte units, so dword 1 covers bytes 4..7, low byte
// first.
TEST(MemoryAccess, ByteOrderOfTheTypedAccessors) {
  TMemory le(MemObj(), memWord, 16, 16);
  le.SetDWord(1, 0x11223344);
  EXPECT_EQ(ImageBytes(le).substr(4, 4), "\x44\x33\x22\x11");
  // 1.0 as a double is 0x3FF0000000000000; stored little-endian at byte 8 it ends with F0 3F.
  le.SetDouble(1, 1.0); // 8-byte units: bytes 8..15
  EXPECT_EQ(ImageBytes(le).substr(8, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
  le.SetFloat(4, 1.5f);
  EXPECT_EQ(le.GetFloat(4), 1.5f);
  EXPECT_EQ(le.GetDWord(4), 0x3FC00000u);

  TMemory be(MemObj(), memByte, 32, 32, BO_BigEndian);
  // In a byte memory a dword index is a byte offset, so the value starts at byte 1 and is written
  // high byte first.
  be.SetDWord(1, 0x11223344); // a byte offset
  EXPECT_EQ(ImageBytes(be).substr(1, 4), "\x11\x22\x33\x44");
  EXPECT_EQ(be.GetDWord(1), 0x11223344u);
  // Doubles still use 8-byte units on a byte memory, so index 1 covers bytes 8..15 with all eight
  // bytes in reverse order.
  be.SetDouble(1, 1.0); // still 8-byte units, fully reversed
  EXPECT_EQ(ImageBytes(be).substr(8, 8), std::string("\x3F\xF0\0\0\0\0\0\0", 8));
  be.SetFloat(20, 1.5f);
  EXPECT_EQ(ImageBytes(be).substr(20, 4), std::string("\x3F\xC0\0\0", 4));
  EXPECT_EQ(be.GetFloat(20), 1.5f);
}

// Each setter decides Changed by its own comparison: floats and doubles compare as numbers in
// little-endian, so -0.0 over 0.0 counts as no change, while the big-endian float path compares
// bytes.
TEST(MemoryAccess, ChangedFlagFollowsTheComparisonOfEachSetter) {
  struct TCase {
    const char *Name;
    TByteOrder Order;
    std::function<void(TMemory &)> Set;
    bool Changed;
  };
  const TCase cases[] = {
      {"same word", BO_LittleEndian, [](TMemory &m) { m.SetWord(0, 0); }, false},
      {"other word", BO_LittleEndian, [](TMemory &m) { m.SetWord(0, 1); }, true},
      {"-0.0 over 0.0 compares equal as floats", BO_LittleEndian,
       [](TMemory &m) { m.SetFloat(0, -0.0f); }, false},
      {"-0.0 over 0.0 differs byte by byte in big-endian", BO_BigEndian,
       [](TMemory &m) { m.SetFloat(0, -0.0f); }, true},
      {"-0.0 as double compares equal", BO_LittleEndian, [](TMemory &m) { m.SetDouble(0, -0.0); },
       false},
      {"equal bytes through WriteData", BO_LittleEndian,
       [](TMemory &m) {
         uint8_t z[4] = {};
         m.WriteData(0, 4, z);
       },
       false},
      {"a quality change", BO_LittleEndian, [](TMemory &m) { m.SetQuality(Q_BAD); }, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TMemory m(MemObj(), c.Order == BO_BigEndian ? memByte : memWord, 16, 16, c.Order);
    c.Set(m);
    EXPECT_EQ(m.Changed(), c.Changed);
  }
  // The float comparison only decides the flag: the sign bit of -0.0 is written to the image
  // anyway, giving 0x80000000.
  TMemory m(MemObj(), memWord, 16, 16);
  m.SetFloat(0, -0.0f);
  EXPECT_EQ(m.GetDWord(0), 0x80000000u); // stored anyway
}

// ---------------------------------------------------------- change tracking
TEST(MemoryChanges, HasChangesMarksNotifiedAndCommitStoresTheBytes) {
  // HasChanges both answers and marks the block notified: a block never notified answers true
  // once, then false until its bytes or its quality change.
  TMemory m(MemObj(), memWord, 8, 8);
  TMemBlock *b = m.GetBlock(0);
  EXPECT_FALSE(b->Notified());
  EXPECT_TRUE(b->HasChanges()); // never notified
  EXPECT_TRUE(b->Notified());
  EXPECT_FALSE(b->HasChanges());
  // A quality change clears every block's notified flag, so the next HasChanges answers true even
  // though no byte changed.
  m.SetQuality(Q_GOOD); // a quality change clears every notified flag
  EXPECT_FALSE(b->Notified());
  EXPECT_TRUE(b->HasChanges());
  EXPECT_EQ(b->Quality(), Q_GOOD);
  EXPECT_FALSE(b->HasChanges());
  m.SetWord(1, 5);
  EXPECT_TRUE(b->HasChanges());
  // Changed bytes keep answering true until Commit stores them; only a commit with different bytes
  // advances ModifyCounter.
  EXPECT_TRUE(b->HasChanges()); // until committed
  EXPECT_EQ(b->ModifyCounter(), 0);
  b->Commit();
  EXPECT_EQ(b->ModifyCounter(), 1);
  EXPECT_FALSE(b->HasChanges());
  // SetPending(2) makes the next two checks answer true whatever the bytes; the second commit
  // stores the same bytes, so ModifyCounter stays 1.
  b->SetPending(2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(b->HasChanges());
    b->Commit();
  }
  EXPECT_FALSE(b->HasChanges());
  EXPECT_EQ(b->ModifyCounter(), 1); // the same bytes do not count
  // Under Q_BAD the block keeps answering true on every check, which is what makes every pass
  // notify in the Q_BAD edge case.
  m.SetQuality(Q_BAD);
  EXPECT_TRUE(b->HasChanges());
  EXPECT_TRUE(b->HasChanges());
}

// ResetChanges commits each block and clears Changed, so the first pass after the owner is set
// finds nothing to notify.
TEST(MemoryChanges, ResetChangesCommitsAndClearsTheChangedFlag) {
  THWItem device("Dev1");
  TProbeTag tag;
  TMemory m(MemObj(), memWord, 8, 8);
  m.GetBlock(0)->AttachTag(&tag);
  m.SetWord(0, 7);
  EXPECT_TRUE(m.Changed());
  m.ResetChanges();
  EXPECT_FALSE(m.Changed());
  EXPECT_EQ(m.GetBlock(0)->ModifyCounter(), 1);
  m.SetOwnerDevice(&device);
  m.BeginUpdate();
  m.EndUpdate();
  EXPECT_EQ(tag.Updates, 0); // nothing changed since the reset
}

// Every case starts from three blocks 0..7, 8..15 and 16..23, one tag each, all notified and
// committed once under Q_GOOD, with the counters then set back to zero.
TEST(MemoryChanges, NotificationPassRules) {
  THWItem device("Dev1");
  struct TCase {
    const char *Name;
    std::function<void(TMemory &, TProbeTag *)> Act;
    std::vector<int> Updates; // per tag
  };
  const TCase cases[] = {
      {"without an owner device nothing is notified",
       [](TMemory &m, TProbeTag *) {
         // Without an owner device no pass runs at all, not even for a change made outside any
         // update.
         m.SetOwnerDevice(nullptr);
         m.SetWord(0, 1);
       },
       {0, 0, 0}},
      {"a change reaches the items of its block only",
       [](TMemory &m, TProbeTag *) {
         m.ResetChanges();
         // Word 9 lies in block 1, and a setter at depth zero runs the pass itself, so only tag 1
         // is updated.
         m.SetWord(9, 1);
       },
       {0, 1, 0}},
      {"only the outermost EndUpdate runs the pass",
       [](TMemory &m, TProbeTag *t) {
         m.ResetChanges();
         m.BeginUpdate();
         m.SetWord(0, 1);
         // Inside an open update the setter does not notify; the pass waits for the outermost
         // EndUpdate.
         EXPECT_EQ(t[0].Updates, 0);
         m.EndUpdate();
       },
       {1, 0, 0}},
      {"an unbalanced EndUpdate stops notices for good",
       [](TMemory &m, TProbeTag *) {
         m.ResetChanges();
         // The EndUpdate without a matching BeginUpdate leaves the memory in a state where neither
         // later setter notifies.
         m.EndUpdate();
         m.SetWord(0, 1);
         m.SetWord(9, 1);
       },
       {0, 0, 0}},
      {"disabled items are passed over",
       [](TMemory &m, TProbeTag *t) {
         m.ResetChanges();
         t[1].SetEnabled(false);
         m.SetWord(9, 1);
       },
       {0, 0, 0}},
      {"a raising item ends its block's walk, other blocks go on and the block is committed",
       [](TMemory &m, TProbeTag *t) {
         m.ResetChanges();
         m.GetBlock(0)->AttachTag(&t[2]); // after t[0] in block 0
         // The throw ends block 0's walk before t[2], which was attached after t[0]; block 1 still
         // notifies, and block 0 is committed anyway, so the next pass finds nothing.
         t[0].OnUpdate = [] { throw EScadaError("decode failed"); };
         m.BeginUpdate();
         m.SetWord(0, 1);
         m.SetWord(9, 1);
         m.EndUpdate();
         EXPECT_EQ(m.GetBlock(0)->ModifyCounter(), 1);
         m.BeginUpdate();
         m.EndUpdate(); // committed: no second notice
       },
       {1, 1, 0}},
      {"the changed flag stays set, so a written block notifies on the next EndUpdate",
       [](TMemory &m, TProbeTag *) {
         m.ResetChanges();
         m.SetWord(0, 1);
         // PostBit leaves the image alone but marks block 1 written; the changed flag left set by
         // SetWord lets the next pass notify block 1.
         m.PostBit(9, 1, 1);
         m.BeginUpdate();
         m.EndUpdate();
       },
       {1, 1, 0}},
      {"pending 2 notifies after each of the next two commits",
       [](TMemory &m, TProbeTag *) {
         m.ResetChanges();
         m.SetWord(0, 1); // keeps the changed flag set
         // SetWord(0) keeps the changed flag set, so all four passes run; block 2 answers true for
         // two of them and stays quiet after.
         m.GetBlock(2)->SetPending(2);
         for (int i = 0; i < 4; ++i) {
           m.BeginUpdate();
           m.EndUpdate();
         }
       },
       {1, 0, 2}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TProbeTag tags[3];
    TMemory m(MemObj(), memWord, 8, 8);
    AddBlock(m, 8, 15);
    AddBlock(m, 16, 23);
    for (int i = 0; i < 3; ++i)
      m.GetBlock(i)->AttachTag(&tags[i]);
    m.SetOwnerDevice(&device);
    // Every block notified once and committed: a clean start.
    m.SetQuality(Q_GOOD);
    m.BeginUpdate();
    m.EndUpdate();
    for (TProbeTag &t : tags)
      t.Updates = 0;
    c.Act(m, tags);
    std::vector<int> got;
    for (TProbeTag &t : tags)
      got.push_back(t.Updates);
    EXPECT_EQ(got, c.Updates);
  }
}

// A write made from inside update() with its own update still open must not be lost: the pass that
// is running commits block 0 once, and closing the inner update runs a second pass that decodes
// word 1.
TEST(MemoryChanges, AWriteWhileItemsDecodeIsSeenByTheNextPass) {
  THWItem device("Dev1");
  TProbeTag tag;
  TMemory m(MemObj(), memWord, 8, 8);
  m.SetOwnerDevice(&device);
  m.GetBlock(0)->AttachTag(&tag);
  bool wrote = false;
  // The guard lets the write happen only on the first update; without it the second pass would
  // open yet another update.
  tag.OnUpdate = [&] {
    if (wrote)
      return;
    wrote = true;
    // A driver's write lands while the items decode; its update is still open.
    m.BeginUpdate();
    m.SetWord(1, 0x77);
  };
  m.SetWord(0, 1);
  EXPECT_EQ(tag.Updates, 1);
  m.EndUpdate(); // the driver's update closes
  EXPECT_EQ(tag.Updates, 2);
  // Two commits with different bytes: the first with word 0, the second with word 1 as well.
  EXPECT_EQ(m.GetBlock(0)->ModifyCounter(), 2);
  m.BeginUpdate();
  m.EndUpdate();
  EXPECT_EQ(tag.Updates, 2);
}

// Block 1 takes bytes 8..15 and its last item starts at byte 14. WriteData marks a block written
// when the write starts at or before the block's first byte and reaches that last item's start:
// 8+6 ends at 14 and counts, 8+5 does not, and 2+22 misses block 0.
TEST(MemoryChanges, WriteDataWrittenFlagRule) {
  // Blocks 0..3, 4..7, 8..11 of a word memory: bytes 0..7, 8..15, 16..23.
  struct TCase {
    int Offset, Count;
    std::vector<bool> Written;
  };
  const TCase cases[] = {
      {8, 8, {false, true, false}},  {8, 6, {false, true, false}}, // the last item starts at 14: at
                                                                   // or before 8 + 6
      {8, 5, {false, false, false}}, {0, 24, {true, true, true}},  {2, 22, {false, true, true}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Offset << "+" << c.Count);
    TMemory m(MemObj(), memWord, 4, 4);
    AddBlock(m, 4, 7);
    AddBlock(m, 8, 11);
    std::string bytes(static_cast<size_t>(c.Count), '\x5A');
    m.WriteData(c.Offset, c.Count, bytes.data());
    std::vector<bool> got;
    for (int i = 0; i < 3; ++i)
      got.push_back(m.GetBlock(i)->Written());
    EXPECT_EQ(got, c.Written);
    // The second write of the same bytes runs for every case without a check; the zero write below
    // shows equal bytes set neither Written nor Changed.
    m.WriteData(c.Offset, c.Count, bytes.data()); // the same bytes again: nothing
  }
  TMemory m(MemObj(), memWord, 4, 4);
  uint8_t z[8] = {};
  m.WriteData(0, 8, z);
  EXPECT_FALSE(m.GetBlock(0)->Written());
  EXPECT_FALSE(m.Changed());
}

// ------------------------------------------------------------ Post writes
TEST(MemoryPost, RecordsAndImageTable) {
  // Each record is 18 bytes: kind as LE16, address, value, four zero bytes and mask, each as LE32.
  // Every case starts with word 1 at 0x1230 and the changes reset.
  struct TCase {
    const char *Name;
    std::function<void(TMemory &)> Post;
    uint16_t ImageWord1; // word 1 afterwards (it holds 0x1230 before)
    std::string Record;  // the 18 bytes queued
  };
  const std::string z4("\0\0\0\0", 4);
  const TCase cases[] = {
      {"PostBit leaves the image", [](TMemory &m) { m.PostBit(1, 0x0004, 4); }, 0x1230,
       LE16(11) + LE32(1) + LE32(4) + z4 + LE32(4)},
      {"PostByte of byte 2 (low byte of word 1)", [](TMemory &m) { m.PostByte(2, 0xFF, 0x0F); },
       0x123F, LE16(17) + LE32(2) + std::string("\xFF\0\0\0", 4) + z4 + LE32(0x0F)},
      {"PostWord 0xFFFF is zero-extended", [](TMemory &m) { m.PostWord(1, 0xFFFF, 0xFF00); },
       0xFF30, LE16(2) + LE32(1) + std::string("\xFF\xFF\0\0", 4) + z4 + LE32(0xFF00)},
      {"PostDWord at double word 0 (words 0 and 1)",
       [](TMemory &m) { m.PostDWord(0, 0xABCD0000u, -1); }, 0xABCD,
       LE16(3) + LE32(0) + LE32(static_cast<int32_t>(0xABCD0000u)) + z4 + LE32(-1)},
      {"PostFloat: the float's bytes, mask -1", [](TMemory &m) { m.PostFloat(0, 1.5f); }, 0x3FC0,
       LE16(4) + LE32(0) + LE32(0x3FC00000) + z4 + LE32(-1)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TMemory m(MemObj(), memWord, 8, 8);
    m.SetWord(1, 0x1230);
    m.ResetChanges();
    c.Post(m);
    EXPECT_EQ(m.GetWord(1), c.ImageWord1);
    EXPECT_TRUE(m.GetBlock(0)->Written());
    uint8_t rec[TMemWriteRecord::Size];
    // Get here reports 1 with the single queued record; the expected bytes then check the raw
    // layout and that Decode followed by Bytes gives the same 18 bytes back.
    ASSERT_EQ(m.WriteBuffer()->Get(rec), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), sizeof rec), c.Record);
    auto again = TMemWriteRecord::Decode(rec).Bytes();
    EXPECT_EQ(std::string(again.begin(), again.end()), c.Record);
  }
  // A big-endian memory masks through its own byte order.
  TMemory be(MemObj(), memByte, 8, 8, BO_BigEndian);
  // Word 2 of a big-endian byte memory is bytes 2 (0x12) and 3 (0x30); the low-nibble mask lands
  // on byte 3, which becomes 0x3F.
  be.SetWord(2, 0x1230);
  be.PostWord(2, 0x00FF, 0x000F);
  EXPECT_EQ(be.GetByte(2), 0x12);
  EXPECT_EQ(be.GetByte(3), 0x3F);
}

// The owner device is set only after the ring is full and before the post that overflows it, so
// the lost-record line names DevDrop.
TEST(MemoryPost, DroppedRecordsAreReportedAndReNotifyTheirBlock) {
  THWItem device("DevDrop");
  TMemory m(MemObj(), memWord, 8, 8);
  AddBlock(m, 8, 15);
  TMemBlock *first = m.GetBlock(0);
  for (int i = 0; i < 199; ++i)
    m.PostBit(1, 1, 1);
  m.SetOwnerDevice(&device);
  // Marks block 0 notified so the test can see the lost record clear that flag again.
  first->HasChanges();
  EXPECT_TRUE(first->Notified());
  m.PostBit(9, 1, 1); // the ring is full: the oldest record (address 1) gives way
  // The dropped record was for address 1, in block 0, so block 0 is the one whose notified flag is
  // cleared and which the next pass decodes again, although its bytes did not change.
  EXPECT_FALSE(first->Notified());
  EXPECT_TRUE(m.GetBlock(1)->Written());
  EXPECT_NE(ReadLog().find("DevDrop.Memory, Addr=1, запис втрачено"), std::string::npos);
}

// --------------------------------------------------------- write buffer
TEST(WriteBuffer, RingPointersPeekClearAndHandedBackRecords) {
  // Three slots of 4 bytes, one always left free, so two records fit and WritePtr after two puts
  // is 8.
  TWriteBuffer wb(4, 3); // holds 2 records at most
  auto rec = [](int v) { return LE32(v); };
  char out[4];
  EXPECT_EQ(wb.Get(out), 0);
  EXPECT_EQ(wb.Peek(out), 0);
  EXPECT_EQ(wb.Put(rec(1).data()), wpStored);
  EXPECT_EQ(wb.Put(rec(2).data()), wpStored);
  EXPECT_EQ(wb.WritePtr(), 8);
  char dropped[4] = {};
  // A full ring given a place for it hands back the oldest record (1) and reports
  // wpOldestHandedBack; without one, the next put drops the oldest (2) with wpOldestDropped.
  EXPECT_EQ(wb.Put(rec(3).data(), dropped), wpOldestHandedBack);
  EXPECT_EQ(std::string(dropped, 4), rec(1));
  EXPECT_EQ(wb.Put(rec(4).data()), wpOldestDropped);
  EXPECT_EQ(wb.GetCount(), 2);
  EXPECT_EQ(wb.GetAvailableBytes(), 2);
  EXPECT_EQ(wb.Peek(out), 2);
  EXPECT_EQ(std::string(out, 4), rec(3));
  EXPECT_EQ(wb.Get(out), 2);
  EXPECT_EQ(std::string(out, 4), rec(3));
  // Record 3 sat in the last slot, at offset 8, so taking it moves the read pointer past the end
  // and back to 0.
  EXPECT_EQ(wb.ReadPtr(), 0); // wrapped past the end
  wb.Clear();
  EXPECT_EQ(wb.GetCount(), 0);
  EXPECT_EQ(wb.ReadPtr(), wb.WritePtr());
  EXPECT_EQ(wb.Get(out), 0);
  // The lock is re-entrant for its holder.
  wb.Lock();
  EXPECT_TRUE(wb.TryLock());
  wb.Unlock();
  EXPECT_EQ(wb.Put(rec(5).data()), wpStored);
  wb.Unlock();
}

// A second thread holds the lock until told to release it; meanwhile every buffer call from this
// thread gives up after a timeout instead of waiting.
TEST(WriteBuffer, TryLockTimesOutWhileAnotherThreadHoldsTheLock) {
  THWItem device("DevLock");
  TMemory m(MemObj(), memWord, 8, 8);
  m.SetOwnerDevice(&device);
  TWriteBuffer *wb = m.WriteBuffer();
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    wb->Lock();
    locked = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wb->Unlock();
  });
  while (!locked)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const size_t logBefore = ReadLog().size();
  auto t0 = std::chrono::steady_clock::now();
  uint8_t rec[TMemWriteRecord::Size] = {};
  // Put waits at least 150 ms for the lock, then drops the new record and reports wpNewDropped.
  EXPECT_EQ(wb->Put(rec), wpNewDropped);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_EQ(wb->Get(rec), 0);
  // The image takes the posted word even though the record is lost; the loss is logged under the
  // owner device's name.
  m.PostWord(3, 0x1234, -1); // the image changes, the record is lost
  EXPECT_EQ(m.GetWord(3), 0x1234);
  release = true;
  holder.join();
  EXPECT_EQ(wb->GetCount(), 0);
  std::string log = ReadLog().substr(logBefore);
  // The timeout text is followed by a call stack, hence the at + 40 check, and appears again for
  // the later calls made while the lock was still held.
  size_t at = log.find("TWriteBuffer.TryLock timeout\r\n\t\t");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(log.size(), at + 40); // the call stack follows
  EXPECT_NE(log.find("TWriteBuffer.TryLock timeout", at + 1), std::string::npos);
  EXPECT_NE(log.find("DevLock.Memory, Addr=3, запис втрачено"), std::string::npos);
}

// -------------------------------------------------------------- allocation
TEST(MemoryAllocation, WidthsWindowsAndSwitchingOn) {
  // Each case starts from one block 0..7, first with allocation off, where nothing changes, then
  // on.
  struct TCase {
    TMemItemType Type;
    int BlockSize;
    int Address;
    TDataTypes Data;
    std::vector<std::pair<int, int>> Blocks; // after, starting from one block 0..7
  };
  const TCase cases[] = {
      {memWord, 32, 10, DtLongInt, {{0, 11}}},
      {memWord, 32, 10, DtDouble, {{0, 13}}},
      {memWord, 32, 10, DtByte, {{0, 10}}},
      {memWord, 32, 6, DtWord, {{0, 7}}},  // covered already
      {memWord, 32, 7, DtFloat, {{0, 8}}}, // one item past the end
      {memByte, 32, 10, DtDateTime, {{0, 17}}},
      {memDword, 32, 10, DtDouble, {{0, 11}}},
      {memDword, 32, 10, DtWord, {{0, 10}}},
      {memWord, 8, 10, DtLongInt, {{0, 7}, {10, 11}}},
      {memWord, 8, 6, DtDouble, {{0, 7}}}, // widened within the window: clamped
      {memWord, 32, -1, DtWord, {{0, 7}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.Type << " bs " << c.BlockSize << " @" << c.Address << " type " << c.Data);
    TMemory m(MemObj(), c.Type, 8, c.BlockSize);
    m.AllocateAddress(c.Address, c.Data); // switched off: nothing
    EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{0, 7}}));
    m.SetAllocateBlocks(AB_AllocateBlocks);
    m.AllocateAddress(c.Address, c.Data);
    EXPECT_EQ(Ranges(m), c.Blocks);
  }
  // DataTypeAllocWidth gives widths in bytes; a bit reserves 2 bytes.
  EXPECT_EQ(DataTypeAllocWidth(DtString), 1);
  EXPECT_EQ(DataTypeAllocWidth(DtBit), 2);
  EXPECT_EQ(DataTypeAllocWidth(DtFloatSwapWords), 4);
  EXPECT_EQ(DataTypeAllocWidth(DtDateTimeBCD), 8);
}

// The tree is Root with children Dev1, Dev2 and Tags; the owner's GetTagsRoot returns Tags, which
// holds A, a Folder with B, then C and D.
TEST(MemoryAllocation, SwitchingOnReassignsTheOwnersTagsDepthFirst) {
  TTagsRootOwner root;
  auto add = [](THWItem *parent, THWItem *item) {
    THWItem *p = item;
    EXPECT_GE(parent->AddChildEx(p, false, false, false, false), 0);
    return item;
  };
  THWItem *device = add(&root, new THWItem("Dev1"));
  THWItem *other = add(&root, new THWItem("Dev2"));
  THWItem *tags = add(&root, new THWItem("Tags"));
  root.Tags = tags;
  TMemory m(MemObj(), memWord, 8, 32);
  m.SetOwnerDevice(device);
  std::vector<std::string> order;
  auto tag = [&](THWItem *parent, const char *name, THWItem *source, int addres) {
    auto *t = static_cast<TProbeTag *>(add(parent, new TProbeTag(name)));
    t->Source = source;
    t->Memory = &m;
    t->Addres = addres;
    t->ReassignLog = &order;
    return t;
  };
  tag(tags, "A", device, 20);
  THWItem *folder = add(tags, new THWItem("Folder"));
  tag(folder, "B", device, 40);
  tag(tags, "C", other, 60);
  tag(tags, "D", device, 2);

  // While the tree is loading, switching allocation on re-binds no tag.
  SetTreeLoading(true);
  m.SetAllocateBlocks(AB_AllocateBlocks);
  SetTreeLoading(false);
  EXPECT_TRUE(order.empty());
  // Switching off and on again is a change, so tags are re-bound depth first: A, then B inside
  // Folder, then D. C is skipped because its source is Dev2.
  m.SetAllocateBlocks(AB_DisableAllocate);
  m.SetAllocateBlocks(AB_AllocateBlocks);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D"}));
  // A at 20 stretches block 0 to 0..20 within BlockSize 32, B at 40 lies outside that window and
  // gets 40..40, and D at 2 is already covered.
  EXPECT_EQ(Ranges(m), (std::vector<std::pair<int, int>>{{0, 20}, {40, 40}}));
  order.clear();
  // Setting the value it already has triggers no reassignment.
  m.SetAllocateBlocks(AB_AllocateBlocks); // unchanged: nothing
  EXPECT_TRUE(order.empty());
  // Without an owner device no tag is re-bound.
  m.SetOwnerDevice(nullptr);
  ReallocTagAddresses(tags, &m);
  EXPECT_TRUE(order.empty());
}

// ------------------------------------------------------- block lifecycle
TEST(MemoryBlocks, AGoingBlockTellsItsItemsLastFirstAndStopsAtTrue) {
  // Items are told last attached first; an answer of naHandled stops the walk, so with the middle
  // tag answering it T0 is never told.
  struct TCase {
    const char *Name;
    int AnswerTrueAt; // index of the item that answers True, -1 none
    bool Detach;
    std::vector<std::string> Told;
  };
  const TCase cases[] = {
      {"all told, last first", -1, false, {"T2", "T1", "T0"}},
      {"items that detach themselves are each told once", -1, true, {"T2", "T1", "T0"}},
      {"True stops the walk", 1, false, {"T2", "T1"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> told;
    TProbeTag tags[3];
    TMemory m(MemObj(), memWord, 8, 8);
    TMemBlock *b = AddBlock(m, 8, 15);
    for (int i = 0; i < 3; ++i) {
      tags[i].SetName("T" + std::to_string(i));
      tags[i].GoneLog = &told;
      tags[i].DetachOnGone = c.Detach;
      tags[i].AnswerGone = i == c.AnswerTrueAt;
      b->AttachTag(&tags[i]);
      // Attaching the same tag twice lists it once, so RefCount is 3.
      b->AttachTag(&tags[i]); // listed once
    }
    EXPECT_EQ(b->RefCount(), 3);
    // Deleting block 1 (8..15) tells its three items, and the image shrinks back to the 8 items of
    // block 0.
    m.Delete(1);
    EXPECT_EQ(told, c.Told);
    EXPECT_EQ(m.Size(), 8);
  }
  TMemBlock lone;
  TProbeTag tag;
  lone.AttachTag(&tag);
  lone.DetachTag(&tag);
  EXPECT_EQ(lone.RefCount(), 0);
}

// The tag reads word 2 from OnGone during the memory's destruction, so items are told while the
// image still holds its bytes; DetachOnGone keeps the block from holding the tag past that point.
TEST(MemoryBlocks, ItemsAreToldBeforeTheImageGoes) {
  auto *m = new TMemory(MemObj(), memWord, 8, 8);
  m->SetWord(2, 0x4242);
  TProbeTag tag;
  uint16_t seen = 0;
  tag.OnGone = [&] { seen = m->GetWord(2); };
  tag.DetachOnGone = true;
  m->GetBlock(0)->AttachTag(&tag);
  delete m;
  EXPECT_EQ(seen, 0x4242);
}

// ------------------------------------------------------------------ symbols
TEST(MemorySymbols, SymbolAndCommentRules) {
  // Each entry is stored as symbol, then a carriage return and the comment when there is one. The
  // symbol is trimmed, the comment is kept with its spaces, and an entry with both empty is
  // removed.
  TMemory m(MemObj(), memWord, 8, 8);
  const int t = m.ItemType();
  m.SetSymbol(t, 5, "  Pump  ");
  EXPECT_EQ(m.Symbols().Text(t, 0), "Pump");
  EXPECT_EQ(m.GetSymbol(t, 5), "Pump");
  EXPECT_EQ(m.GetComment(t, 5), "");
  m.SetComment(t, 5, " main ");
  EXPECT_EQ(m.Symbols().Text(t, 0), "Pump\r main ");
  m.SetSymbol(t, 5, "");
  EXPECT_EQ(m.Symbols().Text(t, 0), "\r main ");
  m.SetComment(t, 5, "");
  EXPECT_EQ(m.Symbols().Count(t), 0); // both empty: gone
  // Comments are cut to 255 characters; with 'ж', two bytes per character in UTF-8, the result is
  // 510 bytes.
  m.SetComment(t, 6, std::string(300, 'c'));
  EXPECT_EQ(m.GetComment(t, 6), std::string(255, 'c'));
  m.SetSymbol(t, 6, "S");
  EXPECT_EQ(m.Symbols().Text(t, 0), "S\r" + std::string(255, 'c'));
  std::string cyr;
  for (int i = 0; i < 300; ++i)
    cyr += "ж";
  m.SetComment(t, 7, cyr); // characters, not bytes
  EXPECT_EQ(m.GetComment(t, 7).size(), 255u * 2);
  // An entry without a separator reads whole as the symbol; of two entries at one address
  // GetSymbol returns the first.
  m.Symbols().Add(t, 8, "NoSeparator");
  EXPECT_EQ(m.GetSymbol(t, 8), "NoSeparator");
  m.Symbols().Add(t, 8, "Second");
  EXPECT_EQ(m.GetSymbol(t, 8), "NoSeparator"); // first match
  // Tables are kept per item type, so the byte table has no entry at 8; type 7 gives an empty
  // symbol as well.
  EXPECT_EQ(m.GetSymbol(memByte, 8), "");      // other table
  EXPECT_EQ(m.GetSymbol(7, 8), "");
  m.ClearSymbols();
  EXPECT_EQ(m.Symbols().Count(t), 0);
}

// ------------------------------------------------------------------ streams
namespace memtest {

// A word memory of two blocks with symbols, image bytes and a quality.
std::unique_ptr<TMemory> SampleMemory() {
  // BlockSize 32 with blocks 0..7 and 40..41 gives Size 64 and a 128-byte image; word 41 sits at
  // bytes 82 and 83.
  auto m = std::make_unique<TMemory>(MemObj(), memWord, 8, 32);
  m->GetBlock(0)->SetPriority(3);
  AddBlock(*m, 40, 41);
  m->SetAllocateBlocks(AB_AllocateBlocks);
  m->SetSymbol(memWord, 3, "Pump");
  m->SetComment(memWord, 3, "Насос");
  m->Symbols().Add(memByte, -1, "B");
  m->SetWord(0, 0x1234);
  m->SetWord(41, 0xBEEF);
  m->SetQuality(Q_GOOD);
  return m;
}

// One count per table, the byte table first and the word table second, then two empty tables; each
// entry is address, length and text. The length 10 counts "Pump", the separator and five comment
// bytes.
std::string SampleSymbols() {
  return LE32(1) + LE32(-1) + LE32(1) + "B" + LE32(1) + LE32(3) + LE32(10) +
         "Pump\r\xCD\xE0\xF1\xEE\xF1" + LE32(0) + LE32(0);
}

// The image is its byte count as LE32, the bytes, then the quality as LE32: 0x1234 at word 0 and
// 0xBEEF at word 41, low byte first.
std::string SampleImage() {
  std::string img(128, '\0');
  img[0] = '\x34';
  img[1] = '\x12';
  img[82] = '\xEF';
  img[83] = '\xBE';
  return LE32(128) + img + LE32(Q_GOOD);
}

} // namespace memtest

TEST(MemoryStreams, GoldenBytesOfMemoryImageAndSymbolStreams) {
  auto m = SampleMemory();
  // The memory's properties and end mark, the block count, then each block's properties and end
  // mark; the priority is written even when zero.
  const std::string props = Rec(3, "ItemType", memWord) + Rec(6, "MemType", 1) +
                            Rec(1, "BlockSize", 32) + Rec(3, "AllocateBlocks", 1) + kEndMark +
                            LE32(2) + Rec(1, "AddresBegin", 0) + Rec(1, "AddresEnd", 7) +
                            Rec(1, "Priority", 3) + kEndMark + Rec(1, "AddresBegin", 40) +
                            Rec(1, "AddresEnd", 41) + Rec(1, "Priority", 0) + kEndMark;
  TMemoryStream whole;
  m->SaveToStream(&whole);
  // After the properties come one byte that is zero here, the symbols and the image; the
  // malformed-stream cases read that byte as the byte order.
  EXPECT_EQ(whole.Bytes(), props + Byte(0) + SampleSymbols() + SampleImage());
  TMemoryStream symbols, image;
  m->SaveSymbolsToStream(&symbols);
  m->SaveImageToStream(&image);
  EXPECT_EQ(symbols.Bytes(), SampleSymbols());
  EXPECT_EQ(image.Bytes(), SampleImage());

  // Read back into a new memory, and written again byte for byte.
  whole.SetPosition(0);
  TMemory *copy = nullptr;
  // CreateFromStream sets the pointer passed by reference to a new memory; the unique_ptr takes
  // ownership only after the null check.
  TMemory::CreateFromStream(&whole, copy);
  ASSERT_NE(copy, nullptr);
  std::unique_ptr<TMemory> owned(copy);
  EXPECT_EQ(whole.Position(), whole.Size());
  EXPECT_EQ(Ranges(*copy), Ranges(*m));
  EXPECT_EQ(copy->MemQuality(), Q_GOOD);
  EXPECT_EQ(copy->GetComment(memWord, 3), "Насос");
  TMemoryStream again;
  copy->SaveToStream(&again);
  // Writing the read copy again must give the same bytes, so every saved field is also restored.
  EXPECT_EQ(again.Bytes(), whole.Bytes());

  // Clone goes the same way; a big-endian memory keeps its order.
  TMemory be(MakeMemTypeSet({IO, SystemObject}), memByte, 4, 4, BO_BigEndian);
  // Clone frees the memory passed in and sets the pointer to a new one; only that new pointer is
  // wrapped for deletion.
  TMemory *clone = new TMemory(MemObj(), memWord, 1, 1); // freed by Clone
  be.Clone(clone);
  std::unique_ptr<TMemory> ownedClone(clone);
  EXPECT_EQ(clone->ByteOrder(), BO_BigEndian);
  EXPECT_EQ(clone->ItemType(), memByte);
  EXPECT_EQ(clone->MemType(), MakeMemTypeSet({IO, SystemObject}));
}

TEST(MemoryStreams, ReadersStartFromDefaultsKeepEmptyTablesAndTrimImages) {
  // No properties but one block: the new memory's BlockSize of 8 clamps it.
  TMemoryStream s(kEndMark + LE32(1) + Rec(1, "AddresEnd", 20) + kEndMark + Byte(0) + LE32(0) +
                  LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE32(0));
  TMemory *m = nullptr;
  TMemory::CreateFromStream(&s, m);
  std::unique_ptr<TMemory> owned(m);
  EXPECT_EQ(m->BlockSize(), 8);
  EXPECT_EQ(m->ItemType(), memWord);
  EXPECT_EQ(Ranges(*m), (std::vector<std::pair<int, int>>{{0, 7}}));
  EXPECT_EQ(m->ByteSize(), 16);

  // A count of 0 keeps a table, a count above 0 replaces it.
  m->SetSymbol(memWord, 1, "Keep");
  m->SetSymbol(memByte, 1, "Gone");
  // A count of 1 replaces the byte table with address 9 "New", dropping "Gone"; the count of 0 for
  // the word table keeps "Keep".
  TMemoryStream sym(LE32(1) + LE32(9) + LE32(3) + "New" + LE32(0) + LE32(0) + LE32(0));
  m->LoadSymbolsFromStream(&sym);
  EXPECT_EQ(m->GetSymbol(memWord, 1), "Keep");
  EXPECT_EQ(m->GetSymbol(memByte, 1), "");
  EXPECT_EQ(m->GetSymbol(memByte, 9), "New");

  // An image longer than ours: the rest is read and dropped.
  std::string longer;
  for (int i = 0; i < 20; ++i)
    longer.push_back(static_cast<char>(i + 1));
  // The 16-byte image takes the first 16 of 20 bytes and the other 4 are skipped, so the quality
  // is read from the right place and "tail" is left unread.
  TMemoryStream img(LE32(20) + longer + LE32(Q_BAD) + "tail");
  m->LoadImageFromStream(&img);
  EXPECT_EQ(ImageBytes(*m), longer.substr(0, 16));
  EXPECT_EQ(m->MemQuality(), Q_BAD);
  EXPECT_EQ(img.Position(), img.Size() - 4);
  // A shorter one leaves the rest as it was.
  TMemoryStream shorter(LE32(2) + "\xAA\xBB" + LE32(Q_GOOD));
  // Only the first two bytes are replaced; the rest keeps what the longer image left.
  m->LoadImageFromStream(&shorter);
  EXPECT_EQ(ImageBytes(*m), "\xAA\xBB" + longer.substr(2, 14));
  EXPECT_EQ(m->MemQuality(), Q_GOOD);
  EXPECT_EQ(m->UpdateDepth(), 0);
}

// Each case corrupts one part of a saved stream; the read must raise and leave the target pointer
// as it was.
TEST(MemoryStreams, MalformedStreamsAreRefused) {
  TMemoryStream good;
  SampleMemory()->SaveToStream(&good);
  const std::string bytes = good.Bytes();
  // The symbols begin where the image and the symbol bytes end, and the byte before them is the
  // byte order.
  const size_t symbolsAt = bytes.size() - SampleImage().size() - SampleSymbols().size();
  struct TCase {
    const char *Name;
    std::string Stream;
    bool ScadaErrorOnly; // EScadaError that is not a read error
  };
  const TCase cases[] = {
      {"cut in the image", bytes.substr(0, bytes.size() - 10), false},
      {"cut before the byte order", bytes.substr(0, symbolsAt - 1), false},
      {"byte order 7", bytes.substr(0, symbolsAt - 1) + Byte(7) + bytes.substr(symbolsAt), false},
      {"negative symbol count", bytes.substr(0, symbolsAt) + LE32(-1) + bytes.substr(symbolsAt + 4),
       false},
      {"negative image count", bytes.substr(0, bytes.size() - SampleImage().size()) + LE32(-5),
       false},
      {"image above 16 MiB",
       bytes.substr(0, bytes.size() - SampleImage().size()) + LE32(kMaxMemoryImageBytes + 1),
       false},
      {"a block far out", kEndMark + LE32(1) + Rec(1, "AddresBegin", 1 << 30) + kEndMark, true},
      {"an invalid image quality", bytes.substr(0, bytes.size() - 4) + LE32(9), false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A placeholder memory is passed in, so the test can see that a failed read leaves the pointer
    // at it rather than nulling or replacing it.
    TMemory *target = new TMemory(MemObj(), memByte, 3, 3);
    TMemory *before = target;
    TMemoryStream s(c.Stream);
    if (c.ScadaErrorOnly)
      EXPECT_THROW(TMemory::CreateFromStream(&s, target), EScadaError);
    else
      EXPECT_THROW(TMemory::CreateFromStream(&s, target), EReadError);
    EXPECT_EQ(target, before); // left as it was
    delete target;
  }
}

// Every proper prefix of a good stream ends before the image quality, so each one must raise and
// leave the pointer null.
TEST(MemoryStreams, CutAndScrambledStreamsAreReadOrRefusedCleanly) {
  TMemoryStream good;
  SampleMemory()->SaveToStream(&good);
  const std::string bytes = good.Bytes();
  // Every proper prefix lacks at least the image's quality: refused.
  for (size_t n = 0; n < bytes.size(); ++n) {
    TMemoryStream s(bytes.substr(0, n));
    TMemory *m = nullptr;
    EXPECT_THROW(TMemory::CreateFromStream(&s, m), EScadaError) << n;
    EXPECT_EQ(m, nullptr);
  }
  // Scrambled bytes and change streams: read, or refused with our errors.
  uint32_t seed = 12345;
  // A fixed seed makes the scrambled streams the same on every run, so a failing round can be
  // reproduced.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int read = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string d = bytes;
    // One to four random bytes are overwritten per round; some results still read, which is why at
    // least one success is expected.
    for (int k = 0, steps = 1 + static_cast<int>(next() % 4); k < steps; ++k)
      d[next() % d.size()] = static_cast<char>(next());
    TMemoryStream s(d);
    TMemory *m = nullptr;
    try {
      TMemory::CreateFromStream(&s, m);
      ++read;
    } catch (const EScadaError &) {
    }
    delete m;
    // The client has a block at -2..1 that starts outside the image, and random markers 0..3 point
    // at no block, at a real block, or beyond; the update depth must return to zero whether the
    // read succeeds or raises.
    TMemory client(MemObj(), round % 2 ? memByte : memWord, 4, 4);
    AddBlock(client, 4, 7);
    AddBlock(client, -2, 1);
    std::string c = Byte(Q_GOOD);
    for (int k = 0, n = static_cast<int>(next() % 12); k < n; ++k)
      c += Byte(static_cast<int>(next() % 4));
    TMemoryStream cs(c + d.substr(0, next() % 40));
    try {
      client.ReceiveChanges(&cs);
    } catch (const EScadaError &) {
    }
    EXPECT_EQ(client.UpdateDepth(), 0);
  }
  EXPECT_GT(read, 0);
}

// Both memories share the layout 0..7, 8..15 and 16..19.
TEST(MemoryStreams, ChangeStreamRoundTripBetweenTwoMemories) {
  auto layout = [](TMemory &m) {
    AddBlock(m, 8, 15);
    AddBlock(m, 16, 19);
  };
  TMemory server(MemObj(), memWord, 8, 8), client(MemObj(), memWord, 8, 8);
  layout(server);
  layout(client);
  server.SetWord(1, 0x0101);
  server.SetWord(17, 0x1717);
  server.SetQuality(Q_GOOD);
  TMemoryStream first;
  server.SendChanges(&first);
  server.ResetChanges();
  // Everything goes the first time (no block was notified yet).
  ASSERT_EQ(first.Size(), 1 + 3 * 4 + 16 + 16 + 8);
  EXPECT_EQ(first.Bytes()[0], Q_GOOD);
  first.SetPosition(0);
  client.ReceiveChanges(&first);
  EXPECT_EQ(ImageBytes(client), ImageBytes(server));
  EXPECT_EQ(client.MemQuality(), Q_GOOD);

  // Only the changed block travels.
  server.SetWord(9, 0x0909);
  TMemoryStream second;
  server.SendChanges(&second);
  server.ResetChanges();
  std::string block2(16, '\0');
  server.ReadData(16, 16, block2.data());
  // Word 9 is in block 1, so only that block travels as marker 2 with 16 bytes; blocks 0 and 2 are
  // zero bytes.
  EXPECT_EQ(second.Bytes(),
            Byte(Q_GOOD) + Byte(0) + Byte(2) + LE16(16) + block2 + Byte(Q_GOOD) + Byte(0));
  second.SetPosition(0);
  client.ReceiveChanges(&second);
  EXPECT_EQ(client.GetWord(9), 0x0909);

  // Nothing changed: markers only, and the quality still applies.
  server.SetQuality(Q_BAD);
  server.ResetChanges();
  TMemoryStream third;
  server.SendChanges(&third); // Q_BAD: every block has changes
  EXPECT_EQ(third.Bytes()[0], Q_BAD);
  third.SetPosition(0);
  client.ReceiveChanges(&third);
  EXPECT_EQ(client.MemQuality(), Q_BAD);
  EXPECT_EQ(client.GetBlock(2)->Quality(), Q_BAD);
  // Three zero bytes skip all three blocks; the memory quality is still applied.
  TMemoryStream quiet(Byte(Q_UNCERTAIN) + std::string(3, '\0'));
  client.ReceiveChanges(&quiet);
  EXPECT_EQ(client.MemQuality(), Q_UNCERTAIN);
  // A good block into a memory that is not good is notified again.
  client.GetBlock(0)->HasChanges();
  TMemoryStream good(Byte(Q_BAD) + Byte(1) + LE16(16) + std::string(16, '\0') + Byte(Q_GOOD) +
                     Byte(0) + Byte(0));
  client.ReceiveChanges(&good);
  EXPECT_FALSE(client.GetBlock(0)->Notified());
  EXPECT_EQ(client.GetBlock(0)->Quality(), Q_GOOD);
}

TEST(MemoryStreams, ChangeStreamLimitsAndBadMarkers) {
  // A marker beyond the block count: a clear error, the update closed.
  TMemory client(MemObj(), memWord, 4, 4);
  AddBlock(client, 4, 7);
  TMemoryStream beyond(Byte(Q_GOOD) + Byte(5) + LE16(2) + "xx" + Byte(Q_GOOD));
  try {
    client.ReceiveChanges(&beyond);
    ADD_FAILURE() << "no error";
  } catch (const EReadError &) {
    ADD_FAILURE() << "a read error";
  } catch (const EScadaError &e) {
    EXPECT_NE(std::string(e.what()).find("beyond"), std::string::npos) << e.what();
  }
  EXPECT_EQ(client.UpdateDepth(), 0);
  // The stream ends after 3 of the 8 bytes it announces: a read error, with the update closed as
  // well.
  TMemoryStream cut(Byte(Q_GOOD) + Byte(1) + LE16(8) + "abc");
  EXPECT_THROW(client.ReceiveChanges(&cut), EReadError);
  EXPECT_EQ(client.UpdateDepth(), 0);

  // More than 255 blocks, or a block over 65535 bytes: raised, nothing written.
  TMemory many(MemObj(), memByte, 1, 1);
  // A block marker is one byte holding index plus one, so 255 blocks still fit; the 256th makes
  // SendChanges raise before writing anything.
  for (int i = 1; i < 255; ++i)
    AddBlock(many, i, i);
  TMemoryStream s255;
  many.SendChanges(&s255);
  EXPECT_GT(s255.Size(), 0);
  AddBlock(many, 256, 256);
  TMemoryStream s256;
  EXPECT_THROW(many.SendChanges(&s256), EScadaError);
  EXPECT_EQ(s256.Size(), 0);
  // 40000 words are 80000 bytes, more than the 16-bit length field can hold, so nothing is
  // written.
  TMemory big(MemObj(), memWord, 40000, 40000);
  TMemoryStream sBig;
  EXPECT_THROW(big.SendChanges(&sBig), EScadaError);
  EXPECT_EQ(sBig.Size(), 0);
}

// b holds 4 words, so only the first 8 bytes of a are copied: words 0 and 3 arrive, word 5 has no
// place; the quality goes with them and block 0 is marked written.
TEST(MemoryStreams, CopyDataToCopiesTheCommonLengthAndTheQuality) {
  TMemory a(MemObj(), memWord, 8, 8), b(MemObj(), memWord, 4, 4);
  a.SetWord(0, 0x1111);
  a.SetWord(3, 0x3333);
  a.SetWord(5, 0x5555);
  a.SetQuality(Q_GOOD);
  a.CopyDataTo(&b);
  EXPECT_EQ(b.GetWord(0), 0x1111);
  EXPECT_EQ(b.GetWord(3), 0x3333);
  EXPECT_EQ(b.MemQuality(), Q_GOOD);
  EXPECT_TRUE(b.GetBlock(0)->Written());
}

#include "HWDevMemory_test.moc"
