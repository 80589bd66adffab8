#include "globalfiles.h"

#include "constants.h"
#include "globalconsole.h"
#include "globalcore.h"
#include "globalmount.h"
#include "globals.h"
#include "globalsstage.h"
#include "globalversion.h"
#include "logger.h"
#include "logtext.h"
#include "privatedirectory.h"
#include "systempath.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <unzip.h>
}

void (*CGlobalFiles::s_replaceCheckedHook)(const QString &path) = nullptr;

namespace {

constexpr int COPY_ATTEMPTS = 3;
constexpr int COPY_RETRY_PAUSE_MS = 2000;
constexpr int COPY_CHECK_EVERY = 10;
// Deeper trees than this are not walked (no recursion without a bound).
constexpr int MAX_TREE_DEPTH = 256;
constexpr unsigned MAX_ZIP_NAME_BYTES = 255;

const QDir::SortFlags BY_NAME = QDir::Name | QDir::IgnoreCase;

bool lstatPath(const QString &path, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// ---- Removal without following links ---------------------------------------------------

struct RemovalRule
{
    bool includeHidden;
    bool continuePastFailures;
};

struct DirEntry
{
    QByteArray name;
    bool isDirectory;
};

bool removeEntriesOf(int dirFd, const RemovalRule &rule, int depth, const QByteArray &kept = QByteArray());

// Removes the directory `name` below `parentFd` with its content. A name that is not a
// directory, or a symbolic link, is not descended into (the open refuses it).
bool removeTreeAt(int parentFd, const QByteArray &name, const RemovalRule &rule, int depth)
{
    const int fd = ::openat(parentFd, name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = removeEntriesOf(fd, rule, depth);
    if (!emptied && !rule.continuePastFailures)
        return false;
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 && emptied;
}

// Removes the entries of an open directory (taking over `dirFd`): files and links first,
// then sub-directories, in name order. An entry named `kept` (when not empty) stays.
bool removeEntriesOf(int dirFd, const RemovalRule &rule, int depth, const QByteArray &kept)
{
    if (depth > MAX_TREE_DEPTH) {
        ::close(dirFd);
        return false;
    }
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    QList<DirEntry> entries;
    while (struct dirent *ent = ::readdir(dir)) {
        const QByteArray name(ent->d_name);
        if (name == "." || name == ".." || (!kept.isEmpty() && name == kept))
            continue;
        if (!rule.includeHidden && name.startsWith('.'))
            continue;
        struct stat st;
        const bool isDirectory =
            ::fstatat(dirFd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.append({name, isDirectory});
    }
    std::sort(entries.begin(), entries.end(), [](const DirEntry &a, const DirEntry &b) {
        return QString::compare(QFile::decodeName(a.name), QFile::decodeName(b.name),
                                Qt::CaseInsensitive) < 0;
    });
    bool ok = true;
    for (int pass = 0; pass < 2; ++pass) {
        for (const DirEntry &e : qAsConst(entries)) {
            if (e.isDirectory != (pass == 1))
                continue;
            const bool removed = e.isDirectory ? removeTreeAt(dirFd, e.name, rule, depth + 1)
                                               : ::unlinkat(dirFd, e.name.constData(), 0) == 0;
            if (!removed) {
                ok = false;
                if (!rule.continuePastFailures) {
                    ::closedir(dir);
                    return false;
                }
            }
        }
    }
    ::closedir(dir);
    return ok;
}

// The parent directory's descriptor and the last component of a cleaned path.
bool openParent(const QString &path, int &parentFd, QByteArray &name)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == clean.size() - 1)
        return false;  // the root directory itself
    const QString parent = slash == 0 ? QStringLiteral("/") : clean.left(slash);
    name = QFile::encodeName(clean.mid(slash + 1));
    parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return parentFd >= 0;
}

// Removes the directory at `path` (with its content, by the rule). A symbolic link is
// removed as a link.
bool removeTree(const QString &path, const RemovalRule &rule)
{
    int parentFd = -1;
    QByteArray name;
    if (!openParent(path, parentFd, name))
        return false;
    struct stat st;
    bool ok;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ok = ::unlinkat(parentFd, name.constData(), 0) == 0;
    else
        ok = removeTreeAt(parentFd, name, rule, 0);
    ::close(parentFd);
    return ok;
}

// ---- The copy of one file --------------------------------------------------------------
//
// Nothing is flushed to the disk file by file (no fsync or fdatasync per copy): the files
// copied here are checked again before they are used (signatures, the deployment engine's
// own verification) or copied again, and a crash in mid-stage ends in a failed stage record,
// so the next stage stages anew. A flush per file made staging a thousand packages many
// times slower than `cp`.

constexpr size_t COPY_CHUNK_BYTES = size_t(1) << 30;
constexpr int COPY_BUFFER_BYTES = 128 * 1024;

// Closes a descriptor when it leaves scope.
class FdGuard
{
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int openRetrying(const char *path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What a file that is no regular file is, for a line naming it.
const char *fileKind(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// How the bytes move: in the kernel within a file system, in the kernel between any two
// files, or through a buffer of our own.
enum class Transfer { CopyRange, SendFile, ReadWrite };

// Copies what `in` holds from its offset to its end onto `out`, counting into `copied`. Both
// offsets advance with every transfer, so where the kernel refuses a way (another file
// system, an older kernel) the next way goes on where the last stopped; a kernel way that
// reports the end before `expected` bytes (the source's size) hands over too, as some do
// for files whose size they do not know.
bool copyContent(int in, int out, qint64 expected, qint64 &copied)
{
    Transfer how = Transfer::CopyRange;
    QByteArray buffer;
    for (;;) {
        ssize_t n = -1;
        switch (how) {
        case Transfer::CopyRange:
            n = ::copy_file_range(in, nullptr, out, nullptr, COPY_CHUNK_BYTES, 0);
            break;
        case Transfer::SendFile:
            n = ::sendfile(out, in, nullptr, COPY_CHUNK_BYTES);
            break;
        case Transfer::ReadWrite:
            if (buffer.isEmpty())
                buffer.resize(COPY_BUFFER_BYTES);
            n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
            if (n > 0 && !writeAll(out, buffer.constData(), static_cast<size_t>(n)))
                return false;
            break;
        }
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (how == Transfer::ReadWrite)
            return n == 0;
        if (n == 0 && copied >= expected)
            return true;
        how = how == Transfer::CopyRange ? Transfer::SendFile : Transfer::ReadWrite;
    }
}

// The source of a copy, opened without waiting. A link at its name is followed only to a file
// on the link's own file system (its directory's): a link on a medium never leads the copy to
// a file of the host. -1 with errno EXDEV (and an ERROR line) for a link that leaves it.
int openSource(const QString &source)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int slash = source.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : source.left(slash);
    const QByteArray name = QFile::encodeName(source.mid(slash + 1));
    const FdGuard dir(openRetrying(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.get() < 0 || name.isEmpty())
        return -1;
    int fd;
    do
        fd = ::openat(dir.get(), name.constData(), flags | O_NOFOLLOW);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ELOOP)
        return fd;
    do
        fd = ::openat(dir.get(), name.constData(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    FdGuard opened(fd);
    struct stat linkPlace;
    struct stat file;
    if (::fstat(dir.get(), &linkPlace) != 0 || ::fstat(opened.get(), &file) != 0)
        return -1;
    if (file.st_dev != linkPlace.st_dev) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Not copying %1: it is a link to a file on another file system").arg(source));
        errno = EXDEV;
        return -1;
    }
    return opened.release();
}

// A copy on its way to its name: an unnamed file in the target's directory, or, where the
// file system makes none, a hidden file there under a unique name. Discarded (closed, the
// named one removed) unless published.
class PendingCopy
{
public:
    PendingCopy() = default;
    PendingCopy(const PendingCopy &) = delete;
    PendingCopy &operator=(const PendingCopy &) = delete;
    ~PendingCopy()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temporary.isEmpty())
            ::unlink(m_temporary.constData());
    }
    int fd() const { return m_fd; }

    bool open(const QByteArray &directory)
    {
        m_fd = openRetrying(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        // A failed call may leave the template's last six characters changed: a fresh one
        // for every attempt.
        QByteArray name;
        do {
            name = directory + "/.vekcopy.XXXXXX";
            m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0)
            return false;
        m_temporary = name;
        return true;
    }

    // Gives the copy the name `target`; a file of that name is never replaced.
    bool publish(const QByteArray &target)
    {
        if (m_temporary.isEmpty()) {
            if (::linkat(m_fd, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0)
                return true;
            if (errno == EEXIST)
                return false;
            // Without the right to link by descriptor: by the process's own descriptor entry,
            // a kernel name and no path of the platform (so none for the path seam).
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
            return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0;
        }
        if (::renameat2(AT_FDCWD, m_temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
            // A file system that cannot rename without replacing: a second name, the first removed.
            if ((errno != EINVAL && errno != ENOSYS) || ::link(m_temporary.constData(), target.constData()) != 0)
                return false;
            ::unlink(m_temporary.constData());
        }
        m_temporary.clear();
        return true;
    }

private:
    int m_fd = -1;
    QByteArray m_temporary;  // empty for an unnamed file
};

// ---- Copies -----------------------------------------------------------------------------

struct CopyRun
{
    QStringList nameFilters;
    bool recurse;
    bool makeExecutable;
    bool removeSource;
};

// Counts files and sub-directories of a copy with a time limit; true once the limit passed.
class CopyClock
{
public:
    explicit CopyClock(int limitMs) : m_limit(limitMs) {}
    bool limitPassed()
    {
        if (m_limit <= 0 || ++m_count < COPY_CHECK_EVERY)
            return false;
        const int elapsed = g_stageTimer.elapsed();
        VEK_LOG(LogLevel::Info, QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3")
                                    .arg(m_count)
                                    .arg(elapsed)
                                    .arg(m_limit));
        m_count = 0;
        if (elapsed > m_limit) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Copy stopped: the time limit of %1 ms has passed")
                                         .arg(m_limit));
            return true;
        }
        return false;
    }

private:
    int m_limit;
    int m_count = 0;
};

// Whether path names a symbolic link itself.
bool isLink(const QString &path)
{
    struct stat st;
    return lstatPath(path, st) && S_ISLNK(st.st_mode);
}

// throughLink: the file lies in a directory reached through a link below the copied tree.
// The remove-source flag removes only regular files of the tree itself: never a link, never
// a file reached through one.
bool copyOneFile(const QString &from, const QString &to, const CopyRun &run, bool throughLink)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("copying file: %1").arg(from));
    for (int attempt = 1; attempt <= COPY_ATTEMPTS; ++attempt) {
        if (CGlobalFiles::copyFile(from, to)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("file succesfully copied"));
            if (run.removeSource && !throughLink && !isLink(from))
                QFile::remove(from);
            if (run.makeExecutable)
                QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            return true;
        }
        if (errno == EXDEV)
            return false;  // a refused link stays refused
        VEK_LOG(LogLevel::Info,
                QStringLiteral("File : %1 copy failed. Retrying the operation").arg(from));
    }
    return false;
}

bool copyTree(const QString &source, const QString &target, const CopyRun &run,
              const QStringList &exclusions, int timeLimitMs, QStringList &ancestors, bool throughLink)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return false;
    if (!QDir(target).exists() && !QDir().mkpath(target))
        return false;
    if (ancestors.size() > MAX_TREE_DEPTH)
        return false;
    ancestors.append(sourceDir.canonicalPath());

    CopyClock clock(timeLimitMs);
    bool result = true;
    const QStringList files = sourceDir.entryList(run.nameFilters, QDir::Files, BY_NAME);
    for (const QString &name : files) {
        if (exclusions.contains(name, Qt::CaseInsensitive)) {
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
            result = true;
        } else {
            result = copyOneFile(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name,
                                 run, throughLink);
        }
        if (!result || clock.limitPassed()) {
            ancestors.removeLast();
            return false;
        }
    }
    if (run.recurse) {
        const QStringList subdirs = sourceDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, BY_NAME);
        for (const QString &name : subdirs) {
            const QString from = source + QLatin1Char('/') + name;
            if (ancestors.contains(QDir(from).canonicalPath())) {
                VEK_LOG(LogLevel::Info,
                        QStringLiteral("Directory %1 leads back to a directory being copied. Not copying it")
                            .arg(from));
                continue;
            }
            result = copyTree(from, target + QLatin1Char('/') + name, run, QStringList(), 0,
                              ancestors, throughLink || isLink(from));
            if (!result || clock.limitPassed()) {
                ancestors.removeLast();
                return false;
            }
        }
    }
    ancestors.removeLast();
    return result;
}

void addSizes(const QString &path, const QStringList &nameFilters, qint64 &total,
              QStringList &ancestors)
{
    const QDir dir(path);
    if (!dir.exists() || ancestors.size() > MAX_TREE_DEPTH)
        return;
    const QFileInfoList entries =
        dir.entryInfoList(nameFilters, QDir::AllEntries | QDir::System, BY_NAME);
    for (const QFileInfo &entry : entries)
        total += entry.size();
    ancestors.append(dir.canonicalPath());
    const QStringList subdirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, BY_NAME);
    for (const QString &name : subdirs) {
        const QString sub = path + QLatin1Char('/') + name;
        if (!ancestors.contains(QDir(sub).canonicalPath()))
            addSizes(sub, nameFilters, total, ancestors);
    }
    ancestors.removeLast();
}

// ---- makePath ---------------------------------------------------------------------------

// The part of `path` after the install root ("/opt/vek/", or the same below a test root),
// letter case ignored; false when the path is not below it.
bool belowInstallRoot(const QString &path, QString &rest)
{
    const QString resolvedRoot = sysPath(VEK_INSTALL_ROOT);
    for (const QString &prefix : {resolvedRoot, VEK_INSTALL_ROOT}) {
        if (path.startsWith(prefix, Qt::CaseInsensitive)) {
            rest = path.mid(prefix.size());
            return true;
        }
    }
    return false;
}

// ---- zip --------------------------------------------------------------------------------

struct ZipCloser
{
    unzFile file;
    ~ZipCloser() { unzClose(file); }
};

// An archive made of the end-of-directory record alone: it holds no entry (the zip library
// cannot open such an archive at all).
bool isEmptyArchive(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("PK\x05\x06", 4);
}

bool refusedEntryName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return true;
    const QStringList parts = name.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

}  // namespace

bool CGlobalFiles::readFileContents(QString *text, const QString &path)
{
    if (!text)
        return false;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.setAutoDetectUnicode(true);
    *text = stream.readAll();
    return true;
}

int CGlobalFiles::readFileLines(const QString &path, QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return 1;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    int appended = 0;
    QString line;
    while (stream.readLineInto(&line)) {
        const QString simple = line.simplified();
        if (simple.isEmpty())
            continue;
        lines.append(simple);
        ++appended;
    }
    if (appended == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return 1;
    }
    return 0;
}

int CGlobalFiles::readBinaryFile(const QString &path, QByteArray &buffer, int &length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    if (file.isSequential()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed during fseek to the end of the file"));
        return 1;
    }
    const qint64 size = file.size();
    if (size < 1 || size > INT_MAX) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Failed during ftell while determining the length of the file"));
        return 1;
    }
    QByteArray data;
    try {
        data.resize(static_cast<int>(size));
    } catch (const std::bad_alloc &) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Error in allocating memory"));
        return 1;
    }
    if (!file.seek(0)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed during fseek to the start of the file"));
        return 1;
    }
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(data.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got < size) {
        length = static_cast<int>(got);
        VEK_LOG(LogLevel::Info, QStringLiteral("Length of the file read is : %1").arg(got));
        return 1;
    }
    buffer = data;
    length = static_cast<int>(size);
    return 0;
}

bool CGlobalFiles::writeFileContents(const QString &text, const QString &path)
{
    return writeFileContents(text, path, FileAccess::AsBefore);
}

void CGlobalFiles::setReplaceCheckedHook(void (*hook)(const QString &path))
{
    s_replaceCheckedHook = hook;
}

bool CGlobalFiles::writeFileContents(const QString &text, const QString &path, FileAccess access, QString *refusal)
{
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const auto refuse = [&](const QString &why) {
        VEK_LOG(LogLevel::Error, why);
        if (refusal)
            *refusal = why;
        return false;
    };
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    if (name.isEmpty() || name == "." || name == "..")
        return refuse(QStringLiteral("%1 names no file; nothing is written").arg(path));
    const FdGuard dir(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    struct stat st;
    const bool exists = ::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("%1 is %2, not a regular file; nothing is written to it")
                          .arg(path, QLatin1String(fileKind(st.st_mode))));

    // The new content under a name of its own beside the file: never opened through a link,
    // never one that was there before.
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = ".vek-write." + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::openat(dir.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0)
        return false;
    const FdGuard out(fd);
    const bool written = (access != FileAccess::AsBefore || !exists || ::fchmod(out.get(), st.st_mode & 0777) == 0)
                         && writeAll(out.get(), bytes.constData(), static_cast<size_t>(bytes.size()))
                         && ::fdatasync(out.get()) == 0;
    if (written && s_replaceCheckedHook)
        s_replaceCheckedHook(path);
    // The rename replaces whatever holds the name by then (a link as a link); a directory there
    // makes it fail.
    if (!written || ::renameat(dir.get(), temporary.constData(), dir.get(), name.constData()) != 0) {
        ::unlinkat(dir.get(), temporary.constData(), 0);
        return false;
    }
    return true;
}

int CGlobalFiles::openNamedFile(const QString &path, NamedFileOwner owner, QString &refusal)
{
    const int fd = openRetrying(QFile::encodeName(path).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        refusal = errno == ELOOP ? QStringLiteral("%1 is a symbolic link; it is not read").arg(path)
                                 : QStringLiteral("%1 cannot be opened (%2)")
                                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    FdGuard guard(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        refusal = QStringLiteral("%1 cannot be examined").arg(path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        refusal = QStringLiteral("%1 is %2, not a regular file; it is not read")
                      .arg(path, QLatin1String(fileKind(st.st_mode)));
        return -1;
    }
    if (owner == NamedFileOwner::Root
        && ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        refusal = QStringLiteral("%1 is not read: it is owned by %2 with mode %3; it must be root's and not "
                                 "writable by group or others")
                      .arg(path, CPrivateDirectory::ownerName(st.st_uid),
                           QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return -1;
    }
    // Where hard links are not protected, a user can give any file of root's a second name in
    // the user's own directory.
    if (owner == NamedFileOwner::Root && st.st_nlink != 1) {
        refusal = QStringLiteral("%1 is not read: it has %2 names; root's file must have one")
                      .arg(path)
                      .arg(st.st_nlink);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        refusal = QStringLiteral("%1 cannot be examined").arg(path);
        return -1;
    }
    return guard.release();
}

bool CGlobalFiles::canReadNamedFile(const QString &path, NamedFileOwner owner, QString &refusal)
{
    refusal.clear();
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const int fd = openNamedFile(path, owner, refusal);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CGlobalFiles::deleteFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    if (!lstatPath(path, st))
        return errno == ENOENT || errno == ENOTDIR;
    // A link is removed itself; the mode is left alone (removal needs no write permission on
    // the file, and the inode may have other names).
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool CGlobalFiles::copyFile(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    const QByteArray to = QFile::encodeName(target);
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // Opened without waiting (a pipe would block the open) and refused unless a regular file.
    const FdGuard in(openSource(source));
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    PendingCopy copy;
    if (!copy.open(QFile::encodeName(QFileInfo(target).path())))
        return false;
    qint64 copied = 0;
    if (!copyContent(in.get(), copy.fd(), st.st_size, copied))
        return false;
    // A source whose length changed while it was read is not taken.
    struct stat after;
    if (::fstat(in.get(), &after) != 0 || after.st_size != copied) {
        errno = EIO;
        return false;
    }
    if (::fchmod(copy.fd(), st.st_mode & 0777) != 0)
        return false;
    return copy.publish(to);
}

bool CGlobalFiles::copyFileWithRetry(const QString &source, const QString &target, bool replace)
{
    if (!QFile::exists(source))
        return false;
    if (replace)
        QFile::remove(target);
    for (int attempt = 1; attempt <= COPY_ATTEMPTS; ++attempt) {
        if (copyFile(source, target))
            return true;
        if (errno == EXDEV)
            return false;  // a refused link stays refused
        if (attempt < COPY_ATTEMPTS)
            CGlobalConsole::sleepMilliseconds(COPY_RETRY_PAUSE_MS);
    }
    return false;
}

bool CGlobalFiles::copyDirectory(const QString &source, const QString &target,
                                 const QStringList &nameFilters, bool recurse, bool makeExecutable,
                                 bool removeSource, const QStringList &exclusions, int timeLimitMs)
{
    const CopyRun run{nameFilters, recurse, makeExecutable, removeSource};
    QStringList ancestors;
    return copyTree(source, target, run, exclusions, timeLimitMs, ancestors, false);
}

namespace {

// Whether `path` (canonical) is `boundary` (canonical) or lies below it.
bool liesWithin(const QString &path, const QString &boundary)
{
    return !path.isEmpty() && !boundary.isEmpty()
           && (path == boundary || path.startsWith(boundary.endsWith(QLatin1Char('/')) ? boundary
                                                                                        : boundary + QLatin1Char('/')));
}

struct ConfinedCopy
{
    QString boundary;  // canonical
    int timeLimitMs;
    QStringList ancestors;
    CopyRun run;

    bool timeUp() const
    {
        if (timeLimitMs <= 0 || g_stageTimer.elapsed() <= timeLimitMs)
            return false;
        VEK_LOG(LogLevel::Error, QStringLiteral("Copy stopped: the time limit of %1 ms has passed").arg(timeLimitMs));
        return true;
    }

    // Whether the entry may be read: a link only when it leads inside the boundary.
    bool admitted(const QFileInfo &entry) const
    {
        if (!entry.isSymLink())
            return true;
        const QString leadsTo = entry.canonicalFilePath();
        if (liesWithin(leadsTo, boundary))
            return true;
        VEK_LOG(LogLevel::Warn, QStringLiteral("Not following the link %1: it leads outside %2")
                                    .arg(entry.filePath(), boundary));
        return false;
    }

    bool copy(const QString &source, const QString &target)
    {
        if (ancestors.size() > MAX_TREE_DEPTH)
            return false;
        if (!QDir(target).exists() && !QDir().mkpath(target))
            return false;
        const QDir sourceDir(source);
        ancestors.append(sourceDir.canonicalPath());
        bool result = true;
        const QFileInfoList entries =
            sourceDir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, BY_NAME);
        for (const QFileInfo &entry : entries) {
            if (timeUp()) {
                result = false;
                break;
            }
            if (!admitted(entry))
                continue;
            const QString to = target + QLatin1Char('/') + entry.fileName();
            if (entry.isDir()) {
                if (ancestors.contains(entry.canonicalFilePath())) {
                    VEK_LOG(LogLevel::Info, QStringLiteral("Directory %1 leads back to a directory being copied. "
                                                           "Not copying it")
                                                .arg(entry.filePath()));
                    continue;
                }
                result = copy(entry.filePath(), to);
            } else if (entry.isFile()) {
                result = copyOneFile(entry.filePath(), to, run, entry.isSymLink());
            }
            if (!result)
                break;
        }
        ancestors.removeLast();
        return result;
    }
};

}  // namespace

bool CGlobalFiles::copyDirectoryWithin(const QString &source, const QString &target, const QString &boundary,
                                       int timeLimitMs)
{
    ConfinedCopy copy{QFileInfo(boundary).canonicalFilePath(), timeLimitMs, QStringList(),
                      CopyRun{QStringList(), true, false, false}};
    const QFileInfo top(source);
    if (!top.isDir() || !copy.admitted(top) || !liesWithin(top.canonicalFilePath(), copy.boundary))
        return false;
    return copy.copy(source, target);
}

bool CGlobalFiles::removeDirectoryRecursively(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return false;
    return removeTree(path, RemovalRule{false, false});
}

bool CGlobalFiles::recreateDirectory(const QString &path)
{
    // Opened once, never through a link: everything below works on this directory.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("Directory: %1 exists. Emptying it.").arg(path));
    // The owner marker stays only as a regular file; anything else of that name goes.
    const QByteArray marker(kOwnerMarkerName);
    struct stat st;
    const bool keepMarker = ::fstatat(fd, marker.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    return removeEntriesOf(fd, RemovalRule{true, true}, 0, keepMarker ? marker : QByteArray());
}

bool CGlobalFiles::emptyDirectoryAt(int directoryFd)
{
    const int fd = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The listing starts at the directory's beginning whatever the caller read of it before.
    ::lseek(fd, 0, SEEK_SET);
    return removeEntriesOf(fd, RemovalRule{true, true}, 0);
}

bool CGlobalFiles::makePath(QDir base, const QString &path)
{
    const QString basePath = base.absolutePath();
    QString relative = path;
    QString rest;
    if (path == basePath) {
        relative = QStringLiteral(".");
    } else if (belowInstallRoot(path, rest)) {
        relative = rest.remove(VEK_INSTALL_ROOT, Qt::CaseInsensitive);
    }
    QString anchor = basePath;
    QString baseRest;
    if (belowInstallRoot(basePath, baseRest))
        anchor = sysPath(VEK_INSTALL_ROOT) + baseRest.remove(VEK_INSTALL_ROOT, Qt::CaseInsensitive);
    const QString target =
        QDir::cleanPath(QDir::isAbsolutePath(relative) ? relative : QDir(anchor).filePath(relative));
    QDir().mkpath(target);
    return QFileInfo(target).isDir();
}

void CGlobalFiles::directorySize(const QString &path, const QStringList &nameFilters, qint64 &total)
{
    QStringList ancestors;
    addSizes(path, nameFilters, total, ancestors);
}

bool CGlobalFiles::isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-')) || name.toUtf8().size() > kMaxFileNameBytes)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString CGlobalFiles::lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

int CGlobalFiles::findComponentFiles(const QString &directory, QString &fileName, int nestingLevel)
{
    const int majorVersion = CGlobalVersion::hypervisorMajorVersion();

    QStringList names = QDir(directory).entryList(
        {QStringLiteral("*.zip"), QStringLiteral("*.vmexe64"), QStringLiteral("*.vmexe")},
        QDir::Files, BY_NAME);
    names.removeAll(QStringLiteral("metadata.zip"));
    const QStringList zips =
        names.filter(QRegularExpression(QStringLiteral("\\.zip$"),
                                        QRegularExpression::CaseInsensitiveOption));
    auto matches = [](const QString &name, const QString &wildcard) {
        return QRegExp(wildcard, Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(name);
    };

    if (nestingLevel == 1) {
        bool bundlePassedOver = false;
        if (zips.size() == 1) {
            for (const QString &name : qAsConst(names)) {
                if (!matches(name, QStringLiteral("*VMw.zip")))
                    continue;
                if (g_vmwComponentAllowed) {
                    fileName = name;
                    return 0;
                }
                bundlePassedOver = true;
                break;
            }
        }
        const QString wanted = majorVersion < 7 ? QStringLiteral("*.vmexe")
                                                                   : QStringLiteral("*.vmexe64");
        for (const QString &name : qAsConst(names)) {
            if (matches(name, wanted)) {
                fileName = name;
                return 0;
            }
        }
        if (zips.size() == 1 && !bundlePassedOver) {
            fileName = zips.first();
            return 0;
        }
    } else if (zips.size() == 1) {
        fileName = zips.first();
        return 0;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("No Firmware or Software component found"));
    return 1;
}

bool CGlobalFiles::removeEntryAt(int parentFd, const QByteArray &name)
{
    struct stat st;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT;
    // Whatever took the directory's place since it was examined is not entered.
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const FdGuard guard(fd);
    const bool emptied = emptyDirectoryAt(fd);
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 && emptied;
}

bool CGlobalFiles::cleanEngineTempDirectories(bool silent)
{
    Q_UNUSED(silent);  // both temporary-path sources give "/tmp"
    QString temp;
    CGlobalCore::getTempPath(temp);
    QString reason;
    const int tempFd = CPrivateDirectory::openWay(QDir::cleanPath(sysPath(temp)), CPrivateDirectory::WayEnd::MayBeShared,
                                                  reason);
    if (tempFd < 0) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("The engine's temporary directory is not removed: %1").arg(reason));
        return false;
    }
    const FdGuard guard(tempFd);
    return removeEntryAt(tempFd, QByteArrayLiteral("TALVDORN"));
}

namespace {

// Where a user part may begin: behind "://", behind "scheme:/", or at the start of a text
// without a scheme separator ("user:pw@host:/path"); -1 when the text cannot hold one.
int userPartStart(const QString &uri)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    const int slashes = uri.indexOf(QLatin1String("://"));
    if (slashes >= 0)
        return slashes + 3;
    const int slash = uri.indexOf(QLatin1String(":/"));
    if (slash >= 0 && scheme.match(uri.left(slash)).hasMatch())
        return slash + 2;
    // "mailto:name@host" names an address, not a user and a password.
    if (uri.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return -1;
    return 0;
}

// The "@" that ends the user part of `uri` from `start`, or -1 when there is none. The user part
// is a user name free of ":", "/", "?" and "#" (an unencoded "@" of a mail address may stand in
// it), a ":" and a password; the password may hold any character, so it runs to the last "@"
// that a host name (and port) follows, up to the next "/", "?", "#" or the end. A path or query
// holding "@" without such a user part is no user part.
int userPartEnd(const QString &uri, int start)
{
    // Any host a URI may name: an IP literal in brackets (an IPv6 zone included), or a
    // registered name of any characters but white space and delimiters (non-ASCII, the
    // sub-delimiters), or none; then an optional port.
    static const QRegularExpression host(
        QStringLiteral("^(\\[[^\\]\\s/?#@]*\\]|[^\\s/?#@\\[\\]:]*)(:[0-9]*)?$"));
    int colon = start;
    while (colon < uri.size() && !QStringLiteral(":/?#").contains(uri.at(colon)))
        ++colon;
    if (colon >= uri.size() || uri.at(colon) != QLatin1Char(':'))
        return -1;
    for (int at = uri.lastIndexOf(QLatin1Char('@')); at > colon; at = uri.lastIndexOf(QLatin1Char('@'), at - 1)) {
        int hostEnd = at + 1;
        while (hostEnd < uri.size() && !QStringLiteral("/?#").contains(uri.at(hostEnd)))
            ++hostEnd;
        if (host.match(uri.mid(at + 1, hostEnd - at - 1)).hasMatch())
            return at;
    }
    return -1;
}

}  // namespace

void CGlobalFiles::maskUriCredentials(QString &uri)
{
    // No character of a password may reach a log: the user part of a URI (any scheme, also
    // "scheme:/" and the scheme-less "user:pw@host") and the values of password parameters.
    static const QRegularExpression passwordParameter(
        QStringLiteral("([?&;](?:password|passwd|pwd)=)[^&#]+"), QRegularExpression::CaseInsensitiveOption);
    QString masked = uri;
    const int start = userPartStart(masked);
    const int end = start < 0 ? -1 : userPartEnd(masked, start);
    if (end >= 0)
        masked = masked.left(start) + MASKED_SECRET + masked.mid(end + 1);
    masked.replace(passwordParameter, QStringLiteral("\\1") + MASKED_SECRET);
    if (masked == uri)
        return;
    uri = masked;
    VEK_LOG(LogLevel::Info, QStringLiteral("the masked uri is : %1").arg(uri));
}

namespace {

// Bytes of one entry read and written at a time: entries are streamed, never held whole.
constexpr unsigned ZIP_CHUNK_BYTES = 256 * 1024;

// The destination of one extraction, opened once (never through a link) when the first entry
// needs it; every entry is made relative to it.
class ZipTarget
{
public:
    explicit ZipTarget(const QString &destination) : m_destination(destination) {}
    ~ZipTarget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ZipTarget(const ZipTarget &) = delete;
    ZipTarget &operator=(const ZipTarget &) = delete;

    const QString &path() const { return m_destination; }
    // The destination's descriptor, the directory made with its parents when missing; -1 when
    // it cannot be made or is a link (`isLink` tells).
    int fd(bool &isLink)
    {
        isLink = false;
        if (m_fd >= 0)
            return m_fd;
        QDir().mkpath(m_destination);
        m_fd = ::open(QFile::encodeName(m_destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            isLink = isLinkAt(AT_FDCWD, QFile::encodeName(m_destination));
        return m_fd;
    }
    static bool isLinkAt(int dirFd, const QByteArray &name)
    {
        struct stat st;
        return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }

private:
    QString m_destination;
    int m_fd = -1;
};

// Why an entry could not be put in place.
enum class EntryFault { None, Link, Failed };

// The directory `levels` below `base` (a descriptor the caller keeps), each level made when
// missing and entered only when it is a directory and no link. A descriptor for the caller to
// close, or -1 with `fault` and the level at fault in `where`.
int openEntryDirectory(int base, const QStringList &levels, EntryFault &fault, QString &where)
{
    int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        fault = EntryFault::Failed;
        return -1;
    }
    for (const QString &level : levels) {
        if (level.isEmpty() || level == QLatin1String("."))
            continue;
        where = where.isEmpty() ? level : where + QLatin1Char('/') + level;
        const QByteArray name = QFile::encodeName(level);
        if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            ::close(fd);
            fault = EntryFault::Failed;
            return -1;
        }
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            fault = ZipTarget::isLinkAt(fd, name) ? EntryFault::Link : EntryFault::Failed;
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    fault = EntryFault::None;
    return fd;
}

QString linkRefusal(const QString &entry, const QString &where, const QString &destination)
{
    return QStringLiteral("Zip entry %1 refused: %2 is a link at or below %3")
        .arg(CLogText::printable(entry), CLogText::printable(where), destination);
}

// Makes the directory entry `name` (its final "/" removed) below the target. 0 on success;
// 1 with an ERROR line; `unsafe` set when a link stood in the way.
int extractZipDirectory(ZipTarget &target, const QString &name, bool &unsafe)
{
    bool isLink = false;
    const int base = target.fd(isLink);
    EntryFault fault = isLink ? EntryFault::Link : EntryFault::Failed;
    QString where = isLink ? target.path() : QString();
    const int fd = base < 0 ? -1 : openEntryDirectory(base, name.split(QLatin1Char('/')), fault, where);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (fault == EntryFault::Link) {
        unsafe = true;
        VEK_LOG(LogLevel::Error, linkRefusal(name, where, target.path()));
    } else {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to create sub directory [%1] inside %2")
                                     .arg(CLogText::printable(name), target.path()));
    }
    return 1;
}

// Writes the current entry of `zip` to the file `name` below the target, made afresh there:
// never through a link, never into a file that was there before (one is replaced). 0 on
// success; 1 with an ERROR line, no partial file left behind; `unsafe` set when a link stood
// in the way.
int extractZipEntry(unzFile zip, const QString &name, ZipTarget &target, ZPOS64_T size, bool &unsafe)
{
    const QString shownName = CLogText::printable(name);
    const QString filePath = target.path() + QLatin1Char('/') + shownName;
    QStringList levels = name.split(QLatin1Char('/'));
    const QByteArray fileName = QFile::encodeName(levels.takeLast());
    bool isLink = false;
    const int base = target.fd(isLink);
    EntryFault fault = isLink ? EntryFault::Link : EntryFault::Failed;
    QString where = isLink ? target.path() : QString();
    const int dirFd = base < 0 ? -1 : openEntryDirectory(base, levels, fault, where);
    if (dirFd < 0) {
        if (fault == EntryFault::Link) {
            unsafe = true;
            VEK_LOG(LogLevel::Error, linkRefusal(name, where, target.path()));
            return 1;
        }
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to create directory with absolute path %1")
                                     .arg(filePath.left(filePath.lastIndexOf(QLatin1Char('/')))));
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to open %1 for writing").arg(filePath));
        return 1;
    }
    const auto fail = [&](const QString &message, bool written) {
        if (written)
            ::unlinkat(dirFd, fileName.constData(), 0);
        ::close(dirFd);
        if (!message.isEmpty())
            VEK_LOG(LogLevel::Error, message);
        return 1;
    };
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int out = ::openat(dirFd, fileName.constData(), flags, 0666);
    if (out < 0 && errno == EEXIST) {
        struct stat st;
        if (::fstatat(dirFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone again since the open: made afresh once more, or not at all.
            if (errno == ENOENT)
                out = ::openat(dirFd, fileName.constData(), flags, 0666);
        } else if (S_ISLNK(st.st_mode)) {
            unsafe = true;
            return fail(linkRefusal(name, name, target.path()), false);
        } else if (S_ISREG(st.st_mode) && ::unlinkat(dirFd, fileName.constData(), 0) == 0) {
            // An earlier file of that name is replaced, never written through.
            out = ::openat(dirFd, fileName.constData(), flags, 0666);
        }
    }
    if (out < 0)
        return fail(QStringLiteral("Failed to open %1 for writing").arg(filePath), false);
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        ::close(out);
        return fail(QString(), true);
    }
    QByteArray chunk;
    try {
        chunk.resize(static_cast<int>(ZIP_CHUNK_BYTES));
    } catch (const std::bad_alloc &) {
        unzCloseCurrentFile(zip);
        ::close(out);
        return fail(QStringLiteral("Memory allocation failure"), true);
    }
    ZPOS64_T got = 0;
    qint64 written = 0;
    bool writeFailed = false;
    bool oversized = false;
    for (;;) {
        // Never more than one byte past the declared size is asked for, and none of it written:
        // the declared sizes are what the free space was checked against.
        const ZPOS64_T wanted = size - got >= ZIP_CHUNK_BYTES ? ZIP_CHUNK_BYTES : size - got + 1;
        const int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(wanted));
        if (n <= 0)
            break;
        if (static_cast<ZPOS64_T>(n) > size - got) {
            oversized = true;
            break;
        }
        got += static_cast<ZPOS64_T>(n);
        int done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, chunk.constData() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<int>(w);
        }
        written += done;
        if (done != n) {
            writeFailed = true;
            break;
        }
    }
    const int closed = unzCloseCurrentFile(zip);
    if (::close(out) != 0)
        writeFailed = true;
    if (oversized)
        return fail(QStringLiteral("Zip entry %1 holds more than its declared %2 bytes; it is not unpacked")
                        .arg(shownName)
                        .arg(size),
                    true);
    if (writeFailed)
        return fail(QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                        .arg(written)
                        .arg(shownName)
                        .arg(size),
                    true);
    if (got != size)
        return fail(QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                        .arg(got)
                        .arg(shownName)
                        .arg(size),
                    true);
    if (closed == UNZ_CRCERROR)
        return fail(QStringLiteral("Zip entry %1 is damaged (CRC mismatch)").arg(shownName), true);
    ::close(dirFd);
    return 0;
}

// Whether the entries of `zip` together unpack to no more than the free space at
// `destination` (or at its nearest existing parent), checked before anything is written; an
// entry never yields more than its declared size. True when the free space cannot be read.
bool fitsFreeSpace(unzFile zip, const QString &archive, const QString &destination)
{
    QString existing = QDir(destination).absolutePath();
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    quint64 freeBytes = 0;
    if (!CGlobalMount::getFreeDiskSpace(existing, freeBytes))
        return true;
    quint64 unpacked = 0;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return true;  // the extraction reports the damage itself
        if (info.uncompressed_size > freeBytes - unpacked) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Zip archive %1 unpacks to more than the %2 bytes free at %3; "
                                                    "nothing of it is unpacked")
                                         .arg(archive)
                                         .arg(freeBytes)
                                         .arg(existing));
            return false;
        }
        unpacked += info.uncompressed_size;
    }
    return true;
}

} // namespace

int CGlobalFiles::extractZipFile(const QString &archive, const QString &destination, bool *refusedAsUnsafe)
{
    bool unsafe = false;
    const int result = extractZipArchive(archive, destination, unsafe);
    if (refusedAsUnsafe)
        *refusedAsUnsafe = unsafe;
    return result;
}

int CGlobalFiles::extractZipArchive(const QString &archive, const QString &destination, bool &unsafe)
{
    const unzFile zip = unzOpen64(archive.toUtf8().constData());
    if (!zip) {
        if (isEmptyArchive(archive))
            return 1;  // there is no first entry to open
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open the zip file %1").arg(archive));
        return 1;
    }
    const ZipCloser closer{zip};
    int status = unzGoToFirstFile(zip);
    if (status != UNZ_OK)
        return 1;
    if (!fitsFreeSpace(zip, archive, destination))
        return 1;
    ZipTarget target(destination);
    status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return 1;
        if (info.size_filename > MAX_ZIP_NAME_BYTES) {
            unsafe = true;
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Zip entry name of %1 bytes refused (at most %2) in %3")
                        .arg(info.size_filename)
                        .arg(MAX_ZIP_NAME_BYTES)
                        .arg(archive));
            return 1;
        }
        char rawName[MAX_ZIP_NAME_BYTES + 1] = {};
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return 1;
        const QString name =
            QString::fromUtf8(rawName, static_cast<int>(info.size_filename));
        if (refusedEntryName(name)) {
            unsafe = true;
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Zip entry %1 refused: its name is absolute or leads outside %2")
                        .arg(CLogText::printable(name), destination));
            return 1;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            if (extractZipDirectory(target, name.left(name.size() - 1), unsafe) != 0)
                return 1;
        } else if (extractZipEntry(zip, name, target, info.uncompressed_size, unsafe) != 0) {
            return 1;
        }
        status = unzGoToNextFile(zip);
    }
    return status == UNZ_END_OF_LIST_OF_FILE ? 0 : 1;
}
