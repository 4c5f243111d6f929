// The memory-image and item-list readers for the stream-reader fuzz target:
// TMemory::CreateFromStream (memory stream), TMemory::ReceiveChanges (change
// stream from a peer station) and TItemList::LoadFromStream. The target's
// entry calls FuzzMemoryReaders for inputs whose first byte is 0xF0..0xFF,
// passing that byte's low bits as mode and the rest as the stream.
//
// A reader may refuse its input with an EScadaError; anything else (another
// exception, a crash, a sanitizer report, a broken check) is a finding.
#include "engine/HWDevMemory.h"

#include "items/HWDevices.h"
#include "rtl/Classes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

[[noreturn]] void MemoryFuzzFail(const char *what) {
  fprintf(stderr, "memory fuzz check failed: %s\n", what);
  abort();
}

std::string SavedBytes(TMemory &m) {
  TMemoryStream s;
  m.SaveToStream(&s);
  return s.Bytes();
}

std::string Image(const TMemory &m) {
  std::string bytes(static_cast<size_t>(m.ByteSize()), '\0');
  m.ReadData(0, m.ByteSize(), bytes.data());
  return bytes;
}

// A memory stream that reads must write back to bytes that read again to
// the same memory.
void FuzzMemoryStream(TStream &s) {
  TMemory *m = nullptr;
  TMemory::CreateFromStream(&s, m);
  if (!m)
    MemoryFuzzFail("CreateFromStream gave no memory");
  std::unique_ptr<TMemory> owned(m);
  if (m->ByteSize() > kMaxMemoryImageBytes)
    MemoryFuzzFail("image above the limit");
  for (int i = 0; i < m->GetBlockCount(); ++i)
    (void)m->GetBlock(i)->ReadBytes();
  const std::string first = SavedBytes(*m);
  TMemoryStream again(first);
  TMemory *copy = nullptr;
  TMemory::CreateFromStream(&again, copy);
  std::unique_ptr<TMemory> ownedCopy(copy);
  if (SavedBytes(*copy) != first)
    MemoryFuzzFail("a memory read back from its own stream differs");
}

// A change stream into a fixed layout of blocks of different lengths; the
// update always closes, and what arrived travels on unchanged.
void FuzzChangeStream(TStream &s, uint8_t mode) {
  THWItem device("FuzzDevice");
  TMemory m(MakeMemTypeSet({MemoryObject}), (mode & 1) ? memByte : memWord, 4, 8,
            (mode & 2) ? BO_BigEndian : BO_LittleEndian);
  const int layout[][2] = {{8, 15}, {16, 16}, {40, 47}, {-4, 2}};
  for (const auto &r : layout) {
    TMemBlock *b = m.AddBlock();
    b->SetAddresBegin(r[0]);
    b->SetAddresEnd(r[1]);
  }
  if (mode & 4)
    m.SetOwnerDevice(&device);
  try {
    m.ReceiveChanges(&s);
  } catch (const EScadaError &) {
    if (m.UpdateDepth() != 0)
      MemoryFuzzFail("ReceiveChanges left its update open");
    throw;
  }
  if (m.UpdateDepth() != 0)
    MemoryFuzzFail("ReceiveChanges left its update open");
  TMemory mirror(MakeMemTypeSet({MemoryObject}), m.ItemType(), 4, 8, m.ByteOrder());
  for (const auto &r : layout) {
    TMemBlock *b = mirror.AddBlock();
    b->SetAddresBegin(r[0]);
    b->SetAddresEnd(r[1]);
  }
  m.InvalidateBlocks();
  TMemoryStream changes;
  m.SendChanges(&changes);
  changes.SetPosition(0);
  mirror.ReceiveChanges(&changes);
  if (Image(mirror) != Image(m) || mirror.MemQuality() != m.MemQuality())
    MemoryFuzzFail("a change stream did not mirror the memory");
}

// An item-list stream resolved against a small tree.
void FuzzItemList(TStream &s) {
  THWItem root("Root");
  int id = 1;
  for (int i = 0; i < 3; ++i) {
    THWItem *folder = new THWItem("F" + std::to_string(i));
    if (root.AddChildEx(folder, false, false, false, false) < 0) {
      delete folder;
      continue;
    }
    folder->SetID(id++);
    for (int j = 0; j < 2; ++j) {
      THWItem *leaf = new THWItem("L" + std::to_string(j));
      if (folder->AddChildEx(leaf, false, false, false, false) < 0) {
        delete leaf;
        continue;
      }
      leaf->SetID(id++);
    }
  }
  TItemList list(false);
  list.LoadFromStream(&s, &root);
  for (THWItem *item : list.Items())
    if (item && item != &root && !root.HasDescendant(item))
      MemoryFuzzFail("an item-list entry resolved outside its tree");
  TMemoryStream out;
  list.SaveToStream(&out);
}

} // namespace

void FuzzMemoryReaders(uint8_t mode, const uint8_t *data, size_t size) {
  TBytesReadStream s(data, static_cast<int64_t>(size));
  try {
    switch (mode % 3) {
    case 0:
      FuzzMemoryStream(s);
      break;
    case 1:
      FuzzChangeStream(s, mode);
      break;
    default:
      FuzzItemList(s);
      break;
    }
  } catch (const EScadaError &) {
    // Refused input: a cut stream, a marker beyond the blocks, a count or an
    // image above the limits.
  }
}
