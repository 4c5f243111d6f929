// THWProMTecDevice: a four-channel measuring recorder that sends one text
// line per measurement on a serial line. The device only listens: each
// complete line fills its channel (TPMTChanel) and the channel's five float
// items; a bad line or a silence longer than Timeout counts as a lost
// connection ("No connection"), resets every channel and reopens the port
// on every third such pass.
#pragma once

#include "engine/HWVDevice.h"
#include "rtl/SysUtils.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TSerialPort;

// Written in the port's thread and read by the GUI: a small lock keeps the
// five values and Time of one line together.
class TPMTChanel : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(double Time READ Time)
  Q_PROPERTY(double Bx READ Bx)
  Q_PROPERTY(double Phase READ Phase)
  Q_PROPERTY(double Phase_comp READ Phase_comp)
  Q_PROPERTY(double Temperature READ Temperature)
  Q_PROPERTY(double D_attenuation READ D_attenuation)

public:
  struct TValues {
    TDateTime Time = 0;
    double Bx = 0, Phase = 0, Phase_comp = 0, Temperature = 0, D_attenuation = 0;
  };

  explicit TPMTChanel(int number, QObject *parent = nullptr);
  // The five values to the quiet NaN with the sign bit (Time stays).
  void Reset();
  void Store(const TValues &values);
  TValues Snapshot() const;
  int Number() const { return FNumber; }

  double Time() const { return Snapshot().Time; }
  double Bx() const { return Snapshot().Bx; }
  double Phase() const { return Snapshot().Phase; }
  double Phase_comp() const { return Snapshot().Phase_comp; }
  double Temperature() const { return Snapshot().Temperature; }
  double D_attenuation() const { return Snapshot().D_attenuation; }

  static double ResetValue();

private:
  const int FNumber;
  mutable std::mutex FLock;
  TValues FValues;
};

class THWProMTecDevice : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(uint Timeout READ Timeout WRITE SetTimeout)
  Q_PROPERTY(bool LogEnabled READ LogEnabled WRITE SetLogEnabled)
  Q_PROPERTY(TPMTChanel *Chanel1 READ Chanel1)
  Q_PROPERTY(TPMTChanel *Chanel2 READ Chanel2)
  Q_PROPERTY(TPMTChanel *Chanel3 READ Chanel3)
  Q_PROPERTY(TPMTChanel *Chanel4 READ Chanel4)
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)
  Q_CLASSINFO("default:Timeout", "5000")

public:
  static constexpr int BufferSize = 512;

  explicit THWProMTecDevice(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWProMTecDevice() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  void Init() override;
  void Start() override;
  void update() override;
  std::string GetStatusText(TVDevice *device, int32_t code) override;

  uint32_t Timeout() const { return FTimeout.load(); }
  void SetTimeout(uint32_t v) { FTimeout.store(v); }
  bool LogEnabled() const { return FLogEnabled.load(); }
  void SetLogEnabled(bool v) { FLogEnabled.store(v); }
  TPMTChanel *Chanel1() const { return FChanels[0]; }
  TPMTChanel *Chanel2() const { return FChanels[1]; }
  TPMTChanel *Chanel3() const { return FChanels[2]; }
  TPMTChanel *Chanel4() const { return FChanels[3]; }
  TPMTChanel *Chanel(int n) const { return FChanels[n - 1]; }
  bool Synchronised() const { return FSynchronised.load(); }

private:
  // Takes one complete line; false when it was bad.
  bool TakeLine(const std::string &line);
  void StoreToMemory(const TPMTChanel &chanel);
  void SilenceCheck(bool bad);
  TDateTime Now() const;

  std::atomic<uint32_t> FTimeout{5000};
  std::atomic<bool> FLogEnabled{false};
  TPMTChanel *FChanels[4];
  TSerialPort *FPort = nullptr;
  std::string FBuffer;
  int64_t FLastLine = 0;
  std::atomic<bool> FSynchronised{false};
  int FReopenCountdown = 3;
};

void RegisterProMTecClasses();
