// The central manager's data in the local store: its install type as installation options,
// its request copied into the settings document, and a service-like and a command-like
// writer working on the settings at the same time.
#include "jsoninterfacetest.h"

#include "cveksettingsdata.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The state fills %1 and the install type %2, although %2 comes first in the text. Passing both to
// one arg call replaces them in a single pass, so a percent sign in a value is not expanded again.
// The values are inserted without JSON escaping and must not contain quotes or backslashes.
QByteArray managerDocument(const QString &state, const QString &installType)
{
    return QStringLiteral("{\"BaselineUri\":\"https://host/base.iso\",\"EnableVelmQueuedUpdates\":true,"
                          "\"InstallType\":\"%2\",\"ForceInstall\":false,\"Downgrade\":true,\"Rewrite\":false,"
                          "\"InstallState\":{\"State\":\"%1\",\"MessageID\":\"StageComponent\","
                          "\"InstallOrStageOccurredViaMode\":\"\","
                          "\"AdditionalMessageIDs\":[{\"MessageID\":\"A1\"},{\"MessageID\":\"A2\"}]},"
                          "\"InstallSchedule\":{\"DateTime\":\"2026-12-24T18:00:00Z\","
                          "\"ScheduleOptions\":\"StageAlongWithDeploy\"},\"etag\":\"\",\"isWriteSynced\":true}")
        .arg(state, installType)
        .toUtf8();
}

// Waits for a child for at most timeoutMs of real time; kills it when it overstays.
int waitForChild(pid_t pid, int timeoutMs)
{
    // Time is counted by the sleeps of 10 ms, not by a clock, so 90000 ms means up to 9000 polls
    // and somewhat more real time.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        // A normal end gives the child's exit status, a signal 128 plus its number, so a child
        // ended by signal 9 gives 137.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The blocking waitpid above has already collected the killed child, so no zombie stays
    // behind. Minus one cannot be confused with an exit status or a signal result, as both are
    // positive or zero.
    return -1;
}

} // namespace

// Gives the tests below a settings document with its defaults, since a sync into a missing one
// returns 1.
class JsonInterfacePLSyncTest : public JsonInterfaceTest
{
protected:
    void SetUp() override
    {
        // The base SetUp has to run first because the next line already uses the store. If the
        // ASSERT there fails, the test body is not run.
        JsonInterfaceTest::SetUp();
        ASSERT_EQ(store->initDB(kSettings), 0);
    }
};

TEST_F(JsonInterfacePLSyncTest, TheInstallTypeGivesTheInstallationOptions)
{
    // Force turns on both Rewrite and Downgrade; without it they follow the document's own flags.
    // Row one, FirmwareOnly with force alone, thus gives true, true, true, false, and row five,
    // with downgrade alone, gives false, true, true, false. FirmwareAndOSDrivers sets both Only
    // flags when forced and neither otherwise. SoftwareOnly and an empty type leave all four
    // false, whatever the document's flags say. The case of the type does not matter.
    const struct
    {
        const char *type;
        bool force;
        bool downgrade;
        bool rewrite;
        // Rewrite, Downgrade, FirmwareOnly, SoftwareOnly
        bool expected[4];
    } rows[] = {
        {"FirmwareOnly", true, false, false, {true, true, true, false}},
        {"firmwareonlyoffline", true, false, false, {true, true, true, false}},
        {"FirmwareAndOSDrivers", true, false, false, {true, true, true, true}},
        {"SoftwareOnly", true, true, true, {false, false, false, false}},
        {"FirmwareOnly", false, true, false, {false, true, true, false}},
        {"FirmwareOnlyOffline", false, false, true, {true, false, true, false}},
        {"FirmwareAndOSDrivers", false, true, true, {true, true, false, false}},
        {"", false, false, false, {false, false, false, false}},
    };
    // The order must match that of the expected array, as both are read with the same index.
    const QStringList flags = {QStringLiteral("Rewrite"), QStringLiteral("Downgrade"), QStringLiteral("FirmwareOnly"),
                               QStringLiteral("SoftwareOnly")};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " force " << row.force << " downgrade " << row.downgrade
                                        << " rewrite " << row.rewrite);
        writeDocument(kManager, QStringLiteral("{\"InstallType\":\"%1\",\"ForceInstall\":%2,\"Downgrade\":%3,\"Rewrite\":%4}")
                                    .arg(QLatin1String(row.type), QLatin1String(row.force ? "true" : "false"),
                                         QLatin1String(row.downgrade ? "true" : "false"),
                                         QLatin1String(row.rewrite ? "true" : "false"))
                                    .toUtf8());
        HSharedPtr options(new CHIntent(QStringLiteral("InstallationOptions")));
        // With all flags true beforehand, an expected false proves that the call cleared the flag
        // and did not merely leave it out.
        for (const QString &flag : flags)
            options->setBool(flag, true);
        EXPECT_EQ(store->applyPLInstallType(options), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(options->getBool(flags[i]), row.expected[i]) << str(flags[i]);
    }

    // No central manager's document: every flag false.
    store->resetNamespace(kManager);
    HSharedPtr options(new CHIntent(QStringLiteral("InstallationOptions")));
    options->setBool(QStringLiteral("Rewrite"), true);
    // A missing document is not an error here: the result is 0, as for an empty install type, and
    // the flag set above is cleared.
    EXPECT_EQ(store->applyPLInstallType(options), 0);
    for (const QString &flag : flags)
        EXPECT_FALSE(options->getBool(flag)) << str(flag);
}

TEST_F(JsonInterfacePLSyncTest, APendingRequestIsCopiedIntoTheSettings)
{
    writeDocument(kManager, managerDocument(QStringLiteral("pending"), QStringLiteral("FirmwareOnlyOffline")));
    // These three values are chosen against the outcome. The sync flag and the queued-updates flag
    // must stay false although the manager's document has true for both, and the mode text must be
    // emptied.
    ASSERT_EQ(store->setBool(kSettings, QStringLiteral("isWriteSynced"), false, QString(), false), 0);
    ASSERT_EQ(store->setBool(kSettings, QStringLiteral("EnableVelmQueuedUpdates"), false, QString(), false), 0);
    ASSERT_EQ(store->setString(kSettings, QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("StagedInAutoMode"),
                               QString(), false), 0);

    // The call succeeds with an etag although isWriteSynced is false, a combination that
    // setVEKData refuses with 127. The second argument decides whether EnableVelmQueuedUpdates is
    // copied, as the queued rows of the next test show.
    EXPECT_EQ(store->syncPLDataToVEKSettingsEx(QStringLiteral("W/\"7\""), false), 0);
    const HSharedPtr settings = document(kSettings);
    EXPECT_EQ(settings->getString(QStringLiteral("RequestStatus")), QStringLiteral("pending"));
    // The manager's document has no IgnoreWarnings, so this value is set by the sync itself.
    EXPECT_TRUE(settings->getBool(QStringLiteral("IgnoreWarnings")));
    EXPECT_EQ(settings->getString(QStringLiteral("UriBaseline")), QStringLiteral("https://host/base.iso"));
    // The manager's document carries StageComponent, but for a pending request the id is not taken
    // over; the additional ids are.
    EXPECT_EQ(settings->getString(QStringLiteral("MessageID")), QString());
    EXPECT_EQ(settings->getString(QStringLiteral("InstallOrStageOccurredViaMode")), QString());
    // The ids are stored as objects with a MessageID member, as the manager sends them, and
    // getMessageIDs turns them into a plain list.
    EXPECT_EQ(CJsonInterface::getMessageIDs(settings->getHIntentList(QStringLiteral("AdditionalMessageIDs"))),
              (QStringList{QStringLiteral("A1"), QStringLiteral("A2")}));
    const HSharedPtr options = settings->getHIntent(QStringLiteral("InstallationOptions"));
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->getBool(QStringLiteral("FirmwareOnly")));
    // ForceInstall is false in the manager's document, so Downgrade true and Rewrite false are its
    // own flags passed on.
    EXPECT_TRUE(options->getBool(QStringLiteral("Downgrade")));
    EXPECT_FALSE(options->getBool(QStringLiteral("Rewrite")));
    // The mode follows from the install type ending in Offline; with plain FirmwareOnly the next
    // test finds Online.
    EXPECT_EQ(settings->getString(QStringLiteral("OperationMode")), QStringLiteral("Offline"));
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Interface : Set the Operation mode to Offline")));
    const HSharedPtr schedule = settings->getHIntent(QStringLiteral("Schedule"));
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->getString(QStringLiteral("DateTime")), QStringLiteral("2026-12-24T18:00:00Z"));
    // The status is not part of the manager's schedule either; the sync adds it, and
    // getScheduleStatus reports Waiting as 4.
    EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleStatus")), QStringLiteral("Waiting"));
    EXPECT_EQ(store->getScheduleStatus(), 4);
    // The request's own flag is not the agent's business in this form; etag given, sync flag kept.
    EXPECT_FALSE(settings->getBool(QStringLiteral("EnableVelmQueuedUpdates")));
    EXPECT_EQ(settings->getString(QStringLiteral("etag")), QStringLiteral("W/\"7\""));
    EXPECT_FALSE(settings->getBool(QStringLiteral("isWriteSynced")));
}

TEST_F(JsonInterfacePLSyncTest, EachSyncFormTakesItsStates)
{
    // The same manager state can end differently by form: Staged becomes Idle with ex but stays
    // Staged with queued, the one row that also takes over the message id. The base URI stays None
    // in all five rows although the manager's document has one; the pending request above does get
    // it copied.
    const struct
    {
        const char *form; // "ex", "queued" (ex with the flag) or "plain"
        const char *state;
        const char *requestStatus;
        const char *uriBaseline;
        const char *messageId;
        bool enableCopied;
    } rows[] = {
        {"ex", "Staged", "Idle", "None", "", false},
        {"queued", "Staged", "Staged", "None", "StageComponent", true},
        {"queued", "Idle", "Idle", "None", "", true},
        {"plain", "Installing", "Installing", "None", "", true},
        {"plain", "Staging", "Staging", "None", "", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.form << " " << row.state);
        // Starting each row from a new document keeps the values of the row before from passing
        // for a result of this one.
        store->resetNamespace(kSettings);
        ASSERT_EQ(store->initDB(kSettings), 0);
        // X marks a list that the sync left alone, as opposed to one it emptied or replaced with
        // A1 and A2.
        store->setAdditionalMessageIDs(QStringLiteral("X"), QString(), ',');
        ASSERT_EQ(store->setString(kSettings, QStringLiteral("MessageID"), QStringLiteral(""), QString(), false), 0);
        ASSERT_EQ(store->setBool(kSettings, QStringLiteral("EnableVelmQueuedUpdates"), false, QString(), false), 0);
        writeDocument(kManager, managerDocument(QLatin1String(row.state), QStringLiteral("FirmwareOnly")));
        const QString form = QLatin1String(row.form);
        // The plain form is a method of its own; the other two share one and differ in its flag.
        const int result = form == QLatin1String("plain") ? store->syncPLDataToVEKSettings(QString())
                                                          : store->syncPLDataToVEKSettingsEx(QString(), form == QLatin1String("queued"));
        EXPECT_EQ(result, 0);
        const HSharedPtr settings = document(kSettings);
        EXPECT_EQ(settings->getString(QStringLiteral("RequestStatus")), QLatin1String(row.requestStatus));
        EXPECT_EQ(settings->getString(QStringLiteral("UriBaseline")), QLatin1String(row.uriBaseline));
        EXPECT_EQ(settings->getString(QStringLiteral("MessageID")), QLatin1String(row.messageId));
        EXPECT_EQ(settings->getBool(QStringLiteral("EnableVelmQueuedUpdates")), row.enableCopied);
        EXPECT_EQ(settings->getString(QStringLiteral("OperationMode")), QStringLiteral("Online"));
        const QStringList ids = settings->getStringList(QStringLiteral("AdditionalMessageIDs"));
        // There are three outcomes for the ids. Plain with Staging empties the list. An Idle
        // result, or plain with Installing, keeps X. That leaves queued with Staged, which takes
        // A1 and A2 from the manager.
        if (form == QLatin1String("plain") && QLatin1String(row.state) == QLatin1String("Staging")) {
            EXPECT_EQ(settings->listSize(QStringLiteral("AdditionalMessageIDs")), 0);
        } else if (QLatin1String(row.requestStatus) == QLatin1String("Idle") || form == QLatin1String("plain")) {
            EXPECT_EQ(ids, QStringList{QStringLiteral("X")});
        } else {
            EXPECT_EQ(CJsonInterface::getMessageIDs(settings->getHIntentList(QStringLiteral("AdditionalMessageIDs"))),
                      (QStringList{QStringLiteral("A1"), QStringLiteral("A2")}));
        }
        // The schedule is copied in all rows, even where the request itself ends up as Idle.
        EXPECT_EQ(settings->getHIntent(QStringLiteral("Schedule"))->getString(QStringLiteral("ScheduleOptions")),
                  QStringLiteral("StageAlongWithDeploy"));
    }

    // Either document missing: 1, nothing written.
    store->resetNamespace(kSettings);
    // The manager's document of the last row is still there, so it is the missing settings that
    // give 1. The sync does not create them, unlike a single setString after a reset.
    EXPECT_EQ(store->syncPLDataToVEKSettings(QString()), 1);
    EXPECT_FALSE(documentExists(kSettings));
}

TEST_F(JsonInterfacePLSyncTest, AServiceAndACommandWritingTheSettingsLoseNoMember)
{
    const int rounds = 200;
    // The counter is laid down before the forks, so the command finds a stored 0 at its first
    // read.
    ASSERT_EQ(store->setInteger(kSettings, QStringLiteral("CommandCount"), 0, QString(), false), 0);
    const pid_t service = ::fork();
    ASSERT_GE(service, 0);
    // Each child works through an interface object of its own, as separate programs would. It
    // leaves with _exit so that the fixture's cleanup and the test framework's exit handlers,
    // which belong to the parent, do not run in the child.
    if (service == 0) {
        // The service stores the controller's settings namespace whole, again and again.
        CJsonInterface own(false, clock);
        CTALVToolsSettingsNS object;
        object = CVEKSettingsData();
        object.setClassName(QStringLiteral("CTALVToolsSettingsNS"));
        for (int round = 1; round <= rounds; ++round) {
            object.setInt(QStringLiteral("StageRetryCount"), round);
            if (own.setVEKSettingsData(object, QString()) != 0)
                ::_exit(1);
        }
        ::_exit(0);
    }
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        // A command counts a member of its own up and notes its ids: members the whole
        // namespace write does not carry.
        CJsonInterface own(false, clock);
        for (int round = 1; round <= rounds; ++round) {
            // Reading and writing are two separate calls. That is enough because no one else
            // changes this member; what the store must ensure is that the service's write does not
            // put an older count back.
            const int value = own.getInteger(kSettings, QStringLiteral("CommandCount"));
            // A failed write ends the child with 1, which the parent sees as the result of
            // waitForChild.
            if (own.setInteger(kSettings, QStringLiteral("CommandCount"), value + 1, QString(), false) != 0)
                ::_exit(1);
            own.setAdditionalMessageIDs(QString::number(round), QString(), ',');
        }
        ::_exit(0);
    }
    // Both children are already running when the first wait begins, so their rounds can overlap.
    EXPECT_EQ(waitForChild(service, 90000), 0);
    EXPECT_EQ(waitForChild(command, 90000), 0);

    // A single lost update would show. If the service put back a document read before round 57 was
    // stored, the count would fall from 57 to 56 and end at 199 instead of 200.
    EXPECT_EQ(store->getInteger(kSettings, QStringLiteral("CommandCount")), rounds);
    EXPECT_EQ(store->getInteger(kSettings, QStringLiteral("StageRetryCount")), rounds);
    // Each call replaces the list, so only the id of the last round, 200, may be left.
    EXPECT_EQ(store->getStringList(kSettings, QStringLiteral("AdditionalMessageIDs")),
              QStringList{QString::number(rounds)});
    EXPECT_FALSE(root->exists(vital(QStringLiteral("CVEKSettingsData.json.bad"))));
}
