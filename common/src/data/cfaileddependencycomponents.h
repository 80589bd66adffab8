#pragma once
// One component of the system inventory whose dependency failed.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CFailedDependencyComponents : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CFailedDependencyComponents)
public:
    CFailedDependencyComponents();
};
