/*
 * Runs stage, deploy and verify one after the other against a single staged scenario, each with an
 * adapter of its own. What one step learns reaches the next only through the inventory stored in
 * the metadata interface and the files on disk, so every block loads or creates an inventory, lets
 * the adapter update it and stores it again. The version query comes first in each block. A second
 * test gives the engine faulty install reports and compares the result of the run with the result
 * read from the report.
 */
#ifdef VEK_TESTBED
// A whole baseline through the stand-in engine: stage, deploy with a component whose new
// version waits for the reboot, verify and the activation results, the system inventory
// stored through the metadata interface between the steps.
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"
#include "global.h"
#include "vekmetadatainterface.h"

#include <QJsonArray>

#include <sys/stat.h>

class TalvDornBaselineTest : public DornEngineTest
{
protected:
    void SetUp() override
    {
        DornEngineTest::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it has to be
        // asked for here before the half-built fixture is used.
        if (HasFatalFailure())
            return;
        prepareOperations();
        // A fixed mask makes the modes of created files independent of the caller's; the call
        // returns the old mask for TearDown.
        savedUmask = ::umask(022);
        CGlobal::resetBuildCheckCache();
    }
    void TearDown() override
    {
        ::umask(savedUmask);
        DornEngineTest::TearDown();
    }
    // Loads the stored inventory into the caller's object, which can then be examined further, and
    // returns one "file=result" text per component in stored order. It uses EXPECT because a fatal
    // assertion is allowed only in a function that returns void.
    QStringList results(CTALVToolsSystemInventoryNS &inventory)
    {
        EXPECT_EQ(metadata->getSystemInventory(inventory), 0);
        QStringList texts;
        for (const HSharedPtr &e : inventory.getHIntentList(QStringLiteral("ComponentInventory")))
            texts << e->getString(QStringLiteral("ComponentFileName")) + QLatin1Char('=')
                         + e->getString(QStringLiteral("DeploymentResult"));
        return texts;
    }

    // TearDown also runs when SetUp returned early, and then sets this value instead of an
    // undefined one.
    mode_t savedUmask = 022;
};

TEST_F(TalvDornBaselineTest, StageDeployVerifyAndActivationLeaveSuccessEntries)
{
    const QString firmware = QStringLiteral("Firmware_BIOS_2.19.1_A00.vmexe64");
    const QString driver = QStringLiteral("Network_Driver_NIC_24.0.5_A00.zip");
    // One component waits for the reboot and one is finished, so the activation step has exactly
    // one result to change.
    const QJsonArray components{
        QJsonObject{{"ComponentName", firmware}, {"ComponentDescription", "BIOS"}, {"InstalledVersion", "2.19.1"},
                    {"PreviousVersion", "2.18.0"}, {"ResultCode", "1"}, {"IsComponentSuccess", "true"},
                    {"ComponentReturnCode", "SuccessRebootRequired"}},
        QJsonObject{{"ComponentName", driver}, {"ComponentDescription", "NIC"}, {"InstalledVersion", "24.0.5"},
                    {"PreviousVersion", ""}, {"ResultCode", "0"}, {"IsComponentSuccess", "true"},
                    {"ComponentReturnCode", "Success"}}};
    // Exit status and node code are both 1, matching the firmware's pending reboot, and the count
    // agrees with the two components listed.
    const QJsonObject deploy{{"exit", 1},
                             {"installDetails", QJsonObject{{"NodeReturnCode", "1"},
                                                            {"IsInstallerSuccess", "true"},
                                                            {"HasOmittedComponents", "false"},
                                                            {"ComponentCount", "2"},
                                                            {"components", components}}}};
    stageEngine(Generation::Newer, QStringLiteral("Tessara Manager 8.2.0"), QJsonObject{{"deploy", deploy}});

    // Stage.
    {
        CTALVDORNAdapter a(stage(), stage(), metadata, false, true);
        a.setProgressPollInterval(20);
        ASSERT_EQ(a.getDORNVersion(), 0);
        HIntentList staged;
        bool selfFound = false;
        QString selfFileName;
        ASSERT_EQ(a.stage(staged, selfFound, selfFileName, 600000), 2);
        // Nothing recorded yet.
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(a.getInventoryResults(inventory), 0);
        // The deploy step reads this inventory back, so one has to be stored even though no
        // deployment has happened yet.
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);
    }
    // Deploy.
    {
        CTALVDORNAdapter a(stage(), stage(), metadata, false, true);
        a.setProgressPollInterval(20);
        ASSERT_EQ(a.getDORNVersion(), 0);
        EXPECT_EQ(a.install(), CTALVDORNAdapter::RunSuccessRebootRequired);
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(metadata->getSystemInventory(inventory), 0);
        // The update changes only the object in memory. It must be stored before the check through
        // `stored` below can see the new entries.
        EXPECT_EQ(a.updateDeployResults(inventory), CTALVDORNAdapter::RunSuccessRebootRequired);
        // Both components report success, and a pending reboot does not count as a failure.
        EXPECT_FALSE(inventory.hasMember(QStringLiteral("FailedComponents")));
        EXPECT_EQ(inventory.getString(QStringLiteral("NodeStatus")), QStringLiteral("SuccessRebootRequired"));
        EXPECT_EQ(inventory.getInt(QStringLiteral("ComponentCount")), 2);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);
        CTALVToolsSystemInventoryNS stored;
        EXPECT_EQ(results(stored), (QStringList{firmware + "=SuccessRebootRequired", driver + "=Success"}));
    }
    // Verify after the reboot, then the activation results.
    {
        CTALVDORNAdapter a(stage(), stage(), metadata, false, true);
        a.setProgressPollInterval(20);
        ASSERT_EQ(a.getDORNVersion(), 0);
        HIntentList remaining;
        EXPECT_EQ(a.verify(remaining), 0);
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(metadata->getSystemInventory(inventory), 0);
        // The firmware's "SuccessRebootRequired" turns into "Success" here, while the driver's
        // "Success" stays. The node's status follows once no component is waiting.
        ASSERT_EQ(a.updateActivationResults(inventory, false), 0);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);
    }
    CTALVToolsSystemInventoryNS activated;
    EXPECT_EQ(results(activated), (QStringList{firmware + "=Success", driver + "=Success"}));
    EXPECT_EQ(activated.getString(QStringLiteral("NodeStatus")), QStringLiteral("Success"));
    const QStringList operations = engine.calls();
    // Three version queries and one run each for stage, deploy and verify make six. An additional
    // or repeated engine start would show up here.
    EXPECT_EQ(operations.size(), 6) << operations.join('\n').toStdString();
}

TEST_F(TalvDornBaselineTest, DeployResultsOfTheEnginesFaults)
{
    // `run` is what install() returns, `results` what updateDeployResults() makes of the report;
    // the two can disagree in either direction.
    struct Case
    {
        const char *fault;
        int run;
        int results;
        const char *status;
    };
    // A report left by an engine that then crashed is read as it stands.
    const Case cases[] = {{"crash", CTALVDORNAdapter::RunFailure, CTALVDORNAdapter::RunSuccess, "Success"},
                          {"malformed", CTALVDORNAdapter::RunSuccess, CTALVDORNAdapter::RunFailure, "ReadyToDeploy"},
                          {"none", CTALVDORNAdapter::RunSuccess, CTALVDORNAdapter::RunFailure, "ReadyToDeploy"}};
    for (const Case &c : cases) {
        stageEngine(Generation::Newer, QStringLiteral("Tessara Manager 8.2.0"),
                    QJsonObject{{"deploy", QJsonObject{{"installDetailsFault", c.fault}}}});
        CTALVDORNAdapter a(stage(), stage(), metadata, false, true);
        a.setProgressPollInterval(20);
        ASSERT_EQ(a.getDORNVersion(), 0);
        // Removes the previous case's report. Otherwise the "none" case could read the report that
        // an earlier case left and pass it off as its own.
        CTALVDORNAdapter::removeDORNInstallDetailsFile(true);
        EXPECT_EQ(a.install(), c.run) << c.fault;
        CTALVToolsSystemInventoryNS inventory;
        // A starting value that shows whether the update wrote the status or left it alone.
        inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
        EXPECT_EQ(a.updateDeployResults(inventory), c.results) << c.fault;
        EXPECT_EQ(inventory.getString(QStringLiteral("NodeStatus")), QLatin1String(c.status)) << c.fault;
    }
}

#endif  // VEK_TESTBED
