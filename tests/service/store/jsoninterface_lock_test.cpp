// The store lock: writers in two processes or two threads never lose each other's changes,
// a lock held too long by another process makes a write fail instead of hanging, and what a
// writer killed in the middle of a write leaves behind is removed by the next process.
#include "jsoninterfacetest.h"

#include "clock.h"
#include "cveksettingsdata.h"
#include "jsonstorelock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kRounds = 150;

// Counts one member of the settings document up by one per round: read it, write it plus
// one. Only this writer changes that member, so every lost update of another writer's
// read-modify-write shows in the final count. 0 when every write succeeded.
int countUp(CJsonInterface &store, const QString &member)
{
    for (int round = 0; round < kRounds; ++round) {
        const int value = store.getInteger(kSettings, member);
        if (store.setInteger(kSettings, member, value + 1, QString(), false) != 0)
            return 1;
    }
    return 0;
}

// Waits for a child for at most timeoutMs of real time; kills it when it overstays.
int waitForChild(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

class JsonInterfaceLockTest : public JsonInterfaceTest
{
protected:
    void SetUp() override
    {
        JsonInterfaceTest::SetUp();
        ASSERT_EQ(store->setInteger(kSettings, QStringLiteral("StageRetryCount"), 0, QString(), false), 0);
        ASSERT_EQ(store->setInteger(kSettings, QStringLiteral("WaitTimeInSeconds"), 0, QString(), false), 0);
    }
};

TEST_F(JsonInterfaceLockTest, TwoProcessesWritingOneDocumentLoseNoChange)
{
    const QString members[] = {QStringLiteral("StageRetryCount"), QStringLiteral("WaitTimeInSeconds")};
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            // A process of its own, as a command beside the service is.
            CJsonInterface own(false, clock);
            ::_exit(countUp(own, members[i]));
        }
    }
    for (pid_t child : children)
        EXPECT_EQ(waitForChild(child, 90000), 0);

    EXPECT_EQ(store->getInteger(kSettings, members[0]), kRounds);
    EXPECT_EQ(store->getInteger(kSettings, members[1]), kRounds);
    // Everything else in the document came through unharmed.
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("UriBaseline")), QStringLiteral("None"));
    EXPECT_FALSE(root->exists(vital(QStringLiteral("CVEKSettingsData.json.bad"))));
}

TEST_F(JsonInterfaceLockTest, TwoThreadsWritingOneDocumentLoseNoChange)
{
    CJsonInterface other(false, clock);
    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = countUp(*store, QStringLiteral("StageRetryCount")); });
    std::thread second([&] { results[1] = countUp(other, QStringLiteral("WaitTimeInSeconds")); });
    first.join();
    second.join();

    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(store->getInteger(kSettings, QStringLiteral("StageRetryCount")), kRounds);
    EXPECT_EQ(store->getInteger(kSettings, QStringLiteral("WaitTimeInSeconds")), kRounds);
}

TEST_F(JsonInterfaceLockTest, ALockHeldTooLongByAnotherProcessFailsTheWrite)
{
    const QString lockFile = CJsonStoreLock::lockFilePath();
    EXPECT_EQ(lockFile, root->path(vital(QStringLiteral("documents.lock"))));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(lockFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    const QByteArray before = documentBytes(kSettings);
    CVirtualClock virtualClock;
    CClock::install(&virtualClock);
    const int result = store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false);
    const qint64 waited = virtualClock.monotonicMs();
    CClock::install(nullptr);

    EXPECT_EQ(result, 1);
    EXPECT_GE(waited, CJsonStoreLock::DefaultTimeoutMs);
    EXPECT_LT(waited, CJsonStoreLock::DefaultTimeoutMs + 100);
    EXPECT_EQ(documentBytes(kSettings), before);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to lock")));

    (void)!::write(release[1], "x", 1);
    EXPECT_EQ(waitForChild(holder, 10000), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);

    // Released: the same write goes through.
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 0);
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("RequestStatus")), QStringLiteral("Staging"));
}

TEST_F(JsonInterfaceLockTest, TheLockIsReentrantAndHeldByItsThreadOnly)
{
    EXPECT_FALSE(CJsonStoreLock::isHeldByThisThread());
    {
        CJsonStoreLock outer;
        ASSERT_TRUE(outer.isHeld());
        // A whole operation under one hold: the store's own writes take the lock again.
        EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staged"), QString(), false), 0);
        EXPECT_TRUE(CJsonStoreLock::isHeldByThisThread());
        bool seenElsewhere = true;
        std::thread([&] { seenElsewhere = CJsonStoreLock::isHeldByThisThread(); }).join();
        EXPECT_FALSE(seenElsewhere);

        // Another process cannot take it meanwhile.
        const pid_t probe = ::fork();
        ASSERT_GE(probe, 0);
        if (probe == 0) {
            const int fd = ::open(QFile::encodeName(CJsonStoreLock::lockFilePath()).constData(), O_RDWR);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        EXPECT_EQ(waitForChild(probe, 10000), 0);
    }
    EXPECT_FALSE(CJsonStoreLock::isHeldByThisThread());
}

namespace {

// Sets the modification time of a file (not following a link) seconds back.
void makeOlder(const QString &path, int seconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

const QRegularExpression kTemporaryName(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*\\.json(\\.bad(\\.[0-9])?)?\\.[A-Za-z0-9]{6}$"));

} // namespace

TEST_F(JsonInterfaceLockTest, AWriterKilledInALoopLeavesTheDocumentWholeAndTheNextProcessRemovesItsDebris)
{
    QStringList members;
    for (const QString &name : CVEKSettingsData().memberNames()) {
        if (!CHIntent::isSystemMember(name))
            members.append(name);
    }
    members.sort();
    const QString vitalDir = root->path(QStringLiteral("/opt/vek/vital"));
    std::srand(29);
    for (int round = 0; round < 40; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::alarm(20); // never outlives a parent that failed to kill it
            CJsonInterface own(false, clock);
            for (int i = 0;; ++i) {
                if (own.setInteger(kSettings, QStringLiteral("StageRetryCount"), i, QString(), false) != 0)
                    ::_exit(3);
            }
        }
        ::usleep(useconds_t(2000 + std::rand() % 20000));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped by itself";

        bool ok = false;
        CHIntent::JSONDocumentDamage damage;
        const HSharedPtr loaded = CHIntent::loadFromJSONFile(kSettings, &ok, &damage);
        ASSERT_TRUE(loaded) << "round " << round;
        EXPECT_FALSE(damage.any()) << "round " << round;
        QStringList names = loaded->memberNames();
        names.sort();
        EXPECT_EQ(names, members) << "round " << round;
    }

    // What a killed writer may leave (a whole copy under a temporary name, between the link
    // into the directory and the rename), as it would look a while later; besides it a
    // temporary file of a write going on now, a file of another name and a link named like
    // debris.
    for (const QString &name : QDir(vitalDir).entryList(QDir::Files | QDir::Hidden)) {
        if (kTemporaryName.match(name).hasMatch())
            makeOlder(QDir(vitalDir).filePath(name), 120);
    }
    root->writeFile(vital(QStringLiteral("CVEKSettingsData.json.qWeRty")), documentBytes(kSettings));
    makeOlder(root->path(vital(QStringLiteral("CVEKSettingsData.json.qWeRty"))), 120);
    root->writeFile(vital(QStringLiteral("CVEKData.json.bad.AbCdEf")), "{}");
    makeOlder(root->path(vital(QStringLiteral("CVEKData.json.bad.AbCdEf"))), 120);
    root->writeFile(vital(QStringLiteral("CPLData.json.yOuNg1")), "{}");
    root->writeFile(vital(QStringLiteral("CPLData.json.keep")), "{}");
    makeOlder(root->path(vital(QStringLiteral("CPLData.json.keep"))), 120);
    root->writeFile(QStringLiteral("/outside.txt"), "outside");
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/outside.txt"))).constData(),
                        QFile::encodeName(root->path(vital(QStringLiteral("CPLData.json.LiNkEd")))).constData()),
              0);
    makeOlder(root->path(vital(QStringLiteral("CPLData.json.LiNkEd"))), 120);

    // The next process to take the store lock.
    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
        CJsonInterface own(false, clock);
        ::_exit(own.setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), QString(), false));
    }
    EXPECT_EQ(waitForChild(next, 30000), 0);

    QStringList left;
    for (const QString &name : QDir(vitalDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (kTemporaryName.match(name).hasMatch())
            left.append(name);
    }
    EXPECT_EQ(left, (QStringList{QStringLiteral("CPLData.json.LiNkEd"), QStringLiteral("CPLData.json.yOuNg1")}));
    EXPECT_TRUE(root->exists(vital(QStringLiteral("CPLData.json.keep"))));
    EXPECT_EQ(root->readFile(QStringLiteral("/outside.txt")), QByteArray("outside"));
    EXPECT_TRUE(log->contains(QStringLiteral("left behind by an interrupted write")));
}
