// A manual-reset event: the stand-in for the system's event objects that
// carry thread states between the GUI thread and device workers (started,
// stop request, ended, first update, update pulse).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class Event {
public:
  static constexpr int WaitObject0 = 0;   // signalled
  static constexpr int WaitTimeout = 258; // timed out

  Event() = default;
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  // Signals the event until Reset; every waiter, present and future, is released.
  void Set();
  void Reset();
  // Releases the threads waiting right now; the event stays non-signalled.
  void Pulse();
  // 0 when signalled (or pulsed while waiting), 258 after timeoutMs
  // milliseconds; timeoutMs < 0 waits without limit, 0 only tests.
  int Wait(int64_t timeoutMs);
  bool IsSet() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled = false;
  uint64_t FPulses = 0;
};
