// Writes the demo plant that README's example runs: one virtual device, a
// dozen tags of several types in two directories, a state label and a
// program that moves the values each second; its mimic window Demo.ui
// beside it (the tags bound by their IDs); and the sugar house of the
// vacuum-pan simulator with the program that plays its PLCs.
#include "CoreUnits.h"
#include "DemoSimPlant.h"
#include "DevicesUnits.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWProjectFile.h"
#include "program/HWProgram.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Creates a T named name and hangs it under parent. A negative AddChild result counts as a
// refusal: it is reported on stderr and the call returns nullptr, so only a non-null result may be
// used.
template <class T> T *Add(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  if (parent->AddChild(item) < 0 || !item) {
    fprintf(stderr, "Demo: %s not added\n", name.c_str());
    return nullptr;
  }
  return static_cast<T *>(item);
}

// One designed component at x, y of size w x h with its stored names.
std::string Widget(const char *cls, const char *name, int x, int y, int w, int h,
                   const std::string &props) {
  // Builds one widget element of Qt Designer's .ui XML. The geometry rect comes first, then props,
  // which must already be formatted property elements such as the ones Prop returns.
  return std::string("  <widget class=\"") + cls + "\" name=\"" + name +
         "\">\n   <property name=\"geometry\"><rect><x>" + std::to_string(x) + "</x><y>" +
         std::to_string(y) + "</y><width>" + std::to_string(w) + "</width><height>" +
         std::to_string(h) + "</height></rect></property>\n" + props + "  </widget>\n";
}

// The value is wrapped in an element named by kind. For example, Prop("Border", "bool", "true")
// gives <property name="Border"><bool>true</bool></property>.
std::string Prop(const char *name, const char *kind, const std::string &value) {
  return std::string("   <property name=\"") + name + "\"><" + kind + ">" + value + "</" +
         kind + "></property>\n";
}

// A value shown with its caption to the left.
std::string ValueRow(const char *name, const char *caption, const std::string &tagId,
                     const char *format, TDataTypes type, int y) {
  // The caption sits at x 20 (150 wide) and the value label at x 180 (90 wide), both on row y. The
  // label is named "<name>Caption". An empty format (first char zero) leaves TextFormat out, as
  // for the State row. ValueType is stored as the enum's integer.
  return Widget("QLabel", (std::string(name) + "Caption").c_str(), 20, y, 150, 22,
                Prop("text", "string", caption)) +
         Widget("TScadaLabel", name, 180, y, 90, 22,
                Prop("TagID", "number", tagId) +
                    (*format ? Prop("TextFormat", "string", format) : std::string()) +
                    Prop("ValueType", "number", std::to_string(static_cast<int>(type))) +
                    Prop("Border", "bool", "true") + Prop("Color", "number", "16777215") +
                    Prop("Alignment", "number", "2") + Prop("Layout", "number", "1"));
}

// A lamp (name + "Lamp") red below 1 and green from 1 to 2, its caption above it.
std::string Lamp(const char *name, const char *caption, const std::string &tagId, int y) {
  // The caption is at x 345 and the 30 x 30 lamp at x 360, 26 px lower, so each lamp block needs
  // 56 px of height. The two limits split the value range into 0..1 and 1..2, each with its own
  // colour.
  return Widget("QLabel", (std::string(name) + "Caption").c_str(), 345, y, 75, 22,
                Prop("text", "string", caption)) +
         Widget("TScadaLight2", (std::string(name) + "Lamp").c_str(), 360, y + 26, 30, 30,
                Prop("TagID", "number", tagId) + Prop("Limits.0.LowLimit", "double", "0") +
                    Prop("Limits.0.HighLimit", "double", "1") +
                    Prop("Limits.0.Color", "number", "255") +
                    Prop("Limits.1.LowLimit", "double", "1") +
                    Prop("Limits.1.HighLimit", "double", "2") +
                    Prop("Limits.1.Color", "number", "49152"));
}

// The demo's mimic window: captions, values, a level bar and the pump lamp;
// below them pan "ВА3.2" of the simulator: its level, vapour pressure, the
// vacuum and steam gates, and the feed, air and discharge valves.
bool WriteDemoMimic(const std::string &path, const std::map<std::string, int> &ids) {
  // ids.at throws std::out_of_range for a key that was never registered. main catches that and
  // exits with 1, so a renamed tag or symbol shows up there.
  auto id = [&](const char *key) { return std::to_string(ids.at(key)); };
  std::string body;
  // Symbol serves both as the widget name and as the key into ids that main filled from the tags'
  // basic symbols.
  const struct {
    const char *Symbol, *Caption, *Format;
    TDataTypes Type;
  } rows[] = {{"Level", "Рівень, %", "%.1f", DtFloat},
              {"Temp", "Температура, °C", "%.1f", DtFloat},
              {"Press", "Тиск, МПа", "%.2f", DtDouble},
              {"Flow", "Витрата, м³/год", "%d", DtSmallInt},
              {"State", "Стан", "", DtByte}}; // the state label's text
  // Rows are 32 px apart: the five rows land at y 20, 52, 84, 116 and 148, the last one ending at
  // 170.
  int y = 20;
  for (const auto &r : rows) {
    body += ValueRow(r.Symbol, r.Caption, id(r.Symbol), r.Format, r.Type, y);
    y += 32;
  }
  // The level bar stands between the value column (ending at x 270) and the lamp column, spanning
  // y 20 to 170 beside the five rows. MaxValue 100 fits the level, which the demo program keeps
  // between 10 and 90.
  body += Widget("TScadaGauge", "LevelBar", 296, 20, 40, 150,
                 Prop("TagID", "number", id("Level")) + Prop("Kind", "number", "2") +
                     Prop("MaxValue", "double", "100") + Prop("ForeColor", "number", "14381203"));
  // At y 20 the pump's caption takes 20..42 and its lamp 46..76.
  body += Lamp("Pump", "Насос", id("Pump"), 20);

  // y 196 puts the pan caption below the last value row, which ends at 170.
  body += Widget("QLabel", "PanCaption", 20, 196, 300, 22,
                 Prop("text", "string", "Вакуум-апарат ВА3.2"));
  const struct {
    const char *Name, *Caption, *Tag, *Format;
  } pan[] = {{"PanLevel", "Рівень утфелю, м", "ВА3.2\\Утфель\\Уровень", "%.2f"},
             {"PanPressure", "Тиск пари, кПа", "ВА3.2\\Утфельный пар\\Давление", "%.1f"},
             {"PanVacuumGate", "Затвор вакууму, %", "ВА3.2\\Положение\\Затвор разрежения", "%.0f"},
             {"PanSteamGate", "Затвор пари, %", "ВА3.2\\Положение\\Затвор пара", "%.0f"}};
  // The pan rows fall at 228, 260, 292 and 324. Each is typed DtDouble because AddDemoSimPlant
  // makes every simulator tag DtDouble. Their ids keys are the backslash paths it registers.
  y = 228;
  for (const auto &r : pan) {
    body += ValueRow(r.Name, r.Caption, id(r.Tag), r.Format, DtDouble, y);
    y += 32;
  }
  // The pan is 4.3 m high.
  body +=
      Widget("TScadaGauge", "PanLevelBar", 296, 228, 40, 150,
             Prop("TagID", "number", id("ВА3.2\\Утфель\\Уровень")) + Prop("Kind", "number", "2") +
                 Prop("MaxValue", "double", "4.3") + Prop("ForeColor", "number", "14381203"));
  // The lamps are 62 px apart (228, 290, 352), enough for the 56 px each needs. The last one ends
  // at 352 + 26 + 30 = 408, inside the 420 px window.
  body += Lamp("PanFeed", "Подача", id("ВА3.2\\Положение\\Продукт 1"), 228);
  body += Lamp("PanAir", "Повітря", id("ВА3.2\\Положение\\Атмосфера"), 290);
  body += Lamp("PanDischarge", "Шибер", id("ВА3.2\\Положение\\Шибер"), 352);
  // The root widget is 430 x 420 and its class name Demo matches the file's base name.
  const std::string ui =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>Demo</class>\n"
      " <widget class=\"QWidget\" name=\"Demo\">\n"
      "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>430</width><height>420</height>"
      "</rect></property>\n"
      "  <property name=\"windowTitle\"><string>Демо</string></property>\n" +
      body + " </widget>\n</ui>\n";
  // Success requires both opening with truncation and writing every byte. A short write returns
  // false. QFile closes the file when f goes out of scope.
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(ui.data(), static_cast<qint64>(ui.size())) == static_cast<qint64>(ui.size());
}

} // namespace

int main(int argc, char **argv) {
  // Exactly one argument is accepted, the project path. The mimic's path is derived from it.
  if (argc != 2) {
    fprintf(stderr, "usage: %s <Demo.hrd>\n", argv[0]);
    return 1;
  }
  QCoreApplication app(argc, argv);
  StartDevicesUnits();
  int rc = 0;
  {
    // The inner block makes sys, and all items under it, go away before StopDevicesUnits runs.
    auto sys = std::make_unique<TSystemDevice>("Система");
    auto *device = Add<THWVirtualDevice>(sys->GetHardwareRoot(), "Демо");
    // The label's two items map 0..1 to "Зупинено" and 1..2 to "Працює". Only the State tag is
    // bound to it below.
    auto *label = Add<TAccociateLabel>(sys->GetAccocLabRoot(), "Стан");
    const std::pair<double, const char *> states[] = {{0, "Зупинено"}, {1, "Працює"}};
    for (const auto &[v, text] : states) {
      TAccocLabelItem *it = label->AccociateList()->AddItem();
      it->SetMinValue(v);
      it->SetMaxValue(v + 1);
      it->SetTextFormat(text);
    }
    auto *process = Add<TTagDir>(sys->GetTagsRoot(), "Процес");
    auto *service = Add<TTagDir>(sys->GetTagsRoot(), "Сервіс");
    struct TDemoTag {
      THWItem *Dir;
      const char *Name, *Symbol;
      TDataTypes Type;
    };
    const TDemoTag tags[] = {
        {process, "Рівень", "Level", DtFloat},       {process, "Температура", "Temp", DtFloat},
        {process, "Тиск", "Press", DtDouble},        {process, "Витрата", "Flow", DtSmallInt},
        {process, "Насос", "Pump", DtBit},           {process, "Стан", "State", DtByte},
        {process, "Лічильник", "Counter", DtDWord},  {service, "Секунди", "Seconds", DtLongInt},
        {service, "Навантаження", "Load", DtWord},   {service, "Напруга", "Volt", DtFloat},
        {service, "Струм", "Amps", DtFloat},         {service, "Цикл", "Cycle", DtLongInt},
    };
    // Each tag is placed 8 address units after the previous one whatever its type, so the twelve
    // tags take addresses 0 to 88.
    int address = 0;
    std::map<std::string, int> ids;
    // A refused tag is skipped and left out of ids. WriteDemoMimic would then throw if it needs
    // that symbol.
    for (const TDemoTag &d : tags) {
      auto *tag = Add<TTag>(d.Dir, d.Name);
      if (!tag)
        continue;
      ids[d.Symbol] = tag->GetID();
      tag->SetSource(device);
      tag->SetDataType(d.Type);
      tag->SetAddres(address);
      address += 8;
      tag->SetBasicSymbol(d.Symbol);
      if (std::string(d.Symbol) == "State")
        tag->SetAccociateLabel(label);
    }
    // The program runs every 1000 ms of ExecPeriod with @t counting runs. For example, at @t 15,
    // Pump = (15 div 10) mod 2 = 1 and State follows, so the label reads "Працює". At @t 25 both
    // are 0.
    auto *prog = Add<THWProgram>(sys->GetSoftwareRoot(), "Демо-процес");
    prog->SetExecPeriod(1000);
    prog->SetText({"let @t = 0;", "@t = @t + 1;", "Cycle = @t;", "Seconds = @t mod 60;",
                   "Level = 50 + 40 * sin(@t / 10);", "Temp = 20 + 5 * cos(@t / 15);",
                   "Press = 1.5 + 0.2 * sin(@t / 7);", "Flow = 100 + (@t mod 20);",
                   "Pump = (@t div 10) mod 2;", "State = Pump;", "Counter = @t * 3;",
                   "Load = 40 + (@t mod 30);", "Volt = 230 + 2 * sin(@t / 3);",
                   "Amps = 10 + sin(@t / 5);"});
    // The simulator adds its tags to ids by their backslash paths, which cannot clash with the
    // plain symbols above. The pan rows of the mimic look them up there.
    if (!AddDemoSimPlant(sys.get(), &ids))
      rc = 1;
    // The try covers exceptions from SaveProjectFile and from ids.at inside WriteDemoMimic. Either
    // one yields rc 1.
    try {
      if (rc == 0) {
        SaveProjectFile(sys.get(), argv[1]);
        // The extension after the last dot is replaced: "Demo.hrd" gives "Demo.ui", while a path
        // with no dot gets ".ui" appended.
        std::string mimic = argv[1];
        const size_t dot = mimic.rfind('.');
        mimic = (dot == std::string::npos ? mimic : mimic.substr(0, dot)) + ".ui";
        if (!WriteDemoMimic(mimic, ids)) {
          fprintf(stderr, "Demo: %s not written\n", mimic.c_str());
          rc = 1;
        }
      }
    } catch (const std::exception &e) {
      fprintf(stderr, "Demo: %s\n", e.what());
      rc = 1;
    }
  }
  StopDevicesUnits();
  return rc;
}
