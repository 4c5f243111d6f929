// The launcher's loopback portal links ScadaRuntime itself, signed, as
// "SCADARUNTIME.EXE?cfg=<name>" on a second loopback server: a click fetches
// and starts it over the project of that name beside the cached program, and
// the launcher's wait ends once the program holds its announcement lock. The
// program gets the launcher's credentials and keeps the password out of its
// command line.
#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "WebEngineEnv.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#if defined(SCADA_RUNTIME_EXE) && defined(SCADA_DEMO_HRD)

namespace fs = std::filesystem;
using namespace scada_test;

namespace {

const bool gEngineEnvironment = PrepareWebEngineEnvironment(true);

const char *const Program = "SCADARUNTIME.EXE";
const char *const Announcement = "Global\\Semaphore_SCADARUNTIME_";

class ScadaRuntimeLink : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    ClearProxyVariables();
    setenv("SCADA_NO_ERROR_BOX", "1", 1);
    Www = MakeTempDir("files");
    Files = std::make_unique<THttpTestServer>(Www);
    std::string keys = SettingsFolder + "TrustedKeys";
    fs::create_directories(keys);
    Key = MakeEd25519Key();
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), keys + "/portal.pem"));
    WriteFileBytes(Www + Program, ReadFileBytes(SCADA_RUNTIME_EXE));
    WriteFileBytes(Www + Program + ".sig", SignBytes(Key.get(), ReadFileBytes(Www + Program)));
    Cache = ProgramCachePath(std::string("/") + Program);
    fs::create_directories(fs::path(Cache).parent_path());
    // The project of the link's name, in the cached program's folder.
    Name = "PortalRun_" + std::to_string(getpid());
    WriteFileBytes(ExtractFilePath(Cache) + Name + ".hrd", ReadFileBytes(SCADA_DEMO_HRD));

    Site = MakeTempDir("portal");
    const std::string link = Files->Url(std::string("/") + Program) + "?cfg=" + Name;
    WriteFileBytes(Site + "index.html", "<html><body><a id='l' href='" + link +
                                            "'>ScadaRuntime</a></body></html>");
    Portal = std::make_unique<TPythonHttpServer>(Site);
    ASSERT_TRUE(Portal->Running());
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    LauncherIni->WriteString(LauncherSection, "RedefineIP",
                             "127.0.0.1:" + std::to_string(Portal->Port()) + "/index.html");
    LauncherIni->WriteString(LauncherSection, "user", "oper");
    CheckResTime = true;
  }
  void TearDown() override {
    delete Main;
    Main = nullptr;
    for (int pid; !Cache.empty() && (pid = ProcFindOther(Cache)) != 0;) {
      TProcHandle p;
      std::string error;
      if (!p.Open(pid, error))
        break;
      p.Signal(SIGKILL, error);
      p.WaitExit(5000);
    }
    unlink(NamedSemaphoreFile(Announcement).c_str());
  }
  void Open() {
    Main = CreateForm<TMainForm>();
    Main->SetPassword("Portal-pw-5");
    Main->resize(900, 600);
    Main->show();
    ASSERT_TRUE(WaitProcessingMessages(
        [&] {
          for (const std::string &l : Portal->RequestLines())
            if (l.rfind("GET /index.html?", 0) == 0)
              return !Main->Browser()->Busy();
          return false;
        },
        40000));
    SleepProcessingMessages(300);
    Main->Timer2.stop();
  }
  QWebEngineView *View() { return qobject_cast<QWebEngineView *>(Main->Browser()->Widget()); }

  std::string Www, Site, Cache, Name;
  std::unique_ptr<THttpTestServer> Files;
  std::unique_ptr<TPythonHttpServer> Portal;
  TTestKey Key;
  TMainForm *Main = nullptr;
};

} // namespace

TEST_F(ScadaRuntimeLink, AClickStartsTheProgramAndTheLauncherReturnsOnceItHoldsItsLock) {
  ASSERT_NO_FATAL_FAILURE(Open());
  View()->page()->runJavaScript("document.getElementById('l').click()");
  ASSERT_TRUE(WaitProcessingMessages([&] { return Main->LinkInProgress(); }, 10000));
  ASSERT_TRUE(WaitProcessingMessages([&] { return !Main->LinkInProgress(); }, 60000));
  const std::string log = ReadFileBytes(GetLogFileName());
  EXPECT_EQ(log.find(std::string(Program) + " did not announce itself"), std::string::npos);
  EXPECT_EQ(log.find("Portal-pw-5"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Cache), ReadFileBytes(SCADA_RUNTIME_EXE));

  // The started program runs the project of the link's name and holds its locks.
  const int pid = ProcFindOther(Cache);
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(NamedSemaphoreExists(Announcement));
  EXPECT_TRUE(NamedSemaphoreExists("Global\\Semaphore_SCADARUNTIME_run_" + Name + ".hrd"));
  const std::string cmdline = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(cmdline.find(Name), std::string::npos);
  EXPECT_NE(cmdline.find("oper"), std::string::npos);
  EXPECT_EQ(cmdline.find("Portal-pw-5"), std::string::npos);

  TProcHandle p;
  std::string error;
  ASSERT_TRUE(p.Open(pid, error)) << error;
  p.Signal(SIGTERM, error);
  EXPECT_TRUE(p.WaitExit(20000));
}

#else

TEST(ScadaRuntimeLink, NotBuilt) {
  GTEST_SKIP() << "ScadaRuntime is not part of this build";
}

#endif
