// The smallest configuration the tag tests need: a current system device on
// a clock the test sets, virtual devices under its hardware root (with the
// memory image a test asks for) and tags under its tags root; and the
// doubles of the runtime main window, the history database and the Modbus
// mirror server.
#pragma once

#include "HWCoreSeams.h"
#include "gui/Forms.h"

#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tagtest {

// A virtual device whose memory image a test can replace (item type, byte
// order and size of its choice).
class TImageDevice : public THWVirtualDevice {
public:
  // Its memory queues the records a write posts, for the tests to read.
  explicit TImageDevice(const std::string &name) : THWVirtualDevice(name) {
    FMemory->SetKeepWriteRecords(true);
  }
  // One block over the whole image; the old memory (and its blocks) goes.
  TMemory *UseMemory(TMemItemType type, TByteOrder order, int items) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, type, items, items, order));
    FMemory->SetOwnerDevice(this);
    return FMemory.get();
  }
};

// Fills the whole image with bytes from first on (one per byte, wrapping).
inline void FillImage(TMemory &m, uint8_t first) {
  std::vector<uint8_t> bytes(static_cast<size_t>(m.ByteSize()));
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(first + i);
  m.WriteData(0, static_cast<int>(bytes.size()), bytes.data());
}

// The memory's quality Q_GOOD, recorded by its blocks.
inline void MakeGood(TMemory &m) {
  m.SetQuality(Q_GOOD);
  TMemoryUpdate u(m);
}

inline void PutBytes(TMemory &m, int offset, const std::vector<uint8_t> &bytes) {
  m.WriteData(offset, static_cast<int>(bytes.size()), bytes.data());
}

struct TTagPlant {
  TTagPlant() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    SetSystemClockSources([this] { return Clock.load(); }, nullptr);
  }
  ~TTagPlant() {
    SetSystemClockSources(nullptr, nullptr);
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  TTagPlant(const TTagPlant &) = delete;
  TTagPlant &operator=(const TTagPlant &) = delete;

  template <class T = TImageDevice> T *AddDevice(const std::string &name) {
    THWItem *item = new T(name);
    EXPECT_GE(System->GetHardwareRoot()->AddChild(item), 0);
    return static_cast<T *>(item);
  }
  template <class T = TTag> T *AddTag(const std::string &name, THWItem *parent = nullptr) {
    THWItem *item = new T(name);
    EXPECT_GE((parent ? parent : System->GetTagsRoot())->AddChild(item), 0);
    return static_cast<T *>(item);
  }
  // A plain item (a directory stand-in) under parent.
  THWItem *AddFolder(const std::string &name, THWItem *parent = nullptr) {
    THWItem *item = new THWItem(name);
    EXPECT_GE((parent ? parent : System->GetTagsRoot())->AddChild(item), 0);
    return item;
  }
  void Delete(THWItem *item) { item->Parent()->DeleteChild(item); }

  std::unique_ptr<TSystemDevice> System;
  std::atomic<double> Clock{46000.5};
};

// A tag bound to address of device, with its raw and engineering types.
inline TTag *BindTag(TTagPlant &plant, TVDevice *device, int address, TDataTypes src,
                     TDataTypes dst, const std::string &name = {}) {
  TTag *tag = plant.AddTag(name);
  tag->SetDataTypeSrc(src);
  tag->SetDataType(dst);
  tag->SetSource(device);
  tag->SetAddres(address);
  return tag;
}

// The queued write records of a memory, oldest first (the buffer is drained).
inline std::vector<TMemWriteRecord> DrainRecords(TMemory &m) {
  std::vector<TMemWriteRecord> out;
  uint8_t bytes[TMemWriteRecord::Size];
  while (m.WriteBuffer()->Get(bytes) > 0)
    out.push_back(TMemWriteRecord::Decode(bytes));
  return out;
}

// The runtime main window: records its tool-bar alarms.
class TMainFormDouble : public TForm, public TCustomMainFormSeam {
public:
  struct TAlarm {
    std::string Text;
    bool Show;
    TColor Color;
    bool Temporary;
  };
  explicit TMainFormDouble(bool configurator = false) : Configurator(configurator) {
    SetMainForm(this);
  }
  ~TMainFormDouble() override { SetMainForm(nullptr); }
  bool IsConfigurator() const override { return Configurator; }
  void ShowToolBarAlarm(const std::string &text, bool show, TColor color,
                        bool temporary) override {
    Alarms.push_back({text, show, color, temporary});
  }
  bool Configurator;
  std::vector<TAlarm> Alarms;
};

class THistoryDouble;

class TStatementDouble : public TArchiveStatement {
public:
  explicit TStatementDouble(THistoryDouble &db) : FDb(db) {}
  bool ExecPeriodicInsert(const TPeriodicRow &row) override;
  void Commit() override;
  void DropTransaction() override;
  THistoryDataBaseSeam *DataBase() override;

private:
  THistoryDouble &FDb;
};

// The history database: records the queued records, the statements' rows and
// calls in order; a day table is missing until CreateDayTable made it.
class THistoryDouble : public THWItem, public THistoryDataBaseSeam {
public:
  explicit THistoryDouble(const std::string &name = "History") : THWItem(name) {}
  bool EnableWriteToDB() const override { return Enabled.load(); }
  void QueueRecords(const THistoryRecord *records, int count) override {
    std::lock_guard<std::mutex> g(Lock);
    Records.insert(Records.end(), records, records + count);
  }
  bool CreateDayTable(int prefix, bool create, std::string &name, bool &created,
                      TDateTime time) override {
    std::lock_guard<std::mutex> g(Lock);
    name = DayTableName(prefix, time);
    created = create;
    if (create)
      Tables.insert(name);
    Calls.push_back("CreateDayTable " + name);
    return true;
  }
  std::unique_ptr<TArchiveStatement> CreateStatement() override {
    std::lock_guard<std::mutex> g(Lock);
    Calls.push_back("CreateStatement");
    return std::make_unique<TStatementDouble>(*this);
  }
  void QueueUserChange(const TUserChangeRow &row) override {
    std::lock_guard<std::mutex> g(Lock);
    UserChanges.push_back(row);
  }
  bool RecordOperatorChange(const TUserChangeRow &row) override {
    std::lock_guard<std::mutex> g(Lock);
    UserChanges.push_back(row);
    Calls.push_back("RecordOperatorChange");
    return true;
  }
  std::vector<THistoryRecord> TakeRecords() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Records, {});
  }

  std::atomic<bool> Enabled{true};
  std::mutex Lock;
  std::vector<THistoryRecord> Records;
  std::vector<TUserChangeRow> UserChanges;
  std::set<std::string> Tables;
  std::vector<TPeriodicRow> Rows;
  std::vector<std::string> Calls;
};

inline bool TStatementDouble::ExecPeriodicInsert(const TPeriodicRow &row) {
  std::lock_guard<std::mutex> g(FDb.Lock);
  const bool ok = FDb.Tables.count(row.Table) != 0;
  FDb.Calls.push_back(std::string(ok ? "Exec " : "ExecFailed ") + row.Table);
  if (ok)
    FDb.Rows.push_back(row);
  return ok;
}
inline void TStatementDouble::Commit() {
  std::lock_guard<std::mutex> g(FDb.Lock);
  FDb.Calls.push_back("Commit");
}
inline void TStatementDouble::DropTransaction() {
  std::lock_guard<std::mutex> g(FDb.Lock);
  FDb.Calls.push_back("DropTransaction");
}
inline THistoryDataBaseSeam *TStatementDouble::DataBase() {
  return &FDb;
}

// The Modbus TCP server: a device with a word memory and its list of
// mirrored tags; PlayClientWrite plays a client's register write from a
// thread of its own, as a connection thread does.
class TMirrorServerDouble : public TImageDevice, public TMirrorServerSeam {
public:
  explicit TMirrorServerDouble(const std::string &name = "MBServer") : TImageDevice(name) {
    UseMemory(memWord, BO_LittleEndian, 300);
  }
  TVDevice *MirrorDevice() override { return this; }
  TMemory *MirrorMemory() override { return Memory(); }
  void AddMirrorTag(TTag *tag) override {
    std::lock_guard<std::mutex> g(Lock);
    if (std::find(Tags.begin(), Tags.end(), tag) == Tags.end())
      Tags.push_back(tag);
  }
  void RemoveMirrorTag(TTag *tag) override {
    std::lock_guard<std::mutex> g(Lock);
    Tags.erase(std::remove(Tags.begin(), Tags.end(), tag), Tags.end());
  }
  // Writes the registers from reg on and has the first tag mirrored at reg
  // take the write, in a thread of its own; the GUI thread keeps processing
  // events meanwhile. inThread runs in that thread after the write.
  void PlayClientWrite(int reg, const std::vector<uint16_t> &values,
                       const std::function<void()> &inThread = {}) {
    std::atomic<bool> done{false};
    std::thread connection([&] {
      {
        TMemoryUpdate u(*Memory());
        for (size_t i = 0; i < values.size(); ++i)
          Memory()->SetWord(reg + static_cast<int>(i), values[i]);
      }
      TTag *target = nullptr;
      {
        std::lock_guard<std::mutex> g(Lock);
        for (TTag *tag : Tags)
          if (tag->MBSrvAddress() == reg) {
            target = tag;
            break;
          }
      }
      if (target)
        target->WriteFromMirror(this);
      if (inThread)
        inThread();
      done.store(true);
    });
    WaitProcessingMessages([&] { return done.load(); }, 10000);
    connection.join();
  }
  std::mutex Lock;
  std::vector<TTag *> Tags;
};

// Counts the messages a tag sends to a client, and their threads.
class TCountingClient : public TMessageReceiver {
public:
  void Dispatch(TMessage &m) override {
    if (m.Msg == WM_TAG_CHANGED)
      Changed.fetch_add(1);
    else if (m.Msg == WM_TAG_DESTROYED)
      Destroyed.fetch_add(1);
    if (!IsGUIThread())
      OutsideGUI.fetch_add(1);
    if (OnMessage)
      OnMessage(m);
  }
  std::atomic<int> Changed{0};
  std::atomic<int> Destroyed{0};
  std::atomic<int> OutsideGUI{0};
  std::function<void(TMessage &)> OnMessage;
};

template <class T> T *AddSoftwareItem(TTagPlant &plant, T *item) {
  THWItem *it = item;
  EXPECT_GE(plant.System->GetSoftwareRoot()->AddChild(it), 0);
  return item;
}

} // namespace tagtest
