#include "DemoSimPlant.h"

#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "program/HWProgram.h"
#include "sim/HWSimulator.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TGroup {
  std::string Folder;
  std::vector<std::string> Tags;
};

const std::vector<std::string> kValves = {
    "Продукт 1",      "Продукт 2",     "Продукт 3",           "Пропарка ловушки",
    "Пропарка верха", "Пропарка низа", "Пропарка коллектора", "Пропарка выгрузки",
    "Шибер",          "Затравка",      "Атмосфера",           "Вакуум малый"};
const std::vector<std::string> kSignals = {"Температура",
                                           "Давление пара",
                                           "Затвор пара",
                                           "Разрежение",
                                           "Уровень",
                                           "Затвор разрежения",
                                           "СВ",
                                           "Запас",
                                           "Подкачка",
                                           "Вязкость",
                                           "Скорость циркулятора",
                                           "Вода"};
const std::vector<std::string> kActuators = {"Затвор пара", "Затвор разрежения", "Подкачка",
                                             "Вода"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<TGroup> Groups() {
  std::vector<TGroup> g = {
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
                 {"Present", "ParP", "T", "ParOut", "VacP", "L", "VacOut", "SV", "Zapas", "PodkOut",
                  "M", "CircSpeed", "VodaOut", "HandMode", "DI", "Vexaerr1", "Vexaerr2", "Vexaerr3",
                  "Vexaerr4"}});
    const std::string r = pan + "\\";
    g.push_back({r + "Debug", {"1", "2", "3", "4", "5"}});
    g.push_back({r + "Разорвать сигнал", kSignals});
    g.push_back({r + "Закоротить сигнал", kSignals});
    g.push_back({r + "Фиксация положения", kValves});
    g.push_back({r + "Ручной режим", Join(kValves, kActuators)});
    g.push_back({r + "Команда со щита", Join(Join(kValves, kActuators), {"Пуск циркулятора"})});
    g.push_back({r + "Положение", Join(kValves, kActuators)});
    g.push_back({r + "Команда", kValves});
    g.push_back(
        {r + "Инфо",
         {"Зона растворения alfa<0,98",
          "Зона насыщения - масса кристаллов не меняется 0,98<=alfa<1,02",
          "Зона слабого роста 1,02<=alfa<1,06", "Зона нормального роста 1,06<=alfa<1,22",
          "Зона слабого образования 1,22<=alfa<1,3", "Зона интенсивного образования alfa>=1,3",
          "Вискозиметр остановлен", "Лампа аварии", "Кипение есть"}});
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
                 {"Уровень", "Объем", "Масса", "СВ", "Плотность", "Доброкачественность", "Вязкость",
                  "Температура"}});
    g.push_back({r + "Межкристалка",
                 {"Масса воды", "Масса сахара", "Масса несахара", "Объем", "СВ", "Плотность",
                  "Доброкачественность", "Вязкость", "Коэффициент пресыщения видимый",
                  "Коэффициент пресыщения", "Температура кипения", "Депрессия", "Растворимость"}});
    g.push_back({r + "Кристаллы",
                 {"Количество порций", "Масса", "Прирост массы кристаллов", "Размер порции 1",
                  "Размер порции 2", "Размер порции 3", "Общее количество", "Количество в порции 1",
                  "Количество в порции 2", "Количество в порции 3",
                  "Содержание кристаллов в утфеле", "Скорость роста"}});
  }
  return g;
}

// The tags the PLC program writes, by their program symbols.
const std::vector<std::pair<std::string, std::string>> kSymbols = {
    {"PLCtoModel\\Сборники\\Present", "P0P"}, {"PLCtoModel\\Сборники\\KnowModel", "P0K"},
    {"PLCtoModel\\Сборники\\Run", "P0R"},     {"PLCtoModel\\ВА3.2\\Present", "P1P"},
    {"PLCtoModel\\ВА3.2\\KnowModel", "P1K"},  {"PLCtoModel\\ВА3.2\\Run", "P1R"},
    {"PLCtoModel\\ВА3.1\\Present", "P2P"},    {"PLCtoModel\\ВА3.1\\KnowModel", "P2K"},
    {"PLCtoModel\\ВА3.1\\Run", "P2R"},        {"PLCtoModel\\ВА3.2\\Vexa_AO1", "A1AO1"},
    {"PLCtoModel\\ВА3.2\\Vexa_AO2", "A1AO2"}, {"PLCtoModel\\ВА3.2\\DiscretOut1", "A1DO1"},
    {"PLCtoModel\\ВА3.1\\Vexa_AO2", "A2AO2"}, {"Управление\\ModelTimeScale", "MTS"}};

// The three PLCs, once a second at five model seconds a second: heartbeats;
// pan 1 goes through a cycle of 240 s (20 model minutes): vacuum gate open,
// product 1 fed (bit 0) from 3 s, the steam gate open from 70 s, at 180 s
// steam and vacuum shut and the air valve open (bit 10), the discharge gate
// (bit 8) from 190 s and the steaming-out of the bottom (bit 5) from 236 s.
// Pan 2 holds its vacuum gate half open.
const std::vector<std::string> kProgram = {
    "let @t = 0;",
    "@t = @t + 1;",
    "@p = @t mod 240;",
    "P0P = 23456; P0K = 23456; P0R = 23456;",
    "P1P = 23456; P1K = 23456; P1R = 23456;",
    "P2P = 23456; P2K = 23456; P2R = 23456;",
    "MTS = 5;",
    "@do = 0; @steam = 0; @vac = 1000;",
    "if (@p >= 3) and (@p < 70) then @do = @do + 1; end_if;",
    "if (@p >= 70) and (@p < 180) then @steam = 1000; end_if;",
    "if @p >= 180 then @vac = 0; @do = @do + 1024; end_if;",
    "if (@p >= 190) and (@p < 236) then @do = @do + 256; end_if;",
    "if @p >= 236 then @do = @do + 32; end_if;",
    "A1AO1 = @steam; A1AO2 = @vac; A1DO1 = @do;",
    "A2AO2 = 500;"};

template <class T> T *Add(THWItem *parent, T *item) {
  THWItem *base = item;
  if (parent->AddChild(base) < 0 || !base) {
    fprintf(stderr, "Demo: %s not added\n", item->GetName().c_str());
    return nullptr;
  }
  return item;
}

// The folder at a "\"-separated path below root, made where missing.
THWItem *Folder(THWItem *root, const std::string &path) {
  THWItem *folder = root;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
    THWItem *next = nullptr;
    for (int i = 0; i < folder->GetChildCount() && !next; ++i)
      if (folder->GetChild(i)->GetName() == name)
        next = folder->GetChild(i);
    if (!next && !(next = Add(folder, new TTagDir(name))))
      return nullptr;
    folder = next;
    if (end == std::string::npos)
      return folder;
    start = end + 1;
  }
}

} // namespace

bool AddDemoSimPlant(TSystemDevice *sys, std::map<std::string, int> *ids) {
  // One memory per PLC, as a plant has them.
  THWVirtualDevice *devices[3] = {};
  const char *names[3] = {"Модель", "Модель ВА3.2", "Модель ВА3.1"};
  for (int i = 0; i < 3; ++i) {
    if (!(devices[i] = Add(sys->GetHardwareRoot(), new THWVirtualDevice(names[i]))))
      return false;
    devices[i]->SetAutoTagAddress(true);
  }
  for (const TGroup &group : Groups()) {
    THWVirtualDevice *device = devices[0];
    for (int pan = 1; pan <= 2; ++pan) {
      const std::string name = pan == 1 ? "ВА3.2" : "ВА3.1";
      const std::string &f = group.Folder;
      if (f.rfind(name + "\\", 0) == 0 || f.find("\\" + name) != std::string::npos)
        device = devices[pan];
    }
    THWItem *folder = Folder(sys->GetTagsRoot(), group.Folder);
    if (!folder)
      return false;
    for (const std::string &name : group.Tags) {
      auto *tag = Add(folder, new TTag(name));
      if (!tag)
        return false;
      tag->SetDataTypeSrc(DtDouble);
      tag->SetDataType(DtDouble);
      tag->SetSource(device);
      tag->SetAddres(0);
      const std::string path = group.Folder + "\\" + name;
      if (ids)
        (*ids)[path] = tag->GetID();
      for (const auto &[p, symbol] : kSymbols)
        if (p == path)
          tag->SetBasicSymbol(symbol);
    }
  }
  auto *sim = Add(sys->GetSoftwareRoot(), new TVASimulator());
  if (!sim)
    return false;
  auto *program = Add(sys->GetSoftwareRoot(), new THWProgram("ПЛК сахароварения"));
  if (!program)
    return false;
  program->SetExecPeriod(1000);
  program->SetText(kProgram);
  return true;
}
