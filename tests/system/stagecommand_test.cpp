// STAGE as its own process under a test root, against the controller simulator (a child
// process): with a "Staging" record the controller refuses every time the stage ends with exit
// status 1, one line saying so and no image inserted, and the record is never sent later; and of two stages at once only one runs while the other is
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

#include "stageprocessfixture.h"

namespace {

const char kRefusedByLock[] = "Another update operation is in progress. Staging not allowed";

class StageProcessTest : public StageProcessFixture
{
protected:
    // The requests of the REST log that wrote (anything but GET) below `prefix`.
    int writesBelow(const std::string &prefix)
    {
        int n = 0;
        const Json::Value log = simOk(R"({"cmd":"restLog"})");
        for (const Json::Value &request : log["requests"]) {
            const std::string path = request["path"].asString();
            if (request["method"].asString() != "GET" && path.compare(0, prefix.size(), prefix) == 0)
                ++n;
        }
        return n;
    }
    bool stagingEmptied() const { return !root->exists(QStringLiteral("/tmp/staging/old")); }

};

TEST_F(StageProcessTest, StagingRecordRefusedEveryTimeEndsWithStatus1AndNothingInserted)
{
    scriptSettingsWrites(500, 0);
    const AgentTestRoot::Run run = root->run({QStringLiteral("-stage")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("retCode=34")));
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending") << "the controller took no record";
    EXPECT_EQ(run.out.count("Velm did not take the deploy state Staging; the stage was not started\n"), 1)
        << run.out.toStdString();
    EXPECT_EQ(writesBelow("/redfish/v1/Managers/1/VirtualMedia"), 0) << "no image was inserted";
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
    const Json::Value local = parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")).toStdString());
    EXPECT_EQ(local["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(local["MessageID"].asString(), resource(kSettingsPath)["MessageID"].asString());

    // The next command sends nothing of the record.
    simOk(R"({"cmd":"restClearScripts"})");
    simOk(R"({"cmd":"restLog","clear":true})");
    ASSERT_EQ(root->run({QStringLiteral("-status")}, {QString::fromLatin1(kTimeScale)}).exitCode, 0);
    for (const Json::Value &request : simOk(R"({"cmd":"restLog"})")["requests"])
        EXPECT_EQ(request["body"].asString().find("Staging\""), std::string::npos) << request["body"].asString();
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending");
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
