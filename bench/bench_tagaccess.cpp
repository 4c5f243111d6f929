// Web and Modbus access to tags: requests per second of the Modbus TCP
// server with 4 libmodbus clients reading 10 holding registers in a loop,
// against a libmodbus server (select loop, modbus_receive/modbus_reply on a
// mapping of the same size) in alternating rounds; the CPU share of the
// process while the server and one connection sit idle, and of those two
// threads apart (their scheduler run times); and status.xml
// requests per second on one keep-alive connection with 100 registered
// tags. Prints "name: value" lines.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "modbus/HWMBServer.h"
#include "station/HWServerSock.h"
#include "tags/HWTags.h"

#include <modbus.h>

#include <QApplication>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Print;
using bench::Seconds;

// Both servers are measured with this many client threads, and each of the two rounds runs each
// server for kRoundSeconds.
constexpr int kClients = 4;
constexpr double kRoundSeconds = 2.5; // two rounds each: 5 s per server

// Gets a free loopback port. The zeroed address asks for port 0, so the system picks a port;
// getsockname reads that port back, and the socket is closed before the number is returned for a
// server to listen on.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Requests answered by clients libmodbus clients in seconds.
double ClientRate(int port, int clients, double seconds) {
  // Each client counts in a local variable and adds its total once at the end, so the atomic sees
  // one add per thread, not one per request.
  std::atomic<long> total{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      // Each thread owns its own context. Connecting is retried up to 100 times at 10 ms, about a
      // second, so the threads wait for a server that is still starting.
      modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
      for (int i = 0; i < 100 && modbus_connect(ctx) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      uint16_t regs[10];
      long n = 0;
      // Only reads that return all 10 registers are counted; a failed read just loops again until
      // stop is set.
      while (!stop.load())
        if (modbus_read_registers(ctx, 0, 10, regs) == 10)
          ++n;
      total.fetch_add(n);
      modbus_close(ctx);
      modbus_free(ctx);
    });
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (auto &t : threads)
    t.join();
  // The divisor is taken after the joins, so it includes the time the threads need to finish their
  // last request and close.
  return static_cast<double>(total.load()) / Seconds(Clock::now() - start);
}

// The reference: one libmodbus server thread over every connection.
struct TReferenceServer {
  // Port is declared first, so it is initialised before the context is created on it. The mapping
  // has 120 holding registers and no bits or input registers, and the listen backlog is 16.
  TReferenceServer() : Port(FreePort()) {
    Ctx = modbus_new_tcp("127.0.0.1", Port);
    Map = modbus_mapping_new(0, 0, 120, 0);
    Listen = modbus_tcp_listen(Ctx, 16);
    Thread = std::thread([this] { Loop(); });
  }
  // Stop is set before the join because Loop checks it only between select calls, which are at
  // most 50 ms apart.
  ~TReferenceServer() {
    Stop.store(true);
    Thread.join();
    ::close(Listen);
    modbus_mapping_free(Map);
    modbus_free(Ctx);
  }
  void Loop() {
    // all holds the listening socket and every accepted connection. select gets a copy because it
    // overwrites its set with the ready descriptors.
    fd_set all;
    FD_ZERO(&all);
    FD_SET(Listen, &all);
    int maxFd = Listen;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!Stop.load()) {
      fd_set ready = all;
      // The 50 ms timeout limits how long Stop goes unseen when no request arrives.
      timeval tv{0, 50000};
      if (select(maxFd + 1, &ready, nullptr, nullptr, &tv) <= 0)
        continue;
      for (int fd = 0; fd <= maxFd; ++fd) {
        if (!FD_ISSET(fd, &ready))
          continue;
        if (fd == Listen) {
          const int s = ::accept(Listen, nullptr, nullptr);
          if (s >= 0) {
            FD_SET(s, &all);
            maxFd = std::max(maxFd, s);
          }
          continue;
        }
        // One context serves every connection by switching its socket before each receive. A
        // positive rc is answered from Map, -1 closes the connection and removes it from the set,
        // and any other result leaves it open.
        modbus_set_socket(Ctx, fd);
        const int rc = modbus_receive(Ctx, query);
        if (rc > 0)
          modbus_reply(Ctx, query, rc, Map);
        else if (rc == -1) {
          ::close(fd);
          FD_CLR(fd, &all);
        }
      }
    }
    // Connections still open at stop are closed here; the destructor closes the listening socket.
    for (int fd = 0; fd <= maxFd; ++fd)
      if (fd != Listen && FD_ISSET(fd, &all))
        ::close(fd);
  }
  int Port;
  modbus_t *Ctx;
  modbus_mapping_t *Map;
  int Listen;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// The run time of one thread of this process, from the scheduler's count.
double ThreadCpuSeconds(uint32_t tid) {
  // The first number in schedstat is the thread's time on the CPU in nanoseconds. If the file
  // can't be read, as for tid 0, ns stays 0.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

// User plus system time of the whole process, in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void ModbusFigures() {
  TSystemDevice sys("Plant");
  SetCurrentSysRoot(&sys);
  // The server joins the software root before it is configured. Port, address and allowed client
  // all point at loopback, and then initAll and SetActive start it.
  THWItem *item = new THWMBServer;
  sys.GetSoftwareRoot()->AddChild(item);
  auto *server = static_cast<THWMBServer *>(item);
  const int port = FreePort();
  server->SetPort(port);
  server->SetIP_Addres("127.0.0.1");
  server->SetAllowedClients("127.0.0.1");
  server->initAll();
  server->SetActive(true);
  double ours = 0, reference = 0;
  for (int round = 0; round < 2; ++round) {
    // Halving each round's rate turns the two-round sums into means. Ours runs first, then a fresh
    // reference server on its own port, which is destroyed at the end of the iteration, so the two
    // never serve at the same time.
    ours += ClientRate(port, kClients, kRoundSeconds) / 2;
    TReferenceServer ref;
    reference += ClientRate(ref.Port, kClients, kRoundSeconds) / 2;
  }
  Print("mbserver_requests_per_s", ours, 0);
  Print("libmodbus_requests_per_s", reference, 0);
  // A zero reference rate gives a ratio of 0 instead of a division by zero.
  Print("mbserver_vs_libmodbus_ratio", reference > 0 ? ours / reference : 0, 2);
  {
    // The reference server is built before either single-client run, so it sits idle while ours is
    // measured.
    TReferenceServer ref;
    Print("mbserver_1conn_requests_per_s", ClientRate(port, 1, 1.0), 0);
    Print("libmodbus_1conn_requests_per_s", ClientRate(ref.Port, 1, 1.0), 0);
  }
  // Idle: the server and one silent connection.
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_connect(ctx);
  // The closed connections of the rounds go first, one per accept pass.
  for (int i = 0; i < 200 && server->Clients().size() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After that wait, 300 ms more let the server settle before its thread ids are read and the
  // clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<THWMBServerClient *> idle = server->Clients();
  // The connection thread is the first listed client's. With no client the id is 0, so both
  // readings are 0 and the figure is 0.
  const uint32_t connectionTid = idle.empty() ? 0 : idle.front()->ThreadID();
  const uint32_t acceptTid = server->ThreadID();
  const double cpu0 = CpuSeconds();
  const double connection0 = ThreadCpuSeconds(connectionTid);
  const double accept0 = ThreadCpuSeconds(acceptTid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // The divisor is the measured sleep, not the nominal 5 s.
  const double idleSeconds = Seconds(Clock::now() - t0);
  Print("mbserver_idle_cpu_percent", 100 * (CpuSeconds() - cpu0) / idleSeconds, 2);
  // The same time apart: the silent connection's thread, the accept thread.
  Print("mbserver_idle_connection_cpu_percent",
        100 * (ThreadCpuSeconds(connectionTid) - connection0) / idleSeconds, 3);
  Print("mbserver_idle_accept_cpu_percent",
        100 * (ThreadCpuSeconds(acceptTid) - accept0) / idleSeconds, 3);
  modbus_close(ctx);
  modbus_free(ctx);
  // The server is stopped before the current system root is cleared and sys goes out of scope.
  server->Stop();
  server->KillThread();
  SetCurrentSysRoot(nullptr);
}

// One whole HTTP reply on a blocking socket.
bool ReadReply(int fd, std::string &buffer) {
  for (;;) {
    // A reply is complete once the header end is found and the bytes after it reach
    // Content-Length. If that header does not appear before the end, the body is taken as empty.
    const size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = buffer.find("Content-Length: ");
      // 16 is the length of "Content-Length: ", so stoul reads the digits that follow it.
      const size_t length = at < end ? std::stoul(buffer.substr(at + 16)) : 0;
      // Example: a header end at 40 with length 5 needs 49 bytes. Those 49 are erased, and any
      // bytes beyond them stay for the next reply.
      if (buffer.size() >= end + 4 + length) {
        buffer.erase(0, end + 4 + length);
        return true;
      }
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the peer closed and a negative value means an error; either one ends the read
    // with false.
    if (n <= 0)
      return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

void HttpFigures() {
  TSystemDevice sys("Plant");
  SetCurrentSysRoot(&sys);
  THWItem *item = new THWVirtualDevice("Virt");
  sys.GetHardwareRoot()->AddChild(item);
  auto *virt = static_cast<THWVirtualDevice *>(item);
  std::string init;
  // Tag i reads address i % 32 of the virtual device, so several tags share each address. init
  // grows to k0=T0;k1=T1;… for the init request.
  for (int i = 0; i < 100; ++i) {
    item = new TTag("T" + std::to_string(i));
    sys.GetTagsRoot()->AddChild(item);
    auto *tag = static_cast<TTag *>(item);
    tag->SetSource(virt);
    tag->SetAddres(i % 32);
    init += (i ? ";k" : "k") + std::to_string(i) + "=T" + std::to_string(i);
  }
  item = new THWServerSocket;
  sys.GetSoftwareRoot()->AddChild(item);
  auto *server = static_cast<THWServerSocket *>(item);
  const int port = FreePort();
  server->SetPort(port);
  server->SetIP_Addres("127.0.0.1");
  server->SetTimeOut(10000);
  server->initAll();
  server->SetActive(true);
  server->SetStartDelay(0);
  int fd = -1;
  // Connecting is retried up to 100 times at 20 ms while the server thread starts listening, and
  // the failed socket is closed before each retry.
  for (int i = 0; i < 100; ++i) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
      break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int one = 1;
  // TCP_NODELAY sends each small request at once instead of holding it until the previous segment
  // is acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto request = [](const std::string &path, const std::string &body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::string buffer;
  const std::string first = request("/b/init.xml", init);
  ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  // The init reply is read and dropped before the timed loop starts.
  ReadReply(fd, buffer);
  const std::string status = request("/b/status.xml", "");
  long n = 0;
  const auto start = Clock::now();
  // Requests go one at a time on the same keep-alive connection, and each send waits for its whole
  // reply. MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
  while (Seconds(Clock::now() - start) < 2.0) {
    ::send(fd, status.data(), status.size(), MSG_NOSIGNAL);
    if (!ReadReply(fd, buffer))
      break;
    ++n;
  }
  Print("http_status_requests_per_s", static_cast<double>(n) / Seconds(Clock::now() - start), 0);
  ::close(fd);
  server->Stop();
  server->KillThread();
  SetCurrentSysRoot(nullptr);
}

} // namespace

int main(int argc, char **argv) {
  bench::PrivateHome();
  // The offscreen platform is set only when none was chosen, so QApplication can start without a
  // display.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The device units are started before both figures and stopped after both.
  StartDevicesUnits();
  ModbusFigures();
  HttpFigures();
  StopDevicesUnits();
  return 0;
}
