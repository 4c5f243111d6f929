// The station data server: THWServerSocket listens under the software root
// and accepts one connection per pass; a short dispatch thread reads the
// first byte and hands a station client ("!") to a THWServerClient child
// with its own thread, answers a status query ("??") at once and closes
// anything else. THWServerClient serves one request per pass over the
// binary protocol (station/StationProtocol.h) against TDeviceLink mirrors of
// the hardware tree. Connection items are never saved.
//
// Sockets and threads: a socket another thread may block on is shut down
// (which wakes that thread) and closed only after the thread ended, so no
// descriptor is reused under a reader. No dispatch thread outlives its
// server: Stop and the destructor wait until AcceptThreadCount is 0. The
// server's sleeps wait on its stop request.
//
// Rights: with a users database a connection without a checked login holds
// no right; writes need UR_TASKS or UR_SETTINGS, 30/36/40 UR_USERS_ADMIN,
// 32/38 UR_CONFIG_EDIT. Without a users database writes are allowed (logged
// once at start) and the administration requests are refused.
#pragma once

#include "engine/HWVDevice.h"
#include "station/StationProtocol.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSocketStream;
class TUserObject;
class THWUsersDataBaser;
class TSystemDevice;
class THWServerClientCustom;

// ------------------------------------------------------------ THWServerSocket
class THWServerSocket : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Port READ Port WRITE SetPort)
  Q_PROPERTY(QString IP_Addres READ IP_AddresProp WRITE SetIP_AddresProp)
  Q_PROPERTY(int TimeOut READ TimeOut WRITE SetTimeOut)
  Q_PROPERTY(int MaxClientCount READ MaxClientCount WRITE SetMaxClientCount)
  Q_PROPERTY(QString AllowedClients READ AllowedClientsProp WRITE SetAllowedClientsProp)
  Q_PROPERTY(bool AllowedClientsFiltered READ AllowedClientsFiltered WRITE SetAllowedClientsFiltered)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)
  Q_PROPERTY(uint AcceptCount READ AcceptCount)
  Q_PROPERTY(uint AcceptCountHTTP READ AcceptCountHTTP)
  Q_PROPERTY(uint ListenSocket READ ListenSocketProp)
  Q_PROPERTY(uint AcceptedSocket READ AcceptedSocketProp)
  Q_PROPERTY(int AcceptThreadCount READ AcceptThreadCount)
  Q_PROPERTY(int ClientsCount READ GetChildCount)

public:
  explicit THWServerSocket(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWServerSocket() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  static TNoticeInterest NoticeInterest();

  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;
  void Loaded() override;
  void SaveToStream(TStream *stream) override;
  int GetImageIndex() override;
  void Init() override;
  void Done() override;
  void update() override;
  void Start() override;
  void Stop() override;
  void StopAll() override;
  bool HasOwnThread() override;

  bool listen();
  void checkDeadClients();
  bool IsAllowedClient(const std::string &address) const;
  void SendStatusText(TStream *stream);

  int Port() const { return FPort.load(); }
  void SetPort(int v) { FPort.store(v); }
  std::string IP_Addres() const;
  void SetIP_Addres(const std::string &v);
  int TimeOut() const { return FTimeOut.load(); }
  void SetTimeOut(int v) { FTimeOut.store(v); }
  int MaxClientCount() const { return FMaxClientCount.load(); }
  void SetMaxClientCount(int v) { FMaxClientCount.store(v); }
  std::string GetAllowedClients() const;
  void SetAllowedClients(const std::string &text);
  bool AllowedClientsFiltered() const { return FFiltered.load(); }
  void SetAllowedClientsFiltered(bool v) { FFiltered.store(v); }
  uint32_t AcceptCount() const { return ReceiveCount(); }
  uint32_t AcceptCountHTTP() const { return FAcceptCountHTTP.load(); }
  int ListenSocket() const { return FListenSocket.load(); }
  int AcceptThreadCount() const { return FAcceptThreadCount.load(); }
  int StartDelay() const { return FStartDelay.load(); }
  void SetStartDelay(int passes) { FStartDelay.store(passes); }
  // The users database found at Init (nil: none).
  THWUsersDataBaser *UsersDataBase() const { return FUsersDB; }
  TSystemDevice *System() const;

  // Counters the dispatch and connection threads move.
  void CountError() { FErrorCount.fetch_add(1); }
  void CountAccept() { FReceiveCount.fetch_add(1); }
  void TouchLastAccept();
  // The sleeps of the server's threads: they end early on a stop request.
  void Pause(int ms);

  // Tree changes without touching the configuration's modified flag.
  void AddConnection(THWServerClientCustom *client);
  // Runs fn for every connection in child order under the server's child
  // lock, so that no connection is removed during the walk. fn must not wait
  // for another thread (the GUI thread, a connection's thread): a removal
  // holds the lock while it frees the item.
  void ForEachConnection(const std::function<void(THWServerClientCustom *)> &fn);
  // A copy of the list, for counts and tests: its entries may be freed as
  // soon as it is returned, so the server's own walks use ForEachConnection.
  std::vector<THWServerClientCustom *> Connections();

private:
  QString IP_AddresProp() const { return QString::fromStdString(IP_Addres()); }
  void SetIP_AddresProp(const QString &v) { SetIP_Addres(v.toStdString()); }
  QString AllowedClientsProp() const { return QString::fromStdString(GetAllowedClients()); }
  void SetAllowedClientsProp(const QString &v) { SetAllowedClients(v.toStdString()); }
  int MinUpdatePeriodProp() const { return MinUpdatePeriod(); }
  void SetMinUpdatePeriodProp(int v) { SetMinUpdatePeriod(v); }
  uint ListenSocketProp() const { return static_cast<uint>(FListenSocket.load()); }
  uint AcceptedSocketProp() const { return static_cast<uint>(FAcceptedSocket.load()); }
  void DeleteConnections();
  void CloseListenSocket();
  void WaitDispatchThreads();
  void Dispatch(int socket);

  std::atomic<int> FPort{0};
  mutable std::mutex FTextLock; // IP_Addres and the allowed list
  std::string FIP_Addres = "0.0.0.0";
  std::vector<std::string> FAllowed;
  std::atomic<int> FTimeOut{15000};
  std::atomic<int> FMaxClientCount{50};
  std::atomic<bool> FFiltered{false};
  std::atomic<uint32_t> FAcceptCountHTTP{0};
  std::atomic<int> FListenSocket{-1};
  std::atomic<int> FAcceptedSocket{-1};
  std::atomic<int> FAcceptThreadCount{0};
  std::atomic<int> FStartDelay{0};
  std::atomic<int64_t> FLastAccept{0};
  uint32_t FErrorMark = 0;
  THWUsersDataBaser *FUsersDB = nullptr;
  std::mutex FDispatchLock;
  std::condition_variable FDispatchDone;
};

// ------------------------------------------------------ connection items
class THWServerClientCustom : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int RequestCount READ RequestCount)
  Q_PROPERTY(double ConnectionTime READ ConnectionTime)
  Q_PROPERTY(QString RemoteAddres READ RemoteAddresProp)
  Q_PROPERTY(int RemotePort READ RemotePort)
  Q_PROPERTY(uint SendBytesCount READ SendBytesCount)
  Q_PROPERTY(uint ReceiveBytesCount READ ReceiveBytesCount)
  Q_PROPERTY(bool ForceDisconnect READ ForceDisconnect WRITE SetForceDisconnect)

public:
  // Takes the socket and the stream over (a stream of nil: one is made).
  THWServerClientCustom(THWServerSocket *server, int socket, TSocketStream *stream,
                        THWItemClass cls = nullptr);
  ~THWServerClientCustom() override;

  void Stop() override;
  bool HasOwnThread() override;

  THWServerSocket *Server() const { return FServer; }
  int RequestCount() const { return FRequestCount.load(); }
  TDateTime ConnectionTime() const { return FConnectionTime; }
  const std::string &RemoteAddres() const { return FRemoteAddres; }
  int RemotePort() const { return FRemotePort; }
  uint32_t SendBytesCount() const;
  uint32_t ReceiveBytesCount() const;
  bool ForceDisconnect() const { return FForceDisconnect.load(); }
  // False -> True queues command 3 first.
  void SetForceDisconnect(bool value);
  void SetForceDisconnectField(bool value) { FForceDisconnect.store(value); }
  void SetPendingCommand(uint8_t code, const std::string &text);
  bool TakePendingCommand(uint8_t &code, std::string &text);
  bool SocketOpen() const { return FSocket.load() >= 0; }
  // Wakes a thread blocked on the socket (the descriptor stays open).
  void ShutdownSocket();
  // After the item's thread ended, before it is freed under the server's
  // lock: lets go of what would wait for the GUI thread there.
  virtual void ReleaseDevices() {}

  // The logged-in user: readers take a copy of the pointer.
  std::shared_ptr<TUserObject> User() const;
  void SetUser(std::shared_ptr<TUserObject> user);
  std::string UserName() const;

  // Idle bookkeeping (ms of GetTickMs).
  int64_t IdleBase() const { return FIdleBase.load(); }
  void SetIdleBase(int64_t ms) { FIdleBase.store(ms); }
  int SeenRequests() const { return FSeenRequests.load(); }
  void SetSeenRequests(int n) { FSeenRequests.store(n); }
  bool TimedOut(int64_t now) const;

protected:
  QString RemoteAddresProp() const { return QString::fromStdString(FRemoteAddres); }
  TSocketStream *Stream() const { return FStream.get(); }

  THWServerSocket *FServer = nullptr;
  std::atomic<int> FSocket{-1};
  std::unique_ptr<TSocketStream> FStream;
  std::atomic<int> FRequestCount{0};
  TDateTime FConnectionTime = 0;
  std::string FRemoteAddres;
  int FRemotePort = 0;
  std::atomic<bool> FForceDisconnect{false};
  std::atomic<int64_t> FIdleBase{0};
  std::atomic<int> FSeenRequests{0};

  // The pending command and the user, under one small lock.
  mutable std::mutex FFieldLock;
  bool FPending = false;
  uint8_t FPendingCode = 0;
  std::string FPendingText;
  std::shared_ptr<TUserObject> FUser;
};

// The mirror of one server device for one connection.
class TDeviceLink : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TDeviceLink(const std::string &name = {}, THWItemClass cls = nullptr);
  TDeviceLink(TVDevice *device);
  ~TDeviceLink() override;
  bool HasOwnThread() override { return false; }
  void UpdateAll() override {}

  TVDevice *Device() const { return FDevice; }
  TMemory *LinkMemory() const { return FLinkMemory; }
  bool HasChanges();
  void CopyFromDevice();
  // Begin: open the update bracket; End: close it and wait for the device's
  // next pass; else apply or queue one record.
  void ApplyWrite(const TMemWriteRecord *record, bool begin, bool end);
  bool BracketOpen() const { return FBracketOpen; }
  void CloseBracket();
  void CountSend() { FSendCount.fetch_add(1); }

private:
  TVDevice *FDevice = nullptr;
  TMemory *FLinkMemory = nullptr;
  bool FAnswered = false;
  bool FBracketOpen = false;
  // The two images' bytes for the comparison, kept between passes.
  std::vector<uint8_t> FDeviceBytes, FLinkBytes;
};

class THWServerClient : public THWServerClientCustom {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString chatMessage READ chatMessageProp)
  Q_PROPERTY(int chatAbonent READ chatAbonent)

public:
  explicit THWServerClient(const std::string &name = {}, THWItemClass cls = nullptr);
  THWServerClient(THWServerSocket *server, int socket, TSocketStream *stream);
  ~THWServerClient() override;
  int GetImageIndex() override;
  void update() override;
  void ReleaseDevices() override { CloseBrackets(); }

  THWItem *DevicesFolder() const { return GetChild(0); }
  void SetChat(int32_t abonent, const std::string &text);
  int32_t chatAbonent() const;
  std::string chatMessage() const;

  // The frames over a stream (also used by the benchmark and tests).
  void WritePollReply(TStream *s);
  static void WriteDeviceTree(TStream *s, THWItem *item, int depth = 0);
  static bool WriteDeviceChanges(TStream *s, THWItem *item, int32_t id);
  static TDeviceLink *FindLink(THWItem *item, int32_t id);

private:
  QString chatMessageProp() const { return QString::fromStdString(chatMessage()); }
  void BuildDeviceLinks(THWItem *device, THWItem *parent, int depth);
  void HandleRequest(uint8_t code);
  void Login(TStream *s);
  void Logout();
  bool HasRight(int32_t mask) const;
  bool Refuse(uint8_t code, int32_t mask);
  void SendUserListNotice(const std::string &userName);
  void DisconnectSequence(bool timedOut);
  void CloseBrackets();
  // A change reply (3 or 28), packed whole.
  void SendChanges(TStream *s, int32_t id);
  // Serialises the roots on the GUI thread, then compresses and sends here.
  void SendRootRecords(const std::vector<THWItem *(*)(TSystemDevice *)> &roots, int timeoutFactor);

  int32_t FPushPeriod = 0;
  int64_t FNextPush = 0;
  std::vector<TDeviceLink *> FOpenBrackets;
  std::unique_ptr<station::TReplyDeflater> FDeflater;
  TMemoryStream FReply;
  int32_t FChatAbonent = 0;
  std::string FChatMessage;
};

// HTTP connections ("G" or "P") are served by station/StationHttp.h.
class THWHTTPClient;

void RegisterStationServerClasses();
