// A Modbus configuration running for real: saved and loaded again, the
// port's own worker thread polls a libmodbus server on loopback, tags show
// its values and an operator value reaches its registers; a node change and
// a close from the GUI thread while the worker polls (also under
// ThreadSanitizer).
#include "ModbusTestServer.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPort.h"
#include "rtl/Classes.h"
#include "serial/HWSerialPorts.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTags.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using devtest::FindFirst;
using devtest::FindTag;
using devtest::WaitFor;

// Saves a configuration of a TCP port, an adapter, a master device and two
// tags, and loads it back.
std::unique_ptr<TSystemDevice> SavedAndLoaded(int serverPort) {
  const std::string path = scada_test::MakeTempDir("modbusrun") + "plant.hrd";
  {
    TSystemDevice sys("Plant");
    THWItem *item = new TSocket_Port;
    sys.GetHardwareRoot()->AddChild(item);
    auto *port = static_cast<TSocket_Port *>(item);
    port->SetIP_addres("127.0.0.1");
    port->SetPort(serverPort);
    port->SetTimeout(300);
    item = new THWModbusPort;
    port->AddChild(item);
    item = new THWMBXDevice;
    port->GetChild(0)->AddChild(item);
    auto *device = static_cast<THWMBXDevice *>(item);
    device->SetNode(1);
    device->Memory()->GetBlock(0)->SetAddresEnd(9);
    for (auto [name, address] : {std::pair{"Level", 2}, std::pair{"SetPoint", 5}}) {
      item = new TTag(name);
      sys.GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(device);
      tag->SetAddres(address);
    }
    SaveProjectFile(&sys, path);
  }
  TFileStream stream(path, fmOpenRead);
  THWItem *root = LoadProjectRecord(&stream, nullptr);
  auto *sys = dynamic_cast<TSystemDevice *>(root);
  EXPECT_NE(sys, nullptr);
  return std::unique_ptr<TSystemDevice>(sys);
}

struct TRunning {
  explicit TRunning(TModbusTestServer &server) {
    System = SavedAndLoaded(server.Port());
    SetCurrentSysRoot(System.get());
    Port = FindFirst<TSocket_Port>(System.get());
    Device = FindFirst<THWMBXDevice>(System.get());
    EXPECT_NE(Port, nullptr);
    EXPECT_NE(Device, nullptr);
    Port->initAll();
    System->GetTagsRoot()->initAll();
    Port->StartAll();
  }
  ~TRunning() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  std::unique_ptr<TSystemDevice> System;
  TSocket_Port *Port = nullptr;
  THWMBXDevice *Device = nullptr;
};

} // namespace

TEST(ModbusRun, LoadedProjectPollsAndWrites) {
  TModbusTestServer server;
  for (int i = 0; i < 10; ++i)
    server.SetRegister(i, static_cast<uint16_t>(100 + i));
  ASSERT_TRUE(server.Start());
  TRunning run(server);
  ASSERT_NE(run.Port, nullptr);
  TTag *level = FindTag(run.System.get(), "Level");
  TTag *setPoint = FindTag(run.System.get(), "SetPoint");
  ASSERT_NE(level, nullptr);
  ASSERT_NE(setPoint, nullptr);
  EXPECT_TRUE(WaitFor([&] { return level->Quality() == Q_GOOD && level->Value() == 102; }))
      << level->Value() << " status " << run.Device->Status();
  setPoint->SetValue(1234);
  EXPECT_TRUE(WaitFor([&] { return server.Register(5) == 1234; }));
  server.SetRegister(2, 77);
  EXPECT_TRUE(WaitFor([&] { return level->Value() == 77; }));
}

TEST(ModbusRun, NodeChangeAndCloseWhilePolling) {
  TModbusTestServer server;
  ASSERT_TRUE(server.Start());
  TRunning run(server);
  ASSERT_NE(run.Device, nullptr);
  ASSERT_TRUE(WaitFor([&] { return server.Requests() > 2; }));
  for (int i = 0; i < 20; ++i) {
    run.Device->SetNode(i % 2 == 0 ? 2 : 1);
    if (i % 5 == 0)
      run.Port->Close();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  run.Device->SetNode(1);
  // The worker finds its way back: a fresh route, a new connection.
  const int before = server.Requests();
  EXPECT_TRUE(WaitFor([&] {
    return server.Requests() > before + 2 && run.Device->Status() == 0 &&
           run.Device->Memory()->MemQuality() == Q_GOOD;
  }));
}
