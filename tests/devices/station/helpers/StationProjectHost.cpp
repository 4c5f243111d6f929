// A plant application for the station suites that run their server station
// from a project file: loads the file named by the first argument, starts
// it, waits for its devices' first passes, writes this process's log file
// name to the file named by the second argument (written aside and renamed,
// so the test never reads half a line) and runs until it is ended.
#include "DevicesUnits.h"
#include "HWUtilsFiles.h"
#include "engine/HWSystemDevice.h"

#include <QtGlobal>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TScadaApplication app(argc, argv);
  StartDevicesUnits();
  int rc = 0;
  LoadSysRoot(nullptr, argv[1], true, "", "", 0, true, "", "", true);
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  if (!sys || !sys->GetHardwareRoot()) {
    rc = 3;
  } else {
    sys->StartAll();
    if (!sys->GetActive()) {
      rc = 4;
    } else {
      WaitDevicesStarted(sys);
      const std::string ready = argv[2], temporary = ready + ".tmp";
      if (FILE *f = std::fopen(temporary.c_str(), "w")) {
        std::fputs(GetLogFileName().c_str(), f);
        std::fclose(f);
        std::rename(temporary.c_str(), ready.c_str());
      }
      rc = TScadaApplication::exec();
    }
    sys->StopAll();
    sys->DoneAll();
    SetCurrentSysRoot(nullptr);
    delete sys;
  }
  StopDevicesUnits();
  return rc;
}
