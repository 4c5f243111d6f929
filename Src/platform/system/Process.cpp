/*
 * Starts programs and reaps each one on a detached thread that can report its exit code. It finds
 * another running copy of an executable by scanning a process root folder, which can be replaced
 * under a lock, and matches the resolved program path, the real uid and, where the kernel keeps
 * one, the login session. TProcHandle holds a pidfd when the kernel gives one, and otherwise falls
 * back to the bare pid for signalling and waiting for exit.
 */
#include "system/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The child receives this process's environment unchanged.
extern char **environ;

namespace {

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

// Guards ProcRootPath. GetProcRoot returns a copy, so a scan works from one root even if
// SetProcRoot runs meanwhile.
std::mutex RootLock;
std::string ProcRootPath = "/proc";

// Plain reads: a /proc file of a process that ends meanwhile fails with
// ESRCH, which a stream buffer would throw instead of report.
bool ReadSmallFile(const std::string &path, std::string &text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  text.clear();
  char buf[4096];
  bool ok = true;
  for (;;) {
    // EINTR retries the read. Any other error returns false and may leave partial text behind.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

bool ReadLink(const std::string &path, std::string &target) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // A result that fills the whole buffer may be truncated, so it is treated as a failure.
  if (n < 0 || n >= static_cast<ssize_t>(sizeof buf))
    return false;
  target.assign(buf, static_cast<size_t>(n));
  return true;
}

// The real uid from a status file ("Uid:\t<real>\t<effective>...").
bool ReadRealUid(const std::string &statusPath, long &uid) {
  std::string text;
  if (!ReadSmallFile(statusPath, text))
    return false;
  size_t at = text.find("\nUid:");
  if (at == std::string::npos)
    return false;
  char *end = nullptr;
  // The search for "\nUid:" anchors the field at a line start. strtol skips the tab and reads the
  // first number, the real uid. An end pointer that has not moved means no digits were found.
  uid = strtol(text.c_str() + at + 5, &end, 10);
  return end != text.c_str() + at + 5;
}

bool ReadSessionId(const std::string &path, std::string &session) {
  if (!ReadSmallFile(path, session))
    return false;
  // Trailing newlines and spaces are trimmed; an empty result counts as no session.
  while (!session.empty() && (session.back() == '\n' || session.back() == ' '))
    session.pop_back();
  return !session.empty();
}

std::string ResolvedPath(const std::string &path) {
  char buf[PATH_MAX];
  // Links are resolved so the path compares equal to the resolved target that an exe link shows. A
  // path that cannot be resolved is compared as given.
  if (realpath(path.c_str(), buf))
    return buf;
  return path;
}

// Unreadable means the process could be the wanted program but could not be checked, for example
// another user's process whose details are denied.
enum class TMatch { No, Yes, Unreadable };

struct TSelf {
  long Uid;
  bool HasSession;
  std::string Session;
};

TSelf ReadSelf() {
  TSelf self{static_cast<long>(getuid()), false, {}};
  // A kernel without login-session accounting has no sessionid anywhere; the
  // session then cannot tell processes apart and is not compared.
  self.HasSession = ReadSessionId("/proc/self/sessionid", self.Session);
  return self;
}

TMatch MatchPid(const std::string &root, int pid, const std::string &wanted, const TSelf &self,
                std::string &error) {
  std::string dir = root + "/" + std::to_string(pid);
  std::string exe;
  if (!ReadLink(dir + "/exe", exe)) {
    // Saved before the comm read can change errno, so the reported error is the exe link's.
    int err = errno;
    // Without the link, the short command name tells whether this could be
    // the wanted program at all.
    std::string comm;
    if (!ReadSmallFile(dir + "/comm", comm))
      return TMatch::No;
    if (!comm.empty() && comm.back() == '\n')
      comm.pop_back();
    // The kernel keeps at most 15 characters of the command name, so the wanted base name is cut
    // the same way. If there is no '/', npos + 1 wraps to 0 and the whole name is used.
    std::string base = wanted.substr(wanted.rfind('/') + 1).substr(0, 15);
    if (comm.empty() || comm != base)
      return TMatch::No;
    error = ErrnoText(err);
    return TMatch::Unreadable;
  }
  if (exe != wanted)
    return TMatch::No;
  long uid = -1;
  if (!ReadRealUid(dir + "/status", uid)) {
    // errno may still be 0 when the file was read but held no Uid line, so EIO is reported
    // instead.
    error = ErrnoText(errno ? errno : EIO);
    return TMatch::Unreadable;
  }
  if (uid != self.Uid)
    return TMatch::No;
  if (self.HasSession) {
    std::string session;
    if (!ReadSessionId(dir + "/sessionid", session)) {
      error = ErrnoText(errno ? errno : EIO);
      return TMatch::Unreadable;
    }
    if (session != self.Session)
      return TMatch::No;
  }
  return TMatch::Yes;
}

// SIGKILL and SIGSTOP cannot be caught or ignored, so they are left out of the reset set.
void DefaultSignalSet(sigset_t &set) {
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      sigaddset(&set, sig);
}

// A pidfd is always close-on-exec.
int PidfdOpen(int pid) {
  // On a kernel without this call, syscall returns -1 with errno ENOSYS.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int fd, int sig) {
  // Unlike kill, the signal reaches the exact process the descriptor was opened on, even if its
  // pid has been reused.
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

} // namespace

int ProcSpawn(const std::string &path, const std::vector<std::string> &args,
              std::string &errorText) {
  // Without a callback the child is still reaped by the watcher thread.
  return ProcSpawnWatched(path, args, errorText, nullptr);
}

std::string FindOnPath(const std::string &name) {
  if (name.empty() || name.find('/') != std::string::npos)
    return {};
  const char *env = getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    // Empty PATH elements are skipped rather than taken as the current folder. For example,
    // "/a::/b" tries "/a" and then "/b".
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos)
      return {};
    start = end + 1;
  }
}

int ProcSpawnWatched(const std::string &path, const std::vector<std::string> &args,
                     std::string &errorText, std::function<void(int exitCode)> onExit) {
  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  // The pointers point into path and args, which outlive the posix_spawn call.
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  DefaultSignalSet(defaults);
  // The child starts with no blocked signals and every catchable signal at its default action,
  // whatever this process had blocked or ignored.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errorText = ErrnoText(rc);
    return -1;
  }
  // One detached thread per child blocks in waitpid, so no zombie remains. onExit runs on that
  // thread. A signal death reports 128 + the signal, e.g. 143 for SIGTERM (15).
  std::thread([pid, onExit = std::move(onExit)] {
    int status = 0;
    int rc;
    while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (onExit && rc == pid)
      onExit(WIFEXITED(status) ? WEXITSTATUS(status)
                               : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }).detach();
  return pid;
}

void SetProcRoot(const std::string &root) {
  std::lock_guard<std::mutex> lock(RootLock);
  ProcRootPath = root.empty() ? "/proc" : root;
}

std::string GetProcRoot() {
  std::lock_guard<std::mutex> lock(RootLock);
  return ProcRootPath;
}

int ProcFindOther(const std::string &exePath, const TProcUnreadable &onUnreadable) {
  std::string root = GetProcRoot();
  std::string wanted = ResolvedPath(exePath);
  std::vector<int> pids;
  if (DIR *dir = opendir(root.c_str())) {
    while (dirent *e = readdir(dir)) {
      char *end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      // Only entries whose whole name is a positive number within int range are taken as pids.
      if (*e->d_name && *end == '\0' && pid > 0 && pid <= INT_MAX)
        pids.push_back(static_cast<int>(pid));
    }
    closedir(dir);
  }
  // Sorted so the lowest matching pid is returned. Unreadable candidates are reported and the scan
  // goes on; 0 means no match.
  std::sort(pids.begin(), pids.end());
  TSelf self = ReadSelf();
  int me = getpid();
  for (int pid : pids) {
    if (pid == me)
      continue;
    std::string error;
    TMatch m = MatchPid(root, pid, wanted, self, error);
    if (m == TMatch::Yes)
      return pid;
    if (m == TMatch::Unreadable && onUnreadable)
      onUnreadable(pid, error);
  }
  return 0;
}

bool ProcMatches(int pid, const std::string &exePath) {
  if (pid <= 0 || pid == getpid())
    return false;
  std::string error;
  return MatchPid(GetProcRoot(), pid, ResolvedPath(exePath), ReadSelf(), error) == TMatch::Yes;
}

TProcHandle::~TProcHandle() {
  if (FPidFd >= 0)
    close(FPidFd);
}

bool TProcHandle::Open(int pid, std::string &errorText) {
  // Any earlier descriptor is closed first, so a failed Open leaves the handle empty with FPid 0.
  if (FPidFd >= 0)
    close(FPidFd);
  FPidFd = -1;
  FPid = 0;
  if (pid <= 0) {
    errorText = ErrnoText(ESRCH);
    return false;
  }
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    int err = errno;
    // ENOSYS and EPERM fall back to the bare pid with FPidFd -1. kill(pid, 0) failing with EPERM
    // still means the process exists.
    if (err != ENOSYS && err != EPERM) {
      errorText = ErrnoText(err);
      return false;
    }
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      errorText = ErrnoText(ESRCH);
      return false;
    }
  }
  FPid = pid;
  FPidFd = fd;
  return true;
}

bool TProcHandle::Signal(int signal, std::string &errorText) {
  if (FPid <= 0) {
    errorText = ErrnoText(ESRCH);
    return false;
  }
  int rc = FPidFd >= 0 ? PidfdSendSignal(FPidFd, signal) : kill(FPid, signal);
  if (rc != 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  return true;
}

bool TProcHandle::WaitExit(int timeoutMs) {
  // An empty handle counts as already exited.
  if (FPid <= 0)
    return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The remaining time is recomputed on each pass and clamped to 0. A zero or negative timeout
    // therefore makes exactly one check.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left < 0)
      left = 0;
    if (FPidFd >= 0) {
      // A pidfd becomes readable once the process ends.
      pollfd p{FPidFd, POLLIN, 0};
      int rc = poll(&p, 1, left);
      if (rc > 0)
        return true;
      if (rc < 0 && errno == EINTR)
        continue;
      if (rc < 0)
        return false;
    } else {
      if (kill(FPid, 0) != 0 && errno == ESRCH)
        return true;
      if (left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
    }
    if (left == 0)
      return false;
  }
}

bool ProcMakeUserExecutable(const std::string &path, std::string &errorText) {
  struct stat st;
  // Only the owner's execute bit is added and the other bits are kept, so 0644 becomes 0744.
  if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  return true;
}
