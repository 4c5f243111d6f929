// A Python peer of a device suite on one end of a pty pair: the script runs
// as its own process, logs what it saw to a file, and is ended by its own
// process ID when the peer goes away.
#pragma once

#include "TestEnv.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

class TPyPeer {
public:
  TPyPeer(const std::string &script, const std::string &tty, const std::string &log,
          std::vector<std::string> args)
      : Log(log) {
    std::vector<std::string> all = {"/usr/bin/python3",
                                    scada_test::SourceDir() + "/devices/data/" + script, tty, log};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      FPid = -1;
    Ready = WaitLine("READY", 10000);
  }
  ~TPyPeer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::ifstream in(Log);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  // The lines that start with prefix.
  std::vector<std::string> With(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &l : Lines())
      if (l.rfind(prefix, 0) == 0)
        out.push_back(l);
    return out;
  }
  bool WaitLine(const std::string &prefix, int ms = 3000, size_t count = 1) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (With(prefix).size() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  std::string Log;
  bool Ready = false;

private:
  pid_t FPid = -1;
};
