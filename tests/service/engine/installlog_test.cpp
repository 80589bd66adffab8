/*
 * Exercises how CInstall handles two kinds of log: the shared Component.log, where a header marks
 * the start of each run, and separate log files named after component archives. The fixture keeps
 * file access inside a test root and points the global g_logDirectory there. Tests prepare or
 * block paths on disk, call CInstall, then compare file bytes, return codes (0 on success, 1 on
 * failure) and logged entries.
 */
#include "constants.h"
#include "global.h"
#include "install.h"
#include "logentries.h"
#include "logger.h"
#include "testroot.h"

#include <QDir>
#include <QFile>

namespace {

class InstallLogTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        g_logDirectory = QDir(root->path("/opt/vek/tmp"));
    }
    void TearDown() override
    {
        // The global outlives the fixture, so the path into this test's root is dropped before the
        // base class tears down.
        g_logDirectory = QDir(QString());
        VekTest::TearDown();
    }
    void appendToComponentLog(const QByteArray &text) const
    {
        root->mkdir("/var/zbq");
        QFile file(root->path("/var/zbq/Component.log"));
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(text);
    }
    QByteArray componentLog() const { return root->readFile("/var/zbq/Component.log"); }
};

TEST_F(InstallLogTest, FramesAndReadsTheLastInstallation)
{
    const QByteArray header = INSTALL_LOG_HEADER.toUtf8();
    // No component log at all.
    EXPECT_EQ(CInstall::readComponentLog(), INSTALL_LOG_MISSING);

    // The directory is created; each call appends one frame header.
    EXPECT_EQ(CInstall::configureComponentLog(), 0);
    EXPECT_EQ(componentLog(), header);
    EXPECT_EQ(CInstall::readComponentLog(), INSTALL_LOG_HEADER) << "a program that wrote nothing";
    appendToComponentLog("first run\n");
    EXPECT_EQ(CInstall::configureComponentLog(), 0);
    appendToComponentLog("second run\r\n\xc3\xa9t\xc3\xa9\n");
    EXPECT_EQ(componentLog(), header + "first run\n" + header + "second run\r\n\xc3\xa9t\xc3\xa9\n");
    // Reading starts at the last header, so "first run" is left out, while the carriage return
    // survives and the bytes c3 a9 decode as one UTF-8 character.
    EXPECT_EQ(CInstall::readComponentLog(), INSTALL_LOG_HEADER + QString::fromUtf8("second run\r\n\xc3\xa9t\xc3\xa9\n"));
    EXPECT_EQ(CInstall::readComponentLog(-1, true),
              INSTALL_LOG_HEADER + QString::fromUtf8("second run\r\n\xc3\xa9t\xc3\xa9\n") + "Return Code:\t-1\n");
}

TEST_F(InstallLogTest, TextWithoutAHeaderAndControlCharacters)
{
    // The NUL is added separately because a plain literal would end there when converted to
    // QByteArray.
    appendToComponentLog(QByteArray("written by something else\n\x0c page\x1b[0m\ttab\x08\x0b\x7f\x01") +
                         QByteArray(1, '\0') + "end");
    // Headerless text is returned whole behind a header. Form feed, escape, 0x7f, 0x01 and NUL
    // vanish; newline, tab, 0x08 and 0x0b stay. "end" is a separate literal because its "e" would
    // otherwise extend the \x0b escape.
    EXPECT_EQ(CInstall::readComponentLog(),
              INSTALL_LOG_HEADER + QString("written by something else\n page[0m\ttab\x08\x0b") + "end");
}

TEST_F(InstallLogTest, ConfigureFailsWhenTheLogCannotBeOpened)
{
    // A regular file at this path blocks both steps, and both errors are expected, so the open is
    // still tried after the directory fails.
    root->writeFile("/var/zbq", "a file where the directory belongs");
    LogEntryReader entries(log);
    EXPECT_EQ(CInstall::configureComponentLog(), 1);
    const QList<LogEntry> logged = entries.next();
    EXPECT_TRUE(logged.contains(LogEntry{LogLevel::Error, "Unable to create directory path " + root->path("/var/zbq") + "."}));
    EXPECT_TRUE(logged.contains(
        LogEntry{LogLevel::Error, "Unable to open/create file " + root->path("/var/zbq/Component.log") + "."}));
}

TEST_F(InstallLogTest, PerComponentLogFiles)
{
    const QString dir = "/opt/vek/tmp/localhost/";
    EXPECT_EQ(CInstall::writeComponentLog("cp1.zip", "first"), 0);
    EXPECT_EQ(root->readFile(dir + "cp1.log"), "first");
    EXPECT_EQ(CInstall::writeComponentLog("cp1.zip", QString::fromUtf8("second \xc3\xa9")), 0);
    EXPECT_EQ(root->readFile(dir + "cp1.log"), "second \xc3\xa9");
    // Repeated .zip suffixes are all stripped, whereas .vmexe below is kept in front of .log.
    EXPECT_EQ(CInstall::writeComponentLog("a.zip.zip", "x"), 0);
    EXPECT_TRUE(root->exists(dir + "a.log"));
    EXPECT_EQ(CInstall::writeComponentLog("cp1.vmexe", "x"), 0);
    EXPECT_TRUE(root->exists(dir + "cp1.vmexe.log"));
    // Four writes leave three files, because the second cp1.zip write replaced the first.
    EXPECT_EQ(QDir(root->path(dir)).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Without a "localhost" directory that can be made, the file goes into the log directory.
    QDir(root->path(dir)).removeRecursively();
    root->writeFile("/opt/vek/tmp/localhost", "in the way");
    EXPECT_EQ(CInstall::writeComponentLog("cp2.zip", "y"), 0);
    EXPECT_EQ(root->readFile("/opt/vek/tmp/cp2.log"), "y");

    // Here the fallback location fails too, and the exact list comparison allows just this one
    // warning.
    g_logDirectory = QDir(root->path("/missing"));
    LogEntryReader entries(log);
    EXPECT_EQ(CInstall::writeComponentLog("cp3.zip", "z"), 1);
    EXPECT_EQ(entries.next(), QList<LogEntry>{(LogEntry{LogLevel::Warn,
                                                        "Not able to open component log file [" +
                                                            root->path("/missing/cp3.log") + "] to write the log"})});
}

TEST_F(InstallLogTest, NamesThatAreNotPlainWriteNothing)
{
    root->mkdir("/opt/vek/tmp/localhost");
    for (const char *name : {"../x.zip", "", "..", "sub/x.zip", "-x.zip"}) {
        EXPECT_EQ(CInstall::writeComponentLog(name, "text"), 1) << name;
        EXPECT_TRUE(log->contains(QString("Component file name [%1] is not a plain file name").arg(name))) << name;
    }
    // From localhost, "../x.zip" would end up here if the name were used as a path.
    EXPECT_FALSE(root->exists("/opt/vek/tmp/x.log"));
    EXPECT_TRUE(QDir(root->path("/opt/vek/tmp/localhost")).isEmpty());
}

} // namespace
