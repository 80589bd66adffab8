// CVEKMetadataInterface's routing against the controller simulator: local reads, member writes
// to the controller and then the local document, the provider assurance on 404, the
// controller-only keys, the whole-namespace writes and the ETag bookkeeping; and two threads
// writing through two copies.
#include "vekmetadatainterface.h"

#include "metadatasimfixture.h"

#ifdef VEK_TESTBED

#include <QFile>

#include <stdexcept>
#include <thread>

namespace {

// The interface takes keys while the files carry class names: the key Settings is stored in
// CVEKSettingsData.json, the key TALVVEK in CVEKData.json.
const QString kSettingsDoc = QStringLiteral("CVEKSettingsData");
const QString kAgentDoc = QStringLiteral("CVEKData");

class MetadataTest : public MetadataSimTest
{
};

// The mapping is static, so this test needs neither fixture nor simulator. It is case-sensitive:
// Settings becomes CVEKSettingsData, while settings comes back as it was given.
TEST(MetadataClassNames, MapsTheFourLocalKeysAndPassesOthersOn)
{
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("TALVVEK"), QStringLiteral("CVEKData")},
        {QStringLiteral("Settings"), QStringLiteral("CVEKSettingsData")},
        {QStringLiteral("SystemInventory"), QStringLiteral("CSystemInventory")},
        {QStringLiteral("TalvServerSettings"), QStringLiteral("CPLData")},
        {QStringLiteral("settings"), QStringLiteral("settings")},
        {QStringLiteral("tasksettings"), QStringLiteral("tasksettings")},
        {QStringLiteral("DeployResults"), QStringLiteral("DeployResults")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CVEKMetadataInterface::getClassNameForNamespace(c.first).toStdString(), c.second.toStdString());
}

// restLog(true) hands over the entries gathered so far and empties the log. The zero therefore
// covers the four reads before it, including hasMember for a controller-only key, and the later
// count covers only the read that throws.
TEST_F(MetadataTest, LocalReadsSendNoRequestAndControllerKeysThrowForAbsentMembers)
{
    registerFirstRun();
    EXPECT_EQ(metadata->getString(QStringLiteral("Settings"), QStringLiteral("RequestStatus")).toStdString(), "Idle");
    EXPECT_EQ(metadata->getInteger(QStringLiteral("TALVVEK"), QStringLiteral("PollingIntervalInMinutes")), 5);
    EXPECT_FALSE(metadata->hasMember(QStringLiteral("SystemInventory"), QStringLiteral("ComponentInventory")));
    EXPECT_FALSE(metadata->hasMember(QStringLiteral("tasksettings"), QStringLiteral("TaskSettings")));
    EXPECT_EQ(restLog(true).size(), 0u);

    EXPECT_THROW(metadata->getString(QStringLiteral("tasksettings"), QStringLiteral("NoSuchMember")),
                 std::runtime_error);
    EXPECT_GT(restLog().size(), 0u);
}

TEST_F(MetadataTest, MemberWriteGoesToTheControllerThenTheLocalDocumentWithItsEtag)
{
    registerFirstRun();
    // The value differs from the Idle left by the registration; an unchanged value would be
    // skipped and there would be no PATCH to look at.
    ASSERT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Staging")),
              0);
    const Json::Value requests = restLog();
    // Only the first request is fixed here, as the write is followed by a read of the resource.
    // The stored ETag has to match the one the controller holds after the change, not the one from
    // before it.
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"].asString(), "PATCH");
    EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Staging");
    const Json::Value local = document(kSettingsDoc);
    EXPECT_EQ(local["RequestStatus"].asString(), "Staging");
    EXPECT_TRUE(local["isWriteSynced"].asBool());
    EXPECT_TRUE(sameEtag(local["etag"].asString(), etagOf(settingsPath)));
}

// The value lands in the local document and its member name in unsyncedMembers, so the call still
// returns 0 although the controller took nothing. The controller must keep its former value, which
// shows that the local copy alone carries the new one.
TEST_F(MetadataTest, NotFoundTwiceRunsOneAssuranceKeepsTheValueMarkedNotSynchronised)
{
    registerFirstRun();
    // Every PATCH of the settings answers 404 (the adapter tries each call three times). The
    // provider entry stays: the assurance registers nothing.
    answer("PATCH", settingsPath, 404, 0);
    EXPECT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Staging")),
              0);
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(sim(R"({"cmd":"restProviders"})")["providers"].size(), 1u);
    // Three tries for the first write, one assurance, then three tries for the repeated write make
    // six. A third round would give nine.
    EXPECT_EQ(count(requests, "PATCH", QString::fromStdString(settingsPath)), 6);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to perform set string in MOX for Settings")));
    const Json::Value local = document(kSettingsDoc);
    EXPECT_EQ(local["RequestStatus"].asString(), "Staging");
    EXPECT_EQ(local["unsyncedMembers"].asString(), "RequestStatus");
    EXPECT_TRUE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));
    EXPECT_NE(resource(settingsPath)["RequestStatus"].asString(), "Staging");
}

// Each round starts from Before on both sides, scripts one HTTP status for the PATCH and writes a
// new value. With 500 the new value stays in the local document and is marked as waiting; with 400
// the local document goes back to Before and nothing waits. The controller holds Before in both
// cases.
TEST_F(MetadataTest, AValueTheControllerRefusesIsReportedAndKeptOnlyWhenItMayPassLater)
{
    registerFirstRun();
    const struct
    {
        // The result is the interface's own code, not the HTTP status: 500 gives 18 and 503 gives
        // 32, the two rows whose value is kept.
        int status;
        int result;
        bool kept;  // false: the local document keeps the value both sides agree on
    } cases[] = {{500, 18, true}, {400, 21, false}, {401, 22, false}, {412, 17, false}, {503, 32, true},
                 {415, 99, false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        sim(R"({"cmd":"restClearScripts"})");
        ASSERT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"),
                                      QStringLiteral("Before")),
                  0);
        // After a round that kept its value, the member is still marked while the controller
        // already holds Before. Writing Before must end that mark, or the next round would start
        // with a waiting member.
        ASSERT_FALSE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));
        answer("PATCH", settingsPath, c.status, 0);
        // The number makes each value new, Staging1 to Staging6, so a value left by an earlier
        // round cannot satisfy the checks.
        const QString value = QStringLiteral("Staging%1").arg(++n);
        EXPECT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), value), c.result);
        const Json::Value local = document(kSettingsDoc);
        EXPECT_EQ(local["RequestStatus"].asString(), c.kept ? value.toStdString() : std::string("Before"));
        EXPECT_EQ(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")), c.kept);
        // One member never marks the whole document: no synchronisation runs the conflict
        // recovery for it.
        EXPECT_TRUE(local["isWriteSynced"].asBool());
        EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Before");
    }
}

TEST_F(MetadataTest, AWaitingMemberStaysMarkedThroughWritesTheControllerSkipsAsUnchanged)
{
    registerFirstRun();
    // This is the controller's present MessageID. Writing it back below gives the controller layer
    // nothing to send, which is the case under test.
    const QString idle = QString::fromStdString(resource(settingsPath)["MessageID"].asString());
    answer("PATCH", settingsPath, 500, 0);
    ASSERT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Pending")),
              18);
    sim(R"({"cmd":"restClearScripts"})");
    restLog(true);
    // Another member written with the value the controller holds: nothing is sent.
    ASSERT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("MessageID"), idle), 0);
    EXPECT_EQ(count(restLog(), "PATCH", QString::fromStdString(settingsPath)), 0);
    // A successful call for MessageID must not clear the mark of RequestStatus; otherwise the next
    // synchronisation would no longer send Pending and would overwrite it with the controller's
    // value.
    EXPECT_TRUE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));

    // The next synchronisation sends it with one PATCH, registers nothing and keeps it.
    restLog(true);
    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    // Exactly one PATCH shows that the waiting member is sent once and accepted at the first try;
    // a failing answer would have made three.
    EXPECT_EQ(count(requests, "PATCH", QString::fromStdString(settingsPath)), 1);
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Pending");
    EXPECT_FALSE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));
    // The member list never reaches the controller.
    EXPECT_FALSE(resource(settingsPath).isMember("unsyncedMembers"));
}

// The waiting value has to outlast failed attempts to send it and a refresh in between, and is
// dropped only when the controller answers that it is wrong. The 500 script stays in place until
// the last part replaces it with 400.
TEST_F(MetadataTest, SynchronisationWhileTheControllerStillFailsKeepsTheWaitingValue)
{
    registerFirstRun();
    answer("PATCH", settingsPath, 500, 0);
    ASSERT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Pending")),
              18);
    // A second cycle is needed to show that a failed attempt does not use up the mark: both cycles
    // must try again and leave Pending in place.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        restLog(true);
        metadata->syncFromMOXToDB(true, false);
        const Json::Value requests = restLog();
        // One member write per cycle (its three tries), no registration, no whole write.
        EXPECT_EQ(count(requests, "PATCH", QString::fromStdString(settingsPath)), 3);
        EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
        EXPECT_EQ(count(requests, "PUT", QString::fromStdString(settingsPath)), 0);
        EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Pending");
        EXPECT_TRUE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));
    }
    // The central manager's refresh keeps it too.
    metadata->syncTALVToolsToPL(false, false);
    EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Pending");

    // Refused as wrong at the next try: given up, and the controller's value comes back.
    sim(R"({"cmd":"restClearScripts"})");
    answer("PATCH", settingsPath, 400, 0);
    metadata->syncFromMOXToDB(true, false);
    EXPECT_FALSE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));
    EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), resource(settingsPath)["RequestStatus"].asString());
    // The equality above would also hold if Pending had reached the controller, so this line makes
    // sure that it was the local value that gave way.
    EXPECT_NE(document(kSettingsDoc)["RequestStatus"].asString(), "Pending");
}

// An unanswered connection is treated differently from an error answer: a 500 returns 18, while
// here the call returns 0 as the local write succeeded. The member is marked as waiting in both
// cases.
TEST_F(MetadataTest, WithoutAReachableControllerTheLocalDocumentsResultStands)
{
    registerFirstRun();
    // No session is left to lose; then every packet to the controller ends its connection
    // unanswered.
    QString etag;
    objects->adapter.deleteSession(etag);
    ASSERT_EQ(sessions(), 0);
    sim(R"({"cmd":"fault","kind":"close","count":100000})");
    EXPECT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Staged")),
              0);
    // The fixture's TearDown clears scripts, not faults, so the fault is lifted here for the
    // adapter's logout to get through.
    sim(R"({"cmd":"clearFaults"})");
    const Json::Value local = document(kSettingsDoc);
    EXPECT_EQ(local["RequestStatus"].asString(), "Staged");
    EXPECT_TRUE(metadata->isMemberUnsynced(QStringLiteral("Settings"), QStringLiteral("RequestStatus")));
}

TEST_F(MetadataTest, MemberWriteIntoADocumentThatDoesNotLoadGivesOne)
{
    registerFirstRun();
    QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")));
    // A directory in place of the file can be neither read nor written as one, even by root, for
    // whom permission bits alone would not be enough.
    root->mkdir(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"));
    EXPECT_EQ(metadata->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Staging")),
              1);
    // The controller is written before the local document, so it holds the new value although the
    // call reports the local failure with 1.
    EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Staging");
}

// Without a local document there is nowhere to keep a value for later. The controller's result is
// therefore the caller's result, and a 500 gives 18 with no waiting member.
TEST_F(MetadataTest, ControllerOnlyKeysReturnTheControllersResultAndWriteNoDocument)
{
    registerFirstRun();
    const std::string taskSettings = "/redfish/v1/systems/1/talvvek/tasksettings/";
    EXPECT_EQ(metadata->setString(QStringLiteral("tasksettings"), QStringLiteral("Note"), QStringLiteral("one")), 0);
    EXPECT_EQ(resource(taskSettings)["Note"].asString(), "one");
    answer("PATCH", taskSettings, 500, 0);
    EXPECT_EQ(metadata->setString(QStringLiteral("tasksettings"), QStringLiteral("Note"), QStringLiteral("two")), 18);
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/tasksettings.json")));
    // A key that neither store knows: the controller layer sends nothing, nothing is written.
    restLog(true);
    EXPECT_EQ(metadata->setBool(QStringLiteral("DeployResults"), QStringLiteral("Done"), true), 0);
    EXPECT_EQ(restLog().size(), 0u);
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/DeployResults.json")));
}

TEST_F(MetadataTest, WholeAgentWriteDropsTheBookkeepingMembersAndRecordsTheEtag)
{
    registerFirstRun();
    CTALVToolsNS agent = metadata->getTALVToolsNS();
    // The object read from the local document carries the bookkeeping members; without this check
    // their absence after the write would prove nothing.
    ASSERT_TRUE(agent.hasMember(QStringLiteral("isWriteSynced")));
    agent.setInt(QStringLiteral("PollingIntervalInMinutes"), 30);
    ASSERT_EQ(metadata->setTALVToolsNS(agent), 0);
    // The namespace is taken by reference and loses the members in the caller's own object, not
    // just in the body sent. A caller that needs the ETag must read it before the write.
    EXPECT_FALSE(agent.hasMember(QStringLiteral("etag")));
    EXPECT_FALSE(agent.hasMember(QStringLiteral("isWriteSynced")));
    const Json::Value puts = ofMethod(restLog(), "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"].asString().find("isWriteSynced"), std::string::npos);
    // The search includes the quotation marks, so it finds a member called etag but not one such
    // as @odata.etag.
    EXPECT_EQ(puts[0]["body"].asString().find("\"etag\""), std::string::npos);
    EXPECT_EQ(resource(agentPath)["PollingIntervalInMinutes"].asInt(), 30);
    const Json::Value local = document(kAgentDoc);
    EXPECT_EQ(local["PollingIntervalInMinutes"].asInt(), 30);
    EXPECT_TRUE(sameEtag(local["etag"].asString(), etagOf(agentPath)));
    EXPECT_TRUE(local["isWriteSynced"].asBool());
}

// A whole write that fails is turned into waiting members by comparison with the local document.
// Only the two values changed here are listed, and the list reads Mode,PollingIntervalInMinutes
// although they were set in the other order. The call returns 0 because the values are kept
// locally.
TEST_F(MetadataTest, WholeAgentWriteNotTakenWaitsAsTheMembersItChanged)
{
    registerFirstRun();
    CTALVToolsNS agent = metadata->getTALVToolsNS();
    agent.setInt(QStringLiteral("PollingIntervalInMinutes"), 31);
    agent.setString(QStringLiteral("Mode"), QStringLiteral("ondemand"));
    answer("PUT", agentPath, 500, 0);
    ASSERT_EQ(metadata->setTALVToolsNS(agent), 0);
    const Json::Value local = document(kAgentDoc);
    EXPECT_EQ(local["PollingIntervalInMinutes"].asInt(), 31);
    EXPECT_EQ(local["unsyncedMembers"].asString(), "Mode,PollingIntervalInMinutes");
    EXPECT_TRUE(local["isWriteSynced"].asBool());
    EXPECT_NE(resource(agentPath)["PollingIntervalInMinutes"].asInt(), 31);

    // Kept nowhere (the local document does not load either): the write fails.
    QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKData.json")));
    root->mkdir(QStringLiteral("/opt/vek/vital/CVEKData.json"));
    agent.setInt(QStringLiteral("PollingIntervalInMinutes"), 32);
    // The PUT is still answered with 500, so neither store takes the 32 and the call has nothing
    // left to report as kept.
    EXPECT_NE(metadata->setTALVToolsNS(agent), 0);
}

// A snapshot taken before the write lets a caller withdraw a value that the controller did not
// take. restoreUntakenMembers puts back the earlier value together with its waiting state and
// returns the names it restored. Without this, the untaken value would stay marked and go out with
// the next synchronisation.
TEST_F(MetadataTest, ARecordTheControllerDidNotTakeIsGivenUpAndNeverSent)
{
    registerFirstRun();
    const QString settings = QStringLiteral("Settings");
    const QString status = QStringLiteral("RequestStatus");
    const struct
    {
        // In the 400 row, setString has already put Staged back, so there is nothing to restore.
        // In the 500 row, Installing is kept and waiting until the restore returns Staged. In the
        // last row the restore returns Pending, which must go on waiting.
        const char *name;
        bool waitingBefore;  // an earlier value "Pending" not taken yet
        int status;          // the controller's answer to the record (0: taken)
        bool restored;
        const char *local;   // the local value afterwards
        bool waiting;
    } cases[] = {
        {"taken", false, 0, false, "Installing", false},
        {"server error", false, 500, true, "Staged", false},
        {"refused as wrong", false, 400, false, "Staged", false},
        {"an earlier value waits", true, 500, true, "Pending", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim(R"({"cmd":"restClearScripts"})");
        ASSERT_EQ(metadata->setString(settings, status, QStringLiteral("Staged")), 0);
        if (c.waitingBefore) {
            answer("PATCH", settingsPath, 500, 0);
            metadata->setString(settings, status, QStringLiteral("Pending"));
            ASSERT_TRUE(metadata->isMemberUnsynced(settings, status));
        }
        // MessageID is part of the snapshot but is not written afterwards, so it must not appear
        // among the restored names.
        const CVEKMetadataInterface::MemberSnapshot before =
            metadata->snapshotMembers(settings, {status, QStringLiteral("MessageID")});
        // Removes the 500 used to leave Pending waiting, so that the row's own status alone
        // decides what happens to Installing.
        sim(R"({"cmd":"restClearScripts"})");
        if (c.status != 0)
            answer("PATCH", settingsPath, c.status, 0);
        metadata->setString(settings, status, QStringLiteral("Installing"));
        // Asked before the restore, while the local document may still hold Installing: a value
        // that is merely waiting does not count as taken.
        EXPECT_EQ(metadata->holdsTakenValue(settings, status, QStringLiteral("Installing")), c.status == 0);
        const QStringList restored = metadata->restoreUntakenMembers(before);
        EXPECT_EQ(restored, c.restored ? QStringList{status} : QStringList());
        EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), c.local);
        EXPECT_EQ(metadata->isMemberUnsynced(settings, status), c.waiting);

        // What was given up never reaches the controller.
        sim(R"({"cmd":"restClearScripts"})");
        restLog(true);
        metadata->syncFromMOXToDB(true, false);
        for (const Json::Value &patch : ofMethod(restLog(), "PATCH"))
            EXPECT_EQ(patch["body"].asString().find("Installing"), std::string::npos) << patch["body"].asString();
        // In the last row the synchronisation delivers the earlier value, so the controller ends
        // with Pending; in the two rows before it the controller still holds Staged.
        EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), c.status == 0 ? "Installing" : c.local);
    }
}

// No registration runs here, so the document is created by hand and its flag set to false, the
// state a write could wrongly turn into true. The request log was never cleared, so the zero at
// the end covers the whole test.
TEST_F(MetadataTest, LocalCentralManagerWriteKeepsTheDocumentsSynchronisedFlag)
{
    const QString serverDoc = QStringLiteral("CPLData");
    ASSERT_EQ(objects->jsonInterface.initDB(serverDoc), 0);
    ASSERT_EQ(objects->jsonInterface.setBool(serverDoc, QStringLiteral("isWriteSynced"), false, QString(), false), 0);
    COperatingSystemSettingsNS server;
    server.setString(QStringLiteral("BaselineUri"), QStringLiteral("http://example.com/local.iso"));
    EXPECT_EQ(metadata->setPLData(server), 0);
    EXPECT_EQ(document(serverDoc)["BaselineUri"].asString(), "http://example.com/local.iso");
    EXPECT_FALSE(document(serverDoc)["isWriteSynced"].asBool());
    EXPECT_EQ(restLog().size(), 0u);
}

TEST_F(MetadataTest, EtagBookkeepingSkipsEmptyAndUnchangedEtags)
{
    registerFirstRun();
    const QByteArray before = root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json"));
    metadata->updateEtag(kAgentDoc, QString());
    EXPECT_TRUE(log->contains(QStringLiteral("The ETAG value is Empty, not updated on DB")));
    const QString stored = QString::fromStdString(document(kAgentDoc)["etag"].asString());
    ASSERT_FALSE(stored.isEmpty());
    // With the flag at false, any write by updateEtag becomes visible: the last call below, which
    // does store an ETag, also sets the flag to true. The file can then be compared byte for byte.
    objects->jsonInterface.setBool(kAgentDoc, QStringLiteral("isWriteSynced"), false, QString(), false);
    const QByteArray unsynced = root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json"));
    EXPECT_NE(before, unsynced);
    // ETags are compared without regard to letter case. A stored abc12 is passed as ABC12 and a
    // stored ABC12 as abc12; both must count as unchanged.
    metadata->updateEtag(kAgentDoc, stored.toLower() == stored ? stored.toUpper() : stored.toLower());
    EXPECT_TRUE(log->contains(QStringLiteral("The ETAG value has not changed, not updated on DB")));
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")), unsynced);
    metadata->updateEtag(kAgentDoc, QStringLiteral("W/\"fresh\""));
    EXPECT_EQ(document(kAgentDoc)["etag"].asString(), "W/\"fresh\"");
    EXPECT_TRUE(document(kAgentDoc)["isWriteSynced"].asBool());
}

TEST_F(MetadataTest, ResetNamespaceDeletesTheDocumentAndTheNextReadFetchesAgain)
{
    registerFirstRun();
    // The registration has already left a document, so initializeMOX has nothing to fetch. After
    // resetNamespace the same call needs exactly one GET.
    EXPECT_EQ(metadata->initializeMOX(QStringLiteral("TALVVEK")), 0);
    EXPECT_EQ(restLog(true).size(), 0u);
    metadata->resetNamespace(QStringLiteral("TALVVEK"));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/CVEKData.json")));
    EXPECT_EQ(metadata->initializeMOX(QStringLiteral("TALVVEK")), 0);
    EXPECT_EQ(count(restLog(), "GET", QString::fromStdString(agentPath)), 1);
    // Made present again with the defaults.
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/vital/CVEKData.json")));
}

// Both writers are copies of one interface over one adapter, and each writes its own resource. A
// call's requests must not be separated by the other thread's, so the log has to consist of whole
// pairs, in whatever order the threads took turns.
TEST_F(MetadataTest, TwoCopiesOnTwoThreadsKeepEachCallsRequestsTogether)
{
    registerFirstRun();
    CVEKMetadataInterface first(*metadata);
    CVEKMetadataInterface second = first;
    // Being constexpr, the count can be used inside the lambdas without a capture.
    constexpr int kRounds = 6;
    std::thread agentWriter([&first] {
        for (int i = 0; i < kRounds; ++i)
            first.setInteger(QStringLiteral("TALVVEK"), QStringLiteral("PollingIntervalInMinutes"), 10 + i);
    });
    std::thread settingsWriter([&second] {
        for (int i = 0; i < kRounds; ++i)
            second.setString(QStringLiteral("Settings"), QStringLiteral("MessageID"), QStringLiteral("Id%1").arg(i));
    });
    // Both threads must have ended before the log and the documents are read, or the counts would
    // depend on timing.
    agentWriter.join();
    settingsWriter.join();

    // Each write is one PATCH read back by one GET of the same resource, nothing between.
    const Json::Value requests = restLog();
    // Two threads with six writes of two requests each make 24. This needs a new value in every
    // round, 10 to 15 and Id0 to Id5, because an unchanged value is not sent.
    ASSERT_EQ(requests.size(), 4u * kRounds);
    for (Json::ArrayIndex i = 0; i < requests.size(); i += 2) {
        EXPECT_EQ(requests[i]["method"].asString(), "PATCH") << i;
        EXPECT_EQ(requests[i + 1]["method"].asString(), "GET") << i;
        EXPECT_EQ(requests[i]["path"].asString(), requests[i + 1]["path"].asString()) << i;
    }
    EXPECT_EQ(document(kAgentDoc)["PollingIntervalInMinutes"].asInt(), 10 + kRounds - 1);
    EXPECT_EQ(document(kSettingsDoc)["MessageID"].asString(), "Id5");
}

}  // namespace

#endif  // VEK_TESTBED
