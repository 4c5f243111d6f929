/*
 * Starts the desktop opener for a document and reports any failure both in the log and in a
 * warning box. ShellOpenDocument looks xdg-open up on PATH and spawns it as a watched process,
 * whose exit callback runs on the reaping thread. A non-zero exit is turned into text by
 * OpenerExitText, and the warning is queued to the GUI thread only while the application object
 * still exists.
 */
#include "ShellOpen.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "system/Process.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace {

void Warn(const std::string &target, const std::string &reason, const std::string &caption) {
  WriteLog("xdg-open " + target + " - " + reason);
  TranslatedMessageBox(target + "\rОшибка: " + reason, caption, MB_OK | MB_ICONWARNING);
}

} // namespace

std::string OpenerExitText(int exitCode) {
  switch (exitCode) {
  case 0:
    return {};
  case 1:
    return "xdg-open: неправильні параметри (код 1)";
  case 2:
    return "xdg-open: файл не існує (код 2)";
  case 3:
    return "xdg-open: не знайдено програму, що відкриває цей документ (код 3)";
  case 4:
    return "xdg-open: не вдалося відкрити (код 4)";
  default:
    return "xdg-open завершився з кодом " + std::to_string(exitCode);
  }
}

bool ShellOpenDocument(const std::string &target, const std::string &caption) {
  std::string exe = FindOnPath("xdg-open");
  if (exe.empty()) {
    Warn(target, "xdg-open не знайдено (пакет xdg-utils)", caption);
    return false;
  }
  std::string error;
  // The opener may wait for the program it started: its end is reported
  // from the reaping thread, the box comes in the GUI thread.
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  int pid = ProcSpawnWatched(exe, {target}, error, [app, target, caption](int code) {
    // A zero exit needs no box, and a destroyed application leaves no GUI thread to queue the
    // warning to.
    if (code == 0 || !app)
      return;
    QMetaObject::invokeMethod(
        app, [target, caption, code] { Warn(target, OpenerExitText(code), caption); },
        Qt::QueuedConnection);
  });
  // A non-positive pid means the spawn failed, and error then holds the reason shown.
  if (pid <= 0) {
    Warn(target, error, caption);
    return false;
  }
  return true;
}
