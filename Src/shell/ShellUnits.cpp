#include "ShellUnits.h"

#include "ComponentsUnits.h"
#include "HWUtilsFiles.h"
#include "clipboard/RusClipboard.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "forms/MultiForm.h"
#include "gauge/SGauge.h"
#include "mainform/ControlBarLayout.h"
#include "messages/MessagesUnit.h"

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
  StartMessagesUnit();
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
  RegisterTagRebinder("TScadaTrackBar", [](QObject *component) {
    auto *c = static_cast<TScadaTrackBar *>(component);
    c->SetTagID(c->TagID());
  });
  RegisterTagRebinder("TScadaEdit", [](QObject *component) {
    auto *c = static_cast<TScadaEdit *>(component);
    c->SetTagID(c->TagID());
  });
  RegisterTagRebinder("TScadaComboBox", [](QObject *component) {
    auto *c = static_cast<TScadaComboBox *>(component);
    c->SetTagID(c->TagID());
  });
}

void StopShellUnits() {
  if (gStarted) {
    gStarted = false;
    StopMessagesUnit();
    try {
      StopMultiFormUnit();
    } catch (const std::exception &e) {
      WriteLog(std::string("MultiForm except: ") + e.what());
    }
    StopRusClipboardUnit();
  }
  StopComponentsUnits();
}
