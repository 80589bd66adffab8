#pragma once
// The library's own seam for its fixed system paths (the channel device pattern, the SMBIOS
// device, the CA files, "/sbin/ldconfig", the debug-log default, the temporary-file
// template). In builds configured with VEK_TESTBED a test root is put in front of them: the
// in-process override when set, else the environment variable VEK_TEST_ROOT. Other builds use
// every path as it stands.
#include "talvsrv/textstring.h"

namespace talvsrv {

// The active test root without a trailing "/" ("" when none; always "" outside testbed builds).
String SystemRoot();

// The path to use for the fixed absolute path `fixedPath`. Relative paths, "/dev/null" and
// paths already below the test root come back unchanged; null gives "".
String ResolveSystemPath(const char *fixedPath);

// In-process tests: sets (or clears, with null or "") the test root; it takes precedence over
// the environment. No effect outside testbed builds.
void SetSystemRootOverride(const char *root);

}  // namespace talvsrv
