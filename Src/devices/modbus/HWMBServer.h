// The Modbus TCP server: THWMBServer lives under the software root, owns a
// register image in which tags with an MBSrvAddress mirror their values, and
// accepts masters in its own thread; each connection is a THWMBServerClient
// under "Активні клієнти" with a thread that blocks on its socket and, once
// a request came, answers the requests that follow within the same pass
// (modbus/MBServerFrames.h). A master's write to a mirrored register reaches
// the tag's own device through TTag::WriteFromMirror.
//
// Writes: only peers on AllowedClients write; with an empty list anyone
// reads and nobody writes. The mirror list is locked and walked as a
// snapshot of shared records, so a tag removing itself waits only for an
// update of that tag in progress.
#pragma once

#include "HWCoreSeams.h"
#include "engine/HWVDevice.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TTag;
class THWMBServer;

class THWMBServerClient : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)
  Q_PROPERTY(QString RemoteAddres READ RemoteAddresProp)
  Q_PROPERTY(int RemotePort READ RemotePort)
  Q_PROPERTY(int RequestCount READ RequestCount)
  Q_PROPERTY(uint SendBytesCount READ SendBytesCount)
  Q_PROPERTY(uint ReceiveBytesCount READ ReceiveBytesCount)
  Q_PROPERTY(double ConnectionTime READ ConnectionTime)

public:
  explicit THWMBServerClient(const std::string &name = {}, THWItemClass cls = nullptr);
  // Takes the socket over, goes under the server's client folder and starts.
  THWMBServerClient(THWMBServer *server, int socket);
  ~THWMBServerClient() override;

  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  int GetImageIndex() override;
  void update() override;
  void Stop() override;
  bool HasOwnThread() override;

  const std::string &RemoteAddres() const { return FRemoteAddres; }
  int RemotePort() const { return FRemotePort; }
  int RequestCount() const { return FRequestCount.load(); }
  uint32_t SendBytesCount() const { return FSendBytes.load(); }
  uint32_t ReceiveBytesCount() const { return FReceiveBytes.load(); }
  double ConnectionTime() const { return FConnectionTime; }
  bool SocketOpen() const { return FSocket.load() >= 0 && !FClosed.load(); }
  bool MayWrite() const { return FMayWrite; }

private:
  QString NameProp() const { return QString::fromStdString(GetName()); }
  QString RemoteAddresProp() const { return QString::fromStdString(FRemoteAddres); }
  // Up to ms for a request's first bytes (already buffered ones count).
  bool WaitForRequest(int ms);
  // At least count bytes in the input buffer, read as they come.
  bool Fill(size_t count);
  void CloseSocket();
  void HandleOne();
  // One request and its bookkeeping; false when the connection closed.
  bool AnswerOne();
  void LogError(const std::string &text);

  THWMBServer *FServer = nullptr;
  std::atomic<int> FSocket{-1};
  std::atomic<bool> FClosed{false};
  std::string FRemoteAddres;
  int FRemotePort = 0;
  bool FMayWrite = false;
  double FConnectionTime = 0;
  std::atomic<int> FRequestCount{0};
  std::atomic<uint32_t> FSendBytes{0}, FReceiveBytes{0};
  int64_t FIdleBase = 0; // the last request (at first the accept + 10 s)
  // Received bytes not answered yet: what one recv brought past a frame
  // belongs to the next.
  uint8_t FInput[4096];
  size_t FInputSize = 0;
  std::vector<uint8_t> FRequest; // the current request, for the request log
};

class THWMBServer : public TVDevice, public TMirrorServerSeam {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Port READ Port WRITE SetPort)
  Q_PROPERTY(QString IP_Addres READ IP_AddresProp WRITE SetIP_AddresProp)
  Q_PROPERTY(int TimeOut READ TimeOut WRITE SetTimeOut)
  Q_PROPERTY(QString AllowedClients READ AllowedClientsProp WRITE SetAllowedClientsProp)
  Q_PROPERTY(bool EnableLog READ EnableLog WRITE SetEnableLog)
  Q_PROPERTY(TMemory *Memory READ Memory)
  Q_PROPERTY(uint AcceptCount READ AcceptCount)

public:
  explicit THWMBServer(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWMBServer() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int AddChild(THWItem *&item) override;
  void Loaded() override;
  void SaveToStream(TStream *stream) override;
  int GetImageIndex() override;
  void Init() override;
  void Done() override;
  void update() override;
  void Start() override;
  void Stop() override;
  bool HasOwnThread() override;

  bool Listen();
  // The allowed-peer test of the accept pass (an empty list allows all).
  bool IsAllowedClient(const std::string &address) const;
  // Writes: only from a peer that an entry of the list names.
  bool IsWriteClient(const std::string &address, const std::string &host) const;

  // ---- the mirror seam
  TVDevice *MirrorDevice() override { return this; }
  TMemory *MirrorMemory() override { return Memory(); }
  void AddMirrorTag(TTag *tag) override;
  void RemoveMirrorTag(TTag *tag) override;
  // Runs the mirrored tags of the written registers, each tag once; per
  // register the first listed tag whose registers contain it.
  void RunMirror(const std::vector<int> &registers);
  size_t MirrorTagCount();

  int Port() const { return FPort.load(); }
  void SetPort(int v) { FPort.store(v); }
  std::string IP_Addres() const;
  void SetIP_Addres(const std::string &v);
  int TimeOut() const { return FTimeOut.load(); }
  void SetTimeOut(int v) { FTimeOut.store(v); }
  std::string GetAllowedClients() const;
  void SetAllowedClients(const std::string &text);
  bool EnableLog() const { return FEnableLog.load(); }
  void SetEnableLog(bool v) { FEnableLog.store(v); }
  uint32_t AcceptCount() const { return FAcceptCount.load(); }
  int ListenSocket() const { return FListenSocket.load(); }
  THWItem *ClientsFolder() const;
  std::vector<THWMBServerClient *> Clients();

private:
  QString IP_AddresProp() const { return QString::fromStdString(IP_Addres()); }
  void SetIP_AddresProp(const QString &v) { SetIP_Addres(v.toStdString()); }
  QString AllowedClientsProp() const { return QString::fromStdString(GetAllowedClients()); }
  void SetAllowedClientsProp(const QString &v) { SetAllowedClients(v.toStdString()); }
  void CloseListenSocket();
  void DeleteClients();
  void DeleteOneClosedClient();
  void MakeClientsFolder();

  struct TMirrorEntry {
    TTag *Tag = nullptr;
    std::mutex Busy; // held while the tag takes a write
    bool Removed = false;
  };

  std::atomic<int> FPort{502};
  mutable std::mutex FTextLock;
  std::string FIP_Addres = "0.0.0.0";
  std::vector<std::string> FAllowed;
  std::atomic<int> FTimeOut{20000};
  std::atomic<bool> FEnableLog{false};
  std::atomic<uint32_t> FAcceptCount{0};
  std::atomic<int> FListenSocket{-1};
  std::mutex FMirrorLock;
  std::vector<std::shared_ptr<TMirrorEntry>> FMirror;
  bool FEmptyListLogged = false;
};

void RegisterMBServerClasses();
