#pragma once
// The central manager's task list ("talvserversettings/tasksettings").
// A namespace object: the default constructor sets only the class name; the object is not
// an active record and the class is not registered.
#include "hintentinheritor.h"

class CPLTaskSettingsNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CPLTaskSettingsNS)
public:
    CPLTaskSettingsNS();

    // True when the object has a TaskSettings list of objects and every task in it has
    // Properties with BaselineSettings (a Type; for bios and storage tasks a ProgramName
    // that is not empty and an Order) and TaskResults with a known TaskState. An empty
    // list passes. Every task is checked and what it lacks is logged; the object is not
    // changed.
    bool validate() const;
};
