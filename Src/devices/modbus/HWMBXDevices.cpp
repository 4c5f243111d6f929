/*
 * Polls one Modbus slave as master through its parent adapter and maps its registers onto a memory
 * image. update calls Pass, which first drains queued writes, each turned into registers by
 * RecordRegisters and checked against its reply. Pass then reads blocks from the TBlockCycle until
 * NextBlock reports the row complete. Replies go through StoreRegisters or StoreCoils. Failures
 * set a status, count errors, retry or reopen the route, and may zero the block; update marks the
 * image bad whenever Pass fails or throws. BeforeUpdate queues the clock records from
 * ClockRecords, and SetNode only flags the route for the worker to reopen.
 */
#include "modbus/HWMBXDevices.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "modbus/ModbusFrames.h"

#include <algorithm>

SCADA_DEFINE_HWITEM_CLASS(THWMBXDevice, THWDevice)

namespace {

uint8_t Bcd(int v) {
  // Puts the tens digit (mod 10) in the high nibble and the units in the low: 29 becomes 0x29, and
  // 2 becomes 0x02.
  return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

TMemWriteRecord WordRecord(int address, uint16_t value) {
  TMemWriteRecord r;
  r.Kind = wrkWord;
  r.Address = address;
  r.Value = value;
  // A mask of -1 sets every bit, so the record writes the whole word.
  r.Mask = -1;
  return r;
}

} // namespace

THWMBXDevice::THWMBXDevice(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {
  FMemory.reset(
      TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memWord, 120, 120));
  FMemory->SetOwnerDevice(this);
  SetMinUpdatePeriod(10);
}

THWMBXDevice::~THWMBXDevice() {
  delete FRoute;
}

std::string THWMBXDevice::DefaultName(THWItemClass, int32_t id) {
  return "PLC_" + std::to_string(id);
}

std::string THWMBXDevice::ClassDescription(THWItemClass) {
  return "Устройство мережі Modbus";
}

bool THWMBXDevice::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool THWMBXDevice::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&THWModbus::StaticClass());
}

int THWMBXDevice::GetImageIndex() {
  return 2;
}

bool THWMBXDevice::HasOwnThread() {
  // Only a Modbus Plus adapter leaves its devices their own threads.
  return Parent() && Parent()->ClassName() == "THWModbusPlusPort";
}

std::string THWMBXDevice::GetStatusText(TVDevice *, int32_t code) {
  return modbus::StatusText(code);
}

THWModbus *THWMBXDevice::Adapter() const {
  return dynamic_cast<THWModbus *>(Parent());
}

void THWMBXDevice::SetNode(int v) {
  // exchange returns the old node, so the route is marked stale only when the node actually
  // changes; Pass reopens it on the worker thread.
  if (FNode.exchange(v) != v)
    FRouteStale.store(true);
}

void THWMBXDevice::Pause(int ms) {
  // Waits on the stop-request event with ms as the time-out; zero or a negative ms returns at
  // once.
  if (ms > 0)
    StopRequestEvent().Wait(ms);
}

void THWMBXDevice::OpenRoute() {
  THWModbus *adapter = Adapter();
  // Closes the old path before opening one for the current Node. A failed open leaves FRoute null
  // with status 13, and Pass then retries after a pause.
  if (FRoute && adapter)
    adapter->ClosePath(FRoute);
  FRoute = adapter ? adapter->OpenPath(Node()) : nullptr;
  if (!FRoute) {
    SetStatus(13);
    FErrorCount.fetch_add(1);
  }
  FSchedule.Reset();
  FBlockIndex.store(FSchedule.CurrentBlock());
}

void THWMBXDevice::Init() {
  if (!Initialised()) {
    // During replay the route is opened only if absent, with no status or error count on failure.
    if (ReplayPlaying.load()) {
      if (THWModbus *adapter = Adapter(); adapter && !FRoute)
        FRoute = adapter->OpenPath(Node());
    } else
      OpenRoute();
    FBlockIndex.store(0);
  }
  THWDevice::Init();
}

void THWMBXDevice::Done() {
  if (Initialised()) {
    if (THWModbus *adapter = Adapter(); adapter && FRoute)
      adapter->ClosePath(FRoute);
    delete FRoute;
    FRoute = nullptr;
  }
  THWDevice::Done();
}

void THWMBXDevice::Start() {
  // Rebuilds the schedule from the memory blocks only when the device is not already active.
  if (!GetActive()) {
    FBlockIndex.store(0);
    BuildSchedule();
  }
  THWDevice::Start();
}

void THWMBXDevice::BuildSchedule() {
  FSchedule.Build(*FMemory);
  FBlockIndex.store(FSchedule.CurrentBlock());
}

bool THWMBXDevice::NextBlock() {
  const bool complete = FSchedule.Next(*this, GetTickMs());
  FBlockIndex.store(FSchedule.CurrentBlock());
  return complete;
}

std::vector<TMemWriteRecord> THWMBXDevice::ClockRecords(int dateSetAddress, int updateCount,
                                                        TDateTime now, int &lastHour) {
  std::vector<TMemWriteRecord> out;
  // Runs only on passes whose count is 10 modulo 100 (10, 110, 210, ...) and only with a positive
  // date-set address.
  if (dateSetAddress <= 0 || updateCount % 100 != 10)
    return out;
  int year, month, day, hour, minute, second, ms;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, ms);
  // The window is minute 29, seconds 11 to 49, in an hour other than lastHour. At 14:29:30 with
  // lastHour 13 the records go out and lastHour becomes 14; a call at 14:29:40 then returns none.
  if (hour == lastHour || minute != 29 || second <= 10 || second >= 50)
    return out;
  lastHour = hour;
  // Each byte is the BCD of its field.
  out.push_back(
      WordRecord(dateSetAddress + 1, static_cast<uint16_t>(Bcd(hour) << 8 | Bcd(minute))));
  out.push_back(WordRecord(dateSetAddress + 2, static_cast<uint16_t>(Bcd(month) << 8 | Bcd(day))));
  out.push_back(WordRecord(dateSetAddress + 3,
                           static_cast<uint16_t>(Bcd(year / 100) << 8 | Bcd(year % 100))));
  // The base word, with seconds high and 0x01 low, is queued after the three field words.
  out.push_back(WordRecord(dateSetAddress, static_cast<uint16_t>(Bcd(second) << 8 | 0x01)));
  return out;
}

void THWMBXDevice::BeforeUpdate() {
  THWDevice::BeforeUpdate();
  // The records enter the image's write buffer before the pass, so DrainWrites sends them with the
  // other queued writes.
  const auto records = ClockRecords(DateSetAddress(), UpdateCount(), SystemLocalNow(), FClockHour);
  for (const TMemWriteRecord &r : records) {
    uint8_t bytes[TMemWriteRecord::Size];
    r.Encode(bytes);
    FMemory->WriteBuffer()->Put(bytes);
  }
}

// ------------------------------------------------------------ register map
uint16_t THWMBXDevice::LoadRegister(int reg) const {
  const TMemory &m = *FMemory;
  switch (m.ItemType()) {
  case memByte:
    // Example: register 3 reads byte items 6 (high) and 7 (low); in a double-word image register 3
    // is the low half of item 1.
    return static_cast<uint16_t>(m.GetByte(2 * reg) << 8 | m.GetByte(2 * reg + 1));
  case memWord:
    return m.GetWord(reg);
  default: {
    const uint32_t d = m.GetDWord(reg / 2);
    return static_cast<uint16_t>(reg % 2 == 0 ? d >> 16 : d & 0xFFFF);
  }
  }
}

uint32_t THWMBXDevice::StoreRegisters(int first, const std::vector<uint16_t> &regs,
                                      const TMemBlock *block) {
  TMemory &m = *FMemory;
  uint32_t any = 0;
  auto inside = [&](int item) {
    // With no block every mapped item may change; with a block, items outside
    // AddresBegin..AddresEnd stay untouched.
    return !block || (item >= block->AddresBegin() && item <= block->AddresEnd());
  };
  for (size_t k = 0; k < regs.size(); ++k) {
    const int reg = first + static_cast<int>(k);
    const uint16_t v = regs[k];
    // any is the OR of all values, so it is zero only when every register was zero; Pass uses it
    // for MarkEmptyDataAsBad.
    any |= v;
    switch (m.ItemType()) {
    case memByte:
      if (inside(2 * reg))
        m.SetByte(2 * reg, static_cast<uint8_t>(v >> 8));
      if (inside(2 * reg + 1))
        m.SetByte(2 * reg + 1, static_cast<uint8_t>(v & 0xFF));
      break;
    case memWord:
      if (inside(reg))
        m.SetWord(reg, v);
      break;
    default: {
      const int item = reg / 2;
      if (!inside(item))
        break;
      const uint32_t d = m.GetDWord(item);
      // Only this register's half is replaced: an even register sets the high 16 bits and an odd
      // one the low, and the other half is kept from the image.
      m.SetDWord(item, reg % 2 == 0 ? (d & 0xFFFFu) | uint32_t(v) << 16 : (d & 0xFFFF0000u) | v);
      break;
    }
    }
  }
  return any;
}

uint32_t THWMBXDevice::StoreCoils(const TMemBlock *block, const uint8_t *data, int count) {
  TMemory &m = *FMemory;
  uint32_t any = 0;
  for (int i = 0; i < count; ++i) {
    // Coil i is bit i%8 of byte i/8, least significant first, and lands in item AddresBegin+i as 0
    // or 1 whatever the item width.
    const uint8_t bit = (data[i / 8] >> (i % 8)) & 1;
    any |= bit;
    const int item = block->AddresBegin() + i;
    switch (m.ItemType()) {
    case memByte:
      m.SetByte(item, bit);
      break;
    case memWord:
      m.SetWord(item, bit);
      break;
    default:
      m.SetDWord(item, bit);
      break;
    }
  }
  return any;
}

void THWMBXDevice::ZeroBlock(const TMemBlock *block) {
  // With EnableZeroMemory off the block keeps its last values; every caller returns false, so
  // update still marks the image bad.
  if (!EnableZeroMemory())
    return;
  TMemory &m = *FMemory;
  TMemoryUpdate update(m);
  for (int i = block->AddresBegin(); i <= block->AddresEnd(); ++i)
    switch (m.ItemType()) {
    case memByte:
      m.SetByte(i, 0);
      break;
    case memWord:
      m.SetWord(i, 0);
      break;
    default:
      m.SetDWord(i, 0);
      break;
    }
  m.SetQuality(Q_BAD);
}

bool THWMBXDevice::RecordRegisters(const TMemWriteRecord &r, uint16_t &first,
                                   std::vector<uint16_t> &regs) {
  const TMemItemType type = FMemory->ItemType();
  regs.clear();
  switch (r.Kind) {
  case wrkWord:
  case wrkUWord:
    first = static_cast<uint16_t>(r.Address);
    regs = {static_cast<uint16_t>(r.Value & 0xFFFF)};
    return true;
  case wrkDWord:
  case wrkFloat:
  case wrkUDWord:
    // Double-word item i is registers 2i and 2i+1, high half first: item 5 holding 0x12345678
    // gives first 10 and registers 0x1234, 0x5678.
    first = static_cast<uint16_t>(2 * r.Address);
    regs = {static_cast<uint16_t>(r.Value >> 16 & 0xFFFF), static_cast<uint16_t>(r.Value & 0xFFFF)};
    return true;
  case wrkDouble:
    first = static_cast<uint16_t>(4 * r.Address);
    for (int k = 3; k >= 0; --k)
      regs.push_back(static_cast<uint16_t>(r.Value >> (16 * k) & 0xFFFF));
    return true;
  case wrkByte: {
    first = static_cast<uint16_t>(r.Address / 2);
    const uint16_t old = LoadRegister(first);
    const uint8_t b = static_cast<uint8_t>(r.Value & 0xFF);
    // Byte images hold even items in the high byte; a word image keeps its
    // bytes little-endian, the even one low.
    const bool high = (r.Address % 2 == 0) == (type == memByte);
    regs = {high ? static_cast<uint16_t>((old & 0x00FF) | b << 8)
                 : static_cast<uint16_t>((old & 0xFF00) | b)};
    return true;
  }
  case wrkBit: {
    // Wide images merge the 32-bit mask against the item's current value and send both halves.
    if (type == memDword || type == memFloat) {
      first = static_cast<uint16_t>(2 * r.Address);
      const uint32_t old = FMemory->GetDWord(r.Address);
      const uint32_t m = static_cast<uint32_t>(r.Mask);
      const uint32_t v = (old & ~m) | (static_cast<uint32_t>(r.Value) & m);
      regs = {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
      return true;
    }
    uint16_t mask = static_cast<uint16_t>(r.Mask);
    uint16_t value = static_cast<uint16_t>(r.Value);
    first = static_cast<uint16_t>(r.Address);
    // In a byte image the 8-bit mask and value move to the high byte for even addresses and stay
    // low for odd ones, as in the register map.
    if (type == memByte) {
      first = static_cast<uint16_t>(r.Address / 2);
      if (r.Address % 2 == 0) {
        mask = static_cast<uint16_t>((mask & 0xFF) << 8);
        value = static_cast<uint16_t>((value & 0xFF) << 8);
      } else {
        mask &= 0xFF;
        value &= 0xFF;
      }
    }
    // The other bits of the register come from the image, never cleared.
    regs = {static_cast<uint16_t>((LoadRegister(first) & ~mask) | (value & mask))};
    return true;
  }
  default:
    // Any other kind has no register form; DrainWrites logs it and drops it.
    return false;
  }
}

void THWMBXDevice::DropRecord(const TMemWriteRecord &r) {
  WriteLog(ClassName() + ":" + GetName() + " write to address " + std::to_string(r.Address) +
           " dropped, status " + std::to_string(Status()));
}

// ------------------------------------------------------------------- pass
bool THWMBXDevice::DrainWrites(THWModbus *adapter) {
  TWriteDrain drain(FMemory->WriteBuffer(), WriteQuota(), !UseFunction_0x16());
  TMemWriteRecord r;
  // Each record is sent and its reply checked before the next one. The loop ends when the drain
  // yields no more records or the device goes inactive.
  while (GetActive() && drain.Next(r)) {
    uint16_t first = 0;
    std::vector<uint16_t> regs;
    if (!RecordRegisters(r, first, regs)) {
      WriteLog(ClassName() + ":" + GetName() + " write of kind " + std::to_string(r.Kind) +
               " to address " + std::to_string(r.Address) + " has no Modbus form; dropped");
      continue;
    }
    // A mask write is used only for bit records when UseFunction_0x16 is set and the image is
    // word-typed.
    const bool maskWrite = r.Kind == wrkBit && UseFunction_0x16() && FMemory->ItemType() == memWord;
    const uint8_t node = static_cast<uint8_t>(Node());
    const uint16_t wire = static_cast<uint16_t>(AddressOffset() + first);
    modbus::TBytes request;
    // expected is the reply length compared with the request: 8 bytes for a mask write, 6 for the
    // others. Several registers go as one multiple write; one register uses MBWriteFunc.
    int expected = 6;
    if (maskWrite) {
      request = modbus::MaskWriteRequest(node, wire, static_cast<uint16_t>(r.Mask), r.Value);
      expected = 8;
    } else if (regs.size() > 1)
      request = modbus::WriteMultipleRequest(node, wire, regs);
    else
      request =
          modbus::WriteSingleRequest(node, static_cast<uint8_t>(MBWriteFunc()), wire, regs[0]);
    FWriteCount.fetch_add(1);
    // In replay, simulation or when inactive nothing is sent, but the values are still stored in
    // the image below.
    const bool quiet = ReplayPlaying.load() || !GetActive() || Simulate();
    if (!quiet) {
      // A failed send drops this record, closes the adapter, reopens route and node, and fails the
      // pass.
      if (adapter->SendRequest(FRoute, request) != 0) {
        FRetry = 0;
        if (FRoute)
          SetStatus(RouteResult(FRoute));
        adapter->CancelPath(FRoute);
        DropRecord(r);
        FErrorCount.fetch_add(1);
        adapter->Close(FRoute);
        OpenRoute();
        adapter->Open(Node());
        return false;
      }
      FSendCount.fetch_add(1);
      // The buffer has two spare bytes beyond the expected length; only the first expected bytes
      // are compared with the request.
      std::vector<uint8_t> reply(static_cast<size_t>(expected) + 2);
      int result = adapter->ReceiveResponse(FRoute, reply, expected);
      if (result == 0 && !modbus::ReplyMatches(request, std::span(reply).first(expected)))
        result = 9;
      // Result 3 with the 0x80 bit set in the function byte is a Modbus exception reply; the
      // record is dropped but the route is kept.
      if (result == 3 && (reply[1] & 0x80)) {
        // The exception code stays the status.
        SetStatus(reply[2]);
        FRetry = 0;
        DropRecord(r);
        FErrorCount.fetch_add(1);
        return false;
      }
      // Any other failure, including a mismatched reply turned into 9 above, drops the record and
      // reopens the route.
      if (result != 0) {
        FRetry = 0;
        SetStatus(9);
        adapter->CancelPath(FRoute);
        DropRecord(r);
        FErrorCount.fetch_add(1);
        OpenRoute();
        return false;
      }
      FReceiveCount.fetch_add(1);
    }
    TMemoryUpdate update(*FMemory);
    // A confirmed write is copied into the image with no block limit, so the image shows the value
    // before the block's next read.
    StoreRegisters(first, regs, nullptr);
  }
  return true;
}

bool THWMBXDevice::Pass() {
  THWModbus *adapter = Adapter();
  if (!adapter)
    return false;
  // exchange clears the flag that SetNode set, so a node change reopens the route once, here on
  // the worker thread.
  if (FRouteStale.exchange(false)) {
    if (FRoute)
      adapter->ClosePath(FRoute);
    OpenRoute();
  }
  TMemory &memory = *FMemory;
  for (;;) {
    // Writes are drained before every block read, including each further block of the same row.
    if (!DrainWrites(adapter))
      return false;
    // Replay never reads the line: the image is marked good and the status set to 0.
    if (ReplayPlaying.load()) {
      TMemoryUpdate update(memory);
      if (Simulate())
        SimulateStep();
      memory.SetQuality(Q_GOOD);
      SetStatus(0);
      return true;
    }
    if (Simulate()) {
      SimulateStep();
      return true;
    }
    // With no route the status becomes 3; after one and a half time-outs (1500 ms for a 1000 ms
    // time-out) the route is reopened, and the pass still counts as good.
    if (!FRoute) {
      if (GetActive()) {
        SetStatus(3);
        Pause(adapter->GetTimeout() * 3 / 2);
        OpenRoute();
      }
      return true;
    }
    const int index = FSchedule.Current();
    if (index < 0 || index >= memory.GetBlockCount())
      return true; // nothing to read
    FBlockIndex.store(index);
    TMemBlock *block = memory.GetBlock(index);
    const uint8_t fn = static_cast<uint8_t>(MBReadFunc());
    const bool coils = fn == 1 || fn == 2;
    // Coils: one per item.
    const uint16_t address =
        coils ? static_cast<uint16_t>(block->AddresBegin()) : block->GetWordAddress();
    const uint16_t count =
        coils ? static_cast<uint16_t>(block->AddresEnd() - block->AddresBegin() + 1)
              : block->GetWordCount();
    const modbus::TBytes request = modbus::ReadRequest(
        static_cast<uint8_t>(Node()), fn, static_cast<uint16_t>(AddressOffset() + address), count);
    // A failed send skips to the next block, waits two time-outs, reopens route and node, zeroes
    // the block and fails the pass.
    if (adapter->SendRequest(FRoute, request) != 0 && GetActive()) {
      FRetry = 0;
      SetStatus(RouteResult(FRoute));
      adapter->CancelPath(FRoute);
      adapter->ClosePath(FRoute);
      NextBlock();
      FErrorCount.fetch_add(1);
      adapter->Close(FRoute);
      Pause(adapter->GetTimeout() * 2);
      OpenRoute();
      adapter->Open(Node());
      ZeroBlock(block);
      return false;
    }
    FSendCount.fetch_add(1);
    const int expected = modbus::ReadReplyLength(fn, count);
    std::vector<uint8_t> reply(static_cast<size_t>(expected) + 2);
    int result = adapter->ReceiveResponse(FRoute, reply, expected);
    // A reply counts as an exception only when its node byte matches the request's.
    const bool exception = result == 3 && (reply[1] & 0x80) && reply[0] == request[0];
    // The byte count comes from outside: a reply must fit its request.
    if ((result == 0 || result == 3) && !exception &&
        !modbus::ReplyMatches(request, std::span(reply).first(expected)))
      result = 9;
    if (exception && GetActive()) {
      const uint8_t code = reply[2];
      SetStatus(code);
      // Codes 9, 10 and 11 keep the same block for the next pass. When FRetry reaches 5, the
      // adapter is closed, the code waits four time-outs and then reopens.
      if (code == 9 || code == 10 || code == 11) {
        if (++FRetry >= 5) {
          FRetry = 0;
          FErrorCount.fetch_add(1);
          adapter->Close(FRoute);
          Pause(adapter->GetTimeout() * 4);
          OpenRoute();
          adapter->Open(Node());
        }
        return true;
      }
      // Any other exception code skips the block, zeroes it and fails the pass.
      NextBlock();
      ZeroBlock(block);
      FErrorCount.fetch_add(1);
      return false;
    }
    if (result != 0 && GetActive()) {
      // Other failures retry the same block after one and a half time-outs while FRetry is 0, 1 or
      // 2. At 3 the code gives up with status 9, skips the block and zeroes it.
      if (FRetry >= 3) {
        FRetry = 0;
        SetStatus(9);
        adapter->CancelPath(FRoute);
        adapter->ClosePath(FRoute);
        NextBlock();
        FErrorCount.fetch_add(1);
        OpenRoute();
        ZeroBlock(block);
        return false;
      }
      ++FRetry;
      Pause(adapter->GetTimeout() * 3 / 2);
      return true;
    }
    // A failure after the device went inactive ends the pass without an error.
    if (result != 0)
      return true;
    FReceiveCount.fetch_add(1);
    FRetry = 0;
    {
      TMemoryUpdate update(memory);
      uint32_t any;
      if (coils)
        any = StoreCoils(block, reply.data() + 3, count);
      else {
        std::vector<uint16_t> regs(count);
        for (int k = 0; k < count; ++k)
          regs[k] = static_cast<uint16_t>(reply[3 + 2 * k] << 8 | reply[4 + 2 * k]);
        any = StoreRegisters(address, regs, block);
      }
      // With MarkEmptyDataAsBad set, a block whose values are all zero marks the image bad.
      memory.SetQuality(MarkEmptyDataAsBad() && any == 0 ? Q_BAD : Q_GOOD);
    }
    SetStatus(0);
    if (MinUpdatePeriod() > 0)
      Pause(MinUpdatePeriod() / std::max(1, memory.GetBlockCount()));
    // true means the schedule row is complete and the pass ends; otherwise the loop drains writes
    // and reads the next block.
    if (NextBlock())
      return true;
  }
}

void THWMBXDevice::update() {
  bool failed;
  try {
    failed = !Pass();
  } catch (const std::exception &e) {
    SetUpdateException(e.what());
    failed = true;
  }
  // A false Pass or an exception marks the whole image bad before the base update runs.
  if (failed) {
    TMemoryUpdate update(*FMemory);
    FMemory->SetQuality(Q_BAD);
  }
  THWDevice::update();
}
