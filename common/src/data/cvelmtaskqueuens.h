#pragma once
// The namespace object of the controller's update task queue (namespace key
// "updatetaskqueue"). It defines no members of its own: a default object has only its class
// name; its members are those of the task-queue document last assigned into it. It is not
// an active record and is not registered with the class registry.
#include "hintentinheritor.h"

class CVELMTaskQueueNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVELMTaskQueueNS)
public:
    CVELMTaskQueueNS();
};
