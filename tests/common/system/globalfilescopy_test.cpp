/*
 * Checks CGlobal::copyFile, and once CGlobal::copyDirectory, on real files: contents, permission
 * bits, links, refused targets, unusable sources and a write that fails half way. A test builds
 * its sources under the test root, calls the copy with full paths, then reads back bytes, modes
 * and directory listings. The listing counts as much as the return value, because a refused or
 * failed copy has to leave nothing new in the target directory. The umask and the file size limit
 * belong to the whole process, so the tests that change them put the old values back when done.
 */
#include "global.h"
#include "testroot.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type but keeps the set-id and sticky bits; -1 on failure can equal no real mode.
int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every entry of a directory, hidden ones included.
QStringList entriesOf(const QString &path)
{
    // QDir::System is needed for pipes and dangling links to be listed; without it a stray one
    // would go unnoticed. Sorting by name lets callers compare with a fixed list.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// Bytes that differ from one offset to the next, so that a block copied twice or out of
// place shows.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    // A fixed start gives the same bytes on each call. It must not be zero: shifts and XORs of
    // zero stay zero, and every byte would be equal.
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// Files may not grow beyond `bytes` while it lives (writes past it fail with EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process, so it has to be ignored before the limit
        // drops; only then does an oversized write return an error to the copy.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_signal);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without privileges.
        struct rlimit limit = m_limit;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is restored before the signal action, so there is no moment with the low limit and
    // the default, fatal action together.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::sigaction(SIGXFSZ, &m_signal, nullptr);
    }
    // False when the system refused the limit; a test relying on it must stop then, as the write
    // would simply succeed.
    bool isSet() const { return m_set; }

private:
    struct rlimit m_limit = {};
    struct sigaction m_signal = {};
    bool m_set = false;
};

}  // namespace

using CopyFileTest = VekTest;

TEST_F(CopyFileTest, ContentsArriveWholeFromEmptyToSeveralMebibytesAndThroughALink)
{
    struct Case
    {
        const char *name;
        QByteArray content;
    };
    // The large size is 5242880 + 12345 = 5255225 bytes, no multiple of 4096, so a copy working in
    // blocks also has to handle a short last one.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"small", QByteArray("one line\n")},
        {"large", pattern(5 * 1024 * 1024 + 12345)},
    };
    root->mkdir("/dst");
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        root->writeFile("/src/" + name, c.content);
        ASSERT_TRUE(CGlobal::copyFile(root->path("/src/" + name), root->path("/dst/" + name))) << c.name;
        EXPECT_EQ(root->readFile("/dst/" + name), c.content) << c.name;
    }
    // A link is read through: the copy is a regular file with what the link leads to.
    ASSERT_EQ(::symlink("large", QFile::encodeName(root->path("/src/link")).constData()), 0);
    ASSERT_TRUE(CGlobal::copyFile(root->path("/src/link"), root->path("/dst/link")));
    EXPECT_FALSE(QFileInfo(root->path("/dst/link")).isSymLink());
    // Index 2 is the "large" row, the file the link points to; reordering the table breaks this
    // check.
    EXPECT_EQ(root->readFile("/dst/link"), cases[2].content);
    EXPECT_EQ(entriesOf(root->path("/dst")), QStringList({"empty", "large", "link", "small"}));
}

TEST_F(CopyFileTest, ALinkOnAMediumIsNotFollowedToAFileOfAnotherFileSystem)
{
    // The test root stands for the medium; a memory file system for the host's files.
    char host[] = "/dev/shm/vekt.XXXXXX";
    // mkdtemp writes the generated name into the array itself, which is why host is a writable
    // array and not a pointer to a literal.
    if (!::mkdtemp(host))
        GTEST_SKIP() << "no /dev/shm here";
    const QString hostDir = QString::fromLatin1(host);
    struct stat mediumSt;
    struct stat hostSt;
    ASSERT_EQ(::stat(QFile::encodeName(root->path()).constData(), &mediumSt), 0);
    ASSERT_EQ(::stat(host, &hostSt), 0);
    // With equal device numbers the link would not leave the file system and there would be
    // nothing to refuse. The directory is removed first because GTEST_SKIP returns from the test.
    if (mediumSt.st_dev == hostSt.st_dev) {
        QDir(hostDir).removeRecursively();
        GTEST_SKIP() << "/dev/shm is on the test root's file system";
    }
    QFile secret(hostDir + "/shadow");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("host secret");
    secret.close();
    root->writeFile("/medium/packages/real.zip", "package");
    ASSERT_EQ(::symlink(QFile::encodeName(secret.fileName()).constData(),
                        QFile::encodeName(root->path("/medium/packages/pkg.zip")).constData()),
              0);
    ASSERT_EQ(::symlink("real.zip", QFile::encodeName(root->path("/medium/packages/inner.zip")).constData()), 0);
    root->mkdir("/staging");

    // Cleared so that the EXDEV checked below can only have been set during this call.
    errno = 0;
    EXPECT_FALSE(CGlobal::copyFile(root->path("/medium/packages/pkg.zip"), root->path("/staging/pkg.zip")));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(log->contains("Not copying " + root->path("/medium/packages/pkg.zip")
                              + ": it is a link to a file on another file system"))
        << log->text().toStdString();
    // The copy of the whole directory stops at it too.
    EXPECT_FALSE(CGlobal::copyDirectory(root->path("/medium/packages"), root->path("/staging"), {"pkg.zip"}, false,
                                        false, false, {}, 0));
    EXPECT_TRUE(entriesOf(root->path("/staging")).isEmpty());
    // A link that stays on the medium is followed.
    EXPECT_TRUE(CGlobal::copyFile(root->path("/medium/packages/inner.zip"), root->path("/staging/inner.zip")));
    EXPECT_EQ(root->readFile("/staging/inner.zip"), "package");
    QDir(hostDir).removeRecursively();
}

TEST_F(CopyFileTest, TheCopyHasTheSourcePermissionBitsWhateverTheUmask)
{
    const int modes[] = {0755, 0640, 0600, 0444, 0700};
    root->mkdir("/dst");
    // Under this umask a plainly created 0755 file would end up as 0700 and a 0640 one as 0600, so
    // a copy that relies on creation modes fails here.
    const mode_t saved = ::umask(077);
    for (const int mode : modes) {
        const QString name = QString::number(mode, 8);
        root->writeFile("/src/" + name, "x", mode);
        // Makes sure the source really got its mode despite the umask; otherwise the comparison of
        // the copy would prove nothing.
        ASSERT_EQ(modeOf(root->path("/src/" + name)), mode);
        ASSERT_TRUE(CGlobal::copyFile(root->path("/src/" + name), root->path("/dst/" + name))) << mode;
        EXPECT_EQ(modeOf(root->path("/dst/" + name)), mode) << name.toStdString();
    }
    ::umask(saved);
}

TEST_F(CopyFileTest, AnExistingTargetIsRefusedAndLeftAsItWas)
{
    root->writeFile("/src.txt", "new");
    root->writeFile("/dst/file.txt", "old", 0600);
    root->mkdir("/dst/dir");
    // A check that follows links would see nothing at this name and let the copy go ahead,
    // creating /dst/nowhere through the link.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(root->path("/dst/dangling")).constData()), 0);
    const QStringList before = entriesOf(root->path("/dst"));
    for (const char *name : {"file.txt", "dir", "dangling"}) {
        EXPECT_FALSE(CGlobal::copyFile(root->path("/src.txt"), root->path("/dst/") + QLatin1String(name))) << name;
    }
    EXPECT_EQ(root->readFile("/dst/file.txt"), "old");
    EXPECT_EQ(modeOf(root->path("/dst/file.txt")), 0600);
    EXPECT_TRUE(entriesOf(root->path("/dst/dir")).isEmpty());
    EXPECT_TRUE(QFileInfo(root->path("/dst/dangling")).isSymLink());
    EXPECT_FALSE(root->exists("/dst/nowhere"));
    EXPECT_EQ(entriesOf(root->path("/dst")), before);
}

TEST_F(CopyFileTest, NoTargetWithoutARegularSourceOrATargetDirectory)
{
    root->mkdir("/dst");
    root->mkdir("/src/dir");
    // Opening a pipe for reading blocks until a writer comes, and none does here, so a copy that
    // opens it the plain way would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root->path("/src/pipe")).constData(), 0644), 0);
    root->writeFile("/src/file", "x");
    struct Case
    {
        QString source;
        QString target;
    };
    const Case cases[] = {
        {root->path("/src/missing"), root->path("/dst/missing")},
        {root->path("/src/dir"), root->path("/dst/dir")},
        // A pipe is refused at once, never waited on.
        {root->path("/src/pipe"), root->path("/dst/pipe")},
        {root->path("/src/file"), root->path("/nodir/file")},
        {QString(), root->path("/dst/empty")},
        {root->path("/src/file"), QString()},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(CGlobal::copyFile(c.source, c.target)) << c.source.toStdString();
    EXPECT_TRUE(entriesOf(root->path("/dst")).isEmpty());
    // The missing parent directory is not created on the way to the refusal.
    EXPECT_FALSE(root->exists("/nodir"));
}

TEST_F(CopyFileTest, AWriteFailingInMidCopyLeavesNoPartOfTheCopy)
{
    const QByteArray content = pattern(3 * 1024 * 1024);
    root->writeFile("/src/big", content);
    root->writeFile("/dst/other", "kept");
    // Starts as true so that the later check cannot pass without the call, and lives outside the
    // block so that it is checked once the limit is lifted.
    bool copied = true;
    {
        // One MiB against a three MiB source lets the copy begin and then fail after about a
        // third.
        const FileSizeLimit limit(1024 * 1024);
        ASSERT_TRUE(limit.isSet());
        copied = CGlobal::copyFile(root->path("/src/big"), root->path("/dst/big"));
    }
    EXPECT_FALSE(copied);
    // Only the older file is left: neither a shortened "big" nor a temporary file under another
    // name.
    EXPECT_EQ(entriesOf(root->path("/dst")), QStringList({"other"}));
    EXPECT_EQ(entriesOf(root->path("/src")), QStringList({"big"}));
    // Nothing of the failed attempt stands in the way of the next one.
    ASSERT_TRUE(CGlobal::copyFile(root->path("/src/big"), root->path("/dst/big")));
    EXPECT_EQ(root->readFile("/dst/big"), content);
}
