// The pan's side of the tags and of the PLC: binding its panel and display
// tags, reading the panel, writing the display and packing the PLC image.
// All of it runs in the simulator's update pass, under the model lock.
#include "sim/ModelPr.h"
#include "sim/ModelProduct.h"

#include <utility>

namespace {

const char *const kZoneNames[6] = {
    "Зона растворения alfa<0,98",
    "Зона насыщения - масса кристаллов не меняется 0,98<=alfa<1,02",
    "Зона слабого роста 1,02<=alfa<1,06",
    "Зона нормального роста 1,06<=alfa<1,22",
    "Зона слабого образования 1,22<=alfa<1,3",
    "Зона интенсивного образования alfa>=1,3"};

const char *const kChamberNames[10] = {
    "Давление",          "Температура",           "Масса пара в камере",
    "Масса воздуха в камере", "Расход конденсата", "Расход через заслонку",
    "Расход через оттяжку", "Масса вышла",         "Масса вошла",
    "Kv заслонки"};

const char *const kVapourNames[11] = {
    "Давление",          "Температура",          "Масса пара",
    "Масса воздуха",     "Объем",                "Расход испарения воды",
    "Расход воздуха в аппарат", "Расход через заслонку", "Масса воды испарилась",
    "Масса пара ушла в систему", "Kv заслонки"};

const char *const kPanNames[6] = {"Скорость циркулятора", "Мощность циркулятора",
                                  "Масса греющей камеры", "Масса корпуса",
                                  "Температура камеры",   "Температура корпуса"};

const char *const kMassecuiteNames[8] = {"Уровень",    "Объем",    "Масса",
                                         "СВ",         "Плотность", "Доброкачественность",
                                         "Вязкость",   "Температура"};

const char *const kLiquorNames[13] = {
    "Масса воды",       "Масса сахара",       "Масса несахара",
    "Объем",            "СВ",                 "Плотность",
    "Доброкачественность", "Вязкость",        "Коэффициент пресыщения видимый",
    "Коэффициент пресыщения", "Температура кипения", "Депрессия",
    "Растворимость"};

const char *const kCrystalNames[12] = {
    "Количество порций",   "Масса",                 "Прирост массы кристаллов",
    "Размер порции 1",     "Размер порции 2",       "Размер порции 3",
    "Общее количество",    "Количество в порции 1", "Количество в порции 2",
    "Количество в порции 3", "Содержание кристаллов в утфеле", "Скорость роста"};

template <size_t N>
void BindAll(THWItem *folder, const char *const (&names)[N], std::array<TTag *, N> &tags) {
  for (size_t i = 0; i < N; ++i)
    tags[i] = FindModelTag(folder, names[i]);
}

bool On(TTag *tag) {
  return ModelRead(tag) != 0;
}

double B(bool v) {
  return v ? 1 : 0;
}

// A flow of the step per second; nothing before the first step.
double PerSecond(double v, double dt) {
  return dt > 0 ? v / dt : 0;
}

} // namespace

// Every lookup goes into the local set t, and FindModelFolder and FindModelTag throw on the first
// missing name, so a failed bind leaves FTags as it was; each folder path is the pan's ShortName()
// followed by a backslash and the folder name.
void TVA::BindTags(THWItem *tagsRoot) {
  const std::string root = std::string(ShortName()) + "\\";
  auto folder = [&](const char *name) { return FindModelFolder(tagsRoot, root + name); };
  TPanTags t;

  THWItem *f = folder("Debug");
  for (int i = 1; i <= 5; ++i)
    t.Debug[i] = FindModelTag(f, std::to_string(i));
  // Broken and Shorted are indexed by instrument 1..4 and signal 0..2; row 0 is never bound and
  // never read.
  THWItem *broken = folder("Разорвать сигнал");
  for (int j = 1; j <= 4; ++j)
    for (int s = 0; s < 3; ++s)
      t.Broken[j][s] = FindModelTag(broken, SignalNames[j][s]);
  THWItem *shorted = folder("Закоротить сигнал");
  for (int j = 1; j <= 4; ++j)
    for (int s = 0; s < 3; ++s)
      t.Shorted[j][s] = FindModelTag(shorted, SignalNames[j][s]);
  f = folder("Фиксация положения");
  for (int i = 0; i < kValves; ++i)
    t.Fixed[i] = FindModelTag(f, ValveNames[i]);
  f = folder("Ручной режим");
  for (int i = 0; i < kValves; ++i)
    t.ManualValve[i] = FindModelTag(f, ValveNames[i]);
  // The instrument tags in this folder and the next two take the name of each instrument's third
  // signal, the one whose Setting ReadPanel fills and whose OutValue WritePanTags reports.
  for (int j = 1; j <= 4; ++j)
    t.ManualInstr[j] = FindModelTag(f, SignalNames[j][2]);
  f = folder("Команда со щита");
  for (int i = 0; i < kValves; ++i)
    t.PanelValve[i] = FindModelTag(f, ValveNames[i]);
  for (int j = 1; j <= 4; ++j)
    t.PanelInstr[j] = FindModelTag(f, SignalNames[j][2]);
  // The circulator start sits in the panel-command folder and is read by ReadPanel as a one-shot
  // pulse.
  t.CircStartTag = FindModelTag(f, "Пуск циркулятора");
  f = folder("Положение");
  for (int i = 0; i < kValves; ++i)
    t.Position[i] = FindModelTag(f, ValveNames[i]);
  for (int j = 1; j <= 4; ++j)
    t.PositionInstr[j] = FindModelTag(f, SignalNames[j][2]);
  f = folder("Команда");
  for (int i = 0; i < kValves; ++i)
    t.Command[i] = FindModelTag(f, ValveNames[i]);
  f = folder("Инфо");
  // BindAll takes its length from the name table, so each table and its tag array must agree in
  // size or the call does not compile.
  BindAll(f, kZoneNames, t.Zone);
  t.Viscometer = FindModelTag(f, "Вискозиметр остановлен");
  t.Alarm = FindModelTag(f, "Лампа аварии");
  t.BoilingTag = FindModelTag(f, "Кипение есть");
  BindAll(folder("Греющий пар"), kChamberNames, t.Chamber);
  BindAll(folder("Утфельный пар"), kVapourNames, t.Vapour);
  BindAll(folder("Аппарат"), kPanNames, t.Pan);
  BindAll(folder("Утфель"), kMassecuiteNames, t.Massecuite);
  BindAll(folder("Межкристалка"), kLiquorNames, t.Liquor);
  BindAll(folder("Кристаллы"), kCrystalNames, t.Crystals);
  // Only a complete set is kept: a half-bound pan never writes.
  FTags = t;
}

// Copies operator inputs from the panel tags into valves and instruments; the only tags it writes
// are resets of panel inputs.
void TVA::ReadPanel() {
  TPanTags &t = FTags;
  for (int i = 0; i < kValves; ++i) {
    TKlapan &v = Valve[i];
    v.Fixed = On(t.Fixed[i]);
    v.Manual = On(t.ManualValve[i]);
    // Outside manual mode the panel command is dropped and its tag set back to 0, so a later
    // switch to manual starts from 0 rather than from a value left over.
    if (!v.Manual) {
      v.ManualCommand = false;
      ModelWrite(t.PanelValve[i], 0);
    } else {
      v.ManualCommand = On(t.PanelValve[i]);
    }
  }
  // The start tag is a pulse: a nonzero value latches CircStart and is cleared at once, so one
  // press counts once although ReadPanel runs every pass; CircStart itself is not cleared here.
  if (On(t.CircStartTag)) {
    CircStart = true;
    ModelWrite(t.CircStartTag, 0);
  }
  for (int j = 1; j <= 4; ++j) {
    TVexa &x = Instrument[j];
    x.Manual = On(t.ManualInstr[j]);
    // The panel value is rounded and then scaled by 10 into the setting's integer units: 42.6
    // gives 43 and then 430.
    if (x.Manual)
      x.Signal3.Setting = static_cast<int32_t>(Round(ModelRead(t.PanelInstr[j]))) * 10;
    TAnalogSignal *sigs[3] = {&x.Signal1, &x.Signal2, &x.Signal3};
    // Index s matches the columns 0..2 of the Broken and Shorted tags bound in BindTags.
    for (int s = 0; s < 3; ++s) {
      sigs[s]->Broken = On(t.Broken[j][s]);
      sigs[s]->Shorted = On(t.Shorted[j][s]);
    }
  }
}

// Pushes pan state to the display tags; while a TModelWrites of this thread exists these writes
// are only collected until it is flushed.
void TVA::WritePanTags() {
  TPanTags &t = FTags;
  const double dt = FProduct.ModelDt;
  for (int i = 0; i < kValves; ++i)
    ModelWrite(t.Command[i], B(Valve[i].Command));
  ModelWrite(t.Viscometer, B(ViscometerStopped));
  ModelWrite(t.Alarm, B(AlarmLamp));
  for (int j = 1; j <= 4; ++j) {
    const TVexa &x = Instrument[j];
    // In manual mode the operator's panel value is left alone; otherwise the panel mirrors the
    // current setting, 430 showing as 43.
    if (!x.Manual)
      ModelWrite(t.PanelInstr[j], x.Signal3.Setting / 10.0);
    ModelWrite(t.PositionInstr[j], x.Signal3.OutValue / 10);
  }
  for (int z = 0; z < 6; ++z)
    ModelWrite(t.Zone[z], B(Zone[z]));
  const TGrPar &g = Chamber;
  // Totals are divided by 1000 for display, and the ninth entry adds steam and air of slot 2.
  const double chamber[10] = {g.Pressure,       g.Temperature,
                              g.Steam,          g.Air,
                              g.CondensateFlow, g.GateFlow,
                              g.VentFlow,       g.SteamTotal[1] / 1000,
                              (g.SteamTotal[2] + g.AirTotal[2]) / 1000, g.Kv};
  for (int i = 0; i < 10; ++i)
    ModelWrite(t.Chamber[i], chamber[i]);
  const TUtfPar &u = Vapour;
  // Evaporation and air inflow are per-step amounts made into rates by PerSecond, e.g. 0.3 over a
  // 0.1 s step shows 3; the gate flow u.Flow[1] goes out as it is.
  const double vapour[11] = {u.Pressure,
                             u.Temperature,
                             u.Steam,
                             u.Air,
                             u.Volume,
                             PerSecond(Evaporated, dt),
                             PerSecond(u.AirDelta[2] + u.AirDelta[10], dt),
                             u.Flow[1],
                             EvaporatedTotal / 1000,
                             (u.SteamTotal[1] + u.AirTotal[1]) / 1000,
                             u.Kv};
  for (int i = 0; i < 11; ++i)
    ModelWrite(t.Vapour[i], vapour[i]);
  const double massecuite[8] = {Level,       Volume, Mass / 1000, DS * 100, Density,
                                Purity * 100, Viscosity, Temperature};
  for (int i = 0; i < 8; ++i)
    ModelWrite(t.Massecuite[i], massecuite[i]);
  ModelWrite(t.BoilingTag, B(Boiling));
  ModelWrite(t.Pan[0], CircSpeed);
  ModelWrite(t.Pan[1], CircPower);
  const double liquor[13] = {WaterMass / 1000,  SugarMass / 1000, NonSugarMass / 1000,
                             LiquorVolume,      LiquorDS * 100,   LiquorDensity,
                             LiquorPurity * 100, LiquorViscosity, SupersatApparent,
                             Supersat,          BoilingTemp,      Elevation,
                             Solubility};
  for (int i = 0; i < 13; ++i)
    ModelWrite(t.Liquor[i], liquor[i]);
  const double crystals[12] = {double(PortionCount), CrystalMass,      CrystalGain,
                               Portion[1].Size,      Portion[2].Size,  Portion[3].Size,
                               CrystalCount,         Portion[1].Count, Portion[2].Count,
                               Portion[3].Count,     CrystalContent,   GrowthRate};
  for (int i = 0; i < 12; ++i)
    ModelWrite(t.Crystals[i], crystals[i]);
  ModelWrite(t.Pan[2], ChamberMetalMass / 1000);
  ModelWrite(t.Pan[3], BodyMass / 1000);
  ModelWrite(t.Pan[4], ChamberMetalTemp);
  ModelWrite(t.Pan[5], BodyTemp);
  // Entry 0 only pads the array so debug[i] lines up with Debug tag i, which runs 1..5; entry 4 is
  // the sum of the three chamber flows.
  const double debug[6] = {0,
                           g.CondensateFlow,
                           g.GateFlow,
                           g.VentFlow,
                           g.CondensateFlow + g.GateFlow + g.VentFlow,
                           u.SteamTotal[1]};
  for (int i = 1; i <= 5; ++i)
    ModelWrite(t.Debug[i], debug[i]);
}

// Bits 0..11 of DiscretOut1 are the valve PLC commands in valve order, bit 12 stops the viscometer
// and bit 13 lights the alarm; bits 0..2 of DiscretOut2 are fast, slow and stop for the
// circulator. For example DiscretOut1 = 0x1005 sets the PLC command of valves 0 and 2 and stops
// the viscometer.
void TVA::ApplyDiscreteOutputs() {
  for (int i = 0; i < kValves; ++i)
    Valve[i].PlcCommand = (DiscretOut1 >> i) & 1;
  ViscometerStopped = (DiscretOut1 >> 12) & 1;
  AlarmLamp = (DiscretOut1 >> 13) & 1;
  CircFast = DiscretOut2 & 1;
  CircSlow = (DiscretOut2 >> 1) & 1;
  CircStop = (DiscretOut2 >> 2) & 1;
}

// DI and HandMode are rebuilt from zero on each call so a bit of a valve that has closed does not
// linger; valve positions also go to their position tags here.
void TVA::PackOutputs() {
  TPanImage &m = Image;
  m.DI = 0;
  m.HandMode = 0;
  for (int i = 0; i < kValves; ++i) {
    if (Valve[i].Open)
      m.DI |= uint16_t(1u << i);
    if (Valve[i].Manual)
      m.HandMode |= uint16_t(1u << i);
    ModelWrite(FTags.Position[i], B(Valve[i].Open));
  }
  for (int j = 1; j <= 4; ++j) {
    const TVexa &x = Instrument[j];
    // Instruments use the HandMode bits above the twelve valve bits: instrument 1 sets bit 12 and
    // instrument 4 bit 15.
    if (x.Manual)
      m.HandMode |= uint16_t(1u << (11 + j));
    // Per instrument, 1 and 2 flag Signal1 broken or shorted, 4 and 8 the same for Signal2, and a
    // single 16 either fault of Signal3; Signal1 shorted with Signal2 broken gives 6.
    m.VexaErr[j] = uint8_t((x.Signal1.Broken ? 1 : 0) | (x.Signal1.Shorted ? 2 : 0) |
                           (x.Signal2.Broken ? 4 : 0) | (x.Signal2.Shorted ? 8 : 0) |
                           (x.Signal3.Broken || x.Signal3.Shorted ? 16 : 0));
  }
  using model::ToInt16;
  // ToInt16 saturates values past the 16-bit range instead of wrapping, and a NaN reading reaches
  // the PLC as 0.
  m.ParP = ToInt16(Instrument[1].Signal1.Value);
  m.T = ToInt16(Instrument[1].Signal2.Value);
  m.ParOut = ToInt16(Instrument[1].Signal3.Value);
  m.VacP = ToInt16(Instrument[2].Signal1.Value);
  m.L = ToInt16(Instrument[2].Signal2.Value);
  m.VacOut = ToInt16(Instrument[2].Signal3.Value);
  m.SV = ToInt16(Instrument[3].Signal1.Value);
  m.PodkOut = ToInt16(Instrument[3].Signal3.Value);
  m.M = ToInt16(Instrument[4].Signal1.Value);
  m.CircSpeedOut = ToInt16(Instrument[4].Signal2.Value);
  m.VodaOut = ToInt16(Instrument[4].Signal3.Value);
}
