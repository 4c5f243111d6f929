/*
 * Checks the users database schema and its deployment seeding against a real database engine. The
 * fixture deletes any old users database in the target folder, creates a new one and runs the
 * creation script before each test. The tests then compare extracted metadata with a stored file,
 * drive the triggers one statement at a time, seed administrators from a deployment file, and
 * check that the deployment reader refuses a file others can read. They also check that a password
 * never shows up in an error text or the log. The log checks read the log first and inspect only
 * what was appended afterwards.
 */
#include "FbTestDb.h"

#include "HWUtilsFiles.h"
#include "db/HWDeployment.h"
#include "db/HWUsersDBSchema.h"
#include "db/SQLStatement.h"
#include "security/PasswordHash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using fbtest::TTestDataBase;

namespace {

// Each test gets its own freshly created users database, reachable through Db, and through Conn
// for helpers that open their own connection.
class UsersSchema : public testing::Test {
protected:
  void SetUp() override {
    const fbtest::TTarget &t = fbtest::Target();
    // When the target names a server, that server must have started correctly; an embedded target
    // skips the check.
    ASSERT_TRUE(!t.Server || t.ServerRef->Ok());
    Path = t.Folder + "users.fdb";
    Conn = t.Connection(Path);
    std::error_code ec;
    // The error code is collected and ignored, so a missing file is not an error; removing first
    // means creation always starts from nothing.
    std::filesystem::remove(Path, ec);
    // The client library must be loaded before CreateDatabase can be called.
    ASSERT_TRUE(LoadClientLibrary());
    std::string error;
    ISC_STATUS code = 0;
    ASSERT_TRUE(TSQLStatement::CreateDatabase(UsersCreateDatabaseText(Conn, t.User, t.Password),
                                              t.Password, error, code))
        << error;
    // The database object is built only after creation succeeds, and the creation script then runs
    // through it.
    Db = std::make_unique<TTestDataBase>(Conn, t.User, t.Password);
    fbtest::RunScript(*Db, kUsersCreationScript);
  }

  // Every row of a query, its columns joined by "|".
  std::vector<std::string> Rows(const std::string &sql) {
    TSQLStatement s(sql, Db.get());
    std::vector<std::string> rows;
    EXPECT_TRUE(s.Open()) << s.CheckError();
    while (s.Next()) {
      std::string row;
      for (int i = 0; i < s.FieldCount(); ++i)
        row += (i ? "|" : "") + s.FieldAsString(i);
      rows.push_back(row);
    }
    return rows;
  }

  // Path is the file on disk; Conn is the target's connection string for it, which can differ from
  // Path when a server is used.
  std::string Path, Conn;
  std::unique_ptr<TTestDataBase> Db;
};

using Strings = std::vector<std::string>;

TEST_F(UsersSchema, MetadataMatchesTheExtract) {
  // Releases the fixture's database object before the metadata is read through a separate
  // connection.
  Db.reset();
  std::string actual =
      fbtest::ExtractMetadata(Conn, fbtest::Target().User, fbtest::Target().Password);
  EXPECT_EQ(actual, fbtest::ExpectedFile("users_schema.sql", actual));
  // Names one trigger directly, in addition to the whole-file comparison.
  EXPECT_NE(actual.find("TRIGGER GROUPS_BI0"), std::string::npos) << actual;
}

TEST_F(UsersSchema, TriggersKeepIdsMembershipsAndNames) {
  struct Step {
    const char *Sql;
    const char *Query;
    Strings Expected;
  };
  // The steps share one database and run in order, so each expectation depends on the rows left by
  // the steps before it.
  const Step steps[] = {
      // An explicit ID is replaced by the generator's.
      {"insert into USERS (ID, NAME, PWD, CAT_ID, RIGHTS) values (77, 'ivan', '', 0, '32')",
       "select ID, NAME from USERS",
       {"1|ivan"}},
      {"insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('petro', '', 1, '32')",
       "select ID, NAME from USERS order by ID",
       {"1|ivan", "2|petro"}},
      {"insert into GROUPS (NAME, GROUP_ID, USER_ID) values ('shift', 0, 0)",
       "select ID, NAME, GROUP_ID, USER_ID from GROUPS",
       {"1|shift|0|0"}},
      // The same membership twice leaves one row.
      {"insert into GROUPS (NAME, GROUP_ID, USER_ID) values ('petro', 1, 2);"
       "insert into GROUPS (NAME, GROUP_ID, USER_ID) values ('petro', 1, 2)",
       "select ID, NAME, GROUP_ID, USER_ID from GROUPS order by ID",
       {"1|shift|0|0", "3|petro|1|2"}},
      {"insert into SCADA_APP (ID, NAME, USER_ID, RIGHTS) values (50, '*', 2, '31')",
       "select ID, NAME, USER_ID from SCADA_APP",
       {"1|*|2"}},
      // A rename reaches the memberships.
      {"update USERS set NAME = 'petro2' where ID = 2",
       "select NAME from GROUPS where GROUP_ID <> 0",
       {"petro2"}},
      // A delete removes the memberships and the application entries.
      {"delete from USERS where ID = 2",
       "select (select count(*) from GROUPS), (select count(*) from SCADA_APP) from rdb$database",
       {"1|0"}},
  };
  // Worked case: the duplicate membership still draws an ID from the generator, so the surviving
  // row gets 3 instead of 2.
  for (const Step &step : steps) {
    // Failures are labelled with the SQL of the step that produced them.
    SCOPED_TRACE(step.Sql);
    fbtest::RunScript(*Db, step.Sql);
    EXPECT_EQ(Rows(step.Query), step.Expected);
  }
}

TEST_F(UsersSchema, SeedFromTheDeploymentFile) {
  const std::string file = GetScadaDataDir() + "Deployment.ini";
  const std::string h1 = HashPassword("first-admin-pw"), h2 = HashPassword("second-admin-pw");
  // Three seed sections; the second carries a password that is not a hash and must be rejected.
  scada_test::WriteFileBytes(file, "[THWUsersDataBaser]\nDatabaseName=users.fdb\n"
                                   "[UsersSeed1]\nNAME=admin\nFIO=Перший Адмін\nHELLO_TEXT=Вітаю\n"
                                   "PHOTO=/photos/a.png\nPWD=" +
                                       h1 +
                                       "\n"
                                       "[UsersSeed2]\nNAME=clear\nPWD=not-a-hash\n"
                                       "[UsersSeed3]\nNAME=oleh\nFIO=Олег\nPWD=" +
                                       h2 + "\n");
  // Owner-only permissions; the deployment test below shows that 0640 makes the reader refuse the
  // file.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  std::string before = scada_test::ReadFileBytes(GetLogFileName());
  TDeploymentSettings settings = ReadDeploymentSettings();
  std::string log = scada_test::ReadFileBytes(GetLogFileName()).substr(before.size());
  ASSERT_TRUE(settings.Loaded);
  EXPECT_EQ(settings.UsersDatabaseName, "users.fdb");
  // Only sections 1 and 3 survive, because the section with the plain password is skipped.
  ASSERT_EQ(settings.Admins.size(), 2u);
  EXPECT_NE(log.find("[UsersSeed2] skipped"), std::string::npos) << log;
  // The rejected value must not be copied into the log.
  EXPECT_EQ(log.find("not-a-hash"), std::string::npos) << log;

  // The empty statement only carries the database and transaction for WriteUsersSeed, which is
  // committed afterwards.
  TSQLStatement s("", Db.get());
  std::vector<int> ids;
  std::string error;
  ASSERT_TRUE(WriteUsersSeed(s, settings.Admins, ids, error)) << error;
  ASSERT_TRUE(s.Commit());
  // ID 1 already belongs to the built-in user row, so the two admins get 2 and 3.
  EXPECT_EQ(ids, (std::vector<int>{2, 3}));

  Strings users = Rows(kSelectUsersSQL);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0], "1|Кестрин-Автоматик||Администраторы||0|2047||");
  EXPECT_EQ(users[1], "2|admin|" + h1 + "|Перший Адмін||1|2047|Вітаю|/photos/a.png");
  EXPECT_EQ(users[2], "3|oleh|" + h2 + "|Олег||1|2047||");
  // Each admin gets one application entry, with USER_ID matching its ID.
  EXPECT_EQ(Rows(kSelectAppsSQL), (Strings{"1|*|31|2", "2|*|31|3"}));
  EXPECT_EQ(Rows(kSelectGroupsSQL), (Strings{"1|Администраторы|0|0", "2|admin|1|2", "3|oleh|1|3"}));
  EXPECT_EQ(Rows(kSelectPeriodsSQL), (Strings{"1|Смена 1|08:00:00.000|20:00:00.000",
                                              "2|Смена 2|20:00:00.000|08:00:00.000"}));

  // Without administrators the seed still writes the category, group and shifts.
  fbtest::RunScript(*Db, "delete from USERS; delete from GROUPS; delete from PERIODS");
  before = scada_test::ReadFileBytes(GetLogFileName());
  // With an empty admin list the seed still succeeds, but it logs a warning.
  ASSERT_TRUE(WriteUsersSeed(s, {}, ids, error)) << error;
  ASSERT_TRUE(s.Commit());
  log = scada_test::ReadFileBytes(GetLogFileName()).substr(before.size());
  EXPECT_NE(log.find("nobody can administer users"), std::string::npos) << log;
  // USERS is back to its single built-in row, and PERIODS holds the two shifts again.
  EXPECT_EQ(Rows("select count(*) from USERS"), Strings{"1"});
  EXPECT_EQ(Rows("select count(*) from PERIODS"), Strings{"2"});
}

TEST(UsersDeployment, AnOpenFileIsRefusedAndNoPasswordIsLogged) {
  const std::string file = fbtest::EngineDir() + "Deployment.ini";
  const std::string secret = "Test-Secret-4711";
  scada_test::WriteFileBytes(file, "[THWDataBaser]\nPassword=" + secret + "\n");
  // Group-readable permissions: the file must be refused, and its password left empty.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  std::string before = scada_test::ReadFileBytes(GetLogFileName());
  TDeploymentSettings settings = ReadDeploymentSettings(file);
  EXPECT_FALSE(settings.Loaded);
  EXPECT_EQ(settings.HistoryPassword, "");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // The same file is read once its permissions are narrowed to the owner.
  EXPECT_EQ(ReadDeploymentSettings(file).HistoryPassword, secret);

  // Failed attachments and creations keep the password out of every text.
  ASSERT_TRUE(LoadClientLibrary());
  std::string error;
  ISC_STATUS code = 0;
  const fbtest::TTarget &t = fbtest::Target();
  // A folder that does not exist, so creating or attaching must fail.
  const std::string missing = t.Connection(t.Folder + "no/such/folder/h.fdb");
  // On a server the password is wrong as well: either refusal must stay silent about it.
  EXPECT_FALSE(TSQLStatement::CreateDatabase(UsersCreateDatabaseText(missing, t.User, secret),
                                             secret, error, code));
  // Either refusal is accepted, since a server may reject the login before it reaches the file.
  EXPECT_TRUE(code == isc_code::io_error || code == isc_code::login) << code;
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
  TTestDataBase db(missing, t.User, secret);
  TSQLStatement s("select 1 from rdb$database", &db);
  EXPECT_FALSE(s.Attached());
  EXPECT_TRUE(s.HasIscCode(isc_code::io_error) || s.HasIscCode(isc_code::login));
  EXPECT_FALSE(db.LastError.empty());
  EXPECT_EQ(db.LastError.find(secret), std::string::npos) << db.LastError;
  // Runs only against a server, where the correct password gets past the login and fails at the
  // file.
  if (t.Server) {
    // The right password reaches a missing file: the SQL code alone cannot tell it apart.
    TTestDataBase right(missing, t.User, t.Password);
    TSQLStatement r("select 1 from rdb$database", &right);
    EXPECT_FALSE(r.Attached());
    // Both kinds of failure give this same status, so the ISC code is checked next to tell them
    // apart.
    EXPECT_EQ(r.Status(), -902);
    EXPECT_TRUE(r.HasIscCode(isc_code::io_error)) << right.LastError;
    EXPECT_EQ(right.LastError.find(t.Password), std::string::npos);
  }
  std::string log = scada_test::ReadFileBytes(GetLogFileName()).substr(before.size());
  EXPECT_NE(log.find("must be a regular file of this user"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST(UsersRights, CaptionsKeepTheirSpelling) {
  const auto &c = RightCaptions();
  // Eleven captions whose masks together cover bits 1 to 11 (0xFFE), with bit 0 never used.
  ASSERT_EQ(c.size(), 11u);
  EXPECT_EQ(c[0].Mask, 0x02);
  EXPECT_STREQ(c[6].Caption, "Адміністрування корустувачів");
  EXPECT_EQ(c[6].Mask, 0x80);
  int all = 0;
  for (const auto &r : c)
    all |= r.Mask;
  EXPECT_EQ(all, 0xFFE);
}

} // namespace

namespace {

TEST(UsersSchemaScript, IsqlTakesTheSameScript) {
  // Skipped when a server is configured, since the embedded run performs the same comparison.
  if (getenv("SCADA_FB_SERVER"))
    GTEST_SKIP() << "the embedded run covers it";
  std::string actual = fbtest::MetadataThroughIsql("users_isql", kUsersCreationScript);
  // The script is fed through isql, and the result is compared with a stored file of the same name
  // as the one the extract test uses.
  EXPECT_EQ(actual, scada_test::ReadFileBytes(scada_test::SourceDir() +
                                              "/devices/db/data/users_schema.sql"));
}

} // namespace
