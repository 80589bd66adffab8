// The deploy completion against the controller simulator and a signed staging tree of the
// newer engine: the engine's install-details report decides the course; the verify, reboot
// and register steps are recording executors.
#include "installcommandexecutor.h"

#include "boottime.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"
#include "globals.h"
#include "report.h"
#include "stepexecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef VEK_TESTBED

namespace {

// Each test seeds the request through the metadata store, writes an engine report, calls
// complete() and reads the outcome back from the settings, the stored inventory and the counters
// of the step executors. The simulator, test root and virtual clock come from the base fixture.
class DeployCompletionTest : public DornOperationTest
{
protected:
    void SetUp() override
    {
        DornOperationTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
        g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
        reporter = QSharedPointer<StepExecutor>::create(metadata);
        verifier = QSharedPointer<StepExecutor>::create(metadata);
        reboot = QSharedPointer<StepExecutor>::create(metadata);
        // The 0 is the result this step gives; the tests set the results of the verifier and the
        // reboot step where they matter.
        registration = QSharedPointer<StepExecutor>::create(metadata, 0);
        set(AGENT_NAMESPACE, "StagingDirectory", stage());
        set(AGENT_NAMESPACE, "Mode", "ondemand");
        set(AGENT_NAMESPACE, "Verify", "autoVerify");
        set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
        // Starting 90 seconds before the virtual clock's present time gives the completion a
        // deploy duration with a known lower bound.
        startedAt(virtualClock.now().addSecs(-90).toString(QStringLiteral("yyyyMMddhhmmss")));
    }
    // The inventory the deploy command leaves: one staged component and the start time.
    void startedAt(const QString &start)
    {
        CTALVToolsSystemInventoryNS inv;
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("ComponentFileName"), QStringLiteral("fw.zip"));
        inv.setHIntentList(QStringLiteral("ComponentInventory"), HIntentList{entry}, true);
        inv.setString(QStringLiteral("DeployStartTime"), start);
        // A failed assertion here leaves this helper and not the calling test, which would go on
        // with the old inventory.
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inv), 0);
    }
    void TearDown() override
    {
        // The global outlives the fixture, so it must stop pointing into this test's root before
        // the base class tears down.
        g_logDirectory = QDir(QString());
        DornOperationTest::TearDown();
    }
    void set(const QString &ns, const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(ns, QLatin1String(member), value), 0) << member;
    }
    QString get(const QString &ns, const char *member) { return metadata->getString(ns, QLatin1String(member)); }
    void report(int nodeReturnCode)
    {
        // IsInstallerSuccess stays true and ComponentCount stays 0 in each report, so differences
        // between runs come from NodeReturnCode alone.
        root->writeFile(QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml"),
                        QStringLiteral("<InstallDetails><NodeReturnCode>%1</NodeReturnCode>"
                                       "<IsInstallerSuccess>true</IsInstallerSuccess>"
                                       "<ComponentCount>0</ComponentCount></InstallDetails>")
                            .arg(nodeReturnCode)
                            .toUtf8());
    }
    int complete(bool offline = false, bool rebootAfterDeploy = false)
    {
        // Registration, reboot and verifier share one pointer type, so swapping them here would
        // still compile and show up only in the executed counts.
        return CInstallCommandExecutor::completeDeployment(*reporter, metadata, &objects->adapter, &objects->moxInterface,
                                                     offline, true, rebootAfterDeploy, registration, reboot, verifier);
    }
    // The local system-inventory document as its file holds it.
    Json::Value stored() { return document(QLatin1String(CJsonInterface::SystemInventoryClass)); }

    QSharedPointer<StepExecutor> reporter, verifier, reboot, registration;
};

}  // namespace

TEST_F(DeployCompletionTest, ACompletedDeployWithoutRebootIsVerifiedAtOnce)
{
    // `node` goes into the report, `verified` is what the verify step returns, and the rest is the
    // expected outcome. For example, node 0 with verify result 76 must end as 74 and
    // "ActivateFailed", while 34 is passed through unchanged.
    struct Row { int node; int verified; int result; const char *state; const char *messageId; };
    const Row rows[] = {
        {0, 34, 34, "Activated", "Success"},
        {3, 34, 34, "Activated", "Success"},
        {0, 76, 74, "ActivateFailed", "ActivationFailedDueToMissingFiles"},
        // Results without a message-ID name (refused, general failure, nothing done) are
        // recorded as the failed activation, never left "Activating".
        {0, 15, 74, "ActivateFailed", "ActivationFailed"},
        {3, 1, 74, "ActivateFailed", "ActivationFailed"},
        {0, 28, 74, "ActivateFailed", "ActivationFailed"},
    };
    for (const Row &r : rows) {
        report(r.node);
        verifier->result = r.verified;
        EXPECT_EQ(complete(), r.result) << r.node;
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), r.state);
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), r.messageId);
    }
    // Six rows give six verifications, and no row asks for a reboot.
    EXPECT_EQ(verifier->executed, 6);
    EXPECT_EQ(reboot->executed, 0);
    EXPECT_TRUE(QFileInfo::exists(CReport::resultsFilePath()));
    EXPECT_TRUE(logged("The results of this deploy are recorded in " + CReport::resultsFilePath() +
                       "; for the current state use vek -status"));
    const Json::Value inv = stored();
    // The start lies 90 seconds back; the upper bound leaves room for clock time spent during
    // set-up and the six runs, so no exact value is demanded.
    EXPECT_GE(inv["TotalDeployTimeInSecs"].asInt64(), 90);
    EXPECT_LT(inv["TotalDeployTimeInSecs"].asInt64(), 900);
    EXPECT_FALSE(inv["DeployEndTime"].asString().empty());
}

TEST_F(DeployCompletionTest, ARebootRequiredDeployWaitsForTheRebootAndRegistersTheVerifier)
{
    // Node code 1 is the reboot-required case: the request stays pending instead of going through
    // verification to "Activated".
    report(1);
    set(AGENT_NAMESPACE, "LastBootUptime", "None");
    EXPECT_EQ(complete(), 34);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "Success");
    // The seeded "None" must be replaced by the present boot time, in the format that CBootTime
    // writes.
    EXPECT_EQ(get(AGENT_NAMESPACE, "LastBootUptime"), CBootTime::format(CBootTime::current()));
    EXPECT_EQ(reboot->executed, 0);
    // SetUp chose on-demand mode with autoVerify, and that is the combination in which the
    // verifier is registered.
    EXPECT_EQ(registration->executed, 1);
    EXPECT_TRUE(logged("Reboot required"));
    EXPECT_TRUE(logged("Registering VEK service for autoVerification"));

    // The central manager names the reboot but the mode lacks it; the reboot runs when asked.
    set(AGENT_NAMESPACE, "Mode", "autodeploy");
    set(SETTINGS_NAMESPACE, "UpdateSubOperationAllowed", "Reboot");
    reboot->result = 56;
    // The second argument asks for the reboot after the deploy. The step's result 56 becomes the
    // result of the whole completion and selects the message ID checked next.
    EXPECT_EQ(complete(false, true), 56);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "HigherVEKModeIsNeeded");
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(registration->executed, 1) << "no registration outside the on-demand mode";
}

TEST_F(DeployCompletionTest, OfflineDeploysAreActivatedAndWaitForTheClient)
{
    metadata->setInteger(SETTINGS_NAMESPACE, QStringLiteral("WaitTimeInSeconds"), 7);
    report(1);
    // The same node code 1 that leaves an online deploy pending ends as "Activated" offline, with
    // 34 as the result and no registration.
    EXPECT_EQ(complete(true), 34);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
    EXPECT_EQ(registration->executed, 0);
    // The setting is in seconds and the clock in milliseconds, so 7 appears as 7000.
    EXPECT_TRUE(virtualClock.sleeps().contains(7000));

    metadata->setInteger(SETTINGS_NAMESPACE, QStringLiteral("WaitTimeInSeconds"), -1);
    // Remembering the count lets the later check look only at sleeps added by the second run.
    const int sleeps = virtualClock.sleeps().size();
    report(0);
    // Without a reboot to wait for, the offline result is 0, not the 34 of an online deploy.
    EXPECT_EQ(complete(true), 0);
    EXPECT_EQ(verifier->executed, 0);
    // A wait of -1 must not reach the clock as -1000 ms, although the waiting message is still
    // logged with the raw value.
    EXPECT_FALSE(virtualClock.sleeps().mid(sleeps).contains(-1000));
    EXPECT_TRUE(logged("Waiting for -1 seconds for the client to read system inventory results"));
}

TEST_F(DeployCompletionTest, AFailedDeployIsRecordedWithTheEnginesFailure)
{
    // A negative node code fails the deploy even though the report still says IsInstallerSuccess
    // is true.
    report(-3);
    EXPECT_EQ(complete(), 103);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "DORNDeploymentFailed");
    bool found = false;
    // The ID is matched by its ending, so a prefix is tolerated. The entry carries no arguments,
    // and the report names no components.
    for (const HSharedPtr &entry : metadata->getHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs")))
        if (entry->getString(QStringLiteral("MessageID")).endsWith(QLatin1String("ComponentFailedToDeploy"))) {
            found = true;
            EXPECT_TRUE(entry->getStringList(QStringLiteral("MessageArgs")).isEmpty());
        }
    EXPECT_TRUE(found);

    // No report: the inventory keeps what the deploy command wrote.
    startedAt(QStringLiteral("garbage"));
    QFile::remove(root->path(QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml")));
    EXPECT_EQ(complete(), 103);
    // startedAt() has just stored a fresh inventory, so a null end time shows that the run without
    // a report added none.
    EXPECT_TRUE(stored()["DeployEndTime"].isNull());
    EXPECT_TRUE(logged("Failed to update deploy results"));

    // A malformed start time gives a duration of 0 s.
    report(0);
    // The unusable start time from above is still stored; it must not stop a successful report
    // from completing with 34.
    EXPECT_EQ(complete(), 34);
    EXPECT_EQ(stored()["TotalDeployTimeInSecs"].asInt64(), 0);
}

TEST_F(DeployCompletionTest, AnEngineTimeoutFailsTheDeploy)
{
    // The timeout handler is called directly, with no report involved. Its result 48 and its
    // message ID differ from the 103 and "DORNDeploymentFailed" of a deploy the engine reports as
    // failed.
    EXPECT_EQ(CInstallCommandExecutor::handleEngineTimeout(*reporter, false), 48);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "TALVDORNDeploymentFailed");
    EXPECT_TRUE(logged("DORN process is still running after 6 hour; timeout happened"));
}

#endif  // VEK_TESTBED
