// The plant's station data server on a free loopback port, active at once
// (no start delay), for the tests that talk to it from raw peers.
#pragma once

#include "StationPeer.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"

#include <cstdio>
#include <string>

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

// Whether a socket listens on 127.0.0.1:port, read from /proc/net/tcp so
// that the server sees no probe connection. The server binds in its worker,
// so peers that do not retry a refused connect (curl, python) wait for it.
inline bool IsListening(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  FILE *f = std::fopen("/proc/net/tcp", "r");
  if (!f)
    return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    char address[64], remote[64], state[8];
    int slot;
    // "0A" is the kernel's TCP_LISTEN.
    found = std::sscanf(line, " %d: %63s %63s %7s", &slot, address, remote, state) == 4 &&
            std::string(address) == local && std::string(state) == "0A";
  }
  std::fclose(f);
  return found;
}

} // namespace stationpeer
