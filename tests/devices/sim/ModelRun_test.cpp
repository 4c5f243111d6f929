// The model on its own through a boiling cycle of pan 1, with its inputs set
// directly: about an hour of model time at time scale 5, checking trends,
// thresholds, the mass balance and that no field ever becomes NaN or
// infinite.
#include "sim/ModelProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Steps of 10 ms (2 ms ticks at time scale 5) keep the hour short; the
// discharge and the steaming-out, with the pan open to the atmosphere
// through Kv 10000, run at the simulator's own 1 ms.
constexpr int32_t kSlowTick = 2000;
constexpr int32_t kTick = 200;

struct TBalance {
  double Water = 0, Sugar = 0, NonSugar = 0;
};

class TBoilingRun {
public:
  TBoilingRun() {
    P.Reset();
    P.TimeScale = 5;
  }
  // Runs for seconds of model time, adding up what the tanks give pan 1 and
  // checking every field after every step.
  void Run(double seconds, int32_t tick = kSlowTick) {
    const double dt = tick * 1e-6 * P.TimeScale;
    const long steps = std::lround(seconds / dt);
    for (long i = 0; i < steps; ++i) {
      P.Tick(tick);
      for (int k = 1; k <= 4; ++k) {
        const TPr &t = P.Pr[k];
        const double m = t.Drawn[1];
        In.Water += (1 - t.DS) * m;
        In.Sugar += m * t.DS * t.Purity;
        In.NonSugar += m * t.DS * (1 - t.Purity);
      }
      if (!AllFinite()) {
        ADD_FAILURE() << "a field is not finite at t=" << P.Time();
        return;
      }
    }
  }
  bool AllFinite() const {
    const TVA &v = Va;
    const double fields[] = {v.Mass,          v.Volume,         v.Level,          v.Temperature,
                             v.Heat,          v.DS,             v.Density,        v.Viscosity,
                             v.WaterMass,     v.SugarMass,      v.NonSugarMass,   v.Supersat,
                             v.CrystalMass,   v.GrowthRate,     v.LiquorViscosity, v.BodyTemp,
                             v.ChamberMetalTemp, v.Chamber.Pressure, v.Chamber.Temperature,
                             v.Chamber.Heat,  v.Vapour.Pressure, v.Vapour.Temperature,
                             v.Vapour.Heat,   v.Vapour.Air,     v.Vapour.Steam,   v.Vapour.Kv,
                             P.VAC.Temperature, P.VAC.AirMass[0], P.Prm[1].Volume, P.Time()};
    for (double f : fields)
      if (!std::isfinite(f))
        return false;
    for (int i = 1; i <= v.PortionCount; ++i)
      if (!std::isfinite(v.Portion[i].CrystalMass) || !std::isfinite(v.Portion[i].Count))
        return false;
    return true;
  }
  // What the pan holds and gave off, against what the tanks gave it.
  void ExpectBalance(const std::string &when) const {
    const TVA &v = Va;
    // Condensate from the dry walls runs into the massecuite.
    const double water = v.WaterMass + v.EvaporatedTotal + v.Vapour.SteamTotal[5] +
                         v.Vapour.SteamTotal[6];
    EXPECT_NEAR(water, In.Water, In.Water * 1e-3) << when;
    EXPECT_NEAR(v.SugarMass + v.CrystalMass, In.Sugar, In.Sugar * 1e-3) << when;
    EXPECT_NEAR(v.NonSugarMass, In.NonSugar, In.NonSugar * 1e-3) << when;
  }

  TProduct P;
  TVA &Va = *P.VA[1];
  TBalance In;
};

TEST(ModelRun, BoilingCycleOfPanOne) {
  TBoilingRun r;
  TVA &va = r.Va;
  EXPECT_NEAR(va.Vapour.Pressure, r.P.AtmPressure, 1e-9);

  // The vacuum gate lowers the vapour pressure to the vacuum system's.
  va.Instrument[2].Signal3.Target = 1000;
  r.Run(60);
  EXPECT_LT(va.Vapour.Pressure, 20);
  EXPECT_LT(va.Level, 0.01); // condensate from the walls only

  // A feed valve ("Продукт 1") fills the pan from product tank 1.
  const double tankBefore = r.P.Pr[1].Mass;
  va.Valve[0].PlcCommand = true;
  r.Run(30);
  const double level30 = va.Level;
  EXPECT_GT(level30, 0);
  r.Run(270);
  EXPECT_GT(va.Level, level30);
  EXPECT_GT(va.Level, 1.5);
  EXPECT_LT(r.P.Pr[1].Mass, tankBefore + r.P.Pr[1].Inflow * 300 * r.P.Pr[1].Density);
  va.Valve[0].PlcCommand = false;
  r.Run(2);
  r.ExpectBalance("after filling");

  // The steam gate brings boiling; DS and the supersaturation rise.
  const double ds = va.DS, alpha = va.Supersat;
  va.Instrument[1].Signal3.Target = 1000;
  r.Run(120);
  EXPECT_TRUE(va.Boiling);
  EXPECT_GT(va.Chamber.Pressure, 100);
  EXPECT_GT(va.DS, ds + 0.05);
  EXPECT_GT(va.Supersat, alpha);

  // Above 1.3 a portion is born, and it grows.
  double portionMass = 0;
  for (int i = 0; i < 60 && va.PortionCount == 0; ++i)
    r.Run(10);
  ASSERT_GE(va.PortionCount, 1);
  EXPECT_TRUE(va.Zone[5]);
  EXPECT_TRUE(va.NucleationLatch);
  portionMass = va.Portion[1].CrystalMass;
  const double crystals = va.CrystalMass;
  r.Run(2400);
  EXPECT_GT(va.Portion[1].CrystalMass, portionMass);
  EXPECT_GT(va.CrystalMass, crystals);
  EXPECT_GT(va.Portion[1].Size, 0);
  r.ExpectBalance("after boiling");

  // Steam and vacuum shut, air in, the gate empties the pan into
  // compartment 1.
  va.Instrument[1].Signal3.Target = 0;
  va.Instrument[2].Signal3.Target = 0;
  va.Valve[10].PlcCommand = true;
  r.Run(60);
  EXPECT_GT(va.Vapour.Pressure, 90);
  const double compartments = r.P.Prm[1].Volume + r.P.Prm[2].Volume;
  const double panVolume = va.Volume;
  va.Valve[8].PlcCommand = true;
  r.Run(300, kTick);
  EXPECT_EQ(va.Mass, 0);
  EXPECT_LT(va.Level, 1e-6);
  // Compartments 1 and 2 share what the pan gave, less their outflows.
  EXPECT_GT(r.P.Prm[1].Volume + r.P.Prm[2].Volume, compartments + panVolume - 3.5);

  // Steaming-out blows live steam into the empty pan.
  va.Valve[8].PlcCommand = false;
  va.Valve[10].PlcCommand = false;
  r.Run(5, kTick);
  const double steam = va.Vapour.Steam;
  va.Valve[5].PlcCommand = true;
  r.Run(30, kTick);
  EXPECT_GT(va.Vapour.SteamTotal[4], 0);
  EXPECT_GT(va.Vapour.Steam, steam);
  EXPECT_GT(r.P.Time(), 3300);
}

TEST(ModelRun, EmptyPanStaysFiniteForAnHour) {
  TBoilingRun r;
  r.Run(3600);
  const TVA &va = r.Va;
  EXPECT_EQ(va.Level, 0);
  EXPECT_EQ(va.Mass, 0);
  EXPECT_NEAR(va.Temperature, va.Vapour.Temperature, 0.01);
  EXPECT_NEAR(r.P.Time(), 3600, 1e-6);
}

} // namespace
