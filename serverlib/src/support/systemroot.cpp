/*
 * Maps fixed absolute paths below an alternative root directory in testbed builds, and hands them
 * back unchanged in other builds, where SystemRoot is empty.
 */
#include "talvsrv/systemroot.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace talvsrv {

namespace {
#ifdef VEK_TESTBED
std::mutex g_rootMutex;
String g_rootOverride;

String WithoutTrailingSlashes(const char *root)
{
    String r(root);
    while (r.Length() > 1 && r[r.Length() - 1] == '/')
        r.Resize(r.Length() - 1);
    return r;
}
#endif
}  // namespace

String SystemRoot()
{
#ifdef VEK_TESTBED
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (!g_rootOverride.IsEmpty())
            return g_rootOverride;
    }
    const char *env = std::getenv("VEK_TEST_ROOT");
    if (env && *env)
        return WithoutTrailingSlashes(env);
#endif
    return String();
}

void SetSystemRootOverride(const char *root)
{
#ifdef VEK_TESTBED
    std::lock_guard<std::mutex> lock(g_rootMutex);
    // A null or empty root clears the override, so SystemRoot falls back to VEK_TEST_ROOT.
    g_rootOverride = WithoutTrailingSlashes(root);
#else
    (void)root;
#endif
}

String ResolveSystemPath(const char *fixedPath)
{
    if (!fixedPath)
        return String();
    const String root = SystemRoot();
    if (root.IsEmpty() || fixedPath[0] != '/' || std::strcmp(fixedPath, "/dev/null") == 0)
        return String(fixedPath);
    const std::size_t n = root.Length();
    // A path already below the root is not prefixed twice. With root /tmp/r, /tmp/r/etc stays as
    // it is, while /tmp/rx/a merely shares letters and becomes /tmp/r/tmp/rx/a.
    if (std::strncmp(fixedPath, root.Text(), n) == 0 && (fixedPath[n] == '\0' || fixedPath[n] == '/'))
        return String(fixedPath);
    return String::Concat(root, fixedPath);
}

}  // namespace talvsrv
