// The vacuum-pan model: the material routines every model object uses
// (TPar, TWater, SolutionDensity), the checked arithmetic that turns a
// non-finite result into a model fault, the lookup of the model's folders
// and tags, and the pan itself (TVA) with its chamber, vapour space, valves,
// instruments and crystal portions. TProduct (ModelProduct.h) owns the pans
// and steps them from the simulator's tick thread; the pan tags are read and
// written from the simulator's update pass (ModelPrTags.cpp).
#pragma once

#include "rtl/SysUtils.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class THWItem;
class TTag;
class TProduct;

// ------------------------------------------------------------- faults
// A model computation whose result is not a finite number: the guarded step
// that raised it ends there and keeps what it computed before.
class EModelError : public EScadaError {
  using EScadaError::EScadaError;
};

// A folder or tag of the model that the configuration lacks; the text is
// the one shown to the operator.
class EModelBindError : public EScadaError {
  using EScadaError::EScadaError;
};

namespace model {
double Checked(double v, const char *what);
inline double Div(double a, double b) {
  return Checked(a / b, "division");
}
double Sqrt(double v);
double Pow(double base, double exponent);
double Exp(double v);
double Ln(double v);
// The 16-bit PLC image: half to even, NaN as 0, saturated to -32768..32767.
int16_t ToInt16(double v);
// A bit pattern from a tag: the low 16 bits of the rounded value.
uint16_t ToBits16(double v);

// Swallowed faults of one place: the first is logged, then at most one
// line a minute with the count since the last line.
class TFaultLog {
public:
  explicit TFaultLog(std::string place) : FPlace(std::move(place)) {}
  void Record(const char *what);
  uint64_t Count() const { return FTotal.load(); }

private:
  std::string FPlace;
  std::mutex FLock;
  std::atomic<uint64_t> FTotal{0};
  uint64_t FSinceLine = 0;
  int64_t FLastLine = 0;
  bool FLogged = false;
};
} // namespace model

// ------------------------------------------------------------- materials
struct TPar {
  static double SaturationTemperature(double pressure);
  static double Pressure(double volume, double temperature, double mass);
  static double Mass(double volume, double temperature, double pressure);
  static double LatentHeat(double = 0, double = 0) { return 2260000; }
  static constexpr double HeatCapacity = 2000;
  // Signed: positive into the vessel at ownPressure.
  static double ValveFlow(double kv, double ownPressure, double otherPressure);
};

struct TWater {
  static constexpr double HeatCapacity = 4200;
};

double SolutionDensity(double temperature, double dryFraction);

// ------------------------------------------------------------- lookup
// The item at path ("\"-separated, whatever the path separator) below the
// tags root; EModelBindError when a step is missing.
THWItem *FindModelFolder(THWItem *tagsRoot, const std::string &path);
// The tag name directly below folder, marked to ignore writes of an
// unchanged value; EModelBindError when missing.
TTag *FindModelTag(THWItem *folder, const std::string &name);
// The model's own write: rights skipped around this write only. While a
// TModelWrites of this thread exists, the write is only collected there.
void ModelWrite(TTag *tag, double value);
double ModelRead(TTag *tag);

// Collects this thread's model writes of one pass, so that they reach the
// tags after the model lock is let go: a tag write can wait for the GUI
// thread, and the tick thread must not wait that long for the model.
class TModelWrites {
public:
  TModelWrites();
  ~TModelWrites(); // what was not flushed is dropped
  TModelWrites(const TModelWrites &) = delete;
  TModelWrites &operator=(const TModelWrites &) = delete;

  size_t Count() const { return FWrites.size(); }
  // Writes the collected values up to index end (all by default), in the
  // order they were made, and stops collecting.
  void Flush(size_t end = SIZE_MAX);

private:
  friend void ModelWrite(TTag *tag, double value);
  std::vector<std::pair<TTag *, double>> FWrites;
  size_t FFlushed = 0;
  TModelWrites *FPrevious;
};

// ------------------------------------------------------------- pan parts
struct TGrPar {
  double Steam = 0, Air = 0, Heat = 0;
  std::array<double, 4> SteamDelta{}, SteamTotal{}, AirDelta{}, AirTotal{}, HeatDelta{};
  double CondensateFlow = 0, GateFlow = 0, VentFlow = 0;
  double Pressure = 0, Temperature = 0, SupplyPressure = 0;
  double Volume = 10.0, LineKv = 10000, GateKv = 0, Kv = 0, VentKv = 5.0;
  double GatePosition = 0;
};

struct TUtfPar {
  double Air = 0, Steam = 0, Heat = 0;
  std::array<double, 12> AirDelta{}, AirTotal{}, SteamDelta{}, SteamTotal{}, Flow{}, HeatDelta{};
  double Pressure = 0, Temperature = 0, SaturationTemp = 0, Volume = 0;
  double Kv = 0, LineKv = 20000, GateKv = 0, AtmKv = 0, SteamingKv = 0;
  double GatePosition = 0;
};

struct TKristalPortion {
  double Count = 0, Surface = 0, Size = 0, CrystalMass = 0, Gain = 0;
  void Reset() { *this = TKristalPortion{}; }
};

struct TKlapan {
  bool Manual = false, Open = false, ManualCommand = false, PlcCommand = false, Command = false,
       LastCommand = false, Fixed = false;
  double StrokeTime = 1.0, Remaining = 0;
  void Reset(double strokeTime);
  void Step(double dt);
};

struct TAnalogSignal {
  int32_t Min = 0, Max = 1000, Target = 0, Setting = 0;
  double Value = 0, OutValue = 0;
  bool Shorted = false, Broken = false;
  void Reset(int32_t min = 0, int32_t max = 1000);
};

struct TVexa {
  TAnalogSignal Signal1, Signal2, Signal3;
  bool Manual = false;
  int32_t RampTime = 20;
  void Reset();
  void Step(double dt);
};

struct TPodkVoda {
  double Position = 0;
};

// The PLC image of a pan.
struct TPanImage {
  int16_t ParP = 0, T = 0, ParOut = 0, VacP = 0, L = 0, VacOut = 0, SV = 0, Zapas = 0,
          PodkOut = 0, M = 0, CircSpeedOut = 0, VodaOut = 0;
  uint16_t DI = 0, HandMode = 0;
  std::array<uint8_t, 5> VexaErr{}; // 1..4
};

// ------------------------------------------------------------------ TVA
class TVA {
public:
  static constexpr int kValves = 12;
  static constexpr int kPortions = 20;
  static const char *const ValveNames[kValves];
  // Per instrument 1..4: Signal1, Signal2, Signal3 names.
  static const char *const SignalNames[5][3];
  static const char *const ShortNames[4];

  TVA(TProduct &product, int16_t panNumber);

  void Reset();
  void BindTags(THWItem *tagsRoot);
  void Step();
  void ReadPanel();
  void WritePanTags();
  void ApplyDiscreteOutputs();
  void PackOutputs();

  const char *ShortName() const { return ShortNames[PanNumber - 1]; }
  TProduct &Product() const { return FProduct; }

  // The six sub-steps, public for the tables of the tests.
  void HeatingChamberStep();
  void MetalStep();
  void MassecuiteStep();
  void CrystalStep();
  void VapourStep();
  void DischargeStep();

  // ---- parts
  TGrPar Chamber;
  TUtfPar Vapour;
  TPodkVoda FeedPump, WaterFeed;
  std::array<TVexa, 5> Instrument;              // 1..4
  std::array<TKlapan, kValves> Valve;           // 0..11
  std::array<TKristalPortion, kPortions + 1> Portion; // 1..20
  int16_t PanNumber;

  // ---- geometry and metal
  double Diameter = 0, CrossSection = 0, Height = 0, ChamberTop = 0, ChamberSteamVolume = 0,
         ChamberZoneVolume = 0, TotalVolume = 0, OverflowVolume = 0, LevelLow = 0,
         SensorLevel = 0, ChamberMetalMass = 0, HeatingSurface = 0, WettedSurface = 0,
         ChamberMetalTemp = 0, ChamberMetalHeat = 0, ChamberHeatFlow = 0, WettedWall = 0,
         DryWall = 0, BodyMass = 0, BodyTemp = 0, BodyHeat = 0, BodyHeatFlow = 0;

  // ---- massecuite
  double Mass = 0, Volume = 0, Level = 0, Temperature = 0, BoilHeat = 0, DS = 0, Density = 0,
         Purity = 0, Viscosity = 0, Heat = 0, FeedHeat = 0;
  bool Boiling = false;
  double CircSpeed = 0, CircPower = 0;
  bool CircStart = false, CircFast = false, CircSlow = false, CircStop = false;

  // ---- mother liquor
  double WaterMass = 0, Evaporated = 0, EvaporatedTotal = 0, SugarMass = 0, NonSugarMass = 0,
         LiquorVolume = 0, LiquorDS = 0, LiquorDensity = 0, LiquorPurity = 0,
         LiquorViscosity = 0, SugarMoleFraction = 0, SupersatApparent = 0, SaturationFactor = 0,
         Supersat = 0, BoilingTemp = 0, Elevation = 0, Solubility = 0;

  // ---- crystals
  std::array<bool, 6> Zone{};
  bool NucleationLatch = false;
  int16_t PortionCount = 0;
  double CrystalMass = 0, CrystalGain = 0, CrystalCount = 0, NucleiTarget = 0,
         CrystalContent = 0, CrystallisationHeat = 0, GrowthRate = 0;

  // ---- PLC image
  TPanImage Image;
  uint16_t DiscretOut1 = 0, DiscretOut2 = 0;
  bool ViscometerStopped = false, AlarmLamp = false;

private:
  double Dt() const;
  bool FeedOpen(int tank) const;
  void ScaleContents(double f, double out);
  void StepSignals();

  TProduct &FProduct;

  // ---- pan tags (nullptr until bound)
  struct TPanTags {
    std::array<TTag *, 6> Debug{};                 // 1..5
    std::array<std::array<TTag *, 3>, 5> Broken{}; // [instrument][signal]
    std::array<std::array<TTag *, 3>, 5> Shorted{};
    std::array<TTag *, kValves> Fixed{}, ManualValve{}, PanelValve{}, Position{}, Command{};
    std::array<TTag *, 5> ManualInstr{}, PanelInstr{}, PositionInstr{};
    TTag *CircStartTag = nullptr;
    std::array<TTag *, 6> Zone{};
    TTag *Viscometer = nullptr, *Alarm = nullptr, *BoilingTag = nullptr;
    std::array<TTag *, 10> Chamber{};
    std::array<TTag *, 11> Vapour{};
    std::array<TTag *, 6> Pan{};
    std::array<TTag *, 8> Massecuite{};
    std::array<TTag *, 13> Liquor{};
    std::array<TTag *, 12> Crystals{};
  } FTags;
};
