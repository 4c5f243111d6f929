// The SMS sender's figures: PDUs of a two-part Cyrillic message, 7-bit
// round trips of a full-length text, one single-part SMS through the fake
// modem on a pseudo-terminal pair (read time-out 100 ms), and the CPU the
// item takes idle in its port's worker with its periodic polling.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "GsmRig.h"
#include "gsm/SmsPdu.h"
#include "rtl/CodePage.h"

#include <atomic>
#include <QApplication>

#include <sys/resource.h>

namespace {

// Four figures run in a fixed order from main: PDU building rate, 7-bit encode-and-decode rate,
// the median send time, and idle CPU. gHome, set by main from the private home, gives the rig its
// folder. gSink sums the sizes of every result, so the timed work produces a value that is read.
// The idle figure reuses the rig started for the sends, restarted with shorter periods.
std::string gHome;

// Calls f in batches of 1000 and reads the clock only between batches, so f always runs at least
// 1000 times. The result is calls per second; for example, 37000 calls in 0.5 s give 74000.
template <class F> double PerSecond(F &&f, double seconds = 0.5) {
  const auto start = bench::Clock::now();
  long n = 0;
  do {
    for (int i = 0; i < 1000; ++i)
      f();
    n += 1000;
  } while (bench::Seconds(bench::Clock::now() - start) < seconds);
  return n / bench::Seconds(bench::Clock::now() - start);
}

std::atomic<size_t> gSink{0};

void PduFigure() {
  std::string text;
  // Length is counted in characters, not bytes, because each Cyrillic letter takes two UTF-8
  // bytes.
  while (QString::fromStdString(text).size() < 120)
    text += "Аварія насоса ";
  const std::string ansi = Utf8ToAnsi(QString::fromStdString(text).left(120).toStdString());
  bench::Print("build_pdu_per_s", PerSecond([&] {
                 const std::vector<std::string> parts = sms::SplitParts(ansi);
                 int length = 0;
                 // Every part gets its 1-based number and the total part count.
                 for (size_t p = 0; p < parts.size(); ++p)
                   gSink += sms::BuildPDU("+380672021111", "+380501234567", parts[p], length,
                                          0x42, int(parts.size()), int(p + 1))
                                .size();
               }),
               0);
}

void SevenBitFigure() {
  std::string text;
  // Exactly 160 letters, A to Z repeating.
  for (int i = 0; text.size() < 160; ++i)
    text.push_back(char('A' + i % 26));
  bench::Print("sevenbit_roundtrip_per_s", PerSecond([&] {
                 int septets = 0;
                 gSink += sms::Decode7Bit(sms::Encode7Bit(text, septets)).size();
               }),
               0);
}

void SendAndIdleFigures() {
  std::filesystem::create_directories(gHome + "gsm/");
  gsmtest::TGsmRig rig(gHome + "gsm/", SCADA_FAKE_MODEM, true, 100);
  TTag *tag = rig.AddTag("T");
  TSMSItemLink *link = rig.AddLink(rig.Folder, tag, "Тиск");
  rig.Run();
  std::vector<double> runs;
  for (int i = 0; i < 9; ++i) {
    const auto start = bench::Clock::now();
    // A failed send is reported but its time still enters the median.
    if (!rig.Sms->SendSMS(link))
      std::fprintf(stderr, "send failed: %s\n", rig.Sms->StatusStr().c_str());
    runs.push_back(bench::Millis(bench::Clock::now() - start));
  }
  bench::Print("sms_send_ms_median", bench::Median(runs), 1);

  // Idle in the worker, on the real clock, with the default pass period.
  SetSystemClockSources(nullptr, nullptr);
  // Periods are changed while the port is stopped, so the restarted worker begins with them.
  rig.Port->StopAll();
  rig.Port->SetMinUpdatePeriod(50);
  rig.Sms->SetMinUpdatePeriod(50);
  rig.Sms->SetinitDelay(1);
  rig.Port->StartAll();
  // Two seconds of settling keep the restart out of the five-second measurement.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = bench::Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  getrusage(RUSAGE_SELF, &after);
  const double wall = bench::Seconds(bench::Clock::now() - start);
  auto cpu = [](const rusage &r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  // For example, 0.05 CPU seconds over 5 s prints 1.00.
  bench::Print("idle_cpu_percent", 100.0 * (cpu(after) - cpu(before)) / wall, 2);
  // 1 shows the item was still ready, so the idle figure belongs to a working item.
  bench::Print("idle_ready", rig.Sms->Ready() ? 1 : 0, 0);
}

} // namespace

int main(int argc, char **argv) {
  gHome = bench::PrivateHome();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartDevicesUnits();
  PduFigure();
  SevenBitFigure();
  SendAndIdleFigures();
  StopDevicesUnits();
  return 0;
}
