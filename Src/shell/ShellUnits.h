// Start and end of the launcher and window-framework units, after the mimic
// components': the launcher's main and the shell tests call this pair. A
// second start does nothing.
#pragma once

void StartShellUnits();
void StopShellUnits();
