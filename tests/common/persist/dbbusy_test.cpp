/*
 * Checks what executing a statement does while another connection holds SQLite's write lock. A raw
 * connection takes the lock, a connection from the pool tries to insert, and an installed virtual
 * clock records the pauses between the attempts, so that 30 seconds of retrying pass without real
 * waiting. The tests then look at the recorded sleeps, the printed text and the rows in the table.
 */
#include "clock.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "dbtestsupport.h"

#include <QElapsedTimer>

#include <functional>

namespace {

// A virtual clock that runs an action at one of its sleeps.
class ActingClock : public CVirtualClock
{
public:
    ActingClock(int atSleep, std::function<void()> action) : m_atSleep(atSleep), m_action(std::move(action)) {}
    void sleepMs(int ms) override
    {
        // The base class records the sleep first, so atSleep counts from 1: with 3 the action runs
        // within the third sleep, before the attempt that follows it. The number of sleeps only
        // grows, so the action runs at most once.
        CVirtualClock::sleepMs(ms);
        if (sleeps().size() == m_atSleep && m_action)
            m_action();
    }

private:
    int m_atSleep;
    std::function<void()> m_action;
};

qint64 totalSleep(const CVirtualClock &clock)
{
    qint64 total = 0;
    for (int ms : clock.sleeps())
        total += ms;
    return total;
}

} // namespace

class DbBusyTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        initializePool();
        // This connection must be separate from the pool's, because SQLite does not block a
        // connection with its own lock. The table is created here, before any test takes the lock.
        lockHolder = new RawDb(dbPath);
        lockHolder->exec("CREATE TABLE t (a)");
        connection = CDBConnectionPool::instance().getConnection();
    }
    void TearDown() override
    {
        connection.clear();
        delete lockHolder;
        DbTest::TearDown();
    }

    // Holds the write lock until commit.
    void lock() { lockHolder->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES ('other')"); }

    RawDb *lockHolder = nullptr;
    QSharedPointer<CDBConnection> connection;
};

TEST_F(DbBusyTest, ALockHeldPastTheBoundFailsTheStep)
{
    CVirtualClock clock;
    CClock::install(&clock);
    // BEGIN IMMEDIATE takes the write lock at once, so the insert below meets a busy database from
    // its first step on.
    lock();
    CDBStatement *statement = connection->prepareStatement("INSERT INTO t VALUES ('mine')");
    QElapsedTimer real;
    real.start();
    captureStdout();
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  5 :: database is locked\n");
    // Much less real time than the 30 s of pauses shows that the waiting goes through the
    // installed clock.
    EXPECT_LT(real.elapsed(), 10000);
    EXPECT_EQ(statement->resultCode(), 5);

    // Random pauses below 250 ms until 30 s have passed.
    ASSERT_FALSE(clock.sleeps().isEmpty());
    for (int ms : clock.sleeps()) {
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 250);
    }
    EXPECT_GE(totalSleep(clock), 30000);
    // A pause that starts just before the limit may run past it, but by less than its own maximum:
    // at 29999 ms a last pause of 249 ms ends at 30248 ms.
    EXPECT_LT(totalSleep(clock), 30000 + 250);
    connection->releaseStatement(statement);
}

TEST_F(DbBusyTest, TheBoundIsASetting)
{
    CVirtualClock clock;
    CClock::install(&clock);
    CDBStatement::setBusyRetryLimitMs(1000);
    lock();
    CDBStatement *statement = connection->prepareStatement("INSERT INTO t VALUES ('mine')");
    captureStdout();
    EXPECT_FALSE(statement->execute());
    capturedStdout();
    EXPECT_GE(totalSleep(clock), 1000);
    EXPECT_LT(totalSleep(clock), 1250);
    connection->releaseStatement(statement);

    // No bound at all: one step, no pause.
    CDBStatement::setBusyRetryLimitMs(0);
    // The clock still holds the sleeps of the first part, so the count is compared with its
    // earlier value and not with zero.
    const int sleepsBefore = clock.sleeps().size();
    statement = connection->prepareStatement("INSERT INTO t VALUES ('mine')");
    captureStdout();
    EXPECT_FALSE(statement->execute());
    capturedStdout();
    EXPECT_EQ(clock.sleeps().size(), sleepsBefore);
    connection->releaseStatement(statement);
}

TEST_F(DbBusyTest, ALockGivenUpDuringTheRetryLetsTheStepThrough)
{
    // The commit comes within the third pause, so the next attempt succeeds: exactly three sleeps,
    // and no error printed for the busy attempts before it.
    ActingClock clock(3, [this] { lockHolder->exec("COMMIT"); });
    CClock::install(&clock);
    lock();
    CDBStatement *statement = connection->prepareStatement("INSERT INTO t VALUES ('mine')");
    captureStdout();
    EXPECT_TRUE(statement->execute());
    EXPECT_EQ(capturedStdout(), "");
    EXPECT_EQ(clock.sleeps().size(), 3);
    connection->releaseStatement(statement);
    // The row of the lock holder was inserted before its commit and the retried one after it,
    // which fixes their order by rowid.
    EXPECT_EQ(lockHolder->column("SELECT a FROM t ORDER BY rowid"), (QStringList{"other", "mine"}));
}

TEST_F(DbBusyTest, TableCreationUnderALockFailsInsteadOfWaiting)
{
    CVirtualClock clock;
    CClock::install(&clock);
    CDBStatement::setBusyRetryLimitMs(500);
    connection.clear();
    lock();
    captureStdout();
    CHIntent::createTablesForRegisteredClasses();
    const std::string out = capturedStdout();
    // Both classes are reported, so a failure for one table does not keep the next from being
    // tried.
    EXPECT_NE(out.find("Error creating table for class CDbWidget\n"), std::string::npos);
    EXPECT_NE(out.find("Error creating table for class CDbPart\n"), std::string::npos);
    lockHolder->exec("COMMIT");
    // The failed creation is not made up for when the lock ends; it takes another call.
    EXPECT_FALSE(lockHolder->tables().contains("CDbWidget"));

    // Once the lock is gone the next start creates them.
    captureStdout();
    CHIntent::createTablesForRegisteredClasses();
    EXPECT_EQ(capturedStdout().find("Error"), std::string::npos);
    EXPECT_TRUE(lockHolder->tables().contains("CDbWidget"));
}
