/*
 * Runs the numerical model of the pans and their exchange with the PLC tags. Checked math helpers
 * turn any NaN or infinity into an EModelError. TVA::Step catches these per sub-step and counts
 * them in the product's rate-limited TFaultLog. TVA::Step copies instrument outputs into gate and
 * pump positions, steps circulator and valves, then runs six sub-steps in a fixed order, publishes
 * readings into the instruments and steps them. Pans share state through the product: the VAC
 * exchange slots, the Pr feed tanks and the Prm receivers. Model writes to tags can be queued per
 * thread in a TModelWrites scope and sent later by Flush, or written at once outside one.
 */
#include "sim/ModelPr.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "sim/ModelProduct.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A truncated pi, used for the cross-section and wall areas; with diameter 4.1 the cross-section
// comes to about 13.20.
constexpr double kPi = 3.1415926;
} // namespace

// ------------------------------------------------------------- checked math
namespace model {

// Finite values pass through unchanged; NaN or infinity throws and names the operation, which ends
// the current sub-step.
double Checked(double v, const char *what) {
  if (!std::isfinite(v))
    throw EModelError(std::string("model: ") + what + " gives no finite number");
  return v;
}

// A negative argument gives NaN and so throws, rather than returning a value.
double Sqrt(double v) {
  return Checked(std::sqrt(v), "square root");
}

// A negative base with a fractional exponent gives NaN and throws; an overflowing result throws as
// infinity.
double Pow(double base, double exponent) {
  return Checked(std::pow(base, exponent), "power");
}

double Exp(double v) {
  return Checked(std::exp(v), "exp");
}

// Ln(0) gives minus infinity and a negative argument gives NaN; both throw.
double Ln(double v) {
  return Checked(std::log(v), "ln");
}

int16_t ToInt16(double v) {
  if (std::isnan(v))
    return 0;
  const double r = RoundHalfEven(v);
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// Keeps only the low 16 bits of the rounded value, so 65537.0 gives 1 and 65535.0 gives 0xFFFF.
uint16_t ToBits16(double v) {
  return static_cast<uint16_t>(static_cast<uint64_t>(Round(v)) & 0xFFFF);
}

// The total is counted atomically before the lock. The first fault is logged at once with its
// text; later ones are only counted. A summary line is written when a fault arrives at least 60000
// ms after the last line. Example: faults at 0 s, 10 s, 30 s and 61 s give the first line, then a
// line at 61 s reporting 3 faults.
void TFaultLog::Record(const char *what) {
  FTotal.fetch_add(1);
  std::lock_guard<std::mutex> g(FLock);
  ++FSinceLine;
  const int64_t now = GetTickMs();
  if (!FLogged) {
    FLogged = true;
    FLastLine = now;
    FSinceLine = 0;
    WriteLog(FPlace + ": " + what);
  } else if (now - FLastLine >= 60000) {
    WriteLog(FPlace + ": " + std::to_string(FSinceLine) + " faults in the last minute, the last: " +
             what);
    FLastLine = now;
    FSinceLine = 0;
  }
}

} // namespace model

// ------------------------------------------------------------- materials
double TPar::SaturationTemperature(double p) {
  // Piecewise polynomials over the ranges below 20, 80, 250 and 500; 500 and above returns 150.
  // Example p = 10: 12.15 + (4.952 + (0.0355 - 0.2009) * 10) * 10 = 45.13.
  if (p < 20)
    return 12.15 + (4.952 + (0.00355 * p - 0.2009) * p) * p;
  if (p < 80)
    return 35.083302 + (1.485 + (6.461e-05 * p - 0.01478) * p) * p;
  if (p < 250)
    return 58.3961049 + (0.5454 + (2.363e-06 * p - 0.001687) * p) * p;
  if (p < 500)
    return 89.0815275 + 0.17465 * p - 0.00010463 * p * p;
  return 150.0;
}

// Ideal gas with constant 0.462 and Celsius shifted by 273.15; Mass is its inverse, so Pressure(V,
// T, Mass(V, T, p)) returns p.
double TPar::Pressure(double volume, double temperature, double mass) {
  return model::Div((273.15 + temperature) * 0.462 * mass, volume);
}

double TPar::Mass(double volume, double temperature, double pressure) {
  return model::Div(pressure / 0.462, 273.15 + temperature) * volume;
}

// Positive result means flow into the own side. When the lower pressure is at most 0.58 of the
// higher, flow depends only on the higher one. Example kv 100, own 10, other 50: 100 / 3627 * 50 =
// 1.38. With own 40: 100 / 1790 * sqrt(10 * 40) = 1.12. Equal pressures give 0.
double TPar::ValveFlow(double kv, double own, double other) {
  if (other <= own) {
    if (other <= 0.58 * own)
      return -kv / 3627 * own;
    return -kv / 1790 * model::Sqrt((own - other) * other);
  }
  if (own <= 0.58 * other)
    return kv / 3627 * other;
  return kv / 1790 * model::Sqrt((other - own) * own);
}

// Quadratic in temperature and dry substance; t 20, x 0 gives about 999.0. The caller clamps t to
// 30..110.
double SolutionDensity(double t, double x) {
  return 1003.0 - 0.1387 * t - 0.003057 * t * t + (384.0 - 0.5718 * t + 0.003034 * t * t) * x +
         (174.3 + 0.1061 * t + 3.615e-05 * t * t) * x * x;
}

// ------------------------------------------------------------- lookup
namespace {

// Linear scan returning the first child whose name matches exactly; null children are skipped and
// no match gives nullptr.
THWItem *ChildNamed(THWItem *parent, const std::string &name) {
  const int count = parent->GetChildCount();
  for (int i = 0; i < count; ++i)
    if (THWItem *child = parent->GetChild(i); child && child->GetName() == name)
      return child;
  return nullptr;
}

} // namespace

// Walks the backslash-separated path one level per segment: "A\B" finds A under the root, then B
// under A. A missing segment ends the loop with a null item and throws with the whole path.
THWItem *FindModelFolder(THWItem *tagsRoot, const std::string &path) {
  THWItem *item = tagsRoot;
  size_t start = 0;
  while (item) {
    const size_t end = path.find('\\', start);
    // With no further backslash the length passed is npos, which substr takes as the rest of the
    // string.
    item = ChildNamed(item, path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (!item)
    throw EModelBindError("Каталог\r\t" + path + "\rне найден");
  return item;
}

// The child must be a TTag; a folder of that name throws like a missing one. Every bound tag is
// switched to skip writes of an unchanged value.
TTag *FindModelTag(THWItem *folder, const std::string &name) {
  auto *tag = dynamic_cast<TTag *>(ChildNamed(folder, name));
  if (!tag)
    throw EModelBindError("В каталоге\r\t" + folder->GetName() + "\rне найден тег\r\t" + name);
  tag->SetSkipEqualWrites(true);
  return tag;
}

namespace {
// The innermost collecting scope of this thread. Each thread collects on its own, so the tick
// thread's scope does not capture writes from other threads.
thread_local TModelWrites *Collecting = nullptr;
}

// Pushes this scope over the previous one, so scopes nest per thread.
TModelWrites::TModelWrites() : FPrevious(Collecting) {
  Collecting = this;
}

// Pops only while still innermost; after Flush has already popped it, nothing changes here.
TModelWrites::~TModelWrites() {
  if (Collecting == this)
    Collecting = FPrevious;
}

// Stops collecting first, so writes made after Flush go to the outer scope or straight to the tag.
// Queued writes are sent in the order made, up to end clamped to the queue size. FFlushed
// persists: with 5 queued, Flush(3) sends the first three and a later Flush(SIZE_MAX) sends the
// last two.
void TModelWrites::Flush(size_t end) {
  if (Collecting == this)
    Collecting = FPrevious;
  end = std::min(end, FWrites.size());
  while (FFlushed < end) {
    const auto [tag, value] = FWrites[FFlushed++];
    ProgramTagWriter(tag, value);
  }
}

// A null tag or a NaN or infinite value is dropped without a write. Inside a collecting scope the
// write is queued; otherwise it is sent at once.
void ModelWrite(TTag *tag, double value) {
  if (!tag || !std::isfinite(value))
    return;
  if (Collecting)
    Collecting->FWrites.emplace_back(tag, value);
  else
    ProgramTagWriter(tag, value);
}

// An unbound tag reads as 0, so a missing input acts as zero.
double ModelRead(TTag *tag) {
  return tag ? tag->Value() : 0;
}

// ------------------------------------------------------------- valves
void TKlapan::Reset(double strokeTime) {
  *this = TKlapan{};
  // All other fields return to their defaults, including Open and the countdown.
  StrokeTime = strokeTime;
}

// The countdown runs before the command is checked. Any change of the effective command restarts
// the full stroke time, so a command flipping back and forth keeps the valve where it is. Open
// follows the command only once the countdown has reached zero and the valve is not Fixed. With
// stroke 1.0 and dt 0.2 this takes about five steps.
void TKlapan::Step(double dt) {
  if (Remaining > 0)
    Remaining -= dt;
  else
    Remaining = 0;
  Command = Manual ? ManualCommand : PlcCommand;
  if (Command != LastCommand)
    Remaining = StrokeTime;
  LastCommand = Command;
  if (Command && !Open && !Fixed && Remaining <= 0)
    Open = true;
  if (!Command && Open && !Fixed && Remaining <= 0)
    Open = false;
}

// ------------------------------------------------------------- instruments
void TAnalogSignal::Reset(int32_t min, int32_t max) {
  *this = TAnalogSignal{};
  Min = min;
  Max = max;
}

// All three signals return to their default ranges. TVA::Reset then widens some ranges.
void TVexa::Reset() {
  Signal1.Reset();
  Signal2.Reset();
  Signal3.Reset();
  Manual = false;
  RampTime = 20;
}

// Signal3 is the driven output. In automatic it ramps toward Target at the full range per RampTime
// and snaps once within one step, and Setting tracks the rounded value. In Manual it jumps to
// Setting. Example range 0..100, RampTime 20, dt 0.2: rate 1.0, so from 0 toward 5.5 it reads 1,
// 2, 3, 4, 5, then 5.5.
void TVexa::Step(double dt) {
  TAnalogSignal &a = Signal3;
  const double rate = double(a.Max - a.Min) / RampTime * dt;
  if (Manual) {
    a.Value = a.Setting;
  } else {
    if (std::fabs(a.Value - a.Target) > rate)
      a.Value += a.Target >= a.Value ? rate : -rate;
    else
      a.Value = a.Target;
    a.Setting = static_cast<int32_t>(Round(a.Value));
  }
  a.Value = std::clamp(a.Value, double(a.Min), double(a.Max));
  // A broken or shorted output delivers 0 to the model while Value keeps the ramp position.
  a.OutValue = a.Broken || a.Shorted ? 0 : a.Value;
  // Runs after TVA::StepSignals has written the measurements, so a broken line overrides the model
  // reading with Min and a short with Max.
  for (TAnalogSignal *s : {&Signal1, &Signal2}) {
    if (s->Broken)
      s->Value = s->Min;
    else if (s->Shorted)
      s->Value = s->Max;
  }
}

// ------------------------------------------------------------------ TVA
const char *const TVA::ValveNames[kValves] = {
    "Продукт 1",         "Продукт 2",           "Продукт 3",         "Пропарка ловушки",
    "Пропарка верха",    "Пропарка низа",       "Пропарка коллектора", "Пропарка выгрузки",
    "Шибер",             "Затравка",            "Атмосфера",         "Вакуум малый"};

// Row 0 is empty so rows line up with instruments 1..4; columns follow Signal1..Signal3.
const char *const TVA::SignalNames[5][3] = {
    {"", "", ""},
    {"Температура", "Давление пара", "Затвор пара"},
    {"Разрежение", "Уровень", "Затвор разрежения"},
    {"СВ", "Запас", "Подкачка"},
    {"Вязкость", "Скорость циркулятора", "Вода"}};

const char *const TVA::ShortNames[4] = {"ВА3.2", "ВА3.1", "ВА2.2", "ВА2.1"};

// Keeps a reference to the product; the pan must not outlive it.
TVA::TVA(TProduct &product, int16_t panNumber) : PanNumber(panNumber), FProduct(product) {}

double TVA::Dt() const {
  return FProduct.ModelDt;
}

// Derived geometry with diameter 4.1: cross-section 13.20, chamber-zone volume 13.20 * 1.2 - 10 =
// 5.84, total volume 56.77 - 5.84 = 50.93, overflow volume 3.8 * 13.20 - 5.84 = 44.33.
void TVA::Reset() {
  const TProduct &p = FProduct;
  Chamber = TGrPar{};
  Vapour = TUtfPar{};
  FeedPump.Position = 0;
  WaterFeed.Position = 0;
  for (int i = 0; i < kValves; ++i)
    Valve[i].Reset(i == 8 ? 3.0 : 1.0);
  for (int j = 1; j <= 4; ++j)
    Instrument[j].Reset();
  Instrument[1].Signal2.Reset(-1000, 2500);
  Instrument[2].Signal1.Reset(-1000, 1000);

  Diameter = 4.1;
  CrossSection = Diameter * Diameter * kPi / 4;
  Height = 4.3;
  ChamberTop = 1.2;
  ChamberSteamVolume = 10.0;
  ChamberZoneVolume = CrossSection * ChamberTop - ChamberSteamVolume;
  TotalVolume = Height * CrossSection - ChamberZoneVolume;
  OverflowVolume = (Height - 0.5) * CrossSection - ChamberZoneVolume;
  LevelLow = 0.6;
  SensorLevel = ChamberTop + 0.2;
  ChamberMetalMass = 1400;
  HeatingSurface = 300;
  WettedSurface = 0;
  ChamberMetalTemp = p.AtmTemperature;
  // Heat is stored as temperature * mass * 444 so MetalStep recovers the temperature by dividing
  // back.
  ChamberMetalHeat = ChamberMetalTemp * ChamberMetalMass * 444;
  ChamberHeatFlow = 0;
  WettedWall = 0;
  DryWall = kPi * Diameter * Height + CrossSection;
  BodyMass = 30000;
  BodyTemp = p.AtmTemperature;
  BodyHeat = BodyTemp * BodyMass * 444;
  BodyHeatFlow = 0;

  Mass = Volume = Level = Temperature = BoilHeat = DS = Density = Purity = Viscosity = Heat =
      FeedHeat = 0;
  Boiling = false;
  CircStart = CircFast = CircSlow = CircStop = false;
  WaterMass = Evaporated = EvaporatedTotal = SugarMass = NonSugarMass = LiquorVolume = LiquorDS =
      LiquorDensity = LiquorPurity = LiquorViscosity = SugarMoleFraction = SupersatApparent =
          SaturationFactor = Supersat = BoilingTemp = Elevation = Solubility = 0;
  Zone.fill(false);
  NucleationLatch = false;
  PortionCount = 0;
  CrystalMass = CrystalGain = CrystalCount = NucleiTarget = CrystalContent = CrystallisationHeat =
      GrowthRate = 0;
  for (TKristalPortion &portion : Portion)
    portion.Reset();

  Vapour.Volume = TotalVolume;
  Vapour.Temperature = p.AtmTemperature;
  Vapour.Pressure = p.AtmPressure;
  // The vapour space starts full of air at atmospheric pressure and temperature. Its Heat uses the
  // same 2000 factor that VapourStep divides by.
  Vapour.Air = TPar::Mass(Vapour.Volume, Vapour.Temperature, Vapour.Pressure);
  Vapour.Heat = Vapour.Air * Vapour.Temperature * 2000;
  Vapour.SaturationTemp = TPar::SaturationTemperature(Vapour.Pressure);
  Vapour.LineKv = 20000;

  // The chamber starts at the vapour-space pressure, at saturation temperature, holding the steam
  // mass the ideal-gas formula gives for that state.
  Chamber.Volume = ChamberSteamVolume;
  Chamber.SupplyPressure = p.SteamPressure;
  Chamber.Pressure = Vapour.Pressure;
  Chamber.Temperature = TPar::SaturationTemperature(Chamber.Pressure);
  Chamber.Steam = TPar::Mass(Chamber.Volume, Chamber.Temperature, Chamber.Pressure);
  Chamber.Heat = 2000 * Chamber.Steam * Chamber.Temperature;
  Chamber.LineKv = 10000;
  FeedHeat = 0;
}

bool TVA::FeedOpen(int tank) const {
  // Products 1 to 3 come through the valves named for them; water through
  // the water valve of instrument 4.
  if (tank <= 3)
    return Valve[tank - 1].Open;
  return WaterFeed.Position > 0;
}

// Positions are read from the outputs left by the previous step's Instrument.Step, so a new output
// reaches the model one step later.
void TVA::Step() {
  Chamber.GatePosition = Instrument[1].Signal3.OutValue;
  Vapour.GatePosition = Instrument[2].Signal3.OutValue;
  FeedPump.Position = Instrument[3].Signal3.OutValue;
  WaterFeed.Position = Instrument[4].Signal3.OutValue;

  // Commands are one-shot flags cleared below, applied in order so later ones win. CircStart at
  // speed 5 with CircSlow gives 70, then 30. CircStop wins over all.
  if (CircStart && CircSpeed < 10)
    CircSpeed = 70;
  if (CircFast && CircSpeed > 10 && CircSpeed < 50)
    CircSpeed = 70;
  if (CircSlow && CircSpeed > 40)
    CircSpeed = 30;
  if (CircStop)
    CircSpeed = 0;
  CircStart = CircFast = CircSlow = CircStop = false;
  // Uses the viscosity of the previous step, since MassecuiteStep runs later.
  CircPower = CircSpeed / 5 + 2 + Viscosity * Viscosity;

  const double dt = Dt();
  for (TKlapan &v : Valve)
    v.Step(dt);

  using TSubStep = void (TVA::*)();
  // Order matters. MetalStep reads this step's chamber condensation. MassecuiteStep reads
  // MetalStep's heat flows. Both read the vapour deltas of the previous step, because VapourStep
  // clears and recomputes them afterwards. VapourStep takes this step's Evaporated and feed air.
  static constexpr TSubStep kSubSteps[] = {&TVA::HeatingChamberStep, &TVA::MetalStep,
                                           &TVA::MassecuiteStep,     &TVA::CrystalStep,
                                           &TVA::VapourStep,         &TVA::DischargeStep};
  for (TSubStep sub : kSubSteps) {
    // A failing sub-step leaves its state partly updated, and the later sub-steps still run.
    try {
      (this->*sub)();
    } catch (const std::exception &e) {
      FProduct.SubStepFaults[PanNumber].Record(e.what());
    }
  }
  StepSignals();
  for (int j = 1; j <= 4; ++j)
    Instrument[j].Step(dt);
}

// Readings are scaled by 10 or 1000 for the instruments.
void TVA::StepSignals() {
  const double atm = FProduct.AtmPressure;
  Instrument[1].Signal1.Value = 10 * Chamber.Pressure;
  // Below the sensor level the temperature channel reads the vapour space.
  Instrument[1].Signal2.Value =
      double(Round(10 * (Level < SensorLevel ? Vapour.Temperature : Temperature)));
  Instrument[2].Signal1.Value = 10 * (Vapour.Pressure - atm);
  // Example level 2.0, density 1400: 2800 / (4.3 * 1500) * 1000 = 434.1, rounded to 434.
  Instrument[2].Signal2.Value = double(Round(1000 * Level * Density / (Height * 1500)));
  // Below LevelLow the dry-substance reading is pinned at 1000.
  Instrument[3].Signal1.Value = Level < LevelLow ? 1000 : 1000 * DS;
  Instrument[4].Signal1.Value = 10 * CircPower;
  Instrument[4].Signal2.Value = 10 * CircSpeed;
}

// Three exchanges indexed 1..3: condensation on the metal, supply through the gate, and the vent
// to VAC. Their deltas are summed into the chamber state at the end.
void TVA::HeatingChamberStep() {
  using namespace model;
  TGrPar &g = Chamber;
  const TProduct &p = FProduct;
  TVAC &vac = FProduct.VAC;
  const double dt = Dt();
  for (int i = 1; i <= 3; ++i)
    g.SteamDelta[i] = g.AirDelta[i] = g.HeatDelta[i] = 0;
  g.CondensateFlow = g.GateFlow = g.VentFlow = 0;

  // Condensation only while the steam is hotter than the metal. q is negative and shrinks with the
  // air share, so SteamDelta[1] is a loss.
  if (g.Temperature > ChamberMetalTemp) {
    const double dT = g.Temperature - ChamberMetalTemp;
    const double q =
        -23460 * dt * HeatingSurface * Pow(dT, 0.75) * Div(g.Steam, g.Steam + g.Air);
    g.SteamDelta[1] = Div(q, TPar::LatentHeat() + dT * 4200);
    g.CondensateFlow = Div(g.SteamDelta[1], dt);
    g.HeatDelta[1] = 2000 * g.SteamDelta[1] * g.Temperature;
  }

  const double x = g.GatePosition;
  // Below 20 the gate is linear up to 165. At x = 20 the polynomial gives 1316.3 - 1151.2 = 165.1,
  // so the two pieces meet.
  g.GateKv = x >= 20 ? 1316.3 + ((5.888 + (0.000595 * x - 0.0935) * x) * x - 142.68) * x
                     : x / 20 * 165;
  // Gate and line in series: G 165, L 10000 give 165 * 10000 / 10165 = 162.3.
  g.Kv = Div(g.GateKv * g.LineKv, g.GateKv + g.LineKv);

  g.GateFlow = TPar::ValveFlow(g.Kv, g.Pressure, g.SupplyPressure);
  // Limits the inflow so one step cannot fill past the mass the chamber holds at supply pressure.
  // When it already holds more, room is negative and the flow becomes room / dt.
  const double room = TPar::Mass(g.Volume, g.Temperature, g.SupplyPressure) - (g.Steam + g.Air);
  if (g.GateFlow * dt > room)
    g.GateFlow = Div(room, dt);
  g.SteamDelta[2] = (1 - p.AirFraction) * dt * g.GateFlow;
  g.AirDelta[2] = dt * g.GateFlow * p.AirFraction;
  g.HeatDelta[2] = (g.AirDelta[2] + g.SteamDelta[2]) * 2000 * p.SteamTemperature;

  g.VentKv = 5.0;
  // Negative VentFlow means the chamber loses its own mix to VAC. Positive means it takes in the
  // mix of VAC slot 0.
  g.VentFlow = -TPar::ValveFlow(g.VentKv, vac.Pressure, g.Pressure);
  if (g.VentFlow >= 0) {
    const double s = vac.SteamMass[0], a = vac.AirMass[0];
    g.SteamDelta[3] = dt * g.VentFlow * Div(s, s + a);
    g.AirDelta[3] = dt * g.VentFlow * Div(a, s + a);
    g.HeatDelta[3] = (g.AirDelta[3] + g.SteamDelta[3]) * 2000 * vac.Temperature;
  } else {
    g.SteamDelta[3] = dt * g.VentFlow * Div(g.Steam, g.Steam + g.Air);
    g.AirDelta[3] = dt * g.VentFlow * Div(g.Air, g.Steam + g.Air);
    g.HeatDelta[3] = (g.AirDelta[3] + g.SteamDelta[3]) * 2000 * g.Temperature;
  }
  // Publishes what VAC receives, with the opposite sign, in slot PanNumber; VapourStep uses slot
  // PanNumber + 2.
  vac.AirMass[PanNumber] = -g.AirDelta[3];
  vac.SteamMass[PanNumber] = -g.SteamDelta[3];
  vac.Heat[PanNumber] = -g.HeatDelta[3];

  for (int i = 1; i <= 3; ++i) {
    g.Steam += g.SteamDelta[i];
    g.Air += g.AirDelta[i];
    g.Heat += g.HeatDelta[i];
    g.SteamTotal[i] += g.SteamDelta[i];
    g.AirTotal[i] += g.AirDelta[i];
  }
  g.Temperature = Div(Div(g.Heat, g.Steam + g.Air), 2000);
  g.Pressure = TPar::Pressure(g.Volume, g.Temperature, g.Steam + g.Air);
  // Temperature is capped at saturation for the new pressure, and Heat is recomputed to agree with
  // the cap.
  if (const double sat = TPar::SaturationTemperature(g.Pressure); sat < g.Temperature) {
    g.Temperature = sat;
    g.Heat = (g.Steam + g.Air) * g.Temperature * 2000;
  }
}

void TVA::MetalStep() {
  using namespace model;
  const double dt = Dt();
  // The wetted share of the heating surface grows linearly with volume up to the chamber-zone
  // volume.
  if (Volume <= 0.01)
    WettedSurface = 0;
  else if (Volume >= ChamberZoneVolume)
    WettedSurface = HeatingSurface;
  else
    WettedSurface = Div(Volume, ChamberZoneVolume) * HeatingSurface;
  ChamberHeatFlow = (ChamberMetalTemp - Temperature) * Div(10000, 0.2 + Viscosity) * dt *
                    WettedSurface;
  // SteamDelta[1] is at most 0, so subtracting it adds the condensation heat. ChamberHeatFlow is
  // positive when the metal is hotter, and MassecuiteStep adds it to the massecuite. The vapour
  // terms come from the previous step.
  ChamberMetalHeat = ChamberMetalHeat - Chamber.SteamDelta[1] * 2260000 - ChamberHeatFlow -
                     Vapour.SteamDelta[6] * TPar::LatentHeat() - Vapour.HeatDelta[7];
  ChamberMetalTemp = Div(ChamberMetalHeat / 444, ChamberMetalMass);
  WettedWall = Volume <= 0.001 ? 0 : kPi * Diameter * Level;
  DryWall = kPi * Diameter * Height - WettedWall;
  BodyHeatFlow = (Temperature - BodyTemp) * Div(100000 * WettedWall, 0.2 + Viscosity) * dt;
  const double atm = FProduct.AtmTemperature;
  // Loss to the atmosphere grows with the square of the body's excess over atmospheric
  // temperature.
  BodyHeat = BodyHeat + BodyHeatFlow - 1e-7 * dt * BodyHeat * (BodyTemp - atm) * (BodyTemp - atm);
  BodyHeat -= Vapour.SteamDelta[5] * TPar::LatentHeat();
  BodyHeat -= Vapour.HeatDelta[9];
  BodyTemp = Div(BodyHeat / 444, BodyMass);
}

void TVA::MassecuiteStep() {
  using namespace model;
  TProduct &p = FProduct;
  const double dt = Dt();
  FeedHeat = 0;
  for (int k = 1; k <= 4; ++k) {
    TPr &tank = p.Pr[k];
    // Pressure difference between atmosphere and the pan bottom (hydrostatic plus vapour), passed
    // to each tank's withdrawal.
    const double dp = p.AtmPressure - (Level * Density / 100 + Vapour.Pressure);
    tank.Withdraw(dt, PanNumber, FeedOpen(k), dp);
    const double m = tank.Drawn[PanNumber];
    WaterMass += (1 - tank.DS) * m;
    SugarMass += m * tank.DS * tank.Purity;
    NonSugarMass += m * tank.DS * (1 - tank.Purity);
    FeedHeat += tank.HeatDrawn[PanNumber];
  }
  // Heat is clamped at zero, so a large loss cannot make it negative.
  Heat = std::max(0.0, Heat + FeedHeat + CrystallisationHeat + ChamberHeatFlow - BodyHeatFlow -
                           Vapour.HeatDelta[8]);
  // No elevation up to liquor DS 0.4. At 0.5 the quartic gives 0.889, times 1.89 at a vapour
  // temperature of 66.5.
  if (LiquorDS <= 0.4) {
    Elevation = 0;
  } else {
    const double x = LiquorDS;
    Elevation = (Vapour.Temperature / 74.5 + 1) *
                (46.03 + 343.92 * x * x * x * x - 815.55 * x * x * x + 743.95 * x * x - 301.36 * x);
  }
  BoilingTemp = TPar::SaturationTemperature(Vapour.Pressure) + Elevation;
  BoilHeat = ((SugarMass + NonSugarMass + CrystalMass) * 1200 + WaterMass * 4200) * BoilingTemp;
  // Heat above the boiling content evaporates water at LatentHeat per unit, no more than the water
  // present. A pan holding 1 or less does not boil.
  if (Heat <= BoilHeat || Mass <= 1.0)
    Evaporated = 0;
  else
    Evaporated = std::min(WaterMass, (Heat - BoilHeat) * dt / TPar::LatentHeat());
  EvaporatedTotal += Evaporated;
  Boiling = Evaporated > 0;
  Heat -= (2000 * Temperature + TPar::LatentHeat()) * Evaporated;
  WaterMass -= Evaporated;
  WaterMass -= Vapour.SteamDelta[5];
  WaterMass -= Vapour.SteamDelta[6];
  WaterMass = std::max(0.0, WaterMass);
  Heat += (-Vapour.SteamDelta[5] - Vapour.SteamDelta[6]) * 4200 * Temperature;
  Mass = WaterMass + SugarMass + NonSugarMass + CrystalMass;
  // Crystals count as sugar; with no solids the last purity is kept.
  if (const double s = SugarMass + CrystalMass + NonSugarMass; s > 0)
    Purity = Div(SugarMass + CrystalMass, s);
  DS = Mass <= 0 ? 0 : Div(Mass - WaterMass, Mass);
  LiquorPurity =
      SugarMass + NonSugarMass <= 0 ? 0 : Div(SugarMass, SugarMass + NonSugarMass);
  LiquorDS = Mass - CrystalMass <= 0 ? 0 : Div(SugarMass + NonSugarMass, Mass - CrystalMass);
  // An empty pan takes the vapour temperature.
  if (Mass <= 0)
    Temperature = Vapour.Temperature;
  else
    Temperature = Div(Heat, (SugarMass + NonSugarMass + CrystalMass) * 1200 + WaterMass * 4200);
  const double t = Temperature;
  // Example t = 70: 1.818 + 0.020765 * 70 = 3.27.
  Solubility = 1.818 + (0.0082 + (8.717e-05 + 1.319e-06 * t) * t) * t;
  if (WaterMass <= 0.001) {
    SupersatApparent = 0;
    SaturationFactor = 0;
  } else {
    // Sugar over water relative to solubility, corrected by the non-sugar to water ratio r; r = 0
    // gives a factor of 0.998.
    SupersatApparent = Div(Div(SugarMass, WaterMass), Solubility);
    const double r = Div(NonSugarMass, WaterMass);
    SaturationFactor = 0.998 + 0.139 * r * r - 0.135 * r;
  }
  Supersat = SupersatApparent * SaturationFactor;
  LiquorDensity = SolutionDensity(std::clamp(t, 30.0, 110.0), LiquorDS);
  LiquorVolume = Div(Mass - CrystalMass, LiquorDensity);
  // Crystals occupy 1 per 1591.5 of mass, added to the liquor volume.
  Volume = CrystalMass / 1000 / 1.5915 + LiquorVolume;
  Density = Volume <= 0.001 ? LiquorDensity : Div(Mass, Volume);
  // Level is linear up to ChamberTop within the chamber zone, then over the remaining height: the
  // zone volume 5.84 gives 1.2 and the total 50.93 gives 4.3.
  if (Volume < ChamberZoneVolume)
    Level = Div(Volume, ChamberZoneVolume) * ChamberTop;
  else
    Level = (Height - ChamberTop) * Div(Volume - ChamberZoneVolume, TotalVolume - ChamberZoneVolume) +
            ChamberTop;
  // Kept from the last step when there is no water. DS 0.5 gives 9 / 180 = 0.05.
  if (WaterMass > 0)
    SugarMoleFraction = Div(18 * LiquorDS, 342 - 324 * LiquorDS);
  const double tk = 273.15 + t;
  const double l = -0.1 + Div(SugarMoleFraction / 19.147, tk) * (176326 - Div(1.4303e8 * t, tk * tk));
  // 2.303 * l turns a base-10 exponent into e. Purity lowers the liquor viscosity; crystal content
  // c raises it by the polynomial factor, which is 1 at c = 0.
  LiquorViscosity = 0.001 * Exp(2.303 * l) * (1 - 0.4 * LiquorPurity);
  const double c = CrystalContent;
  Viscosity = ((4.1 + (34 * c - 5.1) * c) * c + 1) * LiquorViscosity;
}

void TVA::CrystalStep() {
  using namespace model;
  const double dt = Dt();
  const double a = Supersat;
  // For any finite supersaturation exactly one zone is set.
  Zone[0] = a < 0.98;
  Zone[1] = a >= 0.98 && a < 1.02;
  Zone[2] = a >= 1.02 && a < 1.06;
  Zone[3] = a >= 1.06 && a < 1.22;
  Zone[4] = a >= 1.22 && a < 1.3;
  Zone[5] = a >= 1.3;
  CrystalCount = 0;
  for (int i = 1; i <= PortionCount; ++i)
    CrystalCount += Portion[i].Count;
  // Hysteresis: nucleation fires once above 1.3 and is re-armed only below 1.27. The new portion
  // brings the count up to the target, each seed of mass 1.2e-17 taken from dissolved sugar.
  if (a > 1.3 && !NucleationLatch) {
    NucleiTarget = Volume * 1.5 * 10000000 * 3000;
    // With every portion taken a nucleation has nowhere to go: it is skipped.
    if (CrystalCount < 0.9 * NucleiTarget && PortionCount < kPortions) {
      NucleationLatch = true;
      ++PortionCount;
      TKristalPortion &born = Portion[PortionCount];
      born.Reset();
      born.Count = NucleiTarget - CrystalCount;
      born.CrystalMass = 1.2e-17;
      SugarMass -= 1.2e-17 * born.Count;
    }
  } else if (a < 1.27) {
    NucleationLatch = false;
  }
  // Growth follows the excess over saturation, absolute temperature and liquor viscosity.
  // Dissolution is floored at -250000.
  GrowthRate = std::max(-250000.0, (a - 1) * 12.88 * Div(273.15 + Temperature, LiquorViscosity));
  double gain = 0;
  for (int i = 1; i <= PortionCount; ++i) {
    TKristalPortion &portion = Portion[i];
    // Surface grows with mass to the power 0.67. The gain per crystal is multiplied by the
    // portion's count for the total, and a negative gain dissolves crystals.
    portion.Surface = 0.0412 * Pow(portion.CrystalMass, 0.67);
    portion.Size = Sqrt(portion.Surface / 5);
    portion.Gain = GrowthRate / 1000000 / 60 * dt * portion.Surface;
    portion.CrystalMass += portion.Gain;
    gain += portion.Gain * portion.Count;
  }
  CrystalGain = gain;
  CrystalMass += CrystalGain;
  SugarMass -= CrystalGain;
  CrystallisationHeat = CrystalGain * 70000;
  // Only the newest portion is checked. Once it shrinks below 1.5e-18 it dissolves back into sugar
  // and its slot is freed, at most one portion per step.
  if (PortionCount > 0 && Portion[PortionCount].CrystalMass < 1.5e-18) {
    TKristalPortion &newest = Portion[PortionCount];
    SugarMass += newest.CrystalMass * newest.Count;
    CrystalMass -= newest.CrystalMass * newest.Count;
    newest.Reset();
    --PortionCount;
  }
  if (Mass > 0)
    CrystalContent = Div(CrystalMass, Mass);
}

// Eleven channels: 1 the VAC line, 2 and 3 air in from or mix out to the atmosphere, 4 steaming
// valves, 5 and 6 condensation on the dry body wall and dry chamber metal, 7 to 9 heat from that
// metal, the massecuite surface and the body wall, 10 feed air, 11 evaporation.
void TVA::VapourStep() {
  using namespace model;
  TUtfPar &u = Vapour;
  TProduct &p = FProduct;
  TVAC &vac = p.VAC;
  const double dt = Dt();
  for (int i = 1; i <= 11; ++i)
    u.AirDelta[i] = u.SteamDelta[i] = u.HeatDelta[i] = u.Flow[i] = 0;

  const double x = u.GatePosition;
  // At x = 20 the exponent is 6.26 and exp gives about 522, meeting the linear piece 20 / 20 *
  // 522.
  const double e = ((6.614e-06 * x - 0.001241) * x + 0.1201) * x + 4.3;
  if (x >= 20 && e > 700) {
    // The curve leaves the numbers far before the gate is fully open; the
    // series Kv has reached the line's long before.
    u.GateKv = std::numeric_limits<double>::max();
    u.Kv = u.LineKv;
  } else {
    u.GateKv = x >= 20 ? Exp(e) : x / 20 * 522;
    const double product = u.GateKv * u.LineKv;
    // If the product overflows, the equal form L / (1 + L / G) keeps the series value finite.
    u.Kv = std::isfinite(product) ? Div(product, u.GateKv + u.LineKv)
                                  : u.LineKv / (1 + u.LineKv / u.GateKv);
  }
  // Valve 11 adds a fixed 50 in parallel.
  if (Valve[11].Open)
    u.Kv += 50;

  u.Flow[1] = -TPar::ValveFlow(u.Kv, vac.Pressure, u.Pressure);
  if (u.Flow[1] >= 0) {
    const double s = vac.SteamMass[0], a = vac.AirMass[0];
    u.SteamDelta[1] = dt * u.Flow[1] * Div(s, s + a);
    u.AirDelta[1] = dt * u.Flow[1] * Div(a, s + a);
    u.HeatDelta[1] = (u.AirDelta[1] + u.SteamDelta[1]) * 2000 * vac.Temperature;
  } else {
    u.SteamDelta[1] = dt * u.Flow[1] * Div(u.Steam, u.Steam + u.Air);
    u.AirDelta[1] = dt * u.Flow[1] * Div(u.Air, u.Steam + u.Air);
    u.HeatDelta[1] = (u.AirDelta[1] + u.SteamDelta[1]) * 2000 * u.Temperature;
  }
  vac.AirMass[PanNumber + 2] = -u.AirDelta[1];
  vac.SteamMass[PanNumber + 2] = -u.SteamDelta[1];
  vac.Heat[PanNumber + 2] = -u.HeatDelta[1];

  u.AtmKv = 1.0;
  // Base leak 1, plus 15, 40 and 10000 for valves 9, 10 and 8.
  if (Valve[9].Open)
    u.AtmKv += 15;
  if (Valve[10].Open)
    u.AtmKv += 40;
  if (Valve[8].Open)
    u.AtmKv += 10000;
  u.Flow[2] = TPar::ValveFlow(u.AtmKv, u.Pressure, p.AtmPressure);
  // Outflow carries the vapour mix in channel 3. Inflow is pure air at atmospheric temperature in
  // channel 2.
  if (u.Flow[2] <= 0) {
    u.AirDelta[3] = u.Flow[2] * dt * Div(u.Air, u.Air + u.Steam);
    u.SteamDelta[3] = u.Flow[2] * dt * Div(u.Steam, u.Air + u.Steam);
    u.HeatDelta[3] = (u.AirDelta[3] + u.SteamDelta[3]) * u.Temperature * 2000;
  } else {
    u.AirDelta[2] = u.Flow[2] * dt;
    u.HeatDelta[2] = 2000 * u.AirDelta[2] * p.AtmTemperature;
  }

  // Each of valves 3 to 7 that is open adds 25 of Kv toward live steam.
  int steaming = 0;
  for (int i = 3; i <= 7; ++i)
    steaming += Valve[i].Open ? 1 : 0;
  u.SteamingKv = 25.0 * steaming;
  if (u.SteamingKv > 0) {
    u.Flow[4] = TPar::ValveFlow(u.SteamingKv, u.Pressure, p.LiveSteamPressure);
    u.SteamDelta[4] = u.Flow[4] * dt;
    u.HeatDelta[4] = 2000 * u.SteamDelta[4] * p.LiveSteamTemperature;
  }

  // Negative deltas grow with the temperature gap, steam mass, pressure and wall area;
  // MassecuiteStep of the next step returns them as water.
  if (BodyTemp < u.SaturationTemp) {
    u.SteamDelta[5] =
        (u.SaturationTemp - BodyTemp) * (-1e-7) * dt * u.Steam * u.Pressure * DryWall;
    u.HeatDelta[5] = 2000 * u.SteamDelta[5];
  }
  if (WettedSurface < HeatingSurface && ChamberMetalTemp < u.SaturationTemp) {
    u.SteamDelta[6] = (HeatingSurface - WettedSurface) * (u.SaturationTemp - ChamberMetalTemp) *
                      (-1e-7) * dt * u.Steam * u.Pressure;
    u.HeatDelta[6] = 2000 * u.SteamDelta[6];
  }
  if (WettedSurface < HeatingSurface)
    u.HeatDelta[7] =
        (HeatingSurface - WettedSurface) * (ChamberMetalTemp - u.Temperature) * 0.1 * dt * u.Pressure;
  // A film of condensate in an empty pan has no heat to give: with grams of
  // mass the surface exchange would drive its temperature past any bound.
  if (Level > 0 && Mass > 1.0)
    u.HeatDelta[8] = (Temperature - u.Temperature) * dt * 0.5 * u.Pressure * CrossSection;
  u.HeatDelta[9] = (BodyTemp - u.Temperature) * dt * 0.5 * u.Pressure * DryWall;
  for (int k = 1; k <= 4; ++k) {
    // Air drawn with the feed by this step's withdrawals; channel 10 was zeroed above, so it sums
    // the four tanks.
    const double air = p.Pr[k].DrawnAir[PanNumber];
    u.AirDelta[10] += air;
    u.HeatDelta[10] += 2000 * air * p.Pr[k].Temperature;
  }
  u.SteamDelta[11] = Evaporated;
  u.HeatDelta[11] = 2000 * Evaporated * u.SaturationTemp;

  for (int i = 1; i <= 11; ++i) {
    u.Air += u.AirDelta[i];
    u.Steam += u.SteamDelta[i];
    u.Heat += u.HeatDelta[i];
    u.AirTotal[i] += u.AirDelta[i];
    u.SteamTotal[i] += u.SteamDelta[i];
  }
  u.Temperature = Div(Div(u.Heat, u.Steam + u.Air), 2000);
  // The vapour space is what the massecuite leaves, so a rising level compresses the vapour.
  u.Volume = TotalVolume - Volume;
  u.Pressure = TPar::Pressure(u.Volume, u.Temperature, u.Air + u.Steam);
  u.SaturationTemp = TPar::SaturationTemperature(u.Pressure);
}

// Scales every mass and crystal count by f, keeping mass per crystal. Heat loses the sensible heat
// of the removed amount out at the current temperature. Mass, DS and Volume are not recomputed
// until the next MassecuiteStep.
void TVA::ScaleContents(double f, double out) {
  WaterMass *= f;
  SugarMass *= f;
  NonSugarMass *= f;
  CrystalMass *= f;
  for (int i = 1; i <= PortionCount; ++i)
    Portion[i].Count *= f;
  Heat -= ((1 - DS) * 4200 + DS * 1200) * Temperature * out;
}

void TVA::DischargeStep() {
  using namespace model;
  const double dt = Dt();
  if (Valve[8].Open && Mass > 0) {
    // Example mass 50000, dt 0.2: out = 500.4, so f = 0.98999. An amount larger than the mass
    // empties the pan instead.
    double out = (0.05 * Mass + 2) * dt;
    if (out <= Mass) {
      ScaleContents(1 - Div(out, Mass), out);
    } else {
      out = Mass;
      WaterMass = SugarMass = NonSugarMass = CrystalMass = Mass = Heat = 0;
    }
    // The discharged volume is credited to this pan's receiver.
    FProduct.Prm[PanNumber].Volume += Div(out, Density);
  }
  // Volume is the one computed before this step's discharge. The excess above the overflow volume
  // is removed as mass and is not credited to a receiver.
  if (Volume > OverflowVolume) {
    const double over = (Volume - OverflowVolume) * Density;
    ScaleContents(1 - Div(over, Mass), over);
  }
}
