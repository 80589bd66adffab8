// The lookup of the built-in resources: beside the executable, or where a testbed build
// points it.
#include "builtinresources.h"
#include "testroot.h"

class BuiltinResourcesTest : public VekTest
{
};

TEST_F(BuiltinResourcesTest, ResourcesLieBesideTheExecutableUnlessPointedElsewhere)
{
    // A value inherited from the caller's environment would otherwise decide the first check.
    qunsetenv("VEK_RESOURCE_DIR");
    EXPECT_EQ(CBuiltinResources::path("NEWVELM5.pem"), root->path("/opt/vek/bin/../data/resources/NEWVELM5.pem"));

    qputenv("VEK_RESOURCE_DIR", "/from/environment");
    EXPECT_EQ(CBuiltinResources::path("VELM5.rsa"), "/from/environment/VELM5.rsa");
    // The override wins over the variable, which is still set; clearing it with an empty string
    // below brings the variable back.
    CBuiltinResources::setDirectoryOverride(root->path("/res"));
    EXPECT_EQ(CBuiltinResources::path("VELM5.rsa"), root->path("/res/VELM5.rsa"));
    CBuiltinResources::setDirectoryOverride(QString());
    EXPECT_EQ(CBuiltinResources::directory(), "/from/environment");
    // The environment belongs to the whole process, so later tests would see it.
    qunsetenv("VEK_RESOURCE_DIR");
}

TEST_F(BuiltinResourcesTest, OnlyBareNamesAreLookedUp)
{
    // Names with a slash, the dot names and the empty name all give an empty path.
    for (const char *name : {"", ".", "..", "../VELM5.rsa", "keys/A.pub", "/etc/passwd"})
        EXPECT_EQ(CBuiltinResources::path(name), QString()) << name;
}
