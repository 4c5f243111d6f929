#include "DevicesUnits.h"

#include "CoreUnits.h"
#include "HWUtilsText.h"
#include "dcon/HWNudams.h"
#include "db/FBClient.h"
#include "db/HWDataBase.h"
#include "db/HWUsersDB.h"
#include "gsm/HWSMSSend.h"
#include "items/HWClassRegistry.h"
#include "modbus/HWMBServer.h"
#include "modbus/HWMBSpyDevices.h"
#include "modbus/HWModbusPlus.h"
#include "modbus/HWModbusPort.h"
#include "recorder/HWProMTec.h"
#include "s7/HWS7PLC.h"
#include "scales/HWSwedaDevices.h"
#include "serial/GiveIOUnit.h"
#include "serial/HWSerialPorts.h"
#include "sim/HWSimulator.h"
#include "station/HWClientSock.h"
#include "station/HWServerSock.h"
#include "utw/HWUTWDevices.h"

namespace {

bool gStarted = false;

} // namespace

void StartDevicesUnits() {
  StartCoreUnits();
  if (gStarted)
    return;
  gStarted = true;
  // Each family registers its item classes here, in the order of the
  // folders: db/, station/, serial/, modbus/ with scales/, s7/, gsm/, sim/.
  StartHWDataBaseUnit();
  RegisterUsersDataBaserClass();
  RegisterStationServerClasses();
  RegisterStationClientClasses();
  RegisterSerialPortClasses();
  SetPortReadProvider(&PortRegisterRead);
  RegisterModbusPortClass();
  RegisterSwedaClasses();
  RegisterModbusPlusClass();
  RegisterModbusMasterClass();
  RegisterMBServerClasses();
  RegisterUTWClasses();
  RegisterModbusSpyClasses();
  RegisterProMTecClasses();
  RegisterS7Classes();
  RegisterSMSSendClass();
  RegisterHWClass(&TVASimulator::StaticClass());
  RegisterNudamClasses();
}

void StopDevicesUnits() {
  if (gStarted) {
    gStarted = false;
    // Families stop in the reverse order of their start.
    RunStopStep("serial", [] { SetPortReadProvider(nullptr); });
    RunStopStep("FBClient", [] { StopFBClientUnit(); });
  }
  StopCoreUnits();
}
