// The core utility unit: log, data folders and settings files (HWUtilsFiles),
// typed stream values and property persistence (HWUtilsStreams), text,
// number and time utilities (HWUtilsText). Start and end: CoreUnits.h.
#pragma once

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "net/HWUtilsDownload.h"
#include "net/HWUtilsSockets.h"
