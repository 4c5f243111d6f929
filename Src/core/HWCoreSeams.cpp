// The lookups behind the interfaces of HWCoreSeams.h.
#include "HWCoreSeams.h"

#include "gui/Forms.h"
#include "items/HWDevices.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

bool IsCustomMainForm() {
  return GetCustomMainFormSeam() != nullptr;
}

TCustomMainFormSeam *GetCustomMainFormSeam() {
  return dynamic_cast<TCustomMainFormSeam *>(MainForm());
}

namespace {

// The first direct child of the current software root that implements T.
template <class T> T *FindSoftwareChild() {
  THWItem *root = GetCurrentSysRoot();
  THWItem *software = root ? root->GetSoftwareRoot() : nullptr;
  if (!software)
    return nullptr;
  // A lookup takes no lock: the system device's worker holds this list's
  // lock through its pass, and a tag decoded in the GUI thread for a write
  // of that pass asks here while the worker waits for the GUI thread.
  const int count = software->GetChildCount();
  for (int i = 0; i < count; ++i)
    if (auto *found = dynamic_cast<T *>(software->GetChild(i)))
      return found;
  return nullptr;
}

} // namespace

THistoryDataBaseSeam *FindHistoryDataBase() {
  return FindSoftwareChild<THistoryDataBaseSeam>();
}

namespace {

std::shared_mutex &HistoryLock() {
  static std::shared_mutex lock;
  return lock;
}
// The refs this thread holds: a nested one takes no second shared lock,
// which could wait behind a destructor waiting for the first.
thread_local int tHistoryRefs = 0;

} // namespace

THistoryDataBaseRef::THistoryDataBaseRef() {
  if (tHistoryRefs++ == 0) {
    HistoryLock().lock_shared();
    FLocked = true;
  }
  FDb = FindHistoryDataBase();
}

THistoryDataBaseRef::~THistoryDataBaseRef() {
  --tHistoryRefs;
  if (FLocked)
    HistoryLock().unlock_shared();
}

void RetireHistoryDataBase(THWItem *item) {
  // The parent's list first: the system device's worker holds it through its
  // pass and takes a ref inside, so the other order could deadlock.
  THWItem *parent = item ? item->Parent() : nullptr;
  if (parent)
    parent->LockChildren();
  {
    std::unique_lock<std::shared_mutex> g(HistoryLock());
    if (parent)
      parent->Children().Remove(item);
  }
  if (parent)
    parent->UnlockChildren();
}

TMirrorServerSeam *FindMirrorServer() {
  return FindSoftwareChild<TMirrorServerSeam>();
}

std::string DayTableName(int prefix, TDateTime time) {
  return (prefix == 1 ? "A" : "H") + FormatDateTime("yymmdd", time);
}

bool IsDayTableName(const std::string &name) {
  if (name.size() != 7 || (name[0] != 'H' && name[0] != 'A'))
    return false;
  for (size_t i = 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}
