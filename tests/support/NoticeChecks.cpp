// The notice checks: see NoticeChecks.h.
#include "NoticeChecks.h"

#include "items/HWNoticeIndex.h"

#include <cstdio>
#include <string>

namespace scada_test {
namespace {

// Set once any test leaves problems and never reset, so one failing test is enough to make the
// whole program fail.
bool gFailed = false;

// Joins the index check's report with one "differential:" line per mismatch; an empty result means
// every check passed.
std::string Problems() {
  std::string text = CheckAllNoticeIndexes();
  for (const std::string &m : TakeNoticeMismatches())
    text += "differential: " + m + "\n";
  return text;
}

class TNoticeCheckListener : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo &info) override {
    const std::string problems = Problems();
    if (problems.empty())
      return;
    // This only prints the problems and does not fail the test; the test main turns the flag into
    // a nonzero exit code.
    gFailed = true;
    std::fprintf(stderr, "[notice checks] after %s.%s:\n%s", info.test_suite_name(), info.name(),
                 problems.c_str());
  }
};

} // namespace

void InstallNoticeChecks() {
  testing::UnitTest::GetInstance()->listeners().Append(new TNoticeCheckListener);
}

bool NoticeChecksFailed() {
  return gFailed;
}

void ExpectNoticeIndexesConsistent() {
  const std::string problems = Problems();
  EXPECT_TRUE(problems.empty()) << problems;
}

} // namespace scada_test
