// CMOXAdapter as an object: the URI table and data files of both controller generations, the
// fixed texts, and the lock file in the log directory.
#include "moxadapter.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "globals.h"
#include "systempath.h"
#include "testroot.h"

namespace {

// The adapter puts its lock file into the global log directory, so the fixture points that global
// into the test root for the length of each test.
class MOXAdapterTest : public VekTest
{
protected:
    void SetUp() override
    {
        // The test root has to exist before sysPath is asked for a path that the test later finds
        // through `root`.
        VekTest::SetUp();
        g_logDirectory = QDir(sysPath(QStringLiteral("/opt/vek/tmp")));
    }
    void TearDown() override
    {
        // The directory is a global shared by the tests of the process; without the reset, the
        // next test would inherit a path of this test's root.
        g_logDirectory = QDir(QString());
        VekTest::TearDown();
    }
};

// Compares every entry of the table for two adapters, one per generation. The newer URIs end in a
// slash and the older ones do not, and the names of packed data files end in json_gz against
// json.gz, so a value filed under the wrong generation fails.
TEST_F(MOXAdapterTest, UriTablesOfBothGenerations)
{
    // The directory passed in differs from the expected base directory on purpose: the table still
    // wants /opt/vek/bin and paths beginning with ../data for both objects, so the argument must
    // not show in them.
    const CMOXAdapter tier10(QStringLiteral("/somewhere/else"), true, true);
    const CMOXAdapter older(QStringLiteral("/somewhere/else"), false, false);
    const struct
    {
        // A pointer to a const getter that returns a QString reference. Getters of another type do
        // not fit the table, which is why the two bool checks follow the loop. A new URI getter
        // needs just one more row with its two values.
        const QString &(CMOXAdapter::*entry)() const;
        const char *tier10;
        const char *older;
    } cases[] = {
        {&CMOXAdapter::providersUri, "/redfish/v1/Providers/", "/rest/v1/Providers"},
        {&CMOXAdapter::managersUri, "/redfish/v1/Managers/", "/rest/v1/Managers"},
        {&CMOXAdapter::registryEnUri, "/redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/",
         "/rest/v1/registrystore/registries/en/vekreg.4.6.0"},
        {&CMOXAdapter::registryJpUri, "/redfish/v1/registrystore/registries/jp/vekreg.v4_6_0.vekreg/",
         "/rest/v1/registrystore/registries/jp/vekreg.4.6.0"},
        {&CMOXAdapter::vekSchemaEnUri, "/redfish/v1/schemastore/en/VEK.v4_6_0.json/", "/rest/v1/schemastore/en/vek.4.6.0"},
        {&CMOXAdapter::settingsSchemaEnUri, "/redfish/v1/schemastore/en/VEKSettings.v4_6_0.json/",
         "/rest/v1/schemastore/en/veksettings.4.6.0"},
        {&CMOXAdapter::taskSettingsSchemaEnUri, "/redfish/v1/schemastore/en/VEKTaskSettings.v4_6_0.json/",
         "/redfish/v1/schemastore/en/VEKTaskSettings.4.6.0"},
        {&CMOXAdapter::systemInventorySchemaEnUri, "/redfish/v1/schemastore/en/VEKSystemInventory.v4_6_0.json/",
         "/rest/v1/schemastore/en/veksysteminventory.4.6.0"},
        {&CMOXAdapter::vekSchemaJpUri, "/redfish/v1/schemastore/jp/VEK.v4_6_0.json/", "/rest/v1/schemastore/jp/vek.4.6.0"},
        {&CMOXAdapter::settingsSchemaJpUri, "/redfish/v1/schemastore/jp/VEKSettings.v4_6_0.json/",
         "/rest/v1/schemastore/jp/veksettings.4.6.0"},
        {&CMOXAdapter::taskSettingsSchemaJpUri, "/redfish/v1/schemastore/jp/VEKTaskSettings.v4_6_0.json/",
         "/redfish/v1/schemastore/jp/VEKTaskSettings.4.6.0"},
        {&CMOXAdapter::systemInventorySchemaJpUri, "/redfish/v1/schemastore/jp/VEKSystemInventory.v4_6_0.json/",
         "/rest/v1/schemastore/jp/veksysteminventory.4.6.0"},
        {&CMOXAdapter::virtualMedia2Uri, "/redfish/v1/Managers/1/VirtualMedia/2/", "/rest/v1/Managers/1/VirtualMedia/2"},
        {&CMOXAdapter::virtualMedia1Uri, "/redfish/v1/Managers/1/VirtualMedia/1/", "/rest/v1/Managers/1/VirtualMedia/1"},
        {&CMOXAdapter::dateTimeUri, "/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime"},
        {&CMOXAdapter::agentNamespaceRoot, "/redfish/v1/systems/1/talvvek/", "/rest/v1/systems/1/talvvek"},
        {&CMOXAdapter::settingsNamespaceRoot, "/redfish/v1/systems/1/talvserversettings/",
         "/rest/v1/systems/1/talvserversettings"},
        {&CMOXAdapter::providerFile, "../data/VEKProvider_Tier10.json", "../data/VEKProvider.json"},
        {&CMOXAdapter::registryEnFile, "../data/VEKRegistryEN_Redfish_zipped.json_gz",
         "../data/VEKRegistryEN_Legacy_zipped.json.gz"},
        {&CMOXAdapter::registryJpFile, "../data/VEKRegistryJP_Redfish_zipped.json_gz",
         "../data/VEKRegistryJP_Legacy_zipped.json.gz"},
        {&CMOXAdapter::vekSchemaFile, "../data/VEKSchema_Redfish_zipped.json_gz", "../data/VEKSchema_Legacy_zipped.json.gz"},
        {&CMOXAdapter::settingsSchemaFile, "../data/VEKSettingsSchema_Redfish_zipped.json_gz",
         "../data/VEKSettingsSchema_Legacy_zipped.json.gz"},
        {&CMOXAdapter::taskSettingsSchemaFile, "../data/VEKTasksettings_Redfish_zipped.json_gz",
         "../data/VEKTasksettings_Legacy_zipped.json.gz"},
        {&CMOXAdapter::systemInventorySchemaFile, "../data/VEKSystemInventorySchema_Redfish_zipped.json_gz",
         "../data/VEKSystemInventorySchema_Legacy_zipped.json.gz"},
        {&CMOXAdapter::initialSettingsFile, "../data/VEKSettings_Tier10.json", "../data/VEKSettings.json"},
        {&CMOXAdapter::oemWord, "Talve", "Talv"},
        {&CMOXAdapter::baseDirectory, "/opt/vek/bin", "/opt/vek/bin"},
        {&CMOXAdapter::keyFilePath, "/opt/vek/vital/vek_aes", "/opt/vek/vital/vek_aes"},
    };
    // Both adapters live through the whole loop, so the references returned by the getters stay
    // valid while they are compared.
    for (const auto &c : cases) {
        // The parentheses are required: a call binds tighter than .*, so without them the compiler
        // would try to call c.entry itself.
        EXPECT_EQ((tier10.*c.entry)(), QString::fromLatin1(c.tier10));
        EXPECT_EQ((older.*c.entry)(), QString::fromLatin1(c.older));
    }
    // Confirms that the two objects really are of different generations, on which the meaning of
    // the two columns rests.
    EXPECT_TRUE(tier10.isTier10OrHigher());
    EXPECT_FALSE(older.isTier10OrHigher());
}

// The lock file appears with the adapter's construction and outlives the object. The inner block
// ends the adapter's life before the file is looked for again.
TEST_F(MOXAdapterTest, LockFileInTheLogDirectory)
{
    {
        CMOXAdapter adapter(QString(), false, true);
        // Checked before lock() is called, so it is the constructor that made the file.
        EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/tmp/velmrest.lock")));
        // Taking and releasing the lock both report 0; the pair leaves it free again for the call
        // that follows.
        EXPECT_EQ(adapter.lock(), 0);
        EXPECT_EQ(adapter.unlock(), 0);
        QString etag;
        // Without a login there is no session to delete, and the call counts that as success and
        // not as an error.
        EXPECT_EQ(adapter.deleteSession(etag), 0) << "no session to end";
    }
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/tmp/velmrest.lock"))) << "the lock file stays";
    // Searched after the destructor has run, so a complaint from construction, locking or cleaning
    // up would be found.
    EXPECT_FALSE(log->contains(QStringLiteral("Unable to")));
}

}  // namespace
