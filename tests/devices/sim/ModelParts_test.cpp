// The model's parts one by one: the material routines at their formula
// boundaries, valves, instruments, tanks, the vacuum system, the empty pan,
// the collectors' PLC image and the bit maps between a pan and its PLC.
#include "sim/ModelProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ModelMaterials, SaturationTemperatureFollowsTheSteamTableAcrossItsPieces) {
  struct TPoint {
    double Pressure, Table;
  } const table[] = {{10, 45.8},   {20, 60.06},   {50, 81.3},  {80, 93.5},
                     {101.3, 100}, {150, 111.4}, {250, 127.4}, {400, 143.6}};
  for (const TPoint &p : table)
    EXPECT_NEAR(TPar::SaturationTemperature(p.Pressure), p.Table, 1.6) << p.Pressure;
  // The pieces meet: no jump of more than a few tenths at 20, 80 and 250.
  for (double edge : {20.0, 80.0, 250.0})
    EXPECT_NEAR(TPar::SaturationTemperature(edge - 1e-9), TPar::SaturationTemperature(edge), 0.3)
        << edge;
  // From 500 kPa on the value is flat.
  EXPECT_GT(TPar::SaturationTemperature(499.999), 150.0);
  EXPECT_EQ(TPar::SaturationTemperature(500), 150.0);
  EXPECT_EQ(TPar::SaturationTemperature(5000), 150.0);
}

TEST(ModelMaterials, ValveFlowBranchesAndDirection) {
  struct TCase {
    double Kv, Own, Other, Flow;
  } const cases[] = {
      {3627, 100, 50, -100}, // out, critical
      {1790, 100, 80, -40},  // out: sqrt(20 * 80)
      {3627, 50, 100, 100},  // in, critical
      {1790, 80, 100, 40},   // in: sqrt(20 * 80)
      {1790, 100, 100, 0},
  };
  for (const TCase &c : cases)
    EXPECT_NEAR(TPar::ValveFlow(c.Kv, c.Own, c.Other), c.Flow, 1e-9) << c.Own << " " << c.Other;
  // The critical branch starts at 0.58 and meets the other one there.
  EXPECT_DOUBLE_EQ(TPar::ValveFlow(1000, 100, 0.58 * 100), -1000.0 / 3627 * 100);
  EXPECT_NEAR(TPar::ValveFlow(1000, 100, 58.0001), TPar::ValveFlow(1000, 100, 0.58 * 100), 3e-3);
  EXPECT_DOUBLE_EQ(TPar::ValveFlow(1000, 0.58 * 100, 100), 1000.0 / 3627 * 100);
}

TEST(ModelMaterials, GasLawLatentHeatAndDensity) {
  const double m = TPar::Mass(50, 53.2, 15);
  EXPECT_NEAR(TPar::Pressure(50, 53.2, m), 15, 1e-12);
  EXPECT_NEAR(m, 15 / 0.462 / 326.35 * 50, 1e-12);
  EXPECT_EQ(TPar::LatentHeat(), 2260000);
  EXPECT_EQ(TPar::LatentHeat(120, 300), 2260000);
  EXPECT_EQ(TPar::HeatCapacity, 2000);
  EXPECT_EQ(TWater::HeatCapacity, 4200);
  EXPECT_NEAR(SolutionDensity(20, 0), 998.2, 1.5);   // water
  EXPECT_NEAR(SolutionDensity(20, 0.65), 1319, 5);   // a 65 % syrup
  EXPECT_THROW(TPar::Pressure(0, 40, 1), EModelError); // no volume: a fault, not infinity
}

TEST(ModelMaterials, PlcImageRoundingAndSaturation) {
  using model::ToBits16;
  using model::ToInt16;
  EXPECT_EQ(ToInt16(2.5), 2);
  EXPECT_EQ(ToInt16(3.5), 4);
  EXPECT_EQ(ToInt16(-2.5), -2);
  EXPECT_EQ(ToInt16(1e9), 32767);
  EXPECT_EQ(ToInt16(-1e9), -32768);
  EXPECT_EQ(ToInt16(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(ToBits16(65535), 0xFFFF);
  EXPECT_EQ(ToBits16(65536 + 5), 5);
  EXPECT_EQ(ToBits16(-1), 0xFFFF);
  EXPECT_EQ(ToBits16(4.5), 4);
}

TEST(ModelValves, StrokeFixationAndTakenBackCommands) {
  TKlapan v;
  v.Reset(1.0);
  v.PlcCommand = true;
  double t = 0;
  while (!v.Open && t < 5) {
    v.Step(0.01);
    t += 0.01;
  }
  EXPECT_NEAR(t, 1.0, 0.02);
  // A command taken back within the stroke leaves the valve open.
  v.PlcCommand = false;
  for (int i = 0; i < 50; ++i)
    v.Step(0.01);
  v.PlcCommand = true;
  for (int i = 0; i < 200; ++i)
    v.Step(0.01);
  EXPECT_TRUE(v.Open);
  // Fixed: the command changes nothing.
  v.Fixed = true;
  v.PlcCommand = false;
  for (int i = 0; i < 300; ++i)
    v.Step(0.01);
  EXPECT_TRUE(v.Open);
  // Manual mode takes the panel's command.
  v.Fixed = false;
  v.Manual = true;
  v.ManualCommand = false;
  for (int i = 0; i < 120; ++i)
    v.Step(0.01);
  EXPECT_FALSE(v.Open);

  TProduct p;
  p.Reset();
  EXPECT_EQ(p.VA[1]->Valve[8].StrokeTime, 3.0);
  EXPECT_EQ(p.VA[1]->Valve[7].StrokeTime, 1.0);
}

TEST(ModelInstruments, FaultsManualJumpAndRamp) {
  TVexa x;
  x.Reset();
  x.Signal1.Reset(-1000, 1000);
  x.Signal1.Value = 300;
  x.Signal1.Broken = true;
  x.Signal2.Value = 300;
  x.Signal2.Shorted = true;
  x.Step(0.1);
  EXPECT_EQ(x.Signal1.Value, -1000);
  EXPECT_EQ(x.Signal2.Value, 1000);
  // Ramp: (Max - Min) / 20 per second towards the PLC's target.
  x.Signal3.Target = 1000;
  x.Step(1.0);
  EXPECT_DOUBLE_EQ(x.Signal3.Value, 50);
  EXPECT_DOUBLE_EQ(x.Signal3.OutValue, 50);
  // Manual: the panel value at once, without the ramp.
  x.Manual = true;
  x.Signal3.Setting = 700;
  x.Step(0.001);
  EXPECT_DOUBLE_EQ(x.Signal3.Value, 700);
  // Back in automatic mode it ramps from there.
  x.Manual = false;
  x.Signal3.Target = 0;
  x.Step(1.0);
  EXPECT_DOUBLE_EQ(x.Signal3.Value, 650);
  EXPECT_EQ(x.Signal3.Setting, 650);
  // A broken or shorted actuator outputs 0 and keeps its value.
  x.Signal3.Shorted = true;
  x.Step(0.001);
  EXPECT_EQ(x.Signal3.OutValue, 0);
  EXPECT_GT(x.Signal3.Value, 600);
}

TEST(ModelTanks, InflowCapAndDryTank) {
  TProduct p;
  p.Reset();
  EXPECT_NEAR(p.Pr[1].Inflow, 70.8 / 3600, 1e-12);
  EXPECT_NEAR(p.Prm[2].Volume, 22.5, 1e-12);
  EXPECT_NEAR(p.Prm[1].Outflow, 40.0 / 2 / 3600, 1e-12);
  TPr &tank = p.Pr[2];
  tank.Volume = tank.MaxVolume - 1e-4;
  tank.Step(10, p.AtmTemperature);
  EXPECT_DOUBLE_EQ(tank.Volume, tank.MaxVolume);
  tank.Step(10, p.AtmTemperature);
  EXPECT_DOUBLE_EQ(tank.Volume, tank.MaxVolume);

  // A draw larger than the contents: all of it, then air.
  TPr &dry = p.Pr[3];
  dry.Inflow = 0;
  dry.Volume = 0.001;
  dry.Mass = dry.Volume * dry.Density;
  const double mass = dry.Mass;
  const double h = dry.Level * dry.Density / 100 + 50;
  dry.Withdraw(1.0, 1, true, 50);
  EXPECT_DOUBLE_EQ(dry.Drawn[1], mass);
  EXPECT_NEAR(dry.DrawnAir[1], 0.1 * dry.OutletCoeff[1] * 1.0 * std::sqrt(h), 1e-12);
  EXPECT_EQ(dry.Mass, 0);
  EXPECT_EQ(dry.Heat, 0);
  EXPECT_THROW(dry.Step(1.0, p.AtmTemperature), EModelError); // no mass for a temperature
  EXPECT_EQ(dry.Level, 0);
  // A closed valve or no head draws nothing.
  p.Pr[1].Withdraw(1.0, 1, false, 50);
  EXPECT_EQ(p.Pr[1].Drawn[1], 0);
  p.Pr[1].Withdraw(1.0, 1, true, -1000);
  EXPECT_EQ(p.Pr[1].Drawn[1], 0);
}

TEST(ModelVacuum, PressureStaysWhateverThePansDo) {
  TProduct p;
  p.Reset();
  const double air = p.VAC.AirMass[0];
  p.VA[1]->Instrument[2].Signal3.Target = 1000;
  p.VA[1]->Valve[10].PlcCommand = true;
  p.VA[2]->Valve[8].PlcCommand = true;
  for (int i = 0; i < 20000; ++i)
    p.Tick(1000);
  EXPECT_EQ(p.VAC.Pressure, 15.0);
  EXPECT_NE(p.VAC.AirMass[0], air); // the pump takes a fixed mass a step
  EXPECT_TRUE(std::isfinite(p.VAC.Temperature));
}

TEST(ModelPan, EmptyPanSignalsAndTheOpenDischargeGate) {
  TProduct p;
  p.Reset();
  TVA &va = *p.VA[1];
  for (int i = 0; i < 2000; ++i)
    p.Tick(1000);
  EXPECT_EQ(va.Level, 0);
  EXPECT_NEAR(va.Temperature, va.Vapour.Temperature, 0.01);
  EXPECT_EQ(va.Instrument[1].Signal2.Value, std::round(10 * va.Vapour.Temperature));
  EXPECT_EQ(va.Instrument[3].Signal1.Value, 1000);
  va.Valve[8].PlcCommand = true;
  for (int i = 0; i < 3500; ++i)
    p.Tick(1000);
  EXPECT_TRUE(va.Valve[8].Open);
  EXPECT_EQ(va.Vapour.AtmKv, 10001);
}

TEST(ModelPlant, CollectorImage) {
  TProduct p;
  p.Reset();
  p.AtmPressure = 100.25;   // 1002.5: halves go to even
  p.SteamPressure = 150.75; // 1507.5
  p.Prm[3].Level = 1.0;
  p.FillCollectorImage();
  const TCollectorImage &c = p.CollectorImage;
  EXPECT_EQ(c.VacP, 150);
  EXPECT_EQ(c.AtmP, 1002);
  EXPECT_EQ(c.ParP, 1508);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(c.L_up[i], 100 + 10 * i);
    EXPECT_EQ(c.L_down[i], 200 + 10 * i);
    EXPECT_EQ(c.T_up[i], 800 + 10 * i);
    EXPECT_EQ(c.T[i], 900 + 10 * i);
    EXPECT_EQ(c.Pump[i], 1);
  }
  EXPECT_EQ(c.MixerLevel[3], 500);
  EXPECT_EQ(c.MixerLevel[1], std::lround(p.Prm[1].Level / 2 * 1000));
}

TEST(ModelPan, DiscreteOutputsReachValvesAndFlags) {
  TProduct p;
  p.Reset();
  TVA &va = *p.VA[2];
  struct TCase {
    uint16_t Out1, Out2;
  } const cases[] = {{0x0001, 0}, {0x0800, 1}, {0x1000, 2}, {0x2000, 4}, {0x3FFF, 7}, {0, 0}};
  for (const TCase &c : cases) {
    va.DiscretOut1 = c.Out1;
    va.DiscretOut2 = c.Out2;
    va.ApplyDiscreteOutputs();
    for (int i = 0; i < TVA::kValves; ++i)
      EXPECT_EQ(va.Valve[i].PlcCommand, bool(c.Out1 >> i & 1)) << c.Out1 << " " << i;
    EXPECT_EQ(va.ViscometerStopped, bool(c.Out1 & 0x1000));
    EXPECT_EQ(va.AlarmLamp, bool(c.Out1 & 0x2000));
    EXPECT_EQ(va.CircFast, bool(c.Out2 & 1));
    EXPECT_EQ(va.CircSlow, bool(c.Out2 & 2));
    EXPECT_EQ(va.CircStop, bool(c.Out2 & 4));
  }
}

TEST(ModelPan, PackOutputsBits) {
  TProduct p;
  p.Reset();
  TVA &va = *p.VA[1];
  va.Valve[0].Open = true;
  va.Valve[11].Open = true;
  va.Valve[3].Manual = true;
  va.Instrument[1].Manual = true;
  va.Instrument[4].Manual = true;
  va.Instrument[1].Signal1.Broken = true;
  va.Instrument[2].Signal1.Shorted = true;
  va.Instrument[2].Signal2.Broken = true;
  va.Instrument[3].Signal2.Shorted = true;
  va.Instrument[4].Signal3.Broken = true;
  va.Instrument[2].Signal3.Value = 2.5;
  va.Instrument[3].Signal1.Value = 40000;
  va.PackOutputs();
  const TPanImage &m = va.Image;
  EXPECT_EQ(m.DI, 0x0801);
  EXPECT_EQ(m.HandMode, 0x0008 | 0x1000 | 0x8000);
  EXPECT_EQ(m.VexaErr[1], 0x01);
  EXPECT_EQ(m.VexaErr[2], 0x02 | 0x04);
  EXPECT_EQ(m.VexaErr[3], 0x08);
  EXPECT_EQ(m.VexaErr[4], 0x10);
  EXPECT_EQ(m.VacOut, 2);
  EXPECT_EQ(m.SV, 32767);
  EXPECT_EQ(m.Zapas, 0);
}

} // namespace
