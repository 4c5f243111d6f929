// Project-file and engine costs: loading a generated configuration of
// 100,000 tag-like items (15 published properties each, in 100 folders below
// the tags root) through the configuration loader, next to zlib's inflate of
// the same file, run alternately; loading a plant of real classes (TTag items
// in TTagDirs bound to 100 virtual devices, labels, 1,000 links, a tenth of
// them read before their tag) of 10,000 and 100,000 tags, and deleting a tag
// directory of 10,000 such tags; and starting and stopping 1,000 virtual
// devices below a system device (nothing written, so no memory files).
// Prints "name: value" lines; the 10k and 30k loads are printed too, to show
// the growth. An optional first argument sets the item count of one load.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "ScadaSync.h"
#include "bench_tag_plant.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWClassRegistry.h"
#include "items/HWProjectFile.h"
#include "system/PlatformOS.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

using bench::Print;
using bench::Seconds;

using Clock = std::chrono::steady_clock;

// About as many published values as a tag carries.
class TBenchTag : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int DataType MEMBER FDataType)
  Q_PROPERTY(int Address MEMBER FAddress)
  Q_PROPERTY(int BitMask MEMBER FBitMask)
  Q_PROPERTY(double K1 MEMBER FK1)
  Q_PROPERTY(double K2 MEMBER FK2)
  Q_PROPERTY(double ValueMin MEMBER FValueMin)
  Q_PROPERTY(double ValueMax MEMBER FValueMax)
  Q_PROPERTY(QString Dimension MEMBER FDimension)
  Q_PROPERTY(QString Comment MEMBER FComment)
  Q_PROPERTY(QString BasicSymbol MEMBER FBasicSymbol)
  Q_PROPERTY(bool Archived MEMBER FArchived)
  Q_PROPERTY(bool Alarm MEMBER FAlarm)
  Q_PROPERTY(int SecurityLevel MEMBER FSecurityLevel)

public:
  explicit TBenchTag(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  int FDataType = 2, FAddress = 0, FBitMask = -1, FSecurityLevel = 0;
  double FK1 = 1.0, FK2 = 0, FValueMin = 0, FValueMax = 100;
  QString FDimension, FComment, FBasicSymbol;
  bool FArchived = true, FAlarm = false;
};
SCADA_DEFINE_HWITEM_CLASS(TBenchTag, THWItem)

int CountItems(THWItem *item) {
  int n = 1;
  for (int i = 0; i < item->GetChildCount(); ++i)
    n += CountItems(item->GetChild(i));
  return n;
}

void AddOrFail(THWItem *parent, THWItem *child) {
  if (parent->AddChild(child) < 0) {
    std::fprintf(stderr, "bench: %s refused %s\n", parent->GetName().c_str(),
                 child->GetName().c_str());
    std::exit(1);
  }
}

std::string MakeProjectFile(const std::string &folder, int items) {
  TSystemDevice sys("Система");
  THWItem *tags = sys.GetTagsRoot();
  const int dirs = 100;
  for (int d = 0; d < dirs; ++d) {
    THWItem *dir = new THWItem("Каталог_" + std::to_string(d));
    AddOrFail(tags, dir);
    for (int i = 0; i < items / dirs; ++i) {
      auto *t = new TBenchTag("Тег_" + std::to_string(i));
      t->FAddress = i;
      t->FK1 = 0.1 * (i % 7 + 1);
      t->FValueMax = 1000 + i;
      t->FDimension = QStringLiteral("кг/год");
      t->FComment = QStringLiteral("Витрата пари, лінія %1").arg(d);
      t->FBasicSymbol = QStringLiteral("T%1_%2").arg(d).arg(i);
      t->FAlarm = (i % 10) == 0;
      AddOrFail(dir, t);
    }
  }
  const std::string path = folder + "/bench.hrd";
  SaveProjectFile(&sys, path);
  return path;
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The reference: the file read and inflated by zlib, nothing more.
double InflateOnce(const std::string &path) {
  auto t0 = Clock::now();
  const std::string file = ReadFile(path);
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(file.data()));
  z.avail_in = static_cast<uInt>(file.size());
  std::vector<unsigned char> out(1 << 20);
  size_t total = 0;
  int rc;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || total == 0) {
    std::fprintf(stderr, "bench: inflate failed\n");
    std::exit(1);
  }
  return Seconds(Clock::now() - t0);
}

void FreeConfiguration() {
  THWItem *old = GetCurrentSysRoot();
  SetCurrentSysRoot(nullptr);
  delete old;
}

double LoadOnce(const std::string &path, int expectedItems) {
  FreeConfiguration();
  auto t0 = Clock::now();
  LoadSysRoot(nullptr, path, false, {}, {}, 80, false, {}, {}, true);
  const double s = Seconds(Clock::now() - t0);
  THWItem *sys = GetCurrentSysRoot();
  if (!sys || CountItems(sys) < expectedItems) {
    std::fprintf(stderr, "bench: the configuration did not load\n");
    std::exit(1);
  }
  return s;
}

// Loads of 10k and 30k items run three times, alternating with the
// reference, and the smallest time of each counts; the 100k load (tens of
// seconds: every add during a load passes a notice down the whole tree) runs
// once between two reference runs.
void LoadFigures(const std::string &folder, int items, bool withGrowth) {
  std::vector<int> counts;
  if (withGrowth)
    for (int n : {10000, 30000})
      if (n < items)
        counts.push_back(n);
  counts.push_back(items);
  for (int n : counts) {
    const std::string path = MakeProjectFile(folder, n);
    const int runs = n > 30000 ? 1 : 3;
    double load = 1e300, inflate = 1e300;
    for (int run = 0; run < runs; ++run) {
      inflate = std::min(inflate, InflateOnce(path));
      load = std::min(load, LoadOnce(path, n));
    }
    inflate = std::min(inflate, InflateOnce(path));
    FreeConfiguration();
    const std::string name =
        n == 100000 ? std::string("load_100k_items_s")
                    : "load_" + std::to_string(n / 1000) + "k_items_s";
    Print(name.c_str(), load);
    if (n == counts.back()) {
      Print("inflate_only_s", inflate);
      Print("load_vs_inflate_ratio", load / inflate);
    } else {
      Print(("inflate_" + std::to_string(n / 1000) + "k_s").c_str(), inflate);
    }
  }
}

// The plant of real classes: the file of tags tags in 100 directories.
std::string MakeTagProjectFile(const std::string &folder, int tags) {
  TSystemDevice sys("Система");
  bench_plant::BuildPlant(sys, tags, 100, true);
  const std::string path = folder + "/tags_" + std::to_string(tags) + ".hrd";
  SaveProjectFile(&sys, path);
  return path;
}

// Every tag bound to its device, every link to its tag after the load.
void CheckTagPlant(int tags) {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  int bound = 0, links = 0, linked = 0;
  std::function<void(THWItem *)> walk = [&](THWItem *item) {
    if (auto *tag = dynamic_cast<TTag *>(item))
      bound += tag->Source() ? 1 : 0;
    if (auto *link = dynamic_cast<TItemLink *>(item)) {
      ++links;
      linked += link->Reference() ? 1 : 0;
    }
    for (int i = 0; i < item->GetChildCount(); ++i)
      walk(item->GetChild(i));
  };
  if (sys)
    walk(sys);
  if (!sys || bound != tags || links != 1000 || linked != links) {
    std::fprintf(stderr, "bench: the tag plant did not load whole (%d of %d tags bound, %d of %d links)\n",
                 bound, tags, linked, links);
    std::exit(1);
  }
}

void TagFigures(const std::string &folder) {
  double seconds[2] = {0, 0};
  const int counts[2] = {10000, 100000};
  for (int k = 0; k < 2; ++k) {
    const std::string path = MakeTagProjectFile(folder, counts[k]);
    double best = 1e300;
    for (int run = 0; run < (k == 0 ? 3 : 2); ++run) {
      best = std::min(best, LoadOnce(path, counts[k]));
      CheckTagPlant(counts[k]);
    }
    FreeConfiguration();
    seconds[k] = best;
  }
  Print("load_10k_tags_s", seconds[0]);
  Print("load_100k_tags_s", seconds[1]);
  Print("load_tags_growth_10k_to_100k", seconds[1] / seconds[0]);

  // A directory of 10,000 tags that 1,000 links name, in a running plant.
  auto *sys = new TSystemDevice("Система");
  SetCurrentSysRoot(sys);
  bench_plant::TPlantParts parts = bench_plant::BuildPlant(*sys, 10000, 1, false);
  THWItem *dir = parts.Dirs.front();
  auto t0 = Clock::now();
  sys->GetTagsRoot()->DeleteChild(dir);
  const double deleted = Seconds(Clock::now() - t0);
  FreeConfiguration();
  Print("delete_10k_tags_s", deleted);
}

void StartStopFigures() {
  auto *sys = new TSystemDevice("Система");
  SetCurrentSysRoot(sys);
  THWItem *hw = sys->GetHardwareRoot();
  for (int i = 0; i < 1000; ++i)
    AddOrFail(hw, new THWVirtualDevice("V" + std::to_string(i + 1)));
  auto t0 = Clock::now();
  sys->SetActive(true);
  const double start = Seconds(Clock::now() - t0);
  int running = 0;
  for (int i = 0; i < hw->GetChildCount(); ++i)
    running += hw->GetChild(i)->GetActive() ? 1 : 0;
  if (running != 1000) {
    std::fprintf(stderr, "bench: %d of 1000 devices started\n", running);
    std::exit(1);
  }
  // The stop is measured with the system device's worker inside its clock
  // tick's blocking call into the GUI thread (this thread runs no event loop
  // here, so the first tick stays queued): the stop's waits must serve it.
  const auto tickDue = Clock::now() + std::chrono::seconds(5);
  while (!MarshalledCallsPending() && Clock::now() < tickDue)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!MarshalledCallsPending()) {
    std::fprintf(stderr, "bench: the system device's clock tick never came\n");
    std::exit(1);
  }
  t0 = Clock::now();
  sys->SetActive(false);
  const double stop = Seconds(Clock::now() - t0);
  FreeConfiguration();
  Print("start_1000_devices_s", start);
  Print("stop_1000_devices_s", stop);
}

} // namespace

int main(int argc, char **argv) {
  const int items = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();
  RegisterHWClass(&TBenchTag::StaticClass());
  const QString folder = QDir::tempPath() + "/bench_project_" + QString::number(getpid());
  QDir().mkpath(folder);
  LoadFigures(folder.toStdString(), items, argc <= 1);
  TagFigures(folder.toStdString());
  StartStopFigures();
  QDir(folder).removeRecursively();
  StopCoreUnits();
  return 0;
}

#include "bench_project.moc"
