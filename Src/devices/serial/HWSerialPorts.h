// The port items: serial lines (RS-232, RS-485 with its direction switch,
// the Unitelway line) and a TCP client connection used as a port. A port
// sits under the hardware root, owns the worker thread that polls every item
// below it, and offers the byte operations the protocol adapters and
// drivers call from that thread. Byte operations never raise: failures are
// errno values in Status (with the system's text) and count errors.
//
// A port's name is the device it opens: the "SerialPorts" section of
// WindowsProp.ini maps a name to a path; else "COMn" opens /dev/ttyS<n-1>
// and any other name /dev/<name> (names with "/" or ".." are refused).
#pragma once

#include "engine/HWVDevice.h"
#include "serial/SerialLine.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Ports alive now, every class of the family counted (default names).
extern std::atomic<int> SerialPortCount;

// The device path a serial port of this name opens; empty when refused.
std::string SerialDevicePath(const std::string &name);

class TSerialPort : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  // Ordinals are what project files store; the line takes other codes.
  enum TPARITY { NO_PARITY, EVEN_PARITY, ODD_PARITY };
  Q_ENUM(TPARITY)
  enum TSTOPBIT { ONE_STOPBIT, ONE5_STOPBITS, TWO_STOPBITS };
  Q_ENUM(TSTOPBIT)
  enum TDTR_CONTROL { DTR_DISABLE, DTR_ENABLE, DTR_HANDSHAKE };
  Q_ENUM(TDTR_CONTROL)
  enum TRTS_CONTROL { RTS_DISABLE, RTS_ENABLE, RTS_HANDSHAKE, RTS_TOGGLE };
  Q_ENUM(TRTS_CONTROL)

  explicit TSerialPort(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TSerialPort() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  // ---- virtual operations of the family
  virtual void Open();
  virtual void Close();
  virtual int32_t ReadTimed(void *buffer, int32_t count);

  int32_t BytesAvailable() override;
  int32_t Read(void *buffer, int32_t count) override;
  void Purge() override;
  int32_t Write(const void *buffer, int32_t count) override;
  void Done() override;
  void Start() override;
  void ThreadEnded() override;
  int GetImageIndex() override;
  bool HasOwnThread() override;

  virtual bool IsOpen() const { return FHandle.load() >= 0; }
  // CE_ flags since the last call.
  virtual uint32_t GetCommErrors();
  void Reopen();
  int Handle() const { return FHandle.load(); }

  // ---- line properties (published from TRS232_Port down)
  int BaudRate() const { return FBaudRate.load(); }
  void SetBaudRate(int v) { FBaudRate.store(v); }
  int ByteSize() const { return FByteSize.load(); }
  void SetByteSize(int v) { FByteSize.store(v); }
  TPARITY Parity() const { return static_cast<TPARITY>(FParity.load()); }
  void SetParity(TPARITY v) { FParity.store(v); }
  TSTOPBIT StopBit() const { return static_cast<TSTOPBIT>(FStopBit.load()); }
  void SetStopBit(TSTOPBIT v) { FStopBit.store(v); }
  TDTR_CONTROL DTR_control() const { return static_cast<TDTR_CONTROL>(FDtr.load()); }
  void SetDTR_control(TDTR_CONTROL v) { FDtr.store(v); }
  TRTS_CONTROL RTS_control() const { return static_cast<TRTS_CONTROL>(FRts.load()); }
  void SetRTS_control(TRTS_CONTROL v) { FRts.store(v); }
  bool CTS_flow() const { return FCtsFlow.load(); }
  void SetCTS_flow(bool v) { FCtsFlow.store(v); }
  bool DSR_flow() const { return FDsrFlow.load(); }
  void SetDSR_flow(bool v) { FDsrFlow.store(v); }
  int Timeout() const { return FTimeout.load(); }
  void SetTimeout(int v) { FTimeout.store(v); }
  int Addres() const { return FAddres.load(); }
  void SetAddres(int v) { FAddres.store(v); }
  int MinUpdatePeriodProp() const { return MinUpdatePeriod(); }
  void SetMinUpdatePeriodProp(int v) { SetMinUpdatePeriod(v); }

  // The line code of the parity: 0 none, 1 odd, 2 even.
  static int ParityLineCode(TPARITY p);
  // Milliseconds one character takes on the line.
  double CharTimeMs() const;

protected:
  // Sleeps that end at once on a stop request.
  void Pause(int ms);

  std::atomic<int> FHandle{-1};
  std::atomic<int> FBaudRate{9600};
  std::atomic<int> FByteSize{8};
  std::atomic<int> FParity{NO_PARITY};
  std::atomic<int> FStopBit{ONE_STOPBIT};
  std::atomic<int> FDtr{DTR_ENABLE};
  std::atomic<int> FRts{RTS_DISABLE};
  std::atomic<bool> FCtsFlow{false};
  std::atomic<bool> FDsrFlow{false};
  std::atomic<int> FTimeout{500};
  std::atomic<int> FAddres{0};
  serial::TLineCounters FCounters;
  int FRegistered = 0; // the Addres this line was registered under (0: none)
};

class TRS232_Port : public TSerialPort {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_CLASSINFO("kind:ByteSize", "1")
  Q_PROPERTY(int BaudRate READ BaudRate WRITE SetBaudRate)
  Q_PROPERTY(int ByteSize READ ByteSize WRITE SetByteSize)
  Q_PROPERTY(TPARITY Parity READ Parity WRITE SetParity)
  Q_PROPERTY(TSTOPBIT StopBit READ StopBit WRITE SetStopBit)
  Q_PROPERTY(TDTR_CONTROL DTR_control READ DTR_control WRITE SetDTR_control)
  Q_PROPERTY(TRTS_CONTROL RTS_control READ RTS_control WRITE SetRTS_control)
  Q_PROPERTY(bool CTS_flow READ CTS_flow WRITE SetCTS_flow)
  Q_PROPERTY(bool DSR_flow READ DSR_flow WRITE SetDSR_flow)
  Q_PROPERTY(int Timeout READ Timeout WRITE SetTimeout)
  Q_PROPERTY(int Addres READ Addres WRITE SetAddres)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)

public:
  explicit TRS232_Port(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls);
};

// The RS-485 direction switch: RTS and the UART's registers. Pseudo-terminals
// have no modem lines, so tests put a double of their own in.
class TLineControl {
public:
  virtual ~TLineControl() = default;
  virtual void SetRTS(int handle, bool on) = 0;
  // A UART register (Addres + 5 line status, + 6 modem status).
  virtual uint8_t ReadRegister(uint16_t port) = 0;
  // CE_ line error flags since the last call; -1 leaves them to the driver.
  virtual int LineErrors(int handle) {
    (void)handle;
    return -1;
  }
};

class TRS485_Port : public TRS232_Port {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TRS485_Port(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls);

  void Init() override;
  void Done() override;
  void Open() override;
  int32_t Write(const void *buffer, int32_t count) override;
  uint32_t GetCommErrors() override;

  // nullptr puts back the real line.
  void SetLineControl(std::unique_ptr<TLineControl> control);

private:
  std::unique_ptr<TLineControl> FLine;
  bool FTemtLogged = false;
};

class TUTW_Port : public TRS485_Port {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int UTWAddres READ UTWAddres WRITE SetUTWAddres)
  Q_PROPERTY(int UTWAddresNum READ UTWAddresNum WRITE SetUTWAddresNum)
  Q_PROPERTY(int UTWAddresPoll READ UTWAddresPoll)

public:
  explicit TUTW_Port(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls);

  void BeforeUpdate() override;
  void ThreadEnded() override;

  int UTWAddres() const { return FUTWAddres.load(); }
  void SetUTWAddres(int v) { FUTWAddres.store(v); }
  int UTWAddresNum() const { return FUTWAddresNum.load(); }
  void SetUTWAddresNum(int v) { FUTWAddresNum.store(v); }
  int UTWAddresPoll() const { return FUTWAddresPoll.load(); }
  void SetUTWAddresPoll(int v) { FUTWAddresPoll.store(v); }

private:
  std::atomic<int> FUTWAddres{1};
  std::atomic<int> FUTWAddresNum{1};
  std::atomic<int> FUTWAddresPoll{0};
  // The worker's own scheduling, raised in its first pass.
  bool FRaised = false;
  bool FRaiseTried = false;
  int FOldPolicy = 0, FOldPriority = 0;
};

class TSocket_Port : public TSerialPort {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString IP_addres READ IPAddresProp WRITE SetIPAddresProp)
  Q_PROPERTY(int Port READ Port WRITE SetPort)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)
  Q_PROPERTY(bool Threaded READ Threaded WRITE SetThreaded)
  Q_PROPERTY(int Timeout READ Timeout WRITE SetTimeout)
  Q_PROPERTY(bool blocked READ Blocked WRITE SetBlocked)
  Q_PROPERTY(int LocalPort READ LocalPort)
  Q_CLASSINFO("kind:Port", "3")

public:
  explicit TSocket_Port(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TSocket_Port() override;
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);

  void Open() override;
  void Close() override;
  // One Modbus TCP reply: the header, then exactly its length, within
  // Timeout; replies to other requests are counted and dropped. Bytes
  // beyond count wait for Read.
  int32_t ReadTimed(void *buffer, int32_t count) override;
  // Gathers count bytes until Timeout.
  int32_t Read(void *buffer, int32_t count) override;
  // One send of count + 6 bytes with the Modbus TCP header.
  int32_t Write(const void *buffer, int32_t count) override;
  int32_t BytesAvailable() override;
  void Purge() override {}
  bool HasOwnThread() override;
  // No serial handle: the S7 driver relies on this to reconnect.
  bool IsOpen() const override { return false; }

  int32_t SendRaw(const void *data, int32_t count);
  int32_t ReceiveRaw(void *buffer, int32_t count);
  // Drops what has arrived and was not read yet, without waiting (a late
  // answer must not pass for the next request's).
  void DropReceived();
  int32_t GetLocalPort() const { return FLocalPort.load(); }

  std::string IP_addres() const;
  void SetIP_addres(const std::string &v);
  int Port() const { return FPort.load(); }
  void SetPort(int v) { FPort.store(v & 0xFFFF); }
  bool Threaded() const { return FThreaded.load(); }
  void SetThreaded(bool v) { FThreaded.store(v); }
  bool Blocked() const { return FBlocked.load(); }
  void SetBlocked(bool v) { FBlocked.store(v); }
  int LocalPort() const { return FLocalPort.load(); }
  bool Connected() const { return FConnected.load(); }
  int Socket() const { return FSocket.load(); }

private:
  QString IPAddresProp() const { return QString::fromStdString(IP_addres()); }
  void SetIPAddresProp(const QString &v) { SetIP_addres(v.toStdString()); }
  // A lost connection: an error, 10 ms, a new connect.
  void Reconnect();
  void MarkLost(int err);
  // Receives exactly count bytes until deadline; the bytes got.
  int32_t RecvUntil(uint8_t *out, int32_t count, int64_t deadline);
  int32_t TakePending(uint8_t *out, int32_t count);

  mutable std::mutex FAddrLock;
  std::string FIPAddres = "0.0.0.0";
  std::atomic<int> FPort{502};
  std::atomic<bool> FThreaded{true};
  std::atomic<bool> FBlocked{false};
  std::atomic<int> FSocket{-1};
  std::atomic<bool> FConnected{false};
  std::atomic<int> FLocalPort{0};
  std::mutex FPendingLock;
  std::vector<uint8_t> FPending; // the rest of a framed reply
  std::vector<uint8_t> FInbound; // received, not yet framed
};

// Registers the four port classes with the item-class registry.
void RegisterSerialPortClasses();
