#include "agenttestroot.h"

#include "cryptotestroot.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace {

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(source, target))
            ADD_FAILURE() << "cannot copy " << source.toStdString();
    }
}

}  // namespace

AgentTestRoot::AgentTestRoot(Crypto crypto)
{
    const QString built = QStringLiteral(VEK_EXECUTABLE);
    mkdir(QStringLiteral("/opt/vek/bin"));
    if (!QFile::copy(built, vekPath()))
        ADD_FAILURE() << "cannot copy " << built.toStdString();
    QFile::setPermissions(vekPath(), QFile::permissions(built));
    copyTree(QFileInfo(built).absolutePath() + QStringLiteral("/../data"), path(QStringLiteral("/opt/vek/data")));
    for (const char *dir : {"/opt/vek/vital", "/opt/vek/tmp", "/var/run/vmware", "/tmp", "/testbed"})
        mkdir(QString::fromLatin1(dir));
    if (crypto == Crypto::Linked)
        CryptoTestRoot::linkHostLibrary(*this);
}

AgentTestRoot::~AgentTestRoot()
{
    for (const auto &p : m_processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

QProcessEnvironment AgentTestRoot::environment(const QStringList &extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEK_TEST_ROOT"), path());
    env.insert(QStringLiteral("PATH"), QStringLiteral(VEK_TESTBED_BIN ":") + env.value(QStringLiteral("PATH")));
    for (const QString &e : extra) {
        const int eq = e.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(e.left(eq), e.mid(eq + 1));
    }
    return env;
}

AgentTestRoot::Run AgentTestRoot::run(const QStringList &arguments, const QStringList &extraEnvironment,
                                      int timeoutMs, const QByteArray &input) const
{
    QProcess process;
    process.setProcessEnvironment(environment(extraEnvironment));
    process.setWorkingDirectory(path());
    process.start(vekPath(), arguments);
    Run result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcess *AgentTestRoot::start(const QStringList &arguments, const QStringList &extraEnvironment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment(extraEnvironment));
    process->setWorkingDirectory(path());
    process->start(vekPath(), arguments);
    if (!process->waitForStarted(10000))
        ADD_FAILURE() << "vek did not start";
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool AgentTestRoot::waitForFile(const QString &rel, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (!exists(rel)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool AgentTestRoot::waitForLog(const QString &base, const QString &text, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (!logText(base).contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString AgentTestRoot::logText(const QString &base) const
{
    QString text;
    const QDir dir(path(QStringLiteral("/opt/vek/tmp")));
    for (const QString &name : dir.entryList({base + QStringLiteral("_*.log")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

QStringList AgentTestRoot::logFiles() const
{
    return QDir(path(QStringLiteral("/opt/vek/tmp"))).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}
