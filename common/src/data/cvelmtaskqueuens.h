#pragma once
// Holder of the controller's update task queue document (namespace key "updatetaskqueue").
// No members are declared here: a fresh object has just its class name, and whatever queue
// document was assigned last supplies the members. Not an active record; not registered.
#include "hintentinheritor.h"

class CVELMTaskQueueNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVELMTaskQueueNS)
public:
    CVELMTaskQueueNS();
};
