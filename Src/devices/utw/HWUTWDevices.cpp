/*
 * Serves one PLC's word image over a Unitelway line on which the PLC is master, so nothing is sent
 * until WaitPoll sees a poll for one of the port's addresses. Each pass first drains the image's
 * queued writes, then reads the schedule's current block. A write reaches the image only after a
 * good PLC response, or at once when nothing may be sent. ReceiveMessage checks a response frame's
 * length, DLE stuffing and checksum, and the caller answers it with ACK or NAK.
 */
#include "utw/HWUTWDevices.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "serial/HWSerialPorts.h"

#include <algorithm>

SCADA_DEFINE_HWITEM_CLASS(THWUTWDevice, THWDevice)

namespace {

// The largest data part a length byte can announce.
constexpr size_t kMaxData = 255 - 6;

void PutWord(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

THWUTWDevice::THWUTWDevice(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {
  FMemory.reset(TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, 8, 8));
  FMemory->SetOwnerDevice(this);
}

std::string THWUTWDevice::DefaultName(THWItemClass, int32_t id) {
  return "UTW_PLC_" + std::to_string(id);
}

std::string THWUTWDevice::ClassDescription(THWItemClass) {
  return "Устройство сети Unitelway";
}

bool THWUTWDevice::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

// Only a TUTW_Port may be the parent. Port() finds it with dynamic_cast, and the line I/O below
// returns 0 without one.
bool THWUTWDevice::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass == &TUTW_Port::StaticClass();
}

int THWUTWDevice::GetImageIndex() {
  return 2;
}

void THWUTWDevice::SetStatus(int32_t code) {
  // The code alone: a poll-driven line changes it every exchange.
  FStatus.store(code);
}

TUTW_Port *THWUTWDevice::Port() const {
  return dynamic_cast<TUTW_Port *>(Parent());
}

int32_t THWUTWDevice::Read(void *buffer, int32_t count) {
  TUTW_Port *port = Port();
  return port ? port->Read(buffer, count) : 0;
}

void THWUTWDevice::Purge() {
  if (TUTW_Port *port = Port())
    port->Purge();
}

int32_t THWUTWDevice::Write(const void *buffer, int32_t count) {
  TUTW_Port *port = Port();
  return port ? port->Write(buffer, count) : 0;
}

void THWUTWDevice::SendByte(uint8_t b) {
  Write(&b, 1);
}

uint8_t THWUTWDevice::Checksum(const uint8_t *data, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

// The length byte counts the six header bytes after it plus the unstuffed request, while each DLE
// in the request is sent twice. The checksum covers the whole frame as sent, including the stuffed
// DLEs and the leading DLE and STX; ReceiveMessage undoes the doubling when it checks a response.
std::vector<uint8_t> THWUTWDevice::Frame(uint8_t address, uint8_t node,
                                         const std::vector<uint8_t> &request) {
  std::vector<uint8_t> f = {DLE,  STX, address, static_cast<uint8_t>(6 + request.size()),
                            0x20, 0x00, node,   0x00,
                            0x00, 0x00};
  for (uint8_t b : request) {
    f.push_back(b);
    if (b == DLE)
      f.push_back(DLE);
  }
  f.push_back(Checksum(f.data(), f.size()));
  return f;
}

std::vector<uint8_t> THWUTWDevice::WriteRequest(uint16_t address, uint16_t value) {
  std::vector<uint8_t> r = {0x37, 0x07, 0x68, 0x07};
  PutWord(r, address);
  PutWord(r, 1);
  PutWord(r, value);
  r.push_back(0);
  r.push_back(0);
  return r;
}

std::vector<uint8_t> THWUTWDevice::ReadRequest(uint16_t address, uint16_t count) {
  std::vector<uint8_t> r = {0x36, 0x07, 0x68, 0x07};
  PutWord(r, address);
  PutWord(r, count);
  return r;
}

void THWUTWDevice::Reset() {
  Purge();
  FBlockIndex.store(0);
  TMemoryUpdate update(*FMemory);
  FMemory->SetQuality(Q_UNCERTAIN);
}

void THWUTWDevice::Init() {
  if (!Initialised())
    Reset();
  THWDevice::Init();
}

void THWUTWDevice::Start() {
  if (!GetActive() && !ReplayPlaying.load())
    BuildSchedule();
  THWDevice::Start();
}

void THWUTWDevice::BuildSchedule() {
  FSchedule.Build(*FMemory);
  FBlockIndex.store(FSchedule.CurrentBlock());
}

bool THWUTWDevice::NextBlock() {
  const bool complete = FSchedule.Next(*this, GetTickMs());
  FBlockIndex.store(FSchedule.CurrentBlock());
  return complete;
}

// ------------------------------------------------------------ line cycle
int THWUTWDevice::WaitPoll() {
  // Bytes up to the first DLE are discarded; the next two are the frame type and the station
  // address. With a port starting at 8 with 4 addresses, 12 is another station's poll. An address
  // of ours becomes the polled one that Frame and the checksum use. A short read counts as a
  // silent line.
  TUTW_Port *port = Port();
  if (!port)
    return rcSilent;
  Purge();
  uint8_t b = 0;
  do {
    if (Read(&b, 1) != 1)
      return rcSilent;
  } while (b != DLE);
  uint8_t fa[2];
  if (Read(fa, 2) != 2)
    return rcSilent;
  const int first = port->UTWAddres();
  if (fa[1] < first || fa[1] >= first + port->UTWAddresNum())
    return rcOther;
  port->SetUTWAddresPoll(fa[1]);
  if (fa[0] == ENQ)
    return rcGood;
  return fa[0] == STX ? rcMessage : 0;
}

// The frame goes out from the address last polled. An answer other than ACK or DLE is followed by
// up to 10 more bytes, which are read and discarded.
uint8_t THWUTWDevice::SendMessage(const std::vector<uint8_t> &request) {
  TUTW_Port *port = Port();
  if (!port)
    return 0;
  SetStatus(0);
  const std::vector<uint8_t> f = Frame(static_cast<uint8_t>(port->UTWAddresPoll()),
                                       static_cast<uint8_t>(Node()), request);
  Write(f.data(), static_cast<int32_t>(f.size()));
  FSendCount.fetch_add(1);
  uint8_t answer = 0;
  if (Read(&answer, 1) != 1)
    return 0;
  if (answer != ACK && answer != DLE) {
    uint8_t rest[10];
    Read(rest, sizeof rest);
  }
  return answer;
}

// Waits for an STX frame of ours until twice the port timeout, answering each poll of ours
// meanwhile with EOT. The result stays rcBroken when the header is short, announces under 6 bytes
// or more data than maximum or 249, or a byte is missing. Example: head[0] of 10 announces 4 data
// bytes.
int THWUTWDevice::ReceiveMessage(uint8_t expected, std::vector<uint8_t> &data, size_t maximum) {
  TUTW_Port *port = Port();
  data.clear();
  if (!port)
    return rcSilent;
  int result = rcBroken;
  SetStatus(1);
  const int64_t deadline = GetTickMs() + 2 * int64_t(port->Timeout());
  std::vector<uint8_t> body;
  for (;;) {
    const int code = WaitPoll();
    if (code == rcMessage)
      break;
    if (code == rcGood) {
      // Polled while waiting: nothing to send.
      SetStatus(20);
      SendEot();
      Purge();
    }
    if (GetTickMs() >= deadline) {
      SetStatus(10);
      result = rcSilent;
      break;
    }
  }
  uint8_t head[7];
  int doubled = 0;
  if (result != rcSilent && Read(head, 7) == 7 && head[0] >= 6) {
    // The length comes from outside: data beyond our buffer is a broken message.
    const size_t length = head[0] - 6u;
    bool ok = length <= std::min(maximum, kMaxData);
    while (ok && body.size() < length) {
      uint8_t b;
      if (Read(&b, 1) != 1) {
        ok = false;
        break;
      }
      if (b == DLE) {
        uint8_t partner;
        if (Read(&partner, 1) != 1) {
          ok = false;
          break;
        }
        ++doubled;
      }
      body.push_back(b);
    }
    uint8_t sum = 0;
    if (ok && Read(&sum, 1) == 1) {
      // The received sum was made over the stuffed frame, so each doubled DLE is taken off once.
      // DLE, STX and the address were consumed by WaitPoll and are added back here.
      uint8_t expect = static_cast<uint8_t>(Checksum(head, 7) + Checksum(body.data(), body.size()) +
                                            port->UTWAddresPoll() + DLE + STX);
      if (static_cast<uint8_t>(sum - DLE * doubled) != expect)
        result = rcChecksum;
      else {
        FReceiveCount.fetch_add(1);
        result = rcGood;
      }
    }
  }
  // A good frame with another response code carries nothing for the caller.
  if (result == rcGood && (body.empty() || body[0] != expected))
    result = rcBroken;
  if (result == rcGood) {
    data.assign(body.begin(), body.begin() + std::min(body.size(), maximum));
    return result;
  }
  // Every failure counts. A port reporting communication errors is reopened, and the count
  // restarts there once it passes 10.
  FErrorCount.fetch_add(1);
  if (port->GetCommErrors() != 0) {
    port->Reopen();
    if (FErrorCount.load() > 10)
      FErrorCount.store(0);
  }
  return result;
}

// ------------------------------------------------------------------- pass
bool THWUTWDevice::RecordWord(const TMemWriteRecord &r, uint16_t &word) const {
  // Word kinds take the value's low 16 bits. A bit record merges its masked bits into the image's
  // current word, so the whole word is rewritten as it stands now.
  switch (r.Kind) {
  case wrkWord:
  case wrkUWord:
    word = static_cast<uint16_t>(r.Value & 0xFFFF);
    return true;
  case wrkBit: {
    const uint16_t mask = static_cast<uint16_t>(r.Mask);
    word = static_cast<uint16_t>((FMemory->GetWord(r.Address) & ~mask) |
                                 (static_cast<uint16_t>(r.Value) & mask));
    return true;
  }
  default:
    return false;
  }
}

void THWUTWDevice::DropRecord(const TMemWriteRecord &r, const char *why) {
  WriteLog(ClassName() + ":" + GetName() + " write to address " + std::to_string(r.Address) +
           " dropped (" + why + "), status " + std::to_string(Status()));
}

// Records are taken only while the device is active. Unless quiet, each word waits for a poll of
// ours; a missed poll drops the record and ends the pass with false. A missing ACK or a bad
// response drops only that record, and a checksum or silent failure marks the pass bad.
bool THWUTWDevice::DrainWrites(bool quiet, bool &bad) {
  TUTW_Port *port = Port();
  TWriteDrain drain(FMemory->WriteBuffer(), WriteQuota(), true);
  TMemWriteRecord r;
  while (GetActive() && drain.Next(r)) {
    uint16_t word = 0;
    if (!RecordWord(r, word)) {
      // Only an image of another item type makes these; never cut them to 16 bits.
      WriteLog(ClassName() + ":" + GetName() + " write of kind " + std::to_string(r.Kind) +
               " to address " + std::to_string(r.Address) + " is no word; dropped");
      continue;
    }
    FWriteCount.fetch_add(1);
    if (!quiet) {
      if (!port)
        return false;
      SetStatus(0);
      const int64_t deadline = GetTickMs() + 2 * int64_t(port->Timeout());
      while (WaitPoll() != rcGood)
        if (GetTickMs() >= deadline || !GetActive()) {
          SetStatus(10);
          DropRecord(r, "no poll");
          return false;
        }
      if (SendMessage(WriteRequest(static_cast<uint16_t>(r.Address), word)) != ACK) {
        Purge();
        DropRecord(r, "no ACK");
        continue;
      }
      std::vector<uint8_t> reply;
      const int result = ReceiveMessage(0xFE, reply, kMaxData);
      if (result != rcGood) {
        if (result == rcChecksum) {
          SendNak();
          SetStatus(3);
          bad = true;
        } else if (result == rcSilent)
          bad = true;
        else
          SetStatus(2);
        DropRecord(r, "no good response");
        continue;
      }
      SendAck();
      bad = false;
    }
    TMemoryUpdate update(*FMemory);
    FMemory->SetWord(r.Address, word);
  }
  return true;
}

// Nothing is sent unless the line polls us first; a missed poll or a missing ACK skips the block
// for this pass. Only a good response advances the schedule. A checksum error NAKs and zeroes the
// block's range through ZeroMemory.
bool THWUTWDevice::ReadBlock(bool &bad) {
  TMemory &memory = *FMemory;
  const int index = FSchedule.Current();
  if (index < 0 || index >= memory.GetBlockCount())
    return true;
  FBlockIndex.store(index);
  TMemBlock *block = memory.GetBlock(index);
  if (WaitPoll() != rcGood)
    return true;
  const int size = memory.BlockSize();
  if (SendMessage(ReadRequest(static_cast<uint16_t>(block->AddresBegin()),
                              static_cast<uint16_t>(size))) != ACK)
    return true;
  std::vector<uint8_t> reply;
  // The maximum is two leading response bytes plus two per word, e.g. 18 bytes for a block of 8
  // words.
  const int result = ReceiveMessage(0x66, reply, 2 * size_t(size) + 2);
  if (result == rcGood) {
    SendAck();
    {
      TMemoryUpdate update(memory);
      // A short response stores only the words it carries.
      const int words = std::min<int>(size, static_cast<int>(reply.size() > 2 ? (reply.size() - 2) / 2 : 0));
      for (int i = 0; i < words; ++i) {
        const int item = block->AddresBegin() + i;
        // Words are little-endian from reply[2], and items past the image's size are skipped.
        if (item < memory.Size())
          memory.SetWord(item, static_cast<uint16_t>(reply[2 + 2 * i] | reply[3 + 2 * i] << 8));
      }
      memory.SetQuality(Q_GOOD);
    }
    SetStatus(0);
    NextBlock();
  } else if (result == rcChecksum) {
    SendNak();
    SetStatus(3);
    bad = true;
    ZeroMemory(block->AddresBegin(), block->AddresEnd() - block->AddresBegin() + 1);
  } else if (result == rcBroken)
    SetStatus(2);
  return true;
}

// Returns false only when DrainWrites ends the pass. A simulated device drains quietly and steps
// its simulation instead of reading.
bool THWUTWDevice::Pass(bool &bad) {
  if (ReplayPlaying.load()) {
    // Replay sends nothing; writes land in the image alone.
    DrainWrites(true, bad);
    TMemoryUpdate update(*FMemory);
    FMemory->SetQuality(Q_GOOD);
    SetStatus(0);
    return true;
  }
  // A simulated station may have no PLC: it sends nothing.
  if (!DrainWrites(Simulate(), bad))
    return false;
  if (Simulate()) {
    SimulateStep();
    return true;
  }
  return ReadBlock(bad);
}

// An exception from the pass is recorded and turns quality bad, as does a bad flag from the pass,
// before the base update runs.
void THWUTWDevice::update() {
  bool bad = false;
  try {
    Pass(bad);
  } catch (const std::exception &e) {
    SetUpdateException(e.what());
    bad = true;
  }
  if (bad) {
    TMemoryUpdate update(*FMemory);
    FMemory->SetQuality(Q_BAD);
  }
  THWDevice::update();
}

void RegisterUTWClasses() {
  RegisterHWClass(&THWUTWDevice::StaticClass());
}
