// A users database file on the embedded engine for the login suites: a copy
// of a template made once per program, with two users and their category.
#pragma once

#include "FbTestDb.h"
#include "db/HWUsersDBSchema.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace logintest {

// ivan: tasks only; petro: tasks, settings, users admin, multi login.
inline const char *const kRows = R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('Оператори', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS, FIO) values ('ivan', 'ivan-pw-7', 1, '2', 'Іван');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('petro', 'petro-pw-9', 1, '646');
)sql";

// The path of a new users database named after the running test.
inline std::string MakeUsersDb() {
  EXPECT_TRUE(LoadClientLibrary());
  const std::string dir = fbtest::EngineDir();
  const std::string tpl = dir + "login-users.fdb";
  const std::string path =
      dir + testing::UnitTest::GetInstance()->current_test_info()->name() + ".users.fdb";
  if (!std::filesystem::exists(tpl)) {
    std::string error;
    ISC_STATUS code = 0;
    EXPECT_TRUE(TSQLStatement::CreateDatabase(UsersCreateDatabaseText(tpl, "SYSDBA", ""), "",
                                              error, code))
        << error;
    fbtest::TTestDataBase db(tpl, "SYSDBA", "");
    fbtest::RunScript(db, kUsersCreationScript);
  }
  std::filesystem::copy_file(tpl, path, std::filesystem::copy_options::overwrite_existing);
  fbtest::TTestDataBase db(path, "SYSDBA", "");
  fbtest::RunScript(db, kRows);
  return path;
}

} // namespace logintest
