#pragma once
// Switches for the three optional host components inside the agent's settings.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKOptionalComponents : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKOptionalComponents)
public:
    CVEKOptionalComponents();
};
