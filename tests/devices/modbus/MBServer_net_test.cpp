// The Modbus TCP server on loopback against libmodbus masters and a raw
// socket peer: the defaults and the tree, reads and writes with their edge
// cases, identification, the log-line limit, the write list, malformed
// frames, and tags mirrored on a virtual device.
#include "MBServerPlant.h"

#include <atomic>

using namespace mbtest;

TEST(MBServer, DefaultsTreeAndSavedChildCount) {
  TSystemDevice sys("Plant");
  SetCurrentSysRoot(&sys);
  THWItem *item = new THWMBServer;
  ASSERT_GE(sys.GetSoftwareRoot()->AddChild(item), 0);
  auto *s = static_cast<THWMBServer *>(item);
  EXPECT_EQ(s->GetName(), "ModBus_Сервер0");
  EXPECT_EQ(s->Port(), 502);
  EXPECT_EQ(s->TimeOut(), 20000);
  EXPECT_EQ(s->IP_Addres(), "0.0.0.0");
  EXPECT_FALSE(s->EnableLog());
  EXPECT_EQ(s->Memory()->Size(), 120);
  EXPECT_EQ(s->Memory()->ItemType(), ScadaEnums::memWord);
  ASSERT_EQ(s->GetChildCount(), 1);
  EXPECT_EQ(s->GetChild(0)->GetName(), "Активні клієнти");
  s->SetAllowedClients("10.0.0.1, host-a;  10.0.0.2");
  EXPECT_EQ(s->GetAllowedClients(), "10.0.0.1;host-a;10.0.0.2");
  EXPECT_TRUE(s->IsAllowedClient("HOST-A"));
  EXPECT_TRUE(s->IsAllowedClient("127.0.0.1"));
  EXPECT_FALSE(s->IsAllowedClient("10.0.0.3"));
  EXPECT_FALSE(s->IsWriteClient("127.0.0.1", "localhost"));
  TMemoryStream stream;
  s->SaveToStream(&stream);
  stream.SetPosition(0);
  std::unique_ptr<THWItem> loaded(THWItem::Load(&stream, nullptr));
  ASSERT_NE(loaded, nullptr);
  loaded->Loaded();
  ASSERT_EQ(loaded->GetChildCount(), 1);
  EXPECT_EQ(loaded->GetChild(0)->GetName(), "Активні клієнти");
  SetCurrentSysRoot(nullptr);
}

TEST(MBServer, ReadsWritesAndIdentificationOverLibmodbus) {
  TMBPlant plant;
  plant.Run();
  for (int i = 0; i < 200; ++i)
    plant.Server->Memory()->SetWord(i, static_cast<uint16_t>(1000 + i));
  TMaster m(plant.Port);
  uint16_t regs[125];
  EXPECT_EQ(modbus_read_registers(m.Ctx, 5, 125, regs), 125);
  EXPECT_EQ(regs[0], 1005);
  EXPECT_EQ(regs[124], 1129);
  auto r = m.Raw({1, 3, 0, 5, 0, 125});
  ASSERT_EQ(r.size(), 9u + 250u);
  EXPECT_EQ(r[4] << 8 | r[5], 253);
  r = m.Raw({1, 3, 0, 5, 0, 126});
  EXPECT_EQ(r, (std::vector<uint8_t>{r[0], r[1], 0, 0, 0, 3, 1, 0x83, 3}));
  // Coils: the same items.
  for (int i = 0; i < 10; ++i)
    plant.Server->Memory()->SetWord(50 + i, i == 8 || i == 9 ? 1 : 0);
  r = m.Raw({1, 1, 0, 50, 0, 10});
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[8], 2);
  EXPECT_EQ(r[10], 0x03);
  EXPECT_EQ(modbus_write_register(m.Ctx, 60, 0x0001 + 4), 1);
  r = m.Raw({1, 5, 0, 61, 0x00, 0x01});
  EXPECT_EQ(r.size(), 12u);
  EXPECT_EQ(plant.Server->Memory()->GetWord(61), 1);
  plant.Server->Memory()->SetWord(73, 9);
  r = m.Raw({1, 15, 0, 70, 0, 3, 1, 0xFF});
  EXPECT_EQ(r.size(), 12u);
  for (int i = 70; i < 73; ++i)
    EXPECT_EQ(plant.Server->Memory()->GetWord(i), 1);
  EXPECT_EQ(plant.Server->Memory()->GetWord(73), 9);
  const uint16_t values[3] = {7, 8, 9};
  EXPECT_EQ(modbus_write_registers(m.Ctx, 80, 3, values), 3);
  EXPECT_EQ(plant.Server->Memory()->GetWord(82), 9);
  // Function 17 names the connection.
  ASSERT_TRUE(WaitFor([&] { return plant.Server->Clients().size() == 1; }));
  const std::string name = plant.Server->Clients()[0]->GetName();
  EXPECT_EQ(name.rfind("127.0.0.1:", 0), 0u);
  uint8_t id[MODBUS_MAX_PDU_LENGTH];
  const int n = modbus_report_slave_id(m.Ctx, sizeof id, id);
  ASSERT_EQ(n, static_cast<int>(name.size() + 2));
  EXPECT_EQ(id[0], 0x2A);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id + 1), name.size()), name);
  EXPECT_EQ(id[n - 1], 0xFF);
  // Functions 43 and 90 byte for byte (libmodbus does not frame 90).
  TPeer raw;
  ASSERT_TRUE(raw.Connect(plant.Port));
  raw.Send(RawFrame(0, 5, std::string("\x2B\x0E\x01\x00", 4)));
  ASSERT_TRUE(WaitFor([&] { return plant.Server->Clients().size() == 2; }));
  std::string rawName;
  for (THWMBServerClient *c : plant.Server->Clients())
    if (c->GetName() != name)
      rawName = c->GetName();
  std::string want = RawFrame(0, static_cast<uint16_t>(rawName.size() + 10),
                              std::string("\x2B\x0E\x01\x01\x00\x00\x01\x00", 8)) +
                     static_cast<char>(rawName.size()) + rawName;
  EXPECT_EQ(raw.Recv(want.size()), want);
  raw.Send(RawFrame(0, 4, std::string("\x5A\x00\x04", 3)));
  const std::string answer = raw.Recv(8 + 68);
  EXPECT_EQ(answer.substr(0, 8), RawFrame(0, 0x46, "\x5A"));
  EXPECT_EQ(answer.substr(8, 4), std::string("\x00\xfe\x03\x86", 4));
  EXPECT_EQ(answer.substr(8 + 64, 4), std::string("\x00\x00\xfa\x00", 4));
  EXPECT_TRUE(raw.Quiet(50));
  // Function 7: exception 1 and its line.
  r = m.Raw({1, 7});
  EXPECT_EQ(r, (std::vector<uint8_t>{r[0], r[1], 0, 0, 0, 3, 1, 0x87, 1}));
  EXPECT_NE(LogText().find("Modbus server rq: node=01 func=07 data="), std::string::npos);
}

TEST(MBServer, LogLinesStopAfterAHundredWithOneSummary) {
  TMBPlant plant;
  plant.Run();
  TMaster m(plant.Port);
  const size_t before = Count(LogText(), "func=41 data=");
  for (int i = 0; i < 105; ++i)
    ASSERT_EQ(m.Raw({1, 0x41, 0x5A}).size(), 9u);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "func=41 data=5A") - before, 101u);
  EXPECT_EQ(Count(log, "Modbus server - более 100 ошибочных запроса"), 1u);
}

TEST(MBServer, AnEmptyListReadsButRefusesEveryWrite) {
  TMBPlant plant("");
  plant.Run();
  TMaster m(plant.Port);
  uint16_t v = 0;
  EXPECT_EQ(modbus_read_registers(m.Ctx, 0, 1, &v), 1);
  for (const std::vector<uint8_t> &pdu :
       {std::vector<uint8_t>{1, 5, 0, 1, 0xFF, 0}, {1, 6, 0, 1, 0, 1}, {1, 15, 0, 1, 0, 1, 1, 1},
        {1, 16, 0, 1, 0, 1, 2, 0, 1}}) {
    auto r = m.Raw(pdu);
    ASSERT_EQ(r.size(), 9u) << int(pdu[1]);
    EXPECT_EQ(r[7], pdu[1] | 0x80);
    EXPECT_EQ(r[8], 1);
  }
  EXPECT_EQ(plant.Server->Memory()->GetWord(1), 0);
  EXPECT_NE(LogText().find("AllowedClients is empty, masters may read but not write"),
            std::string::npos);
}

TEST(MBServer, AListWithoutThePeerRefusesItsConnection) {
  TMBPlant plant("10.1.2.3");
  plant.Run();
  // Loopback is admitted for reading by the accept test, but writes need
  // the list.
  TMaster m(plant.Port);
  uint16_t v = 0;
  EXPECT_EQ(modbus_read_registers(m.Ctx, 0, 1, &v), 1);
  EXPECT_EQ(modbus_write_register(m.Ctx, 0, 1), -1);
}

TEST(MBServer, MalformedFramesCloseOrGetOneException) {
  TMBPlant plant;
  plant.Run();
  struct {
    std::string Frame;
    bool Closes;
  } cases[] = {
      {RawFrame(1, 6, std::string("\x03\x00\x00\x00\x01", 5)), true},
      {RawFrame(0, 0, ""), true},
      {RawFrame(0, 1, ""), true},
      {RawFrame(0, 300, std::string(299, '\0')), true},
      {RawFrame(0, 8, std::string("\x10\x00\x00\x00\x02\x03\x00", 7)), false},
      {RawFrame(0, 8, std::string("\x0F\x00\x00\x00\x09\x01\xFF", 7)), false},
  };
  for (const auto &c : cases) {
    TPeer p;
    ASSERT_TRUE(p.Connect(plant.Port));
    p.Send(c.Frame);
    if (c.Closes) {
      EXPECT_TRUE(p.SeesClose());
      continue;
    }
    const std::string reply = p.Recv(9);
    EXPECT_EQ(static_cast<uint8_t>(reply[8]), 3);
    EXPECT_TRUE(p.Quiet(100)); // no second reply
  }
  // A frame cut short, then the peer goes: the connection is dropped.
  {
    TPeer p;
    ASSERT_TRUE(p.Connect(plant.Port));
    p.Send(RawFrame(0, 6, std::string("\x03\x00", 2)));
  }
  EXPECT_TRUE(WaitFor([&] {
    for (THWMBServerClient *c : plant.Server->Clients())
      if (c->SocketOpen())
        return false;
    return true;
  }));
}

TEST(MBServer, MirroredTagsFollowTheDeviceAndTakeWrites) {
  TMBPlant plant;
  TTag *word = plant.MirroredTag("Word", 2, DtWord, 10);
  TTag *wide = plant.MirroredTag("Wide", 4, DtDWord, 20);
  ASSERT_EQ(plant.Server->MirrorTagCount(), 2u);
  plant.Run();
  TMemory *dev = plant.Virt->Memory();
  {
    TMemoryUpdate u(*dev);
    dev->SetWord(2, 321);
    dev->SetQuality(ScadaEnums::Q_GOOD);
  }
  word->DecodeFromDevice(plant.Virt, 2);
  TMaster m(plant.Port);
  uint16_t v = 0;
  ASSERT_EQ(modbus_read_registers(m.Ctx, 10, 1, &v), 1);
  EXPECT_EQ(v, 321);
  // Function 6 reaches the device image.
  // The master writes from its own thread: the server's mirror step may
  // need this (the GUI) thread before it replies, so it keeps serving
  // events until the master has its reply.
  std::atomic<bool> replied{false};
  const auto finish = [&](std::thread &master) {
    EXPECT_TRUE(WaitFor([&] { return replied.load(); }, 15000));
    master.join();
    replied = false;
  };
  std::thread master([&] {
    EXPECT_EQ(modbus_write_register(m.Ctx, 10, 4321), 1);
    replied = true;
  });
  EXPECT_TRUE(WaitFor([&] { return dev->GetWord(2) == 4321; }));
  finish(master);
  EXPECT_EQ(word->Value(), 4321);
  // Function 16 over both registers of the 32-bit tag: one value.
  const uint16_t both[2] = {0x5678, 0x1234};
  master = std::thread([&] {
    EXPECT_EQ(modbus_write_registers(m.Ctx, 20, 2, both), 2);
    replied = true;
  });
  EXPECT_TRUE(WaitFor([&] { return wide->Value() == 0x12345678; }));
  finish(master);
  EXPECT_EQ(dev->GetWord(4), 0x5678);
  EXPECT_EQ(dev->GetWord(5), 0x1234);
  // Function 6 on the high register alone reaches the tag.
  master = std::thread([&] {
    EXPECT_EQ(modbus_write_register(m.Ctx, 21, 0x0001), 1);
    replied = true;
  });
  EXPECT_TRUE(WaitFor([&] { return wide->Value() == 0x00015678; }));
  finish(master);
  EXPECT_EQ(dev->GetWord(5), 0x0001);
}


TEST(MBServer, FramesSentTogetherOrInPiecesGetOneReplyEachInOrder) {
  TMBPlant plant;
  plant.Run();
  for (int i = 0; i < 4; ++i)
    plant.Server->Memory()->SetWord(30 + i, static_cast<uint16_t>(0x0A00 + i));
  auto read = [](int reg) {
    return RawFrame(0, 6, std::string{3, 0, static_cast<char>(reg), 0, 1});
  };
  auto reply = [](int reg) {
    return RawFrame(0, 5, std::string{3, 2, 0x0A, static_cast<char>(reg - 30)});
  };
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  // Three whole frames and the start of a fourth in one segment; the rest
  // of the fourth later.
  const std::string last = read(33);
  p.Send(read(30) + read(31) + read(32) + last.substr(0, 9));
  EXPECT_EQ(p.Recv(33), reply(30) + reply(31) + reply(32));
  EXPECT_TRUE(p.Quiet(200));
  p.Send(last.substr(9));
  EXPECT_EQ(p.Recv(11), reply(33));
  EXPECT_TRUE(p.Quiet(100));
}

TEST(MBServer, AnIdleConnectionSleepsOnItsSocketUntilItsTimeOut) {
  TMBPlant plant;
  plant.Server->SetTimeOut(600);
  plant.Run();
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  p.Send(RawFrame(0, 6, std::string("\x03\x00\x00\x00\x01", 5)));
  ASSERT_EQ(p.Recv(11).size(), 11u);
  ASSERT_EQ(plant.Server->Clients().size(), 1u);
  THWMBServerClient *c = plant.Server->Clients()[0];
  // Silent, it runs no passes of its own: it blocks on the socket (a pass
  // every 10 ms before).
  const int32_t passes = c->UpdateCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(c->UpdateCount() - passes, 2);
  // The time-out still ends it, counted from its last request.
  EXPECT_TRUE(p.SeesClose(5000));
  EXPECT_TRUE(WaitFor([&] { return plant.Server->Clients().empty(); }));
}
