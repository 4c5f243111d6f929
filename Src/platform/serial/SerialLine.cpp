/*
 * Drives serial lines through Linux ioctls on plain descriptors, with deadlines on the monotonic
 * clock so a change of wall-clock time neither stretches nor cuts a wait. OpenLine returns the
 * descriptor that the other line calls take and CloseLine ends; the exclusive flock taken on it
 * lasts as long as that descriptor. Reads and writes stay non-blocking and wait through PollFor,
 * which retries on EINTR and reports POLLNVAL as EBADF. ConnectTcp, WaitReadable and the
 * thread-priority pair follow the same errno conventions.
 */
#include "serial/SerialLine.h"

#include <asm/termbits.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serial {

namespace {

// Milliseconds on CLOCK_MONOTONIC, used only for deadlines and differences; for example 5 s and
// 250000000 ns give 5250.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An ioctl a device does not support (a pseudo-terminal has no modem lines
// or UART) is passed over.
bool Unsupported(int e) {
  // Callers go on past these three codes; any other errno still fails the call.
  return e == ENOTTY || e == EINVAL || e == EIO;
}

int PollFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative time is clamped to 0, so a passed deadline gives one immediate check instead of a
    // wait without end; after EINTR poll is called again with the same ms.
    const int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r < 0 && errno == EINTR)
      continue;
    // poll counts POLLNVAL as ready although fd is not an open descriptor, so it is turned into -1
    // with EBADF.
    if (r > 0 && (p.revents & POLLNVAL)) {
      errno = EBADF;
      return -1;
    }
    return r;
  }
}

} // namespace

int OpenLine(const std::string &path, const TLineSettings &s, int &err) {
  err = 0;
  if (s.BaudRate <= 0) {
    err = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps open from waiting for the carrier and keeps every later read and write from
  // blocking; the waits come from PollFor.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // Every failure after open goes through this, so each error path closes the descriptor and with
  // it any flock taken.
  auto fail = [&](int e) {
    close(fd);
    err = e;
    return -1;
  };
  // A second opener of the same device gets EBUSY at once instead of waiting; TIOCEXCL then
  // refuses further non-root opens through the tty layer.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (ioctl(fd, TIOCEXCL) != 0 && !Unsupported(errno))
    return fail(errno);

  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0)
    return fail(errno);
  // Raw mode: breaks are ignored, parity is checked only when a parity is set, and there is no
  // output or local processing such as echo, line editing or signals.
  t.c_iflag = IGNBRK;
  if (s.Parity != 0)
    t.c_iflag |= INPCK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // CLOCAL ignores the carrier line and CREAD enables the receiver; any ByteSize outside 5..7
  // falls to 8 data bits.
  t.c_cflag = CREAD | CLOCAL;
  switch (s.ByteSize) {
  case 5:
    t.c_cflag |= CS5;
    break;
  case 6:
    t.c_cflag |= CS6;
    break;
  case 7:
    t.c_cflag |= CS7;
    break;
  default:
    t.c_cflag |= CS8;
    break;
  }
  // Any parity code other than 1 or 2 leaves parity off.
  if (s.Parity == 1)
    t.c_cflag |= PARENB | PARODD;
  else if (s.Parity == 2)
    t.c_cflag |= PARENB;
  // Termios has no one and a half stop bits: the nearest is two.
  if (s.StopBits != 0)
    t.c_cflag |= CSTOPB;
  if (s.RtsCts)
    t.c_cflag |= CRTSCTS;
  // BOTHER in the output speed field and in the input field shifted by IBSHIFT makes the driver
  // take c_ospeed and c_ispeed as plain numbers, so a rate such as 250000 needs no B constant.
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = static_cast<speed_t>(s.BaudRate);
  t.c_ospeed = static_cast<speed_t>(s.BaudRate);
  // read returns at once with whatever is there; ReadLine does all the timing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0)
    return fail(errno);

  if (s.RtsToggle) {
    serial_rs485 rs{};
    // The driver raises RTS while it sends; a driver without RS-485 support is passed over and the
    // line opens without it.
    rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    if (ioctl(fd, TIOCSRS485, &rs) != 0 && !Unsupported(errno))
      return fail(errno);
  }
  int bits = TIOCM_DTR;
  if (ioctl(fd, TIOCMBIS, &bits) != 0 && !Unsupported(errno))
    return fail(errno);
  // RTS is dropped only when neither RS-485 mode nor CRTSCTS flow control drives it.
  if (!s.RtsToggle && !s.RtsCts) {
    bits = TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &bits) != 0 && !Unsupported(errno))
      return fail(errno);
  }
  // Drops bytes the device held from before this open; a failure here is not checked.
  ioctl(fd, TCFLSH, TCIOFLUSH);
  return fd;
}

bool ReadLineSettings(int fd, TLineSettings &s) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0)
    return false;
  // Only the output speed is read back; a size other than CS5..CS7 reads as 8, and two stop bits
  // read as 2 even where 1 was asked.
  s.BaudRate = static_cast<int>(t.c_ospeed);
  switch (t.c_cflag & CSIZE) {
  case CS5:
    s.ByteSize = 5;
    break;
  case CS6:
    s.ByteSize = 6;
    break;
  case CS7:
    s.ByteSize = 7;
    break;
  default:
    s.ByteSize = 8;
    break;
  }
  s.Parity = !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 1 : 2;
  s.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  s.RtsCts = (t.c_cflag & CRTSCTS) != 0;
  return true;
}

void CloseLine(int fd) {
  if (fd >= 0)
    close(fd); // the flock goes with the descriptor
}

int ReadLine(int fd, void *buffer, int count, int totalMs, int intervalMs, int &err) {
  err = 0;
  auto *out = static_cast<uint8_t *>(buffer);
  int got = 0;
  // Example: totalMs 1000 and intervalMs 50, with bytes at 100 ms and none after: gapEnd becomes
  // about 150 ms and the read ends there with those bytes.
  const int64_t total = NowMs() + totalMs;
  int64_t gapEnd = total;
  while (got < count) {
    const int64_t now = NowMs();
    // Before the first byte only total counts; after it the earlier of the gap end and total.
    const int64_t until = got > 0 && gapEnd < total ? gapEnd : total;
    if (now >= until)
      break;
    const int r = PollFor(fd, POLLIN, static_cast<int>(until - now));
    if (r < 0) {
      err = errno;
      // Bytes already read are returned rather than -1, with err still set.
      return got > 0 ? got : -1;
    }
    // The deadline in force passed without input.
    if (r == 0)
      break;
    const ssize_t n = read(fd, out + got, static_cast<size_t>(count - got));
    if (n < 0) {
      // EINTR and EAGAIN go back to the deadline check and poll again.
      if (errno == EINTR || errno == EAGAIN)
        continue;
      err = errno;
      return got > 0 ? got : -1;
    }
    if (n == 0) {
      // The other side of a pseudo-terminal has gone: wait no longer.
      break;
    }
    got += static_cast<int>(n);
    gapEnd = NowMs() + intervalMs;
  }
  return got;
}

// Writes first and waits only when the kernel took nothing; on a time-out err is ETIMEDOUT and the
// count written so far is returned, so -1 comes only from a write error before any byte.
int WriteLine(int fd, const void *buffer, int count, int totalMs, int &err) {
  err = 0;
  const auto *in = static_cast<const uint8_t *>(buffer);
  int done = 0;
  const int64_t total = NowMs() + totalMs;
  while (done < count) {
    const ssize_t n = write(fd, in + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    // A write of 0 bytes is handled like EAGAIN: a wait for POLLOUT.
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
      err = errno;
      return done > 0 ? done : -1;
    }
    const int64_t now = NowMs();
    if (now >= total) {
      err = ETIMEDOUT;
      break;
    }
    // A PollFor time-out returns 0 and goes back to write once more; the next deadline check then
    // ends the loop.
    if (PollFor(fd, POLLOUT, static_cast<int>(total - now)) < 0) {
      err = errno;
      break;
    }
  }
  return done;
}

int LineBytesAvailable(int fd) {
  int n = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0)
    return 0;
  return n;
}

void PurgeLine(int fd) {
  if (fd >= 0)
    ioctl(fd, TCFLSH, TCIOFLUSH);
}

void PurgeLineInput(int fd) {
  if (fd >= 0)
    ioctl(fd, TCFLSH, TCIFLUSH);
}

bool DrainLine(int fd, int ms) {
  const int64_t end = NowMs() + ms;
  for (;;) {
    int left = 0;
    // An empty output queue counts as drained, and so does a failing TIOCOUTQ; otherwise the queue
    // is checked every 1 ms until ms has passed.
    if (ioctl(fd, TIOCOUTQ, &left) != 0 || left <= 0)
      return true;
    if (NowMs() >= end)
      return false;
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

bool SetLineRTS(int fd, bool on) {
  int bits = TIOCM_RTS;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

int GetModemBits(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0)
    return 0;
  return bits;
}

// Puts the TIOCMGET bits into the high nibble of a UART modem status register; a failed TIOCMGET
// gives 0.
uint8_t ModemStatusRegister(int fd) {
  const int bits = GetModemBits(fd);
  uint8_t msr = 0;
  if (bits & TIOCM_CTS)
    msr |= 0x10;
  if (bits & TIOCM_DSR)
    msr |= 0x20;
  if (bits & TIOCM_RI)
    msr |= 0x40;
  if (bits & TIOCM_CD)
    msr |= 0x80;
  return msr;
}

uint8_t LineStatusRegister(int fd) {
  // TCSBRK with a non-zero argument waits like tcdrain until the output is sent, so TEMT reflects
  // the last byte.
  ioctl(fd, TCSBRK, 1); // tcdrain
  unsigned int lsr = 0;
  if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
    return 0x60;
  return (lsr & TIOCSER_TEMT) ? 0x60 : 0x00;
}

// The kernel keeps running totals; a flag is set where a total differs from last, so the first
// call with a fresh TLineCounters reports any count already non-zero, and each call brings last up
// to date; overrun adds UART and buffer overruns.
uint32_t LineErrors(int fd, TLineCounters &last) {
  serial_icounter_struct c{};
  if (ioctl(fd, TIOCGICOUNT, &c) != 0)
    return 0;
  uint32_t flags = 0;
  if (c.overrun + c.buf_overrun != last.Overrun)
    flags |= 0x02;
  if (c.parity != last.Parity)
    flags |= 0x04;
  if (c.frame != last.Frame)
    flags |= 0x08;
  if (c.brk != last.Brk)
    flags |= 0x10;
  last.Overrun = c.overrun + c.buf_overrun;
  last.Parity = c.parity;
  last.Frame = c.frame;
  last.Brk = c.brk;
  return flags;
}

void SleepUntilNs(int64_t deadlineNs) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  // clock_nanosleep returns its error rather than setting errno; with TIMER_ABSTIME a retry after
  // EINTR keeps the same deadline, so interruptions do not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

int ConnectTcp(uint32_t addr, int port, int timeoutMs, bool blocking, int &err) {
  err = 0;
  // Linux takes 0.0.0.0 for this host; no peer has that address.
  if (addr == 0) {
    err = EADDRNOTAVAIL;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // Example: 2500 ms gives 2 s and 500000 µs; these time-outs bound later blocking receives and
  // sends, and failures to set them are ignored.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  // Sends each small request at once instead of holding it back to join later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const int flags = fcntl(fd, F_GETFL);
  if (!blocking)
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = 0;
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    result = errno;
    if (!blocking && (result == EINPROGRESS || result == EAGAIN)) {
      // A refused connect also shows as writable: the answer is SO_ERROR.
      const int r = PollFor(fd, POLLOUT, timeoutMs);
      if (r == 0)
        result = ETIMEDOUT;
      else if (r < 0)
        result = errno;
      else {
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        result = soError;
      }
    } else if (result == EISCONN)
      result = 0;
  }
  // The socket is handed back blocking in either mode; only the connect itself ran non-blocking.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (result != 0) {
    close(fd);
    err = result;
    return -1;
  }
  return fd;
}

int WaitReadable(int fd, int ms) {
  return PollFor(fd, POLLIN, ms);
}

// pthread_setschedparam returns its error instead of setting errno, so it is copied into errno for
// the caller.
bool RaiseThreadPriority(int &oldPolicy, int &oldPriority) {
  sched_param old{};
  if (pthread_getschedparam(pthread_self(), &oldPolicy, &old) != 0)
    return false;
  oldPriority = old.sched_priority;
  sched_param p{};
  p.sched_priority = sched_get_priority_max(SCHED_FIFO);
  const int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  if (r != 0) {
    errno = r;
    return false;
  }
  return true;
}

// Takes the values RaiseThreadPriority saved; a failure is not reported.
void RestoreThreadPriority(int policy, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  pthread_setschedparam(pthread_self(), policy, &p);
}

} // namespace serial
