// The Modbus master's throughput and line pacing: registers per second of
// one master device (10 blocks of 120 registers) reading a libmodbus server
// on loopback, against a libmodbus client loop on the same server in
// alternating rounds; and on a pseudo-terminal pair at 9600 bit/s with an
// instant slave, the median interval between request starts and the share
// of CPU time the process takes. Prints "name: value" lines.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWUtilsFiles.h"
#include "ModbusTestServer.h"
#include "PtyPair.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPort.h"
#include "modbus/ModbusFrames.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"

#include <modbus.h>

#include <QApplication>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Print;
using bench::Seconds;

// Folder prefix from bench::PrivateHome(); RtuFigures makes its pseudo-terminal pair under it.
std::string gHome;

// One row is 10 blocks of 120 registers, 1,200 in all, which is also the register count the test
// server is built with.
constexpr int kBlocks = 10;
constexpr int kBlockRegisters = 120;

// Builds port, then a THWModbusPort adapter, then one THWMBXDevice at node 1, below the hardware
// root of a system device of its own. Nothing runs until Run is called, and the destructor stops,
// kills and finishes the port's subtree in that order.
struct TChain {
  explicit TChain(TSerialPort *port) : Port(port) {
    System = std::make_unique<TSystemDevice>();
    THWItem *item = port;
    System->GetHardwareRoot()->AddChild(item);
    Port->SetMinUpdatePeriod(0);
    item = new THWModbusPort;
    Port->AddChild(item);
    Adapter = static_cast<THWModbusPort *>(item);
    item = new THWMBXDevice;
    Adapter->AddChild(item);
    Device = static_cast<THWMBXDevice *>(item);
    Device->SetNode(1);
    Device->SetMinUpdatePeriod(0);
  }
  ~TChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  // The port's subtree is initialised first, then each level is started from the top down.
  void Run() {
    Port->initAll();
    Port->Start();
    Adapter->Start();
    Device->Start();
  }
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port;
  THWModbusPort *Adapter = nullptr;
  THWMBXDevice *Device = nullptr;
};

// User plus system time of the whole process, so the slave thread's reads and writes in RtuFigures
// are counted as well.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// Gives no figures and no message when the server does not start.
void TcpFigures() {
  TModbusTestServer server(0, 0, kBlocks * kBlockRegisters, 0);
  if (!server.Start())
    return;
  auto *socket = new TSocket_Port;
  socket->SetIP_addres("127.0.0.1");
  socket->SetPort(server.Port());
  TChain chain(socket);
  TMemory &m = *chain.Device->Memory();
  // Block b covers addresses b*120 to b*120+119, so block 9 spans 1080..1199 and the blocks
  // together cover the server's 1,200 registers.
  m.GetBlock(0)->SetAddresEnd(kBlockRegisters - 1);
  for (int b = 1; b < kBlocks; ++b) {
    TMemBlock *block = m.AddBlock();
    block->SetAddresEnd(b * kBlockRegisters + kBlockRegisters - 1);
    block->SetAddresBegin(b * kBlockRegisters);
  }
  chain.Run();
  modbus_t *client = modbus_new_tcp("127.0.0.1", server.Port());
  uint16_t regs[kBlockRegisters];
  std::vector<double> ours, theirs;
  constexpr double kRound = 0.2;
  for (int round = 0; round < 10; ++round) {
    // The server takes one connection at a time: each side connects for its
    // round only.
    chain.Port->Open();
    int64_t registers = 0;
    auto t0 = Clock::now();
    while (Seconds(Clock::now() - t0) < kRound) {
      // Each pass is counted as a full row of 1,200 registers.
      chain.Port->UpdateAll(); // one row: every block once
      registers += kBlocks * kBlockRegisters;
    }
    ours.push_back(registers / Seconds(Clock::now() - t0));
    chain.Port->Close();

    modbus_connect(client);
    registers = 0;
    t0 = Clock::now();
    while (Seconds(Clock::now() - t0) < kRound) {
      // The libmodbus client reads only block 0's 120 registers per call, and a call counts only
      // when it returns all of them.
      if (modbus_read_registers(client, 0, kBlockRegisters, regs) == kBlockRegisters)
        registers += kBlockRegisters;
    }
    theirs.push_back(registers / Seconds(Clock::now() - t0));
    modbus_close(client);
  }
  modbus_free(client);
  // Medians over the 10 rounds; the ratio is printed as 0 when the libmodbus side read nothing.
  const double a = bench::Median(ours), b = bench::Median(theirs);
  Print("tcp_registers_per_s", a, 0);
  Print("libmodbus_registers_per_s", b, 0);
  Print("tcp_vs_libmodbus_ratio", b > 0 ? a / b : 0);
}

void RtuFigures() {
  std::unique_ptr<TPtyPair> made = MakeOpenPtyPair(gHome + "rtu");
  if (!made) {
    std::fprintf(stderr, "no pseudo-terminal pair (%s): the RTU figures are left out\n",
                 std::strerror(errno));
    return;
  }
  TPtyPair &pair = *made;
  const int peer = pair.PeerFd;
  std::atomic<bool> stop{false};
  std::vector<Clock::time_point> starts;
  // An instant slave that gathers request bytes and notes when the first byte of each request
  // arrives, so the intervals measure request pacing on the line.
  std::thread slave([&] {
    uint8_t in[16];
    int got = 0;
    while (!stop.load()) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const ssize_t n = read(peer, in + got, sizeof in - got);
      if (n <= 0)
        continue;
      if (got == 0)
        starts.push_back(Clock::now());
      got += static_cast<int>(n);
      // Eight bytes make a read request (slave, function, start, count, CRC). The answer is then
      // one register of value 1, plus its CRC, 7 bytes in all.
      if (got >= 8) {
        got = 0;
        const auto reply = modbus::AppendCRC(modbus::TBytes{1, 3, 2, 0x00, 0x01});
        (void)write(peer, reply.data(), reply.size());
      }
    }
  });
  // The port name BENCHRTU finds the pty's device path through this ini entry.
  GetWindowsPropIni()->WriteString("SerialPorts", "BENCHRTU", pair.A);
  auto *port = new TRS232_Port("BENCHRTU");
  port->SetBaudRate(9600);
  {
    TChain chain(port);
    chain.Adapter->SetEnableCheckSum(true);
    // Block 0 ends at address 0: one register per request, which matches the slave's two-byte
    // answer.
    chain.Device->Memory()->GetBlock(0)->SetAddresEnd(0);
    chain.Run();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    // Sixteen rows give at most 16 request starts, hence at most 15 intervals.
    for (int i = 0; i < 16; ++i)
      chain.Port->UpdateAll();
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = CpuSeconds() - cpu0;
    // The slave thread is stopped and joined before starts is read, because that thread is the one
    // appending to it.
    stop.store(true);
    slave.join();
    std::vector<double> intervals;
    for (size_t i = 1; i < starts.size(); ++i)
      intervals.push_back(bench::Millis(starts[i] - starts[i - 1]));
    Print("rtu_request_interval_ms_9600", bench::Median(intervals), 1);
    Print("rtu_cpu_share_9600", wall > 0 ? cpu / wall : 0);
  }
}

} // namespace

// The offscreen platform is chosen only when none is set; the device units are started before both
// figures and stopped after them.
int main(int argc, char **argv) {
  gHome = bench::PrivateHome();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartDevicesUnits();
  TcpFigures();
  RtuFigures();
  StopDevicesUnits();
  return 0;
}
