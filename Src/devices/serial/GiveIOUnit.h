// Direct reads of a UART's status registers. Linux has no port I/O for us:
// PortReadByte answers from the open serial lines registered under their
// Addres (line status at Addres + 5, modem status at Addres + 6); unknown
// addresses answer as an idle UART. OpenGiveIO stands for the access driver
// of the other platform and only hands out a marker.
#pragma once

#include <cstdint>

intptr_t OpenGiveIO();
void CloseGiveIO();
intptr_t GiveIOHandle();

// The table of lines the register reads answer from.
void RegisterPortLine(int addres, int handle);
void UnregisterPortLine(int addres, int handle);
// The PortReadByte provider (installed by StartDevicesUnits).
uint8_t PortRegisterRead(uint16_t port);
