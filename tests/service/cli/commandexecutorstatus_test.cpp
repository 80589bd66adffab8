// The executors' status reporting against the controller simulator: what one status change
// writes into the settings namespace (local document and controller), the final-state,
// missed-schedule and failed-dependency rules, the ten-entry additional-message list, the
// progress messages and the hand-over result.
#include "commandexecutor.h"

#include "metadatasimfixture.h"

#ifdef VEK_TESTBED

#include <QDir>

#include "constants.h"
#include "global.h"
#include "logentries.h"

namespace {

// An executor that only exposes the status helpers.
class StatusExecutor : public CCommandExecutor
{
public:
    // Passes silent on and fixes noConsole to false. The table below shows what silent changes in
    // the record: "Staging" is noted as StagedInAutoMode when it is true and as
    // StagedInOnDemandMode when it is false.
    StatusExecutor(bool silent, CVEKMetadataInterface *metadataInterface)
        : CCommandExecutor(silent, false, metadataInterface)
    {
    }
    int execute() override { return 0; }
    using CCommandExecutor::appendAdditionalMessageId;
    using CCommandExecutor::setGranularStatus;
    using CCommandExecutor::setStatusFromReturnCode;
    using CCommandExecutor::syncSettingsToPLNamespace;
};

const QString kSettingsDoc = QStringLiteral("CVEKSettingsData");

// Builds the long form of an ID, so "Success" becomes "VEK.4.6.0.Success". Entries of the
// additional-message list carry this form, while the MessageID member of the settings holds the
// bare name.
std::string fullId(const char *name)
{
    return std::string("VEK.4.6.0.") + name;
}

// Gives every test a registered agent and an empty engine error. The helpers write the inputs that
// the executor reads from the settings and the inventory, and read back what it recorded.
class StatusReportingTest : public MetadataSimTest
{
protected:
    // A failed ASSERT in the base SetUp() only leaves that function, so HasFatalFailure() has to
    // be asked before anything here relies on the simulator.
    void SetUp() override
    {
        MetadataSimTest::SetUp();
        if (HasFatalFailure())
            return;
        registerFirstRun();
        // The variable is global and its text takes the first place in the additional-message
        // list. A value left by another test would shift all entries, which is why TearDown()
        // clears it as well.
        g_velmErrorMessageId.clear();
    }
    void TearDown() override
    {
        g_velmErrorMessageId.clear();
        MetadataSimTest::TearDown();
    }

    // Returns void because ASSERT_EQ needs that. A failure ends only this helper, not the calling
    // test, which goes on with the old value.
    void setSettings(const char *member, const char *value)
    {
        // Both stores: the hand-over reads the controller's settings back into the local one.
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, QString::fromLatin1(member), QString::fromLatin1(value)), 0);
    }
    // Sets the flag and the component list together. The executor joins the file names with commas
    // into one argument, so a.vib and b.zip come back as "a.vib,b.zip".
    void setFailedDependencies(const QStringList &files)
    {
        ASSERT_EQ(objects->jsonInterface.setBool(QStringLiteral("CSystemInventory"),
                                                 QStringLiteral("HasFailedDependencies"), true, QString(), false),
                  0);
        HIntentList components;
        for (const QString &file : files) {
            HSharedPtr c(new CHIntent());
            c->setString(QStringLiteral("ComponentFileName"), file);
            components.append(c);
        }
        ASSERT_EQ(objects->jsonInterface.setHIntentList(QStringLiteral("CSystemInventory"),
                                                        QStringLiteral("FailedDependencyComponents"), components,
                                                        QString(), false),
                  0);
    }
    Json::Value settings() { return document(kSettingsDoc); }
    // Expects every entry to be an object with a MessageID. The list that setGranularStatus()
    // leaves in the local document holds plain strings, so it can't be read with this helper.
    static std::vector<std::string> messageIds(const Json::Value &list)
    {
        std::vector<std::string> ids;
        for (const Json::Value &entry : list)
            ids.push_back(entry["MessageID"].asString());
        return ids;
    }
};

// Each row resets the shared settings, prepares mode and inventory, makes one status change and
// compares the return value, the stored members and the two lists the caller passed in.
TEST_F(StatusReportingTest, StatusChangesAsOneTable)
{
    struct Row
    {
        const char *name;
        const char *status;
        int code;
        bool silent;
        bool ignoreDependencies;
        // With nullptr the Mode is not written, so a row may run with the mode an earlier row
        // left. A new row whose outcome depends on the mode has to name it.
        const char *modeBefore;         // agent Mode, or nullptr
        const char *subOperationBefore; // UpdateSubOperationAllowed before the call
        bool failedDependencies;        // the inventory reports two failed components
        const char *messageId;          // MessageID afterwards
        const char *requestStatus;      // RequestStatus afterwards
        const char *subOperationAfter;
        const char *viaMode;            // InstallOrStageOccurredViaMode afterwards ("" untouched)
        // The executor adds to the caller's list: 111 for failed dependencies and 82 for a missed
        // schedule that was waiting for an instruction.
        std::vector<int> idsAfter;      // the caller's numbers afterwards
        int argListsAfter;              // argument lists appended
        // 0 means the status was recorded. A code without a message name comes back unchanged, as
        // 28 does in the last row.
        int result;
    };
    // Two rules are easiest to see side by side. "Activated" with failed components adds 111 and
    // one argument list when dependencies are read, and neither when they are ignored. A missed
    // schedule adds 82 for autodeployreboot with StageDeploy and for autodeploy with Stage, but
    // not for autodeploy with StageDeploy or for ondemand. Mode and sub-operation match in any
    // case, as "AutoDeploy" with "stage" shows. In the last row code 28 has no name: RequestStatus
    // stays "Idle", yet the sub-operation still becomes "Ignore".
    const Row rows[] = {
        {"staged", "Staged", 34, false, false, nullptr, "StageDeploy", false, "Success", "Staged", "StageDeploy", "",
         {}, 0, 0},
        {"staging on demand", "Staging", 34, false, false, nullptr, "Stage", false, "Success", "Staging", "Stage",
         "StagedInOnDemandMode", {}, 0, 0},
        {"staging in the service", "Staging", 34, true, false, nullptr, "Stage", false, "Success", "Staging", "Stage",
         "StagedInAutoMode", {}, 0, 0},
        {"lower-case staging writes no mode record", "staging", 34, false, false, nullptr, "Stage", false, "Success",
         "staging", "Stage", "", {}, 0, 0},
        {"installing in the service", "Installing", 34, true, false, nullptr, "Stage", false, "Success", "Installing",
         "Stage", "DeployedInAutoMode", {}, 0, 0},
        {"activated, dependencies ignored", "Activated", 34, false, true, nullptr, "StageDeploy", true, "Success",
         "Activated", "Ignore", "DeployedInOnDemandMode", {}, 0, 0},
        {"activated, dependencies read", "Activated", 34, false, false, nullptr, "StageDeploy", true, "Success",
         "Activated", "Ignore", "DeployedInOnDemandMode", {111}, 1, 0},
        {"install failed with failed dependencies", "InstallFailed", 7, false, false, nullptr, "StageDeploy", true,
         "ComponentFailedToDeploy", "InstallFailed", "Ignore", "", {111}, 1, 0},
        {"pending reboot keeps the sub-operation", "InstalledPendingReboot", 34, false, false, nullptr, "Stage", false,
         "Success", "InstalledPendingReboot", "Stage", "", {}, 0, 0},
        {"missed schedule, autodeployreboot, StageDeploy", "ScheduleFailed", 64, false, false, "autodeployreboot",
         "StageDeploy", false, "ScheduleMissed", "ScheduleFailed", "Ignore", "", {82}, 0, 0},
        {"missed schedule, autodeploy, Stage", "ScheduleFailed", 64, false, false, "AutoDeploy", "stage", false,
         "ScheduleMissed", "ScheduleFailed", "Ignore", "", {82}, 0, 0},
        {"missed schedule, autodeploy, StageDeploy", "ScheduleFailed", 64, false, false, "autodeploy", "StageDeploy",
         false, "ScheduleMissed", "ScheduleFailed", "Ignore", "", {}, 0, 0},
        {"missed schedule on demand", "scheduleFailed", 64, false, false, "ondemand", "Stage", false, "ScheduleMissed",
         "scheduleFailed", "Ignore", "", {}, 0, 0},
        {"code without a name", "StageFailed", 28, false, false, nullptr, "Stage", false, "", "Idle", "Ignore", "", {},
         0, 28},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // All rows work on the same settings document, so each member that is compared below gets
        // a known value first. Otherwise a row that should write nothing could pass on, or fail
        // from, its predecessor's values.
        setSettings("MessageID", "");
        setSettings("RequestStatus", "Idle");
        setSettings("InstallOrStageOccurredViaMode", "");
        setSettings("UpdateSubOperationAllowed", r.subOperationBefore);
        // Emptied so that a size of 0 after the call proves that no list was written for this row.
        ASSERT_EQ(metadata->setHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs"), {}), 0);
        if (r.modeBefore) {
            ASSERT_EQ(objects->jsonInterface.setString(QStringLiteral("CVEKData"), QStringLiteral("Mode"),
                                                       QString::fromLatin1(r.modeBefore), QString(), false),
                      0);
        }
        if (r.failedDependencies) {
            setFailedDependencies({QStringLiteral("a.vib"), QStringLiteral("b.zip")});
        } else {
            // Only the flag is turned off. Components from an earlier row stay in the inventory,
            // so the flag alone has to keep them out of the message list.
            ASSERT_EQ(objects->jsonInterface.setBool(QStringLiteral("CSystemInventory"),
                                                     QStringLiteral("HasFailedDependencies"), false, QString(), false),
                      0);
        }

        StatusExecutor executor(r.silent, metadata);
        // Both lists start empty and are filled by the call, so what they hold afterwards comes
        // from the executor.
        QList<int> ids;
        QList<QStringList> argLists;
        const int result = executor.setStatusFromReturnCode(QString::fromLatin1(r.status), r.code, ids,
                                                            r.ignoreDependencies, argLists, QString());
        EXPECT_EQ(result, r.result);
        const Json::Value s = settings();
        EXPECT_EQ(s["MessageID"].asString(), r.messageId);
        EXPECT_EQ(s["RequestStatus"].asString(), r.requestStatus);
        EXPECT_EQ(s["UpdateSubOperationAllowed"].asString(), r.subOperationAfter);
        EXPECT_EQ(s["InstallOrStageOccurredViaMode"].asString(), r.viaMode);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), r.idsAfter);
        // The count must be right before at(0) is read below.
        ASSERT_EQ(argLists.size(), r.argListsAfter);
        if (r.argListsAfter == 1) {
            EXPECT_EQ(argLists.at(0), QStringList{QStringLiteral("a.vib,b.zip")});
        }
        const Json::Value additional = s["AdditionalMessageIDs"];
        if (r.idsAfter.empty()) {
            EXPECT_EQ(additional.size(), 0u) << "no list written";
        } else {
            // The list has ten entries as soon as it is written at all. With one number, entry 0
            // carries it and the others are filler with an empty MessageID, of which entry 1 is
            // checked as a sample.
            ASSERT_EQ(additional.size(), 10u);
            EXPECT_EQ(additional[0]["MessageID"].asString(),
                      fullId(r.idsAfter[0] == 111 ? "FailedDependencyComponent" : "WaitingForUpdateManagerInstruction"));
            if (r.argListsAfter == 1) {
                ASSERT_EQ(additional[0]["MessageArgs"].size(), 1u);
                EXPECT_EQ(additional[0]["MessageArgs"][0].asString(), "a.vib,b.zip");
            }
            EXPECT_EQ(additional[1]["MessageID"].asString(), "");
        }
        if (r.idsAfter == std::vector<int>{82}) {
            EXPECT_TRUE(log->contains(QStringLiteral("Schedule is missed due to WaitingForUpdateManagerInstruction")));
        }
        // The controller holds what the local document holds.
        if (*r.messageId) {
            // Compares the controller's own resource, which shows that the change was handed on
            // and not just stored locally. The row that expects an empty MessageID is left out.
            EXPECT_EQ(resource(settingsPath)["MessageID"].asString(), r.messageId);
        }
    }
}

TEST_F(StatusReportingTest, TheListHoldsTheControllerErrorTheEngineIdAndTheFirstNumbersInTenEntries)
{
    StatusExecutor executor(false, metadata);
    // This error takes entry 0, which leaves nine places for the twelve numbers below: 34 goes to
    // entry 1, 42 to entry 9, and 43, 44 and 45 are dropped.
    g_velmErrorMessageId = QStringLiteral("Base.1.0.InternalError");
    const QList<int> twelve = {34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45};
    HIntentList list = executor.appendAdditionalMessageId(twelve, {}, QString());
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list.at(0)->getString(QStringLiteral("MessageID")).toStdString(), "Base.1.0.InternalError");
    EXPECT_EQ(list.at(1)->getString(QStringLiteral("MessageID")).toStdString(), fullId("Success"));
    // The expected text is built from the number itself, so the check on the last place doesn't
    // depend on the name that 42 has.
    QString ninth;
    CGlobal::buildMessageId(42, ninth);
    EXPECT_EQ(list.at(9)->getString(QStringLiteral("MessageID")), ninth);

    // Argument lists pair with numbers by position, whatever came before them.
    list = executor.appendAdditionalMessageId({111, 34}, {{}, {QStringLiteral("x")}}, QStringLiteral("DORN.1.Failed"));
    // Entry 0 is still the controller error and entry 1 is now the engine ID, so the numbers start
    // at entry 2: 111 there and 34 at entry 3. The empty argument list of 111 leaves no
    // MessageArgs member at all, while "x" goes with 34 despite the two entries in front.
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list.at(1)->getString(QStringLiteral("MessageID")).toStdString(), "DORN.1.Failed");
    EXPECT_FALSE(list.at(2)->hasMember(QStringLiteral("MessageArgs")));
    EXPECT_EQ(list.at(3)->getStringList(QStringLiteral("MessageArgs")), QStringList{QStringLiteral("x")});
    // Four places are used, and entries 4 to 9 are filler without text or arguments.
    for (int i = 4; i < 10; ++i) {
        EXPECT_TRUE(list.at(i)->getString(QStringLiteral("MessageID")).isEmpty());
        EXPECT_FALSE(list.at(i)->hasMember(QStringLiteral("MessageArgs")));
    }

    // An engine ID alone makes the status change write the list.
    g_velmErrorMessageId.clear();
    // No numbers and no argument lists are passed, and the controller error has just been cleared,
    // so the engine ID moves up to entry 0.
    QList<int> ids;
    QList<QStringList> argLists;
    EXPECT_EQ(executor.setStatusFromReturnCode(QStringLiteral("StageFailed"), 7, ids, false, argLists,
                                               QStringLiteral("DORN.1.Failed")),
              0);
    EXPECT_EQ(messageIds(settings()["AdditionalMessageIDs"])[0], "DORN.1.Failed");
}

TEST_F(StatusReportingTest, AStatusThatCannotBeRecordedGivesOneNotItsSuccessCode)
{
    // The settings document's place is taken by a directory: no write of it can succeed.
    const QString path = root->path(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"));
    // The file has to go first, because mkpath() can't make a directory where a file stands. The
    // inner "x" keeps the directory from being empty, so a plain remove of the path fails too.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/x")));
    StatusExecutor executor(false, metadata);
    QList<int> ids;
    QList<QStringList> argLists;
    // The same status and code give 0 in the table above. Here the write fails and the result is
    // 1, so a caller can tell an unrecorded status from a recorded one.
    EXPECT_EQ(executor.setStatusFromReturnCode(QStringLiteral("Staged"), 34, ids, false, argLists, QString()), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to set state & message")));
}

TEST_F(StatusReportingTest, AStatusTheControllerRefusesGivesOne)
{
    // The controller answers every request with 500: the status waits in the local document
    // only, so it counts as not recorded.
    controllerFails();
    StatusExecutor executor(false, metadata);
    QList<int> ids;
    QList<QStringList> argLists;
    EXPECT_EQ(executor.setStatusFromReturnCode(QStringLiteral("Staging"), 34, ids, false, argLists, QString()), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to set state & message")));
    // It waits member by member; the document as a whole is not marked, so no
    // synchronisation runs the conflict recovery for it.
    EXPECT_TRUE(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("MessageID")));
    EXPECT_TRUE(document(kSettingsDoc)["isWriteSynced"].asBool());
}

TEST_F(StatusReportingTest, AdditionalMessagesAloneAreWrittenAndHandedOn)
{
    StatusExecutor executor(false, metadata);
    // An empty list is answered with 1, the same value that a failed status write gives, and the
    // stored list stays empty.
    EXPECT_EQ(executor.syncSettingsToPLNamespace({}), 1);
    EXPECT_EQ(settings()["AdditionalMessageIDs"].size(), 0u) << "an empty list writes nothing";
    // Needs no status change: the two numbers are written on their own and 0 reports success.
    EXPECT_EQ(executor.syncSettingsToPLNamespace({34, 121}), 0);
    const std::vector<std::string> ids = messageIds(settings()["AdditionalMessageIDs"]);
    // Two numbers still make ten entries. The size is asserted first because ids[0] and ids[1] are
    // read without a range check.
    ASSERT_EQ(ids.size(), 10u);
    EXPECT_EQ(ids[0], fullId("Success"));
    EXPECT_EQ(ids[1], fullId("StageComponent"));
}

TEST_F(StatusReportingTest, GranularStatusWritesOneMessageWithItsArgumentsAndLeavesTheStatus)
{
    // Both members get known values first, so the checks below can tell that a progress message
    // left them alone.
    setSettings("RequestStatus", "Staging");
    setSettings("MessageID", "Success");
    StatusExecutor executor(true, metadata);
    executor.setGranularStatus(121, QStringLiteral("a.vib,b.zip"), true);
    const Json::Value s = settings();
    EXPECT_EQ(s["RequestStatus"].asString(), "Staging");
    EXPECT_EQ(s["MessageID"].asString(), "Success");
    // The local store keeps the progress message as its bare ID.
    ASSERT_GE(s["AdditionalMessageIDs"].size(), 1u);
    // The entry itself is the string here. In the lists written by setStatusFromReturnCode() the
    // text sits in the entry's MessageID member.
    EXPECT_EQ(s["AdditionalMessageIDs"][0].asString(), fullId("StageComponent"));
    EXPECT_TRUE(log->contains(QStringLiteral("Granular status update  is : VEK.4.6.0.StageComponent")));
    EXPECT_TRUE(log->contains(QStringLiteral("Granular status Args are : a.vib,b.zip")));
}

}  // namespace

#endif  // VEK_TESTBED
