// Requests of the station exchange against the data server on loopback,
// from a raw peer: the keep-alive (5), push periods (26) and the unrequested
// all-device change replies (28) they bring, request 28 asked for, the leave
// (34), and the administration requests without a users database.
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "LoopbackServer.h"
#include "StationPeer.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"
#include "support/DeviceTestTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

using namespace stationpeer;
using devtest::WaitFor;

namespace {

int Children(THWItem *item) {
  std::lock_guard<TItemList> g(item->Children());
  return item->GetChildCount();
}

bool LogHas(const std::string &text) {
  return scada_test::ReadFileBytes(GetLogFileName()).find(text) != std::string::npos;
}

// Two virtual devices, the second in a folder, and the server.
struct TPlant {
  explicit TPlant(int timeOut = 1000) {
    Sys = std::make_unique<TSystemDevice>("Plant");
    THWItem *item = new THWVirtualDevice("Virt");
    Sys->GetHardwareRoot()->AddChild(item);
    Virt = static_cast<THWVirtualDevice *>(item);
    THWItem *folder = new THWItem("Folder");
    Sys->GetHardwareRoot()->AddChild(folder);
    item = new THWVirtualDevice("Second");
    folder->AddChild(item);
    Second = static_cast<THWVirtualDevice *>(item);
    Server = StartLoopbackServer(*Sys, timeOut, Port);
  }
  ~TPlant() {
    Server->Stop();
    Server->KillThread();
  }
  std::unique_ptr<TPeer> Station() {
    auto p = std::make_unique<TPeer>();
    EXPECT_TRUE(p->Connect(Port));
    p->Send("!" + I8(0));
    p->Recv(14);
    return p;
  }
  THWServerClientCustom *Connection() {
    std::lock_guard<TItemList> g(Server->Children());
    return Server->GetChildCount() ? static_cast<THWServerClientCustom *>(Server->GetChild(0))
                                   : nullptr;
  }
  std::unique_ptr<TSystemDevice> Sys;
  THWVirtualDevice *Virt = nullptr, *Second = nullptr;
  THWServerSocket *Server = nullptr;
  int Port = 0;
};

// The change blocks of a reply 28 (or 3): ID and changed byte of each (the
// changes read into an image of the devices' layout).
struct TBlock {
  int32_t ID;
  uint8_t Changed;
};
std::vector<TBlock> ReadBlocks(const std::string &reply) {
  TMemoryStream s(reply);
  std::vector<TBlock> out;
  while (s.Position() < s.Size()) {
    TBlock b{ReadInteger(&s), ReadByte(&s)};
    if (b.Changed) {
      TMemory copy(TMemTypeSet(), ScadaEnums::memWord, 8, 32);
      copy.ReceiveChanges(&s);
    }
    for (int i = 0; i < 4; ++i)
      ReadInteger(&s);
    out.push_back(b);
  }
  return out;
}

// A window that keeps the configuration commands posted to the forms.
class TCommandForm : public TForm {
public:
  TCommandForm() { AfterConstruction(); }
  size_t Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCount;
  }

protected:
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_RESTART_CONFIG || m.Msg == WM_CLOSE_CONFIG) {
      std::lock_guard<std::mutex> g(FLock);
      ++FCount;
      return;
    }
    TForm::WndProc(m);
  }

private:
  mutable std::mutex FLock;
  size_t FCount = 0;
};

} // namespace

TEST(StationRequests, KeepAliveCountsAsARequestAndAnswersNothing) {
  TPlant plant;
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return plant.Connection() != nullptr; }));
  THWServerClientCustom *c = plant.Connection();
  ASSERT_TRUE(WaitFor([&] { return c->RequestCount() == 1; })); // the first poll
  p->Send(I8(5));
  EXPECT_TRUE(WaitFor([&] { return c->RequestCount() == 2; }));
  EXPECT_TRUE(p->Quiet(300));
  // The stream is still in step.
  p->Send(I8(0));
  TReader poll{p->Recv(14)};
  EXPECT_EQ(poll.Get<uint8_t>(), 0);
  EXPECT_TRUE(WaitFor([&] { return c->RequestCount() == 3; }));
}

TEST(StationRequests, RequestTwentyEightGivesEveryDeviceDepthFirst) {
  TPlant plant;
  auto p = plant.Station();
  p->Send(I8(28));
  std::vector<TBlock> first = ReadBlocks(p->RecvZlib());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].ID, plant.Virt->GetID());
  EXPECT_EQ(first[1].ID, plant.Second->GetID());
  EXPECT_EQ(first[0].Changed, 1);
  EXPECT_EQ(first[1].Changed, 1);
  // Only the device whose image changed carries changes the next time.
  {
    TMemoryUpdate u(*plant.Second->Memory());
    plant.Second->Memory()->SetWord(3, 77);
  }
  p->Send(I8(28));
  std::vector<TBlock> second = ReadBlocks(p->RecvZlib());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].Changed, 0);
  EXPECT_EQ(second[1].Changed, 1);
}

TEST(StationRequests, APushPeriodBringsUnrequestedChangeReplies) {
  TPlant plant(1000);
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return plant.Connection() != nullptr; }));
  THWServerClientCustom *c = plant.Connection();
  p->Send(I8(26) + I32(100));
  // Each pass first waits up to the time-out for a request: with none
  // coming, the pushes follow about a time-out apart.
  std::vector<TBlock> first = ReadBlocks(p->RecvZlib(5000));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Changed, 1);
  {
    TMemoryUpdate u(*plant.Virt->Memory());
    plant.Virt->Memory()->SetWord(1, 5);
  }
  std::vector<TBlock> second = ReadBlocks(p->RecvZlib(5000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].ID, plant.Virt->GetID());
  EXPECT_EQ(second[0].Changed, 1);
  EXPECT_EQ(second[1].Changed, 0);
  // Pushes count as requests: the connection outlives its idle time.
  const int before = c->RequestCount();
  p->RecvZlib(5000);
  EXPECT_TRUE(WaitFor([&] { return c->RequestCount() > before; }));
  // A request in between is answered as itself, in step.
  p->Send(I8(3) + I32(plant.Second->GetID()));
  std::string reply;
  // A push may have been under way when the request came.
  for (int i = 0; i < 3; ++i) {
    reply = p->RecvZlib(5000);
    TMemoryStream s(reply);
    if (ReadInteger(&s) == plant.Second->GetID() && reply.size() < 40)
      break;
  }
  std::vector<TBlock> asked = ReadBlocks(reply);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ID, plant.Second->GetID());
  EXPECT_EQ(Children(plant.Server), 1);
}

TEST(StationRequests, PeriodZeroPushesOnEveryPass) {
  TPlant plant(300);
  auto p = plant.Station();
  p->Send(I8(26) + I32(0));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadBlocks(p->RecvZlib(3000)).size(), 2u) << i;
}

TEST(StationRequests, LeaveEndsTheConnectionWithItsLogLine) {
  TPlant plant;
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return plant.Connection() != nullptr; }));
  const std::string name = plant.Connection()->GetName();
  p->Send(I8(34));
  EXPECT_TRUE(p->SeesClose(5000));
  EXPECT_TRUE(WaitFor([&] { return Children(plant.Server) == 0; }));
  EXPECT_TRUE(LogHas("-- " + name + " - Отключение от конфигурации"));
}

TEST(StationRequests, AdministrationWithoutAUsersDatabaseIsRefused) {
  TCommandForm form;
  TPlant plant(3000);
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return plant.Connection() != nullptr; }));
  const std::string name = plant.Connection()->GetName();
  p->Send(I8(32) + I8(36) + I8(38) + I8(40) + I8(0));
  WaitFor([&] { return !p->Quiet(1); });
  TReader poll{p->Recv(14)};
  poll.Pos = 13;
  EXPECT_EQ(poll.Get<uint8_t>(), 0); // no restart's disconnect was queued
  for (int code : {32, 36, 38, 40})
    EXPECT_TRUE(LogHas(name + ": запит " + std::to_string(code) + " без права відхилено")) << code;
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(form.Count(), 0u);
  EXPECT_EQ(Children(plant.Server), 1);
}
