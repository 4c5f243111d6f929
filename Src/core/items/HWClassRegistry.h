// The item-class registry: one process-wide list of (class name, item class)
// in registration order, filled by each module's registration routine during
// the core start, read without a lock afterwards. Project files, the station
// client and the configuration editor create items by class name through it.
//
// Registration is explicit (a static library's self-registering objects
// would be dropped by the linker): RegisterHWDevicesClasses() runs right after
// the item-tree module's start, the other modules' routines after it in the
// start order. The list exists while the item-tree module is started.
#pragma once

#include "items/HWDevices.h"

#include <cstdint>
#include <string>

// Appends cls under its class name unless it is registered already. Before
// the item-tree module started, reports the start-order error through the
// message hook (kind 3, logged) and registers nothing.
void RegisterHWClass(THWItemClass cls);
// The registered class of that name, letter case ignored; nil when none.
THWItemClass FindHWClass(const std::string &className);
int32_t GetHWClassCount();
THWItemClass GetHWClass(int32_t index); // nil for an index out of range
void GetHWClassName(int32_t index, std::string &name);
void GetHWClassDescription(int32_t index, std::string &text);
// How many registered classes CanBeChildOf(parentClass, parent) accepts.
int32_t CountHWClassesFor(THWItemClass parentClass, THWItem *parent);
// A new item of the class of exactly that name (case-sensitive), made with
// itemName; an empty class name means the first registered class; nil when
// no class has that name.
THWItem *CreateHWItemNamed(const std::string &className, const std::string &itemName);
THWItem *CreateHWItem(const std::string &className);

// The item-tree module's classes, in their order (the core start calls it
// right after StartHWDevicesUnit).
void RegisterHWDevicesClasses();
// Empties the registry (the end of the run).
void ClearHWClassRegistry();
