/*
 * Defines the two stage variables; the timer starts invalid and reads 0.
 */
#include "globalsstage.h"

bool g_vmwComponentAllowed = true;
CStageTimer g_stageTimer;
