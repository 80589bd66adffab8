/*
 * Builds the surroundings of a test: a temporary directory, a recording syslog and a file logger,
 * wired into the program's global seams. Set-up installs the root before anything that takes a
 * path below it. Tear-down ends the log and the syslog first, then clears both path overrides and
 * removes the directory last.
 */
#include "testroot.h"

#include "talvsrv/seams.h"

#include "clock.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

TempRoot::TempRoot()
{
    // mkdtemp replaces the six X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/vekt.XXXXXX";
    char *made = ::mkdtemp(tmpl);
    if (!made)
        std::abort();
    m_path = QString::fromLocal8Bit(made);
}

TempRoot::~TempRoot()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

void TempRoot::writeFile(const QString &rel, const QByteArray &content, int mode) const
{
    const QString full = path(rel);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << full.toStdString();
    f.write(content);
    // The mode is set by chmod after the close, so the umask does not trim it and a read-only mode
    // does not hinder the write.
    f.close();
    ::chmod(QFile::encodeName(full).constData(), static_cast<mode_t>(mode));
}

QByteArray TempRoot::readFile(const QString &rel) const
{
    QFile f(path(rel));
    // A file that cannot be opened reads as empty; exists() tells a missing file from an empty
    // one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool TempRoot::exists(const QString &rel) const
{
    return QFileInfo::exists(path(rel));
}

void TempRoot::mkdir(const QString &rel) const
{
    QDir().mkpath(path(rel));
}

LogCapture::LogCapture(const QString &file) : m_file(file)
{
    m_logger = new CLogger(QStringLiteral("Global"), true, 3);
    m_logger->initialize();
    m_logger->addChannel(file, QStringLiteral("Test Log"));
    g_logger = m_logger;
    g_logChannel = file;
}

LogCapture::~LogCapture()
{
    // Another logger may have taken the global place since; then the globals stay as they are and
    // just the logger made here is deleted.
    if (g_logger == m_logger) {
        g_logger = nullptr;
        g_logChannel.clear();
    }
    delete m_logger;
}

QString LogCapture::text() const
{
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void VekTest::SetUp()
{
#ifdef VEK_TESTBED
    // Each test meets the controller access library as a fresh process does.
    talvsrv::ResetProcessCaches();
    // A stop of a service run by an earlier test.
    CClock::clearStopRequest();
#endif
    // The hypervisor version a process keeps: each test's host answers anew.
    CGlobal::resetHypervisorVersionCache();
    root = new TempRoot;
    CSystemPath::setTestRoot(root->path());
    root->mkdir(QStringLiteral("/opt/vek/bin"));
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    root->mkdir(QStringLiteral("/opt/vek/vital"));
    root->mkdir(QStringLiteral("/var/run/vmware"));
    root->mkdir(QStringLiteral("/tmp"));
    CSystemPath::setApplicationDirOverride(root->path(QStringLiteral("/opt/vek/bin")));
    syslog = new RecordingSyslog;
    log = new LogCapture(root->path(QStringLiteral("/testlog.txt")));
}

void VekTest::TearDown()
{
    delete log;
    log = nullptr;
    delete syslog;
    syslog = nullptr;
    CSystemPath::setApplicationDirOverride(QString());
    CSystemPath::setTestRoot(QString());
    delete root;
    root = nullptr;
}
