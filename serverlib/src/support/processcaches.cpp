// Forgetting the library's process-wide state between tests (testbed builds only).
#include "support/processcaches.h"

#include "talvsrv/seams.h"

#ifdef VEK_TESTBED
namespace talvsrv {

void ResetProcessCaches()
{
    ResetVnicRecord();
    ResetSmbiosTable();
    ResetSecurityState();
    ResetBlackboxSequence();
}

}  // namespace talvsrv
#endif
