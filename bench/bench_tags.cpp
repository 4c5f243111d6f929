// Tag costs: decoding 10,000 tags of mixed 16-bit, 32-bit and float types
// from a 64 KB word image after each pass changed the registers of 10% of
// them (every tag decodes in the calling thread, as the GUI thread's
// notification pass has it, with no listeners), and FindTagByName over a tree
// of 100,000 tags: a cached hit and a miss that walks the whole tree.
// Prints "name: value" lines.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Print;
using bench::Seconds;

using Clock = std::chrono::steady_clock;

// A virtual device with a 64 KB word image in one block. The image has no
// owner device, so writes do not start the memory's own notification pass:
// the benchmark runs the decodes itself.
class TBenchDevice : public THWVirtualDevice {
public:
  explicit TBenchDevice(const std::string &name) : THWVirtualDevice(name) {
    FMemory.reset(new TMemory(MakeMemTypeSet({MemoryObject}), memWord, 32768, 32768));
  }
};

double DecodesPerSecond() {
  auto sys = std::make_unique<TSystemDevice>("Bench");
  SetCurrentSysRoot(sys.get());
  THWItem *item = new TBenchDevice("V");
  sys->GetHardwareRoot()->AddChild(item);
  auto *device = static_cast<TBenchDevice *>(item);
  TMemory &m = *device->Memory();
  m.SetQuality(Q_GOOD);

  constexpr int kTags = 10000;
  const TDataTypes kinds[] = {DtWord, DtSmallInt, DtLongInt, DtDWord, DtFloat};
  std::vector<TTag *> tags;
  std::vector<int> addresses;
  tags.reserve(kTags);
  // Built in a folder of its own and added at once: every add to a complete
  // tree would be announced to every item of it.
  THWItem *folder = new THWItem("Tags");
  for (int i = 0; i < kTags; ++i) {
    THWItem *t = new TTag("T" + std::to_string(i));
    folder->AddChild(t);
    t->SetID(100 + i);
    auto *tag = static_cast<TTag *>(t);
    const TDataTypes kind = kinds[i % 5];
    tag->SetDataTypeSrc(kind);
    tag->SetDataType(kind == DtFloat ? DtFloat : DtLongInt);
    tag->SetSource(device);
    tag->SetAddres(3 * i); // three registers per tag: up to two are used
    tags.push_back(tag);
    addresses.push_back(3 * i);
  }
  sys->GetTagsRoot()->AddChild(folder);

  auto pass = [&](int round) {
    // 10% of the tags get new register contents.
    for (int i = round % 10; i < kTags; i += 10) {
      const int a = addresses[i];
      m.SetWord(a, static_cast<uint16_t>(round * 7 + i));
      m.SetWord(a + 1, static_cast<uint16_t>(round + i));
    }
    for (int i = 0; i < kTags; ++i)
      tags[i]->DecodeFromDevice(device, addresses[i]);
  };
  for (int round = 0; round < 10; ++round) // warm-up: every tag has a value
    pass(round);

  int64_t decodes = 0;
  int round = 10;
  const auto t0 = Clock::now();
  do {
    pass(round++);
    decodes += kTags;
  } while (Clock::now() - t0 < std::chrono::milliseconds(1500));
  const double rate = static_cast<double>(decodes) / Seconds(Clock::now() - t0);
  sys.reset();
  SetCurrentSysRoot(nullptr);
  return rate;
}

struct TLookupFigures {
  double CachedNs = 0;
  double MissUs = 0;
};

TLookupFigures LookupFigures() {
  auto sys = std::make_unique<TSystemDevice>("Bench");
  SetCurrentSysRoot(sys.get());
  ClearTagIndexes();
  constexpr int kDirs = 100, kPerDir = 1000;
  int32_t id = 100;
  for (int d = 0; d < kDirs; ++d) {
    // Filled before it joins the tree (see DecodesPerSecond).
    THWItem *dir = new THWItem("D" + std::to_string(d));
    for (int i = 0; i < kPerDir; ++i) {
      THWItem *t = new TTag("T" + std::to_string(i));
      dir->AddChild(t);
      t->SetID(id++);
    }
    sys->GetTagsRoot()->AddChild(dir);
  }
  // A thousand names found once, then looked up again in turn.
  std::vector<std::string> names;
  for (int k = 0; k < 1000; ++k)
    names.push_back("D" + std::to_string((k * 37) % kDirs) + "\\T" +
                    std::to_string((k * 101) % kPerDir));
  for (const std::string &n : names)
    if (!FindTagByName(n))
      std::fprintf(stderr, "not found: %s\n", n.c_str());

  TLookupFigures f;
  int64_t hits = 0;
  auto t0 = Clock::now();
  do {
    for (const std::string &n : names)
      hits += FindTagByName(n) != nullptr;
  } while (Clock::now() - t0 < std::chrono::milliseconds(700));
  f.CachedNs = Seconds(Clock::now() - t0) * 1e9 / static_cast<double>(hits);

  int misses = 0;
  t0 = Clock::now();
  do {
    FindTagByName("D5\\Nothing");
    ++misses;
  } while (Clock::now() - t0 < std::chrono::milliseconds(700) || misses < 3);
  f.MissUs = Seconds(Clock::now() - t0) * 1e6 / misses;
  sys.reset();
  SetCurrentSysRoot(nullptr);
  return f;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();

  Print("decodes_per_s", DecodesPerSecond());
  const TLookupFigures lookups = LookupFigures();
  Print("find_by_name_cached_ns", lookups.CachedNs);
  Print("find_by_name_miss_100k_us", lookups.MissUs);

  StopCoreUnits();
  return 0;
}
