#pragma once
// The central manager's server settings as read from the controller.
// A namespace object: the default constructor sets only the class name; the object is not
// an active record and the class is not registered.
#include "hintentinheritor.h"

class COperatingSystemSettingsNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(COperatingSystemSettingsNS)
public:
    COperatingSystemSettingsNS();
};
