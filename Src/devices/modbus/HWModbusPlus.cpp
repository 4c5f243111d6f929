/*
 * Adapts a Modbus Plus card through a network library whose function table is loaded in the
 * constructor. The load result becomes the item's status. Each route is the library's own control
 * block, opened on a "DM.<node>.0.0.0.0" path at the configured slot. Send and receive pass
 * straight to the library with a fixed 500 ms wait. Receive copies the library's full-size reply
 * into the caller's buffer and turns an exception reply into result 3. StatusText maps the
 * library's codes to its messages.
 */
#include "modbus/HWModbusPlus.h"

#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"

#include <algorithm>
#include <array>
#include <cstring>

SCADA_DEFINE_HWITEM_CLASS(THWModbusPlusPort, THWModbus)

namespace {

// Every send and receive waits this long in the library.
constexpr int kLibraryTimeoutMs = 500;

} // namespace

THWModbusPlusPort::THWModbusPlusPort(const std::string &name, THWItemClass cls)
    : THWModbus(name, cls ? cls : &StaticClass()) {
  // The load result is kept in FLoadResult so that Done can show it again later.
  FLoadResult = LoadNetlib(FApi);
  SetStatus(FLoadResult);
}

THWModbusPlusPort::~THWModbusPlusPort() {
  // This pairs with LoadNetlib in the constructor.
  ReleaseNetlib();
}

std::string THWModbusPlusPort::DefaultName(THWItemClass, int32_t) {
  return "ModbusPlus";
}

std::string THWModbusPlusPort::ClassDescription(THWItemClass) {
  return "Адаптер мережі Modbus Plus";
}

bool THWModbusPlusPort::CanAddChild(THWItemClass, THWItemClass childClass) {
  // Only an adapter of this same class is refused as a child.
  return childClass != &THWModbusPlusPort::StaticClass();
}

bool THWModbusPlusPort::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // The card adapter sits only directly under the hardware root.
  return parentClass == &THardwareRoot::StaticClass();
}

int THWModbusPlusPort::GetImageIndex() {
  return 7;
}

std::string THWModbusPlusPort::GetPathName(int node) {
  // For node 5 this gives "DM.5.0.0.0.0".
  return "DM." + std::to_string(node) + ".0.0.0.0";
}

TModbusRoute *THWModbusPlusPort::OpenPath(int node) {
  // The library's control block stands for the route: byte 1 is its code.
  return static_cast<TModbusRoute *>(FApi->ncb_open(GetPathName(node).c_str(), Slot()));
}

void THWModbusPlusPort::ClosePath(TModbusRoute *&route) {
  if (route) {
    // A null route is skipped, and the pointer is nulled after closing, so closing twice is
    // harmless.
    FApi->ncb_close(route);
    route = nullptr;
  }
}

void THWModbusPlusPort::CancelPath(TModbusRoute *route) {
  if (route)
    FApi->ncb_cancel(route);
}

int THWModbusPlusPort::SendRequest(TModbusRoute *route, std::span<const uint8_t> data) {
  if (!route)
    return -1;
  return FApi->ncb_send(route, static_cast<int>(data.size()), data.data(), kLibraryTimeoutMs);
}

int THWModbusPlusPort::ReceiveResponse(TModbusRoute *route, std::span<uint8_t> buffer, int) {
  if (!route)
    return -1;
  // The library is told no length: it gets room for the largest reply.
  std::array<uint8_t, netlib::ReceiveBufferSize> reply{};
  // The count argument is unused: the library fills up to ReceiveBufferSize bytes into the local
  // array.
  int result = FApi->ncb_receive_wait(route, reply.data(), kLibraryTimeoutMs);
  // Copies the smaller of the two sizes, so a short caller buffer gets a truncated reply and is
  // not overrun.
  std::memcpy(buffer.data(), reply.data(), std::min(buffer.size(), reply.size()));
  // The library takes an exception reply for a success; the device's
  // exception path wants 3.
  if (result == 0 && (reply[1] & 0x80))
    result = 3;
  return result;
}

std::string THWModbusPlusPort::StatusText(int32_t code) {
  // These are the library's own result codes; 255 means the command is still running, and any
  // other code gets the default text.
  switch (code) {
  case 0: return "OK";
  case 1: return "Bad send or status buffer size";
  case 3: return "invalid NetBIOS command";
  case 5: return "Command time-out has expired";
  case 6: return "Receive buffer not big enough";
  case 8: return "Bad value in NCB_LSN";
  case 9: return "LAN card doesn't have enough memory";
  case 10: return "This session is closed";
  case 11: return "Command has been closed";
  case 13: return "Name already exists for this PC";
  case 14: return "Local name table is full";
  case 15: return "Can't delete name - used in session";
  case 17: return "Local session table is full";
  case 18: return "Remote PC not listening for call";
  case 19: return "Bad value in NCB_NUM field";
  case 20: return "No answer to CALL or no such remote";
  case 21: return "No such name in local name table";
  case 22: return "Name is in use elsewhere on net";
  case 23: return "Name incorrectly deleted";
  case 24: return "Session aborted abnormally";
  case 25: return "2 or more identical names in use!";
  case 26: return "Bad NetBIOS packet on network";
  case 33: return "network card is busy";
  case 34: return "Too many NetBIOS commands queued";
  case 35: return "bad NCB_LANA_NUM - must be 0 or 1";
  case 36: return "command finished while cancelling";
  case 38: return "Command can't be cancelled";
  case 255: return "Still processing command";
  default: return "Unknow error";
  }
}

std::string THWModbusPlusPort::GetStatusText(TVDevice *, int32_t code) {
  return StatusText(code);
}

void THWModbusPlusPort::Done() {
  // The initialised state is read before the base Done runs.
  const bool was = Initialised();
  THWModbus::Done();
  // After teardown the library load result is applied again, but only if the item had been
  // initialised, so the status keeps showing whether the library loaded.
  if (was)
    SetStatus(FLoadResult);
}

void THWModbusPlusPort::update() {
  // Waits up to 10 ms on the stop-request event before each base update.
  StopRequestEvent().Wait(10);
  THWModbus::update();
}

void RegisterModbusPlusClass() {
  RegisterHWClass(&THWModbusPlusPort::StaticClass());
}
