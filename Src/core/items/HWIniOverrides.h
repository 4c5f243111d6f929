// The overrides file of a project: an ini file in the project's folder whose
// sections name items (a path from the system device, else a decimal ID) and
// whose keys set those items' published properties from text. Hand-written,
// so it is read as UTF-8, or as windows-1251 when it is not valid UTF-8.
#pragma once

#include "items/HWDevices.h"

#include <QObject>
#include <string>

// Applies fileName (a name in the folder of projectFileName) to the tree of
// sysRoot. A missing file reports "не найдено %s" with its full path, a
// section that names no item "не найдено %s" with the section name (message
// hook, kind 3, not logged); a key that fails is skipped.
void ApplyIniOverridesTo(THWItem *sysRoot, const std::string &projectFileName,
                         const std::string &fileName);
// Sets the published property of that name from its text form; false when
// there is no such writable property or the text does not convert.
bool SetPublishedPropertyText(QObject *obj, const std::string &name, const std::string &text);
