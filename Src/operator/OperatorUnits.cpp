#include "OperatorUnits.h"

#include "DevicesUnits.h"
#include "ShellUnits.h"
#include "dialogs/InputSimulValueUnit.h"
#include "dialogs/InputValueFormUnit.h"
#include "dialogs/SetupUnit.h"
#include "login/CommandLineLogin.h"
#include "runtime/RuntimeMainForm.h"

namespace {

bool gStarted = false;

} // namespace

void StartOperatorUnits() {
  StartShellUnits();
  StartDevicesUnits();
  if (gStarted)
    return;
  gStarted = true;
  StartInputValueFormUnit();
  StartInputSimulValueUnit();
  StartSetupUnit();
  OperatorHooks().Login = CommandLineLogin;
}

void StopOperatorUnits() {
  if (gStarted) {
    gStarted = false;
    OperatorHooks().Login = nullptr;
    StopSetupUnit();
    StopInputSimulValueUnit();
    StopInputValueFormUnit();
  }
  // The shell's chain ends with the core; the device families' own ends
  // need nothing of it.
  StopShellUnits();
  StopDevicesUnits();
}
