#include "MessagesU.h"

#include "rtl/SysUtils.h"
#include "system/PlatformOS.h"

#include <atomic>
#include <mutex>
#include <random>

namespace {

// The hook and its receiver change together under this lock; the call itself
// runs outside it, so a hook may post again or remove itself.
std::mutex HookLock;
TMessageHookProc Hook = nullptr;
void *HookReceiver = nullptr;

// Read by the log window from any thread that adds a line.
std::atomic<int32_t> PassCounter{0};
std::atomic<int32_t> PassNumber{0};
std::atomic<TColor> PassColor{0};

int PassComponent() {
  static std::mutex lock;
  static std::minstd_rand rng{std::random_device{}()};
  std::lock_guard<std::mutex> g(lock);
  return static_cast<int>(rng() % 40);
}

} // namespace

void SetMessageHook(TMessageHookProc hook, void *receiver) {
  std::lock_guard<std::mutex> g(HookLock);
  Hook = hook;
  HookReceiver = hook ? receiver : nullptr;
}

TMessageHookProc GetMessageHook() {
  std::lock_guard<std::mutex> g(HookLock);
  return Hook;
}

void *GetMessageHookReceiver() {
  std::lock_guard<std::mutex> g(HookLock);
  return HookReceiver;
}

void PostHookMessage(const std::string &text, int32_t number, QObject *sender, bool alsoLog) {
  TMessageHookProc hook;
  void *receiver;
  {
    std::lock_guard<std::mutex> g(HookLock);
    hook = Hook;
    receiver = HookReceiver;
  }
  if (hook)
    hook(receiver, text, number, alsoLog, sender);
}

void BeginMessagePass() {
  PassNumber = ++PassCounter;
  const int b = PassComponent();
  const int g = PassComponent();
  const int r = PassComponent();
  PassColor = RGBToColor(r, g, b);
}

void ResetMessagePass() {
  PassNumber = 0;
  PassColor = 0;
}

int32_t MessagePassNumber() {
  return PassNumber;
}
TColor MessagePassColor() {
  return PassColor;
}

void IDEDebugOutput(const std::string &text) {
  try {
    if (text == "~~~")
      return;
    os::DebugOutput(FormatDateTime("hh:nn:ss", Now()) + " " + text);
  } catch (...) {
    // Diagnostics never disturb the caller.
  }
}

void StartMessagesUUnit() {}

void StopMessagesUUnit() {
  SetMessageHook(nullptr, nullptr);
}
