#include "playedreboot.h"

#include "dornsimfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The uptime the stand-in reports without a fixture: one hour.
constexpr qint64 kDefaultUptimeSeconds = 3600;
// The new boot lies this long before the moment the reboot is played.
constexpr qint64 kUptimeAfterBoot = 60;
// The least distance to the previous boot that the agent's rule counts as a reboot.
constexpr qint64 kLeastBootDistance = 6;
constexpr int kEndWaitMs = 10000;

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The live processes whose environment holds exactly `entry`.
QList<qint64> processesWith(const QByteArray &entry, const QList<qint64> &spared)
{
    QList<qint64> found;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || spared.contains(pid) || PlayedReboot::hasEnded(pid))
            continue;
        if (readProcFile(pid, "environ").split('\0').contains(entry))
            found << pid;
    }
    return found;
}

}  // namespace

bool PlayedReboot::hasEnded(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    if (stat.isEmpty())
        return true;
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) == 'Z';
}

int PlayedReboot::endProcesses(const QString &rootPath, const QList<qint64> &spared)
{
    const QByteArray entry = "VEK_TEST_ROOT=" + QFile::encodeName(rootPath);
    QList<qint64> killed;
    QElapsedTimer timer;
    timer.start();
    // Again until none is left: a dying shell may just have started a child.
    for (;;) {
        const QList<qint64> found = processesWith(entry, spared);
        if (found.isEmpty())
            return killed.size();
        if (timer.elapsed() > kEndWaitMs)
            return -1;
        for (const qint64 pid : found) {
            if (!killed.contains(pid))
                killed << pid;
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        QElapsedTimer wait;
        wait.start();
        for (const qint64 pid : found) {
            while (!PlayedReboot::hasEnded(pid) && wait.elapsed() < kEndWaitMs)
                QThread::msleep(10);
        }
    }
}

QDateTime PlayedReboot::bootTime(const TempRoot &root)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (root.exists(QStringLiteral("/testbed/esxcli_boottime")))
        return QDateTime::fromSecsSinceEpoch(root.readFile(QStringLiteral("/testbed/esxcli_boottime")).trimmed().toLongLong());
    if (root.exists(QStringLiteral("/testbed/esxcli_uptime")))
        return now.addSecs(-root.readFile(QStringLiteral("/testbed/esxcli_uptime")).trimmed().toLongLong() / 1000000);
    return now.addSecs(-kDefaultUptimeSeconds);
}

void PlayedReboot::setBootTime(const TempRoot &root, const QDateTime &bootTime)
{
    root.writeFile(QStringLiteral("/testbed/esxcli_boottime"), QByteArray::number(bootTime.toSecsSinceEpoch()));
}

PlayedReboot::Outcome PlayedReboot::play(const AgentTestRoot &root, velmsim::Harness &sim,
                                         const QStringList &serviceEnvironment)
{
    Outcome outcome;
    // 1. The host's processes die.
    outcome.endedProcesses = endProcesses(root.path(), {qint64(sim.Pid())});
    if (outcome.endedProcesses < 0) {
        outcome.problem = QStringLiteral("processes of the test root outlived the reboot");
        return outcome;
    }
    // 2. The run-time directory starts empty.
    QFile::remove(root.path(AgentTestRoot::pidFile()));

    // 3. The new boot: a minute ago, and far enough after the previous one.
    const qint64 previous = bootTime(root).toSecsSinceEpoch();
    qint64 boot = QDateTime::currentSecsSinceEpoch() - kUptimeAfterBoot;
    if (boot < previous + kLeastBootDistance)
        boot = previous + kLeastBootDistance;
    // The agent takes an uptime under a second for no reading: let the new boot be a second old.
    while (QDateTime::currentSecsSinceEpoch() < boot + 1)
        QThread::msleep(100);
    outcome.bootTime = QDateTime::fromSecsSinceEpoch(boot);
    setBootTime(root, outcome.bootTime);

    // 4. What the engine deployed pending a reboot now runs.
    const DornSimFixture engine(root.path());
    QJsonObject components = engine.installed();
    for (auto it = components.begin(); it != components.end(); ++it) {
        QJsonObject component = it.value().toObject();
        if (!component.contains(QStringLiteral("pending")))
            continue;
        component.insert(QStringLiteral("version"), component.take(QStringLiteral("pending")));
        component.remove(QStringLiteral("rebootsAtDeploy"));
        it.value() = component;
        outcome.activated << it.key();
    }
    if (!outcome.activated.isEmpty())
        engine.writeInstalled(components);

    // 5. The controller sees the host go down and come back.
    const Json::Value rebooted = sim.Command(R"({"cmd":"reboot"})");
    if (!rebooted["ok"].asBool()) {
        outcome.problem = QStringLiteral("the simulator refused the reboot: ") +
                          QString::fromStdString(rebooted["error"].asString());
        return outcome;
    }
    const Json::Value expired = sim.Command(R"({"cmd":"restExpireSessions"})");
    if (!expired["ok"].asBool()) {
        outcome.problem = QStringLiteral("the simulator did not end the sessions");
        return outcome;
    }
    outcome.expiredSessions = expired["expired"].asInt();

    // 6. The boot starts the registered service.
    if (root.exists(QStringLiteral("/opt/vek/bin/vekd.sh"))) {
        QProcess service;
        service.setProgram(root.vekPath());
        service.setArguments({QStringLiteral("/svc")});
        service.setProcessEnvironment(root.environment(serviceEnvironment));
        service.setWorkingDirectory(root.path(QStringLiteral("/opt/vek/bin")));
        service.setStandardInputFile(QProcess::nullDevice());
        service.setStandardOutputFile(QProcess::nullDevice());
        service.setStandardErrorFile(QProcess::nullDevice());
        if (!service.startDetached()) {
            outcome.problem = QStringLiteral("the service did not start");
            return outcome;
        }
        outcome.serviceStarted = true;
    }
    outcome.ok = true;
    return outcome;
}
