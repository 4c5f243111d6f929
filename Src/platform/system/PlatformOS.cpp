/*
 * Wraps the POSIX calls behind the os namespace: clock reads, the local time, processor affinity
 * and per-thread nice values, host and program names, stack traces, stderr lines and small file
 * operations. The routines are independent of one another. Only two pieces of state are shared:
 * the affinity mask cached on first use, and the counter that names temporary files.
 * AtomicWriteFile writes a uniquely named sibling file, syncs it, then renames it over the target.
 */
#include "system/PlatformOS.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace os {

// Seconds times 1e9 plus the nanosecond part. An int64 of nanoseconds spans about 292 years of
// uptime, so it does not overflow in practice.
static int64_t MonotonicRaw() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t MonotonicNs() {
  return MonotonicRaw();
}
int64_t MonotonicCoarseNs() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
// Integer division truncates toward zero, e.g. 1999999 ns gives 1999 us and 1 ms.
int64_t MonotonicUs() {
  return MonotonicRaw() / 1000;
}
int64_t MonotonicMs() {
  return MonotonicRaw() / 1000000;
}
int64_t MonotonicFrequency() {
  return 1000000000LL;
}

TLocalTime LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &t);
  TLocalTime r;
  r.Year = t.tm_year + 1900;
  r.Month = t.tm_mon + 1;
  r.Day = t.tm_mday;
  r.Hour = t.tm_hour;
  r.Minute = t.tm_min;
  // tm_sec can reach 60 during a leap second. It is clamped so Second stays within 0..59.
  r.Second = t.tm_sec > 59 ? 59 : t.tm_sec; // a leap second stays inside the minute
  // Truncated, so 999999999 ns gives 999 ms, never 1000.
  r.MilliSecond = static_cast<int>(ts.tv_nsec / 1000000);
  return r;
}

// ---------------------------------------------------- processors, priority
namespace {
// Only processors 0..31 fit the 32-bit mask; set bits for higher processors are dropped.
uint32_t MaskOfSet(const cpu_set_t &set) {
  uint32_t mask = 0;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set))
      mask |= 1u << i;
  return mask;
}

// call_once records the mask a single time; later calls return that first value. The mask stays 0
// when sched_getaffinity fails.
uint32_t StartAffinity() {
  static std::once_flag once;
  static uint32_t mask = 0;
  std::call_once(once, [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
      mask = MaskOfSet(set);
  });
  return mask;
}

// This thread's kernel ID: nice values belong to threads on Linux.
id_t ThreadId() {
  return static_cast<id_t>(gettid());
}
} // namespace

uint32_t SystemAffinityMask() {
  return StartAffinity();
}

bool SetProcessAffinity(uint32_t mask) {
  // Called first so the mask is cached from before this call narrows it; SystemAffinityMask keeps
  // reporting the full set.
  StartAffinity();
  if (mask == 0)
    return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 32; ++i)
    if (mask & (1u << i))
      CPU_SET(i, &set);
  // pid 0 would change only the calling thread: every thread of the process
  // goes through /proc/self/task.
  bool ok = sched_setaffinity(0, sizeof set, &set) == 0;
  if (!ok)
    return false;
  // Each numeric task entry is a thread ID and is set one by one. The "." and ".." entries parse
  // as 0 and are skipped. A thread that fails makes the result false, but the other threads still
  // change.
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *e = readdir(dir)) {
      const long tid = std::strtol(e->d_name, nullptr, 10);
      if (tid > 0 && sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set) != 0)
        ok = false;
    }
    closedir(dir);
  }
  return ok;
}

int ThreadNice() {
  // getpriority may legitimately return -1, so errno is cleared first to tell a nice value of -1
  // from a failure. A failure reports 0.
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, ThreadId());
  return errno == 0 ? value : 0;
}

bool SetThreadNice(int value) {
  return setpriority(PRIO_PROCESS, ThreadId(), value) == 0;
}

// RLIMIT_NICE allows nice values down to 20 - rlim_cur. For example, rlim_cur 25 permits down to
// -5, so value -5 passes and -6 goes on to the capability check.
bool MaySetThreadNice(int value, int from) {
  if (value >= from)
    return true; // lowering is always allowed
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= value))
    return true;
  // The privilege: CAP_SYS_NICE (bit 23) in the effective set.
  FILE *status = std::fopen("/proc/self/status", "r");
  if (!status)
    return false;
  char line[256];
  bool may = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "CapEff:", 7) == 0) {
      // CapEff is a hexadecimal mask; a missing line leaves may false.
      const unsigned long long caps = std::strtoull(line + 7, nullptr, 16);
      may = (caps >> 23) & 1u;
      break;
    }
  }
  std::fclose(status);
  return may;
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte is held back and the buffer is zeroed, so the name stays terminated even if
  // gethostname truncates without a terminator.
  if (gethostname(buf, sizeof(buf) - 1) != 0)
    return {};
  return buf;
}

std::string ProgramFilePath() {
  std::string buf(PATH_MAX, '\0');
  // readlink adds no terminator; the string is cut to the n bytes it returned.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0)
    return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// "module(mangled+0x1f) [0x4005d6]" -> "module(demangled+0x1f) [0x4005d6]"
static std::string DemangleFrame(const char *symbol) {
  std::string s = symbol;
  size_t open = s.find('(');
  size_t plus = s.find('+', open == std::string::npos ? 0 : open);
  // Frames without "(name+" or with an empty name, as in "(+0x1f)", are returned unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1)
    return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  // The demangler mallocs the result. It is freed below on every path, and free(nullptr) does
  // nothing.
  char *name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && name) {
    s = s.substr(0, open + 1) + name + s.substr(plus);
  }
  std::free(name);
  return s;
}

std::string StackTraceText() {
  void *frames[128];
  int n = backtrace(frames, 128);
  if (n <= 0)
    return {};
  // backtrace_symbols returns one malloc'd block holding the array and the strings, so a single
  // free releases all of them.
  char **symbols = backtrace_symbols(frames, n);
  if (!symbols)
    return {};
  std::string out;
  // Frame 0 is this routine itself.
  for (int i = 1; i < n; ++i) {
    if (!out.empty())
      out += "\r\n";
    out += DemangleFrame(symbols[i]);
  }
  std::free(symbols);
  return out;
}

void DebugOutput(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write call keeps lines of several threads apart.
  ssize_t r = write(STDERR_FILENO, line.data(), line.size());
  (void)r;
}

bool FileExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string &path) {
  struct stat st {};
  // A folder gives -1 as well, not only a missing path.
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return -1;
  return static_cast<int64_t>(st.st_size);
}

bool DeleteFile(const std::string &path) {
  return unlink(path.c_str()) == 0;
}

bool ForceDirectories(const std::string &path) {
  if (path.empty())
    return false;
  std::string p = path;
  // Trailing slashes are stripped but a lone "/" is kept, so "/a/b/" becomes "/a/b".
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  if (DirectoryExists(p))
    return true;
  // mkdir runs on each prefix ending before a '/' and on the whole path. For "/a/b" that is "/a"
  // then "/a/b". Starting at 1 skips the empty prefix of an absolute path.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    }
  }
  // EEXIST is also returned when a file holds the name, so the final check confirms a folder is
  // really there.
  return DirectoryExists(p);
}

TFileStamp GetFileStamp(const std::string &path) {
  TFileStamp r;
  struct stat st {};
  // When stat fails, the defaults (Exists false, Size -1) are returned, and that value compares
  // equal for every missing file.
  if (stat(path.c_str(), &st) != 0)
    return r;
  r.Exists = true;
  r.Device = static_cast<uint64_t>(st.st_dev);
  r.Inode = static_cast<uint64_t>(st.st_ino);
  r.Size = static_cast<int64_t>(st.st_size);
  r.MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return r;
}

bool ReadFileBytes(const std::string &path, std::string &bytes) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    if (n == 0)
      break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // On a read error the partial content is dropped, so the caller sees either the whole file or
  // nothing.
  if (!ok)
    bytes.clear();
  return ok;
}

static bool WriteAll(int fd, std::string_view bytes) {
  const char *p = bytes.data();
  size_t left = bytes.size();
  // write may return a short count; the loop resumes from where it stopped until every byte is
  // out.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

static void SetError(std::string *error, int *errNo, const std::string &what, int err) {
  if (error)
    *error = what + ": " + std::strerror(err);
  if (errNo)
    *errNo = err;
}

bool AtomicWriteFile(const std::string &path, std::string_view bytes, std::string *error,
                     int *errNo, bool keepMode) {
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The name is path + ".tmp<pid>.<counter>". O_EXCL refuses an existing file, so a leftover or
    // a file another process is writing is never reused. Only EEXIST tries the next number, up to
    // 100 times.
    tmp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++counter);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      SetError(error, errNo, "cannot create " + tmp, errno);
      return false;
    }
  }
  if (fd < 0) {
    SetError(error, errNo, "cannot create a temporary file beside " + path, EEXIST);
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  // Saved at once so the later stat and fchmod calls cannot overwrite the write error.
  int err = errno;
  if (ok && keepMode) {
    struct stat st;
    // The mode is copied before the rename, so the new file carries it from the moment it takes
    // the name. Without keepMode the file keeps 0666 minus the umask.
    if (stat(path.c_str(), &st) == 0)
      (void)fchmod(fd, st.st_mode & 07777);
  }
  // Syncing before the rename puts the data on disk before the name points at it.
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    SetError(error, errNo, "cannot write " + path, err);
  }
  return ok;
}

bool AppendToFile(const std::string &path, std::string_view bytes) {
  // O_APPEND places each write at the current end even with other writers. A short write makes the
  // result false.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  ssize_t n;
  do {
    n = write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(bytes.size());
  if (close(fd) != 0)
    ok = false;
  return ok;
}

int OpenReadWrite(const std::string &path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  // The 0666 mode applies only when O_CREAT creates the file.
  return open(path.c_str(), flags, 0666);
}

void CloseHandle(int fd) {
  if (fd >= 0)
    close(fd);
}

} // namespace os
