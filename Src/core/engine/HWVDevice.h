// Devices and the worker-thread engine: TVDevice (every item that exchanges
// data: ports, drivers, servers, clients, the system device), THWDevice (a
// device with a memory image, polled under a port), the worker-thread
// routines and the waits. The life cycle itself (Init ... DoneAll) is
// THWItem's, implemented in HWDevEngine.cpp.
//
// Threads never are killed: a stop is a request the worker sees at the
// start of its next round, and its pacing sleeps wait on that request. A
// worker still running when the stop wait runs out is detached and logged;
// deleting its device then hands the object to the thread, which frees it
// when it ends.
#pragma once

#include "items/HWDevices.h"
#include "system/Event.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>

class TMemory;

class TVDevice : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Status READ Status)
  Q_PROPERTY(QString StatusStr READ StatusStrProp)
  Q_PROPERTY(bool Active READ GetActive WRITE SetActive STORED false)
  Q_PROPERTY(QString NameClass READ NameClassProp)
  Q_PROPERTY(int UpdateCount READ UpdateCount)
  Q_PROPERTY(uint UpdatePeriod READ UpdatePeriod)
  Q_PROPERTY(uint UpdateTime READ UpdateTime)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(QString ThreadID READ ThreadIDProp)
  Q_PROPERTY(QString UpdateException READ UpdateExceptionProp)
  Q_PROPERTY(uint SendCount READ SendCount)
  Q_PROPERTY(uint ReceiveCount READ ReceiveCount)
  Q_PROPERTY(uint ErrorCount READ ErrorCount)
  Q_PROPERTY(uint WriteCount READ WriteCount)

public:
  explicit TVDevice(const std::string &name = {}, THWItemClass cls = nullptr);
  // A parentless device (the system device) is stopped, killed and done
  // first, each step guarded.
  ~TVDevice() override;
  // A device whose worker was left running is handed to that worker, which
  // frees it when it ends; any other device is freed at once.
  static void operator delete(TVDevice *p, std::destroying_delete_t);

  // ---- virtual operations added by devices, in slot order
  virtual void SetStatus(int32_t code);
  virtual int32_t BytesAvailable();
  virtual int32_t Read(void *buffer, int32_t count);
  virtual void Purge();
  virtual int32_t Write(const void *buffer, int32_t count);
  virtual void SimulateStep();
  // The operating system's text for the error code (drivers give their own).
  virtual std::string GetStatusText(TVDevice *device, int32_t code);
  virtual int WaitThreadStarted();
  virtual int WaitThreadStopped();

  // ---- overrides
  void ReadExtra(TStream *stream) override;
  void WriteExtra(TStream *stream) override;
  void Init() override;
  void Done() override;
  void update() override;
  void Start() override;
  void Stop() override;
  void ThreadEnded() override;

  // Runs every notify-list tag's own update step, in the GUI thread.
  void NotifyTags();
  // Parent name, path separator, own name.
  std::string GetShortPath();
  // "$" and eight hexadecimal digits of the kernel thread ID; empty without
  // an own thread.
  std::string GetThreadID();
  std::string GetNameClass() const { return ClassName(); }

  int32_t MinUpdatePeriod() const { return FMinUpdatePeriod.load(); }
  void SetMinUpdatePeriod(int32_t ms); // negative values store 0
  int32_t Status() const { return FStatus.load(); }
  std::string StatusStr() const;
  TMemory *Memory() const { return FMemory.get(); }
  bool Simulate() const { return FSimulate.load(); }
  void SetSimulate(bool value) { FSimulate.store(value); }
  int32_t WriteQuota() const { return FWriteQuota.load(); }
  void SetWriteQuota(int32_t value) { FWriteQuota.store(value); }
  uint32_t UpdatePeriodFull() const { return FUpdatePeriodFull.load(); }
  void SetUpdatePeriodFull(uint32_t value) { FUpdatePeriodFull.store(value); }
  int32_t UpdateGeneration() const { return FUpdateGeneration.load(); }
  uint32_t SendCount() const { return FSendCount.load(); }
  uint32_t ReceiveCount() const { return FReceiveCount.load(); }
  uint32_t ErrorCount() const { return FErrorCount.load(); }
  uint32_t WriteCount() const { return FWriteCount.load(); }
  TItemList &NotifyList() { return FNotifyList; }
  std::recursive_mutex &DeviceLock() { return FDeviceLock; }
  // The last pacing sleep the own update step asked for (0: none).
  uint32_t LastPacingSleep() const { return FLastPacingSleep.load(); }

  // The five events.
  Event &UpdatePulseEvent() { return FUpdatePulse; }
  Event &ThreadStartedEvent() { return FThreadStarted; }
  Event &FirstUpdateEvent() { return FFirstUpdate; }
  Event &StopRequestEvent() { return FStopRequest; }
  Event &ThreadEndedEvent() { return FThreadEnded; }

protected:
  QString StatusStrProp() const { return QString::fromStdString(StatusStr()); }
  QString NameClassProp() const { return QString::fromStdString(GetNameClass()); }
  QString ThreadIDProp() { return QString::fromStdString(GetThreadID()); }
  QString UpdateExceptionProp() const { return QString::fromStdString(UpdateException()); }
  void SetStatusStr(const std::string &text);

  std::atomic<int32_t> FMinUpdatePeriod{0};
  std::unique_ptr<TMemory> FMemory; // nil here; THWDevice and the virtual device create it
  std::atomic<bool> FSimulate{false};
  std::atomic<int32_t> FWriteQuota{50};
  std::atomic<uint32_t> FUpdatePeriodFull{0};
  std::atomic<int32_t> FUpdateGeneration{0};
  std::atomic<int32_t> FStatus{0};
  std::atomic<uint32_t> FSendCount{0};
  std::atomic<uint32_t> FReceiveCount{0};
  std::atomic<uint32_t> FErrorCount{0};
  std::atomic<uint32_t> FWriteCount{0};

private:
  std::string FStatusStr;
  mutable std::mutex FStatusLock;
  Event FUpdatePulse, FThreadStarted, FFirstUpdate, FStopRequest, FThreadEnded;
  TItemList FNotifyList{true};
  std::recursive_mutex FDeviceLock;
  std::atomic<uint32_t> FLastPacingSleep{0};
  bool FHandedToThread = false;
};

class THWDevice : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(TMemory *Memory READ Memory)

public:
  // A little-endian word memory of 32 items with one block 0..7.
  explicit THWDevice(const std::string &name = {}, THWItemClass cls = nullptr);

  void Start() override;
  // With EnableZeroMemory: count words from address on become 0, quality Q_BAD.
  void ZeroMemory(int address, int count);
  bool EnableZeroMemory() const { return FEnableZeroMemory.load(); }
  void SetEnableZeroMemory(bool value) { FEnableZeroMemory.store(value); }

protected:
  std::atomic<bool> FEnableZeroMemory{false};
};

// Resumes the worker threads of a subtree, each waited for until it reports
// started; a running thread is left alone.
void ResumeThreads(THWItem *item);
// The worker thread's routine for item.
void DeviceThreadProc(THWItem *item);
// The pause an own update step takes: max(1, period - updateTime) ms
// when period > 0, else none (0).
uint32_t PacingSleepMs(int32_t minUpdatePeriod, uint32_t updateTime);
// The tries of the start and stop waits (200 ms each); 100 by default. Tests
// shorten the wait for a hung worker with it.
void SetDeviceWaitTries(int tries);
int DeviceWaitTries();
