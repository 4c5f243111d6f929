// Socket streams against real loopback connections: each test makes its own
// connected pair on an ephemeral 127.0.0.1 port and plays the peer itself.
#include "TestEnv.h"
#include "net/HWUtilsSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// environ is passed to posix_spawnp so python3 runs with this process's environment.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Both ends of one loopback TCP connection. An end handed to a stream is
// taken out (set to -1) because the stream closes it.
struct Pair {
  int client = -1;
  int server = -1;
  Pair() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back into a. The
    // backlog of 1 lets the blocking connect finish before accept, and the listener is closed once
    // its one connection is accepted.
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      throw std::runtime_error("listener: " + std::string(strerror(errno)));
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
      throw std::runtime_error("connect: " + std::string(strerror(errno)));
    server = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    if (server < 0)
      throw std::runtime_error("accept: " + std::string(strerror(errno)));
  }
  ~Pair() {
    if (client >= 0)
      close(client);
    if (server >= 0)
      close(server);
  }
  // exchange hands out the descriptor and leaves -1, so the destructor skips an end that a stream
  // now closes.
  int TakeClient() { return std::exchange(client, -1); }
  int TakeServer() { return std::exchange(server, -1); }
};

void SendAll(int fd, const std::string &data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE.
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0)
      throw std::runtime_error("send failed");
    off += static_cast<size_t>(n);
  }
}

// Everything that arrives until the line stays quiet for quietMs or closes.
std::string ReadUntilQuiet(int fd, int quietMs) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // poll returns 0 after quietMs without data and a negative value on error. Either ends the
    // collection, as does recv's 0 when the peer closes.
    if (poll(&p, 1, quietMs) <= 0)
      break;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Everything until the peer closes.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Every seventh byte, from index 0, is random from a fixed seed, and the rest cycle through 23
// letters. The data compresses without collapsing, and a given size always gives the same bytes.
std::string Pattern(size_t size) {
  std::mt19937 rng(42);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = (i % 7 == 0) ? static_cast<char>(rng() & 0xFF) : static_cast<char>('a' + i % 23);
  return s;
}

std::string ReadText(const char *where, int err) {
  // Builds the expected error text: the method name plus strerror of the code, e.g.
  // "TClntSocketStream.Read " followed by the ETIMEDOUT text.
  return std::string(where) + strerror(err);
}

// Counters are protected: a subclass can start them near the wrap.
class CounterStream : public TSocketStream {
public:
  using TSocketStream::TSocketStream;
  // The counters are protected fields of TSocketStream. 0xFFFFFFF0 leaves 16 before the 32-bit
  // wrap.
  void StartCountersAt(uint32_t v) {
    FBytesRead = v;
    FBytesWritten = v;
  }
};

} // namespace

// Read waits for all 10 bytes across two sends 50 ms apart instead of returning the first 4.
TEST(SocketStreamRead, GathersPiecesUntilTheCountIsReached) {
  Pair p;
  TClntSocketStream s(p.TakeClient(), 5000);
  std::thread peer([&] {
    SendAll(p.server, "ABCD");
    SleepMs(50);
    SendAll(p.server, "EFGHIJ");
  });
  char buf[10] = {};
  EXPECT_EQ(s.Read(buf, 10), 10);
  peer.join();
  EXPECT_EQ(std::string(buf, 10), "ABCDEFGHIJ");
  EXPECT_EQ(s.BytesRead(), 10u);
}

TEST(SocketStreamRead, ExactlyFullBlockReturnsWhatHasArrived) {
  Pair p;
  TClntSocketStream s(p.TakeClient(), 5000);
  SendAll(p.server, std::string(100, 'x'));
  std::string buf(65536, '\0');
  const auto t0 = Clock::now();
  // A request of exactly 65536 bytes returns the 100 bytes already there, long before the 5000 ms
  // time-out.
  EXPECT_EQ(s.Read(buf.data(), 65536), 100);
  EXPECT_LT(MsSince(t0), 2000);
  EXPECT_EQ(s.BytesRead(), 100u);

  // Any other size waits for the whole count, so with nothing more it times out.
  Pair q;
  TClntSocketStream t(q.TakeClient(), 300);
  SendAll(q.server, std::string(100, 'y'));
  EXPECT_THROW(t.Read(buf.data(), 65535), ESocketError);
}

TEST(SocketStreamRead, TimeOutRaisesItsTextNotBefore) {
  Pair p;
  TClntSocketStream s(p.TakeClient(), 300);
  char c;
  const auto t0 = Clock::now();
  try {
    s.Read(&c, 1);
    FAIL() << "no time-out";
  } catch (const ESocketError &e) {
    EXPECT_EQ(e.Message(), ReadText("TClntSocketStream.Read ", ETIMEDOUT));
  }
  const int64_t elapsed = MsSince(t0);
  // The lower bound allows 5 ms of clock rounding, so the time-out must not fire early. The upper
  // bound catches a hang.
  EXPECT_GE(elapsed, 295);
  EXPECT_LT(elapsed, 3000);
}

TEST(SocketStreamRead, PeerCloseFailsTheReadAtOnce) {
  // Both with nothing sent and with 3 of 10 bytes sent, the close must raise the ECONNRESET text
  // well before the 5000 ms time-out.
  for (const std::string &sent : {std::string(), std::string("abc")}) {
    Pair p;
    TClntSocketStream s(p.TakeClient(), 5000);
    std::thread peer([&] {
      SendAll(p.server, sent);
      SleepMs(50);
      close(p.TakeServer());
    });
    char buf[10];
    const auto t0 = Clock::now();
    try {
      s.Read(buf, 10);
      ADD_FAILURE() << "no error";
    } catch (const ESocketError &e) {
      EXPECT_EQ(e.Message(), ReadText("TClntSocketStream.Read ", ECONNRESET));
    }
    EXPECT_LT(MsSince(t0), 1500) << "waited for the time-out";
    peer.join();
  }
}

TEST(SocketStreamRead, DescriptorAboveTheSelectLimit) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // The soft limit is raised to 2100 only where the hard limit allows; otherwise the test is
  // skipped.
  if (rl.rlim_cur < 2100 && rl.rlim_max >= 2100) {
    rl.rlim_cur = 2100;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 2100)
    GTEST_SKIP() << "descriptor limit too low";
  Pair p;
  // F_DUPFD_CLOEXEC takes the lowest free number at or above 2000, past select's FD_SETSIZE. The
  // stream owns the copy, while Pair still closes the original.
  const int high = fcntl(p.client, F_DUPFD_CLOEXEC, 2000);
  ASSERT_GE(high, 2000);
  TClntSocketStream s(high, 2000);
  SendAll(p.server, "hello");
  char buf[5];
  EXPECT_EQ(s.Read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(SocketStreamWrite, FullBuffersLeaveAtOnceTheRestWaitsForFlush) {
  ASSERT_EQ(SocketBufferSize, 8192);
  Pair p;
  TClntSocketStream s(p.TakeClient(), 5000);
  const std::string data = Pattern(20000);
  // With 8192-byte buffers, 20000 bytes send two full ones (16384) at once and hold 20000 - 16384
  // = 3616 until Flush.
  EXPECT_EQ(s.Write(data.data(), 20000), 20000);
  EXPECT_EQ(s.BytesWritten(), 20000u);
  const std::string first = ReadUntilQuiet(p.server, 300);
  EXPECT_EQ(first.size(), 2u * 8192u);
  s.Flush();
  const std::string rest = ReadUntilQuiet(p.server, 300);
  EXPECT_EQ(rest.size(), 3616u);
  EXPECT_EQ(first + rest, data);
  s.Flush(); // nothing buffered: nothing sent
  EXPECT_EQ(ReadUntilQuiet(p.server, 50), "");
}

TEST(SocketStreamWrite, DestroyFlushesAndCloses) {
  Pair p;
  {
    // Destroying the stream flushes "bye" and closes the socket, so ReadToEnd gets the bytes and
    // then the end.
    TSocketStream s(p.TakeServer(), 5000);
    s.Write("bye", 3);
  }
  EXPECT_EQ(ReadToEnd(p.client), "bye");
}

TEST(SocketStreamWrite, FlushToAClosedPeerRaisesWithoutKillingTheProcess) {
  Pair p;
  TClntSocketStream s(p.TakeClient(), 2000);
  close(p.TakeServer());
  SleepMs(20);
  const std::string block = Pattern(20000);
  bool raised = false;
  // The kernel may accept the first sends after the peer closed, so up to 50 rounds run until a
  // call raises. Reaching the checks at all shows SIGPIPE did not end the process.
  for (int i = 0; i < 50 && !raised; ++i) {
    try {
      s.Write(block.data(), static_cast<int64_t>(block.size()));
      s.Flush();
    } catch (const ESocketError &e) {
      raised = true;
      EXPECT_EQ(e.Message().rfind("TClntSocketStream.Flush ", 0), 0u) << e.Message();
    }
    SleepMs(5);
  }
  EXPECT_TRUE(raised);
}

TEST(SocketStream, CountersWrapAround) {
  Pair p;
  CounterStream s(p.TakeClient(), 2000);
  // 0xFFFFFFF0 + 32 wraps to 16 in both counters.
  s.StartCountersAt(0xFFFFFFF0u);
  SendAll(p.server, std::string(32, 'z'));
  char buf[32];
  s.ReadBuffer(buf, 32);
  s.Write(buf, 32);
  EXPECT_EQ(s.BytesRead(), 16u);
  EXPECT_EQ(s.BytesWritten(), 16u);
}

TEST(SocketStream, NoPositionAndBytesAvailable) {
  Pair p;
  TClntSocketStream s(p.TakeClient(), 2000);
  // Seek echoes its offset without moving anything, and Position and Size stay 0.
  EXPECT_EQ(s.Seek(1234, soBeginning), 1234);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 0);
  SendAll(p.server, "12345");
  for (int i = 0; i < 100 && s.BytesAvailable() < 5; ++i)
    SleepMs(5);
  EXPECT_EQ(s.BytesAvailable(), 5);
  EXPECT_EQ(GetPeerIP(s.Socket()), "127.0.0.1");
  // The ports cross: the stream's peer port is the server end's local port, and the other way
  // round.
  EXPECT_EQ(GetPeerPort(s.Socket()), GetLocalPort(p.server));
  EXPECT_EQ(GetLocalPort(s.Socket()), GetPeerPort(p.server));
}

TEST(ForceClose, NoSocketTouchesNothing) {
  int none = -1;
  // Any negative descriptor returns 0 without a close and is left as -1, so -7 becomes -1.
  EXPECT_EQ(ForceCloseSocket(none), 0);
  EXPECT_EQ(none, -1);
  int negative = -7;
  EXPECT_EQ(ForceCloseSocket(negative), 0);
  EXPECT_EQ(negative, -1);
}

TEST(ForceClose, ClosesTheConnectionAndTheDescriptor) {
  Pair p;
  int s = p.TakeClient();
  const int fd = s;
  SendAll(p.server, "pending input");
  SleepMs(20);
  EXPECT_EQ(ForceCloseSocket(s), 0);
  EXPECT_EQ(s, -1);
  // F_GETFD failing with EBADF shows the number itself was closed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  char c;
  // Closing with unread input may reset the connection, so an error counts as the end just as 0
  // does.
  EXPECT_LE(recv(p.server, &c, 1, 0), 0); // the peer sees the end
}

TEST(ForceClose, DrainStopsAtThePeersClose) {
  Pair p;
  close(p.TakeServer());
  SleepMs(20);
  const auto t0 = Clock::now();
  // DrainSocket must see the peer's close and return within 60 ms instead of waiting for data.
  DrainSocket(p.client);
  EXPECT_LT(MsSince(t0), 60);
}

TEST(CompressedReply, StartsWith78DAAndInflatesWithPython) {
  const std::string data = Pattern(150000);
  Pair p;
  std::string wire;
  // The reader thread empties the socket while the reply is written, so sends do not stall on full
  // buffers.
  std::thread reader([&] { wire = ReadToEnd(p.client); });
  {
    TSocketStream sock(p.TakeServer(), 5000);
    {
      TServerClientStream reply(&sock, false);
      reply.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    // The reply is ended before Flush sends what the socket buffered. Leaving the outer scope
    // closes the socket, so ReadToEnd returns.
    sock.Flush();
  }
  reader.join();
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(wire[1]), 0xDA);

  const std::string dir = scada_test::MakeTempDir("zreply");
  const std::string in = dir + "reply.z", out = dir + "reply.raw";
  scada_test::WriteFileBytes(in, wire);
  const char *script =
      "import sys, zlib\n"
      "open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()))";
  const char *argv[] = {"python3", "-c", script, in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char **>(argv), environ), 0)
      << "python3 not found";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A zero exit shows that Python's zlib.decompress, a separate decoder, accepted the bytes.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(scada_test::ReadFileBytes(out), data);
}

TEST(CompressedReply, ClientReadsItWithoutWaitingForMore) {
  // The server keeps the connection open after the reply, as the station
  // server does; the reader must not stall until its time-out.
  const std::string data = Pattern(200000);
  for (bool raw : {false, true}) {
    Pair p;
    std::atomic<bool> done{false};
    std::thread server([&] {
      TSocketStream sock(p.TakeServer(), 5000);
      {
        TServerClientStream reply(&sock, raw);
        reply.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      }
      sock.Flush();
      // The server keeps the connection open for up to 500 × 10 ms; done lets it go once the
      // client has read.
      for (int i = 0; i < 500 && !done; ++i)
        SleepMs(10); // the connection stays open meanwhile
    });
    TClntSocketStream client(p.TakeClient(), 4000);
    TClientServerStream reader(&client, raw);
    std::string back(data.size(), '\0');
    const auto t0 = Clock::now();
    reader.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    // The client's time-out is 4000 ms, so finishing under 3000 ms shows the reader stopped at the
    // end of the reply rather than waiting for more.
    EXPECT_LT(MsSince(t0), 3000) << raw;
    done = true;
    server.join();
    EXPECT_EQ(back, data) << raw;
  }
}
