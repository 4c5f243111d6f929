// The Modbus Plus adapter with the stand-in network library against a
// libmodbus server on loopback: Modbus master devices under it poll in their
// own threads, one route each; a missing library or entry points give stubs.
#include "ModbusTestServer.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPlus.h"
#include "modbus/MBXNetLib.h"
#include "support/DeviceTestTree.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

using devtest::WaitFor;

// Adapters under one hardware root, each with master devices reading
// registers first..first+9 of their node.
struct TPlusPlant {
  explicit TPlusPlant(TModbusTestServer *server) {
    if (server)
      setenv("SCADA_NETLIB_SERVER", ("127.0.0.1:" + std::to_string(server->Port())).c_str(), 1);
    System = std::make_unique<TSystemDevice>();
  }
  // Stops each adapter still listed. A test that deletes an adapter itself nulls its entry first,
  // so that entry is skipped here.
  ~TPlusPlant() {
    for (THWModbusPlusPort *a : Adapters)
      if (a)
        Stop(a);
  }
  THWModbusPlusPort *AddAdapter() {
    THWItem *item = new THWModbusPlusPort;
    EXPECT_GE(System->GetHardwareRoot()->AddChild(item), 0);
    Adapters.push_back(static_cast<THWModbusPlusPort *>(item));
    return Adapters.back();
  }
  THWMBXDevice *AddDevice(THWModbusPlusPort *adapter, int node, int first) {
    THWItem *item = new THWMBXDevice;
    EXPECT_GE(adapter->AddChild(item), 0);
    auto *d = static_cast<THWMBXDevice *>(item);
    d->SetNode(node);
    d->SetMinUpdatePeriod(0);
    d->Memory()->GetBlock(0)->SetAddresBegin(first);
    d->Memory()->GetBlock(0)->SetAddresEnd(first + 9);
    return d;
  }
  // Devices under this adapter poll in threads of their own, so after StartAll the tests wait with
  // WaitFor instead of calling passes.
  static void Run(THWModbusPlusPort *adapter) {
    adapter->initAll();
    adapter->StartAll();
  }
  static void Stop(THWModbusPlusPort *adapter) {
    adapter->StopAll();
    adapter->KillAll();
    adapter->DoneAll();
  }
  std::unique_ptr<TSystemDevice> System;
  std::vector<THWModbusPlusPort *> Adapters;
};

bool Good(THWMBXDevice *d) {
  return d->Status() == 0 && d->Memory()->MemQuality() == Q_GOOD;
}

} // namespace

TEST(ModbusPlus, DevicesPollInThreadsOfTheirOwn) {
  TModbusTestServer server;
  ASSERT_TRUE(server.Start());
  // Registers 0..39 hold 0x2000 + i. Device a reads 0..9 on node 1 and b reads 20..29 on node 2,
  // so register 24 must show 0x2014 in b's image.
  for (int i = 0; i < 40; ++i)
    server.SetRegister(i, static_cast<uint16_t>(0x2000 + i));
  TPlusPlant plant(&server);
  THWModbusPlusPort *adapter = plant.AddAdapter();
  EXPECT_EQ(adapter->Status(), 0);
  THWMBXDevice *a = plant.AddDevice(adapter, 1, 0);
  THWMBXDevice *b = plant.AddDevice(adapter, 2, 20);
  EXPECT_TRUE(a->HasOwnThread());
  TPlusPlant::Run(adapter);
  ASSERT_TRUE(WaitFor([&] { return Good(a) && Good(b); }))
      << a->Status() << " " << b->Status();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a->Memory()->GetWord(i), 0x2000 + i) << i;
    EXPECT_EQ(b->Memory()->GetWord(20 + i), 0x2000 + 20 + i) << i;
  }
  EXPECT_FALSE(a->GetThreadID().empty());
  // Each device has a non-empty thread ID, and the two IDs differ: one thread per device, not one
  // per adapter.
  EXPECT_NE(a->GetThreadID(), b->GetThreadID());

  // A write reaches the mapping and comes back into the image.
  a->Memory()->PostWord(4, 0x1234, -1);
  // The server register changes first; the image follows only on a later read.
  EXPECT_TRUE(WaitFor([&] { return server.Register(4) == 0x1234; }));
  EXPECT_TRUE(WaitFor([&] { return a->Memory()->GetWord(4) == 0x1234; }));
}

TEST(ModbusPlus, ReadBeyondTheMappingIsAnException) {
  TModbusTestServer server(200, 200, 50, 50);
  ASSERT_TRUE(server.Start());
  TPlusPlant plant(&server);
  THWModbusPlusPort *adapter = plant.AddAdapter();
  // Reads registers 100..109 of a server built with these sizes. The test expects that read to be
  // refused with exception 2 and then marked bad.
  THWMBXDevice *d = plant.AddDevice(adapter, 1, 100);
  TPlusPlant::Run(adapter);
  EXPECT_TRUE(WaitFor([&] { return d->Status() == 2; })) << d->Status();
  EXPECT_TRUE(WaitFor([&] { return d->Memory()->MemQuality() == Q_BAD; }));
}

TEST(ModbusPlus, WithoutTheLibraryEveryRouteIsNil) {
  // Only EXPECT checks run inside, so the restore of the library name at the end is always
  // reached. The braces end the plant before that restore.
  SetNetlibFileName("libnetlib-absent.so");
  {
    TPlusPlant plant(nullptr);
    THWModbusPlusPort *adapter = plant.AddAdapter();
    // With the library absent, the adapter has a nonzero status as soon as it is added.
    EXPECT_NE(adapter->Status(), 0);
    THWMBXDevice *d = plant.AddDevice(adapter, 1, 0);
    TPlusPlant::Run(adapter);
    // The second try to open the route comes with the device's recovery,
    // some seconds after the first: a loaded machine needs the room. Each
    // failed open sets 13 (no route) and counts an error; between the tries
    // the device waits as 3, so 13 is seen only for a moment: the errors
    // count the failed opens.
    EXPECT_TRUE(WaitFor([&] { return d->ErrorCount() >= 2; }, 30000)) << d->ErrorCount();
    // Sampled once, the status is either a failed open (13) or the wait before the next try (3).
    const int status = d->Status();
    EXPECT_TRUE(status == 13 || status == 3) << status;
  }
  SetNetlibFileName("libnetlib.so");
}

TEST(ModbusPlus, MissingEntryPointsGetStubs) {
  netlib::TNetlib api;
  // Binds a library whose open call is its own, while its other entries get stubs that return -1.
  void *handle = netlib::BindNetlib(NETLIB_OPEN_ONLY_PATH, api);
  ASSERT_NE(handle, nullptr);
  void *route = api.ncb_open("DM.1.0.0.0.0", 0);
  EXPECT_NE(route, nullptr); // the library's own
  EXPECT_EQ(api.ncb_close(route), -1);
  EXPECT_EQ(api.ncb_send(route, 0, nullptr, 500), -1);
  EXPECT_EQ(api.ncb_receive_wait(route, nullptr, 500), -1);
  EXPECT_EQ(api.ncb_cancel(route), -1);
  EXPECT_EQ(api.ncb_status(nullptr, nullptr), -1);
  EXPECT_EQ(api.ncb_receive_spec_inp(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  dlclose(handle);

  netlib::TNetlib none;
  // An absent library gives a nil handle and stubs: here open gives nil and send gives -1.
  EXPECT_EQ(netlib::BindNetlib("libnetlib-absent.so", none), nullptr);
  EXPECT_EQ(none.ncb_open("DM.1.0.0.0.0", 0), nullptr);
  EXPECT_EQ(none.ncb_send(nullptr, 0, nullptr, 500), -1);
}

TEST(ModbusPlus, DestroyingOneAdapterLeavesTheOtherPolling) {
  TModbusTestServer server;
  ASSERT_TRUE(server.Start());
  TPlusPlant plant(&server);
  THWModbusPlusPort *first = plant.AddAdapter();
  THWModbusPlusPort *second = plant.AddAdapter();
  THWMBXDevice *a = plant.AddDevice(first, 1, 0);
  THWMBXDevice *b = plant.AddDevice(second, 1, 0);
  TPlusPlant::Run(first);
  TPlusPlant::Run(second);
  ASSERT_TRUE(WaitFor([&] { return Good(a) && Good(b); }));
  TPlusPlant::Stop(first);
  // Nulled before the delete, so the plant's destructor does not stop an adapter that is gone.
  plant.Adapters[0] = nullptr;
  delete first;
  // b must keep receiving: more than five further replies after the first adapter is deleted.
  const uint32_t received = b->ReceiveCount();
  EXPECT_TRUE(WaitFor([&] { return b->ReceiveCount() > received + 5; }));
  EXPECT_TRUE(Good(b));
}

TEST(ModbusPlus, TextsAndTreeRules) {
  THWModbusPlusPort adapter;
  EXPECT_EQ(adapter.GetPathName(5), "DM.5.0.0.0.0");
  EXPECT_EQ(adapter.GetTimeout(), 500);
  EXPECT_EQ(adapter.Slot(), 0);
  EXPECT_EQ(adapter.GetImageIndex(), 7);
  EXPECT_FALSE(adapter.HasOwnThread());
  EXPECT_EQ(THWModbusPlusPort::DefaultName(nullptr, 1), "ModbusPlus");
  EXPECT_EQ(THWModbusPlusPort::ClassDescription(nullptr), "Адаптер мережі Modbus Plus");
  EXPECT_EQ(THWModbusPlusPort::StatusText(5), "Command time-out has expired");
  EXPECT_EQ(THWModbusPlusPort::StatusText(255), "Still processing command");
  // A code without a text of its own, such as 2, gives the general error text.
  EXPECT_EQ(THWModbusPlusPort::StatusText(2), "Unknow error");
  EXPECT_TRUE(THWModbusPlusPort::CanBeChildOf(nullptr, &THardwareRoot::StaticClass(), nullptr));
  // The adapter sits under the hardware root and takes master devices as children, but not another
  // adapter.
  EXPECT_FALSE(
      THWModbusPlusPort::CanAddChild(nullptr, &THWModbusPlusPort::StaticClass()));
  EXPECT_TRUE(THWModbusPlusPort::CanAddChild(nullptr, &THWMBXDevice::StaticClass()));
  std::vector<uint8_t> buffer(8);
  // A nil route is refused with -1 by both send and receive.
  EXPECT_EQ(adapter.SendRequest(nullptr, buffer), -1);
  EXPECT_EQ(adapter.ReceiveResponse(nullptr, buffer, 4), -1);
}

TEST(ModbusPlus, SavedAndLoadedWithItsDevices) {
  const std::string path = scada_test::MakeTempDir("mbpproj") + "p.hw";
  {
    // The saving system lives in its own scope, so it and its tree are gone before the file is
    // read back.
    TSystemDevice sys;
    auto *adapter = new THWModbusPlusPort;
    THWItem *item = adapter;
    sys.GetHardwareRoot()->AddChild(item);
    adapter->SetSlot(1);
    THWItem *device = new THWMBXDevice;
    adapter->AddChild(device);
    static_cast<THWMBXDevice *>(device)->SetNode(17);
    SaveProjectFile(&sys, path);
  }
  TFileStream stream(path, fmOpenRead);
  std::unique_ptr<THWItem> root(LoadProjectRecord(&stream, nullptr));
  ASSERT_NE(root, nullptr);
  auto *adapter = dynamic_cast<THWModbusPlusPort *>(
      static_cast<TSystemDevice *>(root.get())->GetHardwareRoot()->GetChild(0));
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->Slot(), 1);
  auto *device = dynamic_cast<THWMBXDevice *>(adapter->GetChild(0));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Node(), 17);
  // After loading, a device under a Plus adapter again runs its own thread.
  EXPECT_TRUE(device->HasOwnThread());
}
