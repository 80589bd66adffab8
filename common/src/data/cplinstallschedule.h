#pragma once
// Schedule of the central manager's install request.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CPLInstallSchedule : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CPLInstallSchedule)
public:
    CPLInstallSchedule();
};
