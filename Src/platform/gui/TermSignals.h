// SIGTERM and SIGHUP as a request to close: the signal handler only writes a
// byte to a pipe, and the GUI thread's notifier runs the close routine, so
// nothing but write(2) happens inside the handler. The launcher and the
// runtime share it.
#pragma once

#include <QObject>
#include <functional>

// Installs the handlers once per process; onTerm runs in the GUI thread
// while context lives. A later call replaces the routine.
bool InstallTermSignalHandler(QObject *context, std::function<void()> onTerm);
