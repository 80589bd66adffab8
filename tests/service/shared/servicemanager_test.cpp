#include "global.h"
#include "standintest.h"
#include "talvtoolslinuxservicemanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace {

const char PID_FILE[] = "/var/run/vmware/daemon-vek-vek.pid";

// Polls every 20 ms for up to 10 seconds. The time is looked at only after the predicate fails, so
// the predicate runs at least once.
template <typename Pred>
bool waitFor(Pred pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace

class ServiceManagerTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // A global that outlives the test; TearDown() points it back to an empty path, which QDir
        // takes as the working directory.
        g_tempDirectory = QDir(root->path("/opt/vek/tmp"));
    }
    void TearDown() override
    {
        // End the stand-in daemon this test started, if it still runs as that program.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(m_daemonPid));
        if (m_daemonPid > 0 && cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray args = cmdline.readAll();
            if (args.contains("vek_testprog") || args.startsWith("sleep"))
                ::kill(static_cast<pid_t>(m_daemonPid), SIGKILL);
        }
        g_tempDirectory = QDir(QString());
        StandInTest::TearDown();
    }
    void installScript() { root->writeFile("/opt/vek/bin/vekd.sh", "#!/bin/sh\n", 0755); }
    // A live process standing in for the daemon, named in the pid file.
    void runningDaemon()
    {
        // The pid goes into the member first, so TearDown() can end the process even if the test
        // stops right after.
        ASSERT_TRUE(CGlobal::startDetachedProcess("", testProgram(), {"sleep", "60000"}, &m_daemonPid));
        root->writeFile(PID_FILE, QByteArray::number(m_daemonPid));
    }
    // The daemon control only logs and answers with this status.
    void daemonControlAnswers(int status) { fixture("esxcli_daemon_exit", QByteArray::number(status)); }

    // Zero means that no daemon was started and that there is nothing to kill.
    qint64 m_daemonPid = 0;
};

// The missing script outweighs a live daemon: the same process counts as running only once the
// script is there. Registering and unregistering both answer 0 and change nothing, so the status
// is still "running" at the end.
TEST_F(ServiceManagerTest, NotRegisteredWithoutTheScript)
{
    runningDaemon();
    CTALVToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_NOT_REGISTERED);
    installScript();
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_RUNNING);
    EXPECT_EQ(manager.registerService(QStringLiteral("/opt/vek/bin/vek")), 0);
    EXPECT_EQ(manager.unregisterService(), 0);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_RUNNING);
}

// The esxcli of this test starts nothing, so no pid file ever appears and "pending" can only come
// from what the launching object remembers. A second manager sees just the files and says
// "stopped".
TEST_F(ServiceManagerTest, StartPendingOnlyOnTheLaunchingObject)
{
    installScript();
    daemonControlAnswers(0);
    CTALVToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_STOPPED);
    ASSERT_EQ(manager.startService(), 0);
    EXPECT_TRUE(logged("Starting VEK service Succeeded"));
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_START_PENDING);
    EXPECT_TRUE(logged("VEK Start service request pending"));
    CTALVToolsLinuxServiceManager fresh(nullptr);
    EXPECT_EQ(fresh.getServiceStatus(), SERVICE_STATUS_STOPPED);
    // The recorded call may appear only after startService() has returned, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return !calls("esxcli").isEmpty(); }));
    EXPECT_EQ(calls("esxcli").first(), "daemon control start -s vek");
}

TEST_F(ServiceManagerTest, StopPendingOnlyOnTheLaunchingObject)
{
    installScript();
    runningDaemon();
    daemonControlAnswers(0);
    CTALVToolsLinuxServiceManager manager(nullptr);
    ASSERT_EQ(manager.stopService(), 0);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_STOP_PENDING);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_STOP_PENDING);
    EXPECT_EQ(log->text().count("VEK Stop service request pending"), 2);
    CTALVToolsLinuxServiceManager fresh(nullptr);
    EXPECT_EQ(fresh.getServiceStatus(), SERVICE_STATUS_RUNNING);
}

TEST_F(ServiceManagerTest, AFailedLaunchLeavesTheStatusAlone)
{
    installScript();
    qputenv("PATH", QFile::encodeName(root->path("/opt/vek/bin")));  // no esxcli anywhere
    CTALVToolsLinuxServiceManager manager(nullptr);
    // A launch that fails returns 1 and leaves no pending state behind: the status stays "stopped"
    // without a daemon and "running" with one.
    EXPECT_EQ(manager.startService(), 1);
    EXPECT_TRUE(logged("Starting VEK service failed"));
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_STOPPED);
    runningDaemon();
    EXPECT_EQ(manager.stopService(), 1);
    EXPECT_TRUE(logged("Stopping VEK service failed"));
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_RUNNING);
}

TEST_F(ServiceManagerTest, PidFileOfAProcessThatIsGoneCountsAsMissing)
{
    installScript();
    QByteArray out;
    const QString pidFile = root->path("/tmp/gone.pid");
    // runProcess() returns once the program has ended, so the pid left in gone.pid belongs to a
    // finished process.
    ASSERT_TRUE(CGlobal::runProcess("", testProgram(), {"pidfile", pidFile}, out, 10000));
    root->writeFile(PID_FILE, root->readFile("/tmp/gone.pid"));
    CTALVToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_STOPPED);
    // Content that is not a number is treated like a missing pid file.
    root->writeFile(PID_FILE, "not a pid");
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_STOPPED);
}

TEST_F(ServiceManagerTest, DaemonControlStartsAndStopsTheAgentUnderTheTestRoot)
{
    installScript();
    // The agent's binary, standing in for the daemon: it writes its pid file as the service does.
    root->writeFile("/opt/vek/bin/vek",
                    "#!/bin/sh\necho $$ > \"$VEK_TEST_ROOT/var/run/vmware/daemon-vek-vek.pid\"\n"
                    "exec sleep 60\n",
                    0755);
    CTALVToolsLinuxServiceManager starter(nullptr);
    ASSERT_EQ(starter.startService(), 0);
    ASSERT_TRUE(waitFor([&] { return root->exists(PID_FILE); }));
    // trimmed() drops the line break that echo adds; with it the conversion could not be relied
    // on. The pid is stored before the next check, so clean-up works even if that check fails.
    m_daemonPid = root->readFile(PID_FILE).trimmed().toLongLong();
    EXPECT_EQ(starter.getServiceStatus(), SERVICE_STATUS_RUNNING);

    // Starting, stopping and observing use separate objects. The observer has made no request, so
    // it has no pending state of its own and its "stopped" reflects the daemon's end.
    CTALVToolsLinuxServiceManager stopper(nullptr);
    ASSERT_EQ(stopper.stopService(), 0);
    CTALVToolsLinuxServiceManager observer(nullptr);
    EXPECT_TRUE(waitFor([&] { return observer.getServiceStatus() == SERVICE_STATUS_STOPPED; }));
    EXPECT_EQ(calls("esxcli"), QStringList({"daemon control start -s vek", "daemon control stop -s vek"}));
}

TEST_F(ServiceManagerTest, SupportedDistributions)
{
    struct Row
    {
        const char *name;
        const char *version;
        bool supported;
    };
    // The version limits lie between "7.0.0" and "7.4" for the first name and between "12" and
    // "15" for the second. The lower-case name and the hypervisor are refused.
    const Row rows[] = {{"Red Hat Linux", "7.4", true}, {"Red Hat Linux", "6.9", false},
                        {"Red Hat Linux", "7.0.0", false}, {"SUSE Linux", "15", true},
                        {"SUSE Linux", "12", false},     {"red hat linux", "8", false},
                        {"VMware ESXi", "8.0", false}};
    for (const Row &r : rows)
        EXPECT_EQ(CTALVToolsLinuxServiceManager::distributionSupported(r.name, r.version), r.supported)
            << r.name << " " << r.version;
    CTALVToolsLinuxServiceManager manager(nullptr);
    EXPECT_FALSE(manager.isSupportedDistribution());
    // On the hypervisor the script is looked for beside the agent only.
    root->writeFile("/usr/lib/systemd/scripts/vekd.sh", "#!/bin/sh\n", 0755);
    EXPECT_EQ(manager.getServiceStatus(), SERVICE_STATUS_NOT_REGISTERED);
}

namespace {

// A manager that tells when it is destroyed.
class WatchedManager : public CTALVToolsLinuxServiceManager
{
public:
    // The manager keeps a reference, so the flag has to outlive it.
    explicit WatchedManager(bool &destroyed) : CTALVToolsLinuxServiceManager(nullptr), m_destroyed(destroyed) {}
    ~WatchedManager() override { m_destroyed = true; }

private:
    bool &m_destroyed;
};

}  // namespace

TEST_F(ServiceManagerTest, SharedPointerOwnsTheManager)
{
    // Declared outside the inner block so that it is still there when the last holder goes and the
    // destructor writes to it.
    bool destroyed = false;
    {
        // Handed over as the interface, as the application holds it.
        CTALVToolsServiceManager *raw = new WatchedManager(destroyed);
        // The pointer only knows the interface type, so the derived destructor runs because the
        // interface's destructor is virtual; without that the deletion would be undefined.
        CTALVToolsServiceManagerSharedPtr manager(raw);
        CTALVToolsServiceManagerSharedPtr holder = manager;
        manager.reset();
        EXPECT_FALSE(destroyed) << "a remaining holder keeps the manager";
        installScript();
        EXPECT_EQ(holder->getServiceStatus(), SERVICE_STATUS_STOPPED);
    }
    EXPECT_TRUE(destroyed) << "the last holder destroys the manager through the interface";
}
