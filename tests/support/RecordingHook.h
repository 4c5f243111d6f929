// A message-output hook that records every line, standing in for the message
// log window. Installed for its lifetime; the previous hook comes back after.
// Header-only: the support library does not link the core, the tests do.
#pragma once

#include "MessagesU.h"

#include <QObject>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scada_test {

struct TRecordedLine {
  void *Receiver = nullptr;
  std::string Text;
  int32_t Number = 0;
  bool AlsoLog = false;
  QObject *Sender = nullptr; // as passed; compare, do not dereference
  std::thread::id Thread;
};

class TRecordingHook {
public:
  TRecordingHook() : FPrevHook(GetMessageHook()), FPrevReceiver(GetMessageHookReceiver()) {
    SetMessageHook(&TRecordingHook::Proc, this);
  }
  ~TRecordingHook() { SetMessageHook(FPrevHook, FPrevReceiver); }
  TRecordingHook(const TRecordingHook &) = delete;
  TRecordingHook &operator=(const TRecordingHook &) = delete;

  std::vector<TRecordedLine> Lines() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLines.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FLines.clear();
  }

private:
  static void Proc(void *receiver, const std::string &text, int32_t number, bool alsoLog,
                   QObject *sender) {
    auto *self = static_cast<TRecordingHook *>(receiver);
    std::lock_guard<std::mutex> g(self->FLock);
    self->FLines.push_back({receiver, text, number, alsoLog, sender, std::this_thread::get_id()});
  }

  mutable std::mutex FLock;
  std::vector<TRecordedLine> FLines;
  TMessageHookProc FPrevHook;
  void *FPrevReceiver;
};

} // namespace scada_test
