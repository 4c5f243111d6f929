// The administration requests at the station data server with an embedded
// users database: the users-database backup (36) and re-reading (40) need
// the users-administration right, closing (38) and restarting (32) the
// configuration the configuration-editing right; each refused one is logged
// with the connection's name and code and changes nothing, each allowed one
// is logged and acts.
#include "HWUtilsStreams.h"
#include "StationUsersPlant.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWUsers.h"
#include "support/DeviceTestTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace stationpeer;
using devtest::WaitFor;

namespace {

// A window that keeps the configuration commands posted to the forms.
class TCommandForm : public TForm {
public:
  TCommandForm() { AfterConstruction(); }
  std::vector<uint32_t> Messages() const {
    std::lock_guard<std::mutex> g(FLock);
    return FMessages;
  }

protected:
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_RESTART_CONFIG || m.Msg == WM_CLOSE_CONFIG) {
      std::lock_guard<std::mutex> g(FLock);
      FMessages.push_back(m.Msg);
      return;
    }
    TForm::WndProc(m);
  }

private:
  mutable std::mutex FLock;
  std::vector<uint32_t> FMessages;
};

class StationAdmin : public TStationUsersPlant {
protected:
  StationAdmin() : TStationUsersPlant("stationadmin") {}

  // A station past its first poll and hello, named computer.
  std::unique_ptr<TPeer> Station(const std::string &computer) {
    auto p = std::make_unique<TPeer>();
    EXPECT_TRUE(p->Connect(Port));
    p->Send("!" + I8(0));
    p->Recv(14);
    p->Send(I8(1) + Str(computer));
    // The rename runs on the GUI thread, here.
    WaitFor([&] { return !p->Quiet(1); });
    p->RecvZlib();
    return p;
  }
  static std::string Login(const std::string &name, const std::string &password) {
    TUserObject claimed(name);
    claimed.SetRIGHTS("4095");
    TMemoryStream record;
    claimed.SaveToStream(&record);
    return I8(15) + record.Bytes() + Dbl(Now()) + Str(password);
  }
  // A poll after the requests before it: its command byte.
  static int Poll(TPeer &p) {
    p.Send(I8(0));
    WaitFor([&] { return !p.Quiet(1); });
    TReader r{p.Recv(14)};
    r.Pos = 13;
    return r.Get<uint8_t>();
  }
  THWServerClientCustom *Named(const std::string &name) {
    for (THWServerClientCustom *c : Server->Connections())
      if (c->GetName() == name)
        return c;
    return nullptr;
  }
  // In what this test logged.
  bool LogHas(const std::string &text) const {
    return LogText().find(text, LogStart) != std::string::npos;
  }
  size_t LogStart = LogText().size();
  std::string UsersFile() const {
    return fbtest::EngineDir() + testing::UnitTest::GetInstance()->current_test_info()->name() +
           ".users.fdb";
  }
};

} // namespace

TEST_F(StationAdmin, EachRequestNeedsItsRight) {
  TCommandForm form;
  Sys->SetRuntimeMode(true); // the backup runs only in a running plant application
  const std::string backups = scada_test::MakeTempDir("backups");
  Db->SetBackupTool("/bin/true");
  Db->SetBackupFolder(backups);

  // Nobody logged in: all four are refused, the connection goes on.
  auto anon = Station("anon-pc");
  anon->Send(I8(36) + I8(40) + I8(32) + I8(38));
  EXPECT_EQ(Poll(*anon), 0);
  for (int code : {36, 40, 32, 38})
    EXPECT_TRUE(LogHas("anon-pc: запит " + std::to_string(code) + " без права відхилено")) << code;

  // ivan holds the tasks right only; petro may administer users but not
  // edit the configuration.
  auto ivan = Station("ivan-pc");
  ivan->Send(Login("ivan", "ivan-pw"));
  auto petro = Station("petro-pc");
  petro->Send(Login("petro", "petro-pw"));
  ASSERT_TRUE(WaitFor([&] {
    THWServerClientCustom *a = Named("ivan-pc"), *b = Named("petro-pc");
    return a && b && a->User() && b->User();
  }));
  ivan->Send(I8(36) + I8(40) + I8(32) + I8(38));
  EXPECT_EQ(Poll(*ivan), 0);
  petro->Send(I8(32) + I8(38));
  EXPECT_EQ(Poll(*petro), 0);
  for (int code : {36, 40, 32, 38})
    EXPECT_TRUE(LogHas("ivan-pc: запит " + std::to_string(code) + " без права відхилено")) << code;
  for (int code : {32, 38})
    EXPECT_TRUE(LogHas("petro-pc: запит " + std::to_string(code) + " без права відхилено")) << code;
  EXPECT_TRUE(Db->LastBackupArgv().empty());
  EXPECT_FALSE(LogHas("Запустить процесс бэкапа"));
  EXPECT_FALSE(LogHas("перечитать базу пользователей"));
  EXPECT_TRUE(form.Messages().empty());

  // petro's backup starts the tool on the users database.
  petro->Send(I8(36));
  EXPECT_EQ(Poll(*petro), 0);
  EXPECT_TRUE(LogHas("Команда от petro-pc Запустить процесс бэкапа базы пользователей"));
  const std::vector<std::string> argv = Db->LastBackupArgv();
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv.front(), "/bin/true");
  EXPECT_EQ(argv.back(), backups + ExtractFileName(ChangeFileExt(UsersFile(), ".gbk")));
  Db->WaitBackupEnded();

  // A user added to the database logs in only after petro's re-reading.
  {
    fbtest::TTestDataBase users(UsersFile(), "SYSDBA", "");
    fbtest::RunScript(users, "insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values "
                             "('anna', 'anna-pw', 1, '66');");
  }
  auto anna = Station("anna-pc");
  anna->Send(Login("anna", "anna-pw"));
  EXPECT_EQ(Poll(*anna), 0);
  ASSERT_NE(Named("anna-pc"), nullptr);
  EXPECT_EQ(Named("anna-pc")->User(), nullptr);
  petro->Send(I8(40));
  EXPECT_EQ(Poll(*petro), 0);
  EXPECT_TRUE(LogHas("Команда от petro-pc перечитать базу пользователей"));
  anna->Send(Login("anna", "anna-pw"));
  ASSERT_TRUE(WaitFor([&] { return Named("anna-pc")->User() != nullptr; }));
  EXPECT_TRUE(Named("anna-pc")->User()->HasRight(UR_CONFIG_EDIT, true));

  // anna closes the configuration (the windows hear it, the connection
  // stays), then restarts it (the windows hear it, her connection ends).
  anna->Send(I8(38));
  EXPECT_EQ(Poll(*anna), 0);
  EXPECT_TRUE(LogHas("Команда от anna-pc Закрыть конфигурацию"));
  EXPECT_TRUE(WaitFor([&] { return form.Messages() == std::vector<uint32_t>{WM_CLOSE_CONFIG}; }));
  anna->Send(I8(32));
  EXPECT_TRUE(WaitFor([&] { return anna->SeesClose(1); }, 10000));
  EXPECT_TRUE(LogHas("Команда от anna-pc Рестарт конфигурации"));
  EXPECT_TRUE(WaitFor([&] {
    return form.Messages() == std::vector<uint32_t>{WM_CLOSE_CONFIG, WM_RESTART_CONFIG};
  }));
}
