// Start and end of the mimic components' units in their order, after the
// core's: every main of a program with components and the components' test
// main call this pair instead of the core's. A second start does nothing.
#pragma once

void StartComponentsUnits();
void StopComponentsUnits();
