// The operating-system calls the core needs: the monotonic clock, host and
// program names, stack traces, debug output and small file operations. The
// only place above which nothing calls POSIX for these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// The monotonic clock (CLOCK_MONOTONIC), 64-bit, unrelated to the time of day.
int64_t MonotonicNs();
int64_t MonotonicUs();
int64_t MonotonicMs();
// The same clock as it stood at the last kernel tick (CLOCK_MONOTONIC_COARSE):
// behind MonotonicNs by less than a tick (a few ms), never ahead, and cheap
// enough to read after every small step of a loop.
int64_t MonotonicCoarseNs();
// Ticks per second of MonotonicNs (the clock's frequency figure).
int64_t MonotonicFrequency();

// The local wall-clock time, broken down, with milliseconds.
struct TLocalTime {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};
TLocalTime LocalNow();

// This machine's host name as gethostname gives it ("" on failure).
std::string HostName();
// The running program file's full path ("/proc/self/exe" resolved).
std::string ProgramFilePath();

// The current thread's call stack, one frame per line, lines separated by
// CR LF, names demangled; "" when no trace can be taken.
std::string StackTraceText();

// One line of debug output (stderr); a line end is added.
void DebugOutput(std::string_view text);

// ---------------------------------------------------- processors, priority
// The processors this process may run on, bit n for processor n (processors
// from 32 on are left out), as sched_getaffinity gave them the first time
// either routine below ran: the computer's processors as far as this process
// sees them, not narrowed by a later SetProcessAffinity.
uint32_t SystemAffinityMask();
// Restricts the process (every thread) to the processors of mask; false when
// the system refuses (nothing changes then). An empty mask changes nothing.
bool SetProcessAffinity(uint32_t mask);
// The calling thread's nice value (-20 highest .. 19 lowest).
int ThreadNice();
// Sets the calling thread's nice value; false when the system refuses.
bool SetThreadNice(int value);
// Whether the calling thread, at nice value from, could set it to value
// (raising the priority needs the privilege or room under RLIMIT_NICE).
// Asking with from = 19 tells whether a thread lowered all the way could
// come back.
bool MaySetThreadNice(int value, int from);

// -------------------------------------------------------------------- files
bool FileExists(const std::string &path); // a regular file (or a link to one)
bool DirectoryExists(const std::string &path);
int64_t FileSize(const std::string &path); // -1 when missing
bool DeleteFile(const std::string &path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string &path);

// What identifies one version of a file, for noticing other processes' writes.
struct TFileStamp {
  bool Exists = false;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = -1;
  int64_t MTimeNs = 0;
  bool operator==(const TFileStamp &o) const = default;
};
TFileStamp GetFileStamp(const std::string &path);

// The whole file; false when it cannot be read (missing, a folder, no rights).
bool ReadFileBytes(const std::string &path, std::string &bytes);
// Writes bytes to a temporary file in the same folder, syncs it and renames it
// over path, so that the old content stays intact until the new one is
// complete. On failure nothing is left behind and error holds the reason.
// errNo receives the failing call's errno; keepMode gives the new file the
// permissions of the one it replaces.
bool AtomicWriteFile(const std::string &path, std::string_view bytes, std::string *error = nullptr,
                     int *errNo = nullptr, bool keepMode = false);
// Opens (creating when missing), appends bytes with one write and closes.
bool AppendToFile(const std::string &path, std::string_view bytes);

// A file descriptor opened for reading and writing (shared; never locked);
// -1 on failure. With create the file is made when missing.
int OpenReadWrite(const std::string &path, bool create);
void CloseHandle(int fd);

} // namespace os
