#pragma once
// The central manager's server settings (key "TalvServerSettings"): the baseline it asks
// for, its queued-update switch, and the state and schedule of its install request.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CPLData : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CPLData)
public:
    CPLData();
};
