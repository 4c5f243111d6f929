// A raw peer of the station exchange for the tests and the benchmark: a
// blocking loopback socket, little-endian packing by hand and zlib inflate
// of whole replies, written from the wire format and not from our streams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace stationpeer {

// Each packer copies the value's bytes in host order, so the result matches the little-endian wire
// order only on a little-endian host; I8(3) is the single byte 0x03.
inline std::string I8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string I16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
inline std::string I32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string Dbl(double v) { return std::string(reinterpret_cast<const char *>(&v), 8); }
// A length-prefixed string: four count bytes, then the bytes themselves; Str("ab") gives 02 00 00
// 00 'a' 'b', and Str("") gives just the four zero bytes.
inline std::string Str(const std::string &bytes) { return I32(static_cast<int32_t>(bytes.size())) + bytes; }

// A TCP socket bound to a free loopback port, and the port.
inline int BindLoopback(int &port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  // sin_port stays zero from the value-initialisation, so bind lets the system choose the port,
  // and getsockname reads back which one it chose.
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// A free loopback port (bound once, then released).
inline int FreePort() {
  // The socket is closed before returning, so the caller gets only the port number, to bind again
  // itself.
  int port = 0;
  ::close(BindLoopback(port));
  return port;
}

// Reads a packed little-endian buffer.
struct TReader {
  std::string Data;
  size_t Pos = 0;
  // Throws without moving Pos when fewer than sizeof(T) bytes remain; memcpy reads at any offset
  // whatever T's alignment, e.g. Get<int32_t> at Pos 13.
  template <class T> T Get() {
    if (Pos + sizeof(T) > Data.size())
      throw std::runtime_error("short reply");
    T v;
    std::memcpy(&v, Data.data() + Pos, sizeof v);
    Pos += sizeof v;
    return v;
  }
  std::string Bytes(size_t n) {
    if (Pos + n > Data.size())
      throw std::runtime_error("short reply");
    std::string s = Data.substr(Pos, n);
    Pos += n;
    return s;
  }
  // A four-byte count followed by that many bytes, the form that Str writes.
  std::string String() { return Bytes(static_cast<size_t>(Get<int32_t>())); }
  bool AtEnd() const { return Pos == Data.size(); }
};

class TPeer {
public:
  TPeer() = default;
  explicit TPeer(int fd) : FFd(fd) {}
  ~TPeer() { Close(); }
  TPeer(const TPeer &) = delete;
  TPeer &operator=(const TPeer &) = delete;

  // Each try opens a fresh socket, because a failed one is closed; with 100 tries and 20 ms
  // between them, it waits about two seconds for the server to start listening.
  bool Connect(int port, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
      FFd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(FFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        int one = 1;
        // Without Nagle's delay, each small request leaves at once instead of waiting for the
        // previous one's acknowledgement.
        setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
      }
      ::close(FFd);
      FFd = -1;
      ::usleep(20000);
    }
    return false;
  }
  void Close() {
    if (FFd >= 0)
      ::close(FFd);
    FFd = -1;
  }
  int Fd() const { return FFd; }
  // Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer into a
  // failed call, thrown as an error, instead of SIGPIPE.
  void Send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        throw std::runtime_error("send failed");
      done += static_cast<size_t>(n);
    }
  }
  // Exactly n bytes, or throws after timeoutMs.
  std::string Recv(size_t n, int timeoutMs = 3000) {
    // Bytes beyond n stay in FBuf for the next call; timeoutMs bounds each wait for more data, not
    // the whole call.
    while (FBuf.size() < n)
      if (!Fill(timeoutMs))
        throw std::runtime_error("no reply");
    std::string s = FBuf.substr(0, n);
    FBuf.erase(0, n);
    return s;
  }
  // True when the peer closed the connection within timeoutMs.
  bool SeesClose(int timeoutMs = 3000) {
    try {
      // Bytes that arrive meanwhile are buffered, not dropped; the loop ends when Fill fails,
      // giving true when the peer closed (recv returned 0 or less) and false on a plain timeout.
      while (true)
        if (!Fill(timeoutMs))
          return FClosed;
    } catch (...) {
      return true;
    }
  }
  // One whole zlib stream, inflated.
  std::string RecvZlib(int timeoutMs = 5000) {
    // Input comes from FBuf and is refilled from the socket only when FBuf is empty.
    z_stream z{};
    inflateInit(&z);
    std::string out;
    char chunk[65536];
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      if (FBuf.empty() && !Fill(timeoutMs)) {
        inflateEnd(&z);
        throw std::runtime_error("zlib reply cut");
      }
      z.next_in = reinterpret_cast<Bytef *>(FBuf.data());
      z.avail_in = static_cast<uInt>(FBuf.size());
      do {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress with the input at hand, so more bytes are read
        // instead of failing.
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
          inflateEnd(&z);
          throw std::runtime_error("bad zlib");
        }
        out.append(chunk, sizeof chunk - z.avail_out);
      } while (z.avail_out == 0 && r != Z_STREAM_END);
      // Only the consumed input is erased: bytes after the stream's end stay in FBuf for the next
      // Recv or RecvZlib.
      FBuf.erase(0, FBuf.size() - z.avail_in);
    }
    inflateEnd(&z);
    return out;
  }
  // Bytes waiting without a read (for "nothing came").
  bool Quiet(int ms) {
    if (!FBuf.empty())
      return false;
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

private:
  // One recv of at most 64 KiB per call; it returns false on timeout, poll error or close, and
  // FClosed keeps later calls failing at once.
  bool Fill(int timeoutMs) {
    if (FClosed)
      return false;
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
      return false;
    char chunk[65536];
    const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      FClosed = true;
      return false;
    }
    FBuf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int FFd = -1;
  std::string FBuf;
  bool FClosed = false;
};

// A zlib stream of bytes (level 9), as a server sends a reply.
inline std::string Deflate(const std::string &bytes) {
  // compressBound gives the largest size level 9 can produce; the string is then cut to the size
  // compress2 reports.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef *>(out.data()), &size,
            reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

} // namespace stationpeer
