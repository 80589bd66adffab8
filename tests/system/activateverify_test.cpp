// ACTIVATE and VERIFY as their own processes under a test root, against the controller
// simulator (a child process), the esxcli stand-in and a signed staging tree of the stand-in
// engine, from the state a reboot-pending deploy leaves: the deployed component in the staging
// directory and the system inventory, "InstalledPendingReboot" with the boot time recorded.
// The reboot is played: the stand-in records the request, the test moves the boot time on.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <string>

#include "boottime.h"
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "playedreboot.h"
#include "stageprocessfixture.h"

namespace {

// The log store's codes of information events and of the on-demand log, and the identifier
// every record of the agent carries.
constexpr int kInformationEvent = 2;
constexpr int kOnDemandLog = 6;
constexpr char kEventId[] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

class ActivateVerifyProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        resources = root->path(QStringLiteral("/testbed/resources"));
        DornStagingTree::writeKeyResources(resources);
        DornStagingTree::build(DornSimFixture(root->path()), staging, DornSimFixture::Generation::Newer);
        root->writeFile(QStringLiteral("/staging/fw.zip"), "component");
        root->writeFile(QStringLiteral("/opt/vek/vital/CSystemInventory.json"),
                        R"({"ComponentInventory":[{"ComponentFileName":"fw.zip",)"
                        R"("DeploymentResult":"SuccessRebootRequired"}],"ComponentCount":1})");
        // The controller's copy too: the commands refresh the local one from it.
        Json::Value entry;
        entry["ComponentFileName"] = "fw.zip";
        entry["DeploymentResult"] = "SuccessRebootRequired";
        Json::Value entries(Json::arrayValue);
        entries.append(entry);
        merge("/redfish/v1/systems/1/talvvek/systeminventory/", "ComponentInventory", entries);
        merge(kSettingsPath, "SaveLogs", Json::Value(false));
        merge(kSettingsPath, "RequestStatus", "InstalledPendingReboot");
        Json::Value options;
        options["Action"] = "IfNeeded";
        options["DelaySeconds"] = 600;
        options["RebootMessage"] = "Rebooting this server";
        merge(kSettingsPath, "RebootOptions", options);
        merge(kAgentPath, "Mode", "ondemand");
        merge(kAgentPath, "Verify", "autoVerify");
        // The host booted an hour ago; the deploy recorded that boot.
        PlayedReboot::setBootTime(*root, QDateTime::currentDateTime().addSecs(-3600));
        merge(kAgentPath, "LastBootUptime", CBootTime::format(PlayedReboot::bootTime(*root)).toStdString());
    }
    void TearDown() override
    {
        EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
        StageProcessFixture::TearDown();
    }
    AgentTestRoot::Run vek(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return root->run(arguments,
                         {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources}, 120000,
                         input);
    }
    std::string member(const char *path, const char *name) { return resource(path)[name].asString(); }
    // The texts of the log store's records of `code`, in order: each record's text after the
    // event identifier, events one to a line, the pieces of log texts joined.
    QByteArray storedTexts(int code)
    {
        QByteArray texts;
        const Json::Value dump = simOk(R"({"cmd":"blackbox"})");
        for (const Json::Value &record : dump["records"]) {
            if (record["code"].asInt() != code)
                continue;
            const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(record["hex"].asString()));
            const int start = bytes.indexOf(kEventId) + int(sizeof kEventId);
            texts += bytes.mid(start, bytes.indexOf('\0', start) - start);
            if (code == kInformationEvent)
                texts += '\n';
        }
        return texts;
    }

    QString resources;
};

}  // namespace

TEST_F(ActivateVerifyProcessTest, VerifyWaitsForTheRebootThatActivateRequests)
{
    const AgentTestRoot::Run early = vek({QStringLiteral("-verify")});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_TRUE(early.out.contains("Requires reboot to activate some of the components. Use -activate command to reboot"))
        << early.out.toStdString();
    EXPECT_EQ(member(kAgentPath, "Verify"), "autoVerify");

    const AgentTestRoot::Run activate = vek({QStringLiteral("-activate")}, "yes\n");
    EXPECT_EQ(activate.exitCode, 0) << activate.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activating");
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/esxcli.log"))
                    .contains("system shutdown reboot -d 10 -r Rebooting this server"));
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/reboots")).startsWith("10 Rebooting this server\n"));

    EXPECT_TRUE(storedTexts(kInformationEvent).contains("VEK is requesting system reboot\n"))
        << "the audit event reached the controller's log store";
    const PlayedReboot::Outcome reboot = PlayedReboot::play(*root, *sim, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(reboot.ok) << reboot.problem.toStdString();
    const AgentTestRoot::Run verified = vek({QStringLiteral("-verify")});
    EXPECT_EQ(verified.exitCode, 0) << verified.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_EQ(member(kAgentPath, "Verify"), "noVerify");
    const QDateTime recorded = CBootTime::parse(QString::fromStdString(member(kAgentPath, "LastBootUptime")));
    EXPECT_LE(qAbs(recorded.secsTo(reboot.bootTime)), 1) << "the new boot time";
    EXPECT_TRUE(storedTexts(kInformationEvent).contains("VEK is requesting system reboot\n"))
        << "the audit event reached the controller's log store";
}

TEST_F(ActivateVerifyProcessTest, AFailingRebootOutsideMaintenanceModeFailsTheActivation)
{
    root->writeFile(QStringLiteral("/testbed/esxcli_reboot_exit"), "1");
    const AgentTestRoot::Run activate = vek({QStringLiteral("-activate"), QStringLiteral("force")});
    EXPECT_EQ(activate.exitCode, 1);
    EXPECT_TRUE(activate.out.contains("Reboot Failed")) << activate.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "ActivateFailed");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "RebootError");
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/esxcli.log")).contains("system maintenanceMode get"));
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains("Disabled"));
}
