// The launcher end to end: the Torvasso executable copied into a temporary
// folder with its own HOME and XDG tree, a cached plant list whose two
// servers are loopback portals, under an X display (xvfb-run).
#include "HttpTestServer.h"
#include "ProcessTree.h"
#include "TestEnv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// True as soon as any line holds part anywhere in it; an empty list gives false.
bool Contains(const std::vector<std::string> &lines, const std::string &part) {
  for (const std::string &l : lines)
    if (l.find(part) != std::string::npos)
      return true;
  return false;
}

// Polls done every 100 ms until ms milliseconds have passed, then asks once more, so a condition
// met during the last sleep still counts; with ms of 0 it is a single check.
bool WaitFor(const std::function<bool()> &done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// One installation: the program in <root>bin/, a home of its own.
struct TInstall {
  std::string Root, Exe, Home;
  // Each install gets its own temporary root, so two installs in one test are different folders;
  // the executable is copied from TORVASSO_EXE and given owner rights so it can run, and the data
  // folders are made here so Configure can write into them.
  explicit TInstall(const std::string &hint) {
    Root = scada_test::MakeTempDir(hint);
    fs::create_directories(Root + "bin");
    Exe = Root + "bin/Torvasso";
    fs::copy_file(TORVASSO_EXE, Exe);
    fs::permissions(Exe, fs::perms::owner_all);
    Home = Root + "home/";
    fs::create_directories(Home + ".local/share/Scada/Torvasso");
    fs::create_directories(Home + ".local/share/Scada/ProgramCache");
    fs::create_directories(Home + "run");
    // Qt expects the folder named by XDG_RUNTIME_DIR to be open to its owner only.
    fs::permissions(Home + "run", fs::perms::owner_all);
  }
  // Reads the launcher's log from its data folder under this home; the tests search it for the
  // addresses it tried.
  std::string Log() const {
    return scada_test::ReadFileBytes(Home + ".local/share/Scada/Torvasso/Torvasso.log");
  }
  // Writes a cached plant list whose lines end in CRLF and nest by tab depth: plant P with servers
  // S1 on port1 and S2 on port2, both on 127.0.0.1. The ini then picks P.S1 and sets
  // AutoSelectServer to autoSelect.
  void Configure(int port1, int port2, int autoSelect) {
    scada_test::WriteFileBytes(
        Home + ".local/share/Scada/ProgramCache/GlobalFactory.php",
        "ActiveFactory=P\r\nActiveServer=S1\r\nVersion=01.01.2035 00:00:00\r\nP\r\n"
        "\tcaption=Plant\r\n\tInternetIPfix=0\r\n\t\tS1\r\n\t\t\tip_pc=127.0.0.1\r\n"
        "\t\t\tport_http=" +
            std::to_string(port1) +
            "\r\n\t\tS2\r\n\t\t\tip_pc=127.0.0.1\r\n"
            "\t\t\tport_http=" +
            std::to_string(port2) + "\r\n");
    scada_test::WriteFileBytes(Home + ".local/share/Scada/Torvasso/Torvasso.ini",
                               "[Torvasso]\r\nRemoteAddr=1\r\nCurrentServer=P.S1\r\n"
                               "AutoSelectServer=" +
                                   std::to_string(autoSelect) + "\r\n");
  }
  // HOME and every XDG folder point into this install, so the program finds the files Configure
  // wrote and nothing of the user's. The engine runs without sandbox or GPU and without background
  // or update traffic, so the test servers see only the launcher's own requests.
  std::unique_ptr<QProcess> Start() const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(Home));
    env.insert("XDG_DATA_HOME", QString::fromStdString(Home + ".local/share"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(Home + ".config"));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(Home + ".cache"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(Home + "run"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking "
                                             "--disable-component-update --no-first-run");
    p->setProcessEnvironment(env);
    // The child's stderr goes straight to the test's output.
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QString::fromStdString(Exe), {});
    p->waitForStarted(5000);
    return p;
  }
};

// Does nothing on a stopped process; otherwise sends SIGTERM, waits up to 10 s, then kills and
// waits up to 3 s more.
void Terminate(QProcess &p) {
  if (p.state() == QProcess::NotRunning)
    return;
  p.terminate();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(3000);
  }
}

class LauncherEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    // Proxy variables are cleared so requests to the loopback servers go to them directly.
    scada_test::ClearProxyVariables();
    Site = scada_test::MakeTempDir("site");
    scada_test::WriteFileBytes(Site + "index.html", "<html><body>portal</body></html>");
  }
  std::string Site;
};

} // namespace

TEST_F(LauncherEndToEnd, FirstServerGetsMarkedRequestAndSigtermEndsCleanly) {
  scada_test::TPythonHttpServer s1(Site), s2(Site);
  ASSERT_TRUE(s1.Running() && s2.Running());
  TInstall inst("e2e1");
  inst.Configure(s1.Port(), s2.Port(), 1);
  auto p = inst.Start();
  EXPECT_TRUE(WaitFor(
      [&] { return Contains(s1.RequestLines(), "GET /?Torvasso=2.1&RemoteAddr=0"); }, 60000));
  // Checked right after S1's request was seen: S2 must have had none by then.
  EXPECT_FALSE(Contains(s2.RequestLines(), "GET /"));
  ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
  ASSERT_TRUE(p->waitForFinished(15000));
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 0);
}

TEST_F(LauncherEndToEnd, RefusedFirstServerFailsOverOnlyWhenSwitchedOn) {
  // A fresh install and server for each setting; with failover off, 8 s is waited, since no
  // request at all is expected.
  for (int autoSelect : {1, 0}) {
    scada_test::TPythonHttpServer s2(Site);
    // Nothing listens on this port, so connecting to S1 is refused.
    int closedPort = scada_test::PickFreePort();
    TInstall inst("e2e2");
    inst.Configure(closedPort, s2.Port(), autoSelect);
    auto p = inst.Start();
    bool reached =
        WaitFor([&] { return Contains(s2.RequestLines(), "GET /?Torvasso=2.1&RemoteAddr=0"); },
                autoSelect ? 60000 : 8000);
    EXPECT_EQ(reached, autoSelect == 1) << "AutoSelectServer " << autoSelect;
    Terminate(*p);
  }
}

TEST_F(LauncherEndToEnd, SecondCopyClosesFirstFromSameFolderOnly) {
  scada_test::TPythonHttpServer s1(Site), s2(Site);
  TInstall a("e2e3a"), b("e2e3b");
  a.Configure(s1.Port(), s2.Port(), 1);
  b.Configure(s1.Port(), s2.Port(), 1);
  auto first = a.Start();
  ASSERT_TRUE(WaitFor([&] { return Contains(s1.RequestLines(), "GET /?Torvasso"); }, 60000));
  auto other = b.Start(); // another folder: another program
  // Gives the copy from the other folder time to start and act before the first is checked.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(first->state(), QProcess::Running);
  // A second start from folder a must make the first copy end, with exit code 0.
  auto second = a.Start();
  EXPECT_TRUE(first->waitForFinished(20000));
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_EQ(other->state(), QProcess::Running);
  Terminate(*second);
  Terminate(*other);
}

// No server of the plant answers: after trying both, the launcher shows why
// and waits for its refresh, using next to no processor time meanwhile (its
// browser processes included).
TEST_F(LauncherEndToEnd, NoReachableServerLeavesTheLauncherIdle) {
  int port1 = scada_test::PickFreePort(), port2 = scada_test::PickFreePort();
  TInstall inst("e2e4");
  inst.Configure(port1, port2, 1);
  auto p = inst.Start();
  // The log marks each server it tried with its address followed by " - "; both must appear before
  // the idle window.
  const std::string a1 = "127.0.0.1:" + std::to_string(port1) + " - ";
  const std::string a2 = "127.0.0.1:" + std::to_string(port2) + " - ";
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string log = inst.Log();
        return log.find(a1) != std::string::npos && log.find(a2) != std::string::npos;
      },
      60000))
      << inst.Log();
  std::this_thread::sleep_for(std::chrono::seconds(1)); // the page settles
  // Counts occurrences of part, overlapping ones included, since the search resumes one character
  // after each find.
  auto count = [](const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  std::string before = inst.Log();
  int pid = static_cast<int>(p->processId());
  // CPU seconds of the launcher and its child processes, taken before and after a 4 s window.
  double cpu0 = scada_test::ProcessTreeCpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  double cpu = scada_test::ProcessTreeCpuSeconds(pid) - cpu0;
  std::string after = inst.Log();
  // Busy failover took about 2.7 cores, 10 s in these 4 s.
  EXPECT_LT(cpu, 0.8);
  // Equal counts mean neither server was tried again during the window.
  EXPECT_EQ(count(after, a1) + count(after, a2), count(before, a1) + count(before, a2));
  EXPECT_EQ(p->state(), QProcess::Running);
  Terminate(*p);
}
