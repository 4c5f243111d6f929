#include "ShellUnits.h"

#include "ComponentsUnits.h"
#include "HWUtilsFiles.h"
#include "clipboard/RusClipboard.h"
#include "forms/MultiForm.h"
#include "gauge/SGauge.h"
#include "lamps/SLights2.h"
#include "mainform/ControlBarLayout.h"

#include <exception>
#include <string>

namespace {
bool gStarted = false;
} // namespace

void StartShellUnits() {
  StartComponentsUnits();
  if (gStarted)
    return;
  gStarted = true;
  StartRusClipboardUnit();
  StartMultiFormUnit();
  RegisterControlBarClass();
  // WM_TAGS_REBIND: the gauge's limits first, then its four tag IDs anew.
  RegisterTagRebinder("TScadaGauge", [](QObject *component) {
    auto *g = static_cast<TScadaGauge *>(component);
    for (int i = 0; i < g->Limits()->Count(); ++i)
      g->Limits()->Limit(i)->SetTagID(g->Limits()->Limit(i)->TagID());
    g->SetTagID(g->TagID());
    g->SetTagIDMin(g->TagIDMin());
    g->SetTagIDMax(g->TagIDMax());
    g->SetTagIDSetPoint(g->TagIDSetPoint());
  });
  // The lamp's row covers the shape: own tag, then each colour's.
  RegisterTagRebinder("TScadaLight2", [](QObject *component) {
    auto *l = static_cast<TScadaLight2 *>(component);
    l->SetTagID(l->TagID());
    for (int i = 0; i < l->Limits()->Count(); ++i)
      l->Limits()->Limit(i)->SetTagID(l->Limits()->Limit(i)->TagID());
  });
  RegisterTagRebinder("TScadaImage", [](QObject *component) {
    auto *m = static_cast<TScadaImage *>(component);
    for (int i = 0; i < m->Limits()->Count(); ++i)
      m->Limits()->Limit(i)->SetTagID(m->Limits()->Limit(i)->TagID());
    m->SetTagID(m->TagID());
  });
}

void StopShellUnits() {
  if (gStarted) {
    gStarted = false;
    try {
      StopMultiFormUnit();
    } catch (const std::exception &e) {
      WriteLog(std::string("MultiForm except: ") + e.what());
    }
    StopRusClipboardUnit();
  }
  StopComponentsUnits();
}
