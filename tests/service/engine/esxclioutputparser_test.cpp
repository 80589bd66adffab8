/*
 * Feeds literal console texts to CEsxcliOutputParser and checks the status number, the result name
 * and the log lines that come out. Most cases go through one helper that parses a text as a
 * software component's and then reads the result back; that order matters, because a parser that
 * has parsed nothing has no result to give. The parser lives in the fixture and is reused within a
 * test, so a later text also shows that nothing of an earlier one is left over. The name and
 * version reader is static and is tested without the parser object.
 */
#include "esxclioutputparser.h"
#include "logentries.h"
#include "logger.h"
#include "testroot.h"

#include <QString>

namespace {

class EsxcliOutputParserTest : public VekTest
{
protected:
    // Parses `output` as a software component's and hands back status and name.
    QPair<int, QString> outcome(const QString &output)
    {
        // The return value 0 says only that the component type was accepted. Unknown or empty text
        // gives 0 as well and shows its failure in the status.
        EXPECT_EQ(parser.parse(output, CEsxcliOutputParser::SoftwareComponent), 0);
        // No row expects -99, so a getResult that returned 0 without writing the status would fail
        // the comparison.
        int status = -99;
        QString name;
        EXPECT_EQ(parser.getResult(status, name), 0);
        return {status, name};
    }
    static QString result(const QString &message, const QString &reboot)
    {
        // An empty `reboot` leaves the line "Reboot Required: " with nothing after the colon,
        // which the first test uses as one of its values that are not true.
        return QStringLiteral("Installation Result\n   Message: %1\n   Components Installed: X_1.0\n"
                              "   Reboot Required: %2\n")
            .arg(message, reboot);
    }

    // googletest builds a new fixture for each test, so a test starts with a parser that has no
    // result yet; ResultAvailabilityAndOtherComponentTypes depends on that.
    CEsxcliOutputParser parser;
};

using Outcome = QPair<int, QString>;

// A known message is looked for first, then the reboot flag: with the flag set, each message here
// ends as status 1, and without it the message alone decides. AttributeLines shows the other side,
// where a set flag without a message still gives 7.
TEST_F(EsxcliOutputParserTest, ResultMessagesAndTheRebootFlag)
{
    struct Row
    {
        const char *message;
        int noReboot; // status when the reboot test fails
        // Status 2 is named Success after a parse, while setStatus names the same number
        // AlreadyUpToDate, so the two namings cannot share one table.
        QString noRebootName;
    };
    // The third message speaks of a reboot and still gives 0 when the flag is not true, because
    // the wording of the message does not count as a reboot request.
    const Row rows[] = {
        {"Host is not changed.", 2, "Success"},
        {"Operation finished successfully.", 0, "Success"},
        {"The update completed successfully, but the system needs to be rebooted.", 0, "Success"},
        {"HOST IS NOT CHANGED", 2, "Success"},
        // Both phrases: the first in the order of the tests decides.
        {"Operation finished successfully. Host is not changed.", 2, "Success"},
        {"Operation finished successfully; update completed successfully", 0, "Success"},
    };
    for (const Row &r : rows) {
        // The flag's value is compared without regard to letter case.
        for (const char *reboot : {"true", "TRUE", "True"})
            EXPECT_EQ(outcome(result(r.message, reboot)), Outcome(1, "SystemResetRequired")) << r.message << reboot;
        // Only the word true asks for a reboot; "yes", "1" and an empty value count as no.
        for (const char *reboot : {"false", "yes", "1", ""})
            EXPECT_EQ(outcome(result(r.message, reboot)), Outcome(r.noReboot, r.noRebootName)) << r.message << reboot;
    }
    // The header with a colon is a result block too; whitespace in it is collapsed.
    EXPECT_EQ(outcome("  Installation   Result:\nMessage: Operation finished successfully.\nReboot Required: false"),
              Outcome(0, "Success"));
}

TEST_F(EsxcliOutputParserTest, AttributeLines)
{
    // next() hands out the lines logged since the previous call, so the two groups of log checks
    // below do not mix.
    LogEntryReader entries(log);
    // A value keeps its further colons; a key given twice keeps its last value.
    EXPECT_EQ(outcome("Installation Result\nMessage: Note: Operation finished successfully.\n"
                      "Reboot Required: false\nReboot Required: true\n\nno colon here"),
              Outcome(1, "SystemResetRequired"));
    QList<LogEntry> logged = entries.next();
    // The blank line in the text is reported too, as an empty pair of brackets, and does not end
    // the block.
    EXPECT_TRUE(logged.contains(LogEntry{LogLevel::Info, "Ignoring line []"}));
    EXPECT_TRUE(logged.contains(LogEntry{LogLevel::Info, "Ignoring line [no colon here]"}));

    // The blank before the colon is trimmed from the key, otherwise the message would be unknown
    // and the status 7.
    EXPECT_EQ(outcome("Installation Result\nMessage : Host is not changed.\nReboot Required: false"),
              Outcome(2, "Success"));

    // No Message at all.
    EXPECT_EQ(outcome("Installation Result\nReboot Required: true"), Outcome(7, "UpdateFailed"));
    logged = entries.next();
    // The absent message is handled as an empty one, hence the empty brackets.
    EXPECT_TRUE(logged.contains(
        LogEntry{LogLevel::Error, "ESXCLI console output Message string [] does not match known values"}));
    // last() needs a list that is not empty, so this check has to stop the test.
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.last().message.startsWith("ESXCLI console output is : Installation Result"));
}

TEST_F(EsxcliOutputParserTest, UnknownHeaders)
{
    LogEntryReader entries(log);
    // A lower-case header is not in the table, although its attribute lines are still read.
    EXPECT_EQ(outcome("installation result\nMessage: Operation finished successfully.\nbare line"),
              Outcome(7, "UpdateFailed"));
    QList<LogEntry> logged = entries.next();
    // Header names are matched by letter case, unlike the messages, which are found in any case.
    // The known message in this text therefore does not rescue the result.
    EXPECT_TRUE(logged.contains(
        LogEntry{LogLevel::Error, "ESXCLI console output has an unknown header string = [installation result]"}));
    EXPECT_TRUE(logged.contains(LogEntry{LogLevel::Info, "Ignoring line [bare line]"}));

    EXPECT_EQ(outcome("[NoMatchError]\n No component matching"), Outcome(7, "UpdateFailed"));
    EXPECT_EQ(outcome(""), Outcome(7, "UpdateFailed"));
    EXPECT_EQ(outcome("  \n\t "), Outcome(7, "UpdateFailed"));
    logged = entries.next();
    // The portion covers the three parses above; contains asks only that at least one of them
    // reported an empty header.
    EXPECT_TRUE(logged.contains(LogEntry{LogLevel::Error, "ESXCLI console output has an unknown header string = []"}));
}

// The bracketed header picks the group of phrases, and the phrase found in the text below it picks
// the status. A block without a known phrase falls back to 7 and logs the error named in the row.
TEST_F(EsxcliOutputParserTest, ErrorBlocks)
{
    struct Row
    {
        QString output;
        Outcome expected;
        QString error; // the ERROR line, empty for none
    };
    const QString unknownInstall = "ESXCLI console output has an unknown installation error";
    const QString unknownDependency = "ESXCLI console output has an unknown dependency error";
    // The rows with line breaks inside the phrase pass because whitespace is collapsed before the
    // search. In the last row the downgrade header alone decides: status 3 comes out although the
    // lines below it report success and a reboot.
    const Row rows[] = {
        {"[InstallationError]\n Could not find a trusted signer: self signed certificate\n cause = ...",
         {100, "UpdateInvalidFile"}, {}},
        {"[InstallationError]\n Could not find a\n   trusted signer.", {100, "UpdateInvalidFile"}, {}},
        {"[InstallationError]\n COULD NOT FIND A TRUSTED SIGNER", {100, "UpdateInvalidFile"}, {}},
        {"[InstallationError]\n Some other failure", {7, "UpdateFailed"}, unknownInstall},
        {"[InstallationError]", {7, "UpdateFailed"}, unknownInstall},
        {"[DependencyError]\n VIB X requires a change: please change the host acceptance level to CommunitySupported",
         {6, "UpdateDependencyFailure"}, {}},
        {"[DependencyError]\n please change the host\nacceptance level first", {6, "UpdateDependencyFailure"}, {}},
        {"[DependencyError]\n VIB X requires Y", {7, "UpdateFailed"}, unknownDependency},
        {"[ComponentDowngradeError]\n Message: Operation finished successfully.\n Reboot Required: true",
         {3, "UpdateFailed"}, {}},
    };
    LogEntryReader entries(log);
    for (const Row &r : rows) {
        EXPECT_EQ(outcome(r.output), r.expected) << r.output.toStdString();
        const QList<LogEntry> logged = entries.next();
        bool hasError = false;
        for (const LogEntry &e : logged)
            hasError = hasError || e.level == LogLevel::Error;
        // Checked in both directions: a row without an expected error must not log one either.
        EXPECT_EQ(hasError, !r.error.isEmpty()) << r.output.toStdString();
        if (!r.error.isEmpty()) {
            // Guards the two at() calls below, which need the error line and then the dump of the
            // console output.
            ASSERT_GE(logged.size(), 2);
            EXPECT_EQ(logged.at(0), (LogEntry{LogLevel::Error, r.error}));
            EXPECT_TRUE(logged.at(1).message.startsWith("ESXCLI console output is : "));
        }
    }
}

TEST_F(EsxcliOutputParserTest, ResultAvailabilityAndOtherComponentTypes)
{
    int status = -99;
    QString name = "untouched";
    // Without a result getResult returns 1 and leaves both arguments as they were.
    EXPECT_EQ(parser.getResult(status, name), 1);
    EXPECT_EQ(status, -99);
    EXPECT_EQ(name, "untouched");

    EXPECT_EQ(outcome(result("Host is not changed.", "false")), Outcome(2, "Success"));
    // reset takes the result away again, so the next getResult fails as it did before the first
    // parse.
    parser.reset();
    EXPECT_EQ(parser.getResult(status, name), 1);
    EXPECT_EQ(name, "untouched");

    // Another component type: 1, yet the start values of a parse are available.
    LogEntryReader entries(log);
    // The text itself is a good one, so only the type number 1 can be the reason for the refusal.
    EXPECT_EQ(parser.parse(result("Host is not changed.", "false"), 1), 1);
    EXPECT_EQ(entries.next(),
              QList<LogEntry>{(LogEntry{LogLevel::Error, "ESXCLI console output from an unknown component type is provided"})});
    EXPECT_EQ(parser.getResult(status, name), 0);
    // 100 with UpdateFailed is the pair a parse starts from; setStatus would name 100
    // InternalError.
    EXPECT_EQ(Outcome(status, name), Outcome(100, "UpdateFailed"));
}

TEST_F(EsxcliOutputParserTest, SetStatusNames)
{
    // Numbers without a name of their own, here 127 and -1, become UpdateFailed like 4 and 7.
    const QPair<int, QString> rows[] = {{0, "Success"},          {1, "SystemResetRequired"},
                                        {2, "AlreadyUpToDate"},  {3, "AlreadyUpToDate"},
                                        {4, "UpdateFailed"},     {5, "UpdateCancelled"},
                                        {6, "UpdateDependencyFailure"}, {7, "UpdateFailed"},
                                        {100, "InternalError"},  {127, "UpdateFailed"},
                                        {-1, "UpdateFailed"}};
    for (const auto &r : rows) {
        parser.reset();
        QString name;
        parser.setStatus(r.first, name);
        EXPECT_EQ(name, r.second) << r.first;
        int status = -99;
        EXPECT_EQ(parser.getResult(status, name), 1) << "setStatus makes no result available";
    }
    // After a parse, getResult reports what setStatus stored.
    outcome(result("Host is not changed.", "false"));
    QString name;
    parser.setStatus(5, name);
    int status = -99;
    // `name` already holds the expected text from setStatus, so it is the status 5 that shows the
    // stored value replaced the 2 of the parse.
    EXPECT_EQ(parser.getResult(status, name), 0);
    EXPECT_EQ(Outcome(status, name), Outcome(5, "UpdateCancelled"));
}

TEST_F(EsxcliOutputParserTest, ComponentNameAndVersion)
{
    struct Row
    {
        QString output;
        QString version;
        QString name; // "-" when no name is given out
        bool error;
    };
    // The name is taken from a key whose third part is Name and whose fourth is string, so
    // "a.Name.string" and "a.b.Name" do not count. The version needs only DisplayVersion in its
    // key. A value ends at a second equals sign: "abc=def" gives abc. The name is handed out only
    // when both values were found, yet a version found alone is still returned, as 1.2 is in the
    // third row.
    const Row rows[] = {
        {"Component.Info.Name.string=X\nComponent.Info.DisplayName.string=X c\n"
         "Component.Info.Version.string=7.0.3-1\nComponent.Info.DisplayVersion.string=7.0.3-1OEM",
         "7.0.3-1OEM", "X", false},
        {"a.b.Name.string=abc\nx.DisplayVersion.string=1.2", "1.2", "abc", false},
        {"a.Name.string=abc\nx.DisplayVersion.string=1.2", "1.2", "-", true},
        {"a.b.Name=abc\nx.DisplayVersion.string=1.2", "1.2", "-", true},
        {"a.b.DisplayName.string=abc\nx.DisplayVersion.string=1.2", "1.2", "-", true},
        {"a.b.Name.string=abc\n", "", "-", true},
        {"a.b.Name.string=abc=def\nDisplayVersion=2.0=x", "2.0", "abc", false},
        {"[NoMatchError]\n No component matching", "", "-", true},
        {"", "", "-", true},
    };
    for (const Row &r : rows) {
        LogEntryReader entries(log);
        // Drops the lines of earlier rows, so that the count below is for this row alone.
        entries.next();
        QString name = "-";
        EXPECT_EQ(CEsxcliOutputParser::parseComponentNameAndVersion(r.output, name), r.version)
            << r.output.toStdString();
        EXPECT_EQ(name, r.name) << r.output.toStdString();
        const QList<LogEntry> logged = entries.next();
        const LogEntry error{LogLevel::Error, "Component name or version could not be parsed"};
        EXPECT_EQ(logged.count(error), r.error ? 1 : 0) << r.output.toStdString();
    }
    // Name and version on the first two lines stop the reading there.
    LogEntryReader entries(log);
    entries.next();
    QString name;
    EXPECT_EQ(CEsxcliOutputParser::parseComponentNameAndVersion(
                  "a.b.Name.string=first\nDisplayVersion=1.0\na.b.Name.string=second\nDisplayVersion=2.0", name),
              "1.0");
    EXPECT_EQ(name, "first");
    // The whole list is compared, so a second pair read from the later lines would show up here as
    // well.
    EXPECT_EQ(entries.next(),
              QList<LogEntry>{(LogEntry{LogLevel::Info, "Component name is first and displayversion is 1.0"})});
}

} // namespace
