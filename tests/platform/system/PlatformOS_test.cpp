/*
 * Tests for the operating-system layer: the monotonic clock in three units, host and program names
 * and local time, and the stack trace text. They also cover the folder and file helpers, including
 * atomic replacement, appending and file stamps. The last test checks that the thread-priority
 * prediction agrees with what the kernel then allows. File tests work in fresh temporary folders,
 * and the priority test forks so that every priority change stays inside a child.
 */
#include "system/PlatformOS.h"

#include "TestEnv.h"

#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using scada_test::MakeTempDir;
using scada_test::ReadFileBytes;
using scada_test::WriteFileBytes;

TEST(PlatformClock, MonotonicInAllThreeUnits) {
  // A frequency of 10^9 ticks per second means the counter is in nanoseconds.
  EXPECT_EQ(os::MonotonicFrequency(), 1000000000);
  int64_t ns0 = os::MonotonicNs(), us0 = os::MonotonicUs(), ms0 = os::MonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int64_t ns1 = os::MonotonicNs(), us1 = os::MonotonicUs(), ms1 = os::MonotonicMs();
  EXPECT_GE(ns1 - ns0, 20000000);
  // The microsecond and millisecond bounds sit one unit below 20 ms to allow for each reading
  // being truncated to whole units.
  EXPECT_GE(us1 - us0, 19000);
  EXPECT_GE(ms1 - ms0, 19);
  // Nanoseconds divided by 10^6 give milliseconds; the two readings are taken back to back, so
  // they must agree within 2 ms.
  EXPECT_NEAR(double(ns1 / 1000000), double(ms1), 2.0);
}

TEST(PlatformNames, HostProgramAndLocalTime) {
  EXPECT_FALSE(os::HostName().empty());
  std::string exe = os::ProgramFilePath();
  // The file name must be this test executable's own, so the path is that of the running program.
  EXPECT_EQ(std::filesystem::path(exe).filename(), "platform_PlatformOS_test");
  EXPECT_TRUE(std::filesystem::path(exe).is_absolute());
  os::TLocalTime t = os::LocalNow();
  EXPECT_GE(t.Year, 2024);
  EXPECT_TRUE(t.Month >= 1 && t.Month <= 12);
  EXPECT_TRUE(t.MilliSecond >= 0 && t.MilliSecond <= 999);
}

TEST(PlatformStack, DemangledFramesSeparatedByCrLf) {
  std::string s = os::StackTraceText();
  ASSERT_FALSE(s.empty());
  EXPECT_NE(s.find("\r\n"), std::string::npos);
  // Test bodies are members of generated classes: their names come demangled.
  EXPECT_NE(s.find("PlatformStack_DemangledFramesSeparatedByCrLf_Test::TestBody()"),
            std::string::npos)
      << s;
  // Frames are joined by single CRLFs, so no empty line may appear between them.
  EXPECT_EQ(s.find("\n\n"), std::string::npos);
}

TEST(PlatformFiles, FoldersSizesAndDeletion) {
  std::string dir = MakeTempDir("os");
  // A Cyrillic folder name checks that multi-byte UTF-8 paths are created and found.
  std::string deep = dir + "a/b/Графіки/";
  EXPECT_FALSE(os::DirectoryExists(deep));
  EXPECT_TRUE(os::ForceDirectories(deep));
  EXPECT_TRUE(os::DirectoryExists(deep));
  EXPECT_TRUE(os::ForceDirectories(deep)); // again: nothing to do
  // An empty path yields false.
  EXPECT_FALSE(os::ForceDirectories(""));

  std::string f = deep + "x.bin";
  EXPECT_FALSE(os::FileExists(f));
  EXPECT_EQ(os::FileSize(f), -1);
  WriteFileBytes(f, "12345");
  EXPECT_TRUE(os::FileExists(f));
  EXPECT_FALSE(os::FileExists(deep));
  EXPECT_EQ(os::FileSize(f), 5);
  // FileSize answers -1 both for a missing path and for a folder.
  EXPECT_EQ(os::FileSize(deep), -1);
  EXPECT_TRUE(os::DeleteFile(f));
  EXPECT_FALSE(os::DeleteFile(f));
  // A file in the way of a folder.
  WriteFileBytes(dir + "file", "x");
  // Creation fails when a regular file occupies one component of the path.
  EXPECT_FALSE(os::ForceDirectories(dir + "file/sub"));
}

TEST(PlatformFiles, AtomicWriteAppendAndStamps) {
  std::string dir = MakeTempDir("os");
  std::string f = dir + "data.txt";
  os::TFileStamp none = os::GetFileStamp(f);
  EXPECT_FALSE(none.Exists);
  ASSERT_TRUE(os::AtomicWriteFile(f, "first"));
  os::TFileStamp one = os::GetFileStamp(f);
  EXPECT_TRUE(one.Exists);
  EXPECT_EQ(one.Size, 5);
  // An embedded NUL checks that all 6 bytes are written, not a C string cut at the NUL.
  ASSERT_TRUE(os::AtomicWriteFile(f, std::string("sec\0nd", 6)));
  std::string bytes;
  ASSERT_TRUE(os::ReadFileBytes(f, bytes));
  EXPECT_EQ(bytes, std::string("sec\0nd", 6));
  // The stamp compares unequal after the replacement, so it can tell that the file changed.
  EXPECT_FALSE(os::GetFileStamp(f) == one);
  // Only data.txt remains in the folder: the atomic writes left no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  std::string error;
  EXPECT_FALSE(os::AtomicWriteFile(dir + "missing/x", "y", &error));
  // The error text must include the failing path, which contains "missing".
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_FALSE(os::ReadFileBytes(dir + "missing/x", bytes));
  // Reading a folder fails just as reading a missing file does.
  EXPECT_FALSE(os::ReadFileBytes(dir, bytes));

  std::string log = dir + "app.log";
  EXPECT_TRUE(os::AppendToFile(log, "a\r\n"));
  EXPECT_TRUE(os::AppendToFile(log, "b\r\n"));
  EXPECT_EQ(ReadFileBytes(log), "a\r\nb\r\n");
  EXPECT_FALSE(os::AppendToFile(dir + "missing/app.log", "x"));

  int fd = os::OpenReadWrite(dir + "rw", false);
  // Without the create flag a missing file is not opened, and the descriptor is negative.
  EXPECT_LT(fd, 0);
  fd = os::OpenReadWrite(dir + "rw", true);
  EXPECT_GE(fd, 0);
  os::CloseHandle(fd);
  EXPECT_TRUE(os::FileExists(dir + "rw"));
}

// The answer must agree with what the system then does, for a privileged and
// for an unprivileged thread. Each case runs in a child process, so the test
// process keeps its priority; as root the second child gives up root (and
// with it every capability) first.
TEST(PlatformPriority, PredictionMatchesWhatTheSystemAllows) {
  for (const bool dropPrivilege : {false, true}) {
    // A non-root runner that can still raise its priority from 19 back to 0 holds a privilege the
    // child cannot shed, so the unprivileged case is skipped.
    if (dropPrivilege && geteuid() != 0 && os::MaySetThreadNice(0, 19))
      continue; // a privileged non-root runner cannot shed it here
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (dropPrivilege && geteuid() == 0) {
        // Exit code 10 marks a failure to shed privilege; the limit and groups are changed while
        // the process is still root.
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NICE, &none) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(65534) != 0 || setuid(65534) != 0)
          _exit(10);
      }
      // Exit codes 11 to 14 tell the parent, through WEXITSTATUS, which check failed.
      const int start = os::ThreadNice();
      if (!os::MaySetThreadNice(19, start))
        _exit(11); // lowering is always allowed
      const bool predicted = os::MaySetThreadNice(start, 19);
      if (!os::SetThreadNice(19))
        _exit(12);
      // A restore counts only if the kernel reports the original value afterwards.
      const bool restored = os::SetThreadNice(start) && os::ThreadNice() == start;
      if (predicted != restored)
        _exit(13);
      // Without privilege, a return from 19 to a lower start must have been predicted impossible;
      // a start already at 19 needs no raise.
      if (dropPrivilege && predicted && start != 19)
        _exit(14); // an unprivileged thread was told it could come back
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here instead of yielding an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (dropPrivilege ? "unprivileged" : "as started");
  }
}
