// Typed-stream throughput: WriteProperties and ReadProperties of 100,000
// objects with 20 published properties each in a memory stream (object
// records per second each way, and the same in property records), and
// Format against snprintf on the same 1,000,000 formats, run alternately
// (ratio = our time / snprintf's time).
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "HWUtilsStreams.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using bench::Print;
using bench::Seconds;

// A QObject with 20 declared properties that mix MEMBER bindings with READ/WRITE accessors and
// cover int, double, QString, an enum, a flag set and TVariant. The read-back check in
// BenchStreams relies on this count equal to kStoredProperties.
class TBenchItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(int TagID MEMBER FTagID)
  Q_PROPERTY(int Left MEMBER FLeft)
  Q_PROPERTY(int Top MEMBER FTop)
  Q_PROPERTY(int Width MEMBER FWidth)
  Q_PROPERTY(int Height MEMBER FHeight)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int Period READ Period WRITE SetPeriod)
  Q_PROPERTY(int Address MEMBER FAddress)
  Q_PROPERTY(double Scale MEMBER FScale)
  Q_PROPERTY(double Offset MEMBER FOffset)
  Q_PROPERTY(double MinValue MEMBER FMinValue)
  Q_PROPERTY(double MaxValue MEMBER FMaxValue)
  Q_PROPERTY(QString Name READ Name WRITE SetName)
  Q_PROPERTY(QString Caption MEMBER FCaption)
  Q_PROPERTY(QString Units MEMBER FUnits)
  Q_PROPERTY(QString Comment MEMBER FComment)
  Q_PROPERTY(TMode Mode MEMBER FMode)
  Q_PROPERTY(bool Enabled MEMBER FEnabled)
  Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
  Q_PROPERTY(TVariant Value MEMBER FValue)

public:
  // Q_ENUM registers TMode with the meta-object, so the Mode property's type is known to it.
  enum TMode { mdOff, mdAuto, mdManual };
  Q_ENUM(TMode)
  enum TOption { opLog = 1, opAlarm = 2, opTrend = 4 };
  // TOptions is QFlags<TOption>. The values 1, 2 and 4 are separate bits, so opLog | opTrend is 5.
  Q_DECLARE_FLAGS(TOptions, TOption)
  Q_FLAG(TOptions)

  int Color() const { return FColor; }
  void SetColor(int v) { FColor = v; }
  int Period() const { return FPeriod; }
  void SetPeriod(int v) { FPeriod = v; }
  QString Name() const { return FName; }
  void SetName(const QString &v) { FName = v; }
  TOptions Options() const { return FOptions; }
  void SetOptions(TOptions v) { FOptions = v; }

  int FTagID = 0, FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0, FColor = 0, FPeriod = 0,
      FAddress = 0;
  double FScale = 0, FOffset = 0, FMinValue = 0, FMaxValue = 0;
  QString FName, FCaption, FUnits, FComment;
  TMode FMode = mdOff;
  bool FEnabled = false;
  TOptions FOptions;
  TVariant FValue;
};

// The property records of one object record (its end marker aside).
constexpr int kStoredProperties = 20;

// A local overload that takes two time points; bench::Seconds stays usable through its own
// signature.
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// mkdtemp fills in the six X's in place, and the process exits with 1 if it fails. HOME and the
// XDG folders then point into the new directory, so whatever is written under them goes away with
// the remove_all at the end of main. The offscreen platform needs no display.
void PrepareEnvironment(std::string &root) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "scada-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    std::exit(1);
  root = tmpl;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void BenchStreams(double &writePerS, double &readPerS) {
  const int count = 100000;
  std::vector<std::unique_ptr<TBenchItem>> items;
  items.reserve(count);
  // Values vary with i so the records differ: item 99,999 gets FAddress 140,000, FLeft 999 and
  // FScale 0.9.
  for (int i = 0; i < count; ++i) {
    auto it = std::make_unique<TBenchItem>();
    it->FTagID = i;
    it->FLeft = i % 1000;
    it->FTop = i % 700;
    it->FWidth = 120;
    it->FHeight = 24;
    it->FColor = 0x00FF8000;
    it->FPeriod = 1000;
    it->FAddress = 40001 + i;
    it->FScale = 0.1 * (i % 10);
    it->FOffset = -273.15;
    it->FMinValue = 0;
    it->FMaxValue = 100.5;
    // The Cyrillic text keeps the string properties out of pure ASCII.
    it->FName = QString::fromUtf8("Тег_%1").arg(i);
    it->FCaption = QString::fromUtf8("Температура насоса №%1").arg(i % 50);
    it->FUnits = QString::fromUtf8("°C");
    it->FComment = QString::fromUtf8("Вхідний колектор");
    it->FMode = TBenchItem::mdAuto;
    it->FEnabled = true;
    it->FOptions = TBenchItem::TOptions(TBenchItem::opLog) | TBenchItem::opTrend;
    it->FValue = TVariant(i * 0.5);
    items.push_back(std::move(it));
  }
  // Default-built receivers for ReadProperties, kept apart from items so a read can only get its
  // values from the stream.
  std::vector<std::unique_ptr<TBenchItem>> targets;
  targets.reserve(count);
  for (int i = 0; i < count; ++i)
    targets.push_back(std::make_unique<TBenchItem>());

  // Best of three passes each way: the figure is the code's speed, not the
  // machine's hiccups. One stream serves all passes, as a server's reply
  // stream does: its memory, once grown, is reused, so the figure is the
  // records' cost rather than the kernel's for 50 MB of fresh pages (the
  // first pass pays that).
  double bestWrite = 1e30, bestRead = 1e30;
  TMemoryStream m;
  for (int pass = 0; pass < 3; ++pass) {
    // Empties the stream before each write pass, so the read pass finds only this pass's records.
    m.Clear();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto &it : items)
      WriteProperties(&m, it.get());
    auto t1 = std::chrono::steady_clock::now();
    // Rewinds for reading; targets are filled in the same order the items were written.
    m.SetPosition(0);
    auto t2 = std::chrono::steady_clock::now();
    for (const auto &it : targets)
      ReadProperties(&m, it.get());
    auto t3 = std::chrono::steady_clock::now();
    bestWrite = std::min(bestWrite, Seconds(t0, t1));
    bestRead = std::min(bestRead, Seconds(t2, t3));
    // Checks three things: the last item's FAddress came back, the reads used exactly the bytes
    // written, and the object lists 20 properties. Any mismatch exits with 1.
    if (targets.back()->FAddress != items.back()->FAddress || m.Position() != m.Size() ||
        GetPropList(items.back().get())->Count() != kStoredProperties) {
      fprintf(stderr, "read back differs\n");
      std::exit(1);
    }
  }
  // Objects per second from the best pass: 100,000 objects in 0.5 s gives 200,000.
  writePerS = count / bestWrite;
  readPerS = count / bestRead;
}

// Ten rounds of 100,000 formats each, and each round times Format first and snprintf second. i % 4
// cycles through four formats, so each one runs 250,000 times with the same arguments on both
// sides.
double BenchFormat() {
  const int total = 1000000;
  const int rounds = 10;
  const int perRound = total / rounds;
  double ours = 0, theirs = 0;
  // The summed result lengths keep both loops' output in use; a total of 0 is reported on stderr.
  size_t sink = 0;
  char buf[256];
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < perRound; ++i) {
      double x = i * 0.37;
      std::string s;
      switch (i % 4) {
      case 0:
        s = Format("%d", i);
        break;
      case 1:
        s = Format("%s=%d", "Tag", i);
        break;
      case 2:
        s = Format("%.3f", x);
        break;
      default:
        s = Format("%8.2f %x", x, i);
        break;
      }
      sink += s.size();
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < perRound; ++i) {
      double x = i * 0.37;
      int n;
      switch (i % 4) {
      case 0:
        n = snprintf(buf, sizeof buf, "%d", i);
        break;
      case 1:
        n = snprintf(buf, sizeof buf, "%s=%d", "Tag", i);
        break;
      case 2:
        n = snprintf(buf, sizeof buf, "%.3f", x);
        break;
      default:
        n = snprintf(buf, sizeof buf, "%8.2f %X", x, i);
        break;
      }
      // The same work as ours: the result becomes a string.
      std::string s(buf, static_cast<size_t>(n));
      sink += s.size();
    }
    auto t2 = std::chrono::steady_clock::now();
    ours += Seconds(t0, t1);
    theirs += Seconds(t1, t2);
  }
  if (sink == 0)
    fprintf(stderr, "nothing formatted\n");
  // Above 1 means Format is slower: 0.30 s against 0.20 s gives 1.5.
  return ours / theirs;
}

} // namespace

int main(int argc, char **argv) {
  std::string root;
  PrepareEnvironment(root);
  double writePerS, readPerS, ratio;
  {
    QApplication app(argc, argv);
    StartCoreUnits();
    BenchStreams(writePerS, readPerS);
    ratio = BenchFormat();
    StopCoreUnits();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  Print("write_records_per_s", writePerS, 0);
  Print("read_records_per_s", readPerS, 0);
  // The same in property records: every object stores all 20 of its
  // properties.
  Print("write_property_records_per_s", writePerS * kStoredProperties, 0);
  Print("read_property_records_per_s", readPerS * kStoredProperties, 0);
  Print("format_vs_snprintf_ratio", ratio, 2);
  return 0;
}

#include "bench_streams.moc"
