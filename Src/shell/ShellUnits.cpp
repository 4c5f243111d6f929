/*
 * Starts and stops the launcher's shell units in a fixed order and registers, per component class
 * name, how a component re-applies its tag IDs. Start runs the component units on every call, but
 * runs the shell units and rebinders only once until Stop. Stop ends the shell units in the
 * reverse order and then the component units.
 */
#include "ShellUnits.h"

#include "ComponentsUnits.h"
#include "HWUtilsFiles.h"
#include "buttons/SCheckBox.h"
#include "buttons/SpeedButton.h"
#include "clipboard/RusClipboard.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "forms/MultiForm.h"
#include "gauge/SGauge.h"
#include "lamps/SLights2.h"
#include "mainform/ControlBarLayout.h"
#include "messages/MessagesUnit.h"
#include "pipes/SLines.h"
#include "sound/QtSoundPlayback.h"
#include "text/SLabel.h"

#include <exception>
#include <string>

namespace {
bool gStarted = false;
} // namespace

void StartShellUnits() {
  // This runs before the started check, so even a repeated start reaches it.
  StartComponentsUnits();
  if (gStarted)
    return;
  gStarted = true;
  StartRusClipboardUnit();
  StartMultiFormUnit();
  RegisterControlBarClass();
  StartMessagesUnit();
  StartQtSoundPlaybackUnit();
  // WM_TAGS_REBIND: the gauge's limits first, then its four tag IDs anew.
  RegisterTagRebinder("TScadaGauge", [](QObject *component) {
    auto *g = static_cast<TScadaGauge *>(component);
    g->Limits()->RebindTagIDs();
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
  // The lamp's row covers the shape: own tag, then each colour's.
  RegisterTagRebinder("TScadaLight2", [](QObject *component) {
    auto *l = static_cast<TScadaLight2 *>(component);
    l->SetTagID(l->TagID());
    // Here the lamp's own tag comes first and its limits after, the reverse of the other limited
    // components.
    l->Limits()->RebindTagIDs();
  });
  RegisterTagRebinder("TScadaImage", [](QObject *component) {
    auto *m = static_cast<TScadaImage *>(component);
    m->Limits()->RebindTagIDs();
    m->SetTagID(m->TagID());
  });
  RegisterTagRebinder("TScadaLabel", [](QObject *component) {
    auto *l = static_cast<TScadaLabel *>(component);
    l->Limits()->RebindTagIDs();
    l->SetTagID(l->TagID());
  });
  RegisterTagRebinder("TScadaCheckBox", [](QObject *component) {
    auto *c = static_cast<TScadaCheckBox *>(component);
    c->Limits()->RebindTagIDs();
    c->SetTagID(c->TagID());
  });
  RegisterTagRebinder("TScadaSpeedButton", [](QObject *component) {
    auto *b = static_cast<TScadaSpeedButton *>(component);
    b->Limits()->RebindTagIDs();
    b->SetTagID(b->TagID());
  });
  RegisterTagRebinder("TScadaLines", [](QObject *component) {
    auto *l = static_cast<TScadaLines *>(component);
    l->SetTagID(l->TagID());
  });
  RegisterTagRebinder("TLimitsContainer", [](QObject *component) {
    auto *c = static_cast<TLimitsContainer *>(component);
    // No own tag ID is set here: the limits are rebound and then their change is announced.
    c->Limits()->RebindTagIDs();
    c->Limits()->AnnounceChange();
  });
}

void StopShellUnits() {
  // Only a started set is stopped, in the reverse of the start order.
  if (gStarted) {
    gStarted = false;
    StopQtSoundPlaybackUnit();
    StopMessagesUnit();
    try {
      // A failure here is logged and swallowed, so the clipboard and component units still stop.
      StopMultiFormUnit();
    } catch (const std::exception &e) {
      WriteLog(std::string("MultiForm except: ") + e.what());
    }
    StopRusClipboardUnit();
  }
  // Runs whether or not the shell units were started, matching StartShellUnits, which calls its
  // counterpart on every call.
  StopComponentsUnits();
}
