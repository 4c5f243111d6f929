// A main window that records the log lines the framework sends it
// (WM_LOG_INFO as kind 1, WM_LOG_ERROR as kind 3, a null text ignored) and
// the thread each arrived on. Registers itself as the main form for its
// lifetime. Header-only: the support library does not link the core, the
// tests do.
#pragma once

#include "gui/Forms.h"
#include "gui/ScadaMessages.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scada_test {

struct TMainWindowLine {
  int Kind = 0;
  std::string Text;
  std::thread::id Thread;
};

class TRecordingMainWindow : public TForm {
public:
  TRecordingMainWindow() {
    FPrevMain = MainForm();
    SetMainForm(this);
    AfterConstruction();
  }
  ~TRecordingMainWindow() override {
    if (MainForm() == this)
      SetMainForm(FPrevMain);
  }

  std::vector<TMainWindowLine> Lines() const {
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
  // What the handler answers (the sender's Result).
  LRESULT Answer = 1;

protected:
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_LOG_INFO || m.Msg == WM_LOG_ERROR) {
      if (const char *text = ParamText(m.WParam)) {
        std::lock_guard<std::mutex> g(FLock);
        FLines.push_back({m.Msg == WM_LOG_INFO ? 1 : 3, text, std::this_thread::get_id()});
      }
      m.Result = Answer;
      return;
    }
    TForm::WndProc(m);
  }

private:
  mutable std::mutex FLock;
  std::vector<TMainWindowLine> FLines;
  QPointer<TForm> FPrevMain;
};

} // namespace scada_test
