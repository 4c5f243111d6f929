/*
 * Tests for named semaphores backed by lock files. They cover where a name's file lives and with
 * what modes, which names are refused, and that existence is reported only while some holder
 * lives. They also check that concurrent probes never make a starting holder fail, and that a
 * holder in another process is gone once that process is killed. Each test builds a process-unique
 * name through TTestName, whose destructor unlinks the lock file so no file is left in the shared
 * folder.
 */
#include "TestEnv.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include "../core/helpers/Recorder.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace scada_test;

// A name unique to this test process; its lock file is removed at the end
// (machine-wide folder).
struct TTestName {
  std::string Name;
  explicit TTestName(const std::string &space)
      : Name(space + "Semaphore_" + UniqueProgramName("sem", "") + "_") {}
  ~TTestName() {
    std::string file = NamedSemaphoreFile(Name);
    // An empty path means the name was refused, so there is nothing to remove.
    if (!file.empty())
      unlink(file.c_str());
  }
};

mode_t ModeOf(const std::string &path) {
  struct stat st;
  // Keeps only the permission bits, including setuid, setgid and sticky, and yields 0 when the
  // path cannot be stat'ed; lstat looks at a link itself rather than its target.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(NamedSemaphore, GlobalNamesLiveInTheStickyMachineWideFolder) {
  TTestName n("Global\\");
  std::string file = NamedSemaphoreFile(n.Name);
  std::string expected = n.Name;
  // The seven characters "Global\\" become "Global_" in the file name, so "Global\\Semaphore_x_"
  // maps to "Global_Semaphore_x_".
  expected.replace(0, 7, "Global_");
  EXPECT_EQ(file, std::string(NamedSemaphoreGlobalFolder) + "/" + expected);
  // 01777 is world-writable with the sticky bit, so every user can create files there but only
  // remove their own.
  EXPECT_EQ(ModeOf(NamedSemaphoreGlobalFolder), 01777u);

  TNamedSemaphore holder(n.Name);
  ASSERT_TRUE(holder.Held()) << holder.ErrorText();
  EXPECT_EQ(ModeOf(file), 0644u);
}

TEST(NamedSemaphore, OtherNamesLiveInTheRuntimeFolder) {
  TTestName n("Local\\");
  std::string runtime = getenv("XDG_RUNTIME_DIR");
  std::string file = NamedSemaphoreFile(n.Name);
  // rfind with start position 0 only matches at the beginning, so this is a prefix test.
  EXPECT_EQ(file.rfind(runtime + "/Local_Semaphore_", 0), 0u) << file;
  EXPECT_EQ(file.find('\\'), std::string::npos);
}

TEST(NamedSemaphore, NamesThatAreNoFileNameAreRefused) {
  for (const char *name : {"", ".", ".."}) {
    EXPECT_EQ(NamedSemaphoreFile(name), "") << name;
    EXPECT_FALSE(NamedSemaphoreExists(name)) << name;
    TNamedSemaphore holder(name);
    EXPECT_FALSE(holder.Held()) << name;
  }
  // Separators cannot leave the folder.
  std::string file = NamedSemaphoreFile("Global\\a/../b");
  // Both backslash and slash become underscores, so "a/../b" stays a single file name inside the
  // folder.
  EXPECT_EQ(file, std::string(NamedSemaphoreGlobalFolder) + "/Global_a_.._b");
}

TEST(NamedSemaphore, ExistsOnlyWhileAHolderLives) {
  TTestName n("Global\\");
  EXPECT_FALSE(NamedSemaphoreExists(n.Name)); // no file yet
  {
    TNamedSemaphore first(n.Name);
    ASSERT_TRUE(first.Held());
    EXPECT_TRUE(NamedSemaphoreExists(n.Name));
    {
      TNamedSemaphore second(n.Name); // holders coexist
      EXPECT_TRUE(second.Held());
      EXPECT_TRUE(NamedSemaphoreExists(n.Name));
    }
    EXPECT_TRUE(NamedSemaphoreExists(n.Name));
  }
  // Existence follows the lock, not the file: after the last holder ends, the file remains but the
  // probe reports false.
  EXPECT_FALSE(NamedSemaphoreExists(n.Name)); // the file stays, the lock is gone
  EXPECT_FALSE(NamedSemaphoreFile(n.Name).empty());
}

TEST(NamedSemaphore, ProbesNeverMakeAStartingHolderFail) {
  TTestName n("Global\\");
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop)
      NamedSemaphoreExists(n.Name);
  });
  // Each of the 300 creations races the prober's checks, and every one must still acquire.
  for (int i = 0; i < 300; ++i) {
    TNamedSemaphore holder(n.Name);
    ASSERT_TRUE(holder.Held()) << i << ": " << holder.ErrorText();
  }
  stop = true;
  prober.join();
}

TEST(NamedSemaphore, AnotherProcessHoldsItAndAKilledHolderLeavesNothing) {
  std::string dir = MakeTempDir("sem");
  std::string program = CopyRecorderTo(dir + UniqueProgramName("rec"));
  std::string name = AnnouncementName(program.substr(program.rfind('/') + 1));
  TTestName cleanup("");
  // Registering the announcement name makes the destructor remove that process's lock file.
  cleanup.Name = name;

  std::string error;
  int pid = ProcSpawn(program, {}, error);
  ASSERT_GT(pid, 0) << error;
  bool seen = false;
  // Polls up to 250 times at 20 ms, about 5 s, for the child to take the semaphore.
  for (int i = 0; i < 250 && !seen; ++i) {
    seen = NamedSemaphoreExists(name);
    if (!seen)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen);
  TProcHandle process;
  ASSERT_TRUE(process.Open(pid, error)) << error;
  ASSERT_TRUE(process.Signal(SIGKILL, error)) << error;
  ASSERT_TRUE(process.WaitExit(5000));
  // SIGKILL leaves the child no chance to clean up, yet the probe must report no holder because
  // the lock ended with the process.
  EXPECT_FALSE(NamedSemaphoreExists(name));
}

} // namespace
