// Modbus TCP replies that a real server rarely sends, from a scripted fake
// on loopback: a reply to an earlier request first, a reply in three
// segments, a byte count that lies; and connects that cannot succeed (a full
// listen backlog, the address 0.0.0.0).
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "modbus/HWMBXDevices.h"
#include "modbus/HWModbusPort.h"
#include "serial/HWSerialPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Binds with sin_port left zero by sa{}, so the kernel picks a free port, and getsockname reads
// that port back into port. The backlog goes straight to listen; FullBacklogTimesOut passes 0 so
// that a few connects fill the queue.
int ListenLoopback(int backlog, int &port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  listen(fd, backlog);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// Collects exactly n bytes across as many recv calls as it takes. It returns false if any single
// wait passes 2000 ms, poll fails, the peer closes (recv returns 0) or recv fails; in that case
// out may hold a partial read.
bool RecvAll(int fd, uint8_t *out, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
      return false;
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0)
      return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// MSG_NOSIGNAL makes a send to a peer that has gone away return an error instead of raising
// SIGPIPE and ending the test process.
void SendAll(int fd, const TBytes &b) {
  send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}

// A Modbus TCP peer: for each request it calls Answer with the request's
// header and body, which sends whatever the test wants.
class TFakeServer {
public:
  using TAnswer = std::function<void(int fd, const uint8_t *header, const TBytes &body, int index)>;
  // The socket is listening before the thread starts, so Port() is usable as soon as construction
  // returns. A client that connects before Run reaches accept waits in the queue of 4.
  explicit TFakeServer(TAnswer answer) : FAnswer(std::move(answer)) {
    FListen = ListenLoopback(4, FPort);
    FThread = std::thread([this] { Run(); });
  }
  // FStop ends both loops in Run within one 20 ms poll. Joining before close keeps Run from
  // polling a descriptor that is already closed.
  ~TFakeServer() {
    FStop.store(true);
    FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }

private:
  // Serves one connection at a time and loops back to accept when it ends. The 20 ms polls exist
  // only to check FStop. Each request is a 6-byte MBAP header followed by the body, whose length
  // comes from bytes 4 and 5. index counts requests on the current connection and restarts at 0 on
  // each accept, which lets GatewayExceptionsReopenTheLineAtTheFifth count connections.
  void Run() {
    while (!FStop.load()) {
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const int c = accept(FListen, nullptr, nullptr);
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int index = 0;
      while (!FStop.load()) {
        pollfd q{c, POLLIN, 0};
        const int r = poll(&q, 1, 20);
        if (r == 0)
          continue;
        uint8_t header[6];
        if (r < 0 || !RecvAll(c, header, 6))
          break;
        // Big-endian length; the body includes the unit byte. For example, header 00 01 00 00 00
        // 06 gives 6 body bytes: the node, the function, and four bytes of address and count.
        TBytes body(static_cast<size_t>(header[4] << 8 | header[5]));
        if (!RecvAll(c, body.data(), body.size()))
          break;
        FAnswer(c, header, body, index++);
      }
      close(c);
    }
  }
  TAnswer FAnswer;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Only the low length byte is written, so out[4] stays 0 and the PDU must be under 256 bytes; the
// protocol id in bytes 2 and 3 stays 0. pdu carries the node as its first byte. For example,
// Frame(7, {1, 0x83, 10}) gives 00 07 00 00 00 03 01 83 0A.
TBytes Frame(uint16_t id, const TBytes &pdu) {
  TBytes out(6 + pdu.size());
  out[0] = static_cast<uint8_t>(id >> 8);
  out[1] = static_cast<uint8_t>(id & 0xFF);
  out[5] = static_cast<uint8_t>(pdu.size());
  for (size_t i = 0; i < pdu.size(); ++i)
    out[6 + i] = pdu[i];
  return out;
}

// Registers 0x0A00 + i for a read of count registers.
TBytes ReadReply(uint8_t node, int count, uint8_t byteCount) {
  // The byte count is a separate argument so a test can make it disagree with count. ReadReply(1,
  // 5, 10) gives 01 03 0A 0A 00 0A 01 0A 02 0A 03 0A 04, which is 13 bytes.
  TBytes pdu{node, 3, byteCount};
  for (int i = 0; i < count; ++i) {
    pdu.push_back(0x0A);
    pdu.push_back(static_cast<uint8_t>(i));
  }
  return pdu;
}

// Builds a socket port, a Modbus adapter under it and a device at node 1 under that. Block 0 spans
// addresses 0 to 4, the five registers the fake's replies carry. A minimum update period of 0 lets
// each UpdateAll run a pass at once.
struct TPlant {
  explicit TPlant(int port) {
    System = std::make_unique<TSystemDevice>();
    THWItem *item = new TSocket_Port;
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TSocket_Port *>(item);
    Port->SetIP_addres("127.0.0.1");
    Port->SetPort(port);
    Port->SetTimeout(200);
    Port->SetMinUpdatePeriod(0);
    item = new THWModbusPort;
    Port->AddChild(item);
    Adapter = static_cast<THWModbusPort *>(item);
    item = new THWMBXDevice;
    Adapter->AddChild(item);
    Device = static_cast<THWMBXDevice *>(item);
    Device->SetNode(1);
    Device->SetMinUpdatePeriod(0);
    Device->Memory()->GetBlock(0)->SetAddresBegin(0);
    Device->Memory()->GetBlock(0)->SetAddresEnd(4);
  }
  ~TPlant() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
  }
  // initAll comes before any Start, and the chain starts from the port down to the device.
  void Run() {
    Port->initAll();
    Port->Start();
    Adapter->Start();
    Device->Start();
  }
  std::unique_ptr<TSystemDevice> System;
  TSocket_Port *Port = nullptr;
  THWModbusPort *Adapter = nullptr;
  THWMBXDevice *Device = nullptr;
};

} // namespace

TEST(ModbusTcpFaults, StaleIdThenSplitReplyGivesTheRightValues) {
  TFakeServer server([](int fd, const uint8_t *header, const TBytes &, int) {
    const uint16_t id = static_cast<uint16_t>(header[0] << 8 | header[1]);
    // An answer to an older request, with other values.
    TBytes stale = Frame(static_cast<uint16_t>(id - 1), {1, 3, 10, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    SendAll(fd, stale);
    const TBytes right = Frame(id, ReadReply(1, 5, 10));
    // Three segments.
    SendAll(fd, TBytes(right.begin(), right.begin() + 4));
    // These 15 ms gaps split even the 6-byte header, and each stays well inside the port's 200 ms
    // time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    SendAll(fd, TBytes(right.begin() + 4, right.begin() + 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    SendAll(fd, TBytes(right.begin() + 9, right.end()));
  });
  TPlant plant(server.Port());
  plant.Run();
  plant.Port->UpdateAll();
  EXPECT_EQ(plant.Device->Status(), 0);
  EXPECT_EQ(plant.Device->Memory()->MemQuality(), Q_GOOD);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(plant.Device->Memory()->GetWord(i), 0x0A00 + i) << i;
  EXPECT_GE(plant.Port->ErrorCount(), 1u); // the stale reply
}

TEST(ModbusTcpFaults, LyingByteCountChangesNothing) {
  TFakeServer server([](int fd, const uint8_t *header, const TBytes &, int) {
    const uint16_t id = static_cast<uint16_t>(header[0] << 8 | header[1]);
    // Five registers asked; the reply claims 250 bytes and carries 200.
    SendAll(fd, Frame(id, ReadReply(1, 100, 250)));
  });
  TPlant plant(server.Port());
  TMemory &m = *plant.Device->Memory();
  // All 120 words are preset so the check below also sees stray writes beyond block 0's five
  // registers.
  for (int i = 0; i < 120; ++i)
    m.SetWord(i, 0x5A5A);
  plant.Run();
  plant.Port->UpdateAll();
  for (int i = 0; i < 120; ++i)
    EXPECT_EQ(m.GetWord(i), 0x5A5A) << i;
  EXPECT_EQ(plant.Device->ReceiveCount(), 0u);
}

TEST(ModbusTcpFaults, FullBacklogTimesOut) {
  int port = 0;
  // The listener never accepts. Once its queue is full, later connects get no answer, so Open
  // below runs into its 150 ms time-out.
  const int listener = ListenLoopback(0, port);
  // Fill the queue of a listener that never accepts.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  // Gives the eight non-blocking handshakes time to complete before the port tries its own
  // connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TPlant plant(port);
  plant.Port->SetTimeout(150);
  plant.Port->Open();
  EXPECT_EQ(plant.Port->Status(), ETIMEDOUT);
  EXPECT_FALSE(plant.Port->Connected());
  for (int fd : fillers)
    close(fd);
  close(listener);
}

TEST(ModbusTcpFaults, AnyAddressNeverConnects) {
  int port = 0;
  // A listener does exist, so the failure comes from the address and not from a closed port.
  const int listener = ListenLoopback(4, port);
  TPlant plant(port);
  plant.Port->SetIP_addres("0.0.0.0");
  plant.Port->Open();
  EXPECT_EQ(plant.Port->Status(), EADDRNOTAVAIL);
  EXPECT_FALSE(plant.Port->Connected());
  // An unknown name resolves to 0.0.0.0 too.
  plant.Port->SetIP_addres("no-such-host.invalid");
  plant.Port->Open();
  EXPECT_EQ(plant.Port->Status(), EADDRNOTAVAIL);
  close(listener);
}

// The fake counts requests but never answers them. With a 40 ms time-out, the first three passes
// leave neither status 9 (TIMEOUT ERROR) nor bad quality. The fourth unanswered request brings the
// total to 4 and sets status 9, bad quality and a single counted error.
TEST(ModbusTcpFaults, MissingReplyIsAskedFourTimes) {
  std::atomic<int> requests{0};
  TFakeServer server([&](int, const uint8_t *, const TBytes &, int) { ++requests; });
  TPlant plant(server.Port());
  plant.Port->SetTimeout(40);
  plant.Run();
  for (int pass = 1; pass <= 3; ++pass) {
    plant.Port->UpdateAll();
    EXPECT_NE(plant.Device->Status(), 9) << pass;
    EXPECT_NE(plant.Device->Memory()->MemQuality(), Q_BAD) << pass;
  }
  plant.Port->UpdateAll();
  EXPECT_EQ(requests.load(), 4);
  EXPECT_EQ(plant.Device->Status(), 9);
  EXPECT_EQ(plant.Device->Memory()->MemQuality(), Q_BAD);
  EXPECT_EQ(plant.Device->ErrorCount(), 1u);
}

// Every request gets exception 0x83 with code 10. The first four passes only set status 10; the
// fifth counts the error. The sixth pass then runs on a new connection, which the fake sees as
// index 0 once more.
TEST(ModbusTcpFaults, GatewayExceptionsReopenTheLineAtTheFifth) {
  std::atomic<int> connections{0};
  TFakeServer server([&](int fd, const uint8_t *header, const TBytes &, int index) {
    if (index == 0)
      ++connections;
    const uint16_t id = static_cast<uint16_t>(header[0] << 8 | header[1]);
    SendAll(fd, Frame(id, {1, 0x83, 10}));
  });
  TPlant plant(server.Port());
  plant.Port->SetTimeout(20);
  plant.Run();
  for (int pass = 1; pass <= 4; ++pass) {
    plant.Port->UpdateAll();
    EXPECT_EQ(plant.Device->Status(), 10);
    EXPECT_EQ(plant.Device->ErrorCount(), 0u) << pass;
  }
  plant.Port->UpdateAll();
  EXPECT_EQ(plant.Device->ErrorCount(), 1u);
  EXPECT_EQ(plant.Device->StatusStr(), "GATEWAY_PATH_UNAVAILABLE");
  // The line was closed and opened again: a second connection.
  plant.Port->UpdateAll();
  EXPECT_EQ(connections.load(), 2);
}
