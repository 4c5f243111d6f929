// ScadaRuntime's "/user" and "/pass" as a program: a project with a users
// database device on the embedded engine; the right password logs in without
// the failure line, a wrong one writes that line; the password is in no log.
#include "HWUtilsFiles.h"
#include "LoginUsersDb.h"
#include "TestEnv.h"
#include "db/HWUsersDB.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#ifdef SCADA_RUNTIME_EXE

namespace {

const char *const kFailed = "з командного рядка не виконано";

// The program over a project of its own, with data and runtime folders of
// its own; its log once it has ended.
std::string RunWithLogin(const std::string &name, const QString &user, const QString &password) {
  const std::string data = scada_test::MakeTempDir(name + "-data");
  const std::string run = scada_test::MakeTempDir(name + "-run");
  chmod(run.c_str(), 0700);
  const std::string users = logintest::MakeUsersDb();
  const std::string project = data + name + "_" + std::to_string(getpid()) + ".hrd";
  {
    TSystemDevice sys("Система");
    THWItem *item = new THWVirtualDevice("Virt");
    sys.GetHardwareRoot()->AddChild(item);
    auto *db = new THWUsersDataBaser("Users");
    item = db;
    sys.GetSoftwareRoot()->AddChild(item);
    db->SetServerName("");
    db->SetDatabaseName(users);
    db->SetUserName("SYSDBA");
    SaveProjectFile(&sys, project);
  }
  QProcess p;
  // The engine's lock folder of this program goes with the environment.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", QString::fromStdString(data));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run));
  env.insert("SCADA_NO_ERROR_BOX", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(SCADA_RUNTIME_EXE, {QString::fromStdString(project), "/user", user, "/pass", password});
  EXPECT_TRUE(p.waitForStarted(5000));
  const std::string logFile = data + "Scada/ScadaRuntime/ScadaRuntime.log";
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000 && p.state() == QProcess::Running &&
         scada_test::ReadFileBytes(logFile).find("StartupComplete") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string started = scada_test::ReadFileBytes(logFile);
  EXPECT_NE(started.find("StartupComplete"), std::string::npos) << started;
  if (p.state() == QProcess::Running)
    kill(static_cast<pid_t>(p.processId()), SIGTERM);
  if (!p.waitForFinished(20000))
    p.kill(), p.waitForFinished(5000);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  return scada_test::ReadFileBytes(logFile);
}

} // namespace

TEST(ScadaRuntimeLogin, TheRightPasswordLogsIn) {
  const std::string log = RunWithLogin("LoginOk", "ivan", "ivan-pw-7");
  EXPECT_EQ(log.find(kFailed), std::string::npos) << log;
  EXPECT_EQ(log.find("ivan-pw-7"), std::string::npos);
}

TEST(ScadaRuntimeLogin, AWrongPasswordWritesOneLineWithoutIt) {
  const std::string log = RunWithLogin("LoginBad", "ivan", "petro-pw-9");
  const size_t at = log.find(std::string("ivan ") + kFailed);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(kFailed, at + std::strlen("ivan ") + std::strlen(kFailed)), std::string::npos);
  EXPECT_EQ(log.find("petro-pw-9"), std::string::npos);
}

#else

TEST(ScadaRuntimeLogin, NotBuilt) {
  GTEST_SKIP() << "ScadaRuntime is not part of this build";
}

#endif
