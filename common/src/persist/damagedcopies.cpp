#include "damagedcopies.h"

#include "logger.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Entry { Free, Copy, Other };

Entry entryAt(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? Entry::Free : Entry::Other;
    return S_ISREG(st.st_mode) ? Entry::Copy : Entry::Other;
}

// Renames from to the free name to, never replacing anything there.
bool moveTo(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a second link, then the first removed.
    return ::link(source.constData(), target.constData()) == 0 && ::unlink(source.constData()) == 0;
}

} // namespace

QStringList CDamagedCopies::copyNames(const QString &documentPath)
{
    QStringList names{documentPath + QStringLiteral(".bad")};
    for (int n = 1; n < MaxKept; ++n)
        names.append(documentPath + QStringLiteral(".bad.%1").arg(n));
    return names;
}

QString CDamagedCopies::copyHolding(const QString &documentPath, const QByteArray &bytes)
{
    for (const QString &path : copyNames(documentPath)) {
        QFile file(path);
        if (entryAt(path) == Entry::Copy && file.size() == bytes.size() && file.open(QIODevice::ReadOnly)
            && file.readAll() == bytes)
            return path;
    }
    return QString();
}

QString CDamagedCopies::pathForNewCopy(const QString &documentPath)
{
    const QStringList names = copyNames(documentPath);
    QStringList copies;
    for (const QString &path : names) {
        if (entryAt(path) == Entry::Copy)
            copies.append(path);
    }
    if (copies.size() >= MaxKept) {
        const QString oldest = copies.takeFirst();
        if (::unlink(QFile::encodeName(oldest).constData()) != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to drop the oldest copy of a damaged document, %1: %2")
                                         .arg(oldest, QString::fromLocal8Bit(std::strerror(errno))));
            return QString();
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Dropped the oldest copy of a damaged document, %1").arg(oldest));
    }
    // The copies in order of age on the first names, then the next name for the new one.
    for (int i = 0; i < copies.size(); ++i) {
        if (copies.at(i) != names.at(i) && !moveTo(copies.at(i), names.at(i))) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to move the copy of a damaged document %1 to %2: %3")
                                         .arg(copies.at(i), names.at(i), QString::fromLocal8Bit(std::strerror(errno))));
            return QString();
        }
    }
    const QString next = names.at(copies.size());
    return entryAt(next) == Entry::Free ? next : QString();
}
