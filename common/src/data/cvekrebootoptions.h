#pragma once
// Reboot options inside the agent's settings.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKRebootOptions : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKRebootOptions)
public:
    CVEKRebootOptions();
};
