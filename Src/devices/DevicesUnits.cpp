#include "DevicesUnits.h"

#include "CoreUnits.h"
#include "db/FBClient.h"
#include "db/HWDataBase.h"
#include "HWUtilsFiles.h"

#include <exception>
#include <string>

namespace {

bool gStarted = false;

// One shutdown step: a failure is logged and shutdown goes on.
template <class F> [[maybe_unused]] void StopStep(const char *unit, F step) {
  try {
    step();
  } catch (const std::exception &e) {
    WriteLog(std::string(unit) + " except: " + e.what());
  } catch (...) {
    WriteLog(std::string(unit) + " except");
  }
}

} // namespace

void StartDevicesUnits() {
  StartCoreUnits();
  if (gStarted)
    return;
  gStarted = true;
  // Each family registers its item classes here, in the order of the
  // folders: db/, station/, serial/, modbus/, s7/, gsm/, sim/.
  StartHWDataBaseUnit();
}

void StopDevicesUnits() {
  if (gStarted) {
    gStarted = false;
    // Families stop in the reverse order of their start.
    StopStep("FBClient", [] { StopFBClientUnit(); });
  }
  StopCoreUnits();
}
