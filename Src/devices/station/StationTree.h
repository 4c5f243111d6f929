// Tree work of the station exchange: the server's connection items and the
// client's mirrored configuration come and go at run time, and none of that
// is a change of the configuration the user saves.
#pragma once

#include "engine/HWSystemDevice.h"

inline TSystemDevice *SystemOfItem(THWItem *item) {
  return item ? dynamic_cast<TSystemDevice *>(item->GetRoot()) : nullptr;
}

// Puts the system device's modified flag back as it was before the scope.
class TKeepModified {
public:
  explicit TKeepModified(THWItem *item) : FSys(SystemOfItem(item)) {
    if (FSys)
      FWas = FSys->Modified();
  }
  ~TKeepModified() {
    try {
      if (FSys && FSys->Modified() != FWas)
        FSys->SetModified(FWas);
    } catch (...) {
    }
  }
  TKeepModified(const TKeepModified &) = delete;
  TKeepModified &operator=(const TKeepModified &) = delete;

private:
  TSystemDevice *FSys;
  bool FWas = false;
};
