// Start and end of the operator windows' units, after the shell's and the
// devices': the runtime's main and the operator tests call this pair. A
// second start does nothing.
#pragma once

void StartOperatorUnits();
void StopOperatorUnits();
