// The sugar-house plant model: product tanks (TPr), receiving-mixer
// compartments (TPrm), the shared vacuum system (TVAC) and their owner
// TProduct, which ticks the whole model with the PLC watchdog and shows the
// plant-level values in tags. One model belongs to one simulator device: the
// time step and the owner are fields here, never process-wide, so that two
// simulators never share a step or mix their models.
#pragma once

#include "rtl/Collections.h"
#include "sim/ModelPr.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class THWItem;
class TTag;

struct TPr {
  std::array<double, 5> DrawnAir{}, Drawn{}, HeatDrawn{}, OutletCoeff{}; // 1..4
  double Mass = 0, Heat = 0, FeedDS = 0, DS = 0, FeedTemperature = 0, Temperature = 0,
         Purity = 0, Level = 0, Height = 0, Inflow = 0, Density = 0, Volume = 0, MaxVolume = 0;
  TTag *DSTag = nullptr, *PurityTag = nullptr, *TemperatureTag = nullptr, *LevelTag = nullptr;

  double HeatCapacity() const { return (1 - DS) * 4200 + DS * 1200; }
  void Step(double dt, double atmTemperature);
  void Withdraw(double dt, int n, bool open, double pressureDifference);
};

struct TPrm {
  double Level = 0, Height = 2.0, Outflow = 0, Volume = 0, MaxVolume = 45.0;
  TTag *LevelTag = nullptr;
  void Step(double dt);
};

struct TVAC {
  std::array<double, 11> AirMass{}, SteamMass{}, Heat{};
  double Pressure = 15.0, Temperature = 0, Volume = 50.0, PumpCapacity = 50.0,
         CondenserCoeff = 100000.0, LeakKv = 5.0;
  void Reset();
  void Step(double dt, double atmTemperature, double atmPressure);
};

struct TPLCBeat {
  bool PresentOk = false, KnowModelOk = false, RunOk = false;
  int32_t PresentCount = 0, KnowModelCount = 0, RunCount = 0;
};

struct TCollectorImage {
  int16_t VacP = 0, ParP = 0, AtmP = 0;
  std::array<int16_t, 5> L_up{}, L_down{}, T_up{}, T{}, Pump{}, MixerLevel{}; // 1..4
};

class TProduct : public TCollection {
  Q_OBJECT
  Q_PROPERTY(double Time READ Time WRITE SetTime)
  Q_PROPERTY(bool ModelRun READ ModelRun)

public:
  TProduct();
  ~TProduct() override;

  void Reset();
  void BindTags(THWItem *tagsRoot);
  // One tick of tickPeriod microseconds: the watchdog countdowns, then a
  // step when the model runs.
  void Tick(int32_t tickPeriod);
  void Step();
  void FillCollectorImage();
  void WriteTags();

  // Any thread: the property editor's write goes in beside the tick's adds.
  double Time() const { return FTime.load(); }
  void SetTime(double value) { FTime.store(value); }
  bool ModelRun() const { return FModelRun.load(); }

  double ModelDt = 0;
  bool StopModel = false;
  bool CheckPLCs = false;
  int32_t TimeScale = 1;
  std::array<TPLCBeat, 3> PLC;
  double AtmPressure = 101.3, AtmTemperature = 40.0, SteamPressure = 150.0, SteamTemperature = 0,
         AirFraction = 0.001, LiveSteamPressure = 250.0, LiveSteamTemperature = 0, Load = 1000.0;
  TCollectorImage CollectorImage;
  std::array<std::unique_ptr<TVA>, 3> VA; // 1..2
  std::array<TPr, 5> Pr;                  // 1..4 (4: water)
  std::array<TPrm, 5> Prm;                // 1..4
  TVAC VAC;

  // Control tags of "Управление", read by the simulator.
  TTag *StopModelTag = nullptr, *ModelInitTag = nullptr, *ChekPLCsTag = nullptr,
       *ModelTimeScaleTag = nullptr;

  model::TFaultLog StepFaults{"TProduct.Tick"};
  model::TFaultLog PanFaults[3]{model::TFaultLog{""}, model::TFaultLog{"TVA1.Step"},
                                model::TFaultLog{"TVA2.Step"}};
  model::TFaultLog SubStepFaults[3]{model::TFaultLog{""}, model::TFaultLog{"TVA1 sub-step"},
                                    model::TFaultLog{"TVA2 sub-step"}};
  model::TFaultLog PlantFaults{"TProduct.Step"};

private:
  void AddTime(double dt);

  std::atomic<double> FTime{0};
  std::atomic<bool> FModelRun{false};
  std::array<std::array<TTag *, 3>, 3> FBeatTags{};
  TTag *FModelRunTag = nullptr;
  TTag *FSteamPressureTag = nullptr, *FSteamTemperatureTag = nullptr, *FVacPressureTag = nullptr,
       *FAtmPressureTag = nullptr, *FAtmTemperatureTag = nullptr;
};
