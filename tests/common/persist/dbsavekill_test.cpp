// A saving process killed with SIGKILL while its transaction is open: every tree in the
// database is afterwards either whole or absent.
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbsavesupport.h"

#include <sqlite3.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBoxes = 60;

struct KillPoint
{
    int writeFd = -1;
    int round = 0;
    int boxInserts = 0;
};

// In the child: once the second tree is half inserted, tell the parent and wait to be killed.
int stopHalfway(unsigned type, void *context, void *, void *text)
{
    auto *point = static_cast<KillPoint *>(context);
    if (type != SQLITE_TRACE_STMT || !text || point->round != 1)
        return 0;
    if (QString::fromUtf8(static_cast<const char *>(text)).startsWith(QLatin1String("INSERT INTO \"CDbBox\""))
        && ++point->boxInserts == kBoxes / 2) {
        const char ready = 'k';
        if (::write(point->writeFd, &ready, 1) != 1)
            ::_exit(4);
        ::pause();
    }
    return 0;
}

[[noreturn]] void saveUntilKilled(const QString &dbPath, int writeFd)
{
    ::alarm(20); // never outlives a parent that failed to kill it
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    pool.initialize(dbPath);
    KillPoint point;
    point.writeFd = writeFd;
    {
        const QSharedPointer<CDBConnection> connection = pool.getConnection();
        sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, &stopHalfway, &point);
        pool.releaseConnection(connection);
    }
    for (;; ++point.round) {
        CDbShelf shelf;
        shelf.setString("title", QStringLiteral("round %1").arg(point.round));
        HIntentList boxes;
        for (int i = 0; i < kBoxes; ++i)
            boxes.append(HSharedPtr(new CDbBox));
        shelf.setHIntentList("boxes", boxes, true);
        // Attached to a holder: the save still runs in one transaction of its own.
        if (shelf.save(point.round + 1, QStringLiteral("CDbWidget")) == 0)
            ::_exit(3);
    }
}

} // namespace

TEST_F(DbSaveTest, AProcessKilledInTheMiddleOfASaveLeavesEachTreeWholeOrAbsent)
{
    // No pooled connection crosses the fork.
    CDBConnectionPool::instance().reset();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        saveUntilKilled(dbPath, fds[1]);
    }
    ::close(fds[1]);

    pollfd ready{fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 15000);
    char signal = 0;
    const bool halfway = polled == 1 && ::read(fds[0], &signal, 1) == 1 && signal == 'k';
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ASSERT_TRUE(halfway) << "the child never reached the middle of its second save (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(rows("PRAGMA integrity_check"), QStringList{"ok"});
    // The first tree whole, nothing of the second.
    EXPECT_EQ(rows("SELECT title_h_STRING FROM CDbShelf"), QStringList{"round 0"});
    EXPECT_EQ(rowCount("CDbBox"), kBoxes + 1);
    EXPECT_EQ(rowCount("CDbPart"), kBoxes + 1);
    EXPECT_EQ(rowCount("CDbShelf_polymorphic"), kBoxes + 1);
    EXPECT_EQ(rowCount("CDbBox_polymorphic"), kBoxes + 1);
    EXPECT_EQ(rows("SELECT count(*) FROM CDbBox WHERE attachable_id_h_LONGLONG NOT IN (SELECT h_id_h_LONGLONG FROM CDbShelf)"),
              QStringList{"0"});

    // The database is usable afterwards.
    initializePool();
    CDbShelf shelf;
    EXPECT_GT(shelf.save(-1, QString()), 0);
    EXPECT_EQ(rowCount("CDbShelf"), 2);
}
