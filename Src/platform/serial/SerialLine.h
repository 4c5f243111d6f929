// The serial-line layer under the port items: termios lines opened
// exclusively, byte reads and writes on monotonic deadlines (poll, not
// VMIN/VTIME: a read ends at its count, at its total time-out or at the gap
// between two bytes), modem and line state, and the TCP client connect of
// the network port. Nothing here raises; failures are errno values.
#pragma once

#include <cstdint>
#include <string>

namespace serial {

struct TLineSettings {
  int BaudRate = 9600;    // <= 0 fails the open with EINVAL
  int ByteSize = 8;       // 5..8
  int Parity = 0;         // line codes: 0 none, 1 odd, 2 even
  int StopBits = 0;       // 0 one, 1 one and a half (as two), 2 two
  bool RtsCts = false;    // hardware flow control
  bool RtsToggle = false; // kernel RS-485 direction switching, where the driver has it
};

// Opens path for reading and writing (O_NOCTTY), takes TIOCEXCL and a
// non-blocking flock (EBUSY when another holder has it), applies settings
// (odd rates through termios2 BOTHER), raises DTR, drops RTS and flushes
// the input. Returns the descriptor, or -1 with err set.
int OpenLine(const std::string &path, const TLineSettings &settings, int &err);
void CloseLine(int fd);
// What the driver holds now (speed, size, parity, stop bits, flow control).
bool ReadLineSettings(int fd, TLineSettings &settings);

// Reads up to count bytes: done at count, after totalMs, or after
// intervalMs without a byte once one came. Returns the bytes read, -1 on a
// failure (err).
int ReadLine(int fd, void *buffer, int count, int totalMs, int intervalMs, int &err);
// Writes count bytes within totalMs; the bytes written, -1 on failure (err).
int WriteLine(int fd, const void *buffer, int count, int totalMs, int &err);
// Bytes waiting in the input queue (0 on failure).
int LineBytesAvailable(int fd);
// Drops both queues.
void PurgeLine(int fd);
// Drops only what came in and was not read yet.
void PurgeLineInput(int fd);
// Waits up to ms for the output queue to drain; false when it did not.
bool DrainLine(int fd, int ms);

// Modem lines: RTS on or off; TIOCMGET bits (0 on failure).
bool SetLineRTS(int fd, bool on);
int GetModemBits(int fd);
// The UART's modem status register as the bits TIOCMGET gives (0x10 CTS,
// 0x20 DSR, 0x40 RI, 0x80 DCD); the line status register after the output
// drained (0x60 when the transmitter is empty, also where the driver cannot
// tell).
uint8_t ModemStatusRegister(int fd);
uint8_t LineStatusRegister(int fd);

// Line error flags in the CE_ form (0x02 overrun, 0x04 parity, 0x08 frame,
// 0x10 break) since last; last holds the driver's counters between calls.
struct TLineCounters {
  int Overrun = 0, Parity = 0, Frame = 0, Brk = 0;
};
uint32_t LineErrors(int fd, TLineCounters &last);

// Sleeps to an absolute monotonic deadline in nanoseconds.
void SleepUntilNs(int64_t deadlineNs);

// A TCP client connection to addr:port (network byte order address, host
// order port) within timeoutMs; blocking mode ends non-blocking only for the
// connect unless blocking is set. Returns the socket, or -1 with err set
// (ETIMEDOUT without an answer, EADDRNOTAVAIL for 0.0.0.0).
int ConnectTcp(uint32_t addr, int port, int timeoutMs, bool blocking, int &err);
// Waits up to ms for input on fd; 1 readable, 0 time-out, -1 failure.
int WaitReadable(int fd, int ms);

// The calling thread to SCHED_FIFO at its highest priority, keeping what it
// had; false (errno) when refused. RestoreThreadPriority puts it back.
bool RaiseThreadPriority(int &oldPolicy, int &oldPriority);
void RestoreThreadPriority(int policy, int priority);

} // namespace serial
