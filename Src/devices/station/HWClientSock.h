// The station data client: THWClientSocket under the software root connects
// to a station data server, mirrors its devices as TClientDevice items under
// "Конфігурація апаратури", replaces the station's tags, labels, manual-
// control items, recipes and trends with the server's, and then keeps the
// images current, sends the operators' writes in merged batches, announces
// the user, follows the server's clock and reloads when the server's
// configuration changes. The protocol is plain TCP on the plant network.
//
// The typed password of the logged-in user is kept in memory only (the
// holder below), for the login announcement; it is wiped on logout or a
// change of user and never logged, saved or shown.
#pragma once

#include "engine/HWVDevice.h"
#include "station/HWStationRequest.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TClntSocketStream;
class THWClientSocket;

// -------------------------------------------------------------- seams
// What the client does on the server's commands 2 and 3: end the process
// (the GUI thread quits, then _exit(0) after 1 s). Tests install their own.
using TStationProcessEnd = std::function<void(int command)>;
void SetStationProcessEnd(TStationProcessEnd routine); // nil: the default
// Sets the local clock; false when it could not (the default logs once and
// changes nothing without the privilege).
using TStationClockSetter = std::function<bool(TDateTime)>;
void SetStationClockSetter(TStationClockSetter setter); // nil: the default
// Forgets that the clock was set in this process (tests).
void ResetStationClockSet();

// The typed password of the user who logged in last on this station.
void SetStationLoginPassword(const std::string &userName, const std::string &password);
void ClearStationLoginPassword();
// The password when userName is the one it was typed for, else empty.
std::string StationLoginPassword(const std::string &userName);

// ---------------------------------------------------------- TClientDevice
class TClientDevice : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TClientDevice(const std::string &name = {}, THWItemClass cls = nullptr);
  TClientDevice(const std::string &name, THWClientSocket *client);
  void update() override;
  std::string GetStatusText(TVDevice *device, int32_t code) override;

  THWItemClass ServerClass() const { return FServerClass; }
  void SetServerClass(THWItemClass cls) { FServerClass = cls; }
  const std::string &ServerClassName() const { return FServerClassName; }
  void SetServerClassName(const std::string &name) { FServerClassName = name; }
  void SetMemory(TMemory *memory);
  void SetCounters(uint32_t send, uint32_t receive, uint32_t errors);

private:
  THWClientSocket *FClient = nullptr;
  THWItemClass FServerClass = nullptr;
  std::string FServerClassName;
};

// -------------------------------------------------------- THWClientSocket
class THWClientSocket : public TVDevice, public IStationPendingRequest {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Host READ HostProp WRITE SetHostProp)
  Q_PROPERTY(int TimeOut READ TimeOut WRITE SetTimeOut)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)
  Q_PROPERTY(bool SynchronizeTimeFromServer READ SynchronizeTimeFromServer WRITE
                 SetSynchronizeTimeFromServer)
  Q_PROPERTY(bool ForceDisconnectAllUsers READ ForceDisconnectAllUsers WRITE
                 SetForceDisconnectAllUsers STORED false)
  Q_PROPERTY(bool ForceRestartConfig READ ForceRestartConfig WRITE SetForceRestartConfig STORED false)
  Q_PROPERTY(bool StressTest READ StressTest WRITE SetStressTest)
  Q_PROPERTY(int ConfigAge READ ConfigAge)
  Q_PROPERTY(int ReconnectCount READ ReconnectCount)
  Q_PROPERTY(uint SendBytesCount READ GetSendBytesCount)
  Q_PROPERTY(uint ReceiveBytesCount READ GetReceiveBytesCount)

public:
  explicit THWClientSocket(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWClientSocket() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int AddChild(THWItem *&item) override;
  void SaveToStream(TStream *stream) override;
  int GetImageIndex() override;
  void Init() override;
  void Done() override;
  void update() override;
  void Start() override;
  void Stop() override;
  bool HasOwnThread() override;

  // IStationPendingRequest: "$", "(" or "C".
  void SetPendingRequest(const std::string &request) override;
  // The request the next pass sends (0: none).
  char PendingRequest() const { return FPendingRequest.load(); }

  void CreateSocket();
  void Connect();
  void Disconnect();
  void Close();
  // One poll exchange: the configuration age, -1 without a stream.
  int32_t Poll(uint8_t &command, std::string &text);
  void PollCycle();
  void SnapAll();
  void SnapDevices();
  void SnapTags();
  void sndmsg(const std::string &text);
  void SendChatMessage(int32_t target, const std::string &text);

  std::string GetHost() const;
  void SetHost(const std::string &host);
  int TimeOut() const { return FTimeOut.load(); }
  void SetTimeOut(int ms);
  bool SynchronizeTimeFromServer() const { return FSyncTime.load(); }
  void SetSynchronizeTimeFromServer(bool v) { FSyncTime.store(v); }
  bool ForceDisconnectAllUsers() const { return FForceDisconnectAll.load(); }
  void SetForceDisconnectAllUsers(bool v) { FForceDisconnectAll.store(v); }
  bool ForceRestartConfig() const { return FForceRestart.load(); }
  void SetForceRestartConfig(bool v) { FForceRestart.store(v); }
  bool StressTest() const { return FStressTest.load(); }
  void SetStressTest(bool v) { FStressTest.store(v); }
  int ConfigAge() const { return FConfigAge.load(); }
  int ReconnectCount() const { return FReconnectCount.load(); }
  uint32_t GetSendBytesCount() const;
  uint32_t GetReceiveBytesCount() const;
  bool Connected() const { return FConnected.load(); }
  std::string LastStatusText() const;
  THWItem *MirrorRoot() const { return GetChild(0); }
  int64_t ReconnectTime() const { return FReconnectTime.load(); }
  // The reconnect delay (TimeOut + 1000 ms) may be shortened by tests.
  void SetReconnectDelay(int ms) { FReconnectDelay.store(ms); }

  // For the devices' exchanges, in the client's thread.
  TClntSocketStream *Stream() const { return FStream.get(); }
  void CountDeviceError();
  // A reply out of step: the connection is made anew.
  void RequestReconnect() { FReconnectWanted.store(true); }

private:
  QString HostProp() const { return QString::fromStdString(GetHost()); }
  void SetHostProp(const QString &v) { SetHost(v.toStdString()); }
  int MinUpdatePeriodProp() const { return MinUpdatePeriod(); }
  void SetMinUpdatePeriodProp(int v) { SetMinUpdatePeriod(v); }
  void AnnounceUser();
  void SendLogin(THWItem *user);
  void MarkImagesBad();
  void ReadDeviceTree(TStream *s, THWItem *parent, int depth);
  void HandleCommand(uint8_t command, const std::string &text);
  int ReconnectDelay() const;

  mutable std::mutex FHostLock;
  std::string FHost = "localhost";
  std::string FServerHost;
  int32_t FServerPort = -1;
  std::atomic<int> FTimeOut{15000};
  std::atomic<bool> FSyncTime{false};
  std::atomic<bool> FForceDisconnectAll{false};
  std::atomic<bool> FForceRestart{false};
  std::atomic<bool> FStressTest{false};
  std::atomic<int> FConfigAge{0};
  std::atomic<int> FReconnectCount{0};
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FReconnectWanted{false};
  std::unique_ptr<TClntSocketStream> FStream;
  std::atomic<int> FSocket{-1}; // shut down by Stop from another thread
  std::atomic<int64_t> FReconnectTime{0};
  std::atomic<int> FReconnectDelay{-1};
  int FDeviceErrors = 0;
  mutable std::mutex FStatusLock;
  std::string FStatusText;
  bool FLogoutSent = false;
  std::atomic<char> FPendingRequest{0};
  std::mutex FChatLock;
  int32_t FChatTarget = 0;
  std::string FChatText;
};

void RegisterStationClientClasses();
