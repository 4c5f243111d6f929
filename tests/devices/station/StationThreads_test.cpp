// The station data server's threads together: eight stations log in, take
// each other's names, log out and drop while a status-query loop reads the
// users and the server finally stops under them; and the accept pass's
// removal of dead connections against every walk over the connections (the
// status text, the user-list notice, chat to all, the login take-over, the
// connection list and Done). Run under ThreadSanitizer and AddressSanitizer
// too.
#include "HWUtilsStreams.h"
#include "LoopbackServer.h"
#include "RecordingHook.h"
#include "db/HWUsersDB.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWUsers.h"
#include "station/HWServerSock.h"
#include "support/DeviceTestTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace stationpeer;
using devtest::WaitFor;

namespace {

std::string Login(const std::string &name, const std::string &password = "") {
  TUserObject claimed(name);
  TMemoryStream record;
  claimed.SaveToStream(&record);
  return I8(15) + record.Bytes() + Dbl(46000.0) + Str(password);
}

const char *const kPassword = "Zx9!kQ2#mW7$rT";

// A users database device with its users in memory only: the server checks
// logins against it and takes single-login users off; with no history
// database its events are not written.
THWUsersDataBaser *AddUsers(TSystemDevice &sys) {
  auto *db = new THWUsersDataBaser("Users");
  THWItem *item = db;
  sys.GetSoftwareRoot()->AddChild(item);
  THWItem *categories = new THWItem("Категорії");
  db->AddChild(categories);
  THWItem *groups = new THWItem("Групи");
  db->AddChild(groups);
  THWItem *group = new TGroupObject("Оператори");
  categories->AddChild(group);
  for (const char *name : {"ivan", "petro"}) {
    auto *u = new TUserObject(name);
    u->SetRIGHTS("2"); // tasks only: one login at a time
    u->Password().Assign(kPassword, false);
    THWItem *user = u;
    group->AddChild(user);
  }
  return db;
}

// A thread asking the server's status ("??") every pauseMs until stop,
// counting the answers.
std::thread StatusPoller(int port, std::atomic<bool> &stop, std::atomic<int> &answers,
                         int pauseMs) {
  return std::thread([port, &stop, &answers, pauseMs] {
    while (!stop.load()) {
      TPeer q;
      if (!q.Connect(port, 1))
        continue;
      q.Send("??");
      try {
        q.Recv(4, 2000);
        answers.fetch_add(1);
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  });
}

} // namespace

TEST(StationThreads, LoginsDropsAndStatusQueriesWhileTheServerStops) {
  TSystemDevice sys("Plant");
  THWItem *item = new THWVirtualDevice("Virt");
  sys.GetHardwareRoot()->AddChild(item);
  const int32_t id = item->GetID();
  int port = 0;
  THWServerSocket *server = StartLoopbackServer(sys, 2000, port);

  std::atomic<bool> stop{false};
  std::atomic<int> statusAnswers{0};
  std::thread status = StatusPoller(port, stop, statusAnswers, 150);
  std::vector<std::thread> stations;
  std::atomic<int> done{0};
  for (int s = 0; s < 8; ++s)
    stations.emplace_back([&, s] {
      for (int round = 0; round < 2; ++round) {
        TPeer p;
        if (!p.Connect(port))
          break;
        try {
          p.Send("!" + I8(0));
          p.Recv(14, 3000);
          // Two names among eight stations: they take each other's.
          p.Send(Login(s % 2 ? "ivan" : "petro"));
          p.Send(I8(19) + I32(id) + I8(9) + I32(id) + I16(2) + I32(s) + I32(round) + I16(0) +
                 I32(-1));
          p.Send(I8(67));
          TReader n{p.Recv(1, 3000)};
          (void)n;
          if (round % 2)
            p.Send(I8(24));
        } catch (...) {
        }
        // Dropped without 13 and without leaving.
      }
      done.fetch_add(1);
    });
  EXPECT_TRUE(WaitFor([&] { return done.load() == 8; }, 60000));
  for (auto &t : stations)
    t.join();
  EXPECT_TRUE(WaitFor([&] { return statusAnswers.load() > 0; }, 20000));
  server->Stop();
  stop.store(true);
  status.join();
  server->KillThread();
  EXPECT_EQ(server->GetChildCount(), 0);
  EXPECT_EQ(server->AcceptThreadCount(), 0);
  EXPECT_EQ(static_cast<THWVirtualDevice *>(sys.GetHardwareRoot()->GetChild(0))->Memory()->UpdateDepth(), 0);
}

TEST(StationDeadClients, RemovalRunsAgainstEveryWalkOverTheConnections) {
  scada_test::TRecordingHook hook;
  TSystemDevice sys("Plant");
  THWItem *item = new THWVirtualDevice("Virt");
  sys.GetHardwareRoot()->AddChild(item);
  THWUsersDataBaser *db = AddUsers(sys);
  ASSERT_NE(db->FindUserByName("ivan"), nullptr);
  int port = 0;
  THWServerSocket *server = StartLoopbackServer(sys, 2000, port);
  ASSERT_EQ(server->UsersDataBase(), db);

  std::atomic<bool> stop{false};
  std::atomic<int> statusAnswers{0};
  std::thread status = StatusPoller(port, stop, statusAnswers, 300);
  std::vector<std::thread> stations;
  std::atomic<int> done{0}, lists{0};
  for (int s = 0; s < 8; ++s)
    stations.emplace_back([&, s] {
      for (int round = 0; round < 2; ++round) {
        TPeer p;
        if (!p.Connect(port))
          break;
        try {
          // Each removal holds the accept pass for 500 ms: the wait is long.
          p.Send("!" + I8(0));
          p.Recv(14, 60000);
          // Two single-login names among eight stations: each login takes
          // the name's other connections off and notifies every connection.
          p.Send(Login(s % 2 ? "ivan" : "petro", kPassword));
          p.Send(I8(21) + I32(-1) + Str("all"));
          p.Send(I8(67));
          // The list answers after the login and the chat were handled.
          p.Recv(1, 60000);
          lists.fetch_add(1);
          // Connected a while, so that the stations of one name overlap.
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          if ((s + round) % 2)
            p.Send(I8(34));
        } catch (...) {
        }
        // Dropped or left: the accept pass removes it while others walk.
      }
      done.fetch_add(1);
    });
  // The logins' checks run in this thread, which keeps serving them; Done
  // walks the connections once in the middle of it all.
  ASSERT_TRUE(WaitFor([&] { return lists.load() >= 8; }, 120000));
  server->Done();
  EXPECT_TRUE(WaitFor([&] { return done.load() == 8; }, 240000));
  for (auto &t : stations)
    t.join();
  // Every connection went through the dead-connection removal.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<TItemList> g(server->Children());
    return server->GetChildCount() == 0;
  }, 30000));
  EXPECT_TRUE(WaitFor([&] { return statusAnswers.load() > 0; }, 20000));
  stop.store(true);
  status.join();
  server->Stop();
  server->KillThread();
  EXPECT_EQ(server->AcceptThreadCount(), 0);
  // The logins passed and took each other off.
  int takenOff = 0;
  for (const auto &line : hook.Lines())
    takenOff += line.Number == 1 && line.Text.rfind("-- Пользователь ", 0) == 0;
  EXPECT_GT(takenOff, 0);
}
