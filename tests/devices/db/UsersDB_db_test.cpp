// The users database device on the embedded engine: server names, a new
// database with its seed, the tree a load builds, the login tree, the login
// log, a reload under a current user, the conversion of clear passwords,
// shift ends on a fake clock and the backup.
#include "FbTestDb.h"
#include "FirebirdServer.h"

#include "HWUtilsFiles.h"
#include "RecordingHook.h"
#include "db/HWDataBase.h"
#include "db/HWDataBaseSchema.h"
#include "db/HWUsersDB.h"
#include "db/HWUsersDBSchema.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "net/HWUtilsDownload.h"
#include "security/PasswordHash.h"
#include "station/HWClientSock.h"
#include "tags/HWTags.h"

#include <QMetaProperty>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using fbtest::TTestDataBase;

namespace {

// Returns the log text written after byte offset from; an offset at or past the end gives an empty
// string.
std::string LogSince(size_t from) {
  std::string all = scada_test::ReadFileBytes(GetLogFileName());
  return from < all.size() ? all.substr(from) : std::string();
}
// The current log length, taken before an action so that LogSince shows only what the action
// wrote.
size_t LogSize() {
  return scada_test::ReadFileBytes(GetLogFileName()).size();
}

// Writes Deployment.ini into the data dir, where the seed for a new database is read from; the
// mode leaves the file readable by its owner only.
void WriteDeployment(const std::string &text) {
  const std::string file = GetScadaDataDir() + "Deployment.ini";
  scada_test::WriteFileBytes(file, text);
  chmod(file.c_str(), 0600);
}

// A form that counts the shift-end notices.
class TShiftForm : public TForm {
public:
  TShiftForm() { AfterConstruction(); }
  int Count = 0;

protected:
  // Counts each shift-end notice and passes every message on to the base form.
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_SHIFT_LOGOUT)
      ++Count;
    TForm::WndProc(m);
  }
};

// A plant with a users database device over an embedded database file.
class UsersDB : public testing::Test {
protected:
  // Each test gets its own database file in the engine dir, named after the test and removed
  // first. It also gets a users device under the system's software root.
  void SetUp() override {
    ASSERT_TRUE(LoadClientLibrary());
    fbtest::EngineDir();
    ProgramName = "Plant";
    System = std::make_unique<TSystemDevice>("Система");
    // Set before the device is added, and cleared in TearDown only after the system is destroyed.
    SetCurrentSysRoot(System.get());
    Path = fbtest::EngineDir() + testing::UnitTest::GetInstance()->current_test_info()->name() +
           ".fdb";
    std::error_code ec;
    std::filesystem::remove(Path, ec);
    // The fixture never deletes Dev; TearDown releases only System.
    Dev = new THWUsersDataBaser("Users");
    THWItem *item = Dev;
    ASSERT_GE(System->GetSoftwareRoot()->AddChild(item), 0);
    // An empty server name puts these tests on the embedded engine.
    Dev->SetServerName("");
    Dev->SetDatabaseName(Path);
    Dev->SetUserName("SYSDBA");
  }
  void TearDown() override {
    // MakeHistoryDb points the global at History, a member destroyed after TearDown, so the global
    // is cleared first.
    HistoryDataBaser.store(nullptr);
    System.reset();
    SetCurrentSysRoot(nullptr);
  }

  // A database file made once per program by create (closed again), copied
  // to path: creating a database costs about a second on the engine.
  static void CopyOfTemplate(const std::string &name, const std::string &path,
                             void (*create)(const std::string &)) {
    // One template per name per engine dir: the first caller builds it with create, and later
    // callers only copy it.
    const std::string tpl = fbtest::EngineDir() + "template-" + name + ".fdb";
    if (!std::filesystem::exists(tpl))
      create(tpl);
    // overwrite_existing replaces a copy left by an earlier run.
    std::filesystem::copy_file(tpl, path, std::filesystem::copy_options::overwrite_existing);
  }
  static void CreateWithScript(const std::string &path, const std::string &createText,
                               const std::string &script) {
    std::string error;
    ISC_STATUS code = 0;
    // The database is created first and only then attached to run the schema script.
    ASSERT_TRUE(TSQLStatement::CreateDatabase(createText, "", error, code)) << error;
    TTestDataBase db(path, "SYSDBA", "");
    fbtest::RunScript(db, script);
  }

  // A users database with the schema (PWD as pwdType when given) and the rows of script.
  void MakeUsersDb(const std::string &script, bool narrowPwd = false) {
    // The lambda captures nothing, so it converts to the function pointer CopyOfTemplate takes;
    // the template name alone decides which schema to build.
    CopyOfTemplate(narrowPwd ? "users16" : "users", Path, [](const std::string &tpl) {
      std::string schema = kUsersCreationScript;
      if (tpl.find("users16") != std::string::npos) {
        const std::string wide = "PWD VARCHAR(255)";
        // The narrow template swaps the 255-character PWD column for 16 characters, the width that
        // the password conversion has to widen.
        schema.replace(schema.find(wide), wide.size(), "PWD VARCHAR(16)");
      }
      CreateWithScript(tpl, UsersCreateDatabaseText(tpl, "SYSDBA", ""), schema);
    });
    Db = std::make_unique<TTestDataBase>(Path, "SYSDBA", "");
    if (!script.empty())
      fbtest::RunScript(*Db, script);
  }

  // The history database that receives the login rows.
  void MakeHistoryDb() {
    const std::string path = Path + ".history.fdb";
    CopyOfTemplate("history", path, [](const std::string &tpl) {
      CreateWithScript(tpl, HistoryCreateDatabaseText(tpl, "SYSDBA", ""), kHistoryCreationScript);
    });
    History = std::make_unique<TTestDataBase>(path, "SYSDBA", "");
    // Login and logout rows go through this global, so it must point at History while a test
    // checks users_log.
    HistoryDataBaser.store(History.get());
  }

  // Every row of sql as one string, with each field read as text and the fields joined by '|'.
  std::vector<std::string> Rows(TSQLConnection &db, const std::string &sql) {
    TSQLStatement s(sql, &db);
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
  std::vector<std::string> LogRows() {
    return Rows(*History, "select user_id, name, event, prog, host, ip from users_log order by id");
  }

  // Appends one line per item, indented two spaces per level. Users add their rights and merged
  // rights, and user references add their target or nil. It then recurses into the children.
  static void Dump(THWItem *item, int depth, std::string &out) {
    out += std::string(depth * 2, ' ') + item->ClassName() + " " + item->GetName() + " #" +
           std::to_string(item->GetID());
    if (auto *u = dynamic_cast<TUserCustomObject *>(item))
      out += " r" + u->RIGHTS() + " m" + std::to_string(u->MergedRights());
    if (auto *r = dynamic_cast<TUserRefObject *>(item))
      out += std::string(" -> ") + (r->UserRef() ? r->UserRef()->GetName() : "nil");
    out += "\n";
    for (int i = 0; i < item->GetChildCount(); ++i)
      Dump(item->GetChild(i), depth + 1, out);
  }
  // The whole tree under the device, one Dump per root folder.
  std::string Tree() {
    std::string out;
    for (int i = 0; i < Dev->GetChildCount(); ++i)
      Dump(Dev->GetChild(i), 0, out);
    return out;
  }

  // An exact-name lookup: the tree test shows that a name in another case finds nothing.
  TUserObject *User(const std::string &name) { return Dev->FindUserByName(name); }

  std::unique_ptr<TSystemDevice> System;
  THWUsersDataBaser *Dev = nullptr;
  std::string Path;
  std::unique_ptr<TTestDataBase> Db, History;
};

// Categories 1, 2; users 3 (ivan), 4 (petro), 5 (orphan, dropped); entries,
// an orphan entry; group 1 with ivan and a missing user; two shifts.
const char *const kPlantRows = R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('Оператори', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('Інженери', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS, FIO) values ('ivan', '', 1, '256', 'Іван І.');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('petro', '', 2, '64');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('orphan', '', 99, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('plant', 3, '2');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('Other', 3, '8');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('*', 4, '4');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('plant', 77, '2');
insert into GROUPS (NAME, GROUP_ID, USER_ID) values ('Зміна', 0, 0);
insert into GROUPS (NAME, GROUP_ID, USER_ID) values ('ivan', 1, 3);
insert into GROUPS (NAME, GROUP_ID, USER_ID) values ('ghost', 1, 88);
insert into PERIODS (ID, NAME, "BEGIN", "END") values (2, 'Ніч', '20:00:00', '08:00:30');
insert into PERIODS (ID, NAME, "BEGIN", "END") values (1, 'День', '08:00:30', '20:00:00');
)sql";

// The name is split at the first ';' and both parts are trimmed: 'a;b;c' keeps 'b;c' as the
// secondary, and ' ; srv2' leaves the primary empty.
TEST(UsersDBNames, ServerNameSplit) {
  struct TCase {
    const char *Value, *Primary, *Secondary;
  } const cases[] = {
      {"srv1 ; srv2:3051", "srv1", "srv2:3051"},
      {"  localhost  ", "localhost", ""},
      {"a;b;c", "a", "b;c"},
      {" ; srv2", "", "srv2"},
      {"", "", ""},
  };
  THWUsersDataBaser dev("U");
  // A new device's default server name makes its primary read localhost.
  EXPECT_EQ(dev.ServerNamePrimary(), "localhost"); // the default fills the primary
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Value);
    dev.SetServerName(c.Value);
    EXPECT_EQ(dev.ServerNamePrimary(), c.Primary);
    EXPECT_EQ(dev.ServerNameSecondary(), c.Secondary);
    // The Qt property gives the same primary as the getter.
    EXPECT_EQ(dev.property("ServerNamePrimary").toString().toStdString(), c.Primary);
  }
  // The secondary part is cut to 255 characters, here from 300.
  dev.SetServerName("p;" + std::string(300, 'x'));
  EXPECT_EQ(dev.ServerNameSecondary(), std::string(255, 'x'));
  dev.SetServerName("srv1 ; srv2:3051");
  EXPECT_EQ(dev.ActiveServerName(), "srv1");
  // With no port in the name, the connection string gets 3050.
  EXPECT_EQ(dev.GetConnectionString(), "srv1/3050:" + dev.DatabaseName());
}

TEST(UsersDBNames, ClassRulesAndPassword) {
  const THWItemClass cls = &THWUsersDataBaser::StaticClass();
  EXPECT_EQ(cls->ClassDescription(), "Элемент доступа к базе данных пользователей SCADA");
  EXPECT_EQ(cls->DefaultName(), "БД користувачів");
  EXPECT_TRUE(cls->CanAddChild(&TGroupObject::StaticClass()));
  EXPECT_TRUE(cls->CanAddChild(&THWItem::StaticClass()));
  // Groups and plain items may be direct children of the device; user objects and devices may not.
  EXPECT_FALSE(cls->CanAddChild(&TUserObject::StaticClass()));
  EXPECT_FALSE(cls->CanAddChild(&TVDevice::StaticClass()));
  TSystemDevice sys("S");
  THWItem *soft = sys.GetSoftwareRoot();
  EXPECT_TRUE(cls->CanBeChildOf(soft->ClassType(), soft));
  EXPECT_FALSE(cls->CanBeChildOf(sys.GetTagsRoot()->ClassType(), sys.GetTagsRoot()));
  THWItem *first = new THWUsersDataBaser("A");
  ASSERT_GE(soft->AddChild(first), 0);
  // Once one users device is under the software root, the class may not be added there again.
  EXPECT_FALSE(cls->CanBeChildOf(soft->ClassType(), soft));
  // FindUsersDataBaser returns the device just added.
  EXPECT_EQ(sys.FindUsersDataBaser(false), first);

  auto *dev = static_cast<THWUsersDataBaser *>(first);
  EXPECT_EQ(dev->MinUpdatePeriod(), 1000);
  EXPECT_EQ(dev->GetImageIndex(), 78);
  dev->SetPassword("s3cret-db");
  // The property shows only a mask, and setting the mask back keeps the real password in the
  // parameter block.
  EXPECT_EQ(dev->property("Password").toString().toStdString(), "********");
  dev->SetPassword("********");
  EXPECT_NE(dev->GetParameterBlock().find("s3cret-db"), std::string::npos);
  const QMetaObject *meta = dev->metaObject();
  // The password is not a stored property, so it is not written with the project.
  EXPECT_FALSE(meta->property(meta->indexOfProperty("Password")).isStored());
  // Declared order.
  std::vector<std::string> names;
  // Starts at propertyOffset, so only the device's own properties are listed, not the inherited
  // ones.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    names.push_back(meta->property(i).name());
  EXPECT_EQ(names, (std::vector<std::string>{"DatabaseName", "UserName", "Password", "ServerName",
                                             "ServerNamePrimary", "ServerNameSecondary",
                                             "ServerNameUsed", "ActiveServerName",
                                             "EnableCreateNewDatabase", "ForceEndPeriod",
                                             "TimeoutToConnect"}));
}

// A loopback port nobody listens on.
int ClosedPort() {
  // sin_port stays zero from the value-initialization, so bind takes a free port the system picks;
  // getsockname reads that port back, and the socket is closed without ever listening.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// A real server process: the primary names a closed port and the secondary names the server, so
// Connect falls through to the secondary.
TEST_F(UsersDB, SecondaryServerWhenThePrimaryIsDown) {
  scada_test::TFirebirdServer server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string path = server.Root() + "users.fdb";
  std::string error;
  ISC_STATUS code = 0;
  ASSERT_TRUE(TSQLStatement::CreateDatabase(
      UsersCreateDatabaseText(server.ConnectionString(path), "SYSDBA", server.Password()),
      server.Password(), error, code))
      << error;
  Dev->SetDatabaseName(path);
  Dev->SetPassword(server.Password());
  Dev->SetTimeoutToConnect(5);
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  Dev->SetServerName(closed + " ; 127.0.0.1:" + std::to_string(server.Port()));
  Dev->Connect();
  EXPECT_TRUE(Dev->Connected()) << Dev->StatusStr();
  EXPECT_EQ(Dev->ServerNameUsed(), THWUsersDataBaser::Secondary);
  // The connection string now names the secondary server.
  EXPECT_EQ(Dev->GetConnectionString(), server.ConnectionString(path));
  Dev->Disconnect();
  EXPECT_EQ(Dev->ServerNameUsed(), THWUsersDataBaser::Secondary); // stays until a reset

  // With both names closed there is no connection and the secondary is marked unavailable;
  // Disconnect then resets the mark to need-checking, so the primary is tried first again.
  Dev->SetServerName(closed + ";127.0.0.1:" + std::to_string(ClosedPort()));
  Dev->Connect();
  EXPECT_FALSE(Dev->Connected());
  EXPECT_EQ(Dev->ServerNameUsed(), THWUsersDataBaser::SecondaryNotAvaiabled);
  Dev->Disconnect();
  EXPECT_EQ(Dev->ServerNameUsed(), THWUsersDataBaser::NeedCheckConnetion);
  // The primary is tried again: up now, it is used.
  Dev->SetServerName("127.0.0.1:" + std::to_string(server.Port()) + ";" + closed);
  Dev->Connect();
  EXPECT_TRUE(Dev->Connected()) << Dev->StatusStr();
  EXPECT_EQ(Dev->ServerNameUsed(), THWUsersDataBaser::Primary);
  Dev->Disconnect();
}

TEST_F(UsersDB, MissingDatabaseIsCreatedWithTheSeed) {
  const std::string h = HashPassword("admin-pw-42");
  // The seed carries an already hashed password along with the name and full name.
  WriteDeployment("[UsersSeed1]\nNAME=admin\nFIO=Адмін\nPWD=" + h + "\n");
  Dev->SetEnableCreateNewDatabase(true);
  Dev->Connect();
  EXPECT_TRUE(Dev->Connected()) << Dev->StatusStr();
  EXPECT_EQ(Dev->StatusStr(), "OK");
  EXPECT_EQ(Dev->ServerNameUsed(), THWUsersDataBaser::Primary);
  Dev->Disconnect();
  // The load after Disconnect reads the seeded admin into the category named kUsersCategoryName.
  Dev->LoadUsers();
  TUserObject *admin = User("admin");
  ASSERT_NE(admin, nullptr) << Tree();
  EXPECT_TRUE(admin->CheckPassword("admin-pw-42", false));
  EXPECT_EQ(admin->Parent()->GetName(), kUsersCategoryName);
  // The database and the seed file are removed so that later tests do not pick them up.
  std::remove(Path.c_str());
  std::remove((GetScadaDataDir() + "Deployment.ini").c_str());
}

TEST_F(UsersDB, LoadBuildsTheTree) {
  MakeUsersDb(kPlantRows);
  // Modified is cleared after CreateRootFolders, so the check after LoadUsers shows that the load
  // itself marks nothing.
  System->SetModified(false);
  Dev->CreateRootFolders();
  // The renamed first folder keeps its new name: the load fills the existing root folders rather
  // than making new ones.
  Dev->GetChild(0)->SetName("Cats");
  System->SetModified(false);
  Dev->LoadUsers();
  EXPECT_FALSE(System->Modified());
  // Users keep their database IDs, and rights merge the user's own value with the app rows (ivan
  // 256 with 2 from 'plant' = 258, petro 64 with 4 from '*' = 68). The orphan user, user 77's app
  // row and the GROUP_ID 0 row as a member do not appear, and the ghost reference to user 88 has
  // no target.
  EXPECT_EQ(Tree(), "THWItem Cats #" + std::to_string(Dev->GetChild(0)->GetID()) +
                        "\n"
                        "  TGroupObject Інженери #2 r0 m0\n"
                        "    TUserObject petro #4 r68 m68\n"
                        "      TUserAppObject * #3 r4 m0\n"
                        "  TGroupObject Оператори #1 r0 m0\n"
                        "    TUserObject ivan #3 r258 m258\n"
                        "      TUserAppObject Other #2 r8 m0\n"
                        "      TUserAppObject plant #1 r2 m0\n"
                        "THWItem Групи #" +
                        std::to_string(Dev->GetChild(1)->GetID()) +
                        "\n"
                        "  TGroupObject Зміна #1 r m0\n"
                        "    TUserRefObject ghost #3 r m0 -> nil\n"
                        "    TUserRefObject ivan #2 r m0 -> ivan\n");
  const auto shifts = Dev->Shifts();
  ASSERT_EQ(shifts.size(), 2u);
  // Times are packed as hhmmss, so 08:00:30 gives 80030; the ID 1 period comes first even though
  // it was inserted second.
  EXPECT_EQ(shifts[0].BeginHour * 10000 + shifts[0].BeginMin * 100 + shifts[0].BeginSec, 80030);
  EXPECT_EQ(shifts[0].EndHour * 10000 + shifts[0].EndMin * 100 + shifts[0].EndSec, 200000);
  EXPECT_EQ(shifts[1].EndHour * 10000 + shifts[1].EndMin * 100 + shifts[1].EndSec, 80030);
  EXPECT_EQ(User("IVAN"), nullptr); // names are exact
}

TEST_F(UsersDB, LoginTreeTable) {
  // Category A (ID 1) holds the users, and Empty (ID 2) holds only lonely. The app rows give own
  // 'PLANT', star '*', other, editor and admin 'Other', and net 'plant'; none has no row.
  MakeUsersDb(R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('A', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('Empty', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('own', '', 1, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('star', '', 1, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('other', '', 1, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('editor', '', 1, '64');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('admin', '', 1, '128');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('net', '', 1, '1024');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('none', '', 1, '1024');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('lonely', '', 2, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('PLANT', 3, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('*', 4, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('Other', 5, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('Other', 6, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('Other', 7, '0');
insert into SCADA_APP (NAME, USER_ID, RIGHTS) values ('plant', 8, '0');
)sql");
  Dev->LoadUsers();
  // Lists, in CollectUsers order, the users that UserAllowed passes, after giving each of them the
  // PROG under test.
  auto names = [this](const std::string &prog, bool internet) {
    std::vector<TUserObject *> users;
    Dev->CollectUsers(users, false);
    std::string out;
    for (TUserObject *u : users) {
      u->SetPROG(prog);
      if (Dev->UserAllowed(u, internet))
        out += u->GetName() + " ";
    }
    return out;
  };
  // 'PLANT' passes for plant, so the program match ignores case. Editor and admin appear for Other
  // and for the unknown Brelmont, but not for plant. Over the internet only net passes, and only
  // for plant.
  struct TCase {
    const char *Prog;
    bool Internet;
    const char *Allowed;
  } const cases[] = {
      {"plant", false, "net own star "},
      {"Other", false, "admin editor other star "},
      {"Brelmont", false, "admin editor star "},
      {"plant", true, "net "},
      {"Brelmont", true, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Prog) + (c.Internet ? " internet" : ""));
    EXPECT_EQ(names(c.Prog, c.Internet), c.Allowed);
  }
  // The embedded engine and loopback are this network; a public address is not.
  EXPECT_FALSE(Dev->OverInternet());
  Dev->SetServerName("127.0.0.1:3050");
  EXPECT_FALSE(Dev->OverInternet());
  Dev->SetServerName("8.8.8.8");
  EXPECT_TRUE(Dev->OverInternet());
  Dev->SetServerName("");

  // Every user's PROG is set back to plant before the tree is built.
  names("plant", false);
  System->SetCurrentUser(User("star"), false);
  TUserObject *selected = nullptr;
  // With filtering on, only categories that hold an allowed user remain, and the current user
  // comes back as selected.
  auto tree = Dev->ComputeUsersTree(true, &selected);
  ASSERT_EQ(tree.size(), 1u); // "Empty" and "B" (no allowed user) are gone
  EXPECT_EQ(tree[0].Name, "A");
  std::string listed;
  for (TUserObject *u : tree[0].Users)
    listed += u->GetName() + " ";
  EXPECT_EQ(listed, "net own star ");
  EXPECT_EQ(selected, User("star"));
  // Unfiltered, both categories that have users are listed.
  EXPECT_EQ(Dev->ComputeUsersTree(false, nullptr).size(), 2u);

  QTreeWidget view;
  // The widget gets the same filtered tree, expanded, with the current user as its current item.
  Dev->FillUsersTree(&view, true);
  ASSERT_EQ(view.topLevelItemCount(), 1);
  EXPECT_EQ(view.topLevelItem(0)->childCount(), 3);
  ASSERT_NE(view.currentItem(), nullptr);
  EXPECT_EQ(view.currentItem()->text(0).toStdString(), "star");
  EXPECT_TRUE(view.topLevelItem(0)->isExpanded());
  System->SetCurrentUser(nullptr, true);
}

TEST_F(UsersDB, LoginLogRowsAndReload) {
  MakeUsersDb(kPlantRows);
  MakeHistoryDb();
  Dev->LoadUsers();
  TUserObject *ivan = User("ivan");
  ASSERT_NE(ivan, nullptr);
  // 70 characters in three comma-separated parts; the stored IP below keeps only the first two
  // parts, 56 characters.
  ivan->SetIP_REMOTE(std::string(50, '1') + ",22222,3333333333333"); // 70 characters
  // The quotes and semicolons in host and program reach the log row as written.
  ivan->SetHOST("host';x");
  ivan->SetPROG("pl';ant");
  const size_t log0 = LogSize();
  // Setting the current user logs in, which writes a log line and a users_log row with event 1.
  System->SetCurrentUser(ivan, false);
  EXPECT_NE(LogSince(log0).find("++ THWUsersDataBaser: Вход пользователя ivan"),
            std::string::npos);
  const std::string ip = std::string(50, '1') + ",22222";
  EXPECT_EQ(LogRows(), (std::vector<std::string>{"3|ivan|1|pl';ant|host';x|" + ip}));
  Dev->LogUserEvent(ivan, 5); // the low two bits: a login again
  // No second row is written for it.
  EXPECT_EQ(LogRows().size(), 1u);
  EXPECT_EQ(Dev->StatusStr(), "");

  // A reload keeps the user current, with no row.
  ivan->SetPROG("plant");
  ivan->SetHOST("h");
  ivan->SetIP_REMOTE("10.0.0.1");
  fbtest::RunScript(*History, "delete from users_log");
  Dev->LoadUsers();
  TUserObject *again = User("ivan");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(System->GetCurrentUser(), again);
  EXPECT_TRUE(Rows(*History, "select id from users_log").empty());

  // Deleted in the database: nil and one logout row.
  fbtest::RunScript(*Db, "delete from USERS where NAME = 'ivan'");
  const size_t log1 = LogSize();
  Dev->LoadUsers();
  EXPECT_EQ(System->GetCurrentUser(), nullptr);
  EXPECT_EQ(User("ivan"), nullptr);
  EXPECT_EQ(Rows(*History, "select user_id, event from users_log"),
            (std::vector<std::string>{"3|2"}));
  EXPECT_NE(LogSince(log1).find("-- THWUsersDataBaser: Выход пользователя ivan"),
            std::string::npos);

  // A logout notice of a current user.
  TUserObject *petro = User("petro");
  petro->SetPROG("plant");
  petro->SetHOST("h");
  System->SetCurrentUser(petro, false);
  System->SetCurrentUser(nullptr, false);
  EXPECT_EQ(Rows(*History, "select user_id, event from users_log order by id"),
            (std::vector<std::string>{"3|2", "4|1", "4|2"}));
}

TEST_F(UsersDB, ClearPasswordsBecomeHashes) {
  // Clear passwords sit in a 16-character PWD column; the user with rights 2048 passes its
  // password check below in any case.
  MakeUsersDb(R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('A', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('ivan', 'ivan-pw', 1, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('simple', 'Simple1', 1, '2048');
)sql",
              true);
  Dev->LoadUsers();
  ASSERT_NE(User("ivan"), nullptr);
  EXPECT_TRUE(User("ivan")->CheckPassword("ivan-pw", false));
  EXPECT_TRUE(User("simple")->CheckPassword("simple1", false));
  // Once the hashes are written back, nothing is owed to the database.
  EXPECT_FALSE(User("ivan")->Password().Rehashed());
  auto pwds = Rows(*Db, "select PWD from USERS where CAT_ID <> 0 order by ID");
  ASSERT_EQ(pwds.size(), 2u);
  for (const std::string &p : pwds)
    EXPECT_EQ(p.rfind("$y$", 0), 0u) << p;
  EXPECT_NE(pwds[1].find(" $y$"), std::string::npos); // the layout-free second hash
  // The PWD column was widened from 16 to 255 characters to hold the hashes.
  EXPECT_EQ(Rows(*Db, "select f.RDB$FIELD_LENGTH from RDB$RELATION_FIELDS r join RDB$FIELDS f "
                      "on f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE where r.RDB$RELATION_NAME = "
                      "'USERS' and r.RDB$FIELD_NAME = 'PWD'"),
            (std::vector<std::string>{"255"}));
  // Loaded again from the hashes.
  Dev->LoadUsers();
  EXPECT_TRUE(User("ivan")->CheckPassword("ivan-pw", false));
  EXPECT_TRUE(User("simple")->CheckPassword("SIMPLE1", false));
}

// Connected as a database user who may read the users but not widen the
// column or write the hashes back: the database keeps its clear values, the
// log says why, and this station still checks the old passwords.
TEST_F(UsersDB, ConversionRefusedWithoutRightsLeavesTheDatabase) {
  // The narrow case may update but not alter, so the column cannot be widened; the wide case may
  // do neither, so the hashes cannot be written back.
  struct TCase {
    const char *Name;
    bool NarrowPwd;
    const char *Grants, *LogText;
  } const cases[] = {
      {"no right to alter", true, "grant update on USERS to CLERK;",
       "стовпець PWD не розширено: "},
      {"no right to update", false, "", "паролі користувачів не перетворено на хеші: "},
  };
  const char *const rows = R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('A', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('ivan', 'ivan-pw', 1, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('simple', 'Simple1', 1, '2048');
grant select on USERS to CLERK;
grant select on SCADA_APP to CLERK;
grant select on GROUPS to CLERK;
grant select on PERIODS to CLERK;
)sql";
  const std::string widthSql =
      "select f.RDB$FIELD_LENGTH from RDB$RELATION_FIELDS r join RDB$FIELDS f on "
      "f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE where r.RDB$RELATION_NAME = 'USERS' and "
      "r.RDB$FIELD_NAME = 'PWD'";
  const std::string base = Path;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A separate file for each case, because the template and the grants differ between them.
    Path = base + (c.NarrowPwd ? ".narrow.fdb" : ".wide.fdb");
    Dev->SetDatabaseName(Path);
    Dev->SetUserName("SYSDBA");
    MakeUsersDb(std::string(rows) + c.Grants, c.NarrowPwd);
    // The width before the load, compared afterwards to show that the column was left as it was.
    const auto width = Rows(*Db, widthSql);
    Db.reset(); // no attachment of the owner's left while the clerk loads
    // The load runs as CLERK, who holds only the grants given in the script.
    Dev->SetUserName("CLERK");
    const size_t log0 = LogSize();
    Dev->LoadUsers();
    const std::string log = LogSince(log0);
    Db = std::make_unique<TTestDataBase>(Path, "SYSDBA", "");
    EXPECT_EQ(Rows(*Db, "select PWD from USERS where CAT_ID <> 0 order by ID"),
              (std::vector<std::string>{"ivan-pw", "Simple1"}));
    EXPECT_EQ(Rows(*Db, widthSql), width);
    EXPECT_NE(log.find(c.LogText), std::string::npos) << log;
    // The clear password itself never reaches the log.
    EXPECT_EQ(log.find("ivan-pw"), std::string::npos);
    ASSERT_NE(User("ivan"), nullptr) << Tree();
    EXPECT_TRUE(User("ivan")->CheckPassword("ivan-pw", false));
    EXPECT_TRUE(User("simple")->CheckPassword("SIMPLE1", false));
    EXPECT_TRUE(User("ivan")->Password().Rehashed()); // still owed to the database
    // The password held in memory is a hash, even though the database keeps the clear text.
    EXPECT_EQ(User("ivan")->Password().Stored().rfind("$y$", 0), 0u);
    Db.reset();
  }
}

// A project file with the device, a tag with a stored value and the history
// device: the device's password is nowhere in the file; LoadSysRoot brings
// the real class back with the server overrides applied, the tag's value
// only stored while the tree is read and its rights checked afterwards; the
// loaded device loads the users.
TEST_F(UsersDB, ProjectFileThroughLoadSysRoot) {
  MakeUsersDb(kPlantRows);
  Db.reset();
  const std::string secret = "Db-Secret-pw-77";
  // Set only so the checks below can show that it never appears in the saved file.
  Dev->SetPassword(secret);
  // old:1 is what the loaded device keeps when no users override is given.
  Dev->SetServerName("old:1");
  THWItem *history = new THWDataBaser("History");
  ASSERT_GE(System->GetSoftwareRoot()->AddChild(history), 0);
  THWItem *item = new TTag("Клапан");
  ASSERT_GE(System->GetTagsRoot()->AddChild(item), 0);
  auto *tag = static_cast<TTag *>(item);
  tag->SetSecurityLevel(Security_Administrator);
  const bool was = SetTreeLoading(true); // as a tree being read stores it
  tag->SetValue(7);
  SetTreeLoading(was);
  ASSERT_EQ(tag->Value(), 7);
  const std::string file = scada_test::MakeTempDir("usersproject") + "plant.hrd";
  SaveProjectFile(System.get(), file);
  const std::string bytes = scada_test::ReadFileBytes(file);
  TMemoryStream stream(bytes);
  // The record is read out of the stream, so the search covers its readable form as well as the
  // raw bytes.
  const std::string plain = ReadProjectRecordBytes(&stream);
  EXPECT_NE(plain.find(Path), std::string::npos); // the record itself is readable here
  EXPECT_EQ(plain.find(secret), std::string::npos);
  EXPECT_EQ(bytes.find(secret), std::string::npos);
  // Not even the mask: the device's record holds no password property.
  const size_t own = plain.find("THWUsersDataBaser"), next = plain.find("THWDataBaser");
  ASSERT_LT(own, next);
  EXPECT_EQ(plain.substr(own, next - own).find("Password"), std::string::npos);

  // Each case gives the station and users overrides and the expected server names. The history
  // host comes from the station, and its port from the primary of the users override, or 3050
  // without one. With no station the history keeps localhost.
  struct TCase {
    std::string Station, UsersDb, Users, Primary, History;
  } const cases[] = {
      {"10.0.0.5:4000", "10.0.0.6:3051", "10.0.0.6:3051", "10.0.0.6:3051", "10.0.0.5:3051"},
      {"10.0.0.5:4000", "", "old:1", "old:1", "10.0.0.5:3050"},
      {"10.0.0.5", "10.0.0.6:3052 ; 10.0.0.7:3053", "10.0.0.6:3052 ; 10.0.0.7:3053",
       "10.0.0.6:3052", "10.0.0.5:3052"},
      {"", "", "old:1", "old:1", ""},
  };
  // The unique_ptr gives up the old root without deleting it, because LoadSysRoot frees the
  // current configuration; Dev belonged to that configuration, so it is cleared.
  System.release(); // LoadSysRoot frees the current configuration
  Dev = nullptr;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Station + " " + c.UsersDb);
    scada_test::TRecordingHook hook;
    // Loads the file as a new root with the two server overrides; the other arguments are the same
    // for every case.
    LoadSysRoot(nullptr, file, false, c.Station, c.UsersDb, 80, true, "", "", true);
    auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
    ASSERT_NE(sys, nullptr);
    THWItem *software = sys->GetSoftwareRoot();
    ASSERT_EQ(software->GetChildCount(), 2);
    auto *dev = dynamic_cast<THWUsersDataBaser *>(software->GetChild(0));
    ASSERT_NE(dev, nullptr) << software->GetChild(0)->ClassName();
    EXPECT_EQ(sys->FindUsersDataBaser(false), dev);
    EXPECT_EQ(dev->ServerName(), c.Users);
    EXPECT_EQ(dev->ServerNamePrimary(), c.Primary);
    EXPECT_EQ(dev->DatabaseName(), Path);
    // The password was never saved, so the loaded device holds none of it.
    EXPECT_EQ(dev->GetParameterBlock().find(secret), std::string::npos); // never read back
    // The history device is still the second child, and it takes the server derived from the
    // station.
    auto *db = dynamic_cast<THWDataBaser *>(software->GetChild(1));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->property("ServerName").toString().toStdString(),
              c.History.empty() ? "localhost" : c.History);
    auto *loaded = dynamic_cast<TTag *>(sys->GetTagsRoot()->GetChild(0));
    ASSERT_NE(loaded, nullptr);
    // The value 7, stored while the tree was read, comes back, and no refusal was recorded.
    EXPECT_EQ(loaded->Value(), 7);
    EXPECT_EQ(hook.Count(), 0u); // no refusal while the tree was read
    // Loaded, the tag's rights count: nobody is logged in.
    loaded->SetValue(9);
    // The change to 9 is refused, and one message names the tag.
    EXPECT_EQ(loaded->Value(), 7);
    ASSERT_EQ(hook.Count(), 1u);
    EXPECT_EQ(hook.Lines()[0].Text, "Немає прав для зміни\r'" + GetParentedName(loaded) + "'");
  }
  // The loaded device over the embedded engine: the users come in.
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  // The fixture takes ownership of the last loaded root so that TearDown frees it.
  System.reset(sys);
  Dev = static_cast<THWUsersDataBaser *>(sys->GetSoftwareRoot()->GetChild(0));
  // Back to the embedded engine, so LoadUsers reads the test database.
  Dev->SetServerName("");
  Dev->LoadUsers();
  EXPECT_NE(User("ivan"), nullptr) << Tree();
  EXPECT_NE(User("petro"), nullptr);
}

TEST_F(UsersDB, ShiftEndsOnTheFakeClock) {
  // Period 3 runs from 00:00:00 to 20:00:30, which gives a second end just after the day shift's
  // 20:00:00.
  MakeUsersDb(std::string(kPlantRows) +
              "insert into PERIODS (ID, NAME, \"BEGIN\", \"END\") values (3, 'x', '00:00:00', "
              "'20:00:30');");
  Dev->LoadUsers();
  TShiftForm form;
  const TDateTime day = 46000;
  // A time of day on day, as a TDateTime measured in fractions of 86400 seconds.
  auto at = [&](int h, int m, int s, int ms = 0) {
    return day + (h * 3600 + m * 60 + s + ms / 1000.0) / 86400.0;
  };
  std::atomic<TDateTime> clock{at(19, 59, 58)};
  // The device's clock reads the test's atomic value, and ResetShiftCheck starts the check from
  // that value.
  SetSystemClockSources([&] { return clock.load(); }, nullptr);
  THWUsersDataBaser::ResetShiftCheck(clock.load());
  System->SetCurrentUser(User("ivan"), false); // right 0x100
  std::vector<int> counts;
  for (int s = 59; s <= 60 + 32; ++s) {
    // Each step is 19:00:00 plus 3540 + s seconds plus 0.3 s: s = 59 gives 19:59:59.3, s = 60
    // gives 20:00:00.3, s = 90 gives 20:00:30.3 and the last step, s = 92, gives 20:00:32.3.
    clock.store(at(19, 0, 0) + (60 * 59 + s) / 86400.0 + 0.3 / 86400.0);
    Dev->update();
    counts.push_back(form.Count);
  }
  // Posts at 20:00:00 and 20:00:30, once each.
  EXPECT_EQ(counts[0], 0);
  // counts[i] is taken at s = 59 + i, so index 1 is just past 20:00:00 and index 31 just past
  // 20:00:30; no post follows after that.
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[30], 1);
  EXPECT_EQ(counts[31], 2);
  EXPECT_EQ(counts.back(), 2);

  // A user without 0x100 is not logged out.
  System->SetCurrentUser(User("petro"), false);
  // petro lacks right 0x100, so crossing the 08:00:30 end posts nothing.
  clock.store(at(7, 59, 0));
  Dev->update();
  clock.store(at(8, 1, 0));
  Dev->update();
  EXPECT_EQ(form.Count, 2);
  // A login after a shift's end posts nothing; ForceEndPeriod posts once.
  System->SetCurrentUser(User("ivan"), false);
  // ivan logs in after 08:00:30 has passed, so the 08:02 tick posts nothing.
  clock.store(at(8, 2, 0));
  Dev->update();
  EXPECT_EQ(form.Count, 2);
  // The forced end posts once on the next update and the flag then clears, so the second update
  // adds nothing.
  Dev->SetForceEndPeriod(true);
  Dev->update();
  Dev->update();
  EXPECT_EQ(form.Count, 3);
  EXPECT_FALSE(Dev->ForceEndPeriod());
  // The real clock is put back before the current user is cleared.
  SetSystemClockSources(nullptr, nullptr);
  System->SetCurrentUser(nullptr, true);
}

TEST_F(UsersDB, BackupStartsWaitsAndReports) {
  MakeUsersDb(kPlantRows);
  Db.reset();
  Dev->SetPassword("db-secret-pw");
  const std::string folder = scada_test::MakeTempDir("backup");
  Dev->SetBackupFolder(folder);
  scada_test::TRecordingHook hook;

  // Outside runtime mode the station client's request becomes "$".
  auto *client = new THWClientSocket("Client");
  THWItem *c = client;
  ASSERT_GE(System->GetSoftwareRoot()->AddChild(c), 0);
  // Outside runtime mode the start only places a request with the station client and does not run
  // the tool.
  Dev->StartBackup(true);
  EXPECT_EQ(client->PendingRequest(), '$');
  System->SetRuntimeMode(true);

  // A missing tool.
  size_t log0 = LogSize();
  // A tool path that does not exist: the start fails at once, and the status gives
  // strerror(ENOENT) followed by the full command line, with the backup file named after the test.
  Dev->SetBackupTool(folder + "no-such-gbak");
  Dev->StartBackup(true);
  EXPECT_FALSE(Dev->BackupRunning());
  EXPECT_EQ(Dev->BackupStatus(), std::string(strerror(ENOENT)) + ": " + folder +
                                     "no-such-gbak -b -g -l \"" + Path + "\" \"" + folder +
                                     "BackupStartsWaitsAndReports.gbk\"");
  EXPECT_NE(LogSince(log0).find("ForceBackupThreadFunc " + Dev->BackupStatus()), std::string::npos);
  ASSERT_GE(hook.Count(), 2u);
  EXPECT_EQ(hook.Lines().back().Number, 3);

  // A tool that hangs: ended after the (shortened) wait, and no second start meanwhile.
  const std::string sleeper = folder + "sleepy.sh";
  scada_test::WriteFileBytes(sleeper, "#!/bin/sh\nexec sleep 30\n");
  chmod(sleeper.c_str(), 0700);
  Dev->SetBackupTool(sleeper);
  // A 300 ms wait ends the sleeping tool long before its 30 seconds are up.
  Dev->SetBackupWaitMs(300);
  Dev->StartBackup(true);
  EXPECT_TRUE(Dev->BackupRunning());
  EXPECT_EQ(Dev->BackupStatus(), "Бэкап в процессе...");
  const auto argv = Dev->LastBackupArgv();
  Dev->StartBackup(true); // ignored while running
  EXPECT_EQ(Dev->LastBackupArgv(), argv);
  Dev->WaitBackupEnded();
  EXPECT_FALSE(Dev->BackupRunning());
  // The status reports that the wait ran out.
  EXPECT_NE(Dev->BackupStatus().find("вичерпано"), std::string::npos) << Dev->BackupStatus();

  // The real tool writes the file, and it restores with the same users.
  Dev->SetBackupTool(kDefaultBackupTool);
  // A full minute for the real gbak.
  Dev->SetBackupWaitMs(60000);
  Dev->StartBackup(true);
  Dev->WaitBackupEnded();
  // Success leaves the status at strerror(0).
  EXPECT_EQ(Dev->BackupStatus(), strerror(0));
  const std::string gbk = folder + ExtractFileName(ChangeFileExt(Path, ".gbk"));
  ASSERT_TRUE(std::filesystem::exists(gbk)) << Dev->BackupStatus();
  // The database password appears neither in the tool's arguments nor anywhere in the log.
  for (const std::string &a : Dev->LastBackupArgv())
    EXPECT_EQ(a.find("db-secret-pw"), std::string::npos);
  EXPECT_EQ(LogSince(0).find("db-secret-pw"), std::string::npos);
  const std::string restored = folder + "restored.fdb";
  // The backup is restored with gbak into a new file, with SYSDBA passed through the environment.
  const std::string cmd = "ISC_USER=SYSDBA gbak -c '" + gbk + "' '" + restored + "' 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0);
  TTestDataBase copy(restored, "SYSDBA", "");
  TTestDataBase orig(Path, "SYSDBA", "");
  // The restored USERS table equals the original, row for row.
  EXPECT_EQ(Rows(copy, "select ID, NAME, PWD, CAT_ID, RIGHTS from USERS order by ID"),
            Rows(orig, "select ID, NAME, PWD, CAT_ID, RIGHTS from USERS order by ID"));
  // Runtime mode is switched off again before the test ends.
  System->SetRuntimeMode(false);
}

} // namespace

#include "UsersDB_db_test.moc"
