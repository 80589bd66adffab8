/*
 * Decides whether a path may serve as the staging directory, creates it with private access when
 * it is missing, and records ownership with a marker file inside it. A path has to pass a text
 * rule, then the walk over its real components, then the protected-directory rule again for the
 * place it leads to; resolveWay runs these steps and hands on an open descriptor, so that prepare
 * and adoptExisting examine and mark the directory that was checked, not whatever the name means
 * later. Emptying and removing need the marker, so one of the marking calls must come first. The
 * refused controller value and the adoption flag outlast the process in one JSON state document.
 */
#include "stagingdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "globals.h"
#include "hintent.h"
#include "logger.h"
#include "logtext.h"
#include "pathwalk.h"
#include "systempath.h"

namespace {

// Directories that are never a staging directory: the system's own and the agent's. The
// agent's are also refused below the test root, and every directory that holds one of them is
// refused too ("/opt", "/usr/local").
const char *const kSystemDirectories[] = {
    "/",        "/bin",       "/boot",        "/dev",       "/etc",         "/home",           "/lib",
    "/lib32",   "/lib64",     "/libx32",      "/media",     "/mnt",         "/opt",            "/proc",
    "/root",    "/run",       "/sbin",        "/srv",       "/sys",         "/tmp",            "/usr",
    "/usr/bin", "/usr/lib",   "/usr/lib64",   "/usr/local", "/usr/sbin",    "/usr/share",      "/var",
    "/var/lib", "/var/log",   "/var/run",     "/var/tmp",   "/vmfs",        "/vmfs/volumes",   "/scratch",
    "/bootbank", "/altbootbank", "/store",    "/locker",    "/productLocker", "/var/run/vmware",
};
// System trees in which no staging directory may lie at any depth.
const char *const kSystemTrees[] = {"/bin",  "/boot", "/dev", "/etc",     "/lib",      "/lib64",
                                    "/proc", "/sbin", "/sys", "/usr/bin", "/usr/sbin", "/usr/lib"};
// Looked up both as written and through sysPath, and joined in isProtectedDirectory by the log,
// lock and legacy install directories known at run time.
const char *const kAgentDirectories[] = {
    "/opt/vek",       "/opt/vek/bin",    "/opt/vek/data",     "/opt/vek/vital", "/opt/vek/tmp",
    "/opt/vek/config", "/opt/vek/signature_files", "/opt/talv", "/opt/talv/talvvek", "/usr/local/vek",
};
// Where a staging directory named by the controller may lie.
const char *const kControllerPlaces[] = {"/tmp", "/var/tmp", "/scratch"};
const char *const kDatastores = "/vmfs/volumes";

// Both members share this document, so a writer loads it, changes its own member and stores the
// whole; writing a fresh object would drop the other member.
const QString kStateDocument = QStringLiteral("CVEKStagingState");
const QString kRefusedMember = QStringLiteral("RefusedControllerStagingDirectory");
const QString kAdoptedMember = QStringLiteral("ExistingStagingDirectoryAdopted");

// The slash is appended before the prefix test so that "/usr/libexec" does not count as below
// "/usr/lib". A directory that already ends in a slash, such as "/", is used as it is, since "//"
// would match no clean path.
bool sameOrBelow(const QString &path, const QString &directory)
{
    return path == directory || path.startsWith(directory.endsWith(QLatin1Char('/')) ? directory
                                                                                      : directory + QLatin1Char('/'));
}

bool strictlyBelow(const QString &path, const QString &directory)
{
    // The size test asks for at least one character after the slash: for "/tmp" a path must be
    // longer than 5 characters, so "/tmp/" fails and "/tmp/a" passes.
    return path.size() > directory.size() + 1 && path.startsWith(directory + QLatin1Char('/'));
}

// Inside a datastore: at least one name below "<volumes>/<datastore>".
bool insideDatastore(const QString &path, const QString &volumes)
{
    if (!strictlyBelow(path, volumes))
        return false;
    // "/vmfs/volumes/ds1" leaves one name and is refused, as that is the datastore's root;
    // "/vmfs/volumes/ds1/vek" leaves two and passes.
    const QStringList rest = path.mid(volumes.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return rest.size() >= 2;
}

// Expects a clean absolute path, because it compares text and follows no link. That is why
// resolveWay calls it a second time with the directory the walk arrived at.
bool isProtectedDirectory(const QString &path)
{
    for (const char *directory : kSystemDirectories) {
        const QString name = QString::fromLatin1(directory);
        // Equality only: "/opt" is refused here, while "/opt/stage" gets past this list. Depth
        // matters only for the trees below.
        if (path == name || path == QDir::cleanPath(sysPath(name)))
            return true;
    }
    for (const char *tree : kSystemTrees) {
        if (sameOrBelow(path, QString::fromLatin1(tree)))
            return true;
    }
    QStringList agent;
    for (const char *directory : kAgentDirectories)
        agent << QString::fromLatin1(directory) << QDir::cleanPath(sysPath(QString::fromLatin1(directory)));
    for (const QDir *directory : {&g_logDirectory, &g_lockDirectory, &g_legacyInstallDirectory}) {
        // A QDir built without a path reports ".", so an unset global is skipped here; otherwise
        // its absolute path would be the current working directory, which would then be protected
        // by accident.
        if (!directory->path().isEmpty() && directory->path() != QLatin1String("."))
            agent << QDir::cleanPath(directory->absolutePath());
    }
    for (const QString &directory : agent) {
        // The agent's directory itself or one that holds it.
        if (sameOrBelow(directory, path))
            return true;
    }
    return false;
}

// The root needs its own case, or the result would start with "//".
QString joined(const QString &directory, const QString &name)
{
    return directory == QLatin1String("/") ? QLatin1Char('/') + name : directory + QLatin1Char('/') + name;
}

// Any control character (C0, DEL, C1, the line and paragraph separators).
bool holdsControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// The path goes through CLogText::printable because this reason ends up in log lines, where the
// raw character must not appear.
QString controlCharacterReason(const QString &path)
{
    return QStringLiteral("%1 holds a control character").arg(CLogText::printable(path));
}

#ifdef VEK_TESTBED
CStagingDirectory::BeforeCreateHook &beforeCreateHook()
{
    // A function-local static is built on first use, so the hook can be set without depending on
    // the order in which static objects are initialised.
    static CStagingDirectory::BeforeCreateHook hook;
    return hook;
}
#endif

// Makes the `missing` names one below the other under the checked directory `existingFd`
// (named `existing`), each with mkdirat, opened without following a link and given mode 0700
// through its descriptor. The directory is examined again through its descriptor first. A name
// that is already there (it was not at the check) is refused and what this call made is taken
// away again. The descriptor of the last directory made, or -1 with `reason`.
int createPrivatePath(int existingFd, const QString &existing, const QStringList &missing, QString &reason)
{
    struct stat held;
    if (::fstat(existingFd, &held) != 0) {
        reason = QStringLiteral("%1 cannot be examined").arg(CLogText::printable(existing));
        return -1;
    }
    // The walk checked this directory earlier; owner or mode may have changed since, so the values
    // just read from the descriptor are judged again before anything is created.
    if (!CPathWalk::checkDirectory(existing, held, false, CPathWalk::End::Private, reason))
        return -1;
    // Working on a duplicate lets every descriptor in parents be closed the same way, while
    // existingFd stays open and remains the caller's.
    const int top = ::fcntl(existingFd, F_DUPFD_CLOEXEC, 0);
    if (top < 0) {
        reason = QStringLiteral("%1 cannot be examined").arg(CLogText::printable(existing));
        return -1;
    }
    std::vector<int> parents{top};  // parents[i] holds missing[i]
    const auto undo = [&](int made) {
        // Runs from the deepest name upwards, because a directory can be removed only once it is
        // empty. The argument is the number of names already made, and all descriptors are closed
        // afterwards, so the caller must return at once.
        for (int i = made - 1; i >= 0; --i)
            ::unlinkat(parents[static_cast<size_t>(i)], QFile::encodeName(missing.at(i)).constData(), AT_REMOVEDIR);
        for (const int fd : parents)
            ::close(fd);
    };
    QString path = existing;
    // With existing "/tmp" and missing "a", "b", parents grows from {tmp} to {tmp, a} to {tmp, a,
    // b}; the back entry is the directory in which the next name is made.
    for (int i = 0; i < missing.size(); ++i) {
        const QByteArray name = QFile::encodeName(missing.at(i));
        const int parent = parents.back();
        path = joined(path, missing.at(i));
        // mkdirat fails with EEXIST for anything that has the name, a symbolic link included, so
        // nothing put there in the meantime is taken over.
        if (::mkdirat(parent, name.constData(), 0700) != 0) {
            reason = errno == EEXIST
                         ? QStringLiteral("%1 appeared after the staging directory was checked").arg(CLogText::printable(path))
                         : QStringLiteral("%1 could not be created").arg(CLogText::printable(path));
            // The name at i was not made by this call, so only those before it are removed: a
            // failure at i = 2 takes away names 1 and 0.
            undo(i);
            return -1;
        }
        const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // The name could have been exchanged between mkdirat and openat, hence the owner check on
        // what was really opened. fchmod sets the mode exactly, since the umask may have removed
        // bits from the one given to mkdirat.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || ::fchmod(fd, 0700) != 0) {
            if (fd >= 0)
                ::close(fd);
            reason = QStringLiteral("%1 could not be created").arg(CLogText::printable(path));
            // Here the name at i does exist, so it is counted among those to remove.
            undo(i + 1);
            return -1;
        }
        parents.push_back(fd);
    }
    // The last descriptor is taken out of the list before the loop closes the others; it now
    // belongs to the caller, who has to close it.
    const int last = parents.back();
    parents.pop_back();
    for (const int fd : parents)
        ::close(fd);
    return last;
}

// O_NOFOLLOW applies to the last name only: a link in that place makes the open fail, while links
// further up are still followed.
int openDirectory(const QString &directory)
{
    return ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The name alone proves nothing. The marker counts when it is a regular file, not a link to one,
// belongs to the effective user and gives group and others no access: mode 0600 passes, 0644 fails
// because 0644 & 077 is 044.
bool isMarkedAt(int directory)
{
    struct stat st;
    return ::fstatat(directory, CGlobal::kOwnerMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes the marker in the open directory (named `path` in the log line).
bool markAt(int directory, const QString &path)
{
    const int file =
        ::openat(directory, CGlobal::kOwnerMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A marker that is already there is fine if it meets the rules of isMarkedAt, so marking twice
    // succeeds; a foreign file or link of that name makes it fail.
    if (file < 0)
        return errno == EEXIST && isMarkedAt(directory);
    static const char kText[] = "This directory is VEK's staging directory.\n";
    // sizeof counts the closing zero byte, which is left out of the file; a short write counts as
    // a failure.
    const bool written = ::fchmod(file, 0600) == 0 && ::write(file, kText, sizeof kText - 1) == ssize_t(sizeof kText - 1);
    ::close(file);
    if (written)
        VEK_LOG(LogLevel::Info, QStringLiteral("Staging directory %1 is marked as VEK's own").arg(CLogText::printable(path)));
    return written && isMarkedAt(directory);
}

// Whether the open directory holds nothing but the marker (hidden entries count).
bool isEmptyAt(int directory)
{
    // Opening "." gives a descriptor with its own read position, so listing does not move that of
    // the caller's descriptor. fdopendir takes it over and closedir closes it; it is closed by
    // hand only when fdopendir failed.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        // A directory that cannot be listed counts as not empty, so that it is not taken over on a
        // guess.
        return false;
    }
    bool empty = true;
    while (const struct dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0
            && std::strcmp(name, CGlobal::kOwnerMarkerName) != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

// What the stage and the queued road put into a staging directory, level by level: the
// engine's files, the component packages with their signature files, "bp*.xml" and queued
// component zips at the top, with the trees "x64" (engine files, the REST tool's "rest" and the
// channel driver's "breldriver"), "db" (the baseline database) and one "_conf" directory per
// package; those two trees and the "_conf" directories hold whatever the image brought.
enum class StagedLevel { Top, Engine, Database, Anything };

// The top is depth 0, so directories down to depth 16 are looked into and one at depth 17 makes
// the answer no. The entry limit holds for the whole tree, not per directory. Both keep the
// recursion and its run time bounded on a directory of unknown content.
constexpr int kMaxStagedDepth = 16;
constexpr int kMaxStagedEntries = 100000;

const char *const kEngineFiles[] = {
    "gatherlogs.sh",           "talvoncfg",           "talvdorn_bin_x64",       "dorn_bin_x64",
    "libtalvoncfg64.so",       "talvdorn_drop_table_x64", "dorn_drop_table_x64", "talvdorn_migration_x64",
    "dorn_migration_x64",      "talvdorn_service_x64", "dorn_service_x64",     "*dorn*_b*.txt",
};
const char *const kTopFiles[] = {
    "yurn_cn.qm", "yurn_en.qm", "yurn_ja.qm", "masterdependency.xml", "platformdependency.xml",
    "dorn_linux64.hash", "dorn_linux64.compsig", "dorn_aggr_linux64.hash", "dorn_aggr_linux64.compsig",
    "DORNRegistryEN.json", "*.rpm", "*.tcexe", "*.compsig", "bp*.xml", "*.zip",
};

// QDir::match treats the patterns as wildcards and ignores case, so "BP12.XML" matches "bp*.xml".
bool matchesAny(const QString &name, const char *const *patterns, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (QDir::match(QString::fromLatin1(patterns[i]), name))
            return true;
    }
    return false;
}

// Walks the tree and gives up at the first entry that the level does not allow. The budget is
// passed by reference so that all branches draw on the same count.
bool holdsOnly(const QString &directory, StagedLevel level, int depth, int &budget)
{
    if (depth > kMaxStagedDepth)
        return false;
    // Hidden and System are needed to see dot files, broken links, sockets and pipes; left out of
    // the listing, they could not lead to a refusal.
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (--budget < 0)
            return false;
        const QString name = entry.fileName();
        // The marker is skipped at the top only; deeper down a file of that name is judged like
        // any other.
        if (level == StagedLevel::Top && name == QLatin1String(CGlobal::kOwnerMarkerName))
            continue;
        // Has to come before isDir and isFile, which follow links and would report the target
        // instead.
        if (entry.isSymLink())
            return false;
        if (entry.isDir()) {
            // The level of a subdirectory follows from its name and the present level:
            // "x64/rest/lib/a" goes Top, Engine, Anything, Anything and passes, while "x64/other"
            // matches no case and ends the check. Database allows no subdirectory.
            StagedLevel below;
            if (level == StagedLevel::Anything)
                below = StagedLevel::Anything;
            else if (level == StagedLevel::Top && name.compare(QLatin1String("x64"), Qt::CaseInsensitive) == 0)
                below = StagedLevel::Engine;
            else if (level == StagedLevel::Top && name.compare(QLatin1String("db"), Qt::CaseInsensitive) == 0)
                below = StagedLevel::Database;
            else if (level == StagedLevel::Top && name.endsWith(QLatin1String("_conf"), Qt::CaseInsensitive))
                below = StagedLevel::Anything;
            else if (level == StagedLevel::Engine
                     && (name.compare(QLatin1String("rest"), Qt::CaseInsensitive) == 0
                         || name.compare(QLatin1String("breldriver"), Qt::CaseInsensitive) == 0))
                below = StagedLevel::Anything;
            else
                return false;
            if (!holdsOnly(entry.filePath(), below, depth + 1, budget))
                return false;
            continue;
        }
        if (!entry.isFile())
            return false;  // a device, a socket, a pipe
        bool staged = false;
        switch (level) {
        case StagedLevel::Top:
            staged = matchesAny(name, kEngineFiles, std::size(kEngineFiles)) || matchesAny(name, kTopFiles, std::size(kTopFiles));
            break;
        case StagedLevel::Engine:
            staged = matchesAny(name, kEngineFiles, std::size(kEngineFiles));
            break;
        case StagedLevel::Database:
            staged = name.compare(QLatin1String("BaselineDB.pdb"), Qt::CaseInsensitive) == 0;
            break;
        case StagedLevel::Anything:
            staged = true;
            break;
        }
        if (!staged)
            return false;
    }
    return true;
}

bool holdsOnlyStagedContent(const QString &directory)
{
    // A fresh budget for each check, as holdsOnly uses it up.
    int budget = kMaxStagedEntries;
    return holdsOnly(directory, StagedLevel::Top, 0, budget);
}

// Never returns null: a document that is absent or cannot be read gives an empty object, so
// callers can read members without a test.
HSharedPtr loadState()
{
    bool ok = false;
    const HSharedPtr state = CHIntent::loadFromJSONFile(kStateDocument, &ok);
    return ok && state ? state : HSharedPtr(new CHIntent());
}

void storeState(const HSharedPtr &state)
{
    bool ok = false;
    CHIntent::writeToJSONFile(state, kStateDocument, &ok);
    // A failure is only logged. The caller goes on, and the next load sees the earlier state.
    if (!ok)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to record the staging directory state"));
}

// The path rule on the one walk; `way` keeps the descriptor of the deepest directory that
// exists (the staging directory itself when it is there).
bool resolveWay(const QString &path, CStagingDirectory::Resolution &resolution, CPathWalk::Result &way)
{
    // Starts from a clean result, so that a caller who reuses the object does not see values of an
    // earlier path.
    resolution = CStagingDirectory::Resolution();
    if (!CStagingDirectory::isAcceptableText(path, &resolution.reason))
        return false;
    if (!CPathWalk::walk(path, CPathWalk::End::Private, way)) {
        resolution.reason = way.reason;
        return false;
    }
    resolution.existing = way.directory;
    resolution.missing = way.missing;
    resolution.exists = way.missing.isEmpty();
    resolution.directory = way.wanted();
    // The text rule has already refused protected names as typed; this catches a harmless name
    // whose links lead to one.
    if (isProtectedDirectory(resolution.directory)) {
        // Cleared so that a refused path carries nothing but its reason. The reason still needs
        // way.wanted(), so way is cleared after it is built.
        resolution = CStagingDirectory::Resolution();
        resolution.reason = QStringLiteral("%1 leads to %2, a system or agent directory, or one that holds one")
                                .arg(path, CLogText::printable(way.wanted()));
        way.clear();
        return false;
    }
    return true;
}

}  // namespace

QString CStagingDirectory::wayOn()
{
    return QStringLiteral("vek -set stagingdirectory=<path>");
}

bool CStagingDirectory::isAcceptableText(const QString &path, QString *reason)
{
    QString why;
    // Tested first because the other two reasons quote the path as it is; by then it is known to
    // hold no control character.
    if (holdsControlCharacter(path))
        why = controlCharacterReason(path);
    else if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path)
        why = QStringLiteral("%1 is not an absolute path without \".\", \"..\", \"//\" or a trailing \"/\"").arg(path);
    else if (isProtectedDirectory(path))
        why = QStringLiteral("%1 is a system or agent directory, or holds one").arg(path);
    // The reason is optional; on success it is set to an empty string, which wipes an older one.
    if (reason)
        *reason = why;
    return why.isEmpty();
}

bool CStagingDirectory::resolve(const QString &path, Resolution &resolution)
{
    CPathWalk::Result way;
    return resolveWay(path, resolution, way);
}

// Narrower than resolve: the path must lie in one of the allowed places both as text and after its
// links are followed. A directory that does not exist yet can pass.
bool CStagingDirectory::isControllerPlace(const QString &path, QString *reason)
{
    QString why;
    Resolution resolution;
    const QString volumes = QDir::cleanPath(sysPath(QLatin1String(kDatastores)));
    // The allowed places go through sysPath and cleanPath first, so that they are compared in the
    // same form as the path.
    bool textInPlace = insideDatastore(path, volumes);
    for (const char *place : kControllerPlaces)
        textInPlace = textInPlace || strictlyBelow(path, QDir::cleanPath(sysPath(QLatin1String(place))));
    if (holdsControlCharacter(path)) {
        why = controlCharacterReason(path);
    } else if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || !textInPlace) {
        why = QStringLiteral("%1 is not below /tmp, /var/tmp, /scratch or inside a datastore (/vmfs/volumes/<name>/...)")
                  .arg(path);
    } else if (!resolve(path, resolution)) {
        why = resolution.reason;
    } else {
        // Where it really is counts too: a link may lead elsewhere.
        const auto real = [](const QString &fixed) {
            const QString seamed = QDir::cleanPath(sysPath(fixed));
            // The allowed place may itself be a link, for example "/scratch" into a datastore, so
            // it is resolved before it is compared with a resolved directory. canonicalFilePath is
            // empty for a place that does not exist; then the plain path is used.
            const QString canonical = QFileInfo(seamed).canonicalFilePath();
            return canonical.isEmpty() ? seamed : canonical;
        };
        bool resolvedInPlace = insideDatastore(resolution.directory, real(QLatin1String(kDatastores)));
        for (const char *place : kControllerPlaces)
            resolvedInPlace = resolvedInPlace || strictlyBelow(resolution.directory, real(QLatin1String(place)));
        if (!resolvedInPlace)
            why = QStringLiteral("%1 leads to %2, which is not below /tmp, /var/tmp, /scratch or inside a datastore")
                      .arg(path, CLogText::printable(resolution.directory));
    }
    if (reason)
        *reason = why;
    return why.isEmpty();
}

bool CStagingDirectory::isMarked(const QString &directory)
{
    const int fd = openDirectory(directory);
    if (fd < 0)
        return false;
    const bool marked = isMarkedAt(fd);
    ::close(fd);
    return marked;
}

bool CStagingDirectory::mark(const QString &directory)
{
    const int fd = openDirectory(directory);
    if (fd < 0)
        return false;
    const bool marked = markAt(fd, directory);
    ::close(fd);
    return marked;
}

// The marker does not count as content. Without countHidden, dot files are not counted either, so
// a directory holding just ".profile" is reported empty.
bool CStagingDirectory::isEmpty(const QString &directory, bool countHidden)
{
    const QDir::Filters filters = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot
                                  | (countHidden ? QDir::Hidden : QDir::Filters());
    const QStringList entries = QDir(directory).entryList(filters);
    for (const QString &entry : entries) {
        if (entry != QLatin1String(CGlobal::kOwnerMarkerName))
            return false;
    }
    // The listing of a missing directory or a plain file is empty too, so it still has to be a
    // directory.
    return QFileInfo(directory).isDir();
}

// Outcomes: Ready is marked and usable, Missing comes from CheckOnly alone, NotOurs exists without
// a marker, and Refused breaks a rule or failed on the way. An existing directory is marked only
// with CreateOrTakeOver and only when it is empty.
CStagingDirectory::Outcome CStagingDirectory::prepare(const QString &path, Use use, QString &directory,
                                                      QString &reason)
{
    Resolution resolution;
    CPathWalk::Result way;
    if (!resolveWay(path, resolution, way)) {
        reason = resolution.reason;
        return Outcome::Refused;
    }
    // Set before the later outcomes, so that the caller has the resolved path for Missing and
    // NotOurs as well.
    directory = resolution.directory;
    if (!resolution.exists) {
        if (use == Use::CheckOnly)
            return Outcome::Missing;
#ifdef VEK_TESTBED
        if (beforeCreateHook())
            beforeCreateHook()(resolution);
#endif
        QString why;
        // Creation starts from the descriptor the walk kept, so the names are made in the very
        // directory that was checked, even if its path has been changed since.
        const int made = createPrivatePath(way.fd, resolution.existing, resolution.missing, why);
        way.clear();
        if (made < 0) {
            reason = why;
            return Outcome::Refused;
        }
        // What was made is checked again like any other directory before it is marked.
        Resolution again;
        // The name must still lead to the same place; the marker is then set through the
        // descriptor of the directory just made.
        if (!resolve(path, again) || !again.exists || again.directory != directory) {
            ::close(made);
            reason = again.reason.isEmpty() ? QStringLiteral("%1 could not be created").arg(CLogText::printable(directory))
                                            : again.reason;
            return Outcome::Refused;
        }
        const bool marked = markAt(made, directory);
        ::close(made);
        if (!marked) {
            reason = QStringLiteral("%1 could not be marked as VEK's own").arg(CLogText::printable(directory));
            return Outcome::Refused;
        }
        return Outcome::Ready;
    }
    // The directory the walk checked, through its descriptor.
    if (isMarkedAt(way.fd))
        return Outcome::Ready;
    const bool empty = isEmptyAt(way.fd);
    if (use == Use::CreateOrTakeOver && empty) {
        if (markAt(way.fd, directory))
            return Outcome::Ready;
        reason = QStringLiteral("%1 could not be marked as VEK's own").arg(CLogText::printable(directory));
        return Outcome::Refused;
    }
    reason = empty ? QStringLiteral("%1 is not marked as VEK's own").arg(CLogText::printable(directory))
                   : QStringLiteral("%1 is not empty and was not made by VEK").arg(CLogText::printable(directory));
    return Outcome::NotOurs;
}

bool CStagingDirectory::empty(const QString &directory)
{
    // The marker test comes first, so an unmarked directory is never handed to recreateDirectory.
    return isMarked(directory) && CGlobal::recreateDirectory(directory);
}

bool CStagingDirectory::remove(const QString &directory)
{
    // Content goes first, then the marker, then the directory. The marker stays until the end, so
    // if emptying fails the directory is still known as VEK's own and the removal can be tried
    // again.
    if (!isMarked(directory) || !CGlobal::recreateDirectory(directory))
        return false;
    const QByteArray name = QFile::encodeName(directory);
    const int fd = openDirectory(directory);
    if (fd < 0)
        return false;
    const bool unmarked = ::unlinkat(fd, CGlobal::kOwnerMarkerName, 0) == 0;
    ::close(fd);
    // rmdir refuses a directory that is not empty, so a file that arrived in the meantime is kept
    // and the result is false.
    return unmarked && ::rmdir(name.constData()) == 0;
}

bool CStagingDirectory::isSameDirectory(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
    // The text comparison comes first and also answers for paths that do not exist, where stat has
    // nothing to report.
    if (QDir::cleanPath(first).compare(QDir::cleanPath(second), Qt::CaseInsensitive) == 0)
        return true;
    struct stat a;
    struct stat b;
    // stat follows links, so two names for one directory agree in device and inode. Testing the
    // type of the first is enough, since the same inode has the same type.
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0
           && S_ISDIR(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString CStagingDirectory::refusedText(const QString &path, const QString &reason)
{
    // One arg call with three values replaces the markers together, so a "%2" inside the path is
    // not taken for a placeholder.
    return QStringLiteral("Staging directory %1 cannot be used: %2. Move the staging directory with: %3")
        .arg(path, reason, wayOn());
}

QString CStagingDirectory::notOursText(const QString &path)
{
    return QStringLiteral("Staging directory %1 is not empty and was not made by VEK; nothing in it is touched. "
                          "Name an empty or new directory with: vek -set stagingdirectory=<empty or new path>")
        .arg(path);
}

QString CStagingDirectory::refusedControllerValue()
{
    return loadState()->getString(kRefusedMember);
}

void CStagingDirectory::setRefusedControllerValue(const QString &value)
{
    // Kept for the log lines of later checks: printable, so that no control character of the
    // controller's text is stored or logged.
    const QString kept = CLogText::printable(value);
    const HSharedPtr state = loadState();
    // The stored form is compared, not the raw text, so a value repeated by the controller does
    // not rewrite the document.
    if (state->getString(kRefusedMember) == kept)
        return;
    state->setString(kRefusedMember, kept);
    storeState(state);
}

bool CStagingDirectory::adoptExisting(const QString &path)
{
    const HSharedPtr state = loadState();
    // The examination is done once per installation; after that, prepare alone decides about the
    // directory.
    if (state->getBool(kAdoptedMember))
        return true;
    // Stays true when there is nothing to object to: no path, nothing there yet, or a directory
    // already marked.
    bool taken = true;
    Resolution resolution;
    CPathWalk::Result way;
    // resolveWay must run before the next branch, which reads the resolution and descriptor it
    // fills; it does so for every path that is not empty.
    if (!path.isEmpty() && !resolveWay(path, resolution, way) && QFileInfo::exists(path)) {
        taken = false;
        VEK_LOG(LogLevel::Error, refusedText(CLogText::printable(path), resolution.reason));
    } else if (!path.isEmpty() && resolution.exists && !isMarkedAt(way.fd)) {
        // Only a directory that cannot hold anyone else's files is taken over: an empty one, or
        // one where the controller may name a staging directory holding nothing but staged
        // content. Another (a datastore's root, a home's key directory) stays as it is.
        const bool ours = isEmptyAt(way.fd)
                          || (isControllerPlace(path, nullptr) && holdsOnlyStagedContent(resolution.directory));
        // An unmarked directory with foreign files is left alone and reported, and the user is
        // told how to go on.
        if (!ours) {
            taken = false;
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("The staging directory %1 kept from an earlier installation is not taken over: it "
                                   "holds files that VEK did not stage there, and nothing in it is touched. Empty it, "
                                   "or name another staging directory with: vek -set stagingdirectory=<empty or new path>")
                        .arg(CLogText::printable(path)));
        } else if (markAt(way.fd, resolution.directory)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("The staging directory %1 of this installation is taken over as VEK's own")
                                        .arg(CLogText::printable(path)));
        } else {
            // Not marked is not taken: refused like a directory the path rule refuses.
            taken = false;
            VEK_LOG(LogLevel::Error,
                    refusedText(CLogText::printable(path),
                                QStringLiteral("%1 could not be marked as VEK's own")
                                    .arg(CLogText::printable(resolution.directory))));
        }
    }
    // Set whatever the result was, so that a refusal is not examined and logged again at each
    // start.
    state->setBool(kAdoptedMember, true);
    storeState(state);
    return taken;
}

#ifdef VEK_TESTBED
void CStagingDirectory::setBeforeCreateHook(BeforeCreateHook hook)
{
    beforeCreateHook() = std::move(hook);
}
#endif
