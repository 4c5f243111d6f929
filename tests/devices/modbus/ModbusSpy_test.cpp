// The Modbus line spy on a pseudo-terminal pair: another master's traffic is
// played by a small Python peer (with pymodbus's ASCII framer for the
// answers), the spy under a serial port takes one slave's registers.
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "modbus/HWMBSpyDevices.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Runs the feeder to its end: its lines are then in the line's buffer.
bool Feed(const std::string &path, std::vector<std::string> args) {
  std::vector<std::string> all = {"/usr/bin/python3",
                                  scada_test::SourceDir() + "/devices/data/spy_feeder.py", path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// port → spy for node 1, function 3.
struct TSpyChain {
  explicit TSpyChain(const std::string &hint, int count, int timeoutMs = 100)
      : Pair(scada_test::MakeTempDir(hint)) {
    GetWindowsPropIni()->WriteString("SerialPorts", "SPY_" + hint, Pair.A);
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TRS232_Port("SPY_" + hint);
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TSerialPort *>(item);
    Port->SetTimeout(timeoutMs);
    Port->SetMinUpdatePeriod(0);
    item = new THWMBSpyDevice;
    Port->AddChild(item);
    Spy = static_cast<THWMBSpyDevice *>(item);
    Spy->SetNode(1);
    Spy->SetMBRegistersCount(count);
    // The test keeps end B open, so socat stays when the feeder closes it.
    Pair.OpenPeer();
  }
  ~TSpyChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  void Run() {
    Port->initAll();
    Port->Start();
    Spy->Start();
  }
  // Waits until the line holds count bytes: socat passes them on in its
  // own time.
  bool WaitAvailable(int count) {
    for (int i = 0; i < 400; ++i) {
      if (Port->BytesAvailable() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Passes until the spy took a line or the tries ran out.
  bool PassUntilTaken(int tries = 4) {
    const uint32_t before = Spy->ReceiveCount();
    for (int i = 0; i < tries && Spy->ReceiveCount() == before; ++i)
      Port->UpdateAll();
    return Spy->ReceiveCount() != before;
  }
  TPtyPair Pair;
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port = nullptr;
  THWMBSpyDevice *Spy = nullptr;
};

} // namespace

TEST(ModbusSpy, TakesTheAnswerAndIgnoresTheRequest) {
  TSpyChain chain("part", 2);
  ASSERT_TRUE(chain.Pair.Ok());
  chain.Run();
  ASSERT_TRUE(Feed(chain.Pair.B, {"part"}));
  chain.Port->UpdateAll(); // the request: another length
  EXPECT_EQ(chain.Spy->ReceiveCount(), 0u);
  EXPECT_EQ(chain.Spy->ErrorCount(), 0u);
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Spy->ReceiveCount(), 1u);
  EXPECT_EQ(chain.Spy->Memory()->GetWord(0), 1);
  EXPECT_EQ(chain.Spy->Memory()->GetWord(1), 10);
  EXPECT_EQ(chain.Spy->Memory()->MemQuality(), Q_GOOD);
  EXPECT_EQ(chain.Spy->Status(), 0);
}

TEST(ModbusSpy, TakesPymodbusAnswersUpToTheLongestLine) {
  for (int count : {1, 10, 61}) {
    TSpyChain chain("reply" + std::to_string(count), count);
    ASSERT_TRUE(chain.Pair.Ok());
    chain.Run();
    ASSERT_TRUE(Feed(chain.Pair.B, {"reply:" + std::to_string(count)}));
    ASSERT_TRUE(chain.PassUntilTaken()) << count;
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(chain.Spy->Memory()->GetWord(i), 0x100 + i) << count << " " << i;
    EXPECT_EQ(chain.Spy->Memory()->MemQuality(), Q_GOOD);
  }
}

TEST(ModbusSpy, BadLrcOnALineOfTheExpectedLengthMarksTheImageBad) {
  TSpyChain chain("badlrc", 10);
  ASSERT_TRUE(chain.Pair.Ok());
  chain.Run();
  ASSERT_TRUE(Feed(chain.Pair.B, {"reply:10", "badlrc:10"}));
  ASSERT_TRUE(chain.PassUntilTaken());
  ASSERT_EQ(chain.Spy->Memory()->MemQuality(), Q_GOOD);
  chain.Port->UpdateAll();
  EXPECT_EQ(chain.Spy->ErrorCount(), 1u);
  EXPECT_EQ(chain.Spy->Memory()->MemQuality(), Q_BAD);
  EXPECT_EQ(chain.Spy->ReceiveCount(), 1u);
}

TEST(ModbusSpy, AHuntWithoutAColonPurgesTheLine) {
  // 255 bytes of noise leave the answer behind them to be found; 256 end the
  // hunt, and the purge takes the answer with them.
  struct {
    int Noise;
    bool Taken;
  } cases[] = {{255, true}, {256, false}};
  for (const auto &c : cases) {
    TSpyChain chain("noise" + std::to_string(c.Noise), 2);
    ASSERT_TRUE(chain.Pair.Ok());
    chain.Run();
    ASSERT_TRUE(Feed(chain.Pair.B, {"noise:" + std::to_string(c.Noise), "part"}));
    ASSERT_TRUE(chain.WaitAvailable(c.Noise + 36));
    EXPECT_EQ(chain.PassUntilTaken(3), c.Taken) << c.Noise;
    EXPECT_EQ(chain.Spy->ErrorCount(), 0u);
  }
}

TEST(ModbusSpy, ASilentLineEndsThePassAfterOneTimeOut) {
  TSpyChain chain("silent", 2, 50);
  ASSERT_TRUE(chain.Pair.Ok());
  chain.Run();
  const auto t0 = std::chrono::steady_clock::now();
  chain.Port->UpdateAll();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
  // A read per byte would wait 256 time-outs (12.8 s) here.
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(chain.Spy->ErrorCount(), 0u);
  EXPECT_NE(chain.Spy->Memory()->MemQuality(), Q_BAD);
}

TEST(ModbusSpy, LineChecksTable) {
  THWMBSpyDevice spy;
  spy.SetNode(1);
  spy.SetMBRegistersCount(2);
  using R = THWMBSpyDevice::TLineResult;
  struct {
    const char *Line;
    R Result;
  } cases[] = {
      {":0103040001000AED\r\n", R::lrTaken},
      {":0103040001000aed\r\n", R::lrTaken},     // either case
      {":010300000002FA\r\n", R::lrIgnored},     // the request
      {":0203040001000AEC\r\n", R::lrIgnored},   // another slave
      {":0104040001000AEC\r\n", R::lrIgnored},   // another function
      {":0103060001000AEB\r\n", R::lrIgnored},   // another byte count
      {":0103040001000AEE\r\n", R::lrBadLRC},    // the expected length, bad LRC
      {":0103040001000AED\rx\n", R::lrIgnored},  // one character too many
  };
  for (const auto &c : cases)
    EXPECT_EQ(spy.TakeLine(c.Line), c.Result) << c.Line;
}

TEST(ModbusSpy, DefaultsAndTreeRules) {
  THWMBSpyDevice spy;
  EXPECT_EQ(spy.MBFunctionCode(), 3);
  EXPECT_EQ(spy.ModbusProtocol(), THWModbusPort::MODBUS_ASCII);
  EXPECT_EQ(spy.Memory()->Size(), 128);
  EXPECT_EQ(spy.Memory()->ItemType(), ScadaEnums::memWord);
  EXPECT_EQ(spy.GetImageIndex(), 74);
  EXPECT_FALSE(spy.HasOwnThread());
  EXPECT_EQ(THWMBSpyDevice::DefaultName(nullptr, 5), "Spy_5");
  EXPECT_EQ(THWMBSpyDevice::ClassDescription(nullptr), "Шпион сети Modbus");
  EXPECT_TRUE(THWMBSpyDevice::CanBeChildOf(nullptr, &TRS232_Port::StaticClass(), nullptr));
  EXPECT_TRUE(THWMBSpyDevice::CanBeChildOf(nullptr, &TSocket_Port::StaticClass(), nullptr));
  EXPECT_FALSE(THWMBSpyDevice::CanBeChildOf(nullptr, &THardwareRoot::StaticClass(), nullptr));
  EXPECT_FALSE(THWMBSpyDevice::CanAddChild(nullptr, &THWMBSpyDevice::StaticClass()));
}

TEST(ModbusSpy, SavedAndLoadedWithItsProperties) {
  const std::string path = scada_test::MakeTempDir("spyproj") + "p.hw";
  {
    TSystemDevice sys;
    THWItem *port = new TRS232_Port("SPYPROJ");
    sys.GetHardwareRoot()->AddChild(port);
    auto *spy = new THWMBSpyDevice;
    THWItem *item = spy;
    port->AddChild(item);
    spy->SetNode(9);
    spy->SetMBFunctionCode(4);
    spy->SetMBRegistersCount(12);
    SaveProjectFile(&sys, path);
  }
  TFileStream stream(path, fmOpenRead);
  std::unique_ptr<THWItem> root(LoadProjectRecord(&stream, nullptr));
  ASSERT_NE(root, nullptr);
  THWItem *port = static_cast<TSystemDevice *>(root.get())->GetHardwareRoot()->GetChild(0);
  auto *spy = dynamic_cast<THWMBSpyDevice *>(port->GetChild(0));
  ASSERT_NE(spy, nullptr);
  EXPECT_EQ(spy->Node(), 9);
  EXPECT_EQ(spy->MBFunctionCode(), 4);
  EXPECT_EQ(spy->MBRegistersCount(), 12);
  EXPECT_EQ(spy->ModbusProtocol(), THWModbusPort::MODBUS_ASCII);
}
