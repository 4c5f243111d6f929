// The S7 item classes without a peer: block names and their change notice,
// the family setter and the load order, size changes of a running block,
// and the tree rules.
#include "engine/HWDevMemory.h"
#include "rtl/Classes.h"
#include "s7/HWS7DataBlock.h"
#include "s7/HWS7PLC.h"
#include "serial/HWSerialPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Counts the name-change notices of its subtree.
class TCountingPLC : public TS7PLC {
public:
  // Only IC_CHANGED raises the count, so other notices a child sends to its parent leave Notices
  // alone.
  void Changed(THWItem *, uint8_t action) override {
    if (action == IC_CHANGED)
      ++Notices;
  }
  int Notices = 0;
};

// Adds a default data block under parent and fails the test if AddChild returns a negative index;
// the cast holds because the item was created as a TS7DataBlock.
TS7DataBlock *AddBlock(THWItem *parent) {
  THWItem *item = new TS7DataBlock;
  EXPECT_GE(parent->AddChild(item), 0);
  return static_cast<TS7DataBlock *>(item);
}

} // namespace

// Each row gives area, number, offset, size and symbol with the name expected. A size of 0 drops
// the ": size" part, so DB1 at offset 0 gives "DB1" and PQ at offset 3 gives "PQ3". A symbol comes
// first in quotes. Only the data block area shows the number: the timer row with number 9 gives
// "TM7: 6".
TEST(S7Items, BlockNames) {
  using B = TS7DataBlock;
  struct {
    B::TS7AreaType Area;
    int Number, Offset, Size;
    const char *Symbol;
    const char *Name;
  } cases[] = {
      {B::DataBlock_Area, 5, 10, 20, "", "DB5.DBX 10: 20"},
      {B::DataBlock_Area, 1, 0, 0, "", "DB1"},
      {B::Merkers_Area, 1, 4, 2, "Motor", "\"Motor\", M4: 2"},
      {B::ProcessInputs_Area, 1, 0, 8, "", "PI0: 8"},
      {B::ProcessOutputs_Area, 1, 3, 0, "", "PQ3"},
      {B::Counter_Area, 1, 2, 4, "", "CT2: 4"},
      {B::Timer_Area, 9, 7, 6, "T", "\"T\", TM7: 6"},
  };
  // The expected name is streamed with each failure so the failing row can be identified.
  for (const auto &c : cases)
    EXPECT_EQ(B::BlockName(c.Area, c.Number, c.Offset, c.Size, c.Symbol), c.Name) << c.Name;
}

TEST(S7Items, NameChangeNoticeOnlyOnAChange) {
  TCountingPLC plc;
  TS7DataBlock *b = AddBlock(&plc);
  EXPECT_EQ(b->GetName(), "DB1");
  // Notices is zeroed after the block is added, so only the changes below are counted.
  plc.Notices = 0;
  b->SetDataNumber(5);
  EXPECT_EQ(b->GetName(), "DB5");
  EXPECT_EQ(plc.Notices, 1);
  // The same number again, a priority change and SetName all leave the derived name "DB5"
  // unchanged, and none of them may send a notice.
  b->SetDataNumber(5);
  b->SetPriority(3);
  b->SetName("Other");
  EXPECT_EQ(b->GetName(), "DB5");
  EXPECT_EQ(plc.Notices, 1);
  b->SetDataSymbol("Pump");
  EXPECT_EQ(b->GetName(), "\"Pump\", DB5");
  EXPECT_EQ(plc.Notices, 2);
}

// A fresh PLC is S7_1200 over PG with called TSAP 0x0100.
TEST(S7Items, FamilySetterAndLoadOrder) {
  TS7PLC fresh;
  EXPECT_EQ(fresh.PLCFamily(), TS7PLC::S7_1200);
  EXPECT_EQ(fresh.ConnectionType(), TS7PLC::PG);
  EXPECT_EQ(fresh.CalledTsap(), 0x0100);
  TS7PLC plc;
  // Setting the family leaves the connection type at PG, so the OP set next must survive the save
  // and load for the copy to report OP and TSAP 0x0202.
  plc.SetPLCFamily(TS7PLC::S7_300);
  EXPECT_EQ(plc.ConnectionType(), TS7PLC::PG);
  EXPECT_EQ(plc.Slot(), 2);
  plc.SetConnectionType(TS7PLC::OP);
  TMemoryStream out;
  plc.SaveToStream(&out);
  TMemoryStream in(out.Bytes());
  // Load builds the item from the stream; the unique_ptr owns it, and the dynamic_cast checks that
  // it came back as a TS7PLC.
  std::unique_ptr<THWItem> copy(THWItem::Load(&in, nullptr));
  auto *loaded = dynamic_cast<TS7PLC *>(copy.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->PLCFamily(), TS7PLC::S7_300);
  EXPECT_EQ(loaded->ConnectionType(), TS7PLC::OP);
  EXPECT_EQ(loaded->CalledTsap(), 0x0202);
}

TEST(S7Items, SizeChangeOfARunningBlock) {
  TS7PLC plc;
  TS7DataBlock *b = AddBlock(&plc);
  b->SetDataOffsetBytes(10);
  b->SetDataSizeBytes(20);
  // The block's range is offset through offset+size-1: 10 + 20 - 1 = 29.
  TMemBlock *mb = b->Memory()->GetBlock(0);
  EXPECT_EQ(mb->AddresBegin(), 10);
  EXPECT_EQ(mb->AddresEnd(), 29);
  // The wait is cut to 50 ms, and the old value is kept so it can be put back at the end.
  const int before = TS7DataBlock::SizeChangeWaitMs.exchange(50);
  // Once started, a size change waits for an update pass for up to SizeChangeWaitMs. No pass runs
  // here, so after 50 ms the change is dropped and the size stays 20.
  b->Start();
  // No pass comes: the change is ignored.
  b->SetDataSizeBytes(40);
  EXPECT_EQ(b->DataSizeBytes(), 20);
  EXPECT_EQ(mb->AddresEnd(), 29);
  // With passes running the change is taken between two of them.
  TS7DataBlock::SizeChangeWaitMs.store(5000);
  std::atomic<bool> stop{false};
  // The worker calls update about every millisecond, so the blocking SetDataSizeBytes below finds
  // a gap between two passes.
  std::thread worker([&] {
    while (!stop.load()) {
      b->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  b->SetDataSizeBytes(300);
  stop.store(true);
  worker.join();
  EXPECT_EQ(b->DataSizeBytes(), 300);
  EXPECT_EQ(b->Memory()->BlockSize(), 300);
  // 10 + 300 - 1 = 309, and the derived name follows the new size.
  EXPECT_EQ(mb->AddresEnd(), 309);
  EXPECT_EQ(b->GetName(), "DB1.DBX 10: 300");
  b->Stop();
  // The wait is restored so later tests see the default.
  TS7DataBlock::SizeChangeWaitMs.store(before);
  // The offset moves start and end.
  b->SetDataOffsetBytes(2);
  EXPECT_EQ(mb->AddresBegin(), 2);
  EXPECT_EQ(mb->AddresEnd(), 301);
}

// A PLC may sit only under a socket port and may take blocks but not another PLC. A block may sit
// only under a PLC and takes no children.
TEST(S7Items, TreeRules) {
  const THWItemClass plc = &TS7PLC::StaticClass();
  const THWItemClass block = &TS7DataBlock::StaticClass();
  EXPECT_TRUE(plc->CanBeChildOf(&TSocket_Port::StaticClass(), nullptr));
  EXPECT_FALSE(plc->CanBeChildOf(&TRS232_Port::StaticClass(), nullptr));
  EXPECT_TRUE(plc->CanAddChild(block));
  EXPECT_FALSE(plc->CanAddChild(plc));
  EXPECT_TRUE(block->CanBeChildOf(plc, nullptr));
  EXPECT_FALSE(block->CanBeChildOf(&TSocket_Port::StaticClass(), nullptr));
  EXPECT_FALSE(block->CanAddChild(block));
  EXPECT_EQ(plc->DefaultName(1), "S7_PLC");
  EXPECT_EQ(block->DefaultName(1), "DB1");
  EXPECT_EQ(plc->ClassDescription(), "Контроллер S7 Siemens с протоколом PROFINET. TCP порт=102");
  EXPECT_EQ(block->ClassDescription(),
            "Блок данных контроллера S7 Siemens\r\nВ свойствах блока снять флаг \r\nOptimized "
            "block access");
  TS7PLC p;
  TS7DataBlock b;
  EXPECT_EQ(p.GetImageIndex(), 126);
  EXPECT_EQ(b.GetImageIndex(), 127);
  EXPECT_FALSE(p.HasOwnThread());
  EXPECT_FALSE(b.HasOwnThread());
  // GetStatusText turns the block's status code into its name.
  EXPECT_EQ(b.GetStatusText(&b, 0x8300), "errS7DataRead");
  // AreaCode gives the area byte used on the wire; 0x84 is also the area the read requests carry
  // in the network tests.
  EXPECT_EQ(TS7DataBlock::AreaCode(TS7DataBlock::Timer_Area), 0x1D);
  EXPECT_EQ(TS7DataBlock::AreaCode(TS7DataBlock::DataBlock_Area), 0x84);
}
