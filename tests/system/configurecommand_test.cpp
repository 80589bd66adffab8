// `vek -configure` as its own process under a test root, against the controller simulator (a
// child process): refused outside the deployment image; inside it a pending BIOS task whose
// script has no signature by a listed signer ends "Failed" with "SignatureValidationFailed" in
// both task-settings namespaces, and the interpreter never runs.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

// Each test gets its own test root and simulator. SetUp registers the agent, then plants one
// pending task, its script and a bad signature, in that order. Both tests run the same `-configure
// options=bios`; only the environment entry CINDRA=1 differs, and it decides between refusal and
// an attempt at the task. The outcome is read back from the simulator through taskResults, so it
// shows what reached the controller and not just what the command printed.
class ConfigureProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        // A fatal failure inside a helper leaves only that helper, so the check after this call is
        // what keeps the seeding from running on without a simulator.
        startSystemSimulator(*root, sim);
        if (HasFatalFailure())
            return;
        // The first command registers the agent and lays out its documents.
        const AgentTestRoot::Run first =
            root->run({QStringLiteral("-exportconfig"), root->path(QStringLiteral("/exported.cfg"))});
        ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
        Json::Value task;
        task["Properties"]["BaselineSettings"]["Type"] = "bios";
        task["Properties"]["BaselineSettings"]["Order"] = 1;
        task["Properties"]["BaselineSettings"]["ProgramName"] = "/tmp/biosActuatorZIP";
        // Neither start value is one the signature test expects, so "Failed" and its message
        // cannot be left over from the seeding.
        task["Properties"]["TaskResults"]["TaskState"] = "Pending";
        task["Properties"]["TaskResults"]["MessageID"] = "";
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = "/redfish/v1/systems/1/talvvek/tasksettings/";
        // Appending to a still null member makes it an array, so this task sits at index 0, where
        // taskResults looks.
        c["document"]["TaskSettings"].append(task);
        send(c);
        Json::Value blob;
        blob["cmd"] = "blobPut";
        blob["namespace"] = "tmp";
        blob["key"] = "biosActuatorZIP";
        // The script would succeed if run, so an exit status of 1 cannot come from the script
        // itself.
        blob["text"] = "exit 0\n";
        blob["finalized"] = true;
        send(blob);
        root->writeFile(QStringLiteral("/opt/vek/signature_files/biosActuatorZIP.sig"), "not a signature");
        root->writeFile(QStringLiteral("/usr/bin/python"), "#!/bin/sh\ntouch \"$VEK_TEST_ROOT/ran\"\n", 0755);
    }
    void TearDown() override
    {
        stopSystemSimulator(sim);
        root.reset();
    }
    Json::Value send(const Json::Value &command)
    {
        const Json::Value answer = sim->Send(command);
        EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        return answer;
    }
    Json::Value taskResults(const char *path)
    {
        // Without a "document" member the command reads; SetUp sends the same one with a document
        // to write. A missing task gives null, whose asString() is "", so the comparison fails
        // without a crash.
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        return send(c)["document"]["TaskSettings"][0]["Properties"]["TaskResults"];
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
};

}  // namespace

TEST_F(ConfigureProcessTest, RefusedOutsideTheDeploymentImage)
{
    const AgentTestRoot::Run run = root->run({QStringLiteral("-configure"), QStringLiteral("options=bios")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("Configure Command, Mode is recognised as Online. Will not continue"))
        << run.out.toStdString();
    EXPECT_EQ(taskResults("/redfish/v1/systems/1/talvvek/tasksettings/")["TaskState"].asString(), "Pending");
}

TEST_F(ConfigureProcessTest, AScriptWithoutAListedSignatureNeverRuns)
{
    const AgentTestRoot::Run run =
        root->run({QStringLiteral("-configure"), QStringLiteral("options=bios")}, {QStringLiteral("CINDRA=1")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("SignatureValidationFailed")) << run.out.toStdString();
    // SetUp seeds only the first path; the result in the second has to come from the agent.
    for (const char *path : {"/redfish/v1/systems/1/talvvek/tasksettings/",
                             "/redfish/v1/systems/1/talvserversettings/tasksettings/"}) {
        const Json::Value results = taskResults(path);
        EXPECT_EQ(results["TaskState"].asString(), "Failed") << path;
        EXPECT_EQ(results["MessageID"].asString(), "SignatureValidationFailed") << path;
    }
    EXPECT_FALSE(root->exists(QStringLiteral("/ran")));
}
