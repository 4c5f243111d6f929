// The polling drivers' block schedule and write drain. The schedule has four
// rows of one slot per block; a block of priority p fills 4 - p slots, the
// row counter running on across blocks, so a pass (one row) reads the
// blocks of that row. The drain hands out the queued write records of a
// memory, at most a budget per pass, folding records of the same item.
// Used by the Modbus master, Unitelway, DCON and S7 drivers.
#pragma once

#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"

#include <cstdint>
#include <vector>

class TBlockSchedule {
public:
  static constexpr uint16_t kEmpty = 0xFFFF;
  static constexpr int kRows = 4;

  // priorities: one per block, read as 16 bits.
  void Build(const std::vector<int> &priorities);
  int BlockCount() const { return FBlocks; }
  // Slot r × blocks + k.
  const std::vector<uint16_t> &Slots() const { return FSlots; }
  // The blocks of row r, in column order.
  std::vector<int> Row(int r) const;
  bool Any() const { return FFilled > 0; }
  int Position() const { return FPosition; }
  // The block at the position (-1 when the schedule is empty).
  int Current() const;
  // Advances to the next filled slot; true when that lies in another row
  // than the slot before. wrapped is set when the end was passed.
  bool Next(bool &wrapped);
  // Puts the position on the first filled slot.
  void Reset();

private:
  std::vector<uint16_t> FSlots;
  int FBlocks = 0;
  int FFilled = 0;
  int FPosition = 0;
};

// A device's walk over its memory's blocks: the schedule built from the
// blocks' priorities, and the start of the running cycle, so that each
// full cycle sets the device's UpdatePeriodFull (a quarter of its time).
class TBlockCycle {
public:
  void Build(TMemory &memory);
  // Advances the schedule (see TBlockSchedule::Next); at the end of a
  // cycle, sets device's UpdatePeriodFull from now.
  bool Next(TVDevice &device, int64_t now);
  const TBlockSchedule &Schedule() const { return FSchedule; }
  void Reset() { FSchedule.Reset(); }
  // The block at the position, -1 when the schedule is empty.
  int Current() const { return FSchedule.Current(); }
  // The same, 0 when the schedule is empty.
  int CurrentBlock() const;

private:
  TBlockSchedule FSchedule;
  int64_t FCycleStart = 0;
};

class TWriteDrain {
public:
  // mergeMasks: records of one item with unequal masks are merged (off when
  // the device writes bits with a mask write of its own).
  TWriteDrain(TWriteBuffer *buffer, int budget, bool mergeMasks)
      : FBuffer(buffer), FBudget(budget), FMerge(mergeMasks) {}
  // The next record to send, folded with the records of the same item that
  // follow it; false when the budget is spent or nothing is queued.
  bool Next(TMemWriteRecord &record);
  int Budget() const { return FBudget; }

private:
  TWriteBuffer *FBuffer;
  int FBudget;
  bool FMerge;
};
