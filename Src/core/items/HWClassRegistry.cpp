// The item-class registry: see HWClassRegistry.h.
#include "items/HWClassRegistry.h"

#include "MessagesU.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "tags/HWAccLab.h"

#include <mutex>
#include <vector>

namespace {

// Each registration keeps the class's name as it was at registration time beside the class itself,
// and every lookup by name compares against this copy.
struct TRegistryEntry {
  std::string Name;
  THWItemClass Class;
};

// Written during the start only; the lock keeps a late registration safe.
std::mutex gRegistryLock;
// Entries stay in registration order. GetHWClass indexes into it in that order, and
// CreateHWItemNamed takes the front entry when given an empty class name.
std::vector<TRegistryEntry> gRegistry;

// Letter case is folded for ASCII A–Z only, so any other byte, such as a UTF-8 Cyrillic letter,
// must match exactly. For example, "Tag" and "TAG" match, while strings of different byte lengths
// fail at once.
bool SameTextAscii(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// A copy is taken under the lock, so callers iterate it and call class methods (CanBeChildOf,
// Create) without holding gRegistryLock.
std::vector<TRegistryEntry> Snapshot() {
  std::lock_guard<std::mutex> g(gRegistryLock);
  return gRegistry;
}

} // namespace

void RegisterHWClass(THWItemClass cls) {
  if (!cls)
    return;
  // A registration that arrives before StartHWDevicesUnit only posts the start-order message and
  // returns, and the class stays unregistered.
  if (!HWDevicesUnitStarted()) {
    PostHookMessage("Неверной порядок объявления файлов в секции\rInterface Uses\r\runit HWDevices "
                    "необходимо объявлять как можно раньше в списке\r\rНевозможно "
                    "зарегистрировать класс " +
                        cls->Name,
                    3, nullptr, true);
    return;
  }
  std::lock_guard<std::mutex> g(gRegistryLock);
  // Duplicates are recognised by class pointer, not by name. Two different classes that share a
  // name are both listed, and FindHWClass returns the earlier one.
  for (const TRegistryEntry &e : gRegistry)
    if (e.Class == cls)
      return;
  gRegistry.push_back({cls->Name, cls});
}

// This runs a linear scan over a snapshot and returns the first name match in registration order.
THWItemClass FindHWClass(const std::string &className) {
  for (const TRegistryEntry &e : Snapshot())
    if (SameTextAscii(e.Name, className))
      return e.Class;
  return nullptr;
}

int32_t GetHWClassCount() {
  std::lock_guard<std::mutex> g(gRegistryLock);
  return static_cast<int32_t>(gRegistry.size());
}

// An index below zero or at or past the count gives nullptr instead of throwing.
THWItemClass GetHWClass(int32_t index) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  if (index < 0 || index >= static_cast<int32_t>(gRegistry.size()))
    return nullptr;
  return gRegistry[index].Class;
}

void GetHWClassName(int32_t index, std::string &name) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  name = index >= 0 && index < static_cast<int32_t>(gRegistry.size()) ? gRegistry[index].Name
                                                                      : std::string();
}

// The description comes from the class's ClassDescription, or is empty when the index is out of
// range.
void GetHWClassDescription(int32_t index, std::string &text) {
  THWItemClass cls = GetHWClass(index);
  text = cls ? cls->ClassDescription() : std::string();
}

// Each class's CanBeChildOf is asked on the snapshot, so the count is only as current as the
// moment the copy was taken.
int32_t CountHWClassesFor(THWItemClass parentClass, THWItem *parent) {
  int32_t count = 0;
  for (const TRegistryEntry &e : Snapshot())
    if (e.Class->CanBeChildOf(parentClass, parent))
      ++count;
  return count;
}

THWItem *CreateHWItemNamed(const std::string &className, const std::string &itemName) {
  std::vector<TRegistryEntry> entries = Snapshot();
  if (entries.empty())
    return nullptr;
  // Unlike FindHWClass, the comparison below is case-sensitive. When RegisterHWDevicesClasses ran
  // before any other registration, an empty name creates a plain THWItem, because that class is
  // registered first.
  const std::string &name = className.empty() ? entries.front().Name : className;
  for (const TRegistryEntry &e : entries)
    if (e.Name == name)
      return e.Class->Create(itemName);
  return nullptr;
}

THWItem *CreateHWItem(const std::string &className) {
  return CreateHWItemNamed(className, {});
}

// The list order below is the registration order, with THWItem first and THWVirtualDevice last;
// RegisterHWClass skips any class already listed.
void RegisterHWDevicesClasses() {
  for (THWItemClass cls :
       {&THWItem::StaticClass(), &THardwareRoot::StaticClass(), &TSoftwareRoot::StaticClass(),
        &TTagsRoot::StaticClass(), &TAccocLabRoot::StaticClass(), &TUsersRoot::StaticClass(),
        &TUsersGroupRoot::StaticClass(), &TSystemDevice::StaticClass(), &TUser::StaticClass(),
        &TUserGroup::StaticClass(), &TUserObject::StaticClass(), &TUserAppObject::StaticClass(),
        &TGroupObject::StaticClass(), &TUserRefObject::StaticClass(),
        &TManualCtrlRoot::StaticClass(), &TReceptsRoot::StaticClass(), &TTrandsRoot::StaticClass(),
        &TAccociateLabel::StaticClass(), &TAccociateLabel_Modbus::StaticClass(),
        &TAccociateLabelFolder::StaticClass(), &THWVirtualDevice::StaticClass()})
    RegisterHWClass(cls);
}

// After this, FindHWClass and GetHWClass return nullptr and CreateHWItemNamed returns nullptr
// until classes are registered again.
void ClearHWClassRegistry() {
  std::lock_guard<std::mutex> g(gRegistryLock);
  gRegistry.clear();
}
