// The weighing equipment under a THWSwedaPort: THWSwedaDevice polls a scale
// for its running total and derives the throughput per hour;
// THWSwedaDevice_SUM232 reads a weight indicator that sends its reading on
// its own. Both run in the serial port's worker thread; the numbers they
// publish are atomics and the texts sit under a small lock, since the
// property editor reads them from the GUI thread.
#pragma once

#include "engine/HWVDevice.h"
#include "modbus/HWModbus.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class THWSwedaPort;

class THWSwedaDevice : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Node READ Node WRITE SetNode)
  Q_PROPERTY(QString Param0Cmd READ Param0Cmd WRITE SetParam0Cmd)
  Q_PROPERTY(int Param0Address READ Param0Address WRITE SetParam0Address)
  Q_PROPERTY(int Param0Len READ Param0Len WRITE SetParam0Len)
  Q_PROPERTY(QString Param1Cmd READ Param1Cmd WRITE SetParam1Cmd)
  Q_PROPERTY(int Param1Address READ Param1Address WRITE SetParam1Address)
  Q_PROPERTY(int Param1Len READ Param1Len WRITE SetParam1Len)
  Q_PROPERTY(int PerfomanceCalcPeriod READ PerfomanceCalcPeriod WRITE SetPerfomanceCalcPeriod)
  Q_PROPERTY(uint Total READ Total)
  Q_PROPERTY(uint Perfomance READ Perfomance)
  Q_PROPERTY(QString SendBuf READ SendBufProp)
  Q_PROPERTY(QString ReceiveBuf READ ReceiveBufProp)

public:
  using TTickSource = int64_t (*)();

  explicit THWSwedaDevice(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWSwedaDevice() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override { return 2; }
  bool HasOwnThread() override { return false; }
  void Init() override;
  void Done() override;
  void update() override;

  // The total of a reply's digits: each character's code - 48 by its power
  // of ten, divided by 100, halves to even.
  static int64_t DigitsTotal(const std::string &digits);
  // The milliseconds clock of the throughput (GetTickMs unless set).
  void SetTickSource(TTickSource source) { FTick = source ? source : DefaultTick(); }

  int Node() const { return FNode.load(); }
  void SetNode(int v) { FNode.store(v); }
  QString Param0Cmd() const;
  void SetParam0Cmd(const QString &v);
  int Param0Address() const { return FParam0Address.load(); }
  void SetParam0Address(int v) { FParam0Address.store(v & 0xFFFF); }
  int Param0Len() const { return FParam0Len.load(); }
  void SetParam0Len(int v) { FParam0Len.store(v & 0xFF); }
  QString Param1Cmd() const;
  void SetParam1Cmd(const QString &v);
  int Param1Address() const { return FParam1Address.load(); }
  void SetParam1Address(int v) { FParam1Address.store(v & 0xFFFF); }
  int Param1Len() const { return FParam1Len.load(); }
  void SetParam1Len(int v) { FParam1Len.store(v & 0xFF); }
  int PerfomanceCalcPeriod() const { return FPeriod.load(); }
  // Zero or less is refused.
  void SetPerfomanceCalcPeriod(int v);
  uint32_t Total() const { return FTotal.load(); }
  uint32_t Perfomance() const { return FPerfomance.load(); }
  std::string SendBuf() const;
  std::string ReceiveBuf() const;

private:
  static TTickSource DefaultTick();
  QString SendBufProp() const { return QString::fromStdString(SendBuf()); }
  QString ReceiveBufProp() const { return QString::fromStdString(ReceiveBuf()); }
  THWSwedaPort *Adapter() const;
  bool Pass();
  void Throughput();

  std::atomic<int> FNode{0};
  std::atomic<int> FParam0Address{39};
  std::atomic<int> FParam0Len{6};
  std::atomic<int> FParam1Address{45};
  std::atomic<int> FParam1Len{6};
  std::atomic<int> FPeriod{10000};
  std::atomic<uint32_t> FTotal{0};
  std::atomic<uint32_t> FPerfomance{0};
  mutable std::mutex FTextLock;
  std::string FParam0Cmd = "A", FParam1Cmd = "A";
  std::string FSendBuf, FReceiveBuf = "?";

  // Worker state.
  TModbusRoute *FRoute = nullptr;
  int FRetry = 0;
  int64_t FRefTotal = 0;
  int64_t FRefTick = 0;
  TTickSource FTick;
};

class THWSwedaDevice_SUM232 : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString ReceiveBuf READ ReceiveBufProp)
  Q_PROPERTY(double Total READ Total)

public:
  // The indicator's reading is offset by this much.
  static constexpr double ReadingOffset = 123456;

  explicit THWSwedaDevice_SUM232(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWSwedaDevice_SUM232() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override { return 2; }
  bool HasOwnThread() override { return false; }
  void Init() override;
  void Done() override;
  void update() override;

  double Total() const { return FTotal.load(); }
  std::string ReceiveBuf() const;

private:
  QString ReceiveBufProp() const { return QString::fromStdString(ReceiveBuf()); }
  THWSwedaPort *Adapter() const;
  bool Pass();

  std::atomic<double> FTotal{0};
  mutable std::mutex FTextLock;
  std::string FReceiveBuf = "?";
  TModbusRoute *FRoute = nullptr;
  int FRetry = 0;
};

void RegisterSwedaClasses();
