// The plant's station data server on a free loopback port, active at once
// (no start delay), for the tests that talk to it from raw peers.
#pragma once

#include "StationPeer.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"

namespace stationpeer {

inline THWServerSocket *StartLoopbackServer(TSystemDevice &sys, int timeOutMs, int &port) {
  THWItem *item = new THWServerSocket;
  sys.GetSoftwareRoot()->AddChild(item);
  auto *server = static_cast<THWServerSocket *>(item);
  port = FreePort();
  server->SetPort(port);
  server->SetIP_Addres("127.0.0.1");
  server->SetTimeOut(timeOutMs);
  server->initAll();
  server->SetActive(true);
  server->SetStartDelay(0);
  return server;
}

} // namespace stationpeer
