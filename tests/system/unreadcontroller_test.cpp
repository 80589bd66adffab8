// Commands against a controller that answers every REST request with 500, or whose channel
// devices are all missing (the channel driver not loaded): nothing could be read, so each
// command says why, in a line that names what the agent saw, and ends with 1; an unread task
// queue is never taken for an empty one.
#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

enum class Fault { ErrorAnswers, NoDevices };

void applyFault(velmsim::Harness &sim, Fault fault)
{
    if (fault == Fault::ErrorAnswers) {
        ASSERT_TRUE(sim.Command(R"({"cmd":"restScript","method":"*","path":"*","status":500,"count":0})")["ok"].asBool());
        return;
    }
    Json::Value c;
    c["cmd"] = "configure";
    c["devices"] = Json::Value(Json::arrayValue);
    ASSERT_TRUE(sim.Send(c)["ok"].asBool());
}

void clearFault(velmsim::Harness &sim, Fault fault)
{
    if (fault == Fault::ErrorAnswers) {
        sim.Command(R"({"cmd":"restClearScripts"})");
        return;
    }
    Json::Value c;
    c["cmd"] = "configure";
    c["devices"].append(0);
    sim.Send(c);
}

const char kQueueLine[] = "Velm could not be read: its update task queue is unknown, so nothing was started.";

using UnreadControllerTest = SystemSimulatorTest;

TEST_F(UnreadControllerTest, EachCommandNamesTheCauseAndEndsWithOne)
{
    const struct
    {
        Fault fault;
        const char *command;
        const char *cause;
        bool queueLine;
    } cases[] = {
        {Fault::ErrorAnswers, "-status", "Velm answered VEK's requests with an error (HTTP 500)", false},
        {Fault::ErrorAnswers, "-stage", "Velm answered VEK's requests with an error (HTTP 500)", true},
        {Fault::ErrorAnswers, "-deploy", "Velm answered VEK's requests with an error (HTTP 500)", true},
        {Fault::NoDevices, "-status", "Velm Channel Interface Driver is not installed", false},
        {Fault::NoDevices, "-stage", "Velm Channel Interface Driver is not installed", true},
        {Fault::NoDevices, "-deploy", "Velm Channel Interface Driver is not installed", true},
    };
    // The first command registers the agent on a controller that works.
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.fault == Fault::ErrorAnswers ? " with 500 answers" : " without devices"));
        applyFault(*sim, c.fault);
        const AgentTestRoot::Run run =
            root->run({QString::fromLatin1(c.command)}, {QStringLiteral("VEK_TEST_TIME_SCALE=20")}, 120000);
        clearFault(*sim, c.fault);
        const std::string shown =
            run.out.toStdString() + "\n--- log tail ---\n" + root->logText(QStringLiteral("vek")).right(3000).toStdString();
        ASSERT_TRUE(run.finished) << shown;
        EXPECT_EQ(run.exitCode, 1) << shown;
        EXPECT_EQ(run.out.count(c.cause), 1) << shown;
        EXPECT_EQ(run.out.contains(kQueueLine), c.queueLine) << shown;
        // No story that is not true here: no service is missing, no credentials are asked
        // for, and an unread queue is not an empty one.
        EXPECT_FALSE(run.out.contains("VEK service is not running")) << shown;
        EXPECT_FALSE(run.out.contains("The configuration changes for the command will be saved")) << shown;
        EXPECT_FALSE(run.out.contains("No action needed")) << shown;
    }
}

}  // namespace
