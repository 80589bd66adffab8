#pragma once
// The agent's own namespace on the controller.
// A namespace object: the default constructor sets only the class name; the object is not
// an active record and the class is not registered.
#include "hintentinheritor.h"

class CTALVToolsNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTALVToolsNS)
public:
    CTALVToolsNS();

    // Checks the members the agent relies on: PollingIntervalInMinutes (2 to 1440),
    // StagingDirectory (not empty), Mode (a service mode) and OperationRequestor (one of
    // the known requestors). Every check runs and logs what it finds wrong; the object is
    // not changed. True when all four pass.
    bool validate() const;
};
