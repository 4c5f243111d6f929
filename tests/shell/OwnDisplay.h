// A test program that moves the X pointer or needs its windows on top runs on
// an X server of its own: other test programs share the display xvfb-run
// gave (their windows take the focus and sit over ours). Call before the
// application object exists; without DISPLAY, or without Xvfb, nothing
// changes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace scada_test {

inline bool ListingTestsOnly() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return cmd.find("--gtest_list_tests") != std::string::npos;
}

inline bool StartOwnDisplay() {
  static pid_t server = 0;
  if (!getenv("DISPLAY") || ListingTestsOnly() || access("/usr/bin/Xvfb", X_OK) != 0)
    return false;
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  std::string fd = std::to_string(fds[1]);
  const char *argv[] = {"Xvfb",   "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                        "-nolisten", "tcp",     nullptr};
  // Before any thread exists: a plain fork. The server ends with this
  // program, however it ends.
  server = fork();
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    execve("/usr/bin/Xvfb", const_cast<char **>(argv), environ);
    _exit(127);
  }
  if (server < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  atexit([] {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  });
  return true;
}

} // namespace scada_test
