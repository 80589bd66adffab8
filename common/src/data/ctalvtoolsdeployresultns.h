#pragma once
// The deploy-results namespace (nothing builds one yet).
// A namespace object: the default constructor sets only the class name; the object is not
// an active record and the class is not registered.
#include "hintentinheritor.h"

class CTALVToolsDeployResultNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTALVToolsDeployResultNS)
public:
    CTALVToolsDeployResultNS();
};
