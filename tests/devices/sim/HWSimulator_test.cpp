// The simulator in a configuration loaded from its project file, with the
// system device's worker running its passes and a program playing the PLCs:
// the watchdog counted in ticks, the control tags, valves and gates driven
// from the PLC tags, panel faults, rights of the exchange tags, a missing
// tag, start and stop under load, and the stored record.
#include "SimPlant.h"

#include "HWUtilsStreams.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "items/HWClassRegistry.h"
#include "items/HWProjectFile.h"
#include "items/HWUsers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <memory>

namespace simtest {

// The users database as the system device finds it: by its class name.
class THWUsersDataBaser : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit THWUsersDataBaser(const std::string &name = {}) : THWItem(name, &StaticClass()) {}
};
SCADA_DEFINE_HWITEM_CLASS(THWUsersDataBaser, THWItem)

TVASimulator *FindSimulator(THWItem *sys) {
  THWItem *software = sys->GetSoftwareRoot();
  for (int i = 0; i < software->GetChildCount(); ++i)
    if (auto *sim = dynamic_cast<TVASimulator *>(software->GetChild(i)))
      return sim;
  return nullptr;
}

class TSimulatorPlant {
public:
  explicit TSimulatorPlant(const std::string &omit = {}) {
    auto sys = std::make_unique<TSystemDevice>("Система");
    BuildSimPlant(sys.get(), omit);
    Path = scada_test::MakeTempDir("sim") + "plant.hrd";
    SaveProjectFile(sys.get(), Path);
    sys.reset();
    SetCurrentSysRoot(nullptr);
    LoadSysRoot(nullptr, Path, false, "", "", 0, false, "", "", true);
    Sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
    if (!Sys)
      return;
    Sys->SetProcessAffinityMask({});
    Sim = FindSimulator(Sys);
    Program = dynamic_cast<THWProgram *>(Sys->GetSoftwareRoot()->FindItem(nullptr, "ПЛК", true));
    if (Sim)
      Sim->SetClock(Clock);
  }
  ~TSimulatorPlant() {
    if (!Sys)
      return;
    Sys->StopAll();
    Sys->KillAll();
    Sys->DoneAll();
    delete Sys;
    SetCurrentSysRoot(nullptr);
  }
  void Start() {
    Sys->initAll();
    Sys->StartAll();
  }
  TTag *Tag(const std::string &path) {
    return dynamic_cast<TTag *>(Sys->GetTagsRoot()->FindItem(Sys->GetTagsRoot(), path));
  }
  double Value(const std::string &path) {
    TTag *t = Tag(path);
    return t ? t->Value() : -99999;
  }
  // Written from a thread of its own, as a program would: a write from the
  // GUI thread could wait for the pass that waits for the GUI thread.
  void Set(const std::string &path, double value) {
    TTag *tag = Tag(path);
    ASSERT_NE(tag, nullptr) << path;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      ProgramTagWriter(tag, value);
      done = true;
    });
    WaitFor([&] { return done.load(); });
    writer.join();
  }
  // Waits for whole update passes of the simulator.
  bool Passes(int count) {
    const int end = Sim->UpdateCount() + count + 1;
    return WaitFor([&] { return Sim->UpdateCount() >= end; });
  }
  // The model under its lock, serving the GUI thread's events while a pass
  // holds it.
  template <class F> auto Locked(F f) {
    std::unique_lock<std::mutex> lock(Sim->ModelLock(), std::defer_lock);
    while (!lock.try_lock())
      QCoreApplication::processEvents();
    return f(*Sim->Prod());
  }
  int32_t RunCountMin() {
    return Locked([](TProduct &p) {
      return std::min({p.PLC[0].RunCount, p.PLC[1].RunCount, p.PLC[2].RunCount});
    });
  }

  std::string Path;
  std::shared_ptr<TGateClock> Clock = std::make_shared<TGateClock>();
  TSystemDevice *Sys = nullptr;
  TVASimulator *Sim = nullptr;
  THWProgram *Program = nullptr;
};

TEST(Simulator, ClassOperations) {
  EXPECT_EQ(FindHWClass("TVASimulator"), &TVASimulator::StaticClass());
  const THWItemClassInfo &c = TVASimulator::StaticClass();
  EXPECT_EQ(c.ClassDescription(), "Симулятор Вакуум-аппаратов");
  EXPECT_EQ(c.DefaultName(4), "Симулятор Вакуум-аппаратов5");
  EXPECT_TRUE(c.CanBeChildOf(&TSoftwareRoot::StaticClass(), nullptr));
  EXPECT_FALSE(c.CanBeChildOf(&THardwareRoot::StaticClass(), nullptr));
  EXPECT_FALSE(c.CanAddChild(&TTag::StaticClass()));
  TVASimulator sim("S");
  EXPECT_EQ(sim.GetImageIndex(), 77);
  EXPECT_FALSE(sim.HasOwnThread());
  EXPECT_EQ(sim.TickPeriod(), 200);
}

TEST(Simulator, ProgramBeatsKeepTheModelRunningUntilTheyStop) {
  TSimulatorPlant plant;
  ASSERT_TRUE(plant.Sys && plant.Sim && plant.Program);
  plant.Start();
  ASSERT_TRUE(plant.Sim->Bound()) << plant.Sim->StatusStr();
  // Binding wrote 1 to the time scale; the check is switched on.
  EXPECT_EQ(plant.Value("Управление\\ModelTimeScale"), 1);
  plant.Set("Управление\\ChekPLCs", 1);
  // The program's first beats reach the countdowns.
  ASSERT_TRUE(WaitFor([&] {
    if (plant.Clock->Budget() == 0)
      plant.Clock->Grant(1);
    return plant.Sim->Prod()->ModelRun();
  })) << plant.Program->ErrorMessage();
  // 20,000 ticks, more than the 10,000 of one reload, while the PLC beats.
  for (int i = 0; i < 5; ++i) {
    // Right after a fresh beat, 4,000 ticks.
    ASSERT_TRUE(WaitFor([&] { return plant.RunCountMin() >= 9990; })) << i;
    ASSERT_TRUE(RunTicks(*plant.Clock, 4000));
    EXPECT_TRUE(plant.Sim->Prod()->ModelRun()) << i;
  }
  ASSERT_TRUE(plant.Passes(1));
  EXPECT_EQ(plant.Value("Управление\\ModelRun"), 1);
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.2\\Present"), 23456);
  EXPECT_EQ(plant.Value("ВА3.1\\PLC\\Run"), 1);

  // The PLCs fall silent: exactly the rest of the countdown later the model
  // stops, whatever the wall time.
  plant.Program->SetEnabled(false);
  WaitFor([] { return false; }, 1200);
  ASSERT_TRUE(plant.Passes(2));
  const int32_t left = plant.RunCountMin();
  ASSERT_GT(left, 1);
  ASSERT_LE(left, 10000);
  ASSERT_TRUE(RunTicks(*plant.Clock, left - 1));
  EXPECT_TRUE(plant.Sim->Prod()->ModelRun());
  const double time = plant.Sim->Prod()->Time();
  ASSERT_TRUE(RunTicks(*plant.Clock, 1));
  EXPECT_FALSE(plant.Sim->Prod()->ModelRun());
  ASSERT_TRUE(RunTicks(*plant.Clock, 500));
  EXPECT_EQ(plant.Sim->Prod()->Time(), time);
  ASSERT_TRUE(plant.Passes(2));
  EXPECT_EQ(plant.Value("ModelToPLC\\Сборники\\Present"), 0);
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.2\\Present"), 0);
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.1\\Present"), 0);
  EXPECT_EQ(plant.Value("Управление\\ModelRun"), 0);
  EXPECT_EQ(plant.Value("ВА3.2\\PLC\\Run"), 0);
  // Without the check the heartbeats do not matter.
  plant.Set("Управление\\ChekPLCs", 0);
  ASSERT_TRUE(plant.Passes(1));
  ASSERT_TRUE(RunTicks(*plant.Clock, 10));
  EXPECT_TRUE(plant.Sim->Prod()->ModelRun());
}

TEST(Simulator, ControlTagsValvesGatesAndFaults) {
  TSimulatorPlant plant;
  ASSERT_TRUE(plant.Sys && plant.Sim);
  plant.Start();
  ASSERT_TRUE(plant.Sim->Bound()) << plant.Sim->StatusStr();
  ASSERT_TRUE(RunTicks(*plant.Clock, 10));
  ASSERT_TRUE(plant.Passes(1));

  // "ModelInit": one reset, and the tag reads 0 again.
  plant.Locked([](TProduct &p) { p.Pr[1].Volume = 1.0; });
  plant.Set("Управление\\ModelInit", 1);
  ASSERT_TRUE(WaitFor([&] { return plant.Value("Управление\\ModelInit") == 0; }));
  EXPECT_EQ(plant.Locked([](TProduct &p) { return p.Pr[1].Volume; }), 28.0);
  plant.Locked([](TProduct &p) { p.Pr[1].Volume = 1.0; });
  ASSERT_TRUE(plant.Passes(2));
  EXPECT_EQ(plant.Locked([](TProduct &p) { return p.Pr[1].Volume; }), 1.0);

  // The time scale is rounded and clamped.
  for (auto [written, scale] : {std::pair{0.0, 1}, std::pair{9.0, 5}, std::pair{2.6, 3}}) {
    plant.Set("Управление\\ModelTimeScale", written);
    ASSERT_TRUE(plant.Passes(1));
    EXPECT_EQ(plant.Locked([](TProduct &p) { return p.TimeScale; }), scale) << written;
  }
  plant.Set("Управление\\ModelTimeScale", 5);
  ASSERT_TRUE(plant.Passes(1));

  // "StopModel" stops it whatever the beats.
  plant.Set("Управление\\StopModel", 1);
  ASSERT_TRUE(plant.Passes(1));
  ASSERT_TRUE(RunTicks(*plant.Clock, 5));
  EXPECT_FALSE(plant.Sim->Prod()->ModelRun());
  plant.Set("Управление\\StopModel", 0);
  ASSERT_TRUE(plant.Passes(1));
  ASSERT_TRUE(RunTicks(*plant.Clock, 5));
  EXPECT_TRUE(plant.Sim->Prod()->ModelRun());

  // The program commands "Продукт 1" through bit 0 of DiscretOut1 and opens
  // the vacuum gate with Vexa_AO2 1000: after the 1 s stroke (1 ms steps)
  // the valve shows open, and half a minute later the vapour pressure is down.
  ASSERT_TRUE(WaitFor([&] { return plant.Value("PLCtoModel\\ВА3.2\\DiscretOut1") == 1; }));
  ASSERT_TRUE(plant.Passes(1));
  ASSERT_TRUE(RunTicks(*plant.Clock, 1100));
  ASSERT_TRUE(plant.Passes(2));
  EXPECT_EQ(plant.Value("ВА3.2\\Положение\\Продукт 1"), 1);
  EXPECT_EQ(plant.Value("ВА3.2\\Команда\\Продукт 1"), 1);
  EXPECT_EQ(int(plant.Value("ModelToPLC\\ВА3.2\\DI")) & 1, 1);
  EXPECT_EQ(plant.Value("ВА3.1\\Положение\\Продукт 1"), 0);
  ASSERT_TRUE(RunTicks(*plant.Clock, 30000));
  ASSERT_TRUE(plant.Passes(2));
  EXPECT_LT(plant.Value("ВА3.2\\Утфельный пар\\Давление"), 30);
  EXPECT_GT(plant.Value("ВА3.2\\Положение\\Затвор разрежения"), 99);
  EXPECT_GT(plant.Value("ВА3.2\\Утфель\\Уровень"), 0); // product 1 flows in
  EXPECT_EQ(plant.Value("ВА3.1\\Утфельный пар\\Давление"), plant.Locked([](TProduct &p) {
    return p.VA[2]->Vapour.Pressure;
  }));

  // A signal broken from its panel shows its Min and its error bit.
  plant.Set("ВА3.2\\Разорвать сигнал\\Разрежение", 1);
  ASSERT_TRUE(plant.Passes(1));
  ASSERT_TRUE(RunTicks(*plant.Clock, 2));
  ASSERT_TRUE(plant.Passes(2));
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.2\\VacP"), -1000);
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.2\\Vexaerr2"), 1);
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.2\\Vexaerr1"), 0);

  // An operator without the right cannot write an exchange tag; the
  // model's own writes still pass, and leave no tag without its check.
  THWItem *users = new THWUsersDataBaser("Users");
  plant.Sys->GetSoftwareRoot()->AddChild(users);
  auto *user = new TUserObject("Оператор");
  THWItem *u = user;
  plant.Sys->GetSoftwareRoot()->AddChild(u);
  user->SetRIGHTS("8");
  plant.Sys->SetCurrentUser(user, false);
  TTag *vacP = plant.Tag("ModelToPLC\\ВА3.2\\VacP");
  ASSERT_NE(vacP, nullptr);
  EXPECT_FALSE(vacP->GetSkipRightsCheck());
  EXPECT_FALSE(vacP->SetValueAs(77, user, false));
  EXPECT_EQ(vacP->Value(), -1000);
  plant.Set("ВА3.2\\Разорвать сигнал\\Разрежение", 0);
  ASSERT_TRUE(plant.Passes(1));
  ASSERT_TRUE(RunTicks(*plant.Clock, 2));
  ASSERT_TRUE(plant.Passes(2));
  EXPECT_GT(vacP->Value(), -1000);
  EXPECT_EQ(plant.Value("ModelToPLC\\ВА3.2\\Vexaerr2"), 0);
  EXPECT_FALSE(vacP->GetSkipRightsCheck());
  plant.Sys->SetCurrentUser(nullptr, false);
}

// A pass whose tag writes wait for a busy GUI thread keeps the model free:
// the ticks run on while the GUI thread serves nothing.
TEST(Simulator, TicksRunWhileTheGUIThreadIsBusy) {
  TSimulatorPlant plant;
  ASSERT_TRUE(plant.Sys && plant.Sim);
  plant.Start();
  ASSERT_TRUE(plant.Sim->Bound()) << plant.Sim->StatusStr();
  ASSERT_TRUE(RunTicks(*plant.Clock, 10));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(plant.Passes(1));
    plant.Clock->Grant(300);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!plant.Clock->Done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(plant.Clock->Done()) << round << ": " << plant.Clock->Budget() << " ticks left";
    ASSERT_TRUE(RunTicks(*plant.Clock, 0));
  }
}

TEST(Simulator, MissingTagIsReportedAndTheStationRunsOn) {
  scada_test::TRecordingHook hook;
  TSimulatorPlant plant("ВА3.1\\Кристаллы\\Скорость роста");
  ASSERT_TRUE(plant.Sys && plant.Sim);
  plant.Start();
  const std::string text = "В каталоге\r\tКристаллы\rне найден тег\r\tСкорость роста";
  bool found = false;
  for (const auto &line : hook.Lines())
    if (line.Text == text && line.Number == 3 && line.AlsoLog && line.Sender == plant.Sim)
      found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(plant.Sim->StatusStr(), text);
  EXPECT_FALSE(plant.Sim->Bound());
  EXPECT_FALSE(plant.Sim->TickThreadRunning());
  // The station goes on: its worker runs the program.
  EXPECT_TRUE(plant.Sys->GetActive());
  ASSERT_TRUE(WaitFor([&] { return plant.Value("PLCtoModel\\ВА3.2\\Run") == 23456; }));
  plant.Clock->Grant(100);
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(plant.Sim->Prod()->Time(), 0);
  EXPECT_EQ(plant.Value("PLCtoModel\\ВА3.2\\Run"), 23456); // nobody takes the beat
}

TEST(Simulator, MissingFolderIsReported) {
  scada_test::TRecordingHook hook;
  TSimulatorPlant plant("Атмосфера\\Давление");
  ASSERT_TRUE(plant.Sys && plant.Sim);
  THWItem *atm = plant.Sys->GetTagsRoot()->FindItem(nullptr, "Атмосфера", true);
  ASSERT_NE(atm, nullptr);
  plant.Sys->GetTagsRoot()->DeleteChild(atm);
  plant.Start();
  EXPECT_EQ(plant.Sim->StatusStr(), "Каталог\r\tАтмосфера\rне найден");
  EXPECT_FALSE(plant.Sim->Bound());
}

TEST(Simulator, StartAndStopUnderRunningPasses) {
  TSimulatorPlant plant;
  ASSERT_TRUE(plant.Sys && plant.Sim);
  plant.Sim->SetClock(nullptr); // the real clock: the thread ticks on its own
  plant.Start();
  ASSERT_TRUE(plant.Sim->Bound());
  ASSERT_TRUE(plant.Sim->TickThreadRunning());
  for (int i = 0; i < 200; ++i) {
    plant.Sim->Stop();
    EXPECT_FALSE(plant.Sim->TickThreadRunning());
    plant.Sim->Start();
    if (i % 50 == 0) {
      ASSERT_TRUE(plant.Passes(1));
    }
  }
  EXPECT_TRUE(plant.Sim->TickThreadRunning());
  ASSERT_TRUE(WaitFor([&] { return plant.Sim->Prod()->Time() > 0; }));
  // A stop while the update pass holds the model lock returns at once.
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(plant.Sim->ModelLock());
    locked = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(WaitFor([&] { return locked.load(); }));
  plant.Sim->Stop();
  EXPECT_FALSE(plant.Sim->TickThreadRunning());
  release = true;
  holder.join();
  plant.Sim->Start();
}

TEST(Simulator, RecordKeepsTheModelTime) {
  TVASimulator sim("S");
  sim.Prod()->SetTime(1.5);
  TMemoryStream stream;
  WriteProperties(&stream, &sim);
  std::string bytes(static_cast<const char *>(stream.Memory()), size_t(stream.Size()));
  std::string expected("\x07\x04\x00\x00\x00Prod\x04\x04\x00\x00\x00Time", 18);
  const double t = 1.5;
  char raw[8];
  std::memcpy(raw, &t, 8);
  expected.append(raw, 8);
  expected.append("\x00\x01\x00\x00\x00\x00", 6); // the end marker of Prod's record
  expected.append("\x00\x00\x00\x00", 4);         // no items
  EXPECT_NE(bytes.find(expected), std::string::npos) << [&] {
    std::string hex;
    const size_t at = bytes.find("Prod");
    for (size_t i = at == std::string::npos ? 0 : at - 5; i < bytes.size() && i < at + 60; ++i)
      hex += std::to_string(static_cast<unsigned char>(bytes[i])) + " ";
    return hex;
  }();

  TVASimulator back("S");
  stream.SetPosition(0);
  ReadProperties(&stream, &back);
  EXPECT_EQ(back.Prod()->Time(), 1.5);

  // A record with items is damage, not a model.
  std::string damaged = bytes;
  const size_t at = damaged.find(expected) + expected.size() - 4;
  damaged[at] = 1;
  TMemoryStream bad;
  bad.Write(damaged.data(), int64_t(damaged.size()));
  bad.SetPosition(0);
  TVASimulator other("S");
  EXPECT_THROW(ReadProperties(&bad, &other), EReadError);
}

TEST(Simulator, ProjectFileKeepsTheModelTime) {
  std::string path;
  {
    auto sys = std::make_unique<TSystemDevice>("Система");
    auto *sim = new TVASimulator();
    THWItem *item = sim;
    sys->GetSoftwareRoot()->AddChild(item);
    sim->Prod()->SetTime(1234.25);
    path = scada_test::MakeTempDir("simtime") + "p.hrd";
    SaveProjectFile(sys.get(), path);
  }
  const std::string bytes = scada_test::ReadFileBytes(path);
  TMemoryStream stream;
  stream.Write(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  std::unique_ptr<THWItem> sys(LoadProjectRecord(&stream, nullptr));
  ASSERT_TRUE(sys);
  TVASimulator *sim = FindSimulator(sys.get());
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->Prod()->Time(), 1234.25);
}

} // namespace simtest

#include "HWSimulator_test.moc"
