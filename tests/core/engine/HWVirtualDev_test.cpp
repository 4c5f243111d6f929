// The virtual device: its memory file beside the project, the saves of the
// poll pass and the finish, reading a file of another size, and the
// automatic tag addresses.
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A system device for the project file "<folder>/plant.hrd" with one
// virtual device of the given name under its hardware root.
struct TPlant {
  explicit TPlant(const std::string &deviceName) {
    Folder = scada_test::MakeTempDir("virtualdev");
    System = std::make_unique<TSystemDevice>();
    System->SetFileName(Folder + "plant.hrd");
    THWItem *item = new THWVirtualDevice(deviceName);
    EXPECT_GE(System->GetHardwareRoot()->AddChild(item), 0);
    Device = static_cast<THWVirtualDevice *>(item);
    Device->SetMinUpdatePeriod(0);
  }
  std::string Folder;
  std::unique_ptr<TSystemDevice> System;
  THWVirtualDevice *Device = nullptr;
};

std::string LE32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

} // namespace

TEST(HWVirtualDev, ClassOperations) {
  const THWItemClassInfo &cls = THWVirtualDevice::StaticClass();
  EXPECT_EQ(cls.DefaultName(5), "Виртуальное устройство_5");
  EXPECT_EQ(cls.ClassDescription(), "Виртуальное устройство");
  EXPECT_FALSE(cls.CanAddChild(&THWItem::StaticClass()));
  EXPECT_TRUE(cls.CanBeChildOf(&THardwareRoot::StaticClass(), nullptr));
  EXPECT_FALSE(cls.CanBeChildOf(&TSoftwareRoot::StaticClass(), nullptr));
  THWVirtualDevice device("V");
  EXPECT_EQ(device.GetImageIndex(), 64);
  EXPECT_TRUE(device.HasOwnThread());
  EXPECT_EQ(device.MinUpdatePeriod(), 100);
  EXPECT_EQ(device.Memory()->ByteSize(), 64);
  EXPECT_EQ(device.AutoLastAddress(), 0);
}

TEST(HWVirtualDev, MemoryFileLiesBesideTheProject) {
  struct TCase {
    const char *Name;
    const char *File;
  } cases[] = {{"V1", "plant_V1.mem"}, {"a/../b", "plant_a_.._b.mem"}};
  for (const TCase &c : cases) {
    TPlant plant(c.Name);
    ASSERT_EQ(plant.Device->GetName(), c.Name);
    EXPECT_EQ(plant.Device->MemoryFileName(), plant.Folder + c.File) << c.Name;
    plant.Device->Memory()->SetWord(0, 0x1234);
    plant.Device->SaveMemoryFile();
    std::string bytes = scada_test::ReadFileBytes(plant.Folder + c.File);
    // Image count, 64 image bytes, quality, four empty symbol tables.
    ASSERT_EQ(bytes.size(), 4u + 64 + 4 + 16) << c.Name;
    EXPECT_EQ(bytes.substr(0, 6), LE32(64) + "\x34\x12");
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(plant.Folder)) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1u) << c.Name;
  }
}

TEST(HWVirtualDev, FirstPassWriteIsSavedAtDone) {
  TPlant plant("V1");
  const std::string file = plant.Folder + "plant_V1.mem";
  THWVirtualDevice &dev = *plant.Device;
  dev.Init(); // no file yet: zeros, quality good
  EXPECT_EQ(dev.Memory()->MemQuality(), Q_GOOD);
  dev.Start(); // the worker waits at its start gate; the test drives the passes
  dev.Memory()->PostWord(2, 0xBEEF, -1);
  dev.UpdateAll();
  EXPECT_EQ(dev.UpdateCount(), 1);
  EXPECT_TRUE(dev.Written());
  EXPECT_FALSE(dev.SavePending());
  EXPECT_EQ(dev.Memory()->WriteBuffer()->GetCount(), 0);
  EXPECT_FALSE(dev.Memory()->Changed());
  EXPECT_FALSE(std::filesystem::exists(file));
  // From the second pass on a change makes a save pending (or already done
  // when the 2 s since the last save have passed).
  dev.Memory()->PostWord(3, 0x0001, -1);
  dev.UpdateAll();
  EXPECT_TRUE(dev.SavePending() || std::filesystem::exists(file));
  dev.Stop();
  dev.KillAll();
  dev.Done();
  std::string bytes = scada_test::ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(4 + 4, 2), "\xEF\xBE");

  // A second device object restores the word on its initialisation.
  TPlant again("V1");
  again.System->SetFileName(file.substr(0, file.size() - 7) + ".hrd");
  again.Device->Init();
  EXPECT_EQ(again.Device->Memory()->GetWord(2), 0xBEEF);
}

// Changes after the first pass are saved at most once in 2 s of the system
// tick (here a fake one): a change makes the save pending, and the pass that
// finds more than 2000 ms since the last save writes the file.
// A pass may write more items than a write buffer holds (a simulator writes
// hundreds): the image takes them all, and no record is queued to be lost.
TEST(HWVirtualDev, WritesBeyondTheBufferAreNotLost) {
  TPlant plant("V1");
  THWVirtualDevice &dev = *plant.Device;
  dev.Init();
  dev.Start();
  dev.UpdateAll();
  EXPECT_FALSE(dev.Memory()->KeepWriteRecords());
  const int count = TMemory::WriteRecordCapacity + 100;
  const int words = dev.Memory()->Size();
  for (int i = 0; i < count; ++i)
    dev.Memory()->PostWord(i % words, static_cast<uint16_t>(1000 + i), -1);
  EXPECT_EQ(dev.Memory()->WriteBuffer()->GetCount(), 0);
  EXPECT_EQ(dev.Memory()->PostedWrites(), count);
  dev.UpdateAll();
  EXPECT_TRUE(dev.Written());
  for (int i = count - words; i < count; ++i)
    ASSERT_EQ(dev.Memory()->GetWord(i % words), 1000 + i) << i;
  dev.Stop();
  dev.KillAll();
  dev.Done();
  // A driver's memory still queues its records.
  THWDevice other("D");
  EXPECT_TRUE(other.Memory()->KeepWriteRecords());
  other.Memory()->PostWord(0, 1, -1);
  EXPECT_EQ(other.Memory()->WriteBuffer()->GetCount(), 1);
}

TEST(HWVirtualDev, SavesAtMostOnceInTwoSecondsOfTheTick) {
  std::atomic<uint64_t> tick{5000000};
  SetSystemClockSources(nullptr, [&tick] { return tick.load(); });
  struct TRestore {
    ~TRestore() { SetSystemClockSources(nullptr, nullptr); }
  } restore;
  TPlant plant("V1");
  const std::string file = plant.Folder + "plant_V1.mem";
  THWVirtualDevice &dev = *plant.Device;
  dev.Init();
  dev.Start();
  dev.UpdateAll(); // the first pass settles the loaded image
  struct TStep {
    uint64_t At;    // ms after the device was made
    uint16_t Write; // 0: no change in this pass
    bool Saved;     // the file holds the latest word after the pass
  } const steps[] = {
      {100, 0x0101, false},  {1000, 0, false},      {2000, 0, false}, // exactly 2 s: not yet
      {2001, 0, true},       {2100, 0x0202, false}, {4001, 0, false},
      {4002, 0, true},       {9000, 0, true}, // nothing pending, nothing new
      {9100, 0x0303, true}, // long after the last save: at once
  };
  uint16_t latest = 0;
  for (const TStep &s : steps) {
    SCOPED_TRACE(s.At);
    tick = 5000000 + s.At;
    if (s.Write) {
      dev.Memory()->PostWord(0, s.Write, -1);
      latest = s.Write;
    }
    dev.UpdateAll();
    const std::string bytes = scada_test::ReadFileBytes(file);
    const bool holdsLatest =
        bytes.size() >= 6 && static_cast<uint8_t>(bytes[4]) == (latest & 0xFF) &&
        static_cast<uint8_t>(bytes[5]) == (latest >> 8);
    EXPECT_EQ(holdsLatest, s.Saved);
    EXPECT_EQ(dev.SavePending(), !s.Saved);
  }
  dev.Stop();
  dev.KillAll();
  dev.Done();
}

TEST(HWVirtualDev, NothingWrittenSavesNothing) {
  TPlant plant("V1");
  plant.Device->Init();
  plant.Device->Start();
  plant.Device->UpdateAll();
  plant.Device->UpdateAll();
  plant.Device->Stop();
  plant.Device->KillAll();
  plant.Device->Done();
  EXPECT_FALSE(std::filesystem::exists(plant.Folder + "plant_V1.mem"));
}

TEST(HWVirtualDev, LargerFileFillsTheImageAndItsSymbolsAreRead) {
  TPlant plant("V1");
  std::unique_ptr<TMemory> big(
      TMemory::CreateLittleEndian(ScadaSets::MemoryObject, memWord, 8, 64));
  ASSERT_EQ(big->ByteSize(), 128);
  for (int i = 0; i < 64; ++i)
    big->SetWord(i, static_cast<uint16_t>(0x100 + i));
  big->SetSymbol(memWord, 40, "Level");
  TMemoryStream stream;
  big->SaveImageToStream(&stream);
  big->SaveSymbolsToStream(&stream);
  scada_test::WriteFileBytes(plant.Folder + "plant_V1.mem", stream.Bytes());

  plant.Device->Init();
  TMemory &m = *plant.Device->Memory();
  EXPECT_EQ(m.ByteSize(), 64);
  EXPECT_EQ(m.GetWord(0), 0x100);
  EXPECT_EQ(m.GetWord(31), 0x100 + 31);
  EXPECT_EQ(m.GetSymbol(memWord, 40), "Level");
  EXPECT_EQ(m.MemQuality(), Q_GOOD);
}

TEST(HWVirtualDev, DamagedFileKeepsTheImageAndEndsGood) {
  TPlant plant("V1");
  plant.Device->Memory()->SetWord(1, 7);
  scada_test::WriteFileBytes(plant.Folder + "plant_V1.mem", LE32(-5));
  plant.Device->Init();
  EXPECT_EQ(plant.Device->Memory()->GetWord(1), 7);
  EXPECT_EQ(plant.Device->Memory()->MemQuality(), Q_GOOD);
}

TEST(HWVirtualDev, AutomaticAddressesInWords) {
  THWVirtualDevice off("V");
  EXPECT_EQ(off.AllocateTagAddress(DtWord), -1);
  EXPECT_EQ(off.AutoLastAddress(), 0);

  THWVirtualDevice dev("V");
  dev.SetAutoTagAddress(true);
  struct TCase {
    TDataTypes Type;
    int Address;
  } cases[] = {{DtWord, 0}, {DtFloat, 1}, {DtDouble, 3}};
  for (const TCase &c : cases)
    EXPECT_EQ(dev.AllocateTagAddress(c.Type), c.Address) << c.Type;
  EXPECT_EQ(dev.AutoLastAddress(), 7);
  TMemBlock *block = dev.Memory()->GetBlock(0);
  EXPECT_EQ(block->AddresBegin(), 0);
  EXPECT_EQ(block->AddresEnd(), 6);
  EXPECT_EQ(dev.Memory()->BlockSize(), 32);

  THWVirtualDevice words("W");
  words.SetAutoTagAddress(true);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(words.AllocateTagAddress(DtWord), i);
  EXPECT_EQ(words.Memory()->GetBlock(0)->AddresEnd(), 39);
  EXPECT_EQ(words.Memory()->BlockSize(), 40);

  THWVirtualDevice wide("S");
  wide.SetAutoTagAddress(true);
  EXPECT_EQ(wide.AllocateTagAddress(DtString), 0);
  EXPECT_EQ(wide.AllocateTagAddress(DtDateTimeBCD), 2);
  EXPECT_EQ(wide.AllocateTagAddress(DtBit), 6);
  EXPECT_EQ(wide.AutoLastAddress(), 7);
}

TEST(HWVirtualDev, KilledDuringSavesLeavesAWholeFile) {
  TPlant plant("V1");
  const std::string file = plant.Folder + "plant_V1.mem";
  TMemory &m = *plant.Device->Memory();
  auto fill = [&m](uint16_t value) {
    for (int i = 0; i < 32; ++i)
      m.SetWord(i, value);
  };
  fill(0x1111);
  plant.Device->SaveMemoryFile();
  const std::string oldBytes = scada_test::ReadFileBytes(file);
  fill(0x2222);
  TMemoryStream stream;
  m.SaveImageToStream(&stream);
  m.SaveSymbolsToStream(&stream);
  const std::string newBytes = stream.Bytes();
  ASSERT_EQ(oldBytes.size(), newBytes.size());

  for (int round = 0; round < 5; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Save the two images in turn until killed.
      for (int i = 0;; ++i) {
        fill(i % 2 ? 0x2222 : 0x1111);
        plant.Device->SaveMemoryFile();
      }
    }
    usleep(20000 + 7000 * round);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string bytes = scada_test::ReadFileBytes(file);
    EXPECT_TRUE(bytes == oldBytes || bytes == newBytes)
        << "round " << round << ", " << bytes.size() << " bytes";
  }
}

TEST(HWVirtualDev, ProjectRecordKeepsSwitchesButNotTheNextAddress) {
  TPlant plant("V1");
  plant.Device->SetAutoTagAddress(true);
  plant.Device->SetSimulate(true);
  EXPECT_EQ(plant.Device->AllocateTagAddress(DtDouble), 0);
  TMemoryStream stream;
  SaveProjectRecord(&stream, plant.System.get());
  stream.SetPosition(0);
  std::unique_ptr<THWItem> loaded(LoadProjectRecord(&stream, nullptr));
  ASSERT_TRUE(loaded);
  auto *dev = dynamic_cast<THWVirtualDevice *>(
      loaded->FindItem(nullptr, "V1", true, &THWVirtualDevice::StaticClass()));
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(dev->AutoTagAddress());
  EXPECT_TRUE(dev->Simulate());
  EXPECT_EQ(dev->AutoLastAddress(), 0);
}
