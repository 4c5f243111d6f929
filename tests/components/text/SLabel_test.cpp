// The label's own-tag path from a worker thread: the change is applied in
// the GUI thread (the ThreadSanitizer run covers this suite).
#include "support/LabelPlant.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace labeltest;

namespace {

// ------------------------------------------------------------ threads

TEST(LabelThreads, OwnTagChangeFromAWorkerIsAppliedInTheGUIThread) {
  Plant p;
  auto l = Label(p);
  l->SetTextFormat("%d");
  l->SetTag(p.value);
  std::atomic<int> outside{0}, refreshes{0};
  l->AfterRefresh2 = [&](QObject *) {
    if (!IsGUIThread())
      outside.fetch_add(1);
    refreshes.fetch_add(1);
  };
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 1; i <= 5; ++i)
      p.Put(0, static_cast<uint16_t>(i));
    done = true;
  });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_EQ(outside.load(), 0);
  EXPECT_GE(refreshes.load(), 5);
  EXPECT_EQ(l->GetValueText(), "5");
}

} // namespace
