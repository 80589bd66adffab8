/*
 * Checks what CAuditLog sends to syslog and to the log store, call by call and byte by byte, using
 * a fake store and a virtual clock. A typical test takes a fresh audit log from readyAuditLog(),
 * scripts the store's next answers, logs an event or a text, and compares the recorded calls with
 * descriptors and records built by the helpers at the top. Syslog lines are read through
 * eventLines() and the logger's own entries through logged(). Construction already calls the
 * store, so an answer meant for a later call has to be scripted after it.
 */
#include "auditlog.h"
#include "clock.h"
#include "fakelogstore.h"
#include "globals.h"
#include "logger.h"
#include "logstoreclient.h"
#include "testroot.h"

#include <QRegularExpression>

#include <memory>
#include <syslog.h>

namespace {

const QByteArray kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const QString kDescribeCode = QStringLiteral("DescribeBlackboxCode");
const QString kDescribeField = QStringLiteral("DescribeBlackboxField");
const QString kSetCode = QStringLiteral("SetBlackboxFeederCode");
const QString kLogData = QStringLiteral("LogBlackboxData");

// A 96-byte descriptor as the store receives it.
QByteArray descriptor(int first, int classNumber, int code, int index, int typeAndSeverity, int attribute,
                      const QByteArray &text)
{
    // Bytes that are not set below stay zero, so a comparison also proves that byte 7 and the
    // space behind the text are clear.
    QByteArray d(96, '\0');
    d[0] = char(first);
    d[1] = char(classNumber);
    d[2] = char(code);
    d[3] = char(index);
    d[4] = char(typeAndSeverity);
    d[5] = char(attribute);
    d[6] = 1;
    // Overwrites exactly as many bytes as the text has, which keeps the size at 96 as long as the
    // text is at most 88 bytes.
    d.replace(8, text.size(), text);
    return d;
}

QByteArray eventRecord(const QByteArray &text)
{
    // The GUID has 36 characters and each part ends in a NUL, so an event record is 38 bytes
    // longer than its text: the 16 bytes of "Service started\n" make 54.
    return kGuid + '\0' + text + '\0';
}

QByteArray textRecord(int marker, const QByteArray &piece)
{
    // Two leading bytes, the GUID and two NULs add 40 bytes to the piece, so the longest piece the
    // tests expect, 935 bytes, gives a record of 975, within the registered record size of 976.
    return QByteArray(1, '\0') + char(marker) + kGuid + '\0' + piece + '\0';
}

// The fake store and the clock live in the fixture, while log, syslog and root come from VekTest.
// An audit log held by a test body is destroyed before TearDown(), so its cleanup still finds all
// of them in place.
class AuditLogTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        CClock::install(&clock);
    }
    void TearDown() override
    {
        VekTest::TearDown();
        // The sink factory, the service flag and the clock are global state and would leak into
        // the next test. The clock also has to be uninstalled because it is a member of this
        // fixture and dies with it.
        CAuditSink::setFactory(nullptr);
        g_isService = false;
        CClock::install(nullptr);
    }
    // A ready audit log with the construction's calls and messages forgotten.
    std::unique_ptr<CAuditLog> readyAuditLog()
    {
        auto audit = std::make_unique<CAuditLog>();
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(audit->isReady());
        store.clearCalls();
        syslog->lines.clear();
        return audit;
    }
    // The time is fixed by the virtual clock and only the source line number is left open. The
    // closing newline in the pattern pins the end of the message, so "failed 5" does not match an
    // entry that says "failed 50".
    bool logged(const QString &levelTag, const QString &message) const
    {
        // An entry of the audit log's own source, at that level, with exactly that message.
        const QRegularExpression entry(QRegularExpression::escape(levelTag)
                                       + QStringLiteral(" :: Mar-02-2024 03:07:09:045 pm :: \\[auditlog\\.cpp:\\d+\\] :: ")
                                       + QRegularExpression::escape(message) + QStringLiteral("\n"));
        return log->text().contains(entry);
    }

    // What the audit log itself sent to syslog (the logger's mirrored entries left out).
    QList<QPair<int, QByteArray>> eventLines() const
    {
        // Mirrored entries are recognised by the '[' of their level tag, so an event whose own
        // text begins with '[' would be dropped here as well.
        QList<QPair<int, QByteArray>> out;
        for (const auto &l : syslog->lines)
            if (!l.second.startsWith('['))
                out << l;
        return out;
    }

    FakeLogStore store;
    CVirtualClock clock;
};

}  // namespace

// Only the library, the class and the feeder are set up at construction; codes and fields are
// described later, when something is logged. The feeder is registered with the class number the
// store gave out, 7, then its flags and the record size of 976.
TEST_F(AuditLogTest, ConstructionRegistersTheFeeder)
{
    CAuditLog audit;
    EXPECT_TRUE(audit.isReady());
    EXPECT_EQ(store.functionNames(),
              (QStringList{"InitBlackboxLibrary", "AllocateBlackboxClass", "RegisterBlackboxFeeder"}));
    EXPECT_EQ(store.calls.at(1).bytes, "VEK");
    EXPECT_EQ(store.calls.at(2).bytes, "VEK");
    EXPECT_EQ(store.calls.at(2).args, (QList<qint64>{7, 0x02000000, 976}));
}

// Shows the whole sequence for one event: describe the code, describe its two fields, set the code
// on the feeder, then write the data. Each of these calls carries the feeder handle, 100.
TEST_F(AuditLogTest, ServiceStartedIsOneEventRecordOfCodeTwo)
{
    auto audit = readyAuditLog();
    EXPECT_TRUE(audit->log(QStringLiteral("Service started\n"), 0, QString(), false, 3, 1));

    EXPECT_EQ(eventLines(), (QList<QPair<int, QByteArray>>{{LOG_INFO, "Service started\n"}}));
    // Looks at the unfiltered list: the message must reach syslog before any entry the logger
    // mirrors about the store.
    EXPECT_EQ(syslog->lines.first().second, "Service started\n");
    EXPECT_EQ(store.functionNames(), (QStringList{kDescribeCode, kDescribeField, kDescribeField, kSetCode, kLogData}));
    EXPECT_EQ(store.calls.at(0).args, (QList<qint64>{100, 96}));
    EXPECT_EQ(store.calls.at(0).bytes, descriptor(0x84, 7, 2, 0, 0x03, 0, "VEK Information Logs"));
    // The low half of the fifth byte repeats that of the code's descriptor, here 3, and the fourth
    // byte counts the fields from 0.
    EXPECT_EQ(store.calls.at(1).bytes, descriptor(0x8C, 7, 2, 0, 0x13, 0, "Installation GUID"));
    EXPECT_EQ(store.calls.at(2).bytes, descriptor(0x8C, 7, 2, 1, 0x13, 0, "Event Data"));
    EXPECT_EQ(store.calls.at(3).args, (QList<qint64>{100, 2}));
    EXPECT_EQ(store.calls.at(4).args, (QList<qint64>{100, 54}));
    EXPECT_EQ(store.calls.at(4).bytes, eventRecord("Service started\n"));
    EXPECT_TRUE(logged("[INFO]", "The return code from Blackbox is: 0"));
}

// With the install flag the event carries the same words as the syslog line, built from the
// component name and the result. The message itself is not lost: it follows as a separate text
// record under code 1.
TEST_F(AuditLogTest, InstallResultIsAnEventThenLogText)
{
    auto audit = readyAuditLog();
    EXPECT_TRUE(audit->log(QStringLiteral("M"), 1, QStringLiteral("C"), true, 3, 1));

    EXPECT_EQ(eventLines(),
              (QList<QPair<int, QByteArray>>{{LOG_INFO, "C Installation Success, Reboot Required"}}));
    EXPECT_EQ(store.records(),
              (QList<QByteArray>{eventRecord("C Installation Success, Reboot Required"), textRecord(3, "M")}));
    const QList<FakeLogStore::Call> codes = store.callsOf(kDescribeCode);
    ASSERT_EQ(codes.size(), 2);
    EXPECT_EQ(codes.at(0).bytes, descriptor(0x84, 7, 3, 0, 0x02, 0, "VEK Warning Event"));
    EXPECT_EQ(codes.at(1).bytes, descriptor(0x84, 7, 1, 0, 0x05, 0, "VEK Component Installation Logs"));
    const QList<FakeLogStore::Call> fields = store.callsOf(kDescribeField);
    // Two fields belong to the event code and three to the text code, so the text fields start at
    // index 2.
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields.at(2).bytes, descriptor(0x8C, 7, 1, 0, 0x25, 2, "Installation Flags"));
    EXPECT_EQ(fields.at(3).bytes, descriptor(0x8C, 7, 1, 1, 0x15, 0, "Installation GUID"));
    EXPECT_EQ(fields.at(4).bytes, descriptor(0x8C, 7, 1, 2, 0x15, 0, "Installation Data"));
    EXPECT_EQ(store.callsOf(kSetCode).at(1).args, (QList<qint64>{100, 1}));
}

// Zero and 2 share code 2 but differ in their words, 1 selects code 3, and the negative result
// selects code 4.
TEST_F(AuditLogTest, ResultChoosesTheEventCodeAndTheSyslogWords)
{
    struct Case { int result; int code; QByteArray line; };
    const QList<Case> cases = {
        {0, 2, "pkg Installation Success"},
        {-3, 4, "pkg Installation Failed"},
        {1, 3, "pkg Installation Success, Reboot Required"},
        {2, 2, "pkg Installation not needed, Upto Date"},
    };
    for (const Case &c : cases) {
        // A new audit log for each case also clears the recorded calls, which is why index 0 is
        // the event and index 1 the text that follows it.
        auto audit = readyAuditLog();
        EXPECT_TRUE(audit->log(QStringLiteral("details"), c.result, QStringLiteral("pkg"), true, 3, 1));
        ASSERT_EQ(eventLines().size(), 1);
        EXPECT_EQ(eventLines().at(0).second, c.line);
        EXPECT_EQ(store.callsOf(kSetCode).at(0).args.at(1), c.code) << c.result;
        EXPECT_EQ(store.records().at(0), eventRecord(c.line)) << c.result;
        // The message follows as log text of code 1.
        EXPECT_EQ(store.callsOf(kSetCode).at(1).args.at(1), 1) << c.result;
        EXPECT_EQ(store.records().at(1), textRecord(3, "details")) << c.result;
    }
    // Without the install flag the syslog line is the message; 5 has no words.
    auto audit = readyAuditLog();
    // The return values are left unchecked here, since only the syslog words matter.
    audit->log(QStringLiteral("plain text"), 5, QStringLiteral("pkg"), false, 3, 1);
    EXPECT_EQ(eventLines().at(0).second, "plain text");
    // Without this the next check would read "plain text" again at index 0.
    syslog->lines.clear();
    audit->log(QStringLiteral("m"), 5, QStringLiteral("pkg"), true, 3, 1);
    EXPECT_EQ(eventLines().at(0).second, "pkg");
}

// A result without an event code is refused before any store call, yet syslog has already received
// the line. The audit log stays ready and does not initialise again, because the store itself did
// not fail.
TEST_F(AuditLogTest, EventWithResultThreeStoresNothing)
{
    auto audit = readyAuditLog();
    EXPECT_FALSE(audit->log(QStringLiteral("odd result"), 3, QString(), false, 3, 1));
    EXPECT_EQ(eventLines(), (QList<QPair<int, QByteArray>>{{LOG_INFO, "odd result"}}));
    EXPECT_TRUE(store.calls.isEmpty());
    EXPECT_TRUE(logged("[INFO]", "Failed to Logged the Message to Blackbox with error code 1"));
    EXPECT_TRUE(logged("[INFO]", "The return code from Blackbox is: 1"));
    EXPECT_TRUE(logged("[WARN]", "Log to Blackbox failed"));
    EXPECT_TRUE(audit->isReady());
}

// The fifth argument works as a bit mask: 1 is syslog, 2 is the store, and the 3 used elsewhere is
// both.
TEST_F(AuditLogTest, DestinationsSelectSyslogAndStore)
{
    auto audit = readyAuditLog();
    audit->log(QStringLiteral("only syslog"), 0, QString(), false, 1, 1);
    EXPECT_EQ(eventLines().size(), 1);
    EXPECT_TRUE(store.calls.isEmpty());
    syslog->lines.clear();
    EXPECT_TRUE(audit->log(QStringLiteral("only store"), 0, QString(), false, 2, 1));
    EXPECT_TRUE(eventLines().isEmpty());
    EXPECT_EQ(store.records(), QList<QByteArray>{eventRecord("only store")});
}

TEST_F(AuditLogTest, LogTextIsCutIntoMarkedPieces)
{
    // Marker 3 ends a text, whether it is the last piece or the only one; 1 opens a longer text
    // and 2 stands in between. So 2000 bytes become 935, 935 and 130 with markers 1, 2 and 3. An
    // empty text still writes one record with an empty piece. Kind 7 becomes code 7 in the service
    // and 6 outside it, and kind 6 falls back to code 1.
    struct Case { int length; bool service; int kind; int code; QList<int> sizes; QList<int> markers; };
    const QList<Case> cases = {
        {935, true, 7, 7, {935}, {3}},
        {936, true, 7, 7, {935, 1}, {1, 3}},
        {2000, true, 7, 7, {935, 935, 130}, {1, 2, 3}},
        {2000, false, 7, 6, {935, 935, 130}, {1, 2, 3}},
        {10, false, 1, 1, {10}, {3}},
        {10, false, 8, 8, {10}, {3}},
        {10, false, 6, 1, {10}, {3}},
        {0, false, 7, 6, {0}, {3}},
    };
    for (const Case &c : cases) {
        g_isService = c.service;
        auto audit = readyAuditLog();
        const QByteArray text(c.length, 'k');
        EXPECT_TRUE(audit->logText(QString::fromLatin1(text), c.kind));
        EXPECT_EQ(store.callsOf(kSetCode).at(0).args.at(1), c.code) << c.length << " " << c.kind;
        const QList<QByteArray> records = store.records();
        ASSERT_EQ(records.size(), c.sizes.size()) << c.length;
        // Advancing by the expected sizes proves that the pieces follow each other without a gap
        // or an overlap.
        int offset = 0;
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records.at(i), textRecord(c.markers.at(i), text.mid(offset, c.sizes.at(i))));
            offset += c.sizes.at(i);
        }
        // Every piece describes its code again before it is written.
        EXPECT_EQ(store.callsOf(kDescribeCode).size(), records.size());
    }
}

TEST_F(AuditLogTest, NonAsciiTextNeverMakesARecordTooLong)
{
    // One repeat is 5 UTF-16 units but 10 bytes of UTF-8, so the text has 3000 bytes. Cutting
    // after 935 units would give a piece of 1870 bytes, so the limit has to be applied to the
    // encoded bytes.
    const QString text = QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x").repeated(300);
    for (bool event : {false, true}) {
        auto audit = readyAuditLog();
        if (event)
            EXPECT_TRUE(audit->log(text, 0, QString(), false, 3, 1));
        else
            EXPECT_TRUE(audit->logText(text, 7));
        const QList<QByteArray> records = store.records();
        ASSERT_GT(records.size(), 2);
        QByteArray joined;
        for (const QByteArray &r : records) {
            EXPECT_LE(r.size(), 976);
            // Skips the GUID and its NUL, plus the two leading bytes of a text record, and drops
            // the closing NUL.
            const QByteArray piece = r.mid(event ? kGuid.size() + 1 : kGuid.size() + 3).chopped(1);
            // A character cut in half would decode to the replacement character and encode back to
            // different bytes.
            EXPECT_EQ(QString::fromUtf8(piece).toUtf8(), piece);  // whole characters only
            joined += piece;
        }
        EXPECT_EQ(QString::fromUtf8(joined), text);
    }
}

// A 5 from the field description is repaired on the spot: the class and feeder are obtained anew
// and the same field is sent again under the new handle, 101. The code description is not repeated
// and the old handle is not unregistered.
TEST_F(AuditLogTest, FieldDescriptionAnsweringFiveRenewsClassAndFeeder)
{
    auto audit = readyAuditLog();
    store.script(kDescribeField, {5});
    EXPECT_TRUE(audit->log(QStringLiteral("Service started\n"), 0, QString(), false, 3, 1));
    EXPECT_EQ(store.functionNames(),
              (QStringList{kDescribeCode, kDescribeField, "AllocateBlackboxClass", "RegisterBlackboxFeeder",
                           kDescribeField, kDescribeField, kSetCode, kLogData}));
    const QList<FakeLogStore::Call> fields = store.callsOf(kDescribeField);
    EXPECT_EQ(fields.at(0).args.at(0), 100);
    EXPECT_EQ(fields.at(1).args.at(0), 101);
    EXPECT_EQ(fields.at(1).bytes, fields.at(0).bytes);
    EXPECT_EQ(store.callsOf(kLogData).at(0).args.at(0), 101);
    EXPECT_EQ(store.records(), QList<QByteArray>{eventRecord("Service started\n")});
    EXPECT_TRUE(logged("[INFO]", "UploadFieldDescriptor: Invalid handle; calling InitFeeders"));

    // A second 5 in a row is a failure, not another renewal.
    store.clearCalls();
    store.script(kDescribeField, {5, 5});
    EXPECT_FALSE(audit->logText(QStringLiteral("x"), 1));
    // The first 5 causes one registration, which yields handle 102; the second 5 ends the attempt.
    EXPECT_EQ(store.callsOf("RegisterBlackboxFeeder").size(), 1);
    EXPECT_TRUE(logged("[INFO]", "UploadFieldDescriptor: DescribeBlackboxField failed 5"));

    store.clearCalls();
    audit.reset();
    // The handle from the latest renewal is the one released, even though describing the field
    // failed after it.
    EXPECT_EQ(store.callsOf("UnregisterBlackboxFeeder").at(0).args.at(0), 102);
}

// If the renewal itself fails, the text is not stored and the audit log is no longer ready. The
// logged reason depends on the step: a failed class allocation leaves the original 5 as the
// message, a failed registration reports its own code.
TEST_F(AuditLogTest, FailedRenewalAfterFive)
{
    struct Case { QString function; int result; QString message; };
    const QList<Case> cases = {
        {"AllocateBlackboxClass", -1, "UploadFieldDescriptor: DescribeBlackboxField failed 5"},
        {"RegisterBlackboxFeeder", 4, "RegisterBlackboxFeeder failed 4"},
    };
    for (const Case &c : cases) {
        auto audit = readyAuditLog();
        // Scripted only now, because construction would otherwise use up the answer meant for the
        // renewal.
        store.script(kDescribeField, {5});
        store.script(c.function, {c.result});
        EXPECT_FALSE(audit->logText(QStringLiteral("x"), 1));
        EXPECT_FALSE(audit->isReady());
        EXPECT_TRUE(store.records().isEmpty());
        EXPECT_TRUE(logged("[INFO]", c.message)) << c.function.toStdString();
        EXPECT_TRUE(logged("[WARN]", "Describe code failed."));
        EXPECT_TRUE(logged("[INFO]", "Registering VEK Code Type for component configuration log, failed"));
        // The forgotten handle is never unregistered.
        store.clearCalls();
        audit.reset();
        EXPECT_TRUE(store.callsOf("UnregisterBlackboxFeeder").isEmpty());
        // The library is still terminated, although there was no feeder left to unregister.
        EXPECT_EQ(store.initCount, 0);
    }
}

// Each of the three setup steps fails in turn. A later call starts the setup again from the
// beginning, so an outage at construction does not disable the audit log for good.
TEST_F(AuditLogTest, UnavailableStoreIsRetriedOnEveryEvent)
{
    struct Case { QString function; int result; QStringList messages; };
    const QList<Case> cases = {
        {"InitBlackboxLibrary", 0, {"[INFO]|InitBlackboxLibrary failed", "[ERROR]|Initialize blackbox lib failed"}},
        {"AllocateBlackboxClass", -1, {"[INFO]|AllocateBlackboxClass failed", "[ERROR]|TALVVEK Allocation class Failed"}},
        {"RegisterBlackboxFeeder", 4, {"[INFO]|RegisterBlackboxFeeder failed 4", "[INFO]|Feeder Registration failed 0"}},
    };
    for (const Case &c : cases) {
        store.clearCalls();
        // Two failures are needed: one for the constructor and one for the attempt made by
        // logText().
        store.script(c.function, {c.result, c.result});
        CAuditLog audit;
        EXPECT_FALSE(audit.isReady());
        for (const QString &m : c.messages)
            EXPECT_TRUE(logged(m.section('|', 0, 0), m.section('|', 1))) << m.toStdString();

        // The logger's text is refused while not ready; the attempt initialises again.
        EXPECT_FALSE(audit.logText(QStringLiteral("kept by the logger"), 7));
        EXPECT_FALSE(audit.isReady());
        EXPECT_TRUE(store.records().isEmpty());

        // The store answers again: the next event initialises and is stored.
        syslog->lines.clear();
        EXPECT_TRUE(audit.log(QStringLiteral("back"), 0, QString(), false, 3, 1));
        EXPECT_TRUE(audit.isReady());
        EXPECT_EQ(store.records(), QList<QByteArray>{eventRecord("back")});
        EXPECT_EQ(eventLines().size(), 1);
        // Counts initialisations not yet terminated, so a failed attempt must not leave one
        // behind.
        EXPECT_EQ(store.initCount, 1);
        // Only the registration case gets as far as registering in all three attempts; the other
        // two fail earlier and register once, at the end.
        EXPECT_EQ(store.callsOf("RegisterBlackboxFeeder").size(), c.function == "RegisterBlackboxFeeder" ? 3 : 1);
    }
    EXPECT_EQ(store.initCount, 0);
}

// A failed code description makes an event start over with a new feeder, and log() still reports
// success if the second attempt works. Unlike the renewal after a 5 from a field, this path
// releases the old handle first.
TEST_F(AuditLogTest, RetryAfterAFailedDescriptionUnregistersTheOldFeederFirst)
{
    auto audit = readyAuditLog();
    store.script(kDescribeCode, {9});
    EXPECT_TRUE(audit->log(QStringLiteral("again"), 0, QString(), false, 3, 1));
    EXPECT_TRUE(logged("[INFO]", "DescribeBlackboxCode failed 9"));
    EXPECT_TRUE(logged("[WARN]", "Describe code failed."));
    EXPECT_TRUE(logged("[INFO]", "Registering VEK Code Type for success, failed"));
    const QStringList names = store.functionNames();
    const int unregister = names.indexOf("UnregisterBlackboxFeeder");
    // indexOf() gives -1 for a missing name, which must not be used as an index below.
    ASSERT_GE(unregister, 0);
    EXPECT_EQ(store.calls.at(unregister).args.at(0), 100);
    EXPECT_LT(unregister, names.indexOf("RegisterBlackboxFeeder"));
    EXPECT_EQ(store.records(), QList<QByteArray>{eventRecord("again")});
    EXPECT_EQ(store.callsOf(kLogData).at(0).args.at(0), 101);
    EXPECT_EQ(store.initCount, 1);
    audit.reset();
    EXPECT_EQ(store.initCount, 0);
}

// When setting the code fails for a code that was registered before, the record is written all the
// same and the call succeeds. The audit log only stops being ready, so the next use sets it up
// again.
TEST_F(AuditLogTest, ARecordRegisteredEarlierIsStillWritten)
{
    auto audit = readyAuditLog();
    EXPECT_TRUE(audit->logText(QStringLiteral("first"), 1));
    store.clearCalls();
    store.script(kSetCode, {6});
    EXPECT_TRUE(audit->logText(QStringLiteral("second"), 1));
    EXPECT_FALSE(audit->isReady());
    EXPECT_EQ(store.records(), QList<QByteArray>{textRecord(3, "second")});
    EXPECT_TRUE(logged("[INFO]", "SetBlackboxFeederCode failed 6"));
    EXPECT_FALSE(log->contains("Describe code failed."));
}

TEST_F(AuditLogTest, FailedDescriptionNamesTheChoice)
{
    // The selector is the result for an event and the kind for a text, so 1 means "non-critical"
    // in one case and the component log in the other.
    struct Case { bool event; int selector; bool service; QString message; };
    const QList<Case> cases = {
        {true, 0, false, "success"},
        {true, -1, false, "failure"},
        {true, 1, false, "non-critical"},
        {true, 2, false, "information"},
        {false, 1, false, "component configuration log"},
        {false, 7, true, "service log"},
        {false, 7, false, "onDemand log"},
        {false, 8, false, "Installer log"},
        {false, 4, false, "Installation log"},
    };
    // A default answer rather than a scripted one, because an event tries a second time and that
    // attempt has to fail too.
    store.setDefault(kDescribeCode, 9);
    for (const Case &c : cases) {
        g_isService = c.service;
        auto audit = readyAuditLog();
        const QString message = QStringLiteral("Registering VEK Code Type for %1, failed").arg(c.message);
        // The log text builds up over the cases, so this proves that the entry found below comes
        // from this case.
        EXPECT_FALSE(log->contains(message));
        if (c.event)
            audit->log(QStringLiteral("e"), c.selector, QString(), false, 3, 1);
        else
            audit->logText(QStringLiteral("t"), c.selector);
        EXPECT_TRUE(logged("[INFO]", message)) << message.toStdString();
        EXPECT_TRUE(store.records().isEmpty());
    }
}

// A failed unregistration is logged but does not stop the library from being terminated.
TEST_F(AuditLogTest, CleanupUnregistersAndTerminates)
{
    auto audit = readyAuditLog();
    store.script("UnregisterBlackboxFeeder", {3});
    audit.reset();
    EXPECT_EQ(store.functionNames(), (QStringList{"UnregisterBlackboxFeeder", "TerminateBlackboxLibrary"}));
    EXPECT_TRUE(logged("[INFO]", "In cleanup of AuditLog"));
    EXPECT_TRUE(logged("[INFO]", "UnregisterBlackboxFeeder failed 3"));
    EXPECT_EQ(store.initCount, 0);
}

TEST_F(AuditLogTest, DefaultTableAnswersNotAvailable)
{
    // Removes the fake store, so the calls reach the client's default table. Syslog must still get
    // the event.
    CLogStoreClient::install(nullptr);
    CAuditLog audit;
    EXPECT_FALSE(audit.isReady());
    EXPECT_FALSE(audit.log(QStringLiteral("nowhere"), 0, QString(), false, 3, 1));
    EXPECT_EQ(eventLines().last().second, "nowhere");
    EXPECT_TRUE(logged("[WARN]", "Log to Blackbox failed"));
    EXPECT_FALSE(audit.logText(QStringLiteral("kept"), 7));
}

TEST_F(AuditLogTest, LoggerHandsItsTextToTheStore)
{
    g_isService = true;
    CAuditLog::installAsLoggerSink();
    auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
    logger->initialize();
    logger->addChannel(root->path("/opt/vek/tmp/vekservice_1.log"), QStringLiteral("VEK Log"));
    g_logger = logger;
    g_logChannel = root->path("/opt/vek/tmp/vekservice_1.log");
    VEK_LOG(LogLevel::Warn, QStringLiteral("something to keep"));
    // Text below the size limit stays buffered in the logger until a flush passes it on.
    g_logger->flush();
    const QList<QByteArray> records = store.records();
    ASSERT_EQ(records.size(), 1);
    // Marker 3 shows that the whole buffer fitted into one record.
    EXPECT_TRUE(records.at(0).startsWith(QByteArray(1, '\0') + char(3) + kGuid + '\0' + "VEK Version: "));
    EXPECT_TRUE(records.at(0).contains("] :: something to keep\n\n"));
    EXPECT_EQ(store.callsOf(kSetCode).at(0).args.at(1), 7);
    EXPECT_FALSE(g_logger->hasAuditText());

    // Past 1024 bytes the text goes at once, while the audit log's own entries re-enter the
    // logger on the same thread.
    store.clearCalls();
    VEK_LOG(LogLevel::Error, QString(1100, 'e'));
    // The 1100 characters alone exceed one piece of 935 bytes, so the text needs a second record.
    EXPECT_EQ(store.records().size(), 2);
    EXPECT_FALSE(g_logger->hasAuditText());

    g_logger->logAuditEvent(QStringLiteral("Service started\n"), 0, QString(), false, 3, 1);
    EXPECT_EQ(store.records().last(), eventRecord("Service started\n"));
    EXPECT_EQ(eventLines().last().second, "Service started\n");

    // Destroying the logger deletes the audit log, which unregisters while nothing logs
    // through the dying logger.
    store.clearCalls();
    // Read before the deletion, so that the comparison below shows that cleanup added nothing to
    // the file.
    const QByteArray before = root->readFile("/opt/vek/tmp/vekservice_1.log");
    delete logger;
    EXPECT_EQ(g_logger, nullptr);
    EXPECT_EQ(store.functionNames(), (QStringList{"UnregisterBlackboxFeeder", "TerminateBlackboxLibrary"}));
    EXPECT_EQ(root->readFile("/opt/vek/tmp/vekservice_1.log"), before);
}
