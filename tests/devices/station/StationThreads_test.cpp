// The station data server's threads together: eight stations log in, take
// each other's names, log out and drop while a status-query loop reads the
// users and the server finally stops under them (run under ThreadSanitizer
// and AddressSanitizer too).
#include "HWUtilsStreams.h"
#include "LoopbackServer.h"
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

std::string Login(const std::string &name) {
  TUserObject claimed(name);
  TMemoryStream record;
  claimed.SaveToStream(&record);
  return I8(15) + record.Bytes() + Dbl(46000.0) + Str("");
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
  std::thread status([&] {
    while (!stop.load()) {
      TPeer q;
      if (!q.Connect(port, 1))
        continue;
      q.Send("??");
      try {
        q.Recv(4, 2000);
        statusAnswers.fetch_add(1);
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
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
