/*
 * Resolves paths below the test root and writes, appends and copies files with POSIX calls,
 * reporting failure as false. Both whole-file writers share writeStamped, which goes through
 * writeAll; they differ in whether readers can see a half-written file. jsonText and sleepMs are
 * independent helpers.
 */
#include "simfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dornsim {

QString testRoot()
{
    return QFile::decodeName(qgetenv("VEK_TEST_ROOT"));
}

QString underRoot(const QString &rel)
{
    return testRoot() + rel;
}

bool makePath(const QString &dir)
{
    return QDir().mkpath(dir);
}

namespace {

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // A write may take only part of the data or be interrupted by a signal, so the loop goes
        // on from where it stopped.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Writes all of content to fd, flushes it and, with mtimeMs >= 0, stamps it with that time.
bool writeStamped(int fd, const QByteArray &content, qint64 mtimeMs)
{
    if (!writeAll(fd, content) || ::fsync(fd) != 0)
        return false;
    if (mtimeMs < 0)
        return true;
    // The stamp comes after the data, since a later write would move the time again. 1500 ms
    // becomes 1 s and 500000000 ns, used for both access and modification time.
    struct timespec times[2];
    times[0].tv_sec = mtimeMs / 1000;
    times[0].tv_nsec = (mtimeMs % 1000) * 1000000;
    times[1] = times[0];
    return ::futimens(fd, times) == 0;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &content, qint64 mtimeMs)
{
    const QFileInfo info(path);
    if (!makePath(info.absolutePath()))
        return false;
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // The same directory keeps the rename within one file system, and the process id keeps two
    // processes from sharing a temporary name.
    const QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                              info.fileName() +
                                              QStringLiteral(".%1.tmp").arg(::getpid()));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeStamped(fd, content, mtimeMs);
    // close() comes first in the expression so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

// Readers can see the file empty or partly written, and a failed write does not bring the old
// content back. The parent directory must exist.
bool rewriteFileInPlace(const QString &path, const QByteArray &content, qint64 mtimeMs)
{
    const QByteArray target = QFile::encodeName(path);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeStamped(fd, content, mtimeMs);
    return (::close(fd) == 0) && ok;
}

bool appendLine(const QString &path, const QByteArray &line)
{
    makePath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Joined into one buffer so that, with O_APPEND, lines from several processes do not
    // interleave between text and line feed.
    const bool ok = writeAll(fd, line + '\n');
    return (::close(fd) == 0) && ok;
}

bool copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return writeFileAtomically(to, in.readAll());
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers avoid the six-digit default format: 1234567 stays 1234567 instead of
        // 1.23457e+06, while 2.5 takes the line below.
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    default:
        return QString();
    }
}

void sleepMs(qint64 ms)
{
    if (ms <= 0)
        return;
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000;
    // nanosleep stores the remaining time in t, so an interrupted sleep resumes without starting
    // over.
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace dornsim
