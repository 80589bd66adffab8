// STAGE of a baseline image as its own process under a test root, against the controller
// simulator (a child process), the host's mount stand-in and the stand-in engine: an image
// whose engine hash was tampered with fails the engine's signature check online through the
// virtual DVD and offline through the boot medium "/mnt/boot". The agent's fixed waits run
// with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <string>

#include <sys/stat.h>

#include <json/reader.h>

#include "agenttestroot.h"
#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "harness.h"

namespace {

const char kTimeScale[] = "VEK_TEST_TIME_SCALE=60";
const char kSettingsPath[] = "/redfish/v1/systems/1/talvvek/settings/";
const char kAgentPath[] = "/redfish/v1/systems/1/talvvek/";
const char kImage[] = "baseline_26.01.iso";

class StageBaselineProcessTest : public ::testing::Test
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
        simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
        root->writeFile(QStringLiteral("/testbed/ps.txt"), "  PID TTY TIME CMD\n    1 ? 00:00:01 init\n");
        resources = root->path(QStringLiteral("/testbed/resources"));
        DornStagingTree::writeKeyResources(resources);
        // The first command registers the agent and lays out its documents.
        const AgentTestRoot::Run first = runVek({QStringLiteral("-exportconfig"), root->path(QStringLiteral("/exported.cfg"))});
        ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
        staging = root->path(QStringLiteral("/staging"));
        root->writeFile(QStringLiteral("/staging/old/component.rpm"), "old");
        ::chmod(QFile::encodeName(staging).constData(), 0700);
        merge(kAgentPath, "StagingDirectory", Json::Value(staging.toStdString()));
        merge(kSettingsPath, "RequestStatus", Json::Value("Pending"));
        merge(kSettingsPath, "SaveLogs", Json::Value(false));
        merge(kSettingsPath, "UriBaseline", Json::Value(std::string("https://repo.example/baselines/") + kImage));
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

    AgentTestRoot::Run runVek(const QStringList &arguments, const QStringList &extra = {})
    {
        return root->run(arguments, QStringList{QString::fromLatin1(kTimeScale),
                                                QStringLiteral("VEK_RESOURCE_DIR=") + resources} +
                                        extra,
                         120000);
    }
    Json::Value simOk(const Json::Value &command)
    {
        const Json::Value answer = sim->Send(command);
        EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        return answer;
    }
    Json::Value simOk(const char *json)
    {
        Json::Value value;
        std::string errors;
        const std::string text(json);
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &value, &errors);
        return simOk(value);
    }
    Json::Value resource(const char *path)
    {
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        return simOk(c)["document"];
    }
    void merge(const char *path, const char *member, const Json::Value &value)
    {
        Json::Value document = resource(path);
        document[member] = value;
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        c["document"] = document;
        simOk(c);
    }
    bool stagingEmpty() const
    {
        return QDir(staging).exists() && QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }
    static DornBaselineImage::Options tampered()
    {
        DornBaselineImage::Options options;
        options.corruptHash = true;
        return options;
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    QString staging;
    QString resources;
};

TEST_F(StageBaselineProcessTest, ATamperedEngineHashFailsTheStageOnlineAndEmptiesTheStagingDirectory)
{
    const DornSimFixture engine(root->path());
    DornBaselineImage::build(engine, root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)), tampered());
    const AgentTestRoot::Run run = runVek({QStringLiteral("-stage")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Signature verification of DORN files failed; Staging Failed")) << run.out.toStdString();
    const Json::Value settings = resource(kSettingsPath);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed");
    EXPECT_NE(settings["MessageID"].asString().find("DORNSecurityVerficationFailed"), std::string::npos)
        << settings["MessageID"].asString();
    EXPECT_TRUE(stagingEmpty());
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("Mounting ISO successful; mounted at"))) << "inserted";
    EXPECT_TRUE(log.contains(QStringLiteral("Dismounting ISO"))) << "and released";
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
    EXPECT_TRUE(engine.runs().isEmpty()) << "no unverified engine ran";
}

TEST_F(StageBaselineProcessTest, TheSameImageOfflineThroughTheBootMediumFailsAlikeWithNothingInserted)
{
    const DornSimFixture engine(root->path());
    DornBaselineImage::build(engine, root->path(QStringLiteral("/mnt/boot")), tampered());
    merge(kSettingsPath, "OperationMode", Json::Value("Offline"));
    const AgentTestRoot::Run run = runVek({QStringLiteral("-stage")}, {QStringLiteral("CINDRA=1")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Signature verification of DORN files failed; Staging Failed")) << run.out.toStdString();
    const Json::Value settings = resource(kSettingsPath);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed");
    EXPECT_NE(settings["MessageID"].asString().find("DORNSecurityVerficationFailed"), std::string::npos);
    EXPECT_TRUE(stagingEmpty());
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("ISO already mounted in Offline Mode.")));
    EXPECT_FALSE(run.out.contains("Mounting Baseline URI")) << "nothing inserted";
    EXPECT_FALSE(log.contains(QStringLiteral("Dismounting ISO"))) << "nothing released";
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
    EXPECT_TRUE(engine.runs().isEmpty());
}

}  // namespace
