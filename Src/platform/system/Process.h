// Starting programs and finding or ending other running copies of a program.
// Programs start from an argument vector, never through a shell. Lookups walk
// /proc (tests point the root at a fixture tree); signals go through a pidfd,
// so a pid that was reused in the meantime is never hit.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Starts path with args as argv[1..] (argv[0] is path), this process's
// environment and working folder, default signal dispositions and an empty
// signal mask. The child is reaped by a waiting thread when it ends, so it
// never lingers as a zombie, and it outlives this process. Returns its pid, or
// -1 with errorText (the system's text; exec failures are reported too).
int ProcSpawn(const std::string &path, const std::vector<std::string> &args,
              std::string &errorText);

// ProcSpawn that tells how the program ended: onExit runs in the reaping
// thread with the exit code (128 + the signal's number when a signal ended
// it). Not called when the start fails (-1 then, as ProcSpawn).
int ProcSpawnWatched(const std::string &path, const std::vector<std::string> &args,
                     std::string &errorText, std::function<void(int exitCode)> onExit);

// The first executable file named name in the folders of PATH; "" when none.
std::string FindOnPath(const std::string &name);

// The folder process lookups walk, "/proc" unless a test set another. This
// process's own uid and session always come from the real /proc/self.
void SetProcRoot(const std::string &root); // "" restores "/proc"
std::string GetProcRoot();

// Called for a candidate that runs the wanted program but whose owner or
// session cannot be read; such a process is not a match.
using TProcUnreadable = std::function<void(int pid, const std::string &errorText)>;

// The lowest pid other than this process's whose /proc/<pid>/exe is exactly
// exePath (resolved with realpath when it exists), with this process's real
// uid and the same login session (/proc/<pid>/sessionid); 0 when none.
int ProcFindOther(const std::string &exePath, const TProcUnreadable &onUnreadable = {});

// True when pid still runs exePath as ProcFindOther would accept it.
bool ProcMatches(int pid, const std::string &exePath);

// One process held through a pidfd.
class TProcHandle {
public:
  TProcHandle() = default;
  ~TProcHandle();
  TProcHandle(const TProcHandle &) = delete;
  TProcHandle &operator=(const TProcHandle &) = delete;

  // false with errorText when the process is gone or cannot be opened.
  bool Open(int pid, std::string &errorText);
  bool Signal(int signal, std::string &errorText);
  // Waits up to timeoutMs for the process to end; true when it has ended.
  bool WaitExit(int timeoutMs);
  int Pid() const { return FPid; }

private:
  int FPid = 0;
  int FPidFd = -1; // -1 with FPid set: the kernel has no pidfds, plain kill()
};

// chmod u+x; false with errorText on failure.
bool ProcMakeUserExecutable(const std::string &path, std::string &errorText);
