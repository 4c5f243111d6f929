/*
 * Builds a polling schedule from block priorities, steps through it, times each full cycle, and
 * drains queued memory writes. TBlockSchedule::Build lays out kRows rows of one slot per block and
 * puts the position on the first filled slot. Next then walks the filled slots and reports row
 * changes and wraps. TBlockCycle turns each wrap into the device's UpdatePeriodFull. TWriteDrain
 * takes records from a TWriteBuffer and folds the ones that follow for the same item.
 */
#include "modbus/BlockSchedule.h"

#include "modbus/ModbusFrames.h"

#include <algorithm>

void TBlockSchedule::Build(const std::vector<int> &priorities) {
  FBlocks = static_cast<int>(priorities.size());
  FSlots.assign(static_cast<size_t>(kRows) * FBlocks, kEmpty);
  FFilled = 0;
  int r = 0;
  for (int k = 0; k < FBlocks; ++k) {
    const int p = static_cast<uint16_t>(priorities[k]);
    // The row counter r runs on from the previous block, so a block of priority p fills kRows - p
    // rows, each at most once, and priority kRows or more fills none. Example: priorities {3,0}:
    // block 0 takes row 0, block 1 takes rows 1, 2, 3, 0. A negative priority read as 16 bits is
    // large and fills nothing.
    for (int n = 0; n < kRows - p; ++n) {
      FSlots[static_cast<size_t>(r) * FBlocks + k] = static_cast<uint16_t>(k);
      ++FFilled;
      r = (r + 1) % kRows;
    }
  }
  Reset();
}

std::vector<int> TBlockSchedule::Row(int r) const {
  std::vector<int> out;
  for (int k = 0; k < FBlocks; ++k)
    if (uint16_t b = FSlots[static_cast<size_t>(r) * FBlocks + k]; b != kEmpty)
      out.push_back(b);
  return out;
}

int TBlockSchedule::Current() const {
  if (!Any())
    return -1;
  return FSlots[FPosition];
}

void TBlockSchedule::Reset() {
  FPosition = 0;
  if (Any())
    while (FSlots[FPosition] == kEmpty)
      ++FPosition;
}

bool TBlockSchedule::Next(bool &wrapped) {
  wrapped = false;
  if (!Any())
    return true;
  const int before = FPosition;
  const int size = static_cast<int>(FSlots.size());
  // A row may be wholly empty: skip on to the next filled slot, whichever
  // row it is in.
  do {
    if (++FPosition >= size) {
      FPosition = 0;
      wrapped = true;
    }
  } while (FSlots[FPosition] == kEmpty);
  // Example with {3,0}: slot 0 → slot 1 stays in row 0 (false); slot 1 → slot 3 enters row 1
  // (true). FPosition == before happens only when a single slot is filled, which returns true on
  // every step.
  return FPosition / FBlocks != before / FBlocks || FPosition == before;
}

bool TWriteDrain::Next(TMemWriteRecord &record) {
  if (!FBuffer || FBudget <= 0)
    return false;
  uint8_t bytes[TMemWriteRecord::Size];
  if (FBuffer->Get(bytes) == 0)
    return false;
  // The budget drops once per returned record, however many queued records fold into it.
  --FBudget;
  record = TMemWriteRecord::Decode(bytes);
  for (;;) {
    if (FBuffer->GetCount() == 0 || FBuffer->Peek(bytes) == 0)
      break;
    const TMemWriteRecord next = TMemWriteRecord::Decode(bytes);
    // Only records that directly follow fold in; the first one for another item ends the fold and
    // stays queued.
    if (next.Kind != record.Kind || next.Address != record.Address)
      break;
    if (next.Mask == record.Mask) {
      // A newer write of the same item supersedes the older.
      if (FBuffer->Get(bytes) == 0)
        break;
      record = TMemWriteRecord::Decode(bytes);
    } else if (FMerge) {
      if (FBuffer->Get(bytes) == 0)
        break;
      // The newer value's masked bits overwrite the older ones, and the masks are joined.
      record.Value = modbus::MergeMasked(record.Value, next.Value, next.Mask);
      record.Mask |= next.Mask;
    } else
      break;
  }
  return true;
}

void TBlockCycle::Build(TMemory &memory) {
  std::vector<int> priorities;
  for (int b = 0; b < memory.GetBlockCount(); ++b)
    priorities.push_back(memory.GetBlock(b)->Priority());
  FSchedule.Build(priorities);
  FCycleStart = 0;
}

bool TBlockCycle::Next(TVDevice &device, int64_t now) {
  bool wrapped = false;
  const bool complete = FSchedule.Next(wrapped);
  if (wrapped) {
    // The first wrap only marks the cycle start; later wraps store a quarter of the cycle's
    // length, one share per row.
    if (FCycleStart != 0)
      device.SetUpdatePeriodFull(static_cast<uint32_t>((now - FCycleStart) / 4));
    FCycleStart = now;
  }
  return complete;
}

int TBlockCycle::CurrentBlock() const {
  // Clamps the empty schedule's -1 to block 0.
  return std::max(0, FSchedule.Current());
}
