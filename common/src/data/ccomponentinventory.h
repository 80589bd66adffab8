#pragma once
// One component of the system inventory (RebootRequired is a text).
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CComponentInventory : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CComponentInventory)
public:
    CComponentInventory();
};
