/*
 * Runs a TCP client of a station data server: THWClientSocket connects, mirrors the server's
 * device tree as TClientDevice children, loads the tag, trend, label, manual-control and recipe
 * roots, and then polls the server. Each pass of THWClientSocket::update calls PollCycle. On an
 * unconnected pass PollCycle connects, polls once and runs SnapAll (SnapDevices, then SnapTags)
 * through SyncCallMethod; it also polls again when the receive count modulo 10 is 5. Each
 * TClientDevice::update either sends queued memory writes or asks for that device's changes over
 * the same stream. Process-wide state is shared by every client: the replaceable process-end and
 * clock-setting routines under gSeamLock, a single login-password holder under gPasswordLock, and
 * once-only flags for clock setting and the time-offset notice.
 */
#include "station/HWClientSock.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWLoadFilter.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "net/HWUtilsSockets.h"
#include "station/StationProtocol.h"
#include "station/StationTree.h"
#include "tags/HWTags.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

SCADA_DEFINE_HWITEM_CLASS(TClientDevice, TVDevice)
SCADA_DEFINE_HWITEM_CLASS(THWClientSocket, TVDevice)

namespace {

// The number of live THWClientSocket objects: the constructor adds one, the destructor removes
// one, and DefaultName reads it.
std::atomic<int> gClientCount{0};
// Once the server time has been applied, later polls by any client skip clock setting until
// ResetStationClockSet clears this flag.
std::atomic<bool> gClockSet{false};
// Limits the WM_TIME_OFFSET notice to the first poll that finds an offset, until
// ResetStationClockSet clears this flag.
std::atomic<bool> gOffsetNoticed{false};

// Guards only the assignment and copying of the two routines; callers copy a routine under the
// lock and call it after releasing the lock.
std::mutex gSeamLock;
TStationProcessEnd gProcessEnd;
TStationClockSetter gClockSetter;

// Holds one user name and password pair. StationLoginPassword hands the password out only when it
// is asked for that same user name.
std::mutex gPasswordLock;
std::string gPasswordUser;
std::string gPassword;

// Overwrites the characters before clearing, because clear alone keeps the old bytes in the
// string's buffer.
void Wipe(std::string &s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// Queues a quit to the Qt application when one exists and gives its event loop one second. It then
// ends the process with status 0 whatever the command was.
void DefaultProcessEnd(int) {
  if (QCoreApplication *app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  _exit(0);
}

// Returns false when clock_settime fails, which leaves gClockSet unset so a later poll tries
// again. Only the first failure in the process is logged.
bool DefaultClockSetter(TDateTime time) {
  static std::atomic<bool> logged{false};
  // TDateTime days since 1899-12-30 (local) -> epoch seconds.
  const double unixSeconds = (time - 25569.0) * 86400.0;
  timespec ts{};
  // Splits the fractional seconds. Example: 100.25 gives tv_sec 100 and tv_nsec 250000000.
  ts.tv_sec = static_cast<time_t>(std::floor(unixSeconds));
  ts.tv_nsec = static_cast<long>((unixSeconds - std::floor(unixSeconds)) * 1e9);
  // The local offset: the stamp above is local time.
  tm local{};
  const time_t now = ::time(nullptr);
  localtime_r(&now, &local);
  // Subtracts the current local UTC offset. Example: at UTC+2, tm_gmtoff is 7200, so 7200 seconds
  // are removed.
  ts.tv_sec -= local.tm_gmtoff;
  if (clock_settime(CLOCK_REALTIME, &ts) == 0)
    return true;
  // exchange returns the previous value, so only the first caller sees false and writes the log
  // line.
  if (!logged.exchange(true)) {
    char buffer[256];
    WriteLog(std::string("THWClientSocket: час не встановлено: ") +
             strerror_r(errno, buffer, sizeof buffer));
  }
  return false;
}

// Reads an inflater to its stream end, so that the Adler-32 trailer never
// stays in the socket for the next reply.
void DrainInflater(TStream &s) {
  char buffer[256];
  int64_t total = 0;
  // The loop ends when Read returns 0. A negative count, or more than 1 MiB (1 << 20 bytes) still
  // arriving, throws instead.
  while (const int64_t got = s.Read(buffer, sizeof buffer)) {
    total += got;
    if (got < 0 || total > (1 << 20))
      throw EReadError("station reply: data after the expected end");
  }
}

// A whole compressed reply, for readers that need a sized stream (item
// records); bounded so that a peer cannot make us allocate without end.
std::string InflateWhole(TStream &s) {
  // Reads in 64 KiB chunks and throws before the collected bytes would pass 256 MiB.
  constexpr int64_t limit = int64_t(256) << 20;
  std::string bytes;
  char buffer[65536];
  while (const int64_t got = s.Read(buffer, sizeof buffer)) {
    if (got < 0 || static_cast<int64_t>(bytes.size()) + got > limit)
      throw EReadError("station reply: too long");
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// The classes the records of replies 7 and 17 may carry.
const std::vector<std::string> &RootRecordClasses() {
  // Used by SnapTags with TLoadClassFilter while the roots are loaded from the server's records.
  static const std::vector<std::string> names{
      "TTagsRoot",   "TAccocLabRoot",       "TManualCtrlRoot",    "TReceptsRoot",
      "TTrandsRoot", "TTag",                "TTagDir",            "TFolder",
      "TSMSFolder",  "TTrandFolder",        "TItemLink",          "TTrandItemLink",
      "TSMSItemLink", "TAccociateLabel",    "TAccociateLabel_Modbus", "TAccociateLabelFolder"};
  return names;
}

// If reading the flags fails, the descriptor is left unchanged.
void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0)
    fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

} // namespace

// An empty routine makes HandleCommand fall back to DefaultProcessEnd.
void SetStationProcessEnd(TStationProcessEnd routine) {
  std::lock_guard<std::mutex> g(gSeamLock);
  gProcessEnd = std::move(routine);
}

// An empty setter makes Poll fall back to DefaultClockSetter.
void SetStationClockSetter(TStationClockSetter setter) {
  std::lock_guard<std::mutex> g(gSeamLock);
  gClockSetter = std::move(setter);
}

// Lets the next poll set the clock and post the offset notice again.
void ResetStationClockSet() {
  gClockSet.store(false);
  gOffsetNoticed.store(false);
}

// The old password is wiped before it is replaced. Only one pair is held, so a second user's call
// drops the first user's password.
void SetStationLoginPassword(const std::string &userName, const std::string &password) {
  std::lock_guard<std::mutex> g(gPasswordLock);
  Wipe(gPassword);
  gPasswordUser = userName;
  gPassword = password;
}

void ClearStationLoginPassword() {
  std::lock_guard<std::mutex> g(gPasswordLock);
  Wipe(gPassword);
  gPasswordUser.clear();
}

// Returns a copy of the password, or an empty string when the name differs from the stored user.
std::string StationLoginPassword(const std::string &userName) {
  std::lock_guard<std::mutex> g(gPasswordLock);
  return userName == gPasswordUser ? gPassword : std::string();
}

// ============================================================== TClientDevice
TClientDevice::TClientDevice(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {}

TClientDevice::TClientDevice(const std::string &name, THWClientSocket *client)
    : TVDevice(name, &StaticClass()), FClient(client) {}

// Takes ownership of the memory, which destroys any previous memory. It also points the new memory
// back at this device.
void TClientDevice::SetMemory(TMemory *memory) {
  FMemory.reset(memory);
  if (memory)
    memory->SetOwnerDevice(this);
}

void TClientDevice::SetCounters(uint32_t send, uint32_t receive, uint32_t errors) {
  FSendCount.store(send);
  FReceiveCount.store(receive);
  FErrorCount.store(errors);
}

// Each call creates and destroys a server-class instance just to ask it for its texts. If the
// server class is unknown or is not a TVDevice, the client's own texts are used.
std::string TClientDevice::GetStatusText(TVDevice *device, int32_t code) {
  if (FServerClass) {
    // The server device's own texts, through a throw-away instance.
    std::unique_ptr<THWItem> probe(FServerClass->Create(std::string()));
    if (auto *d = dynamic_cast<TVDevice *>(probe.get()))
      return d->GetStatusText(device, code);
  }
  return TVDevice::GetStatusText(device, code);
}

void TClientDevice::update() {
  THWClientSocket *c = FClient;
  // If the device, its socket or the stream is not ready, this pass only runs the base update and
  // exchanges nothing.
  if (!GetActive() || !Enabled() || !c || !c->Connected() || !c->Enabled() || !c->Stream()) {
    TVDevice::update();
    return;
  }
  try {
    TClntSocketStream *s = c->Stream();
    TMemory *m = Memory();
    const int32_t id = GetID();
    std::vector<TMemWriteRecord> batch;
    // Takes at most 50 queued writes per pass; any further writes wait for later passes.
    if (m && m->WriteBuffer())
      batch = station::TakeWriteBatch(*m->WriteBuffer(), 50);
    // A pass that sends writes does not also request changes, so the change reply is read on a
    // later pass.
    if (!batch.empty()) {
      try {
        WriteByte(s, station::rqBeginWrite);
        WriteInteger(s, id);
        for (const TMemWriteRecord &r : batch)
          station::WriteWriteRequest(s, id, r);
        WriteByte(s, station::rqEndWrite);
        WriteInteger(s, id);
        s->Flush();
      } catch (...) {
        // Lost, never resent later: a stale command must not reach an output.
        const std::string text = Format("%s: %d записів не передано на сервер", GetName(),
                                        static_cast<int64_t>(batch.size()));
        WriteLog(text);
        PostHookMessage(text, 3);
        throw;
      }
      TVDevice::update();
      return;
    }
    // A device with memory asks for changes on every pass. One without memory asks only when
    // UpdateCount() % 32 == 1, for example on counts 1, 33 and 65.
    if (m || UpdateCount() % 32 == 1) {
      WriteByte(s, station::rqChanges);
      WriteInteger(s, id);
      s->Flush();
      TClientServerStream zs(s, false);
      const int32_t ack = ReadInteger(&zs);
      // The server must echo the device ID first. Any other value means the reply does not belong
      // to this request.
      if (ack != id) {
        WriteLog(Format("TClientDevice.update (1235) ID=%d, ackID=%d", id, ack));
        // The stream and the inflater are out of step: connect anew.
        c->RequestReconnect();
        return;
      }
      if (ReadByte(&zs) != 0 && m)
        m->ReceiveChanges(&zs);
      // After the optional change block come four integers: the server's send, receive and error
      // counters, then the device status.
      const auto send = static_cast<uint32_t>(ReadInteger(&zs));
      const auto receive = static_cast<uint32_t>(ReadInteger(&zs));
      const auto errors = static_cast<uint32_t>(ReadInteger(&zs));
      const int32_t status = ReadInteger(&zs);
      // Drains the inflater before the counters are applied, so the next reply starts at a clean
      // stream position.
      DrainInflater(zs);
      SetCounters(send, receive, errors);
      SetStatus(status);
    }
  } catch (const std::exception &e) {
    // The failure is counted on the owning socket. Its update closes the connection once that
    // socket's device-error count passes 1; the base update is skipped on this pass.
    WriteLog("TClientDevice.update (1229) " + std::string(e.what()));
    c->CountDeviceError();
    return;
  }
  TVDevice::update();
}

// ============================================================ THWClientSocket
THWClientSocket::THWClientSocket(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  // Also sets a minimum update period of 500.
  gClientCount.fetch_add(1);
  SetMinUpdatePeriod(500);
}

// Exceptions are swallowed so that the client count is always decremented.
THWClientSocket::~THWClientSocket() {
  try {
    if (GetActive())
      Stop();
    Disconnect();
  } catch (...) {
  }
  gClientCount.fetch_sub(1);
}

// The first client is named "TCP_Кліент"; otherwise the current number of live clients becomes the
// suffix. Example: with two alive, the name is "TCP_Кліент_2".
std::string THWClientSocket::DefaultName(THWItemClass, int32_t) {
  const int others = gClientCount.load();
  return others == 0 ? std::string("TCP_Кліент") : "TCP_Кліент_" + std::to_string(others);
}

std::string THWClientSocket::ClassDescription(THWItemClass) {
  return "Клієнт scada-системи\rЗдійснює доступ до сервера даних по TCP / IP з'єднанню.";
}

// Accepts only plain THWItem or TTagsRoot children.
bool THWClientSocket::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass &&
         (childClass == &THWItem::StaticClass() || childClass == &TTagsRoot::StaticClass());
}

bool THWClientSocket::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->Name == "TSoftwareRoot";
}

int THWClientSocket::AddChild(THWItem *&item) {
  TKeepModified keep(this);
  return TVDevice::AddChild(item);
}

void THWClientSocket::SaveToStream(TStream *stream) {
  WriteString(stream, ClassName());
  WriteProperties(stream, this);
  WriteExtra(stream);
  WriteInteger(stream, 0);
}

int THWClientSocket::GetImageIndex() {
  return 8;
}

bool THWClientSocket::HasOwnThread() {
  return true;
}

// Only "$", "(" and "C" are accepted; anything else is ignored. The stored character is cleared
// with exchange when update sends it, so a newer request replaces an older one that has not been
// sent yet.
void THWClientSocket::SetPendingRequest(const std::string &request) {
  if (request == "$" || request == "(" || request == "C")
    FPendingRequest.store(request[0]);
}

std::string THWClientSocket::GetHost() const {
  std::lock_guard<std::mutex> g(FHostLock);
  return FHost;
}

// Surrounding whitespace is trimmed, and an empty host becomes "localhost".
void THWClientSocket::SetHost(const std::string &host) {
  std::string h = Trim(host);
  if (h.empty())
    h = "localhost";
  std::lock_guard<std::mutex> g(FHostLock);
  FHost = h;
}

// Applies to the open stream at once; Connect passes the stored value to each new stream.
void THWClientSocket::SetTimeOut(int ms) {
  FTimeOut.store(ms);
  if (FStream)
    FStream->SetTimeout(ms);
}

uint32_t THWClientSocket::GetSendBytesCount() const {
  return FStream ? FStream->BytesWritten() : 0;
}

uint32_t THWClientSocket::GetReceiveBytesCount() const {
  return FStream ? FStream->BytesRead() : 0;
}

std::string THWClientSocket::LastStatusText() const {
  std::lock_guard<std::mutex> g(FStatusLock);
  return FStatusText;
}

// A negative setting means the default, TimeOut() + 1000. Example: with a 3000 ms timeout the
// delay is 4000 ms.
int THWClientSocket::ReconnectDelay() const {
  const int d = FReconnectDelay.load();
  return d >= 0 ? d : TimeOut() + 1000;
}

// FDeviceErrors counts failures on the current connection and is reset by Close and by a new
// connection. FErrorCount keeps growing.
void THWClientSocket::CountDeviceError() {
  ++FDeviceErrors;
  FErrorCount.fetch_add(1);
}

void THWClientSocket::Init() {
  TVDevice::Init();
}

void THWClientSocket::Done() {
  Disconnect();
  TVDevice::Done();
}

// Clears the reconnect time only when starting from inactive, so the first PollCycle connects
// without waiting.
void THWClientSocket::Start() {
  if (!GetActive())
    FReconnectTime.store(0);
  TVDevice::Start();
}

// Only shuts the socket down, which makes a blocked read or write return. The descriptor stays
// with the stream, which closes it in Disconnect.
void THWClientSocket::Stop() {
  TVDevice::Stop();
  // Wakes a pass blocked on the socket; the worker closes it.
  if (const int fd = FSocket.load(); fd >= 0)
    ::shutdown(fd, SHUT_RDWR);
}

// Drops any current connection before the host string is split. The parsed host and port are then
// stored under FHostLock.
void THWClientSocket::CreateSocket() {
  Disconnect();
  std::string host;
  int32_t port = -1;
  SplitHostPort(GetHost(), host, port);
  {
    std::lock_guard<std::mutex> g(FHostLock);
    FServerHost = host;
    FServerPort = port;
  }
}

void THWClientSocket::Connect() {
  CreateSocket();
  FConnected.store(false);
  // Ports outside 1..65535 fail with status -1 and listener code 2, the same code a failed connect
  // sends.
  if (FServerPort <= 0 || FServerPort > 65535) {
    // A host without a port would become port 65535: nothing is connected.
    SetStatus(-1);
    SetStatusStr("Host " + GetHost() + ": не задано порт");
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_SERVER_CONNECT, 2);
    throw ESocketError("Host " + GetHost() + ": не задано порт");
  }
  // An address of 0 is treated as unresolved and reported as EHOSTUNREACH.
  const uint32_t addr = ResolveHostIPv4(FServerHost);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (addr == 0)
      err = EHOSTUNREACH;
    else {
      // Connects without blocking so that poll can limit the wait to TimeOut(); blocking mode is
      // restored before the stream takes the socket.
      SetBlocking(fd, false);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(FServerPort));
      sa.sin_addr.s_addr = addr;
      if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
          pollfd p{fd, POLLOUT, 0};
          const int r = ::poll(&p, 1, TimeOut());
          // A poll result of 0 means the timeout ran out. Otherwise SO_ERROR gives the result of
          // the connect, and 0 means it succeeded.
          if (r == 0)
            err = ETIMEDOUT;
          else {
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          }
        }
      }
      SetBlocking(fd, true);
    }
  }
  // On any failure the socket is closed, listeners get code 2, and the error text is thrown.
  if (err != 0) {
    if (fd >= 0)
      ::close(fd);
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_SERVER_CONNECT, 2);
    char buffer[256];
    throw ESocketError(strerror_r(err, buffer, sizeof buffer));
  }
  // Publishing the descriptor lets Stop shut it down from another thread while the stream owns it.
  FSocket.store(fd);
  FStream = std::make_unique<TClntSocketStream>(fd, TimeOut());
  FConnected.store(true);
}

void THWClientSocket::Disconnect() {
  // rqLeave is sent only over a live connection, followed by a 100 ms pause, and failures to send
  // it are ignored. The state is cleared in every case.
  if (FConnected.load() && FStream) {
    try {
      WriteByte(FStream.get(), station::rqLeave);
      FStream->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (...) {
    }
    WriteLog("Закрыто соединение " + GetHost());
  }
  FConnected.store(false);
  FSocket.store(-1);
  FStream.reset(); // closes the socket
}

void THWClientSocket::Close() {
  // Sets the next connect time first, so PollCycle waits ReconnectDelay() before connecting again.
  FReconnectTime.store(GetTickMs() + ReconnectDelay());
  try {
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_SERVER_DISCONNECT, 0);
    // An open login window would send its login over a closed connection.
    SyncCallMethod([] { CloseFormsByClassName({"TPassForm"}); });
  } catch (...) {
    WriteLogWithStack("THWClientSocket.Close ");
  }
  Disconnect();
  PostToAllForms(reinterpret_cast<WPARAM>(this), WM_SERVER_DISCONNECT, 1);
  FDeviceErrors = 0;
}

// Text longer than 512 characters is cut, then stored under FStatusLock for LastStatusText before
// the forms are notified.
void THWClientSocket::sndmsg(const std::string &text) {
  std::string t = text;
  if (t.size() > 512)
    t.resize(512);
  {
    std::lock_guard<std::mutex> g(FStatusLock);
    FStatusText = t;
  }
  try {
    PostToAllForms(reinterpret_cast<WPARAM>(this), WM_STATUS_TEXT,
                   reinterpret_cast<LPARAM>(t.c_str()));
  } catch (...) {
    WriteLogWithStack("THWClientSocket.sndmsg (574) ");
  }
}

// Keeps only the latest target and text; each call overwrites the previous pair.
void THWClientSocket::SendChatMessage(int32_t target, const std::string &text) {
  std::lock_guard<std::mutex> g(FChatLock);
  FChatTarget = target;
  FChatText = text;
}

// Returns the server's configuration age from the reply, or -1 when there is no stream. The local
// time and tick count taken before the request, and the tick count taken after the first reply
// byte, feed the clock-offset estimate.
int32_t THWClientSocket::Poll(uint8_t &command, std::string &text) {
  TClntSocketStream *s = FStream.get();
  if (!s)
    return -1;
  const TDateTime t0 = Now();
  const int64_t c0 = GetTickMs();
  WriteByte(s, station::rqPoll);
  s->Flush();
  (void)ReadByte(s);
  const int64_t c1 = GetTickMs();
  const station::TPollReply reply = station::ReadPollReplyBody(s);
  TSystemDevice *sys = SystemOfItem(this);
  // The clock is set at most once per process, and only when the low byte of the resolved server
  // address is 192 or 10.
  if (SynchronizeTimeFromServer() && !gClockSet.load()) {
    const uint8_t firstByte = static_cast<uint8_t>(ResolveHostIPv4(FServerHost) & 0xFF);
    if (firstByte == 192 || firstByte == 10) {
      TStationClockSetter setter;
      {
        std::lock_guard<std::mutex> g(gSeamLock);
        setter = gClockSetter;
      }
      if (setter ? setter(reply.Time) : DefaultClockSetter(reply.Time))
        gClockSet.store(true);
    }
  }
  // Converts the offset from seconds to TDateTime days. Example: 3 s becomes 3/86400.
  const int32_t offset = station::TimeOffsetSeconds(reply.Time, t0, c0, c1);
  if (sys) {
    sys->SetClientServerTimeOffset(offset / 86400.0);
    // Offsets of one second or less never raise the notice.
    if (std::abs(offset) > 1 && !gOffsetNoticed.exchange(true))
      NotifyListeners(reinterpret_cast<WPARAM>(sys), WM_TIME_OFFSET, 0);
  }
  command = reply.Command;
  text = reply.Text;
  // Command 100 carries its sender and text in the stream, and they must be read here to keep the
  // stream in step. The windows get them through a separate memory copy.
  if (command == 100) {
    // The chat form: the sender and the text follow; windows get a copy.
    const int32_t sender = ReadInteger(s);
    const std::string message = ReadString(s);
    TMemoryStream copy;
    WriteInteger(&copy, sender);
    WriteString(&copy, message);
    copy.SetPosition(0);
    SendToMainWindow(WM_CHAT_MESSAGE, reinterpret_cast<WPARAM>(this),
                     reinterpret_cast<LPARAM>(static_cast<TStream *>(&copy)));
  }
  return reply.Age;
}

// Commands 0 and 100 do nothing here. Any other command is shown as status text, with the command
// byte prefixed to the text.
void THWClientSocket::HandleCommand(uint8_t command, const std::string &text) {
  if (command == 0 || command == 100)
    return;
  sndmsg(std::string(1, static_cast<char>(command)) + text);
  // Command 3 clears the current user through SyncCallMethod and wipes the stored password;
  // commands 2 and 3 then end the process.
  if (command == 3) {
    if (TSystemDevice *sys = SystemOfItem(this))
      SyncCallMethod([sys] { sys->SetCurrentUser(nullptr, false); });
    ClearStationLoginPassword();
  }
  if (command == 2 || command == 3) {
    TStationProcessEnd routine;
    {
      std::lock_guard<std::mutex> g(gSeamLock);
      routine = gProcessEnd;
    }
    if (routine)
      routine(command);
    else
      DefaultProcessEnd(command);
  }
}

void THWClientSocket::SendLogin(THWItem *user) {
  auto *u = dynamic_cast<TUserObject *>(user);
  // Does nothing for a non-user item or when there is no stream.
  if (!u || !FStream)
    return;
  std::string password;
  TMemoryStream record;
  // Read where logins happen: a login and the filling of the holder run
  // there in one go, so this never sees the user without the password.
  SyncCallMethod([&] {
    u->SaveToStream(&record);
    password = StationLoginPassword(u->GetName());
    if (password.empty())
      ClearStationLoginPassword(); // typed for another user: wiped
  });
  // The login message is the rqLogin byte, the user's saved record, the login time as a double,
  // and the password string. The password is empty when it was typed for a different user.
  WriteByte(FStream.get(), station::rqLogin);
  FStream->WriteBuffer(record.Memory(), record.Size());
  WriteDouble(FStream.get(), false, u->LoginTime());
  WriteString(FStream.get(), password);
  Wipe(password);
  FStream->Flush();
}

// Sends a login when the current user is flagged for reporting, then clears that flag. Sends a
// logout, and wipes the password, only once per stretch of time with no user; FLogoutSent guards
// the repeats.
void THWClientSocket::AnnounceUser() {
  TSystemDevice *sys = SystemOfItem(this);
  THWItem *current = sys ? sys->GetCurrentUser() : nullptr;
  auto *user = dynamic_cast<TUserObject *>(current);
  if (user && user->LoginReport()) {
    SendLogin(user);
    user->SetLoginReport(false);
    FLogoutSent = false;
  } else if (!current && !FLogoutSent) {
    WriteByte(FStream.get(), station::rqLogout);
    FStream->Flush();
    FLogoutSent = true;
    ClearStationLoginPassword();
  }
}

// Each entry holds a name, an ID, a class name, a has-memory flag with the memory when the flag is
// set, and then the entry's own children. Depth and count are checked before anything is
// allocated.
void THWClientSocket::ReadDeviceTree(TStream *s, THWItem *parent, int depth) {
  if (depth > station::MaxTreeDepth)
    throw EReadError("device tree: nested too deep");
  const int32_t count = ReadInteger(s);
  if (count < 0 || count > station::MaxTreeCount)
    throw EReadError(Format("device tree: %d entries", count));
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = ReadString(s);
    const int32_t id = ReadInteger(s);
    const std::string cls = ReadString(s);
    THWItemHandle handle(new TClientDevice(name, this));
    auto *device = static_cast<TClientDevice *>(handle.get());
    device->SetServerClassName(cls);
    device->SetServerClass(FindHWClass(cls));
    if (ReadBoolean(s)) {
      TMemory *memory = nullptr;
      TMemory::CreateFromStream(s, memory);
      device->SetMemory(memory);
    }
    device->SetID(id);
    // If AddChildEx returns a negative value, the read stops with an error; on success the handle
    // releases the added device.
    if (parent->AddChildEx(handle, false, true, false, false) < 0)
      throw EReadError("device tree: " + name + " not added");
    THWItem *added = handle.Release();
    added->SetID(id);
    ReadDeviceTree(s, added, depth + 1);
  }
}

// Writes still queued in the mirrored devices when the tree is rebuilt are
// lost with it: they are never sent later (a stale command would reach a
// plant output), only logged and reported.
static void ReportQueuedWrites(THWItem *item) {
  for (int i = 0; i < (item ? item->GetChildCount() : 0); ++i) {
    THWItem *child = item->GetChild(i);
    if (auto *d = dynamic_cast<TClientDevice *>(child); d && d->Memory()) {
      TWriteBuffer *buffer = d->Memory()->WriteBuffer();
      if (const int queued = buffer ? buffer->GetCount() : 0; queued > 0) {
        const std::string text =
            Format("%s: %d записів з черги не передано на сервер, конфігурацію оновлено",
                   d->GetName(), queued);
        WriteLog(text);
        PostHookMessage(text, 3);
      }
    }
    ReportQueuedWrites(child);
  }
}

// Queued writes are reported before the old mirror is deleted. The hello carries the computer
// name, and the reply holds the device tree followed by archiving settings and one integer that is
// skipped. On failure the children are deleted again and the error is rethrown.
void THWClientSocket::SnapDevices() {
  TKeepModified keep(this);
  ReportQueuedWrites(MirrorRoot());
  DeleteAllChildren();
  try {
    THWItem *root = new THWItem("Конфігурація апаратури");
    AddChild(root);
    TClientServerStream zs(FStream.get(), false);
    WriteByte(FStream.get(), station::rqHello);
    WriteString(FStream.get(), GetComputerNameCached());
    FStream->Flush();
    ReadDeviceTree(&zs, root, 0);
    const double period = ReadDouble(&zs);
    const double trash = ReadDouble(&zs);
    const double period2 = ReadDouble(&zs);
    const double rate = ReadDouble(&zs);
    const int32_t project = ReadInteger(&zs);
    (void)ReadInteger(&zs);
    DrainInflater(zs);
    if (TSystemDevice *sys = SystemOfItem(this)) {
      sys->SetArchivatePeriod(period);
      sys->SetArchivateTrashHold(static_cast<float>(trash));
      sys->SetArchivatePeriod2(period2);
      sys->SetArchivateTrashHoldRate(rate);
      sys->SetProjectID(project);
    }
  } catch (const std::exception &e) {
    WriteLogWithStack("THWClientSocket.SnapDevices " + std::string(e.what()));
    DeleteAllChildren();
    throw;
  }
}

// The five old roots are deleted first. The rqTags reply holds two root records and the
// rqMoreRoots reply holds three, and each reply is loaded with only the listed classes allowed.
void THWClientSocket::SnapTags() {
  TSystemDevice *sys = SystemOfItem(this);
  if (!sys)
    return;
  ClearTagIndexes();
  NotifyListeners(reinterpret_cast<WPARAM>(this), WM_TAGLIST_REQUEST, 0);
  const bool wasLoading = SetTreeLoading(true);
  TKeepModified keep(this);
  for (THWItem *root : {sys->GetAccocLabRoot(), sys->GetTrandsRoot(), sys->GetManualCtrlRoot(),
                        sys->GetReceptsRoot(), sys->GetTagsRoot()})
    if (root)
      sys->DeleteChild(root);
  SetTagSourceRoot(MirrorRoot());
  try {
    {
      TClientServerStream zs(FStream.get(), false);
      WriteByte(FStream.get(), station::rqTags);
      FStream->Flush();
      // The whole reply is inflated before THWItem::Load runs, so Load works on a sized memory
      // stream.
      TMemoryStream records(InflateWhole(zs));
      TLoadClassFilter filter(RootRecordClasses());
      THWItem::Load(&records, sys);
      THWItem::Load(&records, sys);
    }
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_SETTINGS_REQUEST, 0);
    {
      TClientServerStream zs(FStream.get(), false);
      WriteByte(FStream.get(), station::rqMoreRoots);
      FStream->Flush();
      TMemoryStream records(InflateWhole(zs));
      TLoadClassFilter filter(RootRecordClasses());
      for (int i = 0; i < 3; ++i)
        THWItem::Load(&records, sys);
    }
    // A user who was logged in before the reload is sent again, so the server knows the user on
    // the new connection.
    if (THWItem *user = sys->GetCurrentUser()) {
      NotifyListeners(reinterpret_cast<WPARAM>(this), WM_LOGIN_START, 0);
      SendLogin(user);
      if (auto *u = dynamic_cast<TUserObject *>(user))
        u->SetLoginReport(false);
    }
    SetTreeLoading(wasLoading);
    if (THWItem *tags = sys->GetTagsRoot()) {
      tags->Loaded();
      tags->SetActive(true);
    }
    if (THWItem *trends = sys->GetTrandsRoot())
      trends->Loaded();
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_CONFIG_RELOADED, 0);
  } catch (const std::exception &e) {
    WriteLogWithStack("THWClientSocket.SnapTags " + std::string(e.what()));
    // After a failure, empty roots of all five kinds are put back, so the system device still has
    // each root.
    for (THWItem *root : {sys->GetAccocLabRoot(), sys->GetTrandsRoot(), sys->GetManualCtrlRoot(),
                          sys->GetReceptsRoot(), sys->GetTagsRoot()})
      if (root)
        sys->DeleteChild(root);
    for (THWItem *root : std::initializer_list<THWItem *>{
             new TTagsRoot, new TAccocLabRoot, new TManualCtrlRoot, new TReceptsRoot,
             new TTrandsRoot}) {
      THWItem *item = root;
      sys->AddChild(item);
    }
    SetTagSourceRoot(nullptr);
    SetTreeLoading(wasLoading);
    throw;
  }
  SetTagSourceRoot(nullptr);
  SetTreeLoading(wasLoading);
}

void THWClientSocket::SnapAll() {
  // Gives the snapshot a timeout 20 times the normal one, for example 60000 ms for 3000 ms. The
  // old timeout is restored on success and on failure.
  const int32_t old = FStream->Timeout();
  FStream->SetTimeout(old * 20);
  try {
    SnapDevices();
    SnapTags();
  } catch (...) {
    if (FStream)
      FStream->SetTimeout(old);
    throw;
  }
  FStream->SetTimeout(old);
}

void THWClientSocket::MarkImagesBad() {
  // Sets the quality of every mirrored device's memory to bad, at any depth, inside a
  // TMemoryUpdate scope.
  std::function<void(THWItem *)> walk = [&](THWItem *item) {
    for (int i = 0; i < (item ? item->GetChildCount() : 0); ++i) {
      THWItem *child = item->GetChild(i);
      if (auto *d = dynamic_cast<TClientDevice *>(child); d && d->Memory()) {
        TMemoryUpdate update(*d->Memory());
        d->Memory()->SetQuality(ScadaEnums::Q_BAD);
      }
      walk(child);
    }
  };
  walk(MirrorRoot());
}

void THWClientSocket::PollCycle() {
  TSystemDevice *sys = SystemOfItem(this);
  if (!FConnected.load()) {
    const int64_t at = FReconnectTime.load();
    // A stored time of 0 means connect now. Otherwise nothing happens until that time has passed.
    if (at != 0 && GetTickMs() < at)
      return;
    // The next attempt time is set before Connect, so a connect that throws is retried only after
    // the delay.
    FReconnectTime.store(GetTickMs() + ReconnectDelay());
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_SERVER_CONNECT, 0);
    Connect();
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_SERVER_CONNECT, 1);
    WriteByte(FStream.get(), '!');
    // The tool windows show the old connection's items.
    SyncCall(CloseRuntimeWindowsProc);
    FReconnectTime.store(0);
    uint8_t command = 0;
    std::string text;
    const int32_t age = Poll(command, text);
    // Notifications stay off during the snapshot. after() restores them and the loading state
    // whether or not the snapshot succeeded.
    const bool wasLoading = SetTreeLoading(true);
    const bool notices = sys ? sys->NotifyEnabled() : true;
    if (sys)
      sys->SetNotifyEnabled(false);
    auto after = [&] {
      if (THWItem *root = MirrorRoot())
        root->SetActive(true);
      if (sys)
        sys->SetNotifyEnabled(notices);
      FConfigAge.store(age);
      SetTreeLoading(wasLoading);
    };
    // The marshalled call keeps its exceptions: they are carried out here.
    std::exception_ptr failure;
    try {
      // SnapAll runs through SyncCallMethod. Its exception is caught inside the call and also
      // around it, and it is rethrown only after after() has run.
      SyncCallMethod([this, &failure] {
        try {
          SnapAll();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (...) {
      failure = std::current_exception();
    }
    after();
    if (failure)
      std::rethrow_exception(failure);
    FReconnectCount.fetch_add(1);
    PostToAllForms(reinterpret_cast<WPARAM>(this), WM_TAGS_REBIND,
                   static_cast<LPARAM>(ReconnectCount() + static_cast<int>(ErrorCount()) + 1));
    SetStatus(0);
    // Waits up to 50 ms, and returns earlier if a stop is requested.
    StopRequestEvent().Wait(50);
    WriteLog("Подключение к " + GetHost());
    // A new connection clears the status before the server's command shows.
    PostToAllForms(reinterpret_cast<WPARAM>(this), WM_STATUS_TEXT, 0);
    sndmsg("");
    FDeviceErrors = 0;
    HandleCommand(command, text);
  }
  FSendCount.fetch_add(1);
  // The second poll runs once every ten cycles, when the receive count is 5, 15, 25 and so on.
  if (ReceiveCount() % 10 == 5) {
    AnnounceUser();
    uint8_t command = 0;
    std::string text;
    const int32_t age = Poll(command, text);
    HandleCommand(command, text);
    // A configuration age greater than the stored one means the server's configuration changed.
    // Close makes the next cycle reconnect and snapshot again after ReconnectDelay().
    if (age > FConfigAge.load()) {
      FConfigAge.store(age);
      sndmsg("\x01" + Format("Увага!\rНа сервері %s у %s була змінена конфігурація системи.\r\r"
                             "Виконується оновлення конфігурації...",
                             GetHost(), FormatDateTime("hh:nn:ss", station::DosDateTimeToDateTime(age))));
      Close();
      FReceiveCount.fetch_add(1);
      return;
    }
  }
  FReceiveCount.fetch_add(1);
  // In stress-test mode the connection is closed every 100 cycles, at receive counts 25, 125 and
  // so on.
  if (StressTest() && ReceiveCount() % 100 == 25)
    Close();
}

void THWClientSocket::update() {
  if (!GetActive()) {
    TVDevice::update();
    return;
  }
  if (!Enabled()) {
    if (FConnected.load())
      Close();
    TVDevice::update();
    return;
  }
  // A reconnect request is handled once: exchange clears the flag even when there is no connection
  // to close.
  if (FReconnectWanted.exchange(false) && FConnected.load())
    Close();
  // Two or more device errors on this connection force a status of -1 and a close.
  if (FDeviceErrors > 1 && FConnected.load()) {
    SetStatus(-1);
    Close();
  }
  try {
    PollCycle();
    if (FStream) {
      try {
        const char pending = FPendingRequest.exchange(0);
        // "$" and "(" are sent as they are. "C" also reads the connection list reply, and the
        // windows get a parsed copy. Errors in this block are ignored.
        if (pending == '$' || pending == '(') {
          WriteByte(FStream.get(), static_cast<uint8_t>(pending));
          FStream->Flush();
        } else if (pending == 'C') {
          WriteByte(FStream.get(), station::rqConnectionList);
          FStream->Flush();
          // The reply is read here; windows get a parsed copy.
          const auto list = station::ReadConnectionList(FStream.get());
          TMemoryStream copy;
          station::WriteConnectionList(&copy, list);
          copy.SetPosition(0);
          SendToAllForms(reinterpret_cast<WPARAM>(this), WM_CHAT_USERS,
                         reinterpret_cast<LPARAM>(static_cast<TStream *>(&copy)), 1000);
        }
      } catch (...) {
      }
      // Each of these flags sends its server command once, when it is found set.
      if (FForceDisconnectAll.exchange(false)) {
        WriteByte(FStream.get(), station::rqDisconnectAll);
        FStream->Flush();
        WriteLog("Команда на " + GetHost() + " Отключить всех пользователей");
      }
      if (FForceRestart.exchange(false)) {
        WriteByte(FStream.get(), station::rqRestartConfig);
        FStream->Flush();
        WriteLog("Команда на " + GetHost() + " Рестарт конфигурации");
      }
    }
  } catch (const std::exception &e) {
    // Any failure marks all mirrored data bad, sets status -1 and counts an error. It closes the
    // connection when one is open or after more than three errors.
    MarkImagesBad();
    SetStatusStr(e.what());
    SetStatus(-1);
    PostToAllForms(reinterpret_cast<WPARAM>(this), WM_STATUS_TEXT, 0);
    sndmsg(std::string(1, '\xFF'));
    ++FDeviceErrors;
    FErrorCount.fetch_add(1);
    if (FDeviceErrors > 3 || FConnected.load())
      Close();
  }
  TVDevice::update();
}

void RegisterStationClientClasses() {
  RegisterHWClass(&THWClientSocket::StaticClass());
}
