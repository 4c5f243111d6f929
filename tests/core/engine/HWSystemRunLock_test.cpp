// The run lock across processes: a configuration that another process runs
// is refused (the " ! " log line and the hook message), starts once that
// process was killed with SIGKILL, and while it runs here the other process
// cannot take it. Without the run-time flag no lock is taken.
#include "engine/HWSystemDevice.h"

#include "HWUtilsFiles.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "gui/Forms.h"
#include "net/HWUtilsDownload.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

// The other process: holds the lock (or finds it busy) and reports which.
class TOtherCopy {
public:
  TOtherCopy(const std::string &lockName, const std::string &dir) {
    FStatus = dir + "status" + std::to_string(++FCount);
    std::string error;
    FPid = ProcSpawn(RUN_LOCK_HOLDER_PATH, {lockName, FStatus}, error);
    EXPECT_GT(FPid, 0) << error;
  }
  ~TOtherCopy() { Kill(); }
  // "held", "busy" or "error"; "" when it did not answer in time.
  std::string Status() {
    // The GUI thread goes on serving the running configuration's clock.
    std::string text;
    WaitProcessingMessages(
        [&] {
          text = scada_test::ReadFileBytes(FStatus);
          return !text.empty();
        },
        5000);
    return text;
  }
  void Kill() {
    if (FPid <= 0)
      return;
    TProcHandle process;
    std::string error;
    if (process.Open(FPid, error) && process.Signal(SIGKILL, error)) {
      EXPECT_TRUE(process.WaitExit(5000));
    }
    FPid = 0;
  }

private:
  int FPid = 0;
  std::string FStatus;
  static inline int FCount = 0;
};

} // namespace

TEST(SystemRunLock, ASecondStartIsRefusedUntilTheOtherCopyIsGone) {
  const std::string dir = scada_test::MakeTempDir("runlock");
  // A file name of its own, so that parallel runs never share a lock.
  const std::string file = "plant_" + std::to_string(getpid()) + ".hrd";
  const std::string lockName = "Global\\Semaphore_" + ProgramName + "_run_" + file;
  TSystemDevice sys;
  sys.SetProcessAffinityMask({});
  sys.SetRuntimeMode(true);
  sys.SetFileName(dir + file);
  sys.initAll();

  {
    TOtherCopy other(lockName, dir);
    ASSERT_EQ(other.Status(), "held");
    scada_test::TRecordingHook hook;
    sys.StartAll();
    EXPECT_FALSE(sys.GetActive());
    const std::string text = "Конфігурація " + file + " вже виконується іншим додатком";
    EXPECT_NE(LogText().find(" ! " + text), std::string::npos);
    ASSERT_EQ(hook.Count(), 1u);
    EXPECT_EQ(hook.Lines()[0].Text, text);
    EXPECT_EQ(hook.Lines()[0].Number, 2);
    EXPECT_TRUE(hook.Lines()[0].AlsoLog);
    EXPECT_EQ(hook.Lines()[0].Sender, &sys);
    other.Kill(); // kill -9: the kernel drops its lock
  }
  sys.StartAll();
  EXPECT_TRUE(sys.GetActive());
  EXPECT_NE(LogText().find("Конфігурація не містить компонента THWUsersDataBaser - права "
                           "користувачів не перевіряються"),
            std::string::npos);
  {
    // Running here: the other copy cannot take it.
    TOtherCopy other(lockName, dir);
    EXPECT_EQ(other.Status(), "busy");
  }
  // A restart keeps the lock through its own stop.
  sys.StartAll();
  EXPECT_TRUE(sys.GetActive());
  {
    TOtherCopy other(lockName, dir);
    EXPECT_EQ(other.Status(), "busy");
  }
  sys.StopAll();
  sys.KillAll();
  {
    // Stopped: released.
    TOtherCopy other(lockName, dir);
    EXPECT_EQ(other.Status(), "held");
  }
  std::remove(NamedSemaphoreFile(lockName).c_str());
}

TEST(SystemRunLock, WithoutTheRunTimeFlagNoLockIsTaken) {
  const std::string dir = scada_test::MakeTempDir("runlock");
  const std::string file = "edit_" + std::to_string(getpid()) + ".hrd";
  const std::string lockName = "Global\\Semaphore_" + ProgramName + "_run_" + file;
  TSystemDevice sys;
  sys.SetProcessAffinityMask({});
  sys.SetFileName(dir + file);
  sys.initAll();
  TOtherCopy other(lockName, dir);
  ASSERT_EQ(other.Status(), "held");
  sys.StartAll();
  EXPECT_TRUE(sys.GetActive());
  sys.StopAll();
  sys.KillAll();
  other.Kill();
  std::remove(NamedSemaphoreFile(lockName).c_str());
}
