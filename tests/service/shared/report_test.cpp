// The report against the controller simulator: the status block, the advice, the choice and
// the forms of the inventory report, the registries and the results file.
#include "reporttest.h"

#ifdef VEK_TESTBED

#include "consolecapture.h"
#include "globals.h"
#include "logentries.h"
#include "logger.h"
#include "report.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "workflowlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

const QString kAgent = QStringLiteral("CVEKData");
const QString kSettings = QStringLiteral("CVEKSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kPLData = QStringLiteral("CPLData");


}  // namespace

TEST_F(ReportSimTest, StatusBlockLabelsValuesAndOrder)
{
    setMember(kAgent, "Mode", "ondemand");
    setMember(kAgent, "OperationRequestor", "OS Administrator");
    setMember(kAgent, "PollingIntervalInMinutes", 30);
    setMember(kSettings, "RequestStatus", "Pending");
    setMember(kSettings, "UriBaseline", "https://admin:s3cret@depot.example/base.iso");
    setMember(kSettings, "UriBaselineVersion", "");
    setMember(kSettings, "OptionalComponents", json(R"({"WOLK":true,"SNMP":false,"WBEM":true})"));
    setMember(kSettings, "InstallationOptions", json(R"({"Rewrite":true,"Downgrade":false})"));
    setMember(kSettings, "EnableVelmQueuedUpdates", false);

    const QString out = report(false);
    EXPECT_EQ(labels(out), (QStringList{"System Update Manager", "Task Status", "Staging Directory", "Baseline URI",
                                        "Baseline Version", "Mode of Operation", "Polling Interval In Minutes",
                                        "Force Deploy", "Optional Components", "EnableVelmQueuedUpdates",
                                        "User Action Needed", "Velm Security Mode", "Velm CAC Smartcard Authentication",
                                        "Velm CAC Strict Mode"}));
    EXPECT_EQ(value(out, "System Update Manager"), QStringLiteral("OS Administrator"));
    EXPECT_EQ(value(out, "Task Status"), QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Pending"));
    EXPECT_EQ(value(out, "Staging Directory"), staging);
    EXPECT_EQ(value(out, "Baseline URI"), QStringLiteral("https://<********>depot.example/base.iso"));
    EXPECT_FALSE(out.contains(QStringLiteral("s3cret")));
    EXPECT_EQ(value(out, "Baseline Version"), QStringLiteral("Waiting for staging"));
    EXPECT_EQ(value(out, "Polling Interval In Minutes"), QStringLiteral("30"));
    EXPECT_EQ(value(out, "Force Deploy"), QStringLiteral("Yes"));
    EXPECT_EQ(value(out, "Optional Components"), QStringLiteral("WOLK,WBEM"));
    EXPECT_EQ(value(out, "EnableVelmQueuedUpdates"), QStringLiteral("false"));
    EXPECT_EQ(value(out, "User Action Needed"),
              QStringLiteral("Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components"));
    EXPECT_EQ(value(out, "Velm Security Mode"), QStringLiteral("Production"));
    EXPECT_EQ(value(out, "Velm CAC Smartcard Authentication"), QStringLiteral("Off"));
    EXPECT_EQ(value(out, "Velm CAC Strict Mode"), QStringLiteral("Off"));
    for (const QString &line : lines(out))
        EXPECT_GE(line.size(), 82) << line.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("State = Pending Update Manager = OS Administrator")));
}

TEST_F(ReportSimTest, AStagingDirectoryTheAgentRefusedIsShownSo)
{
    setMember(kAgent, "IsStagingPathValid", true);
    EXPECT_EQ(value(report(false), "Staging Directory"), staging);
    setMember(kAgent, "IsStagingPathValid", false);
    EXPECT_EQ(value(report(false), "Staging Directory"), staging + QStringLiteral(" (refused, see the VEK log)"));
}

TEST_F(ReportSimTest, CentralManagerLabelsForcesAndCertificateSwitches)
{
    setMember(kAgent, "OperationRequestor", "TALVPalisar");
    setMember(kSettings, "RequestStatus", "Idle");
    setMember(kSettings, "UriBaselineVersion", "2026.09.0");
    setMember(kSettings, "InstallationOptions", json(R"({"Rewrite":false,"Downgrade":true})"));
    setMember(kSettings, "OptionalComponents", json(R"({"WOLK":false,"SNMP":false,"WBEM":false})"));
    setMember(kPLData, "ApplianceUri", "https://palisar.example");
    setMember(kPLData, "InstallType", "FirmwareOnly");
    setMember(kPLData, "BaselineUri", "https://palisar.example/b.iso");
    putServerSettings(json(R"({"BaselineUri":"https://palisar.example/b.iso","Downgrade":true,"Rewrite":false,
                                "InstallState":{"State":"Idle"}})"));
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
    c["document"] = json(R"({"CertificateLoginEnabled":true,"StrictCACModeEnabled":false})");
    simJson(c);

    const QString out = report(false);
    const QStringList l = labels(out);
    EXPECT_EQ(l.mid(0, 4), (QStringList{"System Update Manager", "Update Manager URL", "Deploy Type", "Task Status"}));
    EXPECT_EQ(value(out, "System Update Manager"), QStringLiteral("TALVE Palisar"));
    EXPECT_EQ(value(out, "Update Manager URL"), QStringLiteral("https://palisar.example"));
    EXPECT_EQ(value(out, "Deploy Type"), QStringLiteral("FirmwareOnly"));
    EXPECT_EQ(value(out, "Baseline Version"), QStringLiteral("2026.09.0"));
    const int force = l.indexOf(QStringLiteral("Force Deploy"));
    ASSERT_GE(force, 0);
    EXPECT_EQ(l.mid(force, 3), (QStringList{"Force Deploy", "Downgrade", "Rewrite"}));
    EXPECT_EQ(value(out, "Force Deploy"), QStringLiteral("No"));
    EXPECT_EQ(value(out, "Downgrade"), QStringLiteral("Yes"));
    EXPECT_EQ(value(out, "Rewrite"), QStringLiteral("No"));
    EXPECT_EQ(value(out, "Optional Components"), QStringLiteral("None"));
    EXPECT_EQ(value(out, "User Action Needed"),
              QStringLiteral("If the mode is one of the auto modes, wait for the service to start the operation / If the "
                             "mode is onDemand, execute any command to update the status"));
    EXPECT_EQ(value(out, "Velm CAC Smartcard Authentication"), QStringLiteral("On"));
    EXPECT_EQ(value(out, "Velm CAC Strict Mode"), QStringLiteral("Off"));
}

TEST_F(ReportSimTest, ScheduleLinesAtTwentyZeroAndMinusSixteenMinutes)
{
    setMember(kSettings, "RequestStatus", "Scheduled");
    setMember(kAgent, "Mode", "autodeployreboot");
    serviceRunning(true);
    struct Case
    {
        const char *now;
        QString status;
    };
    const Case cases[] = {
        {"2026-12-27T09:40:00+00:00", QStringLiteral("Waiting (20 minutes remaining until deployment)")},
        {"2026-12-27T10:00:00+00:00",
         QStringLiteral("Waiting (0 minutes have passed since the scheduled time, schedule will be executed in next "
                        "polling interval)")},
        {"2026-12-27T10:16:00+00:00",
         QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)")},
    };
    setMember(kSettings, "Schedule", json(R"({"DateTime":"2026-12-27T10:00:00Z","ScheduleStatus":"Waiting"})"));
    for (const Case &c : cases) {
        ASSERT_TRUE(m_sim->RestSetClock(c.now));
        const QString out = report(false);
        const QStringList l = labels(out);
        const int at = l.indexOf(QStringLiteral("Scheduled Status"));
        ASSERT_GE(at, 0) << out.toStdString();
        EXPECT_EQ(l.mid(at, 4), (QStringList{"Scheduled Status", "Scheduled Time in UTC", "Current Velm Time in UTC",
                                             "EnableVelmQueuedUpdates"}));
        EXPECT_EQ(value(out, "Scheduled Status"), c.status) << c.now;
        EXPECT_EQ(value(out, "Scheduled Time in UTC"),
                  QStringLiteral("2026-12-27T10:00:00Z(+15 minutes window to execute the schedule)"));
        EXPECT_EQ(value(out, "Current Velm Time in UTC"), QString::fromLatin1(c.now));
    }
    // A schedule without a date-time writes no schedule lines.
    setMember(kSettings, "Schedule", json(R"({"DateTime":"","ScheduleStatus":"Waiting"})"));
    EXPECT_FALSE(labels(report(false)).contains(QStringLiteral("Scheduled Status")));
}

// The advice by request status, mode, requestor, sub-operation switch, schedule status,
// operation mode and message IDs.
TEST_F(ReportSimTest, UserActionAdviceTable)
{
    const QString engine = QStringLiteral(
        "An instance of DORN is found to be running. Stage/Deploy operation cannot be performed when DORN is running.");
    const QString appliance = QStringLiteral(
        "The update state is waiting for a user triggered action. Provide further instructions from Management "
        "Appliance to allow the update to proceed.");
    const QString upgrade = QStringLiteral(
        "The current mode of VEK is not sufficient to proceed with update. Upgrade the VEK mode to proceed.");
    root->writeFile(QStringLiteral("/staging/DORNRegistryEN.json"),
                    R"({"Messages":{"InventoryCollectionFailed":{"Message":"Inventory of %1 failed. ","Resolution":"Check %1 and %2."}}})");
    struct Row
    {
        const char *status;
        const char *mode;
        const char *requestor;
        const char *subOperation;
        const char *scheduleStatus;  // "" no schedule
        bool service;
        const char *operationMode;
        std::vector<std::pair<std::string, std::vector<std::string>>> messages;
        bool deploymentImage;
        QString advice;
    };
    const std::string dornRunning = "VEK.4.6.0.DornRunningInstanceFound";
    const QString rebootError = QStringLiteral("Reboot the server manually to activate the deployed components. ");
    const QString onDemandLeadOn = QStringLiteral(
        "To try again, execute \"set baselineuri=<baseline URI>\" command: the request returns to Pending, then "
        "execute \"stage\" or \"deploy\" or \"deployreboot\" command.");
    const std::vector<Row> rows = {
        {"Staged", "ondemand", "OS Administrator", "Ignore", "", false, "Offline", {}, false,
         QStringLiteral("Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
                        "\"deployreboot\" commands are not allowed.")},
        {"Staged", "ondemand", "OS Administrator", "Ignore", "", false, "Offline", {}, true,
         QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components")},
        {"Idle", "ondemand", "Gathra", "Ignore", "", false, "Online", {}, false,
         QStringLiteral("If the mode is one of the auto modes, wait for the service to start the operation / If the "
                        "mode is onDemand, execute any command to update the status")},
        {"Idle", "ondemand", "OS Administrator", "Ignore", "", false, "Online", {}, false,
         QStringLiteral("To perform firmware update, in Palisar,  import the server, create, and apply a server profile "
                        "with baseline. In Skyleaf, connect the server to Skyleaf and trigger an Update Firmware "
                        "action. In Gathra, import the server and perform Firmware Update.")},
        {"Scheduled", "autodeploy", "TALVPalisar", "Ignore", "Waiting", false, "Online", {}, false,
         QStringLiteral("Currently VEK Service is not running, VEK service must be running at the scheduled time for "
                        "deployment to happen.")},
        {"Pending", "AutoDeployReboot", "TALVPalisar", "Ignore", "Waiting", true, "Online", {{dornRunning, {}}}, false,
         engine},
        {"Pending", "autodeploy", "TALVPalisar", "Ignore", "Waiting", true, "Online", {}, false, QStringLiteral("None")},
        {"Pending", "autostage", "TALVPalisar", "Ignore", "Waiting", true, "Online", {}, false,
         QStringLiteral("Current mode is not supported for schedule, please make sure that mode is changed to "
                        "AutoDeployReboot before schedule time.")},
        {"Pending", "ondemand", "OS Administrator", "Ignore", "Waiting", true, "Online", {}, false,
         QStringLiteral("Current mode is not supported for schedule, please make sure that mode is changed to "
                        "AutoDeploy/AutoDeployReboot before schedule time.")},
        {"Pending", "OnDemand", "OS Administrator", "Ignore", "Pending", true, "Online", {}, false,
         QStringLiteral("Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components")},
        {"Pending", "autostage", "OS Administrator", "StageDeploy", "", true, "Online", {{dornRunning, {}}}, false,
         engine},
        {"Pending", "autostage", "OS Administrator", "Deploy", "", true, "Online", {}, false, appliance},
        // No process holds the workflow lock and no engine runs: interrupted, and the running
        // service repairs it.
        {"Staging", "autostage", "OS Administrator", "Ignore", "", true, "Online", {}, false,
         QStringLiteral("Staging was interrupted and no VEK process is running it. The VEK service marks it failed in "
                        "its next polling cycle.")},
        {"Staged", "autostage", "OS Administrator", "deploy", "", true, "Online", {}, false, upgrade},
        {"Staged", "AutoStage", "OS Administrator", "Ignore", "", true, "Online", {}, false,
         QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components")},
        {"Staged", "autodeploy", "OS Administrator", "Ignore", "", true, "Online", {}, false, QStringLiteral("None")},
        {"Staged", "autodeployreboot", "OS Administrator", "Reboot", "", true, "Online", {}, false, appliance},
        {"Installing", "autodeploy", "OS Administrator", "Ignore", "", true, "Online", {}, false,
         QStringLiteral("Deploy was interrupted and neither VEK nor DORN is running it. The VEK service marks it "
                        "failed in its next polling cycle.")},
        {"InstalledPendingReboot", "autodeploy", "OS Administrator", "Reboot", "", true, "Online", {}, false, upgrade},
        {"InstalledPendingReboot", "ondemand", "OS Administrator", "Reboot", "", true, "Online", {}, false,
         QStringLiteral("Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the "
                        "components")},
        {"InstalledPendingReboot", "autodeployreboot", "OS Administrator", "Ignore", "", true, "Online", {}, false,
         QStringLiteral("None")},
        {"InstalledPendingReboot", "autodeployreboot", "OS Administrator", "Deploy", "", true, "Online", {}, false,
         appliance},
        {"Activating", "ondemand", "OS Administrator", "Ignore", "", true, "Online", {}, false,
         QStringLiteral("Execute verify command after the system gets rebooted")},
        {"Activating", "autodeploy", "OS Administrator", "Ignore", "", true, "Online", {}, false, QStringLiteral("None")},
        {"Activated", "autodeploy", "OS Administrator", "Ignore", "", true, "Online", {}, false,
         QStringLiteral("None. Activation is complete and node is updated with the current baseline")},
        // Failure advice: the last entry that is not Success or FailedDependencyComponent.
        {"StageFailed", "ondemand", "OS Administrator", "Ignore", "", true, "Online",
         {{"VEK.4.6.0.InsufficientDiskSpaceDetail", {"needs 4 GiB, %2"}}, {"VEK.4.6.0.Success", {}},
          {"VEK.4.6.0.FailedDependencyComponent", {"x.zip"}}},
         false,
         QStringLiteral("There is not enough free disk space in the staging directory: needs 4 GiB, %2 Free disk space in "
                        "the staging directory, or set a staging directory on a larger volume, then stage again. ") +
             onDemandLeadOn},
        {"InstallFailed", "ondemand", "OS Administrator", "Ignore", "", true, "Online",
         {{"VEK.4.6.0.ClearStagingFailed", {}}, {"DORN.1.0.InventoryCollectionFailed", {"disk0", "bus2"}}}, false,
         QStringLiteral("Inventory of disk0 failed. Check disk0 and bus2. ") + onDemandLeadOn},
        // What leads on from a failed state by the requestor and the mode, after the cause
        // (here from MessageID).
        {"InstallFailed", "autodeploy", "Gathra", "Ignore", "", true, "Online", {}, false,
         rebootError + QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\" command: the request returns to "
                        "Pending and the VEK service picks it up.")},
        {"StageFailed", "autodeploy", "TALVPalisar", "Ignore", "", true, "Online", {}, false,
         rebootError + QStringLiteral("To try again, apply the baseline again in Palisar: its new request returns the request to "
                        "Pending.")},
        {"InstallFailed", "ondemand", "Someone", "Ignore", "", true, "Online", {}, false,
         rebootError + QStringLiteral("No VEK command leads on from this state: only a new request from the update manager returns "
                        "it to Pending.")},
        // Only Success among the messages: the advice comes from MessageID.
        {"ActivateFailed", "ondemand", "OS Administrator", "Ignore", "", true, "Online", {{"VEK.4.6.0.Success", {}}},
         false, QStringLiteral("Reboot the server manually to activate the deployed components.")},
        {"Bogus", "ondemand", "OS Administrator", "Ignore", "", true, "Online", {}, false, QString()},
    };
    for (const Row &row : rows) {
        setMember(kSettings, "RequestStatus", row.status);
        setMember(kAgent, "Mode", row.mode);
        setMember(kAgent, "OperationRequestor", row.requestor);
        setMember(kAgent, "Verify", "");
        setMember(kSettings, "UpdateSubOperationAllowed", row.subOperation);
        setMember(kSettings, "OperationMode", row.operationMode);
        setMember(kSettings, "MessageID", "RebootError");
        Json::Value schedule;
        schedule["DateTime"] = *row.scheduleStatus ? "2099-01-01T00:00:00Z" : "";
        schedule["ScheduleStatus"] = row.scheduleStatus;
        setMember(kSettings, "Schedule", schedule);
        setMessages(row.messages);
        serviceRunning(row.service);
        const QString out = report(row.deploymentImage);
        EXPECT_EQ(value(out, "User Action Needed"), row.advice) << row.status << " " << row.mode << " " << row.subOperation;
    }
    // Activating on demand with automatic verification.
    setMember(kSettings, "RequestStatus", "Activating");
    setMember(kAgent, "Mode", "ondemand");
    setMember(kAgent, "Verify", "AutoVerify");
    setMessages({});
    EXPECT_EQ(value(report(false), "User Action Needed"),
              QStringLiteral("Verification is automatic, user needs to wait until the state moves to Activated"));
}

TEST_F(ReportSimTest, AStageOrDeployIsInProgressOnlyWhileALockOrItsEngineBacksIt)
{
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    const QDir savedLogDirectory = g_logDirectory;
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    const QString report = sysPath(CTALVDORNAdapter::getDORNInstallDetailsFilePath(false));
    const QString staging = QStringLiteral("Staging is in progress and will take several minutes to complete");
    const QString deploying = QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
    const struct
    {
        const char *status;
        bool lockHeld;  // by another open of the lock file, as another process holds it
        bool engineListed;
        bool engineReport;
        bool service;
        QString advice;
    } rows[] = {
        {"Staging", true, false, false, false, staging},
        {"Staging", false, true, false, false,
         QStringLiteral("Staging was interrupted and no VEK process is running it. Execute \"stage\" command to mark "
                        "it failed.")},
        {"Installing", true, false, false, false, deploying},
        {"Installing", false, true, false, true, deploying},
        {"Installing", false, false, true, false,
         QStringLiteral("Deploy was interrupted after DORN finished. Execute \"deploy\" command to record its "
                        "results.")},
        {"Installing", false, false, true, true,
         QStringLiteral("Deploy was interrupted after DORN finished. The VEK service records its results in its next "
                        "polling cycle.")},
        {"Installing", false, false, false, false,
         QStringLiteral("Deploy was interrupted and neither VEK nor DORN is running it. Execute \"deploy\" command "
                        "to mark it failed.")},
    };
    setMember(kAgent, "Mode", "ondemand");
    setMember(kAgent, "OperationRequestor", "OS Administrator");
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.status) + (r.lockHeld ? " lock" : "") + (r.engineListed ? " engine" : "") +
                     (r.engineReport ? " report" : "") + (r.service ? " service" : ""));
        setMember(kSettings, "RequestStatus", r.status);
        setMessages({});
        serviceRunning(r.service);
        root->writeFile(QStringLiteral("/testbed/ps.txt"),
                        r.engineListed ? "  PID TTY TIME CMD\n 4242 ? 00:00:09 dorn_service_x64\n"
                                       : "  PID TTY TIME CMD\n    1 ? 00:00:01 init\n");
        QFile::remove(report);
        if (r.engineReport) {
            QDir().mkpath(QFileInfo(report).absolutePath());
            QFile file(report);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        int fd = -1;
        if (r.lockHeld) {
            fd = ::open(QFile::encodeName(CWorkflowLock::lockFilePath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                        0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_EQ(value(this->report(false), "User Action Needed"), r.advice);
        if (fd >= 0)
            ::close(fd);
        // Looking never takes the lock: a run may take it at once.
        CWorkflowLock lock;
        EXPECT_TRUE(lock.isHeld());
    }
    QFile::remove(report);
    g_logDirectory = savedLogDirectory;
}

TEST_F(ReportSimTest, FailureWithoutRegistryTextLeavesTheAdviceEmpty)
{
    setMember(kSettings, "MessageID", "NoSuchMessage");
    setMessages({{"DORN.1.0.SomethingElse", {}}});
    setMember(kAgent, "Mode", "ondemand");
    setMember(kAgent, "OperationRequestor", "OS Administrator");
    for (const char *state : {"ActivateFailed", "ScheduleFailed"}) {
        setMember(kSettings, "RequestStatus", state);
        bool found = false;
        EXPECT_EQ(value(report(false), "User Action Needed", &found), QString()) << state;
        EXPECT_TRUE(found);
    }
    // A failed stage or deploy still names what leads on from it.
    setMember(kSettings, "RequestStatus", "InstallFailed");
    EXPECT_EQ(value(report(false), "User Action Needed"),
              QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\" command: the request returns to "
                             "Pending, then execute \"stage\" or \"deploy\" or \"deployreboot\" command."));
    // The engine's registry is missing: one ERROR line with its full path.
    EXPECT_TRUE(logged(QStringLiteral("Reading Contents from file %1/DORNRegistryEN.json failed").arg(staging)));
}

TEST_F(ReportSimTest, CurrentOperationStatusFromTheFirstMessage)
{
    root->writeFile(QStringLiteral("/staging/DORNRegistryEN.json"),
                    R"x({"Messages":{"ComponentDeploymentInProgress":{"Message":"Deploying %1 (%2 of %3)","Resolution":"None"}}})x");
    setMember(kSettings, "RequestStatus", "Installing");
    setMember(kSettings, "EnableVelmQueuedUpdates", false);
    setMessages({{"DORN.2.0.ComponentDeploymentInProgress", {"a", "b", "fw.bin", "3", "7"}}});
    QString out = report(false);
    EXPECT_EQ(value(out, "Current Operation Status"), QStringLiteral("Deploying fw.bin (3 of 7)"));
    const QStringList l = labels(out);
    EXPECT_EQ(l.indexOf(QStringLiteral("Current Operation Status")), l.indexOf(QStringLiteral("User Action Needed")) + 1);

    // An own message with the message part; an entry of "Success" or a deployment-image run
    // writes no line.
    setMember(kSettings, "RequestStatus", "Staging");
    setMessages({{"VEK.4.6.0.CopyingRequiredFiles", {}}});
    EXPECT_EQ(value(report(false), "Current Operation Status"),
              QStringLiteral("Copying the required files into the staging directory."));
    bool found = true;
    value(report(true), "Current Operation Status", &found);
    EXPECT_FALSE(found);
    setMessages({{"VEK.4.6.0.Success", {}}});
    value(report(false), "Current Operation Status", &found);
    EXPECT_FALSE(found);
    // Not for a state that is not exactly Staging, Installing or Activating.
    setMember(kSettings, "RequestStatus", "staging");
    setMessages({{"VEK.4.6.0.CopyingRequiredFiles", {}}});
    value(report(false), "Current Operation Status", &found);
    EXPECT_FALSE(found);
}

TEST_F(ReportSimTest, DeploymentImageTaskStatusFromTheTaskSettings)
{
    Json::Value tasks(Json::arrayValue);
    tasks.append(task("BIOS", "Failed"));
    tasks.append(task("Storage", "Pending"));
    tasks.append(task("bios", "Activated"));
    putTasks("tasksettings", tasks);
    setMember(kSettings, "RequestStatus", "Staged");
    EXPECT_EQ(value(report(true), "Task Status"), QStringLiteral("Bios:Activated; LocalStorage:Pending; Deploy:Staged"));
    EXPECT_EQ(value(report(false), "Task Status"), QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Staged"));
}

TEST_F(ReportSimTest, QueuedUpdateModeWritesTheStatusBlockAlone)
{
    setMember(kSettings, "RequestStatus", "Activated");
    setMember(kInventory, "ComponentCount", 1);
    queuedUpdateWaiting();

    const QString out = report(false);
    const QStringList l = labels(out);
    EXPECT_EQ(l.last(), QStringLiteral("Velm CAC Strict Mode"));
    EXPECT_EQ(lines(out).size(), l.size());
    EXPECT_FALSE(l.contains(QStringLiteral("Baseline URI")));
    EXPECT_EQ(value(out, "User Action Needed"), QStringLiteral("Wait for the agent to run the queued updates."));
    EXPECT_TRUE(logged(QStringLiteral("Quenby Mode : Fetch Velm task queue directly")));
    EXPECT_TRUE(logged(QStringLiteral("Message code = VelmQueuedUpdatePending")));
}

// Which inventory report follows the status block, by request status.
TEST_F(ReportSimTest, RequestStatusChoosesTheInventoryForm)
{
    setMember(kInventory, "ComponentCount", 0);
    setMember(kInventory, "HasFailedDependencies", false);
    setMember(kInventory, "IsInstallerSuccess", true);
    setMember(kInventory, "NodeStatus", "Healthy");
    const std::string retry = "VEK.4.6.0.RetryStageAtScheduleTime";
    struct Row
    {
        const char *status;
        std::vector<std::pair<std::string, std::vector<std::string>>> messages;
        int form;  // 0 none, 1 staging-based, 2 deployment-based
    };
    const Row rows[] = {
        {"Staged", {}, 1},
        {"staged", {}, 1},
        {"Installing", {}, 1},
        {"Scheduled", {}, 1},
        {"Scheduled", {{"vek.4.6.0.retrystageatscheduletime", {}}}, 0},
        {"Scheduled", {{retry, {}}}, 0},
        {"Idle", {}, 0},
        {"Pending", {}, 0},
        {"Staging", {}, 0},
        {"StageFailed", {}, 0},
        {"ScheduleFailed", {}, 0},
        {"InstalledPendingReboot", {}, 2},
        {"Activated", {}, 2},
        {"", {}, 2},
        {"Whatever", {}, 2},
    };
    for (const Row &row : rows) {
        setMember(kSettings, "RequestStatus", row.status);
        setMessages(row.messages);
        const QString out = report(false);
        EXPECT_EQ(out.contains(QStringLiteral("[ INVENTORY REPORT ]")), row.form != 0) << row.status;
        bool nodeStatus = false;
        value(out, "NodeStatus", &nodeStatus);
        EXPECT_EQ(nodeStatus, row.form == 2) << row.status;
    }
}

TEST_F(ReportSimTest, InventoryWithCountZeroHasOnlyTheHeaderAndFlags)
{
    setMember(kSettings, "RequestStatus", "Activated");
    edit(kInventory, [](Json::Value &d) {
        d.removeMember("IsInstallerSuccess");
        d["ComponentCount"] = 0;
        d["HasFailedDependencies"] = true;
        d["HasOmittedComponents"] = false;
        d["RebootRequiredAfterDeploy"] = true;
        d["NodeStatus"] = "Degraded";
        d["FailedDependencyComponents"][0]["ComponentFileName"] = "x.zip";
        d["FailedDependencyComponents"][0]["ReasonForFailedDependency"] = "liba";
    });
    const QStringList all = lines(report(false));
    const int header = all.indexOf(QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
    ASSERT_GE(header, 2);
    EXPECT_EQ(all.at(header - 2), QString());
    EXPECT_EQ(all.at(header - 1), QString(71, QLatin1Char('-')));
    EXPECT_EQ(all.at(header + 1), QString(71, QLatin1Char('-')));
    EXPECT_EQ(all.at(header + 2), QString());
    EXPECT_EQ(all.mid(header + 3),
              (QStringList{CReport::labelLine("ComponentCount", "0"), CReport::labelLine("HasFailedDependencies", "Yes"),
                           CReport::labelLine("HasOmittedComponents", "No"), CReport::labelLine("NodeStatus", "Degraded"),
                           CReport::labelLine("RebootRequiredAfterDeploy", "Yes")}));
    EXPECT_TRUE(logged(QStringLiteral("Field IsInstallerSuccess does not exist in CSystemInventory namespace")));
}

TEST_F(ReportSimTest, InventorySectionsByTypeAndFailedDependencies)
{
    setMember(kSettings, "RequestStatus", "InstallFailed");
    setMember(kSettings, "DirectDeploy", false);
    edit(kInventory, [](Json::Value &d) {
        d["IsInstallerSuccess"] = false;
        d["NodeStatus"] = "Degraded";
        d["ComponentCount"] = 3;
        d["SoftwareAndDriverComponentCount"] = 1;
        d["FirmwareComponentCount"] = 1;
        d["HasFailedDependencies"] = true;
        d["HasOmittedComponents"] = false;
        d["RebootRequiredAfterDeploy"] = false;
        Json::Value c0 = json(R"({"ComponentFileName":"nic.tcexe","ComponentName":"NIC firmware","ComponentType":"Firmware",
            "DeploymentResult":"Success","InstalledVersion":"2.0","PreviousInstalledVersion":"1.0","RebootRequired":"Yes","VersionInBaseline":""})");
        Json::Value c1 = json(R"({"ComponentFileName":"drv.zip","ComponentName":"Driver","ComponentType":"Driver",
            "DeploymentResult":"Failed","InstalledVersion":"5","PreviousInstalledVersion":"4","RebootRequired":"No","VersionInBaseline":"6"})");
        Json::Value c2 = json(R"({"ComponentFileName":"odd.bin","ComponentType":"Bundle"})");
        d["ComponentInventory"][0] = c0;
        d["ComponentInventory"][1] = c1;
        d["ComponentInventory"][2] = c2;
        d["FailedDependencyComponents"][0] = json(R"({"ComponentFileName":"drv.zip","ComponentName":"Driver",
            "VersionInBaseline":"6","ReasonForFailedDependency":"libfoo,libbar"})");
    });
    const QStringList all = lines(report(false));
    const int header = all.indexOf(QStringLiteral("[ INVENTORY REPORT ]"));
    ASSERT_GE(header, 0);
    EXPECT_EQ(all.at(header - 1), QString(20, QLatin1Char('-')));
    const QString blanks(30, QLatin1Char(' '));
    const QStringList expected = {
        QString(20, QLatin1Char('-')),
        QString(),
        CReport::labelLine("ComponentCount", "3"),
        CReport::labelLine("HasFailedDependencies", "Yes"),
        CReport::labelLine("HasOmittedComponents", "No"),
        CReport::labelLine("IsInstallerSuccess", "No"),
        CReport::labelLine("NodeStatus", "Degraded"),
        CReport::labelLine("RebootRequiredAfterDeploy", "No"),
        CReport::labelLine("SoftwareAndDriverComponentCount", "1"),
        CReport::labelLine("FirmwareComponentCount", "1"),
        QString(),
        QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"),
        QString(),
        QStringLiteral("Component 1)"),
        QString(),
        CReport::labelLine("ComponentFileName", "drv.zip"),
        CReport::labelLine("ComponentName", "Driver"),
        CReport::labelLine("DeploymentResult", "Failed"),
        CReport::labelLine("InstalledVersion", "5"),
        CReport::labelLine("PreviousInstalledVersion", "4"),
        CReport::labelLine("VersionInBaseline", "6"),
        CReport::labelLine("RebootRequired", "No"),
        QString(),
        QStringLiteral("FIRMWARE COMPONENTS"),
        QString(),
        QStringLiteral("Component 1)"),
        QString(),
        CReport::labelLine("ComponentFileName", "nic.tcexe"),
        CReport::labelLine("ComponentName", "NIC firmware"),
        CReport::labelLine("DeploymentResult", "Success"),
        CReport::labelLine("InstalledVersion", "2.0"),
        CReport::labelLine("PreviousInstalledVersion", "1.0"),
        CReport::labelLine("RebootRequired", "Yes"),
        QString(),
        QStringLiteral("FAILED DEPENDENCY COMPONENTS"),
        QString(),
        QStringLiteral("Component 1)"),
        QString(),
        CReport::labelLine("ComponentFileName", "drv.zip"),
        CReport::labelLine("ComponentName", "Driver"),
        CReport::labelLine("VersionInBaseline", "6"),
        CReport::labelLine("ReasonForFailedDependency", "Following components or libraries are not installed on the system"),
        CReport::labelLine(blanks, "libfoo"),
        CReport::labelLine(blanks, "libbar"),
    };
    EXPECT_EQ(all.mid(header + 1), expected);
    EXPECT_TRUE(CReport::labelLine(blanks, "libfoo").startsWith(blanks + QString(10, QLatin1Char('.')) + QStringLiteral(": libfoo")));
    EXPECT_TRUE(logged(QStringLiteral("Component odd.bin is not Software or Driver or Firmware")));

    // The staging-based form never shows deployment results or previous versions; a zero
    // software count writes no software section.
    setMember(kSettings, "RequestStatus", "Staged");
    setMember(kInventory, "SoftwareAndDriverComponentCount", 0);
    const QString staged = report(false);
    EXPECT_FALSE(staged.contains(QStringLiteral("DeploymentResult")));
    EXPECT_FALSE(staged.contains(QStringLiteral("PreviousInstalledVersion")));
    EXPECT_FALSE(staged.contains(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS")));
    EXPECT_TRUE(staged.contains(QStringLiteral("FIRMWARE COMPONENTS")));

    // DirectDeploy: one list in inventory order, no count lines.
    setMember(kSettings, "DirectDeploy", true);
    const QStringList direct = lines(report(false));
    EXPECT_TRUE(direct.contains(QStringLiteral("Components")));
    EXPECT_FALSE(direct.contains(QStringLiteral("FIRMWARE COMPONENTS")));
    EXPECT_FALSE(direct.join('\n').contains(QStringLiteral("FirmwareComponentCount")));
    QStringList files;
    for (const QString &line : direct)
        if (line.startsWith(QStringLiteral("ComponentFileName")))
            files << line;
    EXPECT_EQ(files.size(), 4);  // three components and the failed dependency
    EXPECT_TRUE(files.at(2).contains(QStringLiteral("odd.bin")));
}

TEST_F(ReportSimTest, ResultsFileTakesTheLinesAndAFileThatCannotBeCreatedTakesNothing)
{
    setMember(kSettings, "RequestStatus", "Idle");
    const QDir savedLogDirectory = g_logDirectory;
    g_logDirectory = QDir(QStringLiteral("/opt/vek/tmp"));
    const QString path = CReport::resultsFilePath();
    g_logDirectory = savedLogDirectory;
    EXPECT_EQ(path, root->path(QStringLiteral("/opt/vek/tmp/logs/vek_deploy_results.txt")));
    root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
    root->writeFile(QStringLiteral("/opt/vek/tmp/logs/vek_deploy_results.txt"), "old content that is longer than one line\n");
    std::string console = withConsole(QByteArray(), [&] {
        CReport report(metadata, path, true);
        report.generateReport(false);
    });
    EXPECT_EQ(console, std::string());
    const QString written = QString::fromUtf8(root->readFile(QStringLiteral("/opt/vek/tmp/logs/vek_deploy_results.txt")));
    EXPECT_TRUE(written.startsWith(CReport::labelLine("System Update Manager", "OS Administrator") + QLatin1Char('\n')))
        << written.toStdString();
    EXPECT_FALSE(written.contains(QStringLiteral("old content")));

    LogEntryReader entries(log);
    entries.next();
    const QString missing = root->path(QStringLiteral("/no/such/dir/vek_deploy_results.txt"));
    console = withConsole(QByteArray(), [&] {
        CReport report(metadata, missing, true);
        report.generateReport(false);
    });
    EXPECT_EQ(console, std::string());
    EXPECT_FALSE(root->exists(QStringLiteral("/no/such/dir/vek_deploy_results.txt")));
    int errors = 0;
    for (const LogEntry &entry : entries.next())
        errors += entry.level == LogLevel::Error;
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(logged(QStringLiteral("Failed to open %1 for writing").arg(missing)));
}

TEST_F(ReportSimTest, RegistriesAreReadOnceAndABadEngineRegistryGivesAnEmptyText)
{
    root->writeFile(QStringLiteral("/staging/DORNRegistryEN.json"), "{\"Messages\": [[[[[[");
    CReport report(metadata, QString(), false);
    EXPECT_EQ(report.getMessageResolution(QStringLiteral("A"), true, true), QString());
    EXPECT_EQ(report.getMessageResolution(QStringLiteral("B"), false, true), QString());
    EXPECT_EQ(log->text().count(QStringLiteral("Could not convert JSON content from")), 1);
    EXPECT_EQ(report.getMessageResolution(QStringLiteral("Success"), true, false), QStringLiteral("The operation completed successfully."));
    EXPECT_EQ(report.getMessageResolution(QStringLiteral("NoSuchName"), false, false), QString());
    EXPECT_TRUE(logged(QStringLiteral("does not contain NoSuchName code")));
    // The shipped registry is read once by this object, whatever is changed on disk after.
    root->writeFile(QStringLiteral("/opt/vek/data/VEKRegistryEN_Redfish.json"), "{}");
    EXPECT_EQ(report.getMessageResolution(QStringLiteral("Success"), false, false), QStringLiteral("None"));
    root->writeFile(QStringLiteral("/staging/DORNRegistryEN.json"), R"({"Other":{}})");
    CReport second(metadata, QString(), false);
    EXPECT_EQ(second.getMessageResolution(QStringLiteral("A"), false, true), QString());
    EXPECT_TRUE(logged(QStringLiteral("does not contain 'Messages' section")));
}

TEST_F(ReportSimTest, OneReportReadsEachControllerResourceOnce)
{
    setMember(kSettings, "RequestStatus", "Staged");
    setMember(kSettings, "Schedule", json(R"({"DateTime":"2026-12-27T10:00:00Z","ScheduleStatus":"Waiting"})"));
    putServerSettings(json(R"({"BaselineUri":"https://palisar.example/b.iso","Downgrade":true,"Rewrite":false})"));
    restLog(true);
    report(true);
    QStringList reads;
    for (const Json::Value &r : restLog()) {
        const QString path = QString::fromStdString(r["path"].asString());
        // The session's own requests (log-in, service root) are the REST layer's.
        if (path.indexOf(QLatin1String("/SessionService/"), 0, Qt::CaseInsensitive) < 0 && path != QLatin1String("/redfish/v1/"))
            reads << QString::fromStdString(r["method"].asString()) + QLatin1Char(' ') + path;
    }
    // The server settings, the task settings, the clock and the certificate settings, once each.
    reads.sort();
    EXPECT_EQ(reads, (QStringList{"GET /redfish/v1/Managers/1/DateTime/",
                                  "GET /redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
                                  "GET /redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/",
                                  "GET /redfish/v1/systems/1/talvvek/tasksettings/"}));
}

#endif  // VEK_TESTBED
