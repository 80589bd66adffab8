/*
 * Checks how absolute system paths are moved below a test root in testbed builds and left alone in
 * others. The root comes from an override or, without one, from VEK_TEST_ROOT.
 */
#include "talvsrv/systemroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace talvsrv;

TEST(SystemRoot, PrefixesFixedPathsOnlyInTestbedBuilds)
{
    // The trailing slashes are dropped, and the override wins over the variable set next.
    SetSystemRootOverride("/tmp/rootx//");
    ::setenv("VEK_TEST_ROOT", "/tmp/envroot", 1);
#ifdef VEK_TESTBED
    const struct { const char *in; const char *out; } cases[] = {
        {"/sbin/ldconfig", "/tmp/rootx/sbin/ldconfig"},
        {"/tmp/server.debug.log", "/tmp/rootx/tmp/server.debug.log"},
        {"/dev/null", "/dev/null"},
        {"relative/x", "relative/x"},
        {"/tmp/rootx/etc/velm-ca.pem", "/tmp/rootx/etc/velm-ca.pem"},  // already below the root
        {"/tmp/rootxy", "/tmp/rootx/tmp/rootxy"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ResolveSystemPath(c.in).Text(), c.out) << c.in;
    SetSystemRootOverride(nullptr);
    EXPECT_STREQ(ResolveSystemPath("/etc/bmc-ca.pem").Text(), "/tmp/envroot/etc/bmc-ca.pem");
    ::unsetenv("VEK_TEST_ROOT");
#else
    EXPECT_STREQ(ResolveSystemPath("/sbin/ldconfig").Text(), "/sbin/ldconfig");
    SetSystemRootOverride(nullptr);
    ::unsetenv("VEK_TEST_ROOT");
#endif
    // With neither source left, both kinds of build return the path unchanged.
    EXPECT_STREQ(ResolveSystemPath("/sbin/ldconfig").Text(), "/sbin/ldconfig");
    EXPECT_STREQ(SystemRoot().Text(), "");
}
