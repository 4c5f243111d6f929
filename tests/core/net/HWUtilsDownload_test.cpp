// The download routines' pieces without a network: cache and local paths,
// the link's parameters and the started program's arguments, DOS times, and
// ending other copies of a program that the test started.
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "net/HWUtilsDownload.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include "helpers/Recorder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utime.h>

namespace {

using namespace scada_test;
namespace fs = std::filesystem;

// Checks the download helpers against tables of cases, then file size and DOS time lookups on
// temporary files, then the ending of other running copies of a program. Expected paths are stored
// relative to the data folder that Data returns, and an empty expectation means the routine must
// reject the input. The process tests start recorder copies from fresh folders, collect each
// callback in the shared Calls vector and read the log file to see how each copy was ended. A copy
// of this test binary, started with role variables, exercises the form with no name and no
// callback.
std::string Data() {
  return GetScadaDataDir();
}

// ------------------------------------------------------------------ paths

TEST(ProgramCachePath, IsThePlainLastSegmentInTheCacheFolder) {
  // An empty Expected means the path must be rejected, as with a trailing slash, dot segments, a
  // backslash or an embedded NUL; the NUL case is built with an explicit length of 4 so the NUL
  // survives.
  struct {
    std::string UrlPath, Expected;
  } cases[] = {
      {"/apps/prog.exe", "ProgramCache/prog.exe"},
      {"/GlobalFactory.php", "ProgramCache/GlobalFactory.php"},
      {"prog.exe", "ProgramCache/prog.exe"},
      {"/a/%2e%2e", "ProgramCache/%2e%2e"}, // nothing is decoded: a plain name
      {"/apps/", ""},
      {"", ""},
      {"/.", ""},
      {"/a/..", ""},
      {"/a\\b.exe", ""},
      {std::string("/a\0b", 4), ""},
  };
  for (const auto &c : cases) {
    // Rejections are compared to an empty string, not to the bare data folder that Data() + ""
    // would give.
    std::string expected = c.Expected.empty() ? "" : Data() + c.Expected;
    EXPECT_EQ(ProgramCachePath(c.UrlPath), expected) << c.UrlPath;
  }
}

TEST(UrlToLocalPath, StaysInsideTheDataFolderAndMakesTheFolder) {
  struct {
    std::string Url, Sub;
    bool Keep;
    std::string Expected;
  } cases[] = {
      {"http://h/img/a.png", "Pictures", false, "Pictures/a.png"},
      {"http://h/img/a.png?x=1/2", "Pictures", false, "Pictures/a.png"},
      {"http://h/img/a.png", "", false, "a.png"},
      {"http://h/img/a.png", "Pictures", true, "Pictures/img/a.png"},
      {"http://h:81/a/b/c.wav", "Sounds", true, "Sounds/a/b/c.wav"},
      {"h/img/a.png", "P", false, "P/a.png"},
      {"http://h/a/../../../x.png", "P", true, "P/x.png"}, // dot segments resolved in the URL
      {"http://h/img/", "P", false, ""},
      {"http://h/", "P", true, ""},
      {"http://h/a\\..\\b.png", "P", true, ""},
      {"http://h/s/a%20b%D0%96.wav", "S", true, "S/s/a b\xD0\x96.wav"},
      {"http://h/s/a%20b.wav", "S", false, "S/a b.wav"},
      {"http://h/s/100%.wav", "S", true, "S/s/100%.wav"},
      {"http://h/%2e%2e/x.wav", "S", true, ""},
      {"http://h/s/%2E%2e", "S", false, ""},
      {"http://h/a%2F..%2Fx.wav", "S", true, ""},
      {"http://h/a%5Cx.wav", "S", true, ""},
      {"http://h/a%00x.wav", "S", true, ""},
  };
  // Literal dot segments are resolved and %20 is decoded, but an encoded %2e%2e, %2F, %5C or %00
  // empties the result; a stray % with no hex digits after it, as in 100%.wav, stays literal.
  for (const auto &c : cases) {
    std::string got = UrlToLocalPath(c.Url, c.Sub, c.Keep);
    if (c.Expected.empty()) {
      EXPECT_EQ(got, "") << c.Url;
      continue;
    }
    EXPECT_EQ(got, Data() + c.Expected) << c.Url;
    // A successful call also creates the parent folder, which this checks.
    EXPECT_TRUE(fs::is_directory(fs::path(got).parent_path())) << got;
  }
}

// ------------------------------------------------------- link parameters

TEST(LinkParameters, FollowTheLinksQueryInOrder) {
  using V = std::vector<std::string>;
  // A 300-character value checks that a long query is passed on whole.
  std::string longValue(300, 'v');
  struct {
    std::string Url;
    int Port;
    V Expected;
  } cases[] = {
      {"http://h:8080/p.exe?a=1&amp;b=x=y", 8080, {"a=1", "b=x=y", "httpPort=8080"}},
      {"http://h/p.exe", 80, {}},
      {"http://h/p.exe?", 80, {"httpPort=80"}},
      {"http://h/p.exe?a=1&&b=2&amp;&amp;c&", 80, {"a=1", "b=2", "c", "httpPort=80"}},
      {"http://h/p.exe?a=1?b=2", 80, {"a=1?b=2", "httpPort=80"}},
      {"http://h/p.exe?a=%20x+y", 80, {"a=%20x+y", "httpPort=80"}},
      // The fragment is no part of the query.
      {"http://h/p.exe?a=1&b=2#top", 80, {"a=1", "b=2", "httpPort=80"}},
      {"http://h/p.exe?a=1#x&b=2", 80, {"a=1", "httpPort=80"}},
      {"http://h/p.exe?#x", 80, {"httpPort=80"}},
      {"http://h/p.exe#x?a=1", 80, {}},
      // Long queries travel whole.
      {"http://h/p.exe?k=" + longValue, 80, {"k=" + longValue, "httpPort=80"}},
  };
  // The tables show the rules: &amp; counts as &, empty pieces are dropped, only the first ? opens
  // the query, escapes stay encoded, # ends it, and httpPort is appended whenever a ? comes before
  // any #, even an empty query.
  for (const auto &c : cases)
    EXPECT_EQ(LinkParameters(c.Url, c.Port), c.Expected) << c.Url;
}

TEST(BuildLinkStart, GivesKeyValuePairsAndCredentialsWithTheMaskInTheLog) {
  // Each name=value splits at its first =, so b=x=y yields /b and x=y; credentials follow as /user
  // and /pass.
  TLinkStart s = BuildLinkStart({"a=1", "b=x=y", "httpPort=8080"}, "u", "p", "");
  EXPECT_EQ(s.Args, (std::vector<std::string>{"/a", "1", "/b", "x=y", "/httpPort", "8080", "/user",
                                              "u", "/pass", "p"}));
  // The log quotes the user and shows the password as ******, while Args carry the real value.
  EXPECT_EQ(s.LoggedCommandLine, " /a 1 /b x=y /httpPort 8080 /user \"u\" /pass \"******\"");
  EXPECT_TRUE(s.DroppedParameters.empty());

  // A bare name becomes a lone switch, and empty= becomes a switch with no value; names containing
  // '-', a space or ';', or an empty name, are dropped and listed. An empty user omits /user, and
  // a mimic name adds /mnemo.
  s = BuildLinkStart({"flag", "empty=", "a-b=1", "ok_2=v", "=x", "a b=1", "c;d"}, "", "secret",
                     "Main mimic");
  EXPECT_EQ(s.Args, (std::vector<std::string>{"/flag", "/empty", "/ok_2", "v", "/pass", "secret",
                                              "/mnemo", "Main mimic"}));
  // The double space after /empty is the empty value keeping its place in the log, though Args
  // omit it.
  EXPECT_EQ(s.LoggedCommandLine, " /flag /empty  /ok_2 v /pass \"******\" /mnemo \"Main mimic\"");
  EXPECT_EQ(s.DroppedParameters, (std::vector<std::string>{"a-b", "", "a b", "c;d"}));
  EXPECT_EQ(s.LoggedCommandLine.find("secret"), std::string::npos);

  // With nothing to pass, not even the leading space is logged.
  s = BuildLinkStart({}, "", "", "");
  EXPECT_TRUE(s.Args.empty());
  EXPECT_EQ(s.LoggedCommandLine, "");
}

TEST(MaskedHeaderText, JoinsTheLinesAndMasksCookies) {
  // Lines are joined by single spaces; a Set-Cookie line in any letter case has its value replaced
  // by ******, with a space after the colon even when none was there.
  EXPECT_EQ(MaskedHeaderText({"HTTP/1.1 200 OK", "Set-Cookie: sid=abc; Path=/", "set-cookie:x=1",
                              "Content-Length: 5"}),
            "HTTP/1.1 200 OK Set-Cookie: ****** set-cookie: ****** Content-Length: 5");
  EXPECT_EQ(MaskedHeaderText({}), "");
}

// ---------------------------------------------------------- files and times

TEST(DosTime, PacksUtcInTwoSecondSteps) {
  struct {
    int64_t Unix;
    bool Ok;
    uint32_t Dos;
  } cases[] = {
      {315532800, true, 0x00210000},  // 1980-01-01 00:00:00
      {1709214331, true, 0x585D6DAF}, // 2024-02-29 13:45:31
      {1709214330, true, 0x585D6DAF}, // :30 is the same step
      {4354819199, true, 0xFF9FBF7D}, // 2107-12-31 23:59:59
      {315532799, false, 0},          // before 1980
      {4354819200, false, 0},         // after 2107
  };
  // In two-second steps, :31 and :30 both halve to 15, so they give the same word.
  for (const auto &c : cases) {
    uint32_t dos = 0;
    EXPECT_EQ(UnixTimeToDosTime(c.Unix, dos), c.Ok) << c.Unix;
    // Outside 1980 through 2107 only the false result is checked.
    if (c.Ok) {
      EXPECT_EQ(dos, c.Dos) << c.Unix;
    }
  }
}

TEST(FileInfo, SizeAndDosTimeOfFilesFoldersAndMissingPaths) {
  std::string dir = MakeTempDir("info");
  std::string file = dir + "f.bin";
  WriteFileBytes(file, std::string(1234, 'x'));
  // The file's time is the 2024-02-29 13:45:31 instant from DosTime, so its DOS time must be that
  // case's word.
  utimbuf times{1709214331, 1709214331};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  EXPECT_EQ(GetFileSizeByName(file), 1234);
  EXPECT_EQ(static_cast<uint32_t>(GetFileDosTime(file)), 0x585D6DAFu);
  // Folders and missing paths give size 0 and time -1, so a size of 0 alone does not tell an empty
  // file from an absent one.
  EXPECT_EQ(GetFileSizeByName(dir), 0);
  EXPECT_EQ(GetFileDosTime(dir), -1);
  EXPECT_EQ(GetFileSizeByName(dir + "missing"), 0);
  EXPECT_EQ(GetFileDosTime(dir + "missing"), -1);
  utimbuf old{100, 100}; // 1970: no DOS date
  ASSERT_EQ(utime(file.c_str(), &old), 0);
  // A real file dated before 1980 also gives -1.
  EXPECT_EQ(GetFileDosTime(file), -1);
}

// A file the process may not read counts 0, though its size is visible. As
// root the check runs in a child that gives up root first.
TEST(FileInfo, SizeOfAFileThatCannotBeOpenedIsZero) {
  char dirTemplate[] = "/tmp/scada-size-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = std::string(dirTemplate) + "/";
  // mkdtemp makes the folder 0700; 0755 lets the child reach the files after it gives up root.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string closed = dir + "closed.bin", open = dir + "open.bin";
  WriteFileBytes(closed, std::string(1234, 'x'));
  WriteFileBytes(open, std::string(77, 'y'));
  // Owner write-only mode makes reading fail while stat still sees the size.
  ASSERT_EQ(chmod(closed.c_str(), 0200), 0);
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  auto check = [&] {
    // A DOS time for closed shows its 0 size comes from the failed open and not from a missing
    // file.
    return GetFileSizeByName(closed) == 0 && GetFileSizeByName(open) == 77 &&
           GetFileDosTime(closed) != -1; // the file is there, only closed
  };
  // Root ignores the mode bits, so as root the check runs in a child.
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Groups are dropped before setuid, after which they could no longer change; exit code 10
      // keeps a failed drop apart from a failed check.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(10);
      _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have exited normally, not been ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(Globals, StartValues) {
  EXPECT_TRUE(CheckResTime);
  // ProgramName starts as "ScadaApp"; the item tree's start has set it by now.
  EXPECT_EQ(ProgramName, GetProgramFileName());
  EXPECT_EQ(INTERNET_FLAG_RESYNCHRONIZE, 0x800u);
}

// ------------------------------------------------------ ending other copies

std::vector<std::tuple<int, std::string, int, int>> Calls;
// Has the callback signature KillOtherInstances takes; tests clear Calls before the call they
// inspect.
void Record(uint8_t code, const std::string &text, int32_t done, int32_t total) {
  Calls.emplace_back(code, text, done, total);
}

// The log file is read whole each time, so searches include a PID or path to match only this
// test's lines.
std::string LogText() {
  return ReadFileBytes(GetLogFileName());
}

// Lock holds the named-semaphore file derived from the copy's file name.
struct TStarted {
  std::string Path;
  int Pid = 0;
  TAnnouncementCleanup Lock;
};

// A unique name in a fresh folder makes FindProcess match only this copy, and waiting for its
// recorded arguments shows it is running before the test acts.
TStarted StartCopy(const std::string &mode) {
  TStarted s;
  s.Path = CopyRecorderTo(MakeTempDir("kill") + UniqueProgramName("rec"), mode);
  s.Lock.LockFile = NamedSemaphoreFile(AnnouncementName(fs::path(s.Path).filename().string()));
  std::string error;
  s.Pid = ProcSpawn(s.Path, {}, error);
  std::vector<std::string> args;
  EXPECT_GT(s.Pid, 0) << error;
  EXPECT_TRUE(WaitForRecordedArgs(s.Path, args));
  return s;
}

TEST(KillOtherInstances, FindsNothingWhenNoCopyRuns) {
  std::string path = CopyRecorderTo(MakeTempDir("kill") + UniqueProgramName("rec"));
  Calls.clear();
  EXPECT_EQ(FindProcess(path), 0u);
  // With nothing to end, it returns false and makes no callback, but still logs its call.
  EXPECT_FALSE(KillOtherInstances(path, Record));
  EXPECT_TRUE(Calls.empty());
  EXPECT_NE(LogText().find("KillOtherInstances(" + path + ")"), std::string::npos);
}

TEST(KillOtherInstances, AsksFirstAndClosesACopyThatObeys) {
  TStarted s = StartCopy("");
  EXPECT_EQ(FindProcess(s.Path), static_cast<uint32_t>(s.Pid));
  Calls.clear();
  // A copy that obeys the request gets only the code-0 callback and a Close log line, and then no
  // process runs from its path.
  EXPECT_TRUE(KillOtherInstances(s.Path, Record));
  std::string name = fs::path(s.Path).filename().string();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0], std::make_tuple(0, "Закрити процес " + name, 0, 0));
  EXPECT_NE(LogText().find("KillOtherInstances Close PID=" + std::to_string(s.Pid) + " " + s.Path),
            std::string::npos);
  EXPECT_EQ(FindProcess(s.Path), 0u);
}

TEST(KillOtherInstances, KillsACopyThatIgnoresTheRequest) {
  // ignoreterm makes the copy ignore the request, so a code-1 callback and a KILL line follow, and
  // no Close line appears.
  TStarted s = StartCopy("ignoreterm");
  Calls.clear();
  EXPECT_TRUE(KillOtherInstances(s.Path, Record));
  std::string name = fs::path(s.Path).filename().string();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0], std::make_tuple(0, "Закрити процес " + name, 0, 0));
  EXPECT_EQ(Calls[1], std::make_tuple(1, "Вбиваєм процес " + name, 0, 0));
  std::string log = LogText();
  EXPECT_NE(log.find("KillOtherInstances KILL PID=" + std::to_string(s.Pid) + " " + s.Path),
            std::string::npos);
  EXPECT_EQ(log.find("KillOtherInstances Close PID=" + std::to_string(s.Pid)), std::string::npos);
  EXPECT_EQ(FindProcess(s.Path), 0u);
}


// -------------------------------------- ending the other copy of this program

// A copy of this test program plays one part when started with the role in
// its environment: "wait" stays up (and says so); "end" ends the other copy
// as the launcher does at its start, with no name and no callback.
TEST(KillOtherInstancesOfThisProgram, RoleOfACopy) {
  const char *role = getenv("SCADA_KILL_ROLE");
  const char *ready = getenv("SCADA_KILL_READY");
  // Without both variables, as in an ordinary run, the test is skipped.
  if (!role || !ready)
    GTEST_SKIP() << "only in a copy started by EndsTheOtherCopyAsTheLauncherDoesAtStart";
  if (std::string(role) == "wait") {
    WriteFileBytes(ready, "up");
    // The sleep outlasts the starter's wait, so reaching FAIL means nothing ended this copy.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    FAIL() << "not ended";
  }
  // An empty name targets other copies of the running program itself, and a null callback is
  // accepted.
  EXPECT_TRUE(KillOtherInstances("", nullptr));
  WriteFileBytes(ready, "done");
}

TEST(KillOtherInstancesOfThisProgram, EndsTheOtherCopyAsTheLauncherDoesAtStart) {
  // Copies in a folder of their own: parallel runs of this test program are
  // other programs to them.
  std::string dir = MakeTempDir("self");
  // The PID in the file name keeps parallel runs apart.
  std::string exe = dir + "copy_" + std::to_string(getpid());
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
  fs::permissions(exe, fs::perms::owner_all);
  const std::vector<std::string> args = {"--gtest_filter=KillOtherInstancesOfThisProgram.RoleOfACopy"};
  struct TEnd {
    // Code stays -1 until the exit is reported; it is atomic because the callback may run on
    // another thread.
    std::atomic<int> Code{-1};
  } victimEnd, enderEnd;
  auto start = [&](const char *role, const std::string &ready, TEnd &end) {
    setenv("SCADA_KILL_ROLE", role, 1);
    setenv("SCADA_KILL_READY", ready.c_str(), 1);
    std::string error;
    int pid = ProcSpawnWatched(exe, args, error, [&end](int code) { end.Code = code; });
    // The variables are removed right after the spawn, so only the child inherits them.
    unsetenv("SCADA_KILL_ROLE");
    unsetenv("SCADA_KILL_READY");
    EXPECT_GT(pid, 0) << error;
    return pid;
  };
  auto waitFor = [](const std::function<bool()> &done, int ms) {
    // Polls every 20 ms up to ms, then checks once more so a late success still counts.
    for (int i = 0; i < ms / 20 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  int victim = start("wait", dir + "victim.ready", victimEnd);
  ASSERT_TRUE(waitFor([&] { return ReadFileBytes(dir + "victim.ready") == "up"; }, 20000));
  EXPECT_EQ(FindProcess(exe), static_cast<uint32_t>(victim));
  start("end", dir + "ender.ready", enderEnd);
  ASSERT_TRUE(waitFor([&] { return enderEnd.Code >= 0; }, 30000));
  EXPECT_EQ(enderEnd.Code, 0);
  // done is written only after the ender's KillOtherInstances call returned true.
  EXPECT_EQ(ReadFileBytes(dir + "ender.ready"), "done");
  ASSERT_TRUE(waitFor([&] { return victimEnd.Code >= 0; }, 5000));
  EXPECT_EQ(victimEnd.Code, 128 + SIGTERM); // asked to end, not killed
  // The victim's PID no longer runs the copied file.
  EXPECT_FALSE(ProcMatches(victim, exe));
}

} // namespace
