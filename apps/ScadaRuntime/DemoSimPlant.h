// The demo's sugar house: the vacuum-pan simulator under the software root,
// every folder and tag its model and its PLC exchange use (on a virtual
// device of their own) and a program that plays the three PLCs, boiling
// pan "ВА3.2" in a four-minute cycle.
#pragma once

#include <map>
#include <string>

class TSystemDevice;

// Adds the plant to sys; false when an item was refused. ids, when given,
// gets every tag's ID by its backslash-separated path below the tags root.
bool AddDemoSimPlant(TSystemDevice *sys, std::map<std::string, int> *ids = nullptr);
