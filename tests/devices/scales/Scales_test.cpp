// The weighing scale and the weight indicator under their adapter on a
// pseudo-terminal pair: a fake scale in a thread of the test answers each
// request line with the next scripted reply; the indicator's readings are
// put on the line before the pass.
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "rtl/IniFiles.h"
#include "scales/HWSwedaDevices.h"
#include "scales/HWSwedaPort.h"
#include "serial/HWSerialPorts.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Renders each byte as two uppercase hex digits. Iterating as unsigned char keeps bytes from 0x80
// up as two digits rather than a sign-extended run. The three-char buffer holds the two digits
// plus the terminator.
std::string Hex(std::string_view bytes) {
  std::string out;
  char s[3];
  for (unsigned char c : bytes) {
    std::snprintf(s, sizeof s, "%02X", c);
    out += s;
  }
  return out;
}

// A framed reply: ":", five header bytes, the payload pairs, one byte more,
// the sum of the pairs before it, CR.
std::string Frame(const std::string &payloadPairs) {
  // The sum covers only this body, not the leading ":" or the CR. It comes from
  // THWSwedaPort::CharSum, the adapter's own routine, so the replies are framed exactly as the
  // adapter will check them.
  const std::string body = "0201410000" + payloadPairs + "00";
  char sum[3];
  std::snprintf(sum, sizeof sum, "%02X", THWSwedaPort::CharSum(body));
  return ":" + body + sum + "\r";
}

// The scale's reply: its digits stand as they are in the pairs.
std::string ScaleReply(const std::string &digits) {
  // Unlike the indicator line, the scale's digits go into the frame unencoded: "000001234567"
  // stands as those twelve characters between the header and the trailing "00".
  return Frame(digits);
}

// The indicator's 48 characters: 16 bytes of text.
std::string IndicatorLine(const std::string &text16) {
  // Sixteen text bytes become 32 hex digits. With ":", the 10-digit header, "00", the two sum
  // digits and CR, the frame is 1+10+32+2+2+1 = 48 characters.
  return Frame(Hex(text16));
}

// Answers every request line (up to CR) with the next reply; no reply left
// means silence.
class TFakeScale {
public:
  // FThread is declared last, so the stop flag, the lock, the reply queue and the last line are
  // all constructed before the thread starts running Run.
  explicit TFakeScale(int fd) : FFd(fd), FThread([this] { Run(); }) {}
  // Run checks the stop flag at least every 10 ms poll, so the join returns quickly. The
  // descriptor is left open because the pty pair owns it.
  ~TFakeScale() {
    FStop.store(true);
    FThread.join();
  }
  void Queue(const std::string &reply) {
    std::lock_guard lock(FLock);
    FReplies.push_back(reply);
  }
  std::string LastRequest() {
    std::lock_guard lock(FLock);
    return FLast;
  }

private:
  // Reads one byte at a time, so a reply goes out only after a whole CR-terminated request has
  // arrived, however the request was split.
  void Run() {
    std::string line;
    while (!FStop.load()) {
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0)
        continue;
      char c;
      // A failed or empty read is retried on the next poll instead of ending the fake.
      if (read(FFd, &c, 1) != 1)
        continue;
      line.push_back(c);
      if (c != '\r')
        continue;
      std::string reply;
      {
        std::lock_guard lock(FLock);
        // The stored line keeps its CR, which is why the tests compare against a string ending in
        // "\r". LastRequest stays "" until the first CR arrives.
        FLast = line;
        if (!FReplies.empty()) {
          reply = FReplies.front();
          FReplies.pop_front();
        }
      }
      line.clear();
      // The write happens outside the lock, so Queue is not held up while a reply goes out. A
      // write error ends the loop, and the destructor still joins the thread.
      if (!reply.empty() && write(FFd, reply.data(), reply.size()) < 0)
        break;
    }
  }
  int FFd;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::deque<std::string> FReplies;
  std::string FLast;
  std::thread FThread;
};

// port → adapter (host node 2) → one scale device of class T.
template <class T> struct TScaleChain {
  // The hint names both the temp directory and the mapped port "SW_<hint>", so each test gets its
  // own pty and its own ini entry.
  explicit TScaleChain(const std::string &hint) : Pair(scada_test::MakeTempDir(hint)) {
    GetWindowsPropIni()->WriteString("SerialPorts", "SW_" + hint, Pair.A);
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TRS232_Port("SW_" + hint);
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TSerialPort *>(item);
    Port->SetTimeout(60);
    // A minimum update period of 0 on both the port and the device makes every UpdateAll do a full
    // request and answer, rather than skipping it as too soon.
    Port->SetMinUpdatePeriod(0);
    item = new THWSwedaPort;
    Port->AddChild(item);
    Adapter = static_cast<THWSwedaPort *>(item);
    Adapter->SethostNode(2);
    item = new T;
    Adapter->AddChild(item);
    Device = static_cast<T *>(item);
    Device->SetMinUpdatePeriod(0);
  }
  // The port is stopped and torn down here. The members are destroyed afterwards in reverse order,
  // System before Pair, so the pty outlives the device tree.
  ~TScaleChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  void Run() {
    Port->initAll();
    Port->Start();
    Adapter->Start();
    Device->Start();
  }
  // Used for the indicator, whose readings arrive unrequested. The bytes are written at the peer
  // end, then waited for, up to 400 × 5 ms = 2 s, until the port reports all of them available, so
  // the next UpdateAll finds the whole line.
  void Put(const std::string &bytes) {
    ASSERT_EQ(write(Pair.PeerFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // socat passes the bytes on in its own time.
    for (int i = 0; i < 400 && Port->BytesAvailable() < int(bytes.size()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TPtyPair Pair;
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port = nullptr;
  THWSwedaPort *Adapter = nullptr;
  T *Device = nullptr;
};

// A fake millisecond clock. Tests set gTick before each pass and the device reads it through
// SetTickSource, so the throughput figures do not depend on real time.
int64_t gTick = 0;
int64_t TestTick() {
  return gTick;
}

} // namespace

TEST(Scales, RequestLineAndTotal) {
  // Each request byte appears in the expected line as two hex digits: 1, 2, 'A', 0, 39 and 6 give
  // 01 02 41 00 27 06.
  const uint8_t request[] = {1, 2, 'A', 0, 39, 6};
  EXPECT_EQ(THWSwedaPort::RequestLine(request), ":0102410027060cea\r");

  TScaleChain<THWSwedaDevice> chain("total");
  ASSERT_TRUE(chain.Pair.Ok());
  ASSERT_GE(chain.Pair.OpenPeer(), 0);
  chain.Device->SetNode(1);
  TFakeScale scale(chain.Pair.PeerFd);
  scale.Queue(ScaleReply("000001234567"));
  chain.Run();
  chain.Port->UpdateAll();
  // The fake receives the request with ":" and CR, while SendBuf is expected to hold it without
  // them.
  EXPECT_EQ(scale.LastRequest(), ":0102410027060cea\r");
  EXPECT_EQ(chain.Device->SendBuf(), "0102410027060cea");
  EXPECT_EQ(chain.Device->Status(), 0) << chain.Device->StatusStr();
  EXPECT_EQ(chain.Device->ReceiveBuf(), "000001234567");
  // The twelve digits count hundredths rounded to a whole: 1234567 → 12345.67 → 12346, which is
  // also the value of the first double word of memory.
  EXPECT_EQ(chain.Device->Total(), 12346u);
  EXPECT_EQ(chain.Device->Memory()->GetDWord(0), 12346u);
  EXPECT_EQ(chain.Device->Memory()->MemQuality(), Q_GOOD);
}

TEST(Scales, TwelveDigitsPassThirtyTwoBits) {
  EXPECT_EQ(THWSwedaDevice::DigitsTotal("000001234567"), 12346);
  // "000001234550" is exactly 12345.50 and goes to the even 12346. Twelve nines give 10000000000,
  // which is beyond 32 bits.
  EXPECT_EQ(THWSwedaDevice::DigitsTotal("000001234550"), 12346); // halves to even
  EXPECT_EQ(THWSwedaDevice::DigitsTotal("999999999999"), 10000000000);
}

TEST(Scales, ThroughputPerHour) {
  TScaleChain<THWSwedaDevice> chain("perf");
  ASSERT_TRUE(chain.Pair.Ok());
  ASSERT_GE(chain.Pair.OpenPeer(), 0);
  chain.Device->SetTickSource(&TestTick);
  chain.Device->SetPerfomanceCalcPeriod(5000);
  // A period of zero is expected to be refused, leaving 5000 in place.
  chain.Device->SetPerfomanceCalcPeriod(0); // refused
  EXPECT_EQ(chain.Device->PerfomanceCalcPeriod(), 5000);
  TFakeScale scale(chain.Pair.PeerFd);
  chain.Run();
  // Each pass sets the fake clock, queues one reply and polls once, so one reply serves exactly
  // one request.
  auto pass = [&](int64_t tick, const std::string &digits) {
    gTick = tick;
    scale.Queue(ScaleReply(digits));
    chain.Port->UpdateAll();
    EXPECT_EQ(chain.Device->Status(), 0) << tick;
  };
  pass(0, "000001234567");     // the first two passes set the reference
  pass(0, "000001234567");
  // 12346 → 12446 is 100 more in 10000 ms, or 100 × 3600000 / 10000 = 36000 per hour.
  pass(10000, "000001244567"); // 100 more in ten seconds
  EXPECT_EQ(chain.Device->Perfomance(), 36000u);
  EXPECT_EQ(chain.Device->Memory()->GetDWord(1), 36000u);
  pass(20000, "000000000100"); // the scale was reset: the figure stays
  EXPECT_EQ(chain.Device->Perfomance(), 36000u);
  // After the reset the reference is 1 at tick 20000. Reaching 101 at 30000 is again 100 in ten
  // seconds, hence 36000 once more.
  pass(30000, "000000010100"); // from the new reference on
  EXPECT_EQ(chain.Device->Perfomance(), 36000u);

  // Periods below a second wait for a whole one.
  chain.Device->SetPerfomanceCalcPeriod(500);
  // Only 600 ms have passed since the figure at 30000, short of a whole second, so the expected
  // figure stays. At 31200 it is expected to change.
  pass(30600, "000000020100");
  EXPECT_EQ(chain.Device->Perfomance(), 36000u);
  pass(31200, "000000020100");
  EXPECT_EQ(chain.Device->Perfomance(), 360000u);
}

TEST(Scales, BadRepliesAndTheFourthFailure) {
  TScaleChain<THWSwedaDevice> chain("bad");
  ASSERT_TRUE(chain.Pair.Ok());
  ASSERT_GE(chain.Pair.OpenPeer(), 0);
  TFakeScale scale(chain.Pair.PeerFd);
  chain.Run();
  std::string spoiltFrame = ScaleReply("000001234567");
  // Replacing the ":" breaks the frame: the test expects status 3 and ReceiveBuf falling back to
  // "?".
  spoiltFrame[0] = '#';
  std::string spoiltSum = ScaleReply("000001234567");
  // The last character is the CR, so size-2 is the second sum digit. Flipping its low bit leaves
  // the frame intact but makes the sum wrong, which is expected as status 8 with "CRC error".
  spoiltSum[spoiltSum.size() - 2] ^= 1;
  struct {
    std::string Reply;
    int Status;
    const char *Text;
  } cases[] = {{spoiltFrame, 3, "?"}, {spoiltSum, 8, "CRC error"}};
  for (const auto &c : cases) {
    scale.Queue(c.Reply);
    chain.Port->UpdateAll();
    EXPECT_EQ(chain.Device->Status(), c.Status);
    EXPECT_EQ(chain.Device->ReceiveBuf(), c.Text);
  }
  // Two failures so far; a silent third is still ridden out.
  chain.Port->UpdateAll();
  // No reply is queued, so the fake stays silent. Status 9 is expected while ErrorCount is still
  // 0.
  EXPECT_EQ(chain.Device->Status(), 9);
  EXPECT_EQ(chain.Device->ErrorCount(), 0u);
  // This silent pass is the fourth failure: ErrorCount reaches 1 and memory quality turns bad.
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->ErrorCount(), 1u);
  EXPECT_EQ(chain.Device->Memory()->MemQuality(), Q_BAD);
  // The reopened route serves the next reply.
  scale.Queue(ScaleReply("000001234567"));
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->Status(), 0);
  EXPECT_EQ(chain.Device->Memory()->MemQuality(), Q_GOOD);
}

TEST(Scales, EmptyCommandSendsNothing) {
  TScaleChain<THWSwedaDevice> chain("nocmd");
  ASSERT_TRUE(chain.Pair.Ok());
  ASSERT_GE(chain.Pair.OpenPeer(), 0);
  // With an empty command the test expects status 3, no send counted, and no line at the fake.
  chain.Device->SetParam0Cmd("");
  TFakeScale scale(chain.Pair.PeerFd);
  chain.Run();
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->Status(), 3);
  EXPECT_EQ(chain.Device->SendCount(), 0u);
  EXPECT_EQ(scale.LastRequest(), "");
}

TEST(Scales, WeightIndicator) {
  TScaleChain<THWSwedaDevice_SUM232> chain("sum232");
  ASSERT_TRUE(chain.Pair.Ok());
  ASSERT_GE(chain.Pair.OpenPeer(), 0);
  chain.Run();
  TMemory *m = chain.Device->Memory();
  chain.Put(IndicatorLine("     100.5      "));
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->Status(), 0);
  // The received text is kept as it came, spaces included. The checks that follow expect the
  // total, memory words 0 to 3 and good quality, all from this one line.
  EXPECT_EQ(chain.Device->ReceiveBuf(), "     100.5      ");
  EXPECT_DOUBLE_EQ(chain.Device->Total(), 100.5 + 123456);
  EXPECT_EQ(m->GetWord(0), 58020);
  EXPECT_EQ(m->GetWord(1), 2);
  EXPECT_EQ(m->GetWord(2), 0);
  EXPECT_EQ(m->GetWord(3), 0);
  EXPECT_EQ(m->MemQuality(), Q_GOOD);

  // An error text is expected to put its number, 7, into word 2 and leave the last total and word
  // 0 as they were.
  chain.Put(IndicatorLine("           Err07"));
  chain.Port->UpdateAll();
  EXPECT_EQ(m->GetWord(2), 7);
  EXPECT_DOUBLE_EQ(chain.Device->Total(), 100.5 + 123456);
  EXPECT_EQ(m->GetWord(0), 58020);

  // Three silent passes are ridden out; the fourth reopens the port.
  for (int i = 0; i < 3; ++i)
    chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->ErrorCount(), 0u);
  EXPECT_EQ(chain.Device->Status(), 9);
  // Here three silent passes are ridden out. The fourth sets status 5, counts one error and marks
  // memory bad, while the port is expected to be open again for the next line.
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->ErrorCount(), 1u);
  EXPECT_EQ(chain.Device->Status(), 5);
  EXPECT_EQ(m->MemQuality(), Q_BAD);
  EXPECT_TRUE(chain.Port->IsOpen());
  chain.Put(IndicatorLine("      2.25      "));
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Device->Status(), 0);
  EXPECT_DOUBLE_EQ(chain.Device->Total(), 2.25 + 123456);
}

TEST(Scales, SavedAndLoadedWithTheirProperties) {
  const std::string path = scada_test::MakeTempDir("scproj") + "p.hw";
  {
    // The tree is built and saved inside this scope, so it is destroyed before the file is read
    // back and the checked values can only come from the file.
    TSystemDevice sys;
    THWItem *item = new TRS232_Port("SCPROJ");
    sys.GetHardwareRoot()->AddChild(item);
    THWItem *adapter = new THWSwedaPort;
    item->AddChild(adapter);
    static_cast<THWSwedaPort *>(adapter)->SethostNode(7);
    auto *scale = new THWSwedaDevice;
    THWItem *si = scale;
    adapter->AddChild(si);
    scale->SetNode(3);
    scale->SetParam0Cmd("B");
    scale->SetParam0Address(41);
    scale->SetParam1Len(4);
    scale->SetPerfomanceCalcPeriod(2500);
    THWItem *ind = new THWSwedaDevice_SUM232;
    adapter->AddChild(ind);
    SaveProjectFile(&sys, path);
  }
  TFileStream stream(path, fmOpenRead);
  // The loaded system item is owned by root. Its children are reached by position: port 0, adapter
  // 0 under it, then the scale as child 0 and the indicator as child 1.
  std::unique_ptr<THWItem> root(LoadProjectRecord(&stream, nullptr));
  ASSERT_NE(root, nullptr);
  THWItem *port = static_cast<TSystemDevice *>(root.get())->GetHardwareRoot()->GetChild(0);
  auto *adapter = dynamic_cast<THWSwedaPort *>(port->GetChild(0));
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->hostNode(), 7);
  auto *scale = dynamic_cast<THWSwedaDevice *>(adapter->GetChild(0));
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->Node(), 3);
  EXPECT_EQ(scale->Param0Cmd(), "B");
  EXPECT_EQ(scale->Param0Address(), 41);
  EXPECT_EQ(scale->Param1Len(), 4);
  EXPECT_EQ(scale->PerfomanceCalcPeriod(), 2500);
  EXPECT_NE(dynamic_cast<THWSwedaDevice_SUM232 *>(adapter->GetChild(1)), nullptr);
}

TEST(Scales, TextsAndTreeRules) {
  EXPECT_EQ(THWSwedaPort::DefaultName(nullptr, 1), "SwedaPort");
  EXPECT_EQ(THWSwedaPort::ClassDescription(nullptr), "Адаптер протоколу ваги \"Сведа\"");
  EXPECT_EQ(THWSwedaDevice::DefaultName(nullptr, 4), "Ваги_4");
  EXPECT_EQ(THWSwedaDevice_SUM232::DefaultName(nullptr, 4), "Ваги СУМ-232_4");
  EXPECT_EQ(THWSwedaDevice::ClassDescription(nullptr), "Ваги Сведа");
  EXPECT_EQ(THWSwedaDevice_SUM232::ClassDescription(nullptr), "Ваги Сведа СУМ-232");
  EXPECT_FALSE(THWSwedaPort::CanAddChild(nullptr, &THWSwedaPort::StaticClass()));
  EXPECT_TRUE(THWSwedaPort::CanAddChild(nullptr, &THWSwedaDevice::StaticClass()));
  EXPECT_TRUE(THWSwedaDevice::CanBeChildOf(nullptr, &THWSwedaPort::StaticClass(), nullptr));
  EXPECT_FALSE(THWSwedaDevice::CanBeChildOf(nullptr, &TRS232_Port::StaticClass(), nullptr));
  THWSwedaPort port;
  THWSwedaDevice scale;
  EXPECT_EQ(port.GetImageIndex(), 73);
  EXPECT_EQ(scale.GetImageIndex(), 2);
  // A fresh scale is expected to show "?" as its received text and to have four memory words.
  EXPECT_EQ(scale.ReceiveBuf(), "?");
  EXPECT_EQ(scale.Memory()->Size(), 4);
  // Without a route nothing counts as sent.
  std::string text;
  const uint8_t data[] = {1};
  // With a null route, SendText is expected to return -1.
  EXPECT_EQ(port.SendText(nullptr, data, text), -1);
}
