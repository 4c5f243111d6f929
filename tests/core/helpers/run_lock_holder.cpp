// A second copy of a plant application as far as the run lock goes: it takes
// the run lock named by its first argument (exclusively, without waiting) and
// writes "held" or "busy" to the file named by its second argument. Holding
// the lock, it stays until it is killed, or ends by itself after 60 s so that
// nothing outlives a failed test for long.
#include "system/NamedSemaphore.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  TExclusiveNamedSemaphore lock(argv[1]);
  const std::string status = lock.Held() ? "held" : lock.Busy() ? "busy" : "error";
  // Written aside and renamed, so the test never reads half a word.
  const std::string temporary = std::string(argv[2]) + ".tmp";
  if (FILE *f = std::fopen(temporary.c_str(), "w")) {
    std::fputs(status.c_str(), f);
    std::fclose(f);
    std::rename(temporary.c_str(), argv[2]);
  }
  if (lock.Held())
    std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
