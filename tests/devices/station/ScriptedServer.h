// The two ends of the client's tests: a scripted station server that packs
// the wire format by hand, and a plant with one station data client.
//
// The server listens on a free loopback port; its accept pass runs in a
// thread of its own from Start on. Each connection starts with the client's
// "!", then every request code goes to the subclass's Answer, which reads
// the rest of the request and replies; false ends the connection. A subclass
// calls Stop in its destructor, before its own members go.
#pragma once

#include "HWUtilsStreams.h"
#include "StationPeer.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "station/HWClientSock.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace stationpeer {

class TScriptedServer {
public:
  TScriptedServer() {
    FListen = BindLoopback(Port);
    ::listen(FListen, 8);
  }
  virtual ~TScriptedServer() {
    Stop();
    ::close(FListen);
  }
  TScriptedServer(const TScriptedServer &) = delete;
  TScriptedServer &operator=(const TScriptedServer &) = delete;

  void Start() {
    FThread = std::thread([this] { Run(); });
  }
  void Stop() {
    FStop.store(true);
    ::shutdown(FListen, SHUT_RDWR);
    if (FThread.joinable())
      FThread.join();
  }

  int Port = 0;
  std::atomic<int> Connections{0};

  // The image of the scripted device "Dev": 8 words.
  static std::string DeviceMemory() {
    TMemory m(TMemTypeSet(), ScadaEnums::memWord, 8, 8);
    TMemoryStream s;
    m.SaveToStream(&s);
    return s.Bytes();
  }

protected:
  virtual bool Answer(TPeer &p, uint8_t code) = 0;
  bool Stopping() const { return FStop.load(); }

private:
  void Serve(TPeer &p) {
    if (p.Recv(1) != "!")
      return;
    while (!FStop.load()) {
      std::string code;
      try {
        code = p.Recv(1, 200);
      } catch (...) {
        if (p.SeesClose(1))
          return;
        continue;
      }
      if (!Answer(p, static_cast<uint8_t>(code[0])))
        return;
    }
  }
  void Run() {
    while (!FStop.load()) {
      pollfd pf{FListen, POLLIN, 0};
      if (::poll(&pf, 1, 100) <= 0)
        continue;
      const int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0)
        continue;
      Connections.fetch_add(1);
      TPeer p(fd);
      try {
        Serve(p);
      } catch (...) {
      }
    }
  }

  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A plant whose software root holds one station data client for the
// loopback port; Run starts it.
struct TClientPlant {
  explicit TClientPlant(int port, int timeOut = 2000) {
    Sys = std::make_unique<TSystemDevice>("Client");
    THWItem *item = new THWClientSocket;
    Sys->GetSoftwareRoot()->AddChild(item);
    Client = static_cast<THWClientSocket *>(item);
    Client->SetHost("127.0.0.1:" + std::to_string(port));
    Client->SetTimeOut(timeOut);
    Client->SetMinUpdatePeriod(10);
  }
  void Run() {
    Client->initAll();
    Client->SetActive(true);
  }
  ~TClientPlant() {
    Client->StopAll();
    Client->KillThread();
  }
  TClientPlant(const TClientPlant &) = delete;
  TClientPlant &operator=(const TClientPlant &) = delete;
  TClientDevice *Mirror(int index) {
    THWItem *root = Client->MirrorRoot();
    return root ? dynamic_cast<TClientDevice *>(root->GetChild(index)) : nullptr;
  }
  std::unique_ptr<TSystemDevice> Sys;
  THWClientSocket *Client = nullptr;
};

} // namespace stationpeer
