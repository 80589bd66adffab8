/*
 * Turns the configuration text of a component into a file below a root directory. decode() yields
 * the object and write() consumes it: resolve() first settles the path or refuses it, then the
 * missing directories are made, and the content goes into a temporary file that is renamed into
 * place. The link checks look at the file system as it is at that moment, so write() repeats the
 * one for the final name just before the rename.
 */
#include "componentconfigurationfile.h"

#include "global.h"
#include "logger.h"
#include "logtext.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFileName = QStringLiteral("FileName");
const QString kContent = QStringLiteral("Content");

// Whether `path` exists as a symbolic link (not followed).
bool isLink(const QString &path)
{
    struct stat st;
    // A path that lstat cannot read, such as one that does not exist yet, counts as no link;
    // resolve() relies on this for files still to be created.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Creates the directories of `parts` below `root` one by one; false when one cannot be made
// or an existing one is no plain directory.
bool makeDirectories(const QString &root, const QStringList &parts, QString &failed)
{
    QString path = root;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        // Set before each attempt, so on failure it names the directory that stopped the walk.
        failed = path;
        struct stat st;
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &st) == 0) {
            // lstat does not follow links, so a link to a directory is refused here too.
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        // EEXIST is let through because another process may create the entry after the lstat
        // above; the second lstat then makes sure that it really is a directory.
        if (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 written = 0;
    // write() may take fewer bytes than offered: of 10 bytes with 4 taken, the next round offers
    // the 6 from offset 4. Empty input skips the loop and counts as written.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += n;
    }
    return true;
}

}  // namespace

HSharedPtr CComponentConfigurationFile::decode(const QString &configuration)
{
    QByteArray bytes = QByteArray::fromBase64(configuration.toUtf8());
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return CHIntent::fromJSONString(QString::fromUtf8(bytes));
}

QString CComponentConfigurationFile::resolve(const QString &root, const QString &fileName, QString &reason)
{
    if (root.isEmpty() || !QDir::isAbsolutePath(root)) {
        reason = QStringLiteral("no configuration root directory");
        return QString();
    }
    if (fileName.isEmpty() || fileName.contains(QChar(0))) {
        reason = QStringLiteral("the file name is empty or holds a NUL character");
        return QString();
    }
    // Whole parts are compared, so "a/../b" is refused while "a..b" is an ordinary name.
    const QStringList given = fileName.split(QLatin1Char('/'));
    if (given.contains(QStringLiteral(".."))) {
        reason = QStringLiteral("the file name holds \"..\"");
        return QString();
    }
    // The staging directory's owner marker is the agent's alone, at any depth.
    if (given.contains(QLatin1String(CGlobal::kOwnerMarkerName))) {
        reason = QStringLiteral("the file name is the staging directory's owner marker");
        return QString();
    }
    const QString base = QDir::cleanPath(root);
    const QString path = QDir::cleanPath(QDir::isAbsolutePath(fileName) ? fileName : base + QLatin1Char('/') + fileName);
    // The closing slash keeps a sibling out: with the root /srv/stage, the path /srv/stage2/x does
    // not begin with "/srv/stage/". A root of "/" already ends in one and gets no second.
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    // The length test matters for the root "/", where a path of "/" would pass the prefix test
    // although it names the root itself.
    if (!path.startsWith(prefix) || path.size() <= prefix.size()) {
        reason = QStringLiteral("the file does not lie below %1").arg(base);
        return QString();
    }
    // The walk starts below the base, so the root directory may itself be a link.
    QString walked = base;
    for (const QString &part : path.mid(prefix.size()).split(QLatin1Char('/'))) {
        walked += QLatin1Char('/') + part;
        if (isLink(walked)) {
            reason = QStringLiteral("%1 is a symbolic link").arg(CLogText::printable(walked));
            return QString();
        }
    }
    return path;
}

bool CComponentConfigurationFile::write(const QString &root, const HSharedPtr &configuration)
{
    if (!configuration)
        return false;
    const QString fileName = configuration->getString(kFileName);
    const QString content = configuration->getString(kContent);
    QString reason;
    const QString path = resolve(root, fileName, reason);
    if (path.isEmpty()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Component configuration file %1 is refused: %2").arg(CLogText::printable(fileName), reason));
        return false;
    }
    const QString base = QDir::cleanPath(root);
    const QString directory = QFileInfo(path).path();
    // With the base /srv/stage (10 characters) and the directory /srv/stage/a/b, mid(11) gives
    // "a/b"; a file directly in the root gives an empty text and no directories to make.
    const QString below = directory.mid(base.size() + 1);
    QString failed;
    // The root must exist already; only directories below it are created.
    if (!QFileInfo(base).isDir()
        || !makeDirectories(base, below.isEmpty() ? QStringList() : below.split(QLatin1Char('/')), failed)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to create directory for generating component configuration files %1")
                    .arg(CLogText::printable(fileName)));
        return false;
    }
    // In the target's own directory, so that the rename stays within one file system. mkostemp
    // replaces the X characters in this buffer, which then holds the real name for rename and
    // unlink.
    QByteArray temporary = QFile::encodeName(directory + QStringLiteral("/.vekconfig.XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    bool written = fd >= 0;
    if (written) {
        // mkostemp creates the file for its owner alone, and fchmod opens it for reading by others
        // regardless of the umask. fsync comes before the rename so that the name does not point
        // to content that has not reached the disk.
        written = ::fchmod(fd, 0644) == 0 && writeAll(fd, content.toUtf8()) && ::fsync(fd) == 0;
        // close() stands first in the condition so that the descriptor is released even after a
        // failed write.
        written = ::close(fd) == 0 && written;
        if (written && isLink(path))
            written = false;
        written = written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
        // Removes the temporary file after a failure at any step since its creation; the target
        // name is then left as it was.
        if (!written)
            ::unlink(temporary.constData());
    }
    if (!written) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open component configuration file for edit %1.").arg(CLogText::printable(fileName)));
        return false;
    }
    return true;
}
