#pragma once
// The parts of ResetProcessCaches (talvsrv/seams.h), one per module that keeps state for the
// whole process. Testbed builds only.
#ifdef VEK_TESTBED
namespace talvsrv {

void ResetSmbiosTable();
void ResetVnicRecord();
void ResetSecurityState();
void ResetBlackboxSequence();

}  // namespace talvsrv
#endif
