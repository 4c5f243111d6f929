// The Modbus family's throughput: answer lines of 10 registers a line spy
// takes from a pseudo-terminal fed at full speed with another master's
// requests and its slave's answers; and registers per second of four master
// devices (10 blocks of 120 registers each) reading a libmodbus server on
// loopback, once under a Modbus Plus adapter through the stand-in network
// library, each device in its own thread, and once under one TCP port whose
// single thread runs all four, in alternating rounds. Prints "name: value"
// lines.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWUtilsFiles.h"
#include "ModbusTestServer.h"
#include "PtyPair.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "modbus/HWMBSpyDevices.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPlus.h"
#include "modbus/HWModbusPort.h"
#include "modbus/MBXNetLib.h"
#include "modbus/ModbusFrames.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"

#include <QApplication>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Print;
using bench::Seconds;

std::string gHome;

constexpr int kSpyRegisters = 10;
constexpr int kDevices = 4;
constexpr int kBlocks = 10;
constexpr int kBlockRegisters = 120;

// Runs the queued notices of the workers (this is their GUI thread) until
// done() holds or the time is up.
bool Await(const std::function<bool()> &done, double seconds) {
  const auto t0 = Clock::now();
  while (!done()) {
    if (Seconds(Clock::now() - t0) > seconds)
      return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ------------------------------------------------------------------ the spy

void SpyFigure() {
  std::unique_ptr<TPtyPair> made = MakeOpenPtyPair(gHome + "spy");
  if (!made) {
    std::fprintf(stderr, "no pseudo-terminal pair (%s): the spy figure is left out\n",
                 std::strerror(errno));
    return;
  }
  TPtyPair &pair = *made;
  const int peer = pair.PeerFd;
  fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);

  // The other master's request for 10 registers of slave 1, and the answer.
  const modbus::TBytes request{1, 3, 0, 0, 0, kSpyRegisters};
  modbus::TBytes answer{1, 3, 2 * kSpyRegisters};
  for (int i = 0; i < kSpyRegisters; ++i) {
    answer.push_back(0x12);
    answer.push_back(static_cast<uint8_t>(i));
  }
  std::string pairs;
  for (int i = 0; i < 16; ++i)
    pairs += modbus::AsciiFrame(request, true) + modbus::AsciiFrame(answer, true);

  GetWindowsPropIni()->WriteString("SerialPorts", "BENCHSPY", pair.A);
  auto system = std::make_unique<TSystemDevice>();
  THWItem *item = new TRS232_Port("BENCHSPY");
  system->GetHardwareRoot()->AddChild(item);
  auto *port = static_cast<TSerialPort *>(item);
  port->SetTimeout(100);
  port->SetMinUpdatePeriod(0);
  item = new THWMBSpyDevice;
  port->AddChild(item);
  auto *spy = static_cast<THWMBSpyDevice *>(item);
  spy->SetNode(1);
  spy->SetMBRegistersCount(kSpyRegisters);
  spy->SetMinUpdatePeriod(0);
  port->initAll();
  port->Start();
  spy->Start();

  // Feeds the line as fast as it takes the bytes, the pattern continuing
  // where a short write left it.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    size_t at = 0;
    while (!stop.load()) {
      pollfd p{peer, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const ssize_t n = write(peer, pairs.data() + at, pairs.size() - at);
      if (n > 0)
        at = (at + static_cast<size_t>(n)) % pairs.size();
    }
  });
  // A first line aligns the spy on the stream.
  for (int i = 0; i < 8 && spy->ReceiveCount() == 0; ++i)
    port->UpdateAll();
  const uint32_t before = spy->ReceiveCount();
  const uint32_t errorsBefore = spy->ErrorCount();
  const auto t0 = Clock::now();
  while (Seconds(Clock::now() - t0) < 1.0)
    port->UpdateAll();
  const double seconds = Seconds(Clock::now() - t0);
  const uint32_t taken = spy->ReceiveCount() - before;
  stop.store(true);
  feeder.join();
  if (spy->ErrorCount() != errorsBefore)
    std::fprintf(stderr, "the spy saw %u bad lines\n", spy->ErrorCount() - errorsBefore);
  if (spy->Memory()->GetWord(kSpyRegisters - 1) != 0x1200 + kSpyRegisters - 1)
    std::fprintf(stderr, "the spy's image does not hold the answer\n");
  port->StopAll();
  port->KillAll();
  port->DoneAll();
  Print("spy_lines_per_s", taken / seconds, 0);
}

// ------------------------------------------------- Modbus Plus against TCP

// Four master devices of 10 blocks × 120 registers under one adapter, which
// is either a Modbus Plus adapter or the Modbus adapter of a TCP port.
struct TFamilyPlant {
  TFamilyPlant(bool plus, int serverPort) {
    System = std::make_unique<TSystemDevice>();
    THWItem *item;
    if (plus) {
      item = new THWModbusPlusPort;
      System->GetHardwareRoot()->AddChild(item);
      Top = item;
      Adapter = static_cast<THWModbus *>(item);
    } else {
      auto *socket = new TSocket_Port;
      socket->SetIP_addres("127.0.0.1");
      socket->SetPort(serverPort);
      socket->SetMinUpdatePeriod(0);
      item = socket;
      System->GetHardwareRoot()->AddChild(item);
      Top = item;
      item = new THWModbusPort;
      Top->AddChild(item);
      Adapter = static_cast<THWModbus *>(item);
    }
    for (int d = 0; d < kDevices; ++d) {
      item = new THWMBXDevice;
      Adapter->AddChild(item);
      auto *device = static_cast<THWMBXDevice *>(item);
      device->SetNode(d + 1);
      device->SetMinUpdatePeriod(0);
      TMemory &m = *device->Memory();
      m.GetBlock(0)->SetAddresEnd(kBlockRegisters - 1);
      for (int b = 1; b < kBlocks; ++b) {
        TMemBlock *block = m.AddBlock();
        block->SetAddresEnd(b * kBlockRegisters + kBlockRegisters - 1);
        block->SetAddresBegin(b * kBlockRegisters);
      }
      Devices.push_back(device);
    }
    Top->initAll();
    Top->StartAll();
  }
  ~TFamilyPlant() {
    Top->StopAll();
    Top->KillAll();
    Top->DoneAll();
  }
  // Blocks read by all devices so far.
  uint64_t Blocks() const {
    uint64_t sum = 0;
    for (THWMBXDevice *d : Devices)
      sum += d->ReceiveCount();
    return sum;
  }
  uint64_t Errors() const {
    uint64_t sum = 0;
    for (THWMBXDevice *d : Devices)
      sum += d->ErrorCount();
    return sum;
  }
  std::unique_ptr<TSystemDevice> System;
  THWItem *Top = nullptr;
  THWModbus *Adapter = nullptr;
  std::vector<THWMBXDevice *> Devices;
};

// Registers per second of one round; negative when the devices never got
// going.
double Round(bool plus, int serverPort, double seconds) {
  TFamilyPlant plant(plus, serverPort);
  // Every device through a whole row first: connections made, threads run.
  const bool going = Await(
      [&] {
        for (THWMBXDevice *d : plant.Devices)
          if (d->ReceiveCount() < kBlocks)
            return false;
        return true;
      },
      5.0);
  if (!going)
    return -1;
  const uint64_t blocks0 = plant.Blocks(), errors0 = plant.Errors();
  const auto t0 = Clock::now();
  Await([&] { return Seconds(Clock::now() - t0) >= seconds; }, seconds + 1);
  const uint64_t blocks = plant.Blocks() - blocks0;
  const double elapsed = Seconds(Clock::now() - t0);
  if (plant.Errors() != errors0)
    std::fprintf(stderr, "%s round: %llu errors\n", plus ? "Modbus Plus" : "TCP",
                 static_cast<unsigned long long>(plant.Errors() - errors0));
  return blocks * kBlockRegisters / elapsed;
}

void PlusAgainstTcpFigures() {
  TModbusTestServer server(0, 0, kBlocks * kBlockRegisters, 0);
  if (!server.Start()) {
    std::fprintf(stderr, "no libmodbus server: the Modbus Plus figures are left out\n");
    return;
  }
  setenv("SCADA_NETLIB_SERVER", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
#ifdef SCADA_NETLIB_PATH
  // The stand-in is built beside the test programs, not beside this one.
  SetNetlibFileName(SCADA_NETLIB_PATH);
#endif
  std::vector<double> plus, tcp;
  for (int round = 0; round < 8; ++round) {
    const double a = Round(true, server.Port(), 0.5);
    const double b = Round(false, server.Port(), 0.5);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "the %s devices did not get going\n", a < 0 ? "Modbus Plus" : "TCP");
      return;
    }
    plus.push_back(a);
    tcp.push_back(b);
  }
  const double a = bench::Median(plus), b = bench::Median(tcp);
  Print("mbplus_registers_per_s", a, 0);
  Print("tcp_registers_per_s_same_devices", b, 0);
  Print("mbplus_vs_tcp_ratio", b > 0 ? a / b : 0);
}

} // namespace

int main(int argc, char **argv) {
  gHome = bench::PrivateHome();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartDevicesUnits();
  SpyFigure();
  PlusAgainstTcpFigures();
  StopDevicesUnits();
  return 0;
}
