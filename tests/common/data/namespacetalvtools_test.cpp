// The agent's own namespace on the controller: what its validator accepts, what it logs at
// which level, and what the command layer prints for a value it refuses.
#include "ctalvtoolsns.h"
#include "namespacetestsupport.h"

#include <QVariant>

namespace {

// Adds nothing of its own to NamespaceTest. The tests get validated() from there, which runs the
// validator and compares the object's JSON and member count from before and after.
class TalvToolsNSTest : public NamespaceTest {};

// The baseline that passes the validator without a log entry. withMember() exchanges one member of
// it, so whatever a table row logs comes from that one member. The mode is in lower case here
// although the refusal message spells it AutoStage: case does not count.
CTALVToolsNS validObject()
{
    CTALVToolsNS ns;
    ns.setInt(QStringLiteral("PollingIntervalInMinutes"), 5);
    ns.setString(QStringLiteral("StagingDirectory"), QStringLiteral("/tmp/stagingdirectory"));
    ns.setString(QStringLiteral("Mode"), QStringLiteral("autostage"));
    ns.setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    return ns;
}

// Sets (or, for an invalid QVariant, removes) one member of a valid object.
CTALVToolsNS withMember(const char *name, const QVariant &value)
{
    CTALVToolsNS ns = validObject();
    const QString member = QString::fromUtf8(name);
    // Removing first makes the invalid QVariant work: neither branch below then runs, and the
    // member stays absent.
    ns.removeMember(member);
    // A qlonglong goes in as a number, other valid values as text. QVariant(QString()) is valid
    // although its string is null, so the empty StagingDirectory row sets an empty text and does
    // not remove the member.
    if (value.userType() == QMetaType::LongLong)
        ns.setLongLong(member, value.toLongLong());
    else if (value.isValid())
        ns.setString(member, value.toString());
    return ns;
}

} // namespace

TEST_F(TalvToolsNSTest, AValidObjectPassesSilently)
{
    const ValidationOutcome outcome = validated(validObject());
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.entries.isEmpty());
    EXPECT_TRUE(outcome.console.isEmpty());
    EXPECT_TRUE(outcome.unchanged);
}

TEST_F(TalvToolsNSTest, AnEmptyObjectLogsTheFourMissingMembers)
{
    const ValidationOutcome outcome = validated(CTALVToolsNS());
    EXPECT_FALSE(outcome.result);
    // The lists are compared by position, so the order of the checks is part of what is tested:
    // interval, directory, mode, requestor. A missing requestor is an error, the other three are
    // info.
    const QList<LogEntry> expected = {
        info(QStringLiteral("Unable to find polling interval in vek settings namespace")),
        info(QStringLiteral("Unable to find Staging directory in vek settings namespace")),
        info(QStringLiteral("Unable to find mode in vek namespace")),
        error(QStringLiteral("Unable to find OperationRequestor in talvvek namespace"))};
    EXPECT_EQ(outcome.entries, expected);
    EXPECT_TRUE(outcome.console.isEmpty());
}

// Table test with one changed member per row. Since the other three members are valid, the entries
// of a row are the complete log of that call.
TEST_F(TalvToolsNSTest, EachMemberOnItsOwn)
{
    struct Row
    {
        const char *member;
        // An invalid QVariant means the member is missing, as in the last row.
        QVariant value;
        bool passes;
        QList<LogEntry> entries;
        // The exact console output with its line feed. An empty text means that nothing may be
        // printed.
        const char *console;
    };
    // A refused directory or mode gives two entries: this option message, which also goes to the
    // console, and then the validator's own line with the value.
    const QString emptyMessage = QStringLiteral("Invalid options: Staging directory path cannot be empty");
    const QString modeMessage =
        QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot");
    // The interval limits are inclusive: 2 and 1440 pass, 1 and 1441 fail. The large value is
    // 4294967296 + 5 = 4294967301, which would pass as 5 if it were cut to 32 bits. The empty
    // directory leaves two blanks in "value  is invalid", because nothing stands between them.
    const QList<Row> rows = {
        {"PollingIntervalInMinutes", QVariant(qlonglong(1)), false,
         {info(QStringLiteral("PollingIntervalInMinutes value 1 is invalid"))}, ""},
        {"PollingIntervalInMinutes", QVariant(qlonglong(2)), true, {}, ""},
        {"PollingIntervalInMinutes", QVariant(qlonglong(1440)), true, {}, ""},
        {"PollingIntervalInMinutes", QVariant(qlonglong(1441)), false,
         {info(QStringLiteral("PollingIntervalInMinutes value 1441 is invalid"))}, ""},
        // Its low 32 bits are 5: the whole value is what is checked.
        {"PollingIntervalInMinutes", QVariant((qlonglong(1) << 32) + 5), false,
         {info(QStringLiteral("PollingIntervalInMinutes value 4294967301 is invalid"))}, ""},
        // A text is read as a number, as every integer member is.
        {"PollingIntervalInMinutes", QVariant(QStringLiteral("30")), true, {}, ""},
        {"StagingDirectory", QVariant(QString()), false,
         {info(emptyMessage), info(QStringLiteral("Staging directory value  is invalid"))},
         "Invalid options: Staging directory path cannot be empty\n"},
        {"Mode", QVariant(QStringLiteral("AutoDeployReboot")), true, {}, ""},
        {"Mode", QVariant(QStringLiteral("ONDEMAND")), true, {}, ""},
        {"Mode", QVariant(QStringLiteral("auto")), false,
         {info(modeMessage), info(QStringLiteral("Mode value auto is invalid"))},
         "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n"},
        {"OperationRequestor", QVariant(QStringLiteral("os administrator")), true, {}, ""},
        {"OperationRequestor", QVariant(QStringLiteral("talvpalisar")), true, {}, ""},
        {"OperationRequestor", QVariant(QStringLiteral("GATHRA")), true, {}, ""},
        {"OperationRequestor", QVariant(QStringLiteral("Administrator")), false,
         {error(QStringLiteral("OperationRequestor value Administrator is invalid"))}, ""},
        {"OperationRequestor", QVariant(), false,
         {error(QStringLiteral("Unable to find OperationRequestor in talvvek namespace"))}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(row.member, row.value.toString()).toStdString());
        const ValidationOutcome outcome = validated(withMember(row.member, row.value));
        EXPECT_EQ(outcome.result, row.passes);
        EXPECT_EQ(outcome.entries, row.entries);
        EXPECT_EQ(outcome.console, QString::fromUtf8(row.console));
        // This holds for accepted rows too: the validator neither rewrites the case of a mode nor
        // turns the text "30" into a number in the object.
        EXPECT_TRUE(outcome.unchanged);
    }
}

// Four bad members give six entries, because the directory and the mode log two each. A validator
// that stopped at the first failure would log the interval alone.
TEST_F(TalvToolsNSTest, EveryCheckRunsAfterAFailure)
{
    CTALVToolsNS ns;
    ns.setInt(QStringLiteral("PollingIntervalInMinutes"), 0);
    ns.setString(QStringLiteral("StagingDirectory"), QString());
    ns.setString(QStringLiteral("Mode"), QStringLiteral("sometimes"));
    ns.setString(QStringLiteral("OperationRequestor"), QStringLiteral("Nobody"));
    const ValidationOutcome outcome = validated(ns);
    EXPECT_FALSE(outcome.result);
    const QList<LogEntry> expected = {
        info(QStringLiteral("PollingIntervalInMinutes value 0 is invalid")),
        info(QStringLiteral("Invalid options: Staging directory path cannot be empty")),
        info(QStringLiteral("Staging directory value  is invalid")),
        info(QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot")),
        info(QStringLiteral("Mode value sometimes is invalid")),
        error(QStringLiteral("OperationRequestor value Nobody is invalid"))};
    EXPECT_EQ(outcome.entries, expected);
    EXPECT_TRUE(outcome.unchanged);
}

// The entry is the one for a missing mode, not "Mode value ... is invalid", and the three
// untouched members add nothing.
TEST_F(TalvToolsNSTest, AMemberOfAnotherKindCountsAsMissing)
{
    // A child object where a text belongs cannot be read as text.
    CTALVToolsNS ns = validObject();
    ns.removeMember(QStringLiteral("Mode"));
    ns.setHIntent(QStringLiteral("Mode"), HSharedPtr(new CHIntent(QStringLiteral("Mode"))), true);
    const ValidationOutcome outcome = validated(ns);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.entries, QList<LogEntry>{info(QStringLiteral("Unable to find mode in vek namespace"))});
}

TEST_F(TalvToolsNSTest, ADocumentFromTheControllerValidates)
{
    // ServiceState is an extra member that the validator lets pass without an entry. A text that
    // failed to parse would leave the object empty and so fail below with the missing members.
    const auto ns = namespaceFromJson<CTALVToolsNS>(
        R"({"PollingIntervalInMinutes":30,"StagingDirectory":"/scratch/stage","Mode":"AutoDeploy",)"
        R"("OperationRequestor":"TALVPalisar","ServiceState":"Enabled"})");
    const ValidationOutcome outcome = validated(ns);
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.entries.isEmpty());
}
