#include "CoreUnits.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "items/HWClassRegistry.h"
#include "items/HWDevices.h"
#include "net/FactoryParser.h"
#include "program/HWProgram.h"
#include "tags/HWAccLab.h"
#include "tags/HWTags.h"

#include <QtCore/qglobal.h>
#include <exception>
#include <string>

namespace {

bool gStarted = false;
TUnitHook gImageListsStart = nullptr;
TUnitHook gImageListsStop = nullptr;

// One shutdown step: a failure shows the unit's box and shutdown goes on.
template <class F> void StopStep(F step) {
  try {
    step();
  } catch (const std::exception &e) {
    WriteLog(std::string("HWUtils except: ") + e.what());
    CoreErrorBox("HWUtils except");
  } catch (...) {
    CoreErrorBox("HWUtils except");
  }
}

} // namespace

void RunStopStep(const char *unit, const std::function<void()> &step) {
  try {
    step();
  } catch (const std::exception &e) {
    WriteLog(std::string(unit) + " except: " + e.what());
  } catch (...) {
    WriteLog(std::string(unit) + " except");
  }
}

// The core library is static: its resources must be registered by name.
static void InitCoreResources() {
  Q_INIT_RESOURCE(core_resources);
}

void SetImageListsUnitHooks(TUnitHook start, TUnitHook stop) {
  gImageListsStart = start;
  gImageListsStop = stop;
}

bool CoreUnitsStarted() {
  return gStarted;
}

void StartCoreUnits() {
  if (gStarted)
    return;
  gStarted = true;
  InitCoreResources();
  StartFactoryParserUnit();
  // Grey drawing and the message-output hook, then the dialogs unit, which
  // fills the core's seams (error box, error output, image lists).
  StartMessagesUUnit();
  StartHWUtilsDialogsUnit();
  // The clock first: everything after may time itself.
  StartHWUtilsText();
  // The socket library needs no start on this platform; its place in the
  // order is kept here.
  if (gImageListsStart)
    gImageListsStart();
  // The log's lock exists from the program's start (see HWUtilsFiles).
  StartHWUtilsFiles();
  StartGUIClass();
  StartScadaSyncUnit();
  StartHWDevicesUnit();
  // Item classes register explicitly: a static library drops objects that
  // would register themselves.
  RegisterHWDevicesClasses();
  // The associated labels' change timer.
  StartHWAccLabUnit();
  // The interpreter's function registry and the program item classes.
  StartBasicUnit();
  // The tag indexes come last.
  StartHWTagsUnit();
}

void StopCoreUnits() {
  if (!gStarted)
    return;
  gStarted = false;
  StopStep([] { StopHWTagsUnit(); });
  StopStep([] { StopBasicUnit(); });
  StopStep([] { StopHWAccLabUnit(); });
  StopStep([] { StopHWDevicesUnit(); });
  StopStep([] { ClearHWClassRegistry(); });
  StopStep([] { StopScadaSyncUnit(); });
  StopStep([] {
    if (gImageListsStop)
      gImageListsStop();
  });
  // (socket library: nothing to stop)
  StopStep([] { StopHWUtilsText(); });
  StopStep([] { StopHWUtilsFiles(); });
  ClearHWUtilsTextTexts();
  ClearHWUtilsFilesTexts();
  StopStep([] { StopFactoryParserUnit(); });
  // Last, so that the error box still works during the steps above.
  StopStep([] { StopHWUtilsDialogsUnit(); });
  StopStep([] { StopMessagesUUnit(); });
}
