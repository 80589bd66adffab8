#pragma once
// State of the central manager's install request.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CPLInstallState : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CPLInstallState)
public:
    CPLInstallState();
};
