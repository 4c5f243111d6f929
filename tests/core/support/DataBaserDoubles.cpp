/*
 * Defines the item classes declared in the header, both based on THWItem.
 */
#include "DataBaserDoubles.h"

SCADA_DEFINE_HWITEM_CLASS(THWUsersDataBaser, THWItem)
SCADA_DEFINE_HWITEM_CLASS(THWDataBaser, THWItem)
