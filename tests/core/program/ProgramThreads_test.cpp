// A program's text replaced a thousand times from the GUI thread while a
// worker runs it: every run reads one whole text (its two prints agree), and
// the item's shared state stays consistent (clean under ThreadSanitizer).
#include "program/BasicUnit.h"
#include "program/HWProgram.h"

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

// Both threads run the item while the GUI thread replaces its text: runs of
// one text at the same time each read it with a token cache of their own,
// and every run returns the Result its own text assigned (a check pass of
// the next text, which sets and then resets the item's Result, does not
// reach it).
thread_local std::vector<std::string> tSeen;

void RecordInThisThread(const std::string &text) {
  tSeen.push_back(text);
}

// Runs of "print(n); @result = n; ...; print(n);": n, n, then "=n".
void ExpectWholeRuns(const std::vector<std::string> &seen, const char *who) {
  ASSERT_EQ(seen.size() % 3, 0u) << who;
  for (size_t i = 0; i < seen.size(); i += 3) {
    ASSERT_EQ(seen[i], seen[i + 1]) << who << " run " << i / 3;
    ASSERT_EQ("=" + seen[i], seen[i + 2]) << who << " run " << i / 3;
  }
}

TEST(ProgramThreads, EachRunReturnsItsOwnTextsResult) {
  THWUnit unit("Both");
  unit.SetText({"print(0);", "@result = 0;", "print(0);"});
  BasicOutputHook.store(&RecordInThisThread);
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  std::vector<std::string> workerSeen;
  auto run = [&unit] {
    const double value = unit.RunOnce();
    tSeen.push_back("=" + std::to_string(static_cast<int>(value)));
  };
  std::thread worker([&] {
    while (!stop.load()) {
      run();
      runs.fetch_add(1);
    }
    workerSeen.swap(tSeen);
  });
  for (int i = 1; i <= 1000; ++i) {
    const std::string n = std::to_string(i);
    unit.SetText({"print(" + n + ");", "@result = " + n + ";",
                  "for @k = 1 to 3 do @b = @k; end_for;", "print(" + n + ");"});
    run();
  }
  const int seen = runs.load();
  while (runs.load() < seen + 3)
    std::this_thread::yield();
  stop.store(true);
  worker.join();
  BasicOutputHook.store(nullptr);
  std::vector<std::string> guiSeen;
  guiSeen.swap(tSeen);

  ExpectWholeRuns(workerSeen, "worker");
  ExpectWholeRuns(guiSeen, "GUI thread");
  ASSERT_EQ(guiSeen.size(), 3000u);
  EXPECT_EQ(workerSeen.back(), "=1000");
  EXPECT_EQ(unit.ErrorMessage(), "");
}

} // namespace
