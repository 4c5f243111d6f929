// Runs the stream-reader fuzz target without libFuzzer: every seed file, then
// a fixed number of mutations of them from a fixed random sequence, so that
// CI (and its sanitizer build) exercises the readers the same way each run.
// Usage: fuzz_stream_readers_replay <seed folder> [mutations]
#include "CoreUnits.h"
#include "TestEnv.h"
#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

struct TRandom {
  uint64_t State;
  uint64_t Next() { // splitmix64
    uint64_t z = (State += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

void Mutate(std::string &d, const std::vector<std::string> &seeds, TRandom &rnd) {
  static const int32_t kInteresting[] = {0,
                                         1,
                                         -1,
                                         4,
                                         5,
                                         7,
                                         11,
                                         12,
                                         16,
                                         254,
                                         255,
                                         256,
                                         65000,
                                         65001,
                                         0x7FFFFFFF,
                                         INT32_MIN,
                                         64 * 1024 * 1024 + 1};
  int steps = 1 + static_cast<int>(rnd.Below(4));
  for (int i = 0; i < steps; ++i) {
    switch (rnd.Below(7)) {
    case 0: // flip a bit
      if (!d.empty())
        d[rnd.Below(d.size())] ^= static_cast<char>(1u << rnd.Below(8));
      break;
    case 1: // set a byte
      if (!d.empty())
        d[rnd.Below(d.size())] = static_cast<char>(rnd.Next());
      break;
    case 2: // cut the end off
      d.resize(rnd.Below(d.size() + 1));
      break;
    case 3: { // drop a range
      if (d.empty())
        break;
      size_t at = rnd.Below(d.size());
      d.erase(at, rnd.Below(d.size() - at + 1));
      break;
    }
    case 4: { // an interesting 32-bit value (lengths, codes, counts)
      if (d.size() < 5)
        break;
      int32_t v = kInteresting[rnd.Below(std::size(kInteresting))];
      size_t at = 1 + rnd.Below(d.size() - 4);
      for (int b = 0; b < 4; ++b)
        d[at + b] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
      break;
    }
    case 5: { // splice in part of another seed
      const std::string &o = seeds[rnd.Below(seeds.size())];
      if (o.size() < 2)
        break;
      size_t from = 1 + rnd.Below(o.size() - 1);
      size_t len = rnd.Below(std::min<size_t>(o.size() - from, 64) + 1);
      d.insert(rnd.Below(d.size() + 1), o.substr(from, len));
      break;
    }
    default: // another reader over the same bytes
      if (!d.empty())
        d[0] = static_cast<char>(rnd.Next());
      break;
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <seed folder> [mutations]\n", argv[0]);
    return 2;
  }
  long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
  std::vector<std::string> seeds;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(argv[1]))
    if (e.is_regular_file())
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto &f : files) {
    std::ifstream in(f, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) {
    fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  for (const std::string &s : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  TRandom rnd{0x5CADA2024ULL};
  for (long i = 0; i < mutations; ++i) {
    std::string d = seeds[rnd.Below(seeds.size())];
    // The long-string seed is mostly cut short: its bytes are not the point.
    if (d.size() > 4096 && rnd.Below(4) != 0)
      d.resize(4096);
    Mutate(d, seeds, rnd);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(d.data()), d.size());
  }
  printf("%zu seeds and %ld mutations replayed\n", seeds.size(), mutations);
  StopCoreUnits();
  std::error_code ec;
  if (!getenv("SCADA_TEST_KEEP"))
    std::filesystem::remove_all(scada_test::TestRoot(), ec);
  return 0;
}
