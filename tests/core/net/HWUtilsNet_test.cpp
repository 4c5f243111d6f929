// Address tables, host and port splitting, and the zlib streams under the
// station replies (no socket needed).
#include "net/HWUtilsSockets.h"
#include "rtl/ZStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// An address in network byte order: first octet in the lowest byte.
uint32_t Addr(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // The octets are or-ed in from the lowest byte up: Addr(192, 168, 1, 20) is 0x1401A8C0, with 20
  // in the top byte.
  return a | b << 8 | c << 16 | d << 24;
}

// The braces destroy the compressor before Bytes() is taken, so anything it emits on destruction
// is included.
std::string Compress(int level, const std::string &data) {
  TMemoryStream out;
  {
    TCompressionStream z(level, &out);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  return out.Bytes();
}

std::string SampleData(size_t size) {
  // The fixed seed makes the bytes depend on size alone. The "TagN=" labels give the compressor
  // repeats to find, the random bytes keep the output from collapsing, and the final resize trims
  // a label that overshoots.
  std::mt19937 rng(7);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    s += "Tag" + std::to_string(rng() % 1000) + "=";
    for (int i = 0; i < 8 && s.size() < size; ++i)
      s += static_cast<char>(rng() & 0xFF);
  }
  s.resize(size);
  return s;
}

// A source that answers every read with at most `chunk` bytes and records the
// sizes it was asked for, as a socket stream sees them.
class RecordingSource : public TStream {
public:
  RecordingSource(std::string data, int64_t chunk) : FData(std::move(data)), FChunk(chunk) {}
  // Records the request, then returns the smallest of it, the chunk and what is left. A 65536-byte
  // request with chunk 1000 gets 1000, and an exhausted source returns 0.
  int64_t Read(void *buffer, int64_t count) override {
    Requests.push_back(count);
    int64_t n = std::min<int64_t>({count, FChunk, static_cast<int64_t>(FData.size() - FPos)});
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += static_cast<size_t>(n);
    return n;
  }
  int64_t Write(const void *, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin) override { return offset; }
  std::vector<int64_t> Requests;

private:
  std::string FData;
  int64_t FChunk;
  size_t FPos = 0;
};

} // namespace

TEST(PrivateAddresses, RangesOfThePrivateAndLoopbackNetworks) {
  struct Case {
    uint32_t a, b, c, d;
    bool expected;
  } cases[] = {
      {10, 0, 0, 1, true},        {10, 255, 255, 255, true},  {11, 0, 0, 1, false},
      {9, 255, 255, 255, false},  {172, 16, 0, 1, true},      {172, 31, 255, 255, true},
      {172, 32, 0, 1, false},     {172, 15, 0, 1, false},     {172, 48, 0, 1, false},
      {172, 63, 255, 255, false}, {192, 168, 0, 1, true},     {192, 168, 255, 255, true},
      {192, 169, 0, 1, false},    {191, 168, 0, 1, false},    {127, 0, 0, 1, true},
      {127, 1, 0, 1, true},       {127, 255, 255, 254, true}, {8, 8, 8, 8, false},
      {0, 0, 0, 0, false},        {169, 254, 1, 1, false},    {1, 10, 0, 0, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsPrivateIP(Addr(c.a, c.b, c.c, c.d)), c.expected)
        << c.a << "." << c.b << "." << c.c << "." << c.d;
}

// The host runs up to the first colon, and an empty or missing port gives -1. In "a:1:2" only the
// digits before the second colon count.
TEST(HostAndPort, SplitAtTheColon) {
  struct Case {
    const char *text;
    const char *host;
    int32_t port;
  } cases[] = {
      {"scada-host:8080", "scada-host", 8080},
      {"scada-host", "scada-host", -1},
      {"scada-host:", "scada-host", -1},
      {"127.0.0.1:502", "127.0.0.1", 502},
      {":502", "", 502},
      {"", "", -1},
      {"a:1:2", "a", 1},
  };
  for (const Case &c : cases) {
    std::string host = "x";
    int32_t port = 0;
    SplitHostPort(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(HostAndPort, NonNumericPortIsAConversionError) {
  std::string host;
  int32_t port = 0;
  EXPECT_THROW(SplitHostPort("scada-host:http", host, port), EConvertError);
  // A colon right after the first one is an error, though a lone trailing colon gives -1.
  EXPECT_THROW(SplitHostPort("scada-host::", host, port), EConvertError);
}

// ResolveHostIPv4 returns Addr's byte order, and 0 for an empty name. IsLocalNetworkHost ignores a
// ":port" suffix.
TEST(HostAndPort, ResolveGivesNetworkOrderAndLocalNetworkTest) {
  EXPECT_EQ(ResolveHostIPv4("192.168.1.20"), Addr(192, 168, 1, 20));
  EXPECT_EQ(ResolveHostIPv4("localhost"), Addr(127, 0, 0, 1));
  EXPECT_EQ(ResolveHostIPv4(""), 0u);
  EXPECT_TRUE(IsLocalNetworkHost("10.1.2.3"));
  EXPECT_TRUE(IsLocalNetworkHost("172.20.0.5:3050"));
  EXPECT_TRUE(IsLocalNetworkHost("localhost:80"));
  EXPECT_FALSE(IsLocalNetworkHost("8.8.4.4:53"));
  EXPECT_FALSE(IsLocalNetworkHost(""));
}

TEST(HostAndPort, LocalAddressesLeaveOutLoopback) {
  const std::string all = GetLocalIPs(true);
  const std::string first = GetLocalIPs(false);
  EXPECT_EQ(all.find("127."), std::string::npos) << all;
  // The first address alone must be a prefix of the full list and hold no comma.
  EXPECT_EQ(all.substr(0, first.size()), first);
  EXPECT_EQ(first.find(','), std::string::npos);
  EXPECT_FALSE(GetLocalHostName().empty());
}

// The first byte stays 0x78 while the second follows the level. The default shares level 6's
// second byte.
TEST(ZlibStreams, LevelDecidesTheHeader) {
  const std::string data = SampleData(10000);
  struct Case {
    int level;
    unsigned char second;
  } cases[] = {{9, 0xDA}, {ZDefaultCompression, 0x9C}, {6, 0x9C}, {1, 0x01}};
  for (const Case &c : cases) {
    const std::string z = Compress(c.level, data);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78) << c.level;
    EXPECT_EQ(static_cast<unsigned char>(z[1]), c.second) << c.level;
  }
}

TEST(ZlibStreams, RoundTripAndStopAtTheEndOfTheData) {
  // Sizes straddle 65536, the count the decompressor requests, and size 0 yields a stream of zlib
  // framing only.
  for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(300000)}) {
    const std::string data = SampleData(size);
    // Bytes after the zlib data belong to someone else and must not be returned.
    TMemoryStream src(Compress(9, data) + "TRAILER");
    // Unless the decompressor stops at the end of the zlib data, "TRAILER" lands in back and
    // Position exceeds size.
    TDecompressionStream z(&src);
    std::string back(size + 100, '\0');
    int64_t got = 0;
    for (int64_t n; (n = z.Read(back.data() + got, static_cast<int64_t>(back.size()) - got)) > 0;)
      got += n;
    back.resize(static_cast<size_t>(got));
    EXPECT_EQ(back, data) << size;
    EXPECT_EQ(z.Position(), static_cast<int64_t>(size));
  }
}

// The source gives at most 1000 bytes per call, yet every request must be 65536, so the
// decompressor does not shrink its requests after short reads. More than 10 requests shows the
// input really came in pieces.
TEST(ZlibStreams, DecompressorAsksItsSourceForExactly65536Bytes) {
  const std::string data = SampleData(400000);
  RecordingSource src(Compress(ZDefaultCompression, data), 1000);
  TDecompressionStream z(&src);
  std::string back(data.size(), '\0');
  z.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  ASSERT_GT(src.Requests.size(), 10u);
  for (int64_t r : src.Requests)
    EXPECT_EQ(r, 65536);
}

TEST(ZlibStreams, WrongDirectionAndCorruptDataRaise) {
  TMemoryStream m;
  char c = 0;
  {
    TCompressionStream z(9, &m);
    EXPECT_THROW(z.Read(&c, 1), ECompressionError);
  }
  // The bytes begin like the level-9 output above and go on with plain text, which Read must
  // reject.
  TMemoryStream src(std::string("\x78\xDA not zlib at all", 18));
  TDecompressionStream d(&src);
  EXPECT_THROW(d.Write(&c, 1), EDecompressionError);
  EXPECT_THROW(d.Read(&c, 1), EDecompressionError);
}

TEST(ReplyStreams, RawAndCompressedRepliesOverAnyStream) {
  const std::string data = SampleData(50000);
  // raw true passes bytes through unchanged, and raw false writes zlib with level 9's header. A
  // reader with the same flag restores either, and the writer is destroyed before the wire is
  // inspected.
  for (bool raw : {true, false}) {
    TMemoryStream wire;
    {
      TServerClientStream w(&wire, raw);
      w.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    if (raw)
      EXPECT_EQ(wire.Bytes(), data);
    else
      EXPECT_EQ(wire.Bytes().substr(0, 2), std::string("\x78\xDA"));
    wire.SetPosition(0);
    TClientServerStream r(&wire, raw);
    std::string back(data.size(), '\0');
    r.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, data) << raw;
  }
  TMemoryStream wire;
  char c = 0;
  // Even on an empty wire, the reader refuses Write and the writer refuses Read.
  TClientServerStream reader(&wire, false);
  EXPECT_THROW(reader.Write(&c, 1), EDecompressionError);
  TServerClientStream writer(&wire, false);
  EXPECT_THROW(writer.Read(&c, 1), ECompressionError);
}
