// Named semaphores ("Global\Semaphore_<program>_") as lock files held with
// flock: "the semaphore exists" means "a live process holds its lock", so a
// crashed holder never leaves a stale one behind. Names in the "Global\" name
// space live in one machine-wide sticky folder, so other users' copies count
// too; other names live in the user's runtime folder. A started program holds
// its announcement semaphore; the launcher only probes it.
#pragma once

#include <string>

// The machine-wide folder of "Global\" names (sticky, world-writable).
extern const char *const NamedSemaphoreGlobalFolder; // "/tmp/.scada-locks"

// The lock file of a semaphore name: "\" (and "/") become "_". Creates the
// folder when missing; "" when the name is empty, "." or "..", or when the
// folder cannot be made safely.
std::string NamedSemaphoreFile(const std::string &name);

// A holder of a named semaphore: takes a blocking shared lock on its file, so
// any number of holders coexist and a probe sees them all. Released by the
// destructor (or by the process's end).
class TNamedSemaphore {
public:
  explicit TNamedSemaphore(const std::string &name);
  ~TNamedSemaphore();
  TNamedSemaphore(const TNamedSemaphore &) = delete;
  TNamedSemaphore &operator=(const TNamedSemaphore &) = delete;

  bool Held() const { return FHandle >= 0; }
  // The system's text of the failure when not held.
  const std::string &ErrorText() const { return FError; }

private:
  int FHandle = -1;
  std::string FError;
};

// An exclusive holder taken in one step without waiting: it is not held
// (Busy) when a live process holds the name already, shared or exclusive, so
// two programs taking it at the same moment can never both hold it. For a
// "run only once" lock. Released by the destructor (or by the process's end).
class TExclusiveNamedSemaphore {
public:
  explicit TExclusiveNamedSemaphore(const std::string &name);
  ~TExclusiveNamedSemaphore();
  TExclusiveNamedSemaphore(const TExclusiveNamedSemaphore &) = delete;
  TExclusiveNamedSemaphore &operator=(const TExclusiveNamedSemaphore &) = delete;

  bool Held() const { return FHandle >= 0; }
  // Not held because another holder exists (rather than an error).
  bool Busy() const { return FBusy; }
  const std::string &ErrorText() const { return FError; }

private:
  int FHandle = -1;
  bool FBusy = false;
  std::string FError;
};

// True when a live process holds the semaphore. The probe takes a
// non-blocking exclusive lock and drops it at once, so it never makes a
// starting holder fail (the holder only waits for that instant).
bool NamedSemaphoreExists(const std::string &name);
