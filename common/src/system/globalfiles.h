#pragma once
// Files and directories: static operations of CGlobal.
//
// Paths are used as given: callers put fixed system paths through the path seam. Listings
// are sorted by name ignoring case and leave out hidden entries; name filters are wildcards
// matched ignoring case (an empty filter list matches every name). Deletions never follow
// symbolic links: a link is removed as a link.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class CGlobalFiles
{
public:
    CGlobalFiles() = delete;

    // The whole file as text (UTF-8, or as a byte-order mark says; carriage returns
    // dropped) into *text. False, *text unchanged, when it is missing or unreadable.
    static bool readFileContents(QString *text, const QString &path);
    // Appends the simplified non-empty lines. 0 when a line was appended; 1 otherwise.
    static int readFileLines(const QString &path, QStringList &lines);
    // The whole file into `buffer` with its length. 0 on success, 1 on failure (ERROR line);
    // the buffer is only set on success; a short read sets `length` to the count read.
    static int readBinaryFile(const QString &path, QByteArray &buffer, int &length);
    // Writes the text (UTF-8, up to its first NUL) in place of the file's content, whole: it
    // is written to a new file beside it (made through the directory's descriptor), flushed
    // and renamed over the name, so a failed write never leaves a partial file and nothing
    // that stood at the name is written into. Only a regular file is replaced: a link, a
    // pipe, a device or a directory at the name is refused (never opened), with an ERROR
    // line naming it, also in `*refusal` when given. False when the file cannot be written.
    static bool writeFileContents(const QString &text, const QString &path);
    // Who may read a file that writeFileContents writes: AsBefore keeps the mode of the file
    // it replaces (a new one gets the mode files are created with); AsCreated gives the
    // creation mode (0666 less the umask) whatever the replaced file had; OwnerOnly gives 0600.
    enum class FileAccess { AsBefore, AsCreated, OwnerOnly };
    static bool writeFileContents(const QString &text, const QString &path, FileAccess access,
                                  QString *refusal = nullptr);
    // Who must own a file the administrator names for reading.
    enum class NamedFileOwner { Anyone, Root };
    // Opens a file the administrator named for reading: never through a link at its name and
    // without waiting on a pipe (O_NOFOLLOW | O_NONBLOCK), and only a regular file; with Root
    // only one owned by root (or the agent's user) that group and others cannot write and that
    // has no other name (a hard link). A
    // blocking descriptor (O_CLOEXEC) for the caller to close, or -1 with `refusal` naming the
    // file (with its owner and mode when those refuse it).
    static int openNamedFile(const QString &path, NamedFileOwner owner, QString &refusal);
    // Whether the file the administrator named at `path` can be read as openNamedFile reads
    // it (opened without blocking and closed again). False with an empty `refusal` when
    // nothing is at the name, otherwise with openNamedFile's line.
    static bool canReadNamedFile(const QString &path, NamedFileOwner owner, QString &refusal);
    // Test seam: called with the name between the check of what stands there and its
    // replacement by writeFileContents. Nothing in the product sets it.
    static void setReplaceCheckedHook(void (*hook)(const QString &path));
    // False for an empty path; true when nothing is there; otherwise removes the file (made
    // writable first; a symbolic link is removed as a link) and returns whether that worked.
    static bool deleteFile(const QString &path);
    // Copies the regular file `source` (a symbolic link is read through while what it leads to
    // lies on the link's own file system, so a copy from a medium never reaches a host file
    // through a link on the medium: errno EXDEV) to `target`, which must not exist: false, with
    // the target unchanged, when it does, when the source is missing or not a regular file, or
    // when the copy fails. The copy is made unnamed in the
    // target's directory (or under a unique hidden name there, removed on failure) and gets
    // its name only when whole, never replacing a file that appeared meanwhile; it has the
    // source's permission bits (rwx for owner, group and others). The data is not flushed
    // to the disk file by file (see the source).
    static bool copyFile(const QString &source, const QString &target);
    // Up to 3 copy attempts, 2000 ms apart (CGlobal::sleepMilliseconds). An existing target is
    // never overwritten unless `replace` removes it first. False at once without a source, and
    // after the first attempt for a link copyFile refuses.
    static bool copyFileWithRetry(const QString &source, const QString &target, bool replace);
    // Copies the files of `source` matching `nameFilters` into `target` (created with its
    // parents), 3 attempts each, never over an existing file; names on `exclusions` (ignoring
    // case) are skipped at the top level. `recurse` copies sub-directories the same way
    // (without exclusions or time limit; a link back to a directory being copied is skipped).
    // `makeExecutable` adds the owner's execute permission to each copy; `removeSource` removes
    // each source file once copied. timeLimitMs > 0: after every tenth top-level entry the
    // elapsed time of g_stageTimer is compared with it, and the copy stops with false once it
    // has passed.
    static bool copyDirectory(const QString &source, const QString &target,
                              const QStringList &nameFilters, bool recurse, bool makeExecutable,
                              bool removeSource, const QStringList &exclusions, int timeLimitMs);
    // Copies the tree at `source` into `target` (created with its parents): every file that is
    // not hidden, at every depth, 3 attempts each, never over an existing file. A symbolic link,
    // the source itself included, is followed only when what it leads to lies inside
    // `boundary` (a directory); any other link is skipped with a WARN line, and so is a link
    // back to a directory being copied. timeLimitMs > 0: before every entry the elapsed time of
    // g_stageTimer is compared with it, and the copy stops with false once it has passed.
    static bool copyDirectoryWithin(const QString &source, const QString &target, const QString &boundary,
                                    int timeLimitMs);
    // Removes the tree at `path`: files first, then sub-directories; stops with false at the
    // first failure. Hidden entries are kept (so their directory stays and the result is
    // false). A symbolic link is removed as a link and never followed, at the top level too.
    static bool removeDirectoryRecursively(const QString &path);
    // The file by which the agent marks a directory as its own (owner-only, made with O_EXCL);
    // hidden, so that listings of staged content never see it.
    static constexpr const char *kOwnerMarkerName = ".vek-staging-owner";
    // Empties an existing directory in place: every entry goes (hidden ones included, links
    // removed as links), the directory itself, its mode bits and a regular file named
    // kOwnerMarkerName at its top stay. The directory is opened once and never through a link:
    // false, touching nothing, when `path` is missing, a link or not a directory; false too
    // when an entry could not be removed (the others are removed all the same).
    static bool recreateDirectory(const QString &path);
    // Empties the open directory `directoryFd` (left open for the caller): every entry goes,
    // hidden ones included, links removed as links, sub-directories entered only through
    // descriptors. False when an entry could not be removed (the others go all the same).
    static bool emptyDirectoryAt(int directoryFd);
    // Creates `path` with its missing parents relative to `base`; a path below the install
    // root "/opt/vek/" is taken relative to the base, and a base below the install root is
    // joined to it (through the path seam). True when the directory exists afterwards.
    static bool makePath(QDir base, const QString &path);
    // Adds to `total` the sizes of the entries matching the filters, at every depth.
    static void directorySize(const QString &path, const QStringList &nameFilters, qint64 &total);
    // The text after the last "/" (all of it without one; empty when it ends with "/").
    static QString lastPathComponent(const QString &path);
    // The longest file name, in UTF-8 bytes, that a name from outside may have.
    static constexpr int kMaxFileNameBytes = 255;
    // Whether a name from outside (the controller, an archive, a report, a device list) may be
    // used as a file name inside a directory: not empty, not "." or "..", no "/", "\", NUL or
    // other control character, not beginning with "-" (so that no program reads it as an
    // option), and at most kMaxFileNameBytes bytes.
    static bool isPlainFileName(const QString &name);
    // The component package inside an unpacked component directory: 0 with the file name
    // (not a path), or 1 with "No Firmware or Software component found".
    static int findComponentFiles(const QString &directory, QString &fileName, int nestingLevel);
    // Removes the deployment engine's temporary directory "/tmp/TALVDORN" when present, with
    // removeEntryAt below the temporary directory's descriptor (its way checked first).
    static bool cleanEngineTempDirectories(bool silent);
    // Removes whatever stands at the plain name `name` below the open directory `parentFd`: a
    // link or file is unlinked, a directory is entered through O_NOFOLLOW and emptied by
    // emptyDirectoryAt (hidden entries too), then removed. True when nothing is left there.
    static bool removeEntryAt(int parentFd, const QByteArray &name);
    // Replaces the user name and password of a URI such as "https://user:pass@host/path" by
    // "<********>" (giving "https://<********>host/path"). Masks up to the last "@" of the
    // URI, so that no character of a password survives, whatever it holds ("@" and "/"
    // included). The one masking helper for URIs: use it before a URI is logged or shown.
    static void maskUriCredentials(QString &uri);
    // Extracts a zip archive below `destination` (made with its parents when missing).
    // Entries with an absolute name, a ".." component or a name over 255 bytes are refused,
    // and so is an archive whose entries unpack to more than the free space at `destination`.
    // Nothing is created, opened or written through a link: the destination and each level
    // below it are entered by descriptor with O_NOFOLLOW, and a file is made afresh (an older
    // one of that name replaced). A link met there refuses the entry. An entry that yields more
    // than its declared size is stopped there and removed. 0 on success, 1 on
    // failure; `refusedAsUnsafe` (when given) tells whether an entry was refused for its name
    // or a link.
    static int extractZipFile(const QString &archive, const QString &destination, bool *refusedAsUnsafe = nullptr);

private:
    static void (*s_replaceCheckedHook)(const QString &path);
    static int extractZipArchive(const QString &archive, const QString &destination, bool &unsafe);
};
