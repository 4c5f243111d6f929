/*
 * Drives an S7 PLC from the worker's update(). Each Pass first drains every enabled block's queued
 * writes, then handles replay or simulation, then connects if needed and reads each due block into
 * its memory image. Connect sends the ISO connect request, and NegotiatePDU sets FPdu, which
 * bounds every ReadArea and WriteArea chunk. RecvPacket wraps the port in TPortSource and hands it
 * to s7::RecvPacket. FReconnect and FStale carry connection loss between steps and passes, while
 * each block's Retry and Skip counters carry read failures and priority from one pass to the next.
 */
#include "s7/HWS7PLC.h"

#include "HWUtilsFiles.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "modbus/BlockSchedule.h"
#include "s7/HWS7DataBlock.h"
#include "serial/HWSerialPorts.h"

#include <algorithm>
#include <cerrno>
#include <vector>

SCADA_DEFINE_HWITEM_CLASS(TS7PLC, TVDevice)

namespace {

// kWriteBudget is handed to each block's TWriteDrain; kConnectPauseMs is how long Pass waits after
// a failed connect before returning.
constexpr int kWriteBudget = 50;
constexpr int kConnectPauseMs = 1000;

// The port's whole reads as the packet reader's source. A short read of a
// connection the peer closed is a reset, never data.
class TPortSource : public s7::TByteSource {
public:
  explicit TPortSource(TSocket_Port &port) : FPort(port) {}
  // Only a read that got the full count returns with the status untouched. A short read sets the
  // status: a dropped connection with no error or with ECONNRESET becomes errTCPConnectionReset,
  // and a short read with no port error is reported as ETIMEDOUT.
  int32_t Receive(uint8_t *buffer, int32_t count, int32_t &status) override {
    const int32_t got = FPort.ReceiveRaw(buffer, count);
    if (got == count)
      return got;
    const int32_t portStatus = FPort.Status();
    if (!FPort.Connected() && (portStatus == 0 || portStatus == ECONNRESET))
      status = s7::errTCPConnectionReset;
    else
      status = portStatus != 0 ? portStatus : ETIMEDOUT;
    return got;
  }

private:
  TSocket_Port &FPort;
};

// Appends the low width bytes of value, most significant first; e.g. 0x1234 with width 2 gives
// 0x12 0x34, and with width 4 gives 0x00 0x00 0x12 0x34.
void PutBigEndian(s7::TBytes &out, uint64_t value, int width) {
  for (int k = width - 1; k >= 0; --k)
    out.push_back(static_cast<uint8_t>(value >> (8 * k) & 0xFF));
}

} // namespace

TS7PLC::TS7PLC(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  // S7_1200 without its setter: a fresh PLC is PG, rack 0, slot 0.
}

std::string TS7PLC::DefaultName(THWItemClass, int32_t) {
  return "S7_PLC";
}

std::string TS7PLC::ClassDescription(THWItemClass) {
  return "Контроллер S7 Siemens с протоколом PROFINET. TCP порт=102";
}

bool TS7PLC::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass && childClass->InheritsFrom(&TS7DataBlock::StaticClass());
}

bool TS7PLC::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TSocket_Port::StaticClass());
}

int TS7PLC::GetImageIndex() {
  return 126;
}

bool TS7PLC::HasOwnThread() {
  return false;
}

// Known S7 codes show their s7::StatusName; an unknown code has an empty name and falls through to
// the base text.
std::string TS7PLC::GetStatusText(TVDevice *device, int32_t code) {
  if (const char *name = s7::StatusName(code); *name)
    return name;
  return TVDevice::GetStatusText(device, code);
}

// S7_1200 and S7_1500 get rack 0, slot 0 and OP; every other family gets rack 0, slot 2 and PG,
// which changes CalledTsap.
void TS7PLC::SetPLCFamily(TS7PLCFamily v) {
  FFamily.store(v);
  if (v == S7_1200 || v == S7_1500) {
    SetRackSlot(0, 0);
    FConnType.store(OP);
  } else {
    SetRackSlot(0, 2);
    FConnType.store(PG);
  }
}

TSocket_Port *TS7PLC::Port() const {
  return dynamic_cast<TSocket_Port *>(Parent());
}

void TS7PLC::Init() {
  TVDevice::Init();
}

// Only a start from inactive resets the block index and forces the first pass to connect; Start on
// an active PLC keeps the current connection.
void TS7PLC::Start() {
  if (!GetActive()) {
    FBlockIndex.store(0);
    FReconnect.store(true);
  }
  TVDevice::Start();
}

// Waits on the stop-request event, so a stop ends the pause early; zero or negative means no wait.
void TS7PLC::Pause(int ms) {
  if (ms > 0)
    StopRequestEvent().Wait(ms);
}

void TS7PLC::DropStale() {
  if (TSocket_Port *port = Port())
    port->DropReceived();
}

// A missing port counts as 0 bytes sent, so it fails like a short send with errTCPDataSend.
bool TS7PLC::Send(const s7::TBytes &frame) {
  TSocket_Port *port = Port();
  const int32_t n = port ? port->SendRaw(frame.data(), static_cast<int32_t>(frame.size())) : 0;
  if (n != static_cast<int32_t>(frame.size())) {
    SetStatus(s7::errTCPDataSend);
    return false;
  }
  return true;
}

// Clears the status first so that a failure here is the only status left. On any receive error the
// port's pending bytes are dropped. A timeout or broken framing also marks the connection stale,
// so Pass reconnects before the next request.
int TS7PLC::RecvPacket(s7::TBytes &s7part, uint8_t &pduType) {
  SetStatus(0);
  TSocket_Port *port = Port();
  if (!port) {
    SetStatus(s7::errTCPConnectionFailed);
    return -1;
  }
  TPortSource source(*port);
  int32_t status = 0;
  const int n = s7::RecvPacket(source, s7part, pduType, status);
  if (status != 0) {
    SetStatus(status);
    if (status == ETIMEDOUT || status == s7::errISOInvalidPDU)
      FStale = true;
    DropStale();
    return -1;
  }
  return n;
}

// FPdu is zeroed first, so until NegotiatePDU succeeds every chunk size is 0 and ReadArea and
// WriteArea stop with errISONegotiatingPDU. A closed port is reopened, and its status afterwards
// decides whether the connect request goes out.
bool TS7PLC::Connect() {
  FPdu = 0;
  TSocket_Port *port = Port();
  if (!port) {
    SetStatus(s7::errTCPConnectionFailed);
    return false;
  }
  if (!port->IsOpen())
    port->Reopen();
  if (port->Status() != 0) {
    SetStatus(port->Status());
    return false;
  }
  FSendCount.fetch_add(1);
  if (!Send(s7::ConnectRequest(CalledTsap())))
    return false;
  s7::TBytes answer;
  uint8_t type = 0;
  const int n = RecvPacket(answer, type);
  if (n < 0)
    return false;
  if (const int32_t st = s7::CheckConfirm(type, n); st != 0) {
    SetStatus(st);
    return false;
  }
  FReceiveCount.fetch_add(1);
  return NegotiatePDU();
}

// A failure of the send, the receive or the setup check is always reported as
// errISONegotiatingPDU, which replaces the more specific status set by Send or RecvPacket.
bool TS7PLC::NegotiatePDU() {
  FPdu = 0;
  s7::TBytes answer;
  uint8_t type = 0;
  int pdu = 0;
  if (!Send(s7::SetupRequest()) || RecvPacket(answer, type) < 0 ||
      s7::CheckSetup(answer, pdu) != 0) {
    SetStatus(s7::errISONegotiatingPDU);
    return false;
  }
  FPdu = pdu;
  return true;
}

// Byte areas use the image byte offset as the address. For counters and timers, with
// DataOffsetBytes 10, image offset 14 gives 10 + (14 - 10) / 2 = 12.
uint32_t TS7PLC::WireAddress(const TS7DataBlock *block, int offset) {
  if (!s7::TwoByteItems(block->Code()))
    return static_cast<uint32_t>(offset);
  // Counters and timers: 2-byte items numbered from the block's first.
  const int first = block->DataOffsetBytes();
  return static_cast<uint32_t>(first + (offset - first) / 2);
}

// Holds the block's buffer lock for the whole exchange, so the image bounds cannot change
// mid-read. The span of memory block 0 is split into requests of at most ReadChunk(FPdu, itemSize)
// items; e.g. a PDU of 240 allows 222 bytes or 111 counters per request.
int TS7PLC::ReadArea(TS7DataBlock *block) {
  SetStatus(0);
  const uint8_t area = block->Code();
  const int itemSize = s7::ItemSize(area);
  std::lock_guard<std::mutex> g(block->BufferLock());
  std::vector<uint8_t> &buffer = block->ReadBuffer();
  buffer.clear();
  const TMemBlock *mb = block->Memory()->GetBlock(0);
  const int begin = mb->AddresBegin();
  // This is the item count of the image span, so a trailing odd byte in a two-byte-item area is
  // not read.
  int left = (mb->AddresEnd() - begin + 1) / itemSize;
  uint32_t wire = WireAddress(block, begin);
  const int chunkMax = s7::ReadChunk(FPdu, itemSize);
  s7::TBytes answer;
  while (left > 0 && Status() == 0) {
    if (chunkMax < 1) {
      SetStatus(s7::errISONegotiatingPDU);
      break;
    }
    const int chunk = std::min(left, chunkMax);
    block->CountSend();
    if (!Send(s7::ReadRequest(area, static_cast<uint16_t>(block->DataNumber()), wire,
                              static_cast<uint8_t>(chunk))))
      break;
    uint8_t type = 0;
    const int n = RecvPacket(answer, type);
    if (n < 0)
      break;
    if (const int32_t st = s7::CheckRead(answer, chunk, itemSize); st != 0) {
      SetStatus(st);
      break;
    }
    block->CountReceive();
    // CheckRead has already proved that the answer is 18 bytes plus chunk items, so the data is
    // everything after those 18 bytes.
    buffer.insert(buffer.end(), answer.begin() + 18,
                  answer.begin() + 18 + static_cast<ptrdiff_t>(chunk) * itemSize);
    // The wire address advances by items, matching WireAddress.
    wire += static_cast<uint32_t>(chunk);
    left -= chunk;
  }
  // The PLC's status is copied to the block. Any failure returns 0 even if earlier chunks were
  // read, and those bytes stay in the buffer.
  block->SetStatus(Status());
  if (Status() != 0) {
    block->CountError();
    return 0;
  }
  return static_cast<int>(buffer.size());
}

// Works like ReadArea but sends from data, uses WriteChunk's smaller limit and takes no buffer
// lock. at counts bytes sent, yet a partly sent write still returns 0 on failure.
int TS7PLC::WriteArea(TS7DataBlock *block, int address, std::span<const uint8_t> data) {
  SetStatus(0);
  const uint8_t area = block->Code();
  const int itemSize = s7::ItemSize(area);
  int left = static_cast<int>(data.size()) / itemSize;
  uint32_t wire = WireAddress(block, address);
  const int chunkMax = s7::WriteChunk(FPdu, itemSize);
  size_t at = 0;
  s7::TBytes answer;
  while (left > 0 && Status() == 0) {
    if (chunkMax < 1) {
      SetStatus(s7::errISONegotiatingPDU);
      break;
    }
    const int chunk = std::min(left, chunkMax);
    const size_t bytes = static_cast<size_t>(chunk) * itemSize;
    block->CountSend();
    if (!Send(s7::WriteRequest(area, static_cast<uint16_t>(block->DataNumber()), wire,
                               data.subspan(at, bytes))))
      break;
    uint8_t type = 0;
    if (RecvPacket(answer, type) < 0)
      break;
    if (const int32_t st = s7::CheckWrite(answer); st != 0) {
      SetStatus(st);
      break;
    }
    block->CountReceive();
    at += bytes;
    wire += static_cast<uint32_t>(chunk);
    left -= chunk;
  }
  block->SetStatus(Status());
  if (Status() != 0) {
    block->CountError();
    return 0;
  }
  return static_cast<int>(at);
}

// Sets offset to the image byte of the record's address and data to the big-endian bytes to send.
// Word, double-word, float and double kinds send their raw Value as 2, 4 or 8 bytes.
bool TS7PLC::EncodeRecord(const TS7DataBlock *block, const TMemWriteRecord &r, int &offset,
                          s7::TBytes &data) {
  const TMemory &m = *block->Memory();
  offset = static_cast<int>(m.ItemOffset(r.Address));
  data.clear();
  switch (r.Kind) {
  case wrkWord:
  case wrkUWord:
    PutBigEndian(data, r.Value, 2);
    return true;
  case wrkDWord:
  case wrkFloat:
  case wrkUDWord:
    PutBigEndian(data, r.Value, 4);
    return true;
  case wrkDouble:
    PutBigEndian(data, r.Value, 8);
    return true;
  case wrkBit:
  case wrkByte: {
    // The other bits come from the image; a mask beyond the low byte (a bit
    // of a word or double-word tag) sends the bytes it spans.
    const uint32_t mask = r.Mask < 0 ? 0xFFu : static_cast<uint32_t>(r.Mask);
    // A mask up to 0xFF sends one byte, up to 0xFFFF two bytes, and anything wider four. E.g. mask
    // 0x0100 over image bytes 0x12 0x34 with Value 0x0100 gives 0x1334, sent as 0x13 0x34.
    const int width = mask > 0xFFFF ? 4 : mask > 0xFF ? 2 : 1;
    uint8_t image[4] = {};
    m.ReadData(offset, width, image);
    uint32_t old = 0;
    for (int k = 0; k < width; ++k)
      old = old << 8 | image[k];
    const uint32_t value = (old & ~mask) | (static_cast<uint32_t>(r.Value) & mask);
    PutBigEndian(data, value, width);
    return true;
  }
  default:
    return false;
  }
}

// When quiet, each record is applied to the image without being sent; otherwise the image is
// written only after the PLC accepted the bytes. A failed write is retried once, and only when the
// block's Retry is 0. A second failure marks the image bad, flags a reconnect and returns false,
// which stops Pass draining the remaining blocks.
bool TS7PLC::DrainWrites(TS7DataBlock *block, bool quiet) {
  TMemory &memory = *block->Memory();
  TWriteDrain drain(memory.WriteBuffer(), kWriteBudget, true);
  TMemWriteRecord r;
  while (drain.Next(r)) {
    FWriteCount.fetch_add(1);
    block->CountWrite();
    int offset = 0;
    s7::TBytes data;
    if (!EncodeRecord(block, r, offset, data)) {
      WriteLog(ClassName() + ":" + GetName() + " write of kind " + std::to_string(r.Kind) +
               " to " + block->GetName() + " address " + std::to_string(r.Address) +
               " has no S7 form; dropped");
      // A record with no encoding is dropped, and the drain goes on with the next one.
      continue;
    }
    if (!quiet) {
      const int n = static_cast<int>(data.size());
      bool ok = WriteArea(block, offset, data) == n;
      if (!ok && block->Retry.load() == 0) {
        block->Retry.store(1);
        ok = WriteArea(block, offset, data) == n;
      }
      if (!ok) {
        // Only this record is lost; the image keeps what the PLC has.
        WriteLog(ClassName() + ":" + GetName() + " write to " + block->GetName() +
                 " byte " + std::to_string(offset) + " dropped, status " +
                 std::to_string(Status()));
        block->CountError();
        {
          TMemoryUpdate update(memory);
          memory.SetQuality(Q_BAD);
        }
        block->Retry.store(0);
        FReconnect.store(true);
        return false;
      }
      block->Retry.store(0);
    }
    TMemoryUpdate update(memory);
    memory.WriteData(offset, static_cast<int>(data.size()), data.data());
  }
  return true;
}

// Returns false when the PLC should count as failed for this pass; update then marks every block
// bad. A missing or disabled port returns true, so it is not counted as a pass error.
bool TS7PLC::Pass() {
  TSocket_Port *port = Port();
  if (!port) {
    // Never a serial line as a socket.
    SetStatus(s7::errTCPConnectionFailed);
    return true;
  }
  if (!port->Enabled())
    return true;
  // Children are copied under the list lock so the lock is not held during network I/O; a child
  // that is not a TS7DataBlock becomes null and is skipped.
  std::vector<TS7DataBlock *> blocks;
  {
    std::lock_guard<TItemList> g(Children());
    for (int i = 0; i < Children().Count(); ++i)
      blocks.push_back(dynamic_cast<TS7DataBlock *>(Children().GetItem(i)));
  }
  const bool replay = ReplayPlaying.load();
  const bool quiet = replay || !GetActive() || Simulate();
  // 1. Writes; without the connection they wait for it.
  if (quiet || !FReconnect.load())
    for (TS7DataBlock *b : blocks)
      if (b && b->Enabled() && !DrainWrites(b, quiet))
        break;
  // 2. Replay.
  if (replay) {
    // Replay marks the images good without touching the PLC and returns before any connection
    // step.
    for (TS7DataBlock *b : blocks)
      if (b && b->Enabled()) {
        if (Simulate())
          b->SimulateStep();
        TMemoryUpdate update(*b->Memory());
        b->Memory()->SetQuality(Q_GOOD);
      }
    SetStatus(0);
    return true;
  }
  // 3. Simulation fills the blocks' images.
  if (Simulate()) {
    // Simulation likewise never connects or reads.
    for (TS7DataBlock *b : blocks)
      if (b && b->Enabled())
        b->SimulateStep();
    SetStatus(0);
    return true;
  }
  // 4. The connection.
  if (FReconnect.load() || FStale) {
    // A failed connect waits kConnectPauseMs and fails the pass with FReconnect still set, so the
    // next pass tries again.
    FStale = false;
    if (!Connect() || port->Status() != 0) {
      Pause(kConnectPauseMs);
      return false;
    }
    FReconnect.store(false);
  }
  // 5. The blocks.
  int tried = 0, failed = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    TS7DataBlock *b = blocks[i];
    if (!b || !b->Enabled())
      continue;
    FBlockIndex.store(static_cast<int>(i));
    // Priority p reads the block once every p + 1 passes. With p = 2, Skip goes 0→1 and 1→2 on two
    // skipped passes; at 2 the block is read and Skip returns to 0.
    if (const int p = b->Priority(); p > 0) {
      if (b->Skip.load() < p) {
        b->Skip.fetch_add(1);
        continue;
      }
      b->Skip.store(0);
    }
    const int size = b->DataSizeBytes();
    // A zero size stops the whole pass, so the later blocks go unread.
    if (size == 0) {
      SetStatus(s7::errNullDataSize);
      b->SetStatus(s7::errNullDataSize);
      break;
    }
    ++tried;
    b->BeforeUpdate();
    const int n = ReadArea(b);
    // Counters and timers read whole two-byte items, so a size of 7 expects 6 bytes.
    const int expected = s7::TwoByteItems(b->Code()) ? size / 2 * 2 : size;
    TMemory &memory = *b->Memory();
    if (n > 0 && n == expected) {
      // The bracket closes after the buffer lock is let go: closing it tells
      // the tags through the GUI thread, and a size change there waits for
      // that lock.
      TMemoryUpdate update(memory);
      {
        std::lock_guard<std::mutex> g(b->BufferLock());
        memory.WriteData(b->DataOffsetBytes(), n, b->ReadBuffer().data());
      }
      b->Retry.store(0);
      if (memory.MemQuality() != Q_GOOD) {
        memory.InvalidateBlocks();
        memory.SetQuality(Q_GOOD);
      }
    } else if (b->Retry.load() < 2) {
      b->Retry.fetch_add(1);
    } else {
      TMemoryUpdate update(memory);
      memory.SetQuality(Q_BAD);
      ++failed;
    }
    b->update();
    if (FStale) {
      // The rest of the pass waits for a fresh connection.
      FReconnect.store(true);
      break;
    }
  }
  // 6. Every tried block failed: back off and connect anew.
  if (tried > 0 && failed == tried) {
    // Only blocks that reached the bad stage count as failed, so this happens when every block
    // read this pass has used up its retries. The wait is twice the port timeout.
    Pause(2 * port->Timeout());
    FReconnect.store(true);
    return false;
  }
  return true;
}

// A Pass that returns false or throws counts one PLC error, marks every block's image bad and
// resets each block's retry, all before the base update runs.
void TS7PLC::update() {
  bool bad;
  try {
    bad = !Pass();
  } catch (const std::exception &e) {
    SetUpdateException(e.what());
    bad = true;
  }
  if (bad) {
    FErrorCount.fetch_add(1);
    std::lock_guard<TItemList> g(Children());
    for (int i = 0; i < Children().Count(); ++i)
      if (auto *b = dynamic_cast<TS7DataBlock *>(Children().GetItem(i))) {
        b->CountError();
        b->Retry.store(0);
        TMemoryUpdate update(*b->Memory());
        b->Memory()->SetQuality(Q_BAD);
      }
  }
  TVDevice::update();
}

void RegisterS7Classes() {
  RegisterHWClass(&TS7DataBlock::StaticClass());
  RegisterHWClass(&TS7PLC::StaticClass());
}
