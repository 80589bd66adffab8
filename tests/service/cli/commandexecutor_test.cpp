/*
 * Tests displayMessage() and the default hooks of CCommandExecutor through a subclass that adds
 * only execute(). The table test captures standard output around one call per row and compares it
 * with the log entries that call added, so printing and logging are checked independently. The
 * audit test reads the logger's buffers to see under which kind a line was filed. The last test
 * fixes what the base does when a subclass overrides none of its hooks.
 */
#include "commandexecutor.h"
#include "consolecapture.h"
#include "logentries.h"
#include "logger.h"
#include "testroot.h"

#include <stdexcept>

namespace {

// The smallest executor: only the base's behaviour.
class PlainExecutor : public CCommandExecutor
{
public:
    // The metadata interface is null, so these tests can use only base behaviour that needs no
    // settings store.
    PlainExecutor(bool silent, bool noConsole) : CCommandExecutor(silent, noConsole, nullptr) {}
    int execute() override { return 0; }
};

}  // namespace

class CommandExecutorTest : public VekTest {};

TEST_F(CommandExecutorTest, DisplayMessagePrintsAndLogsByKind)
{
    struct Row
    {
        const char *name;
        bool silent, noConsole;
        const char *message;
        bool simplify, newline;
        int kind;
        const char *printed;
        // The level follows kind: 0 gives Info, 1 Error and 2 Warn, while 3 and 7 give no entry.
        int loggedLevel;  // -1: nothing logged
        const char *logged;
    };
    const Row rows[] = {
        {"empty error", false, false, "", true, true, 1, "", -1, ""},
        {"empty while silent", true, false, "", true, true, 0, "", -1, ""},
        {"info", false, false, "Done", true, true, 0, "Done\n", LogLevel::Info, "Done"},
        {"error", false, false, "Broken", true, true, 1, "Broken\n", LogLevel::Error, "Broken"},
        {"warn", false, false, "Careful", true, true, 2, "Careful\n", LogLevel::Warn, "Careful"},
        {"silent error only logs", true, false, "Broken", true, true, 1, "", LogLevel::Error, "Broken"},
        {"no console only logs", false, true, "Done", true, true, 0, "", LogLevel::Info, "Done"},
        {"kind 3 is printed, not logged", false, false, "Long text", false, true, 3, "Long text\n", -1, ""},
        {"other kind is printed, not logged", false, false, "Other", true, true, 7, "Other\n", -1, ""},
        {"simplified", false, false, "  two\n  words  and\tmore ", true, true, 0, "two words and more\n",
         LogLevel::Info, "two words and more"},
        {"kept as given", false, false, "a  b", false, true, 0, "a  b\n", LogLevel::Info, "a  b"},
        {"without line feed", false, false, "No break", true, false, 0, "No break", LogLevel::Info, "No break"},
    };
    for (const Row &r : rows) {
        LogEntryReader reader(log);
        // Moves the reader past what the log already holds, since all rows share one log. The
        // next() after the call then returns only the lines of this row.
        reader.next();
        PlainExecutor executor(r.silent, r.noConsole);
        const std::string out = captureStdout([&] {
            executor.displayMessage(QString::fromUtf8(r.message), r.simplify, r.newline, r.kind, 0);
        });
        EXPECT_EQ(out, r.printed) << r.name;
        const QList<LogEntry> entries = reader.next();
        if (r.loggedLevel < 0) {
            EXPECT_TRUE(entries.isEmpty()) << r.name;
        } else {
            // Stops the test on a wrong count, because at(0) needs an entry to read.
            ASSERT_EQ(entries.size(), 1) << r.name;
            EXPECT_EQ(entries.at(0), (LogEntry{r.loggedLevel, QString::fromUtf8(r.logged)})) << r.name;
        }
    }
}

TEST_F(CommandExecutorTest, OnlyInfoCarriesTheCallersAuditKind)
{
    // Audit kind 1 (component installation log) has a buffer of its own: only an INFO line
    // passes the caller's kind on; ERROR and WARN lines go out with kind 0 (the logger then
    // files them in the command's own log).
    PlainExecutor executor(true, false);
    executor.displayMessage("error line", true, true, 1, 1);
    executor.displayMessage("warn line", true, true, 2, 1);
    EXPECT_TRUE(log->logger()->auditBuffer(1).isEmpty());
    // Buffer 7 is where lines of kind 0 are looked for, so both texts must turn up here although
    // the caller passed audit kind 1.
    const QByteArray commandLog = log->logger()->auditBuffer(7);
    EXPECT_TRUE(commandLog.contains("error line"));
    EXPECT_TRUE(commandLog.contains("warn line"));

    executor.displayMessage("info line", true, true, 0, 1);
    EXPECT_TRUE(log->logger()->auditBuffer(1).contains("info line"));
    // An INFO line with audit kind 0 reaches neither buffer, unlike the ERROR and WARN lines
    // above.
    executor.displayMessage("plain info", true, true, 0, 0);
    EXPECT_FALSE(log->logger()->auditBuffer(7).contains("plain info"));
    EXPECT_FALSE(log->logger()->auditBuffer(1).contains("plain info"));
}

TEST_F(CommandExecutorTest, BaseHooksChangeNothingAndIsCommandAllowedThrows)
{
    PlainExecutor executor(false, true);
    HIntentList parameters;
    // One entry makes the size check below meaningful: setArgumentList() must leave the caller's
    // list as it was.
    parameters.append(HSharedPtr(new CHIntent()));
    executor.overrideSettings(true);
    executor.setArgumentList(parameters);
    executor.setCommandAllowed(true);
    EXPECT_FALSE(executor.checkActivation());
    EXPECT_FALSE(executor.isSilent());
    EXPECT_TRUE(executor.hasNoConsole());
    EXPECT_EQ(executor.metadataInterface(), nullptr);
    EXPECT_EQ(parameters.size(), 1);
    try {
        executor.isCommandAllowed();
        // Reached only if isCommandAllowed() returns. A subclass that wants an admission answer
        // has to override it.
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
}
