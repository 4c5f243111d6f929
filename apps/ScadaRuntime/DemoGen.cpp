// Writes the demo plant that README's example runs: one virtual device, a
// dozen tags of several types in two directories, a state label and a
// program that moves the values each second; and the sugar house of the
// vacuum-pan simulator with the program that plays its PLCs.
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
#include <cstdio>
#include <memory>

namespace {

template <class T> T *Add(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  if (parent->AddChild(item) < 0 || !item) {
    fprintf(stderr, "Demo: %s not added\n", name.c_str());
    return nullptr;
  }
  return static_cast<T *>(item);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <Demo.hrd>\n", argv[0]);
    return 1;
  }
  QCoreApplication app(argc, argv);
  StartDevicesUnits();
  int rc = 0;
  {
    auto sys = std::make_unique<TSystemDevice>("Система");
    auto *device = Add<THWVirtualDevice>(sys->GetHardwareRoot(), "Демо");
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
    int address = 0;
    for (const TDemoTag &d : tags) {
      auto *tag = Add<TTag>(d.Dir, d.Name);
      if (!tag)
        continue;
      tag->SetSource(device);
      tag->SetDataType(d.Type);
      tag->SetAddres(address);
      address += 8;
      tag->SetBasicSymbol(d.Symbol);
      if (std::string(d.Symbol) == "State")
        tag->SetAccociateLabel(label);
    }
    auto *prog = Add<THWProgram>(sys->GetSoftwareRoot(), "Демо-процес");
    prog->SetExecPeriod(1000);
    prog->SetText({"let @t = 0;", "@t = @t + 1;", "Cycle = @t;", "Seconds = @t mod 60;",
                   "Level = 50 + 40 * sin(@t / 10);", "Temp = 20 + 5 * cos(@t / 15);",
                   "Press = 1.5 + 0.2 * sin(@t / 7);", "Flow = 100 + (@t mod 20);",
                   "Pump = (@t div 10) mod 2;", "State = Pump;", "Counter = @t * 3;",
                   "Load = 40 + (@t mod 30);", "Volt = 230 + 2 * sin(@t / 3);",
                   "Amps = 10 + sin(@t / 5);"});
    if (!AddDemoSimPlant(sys.get()))
      rc = 1;
    try {
      if (rc == 0)
        SaveProjectFile(sys.get(), argv[1]);
    } catch (const std::exception &e) {
      fprintf(stderr, "Demo: %s\n", e.what());
      rc = 1;
    }
  }
  StopDevicesUnits();
  return rc;
}
