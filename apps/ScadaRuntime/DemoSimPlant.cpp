#include "DemoSimPlant.h"

#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "program/HWProgram.h"
#include "sim/HWSimulator.h"
#include "sim/SimTagLayout.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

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
  for (const TSimTagGroup &group : SimulatorTagGroups()) {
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
