// The verify executor against the controller simulator, the esxcli stand-in (the host's
// uptime) and a signed staging tree with the stand-in engine: admission, the reboot window,
// the forced activation, the staged-file checks, the engine's verification and the
// deregistration of the service that verified by itself.
#include "verifycommandexecutor.h"

#include "boottime.h"
#include "clock.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"
#include "dornstagingtree.h"
#include "stepexecutor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#ifdef VEK_TESTBED

namespace {

class FakeServiceManager : public CTALVToolsServiceManager
{
public:
    int getServiceStatus() override { return status; }
    int startService() override { return 0; }
    int stopService() override { return 0; }
    int registerService(const QString &) override { return 0; }
    int unregisterService() override { return 0; }
    bool isSupportedDistribution() override { return true; }
    int status = SERVICE_STATUS_RUNNING;
};

class VerifyCommandTest : public DornOperationTest
{
protected:
    void SetUp() override
    {
        DornOperationTest::SetUp();
        if (HasFatalFailure())
            return;
        manager = QSharedPointer<FakeServiceManager>::create();
        deregister = QSharedPointer<StepExecutor>::create(metadata, 0);
        uptime(3600);
        set(AGENT_NAMESPACE, "StagingDirectory", stage());
        set(AGENT_NAMESPACE, "Mode", "ondemand");
        set(AGENT_NAMESPACE, "Verify", "autoVerify");
        set(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot");
        metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"), false);
        for (const char *file : {"fw.zip", "drv.zip", "vek-self.zip"}) {
            QFile f(QDir(stage()).filePath(QLatin1String(file)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        inventory({"fw.zip", "drv.zip"});
    }
    void set(const QString &ns, const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(ns, QLatin1String(member), value), 0) << member;
    }
    QString get(const QString &ns, const char *member) { return metadata->getString(ns, QLatin1String(member)); }
    void inventory(std::initializer_list<const char *> files)
    {
        CTALVToolsSystemInventoryNS inv;
        HIntentList entries;
        for (const char *file : files) {
            HSharedPtr entry(new CHIntent());
            entry->setString(QStringLiteral("ComponentFileName"), QLatin1String(file));
            entry->setString(QStringLiteral("DeploymentResult"), QStringLiteral("SuccessRebootRequired"));
            entries.append(entry);
        }
        inv.setHIntentList(QStringLiteral("ComponentInventory"), entries, true);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inv), 0);
    }
    void uptime(qint64 seconds)
    {
        root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), QByteArray::number(seconds * 1000000));
    }
    // The boot time that the stand-in's uptime gives, shifted by `offsetSeconds`, as recorded.
    QString bootText(qint64 offsetSeconds)
    {
        return CBootTime::format(CBootTime::current().addSecs(offsetSeconds));
    }
    int run(bool skip = false, bool force = false)
    {
        CVerifyCommandExecutor e(true, true, metadata, deregister, manager, skip, force);
        return e.execute();
    }
    QStringList verifyRuns() const { return engine.calls().filter(QRegularExpression("verify|-ve")); }

    QSharedPointer<FakeServiceManager> manager;
    QSharedPointer<StepExecutor> deregister;
};

}  // namespace

TEST_F(VerifyCommandTest, AdmissionFollowsTheMarkerAndTheRequestState)
{
    struct Row { const char *marker; const char *state; bool admitted; const char *text; };
    const Row rows[] = {
        {"NOVERIFY", "InstalledPendingReboot", false,
         "Verify command is not allowed as verification is already performed"},
        {"Verifying", "Activating", false, "Verify command is not allowed when verification is in progress"},
        {"", "activating", true, nullptr},
        {"noAutoVerify", "Staged", false, "Current deploy status is Staged. Verify command is not allowed"},
    };
    for (const Row &r : rows) {
        set(AGENT_NAMESPACE, "Verify", r.marker);
        set(SETTINGS_NAMESPACE, "RequestStatus", r.state);
        CVerifyCommandExecutor e(true, true, metadata, deregister, manager, false, false);
        EXPECT_EQ(e.isCommandAllowed(), r.admitted) << r.marker << " " << r.state;
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << r.text;
        }
    }
    set(AGENT_NAMESPACE, "Verify", "noVerify");
    EXPECT_EQ(run(), 15);
    EXPECT_EQ(deregister->executed, 0);
}

TEST_F(VerifyCommandTest, TheRebootWindowIsStrictOnBothSides)
{
    struct Row { qint64 recordedOffset; int result; const char *messageId; };
    // The recorded time relative to the current boot time.
    const Row rows[] = {
        {-5, 1, nullptr}, {5, 1, nullptr}, {6, 81, "RebootDetectionFailed"}, {-6, 34, nullptr},
    };
    for (const Row &r : rows) {
        set(AGENT_NAMESPACE, "Verify", "autoVerify");
        set(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot");
        set(SETTINGS_NAMESPACE, "MessageID", "None");
        set(AGENT_NAMESPACE, "LastBootUptime", bootText(r.recordedOffset));
        EXPECT_EQ(run(), r.result) << r.recordedOffset;
        if (r.result == 34) {
            EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "noVerify");
            EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
        } else {
            EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "autoVerify") << r.recordedOffset;
            EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstalledPendingReboot");
            EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), r.messageId ? r.messageId : "None");
        }
    }
    EXPECT_TRUE(logged("Requires reboot to activate some of the components. Use -activate command to reboot"));
    EXPECT_EQ(deregister->executed, 1) << "only the run after the reboot deregisters the service";
}

TEST_F(VerifyCommandTest, UnreadableRecordedTimeCountsAsRebootOnlyWithABootTime)
{
    for (const char *recorded : {"", "None"}) {
        set(AGENT_NAMESPACE, "Verify", "autoVerify");
        set(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot");
        set(AGENT_NAMESPACE, "LastBootUptime", recorded);
        EXPECT_EQ(run(), 34) << recorded;
        EXPECT_EQ(get(AGENT_NAMESPACE, "LastBootUptime"), CBootTime::format(CBootTime::current()));
    }
    root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), "not a number");
    set(AGENT_NAMESPACE, "Verify", "autoVerify");
    set(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot");
    set(AGENT_NAMESPACE, "LastBootUptime", "");
    EXPECT_EQ(run(), 1);
}

TEST_F(VerifyCommandTest, AVerifiedDeploymentIsActivatedAndTheServiceDeregistered)
{
    set(AGENT_NAMESPACE, "LastBootUptime", bootText(-600));
    set(AGENT_NAMESPACE, "VEKCompName", "vek-self.zip");
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "Success");
    EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "noVerify");
    EXPECT_EQ(get(AGENT_NAMESPACE, "VEKCompName"), "");
    EXPECT_EQ(deregister->executed, 1);
    EXPECT_TRUE(logged("Verification successful"));
    CTALVToolsSystemInventoryNS inv;
    ASSERT_EQ(metadata->getSystemInventory(inv), 0);
    for (const HSharedPtr &entry : inv.getHIntentList(QStringLiteral("ComponentInventory")))
        EXPECT_EQ(entry->getString(QStringLiteral("DeploymentResult")), "Success");

    // Already activated: only the deregistration, nothing else changes.
    set(AGENT_NAMESPACE, "Verify", "autoVerify");
    set(AGENT_NAMESPACE, "VEKCompName", "vek-self.zip");
    EXPECT_EQ(run(false, true), 0);
    EXPECT_EQ(deregister->executed, 2);
    EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "autoVerify");
    EXPECT_EQ(get(AGENT_NAMESPACE, "VEKCompName"), "vek-self.zip");
    manager->status = SERVICE_STATUS_NOT_REGISTERED;
    EXPECT_EQ(run(), 34);
}

TEST_F(VerifyCommandTest, AForcedRunActivatesWithoutChecksAndEndsTheVerification)
{
    set(AGENT_NAMESPACE, "LastBootUptime", "20240101120000");
    inventory({});
    EXPECT_EQ(run(false, true), 34);
    EXPECT_TRUE(logged("Force Verification successful"));
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
    EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "noVerify");
    EXPECT_EQ(get(AGENT_NAMESPACE, "LastBootUptime"), "20240101120000");
    EXPECT_EQ(deregister->executed, 1);
}

TEST_F(VerifyCommandTest, MissingStagedFilesFailTheActivation)
{
    set(AGENT_NAMESPACE, "LastBootUptime", bootText(-600));
    // An empty inventory, then a missing component unless it is the completed self-update's.
    inventory({});
    EXPECT_EQ(run(), 76);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "ActivateFailed");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "ActivationFailedDueToMissingFiles");
    EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "noVerify");

    inventory({"fw.zip", "gone.zip"});
    for (const char *status : {"completed", "InProgress"}) {
        set(AGENT_NAMESPACE, "Verify", "autoVerify");
        set(SETTINGS_NAMESPACE, "RequestStatus", "Activating");
        set(AGENT_NAMESPACE, "SelfUpdateStatus", status);
        set(AGENT_NAMESPACE, "VEKCompName", "gone.zip");
        set(AGENT_NAMESPACE, "LastBootUptime", bootText(-600));
        EXPECT_EQ(run(), QString(status) == "completed" ? 34 : 76) << status;
    }
}

TEST_F(VerifyCommandTest, TheEnginesPendingComponentsAreNamed)
{
    QJsonObject pendingA{{"filename", "a.zip"}, {"name", "A"}};
    QJsonObject pendingB{{"filename", "b.zip"}, {"name", "B"}};
    scenario(QJsonObject{{"verify", QJsonObject{{"report", QJsonObject{{"needsInstall", QJsonArray{pendingA, pendingB}}}}}}});
    set(AGENT_NAMESPACE, "LastBootUptime", bootText(-600));
    EXPECT_EQ(run(), 74);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "ActivateFailed");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "ActivationFailed");
    const HIntentList additional = metadata->getHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs"));
    bool found = false;
    for (const HSharedPtr &entry : additional)
        if (entry->getString(QStringLiteral("MessageID")).endsWith(QLatin1String("ActivationFailedDetail"))) {
            found = true;
            EXPECT_EQ(entry->getStringList(QStringLiteral("MessageArgs")), QStringList{"a.zip,b.zip"});
        }
    EXPECT_TRUE(found);
}

TEST_F(VerifyCommandTest, AnOldEngineGetsNoVerifyRunAndTheChainsRecordNoBootTime)
{
    stageEngine(Generation::Older);
    for (const char *file : {"fw.zip", "drv.zip"}) {
        QFile f(QDir(stage()).filePath(QLatin1String(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    set(AGENT_NAMESPACE, "LastBootUptime", bootText(-3));
    EXPECT_EQ(run(true), 34);
    EXPECT_EQ(get(AGENT_NAMESPACE, "LastBootUptime"), "");
    for (const QJsonObject &r : engine.runs())
        EXPECT_NE(r.value("operation").toString(), "verify");
}

#endif  // VEK_TESTBED
