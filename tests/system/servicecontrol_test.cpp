// The built vek against the controller simulator under a test root: `vek -start` starts the
// real service through the esxcli stand-in, `vek -stop` stops it and records ServiceState
// ("Stopped", "Disabled" in the ondemand mode), also right after the start; the ondemand
// mode's refusal of START and REGISTER without the service, DEREGISTER; a controller too old
// for the agent; CLEARSTAGING and CLEARVELMCREDS as commands;
// SET with a mode change that starts the service, EXPORTCONFIG and IMPORTCONFIG of that file.
// The agent's fixed waits run fast (VEK_TEST_TIME_SCALE); afterwards no service process and no
// controller session remain.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <json/reader.h>

#include <csignal>
#include <memory>

#include "agenttestroot.h"
#include "cvekdata.h"
#include "harness.h"
#include "stagingdirectory.h"
#include "timebound.h"
#include "waitfor.h"

namespace {

const char kTimeScale[] = "VEK_TEST_TIME_SCALE=200";
constexpr qint64 kScale = 200;

class ServiceControlSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        // The init script that makes the service count as installed.
        root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
        staging = root->path(QStringLiteral("/staging"));
        velmsim::Options options;
        options.root = root->path().toStdString();
        // The running service keeps channels of its own open beside each command's.
        options.devices = {0, 1, 2, 3};
        sim = std::make_unique<velmsim::Harness>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Process, &error)) << error;
        sim->Command(R"({"cmd":"restPolicy","openHostInterface":true})");
    }
    void TearDown() override
    {
        // A service left running (started by the esxcli stand-in, not by the root) is ended by
        // its pid.
        const qint64 pid = servicePid();
        if (pid > 0 && isAgent(pid)) {
            root->signal(pid, SIGKILL);
            waitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 20000);
        }
        if (sim) {
            std::string problem;
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
            sim.reset();
        }
        root.reset();
    }
    // The agent namespace the first registration uploads: the test root's staging directory
    // (a registration without a local document would name the host's temporary directory) and
    // the mode.
    void agentDocument(const QString &mode)
    {
        CVEKData agent;
        agent.setString(QStringLiteral("Mode"), mode);
        agent.setString(QStringLiteral("StagingDirectory"), staging);
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), agent.toJSON().toUtf8(), 0600);
    }
    // Runs vek with one argument: its exit status, standard output in `out`.
    int run(const QString &argument, QString *out)
    {
        const AgentTestRoot::Run r = root->run({argument}, {QString::fromLatin1(kTimeScale)}, 120000);
        EXPECT_TRUE(r.finished) << argument.toStdString();
        *out = QString::fromUtf8(r.out);
        return r.exitCode;
    }
    qint64 servicePid() const { return root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong(); }
    // The pid of a service process of this root (found by its command line), or 0.
    qint64 runningService() const
    {
        const QByteArray binary = root->path(QStringLiteral("/opt/vek/bin/vek")).toLocal8Bit();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> arguments = cmdline.readAll().split('\0');
            if (arguments.size() >= 2 && arguments.at(0) == binary && arguments.at(1) == "/svc")
                return pid;
        }
        return 0;
    }
    static bool isAgent(qint64 pid)
    {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("/opt/vek/bin/vek");
    }
    QString serviceState()
    {
        Json::Value value;
        std::string errors;
        const QByteArray bytes = root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json"));
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors))
            return QStringLiteral("<unreadable>");
        return QString::fromStdString(value["ServiceState"].asString());
    }
    // ServiceState of the agent namespace on the controller (where a command writes it while the
    // controller is accessible).
    QString controllerServiceState()
    {
        const Json::Value answer =
            sim->Command(R"({"cmd":"restResource","path":"/redfish/v1/systems/1/talvvek/"})");
        return QString::fromStdString(answer["document"]["ServiceState"].asString());
    }
    QByteArray esxcliLog() const { return root->readFile(QStringLiteral("/testbed/esxcli.log")); }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    QString staging;
};

TEST_F(ServiceControlSystemTest, StartAndStopTheRealService)
{
    // The simulator's default controller is one the agent supports: the state and mode rules
    // apply, and an automatic mode allows both commands.
    agentDocument(QStringLiteral("autostage"));
    QString out;
    ASSERT_EQ(run(QStringLiteral("-start"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("VEK Service started successfully\n"))
                || out.endsWith(QStringLiteral("Check the service status after some time\n")))
        << out.toStdString();
    EXPECT_TRUE(esxcliLog().contains("daemon control start -s vek"));
    ASSERT_TRUE(waitFor([&] { return servicePid() > 0 && isAgent(servicePid()); }, 20000));
    const qint64 pid = servicePid();

    ASSERT_EQ(run(QStringLiteral("-stop"), &out), 0) << out.toStdString();
    // The state rule allowed the stop (the request status is not busy) before the service was asked.
    EXPECT_TRUE(out.contains(QStringLiteral("VEK Service accepted the stop request successfully\n"
                                            "VEK Service is running; stopping it\n")))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("VEK Service stopped successfully\n"))
                || out.endsWith(QStringLiteral("Check the service status after the operation is completed\n")))
        << out.toStdString();
    EXPECT_TRUE(esxcliLog().contains("daemon control stop -s vek"));
    EXPECT_TRUE(waitFor([&] { return !isAgent(pid); }, 20000)) << "the service process ended";
    EXPECT_EQ(serviceState(), QStringLiteral("Stopped"));

    EXPECT_EQ(run(QStringLiteral("-stop"), &out), 0);
    EXPECT_TRUE(out.endsWith(QStringLiteral("VEK is not running as a service\n"))) << out.toStdString();
}

TEST_F(ServiceControlSystemTest, AStopRightAfterTheStartEndsTheServiceWithinTenSeconds)
{
    agentDocument(QStringLiteral("autostage"));
    QString out;
    ASSERT_EQ(run(QStringLiteral("-start"), &out), 0) << out.toStdString();
    qint64 pid = 0;
    ASSERT_TRUE(waitFor([&] { return (pid = runningService()) > 0; }, 20000));
    // At once, while the service is in its first seconds.
    QElapsedTimer sinceStop;
    sinceStop.start();
    EXPECT_EQ(run(QStringLiteral("-stop"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("VEK Service is running; stopping it\n"))) << out.toStdString();
    EXPECT_TRUE(waitFor([&] { return !isAgent(pid); }, 30000)) << "the service process ended";
    // The command's fixed wait for the service (20 s) and the service's window for its stop
    // writes (5 s), both at the time scale; the margin holds the whole -stop run besides (its
    // start-up, its synchronisation with the controller, the stand-in that signals the service)
    // and the service's end.
    constexpr qint64 kCommandRunMarginMs = 8000;
    EXPECT_LT(sinceStop.elapsed(), timeBoundMs((20000 + 5000) / kScale, kCommandRunMarginMs))
        << "from the stop command to the end of the service";
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    EXPECT_EQ(serviceState(), QStringLiteral("Stopped"));
}

TEST_F(ServiceControlSystemTest, OnDemandModeRefusesStartAndRegistersWithoutTheService)
{
    // With the controller reachable the ondemand mode keeps the service off: START is refused,
    // REGISTER reports success without installing or starting anything (and makes the staging
    // directory), STOP and DEREGISTER leave the state "Disabled".
    agentDocument(QStringLiteral("ondemand"));
    QString out;
    EXPECT_EQ(run(QStringLiteral("-start"), &out), 1) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("This operation is not allowed as the mode is onDemand\n")))
        << out.toStdString();
    EXPECT_FALSE(esxcliLog().contains("daemon control start"));

    ASSERT_FALSE(QFileInfo(staging).isDir());
    EXPECT_EQ(run(QStringLiteral("-register"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("Registration successful\n"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Service already registered"))) << out.toStdString();
    EXPECT_FALSE(esxcliLog().contains("daemon control start"));
    EXPECT_TRUE(QFileInfo(staging).isDir());
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Velm Accessibility = 1")));

    ASSERT_EQ(run(QStringLiteral("-stop"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("VEK Service accepted the stop request successfully"))) << out.toStdString();
    EXPECT_EQ(controllerServiceState(), QStringLiteral("Disabled"));

    const int result = run(QStringLiteral("-deregister"), &out);
    EXPECT_TRUE(out.contains(QStringLiteral("VEK is not running as a service\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Successfully removed VEK MOX Provider"))) << out.toStdString();
    EXPECT_EQ(result, 0) << out.toStdString();
}

TEST_F(ServiceControlSystemTest, AStopInOnDemandModeLeavesTheStateDisabledAfterTheServiceEnded)
{
    // A service the host started although the mode is onDemand: its stop writes "Stopped", the
    // stop command "Disabled" after it.
    agentDocument(QStringLiteral("ondemand"));
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile()));
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Starting polling loop")));
    ASSERT_TRUE(waitFor([&] { return controllerServiceState() == QStringLiteral("Disabled"); }, 20000))
        << controllerServiceState().toStdString();
    QString out;
    EXPECT_EQ(run(QStringLiteral("-stop"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("VEK Service is running; stopping it\n"))) << out.toStdString();
    ASSERT_TRUE(service->waitForFinished(30000)) << "the service process ended";
    EXPECT_EQ(controllerServiceState().toStdString(), "Disabled")
        << out.toStdString() << "\n--- log tail:\n" << root->logText(QStringLiteral("vek")).right(3000).toStdString();
    EXPECT_EQ(serviceState().toStdString(), "Disabled");
}

TEST_F(ServiceControlSystemTest, AControllerTooOldForTheAgentSkipsTheModeRule)
{
    // Firmware below the agent's minimum on a generation-4 controller: no state or mode rule
    // applies, so the service starts in the ondemand mode too.
    sim->Command(R"({"cmd":"controller","generation":4,"major":2,"minor":10})");
    agentDocument(QStringLiteral("ondemand"));
    QString out;
    ASSERT_EQ(run(QStringLiteral("-start"), &out), 0) << out.toStdString();
    EXPECT_TRUE(esxcliLog().contains("daemon control start -s vek"));
    waitFor([&] { return servicePid() > 0 && isAgent(servicePid()); }, 5000);
    ASSERT_EQ(run(QStringLiteral("-stop"), &out), 0) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("accepted the stop request"))) << out.toStdString();
    EXPECT_EQ(serviceState(), QStringLiteral("Disabled")) << out.toStdString();
}

TEST_F(ServiceControlSystemTest, ClearStagingAndClearCredentialsAsCommands)
{
    agentDocument(QStringLiteral("ondemand"));
    root->writeFile(QStringLiteral("/staging/engine/dorn.bin"), "engine");
    QFile::setPermissions(staging, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The agent's own from an earlier run: a full directory is not taken over at the first start.
    ASSERT_TRUE(CStagingDirectory::mark(staging));
    QString out;
    EXPECT_EQ(run(QStringLiteral("-clearstaging"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("Cleared Staging directory\n"))) << out.toStdString();
    EXPECT_TRUE(QFileInfo(staging).isDir());
    EXPECT_FALSE(root->exists(QStringLiteral("/staging/engine")));

    const int result = run(QStringLiteral("-clearvelmcreds"), &out);
    EXPECT_TRUE((result == 0 && out.endsWith(QStringLiteral("Removed Velm credentials from database.\n")))
                || (result == 1 && out.endsWith(QStringLiteral("Unable to remove Velm credentials from database.\n"))))
        << result << " " << out.toStdString();
}

TEST_F(ServiceControlSystemTest, SetExportAndImportTheConfiguration)
{
    agentDocument(QStringLiteral("ondemand"));
    QString out;
    ASSERT_EQ(run(QStringLiteral("-set pollingintervalinminutes=2 mode=autostage"), &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Set PollingIntervalInMinutes : 2"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Set Mode: autostage\nService will be registered and started")))
        << out.toStdString();
    EXPECT_TRUE(esxcliLog().contains("daemon control start -s vek"));
    EXPECT_TRUE(root->readFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat")).contains("[<MODE>]\nautostage\n"));
    // The rest runs with the service stopped.
    ASSERT_TRUE(waitFor([&] { return servicePid() > 0 && isAgent(servicePid()); }, 20000));
    ASSERT_EQ(run(QStringLiteral("-stop"), &out), 0) << out.toStdString();

    const QString file = root->path(QStringLiteral("/export/vek.cfg"));
    ASSERT_EQ(run(QStringLiteral("-exportconfig ") + file, &out), 0) << out.toStdString();
    EXPECT_TRUE(root->readFile(QStringLiteral("/export/vek.cfg")).contains("[<POLLINGINTERVALINMINUTES>]\n2\n"));
    ASSERT_EQ(run(QStringLiteral("-set pollingintervalinminutes=30"), &out), 0) << out.toStdString();
    EXPECT_TRUE(root->readFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat")).contains("[<POLLINGINTERVALINMINUTES>]\n30\n"));
    ASSERT_EQ(run(QStringLiteral("-importconfig ") + file, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Configuration settings imported successfully"))) << out.toStdString();
    // The import went through SET: its backup holds the imported value.
    EXPECT_TRUE(root->readFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat")).contains("[<POLLINGINTERVALINMINUTES>]\n2\n"));

    EXPECT_EQ(run(QStringLiteral("-importconfig ") + root->path(QStringLiteral("/export/none.cfg")), &out), 1);
}

}  // namespace
