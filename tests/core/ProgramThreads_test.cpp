// A program's text replaced a thousand times from the GUI thread while a
// worker runs it: every run reads one whole text (its two prints agree), and
// the item's shared state stays consistent (clean under ThreadSanitizer).
#include "BasicUnit.h"
#include "HWProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex gLock;
std::vector<std::string> gPrinted;

void Record(const std::string &text) {
  std::lock_guard<std::mutex> g(gLock);
  gPrinted.push_back(text);
}

TEST(ProgramThreads, TextReplacedWhileAWorkerRunsIt) {
  THWUnit unit("Worker");
  unit.SetText({"print(0);", "@a = 0;", "print(0);"});
  BasicOutputHook.store(&Record);
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  std::thread worker([&] {
    while (!stop.load()) {
      unit.RunOnce();
      runs.fetch_add(1);
    }
  });
  for (int i = 1; i <= 1000; ++i) {
    const std::string n = std::to_string(i);
    unit.SetText({"print(" + n + ");", "@a = @a + " + n + ";",
                  "for @k = 1 to 3 do @b = @k; end_for;", "print(" + n + ");"});
  }
  // Let the worker finish a few runs of the last text.
  const int seen = runs.load();
  while (runs.load() < seen + 3)
    std::this_thread::yield();
  stop.store(true);
  worker.join();
  BasicOutputHook.store(nullptr);

  std::lock_guard<std::mutex> g(gLock);
  ASSERT_EQ(gPrinted.size() % 2, 0u);
  for (size_t i = 0; i < gPrinted.size(); i += 2)
    ASSERT_EQ(gPrinted[i], gPrinted[i + 1]) << "run " << i / 2;
  EXPECT_EQ(gPrinted.back(), "1000");
  EXPECT_EQ(unit.ErrorMessage(), "");
}

} // namespace
