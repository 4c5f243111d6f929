// The plant's station data server on a free loopback port, active at once
// (no start delay), for the tests that talk to it from raw peers.
#pragma once

#include "StationPeer.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"

#include <cstdio>
#include <string>
#include <thread>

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

// Waits until a socket listens on 127.0.0.1:port, read from /proc/net/tcp so
// that the server sees no probe connection. The server binds in its worker,
// so peers that do not retry a refused connect (curl, python) start after it.
inline bool WaitListening(int port, int timeoutMs = 10000) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (FILE *f = std::fopen("/proc/net/tcp", "r")) {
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
      if (found)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

} // namespace stationpeer
