// The Modbus server suites' plant: a system device with a virtual device
// and a Modbus server on a free loopback port (200 readable registers),
// libmodbus masters and raw frames.
#pragma once

#include "../station/StationPeer.h"
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "modbus/HWMBServer.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace mbtest {

using devtest::WaitFor;
using stationpeer::FreePort;
using stationpeer::TPeer;

// Returns the whole current log file, for Count to search.
inline std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

inline size_t Count(const std::string &text, const std::string &what) {
  // Matches may overlap, because the search resumes one byte after each hit: "aa" occurs twice in
  // "aaa".
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

struct TMBPlant {
  explicit TMBPlant(const std::string &allowed = "127.0.0.1") {
    Sys = std::make_unique<TSystemDevice>("Plant");
    // The new system is made current before items are added to its roots. The destructor clears it
    // only after the tree is freed.
    SetCurrentSysRoot(Sys.get());
    THWItem *item = new THWVirtualDevice("Virt");
    Sys->GetHardwareRoot()->AddChild(item);
    Virt = static_cast<THWVirtualDevice *>(item);
    item = new THWMBServer;
    Sys->GetSoftwareRoot()->AddChild(item);
    Server = static_cast<THWMBServer *>(item);
    Port = FreePort();
    Server->SetPort(Port);
    Server->SetIP_Addres("127.0.0.1");
    Server->SetTimeOut(3000);
    Server->SetAllowedClients(allowed);
    // One block of 200 items that ends at 199 makes registers 0 to 199 readable.
    Server->Memory()->SetBlockSize(200);
    Server->Memory()->GetBlock(0)->SetAddresEnd(199);
  }
  void Run() {
    // The server's items are initialised before the server is activated.
    Server->initAll();
    Server->SetActive(true);
  }
  ~TMBPlant() {
    // The server thread is ended before the device tree it uses is freed.
    Server->Stop();
    Server->KillThread();
    Sys.reset();
    SetCurrentSysRoot(nullptr);
  }
  // A tag on the virtual device mirrored at register reg.
  TTag *MirroredTag(const std::string &name, int address, TDataTypes type, int reg) {
    THWItem *item = new TTag(name);
    Sys->GetTagsRoot()->AddChild(item);
    auto *tag = static_cast<TTag *>(item);
    tag->SetDataTypeSrc(type);
    tag->SetDataType(type);
    tag->SetSource(Virt);
    tag->SetAddres(address);
    tag->SetMBSrvAddress(reg);
    // The tag reads its address on the virtual device and, once bound, is mirrored at Modbus
    // register reg.
    tag->BindMirror();
    return tag;
  }
  std::unique_ptr<TSystemDevice> Sys;
  THWVirtualDevice *Virt = nullptr;
  THWMBServer *Server = nullptr;
  int Port = 0;
};

struct TMaster {
  explicit TMaster(int port) {
    Ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(Ctx, 3, 0);
    // The server may not be listening yet, so the connect is tried up to 100 times, 20 ms apart,
    // for about two seconds.
    for (int i = 0; i < 100 && modbus_connect(Ctx) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~TMaster() {
    modbus_close(Ctx);
    modbus_free(Ctx);
  }
  // A raw PDU (unit first); the whole confirmation, or empty.
  std::vector<uint8_t> Raw(const std::vector<uint8_t> &pdu) {
    // libmodbus adds the MBAP header in front of the unit and PDU. A failed send or receive gives
    // an empty vector.
    if (modbus_send_raw_request(Ctx, pdu.data(), static_cast<int>(pdu.size())) < 0)
      return {};
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    const int n = modbus_receive_confirmation(Ctx, reply);
    return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(reply, reply + n);
  }
  modbus_t *Ctx;
};

// A raw frame: transaction 7, protocol, length field, unit 1, the PDU.
inline std::string RawFrame(uint16_t protocol, uint16_t length, const std::string &pdu) {
  // The length field is used as given, not counted from pdu, so a frame may declare any length or
  // protocol. The 7-byte header is followed by the PDU bytes.
  std::string f = {0, 7, static_cast<char>(protocol >> 8), static_cast<char>(protocol),
                   static_cast<char>(length >> 8), static_cast<char>(length), 1};
  return f + pdu;
}

} // namespace mbtest
