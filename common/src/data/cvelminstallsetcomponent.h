#pragma once
// The record of one component of an install set as the controller describes it: identity,
// package file, versions, lock, type, criticality, who applies it, size, activation, the
// devices it targets and its resource URI. Seventeen members with their defaults; not an
// active record, so start-up creates no table for it. The class is registered, so a record
// can be made from its class name; the agent itself makes none.
#include "hintentinheritor.h"

class CVELMInstallSetComponent : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVELMInstallSetComponent)
public:
    CVELMInstallSetComponent();
};
