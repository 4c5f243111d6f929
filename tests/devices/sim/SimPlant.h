// The simulator's configuration as a plant has it: every folder and tag the
// model and the exchange need, named here from the plant's tag lists (so a
// name the code spells otherwise fails the binding), on one virtual device;
// the simulator under the software root; and a program that plays the three
// PLCs. Also a clock that hands the tick thread its ticks one by one.
#pragma once

#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "program/HWProgram.h"
#include "sim/HWSimulator.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

// Each Sleep1ms that finds a granted tick moves the time on by one period,
// so the loop runs exactly one tick per grant.
class TGateClock : public TSimClock {
public:
  int64_t NowUs() override {
    std::lock_guard<std::mutex> g(FLock);
    return FNow;
  }
  void Sleep1ms() override {
    std::unique_lock<std::mutex> g(FLock);
    // Back here with nothing granted: the last granted tick has run.
    if (FBudget == 0)
      FIdle = true;
    if (FCv.wait_for(g, std::chrono::milliseconds(1), [this] { return FBudget > 0; })) {
      --FBudget;
      FNow += 200;
      FCv.notify_all();
    }
  }
  void Grant(int64_t ticks) {
    std::lock_guard<std::mutex> g(FLock);
    FBudget += ticks;
    if (ticks > 0)
      FIdle = false;
    FCv.notify_all();
  }
  int64_t Budget() {
    std::lock_guard<std::mutex> g(FLock);
    return FBudget;
  }
  // Every granted tick has run.
  bool Done() {
    std::lock_guard<std::mutex> g(FLock);
    return FBudget == 0 && FIdle;
  }

private:
  std::mutex FLock;
  std::condition_variable FCv;
  int64_t FNow = 1000000;
  int64_t FBudget = 0;
  bool FIdle = false;
};

// Waits in the GUI thread, serving its events, until pred holds.
inline bool WaitFor(const std::function<bool()> &pred, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Grants ticks and waits until the tick thread took them all.
inline bool RunTicks(TGateClock &clock, int64_t ticks) {
  clock.Grant(ticks);
  return WaitFor([&] { return clock.Done(); }, 120000);
}

inline const std::vector<std::string> kValveNames = {
    "Продукт 1",           "Продукт 2",      "Продукт 3", "Пропарка ловушки",
    "Пропарка верха",      "Пропарка низа",  "Пропарка коллектора",
    "Пропарка выгрузки",   "Шибер",          "Затравка",  "Атмосфера",
    "Вакуум малый"};
inline const std::vector<std::string> kSignalNames = {
    "Температура", "Давление пара", "Затвор пара", "Разрежение", "Уровень", "Затвор разрежения",
    "СВ",          "Запас",         "Подкачка",    "Вязкость",   "Скорость циркулятора", "Вода"};
inline const std::vector<std::string> kActuatorNames = {"Затвор пара", "Затвор разрежения",
                                                        "Подкачка", "Вода"};

struct TTagGroup {
  std::string Folder;
  std::vector<std::string> Tags;
};

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every folder and tag of the model and the exchange.
inline std::vector<TTagGroup> PlantTagGroups() {
  std::vector<TTagGroup> g = {
      {"Сборники\\PLC", {"Present", "KnowModel", "Run"}},
      {"Управление", {"ModelRun", "StopModel", "ModelInit", "ChekPLCs", "ModelTimeScale"}},
      {"Продукты\\Продукт 1", {"СВ", "Температура", "Доброкачественность", "Уровень"}},
      {"Продукты\\Продукт 2", {"СВ", "Температура", "Доброкачественность", "Уровень"}},
      {"Продукты\\Продукт 3", {"СВ", "Температура", "Доброкачественность", "Уровень"}},
      {"Продукты\\Вода", {"Температура", "Уровень"}},
      {"Приемная мешалка 2", {"Уровень 1", "Уровень 2"}},
      {"Приемная мешалка 3", {"Уровень 1", "Уровень 2"}},
      {"Греющий пар", {"Давление в системе", "Температура"}},
      {"Вакуумная система", {"Давление"}},
      {"Атмосфера", {"Давление", "Температура"}},
      {"PLCtoModel\\Сборники", {"Present", "KnowModel", "Run"}},
      {"ModelToPLC\\Сборники", {"Present", "VacP", "ParP", "AtmP", "HandMode"}},
      {"ModelToPLC\\Сборники\\Pr1", {"L_up", "T_up", "L_down", "T", "Pump"}},
      {"ModelToPLC\\Сборники\\Pr2", {"L_up", "T_up", "L_down", "T", "Pump"}},
      {"ModelToPLC\\Сборники\\Pr3", {"L_up", "T_up", "L_down", "T", "Pump"}},
      {"ModelToPLC\\Сборники\\Pr4", {"L_up", "T_up"}},
      {"ModelToPLC\\Сборники\\Prm2", {"L1", "L2"}},
      {"ModelToPLC\\Сборники\\Prm3", {"L1", "L2"}},
  };
  for (const std::string pan : {"ВА3.2", "ВА3.1"}) {
    g.push_back({pan + "\\PLC", {"Present", "KnowModel", "Run"}});
    g.push_back({"PLCtoModel\\" + pan,
                 {"Present", "KnowModel", "Run", "Vexa_AO1", "Vexa_AO2", "Vexa_AO3", "Vexa_AO4",
                  "DiscretOut1", "DiscretOut2"}});
    g.push_back({"ModelToPLC\\" + pan,
                 {"Present", "ParP", "T", "ParOut", "VacP", "L", "VacOut", "SV", "Zapas",
                  "PodkOut", "M", "CircSpeed", "VodaOut", "HandMode", "DI", "Vexaerr1", "Vexaerr2",
                  "Vexaerr3", "Vexaerr4"}});
    const std::string r = pan + "\\";
    g.push_back({r + "Debug", {"1", "2", "3", "4", "5"}});
    g.push_back({r + "Разорвать сигнал", kSignalNames});
    g.push_back({r + "Закоротить сигнал", kSignalNames});
    g.push_back({r + "Фиксация положения", kValveNames});
    g.push_back({r + "Ручной режим", Join(kValveNames, kActuatorNames)});
    g.push_back(
        {r + "Команда со щита", Join(Join(kValveNames, kActuatorNames), {"Пуск циркулятора"})});
    g.push_back({r + "Положение", Join(kValveNames, kActuatorNames)});
    g.push_back({r + "Команда", kValveNames});
    g.push_back({r + "Инфо",
                 {"Зона растворения alfa<0,98",
                  "Зона насыщения - масса кристаллов не меняется 0,98<=alfa<1,02",
                  "Зона слабого роста 1,02<=alfa<1,06", "Зона нормального роста 1,06<=alfa<1,22",
                  "Зона слабого образования 1,22<=alfa<1,3",
                  "Зона интенсивного образования alfa>=1,3", "Вискозиметр остановлен",
                  "Лампа аварии", "Кипение есть"}});
    g.push_back({r + "Греющий пар",
                 {"Давление", "Температура", "Масса пара в камере", "Масса воздуха в камере",
                  "Расход конденсата", "Расход через заслонку", "Расход через оттяжку",
                  "Масса вышла", "Масса вошла", "Kv заслонки"}});
    g.push_back({r + "Утфельный пар",
                 {"Давление", "Температура", "Масса пара", "Масса воздуха", "Объем",
                  "Расход испарения воды", "Расход воздуха в аппарат", "Расход через заслонку",
                  "Масса воды испарилась", "Масса пара ушла в систему", "Kv заслонки"}});
    g.push_back({r + "Аппарат",
                 {"Скорость циркулятора", "Мощность циркулятора", "Масса греющей камеры",
                  "Масса корпуса", "Температура камеры", "Температура корпуса"}});
    g.push_back({r + "Утфель",
                 {"Уровень", "Объем", "Масса", "СВ", "Плотность", "Доброкачественность",
                  "Вязкость", "Температура"}});
    g.push_back({r + "Межкристалка",
                 {"Масса воды", "Масса сахара", "Масса несахара", "Объем", "СВ", "Плотность",
                  "Доброкачественность", "Вязкость", "Коэффициент пресыщения видимый",
                  "Коэффициент пресыщения", "Температура кипения", "Депрессия",
                  "Растворимость"}});
    g.push_back({r + "Кристаллы",
                 {"Количество порций", "Масса", "Прирост массы кристаллов", "Размер порции 1",
                  "Размер порции 2", "Размер порции 3", "Общее количество",
                  "Количество в порции 1", "Количество в порции 2", "Количество в порции 3",
                  "Содержание кристаллов в утфеле", "Скорость роста"}});
  }
  return g;
}

// The program of the three PLCs: heartbeats every second, pan 1's vacuum
// gate fully open and its valve "Продукт 1" commanded.
inline const std::vector<std::string> kPlcProgram = {
    "P0P = 23456; P0K = 23456; P0R = 23456;", "P1P = 23456; P1K = 23456; P1R = 23456;",
    "P2P = 23456; P2K = 23456; P2R = 23456;", "A1AO2 = 1000; A1DO1 = 1;"};

// Builds the configuration into sys; the tag path `omit` is left out.
inline void BuildSimPlant(TSystemDevice *sys, const std::string &omit = {}) {
  auto *device = new THWVirtualDevice("Модель");
  THWItem *item = device;
  sys->GetHardwareRoot()->AddChild(item);
  device->SetAutoTagAddress(true);
  const std::vector<std::pair<std::string, std::string>> symbols = {
      {"PLCtoModel\\Сборники\\Present", "P0P"}, {"PLCtoModel\\Сборники\\KnowModel", "P0K"},
      {"PLCtoModel\\Сборники\\Run", "P0R"},     {"PLCtoModel\\ВА3.2\\Present", "P1P"},
      {"PLCtoModel\\ВА3.2\\KnowModel", "P1K"},  {"PLCtoModel\\ВА3.2\\Run", "P1R"},
      {"PLCtoModel\\ВА3.1\\Present", "P2P"},    {"PLCtoModel\\ВА3.1\\KnowModel", "P2K"},
      {"PLCtoModel\\ВА3.1\\Run", "P2R"},        {"PLCtoModel\\ВА3.2\\Vexa_AO2", "A1AO2"},
      {"PLCtoModel\\ВА3.2\\DiscretOut1", "A1DO1"}};
  for (const TTagGroup &group : PlantTagGroups()) {
    THWItem *folder = sys->GetTagsRoot();
    size_t start = 0;
    for (;;) {
      const size_t end = group.Folder.find('\\', start);
      const std::string name = group.Folder.substr(start, end == std::string::npos ? end : end - start);
      THWItem *next = nullptr;
      for (int i = 0; i < folder->GetChildCount(); ++i)
        if (folder->GetChild(i)->GetName() == name)
          next = folder->GetChild(i);
      if (!next) {
        next = new TTagDir(name);
        folder->AddChild(next);
      }
      folder = next;
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    for (const std::string &name : group.Tags) {
      const std::string path = group.Folder + "\\" + name;
      if (path == omit)
        continue;
      auto *tag = new TTag(name);
      THWItem *t = tag;
      folder->AddChild(t);
      tag->SetDataTypeSrc(DtDouble);
      tag->SetDataType(DtDouble);
      tag->SetSource(device);
      tag->SetAddres(0);
      for (const auto &[p, symbol] : symbols)
        if (p == path)
          tag->SetBasicSymbol(symbol);
    }
  }
  auto *sim = new TVASimulator();
  item = sim;
  sys->GetSoftwareRoot()->AddChild(item);
  sim->SetMinUpdatePeriod(0);
  auto *program = new THWProgram("ПЛК");
  item = program;
  sys->GetSoftwareRoot()->AddChild(item);
  program->SetExecPeriod(1000);
  program->SetText(kPlcProgram);
}

} // namespace simtest
