// Two connected pseudo-terminals from socat, as links in a folder of the
// test: the port under test opens one end, the test or a peer the other.
// socat is ended (by its own process ID) when the pair goes away.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char **environ;

class TPtyPair {
public:
  explicit TPtyPair(const std::string &folder) : A(folder + "ptyA"), B(folder + "ptyB") {
    const std::string a = "pty,raw,echo=0,link=" + A;
    const std::string b = "pty,raw,echo=0,link=" + B;
    char *argv[] = {const_cast<char *>("socat"), const_cast<char *>(a.c_str()),
                    const_cast<char *>(b.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FPid, "socat", &fa, nullptr, argv, environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // socat makes the links once both ends exist.
    struct stat st;
    for (int i = 0; i < 2000 && FPid > 0; ++i) {
      if (lstat(A.c_str(), &st) == 0 && lstat(B.c_str(), &st) == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~TPtyPair() {
    if (PeerFd >= 0)
      close(PeerFd);
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Ok() const { return FPid > 0; }
  // Opens end B raw for the test's side.
  int OpenPeer() {
    PeerFd = open(B.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (PeerFd >= 0) {
      termios t{};
      tcgetattr(PeerFd, &t);
      cfmakeraw(&t);
      tcsetattr(PeerFd, TCSANOW, &t);
    }
    return PeerFd;
  }

  std::string A, B;
  int PeerFd = -1;

private:
  pid_t FPid = -1;
};

// A pair with end B open for the caller, made in folder + "0_", "1_", ...
// with a few tries: a loaded machine may be slow to show the links. Null
// when none came.
inline std::unique_ptr<TPtyPair> MakeOpenPtyPair(const std::string &folder, int tries = 3) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    auto pair = std::make_unique<TPtyPair>(folder + std::to_string(attempt) + "_");
    if (pair->Ok() && pair->OpenPeer() >= 0)
      return pair;
  }
  return nullptr;
}
