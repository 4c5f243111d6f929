#include "OperatorUnits.h"

#include "DevicesUnits.h"
#include "ShellUnits.h"
#include "dialogs/InputSimulValueUnit.h"
#include "dialogs/InputValueFormUnit.h"
#include "dialogs/SetupUnit.h"
#include "engine/HWSystemDevice.h"
#include "login/CommandLineLogin.h"
#include "runtime/RuntimeMainForm.h"
#include "station/HWClientSock.h"

namespace {

bool gStarted = false;

// After a successful login the typed password goes to the station client's
// holder, for the user now logged in; it is never logged or kept elsewhere.
void KeepStationPassword(const std::string &password) {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  THWItem *user = sys ? sys->GetCurrentUser() : nullptr;
  if (user)
    SetStationLoginPassword(user->GetName(), password);
  else
    ClearStationLoginPassword();
}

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
  DeviceHooks().StationPassword = KeepStationPassword;
  OperatorHooks().Login = CommandLineLogin;
}

void StopOperatorUnits() {
  if (gStarted) {
    gStarted = false;
    DeviceHooks().StationPassword = nullptr;
    ClearStationLoginPassword();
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
