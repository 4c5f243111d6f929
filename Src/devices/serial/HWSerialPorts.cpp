/*
 * Implements the serial port family on Linux, and a TCP port that stands in for one. TSerialPort
 * opens a tty through the serial helpers with the line settings of its properties, and counts
 * sends, receives and errors. The RS-485 port adds RTS control around each write and watches the
 * UART registers that the GiveIO line table answers. The Unitelway port also raises its own thread
 * to real-time priority. TSocket_Port keeps the same Read and Write calls over a TCP connection:
 * it wraps each write in a Modbus TCP header, matches replies by transaction number, and
 * reconnects after a loss on the next read or write.
 */
#include "serial/HWSerialPorts.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "inet/Sockets.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "modbus/ModbusFrames.h"
#include "net/HWUtilsSockets.h"
#include "rtl/IniFiles.h"
#include "serial/GiveIOUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Counts the live port objects, and default names number from it: with two ports alive the next
// default name is COM3.
std::atomic<int> SerialPortCount{0};

SCADA_DEFINE_HWITEM_CLASS(TSerialPort, TVDevice)
SCADA_DEFINE_HWITEM_CLASS(TRS232_Port, TSerialPort)
SCADA_DEFINE_HWITEM_CLASS(TRS485_Port, TRS232_Port)
SCADA_DEFINE_HWITEM_CLASS(TUTW_Port, TRS485_Port)
SCADA_DEFINE_HWITEM_CLASS(TSocket_Port, TSerialPort)

std::string SerialDevicePath(const std::string &name) {
  // A mapping in the SerialPorts section wins, so a port name can point at any device path.
  if (TIniFile *ini = GetWindowsPropIni()) {
    const std::string mapped = ini->ReadString("SerialPorts", name, "");
    if (!mapped.empty())
      return mapped;
  }
  // A name with a slash or ".." is refused; Open then reports EINVAL.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    return {};
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm') &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // COM3 maps to /dev/ttyS2; COM0 fails the check below and falls through to /dev/COM0.
    const int n = std::stoi(name.substr(3));
    if (n >= 1)
      return "/dev/ttyS" + std::to_string(n - 1);
  }
  return "/dev/" + name;
}

// ------------------------------------------------------------- TSerialPort
TSerialPort::TSerialPort(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  SerialPortCount.fetch_add(1);
}

// The base Close is called by name and any exception is swallowed, so the destructor never throws.
TSerialPort::~TSerialPort() {
  try {
    TSerialPort::Close();
  } catch (...) {
  }
  SerialPortCount.fetch_sub(1);
}

std::string TSerialPort::DefaultName(THWItemClass, int32_t) {
  return "COM" + std::to_string(SerialPortCount.load() + 1);
}

std::string TSerialPort::ClassDescription(THWItemClass) {
  return "Последовательный порт";
}

bool TSerialPort::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass != &TSerialPort::StaticClass();
}

bool TSerialPort::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass == &THardwareRoot::StaticClass();
}

int TSerialPort::GetImageIndex() {
  return 4;
}

bool TSerialPort::HasOwnThread() {
  return true;
}

int TSerialPort::ParityLineCode(TPARITY p) {
  switch (p) {
  case ODD_PARITY:
    return 1;
  case EVEN_PARITY:
    return 2;
  default:
    return 0;
  }
}

// Counts a start bit, the data bits, the parity bit and the stop bits, with 1.5 and 2 both counted
// as 2. At 9600 baud, 8N1 is 10 bits, about 1.04 ms a character; a baud rate of zero is taken as
// 1.
double TSerialPort::CharTimeMs() const {
  const int baud = std::max(1, BaudRate());
  const int bits =
      1 + ByteSize() + (Parity() != NO_PARITY ? 1 : 0) + (StopBit() != ONE_STOPBIT ? 2 : 1);
  return bits * 1000.0 / baud;
}

void TSerialPort::Pause(int ms) {
  // The pause waits on the stop-request event rather than in a plain sleep.
  if (ms > 0)
    StopRequestEvent().Wait(ms);
}

void TSerialPort::Open() {
  // While a replay plays, the port is not opened.
  if (ReplayPlaying.load())
    return;
  // Closing first makes Open also a reopen, and a disabled port ends up closed.
  Close();
  if (!Enabled())
    return;
  const std::string path = SerialDevicePath(GetName());
  if (path.empty()) {
    SetStatus(EINVAL);
    return;
  }
  serial::TLineSettings s;
  s.BaudRate = BaudRate();
  s.ByteSize = ByteSize();
  s.Parity = ParityLineCode(Parity());
  // Stop bits as the serial helper codes them: 0 for one, 1 for one and a half, 2 for two.
  s.StopBits = StopBit() == ONE_STOPBIT ? 0 : StopBit() == ONE5_STOPBITS ? 1 : 2;
  s.RtsCts = RTS_control() == RTS_HANDSHAKE;
  s.RtsToggle = RTS_control() == RTS_TOGGLE;
  if (DTR_control() == DTR_HANDSHAKE || DSR_flow())
    WriteLog(ClassName() + ":" + GetName() +
             " DTR handshake and DSR flow control have no form here: DTR on");
  int err = 0;
  const int fd = serial::OpenLine(path, s, err);
  // The status is set on success too, so a zero clears an earlier error.
  SetStatus(err);
  if (fd < 0)
    return;
  FHandle.store(fd);
  // FCounters is reset and then filled from the new line before any read.
  FCounters = {};
  serial::LineErrors(fd, FCounters);
  if (Addres() != 0) {
    // The registered address is remembered, so Close removes that same entry even if Addres
    // changes while the line is open.
    FRegistered = Addres();
    RegisterPortLine(FRegistered, fd);
  }
}

void TSerialPort::Close() {
  // exchange makes a second Close do nothing, even when called from another thread.
  const int fd = FHandle.exchange(-1);
  if (fd < 0)
    return;
  if (FRegistered != 0) {
    UnregisterPortLine(FRegistered, fd);
    FRegistered = 0;
  }
  serial::CloseLine(fd);
}

int32_t TSerialPort::ReadTimed(void *buffer, int32_t count) {
  return Read(buffer, count);
}

int32_t TSerialPort::BytesAvailable() {
  return serial::LineBytesAvailable(FHandle.load());
}

int32_t TSerialPort::Read(void *buffer, int32_t count) {
  if (count <= 0)
    return 0;
  if (!Enabled()) {
    // Drivers decode what they asked for: never hand back stale bytes.
    std::memset(buffer, 0, static_cast<size_t>(count));
    return count;
  }
  const int fd = FHandle.load();
  int err = EBADF;
  int n = -1;
  // The read is bounded by 2 × count + Timeout() and by Timeout(). Without an open line, err stays
  // EBADF and becomes the status.
  if (fd >= 0)
    n = serial::ReadLine(fd, buffer, count, 2 * count + Timeout(), Timeout(), err);
  if (err != 0)
    SetStatus(err);
  if (n < 0)
    n = 0;
  // A read that yields nothing counts as an error; a partial read counts as a receive.
  if (n == 0)
    FErrorCount.fetch_add(1);
  else
    FReceiveCount.fetch_add(1);
  return n;
}

void TSerialPort::Purge() {
  // What Write handed to the line counts as sent: it goes out first, within
  // the port's time-out, and only a rest stuck on the line is dropped with
  // the input. (On a pseudo-terminal an output flush would also take the
  // bytes the other end has not read yet.)
  const int fd = FHandle.load();
  if (fd < 0)
    return;
  if (serial::DrainLine(fd, std::max<int>(Timeout(), 1)))
    serial::PurgeLineInput(fd);
  else
    serial::PurgeLine(fd);
}

int32_t TSerialPort::Write(const void *buffer, int32_t count) {
  // A disabled port reports the whole buffer as written, matching Read's zero-filled answers.
  if (!Enabled())
    return count;
  const int fd = FHandle.load();
  int err = EBADF;
  int n = -1;
  if (fd >= 0)
    n = serial::WriteLine(fd, buffer, count, 2 * count + Timeout(), err);
  if (n == count && err == 0) {
    FSendCount.fetch_add(1);
    return n;
  }
  // A short write that left no error code is reported as EIO.
  SetStatus(err != 0 ? err : EIO);
  FErrorCount.fetch_add(1);
  return n < 0 ? 0 : n;
}

uint32_t TSerialPort::GetCommErrors() {
  const int fd = FHandle.load();
  return fd < 0 ? 0 : serial::LineErrors(fd, FCounters);
}

void TSerialPort::Reopen() {
  Close();
  Open();
}

void TSerialPort::Done() {
  if (Initialised())
    Close();
  TVDevice::Done();
}

void TSerialPort::Start() {
  // Start opens the line only when the device is not already active, then starts the base device.
  if (!GetActive())
    Open();
  TVDevice::Start();
}

void TSerialPort::ThreadEnded() {
  // When the port's thread ends, the line is closed with it.
  Close();
  TVDevice::ThreadEnded();
}

// ------------------------------------------------------------- TRS232_Port
TRS232_Port::TRS232_Port(const std::string &name, THWItemClass cls)
    : TSerialPort(name, cls ? cls : &StaticClass()) {}

std::string TRS232_Port::ClassDescription(THWItemClass) {
  return "Последовательный порт RS-232";
}

// ------------------------------------------------------------- TRS485_Port
namespace {

class TRealLine : public TLineControl {
public:
  void SetRTS(int handle, bool on) override {
    if (handle >= 0)
      serial::SetLineRTS(handle, on);
  }
  // This goes through PortReadByte, whose provider answers from the registered lines and answers
  // unknown addresses as an idle UART.
  uint8_t ReadRegister(uint16_t port) override { return PortReadByte(port); }
};

} // namespace

TRS485_Port::TRS485_Port(const std::string &name, THWItemClass cls)
    : TRS232_Port(name, cls ? cls : &StaticClass()), FLine(std::make_unique<TRealLine>()) {}

std::string TRS485_Port::ClassDescription(THWItemClass) {
  return "Последовательный порт RS-485.\rУправление передачей сигналом RTS";
}

void TRS485_Port::SetLineControl(std::unique_ptr<TLineControl> control) {
  // A null control restores the real line, so FLine is never empty.
  FLine = control ? std::move(control) : std::make_unique<TRealLine>();
}

void TRS485_Port::Init() {
  // The register access is opened only for a port with a UART address, and Done closes it only if
  // Init had run.
  if (!Initialised() && Addres() != 0)
    OpenGiveIO();
  TRS232_Port::Init();
}

void TRS485_Port::Done() {
  const bool was = Initialised();
  TRS232_Port::Done();
  if (was && Addres() != 0)
    CloseGiveIO();
}

void TRS485_Port::Open() {
  // Allows one transmitter log per opening.
  FTemtLogged = false;
  TRS232_Port::Open();
}

int32_t TRS485_Port::Write(const void *buffer, int32_t count) {
  // With RTS handshake or toggle, the line driver handles RTS, so the write goes through
  // unchanged; a disabled port is passed straight through as well.
  if (RTS_control() == RTS_HANDSHAKE || RTS_control() == RTS_TOGGLE || !Enabled())
    return TRS232_Port::Write(buffer, count);
  const int fd = FHandle.load();
  const int addres = Addres();
  FLine->SetRTS(fd, true);
  // With CTS flow, this reads the modem status at Addres + 6 while bit 0x10 is set, giving up
  // after 5001 reads.
  if (CTS_flow() && addres != 0)
    for (int i = 0; i < 5001 && (FLine->ReadRegister(static_cast<uint16_t>(addres + 6)) & 0x10);
         ++i) {
    }
  const int32_t n = TRS232_Port::Write(buffer, count);
  if (addres != 0) {
    // The transmitter empties within the bytes' time on the line; a line
    // that never reports it empty is not waited for beyond that.
    const int64_t deadline =
        GetTickMs() + static_cast<int64_t>(std::max(0, n) * CharTimeMs()) + Timeout();
    bool empty = false;
    for (;;) {
      // Both bits 0x60 of the line status at Addres + 5 must be set; an unregistered address
      // answers 0x60 at once. For 20 bytes at 9600 8N1 the deadline is about 20.8 ms plus
      // Timeout().
      if ((FLine->ReadRegister(static_cast<uint16_t>(addres + 5)) & 0x60) == 0x60) {
        empty = true;
        break;
      }
      if (GetTickMs() >= deadline)
        break;
    }
    // The message is logged once per opening, not on every write.
    if (!empty && !FTemtLogged) {
      FTemtLogged = true;
      WriteLog(ClassName() + ":" + GetName() + " transmitter did not report empty; RTS dropped");
    }
  }
  // RTS is dropped whether or not the transmitter reported empty.
  FLine->SetRTS(fd, false);
  return n;
}

uint32_t TRS485_Port::GetCommErrors() {
  const int errors = FLine->LineErrors(FHandle.load());
  // A negative answer from the line control means it has no count, and the base port's counters
  // are used instead.
  return errors >= 0 ? static_cast<uint32_t>(errors) : TRS232_Port::GetCommErrors();
}

// --------------------------------------------------------------- TUTW_Port
TUTW_Port::TUTW_Port(const std::string &name, THWItemClass cls)
    : TRS485_Port(name, cls ? cls : &StaticClass()) {
  // Unitelway ports default to odd parity.
  SetParity(ODD_PARITY);
}

std::string TUTW_Port::ClassDescription(THWItemClass) {
  return "Порт сети Unitelway";
}

void TUTW_Port::BeforeUpdate() {
  // Only the port's own thread is raised; the first pass runs in it.
  if (!FRaiseTried && HasOwnThread() && ThreadID() != 0 &&
      static_cast<uint32_t>(gettid()) == ThreadID()) {
    // The flag is set before trying, so a refused raise is logged once per thread run, not on
    // every pass.
    FRaiseTried = true;
    // The old policy and priority are kept so that ThreadEnded can put them back.
    if (serial::RaiseThreadPriority(FOldPolicy, FOldPriority))
      FRaised = true;
    else
      WriteLog(ClassName() + ":" + GetName() +
               " real-time priority refused: " + std::strerror(errno));
  }
  TRS485_Port::BeforeUpdate();
}

void TUTW_Port::ThreadEnded() {
  if (FRaised)
    serial::RestoreThreadPriority(FOldPolicy, FOldPriority);
  // The flags are cleared so the next thread run tries again.
  FRaised = false;
  FRaiseTried = false;
  TRS485_Port::ThreadEnded();
}

// ------------------------------------------------------------ TSocket_Port
TSocket_Port::TSocket_Port(const std::string &name, THWItemClass cls)
    : TSerialPort(name, cls ? cls : &StaticClass()) {
  SetMinUpdatePeriod(10);
}

TSocket_Port::~TSocket_Port() {
  try {
    TSocket_Port::Close();
  } catch (...) {
  }
}

std::string TSocket_Port::DefaultName(THWItemClass, int32_t) {
  return "TCP/IP Порт" + std::to_string(SerialPortCount.load() + 1);
}

std::string TSocket_Port::ClassDescription(THWItemClass) {
  return "Порт TCP/IP";
}

bool TSocket_Port::HasOwnThread() {
  // The answer follows the Threaded property, where a serial line always answers true.
  return Threaded();
}

std::string TSocket_Port::IP_addres() const {
  // The GUI may set the address while the worker connects, so it is copied under FAddrLock.
  std::lock_guard<std::mutex> g(FAddrLock);
  return FIPAddres;
}

void TSocket_Port::SetIP_addres(const std::string &v) {
  std::lock_guard<std::mutex> g(FAddrLock);
  FIPAddres = v;
}

void TSocket_Port::Open() {
  if (ReplayPlaying.load())
    return;
  Close();
  if (!Enabled())
    return;
  {
    // A new connection starts with no bytes left over from the old one in either buffer.
    std::lock_guard<std::mutex> g(FPendingLock);
    FPending.clear();
    FInbound.clear();
  }
  const uint32_t addr = ResolveHostIPv4(IP_addres());
  int err = 0;
  // Connects within the port's time-out, blocking or not as Blocked says; the status is set
  // whatever the outcome.
  const int fd = serial::ConnectTcp(addr, Port(), Timeout(), Blocked(), err);
  SetStatus(err);
  if (fd < 0)
    return;
  FSocket.store(fd);
  // A failed local-port query is stored as 0.
  FLocalPort.store(std::max(0, ::GetLocalPort(fd)));
  FConnected.store(true);
}

void TSocket_Port::Close() {
  // With nothing open, only the flag is cleared.
  if (FSocket.load() < 0) {
    FConnected.store(false);
    return;
  }
  // A pass in progress holds the child list: then the connection is only
  // shut down, and the pass's next byte operation finds it lost and closes
  // it in its own thread.
  const bool locked = TryLockChildren(1000);
  if (locked) {
    int fd = FSocket.exchange(-1);
    FConnected.store(false);
    if (fd >= 0)
      ForceCloseSocket(fd);
    UnlockChildren();
  } else {
    FConnected.store(false);
    const int fd = FSocket.load();
    if (fd >= 0)
      SockShutdownBoth(fd);
  }
}

// Only FConnected is cleared here. The socket stays open until the next Read or Write reconnects,
// and Open closes the old socket first.
void TSocket_Port::MarkLost(int err) {
  if (err != 0)
    SetStatus(err);
  FErrorCount.fetch_add(1);
  FConnected.store(false);
}

void TSocket_Port::Reconnect() {
  // Each reconnect counts an error.
  FErrorCount.fetch_add(1);
  Pause(10);
  Open();
}

// FPending holds the rest of a Modbus TCP body that the caller did not take; it is served before
// any new bytes.
int32_t TSocket_Port::TakePending(uint8_t *out, int32_t count) {
  std::lock_guard<std::mutex> g(FPendingLock);
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(FPending.size()));
  if (n > 0) {
    std::memcpy(out, FPending.data(), static_cast<size_t>(n));
    FPending.erase(FPending.begin(), FPending.begin() + n);
  }
  return n;
}

int32_t TSocket_Port::RecvUntil(uint8_t *out, int32_t count, int64_t deadline) {
  int32_t got = 0;
  {
    // Bytes a greedy receive brought beyond what was asked come first.
    std::lock_guard<std::mutex> g(FPendingLock);
    got = std::min<int32_t>(count, static_cast<int32_t>(FInbound.size()));
    if (got > 0) {
      std::memcpy(out, FInbound.data(), static_cast<size_t>(got));
      FInbound.erase(FInbound.begin(), FInbound.begin() + got);
    }
  }
  const int fd = FSocket.load();
  uint8_t chunk[1024];
  // The loop stops at count bytes, at the deadline, when the connection is marked lost, or when a
  // wait ends with nothing readable.
  while (got < count && FConnected.load()) {
    const int64_t left = deadline - GetTickMs();
    if (left <= 0)
      break;
    const int r = serial::WaitReadable(fd, static_cast<int>(left));
    if (r == 0)
      break;
    if (r < 0) {
      MarkLost(errno);
      break;
    }
    // One receive takes whatever has arrived, so a reply costs one wait and
    // one receive however it is framed.
    const ssize_t n = SockRecv(fd, chunk, sizeof chunk, true);
    // Zero bytes after the socket reported readable means the peer closed the connection.
    if (n == 0) {
      MarkLost(ECONNRESET);
      break;
    }
    if (n < 0) {
      // Readiness that gives no data only leads to another wait under the same deadline.
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      MarkLost(errno);
      break;
    }
    const int32_t take = std::min<int32_t>(count - got, static_cast<int32_t>(n));
    std::memcpy(out + got, chunk, static_cast<size_t>(take));
    got += take;
    // Bytes beyond the request go to FInbound for the next call: a 1024-byte chunk that serves a
    // 6-byte header keeps 1018.
    if (n > take) {
      std::lock_guard<std::mutex> g(FPendingLock);
      FInbound.insert(FInbound.end(), chunk + take, chunk + n);
    }
  }
  return got;
}

int32_t TSocket_Port::Read(void *buffer, int32_t count) {
  if (count <= 0)
    return 0;
  if (!Enabled()) {
    std::memset(buffer, 0, static_cast<size_t>(count));
    return count;
  }
  auto *out = static_cast<uint8_t *>(buffer);
  int32_t got = TakePending(out, count);
  if (got < count) {
    // A lost connection with nothing buffered reconnects and returns 0 this time; the caller's
    // next read uses the new connection.
    if (!FConnected.load() && got == 0) {
      Reconnect();
      return 0;
    }
    // Read takes raw bytes with no MBAP check, unlike ReadTimed.
    got += RecvUntil(out + got, count - got, GetTickMs() + Timeout());
  }
  if (got == 0) {
    // A lost connection has already set its own status in MarkLost, so only a live connection with
    // no answer is reported as a time-out.
    if (FConnected.load())
      SetStatus(ETIMEDOUT);
    FErrorCount.fetch_add(1);
  } else
    FReceiveCount.fetch_add(1);
  return got;
}

int32_t TSocket_Port::ReceiveRaw(void *buffer, int32_t count) {
  if (count <= 0)
    return 0;
  if (!Enabled()) {
    std::memset(buffer, 0, static_cast<size_t>(count));
    return count;
  }
  auto *out = static_cast<uint8_t *>(buffer);
  int32_t got = TakePending(out, count);
  // ReceiveRaw neither reconnects nor counts errors; a lost connection just gives what was
  // buffered.
  if (got < count && FConnected.load())
    got += RecvUntil(out + got, count - got, GetTickMs() + Timeout());
  FReceiveCount.fetch_add(1);
  return got;
}

void TSocket_Port::DropReceived() {
  {
    std::lock_guard<std::mutex> g(FPendingLock);
    FPending.clear();
    FInbound.clear();
  }
  const int fd = FSocket.load();
  if (fd < 0 || !FConnected.load())
    return;
  uint8_t chunk[1024];
  // Receives and discards until a receive returns no bytes.
  while (SockRecv(fd, chunk, sizeof chunk, true) > 0) {
  }
}

int32_t TSocket_Port::ReadTimed(void *buffer, int32_t count) {
  if (count <= 0)
    return 0;
  if (!Enabled()) {
    std::memset(buffer, 0, static_cast<size_t>(count));
    return count;
  }
  auto *out = static_cast<uint8_t *>(buffer);
  if (int32_t n = TakePending(out, count); n > 0) {
    FReceiveCount.fetch_add(1);
    return n;
  }
  if (!FConnected.load()) {
    Reconnect();
    return 0;
  }
  // Write numbers each request from SendCount() before incrementing it, so the last request's
  // transaction number comes from SendCount() - 1.
  const uint16_t expected = modbus::MbapTransaction(GetID(), SendCount() - 1);
  const int64_t deadline = GetTickMs() + Timeout();
  for (;;) {
    uint8_t header[6];
    if (RecvUntil(header, 6, deadline) < 6) {
      if (FConnected.load())
        SetStatus(ETIMEDOUT);
      FErrorCount.fetch_add(1);
      return 0;
    }
    const uint16_t id = static_cast<uint16_t>(header[0] << 8 | header[1]);
    const uint16_t protocol = static_cast<uint16_t>(header[2] << 8 | header[3]);
    const uint16_t length = static_cast<uint16_t>(header[4] << 8 | header[5]);
    if (protocol != 0 || length < 2 || length > 254) {
      // Framing is lost: nothing after this can be trusted.
      MarkLost(EPROTO);
      return 0;
    }
    // The whole body is read even when the caller wants less, so the next read starts at a frame
    // boundary.
    std::vector<uint8_t> body(length);
    if (RecvUntil(body.data(), length, deadline) < length) {
      if (FConnected.load())
        SetStatus(ETIMEDOUT);
      FErrorCount.fetch_add(1);
      return 0;
    }
    if (id != expected) {
      // A late reply to an earlier request: counted and dropped.
      FErrorCount.fetch_add(1);
      continue;
    }
    // With count 5 and length 9, 5 bytes are returned now and 4 stay in FPending for the next
    // read.
    const int32_t n = std::min<int32_t>(count, length);
    std::memcpy(out, body.data(), static_cast<size_t>(n));
    if (length > n) {
      std::lock_guard<std::mutex> g(FPendingLock);
      // FPending is empty here, since TakePending above would have returned any rest before this
      // read.
      FPending.assign(body.begin() + n, body.end());
    }
    FReceiveCount.fetch_add(1);
    return n;
  }
}

int32_t TSocket_Port::Write(const void *buffer, int32_t count) {
  if (!Enabled())
    return count;
  if (!FConnected.load()) {
    Reconnect();
    return 0;
  }
  {
    // A new request: what is left of an old reply is not its answer.
    std::lock_guard<std::mutex> g(FPendingLock);
    FPending.clear();
  }
  // The header carries this request's transaction number, which ReadTimed later expects back.
  std::vector<uint8_t> frame = modbus::MbapHeader(modbus::MbapTransaction(GetID(), SendCount()),
                                                  static_cast<uint16_t>(count));
  const auto *in = static_cast<const uint8_t *>(buffer);
  frame.insert(frame.end(), in, in + count);
  const ssize_t n = SockSend(FSocket.load(), frame.data(), frame.size());
  if (n != static_cast<ssize_t>(frame.size())) {
    MarkLost(n < 0 ? errno : EIO);
    return 0;
  }
  FSendCount.fetch_add(1);
  // The 6 header bytes are taken off, so a full send returns the caller's own count.
  return static_cast<int32_t>(n - 6);
}

int32_t TSocket_Port::SendRaw(const void *data, int32_t count) {
  if (!Enabled())
    return count;
  if (!FConnected.load()) {
    Reconnect();
    return 0;
  }
  // No header is added: the bytes go out as given.
  const ssize_t n = SockSend(FSocket.load(), data, static_cast<size_t>(count));
  if (n != count) {
    MarkLost(n < 0 ? errno : EIO);
    return n < 0 ? 0 : static_cast<int32_t>(n);
  }
  FSendCount.fetch_add(1);
  return count;
}

int32_t TSocket_Port::BytesAvailable() {
  if (!Enabled())
    return 0;
  int32_t pending;
  {
    std::lock_guard<std::mutex> g(FPendingLock);
    // The buffered bytes of both kinds count together with what the socket still holds.
    pending = static_cast<int32_t>(FPending.size() + FInbound.size());
  }
  const int fd = FSocket.load();
  const int n = fd >= 0 ? SockBytesAvailable(fd) : 0;
  return pending + std::max(0, n);
}

// Registers the four concrete port classes.
void RegisterSerialPortClasses() {
  RegisterHWClass(&TRS232_Port::StaticClass());
  RegisterHWClass(&TRS485_Port::StaticClass());
  RegisterHWClass(&TUTW_Port::StaticClass());
  RegisterHWClass(&TSocket_Port::StaticClass());
}
