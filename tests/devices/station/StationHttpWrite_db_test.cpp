// write.xml of the station's web interface against an embedded users
// database: HTTP Basic credentials of a user with the tasks or settings
// right write through the tag's own rights; a wrong password, no header or
// a tag the user may not write change nothing, answer the status reply and
// leave a log line without the password; the tag's range.
#include "db/FbTestDb.h"
#include "HttpPeer.h"
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "TestEnv.h"
#include "db/HWDataBaseSchema.h"
#include "db/HWUsersDB.h"
#include "db/HWUsersDBSchema.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "station/HWServerSock.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTags.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace stationpeer;
using namespace httppeer;
using devtest::WaitFor;

namespace {

// ivan: tasks only, single login; petro: tasks, settings, users admin, multi login.
const char *const kRows = R"sql(
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('Оператори', '', 0, '0');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS, FIO) values ('ivan', 'ivan-pw', 1, '2', 'Іван');
insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values ('petro', 'petro-pw', 1, '646');
)sql";

std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

class StationHttpWrite : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(LoadClientLibrary());
    Sys = std::make_unique<TSystemDevice>("Plant");
    SetCurrentSysRoot(Sys.get());
    const std::string dir = fbtest::EngineDir();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string users = dir + name + ".users.fdb", history = dir + name + ".history.fdb";
    for (const std::string &p : {users, history})
      std::filesystem::remove(p);
    // Creating a database takes about a second: one template per program.
    const std::string usersTpl = dir + "httpw-users.fdb", historyTpl = dir + "httpw-history.fdb";
    if (!std::filesystem::exists(usersTpl)) {
      Create(usersTpl, UsersCreateDatabaseText(usersTpl, "SYSDBA", ""), kUsersCreationScript);
      Create(historyTpl, HistoryCreateDatabaseText(historyTpl, "SYSDBA", ""),
             kHistoryCreationScript);
    }
    std::filesystem::copy_file(usersTpl, users);
    std::filesystem::copy_file(historyTpl, history);
    fbtest::TTestDataBase usersDb(users, "SYSDBA", "");
    fbtest::RunScript(usersDb, kRows);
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
    for (const char *name : {"Free", "Secured"}) {
      item = new TTag(name);
      Sys->GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(Virt);
      tag->SetAddres(Sys->GetTagsRoot()->GetChildCount());
    }
    Free = static_cast<TTag *>(Sys->GetTagsRoot()->GetChild(0));
    Secured = static_cast<TTag *>(Sys->GetTagsRoot()->GetChild(1));
    Secured->SetSecurityLevel(Security_Administrator);
    item = new THWServerSocket;
    Sys->GetSoftwareRoot()->AddChild(item);
    Server = static_cast<THWServerSocket *>(item);
    Port = FreePort();
    Server->SetPort(Port);
    Server->SetIP_Addres("127.0.0.1");
    Server->SetTimeOut(3000);
    Server->initAll();
    Server->SetActive(true);
    Server->SetStartDelay(0);
  }
  void TearDown() override {
    Server->Stop();
    Server->KillThread();
    HistoryDataBaser.store(nullptr);
    Sys.reset();
    SetCurrentSysRoot(nullptr);
  }
  static void Create(const std::string &path, const std::string &text, const std::string &script) {
    std::string error;
    ISC_STATUS code = 0;
    ASSERT_TRUE(TSQLStatement::CreateDatabase(text, "", error, code)) << error;
    fbtest::TTestDataBase db(path, "SYSDBA", "");
    fbtest::RunScript(db, script);
  }
  // write.xml with Basic credentials (none when user is empty).
  TReply Write(TPeer &p, const std::string &user, const std::string &password,
               const std::string &body) {
    std::string auth;
    if (!user.empty())
      auth = "Authorization: Basic " +
             QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
    p.Send(Request("POST", "/w/write.xml", body, auth));
    WaitFor([&] { return !p.Quiet(1); });
    TReply r = ReadReply(p);
    EXPECT_TRUE(XmlParses(r.Body)) << r.Body;
    return r;
  }
  std::unique_ptr<TPeer> Page() {
    auto p = std::make_unique<TPeer>();
    EXPECT_TRUE(p->Connect(Port));
    p->Send(Request("POST", "/w/init.xml", "f=Free;s=Secured"));
    ReadReply(*p);
    return p;
  }
  std::unique_ptr<TSystemDevice> Sys;
  std::unique_ptr<fbtest::TTestDataBase> History;
  THWUsersDataBaser *Db = nullptr;
  THWVirtualDevice *Virt = nullptr;
  TTag *Free = nullptr, *Secured = nullptr;
  THWServerSocket *Server = nullptr;
  int Port = 0;
};

} // namespace

TEST_F(StationHttpWrite, RightCredentialsWriteTheTagAndItsDevice) {
  auto p = Page();
  TReply r = Write(*p, "ivan", "ivan-pw", "f=42");
  EXPECT_NE(r.Body.find("<response cnt=\"2\">"), std::string::npos) << r.Body;
  EXPECT_EQ(Free->Value(), 42);
  EXPECT_EQ(Virt->Memory()->GetWord(Free->Addres()), 42);
}

TEST_F(StationHttpWrite, RefusedCredentialsWriteNothingAndLogWithoutThePassword) {
  auto p = Page();
  struct {
    const char *User, *Password, *Body;
  } cases[] = {
      {"ivan", "wrong-secret", "f=5"},
      {"", "", "f=6"},
      {"nobody", "nobody-secret", "f=7"},
      {"ivan", "ivan-pw", "s=8"},
  };
  for (const auto &c : cases) {
    TReply r = Write(*p, c.User, c.Password, c.Body);
    EXPECT_EQ(r.Body.find("<tag "), std::string::npos) << r.Body;
    EXPECT_NE(Free->Value(), 5);
    EXPECT_NE(Free->Value(), 6);
    EXPECT_NE(Free->Value(), 7);
    EXPECT_NE(Secured->Value(), 8);
  }
  EXPECT_EQ(Virt->Memory()->GetWord(Secured->Addres()), 0);
  const std::string log = LogText();
  EXPECT_GE(Count(log, "write.xml: запис від 127.0.0.1 відхилено"), 3u);
  for (const char *secret : {"wrong-secret", "nobody-secret", "ivan-pw"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(StationHttpWrite, TheTagsRangeRefusesOnlyWhenItIsARange) {
  auto p = Page();
  Free->SetValueLow(0);
  Free->SetValueHigh(100);
  Write(*p, "ivan", "ivan-pw", "f=150");
  EXPECT_NE(Free->Value(), 150);
  Free->SetValueHigh(0);
  Write(*p, "ivan", "ivan-pw", "f=150");
  EXPECT_EQ(Free->Value(), 150);
}
