/*
 * Each wrapper makes one system call and returns its result, adding only the conversions the
 * callers depend on. Deadlines are measured on the monotonic clock. Addresses go in and out as raw
 * s_addr values in network byte order, while ports are given in host order. Nothing is kept
 * between calls, and the lists that getifaddrs and getaddrinfo allocate are freed before
 * returning.
 */
#include "inet/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only differences between two readings mean anything, and a change of the wall clock cannot
// stretch or cut a wait.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reading SO_ERROR also clears the socket's pending error. If getsockopt itself fails, its own
// errno is returned instead, so the result is 0 only when no error was pending.
int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    return errno;
  return err;
}

} // namespace

int SockWaitReadable(int fd, int timeoutMs) {
  // The deadline is fixed once, so a poll restarted after EINTR waits only for what is left of the
  // time-out, not for all of it again.
  const int64_t deadline = timeoutMs >= 0 ? MonotonicMs() + timeoutMs : -1;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - MonotonicMs();
      // Example: with timeoutMs 500 and an interruption after 320 ms, the next poll waits 180 ms.
      // A deadline already passed gives 0, which makes the poll a final check that does not block.
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (r == 0)
      return 0;
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    // POLLERR without POLLIN fails only when the socket really carries an error. Otherwise, or
    // when data is also waiting, 1 is returned so that the caller's read finds out the state.
    if ((p.revents & POLLERR) && !(p.revents & POLLIN)) {
      const int err = SocketError(fd);
      if (err != 0) {
        errno = err;
        return -1;
      }
    }
    return 1;
  }
}

ssize_t SockRecv(int fd, void *buffer, size_t count, bool dontWait) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, count, dontWait ? MSG_DONTWAIT : 0);
    if (n < 0 && errno == EINTR)
      continue;
    // Only a blocking read turns EAGAIN into ETIMEDOUT; with dontWait, EAGAIN keeps its plain
    // meaning that no data has arrived yet.
    if (n < 0 && !dontWait && (errno == EAGAIN || errno == EWOULDBLOCK))
      errno = ETIMEDOUT;
    return n;
  }
}

ssize_t SockSend(int fd, const void *buffer, size_t count) {
  for (;;) {
    const ssize_t n = send(fd, buffer, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    // SockSend has no non-blocking variant, so every EAGAIN it meets is reported as ETIMEDOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      errno = ETIMEDOUT;
    return n;
  }
}

int SockShutdownBoth(int fd) {
  return shutdown(fd, SHUT_RDWR);
}

int SockClose(int fd) {
  // close is not retried on EINTR: on Linux the descriptor is gone either way,
  // and a retry could close a descriptor that another thread just opened.
  return close(fd);
}

int SockSetLinger(int fd, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

int SockSetNoDelay(int fd, bool on) {
  const int v = on ? -1 : 0;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v));
}

int SockSetTimeouts(int fd, int timeoutMs) {
  timeval tv{};
  // Zero or a negative value leaves tv all zero, which the kernel takes as no time-out. Example:
  // 2500 ms becomes 2 s and 500000 µs.
  if (timeoutMs > 0) {
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
  }
  // The send time-out is set first; when that fails, the receive time-out is left as it was.
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
    return -1;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

int SockBytesAvailable(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0)
    return -1;
  return n;
}

std::string SockErrorText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char *s = strerror_r(err, buf, sizeof(buf));
  return s ? std::string(s) : std::string();
}

std::string SockHostName() {
  // gethostname is given 256 of the 257 zeroed bytes, so even a cut-off name without its
  // terminator ends at the last byte.
  char buf[257] = {};
  if (gethostname(buf, 256) != 0)
    return {};
  return std::string(buf);
}

std::vector<uint32_t> SockInterfaceAddresses() {
  std::vector<uint32_t> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0)
    return out;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
      continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    // The s_addr value is stored as it is, in network byte order.
    out.push_back(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return out;
}

uint32_t SockResolveIPv4(const std::string &host) {
  if (host.empty())
    return 0;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1)
    return a.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
    return 0;
  uint32_t out = 0;
  // The first IPv4 entry in the resolver's order is taken; the family check guards the cast to
  // sockaddr_in.
  for (addrinfo *r = res; r; r = r->ai_next) {
    if (r->ai_family == AF_INET && r->ai_addr) {
      out = reinterpret_cast<const sockaddr_in *>(r->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(res);
  return out;
}

std::string SockIPv4ToText(uint32_t addr) {
  in_addr a{};
  a.s_addr = addr;
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buf, sizeof(buf)))
    return {};
  return std::string(buf);
}

static bool AddressOf(bool peer, int fd, uint32_t &addr, int &port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len)
                     : getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  // A socket of any family other than IPv4 gives false and leaves addr and port untouched.
  if (r != 0 || ss.ss_family != AF_INET)
    return false;
  const auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
  addr = in->sin_addr.s_addr;
  port = ntohs(in->sin_port);
  return true;
}

bool SockPeerAddress(int fd, uint32_t &addr, int &port) {
  return AddressOf(true, fd, addr, port);
}
bool SockLocalAddress(int fd, uint32_t &addr, int &port) {
  return AddressOf(false, fd, addr, port);
}

std::string SockPeerHostName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
    return {};
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes getnameinfo fail rather than return the address in numeric form, so an
  // address without a name gives an empty string.
  if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof(host), nullptr, 0,
                  NI_NAMEREQD) != 0)
    return {};
  return std::string(host);
}
