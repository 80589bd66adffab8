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

    // The agent's own default staging directory: "stagingdirectory" in the agent's log
    // directory "/opt/vek/tmp" (owner-only), through the path seam (under a test root it lies
    // below the root). The first-run document and the controller registration store this same
    // value, so no road leaves the staged components in the shared /tmp.
    static QString defaultStagingDirectory();
};
