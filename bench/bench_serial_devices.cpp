// The Unitelway station, the DCON modules and the measuring recorder on pty
// pairs: the station's answer latency to a poll, 7017 polls per second
// against a module that answers at once, recorder lines per second from a
// line fed at full speed, and each device's CPU share with an idle line.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "dcon/HWNudams.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "recorder/HWProMTec.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"
#include "utw/HWUTWDevices.h"

#include <QApplication>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Print;
using bench::Seconds;

// The private home directory, set first in main. Each pty pair's path is built from it.
std::string gHome;

// User plus system time for the whole process. That includes the port threads and this file's peer
// threads (master, module, feeder), not only the calling thread.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// Bytes from fd until count or ms; the bytes got.
int ReadFor(int fd, uint8_t *out, int count, int ms) {
  // The time left is recomputed on every pass, so partial reads together never wait longer than
  // ms. A timeout, a poll error, end of file or a read error ends the loop early and returns the
  // partial count; a count of 0 returns 0 at once.
  int got = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (got < count) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0)
      break;
    const ssize_t n = read(fd, out + got, size_t(count - got));
    if (n <= 0)
      break;
    got += int(n);
  }
  return got;
}

// Puts the port under a private system device's hardware root and the device under the port. Run
// must come before any UpdateAll call. The name argument is unused.
struct TChain {
  TChain(const std::string &name, TSerialPort *port, THWItem *device) : Port(port) {
    System = std::make_unique<TSystemDevice>();
    THWItem *item = port;
    System->GetHardwareRoot()->AddChild(item);
    Port->SetMinUpdatePeriod(0);
    Port->AddChild(device);
    // This cast assumes the device passed in is a TVDevice.
    Device = static_cast<TVDevice *>(device);
    (void)name;
  }
  ~TChain() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  void Run() {
    Port->initAll();
    Port->Start();
    Device->Start();
  }
  // The share of one core the process used while the port's thread ran on
  // an idle line for seconds.
  double IdleCpuPercent(double seconds) {
    // StartAll and ResumeThreads set the port's own thread running. The 20 ms sleeps keep the
    // waiting loop cheap; main measures that loop alone as idle_loop_cpu_percent. For example,
    // 0.03 s of CPU over 3 s of wall time gives 1%.
    Port->StartAll();
    ResumeThreads(Port);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    while (Seconds(Clock::now() - t0) < seconds) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = Seconds(Clock::now() - t0);
    Port->StopAll();
    return 100 * cpu / wall;
  }
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port;
  TVDevice *Device;
};

void UtwFigures() {
  auto pair = MakeOpenPtyPair(gHome + "utw");
  if (!pair)
    return;
  // Maps the port name used on the next line to the pty's A side. The bench itself plays the far
  // end through PeerFd.
  GetWindowsPropIni()->WriteString("SerialPorts", "BENCHUTW", pair->A);
  auto *port = new TUTW_Port("BENCHUTW");
  port->SetTimeout(100);
  auto *dev = new THWUTWDevice;
  dev->SetMinUpdatePeriod(0);
  TChain chain("utw", port, dev);
  chain.Run();
  const int fd = pair->PeerFd;
  std::atomic<bool> stop{false};
  std::vector<double> latencies;
  // The master thread is the polling peer. Latency runs from writing its poll to the first byte
  // back, which it waits up to 5 ms for. It stops at 400 samples or when stop is set.
  std::thread master([&] {
    uint8_t buf[64];
    while (!stop.load() && latencies.size() < 400) {
      const uint8_t poll[] = {0x10, 0x05, 0x01};
      if (write(fd, poll, 3) != 3)
        break;
      const auto sent = Clock::now();
      uint8_t first;
      // A poll the station's purge took gets no answer.
      if (ReadFor(fd, &first, 1, 5) != 1 || first != 0x10)
        continue;
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      // The rest of the read frame: STX, address, length 14, header, 8 bytes, checksum.
      ReadFor(fd, buf, 18, 200);
      // After reading the frame, the master acknowledges it and sends its own reply. The reply's
      // last byte is the sum of all earlier bytes modulo 256.
      const uint8_t ack = 0x06;
      (void)write(fd, &ack, 1);
      std::vector<uint8_t> resp = {0x10, 0x02, 0x01, 6 + 18, 0x20, 0, 0xFE, 0, 0, 0, 0x66, 0x07};
      for (int i = 0; i < 16; ++i)
        resp.push_back(uint8_t(i + 1));
      uint8_t sum = 0;
      for (uint8_t b : resp)
        sum = uint8_t(sum + b);
      resp.push_back(sum);
      // Resends the reply up to 5 times, 1.5 ms apart, until any single byte comes back within 10
      // ms.
      for (int attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::microseconds(1500));
        (void)write(fd, resp.data(), resp.size());
        if (ReadFor(fd, buf, 1, 10) == 1)
          break;
      }
    }
  });
  const auto t0 = Clock::now();
  // The main thread drives passes until 400 latencies are collected or 20 s have gone by.
  while (latencies.size() < 400 && Seconds(Clock::now() - t0) < 20)
    chain.Port->UpdateAll();
  stop.store(true);
  master.join();
  // Sorting is needed for the p99 index. With 400 samples it is 0.99 * 399 = 395.01, so element
  // 395. An empty set prints 0.
  std::sort(latencies.begin(), latencies.end());
  Print("utw_answer_latency_us_median", bench::Median(latencies), 0);
  Print("utw_answer_latency_us_p99",
        latencies.empty() ? 0 : latencies[size_t(0.99 * double(latencies.size() - 1))], 0);
  Print("utw_polls_measured", double(latencies.size()), 0);
  Print("utw_idle_cpu_percent", chain.IdleCpuPercent(3), 2);
}

void DconFigures() {
  auto pair = MakeOpenPtyPair(gHome + "dcon");
  if (!pair)
    return;
  GetWindowsPropIni()->WriteString("SerialPorts", "BENCHDCON", pair->A);
  auto *port = new TRS485_Port("BENCHDCON");
  port->SetTimeout(100);
  auto *dev = new TICP_7017;
  dev->SetNode(1);
  dev->SetMinUpdatePeriod(0);
  TChain chain("dcon", port, dev);
  chain.Run();
  const int fd = pair->PeerFd;
  std::atomic<bool> stop{false};
  std::string text = ">";
  for (int i = 0; i < 8; ++i)
    text += "1234";
  const std::string reply = text + TCustomNudam::Checksum(text) + "\r";
  // The module answers every carriage return it reads with the fixed reply. The 20 ms poll timeout
  // lets it notice stop; a failed read returns n <= 0, so no reply is written.
  std::thread module([&] {
    std::string line;
    char c[64];
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const ssize_t n = read(fd, c, sizeof c);
      for (ssize_t i = 0; i < n; ++i)
        if (c[i] == '\r')
          (void)write(fd, reply.data(), reply.size());
    }
  });
  // Twenty warm-up passes run before the counts and CPU time are sampled.
  for (int i = 0; i < 20; ++i)
    chain.Port->UpdateAll();
  const uint32_t before = dev->ReceiveCount();
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  while (Seconds(Clock::now() - t0) < 1.0)
    chain.Port->UpdateAll();
  const double wall = Seconds(Clock::now() - t0);
  const double cpu = CpuSeconds() - cpu0;
  const uint32_t polls = dev->ReceiveCount() - before;
  stop.store(true);
  module.join();
  Print("dcon_polls_per_s", polls / wall, 0);
  // CPU milliseconds per answered poll, or 0 when no poll was answered.
  Print("dcon_cpu_ms_per_poll", polls ? 1000 * cpu / polls : 0, 3);
  Print("dcon_idle_cpu_percent", chain.IdleCpuPercent(3), 2);
}

void RecorderFigures() {
  auto pair = MakeOpenPtyPair(gHome + "pmt");
  if (!pair)
    return;
  GetWindowsPropIni()->WriteString("SerialPorts", "BENCHPMT", pair->A);
  auto *port = new TRS232_Port("BENCHPMT");
  port->SetTimeout(100);
  auto *dev = new THWProMTecDevice;
  dev->SetMinUpdatePeriod(0);
  TChain chain("pmt", port, dev);
  chain.Run();
  const int fd = pair->PeerFd;
  constexpr int kLines = 20000;
  std::thread feeder([&] {
    std::string block;
    // A 50-line block whose first field cycles through 1 to 4. Writing it 400 times sends 20,000
    // lines, and partial writes resume from off.
    for (int i = 0; i < 50; ++i)
      block += std::to_string(1 + i % 4) + ";12:00:00;0;1.25;2.5;3.75;20.5;0;4.125;0\r\n";
    for (int sent = 0; sent < kLines; sent += 50) {
      size_t off = 0;
      while (off < block.size()) {
        const ssize_t n = write(fd, block.data() + off, block.size() - off);
        if (n <= 0)
          return;
        off += size_t(n);
      }
    }
  });
  const auto t0 = Clock::now();
  // Passes continue until the device has received 19,999 lines or 20 s have gone by. The rate then
  // divides the full received count by that time.
  while (dev->ReceiveCount() < uint32_t(kLines - 1) && Seconds(Clock::now() - t0) < 20)
    chain.Port->UpdateAll();
  const double wall = Seconds(Clock::now() - t0);
  feeder.join();
  Print("recorder_lines_per_s", dev->ReceiveCount() / wall, 0);
  dev->SetMinUpdatePeriod(100); // its own default pacing
  Print("recorder_idle_cpu_percent", chain.IdleCpuPercent(3), 2);
}

} // namespace

// The bare waiting loop is measured before any device runs. After that, the UTW, DCON and recorder
// figures follow in that order.
int main(int argc, char **argv) {
  gHome = bench::PrivateHome();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartDevicesUnits();
  {
    // The waiting loop of the idle figures alone, for comparison.
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    while (Seconds(Clock::now() - t0) < 2) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Print("idle_loop_cpu_percent", 100 * (CpuSeconds() - cpu0) / Seconds(Clock::now() - t0), 2);
  }
  UtwFigures();
  DconFigures();
  RecorderFigures();
  StopDevicesUnits();
  return 0;
}
