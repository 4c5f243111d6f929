/*
 * Buffers writes to a connected socket and sends them when the buffer fills or on Flush, and reads
 * by waiting up to the time-out before each recv. The socket handle is held atomically, so a
 * destructor running in one thread turns later calls in another into EBADF errors instead of uses
 * of a closed handle. The reply wrappers pass every call either straight to the socket stream or
 * through a zlib stream layered over it. The address helpers keep IPv4 addresses with the first
 * octet in the lowest byte, which is the layout IsPrivateIP tests.
 */
#include "net/HWUtilsSockets.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "inet/Sockets.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// Read once by each stream's constructor; a value of 0 or less makes that stream use 8192.
int32_t SocketBufferSize = 8192;
bool SocketNoDelay = false;

namespace {

// A Read of exactly this size returns after the first recv that delivers anything, instead of
// looping until the whole request is filled.
constexpr int64_t FullReadSize = 65536;

// The message is the place name followed by the text for err, e.g. "TClntSocketStream.Read " plus
// the text for ETIMEDOUT.
[[noreturn]] void RaiseSocketError(const char *where, int err) {
  throw ESocketError(std::string(where) + SockErrorText(err));
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// ------------------------------------------------------------ TClntSocketStream

TClntSocketStream::TClntSocketStream(int socket, int32_t timeoutMs) : FSocket(socket) {
  // From here on the stream owns the socket: the destructor closes it.
  SockSetNoDelay(socket, SocketNoDelay);
  SetTimeout(timeoutMs);
  FBufferSize = SocketBufferSize > 0 ? SocketBufferSize : 8192;
  FBuffer = std::make_unique<char[]>(static_cast<size_t>(FBufferSize));
}

TClntSocketStream::~TClntSocketStream() {
  // Holding the lock keeps a concurrent Write or Flush away from the buffer while it is flushed
  // and released.
  std::lock_guard<std::recursive_mutex> lock(FBufferLock);
  try {
    Flush();
  } catch (const std::exception &) {
    // The connection is going away; what could not be sent is lost with it.
  }
  FBuffer.reset();
  FFill = 0;
  // The exchange makes a later Read or Flush raise EBADF and SetTimeout skip the socket, rather
  // than reuse a handle number that has been closed.
  int s = FSocket.exchange(-1);
  ForceCloseSocket(s);
}

void TClntSocketStream::SetTimeout(int32_t ms) {
  FTimeout = ms;
  const int s = FSocket.load();
  if (s >= 0)
    SockSetTimeouts(s, ms);
}

int64_t TClntSocketStream::Read(void *buffer, int64_t count) {
  const char *const where = "TClntSocketStream.Read ";
  auto *p = static_cast<char *>(buffer);
  int64_t received = 0;
  // Each pass waits up to FTimeout for data and then takes what recv gives; a wait result of 0 is
  // a time-out and a negative one a system error.
  while (received < count) {
    const int s = FSocket.load();
    if (s < 0)
      RaiseSocketError(where, EBADF);
    const int w = SockWaitReadable(s, FTimeout);
    if (w == 0)
      RaiseSocketError(where, ETIMEDOUT);
    if (w < 0)
      RaiseSocketError(where, errno);
    const ssize_t n = SockRecv(s, p + received, static_cast<size_t>(count - received));
    if (n < 0)
      RaiseSocketError(where, errno);
    // The peer's orderly close: nothing more will ever arrive.
    if (n == 0)
      RaiseSocketError(where, ECONNRESET);
    received += n;
    // The decompressing reader asks for exactly this much and takes what
    // has arrived rather than waiting for a full block.
    if (count == FullReadSize)
      break;
  }
  // Only a Read that returns is counted; one that raises leaves the bytes it had already received
  // out of the total.
  FBytesRead.fetch_add(static_cast<uint32_t>(received));
  return received;
}

int64_t TClntSocketStream::Write(const void *buffer, int64_t count) {
  if (count <= 0)
    return 0;
  std::lock_guard<std::recursive_mutex> lock(FBufferLock);
  const auto *p = static_cast<const char *>(buffer);
  // Copies in pieces and sends the buffer each time it fills. Example: buffer 8192, fill 8000,
  // count 500: 192 bytes fill it, Flush sends 8192, and 308 bytes stay buffered.
  int64_t left = count;
  while (left > 0) {
    // After destruction the buffer is gone, so the write raises with the Flush place name.
    if (!FBuffer)
      RaiseSocketError("TClntSocketStream.Flush ", EBADF);
    const int64_t room = FBufferSize - FFill;
    const int64_t n = left < room ? left : room;
    std::memcpy(FBuffer.get() + FFill, p, static_cast<size_t>(n));
    FFill += static_cast<int32_t>(n);
    p += n;
    left -= n;
    if (FFill >= FBufferSize)
      Flush();
  }
  // The whole count is added once copied, even when part of it still waits in the buffer.
  FBytesWritten.fetch_add(static_cast<uint32_t>(count));
  return count;
}

int64_t TClntSocketStream::Seek(int64_t offset, TSeekOrigin) {
  return offset;
}

void TClntSocketStream::Flush() {
  std::lock_guard<std::recursive_mutex> lock(FBufferLock);
  if (FFill <= 0 || !FBuffer)
    return;
  const int s = FSocket.load();
  int32_t sent = 0;
  int err = 0;
  if (s < 0)
    err = EBADF;
  // Sends chunks no larger than the buffer until everything is out or a send fails; a failure ends
  // the loop through err.
  while (err == 0 && sent < FFill) {
    int32_t chunk = FFill - sent;
    if (chunk > FBufferSize)
      chunk = FBufferSize;
    const ssize_t n = SockSend(s, FBuffer.get() + sent, static_cast<size_t>(chunk));
    if (n < 0)
      err = errno;
    else
      sent += static_cast<int32_t>(n);
  }
  // After a partial send the unsent tail moves to the front, so FFill again counts bytes still to
  // send: fill 8192 with 5000 sent leaves 3192 at the start.
  if (sent > 0 && sent < FFill)
    std::memmove(FBuffer.get(), FBuffer.get() + sent, static_cast<size_t>(FFill - sent));
  FFill -= sent;
  if (err != 0)
    RaiseSocketError("TClntSocketStream.Flush ", err);
}

int32_t TClntSocketStream::BytesAvailable() {
  const int s = FSocket.load();
  if (s < 0)
    return 0;
  const int n = SockBytesAvailable(s);
  // An error from the query is reported as 0 bytes available.
  return n < 0 ? 0 : n;
}

// ---------------------------------------------------------- reply wrappers

TClientServerStream::TClientServerStream(TStream *socketStream, bool raw) {
  // Only the decompressing stream is owned here; the raw pointer is not deleted by this wrapper.
  if (raw)
    FRaw = socketStream;
  else
    FDecompress = std::make_unique<TDecompressionStream>(socketStream);
}

TClientServerStream::~TClientServerStream() = default;

int64_t TClientServerStream::Read(void *buffer, int64_t count) {
  return FDecompress ? FDecompress->Read(buffer, count) : FRaw->Read(buffer, count);
}

int64_t TClientServerStream::Write(const void *buffer, int64_t count) {
  return FDecompress ? FDecompress->Write(buffer, count) : FRaw->Write(buffer, count);
}

int64_t TClientServerStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FDecompress ? FDecompress->Seek(offset, origin) : FRaw->Seek(offset, origin);
}

TServerClientStream::TServerClientStream(TStream *socketStream, bool raw) {
  if (raw)
    FRaw = socketStream;
  else
    FCompress = std::make_unique<TCompressionStream>(9, socketStream);
}

TServerClientStream::~TServerClientStream() = default;

int64_t TServerClientStream::Read(void *buffer, int64_t count) {
  return FCompress ? FCompress->Read(buffer, count) : FRaw->Read(buffer, count);
}

int64_t TServerClientStream::Write(const void *buffer, int64_t count) {
  return FCompress ? FCompress->Write(buffer, count) : FRaw->Write(buffer, count);
}

int64_t TServerClientStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FCompress ? FCompress->Seek(offset, origin) : FRaw->Seek(offset, origin);
}

// ------------------------------------------------------------- hard close

int32_t ForceCloseSocket(int &socket) {
  // The caller's variable is cleared before any close step, so it never names a handle being
  // closed.
  const int s = socket;
  socket = -1;
  if (s < 0)
    return 0;
  int32_t result = 0;
  try {
    SleepMs(10);
    // When shutdown fails the socket is closed at once, with no drain and no linger.
    result = SockShutdownBoth(s);
    if (result != 0) {
      result = SockClose(s);
    } else {
      DrainSocket(s);
      // Give queued data up to 10 s to leave; close even when the option
      // cannot be set.
      SockSetLinger(s, true, 10);
      result = SockClose(s);
    }
  } catch (const std::exception &) {
    // Any exception is logged and turned into errno as the result, which keeps the no-raise rule.
    const int err = errno;
    WriteLogWithStack("ForceCloseSockeT " + SockErrorText(err));
    result = err;
  }
  return result;
}

void DrainSocket(int socket) {
  char buf[512];
  // At most 10 non-waiting reads of 512 bytes, 10 ms apart: at most 5120 bytes are discarded and
  // the loop ends within about 100 ms.
  for (int i = 0; i < 10; ++i) {
    const ssize_t n = SockRecv(socket, buf, sizeof(buf), true);
    if (n <= 0)
      break; // nothing pending (or an error), or the peer has closed
    SleepMs(10);
  }
}

// ------------------------------------------------------- hosts and ports

std::string GetLocalHostName() {
  return SockHostName();
}

std::string GetLocalIPs(bool all) {
  std::string out;
  // With all false the loop stops after the first address.
  for (uint32_t a : SockInterfaceAddresses()) {
    if (!out.empty())
      out += ",";
    out += SockIPv4ToText(a);
    if (!all)
      break;
  }
  return out;
}

uint32_t ResolveHostIPv4(const std::string &host) {
  // s_addr holds the octets in memory order; the value keeps the first
  // octet in its lowest byte on every host.
  const uint32_t a = SockResolveIPv4(host);
  const auto *b = reinterpret_cast<const unsigned char *>(&a);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool IsPrivateIP(uint32_t addr) {
  // o1 is the first dotted octet and o2 the second, following the lowest-byte-first layout.
  const uint32_t o1 = addr & 0xFF;
  const uint32_t o2 = (addr >> 8) & 0xFF;
  if (o1 == 10 || o1 == 127)
    return true;
  if (o1 == 172 && o2 >= 16 && o2 <= 31)
    return true;
  return o1 == 192 && o2 == 168;
}

bool IsLocalNetworkHost(const std::string &host) {
  const auto colon = host.find(':');
  // Only the text before the first colon is resolved; an unresolvable host gives 0, which is not
  // private.
  return IsPrivateIP(ResolveHostIPv4(colon == std::string::npos ? host : host.substr(0, colon)));
}

void SplitHostPort(const std::string &text, std::string &host, int32_t &port) {
  const std::vector<std::string> pieces = SplitString(text, ":");
  // Only the first two pieces count: "a:b:c" gives host "a" and port "b" converted.
  host = pieces.empty() ? text : pieces[0];
  port = pieces.size() >= 2 ? StrToInt(pieces[1]) : -1;
}

std::string GetPeerIP(int socket) {
  uint32_t a = 0;
  int port = 0;
  // An address that cannot be read gives an empty text.
  return SockPeerAddress(socket, a, port) ? SockIPv4ToText(a) : std::string();
}

int32_t GetPeerPort(int socket) {
  uint32_t a = 0;
  int port = 0;
  return SockPeerAddress(socket, a, port) ? port : 0;
}

std::string GetPeerHostName(int socket) {
  return SockPeerHostName(socket);
}

int32_t GetLocalPort(int socket) {
  uint32_t a = 0;
  int port = 0;
  return SockLocalAddress(socket, a, port) ? port : 0;
}
