/*
 * Checks how fixed absolute paths move under a test root, set by call or by environment variable,
 * and how application paths follow the executable's directory. These settings outlive a test, so
 * each test clears its own at the end.
 */
#include "systempath.h"

#include <gtest/gtest.h>

TEST(SystemPath, TestRootPrefixesFixedPathsOnly)
{
    // The root's trailing slash must not be doubled in the result.
    CSystemPath::setTestRoot("/tmp/rootx/");
    EXPECT_EQ(sysPath("/opt/vek/vital/"), "/tmp/rootx/opt/vek/vital/");
    EXPECT_EQ(sysPath("/dev/null"), "/dev/null");
    EXPECT_EQ(sysPath("relative/x"), "relative/x");
    // Resolving twice changes nothing.
    EXPECT_EQ(sysPath(sysPath("/tmp/installer.lock")), "/tmp/rootx/tmp/installer.lock");
    CSystemPath::setTestRoot(QString());
    ::unsetenv("VEK_TEST_ROOT");
    EXPECT_EQ(sysPath("/opt/vek/vital/"), "/opt/vek/vital/");
}

TEST(SystemPath, EnvironmentRootIsHonouredInTestbedBuilds)
{
    ::setenv("VEK_TEST_ROOT", "/tmp/envroot", 1);
#ifdef VEK_TESTBED
    EXPECT_EQ(sysPath("/usr/local/vek/x"), "/tmp/envroot/usr/local/vek/x");
#else
    EXPECT_EQ(sysPath("/usr/local/vek/x"), "/usr/local/vek/x");
#endif
    ::unsetenv("VEK_TEST_ROOT");
}

TEST(SystemPath, ApplicationPathsResolveAgainstTheExecutableDirectory)
{
    CSystemPath::setApplicationDirOverride("/tmp/app/bin");
    // The parts are only joined; the ".." stays in the path.
    EXPECT_EQ(CSystemPath::applicationPath("../data/VEK_Tier10.json"), "/tmp/app/bin/../data/VEK_Tier10.json");
    CSystemPath::setApplicationDirOverride(QString());
    EXPECT_FALSE(CSystemPath::applicationDirPath().isEmpty());
}
