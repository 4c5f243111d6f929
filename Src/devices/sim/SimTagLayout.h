// The folders and tags a vacuum-pan simulator binds, named from the plant's
// tag lists: a configuration that runs the model (the demo plant, the tests'
// plant) builds its tree from these.
#pragma once

#include <string>
#include <vector>

// Supplies the folder and tag layout that a vacuum-pan simulator's tag tree is built from, as
// folder paths below the tags root with "\\" between levels. Three shared name lists (valves,
// breakable signals, actuators) fill several per-pan folders, and JoinSimNames concatenates them
// where a folder needs more than one list. SimulatorTagGroups returns the plant-level folders
// first, then the same set of folders for each pan in turn, "ВА3.2" before "ВА3.1". The order of
// the returned groups and of the names inside each group is the order in which they are listed
// here.
inline const std::vector<std::string> kSimValveNames = {
    "Продукт 1",      "Продукт 2",     "Продукт 3",           "Пропарка ловушки",
    "Пропарка верха", "Пропарка низа", "Пропарка коллектора", "Пропарка выгрузки",
    "Шибер",          "Затравка",      "Атмосфера",           "Вакуум малый"};
// Twelve signal names; each pan gets them twice, once in "Разорвать сигнал" and once in
// "Закоротить сигнал", so both folders hold the same tag names.
inline const std::vector<std::string> kSimSignalNames = {"Температура",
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
// Four actuator names that are always appended after the twelve valve names. This gives 16 tags in
// "Ручной режим" and "Положение", while "Команда" keeps only the 12 valves.
inline const std::vector<std::string> kSimActuatorNames = {"Затвор пара", "Затвор разрежения",
                                                           "Подкачка", "Вода"};

// One folder path and the tag names created directly in it. Nested folders such as "Сборники\\PLC"
// are written as a single path string rather than as parent and child groups.
struct TSimTagGroup {
  std::string Folder;
  std::vector<std::string> Tags;
};

// Takes the first list by value and appends the second to that copy, so the caller's lists stay
// unchanged. Example: {"A"} joined with {"B","C"} gives {"A","B","C"}. Nesting two joins at the
// "Команда со щита" group gives 12 + 4 + 1 = 17 tags.
inline std::vector<std::string> JoinSimNames(std::vector<std::string> a,
                                             const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every folder and tag of the model and the exchange, as a plant lays them
// out for the simulator (paths below the tags root, "\\" between levels).
inline std::vector<TSimTagGroup> SimulatorTagGroups() {
  // Nineteen plant-level groups. The water tank and tank Pr4 carry only level and temperature
  // tags, and only receiving mixers 2 and 3 appear. The exchange folders "PLCtoModel" and
  // "ModelToPLC" are separate trees from the model's display folders.
  std::vector<TSimTagGroup> g = {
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
  // Each pan adds 18 groups, so the whole layout has 19 + 2 × 18 = 55 groups. The exchange folders
  // put the pan name after "PLCtoModel\\" or "ModelToPLC\\", while every other folder for the pan
  // nests under the pan's own name.
  for (const std::string pan : {"ВА3.2", "ВА3.1"}) {
    g.push_back({pan + "\\PLC", {"Present", "KnowModel", "Run"}});
    g.push_back({"PLCtoModel\\" + pan,
                 {"Present", "KnowModel", "Run", "Vexa_AO1", "Vexa_AO2", "Vexa_AO3", "Vexa_AO4",
                  "DiscretOut1", "DiscretOut2"}});
    g.push_back({"ModelToPLC\\" + pan,
                 {"Present", "ParP", "T", "ParOut", "VacP", "L", "VacOut", "SV", "Zapas", "PodkOut",
                  "M", "CircSpeed", "VodaOut", "HandMode", "DI", "Vexaerr1", "Vexaerr2", "Vexaerr3",
                  "Vexaerr4"}});
    // The prefix for folders that live under the pan's own folder, for example "ВА3.2\\Debug".
    const std::string r = pan + "\\";
    g.push_back({r + "Debug", {"1", "2", "3", "4", "5"}});
    g.push_back({r + "Разорвать сигнал", kSimSignalNames});
    g.push_back({r + "Закоротить сигнал", kSimSignalNames});
    g.push_back({r + "Фиксация положения", kSimValveNames});
    g.push_back({r + "Ручной режим", JoinSimNames(kSimValveNames, kSimActuatorNames)});
    // The panel-command folder is the only one that adds "Пуск циркулятора" after the valves and
    // actuators.
    g.push_back(
        {r + "Команда со щита",
         JoinSimNames(JoinSimNames(kSimValveNames, kSimActuatorNames), {"Пуск циркулятора"})});
    g.push_back({r + "Положение", JoinSimNames(kSimValveNames, kSimActuatorNames)});
    g.push_back({r + "Команда", kSimValveNames});
    // These tag names carry the alfa ranges as plain text. Nothing in this file derives them, so
    // changing a range here changes only a name.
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
  // Returns the groups in the order they were built; the per-pan groups follow the plant-level
  // groups.
  return g;
}
