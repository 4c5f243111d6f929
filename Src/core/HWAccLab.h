// Associated labels: value-to-text tables that tags refer to for value texts,
// comments and names. For now the class exists so that tags can hold, store,
// save and re-link their label references; the table itself, its texts and
// the label files come with the labels' own work.
#pragma once

#include "HWDevices.h"

#include <string>

class TAccociateLabel : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TAccociateLabel(const std::string &name = {}, THWItemClass cls = nullptr);
};
