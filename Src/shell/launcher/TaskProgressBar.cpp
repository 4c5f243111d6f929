/*
 * Reports the program's download progress on its taskbar entry through a D-Bus session-bus signal,
 * behind a small backend interface. The D-Bus backend stores the latest state and progress
 * fraction and sends both in one update signal on every change, so each signal carries the whole
 * picture. TTaskProgressBar forwards to its backend only when it has both a window and a backend,
 * while its state is recorded either way.
 */
#include "launcher/TaskProgressBar.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

const char *const TaskbarApplicationUri = "application://Torvasso.desktop";

namespace {
const char *const LauncherEntryPath = "/com/canonical/unity/launcherentry/Torvasso";
const char *const LauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
} // namespace

TDBusTaskbarBackend::TDBusTaskbarBackend(const QDBusConnection &bus, std::string appUri)
    : FBus(bus), FAppUri(std::move(appUri)) {}

void TDBusTaskbarBackend::SetProgressState(uint8_t state) {
  FState = state;
  Send();
}

void TDBusTaskbarBackend::SetProgressValue(uint64_t position, uint64_t max) {
  // Position over max, clamped to 1: 150 of 100 gives 1.0; a max of 0 gives 0.
  FProgress = max == 0 ? 0.0 : std::min(1.0, static_cast<double>(position) / max);
  Send();
}

void TDBusTaskbarBackend::Send() {
  // The fields are already updated, so the next send carries the current values.
  if (!FBus.isConnected())
    return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(LauncherEntryPath),
                                                   QString::fromLatin1(LauncherEntryInterface),
                                                   QStringLiteral("Update"));
  QVariantMap props;
  props.insert(QStringLiteral("progress"), FProgress);
  props.insert(QStringLiteral("progress-visible"), FState != TBS_None);
  props.insert(QStringLiteral("urgent"), FState == TBS_Error);
  signal << QString::fromStdString(FAppUri) << props;
  FBus.send(signal);
}

std::unique_ptr<ITaskbarBackend> CreateTaskbarBackend() {
  if (!QDBusConnection::sessionBus().isConnected())
    return nullptr;
  return std::make_unique<TDBusTaskbarBackend>();
}

TTaskProgressBar::TTaskProgressBar(QWidget *window, std::unique_ptr<ITaskbarBackend> backend) {
  if (window && backend) {
    FHandle = window;
    FTaskbarList = std::move(backend);
    FTaskbarList->SetProgressState(TBS_None);
  }
  // With a backend the sent states are none (above), normal (SetState), then none again from
  // SetActive(false), since FActive starts false. The state ends as none, and position 10 is never
  // sent.
  FMax = 100;
  FPosition = 10;
  FState = TBS_Normal;
  SetState(TBS_Normal);
  SetActive(FActive);
}

TTaskProgressBar::~TTaskProgressBar() {
  if (FTaskbarList)
    FTaskbarList->SetProgressState(TBS_None);
}

void TTaskProgressBar::SetMax(int value) {
  FMax = value;
  // Re-sends the stored position against the new maximum.
  SetPosition(FPosition);
}

void TTaskProgressBar::SetPosition(int value) {
  if (!FTaskbarList || !FHandle)
    return;
  FPosition = value;
  // Negative values go out as 0, but FPosition keeps the raw value.
  FTaskbarList->SetProgressValue(static_cast<uint64_t>(std::max(0, value)),
                                 static_cast<uint64_t>(std::max(0, FMax)));
}

void TTaskProgressBar::SetState(uint8_t index) {
  if (FTaskbarList && FHandle)
    FTaskbarList->SetProgressState(index);
  // Stored even without a backend, so State() reports it.
  FState = index;
}

void TTaskProgressBar::SetActive(bool on) {
  if (!on)
    SetState(TBS_None);
  else if (FState != TBS_Normal)
    SetState(TBS_Normal);
  FActive = on;
}
