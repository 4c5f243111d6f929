// Program links: which links are programs, the arguments a started program
// gets (recorded by the program itself), and the progress display against a
// real gauge and a recording taskbar backend.
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "Recorder.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "launcher/LauncherGauge.h"
#include "launcher/ProgramStart.h"
#include "launcher/TaskProgressBar.h"
#include "net/HWUtilsDownload.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace scada_test;

// ------------------------------------------------------------ link detection

TEST(ProgramLink, PathEndingInExeInAnyCaseIsAProgram) {
  // Only the URL path decides: it must end in `.exe` in any case, ignoring query and fragment.
  // `FileName` is the last path segment, empty for a bare host. A percent-encoded dot is not
  // decoded, so `a%2Eexe` is no program.
  struct {
    const char *Url;
    bool Program;
    const char *FileName;
  } cases[] = {
      {"http://h/A.EXE", true, "A.EXE"},
      {"http://h/d/a.exe?cfg=Line1", true, "a.exe"},
      {"http://h:8080/a.Exe?x=1.html", true, "a.Exe"},
      {"http://h/a.exe#top", true, "a.exe"},
      {"http://h/a.exe.html", false, "a.exe.html"},
      {"http://h/page?file=a.exe", false, "page"},
      {"http://h/exe", false, "exe"},
      {"http://h.exe", false, ""},
      {"http://h/a%2Eexe", false, "a%2Eexe"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsProgramLink(c.Url), c.Program) << c.Url;
    EXPECT_EQ(LinkFileName(c.Url), c.FileName) << c.Url;
  }
}

// The base name must match with its case, while the `.exe` extension may be in any case.
TEST(ProgramLink, OwnProgramIsMatchedByExactNameWithoutExe) {
  EXPECT_TRUE(IsOwnProgramLink("http://h/bin/Torvasso.exe?a=1", "Torvasso"));
  EXPECT_TRUE(IsOwnProgramLink("http://h/Torvasso.EXE", "Torvasso"));
  EXPECT_FALSE(IsOwnProgramLink("http://h/torvasso.exe", "Torvasso"));
  EXPECT_FALSE(IsOwnProgramLink("http://h/Torvasso.exe.html", "Torvasso"));
  EXPECT_FALSE(IsOwnProgramLink("http://h/Torvasso2.exe", "Torvasso"));
}

// --------------------------------------------------------- progress display

namespace {

// One gauge change: its colour and value, and how many passes had been made before it.
struct TStep {
  TColor Color;
  double Value;
  int Pass;
};

// A real gauge whose changes and passes are recorded; passes do not sleep.
struct TRecordingView {
  TLauncherGauge Gauge;
  // `Task` owns the backend through its `unique_ptr`; this raw pointer is only kept to read
  // `Calls`. Declaration order matters because `Backend` and `Window` must exist before `Task` is
  // built from them.
  TRecordingTaskbarBackend *Backend = new TRecordingTaskbarBackend;
  QWidget Window;
  TTaskProgressBar Task{&Window, std::unique_ptr<ITaskbarBackend>(Backend)};
  TProgressView View;
  std::vector<TStep> Steps;
  std::vector<int> Sleeps;
  TRecordingView() {
    View.Gauge = &Gauge;
    View.Task = &Task;
    // Passes record the requested milliseconds instead of sleeping, so the error flash's 1501
    // passes run instantly.
    View.Pass = [this](int ms) { Sleeps.push_back(ms); };
    View.Changed = [this] {
      Steps.push_back({Gauge.ForeColor(), Gauge.Value(), static_cast<int>(Sleeps.size())});
    };
    // Clears calls made while the bar was built, so tests see only calls from their own steps.
    Backend->Calls.clear();
  }
};

} // namespace

// Each row starts from colour 0x123456 and value 33, so a row that keeps them shows no change.
// Code 2 gives the percentage 50/200 → 25, or 0 when the total is 0. Code 3 makes 1501 passes of 3
// ms and ends at value 0. An unknown code sets only the text.
TEST(DownloadProgress, EveryCodeSetsTextColourValueAndPasses) {
  struct {
    uint8_t Code;
    int32_t Done, Total;
    TColor Color; // expected colour after the step
    double Value;
    int Passes, SleepMs;
  } cases[] = {
      {0, 0, 0, GaugeClosingColor, 100, 21, 0},
      {1, 0, 0, GaugeTerminatingColor, 100, 101, 2},
      {2, 50, 200, GaugeNormalColor, 25, 11, 0},
      {2, 7, 0, GaugeNormalColor, 0, 11, 0},
      {3, 404, 0, GaugeNormalColor, 0, 1501, 3},
      {4, 0, 0, GaugeStartingColor, 100, 51, 1},
      {5, 0, 0, 0x123456, 0, 101, 1}, // keeps the colour
      {9, 0, 0, 0x123456, 33, 0, 0},  // unknown: only the text
  };
  for (const auto &c : cases) {
    TRecordingView r;
    r.Gauge.SetForeColor(0x123456);
    r.Gauge.SetValue(33);
    ShowDownloadProgress(r.View, c.Code, "Крок <1>", c.Done, c.Total);
    SCOPED_TRACE(int(c.Code));
    EXPECT_EQ(r.Gauge.TextFormat(), PlainTextToFormat("Крок <1>"));
    EXPECT_EQ(r.Gauge.ForeColor(), c.Color);
    EXPECT_DOUBLE_EQ(r.Gauge.Value(), c.Value);
    EXPECT_EQ(static_cast<int>(r.Sleeps.size()), c.Passes);
    for (int ms : r.Sleeps)
      EXPECT_EQ(ms, c.SleepMs);
  }
}

// A position is done*100/total rounded half to even: 12.5 → 12, 37.5 → 38, 62.5 → 62. A total of 0
// gives 0.
TEST(DownloadProgress, TaskbarPositionHalvesToEven) {
  EXPECT_EQ(TaskbarPosition(1, 8), 12); // 12.5
  EXPECT_EQ(TaskbarPosition(3, 8), 38); // 37.5
  EXPECT_EQ(TaskbarPosition(5, 8), 62); // 62.5
  EXPECT_EQ(TaskbarPosition(1, 3), 33);
  EXPECT_EQ(TaskbarPosition(5, 0), 0);
  TRecordingView r;
  ShowDownloadProgress(r.View, 2, "x", 3, 8);
  ASSERT_EQ(r.Backend->Calls.size(), 1u);
  EXPECT_FALSE(r.Backend->Calls[0].IsState);
  EXPECT_EQ(r.Backend->Calls[0].Position, 38u);
  EXPECT_EQ(r.Backend->Calls[0].Max, 100u);
  // Only code 2 reports a position to the taskbar; these codes make no taskbar call at all.
  for (uint8_t code : {0, 1, 4, 5, 7}) {
    r.Backend->Calls.clear();
    ShowDownloadProgress(r.View, code, "x", 3, 8);
    EXPECT_TRUE(r.Backend->Calls.empty()) << int(code);
  }
}

TEST(DownloadProgress, ErrorFlashesRedInEveryThirdHundredPasses) {
  // Red when pass mod 300 falls in 200..299: 1100 mod 300 = 200 is red, and 1500 mod 300 = 0 is
  // normal.
  for (int pass : {0, 199, 300, 499, 600, 1500})
    EXPECT_EQ(ErrorFlashColor(pass), GaugeNormalColor) << pass;
  for (int pass : {200, 299, 500, 1100, 1499})
    EXPECT_EQ(ErrorFlashColor(pass), GaugeErrorColor) << pass;

  TRecordingView r;
  ShowDownloadProgress(r.View, 3, "Завантаження: помилка 404", 404, 0);
  // 100 at once, red from pass 200 to 299 and so on, 0 and normal at the end.
  ASSERT_GE(r.Steps.size(), 3u);
  EXPECT_DOUBLE_EQ(r.Steps.front().Value, 100);
  std::vector<std::pair<TColor, int>> changes;
  // The first step (value 100) and the last (value 0) are left out, so only the flash changes are
  // compared.
  for (size_t i = 1; i + 1 < r.Steps.size(); ++i)
    changes.push_back({r.Steps[i].Color, r.Steps[i].Pass});
  std::vector<std::pair<TColor, int>> expected;
  for (int start : {200, 500, 800, 1100, 1400}) {
    expected.push_back({GaugeErrorColor, start});
    expected.push_back({GaugeNormalColor, start + 100});
  }
  EXPECT_EQ(changes, expected);
  EXPECT_DOUBLE_EQ(r.Steps.back().Value, 0);
  EXPECT_EQ(r.Steps.back().Color, GaugeNormalColor);
  // The taskbar gets position 100 once, then the error state.
  ASSERT_EQ(r.Backend->Calls.size(), 2u);
  EXPECT_EQ(r.Backend->Calls[0].Position, 100u);
  EXPECT_TRUE(r.Backend->Calls[1].IsState);
  EXPECT_EQ(r.Backend->Calls[1].State, TBS_Error);
}

// ---------------------------------------------------- started program's args

namespace {

// Each test publishes the recorder program under a unique name, signed by a fresh key whose public
// half is placed among the trusted keys. `Cache` is where the started copy lands.
class ProgramStartArgs : public ::testing::Test {
protected:
  // Clears the proxy variables once, so requests to the loopback server do not go through a proxy
  // from the environment.
  static void SetUpTestSuite() { ClearProxyVariables(); }
  void SetUp() override {
    Www = MakeTempDir("www");
    Server = std::make_unique<THttpTestServer>(Www);
    std::string keys = SettingsFolder + "TrustedKeys";
    fs::create_directories(keys);
    Key = MakeEd25519Key();
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), keys + "/test.pem"));
    Name = UniqueProgramName("ps", ".EXE");
    CopyRecorderTo(Www + Name);
    WriteFileBytes(Www + Name + ".sig", SignBytes(Key.get(), ReadFileBytes(Www + Name)));
    Cache = ProgramCachePath("/" + Name);
  }
  void TearDown() override {
    // Ends any copy still running from the cache and removes its announcement file, so the next
    // test's start does not find an old lock.
    EndProgramCopies(Cache);
    unlink(NamedSemaphoreFile(AnnouncementName(Name)).c_str());
    Server.reset();
  }
  std::vector<std::string> Start(const std::string &query, const std::string &user,
                                 const std::string &pass) {
    // The old argument record is removed so the wait below reads only this start's arguments.
    fs::remove(Cache + ".argv");
    QWidget window;
    auto *rec = new TRecordingTaskbarBackend;
    TTaskProgressBar task(&window, std::unique_ptr<ITaskbarBackend>(rec));
    rec->Calls.clear();
    EXPECT_TRUE(StartProgramLink(Server->Url("/" + Name) + query, user, pass, &task));
    // Normal progress from the start, none at the end.
    EXPECT_TRUE(!rec->Calls.empty() && rec->Calls.front().IsState &&
                rec->Calls.front().State == TBS_Normal);
    EXPECT_TRUE(rec->Calls.back().IsState && rec->Calls.back().State == TBS_None);
    std::vector<std::string> args;
    EXPECT_TRUE(WaitForRecordedArgs(Cache, args));
    return args;
  }
  std::string Www, Name, Cache;
  std::unique_ptr<THttpTestServer> Server;
  TTestKey Key;
};

} // namespace

// `&amp;` counts as a separator, a key without a value becomes a lone switch, and a value may
// contain `=`. `/httpPort` comes only with a query. An empty user or password drops its switch.
// Keys holding anything but letters, digits and `_` are dropped.
TEST_F(ProgramStartArgs, QueryBecomesSwitchesInTheFixedForm) {
  using V = std::vector<std::string>;
  const std::string port = std::to_string(Server->Port());
  struct {
    std::string Query, User, Pass;
    V Expected;
  } cases[] = {
      {"?a=1&amp;b=2&c",
       "ivan",
       "s3cr\"et",
       {"/a", "1", "/b", "2", "/c", "/httpPort", port, "/user", "ivan", "/pass", "s3cr\"et"}},
      {"?k=x=y", "ivan", "pw", {"/k", "x=y", "/httpPort", port, "/user", "ivan", "/pass", "pw"}},
      {"", "ivan", "pw", {"/user", "ivan", "/pass", "pw"}},
      {"?cfg=Line1", "", "pw", {"/cfg", "Line1", "/httpPort", port, "/pass", "pw"}},
      {"?cfg=Line1", "ivan", "", {"/cfg", "Line1", "/httpPort", port, "/user", "ivan"}},
      {"?a%20b=1&x-y=2&-user=me&ok=3",
       "",
       "",
       {"/ok", "3", "/httpPort", port}}, // only keys of letters, digits and "_"
  };
  for (const auto &c : cases)
    EXPECT_EQ(Start(c.Query, c.User, c.Pass), c.Expected) << c.Query;
  // The user name is logged, but neither password appears in the log.
  std::string log = ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("/user \"ivan\""), std::string::npos);
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
  EXPECT_EQ(log.find("\"pw\""), std::string::npos);
}

TEST_F(ProgramStartArgs, OwnProgramLinkIsIgnoredWithoutARequest) {
  std::string own = OwnProgramName();
  QWidget window;
  auto *rec = new TRecordingTaskbarBackend;
  TTaskProgressBar task(&window, std::unique_ptr<ITaskbarBackend>(rec));
  EXPECT_FALSE(StartProgramLink(Server->Url("/" + own + ".exe?a=1"), "u", "p", &task));
  EXPECT_TRUE(Server->Requests().empty());
  // A refused own-program link leaves the taskbar without any progress state.
  EXPECT_EQ(task.State(), TBS_None);
}
