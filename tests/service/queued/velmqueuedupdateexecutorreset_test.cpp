// Server reset requests of the queued update executor, its reboot detection over the recorded
// boot time and the permission of a reboot in the queued-update mode, against the controller
// simulator with the host's uptime from the esxcli stand-in and a recording reboot executor.
#include "velmqueuedupdateexecutor.h"

#include "boottime.h"
#include "clock.h"
#include "constants.h"
#include "cveksettingsdata.h"
#include "queuedsimfixture.h"

#ifdef VEK_TESTBED

namespace {

// A virtual clock that runs a step once a sleep of `ms` starts.
class SteppingClock : public CVirtualClock
{
public:
    // The step is taken by value and moved into the member, so a lambda handed over here lives as
    // long as the clock. Whatever the lambda captures by reference, or through this, must outlive
    // the clock as well.
    SteppingClock(int ms, std::function<void()> step) : m_ms(ms), m_step(std::move(step)) {}
    void sleepMs(int ms) override
    {
        // The sleep is carried out first, so that it is recorded and virtual time has passed when
        // the step runs. Code that looks at the state after its sleep then sees what the step
        // changed.
        CVirtualClock::sleepMs(ms);
        if (ms == m_ms && m_step) {
            // The member is emptied before the call, which makes the step run once only: a later
            // sleep of the same length, or one started inside the step itself, finds no step left.
            auto step = std::move(m_step);
            m_step = nullptr;
            step();
        }
    }

private:
    int m_ms;
    std::function<void()> m_step;
};

// Tests here drive requestServerReset, isRebootPerformed and checkActivation directly, without a
// run over the queue. The recording executor stands at the end of the reset path: executed counts
// the resets that got through, and overridden holds one entry for a reset that went through as an
// override.
class QueuedResetTest : public QueuedSimTest
{
protected:
    QSharedPointer<RecordingRebootExecutor> reboot = QSharedPointer<RecordingRebootExecutor>();
    void SetUp() override
    {
        QueuedSimTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function. Without this check the
        // set-up would go on with a fixture that is half built.
        if (HasFatalFailure())
            return;
        // This has to follow the base SetUp, because the recording executor takes the fixture's
        // metadata pointer.
        reboot.reset(new RecordingRebootExecutor(metadata));
        // Registered: writes reach the controller at once and no retry moves the clock.
        registerFirstRun();
    }
    // The requestor, and the request state both locally and on the controller.
    void requestor(const char *name, const char *state)
    {
        setLocal("CVEKData", "OperationRequestor", name);
        requestState(state);
    }
    // Writes the state to the local settings and to the controller's settings, so that both agree
    // whichever of them the executor looks at. SteppingClock calls this in the middle of a wait to
    // play the central manager moving the request on.
    void requestState(const char *state)
    {
        setLocal("CVEKSettingsData", "RequestStatus", state);
        Json::Value settings = resource(settingsPath.c_str());
        // With no settings object on the controller yet, the defaults of CVEKSettingsData are the
        // base. The document put back is then a whole one, and not one holding nothing but
        // RequestStatus.
        if (!settings.isObject())
            settings = parseJson(CVEKSettingsData().toJSON().toStdString());
        settings["RequestStatus"] = state;
        putResource(settingsPath.c_str(), settings);
    }
    QString lastBoot() { return metadata->getString(AGENT_NAMESPACE, "LastBootUptime"); }
    QString messageId() { return metadata->getString(SETTINGS_NAMESPACE, "MessageID"); }
    // The readings of the host's uptime so far.
    int bootReads() const { return esxcliCalls().filter("system stats uptime get").size(); }
    // Counts the 30 s sleeps on the fixture's own clock. Sleeps on another clock that a test has
    // installed are not among them, so such a test has to ask that clock.
    int waits() const { return virtualClock.sleeps().count(30000); }
    // The controller's settings with the queued-update switch on, and the queue's items.
    void controllerQueue(const QList<Json::Value> &items, const char *messageIdText = "None")
    {
        Json::Value settings = parseJson(CVEKSettingsData().toJSON().toStdString());
        settings["EnableVelmQueuedUpdates"] = true;
        settings["MessageID"] = messageIdText;
        putResource(settingsPath.c_str(), settings);
        // Items get the ids 1, 2, 3 in the order of the list. ActivationFollowsTheQueue relies on
        // this when it makes an item unreadable by its number.
        int n = 0;
        for (const Json::Value &item : items)
            putItem(std::to_string(++n), item);
    }
    static Json::Value item(const char *state, const char *updatableBy)
    {
        Json::Value doc;
        doc["State"] = state;
        doc["Command"] = "ApplyUpdate";
        doc["UpdatableBy"][0] = updatableBy;
        doc["Filename"] = "bios.zip";
        return doc;
    }
};

}  // namespace

TEST_F(QueuedResetTest, AResetTheRunAsksForWithoutPermissionIsRefused)
{
    requestor("OS Administrator", "Installing");
    auto e = executor(false, reboot);
    // Both switches are off here: the executor was built without permission for reboots, and the
    // request is the run's own and not an explicit one. The refusal gives 1, yet the status and
    // the message below still say that a reboot is required.
    EXPECT_EQ(e->requestServerReset(false), 1);
    EXPECT_EQ(reboot->executed, 0);
    EXPECT_EQ(e->queuedUpdateStatus(), 87);
    EXPECT_EQ(messageId(), "VelmQueuedUpdateRebootRequired");
    EXPECT_EQ(bootReads(), 2) << "read and recorded twice";
    EXPECT_EQ(lastBoot(), bootTimeText());
    EXPECT_TRUE(logged("Reset server request is not processed by VEK"));
}

TEST_F(QueuedResetTest, AnExplicitResetOfTheAdministratorOverridesTheSettings)
{
    requestor("OS Administrator", "Idle");
    auto e = executor(false, reboot);
    // The argument true marks an explicit request, which goes through although the executor was
    // built with reboots not allowed. The state "Idle" does not hold it up either: for this
    // requestor there is no wait for InstalledPendingReboot.
    EXPECT_EQ(e->requestServerReset(true), 34);
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(reboot->overridden, QList<bool>{true});
    EXPECT_EQ(messageId(), "VelmQueuedUpdateRebootRequired");
    EXPECT_TRUE(logged("Processing reset server request"));
    EXPECT_EQ(waits(), 0);

    // The run's own reset when reboots are allowed: no override.
    auto allowed = executor(true, reboot);
    // The recording executor is shared with the first request, so its counts add up: executed goes
    // from 1 to 2, while overridden keeps its single entry.
    EXPECT_EQ(allowed->requestServerReset(false), 34);
    EXPECT_EQ(reboot->executed, 2);
    EXPECT_EQ(reboot->overridden.size(), 1);
}

TEST_F(QueuedResetTest, TheCentralManagerMustHaveMovedTheRequestToInstalledPendingReboot)
{
    // "gathra" in lower case is the aggregation appliance; the state is right at once.
    requestor("gathra", "InstalledPendingReboot");
    auto e = executor(true, reboot);
    EXPECT_EQ(e->requestServerReset(false), 34);
    EXPECT_EQ(waits(), 0);
    EXPECT_EQ(reboot->executed, 1);

    // "TALVE Palisar" with a state that stays "Installing": one wait, then refused.
    requestor("TALVE Palisar", "Installing");
    auto refused = executor(true, reboot);
    // Neither the permission nor the explicit request helps when the central manager has not moved
    // the state. The count of resets stays at the 1 of the first half, and the single wait belongs
    // to this request, as the first half had none.
    EXPECT_EQ(refused->requestServerReset(true), 1);
    EXPECT_EQ(waits(), 1);
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(messageId(), "RebootCouldNotBeHonored");
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "RequestStatus"), "Installing");
    EXPECT_TRUE(logged("Operation requestor is TALVE Palisar and state is Installing, could not honor the reset "
                       "server request"));
    EXPECT_TRUE(logged("VEK will Wait for 30 seconds for the state to be moved to InstalledPendingReboot by Palisar."));
}

TEST_F(QueuedResetTest, AStateTurningDuringTheWaitLetsTheResetGoAhead)
{
    requestor("TALVPalisar", "Installing");
    // The request state turns at the end of the first 30 s sleep, so the check made after the wait
    // finds InstalledPendingReboot and the reset goes ahead.
    SteppingClock turning(30000, [this] { requestState("InstalledPendingReboot"); });
    CClock::install(&turning);
    auto e = executor(true, reboot);
    const int result = e->requestServerReset(true);
    // The fixture's clock is put back before the checks, because turning is a local object and
    // must not stay installed after the test has ended. Its own list of sleeps remains readable
    // until then.
    CClock::install(&virtualClock);
    EXPECT_EQ(result, 34);
    EXPECT_EQ(turning.sleeps().count(30000), 1);
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(reboot->overridden, QList<bool>{true});
    EXPECT_TRUE(logged("Operation requestor is TALVPalisar and state is InstalledPendingReboot continue processing"));
}

TEST_F(QueuedResetTest, AnUnreadableBootTimeRefusesTheReset)
{
    root->writeFile("/testbed/esxcli_uptime", "no number");
    requestor("OS Administrator", "Idle");
    // A readable time is recorded beforehand, so that the empty value found afterwards shows that
    // the failed reading replaced it.
    setLocal("CVEKData", "LastBootUptime", "20240101000000");
    auto e = executor(true, reboot);
    EXPECT_EQ(e->requestServerReset(true), 1);
    EXPECT_EQ(lastBoot(), "");
    EXPECT_EQ(reboot->executed, 0);
    EXPECT_TRUE(logged("Reset server request is not processed by VEK as server uptime is empty or cannot be read"));
}

TEST_F(QueuedResetTest, ARebootCountsWhenTheRecordedTimeLiesMoreThanFiveSecondsBefore)
{
    struct Row { QString recorded; bool performed; };
    // The limit is strict: a time recorded 5 s before the boot counts as the same boot, one
    // recorded 6 s before it as a reboot since. "None" and an empty text mean that nothing was
    // recorded, whereas "garbage" is a recorded value that is no time and so lies before the boot.
    const Row rows[] = {{bootTimeText(-5), false}, {bootTimeText(-6), true}, {bootTimeText(0), false},
                        {"None", false},           {"", false},              {"garbage", true}};
    for (const Row &r : rows) {
        setLocal("CVEKData", "LastBootUptime", r.recorded);
        auto e = executor();
        EXPECT_EQ(e->isRebootPerformed(), r.performed) << r.recorded.toStdString();
    }
    EXPECT_TRUE(logged("Last reboot time is not set, reboot is not yet performed"));
    EXPECT_TRUE(logged("Actual last boot time : " + bootTimeText()));

    // The shared rule: an invalid boot time is earlier than every recorded one.
    EXPECT_FALSE(CBootTime::isRebootedSince(bootTimeText(-60), QDateTime()));
    EXPECT_FALSE(CBootTime::isRebootedSince("None", QDateTime()));
    // The shared rule calls "None" earlier than a valid boot time, while isRebootPerformed answers
    // false for it in the rows above. The executor therefore has to sort out an unset value before
    // it applies the rule.
    EXPECT_TRUE(CBootTime::isRebootedSince("None", QDateTime::currentDateTime()));
}

TEST_F(QueuedResetTest, OnlyASingleUefiEntryIsTheFirmwaresItem)
{
    struct Row { QStringList list; bool uefi; };
    const Row rows[] = {{{"uefi"}, true}, {{"Uefi", "Bmc"}, false}, {{}, false}, {{"DORN/VEK"}, false}};
    for (const Row &r : rows) {
        // For the empty row the member is left out altogether, so that row covers a record without
        // the list. Two entries are refused even when one of them names the firmware.
        HSharedPtr record(new CHIntent());
        if (!r.list.isEmpty())
            record->setStringList("updatableby", r.list);
        EXPECT_EQ(CVELMQueuedUpdateExecutor::isUpdatableByUefi(record), r.uefi) << r.list.join(',').toStdString();
    }
    EXPECT_FALSE(CVELMQueuedUpdateExecutor::isUpdatableByUefi(HSharedPtr()));
}

TEST_F(QueuedResetTest, ActivationWithARebootStillRequired)
{
    controllerQueue({item("Complete", "RuntimeAgent")});
    setLocal("CVEKData", "LastBootUptime", "None");
    auto e = executor();
    EXPECT_FALSE(e->checkActivation()) << "\"None\" is earlier than the boot: the reboot happened";
    EXPECT_TRUE(logged("Mode of update is detected as 87."));
    EXPECT_TRUE(logged("Reboot detected. Use -verify command to move the state to activated"));
    // Two seconds lie within the tolerance of five, so this counts as the same boot and activation
    // is allowed. "None" above gives the opposite answer to the one isRebootPerformed gives, so
    // the two checks cannot simply be exchanged.
    setLocal("CVEKData", "LastBootUptime", bootTimeText(-2));
    EXPECT_TRUE(executor()->checkActivation());
}

TEST_F(QueuedResetTest, ActivationFollowsTheQueue)
{
    // The field unreadable is the number of the item whose reading is answered with 500, counted
    // from 1, and 0 stands for none. The rows show that a pending Uefi item allows activation at
    // the head of the queue or behind a completed item, but not behind a pending Bmc item or an
    // unreadable first one.
    struct Row { const char *name; QList<Json::Value> items; int unreadable; bool allowed; };
    const Row rows[] = {
        {"complete, pending uefi", {item("Complete", "RuntimeAgent"), item("Pending", "Uefi")}, 0, true},
        {"pending bmc, pending uefi", {item("Pending", "Bmc"), item("Pending", "Uefi")}, 0, false},
        {"pending uefi first", {item("Pending", "Uefi")}, 0, true},
        {"unreadable, pending uefi", {item("Pending", "Bmc"), item("Pending", "Uefi")}, 1, false},
        {"complete, unreadable, pending uefi",
         {item("Complete", "RuntimeAgent"), item("Pending", "Bmc"), item("Pending", "Uefi")}, 2, true},
        {"empty", {}, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sim(R"({"cmd":"restReset"})");
        sim(R"({"cmd":"restPolicy","openHostInterface":true})");
        objects = std::make_unique<MetadataObjects>();
        // Assigning objects destroyed the metadata that this pointer led to, so it must be set
        // again before anything uses it. The recording executor from SetUp was built with the
        // former pointer and is not handed to the executor here.
        metadata = &objects->metadata;
        objects->jsonInterface.initVEKDataDB();
        objects->jsonInterface.initVEKSettingsDataDB();
        registerFirstRun();
        setLocal("CVEKSettingsData", "RequestStatus", "Staged");
        controllerQueue(r.items);
        if (r.unreadable)
            answerAlways("GET", (queue + std::to_string(r.unreadable) + "/").c_str(), 500);
        auto e = executor();
        EXPECT_EQ(e->checkActivation(), r.allowed);
        // Removes the scripted 500 before the next row puts new items under the same numbers.
        sim(R"({"cmd":"restClearScripts"})");
    }
    EXPECT_TRUE(logged("Current deploy status is Staged. Activation cannot be performed."));
}

#endif  // VEK_TESTBED
