// The S7 driver: building a read request and checking and copying its
// answer, and whole passes against a small answering server on loopback
// (reads of a 2,220-byte block in ten answers; 50 queued word writes).
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "FakeS7.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "s7/HWS7DataBlock.h"
#include "s7/HWS7PLC.h"
#include "s7/S7Frames.h"
#include "serial/HWSerialPorts.h"

#include <QApplication>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times only the frame work, with no socket: building a read request, checking a canned answer and
// copying its 222 data bytes. The result is the median nanoseconds per loop over 15 runs of 20,000
// loops.
void FrameFigure() {
  s7::TBytes answer{0x32, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0xE2,
                    0x00, 0x00, 0x04, 0x01, 0xFF, 0x04, 0x06, 0xF0};
  // Padding to 240 bytes keeps the copy below inside the buffer: it reads 222 bytes starting at
  // offset 18, and 18 + 222 = 240.
  answer.resize(240, 0x5A);
  std::vector<uint8_t> image(222);
  std::vector<double> runs;
  constexpr int kLoops = 20000;
  size_t sink = 0;
  for (int r = 0; r < 15; ++r) {
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < kLoops; ++i) {
      // Each request's start value comes from i & 1023, so it cycles through 0 to 1023. Reading
      // req[30] below needs the request to be at least 31 bytes long.
      const s7::TBytes req = s7::ReadRequest(s7::AreaDataBlock, 1, static_cast<uint32_t>(i & 1023), 222);
      // The copy runs only when CheckRead returns 0. On any other result, image keeps the bytes of
      // an earlier copy.
      if (s7::CheckRead(answer, 222, 1) == 0)
        std::memcpy(image.data(), answer.data() + 18, 222);
      // Summing into sink, which is tested before printing, keeps the request and image results in
      // use so the timed work cannot be dropped.
      sink += req[30] + image[static_cast<size_t>(i) % 222];
    }
    // Seconds times 1e9 divided by the loop count gives nanoseconds per loop. For example, 0.01 s
    // over 20,000 loops is 500 ns.
    runs.push_back(bench::Seconds(bench::Clock::now() - t0) * 1e9 / kLoops);
  }
  if (sink == 1)
    std::printf("#\n");
  bench::Print("s7_frame_ns", bench::Median(runs), 1);
}

// Builds a socket port to the loopback server, with one PLC holding one data block, and starts
// them. It then runs a first UpdateAll pass before any count is sampled. The destructor stops,
// kills and finalizes everything under the port.
struct TPlant {
  explicit TPlant(TFakeS7 &fake, int size) {
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TSocket_Port;
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TSocket_Port *>(item);
    Port->SetIP_addres("127.0.0.1");
    Port->SetPort(fake.Port());
    Port->SetTimeout(1000);
    Port->SetMinUpdatePeriod(0);
    item = new TS7PLC;
    Port->AddChild(item);
    Plc = static_cast<TS7PLC *>(item);
    item = new TS7DataBlock;
    Plc->AddChild(item);
    Block = static_cast<TS7DataBlock *>(item);
    Block->SetDataSizeBytes(size);
    Port->initAll();
    Port->Start();
    Plc->Start();
    Block->Start();
    Port->UpdateAll();
  }
  ~TPlant() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  std::unique_ptr<TSystemDevice> System;
  TSocket_Port *Port = nullptr;
  TS7PLC *Plc = nullptr;
  TS7DataBlock *Block = nullptr;
};

void PassFigures() {
  TFakeS7 fake;
  // Without the loopback server, a '#' line is printed and both pass figures are skipped.
  if (!fake.Start()) {
    std::printf("# no loopback server\n");
    return;
  }
  {
    TPlant plant(fake, 2220);
    constexpr int kPasses = 300;
    const uint32_t before = plant.Block->ReceiveCount();
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < kPasses; ++i)
      plant.Port->UpdateAll();
    const double s = bench::Seconds(bench::Clock::now() - t0);
    fake.ClearRequests();
    // Counts the block's received answers across the 300 timed passes. For example, 3,000 answers
    // in 1.5 s gives 2,000 per second.
    const uint32_t answers = plant.Block->ReceiveCount() - before;
    bench::Print("s7_read_pdus_per_s", answers / s, 0);
  }
  {
    TPlant plant(fake, 2);
    constexpr int kPasses = 100;
    TMemory &m = *plant.Block->Memory();
    const uint32_t before = plant.Plc->WriteCount();
    bench::Clock::duration spent{};
    // Each pass posts 50 words at byte offsets 0, 2, …, 98, with values p*50+i that differ on
    // every pass. Only the UpdateAll call is added to spent, so posting and clearing are not
    // timed.
    for (int p = 0; p < kPasses; ++p) {
      for (int i = 0; i < 50; ++i)
        m.PostWord(i * 2 % 200, static_cast<uint16_t>(p * 50 + i), -1);
      const auto t0 = bench::Clock::now();
      plant.Port->UpdateAll();
      spent += bench::Clock::now() - t0;
      fake.ClearRequests();
    }
    const uint32_t writes = plant.Plc->WriteCount() - before;
    bench::Print("s7_writes_per_s", writes / bench::Seconds(spent), 0);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Falls back to the offscreen platform only when no platform is set; an explicit setting is
  // kept.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartDevicesUnits();
  FrameFigure();
  PassFigures();
  StopDevicesUnits();
  return 0;
}
