// The runtime's command-line login through the main window's login hook that
// the operator units install: a users database device on the embedded
// engine, the named user logged in, a wrong password, an unknown name and a
// plant without a users database leaving nobody logged in, no password in
// the log.
#include "HWUtilsFiles.h"
#include "LoginUsersDb.h"
#include "TestEnv.h"
#include "db/HWUsersDB.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "login/CommandLineLogin.h"
#include "runtime/RuntimeMainForm.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

class CommandLineLoginTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(LoadClientLibrary());
    Sys = std::make_unique<TSystemDevice>("Plant");
    SetCurrentSysRoot(Sys.get());
  }
  void TearDown() override {
    if (Sys)
      Sys->SetCurrentUser(nullptr, true);
    Sys.reset();
    SetCurrentSysRoot(nullptr);
  }
  // A users database device over a copy of a template made once per program.
  void AddUsersDataBase() {
    const std::string path = logintest::MakeUsersDb();
    auto *db = new THWUsersDataBaser("Users");
    THWItem *item = db;
    ASSERT_GE(Sys->GetSoftwareRoot()->AddChild(item), 0);
    db->SetServerName("");
    db->SetDatabaseName(path);
    db->SetUserName("SYSDBA");
    db->LoadUsers();
    Db = db;
    ASSERT_NE(Db->FindUserByName("ivan"), nullptr);
  }

  std::unique_ptr<TSystemDevice> Sys;
  THWUsersDataBaser *Db = nullptr;
};

TEST_F(CommandLineLoginTest, TheUnitsInstallTheLoginHook) {
  ASSERT_TRUE(static_cast<bool>(OperatorHooks().Login));
}

TEST_F(CommandLineLoginTest, TheNamedUserWithItsPasswordBecomesCurrent) {
  AddUsersDataBase();
  ASSERT_TRUE(OperatorHooks().Login);
  EXPECT_TRUE(OperatorHooks().Login("ivan", "ivan-pw-7"));
  THWItem *user = Sys->GetCurrentUser();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user, Db->FindUserByName("ivan"));
  EXPECT_TRUE(Sys->CheckRight(UR_TASKS, false));
  EXPECT_FALSE(Sys->CheckRight(UR_USERS_ADMIN, false));
}

TEST_F(CommandLineLoginTest, FailuresLeaveNobodyLoggedIn) {
  AddUsersDataBase();
  const size_t before = LogText().size();
  struct TCase {
    const char *User, *Password;
  };
  for (const TCase &c : {TCase{"ivan", "petro-pw-9"}, TCase{"ivan", ""}, TCase{"IVAN", "ivan-pw-7"},
                         TCase{"nobody", "ivan-pw-7"}, TCase{"Оператори", ""}}) {
    SCOPED_TRACE(c.User);
    // A user logged in before is logged off by a failed login.
    ASSERT_TRUE(CommandLineLogin("petro", "petro-pw-9"));
    ASSERT_NE(Sys->GetCurrentUser(), nullptr);
    EXPECT_FALSE(CommandLineLogin(c.User, c.Password));
    EXPECT_EQ(Sys->GetCurrentUser(), nullptr);
  }
  const std::string log = LogText().substr(before);
  EXPECT_EQ(log.find("pw-7"), std::string::npos);
  EXPECT_EQ(log.find("pw-9"), std::string::npos);
}

TEST_F(CommandLineLoginTest, WithoutAUsersDataBaseNobodyLogsIn) {
  EXPECT_FALSE(CommandLineLogin("ivan", "ivan-pw-7"));
  EXPECT_EQ(Sys->GetCurrentUser(), nullptr);
  SetCurrentSysRoot(nullptr);
  EXPECT_FALSE(CommandLineLogin("ivan", "ivan-pw-7"));
}

} // namespace
