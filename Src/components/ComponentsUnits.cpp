#include "ComponentsUnits.h"

#include "CoreUnits.h"
#include "HWUtilsFiles.h"
#include "hints/HTMLParser.h"
#include "hints/HintManager.h"
#include "gauge/SGauge.h"
#include "base/ScadaTypes.h"
#include "base/SyncTimerUnit.h"
#include "text/TextFormatUnit.h"

#include <exception>
#include <string>

namespace {

bool gStarted = false;

// One shutdown step: a failure is logged and shutdown goes on.
template <class F> void StopStep(const char *unit, F step) {
  try {
    step();
  } catch (const std::exception &e) {
    WriteLog(std::string(unit) + " except: " + e.what());
  } catch (...) {
    WriteLog(std::string(unit) + " except");
  }
}

} // namespace

void StartComponentsUnits() {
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
}

void StopComponentsUnits() {
  if (gStarted) {
    gStarted = false;
    StopStep("ScadaTypes", [] { StopScadaTypesUnit(); });
    StopStep("HintManager", [] { StopHintManagerUnit(); });
    StopStep("HTMLParser", [] { StopHTMLParserUnit(); });
    StopStep("TextFormatUnit", [] { StopTextFormatUnit(); });
    StopStep("SyncTimerUnit", [] { StopSyncTimerUnit(); });
  }
  StopCoreUnits();
}
