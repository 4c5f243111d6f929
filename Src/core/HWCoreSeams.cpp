// The lookups behind the interfaces of HWCoreSeams.h.
#include "HWCoreSeams.h"

#include "gui/Forms.h"
#include "items/HWDevices.h"

#include <cctype>
#include <mutex>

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
  std::lock_guard<TItemList> guard(software->Children());
  for (THWItem *child : software->Children().Items())
    if (auto *found = dynamic_cast<T *>(child))
      return found;
  return nullptr;
}

} // namespace

THistoryDataBaseSeam *FindHistoryDataBase() {
  return FindSoftwareChild<THistoryDataBaseSeam>();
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
