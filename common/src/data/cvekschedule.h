#pragma once
// The agent's deploy schedule inside its settings.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKSchedule : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKSchedule)
public:
    CVEKSchedule();
};
