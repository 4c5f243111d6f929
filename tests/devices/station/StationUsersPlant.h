// The plant of the station tests that log users in against an embedded
// users database: a users database copied from a per-program template, a
// history database for the users log, a virtual device and the data server
// on a free loopback port. A suite adds its tags in AddTags().
#pragma once

#include "db/FbTestDb.h"
#include "HWUtilsFiles.h"
#include "LoopbackServer.h"
#include "TestEnv.h"
#include "db/HWDataBaseSchema.h"
#include "db/HWUsersDB.h"
#include "db/HWUsersDBSchema.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace stationpeer {

// ivan: tasks only, single login; petro: tasks, settings, users admin, multi login.
inline const char *const kUsersPlantRows = R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('Оператори', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS, FIO) values ('ivan', 'ivan-pw', 1, '2', 'Іван');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('petro', 'petro-pw', 1, '646');
)sql";

inline std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

class TStationUsersPlant : public testing::Test {
protected:
  // templatePrefix names the program's database templates, so that
  // programs running side by side never create the same file.
  explicit TStationUsersPlant(std::string templatePrefix) : TemplatePrefix(std::move(templatePrefix)) {}

  void SetUp() override {
    BuildUsers();
    if (HasFatalFailure())
      return;
    AddTags();
    Server = StartLoopbackServer(*Sys, 3000, Port);
  }
  void TearDown() override {
    if (Server) {
      Server->Stop();
      Server->KillThread();
    }
    HistoryDataBaser.store(nullptr);
    Sys.reset();
    SetCurrentSysRoot(nullptr);
  }
  virtual void AddTags() {}

  std::unique_ptr<TSystemDevice> Sys;
  std::unique_ptr<fbtest::TTestDataBase> History;
  THWUsersDataBaser *Db = nullptr;
  THWVirtualDevice *Virt = nullptr;
  THWServerSocket *Server = nullptr;
  int Port = 0;

private:
  void BuildUsers() {
    ASSERT_TRUE(LoadClientLibrary());
    Sys = std::make_unique<TSystemDevice>("Plant");
    SetCurrentSysRoot(Sys.get());
    const std::string dir = fbtest::EngineDir();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string users = dir + name + ".users.fdb", history = dir + name + ".history.fdb";
    for (const std::string &p : {users, history})
      std::filesystem::remove(p);
    // Creating a database takes about a second: one template per program.
    const std::string usersTpl = dir + TemplatePrefix + "-users.fdb",
                      historyTpl = dir + TemplatePrefix + "-history.fdb";
    if (!std::filesystem::exists(usersTpl)) {
      Create(usersTpl, UsersCreateDatabaseText(usersTpl, "SYSDBA", ""), kUsersCreationScript);
      Create(historyTpl, HistoryCreateDatabaseText(historyTpl, "SYSDBA", ""),
             kHistoryCreationScript);
    }
    std::filesystem::copy_file(usersTpl, users);
    std::filesystem::copy_file(historyTpl, history);
    fbtest::TTestDataBase usersDb(users, "SYSDBA", "");
    fbtest::RunScript(usersDb, kUsersPlantRows);
    History = std::make_unique<fbtest::TTestDataBase>(history, "SYSDBA", "");
    HistoryDataBaser.store(History.get());
    auto *db = new THWUsersDataBaser("Users");
    THWItem *item = db;
    ASSERT_GE(Sys->GetSoftwareRoot()->AddChild(item), 0);
    db->SetServerName("");
    db->SetDatabaseName(users);
    db->SetUserName("SYSDBA");
    db->LoadUsers();
    Db = db;
    item = new THWVirtualDevice("Virt");
    Sys->GetHardwareRoot()->AddChild(item);
    Virt = static_cast<THWVirtualDevice *>(item);
  }
  static void Create(const std::string &path, const std::string &text, const std::string &script) {
    std::string error;
    ISC_STATUS code = 0;
    ASSERT_TRUE(TSQLStatement::CreateDatabase(text, "", error, code)) << error;
    fbtest::TTestDataBase db(path, "SYSDBA", "");
    fbtest::RunScript(db, script);
  }

  std::string TemplatePrefix;
};

} // namespace stationpeer
