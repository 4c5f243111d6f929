// TVASimulator: the item of the software branch that runs the sugar-house
// model against the plant's PLCs. It has no worker of its own (its update
// pass runs in the system device's pass) but a tick thread that steps the
// model every TickPeriod microseconds on an absolute schedule. One model lock
// keeps a tick and the model part of an update pass apart; the GUI thread
// never takes it. The tick thread ends within a tick of Stop: it tries the
// lock in short steps and looks at the active mark again, and Stop
// and the destructor wait for it (serving the workers' marshalled calls in
// the GUI thread). A schedule more than a second behind (a stopped process)
// drops its backlog instead of racing through it.
#pragma once

#include "engine/HWVirtualDev.h"
#include "sim/ModelProduct.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TTag;

// The clock and the pause of the tick loop; tests drive the schedule with
// their own.
class TSimClock {
public:
  virtual ~TSimClock() = default;
  virtual int64_t NowUs() = 0;
  virtual void Sleep1ms() = 0;
};
// GetTickUs and a 1 ms sleep.
std::shared_ptr<TSimClock> DefaultSimClock();

// The per-second figures of the tick loop, in seconds (the period in µs).
struct TTickStats {
  std::atomic<double> PeriodAv{0}, HoleMax{0}, CalcTime{0}, SleepTime{0};
  std::atomic<int64_t> Seconds{0};
};

// The tick loop: tick() on the schedule start + count × periodUs while
// active() holds. A late tick is followed at once by the next ones; more than
// a second behind, the schedule is re-based and one log line says so.
void RunTickSchedule(TSimClock &clock, int32_t periodUs, const std::function<bool()> &active,
                     const std::function<void()> &tick, TTickStats &stats);

class TVASimulator : public THWVirtualDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int TickPeriod READ TickPeriod)
  Q_PROPERTY(double TickPeriodAv READ TickPeriodAv)
  Q_PROPERTY(double TickHoleMax READ TickHoleMax)
  Q_PROPERTY(double TickCalcTime READ TickCalcTime)
  Q_PROPERTY(double TickSleepTime READ TickSleepTime)
  Q_PROPERTY(TProduct *Prod READ Prod)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriod WRITE SetMinUpdatePeriod)

public:
  explicit TVASimulator(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TVASimulator() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  bool HasOwnThread() override;
  void Init() override;
  void Done() override;
  void Start() override;
  void Stop() override;
  void update() override;

  int TickPeriod() const { return FTickPeriod; }
  double TickPeriodAv() const { return FStats.PeriodAv.load(); }
  double TickHoleMax() const { return FStats.HoleMax.load(); }
  double TickCalcTime() const { return FStats.CalcTime.load(); }
  double TickSleepTime() const { return FStats.SleepTime.load(); }
  TProduct *Prod() const { return FProd.get(); }

  // Whether the model and exchange tags were all found at the last Init.
  bool Bound() const { return FBound.load(); }
  bool TickThreadRunning() const { return FTickRunning.load(); }
  // Installed before Start; nullptr restores the default clock.
  void SetClock(std::shared_ptr<TSimClock> clock);
  // The model lock: tests and benchmarks that drive the model by hand.
  std::mutex &ModelLock() { return FModelLock; }
  // The model part of the update pass, each under the model lock.
  void Exchange();
  void ControlStep();

private:
  struct TPanExchange {
    std::array<TTag *, 3> Beats{};
    std::array<TTag *, 5> VexaAO{}; // 1..4
    TTag *DiscretOut1 = nullptr, *DiscretOut2 = nullptr, *Present = nullptr;
    std::array<TTag *, 14> Out{};
    std::array<TTag *, 5> VexaErr{}; // 1..4
  };
  struct TExchangeTags {
    std::array<TTag *, 3> Beats{};
    TTag *Present = nullptr, *VacP = nullptr, *ParP = nullptr, *AtmP = nullptr,
         *HandMode = nullptr;
    // Pr1..Pr4: L_up, T_up, L_down, T, Pump (the last three for 1..3 only).
    std::array<std::array<TTag *, 5>, 5> Pr{};
    std::array<TTag *, 4> Prm{};
    std::array<TPanExchange, 3> Pans; // 1..2
  };

  void BindExchangeTags(THWItem *tagsRoot);
  void ReportBindError(const std::string &text);
  void TickOnce();
  void StopTickThread();
  void Beat(TTag *tag, int32_t &countdown);

  const int32_t FTickPeriod = 200;
  std::unique_ptr<TProduct> FProd;
  std::mutex FModelLock;
  TExchangeTags FEx;
  std::atomic<bool> FBound{false};
  std::atomic<bool> FTickRunning{false};
  std::thread FTickThread;
  std::shared_ptr<TSimClock> FClock;
  std::mutex FClockLock;
  TTickStats FStats;
};
