#pragma once
// The settings namespace (key "Settings"): baselines, request status, operation mode,
// retry counts, the queued-update switch, and the installation, optional-component,
// reboot and schedule groups as children.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKSettingsData : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKSettingsData)
public:
    CVEKSettingsData();
};
