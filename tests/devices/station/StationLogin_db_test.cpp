// Logins at the station data server against an embedded users database:
// the database's rights instead of the claimed ones, refused passwords
// leaving no user and no log row, anonymous writes and administration
// refused, a second login of a single-login user taking the first one off,
// a logout recorded for every connected user when the server is done, and
// no password in the log.
#include "HWUtilsStreams.h"
#include "items/HWUsers.h"
#include "StationUsersPlant.h"
#include "support/DeviceTestTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace stationpeer;
using devtest::WaitFor;

namespace {

// Waits for a reply while the GUI thread runs the server's marshalled calls.
std::string Reply(TPeer &p, size_t n) {
  WaitFor([&] { return !p.Quiet(1); });
  return p.Recv(n);
}

class StationLogin : public TStationUsersPlant {
protected:
  StationLogin() : TStationUsersPlant("station") {}
  std::vector<std::string> LogRows() {
    TSQLStatement s("select name, event from users_log order by id", History.get());
    std::vector<std::string> rows;
    EXPECT_TRUE(s.Open()) << s.CheckError();
    while (s.Next())
      rows.push_back(s.FieldAsString(0) + "|" + s.FieldAsString(1));
    return rows;
  }
  std::unique_ptr<TPeer> Station() {
    auto p = std::make_unique<TPeer>();
    EXPECT_TRUE(p->Connect(Port));
    p->Send("!" + I8(0));
    p->Recv(14);
    return p;
  }
  // Request 15: the user's record claiming every right, the time and the
  // typed password.
  static std::string Login(const std::string &name, const std::string &password) {
    TUserObject claimed(name);
    claimed.SetRIGHTS("4095");
    TMemoryStream record;
    claimed.SaveToStream(&record);
    return I8(15) + record.Bytes() + Dbl(Now()) + Str(password);
  }
  THWServerClientCustom *Connection(int index) {
    return static_cast<THWServerClientCustom *>(Server->GetChild(index));
  }
};

} // namespace

TEST_F(StationLogin, DatabaseRightsNotTheClaimedOnes) {
  auto p = Station();
  ASSERT_TRUE(WaitFor([&] { return Server->GetChildCount() == 1; }));
  p->Send(Login("ivan", "ivan-pw"));
  ASSERT_TRUE(WaitFor([&] { return Connection(0)->User() != nullptr; }));
  std::shared_ptr<TUserObject> u = Connection(0)->User();
  EXPECT_EQ(u->FIO(), "Іван");
  EXPECT_TRUE(u->HasRight(UR_TASKS, false));
  EXPECT_FALSE(u->HasRight(UR_USERS_ADMIN, true));
  EXPECT_FALSE(u->HasRight(UR_MULTI_LOGIN, true));
  EXPECT_TRUE(WaitFor([&] { return LogRows() == std::vector<std::string>{"ivan|1"}; }));
  // A user with the tasks right writes.
  const int32_t id = Virt->GetID();
  p->Send(I8(19) + I32(id) + I8(9) + I32(id) + I16(2) + I32(1) + I32(9) + I16(0) + I32(-1) +
          I8(13) + I32(id));
  EXPECT_TRUE(WaitFor([&] { return Virt->Memory()->GetWord(1) == 9; }));
}

TEST_F(StationLogin, WrongOrMissingPasswordsLeaveNoUser) {
  const struct {
    const char *Name, *Password;
  } cases[] = {{"ivan", "wrong"}, {"ivan", ""}, {"nobody", "x"}};
  for (const auto &c : cases) {
    auto p = Station();
    p->Send(Login(c.Name, c.Password));
    // The next request is answered only after the login was handled.
    p->Send(I8(0));
    Reply(*p, 14);
    for (THWServerClientCustom *con : Server->Connections())
      EXPECT_EQ(con->User(), nullptr) << c.Name << " " << c.Password;
  }
  EXPECT_TRUE(LogRows().empty());
  // Anonymous writes and administration are refused, each with a log line.
  auto p = Station();
  const int32_t id = Virt->GetID();
  p->Send(I8(19) + I32(id) + I8(9) + I32(id) + I16(2) + I32(1) + I32(9) + I16(0) + I32(-1) +
          I8(13) + I32(id) + I8(30) + I8(32) + I8(38) + I8(0));
  Reply(*p, 14);
  EXPECT_EQ(Virt->Memory()->GetWord(1), 0);
  const std::string log = LogText();
  for (int code : {19, 9, 13, 30, 32, 38})
    EXPECT_NE(log.find("запит " + std::to_string(code) + " без права відхилено"), std::string::npos)
        << code;
  for (const char *secret : {"ivan-pw", "wrong", "petro-pw"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(StationLogin, SecondLoginOfASingleLoginUserTakesTheFirstOff) {
  auto first = Station();
  ASSERT_TRUE(WaitFor([&] { return Server->GetChildCount() == 1; }));
  first->Send(Login("ivan", "ivan-pw"));
  ASSERT_TRUE(WaitFor([&] { return Connection(0)->User() != nullptr; }));
  auto second = Station();
  ASSERT_TRUE(WaitFor([&] { return Server->GetChildCount() == 2; }));
  second->Send(Login("ivan", "ivan-pw"));
  ASSERT_TRUE(WaitFor([&] { return Connection(1)->User() != nullptr; }));
  EXPECT_TRUE(WaitFor([&] { return Connection(0)->User() == nullptr; }));
  // The first station's next poll carries command 3 with the policy text.
  first->Send(I8(0));
  TReader poll{Reply(*first, 14)};
  poll.Pos = 13;
  EXPECT_EQ(poll.Get<uint8_t>(), 3);
  TReader len{first->Recv(4)};
  const std::string text = first->Recv(static_cast<size_t>(len.Get<int32_t>()));
  EXPECT_NE(text.find("\r\r"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] {
    return LogRows() == std::vector<std::string>{"ivan|1", "ivan|2", "ivan|1"};
  })) << LogRows().size();
}

TEST_F(StationLogin, DoneRecordsTheLogoutOfEveryConnectedUser) {
  auto p = Station();
  ASSERT_TRUE(WaitFor([&] { return Server->GetChildCount() == 1; }));
  p->Send(Login("ivan", "ivan-pw"));
  ASSERT_TRUE(WaitFor([&] { return Connection(0)->User() != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return LogRows() == std::vector<std::string>{"ivan|1"}; }));
  // The configuration ends with the station still connected: event 34,
  // kept to its low two bits in the log.
  const size_t logged = LogText().size();
  Server->Done();
  EXPECT_EQ(LogRows(), (std::vector<std::string>{"ivan|1", "ivan|2"}));
  EXPECT_NE(LogText().find("-- Пользователь ivan, хост 127.0.0.1", logged), std::string::npos);
}
