// The launcher against a loopback portal (X display needed): a file server
// holding a signed program under a trusted key, a portal whose index page
// links it, the launcher's settings pointing at the portal, and the launcher's
// main window with the real Qt WebEngine browser. TearDown ends whatever the
// cached program left running and frees its announcement.
#pragma once

#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "system/NamedSemaphore.h"
#include "system/Process.h"

#include <QWebEngineView>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace scada_test {

class TPortalFixture : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    ClearProxyVariables();
    Www = MakeTempDir("files");
    Files = std::make_unique<THttpTestServer>(Www);
    const std::string keys = SettingsFolder + "TrustedKeys";
    std::filesystem::create_directories(keys);
    Key = MakeEd25519Key();
    ASSERT_TRUE(WritePublicKeyPem(Key.get(), keys + "/portal.pem"));
  }
  void TearDown() override {
    delete Main;
    Main = nullptr;
    if (!Cache.empty())
      EndProgramCopies(Cache);
    if (!Announcement.empty())
      unlink(NamedSemaphoreFile(Announcement).c_str());
  }

  // The program's bytes and signature on the file server, and the place
  // (folder made) of its cached copy.
  void PublishProgram(const std::string &program, const std::string &bytes) {
    WriteFileBytes(Www + program, bytes);
    WriteFileBytes(Www + program + ".sig", SignBytes(Key.get(), bytes));
    Cache = ProgramCachePath("/" + program);
    std::filesystem::create_directories(std::filesystem::path(Cache).parent_path());
  }
  // The portal serving indexHtml, and the launcher's settings naming it and
  // the user.
  void StartPortal(const std::string &indexHtml, const std::string &user) {
    Site = MakeTempDir("portal");
    WriteFileBytes(Site + "index.html", indexHtml);
    Portal = std::make_unique<TPythonHttpServer>(Site);
    ASSERT_TRUE(Portal->Running());
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    LauncherIni->WriteString(LauncherSection, "RedefineIP",
                             "127.0.0.1:" + std::to_string(Portal->Port()) + "/index.html");
    LauncherIni->WriteString(LauncherSection, "user", user);
    CheckResTime = true;
  }
  // The launcher's window, shown once the portal saw a request beginning
  // with indexRequest and the browser is idle; the plant-list check stopped.
  void OpenLauncher(const std::string &password, const std::string &indexRequest) {
    Main = CreateForm<TMainForm>();
    Main->SetPassword(password);
    Main->resize(900, 600);
    Main->show();
    ASSERT_TRUE(WaitProcessingMessages(
        [&] {
          for (const std::string &l : Portal->RequestLines())
            if (l.rfind(indexRequest, 0) == 0)
              return !Main->Browser()->Busy();
          return false;
        },
        40000));
    SleepProcessingMessages(300);
    Main->Timer2.stop(); // the plant-list check runs only where a test asks for it
  }
  QWebEngineView *View() { return qobject_cast<QWebEngineView *>(Main->Browser()->Widget()); }

  std::string Www, Site, Cache;
  std::string Announcement; // the cached program's announcement lock
  std::unique_ptr<THttpTestServer> Files;
  std::unique_ptr<TPythonHttpServer> Portal;
  TTestKey Key;
  TMainForm *Main = nullptr;
};

} // namespace scada_test
