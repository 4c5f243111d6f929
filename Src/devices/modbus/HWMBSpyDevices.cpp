/*
 * Passively reads a Modbus ASCII line and copies matching response registers into a 128-word
 * memory image. update runs either a simulation step or one Listen pass. Listen reads single
 * characters until it has a line from ':' to LF, then hands it to TakeLine. TakeLine checks the
 * line's length, LRC, node, function and byte count before storing the registers. Only a checksum
 * error on a line of the expected length, or an exception, marks the image bad; silence and
 * foreign traffic do not.
 */
#include "modbus/HWMBSpyDevices.h"

#include "engine/HWDevMemory.h"
#include "items/HWClassRegistry.h"
#include "modbus/HWModbus.h"
#include "serial/HWSerialPorts.h"

#include <exception>
#include <vector>

SCADA_DEFINE_HWITEM_CLASS(THWMBSpyDevice, THWDevice)

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Hexadecimal characters from pos on; -1 when one is no digit.
int Hex(const std::string &s, size_t pos, size_t count) {
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    // A position past the end of the string counts as a non-digit, so a short line yields -1
    // rather than reading out of range.
    const int d = pos + i < s.size() ? HexDigit(s[pos + i]) : -1;
    if (d < 0)
      return -1;
    v = v << 4 | d;
  }
  return v;
}

} // namespace

THWMBSpyDevice::THWMBSpyDevice(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {
  FMemory.reset(
      TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, 128, 128));
  FMemory->SetOwnerDevice(this);
}

std::string THWMBSpyDevice::DefaultName(THWItemClass, int32_t id) {
  return "Spy_" + std::to_string(id);
}

std::string THWMBSpyDevice::ClassDescription(THWItemClass) {
  return "Шпион сети Modbus";
}

bool THWMBSpyDevice::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool THWMBSpyDevice::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TSerialPort::StaticClass());
}

int THWMBSpyDevice::GetImageIndex() {
  return 74;
}

TSerialPort *THWMBSpyDevice::Port() const {
  return dynamic_cast<TSerialPort *>(Parent());
}

void THWMBSpyDevice::Init() {
  if (!Initialised()) {
    TMemoryUpdate update(*FMemory);
    // Blocks are invalidated only on the first Init, inside a TMemoryUpdate; a repeated Init
    // leaves the image alone.
    FMemory->InvalidateBlocks();
  }
  THWDevice::Init();
}

void THWMBSpyDevice::Start() {
  // Purging drops whatever the port buffered before the start, so the first pass reads fresh
  // traffic.
  if (TSerialPort *port = Port())
    port->Purge();
  THWDevice::Start();
}

THWMBSpyDevice::TLineResult THWMBSpyDevice::TakeLine(const std::string &line) {
  const int count = MBRegistersCount();
  // Worked length for count 2: ':' 1 + node 2 + function 2 + byte count 2 + 8 data digits + LRC 2
  // + CR LF 2 = 19 = 4*2 + 11.
  const size_t expected = 4 * static_cast<size_t>(count) + 11;
  // Every pair after ":" up to the LRC; a line of the expected length has
  // CR LF as its last two characters, which no pair reaches.
  const size_t pairs = line.size() >= 3 ? (line.size() - 3) / 2 : 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(pairs);
  bool digits = true;
  for (size_t i = 0; i < pairs; ++i) {
    const int b = Hex(line, 1 + 2 * i, 2);
    // A bad pair is still pushed (as 0xFF) to keep byte positions aligned; digits remembers the
    // failure so the LRC is not trusted.
    digits = digits && b >= 0;
    bytes.push_back(static_cast<uint8_t>(b));
  }
  const bool lrcOk = digits && !bytes.empty() &&
                     THWModbus::LRC(std::span<const uint8_t>(bytes.data(), bytes.size() - 1)) ==
                         bytes.back();
  // Length is checked before the LRC, so a line of any other length is ignored and never counted
  // as a checksum error.
  if (line.size() != expected)
    return lrIgnored;
  if (!lrcOk)
    return lrBadLRC;
  // The byte count is halved, so 4 matches a count of 2; a response from another node or function
  // is ignored even with a correct LRC.
  if (Hex(line, 1, 2) != Node() || Hex(line, 3, 2) != MBFunctionCode() ||
      Hex(line, 5, 2) / 2 != count)
    return lrIgnored;
  {
    TMemoryUpdate update(*FMemory);
    for (int r = 0; r < count; ++r)
      FMemory->SetWord(r, static_cast<uint16_t>(Hex(line, 7 + 4 * static_cast<size_t>(r), 4)));
    FMemory->SetQuality(Q_GOOD);
  }
  SetStatus(0);
  FReceiveCount.fetch_add(1);
  return lrTaken;
}

bool THWMBSpyDevice::Listen() {
  TSerialPort *port = Port();
  if (!port)
    return true;
  // A read that brings nothing ends the pass: on a silent line every read
  // waits the port's time-out, and the port's other devices wait with it.
  char c = 0;
  bool found = false;
  // Looks for ':' over at most MaxReads characters; any read that returns no character ends the
  // pass as good.
  for (int i = 0; i < MaxReads && !found; ++i) {
    if (port->Read(&c, 1) != 1)
      return true;
    found = c == ':';
  }
  // No ':' within MaxReads characters: the port is purged so the next pass does not rescan the
  // same bytes.
  if (!found) {
    port->Purge();
    return true;
  }
  std::string line(1, ':');
  for (int i = 0; i < MaxReads && line.back() != '\n'; ++i) {
    if (port->Read(&c, 1) != 1)
      return true;
    line.push_back(c);
  }
  // A line that reached MaxReads without LF is dropped as good; only lrBadLRC makes the pass bad
  // and counts an error.
  if (line.back() != '\n')
    return true;
  if (TakeLine(line) == lrBadLRC) {
    FErrorCount.fetch_add(1);
    return false;
  }
  return true;
}

void THWMBSpyDevice::update() {
  bool good = true;
  try {
    if (Simulate())
      SimulateStep();
    else
      good = Listen();
  } catch (const std::exception &e) {
    SetUpdateException(e.what());
    good = false;
  }
  if (!good) {
    TMemoryUpdate update(*FMemory);
    FMemory->SetQuality(Q_BAD);
  }
  THWDevice::update();
}

void RegisterModbusSpyClasses() {
  RegisterHWClass(&THWMBSpyDevice::StaticClass());
}
