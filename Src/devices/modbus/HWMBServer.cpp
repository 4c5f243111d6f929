/*
 * A Modbus TCP server item and its per-connection items. The server thread binds a listening
 * socket, polls it, and either accepts a peer as a new THWMBServerClient or removes one closed
 * connection. Each new client places itself in the clients folder, which is child 0, and runs its
 * own thread. That thread blocks on the socket, collects whole frames in FInput, and answers them
 * through mbserver::HandleRequest against the server's memory. It then passes the written
 * registers to RunMirror, which writes them to the mirrored tags. The mirror list is guarded by
 * FMirrorLock, and each entry's Busy mutex keeps a tag's WriteFromMirror from overlapping its
 * RemoveMirrorTag.
 */
#include "modbus/HWMBServer.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "items/HWClassRegistry.h"
#include "modbus/MBServerFrames.h"
#include "net/HWUtilsSockets.h"
#include "station/StationProtocol.h"
#include "station/StationTree.h"
#include "tags/HWMirrorWrite.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

SCADA_DEFINE_HWITEM_CLASS(THWMBServer, TVDevice)
SCADA_DEFINE_HWITEM_CLASS(THWMBServerClient, TVDevice)

namespace {

// Live servers, incremented and decremented by the constructor and destructor; DefaultName numbers
// new servers with it.
std::atomic<int> gMBServerCount{0};
const char *const ClientsFolderName = "Активні клієнти";

// A connection's pass goes on answering while each request follows the
// last reply within kBurstGapMs, for at most kBurstMs: a master that keeps
// asking is answered at once, and the engine still sees passes end.
constexpr int kBurstGapMs = 10;
constexpr int64_t kBurstMs = 100;
// The longest wait of an idle or closed connection. A stop ends it at once
// (the socket's shutdown, the stop request); it only bounds a missed wake.
constexpr int kLongWaitMs = 1000;

std::string ErrnoText(int code) {
  char buffer[256];
  // The message is copied into the returned string before buffer goes out of scope.
  return strerror_r(code, buffer, sizeof buffer);
}

std::string Trimmed(const std::string &s) {
  // A text of only blanks gives an empty string.
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool SameText(const std::string &a, const std::string &b) {
  // Compares byte by byte, ignoring ASCII case; multi-byte characters only match when their bytes
  // are equal.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The registers a mirrored tag occupies, as its decode lays them out.
int MirrorWidth(TDataTypes type) {
  switch (type) {
  case DtLongInt:
  case DtDWord:
  case DtDWordSwapWords:
  case DtLongIntSwapWords:
  case DtFloat:
  case DtFloatSwapWords:
    return 2;
  case DtDouble:
  case DtDateTime:
  case DtDateTimeBCD:
    return 4;
  default:
    // Every other type takes a single register.
    return 1;
  }
}

} // namespace

// ================================================================ THWMBServer
THWMBServer::THWMBServer(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  gMBServerCount.fetch_add(1);
  // No owner device: the image is what masters see, no tag reads it, so a
  // write never waits for the GUI thread to notify items.
  FMemory.reset(TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, 120, 120));
  // ClientsFolder relies on this folder being child 0.
  MakeClientsFolder();
}

THWMBServer::~THWMBServer() {
  try {
    if (GetActive())
      Stop();
    CloseListenSocket();
    DeleteClients();
  } catch (...) {
  }
  {
    // The list is emptied before RetireMirrorServer, so a late RunMirror snapshot holds the only
    // remaining references.
    std::lock_guard<std::mutex> g(FMirrorLock);
    FMirror.clear();
  }
  // The tags dropped this server at its deletion notice; writes they began
  // before end here, while the image still exists.
  RetireMirrorServer();
  gMBServerCount.fetch_sub(1);
}

std::string THWMBServer::DefaultName(THWItemClass, int32_t) {
  return "ModBus_Сервер" + std::to_string(gMBServerCount.load());
}

std::string THWMBServer::ClassDescription(THWItemClass) {
  return "Сервер даних с протоколом ModBus TCP/IP";
}

bool THWMBServer::CanAddChild(THWItemClass, THWItemClass childClass) {
  // Only a plain THWItem may be added, which is the clients folder.
  return childClass && childClass == &THWItem::StaticClass();
}

bool THWMBServer::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->Name == "TSoftwareRoot";
}

int THWMBServer::AddChild(THWItem *&item) {
  TKeepModified keep(this);
  return TVDevice::AddChild(item);
}

void THWMBServer::MakeClientsFolder() {
  THWItem *folder = new THWItem(ClientsFolderName);
  TKeepModified keep(this);
  THWItem::AddChild(folder);
}

THWItem *THWMBServer::ClientsFolder() const {
  // Null before the folder exists; any other first child would be taken as the folder.
  return GetChildCount() > 0 ? GetChild(0) : nullptr;
}

void THWMBServer::Loaded() {
  {
    TKeepModified keep(this);
    // Saved or stale children are dropped so that the fresh folder becomes child 0 again.
    DeleteAllChildren();
    MakeClientsFolder();
  }
  TVDevice::Loaded();
}

void THWMBServer::SaveToStream(TStream *stream) {
  WriteString(stream, ClassName());
  WriteProperties(stream, this);
  WriteExtra(stream);
  // Nothing about children is written; Loaded rebuilds the folder.
  WriteInteger(stream, 0);
}

int THWMBServer::GetImageIndex() {
  return 5;
}

bool THWMBServer::HasOwnThread() {
  return true;
}

std::string THWMBServer::IP_Addres() const {
  std::lock_guard<std::mutex> g(FTextLock);
  return FIP_Addres;
}

void THWMBServer::SetIP_Addres(const std::string &v) {
  std::lock_guard<std::mutex> g(FTextLock);
  FIP_Addres = v;
}

std::string THWMBServer::GetAllowedClients() const {
  std::lock_guard<std::mutex> g(FTextLock);
  return station::JoinAllowedClients(FAllowed);
}

void THWMBServer::SetAllowedClients(const std::string &text) {
  std::vector<std::string> list = station::ParseAllowedClients(text);
  std::lock_guard<std::mutex> g(FTextLock);
  FAllowed = std::move(list);
}

bool THWMBServer::IsAllowedClient(const std::string &address) const {
  std::lock_guard<std::mutex> g(FTextLock);
  // An empty list or a loopback address lets anyone connect. Otherwise entries are matched trimmed
  // and case-insensitively; " Host1 " matches "host1".
  if (FAllowed.empty() || address == "localhost" || address == "127.0.0.1")
    return true;
  for (const std::string &entry : FAllowed)
    if (SameText(Trimmed(entry), Trimmed(address)))
      return true;
  return false;
}

bool THWMBServer::IsWriteClient(const std::string &address, const std::string &host) const {
  std::lock_guard<std::mutex> g(FTextLock);
  // Unlike the connect test, an empty list allows no writer and loopback gets no exception. host
  // is only compared when it is non-empty.
  for (const std::string &entry : FAllowed) {
    const std::string e = Trimmed(entry);
    if (SameText(e, Trimmed(address)) || (!host.empty() && SameText(e, Trimmed(host))))
      return true;
  }
  return false;
}

void THWMBServer::Init() {
  // Connections are only dropped when the item has not been initialised yet.
  if (!Initialised())
    DeleteClients();
  TVDevice::Init();
}

void THWMBServer::Done() {
  TVDevice::Done();
}

void THWMBServer::Start() {
  if (!GetActive()) {
    DeleteClients();
    bool empty;
    {
      std::lock_guard<std::mutex> g(FTextLock);
      empty = FAllowed.empty();
    }
    // Logged once per item, not once per start.
    if (empty && !FEmptyListLogged) {
      FEmptyListLogged = true;
      WriteLog("Modbus server " + GetName() +
               ": AllowedClients is empty, masters may read but not write");
    }
  }
  TVDevice::Start();
}

void THWMBServer::Stop() {
  if (!GetActive()) {
    TVDevice::Stop();
    return;
  }
  // Closing the listener first stops new accepts before the thread is killed and the connections
  // are deleted.
  CloseListenSocket();
  TVDevice::Stop();
  KillThread();
  try {
    DeleteClients();
  } catch (...) {
  }
}

void THWMBServer::CloseListenSocket() {
  // exchange lets exactly one caller see the descriptor, so it is never closed twice.
  int fd = FListenSocket.exchange(-1);
  if (fd >= 0)
    ::close(fd);
}

std::vector<THWMBServerClient *> THWMBServer::Clients() {
  std::vector<THWMBServerClient *> list;
  THWItem *folder = ClientsFolder();
  if (!folder)
    return list;
  // The list is copied under the folder's lock; the pointers are not kept alive by it.
  std::lock_guard<TItemList> guard(folder->Children());
  for (THWItem *child : folder->Children().Items())
    if (auto *c = dynamic_cast<THWMBServerClient *>(child))
      list.push_back(c);
  return list;
}

// A connection's thread ends before the item goes, with no list lock held.
static void RemoveClient(THWItem *folder, THWMBServerClient *c) {
  // The base Stop is called on purpose, so there is no shutdown here. DeleteClients has already
  // shut the socket down through the override, and a closed client's socket is already shut.
  c->TVDevice::Stop();
  c->KillThread();
  TKeepModified keep(folder);
  folder->LockChildren();
  try {
    folder->DeleteChild(c);
  } catch (...) {
  }
  folder->UnlockChildren();
}

void THWMBServer::DeleteClients() {
  THWItem *folder = ClientsFolder();
  if (!folder)
    return;
  const std::vector<THWMBServerClient *> list = Clients();
  for (THWMBServerClient *c : list) {
    try {
      c->Stop();
      RemoveClient(folder, c);
    } catch (const std::exception &e) {
      WriteLog("THWMBServer.DeleteClients " + std::string(e.what()));
    }
  }
  // The change notice is sent only when something was deleted.
  if (!list.empty())
    Changed(this, 7);
}

// Removes at most one closed connection per idle accept pass, keeping that pass short.
void THWMBServer::DeleteOneClosedClient() {
  THWItem *folder = ClientsFolder();
  if (!folder)
    return;
  try {
    for (THWMBServerClient *c : Clients())
      if (!c->SocketOpen()) {
        RemoveClient(folder, c);
        Changed(this, 7);
        break;
      }
  } catch (...) {
  }
}

bool THWMBServer::Listen() {
  // An existing listener is reused; a failed bind leaves it at -1, so the next pass tries again.
  if (FListenSocket.load() >= 0)
    return true;
  const std::string host = IP_Addres();
  const int port = Port();
  const uint32_t addr = ResolveHostIPv4(host);
  // An address that does not resolve binds nothing, rather than every
  // interface.
  if (port <= 0 || port > 65535 || (addr == 0 && host != "0.0.0.0")) {
    SetStatus(-1);
    SetStatusStr("Адреса " + host + " не знайдена");
    FErrorCount.fetch_add(1);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0)
    return false;
  int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = addr;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    const int err = errno;
    FErrorCount.fetch_add(1);
    SetStatus(err);
    SetStatusStr(ErrnoText(err));
    ::close(fd);
    return false;
  }
  // Status and status text take listen's errno, or 0 when it succeeded.
  const int result = ::listen(fd, 128) == 0 ? 0 : errno;
  SetStatus(result);
  SetStatusStr(ErrnoText(result));
  FListenSocket.store(fd);
  return true;
}

void THWMBServer::update() {
  try {
    BeforeUpdate();
    if (!Listen()) {
      // Retries binding every 100 ms, or sooner when a stop is requested.
      StopRequestEvent().Wait(100);
      TVDevice::update();
      return;
    }
    pollfd p{FListenSocket.load(), POLLIN, 0};
    // A 50 ms poll keeps the pass short, so stop requests and closed-client cleanup are handled
    // promptly.
    const int ready = ::poll(&p, 1, 50);
    if (ready <= 0 || !(p.revents & POLLIN)) {
      DeleteOneClosedClient();
      StopRequestEvent().Wait(10);
      TVDevice::update();
      return;
    }
    const int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const std::string peer = GetPeerIP(fd);
      // The peer is tried by IP first, then by its host name.
      bool allowed = IsAllowedClient(peer);
      if (!allowed)
        allowed = IsAllowedClient(GetPeerHostName(fd));
      if (!allowed) {
        WriteLog("!!! Modbus server: client not allowed " + peer);
        SetStatusStr(peer + " client not allowed");
        FErrorCount.fetch_add(1);
        int s = fd;
        ForceCloseSocket(s);
      } else {
        // The new connection adds itself to the clients folder and starts its own thread, so the
        // folder holds it and no pointer is kept here.
        new THWMBServerClient(this, fd);
        FAcceptCount.fetch_add(1);
      }
    }
  } catch (const std::exception &e) {
    WriteLogWithStack("THWMBServer.update " + std::string(e.what()));
  }
  TVDevice::update();
}

// ---------------------------------------------------------- the mirror list
void THWMBServer::AddMirrorTag(TTag *tag) {
  std::lock_guard<std::mutex> g(FMirrorLock);
  // A tag that is already listed is not added twice.
  for (const auto &e : FMirror)
    if (e->Tag == tag)
      return;
  auto entry = std::make_shared<TMirrorEntry>();
  entry->Tag = tag;
  FMirror.push_back(std::move(entry));
}

void THWMBServer::RemoveMirrorTag(TTag *tag) {
  std::shared_ptr<TMirrorEntry> entry;
  {
    std::lock_guard<std::mutex> g(FMirrorLock);
    auto it = std::find_if(FMirror.begin(), FMirror.end(),
                           [tag](const auto &e) { return e->Tag == tag; });
    if (it == FMirror.end())
      return;
    entry = *it;
    FMirror.erase(it);
  }
  // An update of this tag in progress ends first; it may need the GUI
  // thread meanwhile.
  std::unique_lock<std::mutex> busy(entry->Busy, std::try_to_lock);
  if (!busy.owns_lock())
    WaitProcessingMessages([&] { return busy.try_lock(); }, -1); // no time limit
  entry->Removed = true;
}

size_t THWMBServer::MirrorTagCount() {
  std::lock_guard<std::mutex> g(FMirrorLock);
  return FMirror.size();
}

void THWMBServer::RunMirror(const std::vector<int> &registers) {
  if (registers.empty())
    return;
  std::vector<std::shared_ptr<TMirrorEntry>> list;
  {
    std::lock_guard<std::mutex> g(FMirrorLock);
    // Copying the shared pointers lets tags be added or removed while this runs.
    list = FMirror;
  }
  // All registers are in the image already; each affected tag decodes once.
  std::vector<std::shared_ptr<TMirrorEntry>> affected;
  for (int r : registers) {
    for (const auto &e : list) {
      std::lock_guard<std::mutex> busy(e->Busy);
      if (e->Removed)
        continue;
      const int M = e->Tag->MBSrvAddress();
      // Example: a Float tag at address 10 covers 10 and 11. Registers {10,11} affect it once, and
      // each register stops at its first matching tag.
      if (M >= 0 && r >= M && r < M + MirrorWidth(e->Tag->DataTypeSrc())) {
        if (std::find(affected.begin(), affected.end(), e) == affected.end())
          affected.push_back(e);
        break;
      }
    }
  }
  for (const auto &e : affected) {
    std::lock_guard<std::mutex> busy(e->Busy);
    if (e->Removed)
      continue;
    try {
      e->Tag->WriteFromMirror(this);
    } catch (const std::exception &ex) {
      SetStatusStr(ex.what());
      // A failing tag write stops the remaining tags for this request.
      break;
    }
  }
}

// ========================================================== THWMBServerClient
THWMBServerClient::THWMBServerClient(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {}

THWMBServerClient::THWMBServerClient(THWMBServer *server, int socket)
    : TVDevice(Format("%s:%d", GetPeerIP(socket), GetPeerPort(socket)), &StaticClass()),
      FServer(server) {
  FSocket.store(socket);
  FRemoteAddres = GetPeerIP(socket);
  FRemotePort = GetPeerPort(socket);
  // The IP alone is tried first; the host name is looked up only when that fails and it differs
  // from the IP.
  FMayWrite = server->IsWriteClient(FRemoteAddres, {});
  if (!FMayWrite) {
    const std::string host = GetPeerHostName(socket);
    if (!host.empty() && host != FRemoteAddres)
      FMayWrite = server->IsWriteClient(FRemoteAddres, host);
  }
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags >= 0)
    fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  // Turns off send batching so each short reply leaves at once.
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (TSystemDevice *sys = SystemOfItem(server))
    FConnectionTime = sys->GetCurrentTime();
  THWItem *folder = server->ClientsFolder();
  {
    TKeepModified keep(server);
    THWItem *self = this;
    folder->LockChildren();
    try {
      folder->AddChild(self);
    } catch (...) {
      folder->UnlockChildren();
      throw;
    }
    folder->UnlockChildren();
  }
  server->Changed(server, 7);
  // A new connection gets 10 s more than TimeOut before its first request counts as idle.
  FIdleBase = GetTickMs() + 10000;
  Init();
  SetActive(true);
  // The constructor only returns once the connection's thread is running.
  WaitThreadStarted();
}

THWMBServerClient::~THWMBServerClient() {
  try {
    CloseSocket();
    TVDevice::Stop();
    KillThread();
  } catch (...) {
  }
  // The descriptor is closed only here, after KillThread, so the thread never uses a reused
  // number.
  const int fd = FSocket.exchange(-1);
  if (fd >= 0)
    ::close(fd);
}

bool THWMBServerClient::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

int THWMBServerClient::GetImageIndex() {
  return 2;
}

bool THWMBServerClient::HasOwnThread() {
  return true;
}

// Shut down only: the descriptor is closed after the thread ended, so no
// reused descriptor is ever read or shut down here.
void THWMBServerClient::CloseSocket() {
  FClosed.store(true);
  const int fd = FSocket.load();
  if (fd >= 0)
    ::shutdown(fd, SHUT_RDWR);
}

void THWMBServerClient::Stop() {
  if (GetActive()) {
    // Wakes the thread blocked in a read; the descriptor closes after it.
    const int fd = FSocket.load();
    if (fd >= 0)
      ::shutdown(fd, SHUT_RDWR);
  }
  TVDevice::Stop();
}

bool THWMBServerClient::WaitForRequest(int ms) {
  // Bytes left over from the last recv count as a waiting request.
  if (FInputSize > 0)
    return true;
  const int fd = FSocket.load();
  if (fd < 0 || FClosed.load())
    return false;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do
    ready = ::poll(&p, 1, ms);
  while (ready < 0 && errno == EINTR);
  // A shut-down socket is ready too: its read then ends the connection.
  return ready > 0;
}

bool THWMBServerClient::Fill(size_t count) {
  // Each wait is bounded by the server's TimeOut; without a server the wait is 20 s.
  const int timeout = FServer ? FServer->TimeOut() : 20000;
  while (FInputSize < count) {
    const int fd = FSocket.load();
    if (fd < 0 || FClosed.load())
      return false;
    // Whatever has arrived, in one call; a wait only when nothing has.
    const ssize_t n = ::recv(fd, FInput + FInputSize, sizeof FInput - FInputSize, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeout);
      if (ready == 0 || (ready < 0 && errno != EINTR))
        return false;
      continue;
    }
    // A return of 0 means the peer closed; like any other error it ends the fill.
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      return false;
    }
    FInputSize += static_cast<size_t>(n);
    FReceiveBytes.fetch_add(static_cast<uint32_t>(n));
  }
  return true;
}

void THWMBServerClient::LogError(const std::string &text) {
  const uint32_t errors = FErrorCount.load();
  // The count is read before HandleOne adds this error. The first 100 or so messages are logged,
  // then one notice, then nothing.
  if (errors <= 100)
    WriteLog(text);
  else if (errors == 101)
    WriteLog("Modbus server - более 100 ошибочных запроса");
}

void THWMBServerClient::HandleOne() {
  // The header comes first; BodySize reads from it how many bytes follow, and a negative size
  // closes the connection.
  if (!Fill(mbserver::HeaderSize)) {
    CloseSocket();
    return;
  }
  const int body = mbserver::BodySize(FInput);
  if (body < 0 || !Fill(mbserver::HeaderSize + static_cast<size_t>(body))) {
    CloseSocket();
    return;
  }
  const size_t size = mbserver::HeaderSize + static_cast<size_t>(body);
  if (FServer->EnableLog())
    FRequest.assign(FInput, FInput + size);
  else
    FRequest.clear();
  mbserver::TRequestContext context{GetName(), FMayWrite, static_cast<uint32_t>(UpdateCount())};
  // The reply is built while the request is still at the start of FInput.
  mbserver::TRequestResult r = mbserver::HandleRequest(*FServer->Memory(), FInput, size, context);
  // Bytes past the frame are the next request's.
  FInputSize -= size;
  std::memmove(FInput, FInput + size, FInputSize);
  if (r.Received)
    FReceiveCount.fetch_add(1);
  if (!r.LogText.empty())
    LogError(r.LogText);
  if (r.Error)
    FErrorCount.fetch_add(1);
  FWriteCount.fetch_add(r.Writes);
  FServer->RunMirror(r.Mirror);
  if (!r.Reply.empty()) {
    const int fd = FSocket.load();
    // A closed socket or a partial send closes the connection.
    if (fd < 0 || FClosed.load() || ::send(fd, r.Reply.data(), r.Reply.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(r.Reply.size())) {
      CloseSocket();
      return;
    }
    FSendBytes.fetch_add(static_cast<uint32_t>(r.Reply.size()));
    if (r.Sent)
      FSendCount.fetch_add(1);
  }
}

bool THWMBServerClient::AnswerOne() {
  try {
    BeforeUpdate();
    HandleOne();
    FRequestCount.fetch_add(1);
    // Idle time is measured from the last answered request.
    FIdleBase = GetTickMs();
    if (FServer->EnableLog() && FRequest.size() >= 8) {
      // The header fields are logged with their bytes swapped.
      std::vector<uint8_t> dump = FRequest;
      // Swaps each pair of the first six bytes. Bytes 6 and 7, and the data from byte 8 on, go to
      // RequestText.
      for (size_t i = 0; i < 6; i += 2)
        std::swap(dump[i], dump[i + 1]);
      std::string text = mbserver::RequestText(dump[6], dump[7], dump.data() + 8, dump.size() - 8);
      text += " | frame=";
      for (uint8_t b : dump)
        text += Format("%.2X ", static_cast<int>(b));
      WriteLog(text);
      SetStatusStr("Логгирование запросов");
    } else
      SetStatusStr({});
  } catch (const std::exception &e) {
    SetStatusStr(e.what());
    // After an error the thread pauses 500 ms unless a stop comes first.
    StopRequestEvent().Wait(500);
  }
  // Each request counts as an update of the connection.
  TVDevice::update();
  return SocketOpen();
}

void THWMBServerClient::update() {
  if (!GetActive() || !FServer) {
    TVDevice::update();
    return;
  }
  if (!SocketOpen()) {
    // A later accept pass deletes the connection; its stop ends the wait.
    StopRequestEvent().Wait(kLongWaitMs);
    TVDevice::update();
    return;
  }
  const int timeout = FServer->TimeOut();
  const int64_t idle = GetTickMs() - FIdleBase;
  // An idle connection closes itself and stops; a later accept pass deletes it.
  if (idle > timeout) {
    StopRequestEvent().Wait(10);
    try {
      CloseSocket();
      StopAll();
    } catch (...) {
    }
    TVDevice::update();
    return;
  }
  // Blocked on the socket until a request comes, the idle time is up or a
  // stop shuts the socket down: an idle connection costs no processor time.
  // The first two passes stay short, so the device's first update (which a
  // start in progress may wait for) comes as soon as it did.
  const int64_t longest = UpdateCount() < 2 ? kBurstGapMs : kLongWaitMs;
  // The wait ends no later than the idle limit. Example: TimeOut 20000 and idle 19500 give
  // min(501, 1000) = 501 ms.
  if (!WaitForRequest(static_cast<int>(std::min<int64_t>(timeout - idle + 1, longest)))) {
    TVDevice::update();
    return;
  }
  const int64_t start = GetTickMs();
  // The pass goes on while requests keep coming within kBurstGapMs and kBurstMs has not run out; a
  // stop or a closed socket ends it early.
  while (AnswerOne() && GetActive() && !StopRequestEvent().IsSet() &&
         GetTickMs() - start < kBurstMs && WaitForRequest(kBurstGapMs)) {
  }
}

void RegisterMBServerClasses() {
  // Both classes are registered so that items of either class can be created by class.
  RegisterHWClass(&THWMBServer::StaticClass());
  RegisterHWClass(&THWMBServerClient::StaticClass());
}
