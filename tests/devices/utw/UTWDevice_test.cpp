// The Unitelway station under its port on a pty pair, against a line master
// in Python (data/utw_master.py): the master polls, acknowledges the
// station's frames and answers from its word table, with switches for the
// faults.
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "PyPeer.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"
#include "serial/SerialLine.h"
#include "utw/HWUTWDevices.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// port (station address 1) → one Unitelway device; the master on end B.
struct TUtwChain {
  // Builds one chain per test: a temporary folder, a pty pair made in it, a port at station
  // address 1 with one address, one device at node 0xFE under it, and the Python master on pty end
  // B. Folder is declared before Pair, so Pair(Folder) gets a filled path; swapping those fields
  // would hand the pair an empty string. The hint keeps the folders and port names of separate
  // chains apart.
  TUtwChain(const std::string &hint, std::vector<std::string> masterArgs, int timeoutMs = 150)
      : Folder(scada_test::MakeTempDir(hint)), Pair(Folder) {
    // The port's settings entry points its name, the same "UTW_" + hint given to the port below,
    // at pty end A.
    GetWindowsPropIni()->WriteString("SerialPorts", "UTW_" + hint, Pair.A);
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TUTW_Port("UTW_" + hint);
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TUTW_Port *>(item);
    Port->SetTimeout(timeoutMs);
    Port->SetMinUpdatePeriod(0);
    Port->SetUTWAddres(1);
    Port->SetUTWAddresNum(1);
    item = new THWUTWDevice;
    Port->AddChild(item);
    Device = static_cast<THWUTWDevice *>(item);
    Device->SetMinUpdatePeriod(0);
    Device->SetNode(0xFE);
    Master = std::make_unique<TPyPeer>("utw_master.py", Pair.B, Folder + "master.log",
                                       std::move(masterArgs));
  }
  // The port is stopped, killed and done before the master process goes, so the station is no
  // longer using its end of the pty when the peer exits.
  ~TUtwChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
    Master.reset();
  }
  // Setup that must reach the first open (SetBlock, SetLineControl, SetEnableZeroMemory, a second
  // block) is done before Run.
  void Run() {
    Port->initAll();
    Port->Start();
    Device->Start();
  }
  // One pass is one UpdateAll of the port; the tests count exchanges, errors and block moves per
  // pass.
  void Pass() { Port->UpdateAll(); }
  // Encodes a write record into its fixed byte size and queues it on the device memory's write
  // buffer, as a tag write would. A mask of -1 writes the whole word; Post(wrkBit, 5, 1, 1) on
  // 00F0h leaves 00F1h.
  void Post(int16_t kind, int address, uint64_t value, int32_t mask) {
    TMemWriteRecord r;
    r.Kind = kind;
    r.Address = address;
    r.Value = value;
    r.Mask = mask;
    uint8_t bytes[TMemWriteRecord::Size];
    r.Encode(bytes);
    Device->Memory()->WriteBuffer()->Put(bytes);
  }
  TMemory &M() { return *Device->Memory(); }
  // Sets only block 0; the device still asks for BlockSize words, so a range 0..2 reads all 8.
  void SetBlock(int begin, int end) {
    M().GetBlock(0)->SetAddresBegin(begin);
    M().GetBlock(0)->SetAddresEnd(end);
  }

  std::string Folder;
  TPtyPair Pair;
  std::unique_ptr<TSystemDevice> System;
  TUTW_Port *Port = nullptr;
  THWUTWDevice *Device = nullptr;
  std::unique_ptr<TPyPeer> Master;
};

// Two lowercase digits per byte, high nibble first, the form of the master's FRAME lines: {0x10,
// 0x02} gives "1002".
std::string Hex(const std::vector<uint8_t> &v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// The master's word table as address=hex value; 1010h and 1005h put 10h bytes into the answer
// data.
const char kWords[] = "--words=0=0102,1=1010,2=0304,3=0506,4=0708,5=00F0,6=0A0B,7=1005";

// The line with error flags the test sets (a pty has none).
class TErrorLine : public TLineControl {
public:
  // Stands in for the line control so a test can set the error flags a pty never reports; RTS
  // changes are ignored.
  explicit TErrorLine(int flags) : FFlags(flags) {}
  void SetRTS(int, bool) override {}
  uint8_t ReadRegister(uint16_t) override { return 0x60; }
  int LineErrors(int) override { return FFlags; }

private:
  int FFlags;
};

// Reads the speed the open handle really has, not the port's setting; -1 if the settings can't be
// read.
int LineSpeed(TSerialPort *port) {
  serial::TLineSettings s;
  return serial::ReadLineSettings(port->Handle(), s) ? s.BaudRate : -1;
}

} // namespace

// The master answers 100 polls with a wrong code, so each pass ends in status 2. A speed set after
// Run reaches the line only when the port reopens: with flags each error reopens, so after eleven
// the line runs at 19200 and the count restarts at 0; without flags the count reaches 11 and the
// line stays at 9600.
TEST(UTWDevice, BrokenMessagesWithLineErrorsReopenAndCountToTen) {
  for (const int flags : {0, 0x04}) {
    SCOPED_TRACE(flags);
    TUtwChain c(flags ? "lerr" : "lok", {"--polls=1", kWords, "--wrong-code=100"});
    ASSERT_TRUE(c.Master->Ready);
    c.Port->SetLineControl(std::make_unique<TErrorLine>(flags));
    c.Run();
    c.Port->SetBaudRate(19200);
    ASSERT_EQ(LineSpeed(c.Port), 9600);
    for (int i = 1; i <= 11; ++i) {
      // A poll the station's purge took leaves a pass without an exchange.
      const uint32_t before = c.Device->ErrorCount();
      // Up to three passes until the error count moves.
      for (int tries = 0; tries < 3 && c.Device->ErrorCount() == before; ++tries)
        c.Pass();
      ASSERT_EQ(c.Device->Status(), 2) << i;
      // With the flags every error reopens; the eleventh starts counting again.
      EXPECT_EQ(c.Device->ErrorCount(), flags && i == 11 ? 0u : uint32_t(i)) << i;
    }
    EXPECT_EQ(LineSpeed(c.Port), flags ? 19200 : 9600);
  }
}

TEST(UTWDevice, ReadAsksBlockSizeWordsAndStoresThem) {
  TUtwChain c("rd", {"--polls=1", kWords});
  ASSERT_TRUE(c.Master->Ready);
  c.SetBlock(0, 2); // shorter than BlockSize 8
  c.Run();
  // Before the first pass no data has arrived, so the image is uncertain.
  EXPECT_EQ(c.M().MemQuality(), Q_UNCERTAIN);
  c.Pass();
  ASSERT_TRUE(c.Master->WaitLine("ANSWER"));
  // DLE STX, address 1, length 14, header with Node FE, read of 8 words at 0.
  std::vector<uint8_t> frame = {0x10, 0x02, 0x01, 0x0E, 0x20, 0x00, 0xFE, 0x00, 0x00,
                                0x00, 0x36, 0x07, 0x68, 0x07, 0x00, 0x00, 0x08, 0x00};
  // The checksum comes from the device's own routine over the bytes before it, so the frame
  // matches only if the station sent exactly these bytes.
  frame.push_back(THWUTWDevice::Checksum(frame.data(), frame.size()));
  EXPECT_EQ(c.Master->With("FRAME")[0], "FRAME " + Hex(frame) + " SUM ok");
  EXPECT_EQ(c.Master->With("ANSWER")[0], "ANSWER 06");
  const uint16_t expect[] = {0x0102, 0x1010, 0x0304, 0x0506, 0x0708, 0x00F0, 0x0A0B, 0x1005};
  // 0x1010 doubles inside, 0x1005 ends the data with a doubled 0x10.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(c.M().GetWord(i), expect[i]) << i;
  EXPECT_EQ(c.M().MemQuality(), Q_GOOD);
  EXPECT_EQ(c.Device->Status(), 0);
  // One pass, one response received.
  EXPECT_EQ(c.Device->ReceiveCount(), 1u);
}

TEST(UTWDevice, WritesLandInTheMastersTable) {
  TUtwChain c("wr", {"--polls=1", kWords});
  ASSERT_TRUE(c.Master->Ready);
  c.Run();
  // The first pass reads the table into the image, so word 5 holds 00F0h before the bit write.
  c.Pass(); // the image takes the table
  ASSERT_EQ(c.M().GetWord(5), 0x00F0);
  c.Post(wrkWord, 3, 0x1234, -1);
  c.Post(wrkBit, 5, 0x0001, 0x0001); // only this bit changes
  c.Post(wrkWord, 0x10, 0x1010, -1); // 0x10 doubled in address and value
  c.Post(wrkFloat, 4, 0x3F800000, -1); // no word: dropped, never cut
  c.Pass();
  // Waits up to 3000 ms for three TABLE lines and prints the master's lines if they never come.
  ASSERT_TRUE(c.Master->WaitLine("TABLE", 3000, 3)) << testing::PrintToString(c.Master->Lines());
  const auto table = c.Master->With("TABLE");
  // Three, not four: the float write never reaches the master.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], "TABLE 3 1234");
  EXPECT_EQ(table[1], "TABLE 5 00F1");
  // The master prints the address in decimal, so 10h shows as 16.
  EXPECT_EQ(table[2], "TABLE 16 1010");
  EXPECT_EQ(c.M().GetWord(3), 0x1234);
  EXPECT_EQ(c.M().GetWord(5), 0x00F1);
  // The frame of the third write: only the request doubles, the checksum
  // counts the doubled bytes.
  std::vector<uint8_t> frame = {0x10, 0x02, 0x01, 0x12, 0x20, 0x00, 0xFE, 0x00, 0x00, 0x00,
                                0x37, 0x07, 0x68, 0x07, 0x10, 0x10, 0x00, 0x01, 0x00,
                                0x10, 0x10, 0x10, 0x10, 0x00, 0x00};
  frame.push_back(THWUTWDevice::Checksum(frame.data(), frame.size()));
  bool seen = false;
  for (const std::string &f : c.Master->With("FRAME"))
    seen |= f == "FRAME " + Hex(frame) + " SUM ok";
  EXPECT_TRUE(seen);
}

// The master refuses the first write; it is dropped, not retried, and the second still goes out in
// the same pass.
TEST(UTWDevice, NakedWriteIsDroppedAndTheNextGoesOut) {
  TUtwChain c("nak", {"--polls=1", "--nak=1"});
  ASSERT_TRUE(c.Master->Ready);
  c.Run();
  c.Post(wrkWord, 1, 0x1111, -1);
  c.Post(wrkWord, 2, 0x2222, -1);
  c.Pass();
  ASSERT_TRUE(c.Master->WaitLine("TABLE"));
  const auto table = c.Master->With("TABLE");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], "TABLE 2 2222");
  // The refused write doesn't reach the image either.
  EXPECT_EQ(c.M().GetWord(1), 0);
  EXPECT_EQ(c.M().GetWord(2), 0x2222);
  EXPECT_EQ(c.M().WriteBuffer()->GetCount(), 0);
}

// Faults of one read, the block preset to 7777h.
TEST(UTWDevice, ReadFaults) {
  struct Case {
    const char *name;
    const char *fault;
    int status;
    TTagQualities quality;
    uint16_t item0, item4; // after the pass
    const char *answer;    // what the station answered to the response
    bool advanced;
  };
  // With zero memory on, only the checksum case clears word 0; a silent or wrong-code reply leaves
  // both blocks at 7777h. Only a good read moves the schedule to block 1, and each non-zero status
  // adds one error.
  const Case cases[] = {
      {"checksum", "--bad-sum=1", 3, Q_BAD, 0, 0x7777, "ANSWER 15", false},
      {"silence", "--silent=1", 10, Q_UNCERTAIN, 0x7777, 0x7777, nullptr, false},
      {"code", "--wrong-code=1", 2, Q_UNCERTAIN, 0x7777, 0x7777, nullptr, false},
      {"short", "--short=2", 0, Q_GOOD, 0x0102, 0x7777, "ANSWER 06", true},
      {"pollswait", "--polls-waiting=2", 0, Q_GOOD, 0x0102, 0x0708, "ANSWER 06", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The polls while waiting need the station's wait for the response to
    // outlast the master's slower poll round on a loaded machine.
    const bool pollsWait = std::string(k.name) == "pollswait";
    TUtwChain c(std::string("f") + k.name, {"--polls=1", kWords, k.fault}, pollsWait ? 1000 : 150);
    ASSERT_TRUE(c.Master->Ready);
    c.Device->SetEnableZeroMemory(true);
    // Two blocks: the schedule moves to the second only after a good read.
    c.SetBlock(0, 3);
    // Block 1 covers words 4..7, so word 4 changes only after a read of the second block.
    TMemBlock *second = c.M().AddBlock();
    second->SetAddresBegin(4);
    second->SetAddresEnd(7);
    for (int i = 0; i < 8; ++i)
      c.M().SetWord(i, 0x7777);
    c.Run();
    const uint32_t errors = c.Device->ErrorCount();
    c.Pass();
    // Only the cases with an answer wait for one; silence and a wrong code leave no ANSWER line.
    if (k.answer) {
      ASSERT_TRUE(c.Master->WaitLine("ANSWER")) << testing::PrintToString(c.Master->Lines());
    }
    EXPECT_EQ(c.Device->Status(), k.status) << testing::PrintToString(c.Master->Lines());
    EXPECT_EQ(c.M().MemQuality(), k.quality);
    EXPECT_EQ(c.M().GetWord(0), k.item0);
    EXPECT_EQ(c.M().GetWord(4), k.item4);
    if (k.answer) {
      EXPECT_EQ(c.Master->With("ANSWER")[0], k.answer);
    }
    EXPECT_EQ(c.Device->BlockIndex(), k.advanced ? 1 : 0);
    EXPECT_EQ(c.Device->ErrorCount() - errors, k.status == 0 ? 0u : 1u);
    if (pollsWait) {
      const auto replies = c.Master->With("POLLREPLY");
      ASSERT_EQ(replies.size(), 2u);
      EXPECT_EQ(replies[0], "POLLREPLY 04") << testing::PrintToString(c.Master->Lines());
      EXPECT_EQ(replies[1], "POLLREPLY 04") << testing::PrintToString(c.Master->Lines());
    }
  }
}

// The station holds address 1 with one address; the master's polls never reach it, so no frame
// goes out, the status is 10 and the queued write is dropped.
TEST(UTWDevice, PollOnePastTheRangeIsIgnored) {
  TUtwChain c("range", {"--polls=2", kWords});
  ASSERT_TRUE(c.Master->Ready);
  c.Run();
  c.Post(wrkWord, 1, 0x4444, -1);
  c.Pass();
  EXPECT_EQ(c.Device->Status(), 10); // no poll of ours within 2 × Timeout
  EXPECT_TRUE(c.Master->With("FRAME").empty());
  EXPECT_EQ(c.M().GetWord(1), 0);
  EXPECT_EQ(c.M().WriteBuffer()->GetCount(), 0); // dropped with a log line
  EXPECT_EQ(c.M().MemQuality(), Q_UNCERTAIN);
}

// In both modes the write lands in the image and no frame goes out; only replay also reports good
// quality and status 0.
TEST(UTWDevice, ReplayAndSimulationSendNothing) {
  for (const bool replay : {true, false}) {
    SCOPED_TRACE(replay ? "replay" : "simulate");
    TUtwChain c(replay ? "replay" : "sim", {"--polls=1", kWords});
    ASSERT_TRUE(c.Master->Ready);
    c.Run();
    if (replay)
      ReplayPlaying.store(true);
    else
      c.Device->SetSimulate(true);
    c.Post(wrkWord, 2, 0x5555, -1);
    c.Pass();
    // Cleared right after the pass, before any check, so the flag never carries into the next case
    // or test.
    ReplayPlaying.store(false);
    EXPECT_EQ(c.M().GetWord(2), 0x5555);
    EXPECT_TRUE(c.Master->With("FRAME").empty());
    if (replay) {
      EXPECT_EQ(c.M().MemQuality(), Q_GOOD);
      EXPECT_EQ(c.Device->Status(), 0);
    }
  }
}

// Checks the class texts, tree rules and defaults, then saves a port with a configured device to a
// project file and loads it back.
TEST(UTWDevice, TreeRulesTextsAndProjectFile) {
  EXPECT_EQ(THWUTWDevice::DefaultName(nullptr, 3), "UTW_PLC_3");
  EXPECT_EQ(THWUTWDevice::ClassDescription(nullptr), "Устройство сети Unitelway");
  EXPECT_TRUE(THWUTWDevice::CanBeChildOf(nullptr, &TUTW_Port::StaticClass(), nullptr));
  EXPECT_FALSE(THWUTWDevice::CanBeChildOf(nullptr, &TRS485_Port::StaticClass(), nullptr));
  THWUTWDevice d;
  EXPECT_EQ(d.GetImageIndex(), 2);
  EXPECT_EQ(d.Node(), 254);
  EXPECT_EQ(d.Memory()->Size(), 8);
  EXPECT_EQ(d.Memory()->BlockSize(), 8);
  EXPECT_EQ(d.Memory()->GetBlockCount(), 1);
  d.SetStatus(10);
  EXPECT_EQ(d.StatusStr(), "");

  const std::string path = scada_test::MakeTempDir("utwproj") + "p.hw";
  {
    TSystemDevice sys;
    THWItem *port = new TUTW_Port("UTWPROJ");
    sys.GetHardwareRoot()->AddChild(port);
    auto *dev = new THWUTWDevice;
    THWItem *item = dev;
    port->AddChild(item);
    dev->SetNode(9);
    dev->SetEnableZeroMemory(true);
    SaveProjectFile(&sys, path);
  }
  TFileStream stream(path, fmOpenRead);
  // The loaded root owns the whole tree and frees it when the test ends.
  std::unique_ptr<THWItem> root(LoadProjectRecord(&stream, nullptr));
  ASSERT_NE(root, nullptr);
  // The record loaded first is the system device, so its first hardware child is the saved port.
  THWItem *port = static_cast<TSystemDevice *>(root.get())->GetHardwareRoot()->GetChild(0);
  auto *dev = dynamic_cast<THWUTWDevice *>(port->GetChild(0));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Node(), 9);
  EXPECT_TRUE(dev->EnableZeroMemory());
}
