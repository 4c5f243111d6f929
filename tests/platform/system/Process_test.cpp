/*
 * Tests for starting and inspecting processes. They cover spawning with an exact argument vector,
 * reporting start failures, reaping, reset signal dispositions, signalling and waiting through
 * TProcHandle, and setting the owner's execute bit. Most tests spawn a copy of the recorder
 * helper, wait until it has recorded its arguments, then end it. ProcFixture points the lookup for
 * another instance of a program at a fake /proc folder to exercise user, session and unreadable
 * entries, and restores the real one afterwards.
 */
#include "TestEnv.h"
#include "system/Process.h"

#include "../core/helpers/Recorder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace scada_test;
namespace fs = std::filesystem;

bool ProcessGone(int pid, int timeoutMs) {
  // Checks /proc every 20 ms; a zombie keeps its folder until reaped, so only an exited and reaped
  // process counts as gone.
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (!fs::exists("/proc/" + std::to_string(pid)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Cleanup that ignores errors, since the process may already have ended.
void EndProcess(int pid) {
  TProcHandle p;
  std::string error;
  if (p.Open(pid, error)) {
    p.Signal(SIGKILL, error);
    p.WaitExit(5000);
  }
}

TEST(ProcSpawn, PassesTheArgumentVectorWithoutAShell) {
  std::string program = CopyRecorderTo(MakeTempDir("spawn") + UniqueProgramName("rec"), "nolock");
  // Each argument would be altered by a shell through splitting, expansion, quoting, globbing or
  // command separation, and the empty one must survive as its own element.
  std::vector<std::string> args = {"a b", "$HOME", "\"quoted\"", "*", ";echo x", "", "/pass"};
  std::string error;
  int pid = ProcSpawn(program, args, error);
  ASSERT_GT(pid, 0) << error;
  std::vector<std::string> got;
  // Waiting for the recording ensures the child has run before its arguments are compared.
  ASSERT_TRUE(WaitForRecordedArgs(program, got));
  EXPECT_EQ(got, args);
  EndProcess(pid);
}

TEST(ProcSpawn, ReportsAProgramThatCannotStart) {
  std::string dir = MakeTempDir("spawn");
  std::string error;
  EXPECT_EQ(ProcSpawn(dir + "missing", {}, error), -1);
  // The error must be the standard message for ENOENT.
  EXPECT_EQ(error, std::error_code(ENOENT, std::generic_category()).message());

  std::string plain = dir + "plain";
  WriteFileBytes(plain, "not a program");
  // 0644 has no execute bit, so starting the file must fail.
  chmod(plain.c_str(), 0644);
  if (geteuid() != 0) { // root may run anything with an x bit only
    EXPECT_EQ(ProcSpawn(plain, {}, error), -1);
    EXPECT_FALSE(error.empty());
  }
}

TEST(ProcSpawn, AnEndedChildIsReapedNotLeftAZombie) {
  std::string error;
  int pid = ProcSpawn("/bin/true", {}, error);
  ASSERT_GT(pid, 0) << error;
  // /bin/true ends at once, and its /proc entry disappears only once it has been reaped.
  EXPECT_TRUE(ProcessGone(pid, 5000));
}

TEST(ProcSpawn, TheChildGetsDefaultSignalDispositions) {
  std::string program = CopyRecorderTo(MakeTempDir("spawn") + UniqueProgramName("rec"), "nolock");
  auto old = signal(SIGTERM, SIG_IGN); // ignored dispositions survive exec unless reset
  std::string error;
  int pid = ProcSpawn(program, {}, error);
  signal(SIGTERM, old);
  ASSERT_GT(pid, 0) << error;
  std::vector<std::string> got;
  ASSERT_TRUE(WaitForRecordedArgs(program, got));
  TProcHandle p;
  ASSERT_TRUE(p.Open(pid, error)) << error;
  // SIGTERM must end the child, which it would not if the ignored disposition had been inherited.
  ASSERT_TRUE(p.Signal(SIGTERM, error)) << error;
  EXPECT_TRUE(p.WaitExit(5000));
}

TEST(ProcHandle, SignalsAndWaits) {
  std::string program =
      CopyRecorderTo(MakeTempDir("spawn") + UniqueProgramName("rec"), "nolock ignoreterm");
  std::string error;
  int pid = ProcSpawn(program, {}, error);
  ASSERT_GT(pid, 0) << error;
  std::vector<std::string> got;
  ASSERT_TRUE(WaitForRecordedArgs(program, got));
  TProcHandle p;
  ASSERT_TRUE(p.Open(pid, error)) << error;
  // This recorder copy was started with the "ignoreterm" option, and SIGTERM alone must not end it
  // within 300 ms.
  ASSERT_TRUE(p.Signal(SIGTERM, error));
  EXPECT_FALSE(p.WaitExit(300)); // ignored
  ASSERT_TRUE(p.Signal(SIGKILL, error));
  EXPECT_TRUE(p.WaitExit(5000));
  EXPECT_TRUE(ProcessGone(pid, 5000));
  TProcHandle gone;
  // Once the process is gone and reaped, Open on its pid fails.
  EXPECT_FALSE(gone.Open(pid, error));
}

TEST(ProcMakeUserExecutable, AddsTheOwnersExecuteBit) {
  std::string file = MakeTempDir("x") + "prog";
  WriteFileBytes(file, "x");
  chmod(file.c_str(), 0640);
  std::string error;
  ASSERT_TRUE(ProcMakeUserExecutable(file, error)) << error;
  struct stat st;
  stat(file.c_str(), &st);
  // 0640 plus the owner's execute bit gives 0740; the group and other bits are untouched.
  EXPECT_EQ(st.st_mode & 07777, 0740u);
  EXPECT_FALSE(ProcMakeUserExecutable(file + ".missing", error));
}

// A fake /proc: one folder per pid with an exe link, a status file and a
// sessionid file, each of which an entry may lack or have wrong.
class ProcFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Root = MakeTempDir("proc");
    Program = MakeTempDir("bin") + "prog.bin";
    WriteFileBytes(Program, "x");
    // Canonicalized so that the path compares equal to the exe links written by Add.
    Program = fs::canonical(Program).string();
    std::ifstream f("/proc/self/sessionid");
    // Session stays empty when the kernel provides no sessionid file.
    f >> Session;
    // From here on the lookup reads the fake folder; TearDown restores the real one by passing an
    // empty root.
    SetProcRoot(Root);
  }
  void TearDown() override { SetProcRoot(""); }

  struct TEntry {
    std::string Exe; // "" : no link
    long Uid;
    bool Status = true;
    std::string Session; // "" : no file
    std::string Comm;    // "" : no file
  };
  // Each piece is written only when present, so an entry can lack its exe link, status, sessionid
  // or comm file.
  void Add(int pid, const TEntry &e) {
    std::string dir = Root + std::to_string(pid);
    fs::create_directories(dir);
    if (!e.Exe.empty())
      fs::create_symlink(e.Exe, dir + "/exe");
    if (e.Status)
      WriteFileBytes(dir + "/status", "Name:\tprog.bin\nState:\tS (sleeping)\nUid:\t" +
                                          std::to_string(e.Uid) + "\t" + std::to_string(e.Uid) +
                                          "\t0\t0\nGid:\t0\t0\t0\t0\n");
    if (!e.Session.empty())
      WriteFileBytes(dir + "/sessionid", e.Session);
    if (!e.Comm.empty())
      WriteFileBytes(dir + "/comm", e.Comm + "\n");
  }

  std::string Root, Program, Session;
};

TEST_F(ProcFixture, OnlyTheSameUserAndSessionIsFoundAndUnreadableEntriesAreNot) {
  long me = static_cast<long>(getuid());
  // A session id that always differs from the current one.
  std::string otherSession = Session == "1" ? "2" : "1";
  Add(100, {Program, me + 1, true, Session, ""}); // another user
  if (!Session.empty())
    Add(101, {Program, me, true, otherSession, ""});         // another login session
  Add(102, {Program, me, false, Session, ""});               // owner unreadable
  Add(103, {"", me, true, Session, "prog.bin"});             // program link unreadable
  Add(104, {Program + " (deleted)", me, true, Session, ""}); // replaced file
  Add(105, {Program + "x", me, true, Session, ""});          // another program
  Add(getpid(), {Program, me, true, Session, ""});           // this process
  // A folder whose name is not a pid sits among the entries and must not disturb the scan.
  fs::create_directories(Root + "self");

  std::vector<int> unreadable;
  auto note = [&](int pid, const std::string &error) {
    unreadable.push_back(pid);
    EXPECT_FALSE(error.empty());
  };
  // No entry qualifies: 100 and 101 differ in user or session, 102 and 103 cannot be read, 104 and
  // 105 name other files, and the own pid is excluded. Only 102 and 103 reach the callback.
  EXPECT_EQ(ProcFindOther(Program, note), 0);
  EXPECT_EQ(unreadable, (std::vector<int>{102, 103}));
  EXPECT_FALSE(ProcMatches(100, Program));
  EXPECT_FALSE(ProcMatches(102, Program));
  EXPECT_FALSE(ProcMatches(getpid(), Program));

  Add(107, {Program, me, true, Session, ""});
  Add(106, {Program, me, true, Session, ""});
  // 106 wins even though 107 was added first.
  EXPECT_EQ(ProcFindOther(Program), 106); // the lowest pid
  EXPECT_TRUE(ProcMatches(107, Program));
  // The skip comes after the checks, since without sessions the other-session case was never
  // built.
  if (Session.empty())
    GTEST_SKIP() << "no login-session accounting in this kernel";
}

TEST(ProcFindOther, FindsARealProcessOfTheProgram) {
  // No process of this fresh copy runs yet, so the lookup yields 0.
  std::string program = CopyRecorderTo(MakeTempDir("find") + UniqueProgramName("rec"), "nolock");
  EXPECT_EQ(ProcFindOther(program), 0);
  std::string error;
  int pid = ProcSpawn(program, {}, error);
  ASSERT_GT(pid, 0) << error;
  std::vector<std::string> got;
  ASSERT_TRUE(WaitForRecordedArgs(program, got));
  EXPECT_EQ(ProcFindOther(program), pid);
  EndProcess(pid);
  EXPECT_TRUE(ProcessGone(pid, 5000));
  EXPECT_EQ(ProcFindOther(program), 0);
}

} // namespace
