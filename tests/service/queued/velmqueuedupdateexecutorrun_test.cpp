// One run of the queued update executor over the controller simulator's task queue, on the
// virtual clock: admission and preparation, the dispatch of each item by its state and
// updater, the cumulative lines, and the end of the run with its reset decision and status.
#include "velmqueuedupdateexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "constants.h"
#include "queuedsimfixture.h"
#include "securityutilitylinux.h"
#include "stagingdirectory.h"
#include "updatetaskpatch.h"
#include "velmupdatetask.h"
#include "zipwriter.h"

#ifdef VEK_TESTBED

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "workflowlock.h"

namespace {

// A virtual clock on which the service's stop is requested once a sleep of `ms` has passed,
// as the signal would arrive during it.
class StoppingClock : public CVirtualClock
{
public:
    explicit StoppingClock(int ms) : m_ms(ms) {}
    // Only a sleep of exactly this length raises the stop. A long Wait item is slept in slices of
    // 30 s, so a clock built with 30000 stops the run after the first slice, when that slice has
    // already been recorded and its time has passed.
    void sleepMs(int ms) override
    {
        CVirtualClock::sleepMs(ms);
        if (ms == m_ms)
            CClock::requestStop();
    }

private:
    int m_ms;
};

// Installs a clock for one scope; afterwards the fixture's clock again, and no stop request.
class ScopedClock
{
public:
    // The scope keeps references and no copies, so both clocks have to outlive it. A test
    // therefore declares its clock before the scope, which is then destroyed first.
    ScopedClock(CClock &clock, CClock &restore) : m_restore(restore) { CClock::install(&clock); }
    ~ScopedClock()
    {
        CClock::install(&m_restore);
        // The stop request belongs to CClock as a whole and not to one clock object. Left
        // standing, it would also reach the next run of the same test.
        CClock::clearStopRequest();
    }
    // A copy would put the clock back a second time, at the end of some other scope.
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    CClock &m_restore;
};

// Each test fills the simulator's queue, carries out one or more runs through runner, and reads
// the outcome from three places: the items on the controller, the MessageID in the settings, and
// the count of the recording reboot executor. A run works on the virtual clock, whereas the
// controller has a clock of its own that is set with restClock.
class QueuedRunTest : public QueuedSimTest
{
protected:
    QSharedPointer<RecordingRebootExecutor> reboot;

    void SetUp() override
    {
        QueuedSimTest::SetUp();
        if (HasFatalFailure())
            return;
        reboot.reset(new RecordingRebootExecutor(metadata));
        registerFirstRun();
        // This requestor does not have to wait for InstalledPendingReboot, so a reset in these
        // tests adds no 30 s sleep to the counts.
        setLocal("CVEKData", "OperationRequestor", "OS Administrator");
        // With no boot time recorded, no reboot counts as performed. Tests about a reset that has
        // happened put an earlier time here.
        setLocal("CVEKData", "LastBootUptime", "None");
        // A text of the test's own, by which it can tell a run that ended before writing any
        // status from one that did write it.
        setLocal("CVEKSettingsData", "MessageID", "Untouched");
        // The controller's clock, against which the items' schedules are judged.
        simJson(parseJson(R"({"cmd":"restClock","dateTime":"2026-01-31T12:00:00+00:00"})"));
    }

    // Builds a new executor for every run, as a new start of the agent would, so that state passes
    // from run to run only through the metadata, the controller and the shared reboot executor.
    // The returnCode is the one a self-update hands over to the restarted agent.
    std::unique_ptr<CVELMQueuedUpdateExecutor> runner(bool rebootAllowed = true, const QString &returnCode = QString())
    {
        auto e = std::make_unique<CVELMQueuedUpdateExecutor>(
            true, true, metadata, &objects->adapter,
            QSharedPointer<CClearStagingDirectoryCommandExecutor>(
                new CClearStagingDirectoryCommandExecutor(true, true, metadata, true, true)),
            reboot, QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), rebootAllowed, false, returnCode);
        return e;
    }

    static Json::Value item(const char *state, const char *command, const char *updatableBy = "RuntimeAgent")
    {
        Json::Value doc;
        doc["State"] = state;
        doc["Command"] = command;
        doc["UpdatableBy"][0] = updatableBy;
        doc["Filename"] = std::string(command) + ".zip";
        return doc;
    }
    // An item this agent took in an earlier run and never finished.
    static Json::Value taken(const char *command)
    {
        // The state InProgress together with the marker in ResultLog is how a run recognises an
        // item that the agent itself took before. Without the marker it would be an item in the
        // hands of another updater.
        Json::Value doc = item("InProgress", command);
        doc["ResultLog"] = "!VEK!";
        return doc;
    }
    static Json::Value withResult(Json::Value doc, const char *messageId)
    {
        doc["Result"]["MessageId"] = messageId;
        return doc;
    }
    // The PATCH bodies sent to `uri`.
    Json::Value patchesOf(const std::string &uri)
    {
        // Declared as an array from the start, so that an item which was sent nothing gives a size
        // of 0.
        Json::Value patches(Json::arrayValue);
        for (const Json::Value &r : ofMethod(restLog(), "PATCH"))
            if (r["path"].asString() == uri)
                patches.append(parseJson(r["body"].asString()));
        return patches;
    }
    std::string stateOf(const std::string &uri) { return resource(uri.c_str())["State"].asString(); }
    std::string resultOf(const std::string &uri) { return resource(uri.c_str())["Result"]["MessageId"].asString(); }
    QString messageId() { return metadata->getString(SETTINGS_NAMESPACE, "MessageID"); }
    QString lastBoot() { return metadata->getString(AGENT_NAMESPACE, "LastBootUptime"); }
    // An agent's component that the testbed's esxcli installs.
    std::string componentEntry(const char *id, const char *fileName)
    {
        // The name listed here must be the same as that of the file inside the package below,
        // because the testbed's esxcli goes by this list for the depots it knows.
        root->writeFile("/testbed/esxcli_depots", "depot.zip\n");
        Json::Value command;
        command["id"] = id;
        command["fileName"] = fileName;
        command["packageHex"] = zipBytes({{"depot.zip", "depot bytes"}}).toHex().toStdString();
        return putEntry(command);
    }
};

TEST_F(QueuedRunTest, AnEmptyQueueOnlyPreparesTheRun)
{
    root->writeFile("/stage/left.zip", "old");
    restLog(true);
    // The old file is cleared from the staging directory although there is nothing to deploy. No
    // boot time is recorded and the MessageID stays as it was, so a run over an empty queue leaves
    // no trace in the status.
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(lastBoot(), "None");
    EXPECT_FALSE(QFile::exists(staging + "/left.zip"));
    EXPECT_EQ(messageId(), "Untouched");
    EXPECT_EQ(ofMethod(restLog(), "PATCH").size(), 0u);
    EXPECT_FALSE(logged("Inside syncFromMOX"));
}

TEST_F(QueuedRunTest, AMissingStagingDirectoryIsCreatedOnlyWhereTheStagingRuleAllowsIt)
{
    const std::string uri = putItem("1", item("Pending", "Wait"));
    root->mkdir("/elsewhere");
    // Giving the directory to another user needs the rights of root. The ASSERT ends the test
    // where they are lacking, because the first case would then check something else.
    ASSERT_EQ(::chown(QFile::encodeName(root->path("/elsewhere")).constData(), 65534, 65534), 0);
    ASSERT_TRUE(QFile::link(root->path("/elsewhere"), root->path("/linked")));
    const struct
    {
        QString path;
        bool created;
    } cases[] = {
        {root->path("/linked/stage"), false},        // behind a link, in another user's directory
        {QStringLiteral("/proc/vekstaging"), false},  // inside a system tree
        {QStringLiteral("stage"), false},             // not an absolute path
        {root->path("/fresh/stage"), true},
        // The default below the install root is created where it is named.
        {root->path("/opt/vek/tmp/stagingdirectory"), true},
    };
    for (const auto &c : cases) {
        setLocal("CVEKData", "StagingDirectory", c.path);
        // The cases share one item. The refused runs leave it Pending, the first case that may
        // create its directory completes it, and the last case finds it Complete already.
        const int result = runner()->execute();
        if (c.created) {
            EXPECT_EQ(result, 0) << c.path.toStdString();
            EXPECT_TRUE(CVEKMetadataInterface::isSafeStagingDirectory(c.path)) << c.path.toStdString();
            // A mode that lets the group or others write would allow another user to exchange the
            // files between staging and installation.
            EXPECT_EQ(QFileInfo(c.path).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);
            EXPECT_EQ(stateOf(uri), "Complete");
        } else {
            EXPECT_EQ(result, 1) << c.path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(c.path)) << c.path.toStdString();
            EXPECT_TRUE(logged(QStringLiteral("Staging directory %1 could not be created: it is not a directory "
                                              "that VEK may use for staging")
                                   .arg(c.path)))
                << c.path.toStdString();
            EXPECT_EQ(messageId(), "Untouched");
        }
    }
    // Looks at the place behind the link by its direct path, where a directory made through the
    // link would show.
    EXPECT_FALSE(QFileInfo::exists(root->path("/elsewhere/stage")));
}

TEST_F(QueuedRunTest, AnotherWorkflowRunHoldingTheLockRefusesTheRun)
{
    const std::string uri = putItem("1", item("Pending", "Wait"));
    // Another open of the lock file holds it, as another process would.
    const QByteArray path = QFile::encodeName(CWorkflowLock::lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The lock is asked for before the queue is touched, so the refused run neither takes the item
    // nor changes the MessageID.
    EXPECT_EQ(runner()->execute(), 15);
    ::close(fd);
    EXPECT_TRUE(logged("Another update operation is in progress. Deployment not allowed"));
    EXPECT_EQ(stateOf(uri), "Pending");
    EXPECT_EQ(messageId(), "Untouched");
}

TEST_F(QueuedRunTest, CommandTextsNameTheirCommands)
{
    // Letter case does not matter, but the text must otherwise match in full: "Reset Server" with
    // a blank names no command and gives 5, as the empty text does.
    const struct {
        const char *text;
        int command;
    } cases[] = {{"ApplyUpdate", 0}, {"applyupdate", 0}, {"RESETSERVER", 1}, {"ResetBmc", 2},
                 {"HardPowerCycle", 3}, {"wait", 4},      {"Reset Server", 5}, {"", 5}};
    for (const auto &c : cases)
        EXPECT_EQ(CVELMQueuedUpdateExecutor::toUpdateTaskCommand(c.text), c.command) << c.text;
}

TEST_F(QueuedRunTest, TheScheduleWindowIsJudgedByTheControllersClock)
{
    // The controller's clock stands at 12:00. The verdict is 94 for an item that is due, 95 for
    // one whose start is still to come and 93 for an expired one. The fifth row has both a later
    // start and a past expiry, and the expiry decides. An Expire that is no time counts as expired
    // too.
    const struct {
        const char *startAfter;
        const char *expire;
        int verdict;
    } cases[] = {{"", "", 94},
                 {"2026-01-31T13:00:00+00:00", "", 95},
                 {"2026-01-31T11:00:00+00:00", "2026-01-31T13:00:00+00:00", 94},
                 {"", "2026-01-31T11:59:00+00:00", 93},
                 {"2026-01-31T13:00:00+00:00", "2026-01-31T11:00:00+00:00", 93},
                 {"", "not a time", 93}};
    auto e = runner();
    for (const auto &c : cases) {
        HSharedPtr record(new CHIntent());
        record->setString("StartAfter", c.startAfter);
        record->setString("Expire", c.expire);
        EXPECT_EQ(e->checkTaskSchedule(record), c.verdict) << c.startAfter << " / " << c.expire;
    }
}

TEST_F(QueuedRunTest, AnOwnedApplyUpdateInAnyLetterCaseIsTakenAndDeployed)
{
    Json::Value doc = item("Pending", "applyupdate");
    doc["Component"] = componentEntry("tool", "tool_2.0.zip");
    doc["ExecutionTimeoutMinutes"] = 45;
    const std::string uri = putItem("1", doc);
    restLog(true);
    EXPECT_EQ(runner()->execute(), 0);
    const Json::Value patches = patchesOf(uri);
    // An item that is carried out gets two patches: the take, which must come first so that an
    // interrupted run can be recognised later, and the completion.
    ASSERT_EQ(patches.size(), 2u) << patches.toStyledString();
    EXPECT_EQ(patches[0]["State"].asString(), "InProgress");
    EXPECT_EQ(patches[0]["ResultLog"].asString(), "!VEK!");
    EXPECT_EQ(patches[1]["State"].asString(), "Complete");
    EXPECT_EQ(stateOf(uri), "Complete");
    // 45 minutes are 2700 seconds. The item gives minutes, while the executor logs and counts in
    // smaller units.
    EXPECT_TRUE(logged("Component Execution Timeout is 2700 seconds."));
    EXPECT_TRUE(logged("Cumulative Reboot  : FALSE"));
    EXPECT_TRUE(log->text().contains("Cumulative Reboot  : FALSE"));
    EXPECT_TRUE(log->text().contains("Cumulative Failure : FALSE"));
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "InstallOrStageOccurredViaMode"), "DeployedInAutoVelmQueuedMode");
    // The runner was allowed to reboot, so the zero comes from the item: its result did not ask
    // for a reset.
    EXPECT_EQ(reboot->executed, 0);
}

TEST_F(QueuedRunTest, ADatastoreNamedByItsLinkIsAStagingDirectoryForTheQueuedDeploy)
{
    // As on the host: the datastore's name (with a blank) is a link to its UUID directory.
    root->mkdir("/vmfs/volumes/5f1e0c2a-77d1e4b2");
    // The link's target is relative and is resolved against /vmfs/volumes, where the link itself
    // lies.
    ASSERT_EQ(::symlink("5f1e0c2a-77d1e4b2", QFile::encodeName(root->path("/vmfs/volumes/datastore 1")).constData()), 0);
    const QString named = root->path("/vmfs/volumes/datastore 1/vekstage");
    setLocal("CVEKData", "StagingDirectory", named);
    Json::Value doc = item("Pending", "ApplyUpdate");
    doc["Component"] = componentEntry("tool", "tool_2.0.zip");
    const std::string uri = putItem("1", doc);
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(stateOf(uri), "Complete");
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
    // The directory was made where the link leads, the agent's own; the stored value stays as given.
    const QString byUuid = root->path("/vmfs/volumes/5f1e0c2a-77d1e4b2/vekstage");
    EXPECT_TRUE(QFileInfo(byUuid).isDir());
    EXPECT_TRUE(CStagingDirectory::isMarked(byUuid));
    EXPECT_EQ(metadata->getString(AGENT_NAMESPACE, "StagingDirectory"), named);
    // esxcli is handed the resolved path with the UUID directory, so the blank in the datastore's
    // name does not appear in its arguments.
    EXPECT_TRUE(root->readFile("/testbed/esxcli.log").contains("5f1e0c2a-77d1e4b2/vekstage"))
        << root->readFile("/testbed/esxcli.log").toStdString();
}

TEST_F(QueuedRunTest, ACommandWithoutImplementationEndsTheItemAndTheWalk)
{
    const std::string first = putItem("1", item("Pending", "Reset Server"));
    const std::string second = putItem("2", item("Pending", "Wait"));
    // The item ends as an exception and the run gives its 96 back, with the second item left for a
    // later run. An interrupted install also ends as an exception, yet there the walk goes on and
    // the run gives 0.
    EXPECT_EQ(runner()->execute(), 96);
    EXPECT_EQ(stateOf(first), "Exception");
    EXPECT_EQ(resultOf(first), "UpdateNotApplicable");
    EXPECT_EQ(stateOf(second), "Pending");
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
    EXPECT_EQ(reboot->executed, 0);
    EXPECT_TRUE(logged("Component Execution Timeout is 3600 seconds."));
}

TEST_F(QueuedRunTest, AWaitSleepsItsTimeAndCompletes)
{
    Json::Value doc = item("Pending", "Wait");
    doc["WaitTimeSeconds"] = "7";
    const std::string uri = putItem("1", doc);
    restLog(true);
    EXPECT_EQ(runner()->execute(), 0);
    // Seven seconds are less than one slice of 30 s, so the wait is a single sleep.
    EXPECT_EQ(virtualClock.sleeps().count(7000), 1);
    const Json::Value patches = patchesOf(uri);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[1]["State"].asString(), "Complete");
    // The completion is written on top of the patch of the take, which is why the marker is sent a
    // second time.
    EXPECT_EQ(patches[1]["ResultLog"].asString(), "!VEK!");
    EXPECT_EQ(patches[1]["Result"]["MessageId"].asString(), "Success");
}

TEST_F(QueuedRunTest, ALongWaitEndsNoLaterThanTheItemsExpiry)
{
    Json::Value doc = item("Pending", "Wait");
    doc["WaitTimeSeconds"] = "4000000";  // beyond 32 bits of milliseconds
    doc["Expire"] = "2026-01-31T12:10:00+00:00";
    const std::string uri = putItem("1", doc);
    EXPECT_EQ(runner()->execute(), 0);
    qint64 slept = 0;
    for (int ms : virtualClock.sleeps())
        slept += ms;
    // The expiry at 12:10 is 600 s after the controller's 12:00, and this is shorter than the time
    // the item asks for. The sleeps are added up because a wait of this length is slept in slices.
    EXPECT_EQ(slept, 600000);
    EXPECT_EQ(stateOf(uri), "Complete");
}

TEST_F(QueuedRunTest, TheWalkStopsOrPassesByEachItemsState)
{
    // The field secondTaken tells whether the walk goes past the first item. An owned item that is
    // not yet due or has expired holds the queue, and so does one found in Expired or Exception.
    // Only the expired item of another updater is passed by, and its state is left for that
    // updater to change.
    const struct {
        const char *name;
        Json::Value first;
        bool secondTaken;
        const char *firstStateAfter;
        int result;
    } cases[] = {
        {"owned, not yet due", [] { Json::Value d = item("Pending", "Wait"); d["StartAfter"] = "2026-02-01T00:00:00Z"; return d; }(),
         false, "Pending", 0},
        {"owned, expired", [] { Json::Value d = item("Pending", "Wait"); d["Expire"] = "2026-01-30T00:00:00Z"; return d; }(),
         false, "Expired", 0},
        {"other, expired", [] { Json::Value d = item("Pending", "ApplyUpdate", "Bmc"); d["Expire"] = "2026-01-30T00:00:00Z"; return d; }(),
         true, "Pending", 0},
        {"Expired", item("Expired", "ApplyUpdate", "Bmc"), false, "Expired", 0},
        {"Exception", item("Exception", "ApplyUpdate"), false, "Exception", 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list of members, so that an item which stopped the walk in an earlier row
        // cannot stop it in this one.
        putResource(queue.c_str(), parseJson(R"({"Members":[],"Members@odata.count":0})"));
        const std::string first = putItem("a" + std::to_string(++n), c.first);
        const std::string second = putItem("b" + std::to_string(n), item("Pending", "Wait"));
        EXPECT_EQ(runner()->execute(), c.result);
        EXPECT_EQ(stateOf(first), c.firstStateAfter);
        EXPECT_EQ(stateOf(second), c.secondTaken ? "Complete" : "Pending");
        // The status says completed even where the walk stopped early, so the MessageID alone does
        // not tell whether items remain.
        EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
    }
    EXPECT_EQ(reboot->executed, 0);
}

TEST_F(QueuedRunTest, CompleteItemsDecideTheResetAtTheEnd)
{
    // The queue holds a single completed item of another updater, so the run has nothing to deploy
    // and merely decides on the reset. Either the item's result asks for it or the administrator's
    // action does, and the latter is compared with its letter case: "always" has no effect.
    const struct {
        const char *name;
        const char *result;
        const char *action;
        bool resets;
    } cases[] = {{"no reset asked", "Success", "IfNeeded", false},
                 {"system reset required", "SystemResetRequired", "IfNeeded", true},
                 {"administrator, Always", "Success", "Always", true},
                 {"administrator, always", "Success", "always", false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putResource(queue.c_str(), parseJson(R"({"Members":[],"Members@odata.count":0})"));
        putItem("c" + std::to_string(++n), withResult(item("Complete", "ApplyUpdate", "Bmc"), c.result));
        HSharedPtr options = metadata->getHIntent(SETTINGS_NAMESPACE, "RebootOptions");
        ASSERT_TRUE(options);
        options->setString("Action", c.action);
        ASSERT_EQ(metadata->setHIntent(SETTINGS_NAMESPACE, "RebootOptions", options), 0);
        // An earlier row that asked for the reset may have recorded the boot time, so the value is
        // put back. The count is set to zero for the same reason, as all rows share one reboot
        // executor.
        setLocal("CVEKData", "LastBootUptime", "None");
        reboot->executed = 0;
        EXPECT_EQ(runner()->execute(), 0);
        EXPECT_EQ(reboot->executed, c.resets ? 1 : 0);
        EXPECT_EQ(messageId(), c.resets ? "VelmQueuedUpdateRebootRequired" : "VelmQueuedUpdateCompleted");
    }
}

TEST_F(QueuedRunTest, AResetAnEarlierRunRequestedIsRecognisedAfterTheReboot)
{
    putItem("1", withResult(item("Complete", "ApplyUpdate", "Bmc"), "SystemResetRequired"));
    // Recorded before a boot that came later: the reset has happened.
    setLocal("CVEKData", "LastBootUptime", bootTimeText(-600));
    // Ten minutes are far beyond the tolerance of five seconds, so the reboot counts as done. The
    // item still says SystemResetRequired, and without this comparison each further run would ask
    // for another reset.
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(reboot->executed, 0);
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
    // Recorded in this boot: the reset is still due.
    setLocal("CVEKData", "LastBootUptime", bootTimeText());
    // Neither the queue nor the item has changed since the run above. The recorded time alone
    // turns the decision.
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(messageId(), "VelmQueuedUpdateRebootRequired");
}

TEST_F(QueuedRunTest, ADueFirmwareItemStopsTheWalkAndAsksForTheReset)
{
    const std::string uefi = putItem("1", item("Pending", "ApplyUpdate", "Uefi"));
    const std::string after = putItem("2", item("Pending", "Wait"));
    restLog(true);
    EXPECT_EQ(runner()->execute(), 0);
    // The agent sends nothing to an item that belongs to the firmware. It asks for the reset
    // instead, and the items behind it have to wait, so that the order of the queue is kept.
    EXPECT_TRUE(patchesOf(uefi).empty());
    EXPECT_EQ(stateOf(after), "Pending");
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(messageId(), "VelmQueuedUpdateRebootRequired");
    EXPECT_TRUE(logged("There is a Component exists in the Velm Repository which will be deployed by UEFI after a "
                       "reboot."));
}

TEST_F(QueuedRunTest, AnItemTheControllerNoLongerKnowsIsWaitedOn)
{
    Json::Value list;
    // The list names an item for which no resource was put, so reading it fails although the queue
    // itself can be read.
    list["Members"][0]["@odata.id"] = queue + "gone/";
    list["Members@odata.count"] = 1;
    putResource(queue.c_str(), list);
    // The run first waits for the item to come back, in virtual time, and gives 1 when it does
    // not. The status at the end is completed all the same.
    EXPECT_EQ(runner()->execute(), 1);
    EXPECT_TRUE(logged("Querying " + q(queue) + "gone/ Failed with 72"));
    EXPECT_TRUE(logged("Task queue URI might have deleted"));
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
}

TEST_F(QueuedRunTest, ARefusedTakeStopsTheWalk)
{
    const std::string first = putItem("1", item("Pending", "Wait"));
    const std::string second = putItem("2", item("Pending", "Wait"));
    Json::Value script;
    script["method"] = "PATCH";
    script["path"] = first;
    script["status"] = 400;
    script["count"] = 0;  // every attempt, retries included
    restScript(script);
    // An item that could not be marked as taken must not be carried out, since a later run could
    // not recognise it. The walk ends there with the item still Pending and the next one
    // untouched, and the run gives 0.
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_TRUE(logged("Updating task queue item failed with return code 21"));
    EXPECT_EQ(stateOf(first), "Pending");
    EXPECT_EQ(stateOf(second), "Pending");
}

TEST_F(QueuedRunTest, ItemReadsAnswered500TwiceAreRetriedAndTheRunGoesOn)
{
    const std::string uri = putItem("1", item("Pending", "Wait"));
    Json::Value script;
    script["method"] = "GET";
    script["path"] = uri;
    script["status"] = 500;
    // Two failures stay below the three tries that the adapter makes for a read, so the third one
    // succeeds and the run does not notice them.
    script["count"] = 2;
    restScript(script);
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(stateOf(uri), "Complete");
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
}

TEST_F(QueuedRunTest, AnItemDeletedDuringTheWaitEndsTheWalk)
{
    const std::string bmc = putItem("1", item("Pending", "ApplyUpdate", "Bmc"));
    const std::string after = putItem("2", item("Pending", "Wait"));
    Json::Value script;
    script["cmd"] = "restItemScript";
    script["path"] = bmc;
    // The item disappears after two reads, while the run is waiting for the other updater to
    // finish it. An item that is gone gives no result to go by, so the run ends with 1 and does
    // not go on to the next one.
    script["reads"] = 2;
    script["delete"] = true;
    simJson(script);
    EXPECT_EQ(runner()->execute(), 1);
    EXPECT_TRUE(logged("GET command for " + q(bmc) + " failed with return code 404, Task queue URI might have deleted."));
    EXPECT_EQ(stateOf(after), "Pending");
    EXPECT_EQ(reboot->executed, 0);
}

TEST_F(QueuedRunTest, AnInterruptedResetIsCompletedOnlyWhenItWasSeen)
{
    Json::Value doc = taken("ResetServer");
    const std::string uri = putItem("1", doc);
    // Not seen: requested again, the item completed around the request.
    restLog(true);
    // The recorded boot time is still "None" from SetUp, so the earlier reset does not count as
    // performed. The run requests it again and gives back the 34 of requestServerReset.
    EXPECT_EQ(runner()->execute(), 34);
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(stateOf(uri), "Complete");
    EXPECT_EQ(resultOf(uri), "Success");

    // Seen: completed in an emptied patch, no further reset.
    Json::Value again = taken("ResetServer");
    // Puts the item back into progress under the same address, so that the second half differs
    // from the first only by the recorded boot time.
    putResource(uri.c_str(), again);
    setLocal("CVEKData", "LastBootUptime", bootTimeText(-600));
    reboot->executed = 0;
    restLog(true);
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(reboot->executed, 0);
    const Json::Value patches = patchesOf(uri);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["State"].asString(), "Complete");
    EXPECT_EQ(patches[0]["Result"]["MessageId"].asString(), "Success");
    // The size shows that the emptied patch carries nothing beyond what the completion writes.
    EXPECT_EQ(patches[0].size(), 3u) << patches[0].toStyledString();
}

TEST_F(QueuedRunTest, AnInterruptedWaitSleepsOnlyTheRestOfItsTime)
{
    Json::Value doc = taken("Wait");
    doc["WaitTimeSeconds"] = "60";
    doc["Modified"] = "2026-01-31T11:59:20+00:00";
    const std::string uri = putItem("1", doc);
    EXPECT_EQ(runner()->execute(), 0);
    // The item was taken at 11:59:20 and the controller's clock says 12:00:00, so 40 of the 60
    // seconds are over and 20 remain. The rest is counted from the item's Modified time, which a
    // restarted agent can still read.
    EXPECT_EQ(virtualClock.sleeps().count(20000), 1);
    EXPECT_EQ(virtualClock.sleeps().count(30000), 0);
    EXPECT_EQ(stateOf(uri), "Complete");
    EXPECT_EQ(resultOf(uri), "Success");
}

TEST_F(QueuedRunTest, AStopDuringAWaitLeavesTheItemInProgressAndUnchanged)
{
    struct Case
    {
        const char *name;
        Json::Value item;
        std::size_t patches;  // what the item was sent: only the take of a Pending item
    };
    // Both items have more than one slice left when the stop comes: the first has 120 s to sleep,
    // the second 120 s less the 60 s since 11:59:00. A run that did not notice the stop would
    // therefore sleep a second time.
    const Case cases[] = {
        {"taken in this run", [] { Json::Value d = item("Pending", "Wait"); d["WaitTimeSeconds"] = "120"; return d; }(),
         1},
        {"taken in an earlier run",
         [] {
             Json::Value d = taken("Wait");
             d["WaitTimeSeconds"] = "120";
             d["Modified"] = "2026-01-31T11:59:00+00:00";
             return d;
         }(),
         0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putResource(queue.c_str(), parseJson(R"({"Members":[],"Members@odata.count":0})"));
        // Put back for each row, so that the status found below was written by the run of that
        // row.
        setLocal("CVEKSettingsData", "MessageID", "Untouched");
        const std::string uri = putItem("s" + std::to_string(++n), c.item);
        const std::string after = putItem("a" + std::to_string(n), item("Pending", "Wait"));
        restLog(true);
        int result = -1;
        {
            // The block ends the scope before the item is looked at, which puts the fixture's
            // clock back and clears the stop request.
            StoppingClock stopping(30000);
            ScopedClock scope(stopping, virtualClock);
            result = runner()->execute();
            EXPECT_EQ(stopping.sleeps().count(30000), 1) << "one slice of the wait, then the stop";
        }
        // A stop is no failure, so the run gives 0. It sends no completion either: the item keeps
        // its state and its marker, by which the next run can take up the wait where it stands.
        EXPECT_EQ(result, 0);
        const Json::Value patches = patchesOf(uri);
        ASSERT_EQ(patches.size(), c.patches) << patches.toStyledString();
        if (c.patches) {
            EXPECT_EQ(patches[0]["State"].asString(), "InProgress");
        }
        EXPECT_EQ(stateOf(uri), "InProgress");
        EXPECT_EQ(resource(uri.c_str())["ResultLog"].asString(), "!VEK!");
        EXPECT_EQ(patchesOf(after).size(), 0u);
        EXPECT_EQ(stateOf(after), "Pending");
        // The status stays at in progress, and the end of the run with its reset decision is left
        // to the run that finishes the queue.
        EXPECT_EQ(messageId(), "VelmQueuedUpdateInProgress");
        EXPECT_EQ(reboot->executed, 0);
    }
}

TEST_F(QueuedRunTest, AWaitStoppedInOneRunSleepsOnlyItsRestInTheNext)
{
    // The controller stamps the take with its clock (12:00:00); the next run comes 50 s later.
    Json::Value doc = item("Pending", "Wait");
    doc["WaitTimeSeconds"] = "90";
    const std::string uri = putItem("1", doc);
    {
        StoppingClock stopping(30000);
        ScopedClock scope(stopping, virtualClock);
        EXPECT_EQ(runner()->execute(), 0);
    }
    ASSERT_EQ(stateOf(uri), "InProgress");
    EXPECT_EQ(resource(uri.c_str())["Modified"].asString(), "2026-01-31T12:00:00+00:00");

    // The controller's clock moves by 50 s although the first run slept only 30 s. The time
    // between the runs thus counts towards the wait, as it would while the agent is down.
    simJson(parseJson(R"({"cmd":"restClock","dateTime":"2026-01-31T12:00:50+00:00"})"));
    // The first run slept on its own clock, but the fixture's clock may hold sleeps from before.
    // Only those that are added from here on belong to the second run.
    const int before = virtualClock.sleeps().size();
    EXPECT_EQ(runner()->execute(), 0);
    qint64 slept = 0;
    for (int ms : virtualClock.sleeps().mid(before))
        slept += ms;
    EXPECT_EQ(slept, 40000) << "90 s less the 50 s since the take";
    EXPECT_EQ(stateOf(uri), "Complete");
    EXPECT_EQ(resultOf(uri), "Success");
    EXPECT_EQ(messageId(), "VelmQueuedUpdateCompleted");
}

TEST_F(QueuedRunTest, AnInterruptedInstallBecomesAnExceptionAndTheWalkGoesOn)
{
    Json::Value doc = taken("ApplyUpdate");
    const std::string first = putItem("1", doc);
    const std::string second = putItem("2", item("Pending", "Wait"));
    // How far the install got cannot be known, so it is neither repeated nor taken for a success.
    // The item becomes an exception, and the walk still goes on to the next item with 0 as the
    // result of the run.
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(stateOf(first), "Exception");
    EXPECT_EQ(resultOf(first), "UpdateFailed");
    EXPECT_EQ(stateOf(second), "Complete");
}

TEST_F(QueuedRunTest, TheAgentsOwnUpdateIsRecordedAfterItsRestart)
{
    Json::Value doc = taken("ApplyUpdate");
    const std::string uri = putItem("1", doc);
    // This flag sets the test apart from the interrupted install above: the same item in progress
    // is now the agent's own update, and the handed-over code 1 completes it with success instead
    // of an exception.
    setLocalBool("CVEKData", "IsSelfUpdate", true);
    EXPECT_EQ(runner(false, "1")->execute(), 0);
    EXPECT_EQ(stateOf(uri), "Complete");
    EXPECT_EQ(resultOf(uri), "Success");
    EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, "IsSelfUpdate"));
}

TEST_F(QueuedRunTest, AMissingRebootOptionsObjectIsNoAction)
{
    putItem("1", withResult(item("Complete", "ApplyUpdate", "Bmc"), "Success"));
    Json::Value settings = resource(settingsPath.c_str());
    settings.removeMember("RebootOptions");
    putResource(settingsPath.c_str(), settings);
    // The local settings are initialised again after the object was taken out of the controller's
    // document, so that the run meets settings without it. A missing object must count as no wish
    // for a reset.
    objects->jsonInterface.initVEKSettingsDataDB();
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_EQ(reboot->executed, 0);
}

TEST_F(QueuedRunTest, TheRequestsOfALongQueueGrowLinearlyWithItsLength)
{
    // A fresh queue of the agent's zero-second Wait items for each length; the controller's
    // request log counts what one run asks.
    int serial = 0;
    const auto requestsFor = [&](int length) {
        // The list is read and written back with its other members kept, and only the entries and
        // their count are emptied.
        Json::Value list = resource(queue.c_str());
        list["Members"] = Json::Value(Json::arrayValue);
        list["Members@odata.count"] = 0;
        putResource(queue.c_str(), list);
        std::vector<std::string> uris;
        for (int i = 0; i < length; ++i) {
            Json::Value wait = item("Pending", "Wait");
            wait["WaitTimeSeconds"] = "0";
            // The serial number goes on across the calls, so no address is used twice and nothing
            // remembered about an item of an earlier queue can lower the count.
            uris.push_back(putItem(std::to_string(++serial), wait));
        }
        restLog(true);
        EXPECT_EQ(runner()->execute(), 0) << length;
        const int requests = static_cast<int>(restLog().size());
        // The items have to be complete for the count to mean anything, because a walk that
        // stopped early would also show few requests.
        for (const std::string &uri : uris)
            EXPECT_EQ(stateOf(uri), "Complete") << uri;
        return requests;
    };
    requestsFor(1);  // the first run also fills the caches of the namespaces it reads
    const int r10 = requestsFor(10);
    const int r30 = requestsFor(30);
    const int r50 = requestsFor(50);
    // Twenty more items cost the same number of requests each time, and only a few per item.
    const int perTwenty = r30 - r10;
    EXPECT_GT(perTwenty, 0);
    // If each item made the run read the whole queue again, the cost would grow with the square of
    // the length: 900 - 100 = 800 reads for the first twenty more, but 2500 - 900 = 1600 for the
    // next. Equal steps, with a margin of 2, rule that out.
    EXPECT_NEAR(r50 - r30, perTwenty, 2) << r10 << " " << r30 << " " << r50;
    // Allows six requests for each item, 120 for the twenty.
    EXPECT_LE(perTwenty, 20 * 6) << r10 << " " << r30 << " " << r50;
}

}  // namespace

TEST_F(QueuedRunTest, TheExecutionTimeoutIsBoundedAndCountedIn64BitMilliseconds)
{
    struct Case
    {
        qlonglong minutes;
        int seconds;
        qint64 ms;
    };
    // 71583 minutes once gave a limit of 12.7 s (4 294 980 000 ms wrapped to 32 bits); larger
    // values removed the limit.
    const Case cases[] = {{0, 3600, 3600000},          {-5, 3600, 3600000},         {45, 2700, 2700000},
                          {1440, 86400, 86400000},     {1441, 86400, 86400000},     {71583, 86400, 86400000},
                          {35791395, 86400, 86400000}, {2147483647, 86400, 86400000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minutes);
        const HSharedPtr record(new CHIntent());
        record->setLongLong(QStringLiteral("executiontimeoutminutes"), c.minutes);
        EXPECT_EQ(CVELMQueuedUpdateExecutor::executionTimeoutSeconds(record), c.seconds);
        EXPECT_EQ(CVELMQueuedUpdateExecutor::executionTimeoutMs(record), c.ms);
    }
    // A null record is accepted and gives the default of an hour.
    EXPECT_EQ(CVELMQueuedUpdateExecutor::executionTimeoutMs(HSharedPtr()), 3600000);

    // The run logs the bounded time-out and says that the controller's was longer.
    Json::Value doc = item("Pending", "Wait");
    doc["ExecutionTimeoutMinutes"] = 71583;
    putItem("1", doc);
    EXPECT_EQ(runner()->execute(), 0);
    EXPECT_TRUE(logged("Component Execution Timeout is 86400 seconds."));
    EXPECT_TRUE(logged("The execution time-out of 71583 minutes is longer than the agent takes from the controller; "
                       "86400 seconds apply"));
}

TEST_F(QueuedRunTest, AWaitLongerThanTheBoundOfControllerTimesSleepsTheBound)
{
    struct Case
    {
        const char *seconds;
        qint64 sleptMs;
    };
    // The second row is one second above the bound. 4294968 s are 4 294 968 000 ms, 704 more than
    // 32 bits can count, and the last value is the largest of 64 bits, which would overflow when
    // multiplied by 1000. The bound therefore has to be applied before the change to milliseconds.
    const Case cases[] = {{"86400", 86400000}, {"86401", 86400000}, {"4294968", 86400000},
                          {"9223372036854775807", 86400000}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        putResource(queue.c_str(), parseJson(R"({"Members":[],"Members@odata.count":0})"));
        Json::Value doc = item("Pending", "Wait");
        doc["WaitTimeSeconds"] = c.seconds;
        const std::string uri = putItem("w" + std::to_string(++n), doc);
        // The clock keeps its sleeps over all rows, so each row adds up only those that came after
        // this mark.
        const int before = virtualClock.sleeps().size();
        EXPECT_EQ(runner()->execute(), 0);
        qint64 slept = 0;
        for (int ms : virtualClock.sleeps().mid(before))
            slept += ms;
        EXPECT_EQ(slept, c.sleptMs);
        EXPECT_EQ(stateOf(uri), "Complete");
    }
}

#endif  // VEK_TESTBED
