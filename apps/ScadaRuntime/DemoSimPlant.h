// The demo's sugar house: the vacuum-pan simulator under the software root,
// every folder and tag its model and its PLC exchange use (on a virtual
// device of their own) and a program that plays the three PLCs, boiling
// pan "ВА3.2" in a four-minute cycle.
#pragma once

class TSystemDevice;

// Adds the plant to sys; false when an item was refused.
bool AddDemoSimPlant(TSystemDevice *sys);
