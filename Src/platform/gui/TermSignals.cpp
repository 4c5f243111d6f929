/*
 * Turns SIGTERM and SIGHUP into a call on the GUI thread through a self-pipe: the handler writes
 * one byte, and a socket notifier on the pipe's read end drains it and runs the routine.
 */
#include "gui/TermSignals.h"

#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gTermPipe[2] = {-1, -1};
QPointer<QSocketNotifier> gNotifier;

void OnTermSignal(int) {
  char c = 1;
  ssize_t n = write(gTermPipe[1], &c, 1);
  (void)n;
}

} // namespace

bool InstallTermSignalHandler(QObject *context, std::function<void()> onTerm) {
  // The pipe and the handlers are set up on the first call only; later calls just replace the
  // notifier and its routine.
  if (gTermPipe[0] < 0) {
    if (pipe2(gTermPipe, O_CLOEXEC) != 0) {
      gTermPipe[0] = gTermPipe[1] = -1;
      return false;
    }
    struct sigaction sa {};
    sa.sa_handler = OnTermSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
  }
  // gNotifier is a QPointer, so a notifier already destroyed with its old context reads as null
  // here.
  delete gNotifier;
  auto *notifier = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, context);
  gNotifier = notifier;
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onTerm = std::move(onTerm)] {
    char c;
    ssize_t n = read(gTermPipe[0], &c, 1);
    (void)n;
    if (onTerm)
      onTerm();
  });
  return true;
}
