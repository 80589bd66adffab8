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

#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "stageprocessfixture.h"

namespace {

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
        merge(kAgentPath, "LastBootUptime", bootTime(3600).toStdString());
    }
    // The boot time that the stand-in's uptime of `uptimeSeconds` gives.
    static QString bootTime(qint64 uptimeSeconds)
    {
        return QDateTime::currentDateTime().addSecs(-uptimeSeconds).toString(QStringLiteral("yyyyMMddhhmmss"));
    }
    AgentTestRoot::Run vek(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return root->run(arguments,
                         {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources}, 120000,
                         input);
    }
    std::string member(const char *path, const char *name) { return resource(path)[name].asString(); }
    // The reboot as the host plays it: the boot time moves on (uptime one minute).
    void playReboot() { root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), "60000000"); }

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

    playReboot();
    const AgentTestRoot::Run verified = vek({QStringLiteral("-verify")});
    EXPECT_EQ(verified.exitCode, 0) << verified.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_EQ(member(kAgentPath, "Verify"), "noVerify");
    EXPECT_EQ(member(kAgentPath, "LastBootUptime").substr(0, 10), bootTime(60).left(10).toStdString());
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
