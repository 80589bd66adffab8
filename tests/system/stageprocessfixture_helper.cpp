/*
 * Prepares the surroundings of a stage process and gives the tests their way to steer the
 * controller simulator. SetUp starts the simulator on the test root, lets one agent run register,
 * and then lays the staging directory, the pending request and a failing task queue over what that
 * run left. Commands go through simOk, which sends one JSON object and returns the answer;
 * resource reads a document with it and merge reads, changes and writes one back. The agent run
 * has to come first because merge edits documents that registration lays out. TearDown stops the
 * simulator before the root object goes.
 */
#include "stageprocessfixture.h"

#include <QFile>

#include <sys/stat.h>

#include <json/reader.h>

#include "dornstagingtree.h"
#include "stagingdirectory.h"

void StageProcessFixture::SetUp()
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
    // The controller names the staging directory: below "/tmp", where it may place one. It is
    // the agent's own from an earlier run.
    root->mkdir(QStringLiteral("/tmp"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp"))).constData(), 01777);
    // This is the full path on the host, root prefix included, while writeFile below takes the
    // path as seen inside the root.
    staging = root->path(QStringLiteral("/tmp/staging"));
    root->writeFile(QStringLiteral("/tmp/staging/old/component.rpm"), "old");
    ::chmod(QFile::encodeName(staging).constData(), 0700);
    ASSERT_TRUE(CStagingDirectory::mark(staging));
    merge(kAgentPath, "StagingDirectory", staging.toStdString());
    merge(kSettingsPath, "RequestStatus", "Pending");
    Json::Value collection = resource("/redfish/v1/UpdateService/UpdateTaskQueue/");
    Json::Value member;
    member["@odata.id"] = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";
    collection["Members"].append(member);
    // The count is kept in step with the one member appended, whose own document is not created
    // here.
    collection["Members@odata.count"] = 1;
    Json::Value put;
    put["cmd"] = "restResource";
    put["path"] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    put["document"] = collection;
    simOk(put);
    // The collection shows one entry, but reading it expanded answers 500 each time, as a count of
    // 0 sets no limit. emptyTaskQueue undoes both halves.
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

void StageProcessFixture::scriptSettingsWrites(int status, int count)
{
    Json::Value script;
    script["cmd"] = "restScript";
    script["method"] = "PATCH";
    script["path"] = kSettingsPath;
    script["status"] = status;
    // With (500, 1) one write is refused and the next goes through; with (500, 0) writes are
    // refused until restClearScripts is sent.
    script["count"] = count;
    simOk(script);
}

void StageProcessFixture::TearDown()
{
    // The pointer is still null if SetUp ended before creating the simulator.
    if (sim) {
        std::string problem;
        EXPECT_TRUE(sim->Stop(&problem)) << problem;
    }
    sim.reset();
    root.reset();
}

Json::Value StageProcessFixture::simOk(const Json::Value &command)
{
    const Json::Value answer = sim->Send(command);
    // A fatal assertion cannot be used in a function that returns a value, so the test is marked
    // failed but the caller carries on with the answer.
    EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
    return answer;
}

Json::Value StageProcessFixture::parse(const std::string &text)
{
    Json::Value value;
    std::string errors;
    // newCharReader hands over ownership, hence the unique_ptr.
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

Json::Value StageProcessFixture::resource(const char *path)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    return simOk(c)["document"];
}

void StageProcessFixture::merge(const char *path, const char *member, const Json::Value &value)
{
    // The whole document is written back, so call this while no agent process is changing the same
    // one, or its change would be overwritten.
    Json::Value document = resource(path);
    document[member] = value;
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    c["document"] = document;
    simOk(c);
}

void StageProcessFixture::emptyTaskQueue()
{
    // This drops scripted settings writes as well, so call scriptSettingsWrites after it and not
    // before.
    simOk(R"({"cmd":"restClearScripts"})");
    Json::Value queue = resource("/redfish/v1/UpdateService/UpdateTaskQueue/");
    // An explicit array type keeps the member an empty list; a default Json::Value would be null.
    queue["Members"] = Json::Value(Json::arrayValue);
    queue["Members@odata.count"] = 0;
    Json::Value put;
    put["cmd"] = "restResource";
    put["path"] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    put["document"] = queue;
    simOk(put);
}

void StageProcessFixture::useBaselineImage(const char *imageName)
{
    simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
    resources = root->path(QStringLiteral("/testbed/resources"));
    DornStagingTree::writeKeyResources(resources);
    merge(kSettingsPath, "SaveLogs", Json::Value(false));
    merge(kSettingsPath, "UriBaseline", Json::Value(std::string("https://repo.example/baselines/") + imageName));
}
