#pragma once
// The agent's own namespace (key "TALVVEK"): service state, version, operating mode,
// polling interval, staging directory and self-update state.
// Defaults are set by the default constructor; the object is an active record.
#include "hintentinheritor.h"

class CVEKData : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CVEKData)
public:
    CVEKData();

    // The agent's own default staging directory: "stagingdirectory" directly inside the
    // temporary path, through the path seam (under a test root it lies below the root); empty
    // when there is no temporary path.
    static QString defaultStagingDirectory();
};
