// Start and end of the core's units in their order. Every main and the test
// main call this pair (higher subsystems' pairs call it first); a second
// start does nothing. Nothing in the framework runs in static constructors.
#pragma once

#include <functional>

void StartCoreUnits();
void StopCoreUnits();
bool CoreUnitsStarted();

// A slot in the start sequence for units of higher layers that must start
// between the core's own (the shared image lists).
using TUnitHook = void (*)();
void SetImageListsUnitHooks(TUnitHook start, TUnitHook stop);

// One shutdown step of a library's end: a failure is logged under the unit's
// name and the shutdown goes on with the next step.
void RunStopStep(const char *unit, const std::function<void()> &step);
