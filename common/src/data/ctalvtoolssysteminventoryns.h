#pragma once
// The system inventory namespace on the controller.
// A namespace object: the default constructor sets the class name and the two "@odata"
// members of the resource; the object is not an active record and the class is not
// registered.
#include "hintentinheritor.h"

class CTALVToolsSystemInventoryNS : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTALVToolsSystemInventoryNS)
public:
    CTALVToolsSystemInventoryNS();
};
