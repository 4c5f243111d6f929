// Buffered streams over connected TCP sockets, so that typed values and
// property records travel over a connection exactly as through a file; the
// raw or zlib-compressed reply wrappers of the station server and client; the
// hard close of a socket and small host, address and port routines. Used by
// the station data server, its client and the Modbus TCP server.
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "rtl/ZStreams.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ESocketError : public EScadaError {
  using EScadaError::EScadaError;
};

// Size of every send buffer and the largest chunk handed to one send call.
extern int32_t SocketBufferSize;
// TCP_NODELAY of every new stream (Nagle stays on unless a program changes it
// before creating streams).
extern bool SocketNoDelay;

// The client's stream over a connected socket, which it owns from construction
// on. Writes gather in the send buffer until it fills or Flush is called;
// Read waits at most the time-out for each piece of data. One thread reads at
// a time; Write, Flush and destruction are safe against each other.
class TClntSocketStream : public TStream {
public:
  TClntSocketStream(int socket, int32_t timeoutMs);
  ~TClntSocketStream() override;

  // Raises ESocketError "TClntSocketStream.Read " + the system's text on a
  // time-out, a socket error or a connection the peer has closed. A request
  // of exactly 65536 bytes returns what the first successful recv delivered.
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  // A socket has no position: the offset comes back and nothing moves.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return 0; }

  void SetTimeout(int32_t ms);
  int32_t Timeout() const { return FTimeout; }
  // Sends every buffered byte; ESocketError "TClntSocketStream.Flush " + text.
  void Flush();
  int32_t BytesAvailable();
  // Totals of all Write / Read calls; they wrap around.
  uint32_t BytesWritten() const { return FBytesWritten.load(); }
  uint32_t BytesRead() const { return FBytesRead.load(); }
  int Socket() const { return FSocket.load(); }

protected:
  // Guards the send buffer, its fill and the socket handle.
  std::recursive_mutex FBufferLock;
  std::atomic<int> FSocket;
  int32_t FTimeout = 0;
  std::atomic<uint32_t> FBytesWritten{0};
  std::atomic<uint32_t> FBytesRead{0};
  std::unique_ptr<char[]> FBuffer;
  int32_t FBufferSize = 0;
  int32_t FFill = 0;
};

// The servers' stream for accepted connections.
class TSocketStream : public TClntSocketStream {
public:
  using TClntSocketStream::TClntSocketStream;
};

// The client's reader of one station reply: straight from the socket stream
// (raw) or through a decompressing stream over it.
class TClientServerStream : public TStream {
public:
  TClientServerStream(TStream *socketStream, bool raw);
  ~TClientServerStream() override;
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  std::unique_ptr<TDecompressionStream> FDecompress;
  TStream *FRaw = nullptr;
};

// The server's writer of one reply: straight into the socket stream (raw) or
// through a level-9 compressing stream. The compressed data is complete when
// this object is destroyed; the socket stream's owner then still calls Flush.
class TServerClientStream : public TStream {
public:
  TServerClientStream(TStream *socketStream, bool raw);
  ~TServerClientStream() override;
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  std::unique_ptr<TCompressionStream> FCompress;
  TStream *FRaw = nullptr;
};

// Closes a socket hard (shutdown, drain, linger 10 s, close) and sets the
// variable to -1; never raises. A negative handle means "no socket": nothing
// is touched and 0 comes back.
int32_t ForceCloseSocket(int &socket);
// Discards pending input without waiting for more.
void DrainSocket(int socket);

std::string GetLocalHostName();
// IPv4 addresses of the interfaces that are up, loopback excluded, dotted;
// all of them joined by "," or only the first; empty when there is none.
std::string GetLocalIPs(bool all);
// First IPv4 address of a host name or dotted address in network byte order
// (first octet in the lowest byte); 0 when it cannot be resolved.
uint32_t ResolveHostIPv4(const std::string &host);
// 10/8, 172.16/12, 192.168/16 and 127/8 (address in network byte order).
bool IsPrivateIP(uint32_t addr);
// IsPrivateIP of the host part of "host" or "host:port".
bool IsLocalNetworkHost(const std::string &host);
// "host:port" -> host and port; port -1 when there is none; a port that is no
// integer raises EConvertError.
void SplitHostPort(const std::string &text, std::string &host, int32_t &port);

std::string GetPeerIP(int socket);
int32_t GetPeerPort(int socket);
std::string GetPeerHostName(int socket);
int32_t GetLocalPort(int socket);
