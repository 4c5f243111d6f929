// A stand-in for the Modbus Plus network library with the same entry
// points, for tests and demonstrations without a card: each route is one
// Modbus TCP connection to the server named by SCADA_NETLIB_SERVER
// ("host:port", 127.0.0.1:502 by default), the path's node its unit
// identifier. Byte 1 of a route's control block holds the return code of
// its last operation: 0 success, 5 time-out, 10 closed or refused
// connection. Routes are independent, so any number of threads may use
// the library, one route each; "ncb_cancel" drops a pending reply.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kMaxReply = 256; // the receive buffer's size, by contract

struct TRoute {
  uint8_t Bytes[64] = {}; // byte 1: the last return code
  int Fd = -1;
  uint8_t Unit = 0;
  uint16_t Transaction = 0;
  std::vector<uint8_t> Inbound;
  std::mutex Lock;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Connect() {
  std::string host = "127.0.0.1", port = "502";
  if (const char *env = std::getenv("SCADA_NETLIB_SERVER"); env && *env) {
    const std::string s = env;
    const size_t colon = s.rfind(':');
    host = s.substr(0, colon);
    if (colon != std::string::npos)
      port = s.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0)
    return -1;
  int fd = -1;
  for (addrinfo *a = list; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

int Done(TRoute *r, int code) {
  r->Bytes[1] = static_cast<uint8_t>(code);
  return code;
}

void Lost(TRoute *r) {
  if (r->Fd >= 0)
    close(r->Fd);
  r->Fd = -1;
  r->Inbound.clear();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void *ncb_open(const char *path, int) {
  int node = 0;
  if (!path || std::sscanf(path, "DM.%d", &node) != 1)
    return nullptr;
  const int fd = Connect();
  if (fd < 0)
    return nullptr;
  auto *r = new TRoute;
  r->Fd = fd;
  r->Unit = static_cast<uint8_t>(node);
  return r;
}

__attribute__((visibility("default"))) int ncb_close(void *route) {
  auto *r = static_cast<TRoute *>(route);
  if (!r)
    return -1;
  Lost(r);
  delete r;
  return 0;
}

// data: node, function, fields; sent with the MBAP header, the route's node
// as the unit.
__attribute__((visibility("default"))) int ncb_send(void *route, int count, const void *data,
                                                    int) {
  auto *r = static_cast<TRoute *>(route);
  if (!r || count < 2 || count > 254)
    return -1;
  std::lock_guard lock(r->Lock);
  if (r->Fd < 0)
    return Done(r, 10);
  const auto *d = static_cast<const uint8_t *>(data);
  ++r->Transaction;
  std::vector<uint8_t> frame = {static_cast<uint8_t>(r->Transaction >> 8),
                                static_cast<uint8_t>(r->Transaction & 0xFF),
                                0,
                                0,
                                static_cast<uint8_t>(count >> 8),
                                static_cast<uint8_t>(count & 0xFF),
                                r->Unit};
  frame.insert(frame.end(), d + 1, d + count);
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = send(r->Fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      Lost(r);
      return Done(r, 10);
    }
    sent += static_cast<size_t>(n);
  }
  return Done(r, 0);
}

// One whole reply to the last request: unit, function, fields, at most 256
// bytes; replies with other transaction numbers are dropped.
__attribute__((visibility("default"))) int ncb_receive_wait(void *route, void *buffer,
                                                            int timeoutMs) {
  auto *r = static_cast<TRoute *>(route);
  if (!r || !buffer)
    return -1;
  std::lock_guard lock(r->Lock);
  if (r->Fd < 0)
    return Done(r, 10);
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    std::vector<uint8_t> &in = r->Inbound;
    while (in.size() >= 7) {
      const size_t length = size_t(in[4]) << 8 | in[5];
      if (length < 2 || length > kMaxReply) {
        Lost(r);
        return Done(r, 10);
      }
      if (in.size() < 6 + length)
        break;
      const uint16_t transaction = static_cast<uint16_t>(in[0] << 8 | in[1]);
      if (transaction == r->Transaction) {
        std::memcpy(buffer, in.data() + 6, length);
        in.erase(in.begin(), in.begin() + 6 + static_cast<long>(length));
        return Done(r, 0);
      }
      in.erase(in.begin(), in.begin() + 6 + static_cast<long>(length));
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0)
      return Done(r, 5);
    pollfd p{r->Fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready == 0)
      return Done(r, 5);
    uint8_t chunk[512];
    const ssize_t n = ready > 0 ? recv(r->Fd, chunk, sizeof chunk, 0) : -1;
    if (n <= 0) {
      Lost(r);
      return Done(r, 10);
    }
    in.insert(in.end(), chunk, chunk + n);
  }
}

// The reply still on its way belongs to no request now.
__attribute__((visibility("default"))) int ncb_cancel(void *route) {
  auto *r = static_cast<TRoute *>(route);
  if (!r)
    return -1;
  std::lock_guard lock(r->Lock);
  ++r->Transaction;
  return Done(r, 0);
}

// Entry points of the card the stand-in has no use for.
__attribute__((visibility("default"))) int ncb_reset(void *) { return -1; }
__attribute__((visibility("default"))) int ncb_sa85off(void *) { return -1; }
__attribute__((visibility("default"))) int ncb_status(void *, void *) { return -1; }
__attribute__((visibility("default"))) int ncb_receive(void *, void *) { return -1; }
__attribute__((visibility("default"))) int ncb_send_datagram(void *, void *, void *, void *, void *) { return -1; }
__attribute__((visibility("default"))) int ncb_receive_datagram(void *, void *, void *, void *, void *) { return -1; }
__attribute__((visibility("default"))) int ncb_set_slave_login(void *, void *) { return -1; }
__attribute__((visibility("default"))) int ncb_set_sw_interrupt(void *) { return -1; }
__attribute__((visibility("default"))) int ncb_send_spec_out(void *, void *, void *) { return -1; }
__attribute__((visibility("default"))) int ncb_receive_spec_inp(void *, void *, void *, void *, void *) { return -1; }

} // extern "C"
