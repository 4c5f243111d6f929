/*
 * Finds the station data client among the software root's children, starting from the given item's
 * root or, for nil, the current system root.
 */
#include "station/HWStationRequest.h"

#include "items/HWDevices.h"

IStationPendingRequest *FindStationPendingRequest(THWItem *anyItemOfTheTree) {
  THWItem *root = anyItemOfTheTree ? anyItemOfTheTree->GetRoot() : GetCurrentSysRoot();
  THWItem *software = root ? root->GetSoftwareRoot() : nullptr;
  if (!software)
    return nullptr;
  std::lock_guard<TItemList> guard(software->Children());
  for (THWItem *child : software->Children().Items())
    if (child && child->ClassName() == "THWClientSocket")
      return dynamic_cast<IStationPendingRequest *>(child);
  return nullptr;
}
