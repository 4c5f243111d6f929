// The Modbus adapter on serial lines and raw TCP: RTU and ASCII against
// pymodbus slaves (on a pseudo-terminal pair, and RTU frames on a TCP
// server), RTU against a libmodbus slave, and a scripted pty peer for bad
// checksums, exception replies and trailing bytes.
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPort.h"
#include "modbus/ModbusFrames.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"

#include <modbus.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using TBytes = modbus::TBytes;

// A process of the test, ended by its own ID.
class TChild {
public:
  // argv points into the strings of args, which outlive the spawn, and the child's stderr goes to
  // /dev/null. posix_spawn takes argv[0] as a path without a search, so callers give a full path.
  // A failed spawn leaves FPid at -1, so Ok is false and the destructor does nothing.
  explicit TChild(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~TChild() {
    // Sends SIGTERM, then waitpid, so the child is reaped before the test goes on.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Ok() const { return FPid > 0; }

private:
  pid_t FPid = -1;
};

// Binds a loopback TCP socket to port 0 so the kernel picks a free port, reads the port back with
// getsockname, and closes the socket, leaving the number for the child server to bind.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

std::string Script() {
  return scada_test::SourceDir() + "/devices/data/pymodbus_server.py";
}

// port → adapter → master device, reading registers 0..9 of node 1.
struct TChain {
  // The caller makes the port, a socket or a serial line, and the chain is built under it in the
  // same way for both.
  explicit TChain(TSerialPort *port) : Port(port) {
    System = std::make_unique<TSystemDevice>();
    THWItem *item = port;
    System->GetHardwareRoot()->AddChild(item);
    Port->SetTimeout(200);
    Port->SetMinUpdatePeriod(0);
    item = new THWModbusPort;
    Port->AddChild(item);
    Adapter = static_cast<THWModbusPort *>(item);
    item = new THWMBXDevice;
    Adapter->AddChild(item);
    Device = static_cast<THWMBXDevice *>(item);
    Device->SetNode(1);
    Device->SetMinUpdatePeriod(0);
    Device->Memory()->GetBlock(0)->SetAddresEnd(9);
  }
  // Stop, kill, then done on the port, before the system and its tree are released.
  ~TChain() {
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
  // Runs up to tries passes in the test thread and returns true on the first pass after which the
  // device has status 0 and good quality. By default it returns false after 40 passes without
  // that.
  bool PollUntilGood(int tries = 40) {
    for (int i = 0; i < tries; ++i) {
      Port->UpdateAll();
      if (Device->Status() == 0 && Device->Memory()->MemQuality() == Q_GOOD)
        return true;
    }
    return false;
  }
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port;
  THWModbusPort *Adapter = nullptr;
  THWMBXDevice *Device = nullptr;
};

TSerialPort *SerialPort(const std::string &name, const std::string &path) {
  // The name is mapped to the pty path in the SerialPorts section before the port is made, so a
  // port of that name reaches the pty.
  GetWindowsPropIni()->WriteString("SerialPorts", name, path);
  auto *port = new TRS232_Port(name);
  port->SetBaudRate(115200);
  return port;
}

void ExpectPymodbusValues(THWMBXDevice *device) {
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(device->Memory()->GetWord(i), 0x3000 + i) << i;
}

} // namespace

TEST(ModbusSerial, RtuOverTcpWithPymodbus) {
  const int port = FreeLoopbackPort();
  // The script listens on the free port in its RTU-over-TCP mode; the checksum is enabled, as RTU
  // frames carry one.
  TChild server({"/usr/bin/python3", Script(), "rtu-tcp", std::to_string(port)});
  ASSERT_TRUE(server.Ok());
  auto *socket = new TSocket_Port;
  socket->SetIP_addres("127.0.0.1");
  socket->SetPort(port);
  TChain chain(socket);
  chain.Adapter->SetEnableCheckSum(true);
  chain.Run();
  ASSERT_TRUE(chain.PollUntilGood()) << chain.Device->Status();
  ExpectPymodbusValues(chain.Device);
}

TEST(ModbusSerial, RtuAndAsciiWithPymodbusOnAPty) {
  struct {
    const char *Mode;
    THWModbusPort::ModbusProtocols Protocol;
  } cases[] = {{"rtu-serial", THWModbusPort::MODBUS_RTU},
               {"ascii-serial", THWModbusPort::MODBUS_ASCII}};
  for (const auto &c : cases) {
    // Each mode gets a fresh pty pair, a fresh script process and its own port name, so no setting
    // from the first case reaches the second.
    TPtyPair pair(scada_test::MakeTempDir("pymodbus"));
    ASSERT_TRUE(pair.Ok());
    TChild server({"/usr/bin/python3", Script(), c.Mode, pair.B});
    ASSERT_TRUE(server.Ok());
    TChain chain(SerialPort(std::string("PYM_") + c.Mode, pair.A));
    chain.Adapter->SetProtocolType(c.Protocol);
    chain.Adapter->SetEnableCheckSum(true);
    chain.Run();
    ASSERT_TRUE(chain.PollUntilGood()) << c.Mode << " " << chain.Device->Status();
    ExpectPymodbusValues(chain.Device);
  }
}

TEST(ModbusSerial, RtuWithLibmodbusOnAPty) {
  TPtyPair pair(scada_test::MakeTempDir("rtu"));
  ASSERT_TRUE(pair.Ok());
  // Fifty holding registers at 0x4000 + i. The slave thread reads them, and this thread checks
  // them only after the slave has joined.
  modbus_mapping_t *map = modbus_mapping_new(0, 0, 50, 0);
  for (int i = 0; i < 50; ++i)
    map->tab_registers[i] = static_cast<uint16_t>(0x4000 + i);
  std::atomic<bool> stop{false};
  std::thread slave([&] {
    modbus_t *ctx = modbus_new_rtu(pair.B.c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0)
      return;
    // A 50 ms wait per receive lets the loop see stop. A failed connect ends the thread at once,
    // and the chain then never becomes good.
    modbus_set_indication_timeout(ctx, 0, 50000);
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop.load()) {
      const int n = modbus_receive(ctx, q);
      if (n > 0)
        modbus_reply(ctx, q, n, map);
    }
    modbus_close(ctx);
    modbus_free(ctx);
  });
  {
    TChain chain(SerialPort("RTU_LIB", pair.A));
    chain.Adapter->SetEnableCheckSum(true);
    chain.Run();
    EXPECT_TRUE(chain.PollUntilGood()) << chain.Device->Status();
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(chain.Device->Memory()->GetWord(i), 0x4000 + i) << i;
    // One pass sends the word to register 7. The map is checked only after the chain is closed and
    // the slave thread joined.
    chain.Device->Memory()->PostWord(7, 0x0BAD, -1);
    chain.Port->UpdateAll();
    EXPECT_EQ(chain.Device->Status(), 0);
  }
  stop.store(true);
  slave.join();
  EXPECT_EQ(map->tab_registers[7], 0x0BAD);
  modbus_mapping_free(map);
}

namespace {

// The adapter under a serial port whose other end the test scripts: each
// request read from the peer gets the reply the test gives.
struct TScripted {
  // Opens the port and a route for node 1 without starting the chain, so the tests call the
  // adapter's send and receive directly.
  explicit TScripted(const std::string &name) : Pair(scada_test::MakeTempDir("fake")) {
    EXPECT_TRUE(Pair.Ok());
    Peer = Pair.OpenPeer();
    Chain = std::make_unique<TChain>(SerialPort(name, Pair.A));
    Chain->Adapter->SetEnableCheckSum(true);
    Chain->Port->SetTimeout(60);
    Chain->Port->initAll();
    Chain->Port->Open();
    Route = Chain->Adapter->OpenPath(1);
  }
  // The route is closed in the body, before any member, Chain among them, is released.
  ~TScripted() { Chain->Adapter->ClosePath(Route); }
  // Sends request, answers it with reply from the peer, and receives a
  // reply of count bytes.
  int Exchange(const TBytes &request, const std::string &reply, int count, TBytes &out) {
    EXPECT_EQ(Chain->Adapter->SendRequest(Route, request), 0);
    // The peer reads what went out, then answers.
    uint8_t in[512];
    // Waits up to 500 ms for the request, then 5 ms more so the rest of it has arrived, and
    // discards it. If nothing came, the reply is written anyway.
    pollfd p{Peer, POLLIN, 0};
    if (poll(&p, 1, 500) > 0) {
      usleep(5000);
      (void)read(Peer, in, sizeof in);
    }
    EXPECT_EQ(write(Peer, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    // The buffer gets two bytes beyond count for the checksum, filled with 0xEE so untouched bytes
    // show; count 7 gives nine bytes.
    out.assign(static_cast<size_t>(count) + 2, 0xEE);
    return Chain->Adapter->ReceiveResponse(Route, out, count);
  }
  TPtyPair Pair;
  int Peer = -1;
  std::unique_ptr<TChain> Chain;
  TModbusRoute *Route = nullptr;
};

std::string Str(const TBytes &b) {
  return std::string(b.begin(), b.end());
}

} // namespace

TEST(ModbusSerial, ScriptedRtuReplies) {
  TScripted s("FAKE_RTU");
  // A read of two registers from 0 on node 1. The good reply is node, function, byte count 4 and
  // four data bytes: seven bytes before the CRC.
  const TBytes request = modbus::ReadRequest(1, 3, 0, 2);
  TBytes good = modbus::AppendCRC(TBytes{1, 3, 4, 0x12, 0x34, 0x56, 0x78});
  TBytes out;
  // A good reply, then one with trailing bytes: those are drained.
  EXPECT_EQ(s.Exchange(request, Str(good) + "\x99\x98\x97", 7, out), 0);
  EXPECT_EQ(TBytes(out.begin(), out.begin() + 7), (TBytes{1, 3, 4, 0x12, 0x34, 0x56, 0x78}));
  usleep(20000);
  EXPECT_EQ(s.Chain->Port->BytesAvailable(), 0);
  // A damaged CRC: 8.
  TBytes bad = good;
  bad.back() ^= 0xFF;
  EXPECT_EQ(s.Exchange(request, Str(bad), 7, out), 8);
  EXPECT_EQ(RouteResult(s.Route), 8);
  // An exception reply: 3, the code in byte 2, route byte 1 as the send
  // left it.
  EXPECT_EQ(s.Exchange(request, Str(modbus::AppendCRC(TBytes{1, 0x83, 2})), 7, out), 3);
  // Function 0x83 is function 3 with the exception bit set.
  EXPECT_EQ(out[1], 0x83);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(RouteResult(s.Route), 0);
  // Silence: 9.
  EXPECT_EQ(s.Exchange(request, "", 7, out), 9);
  EXPECT_EQ(RouteResult(s.Route), 9);
  // The buffer must hold the checksum too.
  TBytes small(7);
  EXPECT_THROW(s.Chain->Adapter->ReceiveResponse(s.Route, small, 7), EScadaError);
}

TEST(ModbusSerial, ScriptedAsciiReplies) {
  TScripted s("FAKE_ASCII");
  s.Chain->Adapter->SetProtocolType(THWModbusPort::MODBUS_ASCII);
  const TBytes request = modbus::ReadRequest(1, 3, 0, 1);
  const TBytes reply{1, 3, 2, 0xAB, 0xCD};
  TBytes out;
  EXPECT_EQ(s.Exchange(request, modbus::AsciiFrame(reply, true), 5, out), 0);
  EXPECT_EQ(TBytes(out.begin(), out.begin() + 5), reply);
  std::string badLrc = modbus::AsciiFrame(reply, true);
  // The third character from the end is swapped between '0' and '1', which the test expects to
  // fail the check with 8.
  badLrc[badLrc.size() - 3] = badLrc[badLrc.size() - 3] == '0' ? '1' : '0';
  EXPECT_EQ(s.Exchange(request, badLrc, 5, out), 8);
  EXPECT_EQ(RouteResult(s.Route), 8);
  std::string noColon = modbus::AsciiFrame(reply, true);
  // A frame whose first character is not ':' gives 3.
  noColon[0] = ';';
  EXPECT_EQ(s.Exchange(request, noColon, 5, out), 3);
  // A nil route is refused as in RTU.
  EXPECT_EQ(s.Chain->Adapter->ReceiveResponse(nullptr, out, 5), -1);
}

TEST(ModbusSerial, ExceptionReplyGivesTheDeviceItsCode) {
  TScripted s("FAKE_EXC");
  std::atomic<bool> stop{false};
  // Answers every request with exception 2 for function 3 until stop is set, polling every 10 ms.
  // It is joined before the checks read the device.
  std::thread peer([&] {
    uint8_t in[64];
    while (!stop.load()) {
      pollfd p{s.Peer, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0)
        continue;
      usleep(3000);
      if (read(s.Peer, in, sizeof in) > 0) {
        const TBytes e = modbus::AppendCRC(TBytes{1, 0x83, 2});
        (void)write(s.Peer, e.data(), e.size());
      }
    }
  });
  // Zero memory is on, so the refused read must clear the 0x1111 preset to 0.
  s.Chain->Device->SetEnableZeroMemory(true);
  s.Chain->Device->Memory()->SetWord(0, 0x1111);
  s.Chain->Adapter->Start();
  s.Chain->Device->Init();
  s.Chain->Device->Start();
  // The port is started through THWItem's Start rather than any override of its own class. It is
  // already open from TScripted, and a single pass follows.
  s.Chain->Port->THWItem::Start();
  s.Chain->Port->UpdateAll();
  stop.store(true);
  peer.join();
  EXPECT_EQ(s.Chain->Device->Status(), 2);
  EXPECT_EQ(s.Chain->Device->Memory()->MemQuality(), Q_BAD);
  EXPECT_EQ(s.Chain->Device->Memory()->GetWord(0), 0);
}
