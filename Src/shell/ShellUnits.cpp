#include "ShellUnits.h"

#include "ComponentsUnits.h"
#include "HWUtilsFiles.h"
#include "MultiForm.h"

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
  StartMultiFormUnit();
}

void StopShellUnits() {
  if (gStarted) {
    gStarted = false;
    try {
      StopMultiFormUnit();
    } catch (const std::exception &e) {
      WriteLog(std::string("MultiForm except: ") + e.what());
    }
  }
  StopComponentsUnits();
}
