// An S7 configuration running for real: saved and loaded again, the port's
// own worker polls the fake PLC on loopback, tags of several types decode
// the big-endian image and operator values reach the PLC; a size change from
// the GUI thread and tag writes from another thread while the worker polls
// (also under ThreadSanitizer).
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "helpers/FakeS7.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "rtl/Classes.h"
#include "s7/HWS7DataBlock.h"
#include "s7/HWS7PLC.h"
#include "s7/S7Frames.h"
#include "serial/HWSerialPorts.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTags.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using devtest::FindFirst;
using devtest::FindTag;
using devtest::WaitFor;

struct TTagDef {
  const char *Name;
  TDataTypes Type;
  int Address;
  TDataTypes Src;
  int32_t Mask;
};
// Bit tags take a byte source (S7 addresses bits as byte.bit); a bit of a
// word source spans two bytes.
const TTagDef kTags[] = {{"B", DtByte, 0, DtByte, -1},          {"W", DtWord, 2, DtWord, -1},
                         {"D", DtDWord, 4, DtDWord, -1},        {"F", DtFloat, 8, DtFloat, -1},
                         {"Dbl", DtDouble, 12, DtDouble, -1},   {"Set", DtWord, 20, DtWord, -1},
                         {"Bit", DtBit, 24, DtByte, 0x04},      {"WBit", DtBit, 26, DtWord, 0x0100},
                         {"DblSet", DtDouble, 32, DtDouble, -1}};

std::unique_ptr<TSystemDevice> SavedAndLoaded(int serverPort) {
  const std::string path = scada_test::MakeTempDir("s7run") + "plant.hrd";
  {
    TSystemDevice sys("Plant");
    THWItem *item = new TSocket_Port;
    sys.GetHardwareRoot()->AddChild(item);
    auto *port = static_cast<TSocket_Port *>(item);
    port->SetIP_addres("127.0.0.1");
    port->SetPort(serverPort);
    port->SetTimeout(300);
    port->SetMinUpdatePeriod(5);
    item = new TS7PLC;
    port->AddChild(item);
    auto *plc = static_cast<TS7PLC *>(item);
    plc->SetPLCFamily(TS7PLC::S7_300);
    item = new TS7DataBlock;
    plc->AddChild(item);
    auto *block = static_cast<TS7DataBlock *>(item);
    block->SetDataNumber(3);
    block->SetDataSizeBytes(40);
    for (const TTagDef &d : kTags) {
      item = new TTag(d.Name);
      sys.GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(d.Src);
      tag->SetDataType(d.Type);
      tag->SetBitMask(d.Mask);
      tag->SetSource(block);
      tag->SetAddres(d.Address);
    }
    SaveProjectFile(&sys, path);
  }
  LoadSysRoot(nullptr, path, false, "", "", 80, false, "", "", true);
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  EXPECT_NE(sys, nullptr);
  EXPECT_EQ(sys ? sys->FileName() : std::string(), path);
  return std::unique_ptr<TSystemDevice>(sys);
}

struct TRunning {
  explicit TRunning(TFakeS7 &fake) {
    System = SavedAndLoaded(fake.Port());
    Port = FindFirst<TSocket_Port>(System.get());
    Plc = FindFirst<TS7PLC>(System.get());
    Block = FindFirst<TS7DataBlock>(System.get());
    EXPECT_NE(Block, nullptr);
    Port->initAll();
    System->GetTagsRoot()->initAll();
    Port->StartAll();
  }
  ~TRunning() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  std::unique_ptr<TSystemDevice> System;
  TSocket_Port *Port = nullptr;
  TS7PLC *Plc = nullptr;
  TS7DataBlock *Block = nullptr;
};

} // namespace

TEST(S7Threads, LoadedProjectPollsAndWrites) {
  TFakeS7 fake;
  fake.SetBytes(s7::AreaDataBlock, 3, 0,
                {0x7F, 0x00, 0x12, 0x34, 0x00, 0x01, 0x00, 0x02, 0x3F, 0xC0, 0x00, 0x00});
  ASSERT_TRUE(fake.Start());
  TRunning run(fake);
  ASSERT_NE(run.Plc, nullptr);
  EXPECT_EQ(run.Plc->PLCFamily(), TS7PLC::S7_300);
  EXPECT_EQ(run.Block->GetName(), "DB3: 40");
  TTag *b = FindTag(run.System.get(), "B");
  TTag *w = FindTag(run.System.get(), "W");
  TTag *d = FindTag(run.System.get(), "D");
  TTag *f = FindTag(run.System.get(), "F");
  TTag *set = FindTag(run.System.get(), "Set");
  ASSERT_TRUE(b && w && d && f && set);
  EXPECT_TRUE(WaitFor([&] { return f->Quality() == Q_GOOD && f->Value() == 1.5; }))
      << f->Value() << " status " << run.Plc->StatusStr();
  EXPECT_EQ(b->Value(), 0x7F);
  EXPECT_EQ(w->Value(), 0x1234);
  EXPECT_EQ(d->Value(), 0x10002);
  EXPECT_EQ(fake.Requests().at(0), s7::ConnectRequest(0x0102));
  set->SetValue(0xABCD);
  EXPECT_TRUE(WaitFor([&] {
    return fake.Bytes(s7::AreaDataBlock, 3, 20, 2) == TFakeS7::TBytes{0xAB, 0xCD};
  }));
}

namespace {
TFakeS7::TBytes BigEndianDouble(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  TFakeS7::TBytes out;
  for (int k = 7; k >= 0; --k)
    out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  return out;
}
} // namespace

// Doubles and bits of a loaded project, read from the PLC and written to it.
TEST(S7Threads, LoadedProjectDoublesAndBits) {
  TFakeS7 fake;
  const double read = -1234.5678e-9;
  fake.SetBytes(s7::AreaDataBlock, 3, 12, BigEndianDouble(read));
  fake.SetBytes(s7::AreaDataBlock, 3, 24, {0xA1, 0x5C, 0x12, 0x34});
  ASSERT_TRUE(fake.Start());
  TRunning run(fake);
  TTag *dbl = FindTag(run.System.get(), "Dbl");
  TTag *dblSet = FindTag(run.System.get(), "DblSet");
  TTag *bit = FindTag(run.System.get(), "Bit");
  TTag *wbit = FindTag(run.System.get(), "WBit");
  ASSERT_TRUE(dbl && dblSet && bit && wbit);
  EXPECT_EQ(bit->DataTypeSrc(), DtByte);
  EXPECT_EQ(wbit->BitMask(), 0x0100);
  ASSERT_TRUE(WaitFor([&] { return dbl->Quality() == Q_GOOD && dbl->Value() == read; }))
      << dbl->Value() << " status " << run.Plc->StatusStr();
  EXPECT_EQ(bit->Value(), 0);
  EXPECT_EQ(wbit->Value(), 0);

  const double written = 6.02214076e23;
  dblSet->SetValue(written);
  EXPECT_TRUE(
      WaitFor([&] { return fake.Bytes(s7::AreaDataBlock, 3, 32, 8) == BigEndianDouble(written); }));
  // The PLC's bytes come back through the next reads as the same double.
  fake.SetBytes(s7::AreaDataBlock, 3, 12, BigEndianDouble(written));
  EXPECT_TRUE(WaitFor([&] { return dbl->Value() == written; })) << dbl->Value();
  EXPECT_EQ(dblSet->Value(), written);

  // Only the tag's bit changes; the neighbours the PLC set stay.
  bit->SetValue(1);
  EXPECT_TRUE(WaitFor([&] {
    return fake.Bytes(s7::AreaDataBlock, 3, 24, 4) == TFakeS7::TBytes{0xA5, 0x5C, 0x12, 0x34};
  })) << "status "
      << run.Plc->StatusStr();
  wbit->SetValue(1);
  EXPECT_TRUE(WaitFor([&] {
    return fake.Bytes(s7::AreaDataBlock, 3, 24, 4) == TFakeS7::TBytes{0xA5, 0x5C, 0x13, 0x34};
  }));
  bit->SetValue(0);
  EXPECT_TRUE(WaitFor([&] {
    return fake.Bytes(s7::AreaDataBlock, 3, 24, 4) == TFakeS7::TBytes{0xA1, 0x5C, 0x13, 0x34};
  }));
  EXPECT_TRUE(WaitFor([&] { return bit->Value() == 0 && wbit->Value() == 1; }))
      << bit->Value() << " " << wbit->Value();
}

// The worker tells the tags of each read through the GUI thread, while the
// GUI thread changes the block's size and a writer thread's notices wait for
// the GUI thread too: no wait may hold the block's buffer lock.
TEST(S7Threads, SizeChangeAndWritesWhilePolling) {
  TFakeS7 fake;
  ASSERT_TRUE(fake.Start());
  TRunning run(fake);
  ASSERT_TRUE(WaitFor([&] { return run.Block->Memory()->MemQuality() == Q_GOOD; }));
  // A slow pass (sanitizers, a loaded machine) must not turn a size change
  // into an ignored one here; the short wait has its own test.
  const int wasWait = TS7DataBlock::SizeChangeWaitMs.exchange(15000);
  std::atomic<bool> stop{false}, writerDone{false};
  std::thread writer([&] {
    for (uint16_t i = 0; !stop.load(); ++i) {
      run.Block->Memory()->PostWord(30, i, -1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writerDone.store(true);
  });
  for (int i = 0; i < 6; ++i) {
    const int size = i % 2 == 0 ? 60 : 40;
    run.Block->SetDataSizeBytes(size);
    EXPECT_EQ(run.Block->DataSizeBytes(), size);
    EXPECT_EQ(run.Block->Memory()->GetBlock(0)->AddresEnd(), size - 1);
    QCoreApplication::processEvents();
  }
  stop.store(true);
  // The writer's last notice may be waiting for this thread: serve it first.
  EXPECT_TRUE(WaitFor([&] { return writerDone.load(); }, 30000));
  writer.join();
  EXPECT_EQ(run.Block->DataSizeBytes(), 40);
  run.Block->Memory()->PostWord(30, 0x5AA5, -1);
  EXPECT_TRUE(WaitFor([&] {
    return fake.Bytes(s7::AreaDataBlock, 3, 30, 2) == TFakeS7::TBytes{0x5A, 0xA5};
  }));
  EXPECT_TRUE(WaitFor([&] { return run.Block->Memory()->MemQuality() == Q_GOOD; }));
  TS7DataBlock::SizeChangeWaitMs.store(wasWait);
}
