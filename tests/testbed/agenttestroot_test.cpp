// The system tests' root: its signals reach only its own live processes, and its account of
// the agent (printed after each failing expectation) holds what the agent printed and logged.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <unistd.h>

#include "agenttestroot.h"

namespace {

TEST(AgentTestRootTest, SignalsReachOnlyTheRootsOwnLiveProcesses)
{
    AgentTestRoot root;
    QProcess own;
    own.setProcessEnvironment(root.environment());
    own.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(own.waitForStarted(10000));
    QProcess other;
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    elsewhere.insert(QStringLiteral("VEK_TEST_ROOT"), root.path() + QStringLiteral("-other"));
    other.setProcessEnvironment(elsewhere);
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted(10000));

    // Process groups, the test itself, another root's process: nothing is sent.
    EXPECT_FALSE(root.signal(qint64(0), SIGTERM));
    EXPECT_FALSE(root.signal(qint64(-1), SIGTERM));
    EXPECT_FALSE(root.signal(qint64(::getpid()), SIGTERM));
    EXPECT_FALSE(root.signal(other.processId(), SIGTERM));
    EXPECT_FALSE(other.waitForFinished(200)) << "another root's process was signalled";

    // Its own process is signalled; once it has ended, nothing more is sent.
    EXPECT_TRUE(root.signal(&own, SIGTERM));
    ASSERT_TRUE(own.waitForFinished(10000));
    EXPECT_EQ(own.processId(), 0);
    EXPECT_FALSE(root.signal(&own, SIGTERM));
    EXPECT_FALSE(root.signal(own.processId(), SIGTERM));

    other.kill();
    other.waitForFinished(10000);
}

TEST(AgentTestRootTest, TheAccountHoldsTheLastRunsOutputAndTheLogTail)
{
    AgentTestRoot root;
    const AgentTestRoot::Run run = root.run({QStringLiteral("-version")});
    ASSERT_TRUE(run.finished);
    const std::string account = root.account();
    EXPECT_NE(account.find("last run: vek -version: exit status 0"), std::string::npos) << account;
    EXPECT_NE(account.find("version 4.6.0"), std::string::npos) << account;
    EXPECT_NE(account.find("tail of vek_"), std::string::npos) << account;
    EXPECT_NE(account.find("Arguments=-version"), std::string::npos) << account;
}

}  // namespace
