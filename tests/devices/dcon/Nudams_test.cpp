// The DCON modules under an RS-485 port on a pty pair, against three
// modules played by one Python peer (data/dcon_modules.py): 01 analogue
// input, 02 digital input, 03 relay output.
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "PyPeer.h"
#include "TestEnv.h"
#include "dcon/HWNudams.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"
#include "serial/SerialLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so "$01A" becomes "24303141";
// the peer's CMD lines are compared in this form.
std::string Hex(const std::string &s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Builds one RS-485 port named "DC_" plus the hint, mapped through the ini entry to pty end A,
// with the chosen modules as its children and the Python peer on end B; the destructor stops,
// kills and finishes the port tree before ending the peer.
struct TDconChain {
  // modules: any of "7017", "7053", "7067" (nodes 1, 2, 3).
  TDconChain(const std::string &hint, std::vector<std::string> modules,
             std::vector<std::string> peerArgs, bool checksum = true)
      : Folder(scada_test::MakeTempDir(hint)), Pair(Folder) {
    // The hint keeps each chain's port name and folder apart from those of other tests.
    GetWindowsPropIni()->WriteString("SerialPorts", "DC_" + hint, Pair.A);
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TRS485_Port("DC_" + hint);
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TRS485_Port *>(item);
    Port->SetTimeout(100);
    Port->SetMinUpdatePeriod(0);
    for (const std::string &m : modules) {
      // Each module fills exactly one of A17, D53 or R67; any name other than "7017" or "7053"
      // builds a 7067, and the node follows the same choice: 1, 2 or 3.
      TCustomNudam *d = m == "7017"   ? static_cast<TCustomNudam *>(A17 = new TICP_7017)
                        : m == "7053" ? static_cast<TCustomNudam *>(D53 = new TICP_7053)
                                      : static_cast<TCustomNudam *>(R67 = new TICP_7067);
      THWItem *di = d;
      Port->AddChild(di);
      d->SetNode(m == "7017" ? 1 : m == "7053" ? 2 : 3);
      // The same checksum flag goes to every module and, as --checksum, to the peer, so both ends
      // frame commands alike.
      d->SetEnableCheckSum(checksum);
      d->SetMinUpdatePeriod(0);
    }
    if (checksum)
      peerArgs.push_back("--checksum");
    Peer = std::make_unique<TPyPeer>("dcon_modules.py", Pair.B, Folder + "peer.log",
                                     std::move(peerArgs));
    // The port is initialised and started only once the peer is running, and then each child
    // module is started in child order.
    Port->initAll();
    Port->Start();
    for (int i = 0; i < Port->GetChildCount(); ++i)
      static_cast<TVDevice *>(Port->GetChild(i))->Start();
  }
  ~TDconChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
    Peer.reset();
  }
  void Pass() { Port->UpdateAll(); }
  // Puts an encoded write record for address 0 into the relay module's write buffer, so it needs a
  // chain built with "7067"; the next Pass sends it.
  void Post(int16_t kind, uint64_t value, int32_t mask) {
    TMemWriteRecord r;
    r.Kind = kind;
    r.Address = 0;
    r.Value = value;
    r.Mask = mask;
    uint8_t bytes[TMemWriteRecord::Size];
    r.Encode(bytes);
    R67->Memory()->WriteBuffer()->Put(bytes);
  }

  // Folder is declared before Pair because Pair is built from it, and members are initialised in
  // declaration order.
  std::string Folder;
  TPtyPair Pair;
  std::unique_ptr<TSystemDevice> System;
  TRS485_Port *Port = nullptr;
  // A module absent from the chain leaves its pointer null, which the retry test uses to find the
  // one module present.
  TICP_7017 *A17 = nullptr;
  TICP_7053 *D53 = nullptr;
  TICP_7067 *R67 = nullptr;
  std::unique_ptr<TPyPeer> Peer;
};

// The RS-485 line with error flags the test sets (a pty has none); RTS and
// the registers do nothing.
class TErrorLine : public TLineControl {
public:
  explicit TErrorLine(std::atomic<int> *flags) : FFlags(flags) {}
  void SetRTS(int, bool) override {}
  uint8_t ReadRegister(uint16_t) override { return 0x60; }
  // exchange(0) hands back the pending flags and clears them in one step, so each flag the test
  // sets is reported once.
  int LineErrors(int) override { return FFlags->exchange(0); }

private:
  std::atomic<int> *FFlags;
};

// Reads the speed from the open handle itself rather than from the port's settings, and gives -1
// if the read fails.
int LineSpeed(TSerialPort *port) {
  serial::TLineSettings s;
  return serial::ReadLineSettings(port->Handle(), s) ? s.BaudRate : -1;
}

} // namespace

// SetBaudRate on an open port leaves the handle at 9600, as the assert shows, so 19200 appears
// only after a reopen; with flag 0x08 the silent reply brings one, with 0 it does not.
TEST(Nudams, LineErrorsReopenThePort) {
  // A reply that does not come: with a line error flag the port reopens
  // (taking its new speed), without one it stays as it is.
  for (const int flags : {0, 0x08}) {
    SCOPED_TRACE(flags);
    TDconChain c(flags ? "lineerr" : "lineok", {"7017"}, {"--silent=1"});
    ASSERT_TRUE(c.Peer->Ready);
    std::atomic<int> pending{flags};
    c.Port->SetLineControl(std::make_unique<TErrorLine>(&pending));
    c.Port->SetBaudRate(19200);
    ASSERT_EQ(LineSpeed(c.Port), 9600);
    c.Pass();
    EXPECT_EQ(LineSpeed(c.Port), flags ? 19200 : 9600);
    EXPECT_TRUE(c.Port->IsOpen());
    c.Pass(); // the line still works
    // The second pass gets a reply, so word 1 of the 7017 holds the peer's value 0x0001.
    EXPECT_EQ(c.A17->Memory()->GetWord(1), 0x0001);
  }
}

TEST(Nudams, CommandsAndValuesWithAndWithoutChecksum) {
  struct Case {
    bool checksum;
    const char *commands[3];
  };
  // The checksum is the low byte of the sum of the characters: "$01A" gives 0x24+0x30+0x31+0x41 =
  // 0xC6, "@02" gives 0x40+0x30+0x32 = 0xA2, "@03" gives 0xA3.
  const Case cases[] = {
      {true, {"$01AC6", "@02A2", "@03A3"}},
      {false, {"$01A", "@02", "@03"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.checksum ? "checksum" : "plain");
    TDconChain c(k.checksum ? "cmdsum" : "cmdplain", {"7017", "7053", "7067"}, {}, k.checksum);
    ASSERT_TRUE(c.Peer->Ready);
    c.Pass();
    // One pass sends one command per module, in child order, which is why the three lines match
    // the table by index.
    const auto cmds = c.Peer->With("CMD");
    ASSERT_EQ(cmds.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(cmds[i], "CMD " + Hex(k.commands[i])) << i;
    // The peer's eight analogue values cover the 16-bit edges, 0x7FFF, 0x8000 and 0xFFFF among
    // them, and must come through as unsigned words.
    const uint16_t ai[] = {0x0000, 0x0001, 0x0010, 0x0100, 0x1000, 0x7FFF, 0x8000, 0xFFFF};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(c.A17->Memory()->GetWord(i), ai[i]) << i;
    EXPECT_EQ(c.D53->Memory()->GetWord(0), 0x00A5);
    EXPECT_EQ(c.R67->Memory()->GetWord(1), 0x003F); // "3F00", bytes exchanged
    for (TCustomNudam *d : {static_cast<TCustomNudam *>(c.A17), static_cast<TCustomNudam *>(c.D53),
                            static_cast<TCustomNudam *>(c.R67)}) {
      EXPECT_EQ(d->Memory()->MemQuality(), Q_GOOD);
      EXPECT_EQ(d->Status(), 0);
      // One pass means exactly one command and one reply for each module.
      EXPECT_EQ(d->SendCount(), 1u);
      EXPECT_EQ(d->ReceiveCount(), 1u);
    }
  }
  EXPECT_EQ(TCustomNudam::Checksum("$01A"), "C6");
}

TEST(Nudams, RelayWritesSevenBitsAndMergesBits) {
  TDconChain c("relay", {"7067"}, {});
  ASSERT_TRUE(c.Peer->Ready);
  // 0xFF goes out as 7F, since only the low seven bits reach the module, while memory word 0 keeps
  // all of 0xFF.
  c.Post(wrkWord, 0xFF, -1);
  c.Pass();
  EXPECT_EQ(c.Peer->With("OUT"), std::vector<std::string>{"OUT 7F"});
  EXPECT_EQ(c.Peer->With("CMD")[0], "CMD " + Hex("#03007F" + TCustomNudam::Checksum("#03007F")));
  EXPECT_EQ(c.R67->Memory()->GetWord(0), 0xFF);
  c.Post(wrkWord, 0x03, -1);
  c.Pass();
  // The bit write merges under its mask: (0x03 & ~0x04) | 0x04 = 0x07, and that is the third OUT
  // line the peer logs.
  c.Post(wrkBit, 0x04, 0x04); // relay 2 on, 0 and 1 stay on
  c.Pass();
  const auto outs = c.Peer->With("OUT");
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[2], "OUT 07");
  EXPECT_EQ(c.R67->Memory()->GetWord(0), 0x07);
  EXPECT_EQ(c.R67->Status(), 0);
}

TEST(Nudams, FailedRelayReplyLeavesTheOutputsItem) {
  // --bad-sum=1 spoils the checksum of the reply to the output command.
  TDconChain c("relayfail", {"7067"}, {"--bad-sum=1"});
  ASSERT_TRUE(c.Peer->Ready);
  c.Post(wrkWord, 0x11, -1);
  c.Pass();
  // The command went out once, yet word 0 stays 0 and the write buffer is empty, so the failed
  // write is dropped rather than queued again, while the read of word 1 still succeeds.
  EXPECT_EQ(c.Peer->With("OUT").size(), 1u);
  EXPECT_EQ(c.R67->Memory()->GetWord(0), 0); // never shown as set
  EXPECT_EQ(c.R67->Memory()->GetWord(1), 0x003F);
  EXPECT_EQ(c.R67->Memory()->WriteBuffer()->GetCount(), 0);
}

TEST(Nudams, ValuesStayThroughThreeFailuresAndTurnBadAtTheFourth) {
  struct Case {
    const char *module;
    int failStatus;
  };
  for (const Case &k : {Case{"7017", 30}, Case{"7053", 30}, Case{"7067", 29}}) {
    SCOPED_TRACE(k.module);
    // The peer answers the first request well and the next ones with a bad checksum.
    TDconChain c(std::string("retry") + k.module, {k.module}, {"--good-first=1", "--bad-sum=100"});
    ASSERT_TRUE(c.Peer->Ready);
    TCustomNudam *d = c.A17   ? static_cast<TCustomNudam *>(c.A17)
                      : c.D53 ? static_cast<TCustomNudam *>(c.D53)
                              : static_cast<TCustomNudam *>(c.R67);
    // The 7053 has only word 0; for the 7017 and 7067, word 1 is the nonzero value the other tests
    // show, 0x0001 and 0x003F.
    const int item = c.D53 ? 0 : 1; // a nonzero value
    c.Pass();
    ASSERT_EQ(d->Memory()->MemQuality(), Q_GOOD);
    const uint16_t value = d->Memory()->GetWord(item);
    EXPECT_NE(value, 0);
    // Three failed passes in a row keep the last good value at good quality with no error counted.
    for (int fail = 1; fail <= 3; ++fail) {
      c.Pass();
      EXPECT_EQ(d->Memory()->MemQuality(), Q_GOOD) << fail;
      EXPECT_EQ(d->Memory()->GetWord(item), value);
      EXPECT_EQ(d->Status(), 0);
      EXPECT_EQ(d->ErrorCount(), 0u);
    }
    // The fourth failure marks the memory bad, yet it keeps the old value, sets the module's
    // failure status, counts one error and resets Retry to 0.
    c.Pass();
    EXPECT_EQ(d->Memory()->MemQuality(), Q_BAD);
    EXPECT_EQ(d->Memory()->GetWord(item), value);
    EXPECT_EQ(d->Status(), k.failStatus);
    EXPECT_EQ(d->ErrorCount(), 1u);
    EXPECT_EQ(d->Retry(), 0);
  }
}

TEST(Nudams, ErrorCountOverTenStartsAgain) {
  TDconChain c("errors", {"7017"}, {"--bad-sum=1000"});
  ASSERT_TRUE(c.Peer->Ready);
  // With every reply bad, each counted error takes four passes, so 40 passes give ten errors.
  for (int i = 0; i < 40; ++i)
    c.Pass();
  EXPECT_EQ(c.A17->ErrorCount(), 10u);
  // Four more passes make the eleventh error, which reopens the port and sets the count back to 0;
  // four after that count one again.
  for (int i = 0; i < 4; ++i)
    c.Pass();
  // The eleventh error reopened the port and counting starts again.
  EXPECT_EQ(c.A17->ErrorCount(), 0u);
  EXPECT_TRUE(c.Port->IsOpen());
  for (int i = 0; i < 4; ++i)
    c.Pass();
  EXPECT_EQ(c.A17->ErrorCount(), 1u);
}

TEST(Nudams, TreeRulesTextsAndProjectFile) {
  EXPECT_EQ(TICP_7017::DefaultName(nullptr, 2), "ICP-7017_2");
  EXPECT_EQ(TICP_7053::DefaultName(nullptr, 2), "ICP-7053_2");
  EXPECT_EQ(TICP_7067::DefaultName(nullptr, 2), "ICP-7067_2");
  EXPECT_EQ(TICP_7017::ClassDescription(nullptr), "Модуль ICP-7017.\r8-ми канальный АЦП.");
  EXPECT_EQ(TICP_7053::ClassDescription(nullptr),
            "Модуль ICP-7053.\r15-ти канальный дискретный ввод.");
  EXPECT_EQ(TICP_7067::ClassDescription(nullptr),
            "Модуль ICP-7067.\r7-ми канальный дискретный вывод.");
  EXPECT_TRUE(TICP_7017::CanBeChildOf(nullptr, &TRS485_Port::StaticClass(), nullptr));
  EXPECT_FALSE(TICP_7017::CanBeChildOf(nullptr, &TUTW_Port::StaticClass(), nullptr));
  EXPECT_FALSE(TICP_7067::CanBeChildOf(nullptr, &TRS232_Port::StaticClass(), nullptr));
  TICP_7017 a;
  TICP_7053 b;
  TICP_7067 r;
  EXPECT_EQ(a.GetImageIndex(), 6);
  EXPECT_TRUE(a.EnableCheckSum());
  // Memory sizes in words: eight analogue channels, one input word, and two words for the 7067 in
  // a single block.
  EXPECT_EQ(a.Memory()->Size(), 8);
  EXPECT_EQ(b.Memory()->Size(), 1);
  EXPECT_EQ(r.Memory()->Size(), 2);
  EXPECT_EQ(r.Memory()->GetBlockCount(), 1);

  const std::string path = scada_test::MakeTempDir("dcproj") + "p.hw";
  {
    TSystemDevice sys;
    THWItem *port = new TRS485_Port("DCPROJ");
    sys.GetHardwareRoot()->AddChild(port);
    auto *m = new TICP_7067;
    THWItem *mi = m;
    port->AddChild(mi);
    m->SetNode(0x1F);
    m->SetEnableCheckSum(false);
    THWItem *other = new TICP_7017;
    port->AddChild(other);
    SaveProjectFile(&sys, path);
  }
  TFileStream stream(path, fmOpenRead);
  std::unique_ptr<THWItem> root(LoadProjectRecord(&stream, nullptr));
  ASSERT_NE(root, nullptr);
  THWItem *port = static_cast<TSystemDevice *>(root.get())->GetHardwareRoot()->GetChild(0);
  auto *m = dynamic_cast<TICP_7067 *>(port->GetChild(0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Node(), 0x1F);
  // Node 0x1F and the cleared checksum survive the round trip, while the untouched 7017 comes back
  // with its default checksum on.
  EXPECT_FALSE(m->EnableCheckSum());
  auto *other = dynamic_cast<TICP_7017 *>(port->GetChild(1));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->EnableCheckSum());
}
