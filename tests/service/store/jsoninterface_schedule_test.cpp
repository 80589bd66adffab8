// The schedule status of the local store: names and display texts, the mirror into the
// settings document, the schedule option and date-time, and the status the central
// manager's request gives (applyPLInstallSchedule).
#include "jsoninterfacetest.h"

namespace {

// The rows' date-times are read against this instant: `future` is a day after it, `past60` exactly
// 60 seconds before it and `past59` 59 seconds before it. Moving it without moving them changes
// which rows count as due.
const QString kClock = QStringLiteral("2026-12-21T10:00:00Z");

// The central manager's document with an install state and an install schedule.
QByteArray managerDocument(const QString &occurredVia, const QStringList &ids, const QString &dateTime,
                           const QString &options)
{
    // Each id becomes an object of its own, so a list holding ScheduleMissed gives
    // [{"MessageID":"ScheduleMissed"}] and an empty list gives [].
    QStringList idObjects;
    for (const QString &id : ids)
        idObjects.append(QStringLiteral("{\"MessageID\":\"%1\"}").arg(id));
    // The values go in unescaped, so they must hold no quotes or backslashes. State is Pending in
    // each document built here; the state under test reaches the store as an argument of
    // applyPLInstallSchedule instead. A null string becomes an empty JSON string.
    return QStringLiteral("{\"BaselineUri\":\"\",\"InstallState\":{\"State\":\"Pending\","
                          "\"InstallOrStageOccurredViaMode\":\"%1\",\"AdditionalMessageIDs\":[%2]},"
                          "\"InstallSchedule\":{\"DateTime\":\"%3\",\"ScheduleOptions\":\"%4\"}}")
        .arg(occurredVia, idObjects.join(QLatin1Char(',')), dateTime, options)
        .toUtf8();
}

} // namespace

// Each test starts with a settings document in place, so a status change has a Schedule child to
// be mirrored into. A test that wants the document absent removes it itself.
class JsonInterfaceScheduleTest : public JsonInterfaceTest
{
protected:
    void SetUp() override
    {
        JsonInterfaceTest::SetUp();
        // Must follow the base SetUp, which creates the store. A failure here is fatal, so the
        // test body is then not run.
        ASSERT_EQ(store->initDB(kSettings), 0);
    }
    QString storedScheduleStatus() const
    {
        const HSharedPtr schedule = document(kSettings)->getHIntent(QStringLiteral("Schedule"));
        return schedule ? schedule->getString(QStringLiteral("ScheduleStatus")) : QStringLiteral("<none>");
    }
};

TEST_F(JsonInterfaceScheduleTest, StatusNamesDisplayTextsAndTheWaitingSet)
{
    // Rows 0 and 9 lie outside the named statuses and fall back to Idle. Several statuses share
    // one display text: 2, 4, 5 and 6 all show Waiting. Status 7 shows In Progress and still
    // belongs to the waiting set.
    const struct
    {
        int status;
        const char *name;
        const char *display;
        bool waiting;
    } rows[] = {
        {0, "Idle", "Idle", false},
        {1, "Idle", "Idle", false},
        {2, "Pending", "Waiting", true},
        {3, "CouldNotHonor", "Missed", false},
        {4, "WaitingForStageAndDeploy", "Waiting", true},
        {5, "WaitingForRetryStageAndDeploy", "Waiting", true},
        {6, "WaitingForDeploy", "Waiting", true},
        {7, "ScheduleDeployInProgress", "In Progress", true},
        {8, "Completed", "Completed", false},
        {9, "Idle", "Idle", false},
    };
    // A new store starts at 1, not 0, although both are displayed as Idle.
    EXPECT_EQ(store->getScheduleStatus(), 1);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        store->setScheduleStatus(row.status);
        // The number is kept as given, even where the name falls back: after setting 9, the status
        // is 9 and its text is Idle.
        EXPECT_EQ(store->getScheduleStatus(), row.status);
        EXPECT_EQ(CJsonInterface::scheduleStatusToString(row.status), QLatin1String(row.name));
        EXPECT_EQ(store->getScheduleStatusDisplayName(), QLatin1String(row.display));
        EXPECT_EQ(store->isScheduleWaiting(), row.waiting);
        // The document receives the display text and not the name, so status 3 is stored as Missed
        // and not as CouldNotHonor.
        EXPECT_EQ(storedScheduleStatus(), QLatin1String(row.display));
    }
}

TEST_F(JsonInterfaceScheduleTest, SettingTheStatusMirrorsItIntoTheSettingsDocument)
{
    // A value beside Schedule is set first, so that a mirror write replacing the whole document
    // would be noticed below.
    ASSERT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staged"), QString(), false), 0);
    store->setScheduleStatus(7);
    EXPECT_EQ(storedScheduleStatus(), QStringLiteral("In Progress"));
    EXPECT_TRUE(log->contains(QStringLiteral("Schedule status set = In Progress. retCode=0")));
    // Only the Schedule child changed.
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("RequestStatus")), QStringLiteral("Staged"));

    // Without a settings document the field still takes the status.
    store->resetNamespace(kSettings);
    ASSERT_EQ(store->initDB(kStatus), 0);
    store->setScheduleStatus(3);
    // The field does not depend on the mirror: 3 is kept although there is no Schedule child to
    // write to, and the failed mirror shows only in the log.
    EXPECT_EQ(store->getScheduleStatus(), 3);
    EXPECT_TRUE(log->contains(QStringLiteral("Schedule is null in VEK settings unable to set status = Missed.")));
}

TEST_F(JsonInterfaceScheduleTest, TheScheduleOptionAndDateTimeComeFromTheSettingsSchedule)
{
    // The default Schedule child holds an empty ScheduleOptions: that is the answer.
    EXPECT_EQ(store->getScheduleOption(), QString());
    const HSharedPtr schedule = CHIntent::fromJSONUtf8(
        R"({"DateTime":"2026-12-24T18:00:00Z","Recurrence":1,"ScheduleOptions":"StageAlongWithDeploy"})");
    ASSERT_EQ(store->setHIntent(kSettings, QStringLiteral("Schedule"), schedule, QString(), false), 0);
    EXPECT_EQ(store->getScheduleOption(), QStringLiteral("StageAlongWithDeploy"));
    EXPECT_EQ(store->getScheduledDateTime(), QStringLiteral("2026-12-24T18:00:00Z"));
    EXPECT_TRUE(log->contains(QStringLiteral("Schedule time read from DB = 2026-12-24T18:00:00Z.")));

    writeDocument(kSettings, R"({"RequestStatus":"Idle"})");
    // A missing Schedule child differs from an empty option. An empty ScheduleOptions is returned
    // as it is, while without the child the store answers with this default. The date-time has no
    // such default and comes back empty.
    EXPECT_EQ(store->getScheduleOption(), QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));
    EXPECT_EQ(store->getScheduledDateTime(), QString());

    store->resetNamespace(kSettings);
    EXPECT_EQ(store->getScheduleOption(), QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));
    EXPECT_EQ(store->getScheduledDateTime(), QString());
}

TEST_F(JsonInterfaceScheduleTest, TheCentralManagersRequestGivesTheScheduleStatus)
{
    const int unchanged = 42; // a status no row sets
    const QString stagedAuto = QStringLiteral("StagedInAutoMode");
    const QString deployedAuto = QStringLiteral("DeployedInAutoMode");
    const QString along = QStringLiteral("StageAlongWithDeploy");
    const QString retryAtDeploy = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    const QString immediately = QStringLiteral("StageImmediately");
    const QString retry = QStringLiteral("RetryStageAtScheduleTime");
    const QString missed = QStringLiteral("ScheduleMissed");
    const QString future = QStringLiteral("2026-12-22T10:00:00Z");
    // Together with `past59` this pins the edge of the due rule: 60 seconds late is enough, 59 is
    // not.
    const QString past60 = QStringLiteral("2026-12-21T09:59:00Z");
    const QString past59 = QStringLiteral("2026-12-21T09:59:01Z");
    const struct
    {
        // Compared without regard to case: the "pending" row still gets a status of its own, 2,
        // instead of keeping 42.
        const char *state;
        // Only the matching auto mode counts as the schedule at work. Staged with
        // StageAlongWithDeploy gives 7 in StagedInAutoMode but 4 without it, even when the
        // date-time has passed.
        QString occurredVia;
        QString options;
        // Without auto mode, ScheduleMissed alone gives 3 and RetryStageAtScheduleTime alone gives
        // 5. Two rows hold both ids, in opposite order: missed then retry expects 5, retry then
        // missed expects 3. Keep the order when editing them.
        QStringList ids;
        // Stands in for DeployedInAutoMode: Installing gives 7 with either of them and leaves the
        // status alone with neither.
        bool selfUpdate;
        QString dateTime;
        // The null clock row has a date-time that is due under kClock, yet expects 6 and not 7:
        // without a controller time nothing counts as due. The unreadable date-time "soon" ends
        // the same way.
        QString clock;
        int status;
    } rows[] = {
        {"Pending", {}, along, {}, false, future, kClock, 4},
        {"pending", {}, retryAtDeploy, {}, false, future, kClock, 2},
        {"Staged", stagedAuto, along, {}, false, future, kClock, 7},
        {"Staging", stagedAuto, retryAtDeploy, {}, false, past60, kClock, 7},
        {"Staged", stagedAuto, retryAtDeploy, {}, false, past59, kClock, 6},
        {"Staged", stagedAuto, retryAtDeploy, {}, false, past60, QString(), 6},
        {"Staged", stagedAuto, retryAtDeploy, {}, false, QStringLiteral("soon"), kClock, 6},
        {"Staged", stagedAuto, retryAtDeploy, {}, false, future, kClock, 6},
        {"Staged", {}, along, {}, false, past60, kClock, 4},
        {"Staged", {}, retryAtDeploy, {}, false, past60, kClock, 6},
        {"StageFailed", stagedAuto, immediately, {}, false, future, kClock, 3},
        {"StageFailed", stagedAuto, along, {}, false, future, kClock, 8},
        {"StageFailed", {}, immediately, {}, false, future, kClock, unchanged},
        {"Scheduled", {}, {}, {missed, retry}, false, future, kClock, 5},
        {"Scheduled", {}, {}, {missed}, false, future, kClock, 3},
        {"Scheduled", {}, {}, {}, false, future, kClock, 6},
        {"Installing", deployedAuto, {}, {}, false, future, kClock, 7},
        {"Installing", {}, {}, {}, true, future, kClock, 7},
        {"Installing", {}, {}, {}, false, future, kClock, unchanged},
        {"InstallFailed", deployedAuto, along, {missed}, false, future, kClock, 8},
        {"Activated", {}, {}, {}, true, future, kClock, 8},
        {"InstalledPendingReboot", {}, along, {retry, missed}, false, future, kClock, 3},
        {"Activating", {}, along, {retry}, false, future, kClock, 5},
        {"ActivateFailed", {}, along, {}, false, future, kClock, 4},
        {"InstallFailed", {}, {}, {}, false, future, kClock, 6},
        {"ScheduleFailed", stagedAuto, along, {}, false, future, kClock, 3},
        {"Idle", stagedAuto, along, {}, false, future, kClock, 1},
    };
    store->initVEKDataDB();
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.state << " via " << str(row.occurredVia) << " options "
                                        << str(row.options) << " at " << str(row.dateTime) << " clock "
                                        << str(row.clock));
        writeDocument(kManager, managerDocument(row.occurredVia, row.ids, row.dateTime, row.options));
        // Written for false as well, because the status document outlives the row and would
        // otherwise carry a true into the next one.
        ASSERT_EQ(store->setBool(kStatus, QStringLiteral("IsSelfUpdate"), row.selfUpdate, QString(), false), 0);
        clock.dateTime = row.clock;
        // Wipes out the previous row's result. A row expecting 42 thereby proves that the call
        // left the status alone, and no other row can pass on a leftover value.
        store->setScheduleStatus(unchanged);

        HSharedPtr schedule(new CHIntent(QStringLiteral("Schedule")));
        store->applyPLInstallSchedule(QLatin1String(row.state), schedule);

        EXPECT_EQ(store->getScheduleStatus(), row.status);
        // Date-time and options are handed on as the manager wrote them, so even "soon" arrives
        // unaltered.
        EXPECT_EQ(schedule->getString(QStringLiteral("DateTime")), row.dateTime);
        EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleOptions")), row.options);
        // The manager's document holds no Recurrence, so this 1 does not come from it.
        EXPECT_EQ(schedule->getInt(QStringLiteral("Recurrence")), 1);
        EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleType")), QString());
        EXPECT_EQ(schedule->getString(QStringLiteral("ScheduledDelayedDateTime")), QString());
        // Compared with the store's own display text, which also covers the rows that stay at 42.
        EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleStatus")), store->getScheduleStatusDisplayName());
        EXPECT_EQ(storedScheduleStatus(), store->getScheduleStatusDisplayName());
    }
}

TEST_F(JsonInterfaceScheduleTest, NoScheduledDateTimeResetsTheStatusToIdle)
{
    // Starts from a waiting status so that the reset to 1 can be seen. This also writes Waiting
    // into the settings document before its bytes are taken.
    store->setScheduleStatus(6);
    const QByteArray settingsBefore = documentBytes(kSettings);
    writeDocument(kManager, R"({"BaselineUri":"","InstallSchedule":{"ScheduleOptions":"StageAlongWithDeploy"}})");
    HSharedPtr schedule(new CHIntent(QStringLiteral("Schedule")));
    store->applyPLInstallSchedule(QStringLiteral("Pending"), schedule);

    EXPECT_EQ(store->getScheduleStatus(), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Schedule State reset to  Idle")));
    // The reset changes the field and the schedule object but not the mirror: the settings
    // document still says Waiting.
    EXPECT_EQ(documentBytes(kSettings), settingsBefore);
    // Without a date-time the manager's ScheduleOptions is not taken over either, although the
    // document holds one.
    EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleOptions")), QString());
    EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleStatus")), QStringLiteral("Idle"));

    // No central manager's document at all: only the schedule object is filled.
    store->setScheduleStatus(4);
    store->resetNamespace(kManager);
    store->applyPLInstallSchedule(QStringLiteral("Pending"), schedule);
    // A missing document is not a missing date-time: the status stays at 4 instead of being reset,
    // and the reused schedule object goes from Idle to Waiting.
    EXPECT_EQ(store->getScheduleStatus(), 4);
    EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleStatus")), QStringLiteral("Waiting"));
}
