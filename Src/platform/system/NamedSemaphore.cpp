// Lock-file semaphores. Lock files are never removed: removing one races with
// a process that has just opened it and would split the name in two.
#include "system/NamedSemaphore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const NamedSemaphoreGlobalFolder = "/tmp/.scada-locks";

namespace {

const char GlobalPrefix[] = "Global\\";

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

// A folder that exists as a real folder (not a link) with the wanted mode,
// owned by us when it must be private.
bool EnsureFolder(const std::string &path, mode_t mode, bool mustOwn) {
  if (mkdir(path.c_str(), mode) == 0) {
    // mkdir applies the umask; the machine-wide folder must be 1777.
    if (chmod(path.c_str(), mode) != 0)
      return false;
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (mustOwn) {
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0)
      return false;
  } else if ((st.st_mode & 07777) != mode) {
    // Someone else's folder with another mode stays as it is; ours is repaired.
    if (st.st_uid == getuid() && chmod(path.c_str(), mode) != 0)
      return false;
  }
  return true;
}

std::string PrivateFolder() {
  const char *xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') {
    struct stat st;
    if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
      return xdg;
  }
  std::string folder = "/tmp/.scada-locks-" + std::to_string(getuid());
  if (!EnsureFolder(folder, 0700, true))
    return "";
  return folder;
}

enum class TRole { Holder, Probe, Exclusive };

// The one routine behind every side. Holder: returns a descriptor holding a
// shared lock, or -1. Exclusive: a descriptor holding an exclusive lock taken
// without waiting, or -1 (busy set when another holder has it). Probe:
// returns 1 when a live holder exists, else 0.
int OpenSemaphoreLock(const std::string &name, TRole role, std::string &error,
                      bool *busy = nullptr) {
  std::string path = NamedSemaphoreFile(name);
  if (path.empty()) {
    error = ErrnoText(EINVAL);
    return role != TRole::Probe ? -1 : 0;
  }
  int fd = -1;
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    // Open an existing file without O_CREAT: in a sticky folder the kernel
    // refuses O_CREAT on another user's file (protected_regular).
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT)
      break;
    if (role == TRole::Probe)
      return 0;
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      fchmod(fd, 0644);
      break;
    }
    if (errno != EEXIST)
      break;
  }
  if (fd < 0) {
    error = ErrnoText(errno);
    return role != TRole::Probe ? -1 : 0;
  }
  if (role == TRole::Holder) {
    int rc;
    while ((rc = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      error = ErrnoText(errno);
      close(fd);
      return -1;
    }
    return fd;
  }
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (role == TRole::Exclusive) {
    if (rc == 0)
      return fd;
    if (busy)
      *busy = errno == EWOULDBLOCK;
    error = ErrnoText(errno);
    close(fd);
    return -1;
  }
  bool held = rc != 0 && errno == EWOULDBLOCK;
  close(fd); // drops the probe's lock at once
  return held ? 1 : 0;
}

} // namespace

std::string NamedSemaphoreFile(const std::string &name) {
  bool global = name.compare(0, sizeof GlobalPrefix - 1, GlobalPrefix) == 0;
  std::string file = name;
  for (char &c : file)
    if (c == '\\' || c == '/' || c == '\0')
      c = '_';
  if (file.empty() || file == "." || file == "..")
    return "";
  std::string folder;
  if (global) {
    folder = NamedSemaphoreGlobalFolder;
    if (!EnsureFolder(folder, 01777, false))
      return "";
  } else {
    folder = PrivateFolder();
    if (folder.empty())
      return "";
  }
  return folder + "/" + file;
}

TNamedSemaphore::TNamedSemaphore(const std::string &name) {
  FHandle = OpenSemaphoreLock(name, TRole::Holder, FError);
}

TNamedSemaphore::~TNamedSemaphore() {
  if (FHandle >= 0)
    close(FHandle);
}

bool NamedSemaphoreExists(const std::string &name) {
  std::string error;
  return OpenSemaphoreLock(name, TRole::Probe, error) == 1;
}

TExclusiveNamedSemaphore::TExclusiveNamedSemaphore(const std::string &name) {
  FHandle = OpenSemaphoreLock(name, TRole::Exclusive, FError, &FBusy);
}

TExclusiveNamedSemaphore::~TExclusiveNamedSemaphore() {
  if (FHandle >= 0)
    close(FHandle);
}
