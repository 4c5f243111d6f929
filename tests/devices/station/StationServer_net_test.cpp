// The station data server on loopback against a raw peer that packs the
// wire format by hand: the status query, a malformed and a junk first byte,
// the poll and device-tree layouts, change replies, masked writes into a
// virtual image and queued ones for a driver, a batch left open by a
// dropped peer, the connection list, an unknown request, the client limit,
// the allowed-peer list on the socket, the forced end with its command 3,
// and the rights of anonymous connections.
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "RecordingHook.h"
#include "ScadaSync.h"
#include "StationPeer.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"
#include "support/DeviceTestTree.h"

#include <gtest/gtest.h>

#include <QObject>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace stationpeer;
using devtest::WaitFor;

namespace {

// The connection count, read under the list's lock as the server changes it.
int Children(THWItem *item) {
  std::lock_guard<TItemList> g(item->Children());
  return item->GetChildCount();
}

// The framework notices the server sends, with the item or the text.
class TNoticeRecorder : public QObject, public TMessageReceiver {
public:
  TNoticeRecorder() { RegisterNotifyListener(this); }
  ~TNoticeRecorder() override { UnregisterNotifyListener(this); }
  void Dispatch(TMessage &m) override {
    std::lock_guard<std::mutex> g(FLock);
    if (m.Msg == WM_SERVER_TEXT) {
      if (const char *text = ParamText(m.WParam))
        FTexts.push_back(text);
    } else if (m.Msg == WM_CLIENT_DISCONNECTED)
      FDisconnected.push_back(m.WParam);
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> g(FLock);
    return FTexts;
  }
  std::vector<WPARAM> Disconnected() const {
    std::lock_guard<std::mutex> g(FLock);
    return FDisconnected;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FTexts;
  std::vector<WPARAM> FDisconnected;
};

bool LogHas(const std::string &text) {
  return scada_test::ReadFileBytes(GetLogFileName()).find(text) != std::string::npos;
}

struct TServerPlant {
  // keepStartDelay: the server waits out its start delay as a started
  // configuration's does.
  explicit TServerPlant(int maxClients = 50, int timeOut = 3000, bool keepStartDelay = false) {
    Sys = std::make_unique<TSystemDevice>("Plant");
    THWItem *item = new THWVirtualDevice("Virt");
    Sys->GetHardwareRoot()->AddChild(item);
    Virt = static_cast<THWVirtualDevice *>(item);
    item = new THWDevice("Driver");
    Sys->GetHardwareRoot()->AddChild(item);
    Driver = static_cast<THWDevice *>(item);
    item = new THWServerSocket;
    Sys->GetSoftwareRoot()->AddChild(item);
    Server = static_cast<THWServerSocket *>(item);
    Port = FreePort();
    Server->SetPort(Port);
    Server->SetIP_Addres("127.0.0.1");
    Server->SetTimeOut(timeOut);
    Server->SetMaxClientCount(maxClients);
    Server->initAll();
    Server->SetActive(true);
    if (!keepStartDelay)
      Server->SetStartDelay(0);
  }
  ~TServerPlant() {
    Server->Stop();
    Server->KillThread();
  }
  // A connected station peer, past its "!" and first poll.
  std::unique_ptr<TPeer> Station() {
    auto p = std::make_unique<TPeer>();
    EXPECT_TRUE(p->Connect(Port));
    p->Send("!" + I8(0));
    p->Recv(1 + 8 + 4 + 1);
    return p;
  }
  std::unique_ptr<TSystemDevice> Sys;
  THWVirtualDevice *Virt = nullptr;
  THWDevice *Driver = nullptr;
  THWServerSocket *Server = nullptr;
  int Port = 0;
};

// A peer from another loopback address than 127.0.0.1, which is always
// allowed; nil when the address cannot be bound.
std::unique_ptr<TPeer> PeerFrom(const char *source, int port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The server listens from its first pass on.
  for (int i = 0; i < 100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
      return std::make_unique<TPeer>(fd);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

} // namespace

TEST(StationServer, StatusQueryAndRefusedFirstBytes) {
  TNoticeRecorder notices;
  TServerPlant plant;
  {
    TPeer p;
    ASSERT_TRUE(p.Connect(plant.Port));
    p.Send("??");
    TReader r{p.Recv(4 + 14)};
    EXPECT_EQ(r.String(), "UsersCount=0\r\n");
    TReader start{p.Recv(4)};
    const std::string line = p.Recv(static_cast<size_t>(start.Get<int32_t>()));
    EXPECT_EQ(line.rfind("StartTime=", 0), 0u) << line;
    TReader work{p.Recv(4)};
    EXPECT_EQ(p.Recv(static_cast<size_t>(work.Get<int32_t>())).rfind("WorkTime=", 0), 0u);
    EXPECT_TRUE(p.SeesClose());
  }
  ASSERT_TRUE(WaitFor([&] { return plant.Server->AcceptCount() == 1; }));
  EXPECT_EQ(plant.Server->AcceptCountHTTP(), 1u);
  const uint32_t errors = plant.Server->ErrorCount();
  {
    TPeer p;
    ASSERT_TRUE(p.Connect(plant.Port));
    p.Send("?X");
    EXPECT_TRUE(p.SeesClose());
    EXPECT_TRUE(WaitFor([&] { return plant.Server->ErrorCount() == errors + 1; }));
    EXPECT_TRUE(LogHas("doConnection (472); Хост 127.0.0.1 - незрозумілий запит=0x58"));
    // The windows get the same text.
    EXPECT_TRUE(WaitFor([&] { return !notices.Texts().empty(); }));
    EXPECT_EQ(notices.Texts(),
              std::vector<std::string>{"Хост 127.0.0.1 - незрозумілий запит=0x58"});
  }
  {
    TPeer p;
    ASSERT_TRUE(p.Connect(plant.Port));
    p.Send("Z");
    EXPECT_TRUE(p.SeesClose());
    EXPECT_TRUE(WaitFor([&] { return plant.Server->AcceptCount() == 3; }));
    EXPECT_EQ(plant.Server->ErrorCount(), errors + 1);
  }
  EXPECT_EQ(Children(plant.Server), 0);
}

TEST(StationServer, PollHelloChangesAndWrites) {
  TServerPlant plant;
  {
    TMemoryUpdate u(*plant.Virt->Memory());
    plant.Virt->Memory()->SetWord(2, 0x1234);
    plant.Virt->Memory()->SetQuality(ScadaEnums::Q_GOOD);
  }
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 1; }));
  // Poll layout: byte 0, server time, file age, command 0.
  p->Send(I8(0));
  TReader poll{p->Recv(14)};
  EXPECT_EQ(poll.Get<uint8_t>(), 0);
  EXPECT_NEAR(poll.Get<double>(), plant.Sys->GetCurrentTime(), 1.0 / 86400 * 5);
  EXPECT_EQ(poll.Get<int32_t>(), plant.Sys->FileAge());
  EXPECT_EQ(poll.Get<uint8_t>(), 0);
  // Hello: the device tree, four doubles, the project ID and 0.
  p->Send(I8(1) + Str("peer-pc"));
  // The rename runs on the GUI thread, here.
  WaitFor([&] { return !p->Quiet(1); });
  TReader hello{p->RecvZlib()};
  ASSERT_EQ(hello.Get<int32_t>(), 2);
  struct {
    THWDevice *Device;
    const char *Class;
  } want[] = {{plant.Virt, "THWVirtualDevice"}, {plant.Driver, "THWDevice"}};
  for (const auto &w : want) {
    EXPECT_EQ(hello.String(), w.Device->GetName());
    EXPECT_EQ(hello.Get<int32_t>(), w.Device->GetID());
    EXPECT_EQ(hello.String(), w.Class);
    ASSERT_EQ(hello.Get<uint8_t>(), 1);
    // The memory record as our memory stream writes it.
    TMemoryStream own;
    w.Device->Memory()->SaveToStream(&own);
    EXPECT_EQ(hello.Bytes(static_cast<size_t>(own.Size())), own.Bytes());
    EXPECT_EQ(hello.Get<int32_t>(), 0); // no children
  }
  EXPECT_EQ(hello.Get<double>(), plant.Sys->ArchivatePeriod());
  EXPECT_EQ(hello.Get<double>(), static_cast<double>(plant.Sys->ArchivateTrashHold()));
  hello.Get<double>();
  hello.Get<double>();
  EXPECT_EQ(hello.Get<int32_t>(), plant.Sys->ProjectID());
  EXPECT_EQ(hello.Get<int32_t>(), 0);
  EXPECT_TRUE(hello.AtEnd());
  EXPECT_TRUE(WaitFor([&] { return plant.Server->GetChild(0)->GetName() == "peer-pc"; }));

  const int32_t id = plant.Virt->GetID();
  // The first change reply carries the image, the second nothing new.
  for (int round = 0; round < 2; ++round) {
    p->Send(I8(3) + I32(id));
    TReader c{p->RecvZlib()};
    EXPECT_EQ(c.Get<int32_t>(), id);
    EXPECT_EQ(c.Get<uint8_t>(), round == 0 ? 1 : 0) << round;
    if (round == 0) {
      c.Get<uint8_t>(); // quality
      ASSERT_EQ(c.Get<uint8_t>(), 1); // block 0 follows
      const uint16_t len = c.Get<uint16_t>();
      const std::string bytes = c.Bytes(len);
      EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 0x34);
      EXPECT_EQ(static_cast<uint8_t>(bytes[5]), 0x12);
      c.Get<uint8_t>();
    }
    c.Get<int32_t>();
    c.Get<int32_t>();
    c.Get<int32_t>();
    c.Get<int32_t>();
    EXPECT_TRUE(c.AtEnd());
  }
  // An unknown ID: an empty compressed reply.
  p->Send(I8(3) + I32(987654));
  EXPECT_EQ(p->RecvZlib(), "");

  // Writes without a users database: masked into the virtual image at once,
  // queued as they came for the driver.
  auto write = [](int32_t dev, uint16_t kind, int32_t addr, int32_t value, int32_t mask) {
    return I8(9) + I32(dev) + I16(kind) + I32(addr) + I32(value) + I16(0) + I32(mask);
  };
  p->Send(I8(19) + I32(id) + write(id, 2, 2, 0x00AB, 0x00FF) + I8(13) + I32(id));
  const int32_t drv = plant.Driver->GetID();
  p->Send(I8(19) + I32(drv) + write(drv, 2, 3, -2, 0x0FF0) + I8(13) + I32(drv));
  EXPECT_TRUE(WaitFor([&] { return plant.Virt->Memory()->GetWord(2) == 0x12AB; }));
  ASSERT_TRUE(WaitFor([&] { return plant.Driver->Memory()->WriteBuffer()->GetCount() == 1; }));
  uint8_t bytes[TMemWriteRecord::Size];
  plant.Driver->Memory()->WriteBuffer()->Get(bytes);
  const TMemWriteRecord r = TMemWriteRecord::Decode(bytes);
  EXPECT_EQ(r.Kind, 2);
  EXPECT_EQ(r.Address, 3);
  EXPECT_EQ(r.Value, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(r.Mask, 0x0FF0);
  EXPECT_EQ(plant.Virt->Memory()->UpdateDepth(), 0);
}

TEST(StationServer, ABatchLeftOpenIsClosedWhenThePeerDrops) {
  TServerPlant plant;
  const int32_t id = plant.Virt->GetID();
  {
    auto p = plant.Station();
    ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 1; }));
    p->Send(I8(19) + I32(id) + I8(9) + I32(id) + I16(2) + I32(1) + I32(7) + I16(0) + I32(-1));
    ASSERT_TRUE(WaitFor([&] { return plant.Virt->Memory()->GetWord(1) == 7; }));
    EXPECT_EQ(plant.Virt->Memory()->UpdateDepth(), 1);
  }
  // The drop ends the connection and its bracket: tags notify again.
  EXPECT_TRUE(WaitFor([&] { return plant.Virt->Memory()->UpdateDepth() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return Children(plant.Server) == 0; }));
}

TEST(StationServer, ConnectionListUnknownRequestAndClientLimit) {
  TServerPlant plant;
  auto a = plant.Station();
  auto b = plant.Station();
  auto c = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 3; }));
  a->Send(I8(67));
  TReader list{a->Recv(1)};
  ASSERT_EQ(list.Get<uint8_t>(), 3);
  for (int i = 0; i < 3; ++i) {
    TReader e{a->Recv(4 + 4)};
    e.Get<int32_t>();
    EXPECT_EQ(e.Get<int32_t>(), 0); // no user
    TReader addr{a->Recv(4)};
    EXPECT_EQ(a->Recv(static_cast<size_t>(addr.Get<int32_t>())), "127.0.0.1");
  }
  // A code outside the table: its fields are unknown, the connection ends.
  b->Send(I8(99));
  EXPECT_TRUE(b->SeesClose());
  EXPECT_TRUE(WaitFor([&] { return Children(plant.Server) == 2; }));
  // Anonymous administration without a users database: refused, no reply.
  c->Send(I8(30));
  c->Send(I8(0));
  TReader poll{c->Recv(14)};
  poll.Pos = 13;
  EXPECT_EQ(poll.Get<uint8_t>(), 0); // no disconnect command was queued
}

TEST(StationServer, MaxClientCountZeroAdmitsOne) {
  TServerPlant plant(0);
  auto first = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 1; }));
  const uint32_t errors = plant.Server->ErrorCount();
  TPeer second;
  ASSERT_TRUE(second.Connect(plant.Port));
  second.Send("!");
  EXPECT_TRUE(second.SeesClose());
  EXPECT_TRUE(WaitFor([&] { return plant.Server->ErrorCount() == errors + 1; }));
  EXPECT_EQ(Children(plant.Server), 1);
}

TEST(StationServer, ConnectionsAreNeverSaved) {
  TServerPlant plant;
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 1; }));
  TMemoryStream s;
  plant.Server->SaveToStream(&s);
  s.SetPosition(0);
  EXPECT_EQ(ReadString(&s), "THWServerSocket");
  ReadProperties(&s, plant.Server);
  plant.Server->ReadExtra(&s);
  EXPECT_EQ(ReadInteger(&s), 0);
}

TEST(StationServer, StartDelayEndsSoonAfterAllDevicesStarted) {
  TServerPlant plant(50, 3000, true);
  // Started: twenty passes of a second before the first listen.
  EXPECT_GT(plant.Server->StartDelay(), 2);
  EXPECT_EQ(plant.Server->ListenSocket(), -1);
  // A notice 9 from another item changes nothing.
  plant.Server->NoticeReaction(TNotifyItem(plant.Virt), IN_DEVICES_STARTED);
  EXPECT_GT(plant.Server->StartDelay(), 2);
  // The system device's notice that every device has started: two passes.
  const auto t0 = std::chrono::steady_clock::now();
  plant.Sys->Notify(TNotifyItem(plant.Sys.get()), IN_DEVICES_STARTED);
  EXPECT_LE(plant.Server->StartDelay(), 2);
  ASSERT_TRUE(WaitFor([&] { return plant.Server->ListenSocket() >= 0; }, 15000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  p.Send("??");
  TReader r{p.Recv(4 + 14)};
  EXPECT_EQ(r.String(), "UsersCount=0\r\n");
}

TEST(StationServer, AnIdleConnectionGoesWithItsLogLine) {
  TNoticeRecorder notices;
  scada_test::TRecordingHook hook;
  TServerPlant plant(50, 1000);
  auto p = plant.Station(); // one poll renews the idle time, then nothing
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 1; }));
  auto *c = static_cast<THWServerClientCustom *>(plant.Server->GetChild(0));
  const std::string name = c->GetName();
  EXPECT_TRUE(p->SeesClose(15000));
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 0; }, 15000));
  // Whichever noticed first, the accept pass or the connection's own pass,
  // the line names the connection; the windows heard that it ended.
  bool named = LogHas("THWServerSocket.checkDeadClients: таймаут, клиент " + name +
                      " больше не отправляет запросы.");
  for (const auto &line : hook.Lines())
    named = named || line.Text == "HWServerSock (1149) таймаут запросов от клиента 127.0.0.1";
  EXPECT_TRUE(named);
  EXPECT_TRUE(WaitFor([&] {
    for (WPARAM w : notices.Disconnected())
      if (w == reinterpret_cast<WPARAM>(c))
        return true;
    return false;
  }));
}

TEST(StationServer, ChatTextsAreStoredForTheirConnections) {
  TServerPlant plant;
  auto a = plant.Station();
  auto b = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 2; }));
  auto *ca = static_cast<THWServerClient *>(plant.Server->GetChild(0));
  auto *cb = static_cast<THWServerClient *>(plant.Server->GetChild(1));
  a->Send(I8(21) + I32(cb->GetID()) + Str("hi"));
  a->Send(I8(21) + I32(cb->GetID()) + Str("there"));
  a->Send(I8(21) + I32(ca->GetID()) + Str("me"));
  // The poll answers after the requests before it.
  a->Send(I8(0));
  a->Recv(14);
  EXPECT_EQ(cb->chatMessage(), "hi\r\nthere");
  EXPECT_EQ(cb->chatAbonent(), ca->GetID());
  EXPECT_EQ(ca->chatMessage(), "ехо: me");
}

TEST(StationServer, APeerOutsideTheAllowedListIsRefusedOnTheSocket) {
  scada_test::TRecordingHook hook;
  TServerPlant plant;
  plant.Server->SetAllowedClients(" 127.0.0.3 , other-host");
  plant.Server->SetAllowedClientsFiltered(true);
  const uint32_t errors = plant.Server->ErrorCount();
  auto refused = PeerFrom("127.0.0.2", plant.Port);
  ASSERT_NE(refused, nullptr);
  // Closed without an answer, counted, reported, never a connection item.
  EXPECT_TRUE(refused->SeesClose(5000));
  EXPECT_TRUE(WaitFor([&] { return plant.Server->ErrorCount() == errors + 1; }));
  EXPECT_EQ(plant.Server->StatusStr(), "127.0.0.2 клиента нету в списке разрешенных");
  bool reported = false;
  for (const auto &line : hook.Lines())
    reported = reported || (line.Number == 2 && line.Text == "!!! THWServerSocket: клиента "
                                                              "127.0.0.2 нету в списке разрешенных");
  EXPECT_TRUE(reported);
  EXPECT_EQ(Children(plant.Server), 0);
  // A listed address and 127.0.0.1 are admitted.
  auto listed = PeerFrom("127.0.0.3", plant.Port);
  ASSERT_NE(listed, nullptr);
  listed->Send("!" + I8(0));
  EXPECT_EQ(listed->Recv(14).size(), 14u);
  auto local = plant.Station();
  EXPECT_TRUE(WaitFor([&] { return Children(plant.Server) == 2; }));
  EXPECT_EQ(plant.Server->ErrorCount(), errors + 1);
}

TEST(StationServer, ForcedDisconnectQueuesCommand3Once) {
  THWServerClient c;
  uint8_t code = 0;
  std::string text;
  EXPECT_FALSE(c.TakePendingCommand(code, text));
  c.SetForceDisconnect(true);
  ASSERT_TRUE(c.TakePendingCommand(code, text));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(text, "Сервер ініціював відключення додатку");
  EXPECT_FALSE(c.TakePendingCommand(code, text));
  // Only the change from False queues it.
  c.SetForceDisconnect(true);
  EXPECT_FALSE(c.TakePendingCommand(code, text));
  // A later command overwrites the queued one.
  c.SetForceDisconnect(false);
  c.SetForceDisconnect(true);
  c.SetPendingCommand(2, "all");
  ASSERT_TRUE(c.TakePendingCommand(code, text));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, "all");
  // The poll reply carries a command 3 and the connection is ended after it.
  c.SetForceDisconnectField(false);
  c.SetPendingCommand(3, "bye");
  TMemoryStream s;
  c.WritePollReply(&s);
  s.SetPosition(0);
  EXPECT_EQ(ReadByte(&s), 0);
  ReadDouble(&s);
  ReadInteger(&s);
  EXPECT_EQ(ReadByte(&s), 3);
  EXPECT_EQ(ReadString(&s), "bye");
  EXPECT_TRUE(c.ForceDisconnect());

  // On a live connection the forced end closes the peer and the item goes.
  TServerPlant plant;
  auto p = plant.Station();
  ASSERT_TRUE(WaitFor([&] { return Children(plant.Server) == 1; }));
  static_cast<THWServerClientCustom *>(plant.Server->GetChild(0))->SetForceDisconnect(true);
  EXPECT_TRUE(p->SeesClose(5000));
  EXPECT_TRUE(WaitFor([&] { return Children(plant.Server) == 0; }));
}
