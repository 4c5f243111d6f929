// A plant configuration of real classes for the item-tree figures of
// bench_project and bench_sysdev: 100 virtual devices under the hardware
// root, TTag items in TTagDirs under the tags root bound to them (by path in
// a project file), every tenth tag with an associated label, and 1,000
// links in folders, a tenth of them read before their tag (their folder's
// root is moved in front of the tags root). Header-only; links scada_core.
#pragma once

#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_plant {

inline void AddOrFail(THWItem *parent, THWItem *child) {
  THWItem *candidate = child;
  if (parent->AddChildEx(candidate, false, false, false, false) < 0) {
    std::fprintf(stderr, "bench: %s refused %s\n", parent->GetName().c_str(),
                 child->GetName().c_str());
    std::exit(1);
  }
}

struct TPlantParts {
  std::vector<THWVirtualDevice *> Devices;
  std::vector<TAccociateLabel *> Labels;
  std::vector<TTagDir *> Dirs;
  std::vector<TTag *> Tags;
};

// The devices and labels of the plant.
inline TPlantParts AddDevicesAndLabels(TSystemDevice &sys, int devices = 100, int labels = 100) {
  TPlantParts parts;
  for (int d = 0; d < devices; ++d) {
    auto *device = new THWVirtualDevice("Пристрій_" + std::to_string(d));
    AddOrFail(sys.GetHardwareRoot(), device);
    parts.Devices.push_back(device);
  }
  for (int l = 0; l < labels; ++l) {
    auto *label = new TAccociateLabel("Мітка_" + std::to_string(l));
    AddOrFail(sys.GetAccocLabRoot(), label);
    parts.Labels.push_back(label);
  }
  return parts;
}

// One tag of the plant, bound to its device (and every tenth to a label).
inline TTag *MakeTag(int i, int dir) {
  auto *tag = new TTag("Тег_" + std::to_string(i));
  tag->SetComment("Витрата пари, лінія " + std::to_string(dir));
  tag->SetArchived(true);
  return tag;
}

inline void BindTag(TPlantParts &parts, TTag *tag, int i) {
  tag->SetSource(parts.Devices[static_cast<size_t>(i) % parts.Devices.size()]);
  if (i % 10 == 0 && !parts.Labels.empty())
    tag->SetAccociateLabel(parts.Labels[static_cast<size_t>(i / 10) % parts.Labels.size()]);
}

// tags tags in dirs directories below the tags root.
inline void AddTags(TSystemDevice &sys, TPlantParts &parts, int tags, int dirs) {
  const int perDir = tags / dirs;
  int n = 0;
  for (int d = 0; d < dirs; ++d) {
    auto *dir = new TTagDir("Каталог_" + std::to_string(parts.Dirs.size()));
    AddOrFail(sys.GetTagsRoot(), dir);
    parts.Dirs.push_back(dir);
    for (int i = 0; i < perDir; ++i, ++n) {
      TTag *tag = MakeTag(n, d);
      AddOrFail(dir, tag);
      BindTag(parts, tag, n);
      parts.Tags.push_back(tag);
    }
  }
}

// links links to tags spread over the plant, in folders of 100: the first
// tenth below the manual-control root, the rest below the recipes root.
inline void AddLinks(TSystemDevice &sys, TPlantParts &parts, int links = 1000) {
  if (parts.Tags.empty())
    return;
  const size_t step = std::max<size_t>(1, parts.Tags.size() / static_cast<size_t>(links));
  TFolder *folder = nullptr;
  for (int k = 0; k < links; ++k) {
    if (k % 100 == 0) {
      folder = new TFolder("Папка_" + std::to_string(k / 100));
      AddOrFail(k < links / 10 ? sys.GetManualCtrlRoot() : sys.GetReceptsRoot(), folder);
    }
    AddOrFail(folder, parts.Tags[(static_cast<size_t>(k) * step) % parts.Tags.size()]);
  }
}

// The whole plant; with forwardLinks the manual-control root (a tenth of
// the links) is moved in front of the tags root, so a project file holds
// those links before their tags.
inline TPlantParts BuildPlant(TSystemDevice &sys, int tags, int dirs, bool forwardLinks) {
  TPlantParts parts = AddDevicesAndLabels(sys);
  AddTags(sys, parts, tags, dirs);
  AddLinks(sys, parts);
  if (forwardLinks)
    while (sys.IndexOfChild(sys.GetManualCtrlRoot()) > sys.IndexOfChild(sys.GetTagsRoot()))
      sys.GetManualCtrlRoot()->MoveUp();
  return parts;
}

} // namespace bench_plant
