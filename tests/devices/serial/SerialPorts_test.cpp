// Serial ports on socat pseudo-terminal pairs: mapped names and line
// settings, the exclusive open, the read time-outs, disabled ports and
// replay; the RS-485 direction switch with a line double; class rules,
// default names and the register reads.
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "modbus/HWModbusPort.h"
#include "rtl/IniFiles.h"
#include "serial/GiveIOUnit.h"
#include "serial/HWSerialPorts.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A pty pair with end A mapped to the port name.
struct TLine {
  // The pair lives in its own temp directory, and end A is mapped under the given name in the
  // SerialPorts section, so a port of that name opens the pty. EXPECT is used because an assertion
  // cannot end a constructor.
  explicit TLine(const std::string &name) : Pair(scada_test::MakeTempDir("pty")) {
    EXPECT_TRUE(Pair.Ok());
    GetWindowsPropIni()->WriteString("SerialPorts", name, Pair.A);
  }
  TPtyPair Pair;
};

int64_t TickNow() {
  return GetTickMs();
}

} // namespace

TEST(SerialPorts, ClassRulesAndNames) {
  // Ports are counted globally. The three below raise SerialPortCount by three, and their default
  // names take the count at creation: COM before+1, then the TCP/IP port before+2. Leaving the
  // scope brings the count back.
  const int before = SerialPortCount.load();
  {
    TRS232_Port a;
    TSocket_Port b;
    TUTW_Port c;
    EXPECT_EQ(a.GetName(), "COM" + std::to_string(before + 1));
    EXPECT_EQ(b.GetName(), "TCP/IP Порт" + std::to_string(before + 2));
    EXPECT_EQ(c.Parity(), TSerialPort::ODD_PARITY);
    EXPECT_EQ(a.Parity(), TSerialPort::NO_PARITY);
    EXPECT_EQ(b.Timeout(), 500);
    EXPECT_EQ(b.Port(), 502);
    EXPECT_EQ(b.IP_addres(), "0.0.0.0");
    EXPECT_TRUE(b.Threaded());
    EXPECT_EQ(b.MinUpdatePeriod(), 10);
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(a.GetImageIndex(), 4);
    EXPECT_EQ(SerialPortCount.load(), before + 3);
  }
  EXPECT_EQ(SerialPortCount.load(), before);
  EXPECT_TRUE(TRS485_Port::StaticClass().CanBeChildOf(&THardwareRoot::StaticClass(), nullptr));
  EXPECT_FALSE(TRS485_Port::StaticClass().CanAddChild(&TSerialPort::StaticClass()));
  EXPECT_TRUE(THWModbusPort::StaticClass().CanBeChildOf(&TSocket_Port::StaticClass(), nullptr));
  EXPECT_FALSE(THWModbusPort::StaticClass().CanAddChild(&THWModbusPort::StaticClass()));
  EXPECT_EQ(TRS485_Port::StaticClass().ClassDescription(),
            "Последовательный порт RS-485.\rУправление передачей сигналом RTS");
  EXPECT_EQ(THWModbusPort::StaticClass().ClassDescription(), "Адаптер протокола Modbus");
  EXPECT_EQ(TSerialPort::ParityLineCode(TSerialPort::ODD_PARITY), 1);
  EXPECT_EQ(TSerialPort::ParityLineCode(TSerialPort::EVEN_PARITY), 2);
  // Doubling the rate halves the gap: 42 ms at 9600, 21 ms at 19200.
  EXPECT_EQ(THWModbusPort::RtuGapMs(9600), 42);
  EXPECT_EQ(THWModbusPort::RtuGapMs(19200), 21);
}

TEST(SerialPorts, DevicePaths) {
  // "COMn" maps to ttyS(n-1), so COM12 → ttyS11. Other plain names go under /dev, and any name
  // with a slash gives "", so no path outside /dev is formed.
  EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath("COM12"), "/dev/ttyS11");
  EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("../etc/passwd"), "");
  EXPECT_EQ(SerialDevicePath("a/b"), "");
  // A name mapped in the ini is taken as given, whatever its directory.
  GetWindowsPropIni()->WriteString("SerialPorts", "LINE9", "/tmp/line9");
  EXPECT_EQ(SerialDevicePath("LINE9"), "/tmp/line9");
}

TEST(SerialPorts, MappedNameOpensWithItsLineSettings) {
  TLine line("PTYSET");
  struct {
    int Baud;
    int Bits;
    TSerialPort::TPARITY Parity;
    TSerialPort::TSTOPBIT Stop;
  } cases[] = {{19200, 8, TSerialPort::EVEN_PARITY, TSerialPort::ONE_STOPBIT},
               {9600, 7, TSerialPort::ODD_PARITY, TSerialPort::TWO_STOPBITS},
               {250000, 8, TSerialPort::NO_PARITY, TSerialPort::ONE5_STOPBITS}};
  // Each case opens a fresh port on the same mapped pty, including the non-standard rate of
  // 250000.
  for (const auto &c : cases) {
    TRS232_Port port("PTYSET");
    port.SetBaudRate(c.Baud);
    port.SetByteSize(c.Bits);
    port.SetParity(c.Parity);
    port.SetStopBit(c.Stop);
    port.Open();
    ASSERT_EQ(port.Status(), 0) << c.Baud;
    ASSERT_GE(port.Handle(), 0);
    // A pseudo-terminal keeps the speed and the stop bits; it forces eight
    // data bits without parity.
    serial::TLineSettings held;
    ASSERT_TRUE(serial::ReadLineSettings(port.Handle(), held));
    EXPECT_EQ(held.BaudRate, c.Baud);
    // Only one stop bit reads back as zero. Both 1.5 and two stop bits are expected to show as
    // set.
    EXPECT_EQ(held.StopBits != 0, c.Stop != TSerialPort::ONE_STOPBIT) << c.Baud;
    port.Close();
    EXPECT_LT(port.Handle(), 0);
  }
  TRS232_Port bad("PTYSET");
  bad.SetBaudRate(0);
  bad.Open();
  // A zero baud rate is expected to fail the open with EINVAL.
  EXPECT_EQ(bad.Status(), EINVAL);
  EXPECT_FALSE(bad.IsOpen());
}

TEST(SerialPorts, SecondOpenIsBusy) {
  TLine line("PTYBUSY");
  TRS232_Port first("PTYBUSY"), second("PTYBUSY");
  first.Open();
  ASSERT_TRUE(first.IsOpen());
  second.Open();
  // The open is exclusive: a second port on the same line gets EBUSY until the first one closes.
  EXPECT_EQ(second.Status(), EBUSY);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  second.Open();
  EXPECT_TRUE(second.IsOpen());
}

TEST(SerialPorts, ReadTimeouts) {
  TLine line("PTYREAD");
  const int peer = line.Pair.OpenPeer();
  ASSERT_GE(peer, 0);
  TRS232_Port port("PTYREAD");
  port.SetTimeout(100);
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  // Four of ten bytes: the read ends one interval after the last byte.
  ASSERT_EQ(write(peer, "\x01\x02\x03\x04", 4), 4);
  uint8_t buffer[10] = {};
  int64_t start = TickNow();
  // With a timeout of 100, the four bytes come back once the line stays quiet. The bounds allow 90
  // ms for tick rounding and at most 2 × 10 + 100 + 100 = 220 ms.
  EXPECT_EQ(port.Read(buffer, 10), 4);
  int64_t took = TickNow() - start;
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 2 * 10 + 100 + 100);
  EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(port.ReceiveCount(), 1u);
  // A silent line: nothing after the total time-out, one error.
  start = TickNow();
  // Nothing arrives, so after at least 115 ms the read returns 0 and counts one error.
  EXPECT_EQ(port.Read(buffer, 10), 0);
  took = TickNow() - start;
  EXPECT_GE(took, 115);
  EXPECT_EQ(port.ErrorCount(), 1u);
  // Writes reach the other end.
  EXPECT_EQ(port.Write("\x55\x66", 2), 2);
  uint8_t got[2] = {};
  // Polls the peer up to 100 × 2 ms for the written bytes.
  for (int i = 0; i < 100 && read(peer, got, 2) <= 0; ++i)
    usleep(2000);
  EXPECT_EQ(got[0], 0x55);
  EXPECT_EQ(port.SendCount(), 1u);
}

TEST(SerialPorts, DisabledPortGivesZerosAndReplayOpensNothing) {
  TLine line("PTYOFF");
  TRS232_Port port("PTYOFF");
  port.SetEnabled(false);
  uint8_t buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  // A disabled port overwrites the 0xAA pattern with zeros and reports all 8 bytes read and
  // written, without opening anything.
  EXPECT_EQ(port.Read(buffer, 8), 8);
  for (uint8_t b : buffer)
    EXPECT_EQ(b, 0);
  EXPECT_EQ(port.Write(buffer, 8), 8);
  port.Open();
  EXPECT_FALSE(port.IsOpen());
  port.SetEnabled(true);
  // ReplayPlaying is global: while it is set, neither the serial port nor the socket opens. It
  // must be cleared again, or later tests would find no port.
  ReplayPlaying.store(true);
  port.Open();
  EXPECT_FALSE(port.IsOpen());
  TSocket_Port socket;
  socket.SetIP_addres("127.0.0.1");
  socket.Open();
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.Socket(), -1);
  ReplayPlaying.store(false);
  port.Open();
  EXPECT_TRUE(port.IsOpen());
}

namespace {

// Records what the direction switch does; the peer end shows when the
// bytes have been written.
struct TLineLog : TLineControl {
  // Points at the test's vector, so each case reads the events after Write returns.
  std::vector<std::string> *Events;
  int Peer;
  TSerialPort *Port = nullptr;
  bool CtsStaysHigh = false;
  bool NeverEmpty = false;
  int CtsReads = 0;
  void SetRTS(int, bool on) override { Events->push_back(on ? "RTS on" : "RTS off"); }
  // Reads at 0x3F8 + 6 are logged as one "CTS" per run of such reads. Bit 0x10 stays set for the
  // first two reads and then drops, unless CtsStaysHigh keeps it set.
  uint8_t ReadRegister(uint16_t port) override {
    if (port == 0x3F8 + 6) {
      ++CtsReads;
      if (Events->empty() || Events->back() != "CTS")
        Events->push_back("CTS");
      return CtsStaysHigh ? 0x10 : (CtsReads < 3 ? 0x10 : 0x00);
    }
    // The plain write has completed when its count is in.
    if (Port && Port->SendCount() > 0 && (Events->empty() || Events->back() != "written, TEMT"))
      Events->push_back("written, TEMT");
    return NeverEmpty ? 0x00 : 0x60;
  }
};

} // namespace

TEST(SerialPorts, Rs485DirectionSwitch) {
  TLine line("PTY485");
  const int peer = line.Pair.OpenPeer();
  struct {
    TSerialPort::TRTS_CONTROL Rts;
    int Addres;
    bool Cts;
    std::vector<std::string> Want;
  } cases[] = {
      {TSerialPort::RTS_DISABLE, 0x3F8, true, {"RTS on", "CTS", "written, TEMT", "RTS off"}},
      {TSerialPort::RTS_ENABLE, 0x3F8, false, {"RTS on", "written, TEMT", "RTS off"}},
      {TSerialPort::RTS_DISABLE, 0, true, {"RTS on", "RTS off"}},
      {TSerialPort::RTS_TOGGLE, 0x3F8, true, {}},
  };
  // In the cases: RTS_DISABLE with an address and CTS waits on CTS, RTS_ENABLE without CTS skips
  // that wait, address 0 makes no register reads, and RTS_TOGGLE records nothing.
  for (const auto &c : cases) {
    std::vector<std::string> events;
    TRS485_Port port("PTY485");
    port.SetRTS_control(c.Rts);
    port.SetAddres(c.Addres);
    port.SetCTS_flow(c.Cts);
    auto log = std::make_unique<TLineLog>();
    log->Events = &events;
    log->Peer = peer;
    log->Port = &port;
    // The port takes ownership of the log, while events stays on the test's stack.
    port.SetLineControl(std::move(log));
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Write("\x01\x02\x03", 3), 3);
    EXPECT_EQ(events, c.Want) << c.Rts << " " << c.Addres;
    port.Close();
    // Drops the bytes left at the peer, so the next case starts on an empty line.
    tcflush(peer, TCIOFLUSH);
  }
  // Both waits are bounded: CTS that never drops, a transmitter that never
  // reports empty.
  std::vector<std::string> events;
  TRS485_Port port("PTY485");
  port.SetAddres(0x3F8);
  port.SetCTS_flow(true);
  port.SetTimeout(50);
  auto log = std::make_unique<TLineLog>();
  log->Events = &events;
  log->Peer = peer;
  log->CtsStaysHigh = true;
  log->NeverEmpty = true;
  // Kept before the move, so CtsReads can still be read once the port owns the log.
  TLineLog *raw = log.get();
  port.SetLineControl(std::move(log));
  port.Open();
  const int64_t start = TickNow();
  EXPECT_EQ(port.Write("\x01", 1), 1);
  EXPECT_LT(TickNow() - start, 1000);
  // With CTS never dropping and the transmitter never empty, the test expects exactly 5001 CTS
  // reads and the write to finish within a second. RTS is still expected to be dropped last.
  EXPECT_EQ(raw->CtsReads, 5001);
  EXPECT_EQ(events.back(), "RTS off");
}

TEST(SerialPorts, RegisterReadsAnswerFromTheLine) {
  // Unknown addresses answer as an idle UART.
  EXPECT_EQ(PortReadByte(0x2F8 + 5), 0x60);
  EXPECT_EQ(PortReadByte(0x2F8 + 6), 0x00);
  TLine line("PTYREG");
  TRS232_Port port("PTYREG");
  port.SetAddres(0x3E8);
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  // A pseudo-terminal drains at once and has no modem lines.
  EXPECT_EQ(PortReadByte(0x3E8 + 5), 0x60);
  EXPECT_EQ(PortReadByte(0x3E8 + 6) & 0x10, 0);
  // RS-485 takes the register access at its first Init only with Addres.
  TRS485_Port rs("PTYREG");
  // The RS-485 port is expected to take the register handle at its Init only because Addres is
  // set, and to release it in Done.
  EXPECT_EQ(GiveIOHandle(), 0);
  rs.SetAddres(0x3E8);
  rs.Init();
  EXPECT_NE(GiveIOHandle(), 0);
  rs.Done();
  EXPECT_EQ(GiveIOHandle(), 0);
}
