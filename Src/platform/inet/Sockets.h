// Thin wrappers over the POSIX socket calls that the socket streams and the
// address routines of the core use. Every wrapper retries EINTR and reports
// failure as -1 with errno set; nothing here raises. Waits use poll, never
// select (select cannot watch descriptors above FD_SETSIZE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Waits up to timeoutMs (negative: no limit) for input or an error condition on
// fd. Returns 1 when readable (data, end of stream or a pending error), 0 on a
// time-out, -1 on failure (errno; a poll error condition sets the socket's own
// error, or EBADF for a descriptor that is not open).
int SockWaitReadable(int fd, int timeoutMs);

// recv / send; send never raises SIGPIPE (MSG_NOSIGNAL). The EAGAIN that a
// socket time-out (SO_RCVTIMEO / SO_SNDTIMEO) produces is reported as ETIMEDOUT.
ssize_t SockRecv(int fd, void *buffer, size_t count, bool dontWait = false);
ssize_t SockSend(int fd, const void *buffer, size_t count);

int SockShutdownBoth(int fd);
int SockClose(int fd);
int SockSetLinger(int fd, bool on, int seconds);
int SockSetNoDelay(int fd, bool on);
// SO_SNDTIMEO and SO_RCVTIMEO in milliseconds (0: no time-out).
int SockSetTimeouts(int fd, int timeoutMs);
// Bytes that can be read at once (FIONREAD); -1 on failure.
int SockBytesAvailable(int fd);

// The operating system's text for an error number.
std::string SockErrorText(int err);

// gethostname, up to 256 bytes; empty on failure.
std::string SockHostName();
// IPv4 addresses (in_addr.s_addr, network byte order) of the interfaces that
// are up, loopback excluded, in the order getifaddrs lists them.
std::vector<uint32_t> SockInterfaceAddresses();
// The first IPv4 address of a host name or dotted address (s_addr, network
// byte order); 0 when it cannot be resolved. A dotted address is converted
// without any lookup.
uint32_t SockResolveIPv4(const std::string &host);
// Dotted text of an s_addr value.
std::string SockIPv4ToText(uint32_t addr);

// The peer's / local end's IPv4 address (s_addr) and port of a connected
// socket; false when the socket has none.
bool SockPeerAddress(int fd, uint32_t &addr, int &port);
bool SockLocalAddress(int fd, uint32_t &addr, int &port);
// Reverse lookup of the peer's address; empty when there is no name.
std::string SockPeerHostName(int fd);
