#pragma once
// Installation switches inside the agent's settings.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKInstallationOptions : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKInstallationOptions)
public:
    CVEKInstallationOptions();
};
