/*
 * Steps the plant around the two pans: four feed tanks fill at a load-scaled rate and drain
 * through outlets on request, four mixers empty at a fixed rate and level out in pairs, and a
 * vacuum vessel takes a leak, a pump and a condenser. TProduct resets these from a fixed table and
 * binds the plant tags. On each tick it counts down the PLC heartbeats and, when running, steps
 * pans, tanks, mixers and vacuum in that order, each guarded alone so a model fault is logged
 * while the others advance. FillCollectorImage and WriteTags publish the results.
 */
#include "sim/ModelProduct.h"

#include "tags/HWTags.h"

#include <algorithm>
#include <cmath>

namespace {

// One feed tank's start values: feed dry fraction and purity, coefficients for outlets 1..4, feed
// temperature, capacity, height, and an hourly inflow that Reset turns into a per-second rate.
struct TTankInit {
  double FeedDS, Purity, Outlet[4], FeedTemperature, MaxVolume, Height, InflowM3h;
};

// Tanks 1..4 in order; the fourth has dry fraction 0 and purity 1 and is the tank whose DS and
// purity tags BindTags leaves null.
const TTankInit kTanks[4] = {
    {0.6, 0.93, {10.0, 10.5, 11.0, 11.5}, 85.0, 140.0, 3.0, 70.8},
    {0.8, 0.9, {5.0, 5.3, 6.2, 6.5}, 85.0, 20.0, 3.0, 6.69},
    {0.8, 0.85, {3.0, 3.2, 3.4, 3.7}, 85.0, 20.0, 3.0, 19.44},
    {0, 1.0, {8.0, 8.3, 8.5, 8.8}, 85.0, 20.0, 3.0, 30},
};

// A stored record of the model carries no items: one in a file is damage.
TCollectionItem *RefuseItem() {
  throw EReadError("TProduct: a model record holds no items");
}

} // namespace

// ------------------------------------------------------------------ TPr
void TPr::Step(double dt, double atmTemperature) {
  using namespace model;
  // The inflow is cut so the volume stops at MaxVolume; a volume already above it makes d negative
  // and brings it back to the limit.
  double d = Inflow * dt;
  if (Volume + d > MaxVolume)
    d = MaxVolume - Volume;
  Volume += d;
  // Feed heat enters at FeedTemperature before the loss, which takes 1e-6 of Heat per second per
  // degree above ambient: 85 against 40 over 1 s keeps 1 - 4.5e-5 of it.
  Heat += HeatCapacity() * d * Density * FeedTemperature;
  Mass = Volume * Density;
  Level = Div(Volume * Height, MaxVolume);
  Heat = (1 - 1e-6 * dt * (Temperature - atmTemperature)) * Heat;
  // Div goes through Checked, so with Mass 0 the temperature is not finite and the tank's step
  // ends in a model fault that TProduct::Step records.
  Temperature = Div(Div(Heat, Mass), HeatCapacity());
}

void TPr::Withdraw(double dt, int n, bool open, double pressureDifference) {
  // The outlet's outputs are cleared first so a closed outlet or a head of zero reports no draw
  // for this step.
  DrawnAir[n] = Drawn[n] = HeatDrawn[n] = 0;
  if (!open)
    return;
  // Head is level times density over 100 plus the pressure difference, and !(h > 0) also stops a
  // NaN head; level 0.6, density 1300 and no difference give 7.8, so coefficient 10 over 0.1 s
  // draws about 2.79.
  const double h = Level * Density / 100 + pressureDifference;
  if (!(h > 0))
    return;
  const double m = OutletCoeff[n] * dt * model::Sqrt(h);
  Drawn[n] = m;
  if (m <= Mass) {
    Mass -= m;
    Volume -= model::Div(m, Density);
    HeatDrawn[n] = m * Temperature * HeatCapacity();
    Heat -= HeatDrawn[n];
    DrawnAir[n] = 1e-5 * m;
  } else {
    // When the draw exceeds the stock the tank is emptied: the whole mass leaves, heat becomes 0,
    // and drawn air uses 0.1 of the full-draw term instead of 1e-5 of the mass.
    Drawn[n] = Mass;
    DrawnAir[n] = 0.1 * OutletCoeff[n] * dt * model::Sqrt(h);
    Volume = Mass = 0;
    HeatDrawn[n] = Drawn[n] * Temperature * HeatCapacity();
    Heat = 0;
  }
}

// ------------------------------------------------------------------ TPrm
void TPrm::Step(double dt) {
  // The volume is capped first, then the outflow is taken and floored at 0, so an empty mixer
  // stays empty.
  if (Volume > MaxVolume)
    Volume = MaxVolume;
  Volume = std::max(0.0, Volume - Outflow * dt);
  Level = model::Div(Volume, MaxVolume) * Height;
}

// ------------------------------------------------------------------ TVAC
void TVAC::Reset() {
  // Slot 0 of each array holds the vessel's contents; Step adds slots 1..10 into it.
  AirMass.fill(0);
  SteamMass.fill(0);
  Heat.fill(0);
  Volume = 50.0;
  PumpCapacity = 50.0;
  CondenserCoeff = 100000.0;
  LeakKv = 5.0;
  Pressure = 15.0;
  Temperature = TPar::SaturationTemperature(15.0);
  // The starting gas at pressure 15 and its saturation temperature is split 75/25 between steam
  // and air, with heat at a capacity of 2000.
  const double m = TPar::Mass(Volume, Temperature, Pressure);
  SteamMass[0] = 0.75 * m;
  AirMass[0] = 0.25 * m;
  Heat[0] = 2000 * m * Temperature;
}

void TVAC::Step(double dt, double atmTemperature, double atmPressure) {
  using namespace model;
  // ValveFlow is positive into the vessel; an outflow carries the present mix in its steam and air
  // shares, while an inflow is air only at the atmospheric temperature.
  const double f = TPar::ValveFlow(LeakKv, Pressure, atmPressure);
  const double air = AirMass[0], steam = SteamMass[0];
  if (f <= 0) {
    AirMass[9] = dt * f * Div(air, air + steam);
    SteamMass[9] = dt * f * Div(steam, air + steam);
    Heat[9] = (SteamMass[9] + AirMass[9]) * 2000 * Temperature;
  } else {
    AirMass[9] = dt * f;
    SteamMass[9] = 0;
    Heat[9] = 2000 * AirMass[9] * atmTemperature;
  }
  // The pump removes the gas mass of PumpCapacity times dt of volume at the present state; the
  // condenser removes steam in proportion to pressure and steam share.
  AirMass[10] = -TPar::Mass(PumpCapacity * dt, Temperature, Pressure);
  SteamMass[10] = dt * (-CondenserCoeff) * Pressure * Div(steam, steam + air);
  Heat[10] = (SteamMass[10] + AirMass[10]) * 2000 * Temperature;
  // Every slot 1..10 is added into slot 0 on each step, including the slots this method does not
  // set.
  for (int i = 1; i <= 10; ++i) {
    AirMass[0] += AirMass[i];
    SteamMass[0] += SteamMass[i];
    Heat[0] += Heat[i];
  }
  // The pressure stays where Reset put it: only the masses follow the flows.
  Temperature = Div(Div(Heat[0], AirMass[0] + SteamMass[0]), 2000);
}

// ------------------------------------------------------------------ TProduct
TProduct::TProduct()
    : TCollection(&TCollectionItem::staticMetaObject, &RefuseItem) {
  // Pans are numbered 1 and 2, matching ShortNames and their tag folders.
  VA[1] = std::make_unique<TVA>(*this, 1);
  VA[2] = std::make_unique<TVA>(*this, 2);
}

TProduct::~TProduct() = default;

void TProduct::Reset() {
  TimeScale = 1;
  AtmPressure = 101.3;
  AtmTemperature = 40.0;
  SteamPressure = 150.0;
  AirFraction = 0.001;
  LiveSteamPressure = 250.0;
  Load = 1000.0;
  SteamTemperature = TPar::SaturationTemperature(SteamPressure);
  LiveSteamTemperature = TPar::SaturationTemperature(LiveSteamPressure);
  for (int k = 1; k <= 4; ++k) {
    const TTankInit &init = kTanks[k - 1];
    TPr &t = Pr[k];
    // The tank is rebuilt from TPr{}, so its four tags are saved and put back to keep a reset from
    // unbinding them.
    TTag *tags[4] = {t.DSTag, t.PurityTag, t.TemperatureTag, t.LevelTag};
    t = TPr{};
    t.DSTag = tags[0];
    t.PurityTag = tags[1];
    t.TemperatureTag = tags[2];
    t.LevelTag = tags[3];
    t.FeedDS = init.FeedDS;
    t.Purity = init.Purity;
    for (int n = 1; n <= 4; ++n)
      t.OutletCoeff[n] = init.Outlet[n - 1];
    t.FeedTemperature = init.FeedTemperature;
    t.MaxVolume = init.MaxVolume;
    t.Height = init.Height;
    // At Load 1000 tank 1 gets 70.8/3600, about 0.0197 per second; Load 500 halves every inflow.
    t.Inflow = Load / 1000 * init.InflowM3h / 3600;
    // Each tank starts a fifth full, 28 of 140 in tank 1, at its feed temperature and dry
    // fraction.
    t.Volume = t.MaxVolume / 5;
    t.Temperature = t.FeedTemperature;
    t.DS = t.FeedDS;
    t.Density = SolutionDensity(t.Temperature, t.DS);
    t.Mass = t.Density * t.Volume;
    t.Heat = t.HeatCapacity() * t.Mass * t.Temperature;
    t.Level = t.Volume * t.Height / t.MaxVolume;
  }
  for (int i = 1; i <= 4; ++i) {
    TPrm &c = Prm[i];
    c.Height = 2.0;
    c.MaxVolume = 45.0;
    // Mixers start at 45, 22.5, 15 and 11.25 so each levelled pair has a difference, and at Load
    // 1000 each empties about 0.00556 per second.
    c.Volume = 45.0 / i;
    c.Outflow = Load / 1000 * 40 / 2 / 3600;
    c.Level = c.Volume / c.MaxVolume * c.Height;
  }
  VA[1]->Reset();
  VA[2]->Reset();
  VAC.Reset();
}

// Lookups land in locals first, so a missing folder or tag throws EModelBindError before any
// TProduct member changes; a pan bound earlier in the call keeps its new tags.
void TProduct::BindTags(THWItem *tagsRoot) {
  const char *beatFolders[3] = {"Сборники\\PLC", "ВА3.2\\PLC", "ВА3.1\\PLC"};
  std::array<std::array<TTag *, 3>, 3> beats{};
  for (int j = 0; j < 3; ++j) {
    THWItem *f = FindModelFolder(tagsRoot, beatFolders[j]);
    beats[j] = {FindModelTag(f, "Present"), FindModelTag(f, "KnowModel"), FindModelTag(f, "Run")};
  }
  THWItem *control = FindModelFolder(tagsRoot, "Управление");
  TTag *modelRun = FindModelTag(control, "ModelRun");
  TTag *stop = FindModelTag(control, "StopModel");
  TTag *init = FindModelTag(control, "ModelInit");
  TTag *check = FindModelTag(control, "ChekPLCs");
  TTag *scale = FindModelTag(control, "ModelTimeScale");
  std::array<std::array<TTag *, 4>, 5> tanks{};
  for (int k = 1; k <= 3; ++k) {
    THWItem *f = FindModelFolder(tagsRoot, "Продукты\\Продукт " + std::to_string(k));
    tanks[k] = {FindModelTag(f, "СВ"), FindModelTag(f, "Доброкачественность"),
                FindModelTag(f, "Температура"), FindModelTag(f, "Уровень")};
  }
  THWItem *water = FindModelFolder(tagsRoot, "Продукты\\Вода");
  // The water tank has no DS or purity tags, and WriteTags writes only its temperature and level.
  tanks[4] = {nullptr, nullptr, FindModelTag(water, "Температура"), FindModelTag(water, "Уровень")};
  std::array<TTag *, 5> mixers{};
  // Each mixer folder gives two levels: folder 2 feeds mixers 1 and 2, folder 3 mixers 3 and 4.
  for (int m = 0; m < 2; ++m) {
    THWItem *f = FindModelFolder(tagsRoot, "Приемная мешалка " + std::to_string(m + 2));
    mixers[2 * m + 1] = FindModelTag(f, "Уровень 1");
    mixers[2 * m + 2] = FindModelTag(f, "Уровень 2");
  }
  THWItem *steam = FindModelFolder(tagsRoot, "Греющий пар");
  TTag *steamP = FindModelTag(steam, "Давление в системе");
  TTag *steamT = FindModelTag(steam, "Температура");
  TTag *vacP = FindModelTag(FindModelFolder(tagsRoot, "Вакуумная система"), "Давление");
  THWItem *atm = FindModelFolder(tagsRoot, "Атмосфера");
  TTag *atmP = FindModelTag(atm, "Давление");
  TTag *atmT = FindModelTag(atm, "Температура");
  VA[1]->BindTags(tagsRoot);
  VA[2]->BindTags(tagsRoot);

  // Everything was found: the model takes the whole set at once.
  FBeatTags = beats;
  FModelRunTag = modelRun;
  StopModelTag = stop;
  ModelInitTag = init;
  ChekPLCsTag = check;
  ModelTimeScaleTag = scale;
  for (int k = 1; k <= 4; ++k) {
    Pr[k].DSTag = tanks[k][0];
    Pr[k].PurityTag = tanks[k][1];
    Pr[k].TemperatureTag = tanks[k][2];
    Pr[k].LevelTag = tanks[k][3];
  }
  for (int i = 1; i <= 4; ++i)
    Prm[i].LevelTag = mixers[i];
  FSteamPressureTag = steamP;
  FSteamTemperatureTag = steamT;
  FVacPressureTag = vacP;
  FAtmPressureTag = atmP;
  FAtmTemperatureTag = atmT;
  // The time-scale tag starts at 1, the value Reset gives TimeScale.
  ModelWrite(ModelTimeScaleTag, 1);
}

void TProduct::AddTime(double dt) {
  // Adds dt to the atomic time with a compare-exchange loop; on failure t is reloaded with the
  // current value and the sum retried.
  double t = FTime.load();
  while (!FTime.compare_exchange_weak(t, t + dt)) {
  }
}

void TProduct::Tick(int32_t tickPeriod) {
  // Each heartbeat count drops by one per tick and stays at 0, and its flag is true only while the
  // count is nonzero.
  for (TPLCBeat &b : PLC) {
    for (auto [count, ok] : {std::pair{&b.PresentCount, &b.PresentOk},
                             std::pair{&b.KnowModelCount, &b.KnowModelOk},
                             std::pair{&b.RunCount, &b.RunOk}}) {
      if (*count > 0)
        --*count;
      *ok = *count != 0;
    }
  }
  bool run = true;
  // With CheckPLCs set every PLC must show RunOk; StopModel halts the model either way.
  if (CheckPLCs)
    for (const TPLCBeat &b : PLC)
      if (!b.RunOk)
        run = false;
  run = run && !StopModel;
  FModelRun.store(run);
  if (run) {
    // The step length is the tick period times 1e-6 times TimeScale: 100000 with TimeScale 2 gives
    // 0.2.
    ModelDt = tickPeriod * 1e-6 * TimeScale;
    AddTime(ModelDt);
    try {
      Step();
    } catch (const std::exception &e) {
      // A fault escaping Step is logged and the tick still ends normally.
      StepFaults.Record(e.what());
    }
  }
}

void TProduct::Step() {
  // Each pan, tank and mixer is guarded alone, so a fault in pan 1 still lets pan 2 and the plant
  // step.
  for (int n = 1; n <= 2; ++n) {
    try {
      VA[n]->Step();
    } catch (const std::exception &e) {
      PanFaults[n].Record(e.what());
    }
  }
  for (int k = 1; k <= 4; ++k) {
    try {
      Pr[k].Step(ModelDt, AtmTemperature);
    } catch (const std::exception &e) {
      PlantFaults.Record(e.what());
    }
  }
  for (int i = 1; i <= 4; ++i) {
    try {
      Prm[i].Step(ModelDt);
    } catch (const std::exception &e) {
      PlantFaults.Record(e.what());
    }
  }
  // Pairs 1-2 and 3-4 move a twentieth of their volume difference per second: 45 and 22.5 over 0.1
  // s shift 0.1125 from the first to the second.
  for (int m : {1, 3}) {
    const double d = (Prm[m].Volume - Prm[m + 1].Volume) / 20 * ModelDt;
    Prm[m].Volume -= d;
    Prm[m + 1].Volume += d;
  }
  try {
    VAC.Step(ModelDt, AtmTemperature, AtmPressure);
  } catch (const std::exception &e) {
    PlantFaults.Record(e.what());
  }
  SteamTemperature = TPar::SaturationTemperature(SteamPressure);
}

void TProduct::FillCollectorImage() {
  using model::ToInt16;
  TCollectorImage &c = CollectorImage;
  // Pressures go out times 10 as integers, 101.3 becoming 1013.
  c.VacP = ToInt16(VAC.Pressure * 10);
  c.ParP = ToInt16(SteamPressure * 10);
  c.AtmP = ToInt16(AtmPressure * 10);
  for (int i = 1; i <= 4; ++i) {
    // These levels, temperatures and pump states are fixed patterns (110..140, 210..240, 810..840,
    // 910..940 and 1), not model values.
    c.L_up[i] = int16_t(100 + 10 * i);
    c.L_down[i] = int16_t(200 + 10 * i);
    c.T_up[i] = int16_t(800 + 10 * i);
    c.T[i] = int16_t(900 + 10 * i);
    c.Pump[i] = 1;
    // Mixer level goes out as thousandths of height, 2.0 of 2.0 giving 1000; a zero height gives 0
    // instead of dividing.
    c.MixerLevel[i] = Prm[i].Height > 0 ? ToInt16(Prm[i].Level / Prm[i].Height * 1000) : 0;
  }
}

void TProduct::WriteTags() {
  for (int j = 0; j < 3; ++j) {
    ModelWrite(FBeatTags[j][0], PLC[j].PresentOk ? 1 : 0);
    ModelWrite(FBeatTags[j][1], PLC[j].KnowModelOk ? 1 : 0);
    ModelWrite(FBeatTags[j][2], PLC[j].RunOk ? 1 : 0);
  }
  ModelWrite(FModelRunTag, ModelRun() ? 1 : 0);
  for (int k = 1; k <= 3; ++k) {
    // Fractions reach the tags as percentages, DS 0.6 showing as 60.
    ModelWrite(Pr[k].DSTag, Pr[k].DS * 100);
    ModelWrite(Pr[k].TemperatureTag, Pr[k].Temperature);
    ModelWrite(Pr[k].PurityTag, Pr[k].Purity * 100);
    ModelWrite(Pr[k].LevelTag, Pr[k].Level);
  }
  ModelWrite(Pr[4].TemperatureTag, Pr[4].Temperature);
  ModelWrite(Pr[4].LevelTag, Pr[4].Level);
  for (int i = 1; i <= 4; ++i)
    ModelWrite(Prm[i].LevelTag, Prm[i].Level);
  ModelWrite(FSteamPressureTag, SteamPressure);
  ModelWrite(FSteamTemperatureTag, TPar::SaturationTemperature(SteamPressure));
  ModelWrite(FVacPressureTag, VAC.Pressure);
  ModelWrite(FAtmPressureTag, AtmPressure);
  ModelWrite(FAtmTemperatureTag, AtmTemperature);
}
