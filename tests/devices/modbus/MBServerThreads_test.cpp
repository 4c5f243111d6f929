// The Modbus server's threads against the tags' life: a mirrored tag
// deleted while a master writes its register in a loop, and the server
// deleted while its tags decode in a thread of their own (the image must
// outlive every mirror write begun before).
#include "MBServerPlant.h"

using namespace mbtest;

TEST(MBServerThreads, DeletingAMirroredTagWhileAMasterWritesItsRegister) {
  TMBPlant plant;
  TTag *tag = plant.MirroredTag("Word", 2, DtWord, 10);
  plant.Run();
  std::atomic<bool> stop{false}, ended{false};
  std::atomic<int> writes{0};
  std::thread master([&] {
    TMaster m(plant.Port);
    for (uint16_t i = 1; !stop.load(); ++i)
      if (modbus_write_register(m.Ctx, 10, i) == 1)
        writes.fetch_add(1);
    ended.store(true);
  });
  ASSERT_TRUE(WaitFor([&] { return writes.load() > 20; }));
  tag->Parent()->DeleteChild(tag);
  EXPECT_EQ(plant.Server->MirrorTagCount(), 0u);
  const int after = writes.load();
  EXPECT_TRUE(WaitFor([&] { return writes.load() > after + 20; }));
  stop.store(true);
  WaitFor([&] { return ended.load(); });
  master.join();
}

TEST(MBServerThreads, DeletingTheServerWhileItsTagsDecode) {
  TMBPlant plant;
  TTag *tag = plant.MirroredTag("Word", 2, DtWord, 10);
  plant.Run();
  std::atomic<bool> stop{false}, ended{false};
  std::atomic<int> decodes{0};
  // The device's notices go to the GUI thread, which keeps processing
  // events in its waits here.
  std::thread decoder([&] {
    for (uint16_t i = 0; !stop.load(); ++i) {
      {
        TMemoryUpdate u(*plant.Virt->Memory());
        plant.Virt->Memory()->SetWord(2, i);
      }
      tag->DecodeFromDevice(plant.Virt, 2);
      decodes.fetch_add(1);
    }
    ended.store(true);
  });
  ASSERT_TRUE(WaitFor([&] { return decodes.load() > 20; }));
  plant.Server->Stop();
  plant.Server->KillThread();
  THWItem *server = plant.Server;
  plant.Server = nullptr;
  server->Parent()->DeleteChild(server);
  EXPECT_EQ(tag->MirrorServer(), nullptr);
  const int after = decodes.load();
  EXPECT_TRUE(WaitFor([&] { return decodes.load() > after + 20; }));
  stop.store(true);
  WaitFor([&] { return ended.load(); });
  decoder.join();
  // The plant's destructor has no server left to stop.
  THWItem *item = new THWMBServer;
  plant.Sys->GetSoftwareRoot()->AddChild(item);
  plant.Server = static_cast<THWMBServer *>(item);
}
