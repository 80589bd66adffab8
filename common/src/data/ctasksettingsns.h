#pragma once
// The "tasksettings" namespace.
// A namespace object: the default constructor sets only the class name; the object is not
// an active record and the class is not registered.
#include "hintentinheritor.h"

class CTaskSettingsNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTaskSettingsNS)
public:
    CTaskSettingsNS();

    // Nothing of this namespace is checked: always true.
    bool validate() const;
};
