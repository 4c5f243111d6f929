// The Modbus master device over Modbus TCP against a libmodbus server on
// loopback: reads of every function into the image, writes that keep the
// other bits of a register, multi-register writes, exceptions and a server
// that stops and comes back. The test thread drives the passes.
#include "ModbusTestServer.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPort.h"
#include "serial/HWSerialPorts.h"

#include <modbus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// System device → hardware root → TCP port → Modbus adapter → master device.
struct TModbusPlant {
  // Starts the server first, since its port number is what the socket port is pointed at, then
  // hangs port, adapter and master device under the system's hardware root. Any AddChild with a
  // negative result fails the test. Block 0 ending at 9 makes a pass read items 0..9, so item 10
  // lies just outside it for the tests that check for spills.
  TModbusPlant() {
    EXPECT_TRUE(Server.Start());
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TSocket_Port;
    EXPECT_GE(System->GetHardwareRoot()->AddChild(item), 0);
    Port = static_cast<TSocket_Port *>(item);
    Port->SetIP_addres("127.0.0.1");
    Port->SetPort(Server.Port());
    Port->SetTimeout(200);
    Port->SetMinUpdatePeriod(0);
    item = new THWModbusPort;
    EXPECT_GE(Port->AddChild(item), 0);
    Adapter = static_cast<THWModbusPort *>(item);
    item = new THWMBXDevice;
    EXPECT_GE(Adapter->AddChild(item), 0);
    Device = static_cast<THWMBXDevice *>(item);
    Device->SetNode(1);
    Device->SetMinUpdatePeriod(0);
    Block(0)->SetAddresEnd(9);
  }
  // Shuts the worker down as stop, kill, then done on the port, before any member is released.
  // Members then go in reverse order, so System and its tree are released before Server, which is
  // declared first.
  ~TModbusPlant() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  TMemBlock *Block(int i) { return Device->Memory()->GetBlock(i); }
  TMemory &Memory() { return *Device->Memory(); }
  // Started, with the worker left at its gate: the test runs the passes.
  void Run() {
    Port->initAll();
    Port->Start();
    Adapter->Start();
    Device->Start();
  }
  // One pass is one UpdateAll on the port, run in the test thread; the tests check the server and
  // the image as soon as it returns.
  void Pass() { Port->UpdateAll(); }
  // Passes until done() holds, at most tries.
  template <class F> bool PassUntil(F done, int tries = 12) {
    // done() is checked after each pass and never before the first, so at least one pass runs
    // whenever tries is positive. With the default 12, a condition first true on the fifth pass
    // returns true after five passes; false means twelve passes went by without it.
    for (int i = 0; i < tries; ++i) {
      Pass();
      if (done())
        return true;
    }
    return false;
  }

  TModbusTestServer Server;
  std::unique_ptr<TSystemDevice> System;
  TSocket_Port *Port = nullptr;
  THWModbusPort *Adapter = nullptr;
  THWMBXDevice *Device = nullptr;
};

} // namespace

TEST(ModbusMaster, ImagesEqualTheRegisters) {
  // Each case pairs the read function with the code the server logs for it. Holding and input
  // registers get different patterns, so the image tells which table was read: register 3 gives
  // 0x1103 under code 3 and 0x2203 under code 4.
  struct {
    THWMBXDevice::MBFunctionCodes Function;
    int Code;
  } cases[] = {{THWMBXDevice::FC03_ReadHoldingRegisters, 3},
               {THWMBXDevice::FC04_ReadInputRegisters, 4}};
  for (const auto &c : cases) {
    TModbusPlant plant;
    for (int i = 0; i < 10; ++i) {
      plant.Server.SetRegister(i, static_cast<uint16_t>(0x1100 + i));
      plant.Server.SetInputRegister(i, static_cast<uint16_t>(0x2200 + i));
    }
    plant.Device->SetMBReadFunc(c.Function);
    plant.Memory().SetWord(10, 0x7777); // outside the block
    plant.Run();
    plant.Pass();
    EXPECT_EQ(plant.Device->Status(), 0) << c.Code;
    EXPECT_EQ(plant.Memory().MemQuality(), Q_GOOD);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(plant.Memory().GetWord(i), (c.Code == 3 ? 0x1100 : 0x2200) + i)
          << c.Code << " " << i;
    EXPECT_EQ(plant.Memory().GetWord(10), 0x7777);
    EXPECT_EQ(plant.Server.Functions().back(), c.Code);
  }
}

TEST(ModbusMaster, TenCoilsChangeTenItems) {
  TModbusPlant plant;
  // Bits 0, 3, 6, 9, 12 and 15 are set on the server, so among items 0..9 only 0, 3, 6 and 9
  // should read 1.
  for (int i = 0; i < 16; ++i)
    plant.Server.SetBit(i, i % 3 == 0);
  plant.Device->SetMBReadFunc(THWMBXDevice::FC01_ReadCoils);
  // 0x5555 in items 10 and 11 is a marker: a read that wrote more than ten items would replace it
  // with 0 or 1.
  plant.Memory().SetWord(10, 0x5555);
  plant.Memory().SetWord(11, 0x5555);
  plant.Run();
  plant.Pass();
  EXPECT_EQ(plant.Device->Status(), 0);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(plant.Memory().GetWord(i), i % 3 == 0 ? 1 : 0) << i;
  // The padding bits of the second byte never reach the items behind.
  EXPECT_EQ(plant.Memory().GetWord(10), 0x5555);
  EXPECT_EQ(plant.Memory().GetWord(11), 0x5555);
}

TEST(ModbusMaster, WritesKeepTheOtherBits) {
  // Runs once with function 6 and once with function 0x16; either way, the bits outside the posted
  // mask must survive on the server.
  for (bool maskWrite : {false, true}) {
    TModbusPlant plant;
    plant.Device->SetUseFunction_0x16(maskWrite);
    plant.Server.SetRegister(3, 0x00F0);
    plant.Run();
    plant.Pass();
    ASSERT_EQ(plant.Memory().GetWord(3), 0x00F0);
    // Mask 0x0001 with value 1 sets bit 0, so 0x00F0 becomes 0x00F1.
    plant.Memory().PostBit(3, 0x0001, 0x0001);
    plant.Pass();
    EXPECT_EQ(plant.Server.Register(3), 0x00F1) << maskWrite;
    // Mask 0x0010 with value 0 clears bit 4, so 0x00F1 becomes 0x00E1, and the image follows.
    plant.Memory().PostBit(3, 0x0000, 0x0010);
    plant.Pass();
    EXPECT_EQ(plant.Server.Register(3), 0x00E1) << maskWrite;
    EXPECT_EQ(plant.Memory().GetWord(3), 0x00E1);
    const auto f = plant.Server.Functions();
    // Two bit writes make two requests, all of the chosen function and none of the other.
    EXPECT_EQ(std::count(f.begin(), f.end(), 0x16), maskWrite ? 2 : 0);
    EXPECT_EQ(std::count(f.begin(), f.end(), 6), maskWrite ? 0 : 2);
    // A word write goes out with function 6.
    plant.Memory().PostWord(5, 0x1234, -1);
    plant.Pass();
    EXPECT_EQ(plant.Server.Register(5), 0x1234);
    EXPECT_EQ(plant.Device->Status(), 0);
  }
}

TEST(ModbusMaster, DoubleWordGoesAsOneMultipleWrite) {
  TModbusPlant plant;
  plant.Run();
  plant.Pass();
  // One posted double word must leave as a single function 16 request, with no function 6 write.
  plant.Memory().PostDWord(2, 0x12345678u, -1);
  plant.Pass();
  // Double word 2 is registers 4 and 5, the most significant first.
  EXPECT_EQ(plant.Server.Register(4), 0x1234);
  EXPECT_EQ(plant.Server.Register(5), 0x5678);
  const auto f = plant.Server.Functions();
  EXPECT_EQ(std::count(f.begin(), f.end(), 16), 1);
  EXPECT_EQ(std::count(f.begin(), f.end(), 6), 0);
}

TEST(ModbusMaster, ReadBeyondTheMappingIsBadAndZeroed) {
  TModbusPlant plant;
  // Items 195..204 are expected to reach past the end of the server's registers, so the whole read
  // is refused with exception 2, which the device gives as its status and text.
  plant.Block(0)->SetAddresBegin(195);
  plant.Block(0)->SetAddresEnd(204);
  // With zero memory on, the 0x4444 preset shows that a failed read clears the block to 0 instead
  // of keeping old values.
  plant.Device->SetEnableZeroMemory(true);
  for (int i = 195; i <= 204; ++i)
    plant.Memory().SetWord(i, 0x4444);
  plant.Run();
  plant.Pass();
  EXPECT_EQ(plant.Device->Status(), 2);
  EXPECT_EQ(plant.Device->StatusStr(), "ILLEGAL DATA_ADDRESS");
  EXPECT_EQ(plant.Memory().MemQuality(), Q_BAD);
  for (int i = 195; i <= 204; ++i)
    EXPECT_EQ(plant.Memory().GetWord(i), 0) << i;
}

TEST(ModbusMaster, WriteExceptionKeepsItsCodeAndTheRestGoesOut) {
  TModbusPlant plant;
  plant.Run();
  plant.Pass();
  plant.Memory().PostWord(250, 1, -1); // beyond the server's 200 registers
  plant.Memory().PostWord(6, 0x4321, -1);
  // The refused write fails this pass with exception 2 and bad quality, and one record, the one
  // for register 6, stays in the write buffer. The next pass sends it and brings status and
  // quality back.
  plant.Pass();
  EXPECT_EQ(plant.Device->Status(), 2);
  EXPECT_EQ(plant.Memory().MemQuality(), Q_BAD);
  EXPECT_EQ(plant.Memory().WriteBuffer()->GetCount(), 1);
  plant.Pass();
  EXPECT_EQ(plant.Server.Register(6), 0x4321);
  EXPECT_EQ(plant.Device->Status(), 0);
  EXPECT_EQ(plant.Memory().MemQuality(), Q_GOOD);
}

TEST(ModbusMaster, StoppedServerIsBadAndPolledAgainAfterRestart) {
  TModbusPlant plant;
  plant.Server.SetRegister(0, 0x0101);
  plant.Run();
  plant.Pass();
  ASSERT_EQ(plant.Memory().GetWord(0), 0x0101);
  plant.Server.Stop();
  // After the stop, passes run, at most twelve, until the device shows status 9 together with bad
  // quality.
  EXPECT_TRUE(plant.PassUntil(
      [&] { return plant.Device->Status() == 9 && plant.Memory().MemQuality() == Q_BAD; }));
  // The register changes before the restart, so the wait can only succeed on a fresh read, not on
  // the 0x0101 the image still holds.
  plant.Server.SetRegister(0, 0x0202);
  ASSERT_TRUE(plant.Server.Start());
  EXPECT_TRUE(plant.PassUntil([&] {
    return plant.Memory().MemQuality() == Q_GOOD && plant.Memory().GetWord(0) == 0x0202;
  }));
  EXPECT_EQ(plant.Device->Status(), 0);
}

TEST(ModbusMaster, SimulatedDeviceSendsNothingAndKeepsItsWrites) {
  TModbusPlant plant;
  plant.Server.SetRegister(6, 0x0001);
  // With simulation on, a pass must send nothing: the request count and register 6 stay as they
  // were. The posted word still leaves the buffer, lands in the image and counts as one write.
  plant.Device->SetSimulate(true);
  plant.Run();
  plant.Memory().PostWord(6, 0x0ABC, -1);
  const int before = plant.Server.Requests();
  plant.Pass();
  EXPECT_EQ(plant.Server.Requests(), before);
  EXPECT_EQ(plant.Server.Register(6), 0x0001);
  EXPECT_EQ(plant.Memory().WriteBuffer()->GetCount(), 0);
  EXPECT_EQ(plant.Memory().GetWord(6), 0x0ABC);
  EXPECT_EQ(plant.Device->WriteCount(), 1u);
}

TEST(ModbusMaster, WideAndUnsignedRecordsUseTheRegisterMap) {
  TModbusPlant plant;
  plant.Run();
  plant.Pass();
  TWriteBuffer &buffer = *plant.Memory().WriteBuffer();
  // The records are built by hand and put into the buffer as raw bytes. r is reused for the second
  // record, and the test expects both records to go out.
  TMemWriteRecord r;
  r.Kind = wrkDouble; // double 1 is registers 4..7
  r.Address = 1;
  r.Value = 0x1122334455667788ull;
  r.Mask = -1;
  buffer.Put(r.Bytes().data());
  r.Kind = wrkUWord; // goes as a word
  r.Address = 9;
  r.Value = 0xFEDC;
  buffer.Put(r.Bytes().data());
  plant.Pass();
  EXPECT_EQ(plant.Device->Status(), 0);
  const uint16_t want[] = {0x1122, 0x3344, 0x5566, 0x7788};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(plant.Server.Register(4 + i), want[i]) << i;
  EXPECT_EQ(plant.Server.Register(9), 0xFEDC);
  // The image holds what was sent, as a read gives it back.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(plant.Memory().GetWord(4 + i), want[i]) << i;
}

TEST(ModbusMaster, ByteAndDoubleWordImages) {
  {
    TModbusPlant plant;
    // A byte image over items 0..5. Each register gives its high byte first, so 0x0102 reads as
    // bytes 1 and 2, and byte i holds i + 1.
    plant.Memory().SetItemType(memByte);
    plant.Block(0)->SetAddresBegin(0);
    plant.Block(0)->SetAddresEnd(5); // registers 0..2
    plant.Server.SetRegister(0, 0x0102);
    plant.Server.SetRegister(1, 0x0304);
    plant.Server.SetRegister(2, 0x0506);
    plant.Run();
    plant.Pass();
    EXPECT_EQ(plant.Device->Status(), 0);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(plant.Memory().GetByte(i), i + 1) << i;
    // A byte write keeps the other byte of its register.
    plant.Memory().PostByte(3, 0x44, -1);
    // Byte 3 is the low byte of register 1: 0x0304 with 0x44 in place of 0x04 gives 0x0344.
    plant.Pass();
    EXPECT_EQ(plant.Server.Register(1), 0x0344);
  }
  {
    TModbusPlant plant;
    // A double-word image over registers 0..3. The first register of each pair is the high word,
    // so 0x1234 and 0x5678 make 0x12345678.
    plant.Memory().SetItemType(memDword);
    plant.Block(0)->SetAddresBegin(0);
    plant.Block(0)->SetAddresEnd(1); // registers 0..3
    plant.Server.SetRegister(0, 0x1234);
    plant.Server.SetRegister(1, 0x5678);
    plant.Server.SetRegister(2, 0x9ABC);
    plant.Server.SetRegister(3, 0xDEF0);
    plant.Run();
    plant.Pass();
    EXPECT_EQ(plant.Device->Status(), 0);
    EXPECT_EQ(plant.Memory().GetDWord(0), 0x12345678u);
    EXPECT_EQ(plant.Memory().GetDWord(1), 0x9ABCDEF0u);
  }
}
