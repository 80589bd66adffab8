// CMOXInterface's check of the central manager's server settings: the known members, the
// boolean members, the install types and the install states, letter case, the first rejected
// member only, and the cached settings read from the simulator left as they were.
#include "moxinterface.h"

#include "moxinterfacestatesimfixture.h"

#ifdef VEK_TESTBED

#include "logentries.h"
#include "logger.h"

namespace {

QString cannotUnderstand(const char *member)
{
    return QStringLiteral("VEK cannot understand member %1 on talvserversettings").arg(QLatin1String(member));
}

// A fault inside InstallState is logged twice, first with this text for the inner member and then
// with the general one for InstallState itself. The expected lists below name both in that order.
QString cannotUnderstandInState(const char *member)
{
    return QStringLiteral("VEK cannot understand member %1 in InstallState on talvserversettings")
        .arg(QLatin1String(member));
}

// Messages of lower levels are dropped, since the check also logs each member it walks. Trimming
// keeps surrounding white space out of the comparison.
QStringList errorsOf(const QList<LogEntry> &entries)
{
    QStringList errors;
    for (const LogEntry &e : entries) {
        if (e.level == LogLevel::Error)
            errors << e.message.trimmed();
    }
    return errors;
}

using MOXInterfacePLCheckTest = MOXInterfaceStateSimTest;

TEST_F(MOXInterfacePLCheckTest, EveryMemberIsChecked)
{
    struct Case
    {
        const char *json;  // nullptr: no members
        int expected;
        QStringList errors;
    };
    // Member names, install types and states match in any letter case. The switches need a real
    // JSON boolean, so the text "true" and the number 1 are both rejected. InstallState has to be
    // an object whose members are all known. InstallSchedule is accepted whatever it contains.
    const Case cases[] = {
        {nullptr, 0, {}},
        {R"({"InstallType":"SoftwareOnly"})", 1, {cannotUnderstand("InstallType")}},
        {R"({"InstallType":"firmwareonly"})", 0, {}},
        {R"({"installtype":"FirmwareOnly"})", 0, {}},
        {R"({"InstallType":"FirmwareAndOSDrivers","Downgrade":false,"Rewrite":true,"ForceInstall":true})", 0, {}},
        {R"({"InstallType":true})", 1, {cannotUnderstand("InstallType")}},
        {R"({"ForceInstall":"true"})", 1, {cannotUnderstand("ForceInstall")}},
        {R"({"Rewrite":1})", 1, {cannotUnderstand("Rewrite")}},
        {R"({"InstallState":{"State":"ActivateFailed"}})", 1,
         {cannotUnderstandInState("State"), cannotUnderstand("InstallState")}},
        {R"({"InstallState":{"State":"Idle"}})", 1, {cannotUnderstandInState("State"), cannotUnderstand("InstallState")}},
        {R"({"InstallState":{"State":"ActivationFailed","MessageID":"x","AdditionalMessageIDs":[],)"
         R"("InstalledStateTimestamp":"t","UpdateSubOperationAllowed":true,"InstallOrStageOccurredViaMode":"m"}})",
         0, {}},
        {R"({"InstallState":{"state":"staged","messageid":"x"}})", 0, {}},
        {R"({"InstallState":{"State":"Pending","MessageID":"x","Unknown":1}})", 1,
         {cannotUnderstandInState("Unknown"), cannotUnderstand("InstallState")}},
        {R"({"InstallState":"Pending"})", 1, {cannotUnderstand("InstallState")}},
        {R"({"WaitTimeInSeconds":30})", 1, {cannotUnderstand("WaitTimeInSeconds")}},
        {R"({"InstallSchedule":{"Anything":{"Deep":[1,2]}},"ApplianceUri":"a","BaselineUri":"b",)"
         R"("BaselineUriTimestamp":"c","EnableVelmQueuedUpdates":"any","MODIFIED":"d","Name":"e","Type":"f",)"
         R"("@odata.type":"g"})",
         0, {}},
    };
    LogEntryReader reader(log);
    // The first call takes what was logged during setup, so that each later one returns the
    // entries of a single case.
    reader.next();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json ? c.json : "no members");
        HSharedPtr object = c.json ? CHIntent::fromJSONString(QString::fromLatin1(c.json)) : HSharedPtr(new CHIntent);
        ASSERT_TRUE(object);
        // Kept to show that the check leaves the object as it was, in rejecting cases too.
        const QString before = object->toJSON();
        EXPECT_EQ(CMOXInterface::validatePLNamespace(*object), c.expected);
        const QList<LogEntry> entries = reader.next();
        EXPECT_EQ(errorsOf(entries), c.errors);
        EXPECT_EQ(object->toJSON(), before);
        if (!c.json) {
            // With no members there is nothing to walk, so not even a message of a lower level may
            // appear.
            EXPECT_TRUE(entries.isEmpty());
        }
    }
}

TEST_F(MOXInterfacePLCheckTest, OnlyTheFirstRejectedMemberIsReported)
{
    // Two members are unacceptable here: Rewrite is a text instead of a boolean, and
    // WaitTimeInSeconds is not known. Name is valid.
    const HSharedPtr object =
        CHIntent::fromJSONString(QStringLiteral(R"({"Rewrite":"yes","Name":"n","WaitTimeInSeconds":5})"));
    ASSERT_TRUE(object);
    QString first;
    // Which bad member comes first depends on the order in which the object lists its names, so
    // the test looks it up instead of assuming one.
    for (const QString &name : object->memberNames()) {
        if (name != QLatin1String("Name")) {
            first = name;
            break;
        }
    }
    LogEntryReader reader(log);
    reader.next();
    EXPECT_EQ(CMOXInterface::validatePLNamespace(*object), 1);
    const QList<LogEntry> entries = reader.next();
    EXPECT_EQ(errorsOf(entries), QStringList{cannotUnderstand(first.toLatin1().constData())});
    // Each member is logged as it is walked, up to the rejected one.
    int walked = 0;
    for (const LogEntry &e : entries)
        walked += e.message.startsWith(QLatin1String("member="));
    // The rejected member is logged too, hence the + 1. If the order were Name, Rewrite,
    // WaitTimeInSeconds, the index would be 1 and two members would have been walked.
    EXPECT_EQ(walked, object->memberNames().indexOf(first) + 1);
}

TEST_F(MOXInterfacePLCheckTest, TheCachedSettingsAreChecked)
{
    Json::Value settings;
    settings["BaselineUri"] = "https://palisar.example/baseline";
    settings["InstallType"] = "FirmwareOnlyOffline";
    settings["InstallState"]["State"] = "Pending";
    putServerSettings(settings);
    // The form without arguments works on the cached namespace. The document is already in the
    // simulator, but until it has been read the cache is empty and passes as having no members.
    EXPECT_EQ(mox->validatePLNamespace(), 0) << "nothing read yet: no members";
    QString etag;
    ASSERT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, false), 0);
    restLog(true);
    EXPECT_EQ(mox->validatePLNamespace(), 0);
    settings["InstallType"] = "SoftwareOnly";
    putServerSettings(settings);
    // Changing the document does not change the cache; the settings have to be read again before
    // the check can see the new install type.
    ASSERT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
    const QString before = mox->getCachedNamespace(QStringLiteral("TalvServerSettings")).toJSON();
    EXPECT_EQ(mox->validatePLNamespace(), 1);
    EXPECT_EQ(mox->getCachedNamespace(QStringLiteral("TalvServerSettings")).toJSON(), before);
    // The value logged as ok is a result code: 1 stands beside the rejected type.
    EXPECT_TRUE(log->contains(QStringLiteral("installType=SoftwareOnly, ok=1")));
}

}  // namespace

#endif  // VEK_TESTBED
