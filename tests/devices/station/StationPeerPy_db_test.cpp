// A station of its own against ours: a Python script that packs the wire
// format with struct and zlib (tests/devices/data/station_peer.py) talks to
// a server station that a plant application host loads from a project file
// and starts, with a users database on the embedded engine and a program
// that moves a counter. The script checks the status query, refused first
// bytes, the poll and device-tree layouts, the tags and roots snapshot,
// change replies and the counter's change, pushes, a refused anonymous
// write, wrong and right logins, a masked write, the connection list with
// three stations, an idle station's end, the keep-alive, an unknown request
// and the leave; the test reads the host's log afterwards.
#include "db/FbTestDb.h"
#include "HWUtilsFiles.h"
#include "PyPeer.h"
#include "StationPeer.h"
#include "StationUsersPlant.h"
#include "TestEnv.h"
#include "support/DeviceTestTree.h"
#include "db/HWUsersDB.h"
#include "db/HWUsersDBSchema.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "program/HWProgram.h"
#include "station/HWServerSock.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace stationpeer;

namespace {

template <class T> T *Add(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0) << name;
  return static_cast<T *>(item);
}

// The plant application host over a project file, with data and runtime
// folders of its own; killed when the test ends.
class TProjectHost {
public:
  TProjectHost(const std::string &project, const std::string &dir) : Ready(dir + "ready") {
    const std::string data = dir + "data", run = dir + "run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(run);
    chmod(run.c_str(), 0700);
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
      if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
        env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + data);
    env.push_back("XDG_RUNTIME_DIR=" + run);
    env.push_back("SCADA_NO_ERROR_BOX=1");
    std::vector<char *> envp;
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = STATION_PROJECT_HOST_PATH, file = project, ready = Ready;
    char *args[] = {path.data(), file.data(), ready.data(), nullptr};
    if (posix_spawn(&FPid, path.c_str(), nullptr, nullptr, args, envp.data()) != 0)
      FPid = -1;
  }
  ~TProjectHost() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  // The host's log file once its configuration runs; empty when it never does.
  std::string WaitReady(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(Ready))
        return scada_test::ReadFileBytes(Ready);
      int status = 0;
      if (FPid > 0 && waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  int Exit = 0; // the host's exit code when it ended by itself

private:
  std::string Ready;
  pid_t FPid = -1;
};

} // namespace

TEST(StationPeerPy, ScriptAgainstAProjectHost) {
  ASSERT_TRUE(LoadClientLibrary());
  const std::string dir = scada_test::MakeTempDir("peerpy") + "/";
  // The users database, built and let go before the host opens it.
  const std::string users = fbtest::EngineDir() + "peerpy-" + std::to_string(getpid()) + ".fdb";
  std::filesystem::remove(users);
  {
    std::string error;
    ISC_STATUS code = 0;
    ASSERT_TRUE(TSQLStatement::CreateDatabase(UsersCreateDatabaseText(users, "SYSDBA", ""), "",
                                              error, code))
        << error;
    fbtest::TTestDataBase db(users, "SYSDBA", "");
    fbtest::RunScript(db, kUsersCreationScript);
    fbtest::RunScript(db, kUsersPlantRows);
  }
  // The project: a virtual device with a counting program on it, a second one in
  // a folder, the users database and the data server. The run lock is
  // machine-wide: the file's name is this run's own.
  const std::string project = dir + "PeerPy_" + std::to_string(getpid()) + ".hrd";
  const int port = FreePort();
  int32_t virtID = 0, secondID = 0;
  {
    TSystemDevice sys("PeerPlant");
    auto *virt = Add<THWVirtualDevice>(sys.GetHardwareRoot(), "Virt");
    THWItem *folder = Add<THWItem>(sys.GetHardwareRoot(), "Folder");
    auto *second = Add<THWVirtualDevice>(folder, "Second");
    auto *tags = Add<TTagDir>(sys.GetTagsRoot(), "Dir");
    auto *counter = Add<TTag>(tags, "Counter");
    counter->SetSource(virt);
    counter->SetDataType(DtWord);
    counter->SetAddres(0);
    counter->SetBasicSymbol("Counter");
    auto *prog = Add<THWProgram>(sys.GetSoftwareRoot(), "Counting");
    prog->SetExecPeriod(200);
    prog->SetText({"let @t = 0;", "@t = @t + 1;", "Counter = @t;"});
    auto *db = Add<THWUsersDataBaser>(sys.GetSoftwareRoot(), "Users");
    db->SetServerName("");
    db->SetDatabaseName(users);
    db->SetUserName("SYSDBA");
    auto *server = Add<THWServerSocket>(sys.GetSoftwareRoot(), "Server");
    server->SetPort(port);
    server->SetIP_Addres("127.0.0.1");
    server->SetTimeOut(3000);
    virtID = virt->GetID();
    secondID = second->GetID();
    SaveProjectFile(&sys, project);
  }
  TProjectHost host(project, dir);
  const std::string hostLog = host.WaitReady(60000);
  ASSERT_FALSE(hostLog.empty()) << "the host did not start its configuration: " << host.Exit << "\n"
      << scada_test::ReadFileBytes(dir + "data/Scada/station_project_host/station_project_host.log");

  TPyPeer peer("station_peer.py", std::to_string(port), dir + "peer.log",
               {std::to_string(virtID), std::to_string(secondID)});
  ASSERT_TRUE(peer.Ready);
  ASSERT_TRUE(peer.WaitLine("DONE", 120000)) << scada_test::ReadFileBytes(peer.Log);
  EXPECT_TRUE(peer.With("FAIL").empty()) << scada_test::ReadFileBytes(peer.Log);
  for (const char *name :
       {"status.users", "status.start", "status.work", "status.closed", "query.unknown",
        "first.junk", "poll.layout", "poll.time", "poll.age", "hello.devices", "hello.children",
        "hello.images", "hello.tail", "tags.roots", "roots.more", "changes.first",
        "changes.notice", "changes.unknown", "push.all", "push.again", "write.refused",
        "login.wrong", "login.list", "status.login", "write.masked", "list.three",
        "idle.closed", "keepalive.quiet",
        "keepalive.poll", "unknown.closed", "leave.closed"})
    EXPECT_EQ(peer.With(std::string("OK ") + name + "").size(), 1u) << name;

  // What the server station logged of it.
  std::string log;
  ASSERT_TRUE(devtest::WaitFor(
      [&] {
        log = scada_test::ReadFileBytes(hostLog);
        return log.find("Отключение от конфигурации") != std::string::npos;
      },
      10000));
  EXPECT_NE(log.find("doConnection (472); Хост 127.0.0.1 - незрозумілий запит=0x58"),
            std::string::npos);
  for (int code : {19, 9, 13})
    EXPECT_NE(log.find("запит " + std::to_string(code) + " без права відхилено"), std::string::npos)
        << code;
  EXPECT_NE(log.find("Вхід користувача ivan з 127.0.0.1 відхилено"), std::string::npos);
  EXPECT_NE(log.find("++ Пользователь ivan, хост 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find(" ?Rq= 99"), std::string::npos);
  for (const char *secret : {"ivan-pw", "wrong-pw"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
