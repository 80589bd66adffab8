#pragma once
// The record of the connection to the management controller: its name, the stored
// account or certificate (filled, encrypted, by the credential store; empty by default),
// the provider type and the release that wrote the record.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKVelmDetails : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKVelmDetails)
public:
    CVEKVelmDetails();
};
