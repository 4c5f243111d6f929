/*
 * Runs the vacuum-pan model as a virtual device: Init binds the product model and the exchange
 * tags, Start launches a tick thread on a fixed schedule, and each update exchanges heartbeats and
 * values with the PLC tags and then writes the queued tags. FModelLock guards FProd between the
 * tick thread and update, and FBound gates both, so after a bind error the model stays still while
 * the device itself keeps running. Stop and the destructor wait for the tick thread; a clock set
 * with SetClock is read once when that thread starts.
 */
#include "sim/HWSimulator.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWDevMemory.h"
#include "gui/Forms.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

SCADA_DEFINE_HWITEM_CLASS(TVASimulator, THWVirtualDevice)

namespace {

// The heartbeat value: a beat tag that holds it restarts a countdown and is cleared, and Present
// carries it while the model runs.
constexpr int32_t kBeat = 23456;
// A lag past one second behind schedule drops the backlog instead of catching up.
constexpr int64_t kStallUs = 1000000;

// The default clock, replaceable through SetClock.
class TSteadyClock : public TSimClock {
public:
  int64_t NowUs() override { return GetTickUs(); }
  void Sleep1ms() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// Rounds, then clamps to the int32 range, e.g. 3e10 gives INT32_MAX instead of wrapping.
int32_t RoundInt32(double v) {
  return static_cast<int32_t>(std::clamp<int64_t>(Round(v), INT32_MIN, INT32_MAX));
}

// Exceptions from a tick are recorded here so the schedule loop keeps going.
model::TFaultLog gTickFaults{"TVASimulator tick"};

} // namespace

// One shared instance, created on the first call.
std::shared_ptr<TSimClock> DefaultSimClock() {
  static std::shared_ptr<TSimClock> clock = std::make_shared<TSteadyClock>();
  return clock;
}

// Tick k is due at start + k * periodUs, so a late tick shortens the next wait instead of adding
// drift; e.g. with 10000 us, tick 3 is due at start + 30000 whatever the earlier ticks cost.
void RunTickSchedule(TSimClock &clock, int32_t periodUs, const std::function<bool()> &active,
                     const std::function<void()> &tick, TTickStats &stats) {
  int64_t start = clock.NowUs();
  int64_t last = clock.NowUs();
  int64_t count = 0;
  int64_t hole = 0, ticks = 0, sleep = 0, calc = 0, seconds = 0;
  while (active()) {
    try {
      const int64_t now = clock.NowUs();
      // hole is the widest gap between two tick starts in the current one-second window.
      hole = std::max(hole, now - last);
      last = clock.NowUs();
      ++count;
      ++ticks;
      try {
        tick();
      } catch (const std::exception &e) {
        gTickFaults.Record(e.what());
      }
      calc += clock.NowUs() - last;
      // After a 5 s suspend, behind is about 5000000, and moving start by it makes the next tick
      // due about now.
      const int64_t behind = clock.NowUs() - (start + count * periodUs);
      if (behind > kStallUs) {
        // A stopped process or a suspended machine: its backlog is dropped,
        // not run as a burst of ticks.
        start += behind;
        WriteLog("TVASimulator: tick schedule " + std::to_string(behind / 1000) +
                 " ms behind; the backlog is dropped");
      }
      while (clock.NowUs() < start + count * periodUs && active()) {
        const int64_t t0 = clock.NowUs();
        clock.Sleep1ms();
        sleep += clock.NowUs() - t0;
      }
      // Once per second the window is published in seconds; PeriodAv is 1e6 / ticks, e.g. 100
      // ticks give 10000, and an empty window keeps the previous value.
      if (clock.NowUs() > start + (seconds + 1) * 1000000) {
        ++seconds;
        stats.HoleMax.store(hole / 1e6);
        stats.CalcTime.store(calc / 1e6);
        if (ticks != 0)
          stats.PeriodAv.store(1e6 / ticks);
        stats.SleepTime.store(sleep / 1e6);
        stats.Seconds.store(seconds);
        hole = ticks = sleep = calc = 0;
      }
    } catch (const std::exception &e) {
      gTickFaults.Record(e.what());
    }
  }
}

// ------------------------------------------------------------ TVASimulator
TVASimulator::TVASimulator(const std::string &name, THWItemClass cls)
    : THWVirtualDevice(name, cls ? cls : &StaticClass()), FProd(std::make_unique<TProduct>()),
      FClock(DefaultSimClock()) {}

// FActive is cleared before waiting on the tick thread.
TVASimulator::~TVASimulator() {
  FActive.store(false);
  StopTickThread();
}

std::string TVASimulator::DefaultName(THWItemClass, int32_t id) {
  return "Симулятор Вакуум-аппаратов" + std::to_string(id + 1);
}

std::string TVASimulator::ClassDescription(THWItemClass) {
  return "Симулятор Вакуум-аппаратов";
}

bool TVASimulator::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

// Only a software root, or a class inheriting from it, can hold the simulator.
bool TVASimulator::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TSoftwareRoot::StaticClass());
}

int TVASimulator::GetImageIndex() {
  return 77;
}

bool TVASimulator::HasOwnThread() {
  return false;
}

void TVASimulator::SetClock(std::shared_ptr<TSimClock> clock) {
  std::lock_guard<std::mutex> g(FClockLock);
  // A null clock puts the default back.
  FClock = clock ? std::move(clock) : DefaultSimClock();
}

void TVASimulator::ReportBindError(const std::string &text) {
  // Clearing FBound keeps Start from launching ticks and update from stepping the model.
  FBound.store(false);
  // The station goes on with its drivers and history; only the model stays
  // still until the configuration starts again.
  FStatus.store(1);
  SetStatusStr(text);
  PostHookMessage(text, 3, this, true);
}

void TVASimulator::Init() {
  THWItem *root = GetRoot();
  THWItem *tags = root ? root->GetTagsRoot() : nullptr;
  try {
    if (!tags)
      throw EModelBindError("Каталог\r\t\rне найден");
    std::lock_guard<std::mutex> lock(FModelLock);
    // FBound is cleared before binding, so a throw partway leaves the model unbound; a later Init
    // on a bound model rebinds only the exchange tags.
    if (!Initialised()) {
      FBound.store(false);
      FProd->Reset();
      FProd->BindTags(tags);
      BindExchangeTags(tags);
      FBound.store(true);
      FStatus.store(0);
      SetStatusStr("OK");
    } else if (FBound.load()) {
      BindExchangeTags(tags);
    }
  } catch (const EModelBindError &e) {
    ReportBindError(e.what());
  }
  // The base Init runs even after a bind error.
  THWVirtualDevice::Init();
}

void TVASimulator::Done() {
  THWVirtualDevice::Done();
}

void TVASimulator::Start() {
  const bool wasActive = GetActive();
  THWVirtualDevice::Start();
  // The tick thread starts only on a change from inactive to active, and only with a bound model.
  if (wasActive || !FBound.load())
    return;
  StopTickThread(); // a thread of the previous run that has not been waited for
  FTickRunning.store(true);
  FTickThread = std::thread([this] {
    std::shared_ptr<TSimClock> clock;
    {
      std::lock_guard<std::mutex> g(FClockLock);
      clock = FClock;
    }
    RunTickSchedule(
        *clock, FTickPeriod, [this] { return GetActive(); }, [this] { TickOnce(); }, FStats);
    // StopTickThread waits for this flag before it joins.
    FTickRunning.store(false);
  });
}

void TVASimulator::Stop() {
  THWVirtualDevice::Stop();
  StopTickThread();
}

void TVASimulator::StopTickThread() {
  if (!FTickThread.joinable())
    return;
  // Called from the tick thread itself (for example through Stop inside a tick), a join would
  // deadlock, so the thread is detached.
  if (FTickThread.get_id() == std::this_thread::get_id()) {
    FTickThread.detach();
    return;
  }
  const bool gui = IsGUIThread();
  while (FTickRunning.load()) {
    // On the GUI thread, marshalled calls keep running while waiting, so a tick that waits for the
    // GUI can finish.
    if (gui)
      RunPendingMarshalledCalls();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  FTickThread.join();
}

void TVASimulator::TickOnce() {
  // Short tries rather than a wait: a pass may hold the lock while it waits
  // for the GUI thread, and a stop must end this thread within a tick.
  std::unique_lock<std::mutex> lock(FModelLock, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (!GetActive())
      return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    lock.try_lock();
  }
  // Checked again after the lock is won, since a stop may have come during the tries.
  if (GetActive())
    FProd->Tick(FTickPeriod);
}

// ------------------------------------------------------------ exchange
void TVASimulator::BindExchangeTags(THWItem *tagsRoot) {
  // Built in a local and assigned at the end, so a lookup that throws leaves FEx as it was.
  TExchangeTags ex;
  THWItem *f = FindModelFolder(tagsRoot, "PLCtoModel\\Сборники");
  ex.Beats = {FindModelTag(f, "Present"), FindModelTag(f, "KnowModel"), FindModelTag(f, "Run")};
  f = FindModelFolder(tagsRoot, "ModelToPLC\\Сборники");
  ex.Present = FindModelTag(f, "Present");
  ex.VacP = FindModelTag(f, "VacP");
  ex.ParP = FindModelTag(f, "ParP");
  ex.AtmP = FindModelTag(f, "AtmP");
  ex.HandMode = FindModelTag(f, "HandMode");
  for (int n = 1; n <= 4; ++n) {
    THWItem *pr = FindModelFolder(tagsRoot, "ModelToPLC\\Сборники\\Pr" + std::to_string(n));
    ex.Pr[n][0] = FindModelTag(pr, "L_up");
    ex.Pr[n][1] = FindModelTag(pr, "T_up");
    // Pr1 to Pr3 carry five tags and Pr4 only L_up and T_up; Pr[0] is never filled.
    if (n <= 3) {
      ex.Pr[n][2] = FindModelTag(pr, "L_down");
      ex.Pr[n][3] = FindModelTag(pr, "T");
      ex.Pr[n][4] = FindModelTag(pr, "Pump");
    }
  }
  // Mixers Prm2 and Prm3 fill Prm[0..3] as L1, L2 pairs.
  for (int m = 0; m < 2; ++m) {
    THWItem *prm = FindModelFolder(tagsRoot, "ModelToPLC\\Сборники\\Prm" + std::to_string(m + 2));
    ex.Prm[2 * m] = FindModelTag(prm, "L1");
    ex.Prm[2 * m + 1] = FindModelTag(prm, "L2");
  }
  // The order must match out[] in Exchange, slot for slot.
  static const char *const kOut[14] = {"ParP", "T",  "ParOut",  "VacP", "L",
                                       "VacOut", "SV", "Zapas", "PodkOut", "M",
                                       "CircSpeed", "VodaOut", "HandMode", "DI"};
  for (int n = 1; n <= 2; ++n) {
    TPanExchange &p = ex.Pans[n];
    const std::string pan = TVA::ShortNames[n - 1];
    THWItem *in = FindModelFolder(tagsRoot, "PLCtoModel\\" + pan);
    p.Beats = {FindModelTag(in, "Present"), FindModelTag(in, "KnowModel"),
               FindModelTag(in, "Run")};
    for (int j = 1; j <= 4; ++j)
      p.VexaAO[j] = FindModelTag(in, "Vexa_AO" + std::to_string(j));
    p.DiscretOut1 = FindModelTag(in, "DiscretOut1");
    p.DiscretOut2 = FindModelTag(in, "DiscretOut2");
    THWItem *out = FindModelFolder(tagsRoot, "ModelToPLC\\" + pan);
    p.Present = FindModelTag(out, "Present");
    for (int i = 0; i < 14; ++i)
      p.Out[i] = FindModelTag(out, kOut[i]);
    for (int j = 1; j <= 4; ++j)
      p.VexaErr[j] = FindModelTag(out, "Vexaerr" + std::to_string(j));
  }
  FEx = ex;
}

void TVASimulator::Beat(TTag *tag, int32_t &countdown) {
  if (Round(ModelRead(tag)) == kBeat) {
    // The countdown spans two seconds of ticks, e.g. 200 at a 10000 us period; clearing the tag
    // makes the next beat need a fresh write.
    countdown = RoundInt32(2000000.0 / FTickPeriod);
    ModelWrite(tag, 0);
  }
}

void TVASimulator::Exchange() {
  TProduct &p = *FProd;
  TExchangeTags &ex = FEx;
  // The PLC inputs are read and applied before any output is written, so the outputs reflect this
  // pass's inputs.
  Beat(ex.Beats[0], p.PLC[0].PresentCount);
  Beat(ex.Beats[1], p.PLC[0].KnowModelCount);
  Beat(ex.Beats[2], p.PLC[0].RunCount);
  for (int n = 1; n <= 2; ++n) {
    TPanExchange &e = ex.Pans[n];
    TVA &va = *p.VA[n];
    Beat(e.Beats[0], p.PLC[n].PresentCount);
    Beat(e.Beats[1], p.PLC[n].KnowModelCount);
    Beat(e.Beats[2], p.PLC[n].RunCount);
    va.DiscretOut1 = model::ToBits16(ModelRead(e.DiscretOut1));
    va.DiscretOut2 = model::ToBits16(ModelRead(e.DiscretOut2));
    for (int j = 1; j <= 4; ++j)
      va.Instrument[j].Signal3.Target = RoundInt32(ModelRead(e.VexaAO[j]));
    va.ApplyDiscreteOutputs();
  }
  // Every Present tag gets kBeat only while the model runs, else 0.
  const double present = p.ModelRun() ? kBeat : 0;
  ModelWrite(ex.Present, present);
  p.FillCollectorImage();
  const TCollectorImage &c = p.CollectorImage;
  ModelWrite(ex.VacP, c.VacP);
  ModelWrite(ex.ParP, c.ParP);
  ModelWrite(ex.AtmP, c.AtmP);
  for (int n = 1; n <= 4; ++n) {
    ModelWrite(ex.Pr[n][0], c.L_up[n]);
    ModelWrite(ex.Pr[n][1], c.T_up[n]);
    if (n <= 3) {
      ModelWrite(ex.Pr[n][2], c.L_down[n]);
      ModelWrite(ex.Pr[n][3], c.T[n]);
      ModelWrite(ex.Pr[n][4], c.Pump[n]);
    }
  }
  // MixerLevel is indexed 1 to 4 while Prm starts at 0.
  for (int i = 0; i < 4; ++i)
    ModelWrite(ex.Prm[i], c.MixerLevel[i + 1]);
  for (int n = 1; n <= 2; ++n) {
    TPanExchange &e = ex.Pans[n];
    TVA &va = *p.VA[n];
    va.PackOutputs();
    ModelWrite(e.Present, present);
    const TPanImage &m = va.Image;
    const double out[14] = {double(m.ParP),   double(m.T),     double(m.ParOut),
                            double(m.VacP),   double(m.L),     double(m.VacOut),
                            double(m.SV),     double(m.Zapas), double(m.PodkOut),
                            double(m.M),      double(m.CircSpeedOut), double(m.VodaOut),
                            double(m.HandMode), double(m.DI)};
    for (int i = 0; i < 14; ++i)
      ModelWrite(e.Out[i], out[i]);
    for (int j = 1; j <= 4; ++j)
      ModelWrite(e.VexaErr[j], m.VexaErr[j]);
  }
}

void TVASimulator::ControlStep() {
  TProduct &p = *FProd;
  p.StopModel = ModelRead(p.StopModelTag) != 0;
  p.CheckPLCs = ModelRead(p.ChekPLCsTag) != 0;
  // A non-zero ModelInitTag resets the model once and is cleared so it does not fire again.
  if (ModelRead(p.ModelInitTag) != 0) {
    p.Reset();
    ModelWrite(p.ModelInitTag, 0);
  }
  // e.g. 0 gives 1 and 9 gives 5.
  p.TimeScale = std::clamp<int32_t>(RoundInt32(ModelRead(p.ModelTimeScaleTag)), 1, 5);
  p.VA[1]->ReadPanel();
  p.VA[2]->ReadPanel();
  p.WriteTags();
  p.VA[1]->WritePanTags();
  p.VA[2]->WritePanTags();
}

void TVASimulator::update() {
  std::exception_ptr error;
  if (FBound.load() && GetActive() && Enabled()) {
    // The model is read and stepped under its lock; the tags are written
    // after it is let go.
    TModelWrites writes;
    // The count after Exchange splits the queued writes: Flush(exchanged) runs first, then a plain
    // Flush inside the TMemoryUpdate bracket on FMemory.
    size_t exchanged = 0;
    {
      std::lock_guard<std::mutex> lock(FModelLock);
      try {
        Exchange();
        exchanged = writes.Count();
        ControlStep();
      } catch (...) {
        error = std::current_exception();
      }
    }
    try {
      writes.Flush(exchanged);
      TMemoryUpdate bracket(*FMemory);
      writes.Flush();
    } catch (...) {
      if (!error)
        error = std::current_exception();
    }
  }
  // The base update runs even when the model or the flush failed; the first error is rethrown
  // afterwards.
  THWVirtualDevice::update();
  if (error)
    std::rethrow_exception(error);
}
