/*
 * Holds the users database's creation text, its DDL script, the selects its loaders run, the seed
 * for a new database and the table of rights captions. WriteUsersSeed runs every insert through
 * one statement and reads back the IDs the triggers assign, so later rows can refer to earlier
 * ones. The category row's ID goes into each administrator's CAT_ID. Each administrator's ID goes
 * into its application entry and its group membership. The group header's ID goes into each
 * membership's GROUP_ID.
 */
#include "db/HWUsersDBSchema.h"

#include "db/HWDataBaseSchema.h"
#include "db/SQLStatement.h"

#include "HWUtilsFiles.h"

std::string UsersCreateDatabaseText(const std::string &connectionString, const std::string &user,
                                    const std::string &password) {
  return HistoryCreateDatabaseText(connectionString, user, password);
}

// PWD holds a password hash, not the clear text: 255 characters leave room
// for the two hashes of a layout-tolerant user.
const char *const kUsersCreationScript = R"sql(CREATE GENERATOR U_GEN;
CREATE GENERATOR G_GEN;
CREATE GENERATOR A_GEN;
CREATE TABLE SCADA_APP (
  ID INTEGER NOT NULL,
  NAME VARCHAR(24) NOT NULL,
  USER_ID INTEGER NOT NULL,
  RIGHTS VARCHAR(16) NOT NULL);
ALTER TABLE SCADA_APP ADD PRIMARY KEY (ID);
CREATE INDEX SCADA_APP_IDX1 ON SCADA_APP (USER_ID);
CREATE TABLE USERS (
  ID INTEGER NOT NULL,
  NAME VARCHAR(24) NOT NULL,
  PWD VARCHAR(255) NOT NULL,
  FIO VARCHAR(48),
  AREAL VARCHAR(64),
  CAT_ID INTEGER NOT NULL,
  RIGHTS VARCHAR(16) NOT NULL,
  HELLO_TEXT VARCHAR(128),
  PHOTO VARCHAR(256));
ALTER TABLE USERS ADD PRIMARY KEY (ID);
ALTER TABLE USERS ADD UNIQUE (NAME);
CREATE INDEX USERS_IDX1 ON USERS (CAT_ID);
CREATE TABLE GROUPS (
  ID INTEGER NOT NULL,
  NAME VARCHAR(24) NOT NULL,
  GROUP_ID INTEGER NOT NULL,
  USER_ID INTEGER NOT NULL);
ALTER TABLE GROUPS ADD PRIMARY KEY (ID);
CREATE INDEX GROUPS_IDX1 ON GROUPS (GROUP_ID);
CREATE TABLE PERIODS (
  ID INTEGER NOT NULL,
  NAME VARCHAR(20) NOT NULL,
  "BEGIN" TIME NOT NULL,
  "END" TIME NOT NULL);
ALTER TABLE PERIODS ADD PRIMARY KEY (ID);
SET TERM ^ ;
CREATE OR ALTER TRIGGER GROUPS_BI0 FOR GROUPS ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  NEW.ID = GEN_ID(G_GEN, 1);
  IF (NEW.GROUP_ID <> 0) THEN
    DELETE FROM GROUPS WHERE GROUP_ID = NEW.GROUP_ID AND USER_ID = NEW.USER_ID AND ID <> NEW.ID;
END^
CREATE TRIGGER USERS_BI0 FOR USERS ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  NEW.ID = GEN_ID(U_GEN, 1);
END^
CREATE TRIGGER USERS_DEL FOR USERS ACTIVE AFTER DELETE POSITION 0 AS
BEGIN
  DELETE FROM GROUPS WHERE USER_ID = OLD.ID;
  DELETE FROM SCADA_APP WHERE USER_ID = OLD.ID;
END^
CREATE TRIGGER USERS_AU0 FOR USERS ACTIVE AFTER UPDATE POSITION 0 AS
BEGIN
  IF (NEW.NAME IS DISTINCT FROM OLD.NAME) THEN
    UPDATE GROUPS SET NAME = NEW.NAME WHERE USER_ID = OLD.ID AND GROUP_ID <> 0;
END^
CREATE TRIGGER SCADA_APP_BI0 FOR SCADA_APP ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  NEW.ID = GEN_ID(A_GEN, 1);
END^
SET TERM ; ^
)sql";

// The seed stores category rows with CAT_ID 0, so ordering by CAT_ID then NAME puts them before
// the users they hold.
const char *const kSelectUsersSQL =
    "select ID, NAME, PWD, FIO, AREAL, CAT_ID, RIGHTS, HELLO_TEXT, PHOTO from USERS order by "
    "CAT_ID, NAME";
const char *const kSelectAppsSQL =
    "select ID,NAME,RIGHTS,USER_ID from SCADA_APP order by USER_ID,NAME";
// Group header rows have GROUP_ID 0, so they come first, followed by each group's members in name
// order.
const char *const kSelectGroupsSQL =
    "select ID,NAME,GROUP_ID,USER_ID from GROUPS order by GROUP_ID,NAME";
const char *const kSelectPeriodsSQL =
    "select id, name, \"BEGIN\", \"END\" from PERIODS order by id";

namespace {

// Runs an insert with its values bound; the RETURNING ID into id.
bool InsertReturning(TSQLStatement &s, const std::string &sql, std::vector<TSQLParam> params,
                     int *id, std::string &error) {
  s.SetSQL(sql);
  s.SetParams(std::move(params));
  // With id, the insert carries RETURNING, which runs as a single-row execution: Open executes it
  // and Next yields that row once, so column 0 holds the ID the trigger assigned. Without id, it
  // runs as a plain parameterised statement.
  bool ok = id ? s.Open() && s.Next() : s.ExecSQL();
  if (!ok) {
    error = s.CheckError();
    return false;
  }
  if (id)
    *id = static_cast<int>(s.FieldAsInteger(0));
  return true;
}

} // namespace

bool WriteUsersSeed(TSQLStatement &s, const std::vector<TUsersSeedAdmin> &admins,
                    std::vector<int> &ids, std::string &error) {
  // ids is emptied first, so after a failure it holds only the administrators inserted before the
  // failing row; an empty admins list still writes the category, the group header and the shifts.
  ids.clear();
  if (admins.empty())
    WriteLog("Users database seed without an administrator: nobody can administer users until "
             "one is added");
  const std::string insertUser =
      "insert into USERS (NAME, PWD, FIO, AREAL, CAT_ID, RIGHTS, HELLO_TEXT, PHOTO) "
      "values (?, ?, ?, ?, ?, ?, ?, ?) returning ID";
  const std::string insertApp =
      "insert into SCADA_APP (NAME, USER_ID, RIGHTS) values (?, ?, ?) returning ID";
  const std::string insertGroup =
      "insert into GROUPS (NAME, GROUP_ID, USER_ID) values (?, ?, ?) returning ID";
  using P = TSQLParam;
  // The category is a USERS row with CAT_ID 0 and an empty password hash, and its ID becomes every
  // administrator's CAT_ID. 2047 is 0x7FF, every bit from 0x001 to 0x400.
  int category = 0;
  if (!InsertReturning(s, insertUser,
                       {P::Str(kUsersCategoryName), P::Str(""), P::Str(kUsersAdminGroupName),
                        P::Str(""), P::Int(0), P::Str("2047"), P::Str(""), P::Null()},
                       &category, error))
    return false;
  for (const TUsersSeedAdmin &a : admins) {
    int id = 0, app = 0;
    if (!InsertReturning(s, insertUser,
                         {P::Str(a.NAME), P::Str(a.PWD), P::Str(a.FIO), P::Str(""),
                          P::Int(category), P::Str("2047"), P::Str(a.HELLO_TEXT), P::Str(a.PHOTO)},
                         &id, error))
      return false;
    // Each administrator gets one application entry named "*" with rights 31, which is 0x1F, bits
    // 0x01 through 0x10.
    if (!InsertReturning(s, insertApp, {P::Str("*"), P::Int(id), P::Str("31")}, &app, error))
      return false;
    ids.push_back(id);
  }
  // The header row has GROUP_ID 0 and USER_ID 0, so the GROUPS_BI0 trigger skips its duplicate
  // delete for it.
  int group = 0;
  if (!InsertReturning(s, insertGroup, {P::Str(kUsersAdminGroupName), P::Int(0), P::Int(0)}, &group,
                       error))
    return false;
  // ids[i] lines up with admins[i] because both were filled in the same order. If a membership
  // repeats a GROUP_ID and USER_ID pair, GROUPS_BI0 deletes the earlier row.
  for (size_t i = 0; i < admins.size(); ++i) {
    int member = 0;
    if (!InsertReturning(s, insertGroup, {P::Str(admins[i].NAME), P::Int(group), P::Int(ids[i])},
                         &member, error))
      return false;
  }
  // PERIODS has no ID trigger, so the IDs are given explicitly and no row is read back.
  const std::string insertPeriod =
      "insert into PERIODS (ID, NAME, \"BEGIN\", \"END\") values (?, ?, ?, ?)";
  if (!InsertReturning(s, insertPeriod,
                       {P::Int(1), P::Str("Смена 1"), P::Str("8:00:00"), P::Str("20:00:00")},
                       nullptr, error))
    return false;
  // The second shift runs from 20:00 to 8:00 across midnight, so its end is earlier than its
  // begin.
  if (!InsertReturning(s, insertPeriod,
                       {P::Int(2), P::Str("Смена 2"), P::Str("20:00:00"), P::Str("8:00:00")},
                       nullptr, error))
    return false;
  return true;
}

// Built once on first use and returned by reference. Each mask is a single bit from 0x02 to 0x800,
// and the first four are application-entry bits.
const std::vector<TRightCaption> &RightCaptions() {
  static const std::vector<TRightCaption> captions = {
      {0x02, "Зміна завдань", false},
      {0x04, "Зміна налаштувань", false},
      {0x08, "Дистанційний режим", false},
      {0x10, "Управління налаштуваннями", false},
      {0x20, "Дозволити зміну паролю", true},
      {0x40, "Редагування конфігурації", true},
      {0x80, "Адміністрування корустувачів", true},
      {0x100, "Вихід із системи після зміни", true},
      {0x200, "Багаторазова регістрація", true},
      {0x400, "Доступ через Інтернет", true},
      {0x800, "Спрощена перевірка паролю", true},
  };
  return captions;
}
