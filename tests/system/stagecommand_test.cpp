// STAGE as its own process under a test root, against the controller simulator (a child
// process): with a "Staging" record the controller refuses every time the stage ends with exit
// status 1 and no image inserted, and of two stages at once only one runs while the other is
// refused. The agent's fixed waits run with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>

#include "agenttestroot.h"
#include "harness.h"

namespace {

const char kTimeScale[] = "VEK_TEST_TIME_SCALE=60";
const char kSettingsPath[] = "/redfish/v1/systems/1/talvvek/settings/";
const char kAgentPath[] = "/redfish/v1/systems/1/talvvek/";
const char kRefusedByLock[] = "Another update operation is in progress. Staging not allowed";

class StageProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        velmsim::Options options;
        options.root = root->path().toStdString();
        options.devices = {0, 1, 2, 3};
        sim = std::make_unique<velmsim::Harness>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Process, &error)) << error;
        simOk(R"({"cmd":"restPolicy","openHostInterface":true})");
        // The first command registers the agent and lays out its documents.
        const AgentTestRoot::Run first = root->run(
            {QStringLiteral("-exportconfig"), root->path(QStringLiteral("/exported.cfg"))}, {QString::fromLatin1(kTimeScale)});
        ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
        staging = root->path(QStringLiteral("/staging"));
        root->writeFile(QStringLiteral("/staging/old/component.rpm"), "old");
        ::chmod(QFile::encodeName(staging).constData(), 0700);
        merge(kAgentPath, "StagingDirectory", staging.toStdString());
        merge(kSettingsPath, "RequestStatus", "Pending");
        // The controller's task queue holds an entry that cannot be read: the baseline stage is
        // the update mode.
        Json::Value collection = resource("/redfish/v1/UpdateService/UpdateTaskQueue/");
        Json::Value member;
        member["@odata.id"] = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";
        collection["Members"].append(member);
        collection["Members@odata.count"] = 1;
        Json::Value put;
        put["cmd"] = "restResource";
        put["path"] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
        put["document"] = collection;
        simOk(put);
        Json::Value queue;
        queue["cmd"] = "restScript";
        queue["method"] = "GET";
        queue["path"] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
        queue["query"] = "$expand=.";
        queue["status"] = 500;
        queue["count"] = 0;
        simOk(queue);
        root->writeFile(QStringLiteral("/testbed/ps.txt"), "  PID TTY TIME CMD\n    1 ? 00:00:01 init\n");
    }
    void TearDown() override
    {
        if (sim) {
            std::string problem;
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
        }
        sim.reset();
        root.reset();
    }

    Json::Value simOk(const Json::Value &command)
    {
        const Json::Value answer = sim->Send(command);
        EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        return answer;
    }
    Json::Value simOk(const char *json) { return simOk(parse(json)); }
    static Json::Value parse(const std::string &text)
    {
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &value, &errors);
        return value;
    }
    Json::Value resource(const char *path)
    {
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        return simOk(c)["document"];
    }
    // One member of a controller resource changed, the rest kept.
    void merge(const char *path, const char *member, const std::string &value)
    {
        Json::Value document = resource(path);
        document[member] = value;
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        c["document"] = document;
        simOk(c);
    }
    // The requests of the REST log that wrote (anything but GET) below `prefix`.
    int writesBelow(const std::string &prefix)
    {
        int n = 0;
        for (const Json::Value &request : simOk(R"({"cmd":"restLog"})")["requests"]) {
            const std::string path = request["path"].asString();
            if (request["method"].asString() != "GET" && path.compare(0, prefix.size(), prefix) == 0)
                ++n;
        }
        return n;
    }
    bool stagingEmptied() const { return !root->exists(QStringLiteral("/staging/old")); }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    QString staging;
};

TEST_F(StageProcessTest, StagingRecordRefusedEveryTimeEndsWithStatus1AndNothingInserted)
{
    Json::Value refuse;
    refuse["cmd"] = "restScript";
    refuse["method"] = "PATCH";
    refuse["path"] = kSettingsPath;
    refuse["status"] = 500;
    refuse["count"] = 0;
    simOk(refuse);
    const AgentTestRoot::Run run = root->run({QStringLiteral("-stage")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("retCode=34")));
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending") << "the controller took no record";
    EXPECT_EQ(writesBelow("/redfish/v1/Managers/1/VirtualMedia"), 0) << "no image was inserted";
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
}

TEST_F(StageProcessTest, AStageOfAnotherProcessRefusesTheSecond)
{
    // Another process holds the workflow lock while this stage starts.
    const QByteArray lockFile = QFile::encodeName(root->path(QStringLiteral("/opt/vek/tmp/vekworkflow.lock")));
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    AgentTestRoot::Run run = root->run({QStringLiteral("-stage")}, {QString::fromLatin1(kTimeScale)});
    ::close(fd);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(kRefusedByLock)) << run.out.toStdString();
    EXPECT_FALSE(stagingEmptied());
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending");

    // Two stages started together: one runs (and fails, as this build cannot stage a
    // baseline), the other is refused without touching the request.
    QProcess *first = root->start({QStringLiteral("-stage")}, {QString::fromLatin1(kTimeScale)});
    QProcess *second = root->start({QStringLiteral("-stage")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(second->waitForFinished(60000));
    const QByteArray out = first->readAllStandardOutput() + second->readAllStandardOutput();
    EXPECT_EQ(first->exitCode(), 1);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(out.count("Staging in progress..."), 1) << out.toStdString();
    const int refusedByLock = out.count(kRefusedByLock);
    const int refusedByState = out.count("Current deploy status is StageFailed. Staging not allowed");
    EXPECT_EQ(refusedByLock + refusedByState, 1) << out.toStdString();
    EXPECT_EQ(root->logText(QStringLiteral("vek")).count(QStringLiteral("State successfully set to Staging")), 1);
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "StageFailed");
    EXPECT_TRUE(stagingEmptied());
}

}  // namespace
