#pragma once
// One entry of a controller install set: seventeen members (ids, file, versions, lock, type,
// criticality, updaters, size, activation, target devices, URI), all defaulted. Registered by
// class name only, so a record can be built from its name; it is no active record, no table
// is created for it, and nothing in the agent builds one today.
#include "hintentinheritor.h"

class CVELMInstallSetComponent : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVELMInstallSetComponent)
public:
    CVELMInstallSetComponent();
};
