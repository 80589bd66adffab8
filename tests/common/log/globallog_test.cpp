/*
 * Tests how CGlobal chooses, opens and closes the process-wide log file. Names carry a number, and
 * the rotation rule decides from the sizes on disk whether the newest file is continued or a new
 * number begins. The later tests create the global logger, write through VEK_LOG and look at the
 * file, syslog and the fake audit sinks. The state they share is global (g_logger, g_logChannel
 * and the two directories), so the fixture resets it after each test.
 */
#include "clock.h"
#include "fakeauditsink.h"
#include "global.h"
#include "logger.h"
#include "testroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

class GlobalLogTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        CClock::install(&clock);
        // Creating the global logger keeps one that exists, so without the null pointer these
        // tests would go on with the capture logger.
        g_logger = nullptr;  // the capture logger stays with the fixture
        dir = root->path("/opt/vek/tmp");
    }
    void TearDown() override
    {
        // The logger goes first, while the clock and the test root are still in place.
        CGlobal::destroyGlobalLogger();
        g_logDirectory = QDir(QString());
        g_tempDirectory = QDir(QString());
        g_logChannel.clear();
        // The installed pointer refers to a member of this fixture and must be withdrawn before
        // that member is gone.
        CClock::install(nullptr);
        VekTest::TearDown();
    }

    // Creates `name` in the log directory with `size` bytes (sparse).
    void makeFile(const QString &name, qint64 size)
    {
        QFile f(dir + "/" + name);
        // A failing ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    QStringList files() const
    {
        // Sorted as text, which is why the table lists vek_10.log before vek_9.log.
        QStringList names = QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name);
        return names;
    }

    CVirtualClock clock;
    QString dir;
};

}  // namespace

// The file with the highest number is continued while it is below the limit, and nothing is
// deleted then. Once it is full the next number is chosen, and files of the same base with a lower
// number than the full one go: with 1, 2 and a full 3 the answer is 4, and 3 remains.
TEST_F(GlobalLogTest, RotationRule)
{
    struct Case
    {
        const char *what;
        QList<QPair<QString, qint64>> existing;
        QString base;
        QString chosen;
        // What is on disk after the call. A newly chosen name is missing here, because choosing it
        // creates no file.
        QStringList remaining;
    };
    // The first size that counts as full: 9999999 bytes are still continued.
    const qint64 full = 10000000;
    // In the service row, vekservice_7.log is full, so 8 is chosen and vekservice_1.log goes,
    // while the files of "vek" stay. 99999999999 does not fit an int and counts as 0, so it loses
    // to 3.
    const QList<Case> cases = {
        {"empty directory", {}, "vek", "vek_1.log", {}},
        {"empty directory, service", {}, "vekservice", "vekservice_1.log", {}},
        {"newest not full", {{"vek_1.log", 5000000}, {"vek_2.log", 3000000}}, "vek", "vek_2.log",
         {"vek_1.log", "vek_2.log"}},
        {"newest full", {{"vek_1.log", 10}, {"vek_2.log", 10}, {"vek_3.log", full}}, "vek", "vek_4.log",
         {"vek_3.log"}},
        {"exactly at the limit", {{"vek_1.log", 9999999}}, "vek", "vek_1.log", {"vek_1.log"}},
        {"numbers compare as numbers", {{"vek_9.log", full}, {"vek_10.log", 1}}, "vek", "vek_10.log",
         {"vek_10.log", "vek_9.log"}},
        {"unnumbered names stay", {{"vek_old.log", 1}, {"vek_5.log", full}}, "vek", "vek_6.log",
         {"vek_5.log", "vek_old.log"}},
        {"only unnumbered names", {{"vek_old.log", full}}, "vek", "vek_1.log", {"vek_old.log"}},
        {"roles rotate apart", {{"vekservice_7.log", full}, {"vek_2.log", 1}}, "vek", "vek_2.log",
         {"vek_2.log", "vekservice_7.log"}},
        {"roles rotate apart, service",
         {{"vekservice_1.log", 1}, {"vekservice_7.log", full}, {"vek_2.log", full}, {"vek_1.log", 1}}, "vekservice",
         "vekservice_8.log", {"vek_1.log", "vek_2.log", "vekservice_7.log"}},
        {"digits that do not fit read as 0", {{"vek_99999999999.log", 1}, {"vek_3.log", 1}}, "vek", "vek_3.log",
         {"vek_3.log", "vek_99999999999.log"}},
    };
    for (const Case &c : cases) {
        // Leftovers of the previous case would take part in the choice.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const auto &f : c.existing)
            makeFile(f.first, f.second);
        EXPECT_EQ(CGlobal::logFilePath(dir, c.base), dir + "/" + c.chosen) << c.what;
        EXPECT_EQ(files(), c.remaining) << c.what;
    }
}

TEST_F(GlobalLogTest, MissingDirectoryGivesTheFirstName)
{
    EXPECT_EQ(CGlobal::logFilePath(root->path("/nowhere"), "vek"), root->path("/nowhere/vek_1.log"));
}

TEST_F(GlobalLogTest, LinksAreNeitherContinuedNorDeleted)
{
    makeFile("target.bin", 10);
    ASSERT_EQ(::symlink("target.bin", QFile::encodeName(dir + "/vek_9.log").constData()), 0);
    makeFile("vek_3.log", 10000000);
    makeFile("vek_2.log", 1);
    // Were the link counted, 9 would be the highest number and its 10-byte target would be
    // continued. Instead the full 3 leads to 4, and 2 is deleted as an older file.
    EXPECT_EQ(CGlobal::logFilePath(dir, "vek"), dir + "/vek_4.log");
    EXPECT_TRUE(QFileInfo(dir + "/vek_9.log").isSymLink());
    EXPECT_FALSE(QFile::exists(dir + "/vek_2.log"));
    EXPECT_TRUE(QFile::exists(dir + "/target.bin"));
}

TEST_F(GlobalLogTest, InitLoggingOpensTheGlobalChannel)
{
    CGlobal::initLogging("vek");
    ASSERT_NE(g_logger, nullptr);
    EXPECT_EQ(g_logger->name(), "Global");
    EXPECT_EQ(g_logger->lineFormat(), 3);
    EXPECT_EQ(g_logChannel, dir + "/vek_1.log");
    EXPECT_EQ(g_logDirectory.absolutePath(), dir);
    EXPECT_EQ(g_tempDirectory.absolutePath(), dir);
    VEK_LOG(LogLevel::Info, QStringLiteral("hello"));
    const QByteArray text = root->readFile("/opt/vek/tmp/vek_1.log");
    EXPECT_TRUE(text.contains("*          VEK Log"));
    // The stamp comes from the virtual clock. The check stops at the colon, so that moving the
    // VEK_LOG line does not break it.
    EXPECT_TRUE(text.contains("[INFO] :: Mar-02-2024 03:07:09:045 pm :: [globallog_test.cpp:"));
    EXPECT_TRUE(text.endsWith("] :: hello\n\n"));

    // A second creation keeps the logger and its channel.
    CLogger *first = g_logger;
    CGlobal::initGlobalLogger("vekservice");
    EXPECT_EQ(g_logger, first);
    EXPECT_FALSE(root->exists("/opt/vek/tmp/vekservice_1.log"));
}

TEST_F(GlobalLogTest, ReCreationRotatesAndAppendsABanner)
{
    CGlobal::initLogging("vekservice");
    CGlobal::destroyGlobalLogger();
    EXPECT_EQ(g_logger, nullptr);
    CGlobal::initGlobalLogger("vekservice");
    // The file was not full, so it was opened again and appended to: one banner per creation.
    EXPECT_EQ(root->readFile("/opt/vek/tmp/vekservice_1.log").count("VEK Log"), 2);
    CGlobal::destroyGlobalLogger();

    // Growing the file to the limit makes the next creation move to number 2, and the full file is
    // kept.
    QFile(dir + "/vekservice_1.log").resize(10000000);
    CGlobal::initGlobalLogger("vekservice");
    EXPECT_EQ(g_logChannel, dir + "/vekservice_2.log");
    EXPECT_TRUE(root->exists("/opt/vek/tmp/vekservice_1.log"));
}

TEST_F(GlobalLogTest, MissingLogDirectoryDropsEveryEntry)
{
    QDir(dir).removeRecursively();
    CGlobal::initLogging("vek");
    ASSERT_NE(g_logger, nullptr);
    // Lines sent while the logger was set up do not count here, just those of the entry below.
    syslog->lines.clear();
    VEK_LOG(LogLevel::Error, QStringLiteral("nowhere to go"));
    EXPECT_TRUE(syslog->lines.isEmpty());
    EXPECT_FALSE(g_logger->hasAuditText());
    EXPECT_FALSE(QDir(dir).exists());
}

TEST_F(GlobalLogTest, DestroyHandsPendingAuditTextOverFirst)
{
    FakeAuditSinks sinks;
    CGlobal::initLogging("vekservice");
    VEK_LOG(LogLevel::Warn, QStringLiteral("worth keeping"));
    CGlobal::destroyGlobalLogger();
    ASSERT_EQ(sinks.texts.size(), 1);
    // A warning logged through VEK_LOG is handed over as kind 7.
    EXPECT_EQ(sinks.texts.at(0).first, 7);
    EXPECT_TRUE(sinks.texts.at(0).second.contains("worth keeping"));
    EXPECT_EQ(sinks.destroyed, 1);
    // The sink saw a null g_logger while it was destroyed, so an entry logged from there is
    // dropped and does not reach a logger that is going away.
    EXPECT_EQ(sinks.globalLoggerAtDestruction, QList<CLogger *>{nullptr});

    // Nothing pending: no audit log is created just to be destroyed.
    CGlobal::initGlobalLogger("vekservice");
    VEK_LOG(LogLevel::Info, QStringLiteral("plain"));
    CGlobal::destroyGlobalLogger();
    // Still the one from the first half: an info entry leaves no audit text behind.
    EXPECT_EQ(sinks.created, 1);
}

TEST_F(GlobalLogTest, CleanupAtExitClosesSyslogAndTheLogger)
{
    FakeAuditSinks sinks;
    CGlobal::initLogging("vek");
    VEK_LOG(LogLevel::Error, QStringLiteral("last words"));
    CGlobal::cleanupAtExit();
    EXPECT_EQ(g_logger, nullptr);
    EXPECT_EQ(syslog->closes, 1);
    ASSERT_EQ(sinks.texts.size(), 1);
    CGlobal::cleanupAtExit();  // nothing left: harmless
    // Syslog is closed by each call, whether or not a logger is left.
    EXPECT_EQ(syslog->closes, 2);
}

TEST_F(GlobalLogTest, FixedAnswers)
{
    QString tmp;
    EXPECT_TRUE(CGlobal::getSystemTempDirectory(tmp));
    EXPECT_EQ(tmp, "/tmp");
    EXPECT_EQ(CGlobal::getEventGuid(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // The argument has no effect on the result: the directory is still the log directory.
    EXPECT_TRUE(CGlobal::initTempDirectory("ignored"));
    EXPECT_EQ(g_tempDirectory.absolutePath(), dir);
}
