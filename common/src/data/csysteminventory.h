#pragma once
// The system inventory namespace (key "SystemInventory"): outcome of the last inventory
// or deploy with component counts. Its two component children are single objects.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CSystemInventory : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CSystemInventory)
public:
    CSystemInventory();
};
