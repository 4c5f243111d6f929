// Start and end of the device library's units, after the core's: every main
// of a program with field devices and the device tests' main call this pair
// instead of the core's. A second start does nothing.
#pragma once

void StartDevicesUnits();
void StopDevicesUnits();
