// The S7 PLC against a fake PLC on loopback: connection and setup bytes,
// reads in PDU-sized pieces decoded big-endian, the priority schedule, the
// writes most significant byte first, and the failures: error codes, a held
// answer, a stopped and restarted peer; and one session's frames as a
// protocol analyser decodes them. The test thread drives the passes.
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "helpers/FakeS7.h"
#include "items/HWRoots.h"
#include "s7/HWS7DataBlock.h"
#include "s7/HWS7PLC.h"
#include "s7/S7Frames.h"
#include "serial/HWSerialPorts.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using TBytes = std::vector<uint8_t>;

namespace {

// System device → hardware root → TCP port → S7 PLC → blocks.
struct TS7Plant {
  // The fake is started first so its port is known. The socket port gets a 200 ms timeout and a
  // MinUpdatePeriod of 0, so no minimum period lies between the passes the test drives.
  TS7Plant() {
    EXPECT_TRUE(Fake.Start());
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TSocket_Port;
    EXPECT_GE(System->GetHardwareRoot()->AddChild(item), 0);
    Port = static_cast<TSocket_Port *>(item);
    Port->SetIP_addres("127.0.0.1");
    Port->SetPort(Fake.Port());
    Port->SetTimeout(200);
    Port->SetMinUpdatePeriod(0);
    item = new TS7PLC;
    EXPECT_GE(Port->AddChild(item), 0);
    Plc = static_cast<TS7PLC *>(item);
  }
  // The port's subtree is stopped, killed and finished before the members are destroyed. Fake is
  // declared first, so it is destroyed last, after System has freed the tree.
  ~TS7Plant() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  // Area, number, offset and size are set in that order on the added block, and its name is
  // derived from them.
  TS7DataBlock *AddBlock(TS7DataBlock::TS7AreaType area, int number, int offset, int size) {
    THWItem *item = new TS7DataBlock;
    EXPECT_GE(Plc->AddChild(item), 0);
    auto *b = static_cast<TS7DataBlock *>(item);
    b->SetDataArea(area);
    b->SetDataNumber(number);
    b->SetDataOffsetBytes(offset);
    b->SetDataSizeBytes(size);
    return b;
  }
  // The port's items are initialised, then the port, the PLC and each block are started. The cast
  // assumes every child of the PLC is a TVDevice.
  void Run() {
    Port->initAll();
    Port->Start();
    Plc->Start();
    for (int i = 0; i < Plc->GetChildCount(); ++i)
      static_cast<TVDevice *>(Plc->Children().GetItem(i))->Start();
  }
  // One pass is one UpdateAll of the port on the test thread; nothing polls between calls.
  void Pass() { Port->UpdateAll(); }
  // Runs up to tries passes and checks done after each one; returns false if done never holds.
  template <class F> bool PassUntil(F done, int tries = 12) {
    for (int i = 0; i < tries; ++i) {
      Pass();
      if (done())
        return true;
    }
    return false;
  }
  // The read requests since the last clear: (area, DB, address, count).
  std::vector<std::array<int, 4>> Reads() {
    std::vector<std::array<int, 4>> out;
    // A read request is 31 bytes with function 0x04 at offset 17. The count is at 24, the DB
    // number big-endian at 25–26 and the area at 27. The address sits at 28–30 in bits, so byte
    // 222 appears as 1776.
    for (const TBytes &r : Fake.Requests())
      if (r.size() == 31 && r[17] == 0x04)
        out.push_back({r[27], r[25] << 8 | r[26], r[28] << 16 | r[29] << 8 | r[30], r[24]});
    return out;
  }
  std::vector<TBytes> Writes() {
    std::vector<TBytes> out;
    // A write request has function 0x05 at offset 17 and carries at least one data byte after a
    // 34-byte head, so it is at least 35 bytes.
    for (const TBytes &r : Fake.Requests())
      if (r.size() >= 35 && r[17] == 0x05)
        out.push_back(r);
    return out;
  }

  TFakeS7 Fake;
  std::unique_ptr<TSystemDevice> System;
  TSocket_Port *Port = nullptr;
  TS7PLC *Plc = nullptr;
};

// Byte i is i*7+seed truncated to 8 bits, so seed 3 gives 3, 10, 17…; different seeds give images
// that can be told apart.
TBytes Pattern(int n, int seed) {
  TBytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

} // namespace

TEST(S7PLC, ConnectsAndReadsInPduPieces) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 1, 0, 500);
  TBytes data = Pattern(500, 3);
  // The checks below read these head bytes as a big-endian byte, word, dword and float.
  const uint8_t head[] = {0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F, 0xC0, 0x00, 0x00};
  std::memcpy(data.data(), head, sizeof head);
  plant.Fake.SetBytes(s7::AreaDataBlock, 1, 0, data);
  plant.Run();
  plant.Pass();
  EXPECT_EQ(plant.Plc->Status(), 0) << plant.Plc->StatusStr();
  const auto req = plant.Fake.Requests();
  ASSERT_GE(req.size(), 5u);
  // The first two requests are the connection request with the default called TSAP 0x0100 and then
  // the setup.
  EXPECT_EQ(req[0], s7::ConnectRequest(0x0100));
  EXPECT_EQ(req[1], s7::SetupRequest());
  const auto reads = plant.Reads();
  ASSERT_EQ(reads.size(), 3u);
  // 500 bytes go as 222 + 222 + 56. The start addresses are in bits: 0, 222*8 = 1776 and 444*8 =
  // 3552.
  EXPECT_EQ(reads[0], (std::array<int, 4>{0x84, 1, 0, 222}));
  EXPECT_EQ(reads[1], (std::array<int, 4>{0x84, 1, 222 * 8, 222}));
  EXPECT_EQ(reads[2], (std::array<int, 4>{0x84, 1, 444 * 8, 56}));
  TMemory &m = *db->Memory();
  EXPECT_EQ(m.MemQuality(), Q_GOOD);
  EXPECT_EQ(m.GetByte(0), 0x12);
  EXPECT_EQ(m.GetWord(0), 0x1234);
  EXPECT_EQ(m.GetDWord(2), 0xDEADBEEFu);
  EXPECT_FLOAT_EQ(m.GetFloat(6), 1.5f);
  TBytes image(500);
  m.ReadData(0, 500, image.data());
  EXPECT_EQ(image, data);
  EXPECT_EQ(db->Status(), 0);
}

// The flags block at byte 4 has priority 2. DB2 has size 0, and DB3 follows it with 10 bytes.
TEST(S7PLC, PriorityAndNullSize) {
  TS7Plant plant;
  TS7DataBlock *a = plant.AddBlock(TS7DataBlock::Merkers_Area, 0, 4, 2);
  a->SetPriority(2);
  TS7DataBlock *zero = plant.AddBlock(TS7DataBlock::DataBlock_Area, 2, 0, 0);
  plant.AddBlock(TS7DataBlock::DataBlock_Area, 3, 0, 10);
  plant.Run();
  std::vector<int> readOn;
  for (int pass = 1; pass <= 6; ++pass) {
    plant.Fake.ClearRequests();
    plant.Pass();
    for (const auto &r : plant.Reads()) {
      // Only the flags block is ever read; its address 32 is byte 4 times 8 bits.
      EXPECT_EQ(r[0], 0x83) << "only the flags block is asked for";
      EXPECT_EQ(r[2], 32);
      readOn.push_back(pass);
    }
  }
  // With priority 2, the flags block is read on passes 3 and 6 of the six.
  EXPECT_EQ(readOn, (std::vector<int>{3, 6}));
  // The zero size is reported both on its block and on the PLC.
  EXPECT_EQ(zero->Status(), s7::errNullDataSize);
  EXPECT_EQ(plant.Plc->Status(), s7::errNullDataSize);
  EXPECT_EQ(plant.Plc->GetStatusText(plant.Plc, plant.Plc->Status()), "errNullDataSize");
}

TEST(S7PLC, EmptyPacketAndSplitAnswer) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 4, 10, 20);
  EXPECT_EQ(db->GetName(), "DB4.DBX 10: 20");
  plant.Fake.SetBytes(s7::AreaDataBlock, 4, 10, Pattern(20, 1));
  plant.Run();
  plant.Pass();
  ASSERT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  for (int mode = 0; mode < 2; ++mode) {
    const TBytes data = Pattern(20, 50 + mode);
    plant.Fake.SetBytes(s7::AreaDataBlock, 4, 10, data);
    (mode == 0 ? plant.Fake.EmptyBeforeNext : plant.Fake.SplitNext).store(1);
    plant.Pass();
    TBytes image(20);
    db->Memory()->ReadData(10, 20, image.data());
    EXPECT_EQ(image, data) << mode;
    EXPECT_EQ(db->Status(), 0) << mode;
  }
}

// The fake's byte 30 is 0xA5 so the two bit records can be checked against bits already set.
TEST(S7PLC, WritesGoMostSignificantByteFirst) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 7, 0, 40);
  plant.Fake.SetBytes(s7::AreaDataBlock, 7, 30, {0xA5});
  plant.Run();
  plant.Pass();
  TMemory &m = *db->Memory();
  ASSERT_EQ(m.GetByte(30), 0xA5);
  // A mask of -1 writes every bit of the value.
  m.PostWord(0, 0x1234, -1);
  m.PostDWord(2, 0x89ABCDEF, -1);
  m.PostFloat(6, 2.5f);
  // The double record is built and encoded by hand and put straight into the write buffer.
  TMemWriteRecord dbl;
  dbl.Kind = wrkDouble;
  dbl.Address = 16;
  double v = -3.25;
  std::memcpy(&dbl.Value, &v, 8);
  dbl.Mask = -1;
  uint8_t rec[TMemWriteRecord::Size];
  dbl.Encode(rec);
  m.WriteBuffer()->Put(rec);
  m.PostBit(30, 0x02, 0x02);  // sets bit 1
  m.PostBit(30, 0x00, 0x80);  // clears bit 7, merged with the record before
  plant.Fake.ClearRequests();
  plant.Pass();
  // Each value reaches the PLC most significant byte first: 2.5f as 40 20 00 00 and -3.25 as C0 0A
  // 00….
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 7, 0, 2), (TBytes{0x12, 0x34}));
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 7, 2, 4), (TBytes{0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 7, 6, 4), (TBytes{0x40, 0x20, 0x00, 0x00}));
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 7, 16, 8),
            (TBytes{0xC0, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // 0xA5 with bit 1 set is 0xA7, and with bit 7 cleared it is 0x27.
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 7, 30, 1), (TBytes{0x27}));
  // The five writes are the word, the dword, the float, the double and the two merged bit records.
  EXPECT_EQ(plant.Writes().size(), 5u) << "the two bit records go as one";
  EXPECT_EQ(m.GetWord(0), 0x1234);
  EXPECT_EQ(m.GetDWord(2), 0x89ABCDEFu);
  EXPECT_FLOAT_EQ(m.GetFloat(6), 2.5f);
  EXPECT_EQ(m.GetByte(30), 0x27);
  // Two queued writes of one item send one.
  plant.Fake.ClearRequests();
  // Both posts target the same word, so only the last value, 0x2222, is sent, in one write.
  m.PostWord(0, 0x1111, -1);
  m.PostWord(0, 0x2222, -1);
  plant.Pass();
  EXPECT_EQ(plant.Writes().size(), 1u);
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 7, 0, 2), (TBytes{0x22, 0x22}));
}

TEST(S7PLC, BadReturnCodeGoesBadOnTheThirdPass) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::Merkers_Area, 0, 0, 8);
  plant.Run();
  plant.Pass();
  ASSERT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  // The fake answers the next three reads with an error code.
  plant.Fake.ReadError.store(3);
  plant.Pass();
  // The first failure sets the error status, while the quality stays good for this pass and the
  // next.
  EXPECT_EQ(db->Status(), s7::errS7DataRead);
  EXPECT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  plant.Pass();
  EXPECT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  plant.Pass();
  // The third failing pass turns the quality bad. When the fake's errors run out, the reads
  // succeed again and the quality returns to good.
  EXPECT_EQ(db->Memory()->MemQuality(), Q_BAD);
  EXPECT_TRUE(plant.PassUntil([&] { return db->Memory()->MemQuality() == Q_GOOD; }));
}

TEST(S7PLC, FailedWriteIsDroppedAndTheNextArrivesAfterTheReconnect) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 1, 0, 4);
  plant.Fake.SetBytes(s7::AreaDataBlock, 1, 0, {0x10, 0, 0, 0});
  plant.Run();
  plant.Pass();
  TMemory &m = *db->Memory();
  // Two failures make both the send and its one retry fail.
  plant.Fake.WriteError.store(2); // the send and its second try
  m.PostBit(0, 0x01, 0x01);
  m.PostWord(2, 0xBEEF, -1);
  const uint32_t errors = db->ErrorCount();
  const int connections = plant.Fake.Connections();
  plant.Fake.ClearRequests();
  plant.Pass();
  // Sent twice, then given up: the record is dropped and the connection is
  // made anew in the same pass, before the reads.
  const auto writes = plant.Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], writes[1]);
  // Offset 30 holds the low byte of the bit address, as in reads, so 0 shows the first write sent
  // is the one for byte 0.
  EXPECT_EQ(writes[0][30], 0) << "byte 0";
  EXPECT_GT(db->ErrorCount(), errors);
  // Giving up closes the link, and exactly one new connection is made in the same pass.
  EXPECT_EQ(plant.Fake.Connections(), connections + 1);
  EXPECT_EQ(m.GetByte(0), 0x10) << "the image keeps what the PLC has";
  EXPECT_TRUE(plant.PassUntil(
      [&] { return plant.Fake.Bytes(s7::AreaDataBlock, 1, 2, 2) == TBytes{0xBE, 0xEF}; }));
  // The word reaches the PLC on a later pass, but byte 0 keeps 0x10 because the bit record was
  // dropped.
  EXPECT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 1, 0, 1), (TBytes{0x10}));
  EXPECT_TRUE(plant.PassUntil([&] { return m.MemQuality() == Q_GOOD; }));
}

TEST(S7PLC, HeldAnswerIsNotTakenForTheNextBlock) {
  TS7Plant plant;
  TS7DataBlock *a = plant.AddBlock(TS7DataBlock::DataBlock_Area, 1, 0, 10);
  TS7DataBlock *b = plant.AddBlock(TS7DataBlock::DataBlock_Area, 2, 0, 10);
  plant.Fake.SetBytes(s7::AreaDataBlock, 1, 0, Pattern(10, 1));
  plant.Fake.SetBytes(s7::AreaDataBlock, 2, 0, Pattern(10, 100));
  plant.Run();
  plant.Pass();
  plant.Fake.SetBytes(s7::AreaDataBlock, 1, 0, Pattern(10, 9));
  // The answer for block a arrives after the 200 ms timeout. If it were matched to the next
  // request, block b would show a's bytes.
  plant.Fake.HoldNextMs.store(300); // past the port's 200 ms
  for (int i = 0; i < 6; ++i) {
    plant.Pass();
    TBytes image(10);
    b->Memory()->ReadData(0, 10, image.data());
    EXPECT_EQ(image, Pattern(10, 100)) << i;
  }
  TBytes image(10);
  a->Memory()->ReadData(0, 10, image.data());
  // After the passes, block a holds the new pattern with good quality.
  EXPECT_EQ(image, Pattern(10, 9));
  EXPECT_EQ(a->Memory()->MemQuality(), Q_GOOD);
}

TEST(S7PLC, PeerStopsAndComesBack) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 1, 0, 4);
  plant.Run();
  plant.Pass();
  ASSERT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  const uint16_t port = plant.Fake.Port();
  // Stopping the fake resets the open connection on the next pass, and the quality turns bad
  // within three passes.
  plant.Fake.Stop();
  plant.Pass();
  EXPECT_EQ(db->Status(), s7::errTCPConnectionReset) << db->StatusStr();
  EXPECT_TRUE(plant.PassUntil([&] { return db->Memory()->MemQuality() == Q_BAD; }, 3));
  EXPECT_TRUE(plant.Plc->ReconnectPending());
  plant.Pass();
  // While the fake is down the reconnect is refused. That errno is shown through TVDevice's
  // generic status text rather than the S7 texts.
  EXPECT_EQ(plant.Plc->Status(), ECONNREFUSED) << plant.Plc->StatusStr();
  EXPECT_EQ(plant.Plc->StatusStr(), plant.Plc->TVDevice::GetStatusText(plant.Plc, ECONNREFUSED));
  // The fake restarts on the same port. The PLC reconnects and reads good within four passes, and
  // its status goes back to 0.
  ASSERT_TRUE(plant.Fake.Start(port));
  EXPECT_TRUE(plant.PassUntil([&] { return db->Memory()->MemQuality() == Q_GOOD; }, 4));
  EXPECT_EQ(plant.Plc->Status(), 0);
}

TEST(S7PLC, ReplayAndSimulateSendNothing) {
  TS7Plant plant;
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 1, 0, 8);
  plant.Run();
  // While ReplayPlaying is set, passes send nothing and the quality still reads good.
  ReplayPlaying.store(true);
  plant.Pass();
  plant.Pass();
  ReplayPlaying.store(false);
  EXPECT_TRUE(plant.Fake.Requests().empty());
  EXPECT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  // Simulate also sends nothing; the nonzero word at 1 shows the image is filled without the PLC.
  plant.Plc->SetSimulate(true);
  plant.Pass();
  EXPECT_TRUE(plant.Fake.Requests().empty());
  EXPECT_EQ(db->Memory()->MemQuality(), Q_GOOD);
  EXPECT_NE(db->Memory()->GetWord(1), 0) << "the simulation counter runs";
}

TEST(S7PLC, CountersAskForItemsByNumber) {
  TS7Plant plant;
  // A counter block's offset and size count bytes of the image, while the request asks for
  // counters by number.
  TS7DataBlock *ct = plant.AddBlock(TS7DataBlock::Counter_Area, 0, 3, 8);
  EXPECT_EQ(ct->GetName(), "CT3: 8");
  // The fake keeps counters at two bytes each, so counter 3 starts at byte 6.
  plant.Fake.SetBytes(s7::AreaCounters, 0, 6, Pattern(8, 5));
  plant.Run();
  plant.Pass();
  const auto reads = plant.Reads();
  ASSERT_EQ(reads.size(), 1u);
  // Area 0x1C, counter 3, 4 counters: 8 bytes at two bytes each.
  EXPECT_EQ(reads[0], (std::array<int, 4>{0x1C, 0, 3, 4}));
  EXPECT_EQ(ct->Memory()->MemQuality(), Q_GOOD);
  TBytes image(8);
  // The image keeps the block's own byte offsets, 3 through 10.
  ct->Memory()->ReadData(3, 8, image.data());
  EXPECT_EQ(image, Pattern(8, 5));
}

TEST(S7PLC, UnderASerialPortNoPortIO) {
  auto system = std::make_unique<TSystemDevice>();
  THWItem *item = new TRS232_Port("ttyS_none_s7");
  ASSERT_GE(system->GetHardwareRoot()->AddChild(item), 0);
  auto *port = static_cast<TRS232_Port *>(item);
  // The RS232 port's device name is one no system has.
  item = new TS7PLC;
  // A project file may still put it there; the tree rules never offer it.
  EXPECT_FALSE(TS7PLC::CanBeChildOf(&TS7PLC::StaticClass(), &TRS232_Port::StaticClass(), port));
  // AddChild accepts the PLC even though CanBeChildOf refuses it.
  ASSERT_GE(port->AddChild(item), 0);
  auto *plc = static_cast<TS7PLC *>(item);
  plc->Start();
  plc->update();
  // A PLC under a serial port fails with errTCPConnectionFailed and never sends or receives
  // through the port.
  EXPECT_EQ(plc->Status(), s7::errTCPConnectionFailed);
  EXPECT_EQ(port->SendCount(), 0u);
  EXPECT_EQ(port->ReceiveCount(), 0u);
}

namespace {

// Runs a tool to its end; its standard output, or nothing on a failure.
bool RunTool(const QString &program, const QStringList &args, QByteArray &out) {
  // Waits up to 60 s. A timeout, a crash or a nonzero exit code fails the test with the tool's
  // error output.
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return false;
  }
  out = p.readAllStandardOutput();
  return true;
}

} // namespace

// An independent reading of the wire: one session's requests and answers,
// made into a capture by text2pcap, decode with tshark's S7 dissector as the
// expected jobs and acknowledgements.
TEST(S7PLC, WireDecodesAsS7) {
  // Both tools are looked up on PATH, and the test is skipped if either is missing.
  const QString text2pcap = QStandardPaths::findExecutable("text2pcap");
  const QString tshark = QStandardPaths::findExecutable("tshark");
  if (text2pcap.isEmpty() || tshark.isEmpty())
    GTEST_SKIP() << "text2pcap or tshark is not installed";
  TS7Plant plant;
  // A DB5 range and a flags range give two reads per pass.
  TS7DataBlock *db = plant.AddBlock(TS7DataBlock::DataBlock_Area, 5, 10, 20);
  plant.AddBlock(TS7DataBlock::Merkers_Area, 0, 4, 2);
  plant.Run();
  plant.Pass();
  ASSERT_EQ(db->Memory()->MemQuality(), Q_GOOD) << plant.Plc->StatusStr();
  // The word queued here goes out before the next pass's reads, as the expected list shows.
  db->Memory()->PostWord(12, 0xBEEF, -1);
  plant.Pass();
  ASSERT_EQ(plant.Fake.Bytes(s7::AreaDataBlock, 5, 12, 2), (TBytes{0xBE, 0xEF}));

  // Each frame as one packet of a hex dump, marked outbound (the PLC's) or
  // inbound; text2pcap adds the TCP/IP headers, port 102 on the PLC's side.
  std::string dump;
  // Four chars hold a space, two hex digits and the terminating NUL.
  char hex[4];
  for (const auto &[fromPlc, frame] : plant.Fake.Exchange()) {
    dump += fromPlc ? "O 000000" : "I 000000";
    for (uint8_t b : frame) {
      std::snprintf(hex, sizeof hex, " %02x", b);
      dump += hex;
    }
    dump += "\n";
  }
  const std::string dir = scada_test::MakeTempDir("s7wire");
  scada_test::WriteFileBytes(dir + "frames.txt", dump);
  QByteArray out;
  // -D reads the I/O marks. -4 and -T set the IPv4 addresses and TCP ports, with port 102 on the
  // PLC's side, so tshark's S7 decoding applies.
  ASSERT_TRUE(RunTool(text2pcap,
                      {"-q", "-D", "-4", "127.0.0.2,127.0.0.1", "-T", "40000,102",
                       QString::fromStdString(dir + "frames.txt"),
                       QString::fromStdString(dir + "frames.pcap")},
                      out));
  // tshark prints the chosen fields of each s7comm packet, separated by commas. A field the packet
  // lacks stays as an empty position, which gives the runs of commas below.
  ASSERT_TRUE(RunTool(tshark,
                      {"-n",
                       "-r",
                       QString::fromStdString(dir + "frames.pcap"),
                       "-Y",
                       "s7comm",
                       "-T",
                       "fields",
                       "-E",
                       "separator=,",
                       "-e",
                       "s7comm.header.rosctr",
                       "-e",
                       "s7comm.param.func",
                       "-e",
                       "s7comm.param.pdu_length",
                       "-e",
                       "s7comm.param.item.area",
                       "-e",
                       "s7comm.param.item.db",
                       "-e",
                       "s7comm.param.item.address.byte",
                       "-e",
                       "s7comm.param.item.length",
                       "-e",
                       "s7comm.data.returncode"},
                      out));
  // SkipEmptyParts drops the empty piece after the final newline, and trimmed removes any trailing
  // carriage return.
  QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
  for (QString &l : lines)
    l = l.trimmed();
  // rosctr, function, PDU, area, DB, byte address, count, return code: 1 is
  // a job, 3 its acknowledgement with data; a write job's data item carries
  // a return code of 0.
  const QStringList expected = {
      "1,0xf0,240,,,,,",          "3,0xf0,240,,,,,",  // setup
      "1,0x04,,0x84,5,10,20,",    "3,0x04,,,,,,0xff", // DB5 from byte 10
      "1,0x04,,0x83,0,4,2,",      "3,0x04,,,,,,0xff", // M4
      "1,0x05,,0x84,5,12,2,0x00", "3,0x05,,,,,,0xff", // the queued word first
      "1,0x04,,0x84,5,10,20,",    "3,0x04,,,,,,0xff", "1,0x04,,0x83,0,4,2,", "3,0x04,,,,,,0xff"};
  // Both lists are joined with " | ", so a mismatch shows the whole sequence in one message.
  EXPECT_EQ(lines.join(" | ").toStdString(), expected.join(" | ").toStdString());
}
