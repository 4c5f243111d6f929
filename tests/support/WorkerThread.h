// Runs a body on a real worker thread while the GUI thread keeps processing
// messages, so a worker that marshals into the GUI thread cannot deadlock the
// test. Header-only: the support library does not link the core, the tests do.
#pragma once

#include "gui/Forms.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace scada_test {

// True when the body finished within timeoutMs; the thread is joined either
// way once it finished (a body that never ends is left detached).
inline bool RunInWorker(const std::function<void()> &body, int64_t timeoutMs = 20000) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([body, done] {
    body();
    done->store(true);
  });
  const bool finished = WaitProcessingMessages([&] { return done->load(); }, timeoutMs);
  if (finished)
    t.join();
  else
    t.detach();
  return finished;
}

} // namespace scada_test
