#pragma once
// The agent's settings namespace on the controller.
// A namespace object: the default constructor sets only the class name; the object is not
// an active record and the class is not registered.
#include "hintentinheritor.h"

class CTALVToolsSettingsNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTALVToolsSettingsNS)
public:
    CTALVToolsSettingsNS();

    // Checks UriBaseline and AdditionalBaseline ("None" or an http/https ".iso" URI),
    // RequestStatus ("Idle" or a deployment state), OperationMode, the RebootOptions child
    // (DelaySeconds 60 to 3600, RebootMessage at most 256 characters, Action) and
    // RebootAllowed. Every check runs and logs what it finds wrong (a URI with its
    // credentials masked); the object is not changed. True when all pass.
    bool validate() const;
};
