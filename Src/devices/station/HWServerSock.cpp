#include "station/HWServerSock.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "db/HWUsersDB.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWLoadFilter.h"
#include "items/HWUsers.h"
#include "net/HWUtilsSockets.h"
#include "station/StationHttp.h"
#include "station/StationTree.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

SCADA_DEFINE_HWITEM_CLASS(THWServerSocket, TVDevice)
SCADA_DEFINE_HWITEM_CLASS(THWServerClientCustom, TVDevice)
SCADA_DEFINE_HWITEM_CLASS(THWServerClient, THWServerClientCustom)
SCADA_DEFINE_HWITEM_CLASS(TDeviceLink, TVDevice)

namespace {

// Counts live THWServerSocket objects: each constructor adds one and each destructor takes one
// away. DefaultName appends the current value, so the default names follow how many servers exist.
std::atomic<int> gServerCount{0};

// Builds the string straight from the returned pointer. That pointer comes from the GNU strerror_r
// and points either into buffer or to a static text, so the copy is made before buffer goes out of
// scope.
std::string ErrnoText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

// If F_GETFL fails the descriptor is left as it was. The listening socket is made non-blocking
// here, while each accepted connection's socket is made blocking in the connection constructor.
void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0)
    fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Raises the stream's time-out for a large reply and restores it.
class TTimeoutScope {
public:
  // The old time-out is read before the new one is set. The destructor restores it on every exit
  // path, including exceptions thrown while the large reply is written.
  TTimeoutScope(TSocketStream *s, int32_t timeout) : FStream(s), FOld(s->Timeout()) {
    s->SetTimeout(timeout);
  }
  ~TTimeoutScope() { FStream->SetTimeout(FOld); }

private:
  TSocketStream *FStream;
  int32_t FOld;
};

// An item record straight from the socket: the record reader asks for a
// position and a size, which a socket has not; it reads on until the record
// ends, so the size is "more than there is".
class TRecordSource : public TStream {
public:
  explicit TRecordSource(TStream *s) : FSource(s) {}
  // Only positive results advance FRead, so an error or end of data never moves the position
  // reported by Seek.
  int64_t Read(void *buffer, int64_t count) override {
    const int64_t n = FSource->Read(buffer, count);
    if (n > 0)
      FRead += n;
    return n;
  }
  int64_t Write(const void *, int64_t) override { return 0; }
  // The record reader may only ask "where am I"; the answer is the count of bytes consumed so far.
  // Any real seek throws EStreamError, which HandleRequest's caller in update turns into a forced
  // disconnect.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (offset == 0 && origin == soCurrent)
      return FRead;
    throw EStreamError("TRecordSource.Seek");
  }
  // Reports an unbounded size, so the reader's "is there more" checks never stop it before the
  // record itself ends.
  int64_t Size() override { return INT64_MAX; }

private:
  TStream *FSource;
  int64_t FRead = 0;
};

} // namespace

// ============================================================ THWServerSocket
THWServerSocket::THWServerSocket(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  gServerCount.fetch_add(1);
  // The listener's pass is short (a 50 ms poll), so a small minimum update period keeps accepts
  // prompt.
  SetMinUpdatePeriod(50);
}

// Tears down in the same order as Stop: the own thread ends, the listen socket closes so no new
// accept starts, the dispatch threads still building connections are awaited, and only then are
// the connections deleted. Exceptions are swallowed because this is a destructor.
THWServerSocket::~THWServerSocket() {
  try {
    if (GetActive())
      Stop();
    CloseListenSocket();
    WaitDispatchThreads();
    DeleteConnections();
  } catch (...) {
  }
  gServerCount.fetch_sub(1);
}

std::string THWServerSocket::DefaultName(THWItemClass, int32_t) {
  return "TCP_Сервер_" + std::to_string(gServerCount.load());
}

std::string THWServerSocket::ClassDescription(THWItemClass) {
  return "Сервер даних scada-системи. \rНадає клієнтам дані по TCP / IP з'єднанню.";
}

// Only connection items (THWServerClientCustom and its descendants) may be placed under the
// server; a null class is refused.
bool THWServerSocket::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass && childClass->InheritsFrom(&THWServerClientCustom::StaticClass());
}

// The server may only sit directly under an item whose class name is TSoftwareRoot.
bool THWServerSocket::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->Name == "TSoftwareRoot";
}

// Adds IN_DEVICES_STARTED to both the operations and the everything masks, so NoticeReaction
// receives that notice.
TNoticeInterest THWServerSocket::NoticeInterest() {
  const TNoticeInterest base = TVDevice::NoticeInterest();
  return {base.Operations | NoticeBit(IN_DEVICES_STARTED),
          base.Everything | NoticeBit(IN_DEVICES_STARTED)};
}

// Only acts on the notice when it comes from this server's own system item and is not blocked. Any
// other notice goes to the base class.
TNoticeAnswer THWServerSocket::NoticeReaction(TNotifyItem item, int operation) {
  if (operation == IN_DEVICES_STARTED && !item.Block && item.Item &&
      item.Item == static_cast<THWItem *>(System())) {
    // Every device has started: listen soon instead of after 20 s.
    if (FStartDelay.load() > 2)
      FStartDelay.store(2);
    // Example: with FStartDelay at 17 the value becomes 2, so listening begins after two more
    // one-second passes instead of seventeen.
    return naActed;
  }
  return TVDevice::NoticeReaction(item, operation);
}

TSystemDevice *THWServerSocket::System() const {
  return SystemOfItem(const_cast<THWServerSocket *>(this));
}

// Drops any connection children present when loading completes, before the base class finishes its
// own loading.
void THWServerSocket::Loaded() {
  DeleteConnections();
  TVDevice::Loaded();
}

// Writes the class name, the properties and the extra data, then an integer 0. Children are not
// written, so connections are never saved with the configuration.
void THWServerSocket::SaveToStream(TStream *stream) {
  WriteString(stream, ClassName());
  WriteProperties(stream, this);
  WriteExtra(stream);
  WriteInteger(stream, 0);
}

int THWServerSocket::GetImageIndex() {
  return 5;
}

// True means update runs on the server's own thread, which is the thread that accepts sockets and
// checks for dead clients.
bool THWServerSocket::HasOwnThread() {
  return true;
}

std::string THWServerSocket::IP_Addres() const {
  // FTextLock guards both the address and the allowed-clients list. Both are read on the server's
  // thread and written through the properties.
  std::lock_guard<std::mutex> g(FTextLock);
  return FIP_Addres;
}

void THWServerSocket::SetIP_Addres(const std::string &v) {
  std::lock_guard<std::mutex> g(FTextLock);
  FIP_Addres = v;
}

std::string THWServerSocket::GetAllowedClients() const {
  std::lock_guard<std::mutex> g(FTextLock);
  return station::JoinAllowedClients(FAllowed);
}

// Stores the parsed form, so every later IsAllowedClient check works on the list and not on the
// text.
void THWServerSocket::SetAllowedClients(const std::string &text) {
  std::lock_guard<std::mutex> g(FTextLock);
  FAllowed = station::ParseAllowedClients(text);
}

// The FFiltered flag is passed along with the list. The decision itself, including what happens
// with an empty list, is left to station::IsAllowedIn.
bool THWServerSocket::IsAllowedClient(const std::string &address) const {
  std::lock_guard<std::mutex> g(FTextLock);
  return station::IsAllowedIn(FAllowed, FFiltered.load(), address);
}

// Records the time of the last accepted socket. update compares it with TimeOut to decide whether
// to reopen the listen socket after errors.
void THWServerSocket::TouchLastAccept() {
  FLastAccept.store(GetTickMs());
}

// Waits on the stop-request event, so Stop cuts a pause short. Values of zero or below return at
// once.
void THWServerSocket::Pause(int ms) {
  if (ms > 0)
    StopRequestEvent().Wait(ms);
}

// Takes the first sibling that is a THWUsersDataBaser. Without one, Login accepts any user record
// as sent, and Refuse allows only the write requests while refusing the administrative ones.
void THWServerSocket::Init() {
  if (!Initialised()) {
    DeleteConnections();
    FUsersDB = nullptr;
    if (THWItem *parent = Parent())
      for (int i = 0; i < parent->GetChildCount(); ++i)
        if (auto *db = dynamic_cast<THWUsersDataBaser *>(parent->GetChild(i))) {
          FUsersDB = db;
          break;
        }
    if (!FUsersDB)
      WriteLog(GetName() + ": без бази користувачів записи станцій-клієнтів дозволені всім");
  }
  TVDevice::Init();
}

// Logs an event for each logged-in connection when the server is finalised. Exceptions from the
// database are swallowed, so one failing user does not skip the rest.
void THWServerSocket::Done() {
  if (Initialised() && FUsersDB) {
    // The users are taken under the lock and kept alive by reference; the
    // database is written after it, so no removal waits for it.
    std::vector<std::pair<std::shared_ptr<TUserObject>, std::string>> users;
    ForEachConnection([&](THWServerClientCustom *c) {
      if (std::shared_ptr<TUserObject> user = c->User())
        users.emplace_back(std::move(user), c->RemoteAddres());
    });
    for (const auto &[user, address] : users) {
      try {
        FUsersDB->LogUserEvent(user.get(), 34);
      } catch (...) {
      }
      WriteLog(Format("-- Пользователь %s, хост %s", user->GetName(), address));
    }
  }
  TVDevice::Done();
}

// On a fresh start, leftover connections are removed and a 20-pass delay is armed; each delay pass
// in update pauses one second. FErrorMark is taken after the base Start, so the error check in
// update counts only errors that come later.
void THWServerSocket::Start() {
  if (!GetActive()) {
    DeleteConnections();
    TouchLastAccept();
    FStartDelay.store(20);
  }
  TVDevice::Start();
  FErrorMark = ErrorCount();
}

void THWServerSocket::StopAll() {
  Stop();
}

// An inactive server only runs the base Stop. An active one stops its base first, so the thread
// sees it is inactive, and then follows the order described below.
void THWServerSocket::Stop() {
  if (!GetActive()) {
    TVDevice::Stop();
    return;
  }
  TVDevice::Stop();
  // The accept pass may be removing a connection: it ends first, so that no
  // connection is removed twice.
  KillThread();
  CloseListenSocket();
  WaitDispatchThreads();
  try {
    DeleteConnections();
  } catch (...) {
  }
}

void THWServerSocket::CloseListenSocket() {
  // exchange makes sure the descriptor is closed once even when Stop and update race; the stored
  // -1 makes the next listen() bind again.
  int fd = FListenSocket.exchange(-1);
  if (fd >= 0)
    ::close(fd);
}

// Blocks until every dispatch thread has decremented FAcceptThreadCount. The predicate is checked
// under FDispatchLock, the same lock Dispatch decrements under, so no notify is missed.
void THWServerSocket::WaitDispatchThreads() {
  std::unique_lock<std::mutex> lock(FDispatchLock);
  FDispatchDone.wait(lock, [this] { return FAcceptThreadCount.load() == 0; });
}

// Adds the item under the child-list lock. The lock is released on both the normal and the
// exception path, and any exception is rethrown to the connection constructor.
void THWServerSocket::AddConnection(THWServerClientCustom *client) {
  TKeepModified keep(this);
  THWItem *item = client;
  LockChildren();
  try {
    AddChild(item);
  } catch (...) {
    UnlockChildren();
    throw;
  }
  UnlockChildren();
}

// fn runs while the child-list lock is held. It must not wait for the GUI thread or for anything
// that needs this lock, which is why callers here only collect data inside fn and act after it
// returns.
void THWServerSocket::ForEachConnection(const std::function<void(THWServerClientCustom *)> &fn) {
  std::lock_guard<TItemList> guard(Children());
  for (THWItem *child : Children().Items())
    if (auto *c = dynamic_cast<THWServerClientCustom *>(child))
      fn(c);
}

// The returned pointers are a snapshot. They stay usable only while no removal runs, because
// RemoveConnection frees items.
std::vector<THWServerClientCustom *> THWServerSocket::Connections() {
  std::vector<THWServerClientCustom *> list;
  ForEachConnection([&](THWServerClientCustom *c) { list.push_back(c); });
  return list;
}

// Removes one connection: its thread is ended first, with no lock of the
// server held, so a thread waiting for the server's child list cannot hold
// the removal up; the item is then freed under the lock, after every walk
// that holds it. Removals run one at a time, and one that finds the item no
// longer listed touches nothing of it.
static void RemoveConnection(THWServerSocket *server, THWServerClientCustom *c) {
  // One static mutex serves every server, so removals never overlap anywhere in the process.
  static std::mutex removing;
  std::lock_guard<std::mutex> g(removing);
  if (server->IndexOfChild(c) < 0)
    return;
  // Marks the connection forced and shuts its socket down, so a poll or read blocked in its thread
  // returns and KillThread can finish.
  c->SetForceDisconnectField(true);
  c->ShutdownSocket();
  c->TVDevice::Stop();
  c->KillThread();
  // A batch left open ends here: its tags' notices wait for the GUI thread,
  // which may itself wait for the server's lock.
  c->ReleaseDevices();
  TKeepModified keep(server);
  server->DeleteChild(c);
}

// Each round picks the first connection not yet in failed, notifies the listeners and removes it.
// A connection whose removal left it listed goes into failed, so the loop ends even when a removal
// keeps failing.
void THWServerSocket::DeleteConnections() {
  // One connection at a time, each picked under the lock: a list copied
  // before could hold items another removal has freed since.
  std::vector<THWServerClientCustom *> failed;
  while (true) {
    THWServerClientCustom *next = nullptr;
    ForEachConnection([&](THWServerClientCustom *c) {
      if (!next && std::find(failed.begin(), failed.end(), c) == failed.end())
        next = c;
    });
    if (!next)
      break;
    try {
      NotifyListeners(reinterpret_cast<WPARAM>(next), WM_CLIENT_DISCONNECTED, 0);
      RemoveConnection(this, next);
    } catch (const std::exception &e) {
      WriteLog("THWServerSocket.DeleteConnections " + std::string(e.what()));
    }
    if (IndexOfChild(next) >= 0)
      failed.push_back(next); // it stays: not asked again
  }
}

bool THWServerSocket::listen() {
  int fd = FListenSocket.load();
  if (fd < 0) {
    const std::string host = IP_Addres();
    const int port = Port();
    const uint32_t addr = ResolveHostIPv4(host);
    // An address that does not resolve, or no port, binds nothing: falling
    // back to every interface would open the server where nobody asked.
    if (port <= 0 || port > 65535 || (addr == 0 && host != "0.0.0.0")) {
      SetStatusStr(port <= 0 ? "Port не задано" : "Адреса " + host + " не знайдена");
      SetStatus(-1);
      return false;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
      return false;
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still in
    // TIME_WAIT, for example right after a restart.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      ::close(fd);
      return false;
    }
    // Non-blocking, so the accept4 that follows a ready poll cannot hang if the pending connection
    // has gone away.
    SetBlocking(fd, false);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
      const int err = errno;
      CountError();
      SetStatusStr(ErrnoText(err));
      SetStatus(err);
      ::close(fd);
      WriteLog("THWServerSocket.listen, bind, " + ErrnoText(err));
      return false;
    }
    // The bound socket is kept, so later passes skip the bind and only call listen again on the
    // same descriptor.
    FListenSocket.store(fd);
  }
  // A failed listen is reported in the status and the log, but the pass still goes on to poll the
  // descriptor.
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    SetStatusStr(ErrnoText(err));
    SetStatus(err);
    WriteLog("THWServerSocket.listen " + ErrnoText(err));
  }
  return true;
}

// Repeats a scan until it finds no dead connection. A connection stays alive while its socket is
// open, it is not forced and it is not idle; a changed request count moves its idle base to now.
// Example: with TimeOut 15000 and an idle base at tick 1000, a connection with no new request is
// idle from tick 16001.
void THWServerSocket::checkDeadClients() {
  try {
    while (true) {
      const int64_t now = GetTickMs();
      // The scan holds the lock; the notice, the pause and the removal come
      // after it. The item stays valid: this thread is the only remover
      // while the server runs.
      THWServerClientCustom *dead = nullptr;
      ForEachConnection([&](THWServerClientCustom *c) {
        if (dead)
          return;
        const bool idle = c->TimedOut(now);
        if (c->SocketOpen() && !c->ForceDisconnect() && !idle) {
          if (c->RequestCount() != c->SeenRequests())
            c->SetIdleBase(now);
          c->SetSeenRequests(c->RequestCount());
          return;
        }
        if (idle && !c->ForceDisconnect())
          WriteLog("THWServerSocket.checkDeadClients: таймаут, клиент " + c->GetName() +
                   " больше не отправляет запросы. StatusStr=" + c->StatusStr() +
                   "; UpdateException=" + c->UpdateException());
        // The idle base is pushed 30 s ahead, so this connection does not count as timed out again
        // while its removal is pending.
        c->SetForceDisconnectField(true);
        c->SetIdleBase(now + 30000);
        dead = c;
      });
      if (!dead)
        break;
      try {
        NotifyListeners(reinterpret_cast<WPARAM>(dead), WM_CLIENT_DISCONNECTED, 0);
      } catch (...) {
        WriteLogWithStack("THWServerSocket.checkDeadClients (636) ");
      }
      // The half-second pause lets the connection's thread notice the forced flag before
      // RemoveConnection ends it.
      Pause(500);
      try {
        RemoveConnection(this, dead);
      } catch (...) {
      }
      // One removal per scan, then the list is read again.
      if (!GetActive())
        break;
    }
  } catch (const std::exception &e) {
    WriteLog("THWServerSocket.checkDeadClients (741) " + std::string(e.what()));
  }
}

void THWServerSocket::update() {
  std::string peer;
  try {
    // While the delay lasts each pass pauses one second. TouchLastAccept keeps the error check
    // from reopening the socket before listening has even begun.
    if (FStartDelay.load() > 0) {
      FStartDelay.fetch_sub(1);
      Pause(1000);
      TouchLastAccept();
      TVDevice::update();
      return;
    }
    checkDeadClients();
    // listen() is called on every pass; it binds only when no listen socket is held, for example
    // after CloseListenSocket.
    if (!GetActive() || !listen()) {
      TVDevice::update();
      return;
    }
    pollfd p{FListenSocket.load(), POLLIN, 0};
    // The 50 ms poll bounds how long a pass waits, so dead-client checks and Stop are not delayed
    // by a quiet port.
    if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      const int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
      FAcceptedSocket.store(fd);
      if (fd < 0) {
        const std::string text = ErrnoText(errno);
        SetStatusStr(text);
        WriteLog("THWServerSocket.update (547) AcceptedSocket=INVALID_SOCKET " + text);
        CountError();
      } else {
        peer = GetPeerIP(fd);
        bool refused = false;
        // A peer passes if either its IP text or its resolved host name is in the allowed list.
        if (!IsAllowedClient(peer) && !IsAllowedClient(GetPeerHostName(fd))) {
          PostHookMessage("!!! THWServerSocket: клиента " + peer + " нету в списке разрешенных", 2);
          SetStatusStr(peer + " клиента нету в списке разрешенных");
          refused = true;
        } else if (const int n = GetChildCount(); n > 0 && n >= MaxClientCount()) {
          PostHookMessage("!!! THWServerSocket: слишком много клиентов ", 2);
          SetStatusStr("слишком много клиентов");
          refused = true;
        }
        if (refused) {
          CountError();
          int s = fd;
          ForceCloseSocket(s);
        } else {
          {
            // The count is raised before the thread exists, so a WaitDispatchThreads that starts
            // now already waits for this thread.
            std::lock_guard<std::mutex> g(FDispatchLock);
            FAcceptThreadCount.fetch_add(1);
          }
          try {
            // The dispatch thread owns the socket from here on. If the thread cannot be created,
            // the socket is closed and the count taken back, with a notify so no waiter is left
            // hanging.
            std::thread([this, fd] { Dispatch(fd); }).detach();
          } catch (...) {
            int s = fd;
            ForceCloseSocket(s);
            std::lock_guard<std::mutex> g(FDispatchLock);
            FAcceptThreadCount.fetch_sub(1);
            FDispatchDone.notify_all();
            throw;
          }
          // Waits briefly after each hand-off, so a burst of connects is dispatched at a bounded
          // rate.
          Pause(200);
        }
      }
    }
    const uint32_t errors = ErrorCount();
    // Unsigned arithmetic keeps the difference right even when the counter wraps. Example: with
    // TimeOut 15000, two new errors and the last accept 14600 ms ago, 14600 + 500 > 15000 holds,
    // so the listen socket is closed and bound again next pass.
    if (errors - FErrorMark >= 2) {
      FErrorMark = errors;
      const int64_t now = GetTickMs();
      if (now - FLastAccept.load() + 500 > TimeOut()) {
        TouchLastAccept();
        CloseListenSocket();
      }
    }
  } catch (const std::exception &e) {
    WriteLogWithStack("THWServerSocket.update (490); " + peer + " " + e.what());
  }
  TVDevice::update();
}

// Runs on a detached thread and always ends by decrementing FAcceptThreadCount under
// FDispatchLock, whatever path it takes.
void THWServerSocket::Dispatch(int socket) {
  std::string address;
  std::unique_ptr<TSocketStream> stream;
  try {
    address = GetPeerIP(socket);
    stream = std::make_unique<TSocketStream>(socket, TimeOut());
    TouchLastAccept();
    uint8_t first = 0;
    try {
      // If the first byte cannot be read, first stays 0, which falls into the last branch: the
      // stream is reset and the socket goes with it.
      first = ReadByte(stream.get());
    } catch (const std::exception &e) {
      WriteLog("doConnection clientType:=char(ReadByte(TempStream)); " +
               (address.empty() ? std::string("ra=?") : address) + "; " + e.what());
      CountError();
    }
    try {
      if (first == '!') {
        // The stream is released before the constructor runs, so this function no longer frees it.
        // On success the constructor adds the new item to the server, which then owns it.
        TSocketStream *given = stream.release();
        auto *client = new THWServerClient(this, socket, given);
        (void)client;
      } else if (first == '?') {
        FAcceptCountHTTP.fetch_add(1);
        const uint8_t second = ReadByte(stream.get());
        if (second == '?')
          SendStatusText(stream.get());
        else {
          const std::string text = Format("Хост %s - незрозумілий запит=0x%02x", address,
                                          static_cast<int>(second));
          WriteLog("doConnection (472); " + text);
          NotifyListeners(reinterpret_cast<WPARAM>(text.c_str()), WM_SERVER_TEXT, 0);
          CountError();
        }
        stream.reset();
      } else if (first == 'G' || first == 'P') {
        FAcceptCountHTTP.fetch_add(1);
        CreateHTTPClient(this, stream.release(), static_cast<char>(first), socket);
      } else {
        stream.reset();
      }
      CountAccept();
    } catch (const std::exception &e) {
      CountError();
      stream.reset();
      WriteLogWithStack("doConnection (486); " + address + " " + e.what());
      CountAccept();
    }
  } catch (const std::exception &e) {
    WriteLogWithStack("doConnection (492); " + address + " " + e.what());
  }
  if (!stream && socket >= 0) {
    // The stream closed it, or it went to a connection item.
  }
  std::lock_guard<std::mutex> g(FDispatchLock);
  FAcceptThreadCount.fetch_sub(1);
  FDispatchDone.notify_all();
}

// User data is copied into plain records under the lock. The text lines are then built and written
// outside it, so a slow socket never holds the child list.
void THWServerSocket::SendStatusText(TStream *stream) {
  std::vector<station::TStatusUser> users;
  // The users are read under the lock, the text is written after it.
  ForEachConnection([&](THWServerClientCustom *c) {
    std::shared_ptr<TUserObject> u = c->User();
    if (!u)
      return;
    station::TStatusUser s;
    s.ID = u->GetID();
    s.Name = u->GetName();
    s.FIO = u->FIO();
    s.HelloText = u->HELLO_TEXT();
    s.Areal = u->AREAL();
    s.Host = u->HOST();
    s.IPLocal = u->IP_LOCAL();
    s.IPRemote = u->IP_REMOTE();
    s.Photo = u->PHOTO();
    s.LoginTime = u->LoginTime();
    users.push_back(std::move(s));
  });
  TSystemDevice *sys = System();
  for (const std::string &line : station::StatusTextLines(
           users, sys ? sys->GetStartTime() : 0, sys ? sys->WorkTime() : 0))
    WriteString(stream, line);
  // Flushes only when the stream is a TClntSocketStream; other streams are left to flush
  // themselves.
  if (auto *s = dynamic_cast<TClntSocketStream *>(stream))
    s->Flush();
}

// ===================================================== THWServerClientCustom
THWServerClientCustom::THWServerClientCustom(THWServerSocket *server, int socket,
                                             TSocketStream *stream, THWItemClass cls)
    : TVDevice(socket >= 0 ? Format("%s:%d", GetPeerIP(socket), GetPeerPort(socket)) : "",
               cls ? cls : &StaticClass()),
      FServer(server), FStream(stream) {
  // The descriptor is kept separately from the stream so ShutdownSocket can reach it from another
  // thread.
  FSocket.store(socket);
  if (TSystemDevice *sys = server ? server->System() : nullptr)
    FConnectionTime = sys->GetCurrentTime();
  if (socket >= 0) {
    // The stream reads in blocking mode, so the socket is made blocking whatever it carried over
    // from the non-blocking listening socket.
    SetBlocking(socket, true);
    FRemoteAddres = GetPeerIP(socket);
    FRemotePort = GetPeerPort(socket);
    if (!FStream)
      FStream = std::make_unique<TSocketStream>(socket, server ? server->TimeOut() : 15000);
  }
  // Example: with TimeOut 15000, starting the idle base 10 s ahead gives a new connection 25 s to
  // send its first request before it counts as timed out.
  FIdleBase.store(GetTickMs() + 10000);
}

// Ends the thread before the stream is reset, so the thread never reads a freed stream. The user
// is released under FFieldLock as the last step.
THWServerClientCustom::~THWServerClientCustom() {
  try {
    ShutdownSocket();
    TVDevice::Stop();
    KillThread();
  } catch (...) {
  }
  FStream.reset(); // closes the socket
  FSocket.store(-1);
  std::lock_guard<std::mutex> g(FFieldLock);
  FUser.reset();
}

void THWServerClientCustom::Stop() {
  TVDevice::Stop();
}

bool THWServerClientCustom::HasOwnThread() {
  return true;
}

uint32_t THWServerClientCustom::SendBytesCount() const {
  return FStream ? FStream->BytesWritten() : 0;
}

uint32_t THWServerClientCustom::ReceiveBytesCount() const {
  return FStream ? FStream->BytesRead() : 0;
}

// Uses shutdown and not close: the descriptor stays valid for the stream, while any blocked poll
// or read in the connection's thread returns.
void THWServerClientCustom::ShutdownSocket() {
  const int fd = FSocket.load();
  if (fd >= 0)
    ::shutdown(fd, SHUT_RDWR);
}

// Command 3 is queued only on the change from not forced to forced, so repeated calls tell the
// client once.
void THWServerClientCustom::SetForceDisconnect(bool value) {
  if (value && !FForceDisconnect.load())
    SetPendingCommand(3, "Сервер ініціював відключення додатку");
  FForceDisconnect.store(value);
}

// Only one command is kept: a later call replaces the code and text of one that has not yet been
// sent.
void THWServerClientCustom::SetPendingCommand(uint8_t code, const std::string &text) {
  std::lock_guard<std::mutex> g(FFieldLock);
  FPendingCode = code;
  FPendingText = text;
  FPending = true;
}

// Clears the flag and returns whether a command was waiting. The code and text are filled in
// either way, so callers must go by the result.
bool THWServerClientCustom::TakePendingCommand(uint8_t &code, std::string &text) {
  std::lock_guard<std::mutex> g(FFieldLock);
  const bool was = FPending;
  FPending = false;
  code = FPendingCode;
  text = FPendingText;
  return was;
}

std::shared_ptr<TUserObject> THWServerClientCustom::User() const {
  std::lock_guard<std::mutex> g(FFieldLock);
  return FUser;
}

// The old user is moved out under the lock and released after it, so a TUserObject destructor
// never runs with FFieldLock held.
void THWServerClientCustom::SetUser(std::shared_ptr<TUserObject> user) {
  std::shared_ptr<TUserObject> old;
  {
    std::lock_guard<std::mutex> g(FFieldLock);
    old = std::move(FUser);
    FUser = std::move(user);
  }
}

std::string THWServerClientCustom::UserName() const {
  std::shared_ptr<TUserObject> u = User();
  return u ? u->GetName() : std::string();
}

// A base of 0 turns the check off. A connection is only timed out when no request arrived since
// the count was last seen and more than TimeOut ms have passed since the base.
bool THWServerClientCustom::TimedOut(int64_t now) const {
  const int64_t base = FIdleBase.load();
  const int timeout = FServer ? FServer->TimeOut() : 15000;
  return base != 0 && FRequestCount.load() == FSeenRequests.load() && now - base > timeout;
}

// ================================================================ TDeviceLink
TDeviceLink::TDeviceLink(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {}

// Clones the device's memory and detaches the copy from any owning device. The clone is the link's
// own snapshot and is freed in the destructor.
TDeviceLink::TDeviceLink(TVDevice *device) : TVDevice(device->GetName(), &StaticClass()) {
  FDevice = device;
  SetEnabled(device->Enabled());
  if (TMemory *m = device->Memory()) {
    TMemory *copy = nullptr;
    m->Clone(copy);
    FLinkMemory = copy;
    FLinkMemory->SetOwnerDevice(nullptr);
  }
}

// Closes an open write batch first, so the device's memory is not left inside an update when the
// link goes away.
TDeviceLink::~TDeviceLink() {
  try {
    CloseBracket();
  } catch (...) {
  }
  delete FLinkMemory;
}

// The first call always reports a change, and so does a link copy with bad quality or a quality
// that differs from the device. Otherwise the byte images of both memories are compared in member
// buffers that are reused from call to call.
bool TDeviceLink::HasChanges() {
  const bool first = !FAnswered;
  FAnswered = true;
  TMemory *device = FDevice ? FDevice->Memory() : nullptr;
  if (!FLinkMemory || !device)
    return false;
  if (FLinkMemory->MemQuality() == ScadaEnums::Q_BAD ||
      FLinkMemory->MemQuality() != device->MemQuality() || first)
    return true;
  const int n = FLinkMemory->ByteSize();
  FDeviceBytes.resize(static_cast<size_t>(n));
  FLinkBytes.resize(static_cast<size_t>(n));
  device->ReadData(0, n, FDeviceBytes.data());
  FLinkMemory->ReadData(0, n, FLinkBytes.data());
  return FDeviceBytes != FLinkBytes;
}

// The send count rises on every copy, even when either memory is missing.
void TDeviceLink::CopyFromDevice() {
  if (FDevice && FDevice->Memory() && FLinkMemory)
    FDevice->Memory()->CopyDataTo(FLinkMemory);
  FSendCount.fetch_add(1);
}

void TDeviceLink::CloseBracket() {
  if (FBracketOpen && FDevice && FDevice->Memory()) {
    FBracketOpen = false;
    FDevice->Memory()->EndUpdate();
  }
}

// Has three modes: begin opens an update on the device memory, end closes it and waits, and
// otherwise one record is applied. Nothing happens when the device has no memory.
void TDeviceLink::ApplyWrite(const TMemWriteRecord *record, bool begin, bool end) {
  TMemory *memory = FDevice ? FDevice->Memory() : nullptr;
  if (!memory)
    return;
  if (begin) {
    // A batch left open before closes first: its tags must notify again.
    CloseBracket();
    memory->BeginUpdate();
    FBracketOpen = true;
    return;
  }
  if (end) {
    if (!FBracketOpen)
      return;
    CloseBracket();
    // Example: with UpdateTime 250, the connection's thread waits up to 250 ms for the device's
    // next update pulse; with 30000 it waits at most 10000. The wait blocks the connection's
    // thread.
    const uint32_t wait = std::min<uint32_t>(FDevice->UpdateTime(), 10000);
    if (wait > 0)
      FDevice->UpdatePulseEvent().Wait(static_cast<int>(wait));
    FReceiveCount.fetch_add(1);
    return;
  }
  if (!record)
    return;
  // Virtual devices take the masked write straight into their memory. Other devices get the
  // encoded record in their write buffer, and a record that is not stored is counted as an error.
  if (dynamic_cast<THWVirtualDevice *>(FDevice)) {
    station::ApplyMaskedWrite(*memory, *record);
  } else if (TWriteBuffer *buffer = memory->WriteBuffer()) {
    uint8_t bytes[TMemWriteRecord::Size];
    record->Encode(bytes);
    if (buffer->Put(bytes) != wpStored) {
      FErrorCount.fetch_add(1);
      WriteLog(Format("TDeviceLink.ApplyWrite %s: запис за адресою %d втрачено", GetName(),
                      record->Address));
    }
  }
  // Counted whenever a record reached this point, including when the device had no write buffer.
  FReceiveCount.fetch_add(1);
}

// ============================================================ THWServerClient
THWServerClient::THWServerClient(const std::string &name, THWItemClass cls)
    : THWServerClientCustom(nullptr, -1, nullptr, cls ? cls : &StaticClass()) {
  (void)name;
}

// Notifies the listeners first, then builds the link tree, registers with the server, initialises
// and activates. Any exception is logged and leaves the item in whatever state it reached.
THWServerClient::THWServerClient(THWServerSocket *server, int socket, TSocketStream *stream)
    : THWServerClientCustom(server, socket, stream, &StaticClass()) {
  try {
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_CLIENT_CONNECTED, 0);
    THWItem *folder = new THWItem("Пристрої");
    AddChild(folder);
    if (TSystemDevice *sys = server->System())
      BuildDeviceLinks(sys->GetHardwareRoot(), folder, 0);
    server->AddConnection(this);
    Init();
    const std::string name = GetName(); // the thread may rename it from now on
    SetActive(true);
    WriteLog("++ " + name + " - Подключен к конфигурации");
  } catch (const std::exception &e) {
    WriteLogWithStack("THWServercLIENT.create 1012 " + std::string(e.what()));
  }
}

// The thread ends before the batches close, so no request can open a new batch while they are
// being closed.
THWServerClient::~THWServerClient() {
  try {
    ShutdownSocket();
    TVDevice::Stop();
    KillThread();
    CloseBrackets();
  } catch (...) {
  }
}

int THWServerClient::GetImageIndex() {
  return 8;
}

// Client and server socket items are skipped together with everything under them. Other non-device
// items get no link, but their children are attached to the current parent. The walk stops past
// station::MaxTreeDepth.
void THWServerClient::BuildDeviceLinks(THWItem *device, THWItem *parent, int depth) {
  if (!device || depth > station::MaxTreeDepth)
    return;
  for (int i = 0; i < device->GetChildCount(); ++i) {
    THWItem *child = device->GetChild(i);
    if (!child)
      continue;
    const std::string cls = child->ClassName();
    if (cls == "THWClientSocket" || cls == "THWServerSocket")
      continue;
    THWItem *next = parent;
    if (auto *dev = dynamic_cast<TVDevice *>(child)) {
      THWItem *link = new TDeviceLink(dev);
      link->SetID(dev->GetID());
      // The link is added directly to the child list and parented, without the item-level
      // AddChild.
      parent->Children().Add(link);
      SetItemParent(link, parent);
      next = link;
    }
    BuildDeviceLinks(child, next, depth + 1);
  }
}

void THWServerClient::SetChat(int32_t abonent, const std::string &text) {
  std::lock_guard<std::mutex> g(FFieldLock);
  FChatAbonent = abonent;
  FChatMessage = text;
}

int32_t THWServerClient::chatAbonent() const {
  std::lock_guard<std::mutex> g(FFieldLock);
  return FChatAbonent;
}

std::string THWServerClient::chatMessage() const {
  std::lock_guard<std::mutex> g(FFieldLock);
  return FChatMessage;
}

// The reply carries the system's time and file age, plus the pending command if one was waiting.
void THWServerClient::WritePollReply(TStream *s) {
  station::TPollReply reply;
  if (TSystemDevice *sys = FServer ? FServer->System() : nullptr) {
    reply.Time = sys->GetCurrentTime();
    reply.Age = sys->FileAge();
  }
  uint8_t code = 0;
  std::string text;
  if (TakePendingCommand(code, text)) {
    reply.Command = code;
    reply.Text = text;
  }
  station::WritePollReply(s, reply);
  // Once command 3 has been sent the connection marks itself forced, and the next pass of update
  // begins its disconnect.
  if (reply.Command == 3)
    SetForceDisconnect(true);
}

// For each child it writes the name, ID and class name, a flag for memory, the memory image if
// there is one, and then the child's subtree. A child that is not a link is written with an empty
// name, ID 0, class "TVDevice" and no children. Trees deeper than station::MaxTreeDepth throw.
void THWServerClient::WriteDeviceTree(TStream *s, THWItem *item, int depth) {
  if (depth > station::MaxTreeDepth)
    throw EScadaError("WriteDeviceTree: too deep");
  const int count = item ? item->GetChildCount() : 0;
  WriteInteger(s, count);
  for (int i = 0; i < count; ++i) {
    auto *link = dynamic_cast<TDeviceLink *>(item->GetChild(i));
    TVDevice *device = link ? link->Device() : nullptr;
    WriteString(s, link ? link->GetName() : std::string());
    WriteInteger(s, link ? link->GetID() : 0);
    WriteString(s, device ? device->ClassName() : std::string("TVDevice"));
    TMemory *memory = device ? device->Memory() : nullptr;
    WriteBoolean(s, memory != nullptr);
    if (memory)
      memory->SaveToStream(s);
    WriteDeviceTree(s, link, depth + 1);
  }
}

// With id -1, every link is written in depth-first order and the result is false. Otherwise it
// stops at the first link with that id and returns true; an id that matches nothing writes
// nothing.
static bool WriteChangesOf(TStream *s, THWItem *item, int32_t id) {
  for (int i = 0; i < (item ? item->GetChildCount() : 0); ++i) {
    auto *link = dynamic_cast<TDeviceLink *>(item->GetChild(i));
    if (!link)
      continue;
    if (id == -1 || link->GetID() == id) {
      WriteInteger(s, link->GetID());
      link->BeforeUpdate();
      // Changes are copied from the device and then sent from the link copy, and the change marks
      // are reset, so the next call reports only what changed since.
      if (link->HasChanges()) {
        link->CopyFromDevice();
        WriteByte(s, 1);
        link->LinkMemory()->SendChanges(s);
        link->LinkMemory()->ResetChanges();
      } else
        WriteByte(s, 0);
      TVDevice *d = link->Device();
      WriteInteger(s, d ? static_cast<int32_t>(d->SendCount()) : 0);
      WriteInteger(s, d ? static_cast<int32_t>(d->ReceiveCount()) : 0);
      WriteInteger(s, d ? static_cast<int32_t>(d->ErrorCount()) : 0);
      WriteInteger(s, d ? d->Status() : 0);
      if (id != -1)
        return true;
    }
    if (WriteChangesOf(s, link, id) && id != -1)
      return true;
  }
  return false;
}

bool THWServerClient::WriteDeviceChanges(TStream *s, THWItem *item, int32_t id) {
  return WriteChangesOf(s, item, id);
}

// Matches only links whose device has a memory, so a matching ID on a device without memory is
// passed over and the search goes on.
TDeviceLink *THWServerClient::FindLink(THWItem *item, int32_t id) {
  for (int i = 0; i < (item ? item->GetChildCount() : 0); ++i) {
    auto *link = dynamic_cast<TDeviceLink *>(item->GetChild(i));
    if (!link)
      continue;
    if (link->GetID() == id && link->Device() && link->Device()->Memory())
      return link;
    if (TDeviceLink *found = FindLink(link, id))
      return found;
  }
  return nullptr;
}

void THWServerClient::CloseBrackets() {
  for (TDeviceLink *link : FOpenBrackets)
    link->CloseBracket();
  FOpenBrackets.clear();
}

// FReply is cleared and reused on every call. The deflater is made on first use and kept for the
// connection's life.
void THWServerClient::SendChanges(TStream *s, int32_t id) {
  FReply.Clear();
  WriteDeviceChanges(&FReply, DevicesFolder(), id);
  if (!FDeflater)
    FDeflater = std::make_unique<station::TReplyDeflater>();
  FDeflater->Send(s, FReply.Bytes());
}

bool THWServerClient::HasRight(int32_t mask) const {
  std::shared_ptr<TUserObject> user = User();
  return user && user->HasRight(mask, true);
}

// Without a users database the only request allowed is the plain write mask; every other mask is
// refused. With a database, the logged-in user's rights decide.
bool THWServerClient::Refuse(uint8_t code, int32_t mask) {
  const bool writes = mask == (UR_TASKS | UR_SETTINGS);
  bool allowed;
  if (!FServer->UsersDataBase())
    allowed = writes;
  else
    allowed = HasRight(mask);
  if (!allowed)
    WriteLog(Format("%s: запит %d без права відхилено", GetName(), static_cast<int>(code)));
  return !allowed;
}

// Overwrites the chat slot of every THWServerClient with abonent 1 and the name, replacing any
// message not yet collected.
void THWServerClient::SendUserListNotice(const std::string &userName) {
  FServer->ForEachConnection([&](THWServerClientCustom *c) {
    if (auto *sc = dynamic_cast<THWServerClient *>(c))
      sc->SetChat(1, userName);
  });
}

// The trees are serialised on the GUI thread into memory, and the bytes are then sent from this
// thread. The time-out is raised by the given factor; example: TimeOut 15000 with factor 20 allows
// 300000 ms.
void THWServerClient::SendRootRecords(const std::vector<THWItem *(*)(TSystemDevice *)> &roots,
                                      int timeoutFactor) {
  std::string bytes;
  TSystemDevice *sys = FServer->System();
  // The live trees are written on the GUI thread, where they change.
  SyncCallMethod([&] {
    TMemoryStream ms;
    for (auto get : roots)
      if (THWItem *root = sys ? get(sys) : nullptr)
        root->SaveToStream(&ms);
    bytes = ms.Bytes();
  });
  TTimeoutScope scope(Stream(), FServer->TimeOut() * timeoutFactor);
  {
    // The inner block ends zs before scope restores the time-out, so whatever zs writes when it
    // ends still runs under the raised time-out.
    TServerClientStream zs(Stream(), false);
    zs.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

// Reads one item record, limited to user classes, then the login time and the password. Without a
// database the received user is taken as sent. With one, the name is looked up and the password
// checked on the GUI thread, the stored user is cloned, and PROG and HOST are taken from the
// record.
void THWServerClient::Login(TStream *s) {
  std::unique_ptr<THWItem> record;
  {
    TLoadClassFilter filter({"TUserObject", "TUserAppObject"});
    TRecordSource source(s);
    record.reset(THWItem::Load(&source, nullptr));
  }
  const double loginTime = ReadDouble(s);
  std::string password = ReadString(s);
  auto *received = dynamic_cast<TUserObject *>(record.get());
  const std::string oldName = UserName();
  THWUsersDataBaser *db = FServer->UsersDataBase();
  std::shared_ptr<TUserObject> user;
  if (received && !db) {
    // Ownership moves from the unique_ptr to the shared_ptr, so the record is freed exactly once.
    record.release();
    user.reset(received);
  } else if (received) {
    const std::string name = received->GetName();
    const std::string prog = received->PROG(), host = received->HOST();
    SyncCallMethod([&] {
      TUserObject *known = db->FindUserByName(name);
      bool ok = false;
      // An empty password or an unknown name refuses the login without calling CheckPassword.
      if (known && !password.empty()) {
        try {
          ok = known->CheckPassword(password, false);
        } catch (const std::exception &) {
          ok = false; // a password that breaks the rules of the rights
        }
      }
      if (!ok)
        return;
      // A copy is made through save and load, so the connection's user is separate from the one in
      // the database tree.
      TMemoryStream copy;
      known->SaveToStream(&copy);
      copy.SetPosition(0);
      THWItem *item = THWItem::Load(&copy, nullptr);
      user.reset(dynamic_cast<TUserObject *>(item));
      if (!user) {
        delete item;
        return;
      }
      user->SetPROG(prog);
      user->SetHOST(host);
      user->MergeAppRights();
    });
    if (!user)
      WriteLog("Вхід користувача " + name + " з " + RemoteAddres() + " відхилено");
  }
  std::fill(password.begin(), password.end(), '\0');
  if (!oldName.empty() && user && oldName != user->GetName()) {
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_CLIENT_LOGOUT, 0);
    WriteLog(Format("-- Пользователь %s, хост %s", oldName, RemoteAddres()));
  }
  // A record that is not a user changes nothing. A refused user record still reaches
  // SetUser(nullptr), so the connection loses any user it had.
  if (!user && !received)
    return;
  if (user) {
    user->SetIP_REMOTE(RemoteAddres());
    user->SetLoginTime(loginTime);
  }
  SetUser(user);
  if (!user)
    return;
  const std::string name = user->GetName();
  if (db) {
    // The other connections are changed under the server's lock; the users
    // taken off are kept by reference for the events and the messages,
    // which wait for the GUI thread and so come after the lock.
    std::vector<std::pair<std::shared_ptr<TUserObject>, std::string>> takenOff;
    // Without multi-login rights, every other unforced connection with the same name gets command
    // 3 and loses its user. The events for them are logged after the lock is released.
    if (!user->HasRight(UR_MULTI_LOGIN, false)) {
      const std::string text =
          Format("Сервер ініціював відключення додатку. \r\rНа комп'ютері %s був "
                 "зареєстрований користувач '%s' \r\rПолітика безпеки не дозволяє "
                 "реєструватися \rодному і тому ж користувачеві більше одного разу.",
                 RemoteAddres(), name);
      FServer->ForEachConnection([&](THWServerClientCustom *c) {
        std::shared_ptr<TUserObject> other = c->User();
        if (c == this || !other || other->GetName() != name || c->ForceDisconnect())
          return;
        c->SetPendingCommand(3, text);
        takenOff.emplace_back(std::move(other), c->RemoteAddres());
        c->SetUser(nullptr);
      });
    }
    SyncCallMethod([&] {
      for (const auto &[other, address] : takenOff) {
        db->LogUserEvent(other.get(), 6);
        PostHookMessage(Format("-- Пользователь %s, хост %s", other->GetName(), address), 1);
      }
      db->LogUserEvent(user.get(), 9);
    });
  }
  SendUserListNotice(name);
  if (name != oldName) {
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_CLIENT_LOGIN, 0);
    WriteLog(Format("++ Пользователь %s, хост %s", name, RemoteAddres()));
  }
}

void THWServerClient::Logout() {
  NotifyListeners(reinterpret_cast<WPARAM>(this), WM_CLIENT_LOGOUT, 0);
  const std::string name = UserName();
  SendUserListNotice(name);
  if (!name.empty())
    WriteLog(Format("-- Пользователь %s, хост %s", name, RemoteAddres()));
  SetUser(nullptr);
}

// Resetting the flag first makes the SetForceDisconnect below queue command 3 again, replacing any
// other pending command. Open batches are closed before the listeners hear of the disconnect.
void THWServerClient::DisconnectSequence(bool timedOut) {
  if (timedOut)
    PostHookMessage("HWServerSock (1149) таймаут запросов от клиента " + RemoteAddres(), 2);
  FForceDisconnect.store(false);
  CloseBrackets();
  TKeepModified keep(FServer);
  try {
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_CLIENT_DISCONNECTED, 0);
  } catch (...) {
  }
  SetForceDisconnect(true);
  TVDevice::Stop(); // the thread ends after this pass
}

// Handles one request. Every request that carries fields reads them before any rights check, so
// the stream stays in step even when the request is refused.
void THWServerClient::HandleRequest(uint8_t code) {
  using namespace station;
  TSocketStream *s = Stream();
  const int timeout = FServer->TimeOut();
  switch (code) {
  case rqPoll:
    WritePollReply(s);
    break;
  // The reply is compressed and sent under ten times the time-out. After it, the idle base moves
  // 15 s ahead to cover the client's slow start.
  case rqHello: {
    const std::string name = ReadString(s);
    if (!name.empty())
      // Names are read by windows: the rename happens where they run.
      SyncCallMethod([this, &name] {
        TKeepModified keep(FServer);
        SetName(name);
      });
    TSystemDevice *sys = FServer->System();
    TTimeoutScope scope(s, timeout * 10);
    {
      TServerClientStream zs(s, false);
      WriteDeviceTree(&zs, DevicesFolder());
      WriteDouble(&zs, false, sys ? sys->ArchivatePeriod() : 0);
      WriteDouble(&zs, false, sys ? static_cast<double>(sys->ArchivateTrashHold()) : 0);
      WriteDouble(&zs, false, sys ? sys->ArchivatePeriod2() : 0);
      WriteDouble(&zs, false, sys ? sys->ArchivateTrashHoldRate() : 0);
      WriteInteger(&zs, sys ? sys->ProjectID() : 0);
      WriteInteger(&zs, 0);
    }
    SetIdleBase(GetTickMs() + 15000);
    break;
  }
  case rqChanges:
    SendChanges(s, ReadInteger(s));
    break;
  case rqAllChanges:
    SendChanges(s, -1);
    break;
  case rqKeepAlive:
    break;
  case rqTags:
    SendRootRecords({[](TSystemDevice *sys) { return sys->GetTagsRoot(); },
                     [](TSystemDevice *sys) { return sys->GetAccocLabRoot(); }},
                    20);
    SetIdleBase(GetTickMs() + 15000);
    break;
  case rqMoreRoots:
    SendRootRecords({[](TSystemDevice *sys) { return sys->GetManualCtrlRoot(); },
                     [](TSystemDevice *sys) { return sys->GetReceptsRoot(); },
                     [](TSystemDevice *sys) { return sys->GetTrandsRoot(); }},
                    10);
    break;
  case rqBeginWrite:
  case rqEndWrite: {
    const int32_t id = ReadInteger(s);
    // The device ID is read first, so a refused request leaves nothing unread on the stream.
    if (Refuse(code, UR_TASKS | UR_SETTINGS))
      break;
    if (TDeviceLink *link = FindLink(DevicesFolder(), id)) {
      link->ApplyWrite(nullptr, code == rqBeginWrite, code == rqEndWrite);
      // FOpenBrackets lists the links with an open batch, so CloseBrackets can end them on
      // disconnect. A begin for a link already listed is not listed twice.
      auto it = std::find(FOpenBrackets.begin(), FOpenBrackets.end(), link);
      if (code == rqBeginWrite && it == FOpenBrackets.end())
        FOpenBrackets.push_back(link);
      else if (code == rqEndWrite && it != FOpenBrackets.end())
        FOpenBrackets.erase(it);
    }
    break;
  }
  case rqWrite: {
    int32_t id = 0;
    const TMemWriteRecord r = ReadWriteRequest(s, id);
    if (Refuse(code, UR_TASKS | UR_SETTINGS))
      break;
    if (TDeviceLink *link = FindLink(DevicesFolder(), id))
      link->ApplyWrite(&r, false, false);
    break;
  }
  case rqLogin:
    Login(s);
    break;
  case rqLogout:
    Logout();
    break;
  case rqChat: {
    // Target -1 appends the text to every client. Any other target delivers it to the first client
    // with that ID; for a target of 0 or more the search stops there. A client with unread text
    // gets the new text after a CRLF. A first message sent back to the sender is prefixed with
    // "ехо:".
    const int32_t target = ReadInteger(s);
    const std::string text = ReadString(s);
    bool delivered = false;
    FServer->ForEachConnection([&](THWServerClientCustom *c) {
      auto *sc = dynamic_cast<THWServerClient *>(c);
      if (delivered || !sc || (target != -1 && sc->GetID() != target))
        return;
      const std::string old = sc->chatMessage();
      std::string next;
      if (old.empty())
        next = sc == this ? Format("ехо: %s", text) : text;
      else
        next = old + "\r\n" + text;
      sc->SetChat(GetID(), next);
      delivered = target >= 0; // one target: the first match only
    });
    break;
  }
  case rqPushPeriod:
    // Negative periods become 0. Example: period 1000 received at tick 50000 puts the first push
    // at 51000. A FNextPush of 0 means "no pushes", so a computed 0 is moved to 1.
    FPushPeriod = std::max(0, ReadInteger(s));
    FNextPush = GetTickMs() + FPushPeriod;
    if (FNextPush == 0)
      FNextPush = 1;
    break;
  case rqDisconnectAll:
    if (Refuse(code, UR_USERS_ADMIN))
      break;
    WriteLog("Команда от " + GetName() + " Отключить всех пользователей");
    try {
      std::shared_ptr<TUserObject> user = User();
      const std::string text =
          Format("Сервер ініціював відключення додатку\r\rКоманда надійшла з хоста %s \rвід "
                 "користувача %s",
                 RemoteAddres(), user ? user->FIO() : std::string());
      // Every connection, this one included, gets command 2. This connection is marked forced
      // whether or not the loop throws.
      FServer->ForEachConnection([&](THWServerClientCustom *c) { c->SetPendingCommand(2, text); });
    } catch (...) {
      SetForceDisconnectField(true);
      throw;
    }
    SetForceDisconnectField(true);
    break;
  case rqRestartConfig:
    if (Refuse(code, UR_CONFIG_EDIT))
      break;
    WriteLog("Команда от " + GetName() + " Рестарт конфигурации");
    // Posts the restart to every form, then marks this connection forced and queues command 3 for
    // it.
    PostToAllForms(reinterpret_cast<WPARAM>(FServer), WM_RESTART_CONFIG, 0);
    SetForceDisconnect(true);
    break;
  case rqLeave:
    WriteLog("-- " + GetName() + " - Отключение от конфигурации");
    SetForceDisconnectField(true);
    break;
  case rqBackupUsers:
    if (Refuse(code, UR_USERS_ADMIN))
      break;
    if (THWUsersDataBaser *db = FServer->UsersDataBase()) {
      SyncCallMethod([db] { db->StartBackup(true); });
      WriteLog("Команда от " + GetName() + " Запустить процесс бэкапа базы пользователей");
    }
    break;
  case rqCloseConfig:
    if (Refuse(code, UR_CONFIG_EDIT))
      break;
    WriteLog("Команда от " + GetName() + " Закрыть конфигурацию");
    PostToAllForms(reinterpret_cast<WPARAM>(FServer), WM_CLOSE_CONFIG, 0);
    break;
  case rqReloadUsers:
    if (Refuse(code, UR_USERS_ADMIN))
      break;
    if (THWUsersDataBaser *db = FServer->UsersDataBase()) {
      // The users tree is rebuilt where windows read it.
      SyncCallMethod([db] {
        db->Disconnect();
        db->Connect();
        db->LoadUsers();
        db->Disconnect();
      });
      WriteLog("Команда от " + GetName() + " перечитать базу пользователей");
    }
    break;
  case rqConnectionList: {
    std::vector<TConnectionEntry> list;
    FServer->ForEachConnection([&](THWServerClientCustom *c) {
      list.push_back({c->GetID(), c->UserName(), c->RemoteAddres()});
    });
    WriteConnectionList(s, list);
    break;
  }
  default:
    // Its fields are unknown, so the stream is out of step from here on.
    WriteLog(GetName() + " ?Rq= " + std::to_string(code));
    SetForceDisconnectField(true);
    break;
  }
}

// Each pass does the idle bookkeeping first, then the disconnect if one is due. Otherwise it waits
// up to TimeOut for one request byte, or turns a due push into rqAllChanges, handles it, flushes
// and counts it.
void THWServerClient::update() {
  if (!GetActive() || !FServer) {
    TVDevice::update();
    return;
  }
  if (!SocketOpen()) {
    TVDevice::update();
    return;
  }
  const int64_t now = GetTickMs();
  const bool timedOut = TimedOut(now);
  // A new request, or an idle base of 0, resets the idle base to now. That keeps TimedOut and the
  // listener's dead-client scan in agreement.
  if (!timedOut && (RequestCount() != SeenRequests() || IdleBase() == 0)) {
    SetSeenRequests(RequestCount());
    SetIdleBase(now);
  }
  if (timedOut || ForceDisconnect()) {
    DisconnectSequence(timedOut);
    return;
  }
  bool push = false;
  if (FNextPush != 0 && now >= FNextPush) {
    push = true;
    FNextPush = now + FPushPeriod;
  }
  int code = -1;
  // A connection with pushes answers at the end of every wait: it is not
  // idle while its passes run, so the listener's idle check may not end it
  // in the moment between a full wait and the push.
  if (FNextPush != 0)
    SetIdleBase(now + FServer->TimeOut());
  try {
    pollfd p{FSocket.load(), POLLIN, 0};
    const int r = ::poll(&p, 1, FServer->TimeOut());
    // Error and invalid-descriptor events end the connection without reading. A readable socket
    // gives exactly one request code per pass.
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
      WriteLog("HWServerSock (1204) " + ErrnoText(ECONNRESET));
      SetForceDisconnectField(true);
    } else if (r > 0) {
      code = ReadByte(Stream());
    } else {
      // A push that fell due during the wait goes now: checked only at the
      // pass's start, the first push after a request 26 would come after
      // the idle check had already ended the connection.
      const int64_t after = GetTickMs();
      if (!push && FNextPush != 0 && after >= FNextPush) {
        push = true;
        FNextPush = after + FPushPeriod;
      }
      if (push)
        code = station::rqAllChanges;
    }
    if (code >= 0) {
      try {
        HandleRequest(static_cast<uint8_t>(code));
      } catch (const EStreamError &e) {
        WriteLogWithStack("THWServerClient.update (1498); " + std::string(e.what()));
        SetForceDisconnectField(true);
      } catch (const ESocketError &e) {
        WriteLogWithStack("THWServerClient.update (1498); " + std::string(e.what()));
        SetForceDisconnectField(true);
      } catch (const std::exception &e) {
        WriteLogWithStack("THWServerClient.update (1498); " + std::string(e.what()));
      }
      // The reply is flushed and the request counted even after a handler error, so the idle
      // checks still see activity.
      Stream()->Flush();
      FRequestCount.fetch_add(1);
    }
  } catch (const std::exception &e) {
    if (SocketOpen() && GetActive())
      WriteLog("THWServerClient.update (1511); " + std::string(e.what()));
    SetForceDisconnectField(true);
  }
  // When the pass ended forced, the logged-in user's event is written on the GUI thread, and every
  // client's chat slot is told the name.
  if (ForceDisconnect()) {
    try {
      std::shared_ptr<TUserObject> user = User();
      if (THWUsersDataBaser *db = FServer->UsersDataBase(); db && user) {
        SyncCallMethod([db, user] { db->LogUserEvent(user.get(), 18); });
        WriteLog(Format("-- Пользователь %s, хост %s", user->GetName(), RemoteAddres()));
      }
      SendUserListNotice(user ? user->GetName() : std::string());
    } catch (const std::exception &e) {
      WriteLog("THWServerClient.update (1538); " + std::string(e.what()));
    }
  }
  TVDevice::update();
}

// Registers the server class and the connection class with the class registry.
void RegisterStationServerClasses() {
  RegisterHWClass(&THWServerSocket::StaticClass());
  RegisterHWClass(&THWServerClient::StaticClass());
}
