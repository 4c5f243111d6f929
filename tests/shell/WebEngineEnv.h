// The engine's settings for a test program, applied before the application
// object exists: no sandbox (tests run as root), no background traffic and,
// with an X display, the real platform (the engine draws nothing offscreen).
#pragma once

#include <QCoreApplication>
#include <cstdlib>

namespace scada_test {

// dropSessionBus: the launcher would otherwise talk to a desktop's taskbar.
inline bool PrepareWebEngineEnvironment(bool dropSessionBus) {
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update --no-first-run",
         1);
  if (getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (dropSessionBus)
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}

} // namespace scada_test
