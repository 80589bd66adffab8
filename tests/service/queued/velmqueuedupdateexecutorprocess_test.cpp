// One owned ApplyUpdate item and a reset, as the run over the queue carries them out, against
// the controller simulator as a child process and the testbed's esxcli: the item's updates
// arrive in order, the component is installed, and the reset request reaches the host.
#include "velmqueuedupdateexecutor.h"

#include "constants.h"
#include "queuedsimfixture.h"
#include "updatetaskpatch.h"
#include "velmupdatetask.h"
#include "zipwriter.h"

#ifdef VEK_TESTBED

namespace {

class QueuedProcessTest : public QueuedSimTest
{
protected:
    QueuedProcessTest() { simulatorProcess = true; }
};

}  // namespace

TEST_F(QueuedProcessTest, AnOwnedItemIsTakenDeployedCompletedAndTheServerReset)
{
    registerFirstRun();
    root->writeFile("/testbed/esxcli_depots", "depot.zip\n");
    setLocal("CVEKData", "OperationRequestor", "OS Administrator");
    setLocal("CVEKData", "LastBootUptime", "None");
    Json::Value command;
    command["id"] = "tool";
    command["fileName"] = "tool_2.0.zip";
    command["packageHex"] = zipBytes({{"depot.zip", "depot bytes"}}).toHex().toStdString();
    const std::string component = putEntry(command);
    const std::string uri = putItem("1", applyItem(component));

    const QSharedPointer<CRebootCommandExecutor> reboot(new CRebootCommandExecutor(true, true, metadata, false, true));
    auto e = executor(false, reboot);
    CVELMUpdateTask task(&objects->adapter);
    restLog(true);

    // Taken: the patch emptied, then InProgress with the agent marker.
    HSharedPtr item = record(uri);
    e->updateTaskPatch()->clear();
    e->updateTaskPatch()->setString(UpdateTaskPatch::STATE, UpdateTaskPatch::STATE_IN_PROGRESS);
    e->updateTaskPatch()->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
    ASSERT_EQ(task.updateTaskItem(q(uri), e->updateTaskPatch()), 0);
    // Deployed and completed on top of it.
    EXPECT_EQ(e->deployTaskComponent(item), 0);
    ASSERT_EQ(task.updateTaskItem(q(uri), e->updateTaskPatch()), 0);

    Json::Value patches(Json::arrayValue);
    for (const Json::Value &r : ofMethod(restLog(), "PATCH")) {
        if (r["path"].asString() == uri)
            patches.append(parseJson(r["body"].asString()));
    }
    ASSERT_EQ(patches.size(), 2u) << patches.toStyledString();
    EXPECT_EQ(patches[0]["State"].asString(), "InProgress");
    EXPECT_EQ(patches[0]["ResultLog"].asString(), "!VEK!");
    EXPECT_FALSE(patches[0].isMember("Result"));
    EXPECT_EQ(patches[1]["State"].asString(), "Complete");
    EXPECT_EQ(patches[1]["Result"]["MessageId"].asString(), "Success");
    EXPECT_NE(patches[1]["ResultLog"].asString().find("Component name : depot.zip"), std::string::npos);
    const Json::Value now = resource(uri.c_str());
    EXPECT_EQ(now["State"].asString(), "Complete");
    EXPECT_EQ(esxcliCalls().filter("software component apply").size(), 1);

    // A ResetServer item asks for the reset: the reboot executor requests it from the host.
    EXPECT_EQ(e->requestServerReset(true), 34);
    const QStringList reboots = esxcliCalls().filter("system shutdown reboot -d 10 -r");
    EXPECT_EQ(reboots.size(), 1) << esxcliCalls().join('\n').toStdString();
    EXPECT_EQ(metadata->getString(AGENT_NAMESPACE, "LastBootUptime"), bootTimeText());
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "MessageID"), "VelmQueuedUpdateRebootRequired");
}

#endif  // VEK_TESTBED
