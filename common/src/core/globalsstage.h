#pragma once
// Program-wide variables of the stage and the component installation that the file
// operations read.
#include "stagetimer.h"

// True from the start; the component deployment clears it once an esxcli installation has
// reported that a reboot is required. While set, a VMware component bundle inside a
// component archive is chosen (CGlobal::findComponentFiles).
extern bool g_vmwComponentAllowed;

// The stage timer: the stage command restarts it when a stage begins; stage copies measure
// their time limit against its elapsed value (CGlobal::copyDirectory among them).
extern CStageTimer g_stageTimer;

// The allowance every stage copy is measured against: 120 minutes.
constexpr int STAGE_TIME_ALLOWANCE_MS = 7200000;
