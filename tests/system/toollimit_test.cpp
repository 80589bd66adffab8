// A host tool's time limit under the time scale: the agent's own waits run fast, the limit on
// the process listing keeps its real floor. A listing slower than its scaled limit (the ps
// stand-in on a busy machine) is still taken, and a listing that never answers is stopped at
// the floor, after which the command goes on.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "clock.h"
#include "stageprocessfixture.h"
#include "timebound.h"

namespace {

// The process listing's limit (30 s) is 50 ms at this scale.
const char kFastScale[] = "VEK_TEST_TIME_SCALE=600";
const char kUnableToList[] = "Unable to list the agent's processes; no recovery attempted";

class ToolLimitTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A stage that no process runs any more: the next command's recovery lists the agent's
        // processes before it marks the stage failed.
        merge(kSettingsPath, "RequestStatus", "Staging");
    }
    AgentTestRoot::Run stage()
    {
        return root->run({QStringLiteral("-stage")}, {QString::fromLatin1(kFastScale)}, 180000);
    }
};

TEST_F(ToolLimitTest, AListingSlowerThanItsScaledLimitIsTaken)
{
    // Two seconds for every listing: forty times the scaled limit, a fifth of the floor.
    root->writeFile(QStringLiteral("/testbed/ps_delay"), "2");
    const AgentTestRoot::Run run = stage();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("The interrupted staging was marked failed; request status set to StageFailed"))
        << run.out.toStdString();
    EXPECT_FALSE(root->logText(QStringLiteral("vek")).contains(QLatin1String(kUnableToList)));
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "StageFailed");
}

TEST_F(ToolLimitTest, AListingThatNeverAnswersIsStoppedAtTheFloor)
{
    root->writeFile(QStringLiteral("/testbed/ps_delay"), "3600");
    QElapsedTimer timer;
    timer.start();
    const AgentTestRoot::Run run = root->run({QStringLiteral("-status")}, {QString::fromLatin1(kFastScale)}, 180000);
    const qint64 took = timer.elapsed();
    ASSERT_TRUE(run.finished) << "the command waited for the listing";
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    // Without a listing no process is known to run the stage.
    EXPECT_TRUE(run.out.contains("Staging was interrupted and no VEK process is running it")) << run.out.toStdString();
    // Each listing the command takes waits for the floor, never for the whole limit.
    EXPECT_GE(took, CClock::ToolLimitFloorMs);
    const int listings = root->readFile(QStringLiteral("/testbed/ps.log")).count('\n');
    EXPECT_LT(took, timeBoundMs(listings * CClock::ToolLimitFloorMs)) << listings << " listings";
}

}  // namespace
