// Posted copies of messages and the routines that process pending messages.
#include "gui/Forms.h"

#include "rtl/Classes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// Only the three fields are set; every other field keeps TMessage's default.
TMessage Msg(uint32_t msg, WPARAM w, LPARAM l) {
  TMessage m;
  m.Msg = msg;
  m.WParam = w;
  m.LParam = l;
  return m;
}

} // namespace

// For each text message, the text's address goes in WParam or LParam as the case says, then the
// buffer is overwritten and freed, so Materialize can return the original text only if
// TPostedMessage made its own copy when it was built.
TEST(PostedMessage, TextsAreCopiedSoTheSendersBufferMayGo) {
  const struct {
    uint32_t Msg;
    bool InWParam;
  } cases[] = {{WM_SERVER_TEXT, true}, {WM_TAG_TEXT, true},        {WM_SMS_TEXT, true},
               {WM_LOG_TEXT, true},    {WM_CLIENT_USERLIST, true}, {WM_FIND_DONE, false},
               {WM_STATUS_TEXT, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Msg);
    auto *buf = new std::string("текст повідомлення");
    const uintptr_t p = reinterpret_cast<uintptr_t>(buf->c_str());
    TPostedMessage posted(Msg(c.Msg, c.InWParam ? p : 0, c.InWParam ? 0 : static_cast<LPARAM>(p)));
    // Overwriting before deleting makes a read through the stale pointer fail the comparison even
    // if the freed memory is not reused.
    buf->assign(buf->size(), '?');
    delete buf;
    const TMessage m = posted.Materialize();
    const uintptr_t text = c.InWParam ? m.WParam : static_cast<uintptr_t>(m.LParam);
    EXPECT_STREQ(ParamText(text), "текст повідомлення");
  }
}

// A zero text pointer must stay zero rather than become a copy of an empty text, and other
// messages keep WParam and LParam as given, negative values included, with WKey left at zero.
TEST(PostedMessage, ANullTextStaysNullAndValuesStayAsTheyAre) {
  TPostedMessage a(Msg(WM_STATUS_TEXT, 0, 0));
  EXPECT_EQ(a.Materialize().LParam, 0);
  TPostedMessage b(Msg(WM_START_PROGRESS, 0, 8));
  EXPECT_EQ(b.Materialize().LParam, 8);
  TPostedMessage c(Msg(WM_TAG_TICK, 12345, -7));
  EXPECT_EQ(c.Materialize().WParam, 12345u);
  EXPECT_EQ(c.Materialize().LParam, -7);
  EXPECT_EQ(c.Materialize().WKey, 0u);
}

TEST(PostedMessage, AConfigurationTextIsCopiedByItsLength) {
  const char bytes[] = {'a', '\0', 'b', 'c'};
  // LParam holds the byte count here, so the zero at index 1 must not cut the copy short; a WParam
  // that differs from the source address shows a copy was made.
  TPostedMessage posted(Msg(WM_CONFIG_TEXT, TextParam(bytes), 4));
  const TMessage m = posted.Materialize();
  EXPECT_NE(m.WParam, TextParam(bytes));
  EXPECT_EQ(std::string(ParamText(m.WParam), 4), std::string(bytes, 4));
  EXPECT_EQ(m.LParam, 4);
}

// While the object lives, Materialize returns its address; once it is deleted WParam becomes zero
// but WKey keeps the address, so WParamKey still gives the original key.
TEST(PostedMessage, AnObjectIsAGuardedReferenceWithItsAddressAsKey) {
  auto *item = new QObject;
  const uintptr_t key = ObjectParam(item);
  TPostedMessage posted(Msg(WM_ITEM_CHANGED, key, 2));
  EXPECT_EQ(posted.Materialize().WParam, key);
  EXPECT_EQ(WParamKey(posted.Materialize()), key);
  delete item;
  const TMessage m = posted.Materialize();
  EXPECT_EQ(m.WParam, 0u);
  EXPECT_EQ(m.WKey, key);
  EXPECT_EQ(WParamKey(m), key);
  EXPECT_EQ(m.LParam, 2);
  // Posted on once more, the cleared reference keeps its key.
  TPostedMessage again(m);
  EXPECT_EQ(again.Materialize().WParam, 0u);
  EXPECT_EQ(WParamKey(again.Materialize()), key);
}

// The copy keeps size and position: reading 7 bytes from position 3 of the 10 gives "rs\0list",
// embedded zero included, even though the original was deleted first.
TEST(PostedMessage, AStreamIsCopiedWithItsPosition) {
  QObject client;
  auto *stream = new TMemoryStream(std::string("users\0list", 10));
  stream->SetPosition(3);
  TPostedMessage posted(Msg(WM_CHAT_USERS, ObjectParam(&client), reinterpret_cast<LPARAM>(stream)));
  EXPECT_EQ(stream->Position(), 3);
  delete stream;
  const TMessage m = posted.Materialize();
  auto *copy = reinterpret_cast<TStream *>(m.LParam);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Size(), 10);
  EXPECT_EQ(copy->Position(), 3);
  char rest[7] = {};
  EXPECT_EQ(copy->Read(rest, 7), 7);
  EXPECT_EQ(std::string(rest, 7), std::string("rs\0list", 7));
}

TEST(ProcessingMessages, OnePassRunsWhatIsPending) {
  int ran = 0;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ++ran; }, Qt::QueuedConnection);
  // The queued call must not run before ProcessMessages; the zero here shows the pass is what ran
  // it.
  EXPECT_EQ(ran, 0);
  ProcessMessages();
  EXPECT_EQ(ran, 1);
}

TEST(ProcessingMessages, TheWaitEndsWhenDoneOrAtItsTimeOut) {
  // A condition already true returns true even with a zero timeout, and a condition that never
  // holds must keep the wait going for the whole 30 ms before false comes back.
  EXPECT_TRUE(WaitProcessingMessages([] { return true; }, 0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitProcessingMessages([] { return false; }, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // A condition set by a worker without any event ends the wait too.
  std::atomic<bool> flag{false};
  // The worker only sets an atomic and posts no event, so the wait must recheck the condition on
  // its own rather than only after events arrive.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag = true;
  });
  EXPECT_TRUE(WaitProcessingMessages([&] { return flag.load(); }, 5000));
  t.join();
}

TEST(ProcessingMessages, TheWaitRunsWhatWorkersHandOver) {
  std::atomic<bool> handled{false};
  bool inGUI = false;
  // The worker blocks until the GUI thread runs its call, so handled becomes true only if the wait
  // processes queued calls; otherwise the worker stays blocked and join never returns.
  std::thread t([&] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { inGUI = IsGUIThread(); }, Qt::BlockingQueuedConnection);
    handled = true;
  });
  EXPECT_TRUE(WaitProcessingMessages([&] { return handled.load(); }, 5000));
  t.join();
  EXPECT_TRUE(inGUI);
  EXPECT_TRUE(IsGUIThread());
  bool workerIsGUI = true;
  // IsGUIThread is also asked from a fresh thread, which must report false.
  std::thread([&] { workerIsGUI = IsGUIThread(); }).join();
  EXPECT_FALSE(workerIsGUI);
}

TEST(ProcessingMessages, SleepingProcessesTimers) {
  int fired = 0;
  // The 5 ms timer falls well inside the 40 ms sleep, and a single-shot timer fires once, so
  // exactly one run is expected.
  QTimer::singleShot(5, [&] { ++fired; });
  SleepProcessingMessages(40);
  EXPECT_EQ(fired, 1);
}
