#include "engine/HWVirtualDev.h"

#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "system/PlatformOS.h"

#include <filesystem>

SCADA_DEFINE_HWITEM_CLASS(THWVirtualDevice, THWDevice)

namespace {

// A changing image is saved at most this often.
constexpr int64_t kSaveIntervalMs = 2000;

// Width of a tag's source value in words of the image.
int WordsOf(TDataTypes dataType) {
  switch (dataType) {
  case DtBit:
  case DtChar:
  case DtByte:
  case DtSmallInt:
  case DtWord:
    return 1;
  case DtDouble:
  case DtDateTime:
  case DtDateTimeBCD:
    return 4;
  default:
    return 2;
  }
}

} // namespace

THWVirtualDevice::THWVirtualDevice(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {
  SetMinUpdatePeriod(100);
  // Writes change the image, which is all there is to this device.
  FMemory->SetKeepWriteRecords(false);
  // The system device's tick, so the save throttle runs on the same clock as
  // the passes (and on a test's).
  FLastSave.store(static_cast<int64_t>(SystemTickMs()));
}

std::string THWVirtualDevice::DefaultName(THWItemClass, int32_t id) {
  return "Виртуальное устройство_" + std::to_string(id);
}

std::string THWVirtualDevice::ClassDescription(THWItemClass) {
  return "Виртуальное устройство";
}

bool THWVirtualDevice::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool THWVirtualDevice::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass == &THardwareRoot::StaticClass();
}

int THWVirtualDevice::GetImageIndex() {
  return 64;
}

bool THWVirtualDevice::HasOwnThread() {
  return true;
}

void THWVirtualDevice::Init() {
  if (!Initialised())
    LoadMemoryFile();
  THWDevice::Init();
}

void THWVirtualDevice::Done() {
  if (Initialised() && Enabled() && (FWritten.load() || FSavePending.load()))
    SaveMemoryFile();
  THWDevice::Done();
}

void THWVirtualDevice::update() {
  THWDevice::update();
  if (!Enabled())
    return;
  TMemory &memory = *FMemory;
  memory.SetQuality(Q_GOOD);
  TWriteBuffer *buffer = memory.WriteBuffer();
  const int64_t posted = memory.PostedWrites();
  const bool records = posted != FPostedSeen || (buffer && buffer->GetCount() > 0);
  FPostedSeen = posted;
  if (records)
    FWritten.store(true);
  if (records || memory.Changed()) {
    // The first pass only settles what Init loaded and Start invalidated.
    if (UpdateCount() > 1)
      FSavePending.store(true);
    // The Post writes have already changed the image; nobody else reads
    // the records of a virtual device.
    if (buffer)
      buffer->Clear();
    memory.ClearChanged();
  }
  const int64_t now = static_cast<int64_t>(SystemTickMs());
  if (FSavePending.load() && now - FLastSave.load() > kSaveIntervalMs) {
    FSavePending.store(false);
    FLastSave.store(now);
    SaveMemoryFile();
  }
}

std::string THWVirtualDevice::MemoryFileName() {
  auto *system = dynamic_cast<TSystemDevice *>(GetRoot());
  if (!system || system->FileName().empty())
    return {};
  // The device name becomes part of a file name: a "/" in it must not lead
  // out of the project's folder.
  std::string device = GetName();
  for (char &c : device)
    if (c == '/')
      c = '_';
  std::filesystem::path project(system->FileName());
  std::filesystem::path file =
      project.parent_path() / (project.stem().string() + "_" + device + ".mem");
  return file.string();
}

void THWVirtualDevice::LoadMemoryFile() {
  TMemory &memory = *FMemory;
  TMemoryUpdate update(memory);
  memory.SetQuality(Q_BAD);
  std::string bytes;
  const std::string path = MemoryFileName();
  if (!path.empty() && !os::ReadFileBytes(path, bytes))
    bytes.clear();
  TMemoryStream stream(std::move(bytes));
  try {
    memory.LoadImageFromStream(&stream);
    if (stream.Position() < stream.Size())
      memory.LoadSymbolsFromStream(&stream);
  } catch (...) {
    // A short or damaged file keeps what was read so far.
  }
  memory.SetQuality(Q_GOOD);
}

void THWVirtualDevice::SaveMemoryFile() {
  try {
    const std::string path = MemoryFileName();
    if (path.empty())
      return;
    TMemoryStream stream;
    FMemory->SaveImageToStream(&stream);
    FMemory->SaveSymbolsToStream(&stream);
    os::AtomicWriteFile(path, stream.Bytes());
  } catch (...) {
    // Saving is best effort: the next change or the finish tries again.
  }
}

int THWVirtualDevice::AllocateTagAddress(TDataTypes dataType) {
  if (!FAutoTagAddress.load())
    return -1;
  const int address = FAutoLastAddress.fetch_add(WordsOf(dataType));
  const int next = address + WordsOf(dataType);
  TMemory &memory = *FMemory;
  TMemBlock *block = memory.GetBlockCount() > 0 ? memory.GetBlock(0) : nullptr;
  if (!block)
    return address;
  if (block->AddresEnd() > next && memory.BlockSize() > next)
    return address;
  if (memory.BlockSize() <= next)
    memory.SetBlockSize(next);
  if (block->AddresEnd() <= next)
    block->SetAddresEnd(next - 1);
  return address;
}
