#include "serial/GiveIOUnit.h"

#include "serial/SerialLine.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::atomic<intptr_t> gGiveIO{0};
// Held while a register is read, so a line is never closed under a read.
std::mutex gLinesLock;
std::map<int, int> gLines; // Addres -> handle

} // namespace

intptr_t OpenGiveIO() {
  gGiveIO.store(1);
  return 1;
}

void CloseGiveIO() {
  gGiveIO.store(0);
}

intptr_t GiveIOHandle() {
  return gGiveIO.load();
}

void RegisterPortLine(int addres, int handle) {
  std::lock_guard<std::mutex> g(gLinesLock);
  gLines[addres] = handle;
}

void UnregisterPortLine(int addres, int handle) {
  std::lock_guard<std::mutex> g(gLinesLock);
  auto it = gLines.find(addres);
  if (it != gLines.end() && it->second == handle)
    gLines.erase(it);
}

uint8_t PortRegisterRead(uint16_t port) {
  std::lock_guard<std::mutex> g(gLinesLock);
  if (auto it = gLines.find(port - 5); it != gLines.end())
    return serial::LineStatusRegister(it->second);
  if (auto it = gLines.find(port - 6); it != gLines.end())
    return serial::ModemStatusRegister(it->second);
  // An idle UART: transmitter empty, no modem lines.
  return (port & 7) == 5 ? 0x60 : 0x00;
}
