// The measuring recorder under an RS-232 port on a pty pair: the test feeds
// the recorder's lines into end B; the tick and the clock are the test's.
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "recorder/HWProMTec.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"
#include "serial/SerialLine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <bit>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Hand-driven tick for the test clock. Tests move it forward (by 5000, then by 1) to age the last
// line past the device's time-out. It is atomic because the clock lambda may be read from the
// port's own thread in the threaded test.
std::atomic<uint64_t> gTick{1000000};
// Fixed date returned as "now", so the Time stamped into a channel snapshot can be compared
// exactly with it.
const TDateTime kNow = 46000.25;

// Compares the exact bit pattern rather than the value, so only that one pattern counts as a reset
// channel value.
bool IsResetValue(double v) {
  return std::bit_cast<uint64_t>(v) == 0xFFF8000000000000ull;
}

// Builds a system with an RS-232 port on pty end A and a recorder under it, with the test's clocks
// installed. The destructor stops, kills and finalises the port tree in that order, then removes
// the clock sources so they do not outlive the chain.
struct TRecorderChain {
  explicit TRecorderChain(const std::string &hint) : Pair(scada_test::MakeTempDir(hint)) {
    // Installed before the device exists, so every time and tick the device reads comes from kNow
    // and gTick.
    SetSystemClockSources([] { return kNow; }, [] { return gTick.load(); });
    // Maps this port's name to pty end A, so the port opened by Run talks to the pair.
    GetWindowsPropIni()->WriteString("SerialPorts", "PM_" + hint, Pair.A);
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TRS232_Port("PM_" + hint);
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TSerialPort *>(item);
    // A short time-out keeps passes over a silent line brief.
    Port->SetTimeout(50);
    // Period 0 on port and device, so each Pass polls instead of being skipped as too early.
    Port->SetMinUpdatePeriod(0);
    item = new THWProMTecDevice;
    Port->AddChild(item);
    Device = static_cast<THWProMTecDevice *>(item);
    Device->SetMinUpdatePeriod(0);
    // The test writes its lines into end B through PeerFd.
    Pair.OpenPeer();
  }
  ~TRecorderChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
    // Restores the real clocks for whatever runs next.
    SetSystemClockSources(nullptr, nullptr);
  }
  // The port is opened and started before the device. Until the first line arrives, Status reads
  // 1.
  void Run() {
    Port->initAll();
    Port->Start();
    Device->Start();
  }
  // Puts bytes on the line and waits until the port holds them.
  void Put(const std::string &bytes) {
    // Counts bytes already waiting, so the wait below is for these bytes only.
    const int before = Port->BytesAvailable();
    ASSERT_EQ(write(Pair.PeerFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // Polls up to 1000 × 2 ms. On time-out it falls through quietly, and the later expectations
    // fail instead.
    for (int i = 0; i < 1000 && Port->BytesAvailable() < before + int(bytes.size()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void Pass() { Port->UpdateAll(); }
  TMemory &M() { return *Device->Memory(); }

  TPtyPair Pair;
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port = nullptr;
  THWProMTecDevice *Device = nullptr;
};

// Ten fields split by ';'. Field 1 is the channel, field 4 Bx, fields 5–7 D_attenuation,
// Phase_comp and Temperature, field 9 Phase; the text fields are filler. The nine- and
// eleven-field cases below break this count.
std::string Line(int chanel, const char *bx = "1.5") {
  return std::to_string(chanel) + ";12:00:00;x;" + bx + ";2.5;3.5;4.5;y;5.5;z\r\n";
}

// Reads the whole log file, to search for the device's messages.
std::string LogText() {
  std::ifstream in(GetLogFileName());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The first line only synchronises: no receive is counted and the channel stays reset. Only the
// second line of channel 3 fills it.
TEST(ProMTec, FirstLineSynchronisesThenLinesFillTheirChannel) {
  TRecorderChain c("fill");
  c.Run();
  EXPECT_EQ(c.Device->Status(), 1);
  c.Put(Line(3));
  c.Pass();
  EXPECT_TRUE(c.Device->Synchronised());
  EXPECT_EQ(c.Device->Status(), 0);
  EXPECT_EQ(c.Device->ReceiveCount(), 0u); // only synchronised
  EXPECT_TRUE(IsResetValue(c.Device->Chanel3()->Bx()));
  c.Put(Line(3));
  c.Pass();
  EXPECT_EQ(c.Device->ReceiveCount(), 1u);
  // Image order: Bx, D_attenuation, Phase, Phase_comp, Temperature.
  const float expect[] = {1.5f, 2.5f, 5.5f, 3.5f, 4.5f};
  // Each channel owns five floats starting at 5 × (n − 1), so channel 3 is floats 10–14. Floats 9
  // and 15 belong to its neighbours and must stay 0.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(c.M().GetFloat(10 + i), expect[i]) << i;
  EXPECT_EQ(c.M().GetFloat(9), 0.0f);
  EXPECT_EQ(c.M().GetFloat(15), 0.0f);
  EXPECT_EQ(c.M().MemQuality(), Q_GOOD);
  const TPMTChanel::TValues v = c.Device->Chanel3()->Snapshot();
  EXPECT_EQ(v.Bx, 1.5);
  EXPECT_EQ(v.D_attenuation, 2.5);
  EXPECT_EQ(v.Phase_comp, 3.5);
  EXPECT_EQ(v.Temperature, 4.5);
  EXPECT_EQ(v.Phase, 5.5);
  EXPECT_EQ(v.Time, kNow);
  // A line fills only its own channel; channel 1 keeps its reset values.
  EXPECT_TRUE(IsResetValue(c.Device->Chanel1()->Bx()));
}

// After a good sync and line, each bad line must drop the connection. Quality goes bad, Status
// becomes 1, one error is counted, sync is lost and all four channels are reset.
TEST(ProMTec, BadLinesLoseTheConnection) {
  struct Case {
    const char *name;
    std::string line;
    const char *logged; // with LogEnabled
  };
  // Wrong field counts (nine, eleven), a channel outside 1–4, and a comma decimal separator.
  const Case cases[] = {
      {"nine", "1;a;b;1.0;2.0;3.0;4.0;c;5.0\r\n", nullptr},
      {"eleven", "1;a;b;1.0;2.0;3.0;4.0;c;5.0;d;e\r\n", nullptr},
      {"chanel", Line(5), "THWProMTecDevice: Invalid channel index=5"},
      {"number", Line(2, "1,5"), nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TRecorderChain c(std::string("bad") + k.name);
    // Logging is on, so the failure messages can be found in the log file.
    c.Device->SetLogEnabled(true);
    c.Run();
    // Line one synchronises and line two is taken, so the image is good before the bad line.
    c.Put(Line(1));
    c.Pass();
    c.Put(Line(1));
    c.Pass();
    ASSERT_EQ(c.M().MemQuality(), Q_GOOD);
    // Baseline, so exactly one error is expected from the bad line.
    const uint32_t errors = c.Device->ErrorCount();
    c.Put(k.line);
    c.Pass();
    EXPECT_EQ(c.M().MemQuality(), Q_BAD);
    EXPECT_EQ(c.Device->Status(), 1);
    EXPECT_EQ(c.Device->StatusStr(), "No connection");
    EXPECT_EQ(c.Device->ErrorCount(), errors + 1);
    EXPECT_FALSE(c.Device->Synchronised());
    for (int n = 1; n <= 4; ++n) {
      const TPMTChanel::TValues v = c.Device->Chanel(n)->Snapshot();
      for (double x : {v.Bx, v.D_attenuation, v.Phase, v.Phase_comp, v.Temperature})
        EXPECT_TRUE(IsResetValue(x)) << n;
    }
    const std::string log = LogText();
    // Only the channel case writes its own message; every case logs the lost connection.
    if (k.logged) {
      EXPECT_NE(log.find(k.logged), std::string::npos);
    }
    EXPECT_NE(log.find("THWProMTecDevice: No connection"), std::string::npos);
  }
}

// Four lines arriving in one read must each be taken in a single pass. Channel n's Bx lands at
// float 5 × (n − 1).
TEST(ProMTec, BackToBackLinesAreAllTaken) {
  TRecorderChain c("b2b");
  c.Run();
  // The sync line, which is not counted.
  c.Put(Line(4));
  c.Pass();
  c.Put(Line(1, "1.0") + Line(2, "2.0") + Line(3, "3.0") + Line(4, "4.0"));
  c.Pass();
  EXPECT_EQ(c.Device->ReceiveCount(), 4u);
  EXPECT_EQ(c.M().MemQuality(), Q_GOOD);
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(c.M().GetFloat(5 * (n - 1)), float(n)) << n;
}

// 600 bytes with no line end overflow the line buffer.
TEST(ProMTec, FullBufferWithoutLineEndIsEmptied) {
  TRecorderChain c("full");
  c.Run();
  c.Put(Line(1));
  c.Pass();
  c.Put(std::string(600, 'x'));
  c.Pass();
  // The buffer was emptied at 512 and the rest purged: the next line is whole.
  EXPECT_EQ(c.Port->BytesAvailable(), 0);
  c.Put(Line(2));
  c.Pass();
  // The sync survived the junk, so the very next line is counted. Channel 2's Bx is float 5.
  EXPECT_EQ(c.Device->ReceiveCount(), 1u);
  EXPECT_EQ(c.M().GetFloat(5), 1.5f);
}

// Timeout is 5000 ticks. Adding 5000 ticks is not yet more than it, so Status stays 0. Each
// further tick makes the pass a lost connection, counts one error, and every third such pass
// reopens the port.
TEST(ProMTec, SilenceLosesTheConnectionAndEveryThirdPassReopens) {
  TRecorderChain c("silence");
  c.Run();
  c.Put(Line(1));
  c.Pass();
  c.Put(Line(1));
  c.Pass();
  ASSERT_EQ(c.Device->Status(), 0);
  gTick += 5000;
  c.Pass();
  EXPECT_EQ(c.Device->Status(), 0); // not more than Timeout yet
  // The line takes its new speed only when reopened.
  c.Port->SetBaudRate(19200);
  serial::TLineSettings s;
  // Passes 1–2 keep the open 9600 line. Pass 3 reopens and takes 19200. The speed is set back to
  // 9600 after pass 3, but passes 4–5 keep 19200 until pass 6 reopens.
  const int speeds[] = {9600, 9600, 19200, 19200, 19200, 9600};
  for (int pass = 1; pass <= 6; ++pass) {
    // One tick per pass keeps every pass past the time-out.
    gTick += 1;
    c.Pass();
    EXPECT_EQ(c.Device->Status(), 1) << pass;
    EXPECT_EQ(c.Device->ErrorCount(), uint32_t(pass));
    // Reads the settings actually applied to the port's handle, not the stored property.
    ASSERT_TRUE(serial::ReadLineSettings(c.Port->Handle(), s));
    EXPECT_EQ(s.BaudRate, speeds[pass - 1]) << pass;
    if (pass == 3)
      c.Port->SetBaudRate(9600);
  }
}

// The port runs on its own threads while a feeder writes lines and this thread reads snapshots.
// Each snapshot must hold values from one line.
TEST(ProMTec, GuiReadsWhileLinesArrive) {
  TRecorderChain c("threads");
  c.Device->SetMinUpdatePeriod(2);
  c.Port->SetMinUpdatePeriod(2);
  c.Port->initAll();
  c.Port->StartAll();
  ResumeThreads(c.Port);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      // Channel 1 + i % 4. Even i gives Bx 2.0, so channels 1 and 3 always get 2.0 and channels 2
      // and 4 get 1.0; Phase is always 5.5.
      const std::string l = Line(1 + i % 4, i % 2 ? "1.0" : "2.0");
      if (write(c.Pair.PeerFd, l.data(), l.size()) < 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Each snapshot is one line's values: Bx is 1 or 2 (or the reset value).
  int seen = 0;
  // Stops after 100 received lines or 2000 rounds, whichever comes first.
  for (int i = 0; i < 2000 && c.Device->ReceiveCount() < 100; ++i) {
    for (int n = 1; n <= 4; ++n) {
      const TPMTChanel::TValues v = c.Device->Chanel(n)->Snapshot();
      if (!IsResetValue(v.Bx)) {
        EXPECT_TRUE(v.Bx == 1.0 || v.Bx == 2.0);
        // Checking Phase beside Bx means a snapshot must not mix fields from different lines.
        EXPECT_EQ(v.Phase, 5.5);
        ++seen;
      }
    }
    // The worker hands its change notices to this thread.
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stops the feeder early if the reader finished first.
  stop.store(true);
  feeder.join();
  EXPECT_GT(seen, 0);
  // On failure, prints the counters and states that show where the threads stalled.
  EXPECT_GT(c.Device->ReceiveCount(), 0u)
      << c.Device->UpdateCount() << " " << c.Port->UpdateCount() << " " << c.Port->IsOpen() << " "
      << c.Device->GetActive() << " " << c.Port->GetActive() << " " << c.Device->Status();
}

TEST(ProMTec, TreeRulesTextsAndProjectRecord) {
  EXPECT_EQ(THWProMTecDevice::DefaultName(nullptr, 5), "Pro-M-Tec_5");
  EXPECT_EQ(THWProMTecDevice::ClassDescription(nullptr), "Регистратор Pro-M-Tec");
  EXPECT_TRUE(THWProMTecDevice::CanBeChildOf(nullptr, &TRS232_Port::StaticClass(), nullptr));
  EXPECT_TRUE(THWProMTecDevice::CanBeChildOf(nullptr, &TUTW_Port::StaticClass(), nullptr));
  EXPECT_FALSE(THWProMTecDevice::CanBeChildOf(nullptr, &THWProMTecDevice::StaticClass(), nullptr));
  THWProMTecDevice d;
  EXPECT_EQ(d.GetImageIndex(), 94);
  EXPECT_EQ(d.MinUpdatePeriod(), 100);
  EXPECT_EQ(d.Timeout(), 5000u);
  // 20 floats: five for each of the four channels.
  EXPECT_EQ(d.Memory()->Size(), 20);
  EXPECT_EQ(d.Memory()->ItemType(), ScadaEnums::memFloat);
  EXPECT_EQ(d.GetStatusText(&d, 0), "OK");
  EXPECT_EQ(d.GetStatusText(&d, 1), "No connection");
}

// The record of a recorder with LogEnabled: the four channels are nested
// records with nothing stored inside.
TEST(ProMTec, ProjectRecordBytes) {
  // The saved record byte for byte, in lowercase hex. Any change to property names, order or
  // defaults changes it.
  const std::string golden =
      "1000000054485750726f4d5465634465766963650a040000004e616d650b00000050726f2d4d2d5465635f3001020000"
      "004944000000000307000000456e61626c65640100000007060000004d656d6f727903080000004974656d5479706503"
      "00000006070000004d656d54797065010000000109000000426c6f636b53697a6514000000030e000000416c6c6f6361"
      "7465426c6f636b730000000000010000000001000000010b000000416464726573426567696e00000000010900000041"
      "6464726573456e641300000001080000005072696f7269747900000000000100000000010700000054696d656f757488"
      "130000030a0000004c6f67456e61626c65640100000007070000004368616e656c310001000000000707000000436861"
      "6e656c3200010000000007070000004368616e656c3300010000000007070000004368616e656c340001000000000308"
      "00000053696d756c6174650000000000010000000000000000000000000000000000000000000000000000000000";
  THWProMTecDevice d;
  d.SetLogEnabled(true);
  TMemoryStream ms;
  SaveProjectRecord(&ms, &d);
  ms.Seek(0, soBeginning);
  const std::string bytes = ReadProjectRecordBytes(&ms);
  // High nibble first, lowercase digits, to match the golden string.
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char ch : bytes) {
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  EXPECT_EQ(hex, golden);
  EXPECT_NE(hex.find("0707000000" "4368616e656c31" "000100000000"), std::string::npos); // Chanel1, empty

  // Loading the same bytes back must keep LogEnabled and the default Timeout. The channels return
  // reset, because nothing is stored for them.
  TMemoryStream in(bytes);
  std::unique_ptr<THWItem> back(LoadProjectRecord(&in, nullptr));
  auto *r = dynamic_cast<THWProMTecDevice *>(back.get());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->LogEnabled());
  EXPECT_EQ(r->Timeout(), 5000u);
  EXPECT_TRUE(IsResetValue(r->Chanel4()->Temperature()));
}
