// Downloads against loopback servers (python's http.server and the small
// server of tests/support), and end-to-end starts of argv_recorder copies
// served as programs: codes, texts, log lines, cache files and processes.
#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "net/FactoryParser.h"
#include "net/HWUtilsDownload.h"
#include "rtl/SysUtils.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include "helpers/Recorder.h"
#include "helpers/TestKeys.h"

#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace {

using namespace scada_test;
namespace fs = std::filesystem;

// One recorded progress callback, compared whole when a test expects a list of calls.
struct TCall {
  int Code;
  std::string Text;
  int Done, Total;
  bool operator==(const TCall &o) const = default;
};
// Lets gtest print a TCall in failure messages.
std::ostream &operator<<(std::ostream &os, const TCall &c) {
  return os << "{" << c.Code << ", \"" << c.Text << "\", " << c.Done << ", " << c.Total << "}";
}

// Every callback of the current download. SetUp clears it, and tests clear it again before the
// call they check.
std::vector<TCall> Calls;
// Optional hook run after each recorded call. Tests use it to act in the middle of a download,
// such as starting a second one or timing the start step.
std::function<void(const TCall &)> OnCall;

// Has the callback signature that DownloadFile takes. The uint8_t code is widened to int so it
// prints as a number.
void Record(uint8_t code, const std::string &text, int32_t done, int32_t total) {
  Calls.push_back({code, text, done, total});
  if (OnCall)
    OnCall(Calls.back());
}

bool HasCode(int code) {
  for (const TCall &c : Calls)
    if (c.Code == code)
      return true;
  return false;
}

// Reads the whole log file again on each call, so checks see lines written by the latest download.
std::string LogText() {
  return ReadFileBytes(GetLogFileName());
}
bool LogHas(const std::string &text) {
  return LogText().find(text) != std::string::npos;
}

constexpr time_t ServerFileTime = 1577836800; // 2020-01-01: older than any download

// Sets both access and modification time. Server copies are given an old time so that only a size
// change, or a time set later, makes them count as changed.
void SetFileTime(const std::string &path, time_t t) {
  utimbuf times{t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Modification time in nanoseconds plus inode. Equal stamps show the cached file was neither
// rewritten nor replaced through a rename.
struct TStamp {
  int64_t MTimeNs = 0;
  ino_t Inode = 0;
  bool operator==(const TStamp &o) const = default;
};
TStamp StampOf(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_ino};
}

// Deterministic content of n bytes. Different seeds give different bytes at the same length, so a
// test can change a file without changing its size. For example, seed 1 gives 7 at index 0.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

std::string CacheFolder() {
  return GetScadaDataDir() + "ProgramCache/";
}

// Leftover temporary files, found by '.part-' in the name. A missing folder gives an empty list,
// since the error_code overload does not throw.
std::vector<std::string> PartialFiles() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(CacheFolder(), ec))
    if (e.path().filename().string().find(".part-") != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

// The User-Agent that DownloadFile is expected to send: plant.server.application for the
// application named ProgramName in the plant list, or ProgramName itself when none matches.
std::string ExpectedAgent() {
  if (TAppItem *app = FindAppItem(ProgramName))
    return app->Server->Factory->name.toStdString() + "." + app->Server->name.toStdString() + "." +
           app->name.toStdString();
  return ProgramName;
}

// Gives the program ms milliseconds, then returns true only if no .argv file appeared and no
// process runs from cachePath.
bool NotStartedWithin(const std::string &cachePath, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return !fs::exists(cachePath + ".argv") && FindProcess(cachePath) == 0;
}

class DownloadNet : public ::testing::Test {
protected:
  // Proxy variables are cleared once for the suite, so loopback requests go straight to the test
  // servers.
  static void SetUpTestSuite() { ClearProxyVariables(); }

  // Each test gets a fresh web root and server. The trusted key folder under SettingsFolder is
  // rebuilt to hold only the suite key, which is made once because Key is static.
  void SetUp() override {
    Www = MakeTempDir("www");
    Server = std::make_unique<THttpTestServer>(Www);
    ASSERT_GT(Server->Port(), 0);
    KeysFolder = SettingsFolder + "TrustedKeys";
    fs::remove_all(KeysFolder);
    fs::create_directories(KeysFolder);
    if (!Key)
      Key = MakeEd25519Key();
    ASSERT_TRUE(Key);
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), KeysFolder + "/test.pem"));
    Calls.clear();
    OnCall = nullptr;
    // CheckResTime is a global read by the download code. Tests that turn it off rely on this
    // reset.
    CheckResTime = true;
  }

  void TearDown() override {
    OnCall = nullptr;
    CheckResTime = true;
    // For each published program, up to ten processes still running from its cached path are
    // killed. Then the file behind its named semaphore is removed, so leftover copies and locks
    // cannot reach later tests.
    for (const std::string &name : Published) {
      std::string path = ProgramCachePath("/" + name);
      for (int i = 0; i < 10; ++i) {
        int pid = ProcFindOther(path);
        if (pid == 0)
          break;
        TProcHandle p;
        std::string error;
        if (p.Open(pid, error)) {
          p.Signal(SIGKILL, error);
          // Waiting for the exit before the next search keeps the same PID from being found again.
          p.WaitExit(5000);
        }
      }
      std::string lock = NamedSemaphoreFile(AnnouncementName(name));
      if (!lock.empty())
        unlink(lock.c_str());
    }
    // The server is stopped only after the programs that could still call it are gone.
    Server.reset();
  }

  // A file on the server with an old time stamp.
  std::string PublishFile(const std::string &name, const std::string &bytes) {
    fs::create_directories(fs::path(Www + name).parent_path());
    WriteFileBytes(Www + name, bytes);
    SetFileTime(Www + name, ServerFileTime);
    return name;
  }

  // A recorder copy on the server, signed; mode goes beside the cached copy.
  std::string PublishProgram(const std::string &mode = "", const std::string &tail = "") {
    // A unique name per call, so the cache entries and locks of earlier cases do not mix.
    std::string name = UniqueProgramName("rec");
    Published.push_back(name);
    CopyRecorderTo(Www + name);
    // tail is appended after the recorder image to make a program of another size.
    if (!tail.empty())
      WriteFileBytes(Www + name, ReadFileBytes(Www + name) + tail);
    SetFileTime(Www + name, ServerFileTime);
    // Signing comes after the final bytes are in place, writing name.sig beside the program.
    Sign(name, Key.get());
    std::string cache = ProgramCachePath("/" + name);
    fs::create_directories(CacheFolder());
    // The mode goes beside the cached path before any download, so the started copy finds it. The
    // test of the announcement wait uses nolock for a copy that never takes its lock.
    if (!mode.empty())
      SetRecorderMode(cache, mode);
    return name;
  }

  // Writes name.sig on the server, the detached signature that DownloadFile fetches before it
  // starts a program.
  void Sign(const std::string &name, EVP_PKEY *key) {
    WriteFileBytes(Www + name + ".sig", SignBytes(key, ReadFileBytes(Www + name)));
  }

  // Calls DownloadFile with a fresh cancel flag and the recording callback. The default flag
  // INTERNET_FLAG_RESYNCHRONIZE is what makes the requests carry Cache-Control: no-cache.
  bool Download(const std::string &url, bool run, std::string &path, const std::string &user = "",
                const std::string &pass = "", const std::string &mnemo = "",
                uint32_t flags = INTERNET_FLAG_RESYNCHRONIZE) {
    std::atomic<bool> cancel{false};
    return DownloadFile(url, cancel, Record, run, path, user, pass, mnemo, flags);
  }

  std::string Www, KeysFolder;
  std::unique_ptr<THttpTestServer> Server;
  std::vector<std::string> Published;
  static TTestKey Key;
};

// Created at the first SetUp and kept for the whole run.
TTestKey DownloadNet::Key;

// ----------------------------------------------------------- the "current" test

TEST_F(DownloadNet, PythonServerFirstCallDownloadsThenOnlyAHeadAndCheckResTimeOffFetchesAgain) {
  // Against python's http.server, the first call sends a HEAD and then a GET. The second sends
  // only a HEAD, because size and time match. With CheckResTime off, the body is fetched again.
  std::string name = UniqueProgramName("plist", ".txt");
  PublishFile(name, Bytes(30000, 1));
  TPythonHttpServer python(Www);
  ASSERT_TRUE(python.Running());
  std::string url = python.Url("/" + name);
  // Polls for up to two seconds (100 rounds of 20 ms) until the count reaches expected, then
  // returns whatever count it sees.
  auto count = [&](const char *method, int expected) {
    for (int i = 0; i < 100 && python.CountRequests(method, "/" + name) < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return python.CountRequests(method, "/" + name);
  };

  std::string path;
  ASSERT_TRUE(Download(url, false, path));
  EXPECT_EQ(path, ProgramCachePath("/" + name));
  EXPECT_EQ(ReadFileBytes(path), Bytes(30000, 1));
  EXPECT_EQ(count("HEAD", 1), 1);
  EXPECT_EQ(count("GET", 1), 1);
  TStamp first = StampOf(path);

  ASSERT_TRUE(Download(url, false, path));
  EXPECT_EQ(count("HEAD", 2), 2);
  EXPECT_EQ(count("GET", 1), 1); // only the HEAD travelled
  // The same mtime and inode show the cached file was not touched.
  EXPECT_EQ(StampOf(path), first);

  CheckResTime = false;
  ASSERT_TRUE(Download(url, false, path));
  EXPECT_EQ(count("GET", 2), 2);
  EXPECT_EQ(ReadFileBytes(path), Bytes(30000, 1));
}

TEST_F(DownloadNet, TheServersCopyCountsWhenItsSizeOrTimeDiffers) {
  std::string name = PublishFile(UniqueProgramName("data", ".txt"), Bytes(5000, 2));
  std::string url = Server->Url("/" + name), path;
  ASSERT_TRUE(Download(url, false, path));
  // The first fetch sends a HEAD to compare and then a GET, both with no-cache and the User-Agent
  // derived from the plant list.
  std::vector<THttpRequestRecord> requests = Server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method, "HEAD");
  EXPECT_EQ(requests[1].Method, "GET");
  for (const THttpRequestRecord &r : requests) {
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("User-Agent"), ExpectedAgent());
  }

  Server->ClearRequests();
  // With flags 0 the HEAD goes without Cache-Control, and the unchanged file is not fetched.
  ASSERT_TRUE(Download(url, false, path, "", "", "", 0));
  requests = Server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "HEAD");
  EXPECT_EQ(requests[0].Header("Cache-Control"), ""); // no open flag, no revalidation

  // Same old time but 5001 bytes: the size alone triggers a fetch.
  PublishFile(name, Bytes(5001, 3)); // another length, still older
  ASSERT_TRUE(Download(url, false, path));
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 1);
  EXPECT_EQ(ReadFileBytes(path), Bytes(5001, 3));

  Server->ClearRequests();
  // Same 5001 bytes with a time an hour ahead: the time alone triggers a fetch.
  WriteFileBytes(Www + name, Bytes(5001, 4)); // same length, newer than the cached copy
  SetFileTime(Www + name, time(nullptr) + 3600);
  ASSERT_TRUE(Download(url, false, path));
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 1);
  EXPECT_EQ(ReadFileBytes(path), Bytes(5001, 4));
}

TEST_F(DownloadNet, ThePlantListRefreshRunsWithoutACallback) {
  std::string dir = UniqueProgramName("portal", "");
  PublishFile(dir + "/GlobalFactory.php", "ActiveFactory=Demo\r\n");
  // A cancel left set beforehand must not stop this download.
  std::atomic<bool> cancel{true}; // cleared by the call
  std::string path;
  // A null callback is accepted, and the file still lands in the cache folder under its own name.
  EXPECT_TRUE(DownloadFile(Server->Url("/" + dir + "/GlobalFactory.php"), cancel, nullptr, false,
                           path, "", "", "", INTERNET_FLAG_RESYNCHRONIZE));
  EXPECT_FALSE(cancel);
  EXPECT_EQ(path, CacheFolder() + "GlobalFactory.php");
  EXPECT_EQ(ReadFileBytes(path), "ActiveFactory=Demo\r\n");
  // A download that is not started is left without the owner execute bit.
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::owner_exec) == fs::perms::none);
}

// ------------------------------------------------------------------- failures

TEST_F(DownloadNet, AnErrorStatusGivesCode3StartsNothingAndLeavesTheRunningCopy) {
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    // A copy is downloaded and started first, so the test can show that a failed update leaves it
    // running.
    std::string name = PublishProgram();
    std::string url = Server->Url("/" + name), path;
    ASSERT_TRUE(Download(url, false, path));
    std::string error;
    ASSERT_TRUE(ProcMakeUserExecutable(path, error));
    int running = ProcSpawn(path, {}, error);
    ASSERT_GT(running, 0) << error;
    std::vector<std::string> args;
    ASSERT_TRUE(WaitForRecordedArgs(path, args));
    // Removing .argv makes any later start visible as a new file.
    fs::remove(path + ".argv");

    THttpBehaviour fail;
    fail.Status = status;
    Server->SetBehaviour("/" + name, fail);
    Calls.clear();
    EXPECT_FALSE(Download(url, true, path, "u", "p"));
    // Only the start message and one code 3 whose Done carries the HTTP status. No close or start
    // codes follow.
    EXPECT_EQ(Calls,
              (std::vector<TCall>{{2, "Завантаження " + name, 0, 0},
                                  {3, Format("Завантаження: помилка %d", status), status, 0}}));
    EXPECT_TRUE(LogHas("DownloadFile error"));
    EXPECT_EQ(FindProcess(path), static_cast<uint32_t>(running)); // still runs
    // Gives a wrongly started copy time to write its .argv.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(path + ".argv")); // nothing started
  }
}

TEST_F(DownloadNet, AShortBodyOrACutConnectionFailsAndKeepsTheOldCopy) {
  struct {
    const char *Case;
    bool Reset;
  } cases[] = {{"short body", false}, {"connection reset", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    std::string name = PublishFile(UniqueProgramName("file", ".bin"), Bytes(100000, 5));
    std::string cache = ProgramCachePath("/" + name);
    fs::create_directories(CacheFolder());
    WriteFileBytes(cache, "old copy");
    THttpBehaviour cut;
    // The server sends 50000 of the 100000 bytes, then closes or resets the connection.
    cut.SendOnly = 50000;
    cut.Reset = c.Reset;
    Server->SetBehaviour("/" + name, cut);

    std::string boxText;
    // The error box is closed with Escape after its text is captured. The same text must appear in
    // the log after showInetError.
    TDialogAnswer answer(Then(
        [&](QWidget *w) {
          if (auto *box = qobject_cast<QMessageBox *>(w))
            boxText = box->text().toStdString();
        },
        PressKey(Qt::Key_Escape)));
    Calls.clear();
    std::string path;
    EXPECT_FALSE(Download(Server->Url("/" + name), false, path));
    EXPECT_TRUE(answer.Answered());
    EXPECT_FALSE(boxText.empty());
    EXPECT_TRUE(LogHas("showInetError " + boxText)) << boxText;
    EXPECT_EQ(ReadFileBytes(cache), "old copy");
    EXPECT_TRUE(PartialFiles().empty());
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.front(), (TCall{2, "Завантаження " + name, 0, 0}));
    // Neither code 3 nor code 5 is sent: a broken transfer is reported through the box, not the
    // callback.
    EXPECT_FALSE(HasCode(3));
    EXPECT_FALSE(HasCode(5));
  }
}

TEST_F(DownloadNet, WithoutContentLengthTheProgressHasNoTotal) {
  std::string name = PublishFile(UniqueProgramName("nolen", ".bin"), Bytes(50000, 6));
  THttpBehaviour how;
  how.NoContentLength = true;
  Server->SetBehaviour("/" + name, how);
  std::string path;
  ASSERT_TRUE(Download(Server->Url("/" + name), false, path));
  EXPECT_EQ(ReadFileBytes(path), Bytes(50000, 6));
  ASSERT_GE(Calls.size(), 2u);
  // From index 1 on, past the start message, each progress call has Total 0 and a text with the
  // byte count alone.
  for (size_t i = 1; i < Calls.size(); ++i) {
    EXPECT_EQ(Calls[i].Code, 2);
    EXPECT_EQ(Calls[i].Total, 0);
    EXPECT_EQ(Calls[i].Text, Format("Завантаження %s [%d]", name, Calls[i].Done));
  }
  EXPECT_EQ(Calls.back().Done, 50000);
  // The HEAD's missing length counts as 0, which is not the cached size.
  ASSERT_TRUE(Download(Server->Url("/" + name), false, path));
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 2);
}

TEST_F(DownloadNet, ACancelDuringATrickleGivesCode5AndNoPartialFile) {
  std::string name = PublishFile(UniqueProgramName("slow", ".bin"), Bytes(200000, 7));
  THttpBehaviour slow;
  // 1000 bytes every 20 ms takes about four seconds for 200000 bytes, so the cancel at 400 ms
  // lands in the middle.
  slow.TrickleBytes = 1000;
  slow.TrickleDelayMs = 20;
  Server->SetBehaviour("/" + name, slow);
  std::atomic<bool> cancel{false};
  // The timer fires while the download processes messages, as a key handler would.
  QTimer::singleShot(400, [&cancel] { cancel = true; });
  std::string path;
  EXPECT_FALSE(DownloadFile(Server->Url("/" + name), cancel, Record, false, path, "", "", "", 0));
  // A cancelled call returns with the flag still set.
  EXPECT_TRUE(cancel);
  ASSERT_GE(Calls.size(), 3u);
  EXPECT_EQ(Calls[1].Code, 2); // some blocks arrived first ...
  // The last code-2 Done is the number of bytes reached before the cancel.
  int received = 0;
  for (const TCall &c : Calls)
    if (c.Code == 2)
      received = c.Done;
  EXPECT_LT(received, 200000); // ... and the cancel ended the transfer, not its end
  EXPECT_EQ(Calls.back(), (TCall{5, "Завантаження перерване", 0, 0}));
  EXPECT_FALSE(fs::exists(ProgramCachePath("/" + name)));
  EXPECT_TRUE(PartialFiles().empty());
}

TEST_F(DownloadNet, AnUnreachableServerFailsWithoutABox) {
  // PickFreePort gives a port where nothing listens. The open fails with only the start message,
  // no box, and an InternetOpenUrl line in the log.
  int port = PickFreePort();
  std::string path;
  EXPECT_FALSE(Download("http://127.0.0.1:" + std::to_string(port) + "/x.bin", false, path));
  EXPECT_EQ(Calls, (std::vector<TCall>{{2, "Завантаження x.bin", 0, 0}}));
  EXPECT_TRUE(LogHas("DownloadFile InternetOpenUrl error"));
}

TEST_F(DownloadNet, ALinkWithoutAPlainFileNameIsRefused) {
  std::string path = "stale";
  // A link with no file name after the last '/' empties path. It reports code 3 with the cache
  // folder and the system's Invalid argument text, and sends no request.
  EXPECT_FALSE(Download(Server->Url("/"), false, path));
  EXPECT_EQ(path, "");
  EXPECT_EQ(Calls, (std::vector<TCall>{{3, CacheFolder() + " - Invalid argument", 0, 0}}));
  EXPECT_TRUE(Server->Requests().empty());
}

TEST_F(DownloadNet, OnlyALinkWithoutASchemeGetsHttpInFront) {
  std::string name = PublishFile(UniqueProgramName("plain", ".txt"), "abc");
  std::string path;
  EXPECT_TRUE(Download("127.0.0.1:" + std::to_string(Server->Port()) + "/" + name, false, path));
  EXPECT_EQ(ReadFileBytes(path), "abc");
  EXPECT_TRUE(
      Download("HTTP://127.0.0.1:" + std::to_string(Server->Port()) + "/" + name, false, path));

  std::string https = "https://127.0.0.1:" + std::to_string(PickFreePort()) + "/" + name;
  EXPECT_FALSE(Download(https, false, path)); // nothing listens there
  EXPECT_TRUE(LogHas("DownloadFile url=" + https + " path="));
  EXPECT_FALSE(LogHas("http://https://"));
}

TEST_F(DownloadNet, ASecondDownloadWhileOneRunsReturnsFalseAtOnce) {
  std::string name = PublishFile(UniqueProgramName("long", ".bin"), Bytes(60000, 8));
  std::string other = PublishFile(UniqueProgramName("other", ".bin"), "x");
  THttpBehaviour slow;
  // 60000 bytes at 10000 every 20 ms keeps the first download busy for several rounds. The hook
  // starts a second download from inside the first one's progress callback.
  slow.TrickleBytes = 10000;
  slow.TrickleDelayMs = 20;
  Server->SetBehaviour("/" + name, slow);
  bool tried = false, inner = true;
  OnCall = [&](const TCall &c) {
    if (c.Code == 2 && c.Done > 0 && !tried) {
      tried = true;
      std::atomic<bool> cancel2{false};
      std::string p2;
      // The nested call must return false before it contacts the server, as the zero HEAD count
      // shows.
      inner = DownloadFile(Server->Url("/" + other), cancel2, nullptr, false, p2, "", "", "", 0);
    }
  };
  std::string path;
  EXPECT_TRUE(Download(Server->Url("/" + name), false, path));
  EXPECT_TRUE(tried);
  EXPECT_FALSE(inner);
  EXPECT_TRUE(LogHas("DownloadFile refused: another download is running"));
  EXPECT_EQ(Server->CountRequests("HEAD", "/" + other), 0);
  OnCall = nullptr;
  EXPECT_TRUE(Download(Server->Url("/" + other), false, path)); // free again
}

// -------------------------------------------------------------- starting programs

TEST_F(DownloadNet, CodesArriveInOrderAndTheRunningCopyIsReplaced) {
  std::string name = PublishProgram();
  std::string url = Server->Url("/" + name), path;
  ASSERT_TRUE(Download(url, true, path, "u", "p"));
  std::vector<std::string> args;
  ASSERT_TRUE(WaitForRecordedArgs(path, args));
  uint32_t first = FindProcess(path);
  ASSERT_NE(first, 0u);

  // The server copy grows by 30000 bytes, keeps its old time and is signed again, so only the size
  // marks it as changed.
  WriteFileBytes(Www + name, ReadFileBytes(Www + name) + Bytes(30000, 9));
  SetFileTime(Www + name, ServerFileTime);
  Sign(name, Key.get());
  int64_t size = static_cast<int64_t>(fs::file_size(Www + name));
  fs::remove(path + ".argv");
  Calls.clear();
  ASSERT_TRUE(Download(url, true, path, "u", "p"));

  // At least the start message, one progress call, the close and the start.
  ASSERT_GE(Calls.size(), 4u);
  EXPECT_EQ(Calls.front(), (TCall{2, "Завантаження " + name, 0, 0}));
  size_t i = 1;
  int last = 0;
  // Progress rises by at most 20000 bytes per call, with the server's size as Total and the text
  // showing both counts.
  for (; i < Calls.size() && Calls[i].Code == 2; ++i) {
    EXPECT_GT(Calls[i].Done, last);
    EXPECT_LE(Calls[i].Done - last, 20000);
    EXPECT_EQ(Calls[i].Total, size);
    EXPECT_EQ(Calls[i].Text, Format("Завантаження %s [%d із %d]", name, Calls[i].Done, size));
    last = Calls[i].Done;
  }
  EXPECT_EQ(last, size);
  // After the last progress call come exactly two more: closing the running copy (code 0) and the
  // start (code 4).
  ASSERT_EQ(Calls.size(), i + 2);
  EXPECT_EQ(Calls[i], (TCall{0, "Закрити процес " + name, 0, 0}));
  EXPECT_EQ(Calls[i + 1], (TCall{4, "Старт " + name + "...", 0, 0}));

  ASSERT_TRUE(WaitForRecordedArgs(path, args));
  uint32_t second = FindProcess(path);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  // The first PID no longer runs this path; the log line below shows it was closed by
  // KillOtherInstances.
  EXPECT_FALSE(ProcMatches(static_cast<int>(first), path));
  EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(Www + name));
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(LogHas("KillOtherInstances Close PID=" + std::to_string(first) + " " + path));
}

TEST_F(DownloadNet, TheExampleLinkStartsTheProgramWithItsParametersAndCredentials) {
  std::string name = PublishProgram();
  std::string port = std::to_string(Server->Port());
  std::string path;
  // &amp; is read as '&', and b keeps its own '=' in the value. Each pair becomes /key value,
  // followed by /httpPort with the server's port and then the credentials.
  ASSERT_TRUE(Download(Server->Url("/" + name + "?a=1&amp;b=x=y"), true, path, "u", "p"));
  std::vector<std::string> args;
  ASSERT_TRUE(WaitForRecordedArgs(path, args));
  EXPECT_EQ(args, (std::vector<std::string>{"/a", "1", "/b", "x=y", "/httpPort", port, "/user", "u",
                                            "/pass", "p"}));
  // The wait ended when the program took its lock, not at its limit.
  EXPECT_FALSE(LogHas("DownloadFile " + name + " did not announce itself"));
  // The logged command line quotes the user and shows six asterisks for the password. There are
  // two blanks after the path.
  EXPECT_TRUE(LogHas("DownloadFile ShellExecute path=" + path + "  /a 1 /b x=y /httpPort " + port +
                     " /user \"u\" /pass \"******\""));
}

TEST_F(DownloadNet, LinkParametersReachTheProgramAsKeyValuePairs) {
  std::string port = std::to_string(Server->Port());
  struct {
    std::string Query;
    std::vector<std::string> Args;
    std::string Dropped;
  } cases[] = {
      {"", {"/user", "u", "/pass", "p"}, ""},
      {"?a-b=1&c=2", {"/c", "2", "/httpPort", port, "/user", "u", "/pass", "p"}, "a-b"},
      {"?flag&empty=&amp;v=%20",
       {"/flag", "/empty", "/v", "%20", "/httpPort", port, "/user", "u", "/pass", "p"},
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Query);
    std::string name = PublishProgram();
    std::string path;
    ASSERT_TRUE(Download(Server->Url("/" + name + c.Query), true, path, "u", "p"));
    std::vector<std::string> args;
    ASSERT_TRUE(WaitForRecordedArgs(path, args));
    EXPECT_EQ(args, c.Args);
    if (!c.Dropped.empty()) {
      EXPECT_TRUE(LogHas("DownloadFile parameter dropped: " + c.Dropped));
    }
  }
}

TEST_F(DownloadNet, TheLogHoldsMasksNeverThePasswordOrCookies) {
  std::string name = PublishProgram();
  THttpBehaviour cookie;
  cookie.ExtraHeaders = {"Set-Cookie: sid=cookie-7e1d9c; Path=/"};
  Server->SetBehaviour("/" + name, cookie);
  std::string path;
  // The mnemo argument adds a quoted /mnemo pair after the credentials.
  ASSERT_TRUE(Download(Server->Url("/" + name), true, path, "op", "Pw-7e1d9c-secret", "Main"));
  std::vector<std::string> args;
  ASSERT_TRUE(WaitForRecordedArgs(path, args));
  EXPECT_EQ(args, (std::vector<std::string>{"/user", "op", "/pass", "Pw-7e1d9c-secret", "/mnemo",
                                            "Main"}));
  // The program gets the real password, but the log masks it and the Set-Cookie value with six
  // asterisks and keeps the status line.
  std::string log = LogText();
  EXPECT_NE(log.find("/user \"op\" /pass \"******\" /mnemo \"Main\""), std::string::npos);
  EXPECT_NE(log.find("Set-Cookie: ******"), std::string::npos);
  EXPECT_NE(log.find("DownloadFile HTTP_STATUS=200 HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ(log.find("Pw-7e1d9c-secret"), std::string::npos);
  EXPECT_EQ(log.find("cookie-7e1d9c"), std::string::npos);
}

// The wait after the start (from the "Старт" step to the return): 101
// rounds of 100 ms for a program that never takes its lock, and over as soon
// as it is taken.
TEST_F(DownloadNet, TheAnnouncementWaitEndsWithTheLockOrRunsItsTenSeconds) {
  struct {
    const char *Mode;
    bool Announces;
  } cases[] = {{"nolock", false}, {"", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Mode);
    std::string name = PublishProgram(c.Mode);
    std::string path;
    std::chrono::steady_clock::time_point started{};
    // The hook notes when code 4 arrives, so waited runs from the start step to the return.
    OnCall = [&](const TCall &call) {
      if (call.Code == 4)
        started = std::chrono::steady_clock::now();
    };
    ASSERT_TRUE(Download(Server->Url("/" + name), true, path));
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    OnCall = nullptr;
    ASSERT_TRUE(HasCode(4));
    std::vector<std::string> args;
    EXPECT_TRUE(WaitForRecordedArgs(path, args));
    EXPECT_EQ(LogHas("DownloadFile " + name + " did not announce itself"), !c.Announces);
    if (c.Announces) {
      EXPECT_LT(waited, 1.0);
    } else {
      // 101 rounds of 100 ms give at least 10.1 s. The upper bound of 13 s leaves room for a slow
      // machine.
      EXPECT_GE(waited, 10.0);
      EXPECT_LT(waited, 13.0);
    }
  }
}

TEST_F(DownloadNet, ProgramsWithoutAValidSignatureAreNotStarted) {
  TTestKey stranger = MakeEd25519Key();
  struct {
    const char *Case;
    // Each case spoils the signature setup in one way, and the download is expected to end without
    // a start.
    std::function<void(const std::string &)> Spoil;
  } cases[] = {
      {"unsigned", [this](const std::string &n) { fs::remove(Www + n + ".sig"); }},
      {"missing signature bytes",
       [this](const std::string &n) { WriteFileBytes(Www + n + ".sig", ""); }},
      {"tampered",
       [this](const std::string &n) {
         WriteFileBytes(Www + n, ReadFileBytes(Www + n) + "tampered");
         SetFileTime(Www + n, ServerFileTime);
       }},
      {"wrong key", [&](const std::string &n) { Sign(n, stranger.get()); }},
      {"no trusted key", [this](const std::string &) { fs::remove_all(KeysFolder); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    std::string name = PublishProgram();
    c.Spoil(name);
    std::string path;
    Calls.clear();
    // The call returns true even when the start is refused; the refusal shows only in the recorded
    // calls.
    EXPECT_TRUE(Download(Server->Url("/" + name + "?a=1"), true, path, "u", "p"));
    bool refused = false;
    for (const TCall &call : Calls)
      refused |= call.Code == 3 && call.Text.rfind(path + " - ", 0) == 0 && call.Done == 0;
    EXPECT_TRUE(refused) << (Calls.empty() ? TCall{} : Calls.back());
    EXPECT_FALSE(HasCode(4));
    EXPECT_TRUE(NotStartedWithin(path, 300));
    EXPECT_FALSE(fs::exists(path)); // the unverified download never entered the cache
    EXPECT_TRUE(PartialFiles().empty());
    // Puts back the trusted key, which the last case removed, before the next case.
    fs::create_directories(KeysFolder);
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), KeysFolder + "/test.pem"));
  }
}

TEST_F(DownloadNet, ACachedProgramIsCheckedAgainBeforeEveryStart) {
  std::string name = PublishProgram();
  std::string url = Server->Url("/" + name), path;
  ASSERT_TRUE(Download(url, true, path));
  std::vector<std::string> args;
  ASSERT_TRUE(WaitForRecordedArgs(path, args));
  uint32_t running = FindProcess(path);
  ASSERT_NE(running, 0u);
  fs::remove(path + ".argv");

  TTestKey stranger = MakeEd25519Key();
  // The program on the server is unchanged but its .sig now comes from a stranger. No GET for the
  // program follows, while the .sig is fetched again and fails.
  Sign(name, stranger.get());
  Server->ClearRequests();
  Calls.clear();
  EXPECT_TRUE(Download(url, true, path));
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 0); // the cached copy is current
  EXPECT_EQ(Server->CountRequests("GET", "/" + name + ".sig"), 1);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].Code, 3);
  EXPECT_EQ(Calls[1].Text, path + " - the signature does not match any trusted key");
  EXPECT_EQ(FindProcess(path), running); // refused before the running copy was ended
  EXPECT_FALSE(fs::exists(path + ".argv"));
  EXPECT_TRUE(fs::exists(path));
}

// ------------------------------------------------------ servers refusing HEAD

// A server that answers HEAD with 405 or 501, or not at all, still serves
// both downloads: the GET's own status, length and Last-Modified decide, and
// a current copy is kept without taking the body.
TEST_F(DownloadNet, AServerThatRefusesHeadIsDecidedByTheGet) {
  struct TRefusal {
    const char *What;
    int HeadStatus;
    bool HangUp;
  } const refusals[] = {{"405", 405, false}, {"501", 501, false}, {"no answer", 0, true}};
  for (const TRefusal &r : refusals) {
    // any switches between DownloadAnyFile and DownloadFile for the same steps.
    for (const bool any : {false, true}) {
      SCOPED_TRACE(std::string(r.What) + (any ? " DownloadAnyFile" : " DownloadFile"));
      Calls.clear();
      std::string name = PublishFile(UniqueProgramName("nohead", ".txt"), Bytes(6000, 20));
      THttpBehaviour how;
      how.HeadStatus = r.HeadStatus;
      how.HeadHangUp = r.HangUp;
      Server->SetBehaviour("/" + name, how);
      std::string url = Server->Url("/" + name), path;
      auto fetch = [&] {
        return any ? DownloadAnyFile(url, path, "Pictures", false, 0) : Download(url, false, path);
      };
      ASSERT_TRUE(fetch());
      EXPECT_EQ(ReadFileBytes(path), Bytes(6000, 20));
      EXPECT_EQ(Server->CountRequests("HEAD", "/" + name), 1);
      EXPECT_EQ(Server->CountRequests("GET", "/" + name), 1);
      const TStamp first = StampOf(path);

      // Current by the GET's headers: the cached copy stays as it is.
      ASSERT_TRUE(fetch());
      // The second GET is sent, but the cached file keeps its mtime and inode.
      EXPECT_EQ(Server->CountRequests("GET", "/" + name), 2);
      EXPECT_EQ(StampOf(path), first);
      EXPECT_TRUE(PartialFiles().empty());

      // Another length on the server: fetched again.
      PublishFile(name, Bytes(6100, 21));
      ASSERT_TRUE(fetch());
      EXPECT_EQ(ReadFileBytes(path), Bytes(6100, 21));

      // The GET's error status is the answer.
      how.Status = 404;
      Server->SetBehaviour("/" + name, how);
      Calls.clear();
      EXPECT_FALSE(fetch());
      EXPECT_EQ(ReadFileBytes(path), Bytes(6100, 21));
      // Only DownloadFile reports through Calls; DownloadAnyFile takes no callback here.
      if (!any) {
        ASSERT_FALSE(Calls.empty());
        EXPECT_EQ(Calls.back(), (TCall{3, "Завантаження: помилка 404", 404, 0}));
      }
    }
  }
}

// ------------------------------------------------------------------ over TLS

// A download over https from a loopback server whose certificate is made
// here: trusted through SSL_CERT_FILE it downloads and is then current;
// without that trust the certificate is refused and nothing is written.
TEST_F(DownloadNet, ADownloadOverTlsChecksTheServersCertificate) {
  const std::string keys = MakeTempDir("tls");
  const std::string cert = keys + "cert.pem", key = keys + "key.pem";
  // A one-day self-signed EC certificate for the loopback IP, with a matching IP subjectAltName,
  // so host checks pass once it is trusted.
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                              "-nodes -days 1 -subj /CN=127.0.0.1 -addext "
                              "subjectAltName=IP:127.0.0.1 -keyout '" +
                              key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "no openssl tool";
  std::string name = PublishFile(UniqueProgramName("tls", ".txt"), Bytes(50000, 30));
  TPythonHttpServer tls(Www, cert, key);
  ASSERT_TRUE(tls.Running());
  const std::string url = tls.Url("/" + name);
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  // SSL_CERT_FILE as given (nil: unset) for the scope.
  struct TTrust {
    bool Had;
    std::string Saved;
    explicit TTrust(const char *file) : Had(getenv("SSL_CERT_FILE") != nullptr) {
      if (Had)
        Saved = getenv("SSL_CERT_FILE");
      if (file)
        setenv("SSL_CERT_FILE", file, 1);
      else
        unsetenv("SSL_CERT_FILE");
    }
    ~TTrust() {
      if (Had)
        setenv("SSL_CERT_FILE", Saved.c_str(), 1);
      else
        unsetenv("SSL_CERT_FILE");
    }
  };
  std::string path;
  {
    TTrust trust(nullptr); // the system's store does not know this certificate
    EXPECT_FALSE(Download(url, false, path));
    EXPECT_FALSE(fs::exists(ProgramCachePath("/" + name)));
  }
  TTrust trust(cert.c_str());
  ASSERT_TRUE(Download(url, false, path));
  EXPECT_EQ(ReadFileBytes(path), Bytes(50000, 30));
  const TStamp first = StampOf(path);
  ASSERT_TRUE(Download(url, false, path));
  // The unchanged stamp shows the copy is current over TLS too.
  EXPECT_EQ(StampOf(path), first);
  std::string any;
  // DownloadAnyFile goes through the same certificate check and fetches its own copy.
  ASSERT_TRUE(DownloadAnyFile(url, any, "Pictures", false, 0));
  EXPECT_EQ(ReadFileBytes(any), Bytes(50000, 30));
}

// ------------------------------------------------------------- DownloadAnyFile

TEST_F(DownloadNet, DownloadAnyFileFetchesIntoTheDataFolderWhenTheServersCopyDiffers) {
  std::string dir = UniqueProgramName("img", "");
  std::string name = PublishFile(dir + "/a.png", Bytes(5000, 10));
  std::string url = Server->Url("/" + name), path;
  // DownloadAnyFile stores under the named data subfolder and sends that name as User-Agent. With
  // the flag false only the file name is kept.
  ASSERT_TRUE(DownloadAnyFile(url, path, "Pictures", false, 0));
  EXPECT_EQ(path, GetScadaDataDir() + "Pictures/a.png");
  EXPECT_EQ(ReadFileBytes(path), Bytes(5000, 10));
  std::vector<THttpRequestRecord> requests = Server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("User-Agent"), "Pictures");
  EXPECT_TRUE(LogHas("DownloadAnyFile url=" + url + " path=" + path));

  CheckResTime = false; // not consulted here
  ASSERT_TRUE(DownloadAnyFile(url, path, "Pictures", false, 0));
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 1);

  // With the flag true, the folder keeps the whole URL path below Pictures.
  ASSERT_TRUE(DownloadAnyFile(url, path, "Pictures", true, 0));
  EXPECT_EQ(path, GetScadaDataDir() + "Pictures/" + name);
  EXPECT_EQ(ReadFileBytes(path), Bytes(5000, 10));

  THttpBehaviour missing;
  missing.Status = 404;
  Server->SetBehaviour("/" + name, missing);
  EXPECT_FALSE(DownloadAnyFile(url, path, "Pictures", false, 0));
  EXPECT_TRUE(LogHas("DownloadAnyFile error"));

  // 8000 bytes are published but only 3000 sent, so the 5000-byte copy at Pictures/a.png stays.
  PublishFile(name, Bytes(8000, 11));
  THttpBehaviour cut;
  cut.SendOnly = 3000;
  Server->SetBehaviour("/" + name, cut);
  EXPECT_FALSE(DownloadAnyFile(url, path, "Pictures", false, 0));
  EXPECT_EQ(ReadFileBytes(path), Bytes(5000, 10)); // the old copy stays

  THttpBehaviour noLength;
  noLength.NoContentLength = true;
  Server->SetBehaviour("/" + name, noLength);
  Server->ClearRequests();
  ASSERT_TRUE(DownloadAnyFile(url, path, "Pictures", false, 0));
  ASSERT_TRUE(DownloadAnyFile(url, path, "Pictures", false, 0));
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 2); // never current without a length
  EXPECT_EQ(ReadFileBytes(path), Bytes(8000, 11));
}

// A worker downloads while another thread sets the cancel flag: the trickled
// transfer stops, the old copy stays and no partial file is left.
TEST_F(DownloadNet, DownloadAnyFileInAWorkerStopsWhenAnotherThreadCancels) {
  std::string dir = UniqueProgramName("snd", "");
  std::string name = PublishFile(dir + "/slow.wav", Bytes(200000, 12));
  THttpBehaviour slow;
  slow.TrickleBytes = 100;
  slow.TrickleDelayMs = 20; // about 40 s for the whole body
  Server->SetBehaviour("/" + name, slow);
  std::atomic<bool> cancel{false};
  std::atomic<int> result{-1};
  std::string path;
  std::thread worker([&] {
    // The last argument is the cancel flag the worker reads while the body trickles in.
    result = DownloadAnyFile(Server->Url("/" + name), path, "Sound", true, 0, &cancel) ? 1 : 0;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s for the GET to reach the server, then 100 ms more so part of the body is in
  // flight before the cancel.
  while (Server->CountRequests("GET", "/" + name) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel = true;
  worker.join();
  EXPECT_EQ(result.load(), 0);
  // A single GET: the cancel is not followed by a retry.
  EXPECT_EQ(Server->CountRequests("GET", "/" + name), 1);
  EXPECT_FALSE(fs::exists(path));
  std::error_code ec;
  // No leftover part file may remain in the target folder.
  for (const auto &e : fs::directory_iterator(fs::path(path).parent_path(), ec))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

} // namespace
