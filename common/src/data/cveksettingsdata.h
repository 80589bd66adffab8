#pragma once
// The "Settings" namespace, an active record: baselines, request status, operation mode,
// retry counts and the queued-update switch, with installation, optional-component, reboot
// and schedule settings as child objects. The default constructor holds the defaults.
#include "hintentinheritor.h"

class CVEKSettingsData : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKSettingsData)
public:
    CVEKSettingsData();
};
