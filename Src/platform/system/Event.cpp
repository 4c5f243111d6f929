// Manual-reset events: see Event.h.
#include "system/Event.h"

#include <chrono>

// Set and Pulse notify under the lock: a released waiter may free the event
// at once, so the notify must be over before it can return.
void Event::Set() {
  std::lock_guard<std::mutex> g(FLock);
  FSignalled = true;
  FCond.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(FLock);
  FSignalled = false;
}

void Event::Pulse() {
  std::lock_guard<std::mutex> g(FLock);
  ++FPulses;
  FCond.notify_all();
}

int Event::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> g(FLock);
  // No pulse can come within no time: a look, without the timed wait's
  // system call that every worker's pass would pay for.
  if (timeoutMs == 0)
    return FSignalled ? WaitObject0 : WaitTimeout;
  const uint64_t pulses = FPulses;
  auto ready = [&] { return FSignalled || FPulses != pulses; };
  if (timeoutMs < 0) {
    FCond.wait(g, ready);
    return WaitObject0;
  }
  return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs), ready) ? WaitObject0 : WaitTimeout;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSignalled;
}
