/*
 * Brings the components' units up after the core's and takes them down before it. Each start calls
 * the core's start first; only the first start after load or after a stop then starts the timer,
 * text-format, markup, hint and type units, registers the component classes and starts the
 * form-copy unit. Stop ends the units it started in reverse order, each as a named step, and then
 * always stops the core.
 */
#include "ComponentsUnits.h"

#include "CoreUnits.h"
#include "base/ScadaTypes.h"
#include "base/SyncTimerUnit.h"
#include "buttons/SCheckBox.h"
#include "buttons/SpeedButton.h"
#include "entry/HexEdits.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "forms/ScadaFormCopy.h"
#include "gauge/SGauge.h"
#include "hints/HTMLParser.h"
#include "hints/HintManager.h"
#include "lamps/SLights2.h"
#include "pipes/SLines.h"
#include "shapes/SShapes.h"
#include "text/SLabel.h"
#include "text/TextFormatUnit.h"

namespace {

// Set by the first start and cleared by stop, so a start that follows a stop runs the unit starts
// again.
bool gStarted = false;

} // namespace

void StartComponentsUnits() {
  // Comes before the flag test, so the core start is called on every start of the components.
  StartCoreUnits();
  if (gStarted)
    return;
  gStarted = true;
  // The re-read timer list and the markup settings, the hint renderer and manager, then
  // the component registrations and cursors.
  StartSyncTimerUnit();
  StartTextFormatUnit();
  StartHTMLParserUnit();
  StartHintManagerUnit();
  StartScadaTypesUnit();
  RegisterScadaGaugeClass();
  RegisterScadaLight2Class();
  RegisterScadaImageClass();
  RegisterScadaShapeClass();
  RegisterScadaLabelClass();
  RegisterHexEditClass();
  RegisterScadaEditClass();
  RegisterScadaComboBoxClass();
  RegisterScadaEnumsClasses();
  RegisterScadaCheckBoxClass();
  RegisterScadaSpeedButtonClass();
  RegisterScadaLinesClass();
  StartScadaFormCopyUnit();
}

void StopComponentsUnits() {
  if (gStarted) {
    gStarted = false;
    RunStopStep("ScadaFormCopy", [] { StopScadaFormCopyUnit(); });
    RunStopStep("ScadaTypes", [] { StopScadaTypesUnit(); });
    RunStopStep("HintManager", [] { StopHintManagerUnit(); });
    RunStopStep("HTMLParser", [] { StopHTMLParserUnit(); });
    RunStopStep("TextFormatUnit", [] { StopTextFormatUnit(); });
    RunStopStep("SyncTimerUnit", [] { StopSyncTimerUnit(); });
  }
  StopCoreUnits();
}
