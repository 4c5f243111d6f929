// A fake S7 PLC on a free loopback port, in a thread of its own: it answers
// the connection request, the setup (with a chosen PDU length), reads from
// byte images of the areas and writes into them, and records every request.
// Faults on demand: split or held answers, an empty packet first, error
// codes, a dropped connection, a stop and a restart on the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TFakeS7 {
public:
  using TBytes = std::vector<uint8_t>;

  TFakeS7() = default;
  ~TFakeS7() { Stop(); }

  // port 0: a free one; a restart passes the old port.
  bool Start(uint16_t port = 0) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(FListen, 4) != 0) {
      ::close(FListen);
      FListen = -1;
      return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
    FStop.store(false);
    FThread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    if (!FThread.joinable())
      return;
    FStop.store(true);
    FThread.join();
    ::close(FListen);
    FListen = -1;
  }
  uint16_t Port() const { return FPort; }

  // ---- the areas (area code, DB number) as byte images
  void SetBytes(uint8_t area, int db, int offset, const TBytes &bytes) {
    std::lock_guard<std::mutex> g(FLock);
    TBytes &img = Image(area, db);
    std::copy(bytes.begin(), bytes.end(), img.begin() + offset);
  }
  TBytes Bytes(uint8_t area, int db, int offset, int count) {
    std::lock_guard<std::mutex> g(FLock);
    TBytes &img = Image(area, db);
    return TBytes(img.begin() + offset, img.begin() + offset + count);
  }

  // ---- what was asked
  std::vector<TBytes> Requests() {
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> g(FLock);
    FRequests.clear();
    FExchange.clear();
  }
  // Every request and answer in the order they went, each marked with
  // whether the PLC sent it; split or held answers count once.
  std::vector<std::pair<bool, TBytes>> Exchange() {
    std::lock_guard<std::mutex> g(FLock);
    return FExchange;
  }
  int Connections() const { return FConnections.load(); }

  // ---- behaviour
  std::atomic<int> Pdu{240};
  std::atomic<int> SplitNext{0};      // the next answers go in three sends
  std::atomic<int> EmptyBeforeNext{0}; // an empty packet before the next answers
  std::atomic<int> ReadError{0};      // the next read answers carry return code 0x0A
  std::atomic<int> WriteError{0};     // the next write answers carry error class 0x85
  std::atomic<int> HoldNextMs{0};     // the next answer waits this long
  std::atomic<bool> DropNow{false};   // close the connection before the next answer

private:
  TBytes &Image(uint8_t area, int db) {
    TBytes &img = FAreas[{area, area == 0x84 ? db : 0}];
    if (img.empty())
      img.resize(65536 + 512);
    return img;
  }

  static bool RecvAll(int fd, uint8_t *out, size_t n, const std::atomic<bool> &stop) {
    size_t got = 0;
    while (got < n) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (stop.load())
        return false;
      if (r <= 0)
        continue;
      const ssize_t k = ::recv(fd, out + got, n - got, 0);
      if (k <= 0)
        return false;
      got += static_cast<size_t>(k);
    }
    return true;
  }

  void SendAnswer(int fd, const TBytes &b) {
    if (int hold = HoldNextMs.exchange(0); hold > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    if (EmptyBeforeNext.load() > 0) {
      EmptyBeforeNext.fetch_sub(1);
      const uint8_t empty[7] = {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80};
      ::send(fd, empty, sizeof empty, MSG_NOSIGNAL);
    }
    if (SplitNext.load() > 0 && b.size() >= 3) {
      SplitNext.fetch_sub(1);
      const size_t a = 2, c = b.size() - 2;
      ::send(fd, b.data(), a, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::send(fd, b.data() + a, c - a, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::send(fd, b.data() + c, b.size() - c, MSG_NOSIGNAL);
      return;
    }
    ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
  }

  static TBytes Wrap(const TBytes &s7part) {
    const size_t n = s7part.size() + 7;
    // Sized first: GCC 12 takes an insert after the 7 header bytes for an
    // overrun (-Warray-bounds).
    TBytes b(n);
    const uint8_t head[7] = {0x03, 0x00, static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n & 0xFF), 0x02, 0xF0, 0x80};
    std::copy(head, head + 7, b.begin());
    std::copy(s7part.begin(), s7part.end(), b.begin() + 7);
    return b;
  }

  // The answer to one request; empty: none.
  TBytes Answer(const TBytes &req) {
    if (req.size() == 22 && req[5] == 0xE0)
      return {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
              0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, req[20], req[21]};
    if (req.size() < 19 || req[7] != 0x32)
      return {};
    const uint8_t fn = req[17];
    if (fn == 0xF0) {
      const int pdu = Pdu.load();
      return Wrap({0x32, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0xF0,
                   0x00, 0x00, 0x01, 0x00, 0x01, static_cast<uint8_t>(pdu >> 8),
                   static_cast<uint8_t>(pdu & 0xFF)});
    }
    if (req.size() < 31)
      return {};
    const uint8_t area = req[27];
    const bool twoByte = area == 0x1C || area == 0x1D;
    const int count = req[23] << 8 | req[24];
    const int db = req[25] << 8 | req[26];
    const int address = req[28] << 16 | req[29] << 8 | req[30];
    const int offset = twoByte ? address * 2 : address / 8;
    const int bytes = twoByte ? count * 2 : count;
    std::lock_guard<std::mutex> g(FLock);
    TBytes &img = Image(area, db);
    if (fn == 0x04) {
      const bool bad = ReadError.load() > 0 && (ReadError.fetch_sub(1), true);
      TBytes s{0x32, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02,
               static_cast<uint8_t>((bytes + 4) >> 8), static_cast<uint8_t>((bytes + 4) & 0xFF),
               0x00, 0x00, 0x04, 0x01, static_cast<uint8_t>(bad ? 0x0A : 0xFF), 0x04,
               static_cast<uint8_t>((bytes * 8) >> 8), static_cast<uint8_t>((bytes * 8) & 0xFF)};
      if (!bad)
        s.insert(s.end(), img.begin() + offset, img.begin() + offset + bytes);
      else
        s.resize(s.size() + static_cast<size_t>(bytes));
      return Wrap(s);
    }
    if (fn == 0x05 && req.size() >= 35) {
      const bool bad = WriteError.load() > 0 && (WriteError.fetch_sub(1), true);
      if (!bad)
        std::copy(req.begin() + 35, req.end(), img.begin() + offset);
      return Wrap({0x32, 0x03, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0x01,
                   static_cast<uint8_t>(bad ? 0x85 : 0), 0x00, 0x05, 0x01, 0xFF});
    }
    return {};
  }

  void Serve(int fd) {
    for (;;) {
      uint8_t head[4];
      if (!RecvAll(fd, head, 4, FStop))
        return;
      const int n = head[2] << 8 | head[3];
      if (n < 4)
        return;
      TBytes req(head, head + 4);
      req.resize(static_cast<size_t>(n));
      if (!RecvAll(fd, req.data() + 4, static_cast<size_t>(n - 4), FStop))
        return;
      {
        std::lock_guard<std::mutex> g(FLock);
        FRequests.push_back(req);
        FExchange.emplace_back(true, req);
      }
      if (DropNow.exchange(false))
        return;
      const TBytes answer = Answer(req);
      if (answer.empty())
        continue;
      {
        std::lock_guard<std::mutex> g(FLock);
        FExchange.emplace_back(false, answer);
      }
      SendAnswer(fd, answer);
    }
  }

  void Run() {
    while (!FStop.load()) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      const int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0)
        continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FConnections.fetch_add(1);
      Serve(fd);
      ::close(fd);
    }
  }

  int FListen = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::map<std::pair<uint8_t, int>, TBytes> FAreas;
  std::vector<TBytes> FRequests;
  std::vector<std::pair<bool, TBytes>> FExchange;
};
