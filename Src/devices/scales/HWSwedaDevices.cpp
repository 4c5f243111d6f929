/*
 * Implements the two Sweda devices that sit under a THWSwedaPort and share its serial line. Init
 * opens a route through the adapter and Done closes it. On each worker pass, update calls Pass.
 * For the scale, Pass sends a six-byte request and decodes the digits of the reply; for the
 * SUM-232 it waits for a line that the indicator sends by itself. Results are written into the
 * device's memory block under TMemoryUpdate, and a pass that fails or throws marks that block bad.
 * Both devices ride out kTolerated receive failures in a row before they count an error and
 * reopen.
 */
#include "scales/HWSwedaDevices.h"

#include "HWUtilsText.h"
#include "engine/HWDevMemory.h"
#include "items/HWClassRegistry.h"
#include "rtl/SysUtils.h"
#include "scales/HWSwedaPort.h"
#include "serial/HWSerialPorts.h"

#include <QString>
#include <array>
#include <exception>

SCADA_DEFINE_HWITEM_CLASS(THWSwedaDevice, THWDevice)
SCADA_DEFINE_HWITEM_CLASS(THWSwedaDevice_SUM232, THWDevice)

namespace {

// Receive failures in a row that a device rides out before it counts one.
constexpr int kTolerated = 3;

} // namespace

// ---------------------------------------------------------------- the scale
THWSwedaDevice::THWSwedaDevice(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()), FTick(DefaultTick()) {
  // Two dwords: 0 holds the running total and 1 the throughput per hour, both written in Pass.
  FMemory.reset(TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memDword, 4, 4));
  FMemory->SetOwnerDevice(this);
}

THWSwedaDevice::~THWSwedaDevice() {
  // When the device was initialised, Done has already closed the path and cleared FRoute; this
  // delete covers a route still held when the object is destroyed.
  delete FRoute;
}

THWSwedaDevice::TTickSource THWSwedaDevice::DefaultTick() {
  return &GetTickMs;
}

std::string THWSwedaDevice::DefaultName(THWItemClass, int32_t id) {
  return "Ваги_" + std::to_string(id);
}

std::string THWSwedaDevice::ClassDescription(THWItemClass) {
  return "Ваги Сведа";
}

bool THWSwedaDevice::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

// Only a Sweda adapter, or a class derived from it, can own a scale, since Pass reaches the line
// through Adapter().
bool THWSwedaDevice::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&THWSwedaPort::StaticClass());
}

QString THWSwedaDevice::Param0Cmd() const {
  // The text fields are also read from the GUI thread, so each access copies them under FTextLock.
  std::lock_guard lock(FTextLock);
  return QString::fromStdString(FParam0Cmd);
}

void THWSwedaDevice::SetParam0Cmd(const QString &v) {
  std::lock_guard lock(FTextLock);
  FParam0Cmd = v.toStdString();
}

QString THWSwedaDevice::Param1Cmd() const {
  std::lock_guard lock(FTextLock);
  return QString::fromStdString(FParam1Cmd);
}

void THWSwedaDevice::SetParam1Cmd(const QString &v) {
  std::lock_guard lock(FTextLock);
  FParam1Cmd = v.toStdString();
}

void THWSwedaDevice::SetPerfomanceCalcPeriod(int v) {
  if (v > 0)
    FPeriod.store(v);
}

std::string THWSwedaDevice::SendBuf() const {
  std::lock_guard lock(FTextLock);
  return FSendBuf;
}

std::string THWSwedaDevice::ReceiveBuf() const {
  std::lock_guard lock(FTextLock);
  return FReceiveBuf;
}

// This is null when the parent is not a THWSwedaPort; Pass then reports status 3 without touching
// the line.
THWSwedaPort *THWSwedaDevice::Adapter() const {
  return dynamic_cast<THWSwedaPort *>(Parent());
}

// Only the first Init opens the route. A failed open leaves FRoute null, and Pass then reports it
// on every pass instead of sending.
void THWSwedaDevice::Init() {
  if (!Initialised()) {
    if (THWSwedaPort *adapter = Adapter())
      FRoute = adapter->OpenPath(Node());
    if (!FRoute) {
      SetStatus(13);
      FErrorCount.fetch_add(1);
    }
    TMemoryUpdate update(*FMemory);
    // The old values are invalidated until the first good pass writes fresh ones.
    FMemory->InvalidateBlocks();
  }
  THWDevice::Init();
}

void THWSwedaDevice::Done() {
  if (Initialised()) {
    // The adapter is asked to close the path only while it is still the parent; the route object
    // is deleted either way.
    if (THWSwedaPort *adapter = Adapter(); adapter && FRoute)
      adapter->ClosePath(FRoute);
    delete FRoute;
    FRoute = nullptr;
  }
  THWDevice::Done();
}

int64_t THWSwedaDevice::DigitsTotal(const std::string &digits) {
  // Twelve digits pass 32 bits: the number is kept in 64.
  int64_t number = 0;
  // Each character adds its code minus 48 as the next decimal digit: "000000012345" gives 12345,
  // then 123.45, which rounds to 123.
  for (char c : digits)
    number = number * 10 + (static_cast<uint8_t>(c) - 48);
  return Round(static_cast<double>(number) / 100.0);
}

void THWSwedaDevice::Throughput() {
  const int64_t now = FTick();
  const int64_t total = FTotal.load();
  // The first update only takes the reference point, since there is no earlier total to compare
  // with.
  if (UpdateCount() <= 1) {
    FRefTotal = total;
    FRefTick = now;
    return;
  }
  // Whole seconds of at least one: a shorter period would divide by zero.
  const int64_t elapsed = now - FRefTick;
  if (elapsed <= std::max<int64_t>(PerfomanceCalcPeriod(), 1000))
    return;
  // A total below the reference is a reset of the scale: no figure this time.
  const int64_t delta = total - FRefTotal;
  if (delta >= 0)
    FPerfomance.store(static_cast<uint32_t>(delta * 3600 / (elapsed / 1000)));
  FRefTotal = total;
  FRefTick = now;
}

bool THWSwedaDevice::Pass() {
  THWSwedaPort *adapter = Adapter();
  const std::string cmd = Param0Cmd().toStdString();
  // Without an adapter, a route or a command letter nothing can be asked. The pass still returns
  // true, so the quality is not forced bad.
  if (!adapter || !FRoute || cmd.empty()) {
    SetStatus(3);
    return true;
  }
  const int address = Param0Address(), len = Param0Len();
  // The request holds this node, the adapter's host node, the command's first letter, the address
  // as high and low byte, and the length; the adapter sends it as a hex line.
  const std::array<uint8_t, 6> request = {
      static_cast<uint8_t>(Node()),         static_cast<uint8_t>(adapter->hostNode()),
      static_cast<uint8_t>(cmd[0]),         static_cast<uint8_t>(address >> 8),
      static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(len)};
  std::string sent;
  const int sendResult = adapter->SendText(FRoute, request, sent);
  {
    std::lock_guard lock(FTextLock);
    // The sent text is kept even when the send failed, so the property view can show it.
    FSendBuf = sent;
  }
  if (sendResult != 0) {
    SetStatus(RouteResult(FRoute));
    FErrorCount.fetch_add(1);
    return false;
  }
  FSendCount.fetch_add(1);
  // The reply is 16 framing characters plus two hex characters per requested byte. With the
  // default length 6 that is 28, and ReceiveText hands back the 12 characters from position 11.
  const int count = 2 * len + 16;
  std::vector<uint8_t> data(static_cast<size_t>(count));
  std::string text;
  const int result = adapter->ReceiveText(FRoute, data, text, count);
  if (!text.empty()) {
    std::lock_guard lock(FTextLock);
    FReceiveBuf = text;
  }
  if (result != 0) {
    // The first kTolerated failures in a row only set the status and keep the last good values.
    // The next one counts an error, resets the run and reopens the route.
    SetStatus(result < 0 ? 13 : RouteResult(FRoute));
    if (++FRetry <= kTolerated)
      return true;
    FErrorCount.fetch_add(1);
    FRetry = 0;
    adapter->ClosePath(FRoute);
    FRoute = adapter->OpenPath(Node());
    return false;
  }
  FReceiveCount.fetch_add(1);
  // Only the low 32 bits of the total are kept, as the memory dword and the Total property are
  // 32-bit.
  FTotal.store(static_cast<uint32_t>(DoubleToInt32Low(static_cast<double>(DigitsTotal(text)))));
  Throughput();
  {
    TMemoryUpdate update(*FMemory);
    FMemory->SetDWord(0, FTotal.load());
    FMemory->SetDWord(1, FPerfomance.load());
    FMemory->SetQuality(Q_GOOD);
  }
  SetStatus(0);
  FRetry = 0;
  return true;
}

// Pass returns false only on a counted failure. An exception is recorded and treated the same way,
// and in both cases the block is marked bad before the base update runs.
void THWSwedaDevice::update() {
  bool good;
  try {
    good = Pass();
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

// ------------------------------------------------------------ the indicator
THWSwedaDevice_SUM232::THWSwedaDevice_SUM232(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {
  // Four words: 0 and 1 hold the low and high 16 bits of the total, 2 the indicator's error
  // number, and 3 is written as zero.
  FMemory.reset(TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, 4, 4));
  FMemory->SetOwnerDevice(this);
}

THWSwedaDevice_SUM232::~THWSwedaDevice_SUM232() {
  delete FRoute;
}

std::string THWSwedaDevice_SUM232::DefaultName(THWItemClass, int32_t id) {
  return "Ваги СУМ-232_" + std::to_string(id);
}

std::string THWSwedaDevice_SUM232::ClassDescription(THWItemClass) {
  return "Ваги Сведа СУМ-232";
}

bool THWSwedaDevice_SUM232::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool THWSwedaDevice_SUM232::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&THWSwedaPort::StaticClass());
}

std::string THWSwedaDevice_SUM232::ReceiveBuf() const {
  std::lock_guard lock(FTextLock);
  return FReceiveBuf;
}

THWSwedaPort *THWSwedaDevice_SUM232::Adapter() const {
  return dynamic_cast<THWSwedaPort *>(Parent());
}

void THWSwedaDevice_SUM232::Init() {
  if (!Initialised()) {
    if (THWSwedaPort *adapter = Adapter())
      FRoute = adapter->OpenPath(0);
    if (!FRoute) {
      SetStatus(13);
      FErrorCount.fetch_add(1);
    }
    TMemoryUpdate update(*FMemory);
    FMemory->InvalidateBlocks();
  }
  THWDevice::Init();
}

void THWSwedaDevice_SUM232::Done() {
  if (Initialised()) {
    if (THWSwedaPort *adapter = Adapter(); adapter && FRoute)
      adapter->ClosePath(FRoute);
    delete FRoute;
    FRoute = nullptr;
  }
  THWDevice::Done();
}

bool THWSwedaDevice_SUM232::Pass() {
  THWSwedaPort *adapter = Adapter();
  if (!adapter || !FRoute) {
    SetStatus(3);
    return true;
  }
  // The indicator sends its lines unasked, so each pass only waits for one 48-character frame.
  constexpr int kLine = 48;
  std::vector<uint8_t> data(kLine);
  std::string text;
  const int result = adapter->ReceiveText(FRoute, data, text, kLine);
  // The port is purged after every receive, whatever its result, before the next pass reads again.
  if (TSerialPort *port = adapter->Port())
    port->Purge();
  if (result != 0) {
    SetStatus(result < 0 ? 13 : RouteResult(FRoute));
    if (++FRetry <= kTolerated)
      return true;
    FErrorCount.fetch_add(1);
    SetStatus(5);
    FRetry = 0;
    // After the tolerated failures the whole serial port is reopened, since the indicator is never
    // sent a request that could restart it.
    if (TSerialPort *port = adapter->Port())
      port->Reopen();
    return false;
  }
  FReceiveCount.fetch_add(1);
  // The reading is the 16 bytes at offset 5 of the decoded pairs, not of the returned text; for 48
  // characters ReceiveText decoded 23 pairs into data.
  const std::string reading(data.begin() + 5, data.begin() + 21);
  {
    std::lock_guard lock(FTextLock);
    FReceiveBuf = reading;
  }
  int error = 0;
  // An error frame carries "Err" at position 11 and its number in the next two characters; the
  // total then stays as it was.
  if (reading.compare(11, 3, "Err") == 0) {
    error = QString::fromLatin1(reading.substr(14, 2).c_str()).trimmed().toInt();
  } else {
    // The point is the separator whatever the locale.
    bool ok = false;
    const double v = QString::fromLatin1(reading.c_str()).trimmed().toDouble(&ok);
    // A reading that does not parse leaves FTotal at its last value.
    if (ok)
      FTotal.store(v + ReadingOffset);
  }
  const double total = FTotal.load();
  {
    TMemoryUpdate update(*FMemory);
    // The total is split into 16-bit words: 200000 gives 200000 & 0xFFFF = 3392 in word 0, and
    // 200000 / 65536 ≈ 3.05, rounded to 3, in word 1.
    FMemory->SetWord(0, static_cast<uint16_t>(DoubleToInt32Low(RoundHalfEven(total)) & 0xFFFF));
    FMemory->SetWord(1, static_cast<uint16_t>(DoubleToInt32Low(RoundHalfEven(total / 65536))));
    FMemory->SetWord(2, static_cast<uint16_t>(error));
    FMemory->SetWord(3, 0);
    FMemory->SetQuality(Q_GOOD);
  }
  SetStatus(0);
  FRetry = 0;
  return true;
}

void THWSwedaDevice_SUM232::update() {
  bool good;
  try {
    good = Pass();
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

// Registers the adapter together with the two device classes it can hold.
void RegisterSwedaClasses() {
  RegisterHWClass(&THWSwedaPort::StaticClass());
  RegisterHWClass(&THWSwedaDevice::StaticClass());
  RegisterHWClass(&THWSwedaDevice_SUM232::StaticClass());
}
