// The agent's settings namespace on the controller: baseline URIs (masked when logged),
// request status, operation mode, reboot options and the reboot flag.
#include "ctalvtoolssettingsns.h"
#include "namespacetestsupport.h"

#include <QVariant>

#include <functional>

namespace {

class SettingsNSTest : public NamespaceTest {};

const char *const kValid =
    R"({"UriBaseline":"None","AdditionalBaseline":"https://depot.example/b.iso","RequestStatus":"Idle",)"
    R"("OperationMode":"Online","RebootAllowed":false,)"
    R"("RebootOptions":{"DelaySeconds":300,"RebootMessage":"Rebooting for updates","Action":"IfNeeded"}})";

CTALVToolsSettingsNS validObject()
{
    return namespaceFromJson<CTALVToolsSettingsNS>(kValid);
}

// A valid object with one member of its reboot options replaced (an invalid QVariant
// removes it).
CTALVToolsSettingsNS withRebootOption(const char *name, const QVariant &value)
{
    CTALVToolsSettingsNS ns = validObject();
    HSharedPtr options(ns.getHIntent(QStringLiteral("RebootOptions"))->clone());
    const QString member = QString::fromUtf8(name);
    options->removeMember(member);
    if (value.userType() == QMetaType::LongLong)
        options->setLongLong(member, value.toLongLong());
    else if (value.isValid())
        options->setString(member, value.toString());
    ns.removeMember(QStringLiteral("RebootOptions"));
    ns.setHIntent(QStringLiteral("RebootOptions"), options, false);
    return ns;
}

CTALVToolsSettingsNS withMember(const char *name, const QVariant &value)
{
    CTALVToolsSettingsNS ns = validObject();
    const QString member = QString::fromUtf8(name);
    ns.removeMember(member);
    if (value.isValid())
        ns.setString(member, value.toString());
    return ns;
}

const QString kLengthMessage = QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is 256 characters");
const QString kUriMessage = QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso");

} // namespace

TEST_F(SettingsNSTest, AValidObjectPassesSilently)
{
    const ValidationOutcome outcome = validated(validObject());
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.entries.isEmpty());
    EXPECT_TRUE(outcome.console.isEmpty());
    EXPECT_TRUE(outcome.unchanged);
}

TEST_F(SettingsNSTest, AnEmptyObjectLogsEveryMissingMember)
{
    const ValidationOutcome outcome = validated(CTALVToolsSettingsNS());
    EXPECT_FALSE(outcome.result);
    const QList<LogEntry> expected = {
        info(QStringLiteral("Unable to find Baseline uri in vek settings namespace")),
        info(QStringLiteral("Unable to find Additional Baseline uri in vek settings namespace")),
        info(QStringLiteral("Unable to find request status in vek settings namespace")),
        info(QStringLiteral("Unable to find Operation Mode in vek settings namespace")),
        info(QStringLiteral("Unable to find reboot options in vek settings namespace")),
        info(QStringLiteral("Unable to find reboot allowed flag in vek settings namespace"))};
    EXPECT_EQ(outcome.entries, expected);
    EXPECT_TRUE(outcome.console.isEmpty());
}

TEST_F(SettingsNSTest, TopLevelMembers)
{
    struct Row
    {
        const char *member;
        QVariant value;
        bool passes;
        QList<LogEntry> entries;
    };
    const QList<Row> rows = {
        {"RequestStatus", QStringLiteral("staged"), true, {}},
        {"RequestStatus", QStringLiteral("IDLE"), true, {}},
        {"RequestStatus", QStringLiteral("scheduled"), true, {}},
        {"RequestStatus", QStringLiteral("Uninitialized"), false,
         {info(QStringLiteral("Request Status value Uninitialized is invalid"))}},
        {"RequestStatus", QVariant(), false, {info(QStringLiteral("Unable to find request status in vek settings namespace"))}},
        {"OperationMode", QStringLiteral("offline"), true, {}},
        {"OperationMode", QStringLiteral("Standby"), false, {info(QStringLiteral("Operation Mode value Standby is invalid"))}},
        {"UriBaseline", QStringLiteral("NONE"), true, {}},
        {"UriBaseline", QStringLiteral("HTTP://depot.example/a.ISO"), true, {}},
        {"UriBaseline", QStringLiteral("https://depot.example/a.img"), false,
         {info(kUriMessage), info(QStringLiteral("Baseline uri value https://depot.example/a.img is invalid"))}},
        {"AdditionalBaseline", QStringLiteral("depot.example/a.iso"), false,
         {info(kUriMessage), info(QStringLiteral("Additional Baseline uri value depot.example/a.iso is invalid"))}},
        // Any present value of the flag passes, whatever it holds.
        {"RebootAllowed", QStringLiteral("perhaps"), true, {}},
        {"RebootAllowed", QVariant(), false,
         {info(QStringLiteral("Unable to find reboot allowed flag in vek settings namespace"))}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(row.member, row.value.toString()).toStdString());
        const ValidationOutcome outcome = validated(withMember(row.member, row.value));
        EXPECT_EQ(outcome.result, row.passes);
        EXPECT_EQ(outcome.entries, row.entries);
        const bool refusedUri = !row.passes && QByteArray(row.member).endsWith("Baseline") && row.value.isValid();
        EXPECT_EQ(outcome.console, refusedUri ? kUriMessage + QLatin1Char('\n') : QString());
        EXPECT_TRUE(outcome.unchanged);
    }
}

TEST_F(SettingsNSTest, RebootOptions)
{
    struct Row
    {
        const char *member;
        QVariant value;
        bool passes;
        QList<LogEntry> entries;
    };
    const QString longMessage(257, QLatin1Char('m'));
    const QList<Row> rows = {
        {"DelaySeconds", qlonglong(59), false, {info(QStringLiteral("Reboot delay value 59 is invalid"))}},
        {"DelaySeconds", qlonglong(60), true, {}},
        {"DelaySeconds", qlonglong(3600), true, {}},
        {"DelaySeconds", qlonglong(3601), false, {info(QStringLiteral("Reboot delay value 3601 is invalid"))}},
        {"DelaySeconds", QVariant(), false, {info(QStringLiteral("Unable to find reboot delay in vek settings namespace"))}},
        {"RebootMessage", QString(256, QLatin1Char('m')), true, {}},
        {"RebootMessage", longMessage, false,
         {info(kLengthMessage), info(QStringLiteral("Reboot message value %1 is invalid").arg(longMessage))}},
        {"RebootMessage", QVariant(), false,
         {info(QStringLiteral("Unable to find reboot message in vek settings namespace"))}},
        {"Action", QStringLiteral("yes"), true, {}},
        {"Action", QStringLiteral("NEVER"), true, {}},
        {"Action", QStringLiteral("Later"), false, {info(QStringLiteral("Reboot action value Later is invalid"))}},
        {"Action", QVariant(), false, {info(QStringLiteral("Unable to find reboot action in vek settings namespace"))}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(row.member, row.value.toString().left(20)).toStdString());
        const ValidationOutcome outcome = validated(withRebootOption(row.member, row.value));
        EXPECT_EQ(outcome.result, row.passes);
        EXPECT_EQ(outcome.entries, row.entries);
        const bool tooLong = row.value == QVariant(longMessage);
        EXPECT_EQ(outcome.console, tooLong ? kLengthMessage + QLatin1Char('\n') : QString());
        EXPECT_TRUE(outcome.unchanged);
    }
}

TEST_F(SettingsNSTest, WithoutRebootOptionsTheirMembersAreNotLookedFor)
{
    for (const bool asText : {false, true}) {
        CTALVToolsSettingsNS ns = validObject();
        ns.removeMember(QStringLiteral("RebootOptions"));
        if (asText)
            ns.setString(QStringLiteral("RebootOptions"), QStringLiteral("IfNeeded"));
        const ValidationOutcome outcome = validated(ns);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.entries,
                  QList<LogEntry>{info(QStringLiteral("Unable to find reboot options in vek settings namespace"))});
    }
}

TEST_F(SettingsNSTest, CredentialsInARefusedUriAreMaskedInTheLogAndKeptInTheObject)
{
    struct Row
    {
        const char *member;
        const char *uri;
        QList<LogEntry> entries;
    };
    const QList<Row> rows = {
        {"UriBaseline", "https://admin:S3cret@depot.example/a.img",
         {info(kUriMessage), info(QStringLiteral("the masked uri is : https://<********>depot.example/a.img")),
          info(QStringLiteral("Baseline uri value https://<********>depot.example/a.img is invalid"))}},
        {"AdditionalBaseline", "http://admin:S3c@ret@depot.example/b",
         {info(kUriMessage), info(QStringLiteral("the masked uri is : http://<********>depot.example/b")),
          info(QStringLiteral("Additional Baseline uri value http://<********>depot.example/b is invalid"))}},
        // Other schemes and spellings are masked all the same.
        {"UriBaseline", "HTTPS://admin:S3cret@depot.example/a.img",
         {info(kUriMessage), info(QStringLiteral("the masked uri is : HTTPS://<********>depot.example/a.img")),
          info(QStringLiteral("Baseline uri value HTTPS://<********>depot.example/a.img is invalid"))}},
        {"AdditionalBaseline", "ftp://admin:S3cret@depot.example/b.iso",
         {info(kUriMessage), info(QStringLiteral("the masked uri is : ftp://<********>depot.example/b.iso")),
          info(QStringLiteral("Additional Baseline uri value ftp://<********>depot.example/b.iso is invalid"))}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.uri);
        const QString member = QString::fromUtf8(row.member);
        const CTALVToolsSettingsNS ns = withMember(row.member, QString::fromUtf8(row.uri));
        const ValidationOutcome outcome = validated(ns);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.entries, row.entries);
        EXPECT_FALSE(outcome.console.contains(QLatin1String("S3c")));
        EXPECT_EQ(ns.getString(member), QString::fromUtf8(row.uri));
        EXPECT_TRUE(outcome.unchanged);
    }
    EXPECT_FALSE(log->contains(QStringLiteral("S3c")));
    EXPECT_FALSE(log->contains(QStringLiteral("admin")));
}

TEST_F(SettingsNSTest, EveryCheckRunsAfterAFailure)
{
    const auto ns = namespaceFromJson<CTALVToolsSettingsNS>(
        R"({"UriBaseline":"nowhere","AdditionalBaseline":"None","RequestStatus":"Done",)"
        R"("OperationMode":"Online","RebootOptions":{"DelaySeconds":5,"Action":"Later"}})");
    const ValidationOutcome outcome = validated(ns);
    EXPECT_FALSE(outcome.result);
    const QList<LogEntry> expected = {
        info(kUriMessage),
        info(QStringLiteral("Baseline uri value nowhere is invalid")),
        info(QStringLiteral("Request Status value Done is invalid")),
        info(QStringLiteral("Reboot delay value 5 is invalid")),
        info(QStringLiteral("Unable to find reboot message in vek settings namespace")),
        info(QStringLiteral("Reboot action value Later is invalid")),
        info(QStringLiteral("Unable to find reboot allowed flag in vek settings namespace"))};
    EXPECT_EQ(outcome.entries, expected);
    EXPECT_TRUE(outcome.unchanged);
}
