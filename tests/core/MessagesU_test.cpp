// The message-output hook, the message passes and the debug output.
#include "MessagesU.h"
#include "RecordingHook.h"
#include "TestEnv.h"

#include <QObject>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

using scada_test::TRecordingHook;

namespace {

// Everything written to stderr while f runs.
template <class F> std::string CaptureStderr(F f) {
  const std::string path = scada_test::MakeTempDir("stderr") + "err.txt";
  // Buffered stderr is flushed first so earlier output does not land in the file, and flushed
  // again after f so its output arrives before descriptor 2 is restored.
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(fd, 2);
  // Descriptor 2 now refers to the file, so the original descriptor can be closed.
  close(fd);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return scada_test::ReadFileBytes(path);
}

} // namespace

TEST(PostHookMessage, WithoutHookDoesNothingAndRaisesNothing) {
  ASSERT_EQ(GetMessageHook(), nullptr);
  // With no hook installed, posting returns quietly; the second call relies on the default sender
  // and log flag.
  EXPECT_NO_THROW(PostHookMessage("no one listens", 3, nullptr, true));
  EXPECT_NO_THROW(PostHookMessage("", 0));
}

TEST(PostHookMessage, CallsHookWithReceiverTextNumberAlsoLogSender) {
  QObject sender;
  // The test expects the recording object itself as the receiver, the text passed unchanged
  // including its bare CR, and the number, log flag and sender as given.
  TRecordingHook hook;
  PostHookMessage("Помилка\rрядок", 3, &sender, true);
  PostHookMessage("info", 1);
  auto lines = hook.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Receiver, &hook);
  EXPECT_EQ(lines[0].Text, "Помилка\rрядок");
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_TRUE(lines[0].AlsoLog);
  EXPECT_EQ(lines[0].Sender, &sender);
  EXPECT_EQ(lines[1].Number, 1);
  EXPECT_FALSE(lines[1].AlsoLog);
  EXPECT_EQ(lines[1].Sender, nullptr);
}

TEST(PostHookMessage, RunsInTheCallersThread) {
  TRecordingHook hook;
  std::thread::id worker;
  // The hook is expected to run on the posting thread itself, not on a queue served by another
  // thread.
  std::thread t([&] {
    worker = std::this_thread::get_id();
    PostHookMessage("from a worker", 2);
  });
  t.join();
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_EQ(hook.Lines()[0].Thread, worker);
}

TEST(PostHookMessage, RemovedHookIsNotCalledAndPreviousComesBack) {
  TRecordingHook outer;
  {
    TRecordingHook inner;
    // While inner lives only it receives; once it is destroyed, the outer hook is called again.
    PostHookMessage("inner", 0);
    EXPECT_EQ(inner.Count(), 1u);
  }
  PostHookMessage("outer", 0);
  ASSERT_EQ(outer.Count(), 1u);
  EXPECT_EQ(outer.Lines()[0].Text, "outer");
  // Clearing the hook clears the receiver too.
  SetMessageHook(nullptr, nullptr);
  EXPECT_EQ(GetMessageHookReceiver(), nullptr);
}

// Hook and receiver change together: a worker posting while the hook is
// swapped never gets one hook with the other's receiver.
namespace {
// Counts calls in which a hook saw the other hook's receiver.
std::atomic<int> gMismatch{0};
int gTagA = 0, gTagB = 0;
void HookA(void *r, const std::string &, int32_t, bool, QObject *) {
  if (r != &gTagA)
    ++gMismatch;
}
void HookB(void *r, const std::string &, int32_t, bool, QObject *) {
  if (r != &gTagB)
    ++gMismatch;
}
} // namespace

TEST(PostHookMessage, HookAndReceiverSwapAsOnePair) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i)
    posters.emplace_back([&] {
      while (!stop)
        PostHookMessage("x", 0);
    });
  // Three posters run while the main thread swaps pairs 20000 times. Any call where the hook and
  // receiver came from different swaps raises gMismatch.
  for (int i = 0; i < 20000; ++i) {
    if (i % 2)
      SetMessageHook(&HookA, &gTagA);
    else
      SetMessageHook(&HookB, &gTagB);
  }
  stop = true;
  for (auto &t : posters)
    t.join();
  SetMessageHook(nullptr, nullptr);
  EXPECT_EQ(gMismatch.load(), 0);
}

TEST(MessagePass, CounterNeverResets) {
  struct Step {
    bool reset;
    int32_t number;
  };
  // A reset zeroes the shown number and colour, yet the next pass continues the earlier count:
  // after passes 1 to 3 and a reset, the next pass is 4.
  ResetMessagePass();
  EXPECT_EQ(MessagePassNumber(), 0);
  EXPECT_EQ(MessagePassColor(), 0);
  // This program's first passes: 1, 2, 3, a reset, then 4.
  const Step steps[] = {{false, 1}, {false, 2}, {false, 3}, {true, 0}, {false, 4}};
  for (const Step &s : steps) {
    if (s.reset) {
      ResetMessagePass();
      EXPECT_EQ(MessagePassColor(), 0);
    } else {
      BeginMessagePass();
    }
    EXPECT_EQ(MessagePassNumber(), s.number);
  }
}

TEST(MessagePass, ColourComponentsStayBelow40) {
  bool someNonZero = false;
  for (int i = 0; i < 500; ++i) {
    BeginMessagePass();
    const TColor c = MessagePassColor();
    // The colour uses only the low 24 bits, with each channel below 40, and the 500 passes must
    // produce at least one non-black colour.
    EXPECT_EQ(c & ~0xFFFFFF, 0);
    EXPECT_LT(GetRValue(c), 40);
    EXPECT_LT(GetGValue(c), 40);
    EXPECT_LT(GetBValue(c), 40);
    someNonZero |= c != 0;
  }
  EXPECT_TRUE(someNonZero);
  ResetMessagePass();
}

TEST(IDEDebugOutput, TildesAreDroppedOtherTextsStamped) {
  // A text made only of tildes writes nothing; any other text is written as HH:MM:SS, a space, the
  // text and a newline.
  EXPECT_EQ(CaptureStderr([] { IDEDebugOutput("~~~"); }), "");
  const std::string out = CaptureStderr([] { IDEDebugOutput("Підказка 1"); });
  EXPECT_TRUE(std::regex_match(out, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Підказка 1\n")))
      << out;
}
