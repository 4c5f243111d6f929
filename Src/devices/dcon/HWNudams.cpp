/*
 * Polls DCON modules on an RS-485 line. Each update sends one ASCII command (the command, an
 * optional two-digit checksum, then CR), reads a fixed-length reply and copies its hex digits into
 * a little-endian word image. TCustomNudam frames and checks this traffic and keeps the retry
 * counter that PollGood and PollFailed share: a failed poll keeps the old words and quality, and
 * only the fourth failure in a row sets the status and Q_BAD. The 7017 reads eight words and the
 * 7053 one. The 7067 first sends its queued output writes, then reads its outputs back.
 */
#include "dcon/HWNudams.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWDevMemory.h"
#include "items/HWClassRegistry.h"
#include "modbus/BlockSchedule.h"
#include "serial/HWSerialPorts.h"

#include <cstdio>

SCADA_DEFINE_HWITEM_CLASS(TCustomNudam, THWDevice)
SCADA_DEFINE_HWITEM_CLASS(TICP_7017, TCustomNudam)
SCADA_DEFINE_HWITEM_CLASS(TICP_7053, TCustomNudam)
SCADA_DEFINE_HWITEM_CLASS(TICP_7067, TCustomNudam)

namespace {

// The item count is passed for both count arguments of the little-endian word memory.
TMemory *WordImage(int items) {
  return TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, items, items);
}

// Gives false also when s is too short, so a reply of unknown length can be tested before taking
// substrings; for example, IsHex(">1A2B\r", 1, 4) checks "1A2B".
bool IsHex(const std::string &s, size_t from, size_t count) {
  if (s.size() < from + count)
    return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

} // namespace

TCustomNudam::TCustomNudam(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {}

// A DCON module takes no children.
bool TCustomNudam::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

// Only a direct TRS485_Port parent is accepted: the classes are compared for equality, so a class
// derived from it is refused.
bool TCustomNudam::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass == &TRS485_Port::StaticClass();
}

int TCustomNudam::GetImageIndex() {
  return 6;
}

// Null when the parent is not a TSerialPort; SendCommand then gives 0 and ReadReply gives false.
TSerialPort *TCustomNudam::Port() const {
  return dynamic_cast<TSerialPort *>(Parent());
}

// ReadReply writes FReply while holding the lock, so a reader on another thread gets a whole copy.
std::string TCustomNudam::LastReply() const {
  std::lock_guard lock(FReplyLock);
  return FReply;
}

// Sums all characters modulo 256 and writes the sum as two uppercase hex digits: "$01A" sums
// 0x24+0x30+0x31+0x41 = 0xC6, giving "C6".
std::string TCustomNudam::Checksum(const std::string &text) {
  uint8_t sum = 0;
  for (unsigned char c : text)
    sum = static_cast<uint8_t>(sum + c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum);
  return digits;
}

// Takes the two characters before the last one as the checksum and sums everything before them.
// The last character is not checked here; ReadReply has already required it to be CR. Fewer than
// three characters, or digits that are not hex, give false.
bool TCustomNudam::VerifyChecksum(const std::string &text) {
  if (text.size() < 3 || !IsHex(text, text.size() - 3, 2))
    return false;
  const std::string body = text.substr(0, text.size() - 3);
  uint8_t sum = 0;
  for (unsigned char c : body)
    sum = static_cast<uint8_t>(sum + c);
  return HexStrToInt(text.substr(text.size() - 3, 2)) == sum;
}

// Input is purged first, so the next read sees only this command's reply. The checksum covers the
// command text only, not the CR. A send is counted only when every character was written.
int TCustomNudam::SendCommand(const std::string &command) {
  TSerialPort *port = Port();
  if (!port)
    return 0;
  port->Purge();
  std::string text = command;
  if (EnableCheckSum())
    text += Checksum(command);
  text += '\r';
  const int n = port->Write(text.data(), static_cast<int32_t>(text.size()));
  if (n == static_cast<int>(text.size()))
    FSendCount.fetch_add(1);
  return n;
}

bool TCustomNudam::ReadReply(std::string &reply, int count, char expected) {
  TSerialPort *port = Port();
  if (!port)
    return false;
  const bool sum = EnableCheckSum();
  if (sum)
    count += 2;
  std::string got(static_cast<size_t>(count), '\0');
  const int n = port->Read(got.data(), count);
  bool good = false;
  // If nothing was read or the text lacks its final CR, reply and FReply keep their old texts. A
  // port with communication errors is reopened in that case.
  if (n <= 0 || got[n - 1] != '\r') {
    if (port->GetCommErrors() != 0) {
      port->Reopen();
      if (FErrorCount.load() > 10)
        FErrorCount.store(0);
    }
  } else {
    got.resize(static_cast<size_t>(n));
    bool sumOk = true;
    // The checksum is checked on the full text. Then the two digits before the CR are removed, so
    // reply keeps its CR.
    if (sum) {
      sumOk = VerifyChecksum(got);
      if (got.size() >= 3)
        got.erase(got.size() - 3, 2);
    }
    reply = got;
    {
      std::lock_guard lock(FReplyLock);
      FReply = got;
    }
    // A short reply would leave digits to parse that never came.
    const bool whole = n == count;
    // With expected 0, any reply that ends in CR is good, whatever its length or checksum.
    // Otherwise the reply must have its full length, start with expected and carry a valid
    // checksum; with checksums off, sumOk stays true.
    good = expected == 0 || (whole && got[0] == expected && sumOk);
  }
  if (good) {
    FReceiveCount.fetch_add(1);
    return true;
  }
  // FRetry still holds the failures counted before this poll, so the error counter rises only on
  // the fourth failed read in a row. Once the counter passes 10, the port is reopened.
  port->Purge();
  if (FRetry >= 3)
    FErrorCount.fetch_add(1);
  if (FErrorCount.load() > 10) {
    port->Reopen();
    FErrorCount.store(0);
  }
  return false;
}

// Ends a run of failures, so the next failure counts from one again.
void TCustomNudam::PollGood() {
  FMemory->SetQuality(Q_GOOD);
  SetStatus(0);
  FRetry = 0;
}

// Failures one to three only purge the port, leaving words, quality and status unchanged. The
// fourth sets failStatus and Q_BAD and starts a new run.
void TCustomNudam::PollFailed(int failStatus) {
  if (++FRetry < 4) {
    if (TSerialPort *port = Port())
      port->Purge();
    return;
  }
  SetStatus(failStatus);
  FMemory->SetQuality(Q_BAD);
  FRetry = 0;
}

// ---------------------------------------------------------------- 7017
TICP_7017::TICP_7017(const std::string &name, THWItemClass cls)
    : TCustomNudam(name, cls ? cls : &StaticClass()) {
  FMemory.reset(WordImage(8));
  FMemory->SetOwnerDevice(this);
}

std::string TICP_7017::DefaultName(THWItemClass, int32_t id) {
  return "ICP-7017_" + std::to_string(id);
}

std::string TICP_7017::ClassDescription(THWItemClass) {
  return "Модуль ICP-7017.\r8-ми канальный АЦП.";
}

void TICP_7017::update() {
  if (Simulate())
    SimulateStep();
  else {
    // Command "$AAA" with the node as two hex digits; node 1 gives "$01A".
    SendCommand(Format("$%0.2XA", Node()));
    std::string reply;
    // 34 characters: '>', then 8 channels of 4 hex digits (32 characters), then CR. Channel i
    // starts at offset 1 + 4*i, so channel 2 starts at 9.
    const bool ok = ReadReply(reply, 34, '>') && IsHex(reply, 1, 32);
    TMemoryUpdate update(*FMemory);
    if (ok) {
      for (int i = 0; i < 8; ++i)
        FMemory->SetWord(i, static_cast<uint16_t>(HexStrToInt(reply.substr(1 + 4 * i, 4))));
      PollGood();
    } else
      PollFailed(30);
  }
  THWDevice::update();
}

// ---------------------------------------------------------------- 7053
TICP_7053::TICP_7053(const std::string &name, THWItemClass cls)
    : TCustomNudam(name, cls ? cls : &StaticClass()) {
  FMemory.reset(WordImage(1));
  FMemory->SetOwnerDevice(this);
}

std::string TICP_7053::DefaultName(THWItemClass, int32_t id) {
  return "ICP-7053_" + std::to_string(id);
}

std::string TICP_7053::ClassDescription(THWItemClass) {
  return "Модуль ICP-7053.\r15-ти канальный дискретный ввод.";
}

void TICP_7053::update() {
  if (Simulate())
    SimulateStep();
  else {
    // Command "@AA". The reply is '>', four hex digits and CR: six characters.
    SendCommand(Format("@%0.2X", Node()));
    std::string reply;
    const bool ok = ReadReply(reply, 6, '>') && IsHex(reply, 1, 4);
    TMemoryUpdate update(*FMemory);
    if (ok) {
      FMemory->SetWord(0, static_cast<uint16_t>(HexStrToInt(reply.substr(1, 4))));
      PollGood();
    } else
      PollFailed(30);
  }
  THWDevice::update();
}

// ---------------------------------------------------------------- 7067
TICP_7067::TICP_7067(const std::string &name, THWItemClass cls)
    : TCustomNudam(name, cls ? cls : &StaticClass()) {
  // Word 0 holds the output value last written; word 1 holds the state read back.
  FMemory.reset(WordImage(2));
  FMemory->SetOwnerDevice(this);
}

std::string TICP_7067::DefaultName(THWItemClass, int32_t id) {
  return "ICP-7067_" + std::to_string(id);
}

std::string TICP_7067::ClassDescription(THWItemClass) {
  return "Модуль ICP-7067.\r7-ми канальный дискретный вывод.";
}

void TICP_7067::update() {
  if (Simulate()) {
    SimulateStep();
    THWDevice::update();
    return;
  }
  // Each record from the drain is sent as a command of its own, for as long as the device stays
  // active.
  TWriteDrain drain(FMemory->WriteBuffer(), WriteQuota(), true);
  TMemWriteRecord r;
  while (GetActive() && drain.Next(r)) {
    FWriteCount.fetch_add(1);
    uint32_t value = static_cast<uint32_t>(r.Value);
    if (r.Kind == wrkBit) {
      // The other relays keep what was last written to them.
      const uint32_t mask = static_cast<uint32_t>(r.Mask);
      // For example, word 0 = 0x05, mask 0x02 and value 0x02 give 0x07.
      value = (FMemory->GetWord(0) & ~mask) | (value & mask);
    }
    // Command "#AA00DD" sends only the low 7 bits of the value, while word 0 stores the whole
    // value on success.
    SendCommand(Format("#%0.2X00%0.2X", Node(), static_cast<int>(value & 0x7F)));
    std::string reply;
    // The reply is just '>' and CR. On failure, word 0 keeps its old value and the write is logged
    // and lost.
    if (ReadReply(reply, 2, '>')) {
      SetStatus(0);
      TMemoryUpdate update(*FMemory);
      FMemory->SetWord(0, static_cast<uint16_t>(value));
    } else {
      SetStatus(29);
      WriteLog(ClassName() + ":" + GetName() + " write to address " + std::to_string(r.Address) +
               " dropped, status 29");
    }
  }
  // The read-back runs on every update, after the writes. Only this read-back decides quality,
  // through PollGood and PollFailed.
  SendCommand(Format("@%0.2X", Node()));
  std::string reply;
  const bool ok = ReadReply(reply, 6, '>') && IsHex(reply, 1, 4);
  {
    TMemoryUpdate update(*FMemory);
    if (ok) {
      // For example, reply ">1234" gives 0x1234, which is stored as 0x3412.
      const uint16_t v = static_cast<uint16_t>(HexStrToInt(reply.substr(1, 4)));
      // The first two digits are the low byte.
      FMemory->SetWord(1, static_cast<uint16_t>(v >> 8 | (v & 0xFF) << 8));
      PollGood();
    } else
      PollFailed(29);
  }
  THWDevice::update();
}

// Only the three concrete modules are registered; TCustomNudam is not.
void RegisterNudamClasses() {
  RegisterHWClass(&TICP_7017::StaticClass());
  RegisterHWClass(&TICP_7053::StaticClass());
  RegisterHWClass(&TICP_7067::StaticClass());
}
