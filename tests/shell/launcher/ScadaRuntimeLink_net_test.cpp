// The launcher's loopback portal links ScadaRuntime itself, signed, as
// "SCADARUNTIME.EXE?cfg=<name>" on a second loopback server: a click fetches
// and starts it over the project of that name beside the cached program, and
// the launcher's wait ends once the program holds its announcement lock. The
// program gets the launcher's credentials and keeps the password out of its
// command line.
#include "PortalFixture.h"
#include "WebEngineEnv.h"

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
const char *const kAnnouncement = "Global\\Semaphore_SCADARUNTIME_";

class ScadaRuntimeLink : public TPortalFixture {
protected:
  void SetUp() override {
    TPortalFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    setenv("SCADA_NO_ERROR_BOX", "1", 1);
    PublishProgram(Program, ReadFileBytes(SCADA_RUNTIME_EXE));
    Announcement = kAnnouncement;
    // The project of the link's name, in the cached program's folder.
    Name = "PortalRun_" + std::to_string(getpid());
    WriteFileBytes(ExtractFilePath(Cache) + Name + ".hrd", ReadFileBytes(SCADA_DEMO_HRD));
    const std::string link = Files->Url(std::string("/") + Program) + "?cfg=" + Name;
    ASSERT_NO_FATAL_FAILURE(
        StartPortal("<html><body><a id='l' href='" + link + "'>ScadaRuntime</a></body></html>",
                    "oper"));
  }
  void Open() { ASSERT_NO_FATAL_FAILURE(OpenLauncher("Portal-pw-5", "GET /index.html?")); }

  std::string Name;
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
  EXPECT_TRUE(NamedSemaphoreExists(kAnnouncement));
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
