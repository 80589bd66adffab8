/*
 * Tests CLogger by the exact bytes it leaves in three places: the channel's file, syslog and the
 * audit buffers. An entry needs an open channel, is formatted in one of three styles and may also
 * be kept in audit buffer 1, 7 or 8, from where it is handed to the audit log when the buffer
 * grows too large or on flush(). The fixture replaces the clock, syslog and the audit log with
 * fakes, so stamps are constant and failures can be scripted. Tests that hand over on size must
 * open the audit log first.
 */
#include "clock.h"
#include "fakeauditsink.h"
#include "globals.h"
#include "logger.h"
#include "testroot.h"

#include <QFile>

#include <memory>
#include <syslog.h>
#include <thread>

namespace {

// The virtual clock's start time as the logger prints it. No test here moves the clock, so it
// holds for every entry.
const QByteArray kStamp = "Mar-02-2024 03:07:09:045 pm";

class LoggerTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        CClock::install(&clock);
        path = root->path("/opt/vek/tmp/test.log");
    }
    void TearDown() override
    {
        CClock::install(nullptr);
        VekTest::TearDown();
    }

    // A logger with one channel on `path`; the banner is already written and its syslog
    // lines forgotten.
    std::unique_ptr<CLogger> makeLogger(int style = 3)
    {
        // The second argument switches the source location in the entries on, the third selects
        // the entry style.
        auto logger = std::make_unique<CLogger>(QStringLiteral("Global"), true, style);
        EXPECT_TRUE(logger->initialize());
        EXPECT_TRUE(logger->addChannel(path, QStringLiteral("Test Log")));
        // Taken after the banner is written, so entries() begins with the test's own output. It is
        // the size of the whole file, which also covers what earlier loggers of the same test left
        // there.
        bannerSize = fileText().size();
        syslog->lines.clear();
        return logger;
    }
    QByteArray fileText() const
    {
        QFile f(path);
        // A file that is missing or cannot be opened reads as empty, so compare with a size or a
        // text where that difference matters.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray entries() const { return fileText().mid(bannerSize); }
    // Makes the logger create its audit log, as the service's first audit event does; the
    // event itself is forgotten.
    void openAuditLog(CLogger &logger)
    {
        logger.logAuditEvent(QStringLiteral("opening"), 0, QString(), false, 3, 1);
        // The events are cleared but the counter is not: sinks.created stays at 1 afterwards.
        sinks.events.clear();
    }
    QList<QByteArray> syslogTexts() const
    {
        QList<QByteArray> out;
        for (const auto &l : syslog->lines)
            out << l.second;
        return out;
    }
    void warn(CLogger &logger, const QString &message)
    {
        // Kind 0 leaves the choice to the level, and a warning goes to buffer 7.
        logger.log(path, LogLevel::Warn, "/src/F", 1, message, 0);
    }

    // `n` characters of `c` with a line break as every 100th, so that wrapping adds nothing.
    static QString filler(int n, char c = 'x')
    {
        // The breaks replace characters at 99, 199 and so on, and the length stays n. The runs
        // between them have at most 99 characters, below the wrap width of 100, so the text adds
        // exactly n bytes to an entry.
        QString s(n, QLatin1Char(c));
        for (int i = 99; i < n; i += 100)
            s[i] = QLatin1Char('\n');
        return s;
    }

    CVirtualClock clock;
    QString path;
    int bannerSize = 0;
    FakeAuditSinks sinks;
};

}  // namespace

TEST_F(LoggerTest, StyleThreeEntryMatchesTheWorkedExample)
{
    auto logger = makeLogger();
    logger->log(path, LogLevel::Error, "/build/dir/F", 654, QStringLiteral("Initialize blackbox lib failed"), 0);
    // The path is cut to its last part. Syslog gets the same head without the stamp, without the
    // closing empty line, and at LOG_INFO even for an error.
    EXPECT_EQ(entries(), "[ERROR] :: " + kStamp + " :: [F:654] :: Initialize blackbox lib failed\n\n");
    ASSERT_EQ(syslog->lines.size(), 1);
    EXPECT_EQ(syslog->lines.at(0).first, LOG_INFO);
    EXPECT_EQ(syslog->lines.at(0).second, "[ERROR] :: [F:654] :: Initialize blackbox lib failed\n");
}

TEST_F(LoggerTest, EmptyMessageAndEmptyLinesAreKept)
{
    auto logger = makeLogger();
    logger->log(path, LogLevel::Info, "F", 7, QString(), 0);
    EXPECT_EQ(entries(), "[INFO] :: " + kStamp + " :: [F:7] :: \n\n");
    EXPECT_EQ(syslogTexts(), QList<QByteArray>{"[INFO] :: [F:7] :: \n"});

    const int before = fileText().size();
    syslog->lines.clear();
    // Syslog takes one call per line of the message, each with its line break. The empty line in
    // the middle is sent, the one that ends the entry in the file is not.
    logger->log(path, LogLevel::Info, "F", 7, QStringLiteral("one\n\ntwo"), 0);
    EXPECT_EQ(fileText().mid(before), "[INFO] :: " + kStamp + " :: [F:7] :: one\n\ntwo\n\n");
    EXPECT_EQ(syslogTexts(), (QList<QByteArray>{"[INFO] :: [F:7] :: one\n", "\n", "two\n"}));
}

TEST_F(LoggerTest, MessageOf250CharactersWrapsIntoThreeLines)
{
    auto logger = makeLogger();
    // 250 characters give pieces of 100, 100 and 50. The head is not counted in the width, so the
    // first line of the file is longer than 100.
    const QString message = QString(100, 'a') + QString(100, 'b') + QString(50, 'c');
    logger->log(path, LogLevel::Info, "F", 1, message, 0);
    EXPECT_EQ(entries(), "[INFO] :: " + kStamp + " :: [F:1] :: " + QByteArray(100, 'a') + "\n"
                             + QByteArray(100, 'b') + "\n" + QByteArray(50, 'c') + "\n\n");
    EXPECT_EQ(syslog->lines.size(), 3);
}

TEST_F(LoggerTest, FormatDirectivesAreWrittenLiterally)
{
    auto logger = makeLogger();
    // Both the file name and the message carry directives of printf and QString::arg. They come
    // out unchanged only if neither text is ever used as a format.
    logger->log(path, LogLevel::Warn, "/x/a%2b.cpp", 9, QStringLiteral("%s %n %1 %% %d"), 0);
    EXPECT_EQ(entries(), "[WARN] :: " + kStamp + " :: [a%2b.cpp:9] :: %s %n %1 %% %d\n\n");
    EXPECT_EQ(syslogTexts(), QList<QByteArray>{"[WARN] :: [a%2b.cpp:9] :: %s %n %1 %% %d\n"});
}

TEST_F(LoggerTest, SourceLocationOffLeavesItOut)
{
    CLogger logger(QStringLiteral("Plain"), false, 3);
    logger.initialize();
    ASSERT_TRUE(logger.addChannel(path, QStringLiteral("T")));
    const int before = fileText().size();
    logger.log(path, LogLevel::Info, "F", 1, QStringLiteral("m"), 0);
    EXPECT_EQ(fileText().mid(before), "[INFO] :: " + kStamp + " :: m\n\n");
}

TEST_F(LoggerTest, WrapText)
{
    struct Case { QString text; int width; bool boxed; QStringList pieces; };
    // Pieces are trimmed, so "abcd ef" at width 4 gives "abcd" and "ef", and empty lines survive.
    // In a box the width includes the frame of four characters: width 7 leaves 3 for text, hence
    // "abc" and "def". The character outside the BMP takes two QChars and stays whole even at
    // width 1.
    const QList<Case> cases = {
        {QStringLiteral("abcdefgh"), 3, false, {"abc", "def", "gh"}},
        {QStringLiteral("ab \n\n cd"), 10, false, {"ab", "", "cd"}},
        {QStringLiteral("abcd ef"), 4, false, {"abcd", "ef"}},
        {QString(), 8, true, {"|      |"}},
        {QStringLiteral("abcdef"), 7, true, {"| abc |", "| def |"}},
        // A character outside the BMP is never split.
        {QString::fromUtf8("a\xF0\x9F\x98\x80" "b"), 1, false, {"a", QString::fromUtf8("\xF0\x9F\x98\x80"), "b"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CLogger::wrapText(c.text, c.width, c.boxed), c.pieces) << c.text.toStdString();
}

TEST_F(LoggerTest, BannerHasFiveLinesOf123Characters)
{
    syslog->lines.clear();
    // Built by hand, because makeLogger() forgets the syslog lines that are counted at the end.
    CLogger logger(QStringLiteral("Global"), true, 3);
    logger.initialize();
    ASSERT_TRUE(logger.addChannel(path, QStringLiteral("VEK Log")));
    const QList<QByteArray> lines = fileText().split('\n');
    ASSERT_EQ(lines.size(), 6);  // five lines and what follows the last break
    EXPECT_EQ(lines.at(0), QByteArray(123, '*'));
    // Padding to 122 columns plus the closing star makes 123.
    EXPECT_EQ(lines.at(1), QByteArray("*          VEK Log").leftJustified(122, ' ') + "*");
    EXPECT_EQ(lines.at(2), ("*          " + kStamp).leftJustified(122, ' ') + "*");
    EXPECT_EQ(lines.at(3),
              QByteArray("*          VEK Version: 4.6.0..TALVTOOLS_SVN_BRANCH.TALVTOOLS_SVN_VERSION.x64")
                      .leftJustified(122, ' ')
                  + "*");
    EXPECT_EQ(lines.at(4), QByteArray(123, '*'));
    EXPECT_EQ(syslog->lines.size(), 5);
}

TEST_F(LoggerTest, ChannelsOpenOnceAndOnlyWhereTheFileCanBeOpened)
{
    // Without initialize() a logger refuses channels, and its entries are dropped without creating
    // the file.
    CLogger uninitialised(QStringLiteral("U"), true, 3);
    EXPECT_FALSE(uninitialised.addChannel(path, QStringLiteral("T")));
    uninitialised.log(path, LogLevel::Error, "F", 1, QStringLiteral("dropped"), 0);
    EXPECT_FALSE(QFile::exists(path));

    auto logger = makeLogger();
    // The second request for an open path is refused and leaves the first channel working, with no
    // second banner in the file.
    EXPECT_FALSE(logger->addChannel(path, QStringLiteral("Again")));
    EXPECT_FALSE(logger->addChannel(QString(), QStringLiteral("Empty")));
    EXPECT_FALSE(logger->addChannel(root->path("/missing/dir/x.log"), QStringLiteral("Missing")));
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("still here"), 0);
    EXPECT_TRUE(entries().contains("still here"));
    EXPECT_FALSE(fileText().contains("Again"));

    logger->removeChannel(path);
    const QByteArray after = fileText();
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("gone"), 0);
    EXPECT_EQ(fileText(), after);
}

TEST_F(LoggerTest, UnknownChannelWritesNothingAnywhere)
{
    auto logger = makeLogger();
    // Level and kind are chosen so that the entry would reach syslog and buffer 7 if the channel
    // were known. The directory exists, so an absent file shows that log() does not open channels
    // by itself.
    logger->log(root->path("/opt/vek/tmp/other.log"), LogLevel::Error, "F", 1, QStringLiteral("lost"), 7);
    EXPECT_EQ(entries(), QByteArray());
    EXPECT_TRUE(syslog->lines.isEmpty());
    EXPECT_FALSE(logger->hasAuditText());
    EXPECT_FALSE(QFile::exists(root->path("/opt/vek/tmp/other.log")));
}

TEST_F(LoggerTest, DebugEntriesLeaveNoTraceUnlessEnabled)
{
    auto logger = makeLogger();
    // Kind 7 would put even an info entry into a buffer, so the debug switch has to be asked
    // before anything is stored.
    logger->log(path, LogLevel::Debug, "F", 1, QStringLiteral("hidden"), 7);
    EXPECT_EQ(entries(), QByteArray());
    EXPECT_TRUE(syslog->lines.isEmpty());
    EXPECT_FALSE(logger->hasAuditText());

    logger->setDebugEnabled(true);
    logger->log(path, LogLevel::Debug, "F", 1, QStringLiteral("shown"), 0);
    EXPECT_EQ(entries(), "[DEBUG] :: " + kStamp + " :: [F:1] :: shown\n\n");
}

TEST_F(LoggerTest, LevelTags)
{
    EXPECT_EQ(CLogger::levelTag(0), "[INFO]");
    EXPECT_EQ(CLogger::levelTag(1), "[WARN]");
    EXPECT_EQ(CLogger::levelTag(2), "[ERROR]");
    EXPECT_EQ(CLogger::levelTag(3), "[DEBUG]");
    // Levels outside 0 to 3 get a tag without brackets.
    EXPECT_EQ(CLogger::levelTag(4), "UNKNOWN");
    EXPECT_EQ(CLogger::levelTag(-1), "UNKNOWN");
}

TEST_F(LoggerTest, AuditKindsChooseTheirBuffer)
{
    struct Case { int level; int kind; int buffer; };  // buffer 0: none
    // With kind 0 the level decides: warnings and errors go to 7, info nowhere. Kinds 1, 7 and 8
    // name their buffer whatever the level, 6 shares buffer 7, and 5 and -1 keep nothing at info
    // level.
    const QList<Case> cases = {
        {LogLevel::Warn, 0, 7},  {LogLevel::Error, 0, 7}, {LogLevel::Info, 0, 0}, {LogLevel::Info, 1, 1},
        {LogLevel::Info, 6, 7},  {LogLevel::Info, 7, 7},  {LogLevel::Info, 8, 8}, {LogLevel::Info, 5, 0},
        {LogLevel::Warn, 1, 1},  {LogLevel::Error, 8, 8}, {LogLevel::Info, -1, 0},
    };
    for (const Case &c : cases) {
        QFile::remove(path);
        auto logger = makeLogger();
        logger->log(path, c.level, "F", 1, QStringLiteral("audit me"), c.kind);
        // Looking at all three buffers also catches an entry that is stored twice.
        for (int b : {1, 7, 8}) {
            const QByteArray text = logger->auditBuffer(b);
            if (b == c.buffer) {
                const QByteArray header =
                    QByteArray("VEK Version: 4.6.0..TALVTOOLS_SVN_BRANCH.TALVTOOLS_SVN_VERSION.x64").leftJustified(122, ' ')
                    + "\n\n";
                // A buffer starts with a version line of 122 columns and an empty line, followed
                // by the same bytes as in the file.
                EXPECT_EQ(text, header + entries()) << c.level << " " << c.kind;
            } else {
                EXPECT_TRUE(text.isEmpty()) << c.level << " " << c.kind << " buffer " << b;
            }
        }
    }
}

TEST_F(LoggerTest, BufferOf1024BytesIsKeptAnd1025BytesIsHandedOver)
{
    // The size of the buffer after one WARN entry with an empty message.
    int base = 0;
    {
        auto probe = makeLogger();
        warn(*probe, QString());
        // The probe is destroyed with text still in its buffer, and the check of sinks.created
        // below shows that this creates no audit log either.
        base = probe->auditBuffer(7).size();
    }
    // The header alone takes 122 + 2 = 124 bytes, so a larger size proves that the entry is
    // included.
    ASSERT_GT(base, 124);
    ASSERT_EQ(sinks.created, 0);  // logging alone never creates the audit log

    auto kept = makeLogger();
    openAuditLog(*kept);
    ASSERT_EQ(sinks.created, 1);
    // The empty entry already takes base bytes, so this filler brings the buffer to exactly 1024,
    // which is not yet over the limit.
    warn(*kept, filler(1024 - base));
    EXPECT_EQ(kept->auditBuffer(7).size(), 1024);
    EXPECT_TRUE(sinks.texts.isEmpty());

    auto handed = makeLogger();
    openAuditLog(*handed);
    // One byte more makes 1025: the complete buffer goes out, header included, and is empty
    // afterwards.
    warn(*handed, filler(1025 - base));
    ASSERT_EQ(sinks.texts.size(), 1);
    EXPECT_EQ(sinks.texts.at(0).first, 7);
    EXPECT_EQ(sinks.texts.at(0).second.toUtf8().size(), 1025);
    EXPECT_TRUE(handed->auditBuffer(7).isEmpty());
}

TEST_F(LoggerTest, AFlushWithNothingToSendCreatesNoAuditLog)
{
    auto logger = makeLogger();
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("not audited"), 0);
    logger->flush();
    EXPECT_EQ(sinks.created, 0) << "nothing buffered: no audit log, no log-store channel";
    EXPECT_FALSE(logger->hasAuditText());
    // The first text that must go out makes it.
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("audited"), 7);
    logger->flush();
    EXPECT_EQ(sinks.created, 1);
    ASSERT_EQ(sinks.texts.size(), 1);
    EXPECT_TRUE(sinks.texts.at(0).second.contains(QStringLiteral("audited")));
    logger->flush();
    EXPECT_EQ(sinks.texts.size(), 1) << "an emptied buffer sends nothing again";
}

TEST_F(LoggerTest, OpeningTheAuditLogCreatesItOnceAndWritesNothing)
{
    auto logger = makeLogger();
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("held text"), 7);
    sinks.ready = false;  // a log store that cannot take records
    logger->openAuditLog();
    EXPECT_EQ(sinks.created, 1);
    EXPECT_TRUE(sinks.texts.isEmpty());
    EXPECT_TRUE(sinks.events.isEmpty());
    logger->openAuditLog();
    EXPECT_EQ(sinks.created, 1) << "an existing audit log is kept";
    // The text stays for a later hand-over; a flush to the audit log not ready sends nothing.
    logger->flush();
    EXPECT_TRUE(sinks.texts.isEmpty());
    EXPECT_TRUE(logger->auditBuffer(7).contains("held text"));
}

TEST_F(LoggerTest, FailedHandOverKeepsTheBufferForTheNextAttempt)
{
    auto logger = makeLogger();
    openAuditLog(*logger);
    // One result is used up per hand-over. The first two fail, and the third finds the list empty
    // and succeeds.
    sinks.results = {false, false};
    warn(*logger, QStringLiteral("FIRST ") + QString(1200, 'a'));
    const QByteArray first = logger->auditBuffer(7);
    EXPECT_EQ(sinks.texts.size(), 1);
    // A short entry is enough for another attempt, because the buffer kept from the failure is
    // still over 1024 bytes.
    warn(*logger, QStringLiteral("second"));
    EXPECT_EQ(sinks.texts.size(), 2);
    // The kept text stays in front and the new entry is appended, so the order survives a failure.
    EXPECT_TRUE(logger->auditBuffer(7).startsWith(first));
    warn(*logger, QStringLiteral("third"));
    ASSERT_EQ(sinks.texts.size(), 3);
    EXPECT_TRUE(sinks.texts.at(2).second.contains(QStringLiteral("FIRST")));
    EXPECT_TRUE(sinks.texts.at(2).second.contains(QStringLiteral("second")));
    EXPECT_TRUE(logger->auditBuffer(7).isEmpty());
}

TEST_F(LoggerTest, NotReadyAuditLogGetsNothing)
{
    sinks.ready = false;
    auto logger = makeLogger();
    logger->flush();
    // Far over the limit, yet neither the size nor the flush below may send it while the audit log
    // is not ready. The text has to remain in the buffer.
    warn(*logger, QString(3000, 'a'));
    logger->flush();
    EXPECT_TRUE(sinks.texts.isEmpty());
    EXPECT_GT(logger->auditBuffer(7).size(), 3000);
}

TEST_F(LoggerTest, KindSixWaitsForKindSevenOrFlush)
{
    auto logger = makeLogger();
    logger->flush();
    logger->log(path, LogLevel::Info, "F", 1, QString(2000, 's'), 6);
    EXPECT_TRUE(sinks.texts.isEmpty());
    logger->flush();
    ASSERT_EQ(sinks.texts.size(), 1);
    // The entry was logged as kind 6 but is handed over as 7, the buffer it shares.
    EXPECT_EQ(sinks.texts.at(0).first, 7);
}

TEST_F(LoggerTest, FlushHandsOverInOrderAndKeepsWhatFailed)
{
    auto logger = makeLogger();
    // Logged in the order 8, 1, 7 to show that flush() goes by buffer number, 1, 7, 8, and not by
    // time.
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("installer"), 8);
    logger->log(path, LogLevel::Info, "F", 1, QStringLiteral("component"), 1);
    logger->log(path, LogLevel::Error, "F", 1, QStringLiteral("service"), 0);
    // The middle result belongs to buffer 7. Its failure must not keep buffer 8 from being sent.
    sinks.results = {true, false, true};
    logger->flush();
    ASSERT_EQ(sinks.texts.size(), 3);
    EXPECT_EQ(sinks.texts.at(0).first, 1);
    EXPECT_TRUE(sinks.texts.at(0).second.contains("component"));
    EXPECT_EQ(sinks.texts.at(1).first, 7);
    EXPECT_EQ(sinks.texts.at(2).first, 8);
    EXPECT_TRUE(logger->auditBuffer(1).isEmpty());
    EXPECT_TRUE(logger->auditBuffer(7).contains("service"));
    EXPECT_TRUE(logger->auditBuffer(8).isEmpty());
    logger->flush();
    // Three attempts from the first flush and one more for buffer 7, the only one that still held
    // text.
    EXPECT_EQ(sinks.texts.size(), 4);
    EXPECT_FALSE(logger->hasAuditText());
}

TEST_F(LoggerTest, AuditEventsReachTheAuditLogCreatedOnFirstUse)
{
    auto logger = makeLogger();
    logger->logAuditEvent(QStringLiteral("Service started\n"), 0, QString(), false, 3, 1);
    EXPECT_EQ(sinks.created, 1);
    // An audit event arrives at once and with its line feed. It does not wait in a buffer for
    // flush().
    EXPECT_EQ(sinks.events, QList<QString>{"Service started\n"});
    logger->flush();
    EXPECT_EQ(sinks.created, 1);
    logger.reset();
    // The logger owns the audit log it created, so it goes together with the logger.
    EXPECT_EQ(sinks.destroyed, 1);
}

TEST_F(LoggerTest, EntriesWrittenDuringAHandOverStayBuffered)
{
    auto logger = makeLogger();
    // VEK_LOG writes through these two globals, so they must point to this logger for the callback
    // below to reach it.
    g_logger = logger.get();
    g_logChannel = path;
    openAuditLog(*logger);
    // Runs inside the hand-over, on the same thread. The logger must accept an entry at that point
    // without blocking itself, and must not lose it when the text just handed over is removed.
    sinks.duringLogText = [] { VEK_LOG(LogLevel::Warn, QStringLiteral("written while storing")); };
    warn(*logger, QStringLiteral("HANDED ") + QString(1100, 'a'));
    ASSERT_EQ(sinks.texts.size(), 1);
    EXPECT_TRUE(sinks.texts.at(0).second.contains(QStringLiteral("HANDED")));
    const QByteArray left = logger->auditBuffer(7);
    // The entry written meanwhile started a new buffer with a header of its own.
    EXPECT_TRUE(left.startsWith("VEK Version: "));
    EXPECT_TRUE(left.contains("written while storing"));
    EXPECT_FALSE(left.contains("HANDED"));
    // The local logger dies at the end of the test, so the globals go back to the fixture's
    // capture logger before that.
    g_logger = log->logger();
    g_logChannel = root->path("/testlog.txt");
}

TEST_F(LoggerTest, ZeroBytesDoNotCutTheHandedOverText)
{
    auto logger = makeLogger();
    openAuditLog(*logger);
    // The 1100 characters push the buffer over the limit, so the text goes out at once. The zero
    // character itself is left out, and what follows it must still arrive.
    warn(*logger, QStringLiteral("before") + QChar(0) + QStringLiteral("after") + QString(1100, 'z'));
    ASSERT_EQ(sinks.texts.size(), 1);
    EXPECT_TRUE(sinks.texts.at(0).second.contains(QStringLiteral("beforeafter")));
}

TEST_F(LoggerTest, BufferIsCappedAndMarksTheCutOnce)
{
    // No audit log is opened, so the text is not handed over and piles up until the cap applies.
    auto logger = makeLogger();
    const QString chunk(64 * 1024, 'q');
    // 80 chunks of 65536 characters are 5242880 bytes, enough to exceed the cap. The number is
    // padded to three digits, so "entry 000" cannot match a later entry.
    for (int i = 0; i < 80; ++i)
        warn(*logger, QStringLiteral("entry %1 ").arg(i, 3, 10, QLatin1Char('0')) + chunk);
    const QByteArray buffer = logger->auditBuffer(7);
    EXPECT_LE(buffer.size(), CLogger::MaxAuditBufferBytes);
    // The cut takes the oldest entries but leaves the header, and the note about dropped text
    // appears once, however often the buffer was cut.
    EXPECT_TRUE(buffer.startsWith("VEK Version: "));
    EXPECT_EQ(buffer.count("Older audit text was dropped"), 1);
    EXPECT_FALSE(buffer.contains("entry 000"));
    EXPECT_TRUE(buffer.contains("entry 079"));
    EXPECT_TRUE(buffer.endsWith("\n\n"));
    // Decoding and encoding again gives the same bytes only when the buffer is valid UTF-8, with
    // no character cut in half.
    EXPECT_TRUE(QString::fromUtf8(buffer).toUtf8() == buffer);
}

TEST_F(LoggerTest, StyleTwoBlock)
{
    auto logger = makeLogger(2);
    logger->log(path, LogLevel::Warn, "F", 3, QStringLiteral("first\nsecond"), 1);
    const QByteArray block = "[WARN] " + kStamp + " F:3  \n-- Message --\nfirst\nsecond\n\n";
    EXPECT_EQ(entries(), block);
    // Unlike style 3, this style sends nothing to syslog. The audit buffer gets the same block as
    // the file, after its header.
    EXPECT_TRUE(syslog->lines.isEmpty());
    EXPECT_TRUE(logger->auditBuffer(1).endsWith(block));
}

TEST_F(LoggerTest, StyleOneBoxUsesTheWidthsCopiedAtInitialize)
{
    CLogger logger(QStringLiteral("Box"), true, 1);
    logger.setColumnWidth(0, 20);
    logger.setColumnWidth(1, 30);
    logger.setColumnWidth(2, 50);
    // There are two columns, 0 and 1. A width for column 2 is not stored and reads back as 0.
    EXPECT_EQ(logger.columnWidth(2), 0);
    EXPECT_EQ(logger.columnWidth(0), 20);
    logger.initialize();
    logger.setColumnWidth(1, 60);  // too late: the private part has its copy
    ASSERT_TRUE(logger.addChannel(path, QStringLiteral("T")));
    const int before = fileText().size();
    logger.log(path, LogLevel::Info, "F", 12, QStringLiteral("hello"), 0);
    const QList<QByteArray> lines = fileText().mid(before).split('\n');
    // A column of 20 has 16 characters for text, since the frame and its blanks take 4. The stamp
    // has 27 characters and is therefore split after 16, into "Mar-02-2024 03:0" and "7:09:045
    // pm". The rule below is 20 + 30 = 50 characters long.
    const QList<QByteArray> expected = {
        "| [INFO]           || hello                      |",
        "| " + kStamp.left(16) + " ||                            |",
        "| " + kStamp.mid(16).trimmed().leftJustified(16, ' ') + " ||                            |",
        "| F:12             ||                            |",
        "|                  ||                            |",
        QByteArray(50, '='),
        "",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LoggerTest, MultipleLineSyslogSendsLinesUpTo1500Bytes)
{
    struct Case { QByteArray text; QList<QPair<int, QByteArray>> lines; };
    const QByteArray notice = "MultipleLineSyslog received a message too large, max is 1500 characters\n";
    // 999 + 1 + 500 = 1500 bytes, the largest text that is sent. With one more byte the text is
    // replaced as a whole by the notice, at LOG_ERR instead of the caller's priority.
    const QByteArray full = QByteArray(999, 'a') + "\n" + QByteArray(500, 'b');
    const QList<Case> cases = {
        {"", {}},
        {"one\ntwo\nrest", {{LOG_WARNING, "one\n"}, {LOG_WARNING, "two\n"}, {LOG_WARNING, "rest"}}},
        {full, {{LOG_WARNING, QByteArray(999, 'a') + "\n"}, {LOG_WARNING, QByteArray(500, 'b')}}},
        {full + "c", {{LOG_ERR, notice}}},
        {"%s%n\n", {{LOG_WARNING, "%s%n\n"}}},
    };
    for (const Case &c : cases) {
        syslog->lines.clear();
        MultipleLineSyslog(LOG_WARNING, QString::fromUtf8(c.text));
        EXPECT_EQ(syslog->lines, c.lines) << c.text.left(20).toStdString();
    }
    // The limit counts UTF-8 bytes, not characters.
    syslog->lines.clear();
    // 751 characters of two bytes each are 1502 bytes, over the limit although the character count
    // is far below it.
    MultipleLineSyslog(LOG_INFO, QString(751, QChar(0xE9)));
    ASSERT_EQ(syslog->lines.size(), 1);
    EXPECT_EQ(syslog->lines.at(0).first, LOG_ERR);
}

TEST_F(LoggerTest, TwoThreadsInterleaveWholeEntriesOnly)
{
    auto logger = makeLogger();
    constexpr int kEntries = 200;
    auto run = [&](char c) {
        // Each message wraps into 100, 100 and 50 characters, so an entry takes several lines that
        // the other thread could get between.
        for (int i = 0; i < kEntries; ++i)
            logger->log(path, LogLevel::Warn, "F", 1, QString(250, QLatin1Char(c)), 0);
    };
    std::thread a(run, 'a');
    std::thread b(run, 'b');
    a.join();
    b.join();
    QList<QByteArray> blocks = entries().split('\n');
    // Every entry is a head line with 100 characters, two more lines and an empty line.
    ASSERT_EQ(blocks.size(), 2 * kEntries * 4 + 1);
    for (int e = 0; e < 2 * kEntries; ++e) {
        const QByteArray head = blocks.at(e * 4);
        ASSERT_TRUE(head.startsWith("[WARN] :: " + kStamp + " :: [F:1] :: ")) << e;
        // The last character of the head line tells which thread wrote the entry. The two lines
        // after it must consist of the same character.
        const char c = head.at(head.size() - 1);
        EXPECT_EQ(head.right(100), QByteArray(100, c)) << e;
        EXPECT_EQ(blocks.at(e * 4 + 1), QByteArray(100, c)) << e;
        EXPECT_EQ(blocks.at(e * 4 + 2), QByteArray(50, c)) << e;
        EXPECT_EQ(blocks.at(e * 4 + 3), QByteArray()) << e;
    }
    ASSERT_EQ(syslog->lines.size(), 2 * kEntries * 3);
    for (int e = 0; e < 2 * kEntries; ++e) {
        // Syslog gets three lines per entry, without the empty one. The last byte is the line
        // break, so the thread's character is the one before it.
        const char c = syslog->lines.at(e * 3).second.at(syslog->lines.at(e * 3).second.size() - 2);
        EXPECT_EQ(syslog->lines.at(e * 3 + 1).second, QByteArray(100, c) + "\n");
        EXPECT_EQ(syslog->lines.at(e * 3 + 2).second, QByteArray(50, c) + "\n");
    }
    // No audit log was opened, so nothing was handed over and all 400 entries are still in the
    // buffer.
    EXPECT_EQ(logger->auditBuffer(7).count("[WARN] :: "), 2 * kEntries);
}

TEST_F(LoggerTest, DestroyingTheGlobalLoggerClearsTheGlobalPointerFirst)
{
    // A plain pointer, because the destructor is what is tested: it must clear g_logger by itself.
    auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
    logger->initialize();
    logger->addChannel(path, QStringLiteral("T"));
    g_logger = logger;
    g_logChannel = path;
    openAuditLog(*logger);
    ASSERT_EQ(sinks.created, 1);
    delete logger;
    EXPECT_EQ(g_logger, nullptr);
    // The pointer was already null when the audit log was destroyed, so clearing it comes before
    // the members are torn down.
    EXPECT_EQ(sinks.globalLoggerAtDestruction, QList<CLogger *>{nullptr});
    VEK_LOG(LogLevel::Error, QStringLiteral("after the logger is gone"));  // dropped, no crash
}
