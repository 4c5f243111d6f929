// The simulator's tick loop on a clock of the test's own: catching up after
// a late tick, the per-second figures, and a long stall whose backlog is
// dropped.
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "sim/HWSimulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Time moves only when a tick costs something or the loop sleeps.
class TFakeClock : public TSimClock {
public:
  int64_t NowUs() override { return Now; }
  void Sleep1ms() override {
    Now += 1000;
    ++Sleeps;
  }
  int64_t Now = 5000000;
  int64_t Sleeps = 0;
};

struct TTickRecord {
  int64_t Start;
  int64_t SleepsBefore;
};

// Runs the loop until the clock passes untilUs; cost(tick number) is what
// each tick takes.
template <class Cost>
std::vector<TTickRecord> RunUntil(TFakeClock &clock, int64_t untilUs, TTickStats &stats, Cost cost) {
  std::vector<TTickRecord> ticks;
  const int64_t end = clock.Now + untilUs;
  RunTickSchedule(
      clock, 200, [&] { return clock.Now < end; },
      [&] {
        ticks.push_back({clock.Now, clock.Sleeps});
        clock.Now += cost(ticks.size());
      },
      stats);
  return ticks;
}

TEST(TickSchedule, LateTickIsFollowedBackToBackUntilTheScheduleIsMet) {
  TFakeClock clock;
  TTickStats stats;
  // Tick 2000 (in the first second) takes 10 ms.
  auto ticks = RunUntil(clock, 2500000, stats, [](size_t n) { return n == 2000 ? 10000 : 20; });
  ASSERT_GT(ticks.size(), 6000u);
  // The 50 ticks owed by the slow one run without a sleep between them.
  const int64_t sleeps = ticks[2000].SleepsBefore;
  for (size_t i = 2000; i < 2045; ++i)
    EXPECT_EQ(ticks[i].SleepsBefore, sleeps) << i;
  // ... and then the schedule is met again: tick n starts near start + n × 200.
  const int64_t start = ticks[0].Start;
  EXPECT_NEAR(double(ticks[3000].Start - start), 3000.0 * 200, 1000);
  // The second with the slow tick shows its hole.
  EXPECT_NEAR(stats.HoleMax.load(), 0.001, 0.0001); // the last whole second: 1 ms sleeps only
  TFakeClock again;
  TTickStats first;
  RunUntil(again, 1000500, first, [](size_t n) { return n == 2000 ? 10000 : 20; });
  EXPECT_EQ(first.Seconds.load(), 1);
  EXPECT_NEAR(first.HoleMax.load(), 0.01, 0.0002);
}

TEST(TickSchedule, PerSecondFigures) {
  TFakeClock clock;
  TTickStats stats;
  auto ticks = RunUntil(clock, 3000500, stats, [](size_t) { return 50; });
  EXPECT_EQ(stats.Seconds.load(), 3);
  EXPECT_NEAR(stats.PeriodAv.load(), 200, 1);          // 5,000 ticks a second
  EXPECT_NEAR(stats.CalcTime.load(), 5000 * 50e-6, 0.01); // 0.25 s computing
  EXPECT_NEAR(stats.SleepTime.load(), 0.75, 0.01);
  EXPECT_NEAR(stats.HoleMax.load(), 0.001, 0.0001);
  EXPECT_NEAR(double(ticks.size()), 15000, 10);
}

TEST(TickSchedule, LongStallDropsItsBacklogWithOneLogLine) {
  TFakeClock clock;
  TTickStats stats;
  WriteLog("stall test begins");
  const size_t logStart = scada_test::ReadFileBytes(GetLogFileName()).size();
  // Tick 1000 stands for a stopped process: 5 s pass inside it.
  auto ticks = RunUntil(clock, 8000000, stats, [](size_t n) { return n == 1000 ? 5000000 : 20; });
  // Without the drop, 25,000 ticks would run back to back after the stall.
  EXPECT_GT(ticks[1100].SleepsBefore, ticks[1000].SleepsBefore);
  const int64_t afterStall = ticks[999].Start + 5000000;
  size_t inNextSecond = 0;
  for (const TTickRecord &t : ticks)
    if (t.Start >= afterStall && t.Start < afterStall + 1000000)
      ++inNextSecond;
  EXPECT_NEAR(double(inNextSecond), 5000, 10);
  const std::string log = scada_test::ReadFileBytes(GetLogFileName()).substr(logStart);
  size_t lines = 0;
  for (size_t p = log.find("backlog is dropped"); p != std::string::npos;
       p = log.find("backlog is dropped", p + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("TVASimulator: tick schedule "), std::string::npos) << log;
  EXPECT_NE(log.find(" ms behind; the backlog is dropped"), std::string::npos) << log;
}

} // namespace
