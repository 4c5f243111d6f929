// Progress on the program's taskbar entry. TTaskProgressBar keeps the
// position, maximum and state and sends them to a small backend: the desktop's
// launcher-entry signal over the D-Bus session bus where one runs, or a
// recording backend in tests. Without a window or a backend it does nothing.
// Used by the launcher's program downloads.
#pragma once

#include <QDBusConnection>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

// The taskbar states by index.
enum TTaskbarState : uint8_t {
  TBS_None = 0,
  TBS_Indeterminate = 1,
  TBS_Normal = 2,
  TBS_Error = 3,
  TBS_Paused = 4
};

class ITaskbarBackend {
public:
  virtual ~ITaskbarBackend() = default;
  virtual void SetProgressState(uint8_t state) = 0;
  virtual void SetProgressValue(uint64_t position, uint64_t max) = 0;
};

// The desktop entry docks match the signal with.
extern const char *const TaskbarApplicationUri; // "application://Torvasso.desktop"

// com.canonical.Unity.LauncherEntry "Update" on the session bus with the
// properties "progress" (position / max), "progress-visible" (every state but
// none: docks have no look of their own for indeterminate or paused) and
// "urgent" (the error state). Sends nothing while the bus is gone.
class TDBusTaskbarBackend : public ITaskbarBackend {
public:
  // bus: the session bus unless a test gives another connection.
  explicit TDBusTaskbarBackend(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                               std::string appUri = TaskbarApplicationUri);
  void SetProgressState(uint8_t state) override;
  void SetProgressValue(uint64_t position, uint64_t max) override;

private:
  void Send();
  QDBusConnection FBus;
  std::string FAppUri;
  uint8_t FState = TBS_None;
  double FProgress = 0;
};

// The session-bus backend when a session bus is reachable, else null.
std::unique_ptr<ITaskbarBackend> CreateTaskbarBackend();

// Records every call, for tests.
class TRecordingTaskbarBackend : public ITaskbarBackend {
public:
  struct TCall {
    bool IsState;
    uint8_t State;
    uint64_t Position, Max;
  };
  void SetProgressState(uint8_t state) override { Calls.push_back({true, state, 0, 0}); }
  void SetProgressValue(uint64_t position, uint64_t max) override {
    Calls.push_back({false, 0, position, max});
  }
  std::vector<TCall> Calls;
};

class TTaskProgressBar {
public:
  // window: the window whose taskbar entry shows the progress; backend may be
  // null. Either missing makes every operation a no-op.
  TTaskProgressBar(QWidget *window, std::unique_ptr<ITaskbarBackend> backend);
  ~TTaskProgressBar();
  TTaskProgressBar(const TTaskProgressBar &) = delete;
  TTaskProgressBar &operator=(const TTaskProgressBar &) = delete;

  void SetMax(int value);
  void SetPosition(int value);
  void SetState(uint8_t index);
  void SetActive(bool on);

  int Max() const { return FMax; }
  int Position() const { return FPosition; }
  uint8_t State() const { return FState; }
  bool Active() const { return FActive; }
  ITaskbarBackend *Backend() const { return FTaskbarList.get(); }

private:
  QWidget *FHandle = nullptr;
  int FMax = 100;
  int FPosition = 10;
  uint8_t FState = TBS_Normal;
  bool FActive = false;
  std::unique_ptr<ITaskbarBackend> FTaskbarList;
};
