/*
 * Describes one area of an S7 controller as a big-endian byte memory, 222 bytes by default, named
 * from its area, number, offset, size and symbol. Every setter of these stores its value and then
 * calls Rename. The offset and size setters also resize the memory's single block through
 * ApplyBounds under FBufferLock. A size change on a running block first waits for the block's next
 * pass.
 */
#include "s7/HWS7DataBlock.h"

#include "HWUtilsFiles.h"
#include "engine/HWDevMemory.h"
#include "gui/Forms.h"
#include "s7/HWS7PLC.h"
#include "s7/S7Frames.h"

SCADA_DEFINE_HWITEM_CLASS(TS7DataBlock, TVDevice)

namespace {
constexpr int kDefaultBlock = 222;
}

std::atomic<int> TS7DataBlock::SizeChangeWaitMs{1000};

TS7DataBlock::TS7DataBlock(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  FMemory = std::make_unique<TMemory>(ScadaSets::MemoryObject, ScadaEnums::memByte,
                                      kDefaultBlock, kDefaultBlock, BO_BigEndian);
  FMemory->SetOwnerDevice(this);
  // ApplyBounds expects FBufferLock held, as the setters hold it.
  std::lock_guard<std::mutex> g(FBufferLock);
  ApplyBounds();
}

std::string TS7DataBlock::DefaultName(THWItemClass, int32_t) {
  return "DB1";
}

std::string TS7DataBlock::ClassDescription(THWItemClass) {
  return "Блок данных контроллера S7 Siemens\r\nВ свойствах блока снять флаг \r\nOptimized "
         "block access";
}

bool TS7DataBlock::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool TS7DataBlock::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TS7PLC::StaticClass());
}

int TS7DataBlock::GetImageIndex() {
  return 127;
}

bool TS7DataBlock::HasOwnThread() {
  return false;
}

std::string TS7DataBlock::GetStatusText(TVDevice *device, int32_t code) {
  if (const char *name = s7::StatusName(code); *name)
    return name;
  return TVDevice::GetStatusText(device, code);
}

uint8_t TS7DataBlock::AreaCode(TS7AreaType area) {
  switch (area) {
  case ProcessInputs_Area:
    return s7::AreaInputs;
  case ProcessOutputs_Area:
    return s7::AreaOutputs;
  case Merkers_Area:
    return s7::AreaMerkers;
  case Counter_Area:
    return s7::AreaCounters;
  case Timer_Area:
    return s7::AreaTimers;
  case DataBlock_Area:
  // Any other area value is taken as a data block.
  default:
    return s7::AreaDataBlock;
  }
}

std::string TS7DataBlock::BlockName(TS7AreaType area, int number, int offset, int size,
                                    const std::string &symbol) {
  std::string name;
  if (!symbol.empty())
    name = "\"" + symbol + "\", ";
  switch (area) {
  case ProcessInputs_Area:
    name += "PI" + std::to_string(offset);
    break;
  case ProcessOutputs_Area:
    name += "PQ" + std::to_string(offset);
    break;
  case Merkers_Area:
    name += "M" + std::to_string(offset);
    break;
  case Counter_Area:
    name += "CT" + std::to_string(offset);
    break;
  case Timer_Area:
    name += "TM" + std::to_string(offset);
    break;
  case DataBlock_Area:
  default:
    name += "DB" + std::to_string(number);
    if (offset > 0)
      name += ".DBX " + std::to_string(offset);
    break;
  }
  if (size > 0)
    name += ": " + std::to_string(size);
  return name;
}

void TS7DataBlock::SetName(const std::string &) {
  // The stored name is always the computed one.
  const std::string name =
      BlockName(DataArea(), DataNumber(), DataOffsetBytes(), DataSizeBytes(), DataSymbol());
  if (name != GetName())
    TVDevice::SetName(name);
}

void TS7DataBlock::Rename() {
  SetName({});
}

std::string TS7DataBlock::DataSymbol() const {
  std::lock_guard<std::mutex> g(FSymbolLock);
  return FSymbol;
}

void TS7DataBlock::SetDataSymbol(const std::string &v) {
  {
    std::lock_guard<std::mutex> g(FSymbolLock);
    FSymbol = v;
  }
  Rename();
}

void TS7DataBlock::SetDataArea(TS7AreaType v) {
  FArea.store(v);
  Rename();
}

void TS7DataBlock::SetDataNumber(int v) {
  FNumber.store(v);
  Rename();
}

void TS7DataBlock::ApplyBounds() {
  // A size of zero or below falls back to 222, and a negative offset to 0; offset 10 with size 20
  // spans addresses 10 to 29.
  const int size = FSize.load() > 0 ? FSize.load() : kDefaultBlock;
  const int offset = std::max(0, FOffset.load());
  TMemory &m = *FMemory;
  m.SetBlockSize(size);
  TMemBlock *block = m.GetBlockCount() > 0 ? m.GetBlock(0) : m.AddBlock();
  // The start setter keeps the end within the size; the end follows.
  block->SetAddresBegin(offset);
  block->SetAddresEnd(offset + size - 1);
  // Reserves room for twice the block's bytes.
  FReadBuffer.reserve(static_cast<size_t>(size) * 2);
}

void TS7DataBlock::SetDataOffsetBytes(int v) {
  {
    std::lock_guard<std::mutex> g(FBufferLock);
    FOffset.store(v);
    ApplyBounds();
  }
  // Rename runs after the buffer lock is released.
  Rename();
}

void TS7DataBlock::SetDataSizeBytes(int v) {
  if (GetActive()) {
    // A running block takes the change between two of its passes.
    const int32_t before = UpdateGeneration();
    const bool pulsed = WaitProcessingMessages(
        [&] { return UpdateGeneration() != before || !GetActive(); }, SizeChangeWaitMs.load());
    if (!pulsed) {
      WriteLog(ClassName() + ":" + GetName() + " size change to " + std::to_string(v) +
               " ignored: the block's pass did not come");
      // The new size is dropped, not kept for later, so it must be set again.
      return;
    }
  }
  {
    std::lock_guard<std::mutex> g(FBufferLock);
    FSize.store(v);
    ApplyBounds();
  }
  Rename();
}
