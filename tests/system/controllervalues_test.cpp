// What the controller holds stays true across the built vek's own processes, against the
// controller simulator (a child process): three rounds of a service started, stopped with
// SIGTERM (as the init script stops it) and one command leave one provider entry and the
// values the central manager wrote while the service was stopped; a whole settings write the
// controller did not take reaches it with the next command as the members it changed, beside
// a central manager's change made meanwhile; "not found" answers from a controller that kept
// the provider entry register nothing. Neither sends a provider entry or a whole
// namespace again. The agent's fixed waits run with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>
#include <QString>

#include <csignal>
#include <memory>
#include <string>

#include <json/reader.h>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

const char kTimeScale[] = "VEK_TEST_TIME_SCALE=60";
const char kAgentPath[] = "/redfish/v1/systems/1/talvvek/";
const char kSettingsPath[] = "/redfish/v1/systems/1/talvvek/settings/";
const char kProvidersPath[] = "/redfish/v1/Providers/";

class ControllerValuesSystemTest : public SystemSimulatorTest
{
protected:
    void SetUp() override
    {
        SystemSimulatorTest::SetUp();
        if (HasFatalFailure())
            return;
        // The first command registers the agent and lays out its documents.
        ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
        ASSERT_EQ(providerCount(), 1);
    }
    AgentTestRoot::Run vek(const QStringList &arguments)
    {
        const AgentTestRoot::Run run = root->run(arguments, {QString::fromLatin1(kTimeScale)}, 120000);
        EXPECT_TRUE(run.finished) << arguments.join(QLatin1Char(' ')).toStdString();
        return run;
    }
    // The service started as the host starts it, past its start-up, then ended by SIGTERM.
    void serviceStartsAndIsStopped()
    {
        const QString marker = QStringLiteral("Running automode on service start");
        const int before = root->logText(QStringLiteral("vekservice")).count(marker);
        QProcess *service = root->start({}, {QString::fromLatin1(kTimeScale)});
        ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "no pid file";
        ASSERT_TRUE(waitForCount(QStringLiteral("vekservice"), marker, before + 1));
        ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
        ASSERT_TRUE(service->waitForFinished(60000)) << "the service did not stop";
        ASSERT_EQ(service->exitCode(), 0);
    }
    bool waitForCount(const QString &base, const QString &text, int count)
    {
        for (int i = 0; i < 600; ++i) {
            if (root->logText(base).count(text) >= count)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    Json::Value simOk(const std::string &json)
    {
        Json::Value command;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(json.data(), json.data() + json.size(), &command, &errors);
        const Json::Value answer = sim->Send(command);
        EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        return answer;
    }
    // The simulator answers `count` requests (0: every one) of that method and path with `status`.
    bool scriptAnswer(const char *method, const char *path, int status, int count)
    {
        Json::Value script;
        script["cmd"] = "restScript";
        script["method"] = method;
        script["path"] = path;
        script["status"] = status;
        script["count"] = count;
        return sim->Send(script)["ok"].asBool();
    }
    int providerCount() { return static_cast<int>(simOk(R"({"cmd":"restProviders"})")["providers"].size()); }
    Json::Value restLog(bool clear)
    {
        return simOk(clear ? R"({"cmd":"restLog","clear":true})" : R"({"cmd":"restLog"})")["requests"];
    }
    static int count(const Json::Value &log, const char *method, const char *path)
    {
        int n = 0;
        for (const Json::Value &r : log)
            if (r["method"].asString() == method && r["path"].asString() == path)
                ++n;
        return n;
    }
    // The central manager's (or an administrator's) write of one member on the controller.
    void writeOnController(const char *path, const char *member, const Json::Value &value)
    {
        Json::Value document = simResource(*sim, path);
        document[member] = value;
        ASSERT_TRUE(putSimResource(*sim, path, document));
    }
    Json::Value localDocument(const char *name)
    {
        const QByteArray bytes = root->readFile(QStringLiteral("/opt/vek/vital/%1.json").arg(QLatin1String(name)));
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors);
        return value;
    }
    // No provider entry, no whole namespace sent.
    static void expectNoRegistration(const Json::Value &requests)
    {
        EXPECT_EQ(count(requests, "POST", kProvidersPath), 0);
        EXPECT_EQ(count(requests, "PUT", kAgentPath), 0);
        EXPECT_EQ(count(requests, "PUT", kSettingsPath), 0);
    }
};

TEST_F(ControllerValuesSystemTest, StopsAndCommandsKeepOneProviderEntryAndTheCentralManagersValues)
{
    restLog(true);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        serviceStartsAndIsStopped();
        if (HasFatalFailure())
            return;
        // Written while the service is stopped.
        const std::string request = round % 2 ? "Idle" : "Activated";
        writeOnController(kSettingsPath, "RequestStatus", request);
        writeOnController(kAgentPath, "PollingIntervalInMinutes", 40 + round);
        Json::Value reboot = simResource(*sim, kSettingsPath)["RebootOptions"];
        reboot["DelaySeconds"] = 600 + round;
        reboot["RebootMessage"] = "Round " + std::to_string(round);
        writeOnController(kSettingsPath, "RebootOptions", reboot);

        // Any command: its synchronisation runs first.
        const QStringList command = round == 2
                                        ? QStringList{QStringLiteral("-exportconfig"), root->path(QStringLiteral("/x.cfg"))}
                                        : QStringList{QStringLiteral("-status")};
        const AgentTestRoot::Run run = vek(command);
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();

        EXPECT_EQ(providerCount(), 1);
        const Json::Value settings = simResource(*sim, kSettingsPath);
        EXPECT_EQ(settings["RequestStatus"].asString(), request);
        EXPECT_EQ(settings["RebootOptions"]["DelaySeconds"].asInt(), 600 + round);
        EXPECT_EQ(settings["RebootOptions"]["RebootMessage"].asString(), "Round " + std::to_string(round));
        EXPECT_EQ(simResource(*sim, kAgentPath)["PollingIntervalInMinutes"].asInt(), 40 + round);
        EXPECT_EQ(simResource(*sim, kAgentPath)["ServiceState"].asString(), "Stopped");
        // The local documents took them.
        EXPECT_EQ(localDocument("CVEKSettingsData")["RequestStatus"].asString(), request);
        EXPECT_EQ(localDocument("CVEKSettingsData")["RebootOptions"]["DelaySeconds"].asInt(), 600 + round);
        EXPECT_EQ(localDocument("CVEKData")["PollingIntervalInMinutes"].asInt(), 40 + round);
        EXPECT_TRUE(localDocument("CVEKData")["isWriteSynced"].asBool());
    }
    expectNoRegistration(restLog(false));
}

TEST_F(ControllerValuesSystemTest, AWholeSettingsWriteNotTakenReachesTheControllerBesideTheCentralManagersChange)
{
    // A service that has run: the commands below run no "set mode=autostage" of their own.
    writeOnController(kAgentPath, "ServiceState", "Running");
    writeOnController(kSettingsPath, "RequestStatus", "Idle");
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    ASSERT_TRUE(scriptAnswer("PUT", kSettingsPath, 500, 0));
    const AgentTestRoot::Run set = vek({QStringLiteral("-set"), QStringLiteral("rebootdelay=900")});
    EXPECT_EQ(set.exitCode, 0) << set.out.toStdString();
    simOk(R"({"cmd":"restClearScripts"})");
    ASSERT_NE(simResource(*sim, kSettingsPath)["RebootOptions"]["DelaySeconds"].asInt(), 900);
    EXPECT_EQ(localDocument("CVEKSettingsData")["RebootOptions"]["DelaySeconds"].asInt(), 900);

    // Meanwhile the central manager asks for a deploy.
    writeOnController(kSettingsPath, "RequestStatus", "Pending");

    restLog(true);
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    const Json::Value requests = restLog(false);
    expectNoRegistration(requests);
    EXPECT_EQ(providerCount(), 1);
    const Json::Value settings = simResource(*sim, kSettingsPath);
    EXPECT_EQ(settings["RebootOptions"]["DelaySeconds"].asInt(), 900);
    EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
    const Json::Value local = localDocument("CVEKSettingsData");
    EXPECT_EQ(local["RebootOptions"]["DelaySeconds"].asInt(), 900);
    EXPECT_EQ(local["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(local["unsyncedMembers"].asString(), "");

    // Nothing is left to send.
    restLog(true);
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    const Json::Value after = restLog(false);
    expectNoRegistration(after);
    EXPECT_EQ(count(after, "PATCH", kSettingsPath), 0);
}

TEST_F(ControllerValuesSystemTest, NotFoundAnswersWhileTheEntryStaysRegisterNothing)
{
    // A service that has run: the command below runs no "set mode=autostage" of its own.
    writeOnController(kAgentPath, "ServiceState", "Running");
    Json::Value reboot = simResource(*sim, kSettingsPath)["RebootOptions"];
    reboot["RebootMessage"] = "The central manager's message";
    writeOnController(kSettingsPath, "RebootOptions", reboot);
    // A REST service coming up: the agent namespace answers 404 three times in a row (one call
    // with all its tries), then as usual.
    ASSERT_TRUE(scriptAnswer("GET", kAgentPath, 404, 3));
    restLog(true);
    const AgentTestRoot::Run run = vek({QStringLiteral("-status")});
    EXPECT_TRUE(run.finished);
    expectNoRegistration(restLog(false));
    EXPECT_EQ(providerCount(), 1);
    EXPECT_EQ(simResource(*sim, kSettingsPath)["RebootOptions"]["RebootMessage"].asString(),
              "The central manager's message");
    simOk(R"({"cmd":"restClearScripts"})");

    // The one entry is the agent's: deregistering leaves none.
    const AgentTestRoot::Run deregister = vek({QStringLiteral("-deregister")});
    EXPECT_TRUE(deregister.out.contains("Successfully removed VEK MOX Provider")) << deregister.out.toStdString();
    EXPECT_EQ(providerCount(), 0) << deregister.out.toStdString();
}

TEST_F(ControllerValuesSystemTest, AWaitingRebootOptionsChangeIsSentAsTheFieldsItChanged)
{
    ASSERT_TRUE(scriptAnswer("PUT", kSettingsPath, 500, 0));
    const AgentTestRoot::Run set = vek({QStringLiteral("-set"), QStringLiteral("rebootdelay=900")});
    EXPECT_EQ(set.exitCode, 0) << set.out.toStdString();
    simOk(R"({"cmd":"restClearScripts"})");
    EXPECT_EQ(localDocument("CVEKSettingsData")["unsyncedMembers"].asString(), "RebootOptions/DelaySeconds");

    // Meanwhile the central manager changes the reboot message.
    Json::Value reboot = simResource(*sim, kSettingsPath)["RebootOptions"];
    reboot["RebootMessage"] = "Maintenance window tonight";
    writeOnController(kSettingsPath, "RebootOptions", reboot);

    restLog(true);
    const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
    ASSERT_EQ(status.exitCode, 0) << status.out.toStdString();
    int patches = 0;
    for (const Json::Value &r : restLog(false)) {
        if (r["method"].asString() != "PATCH" || r["path"].asString() != kSettingsPath)
            continue;
        ++patches;
        EXPECT_NE(r["body"].asString().find("DelaySeconds"), std::string::npos) << r["body"].asString();
        EXPECT_EQ(r["body"].asString().find("RebootMessage"), std::string::npos) << r["body"].asString();
    }
    EXPECT_EQ(patches, 1);
    const Json::Value settings = simResource(*sim, kSettingsPath);
    EXPECT_EQ(settings["RebootOptions"]["DelaySeconds"].asInt(), 900);
    EXPECT_EQ(settings["RebootOptions"]["RebootMessage"].asString(), "Maintenance window tonight");
    const Json::Value local = localDocument("CVEKSettingsData");
    EXPECT_EQ(local["RebootOptions"]["RebootMessage"].asString(), "Maintenance window tonight");
    EXPECT_EQ(local["unsyncedMembers"].asString(), "");
}

}  // namespace
