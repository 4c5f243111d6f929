// Associated labels: see HWAccLab.h.
#include "HWAccLab.h"

// A null cls in the constructor below falls back to StaticClass().
SCADA_DEFINE_HWITEM_CLASS(TAccociateLabel, THWItem)

TAccociateLabel::TAccociateLabel(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}
