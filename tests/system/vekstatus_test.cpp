// `vek -status` and `vek -status serversettings` as their own process under a test root,
// against the controller simulator (a child process).
#include <gtest/gtest.h>

#include <QString>

#include <memory>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

// Runs `vek` with -status under the test root and checks its exit code, its printed report and its
// log, with the root supplied by the SystemSimulatorTest fixture.
QString labelLine(const char *label, const char *value)
{
    // Both columns are 40 wide: "Velm Security Mode" has 18 characters and gets 22 dots,
    // "Production" has 10 and gets 30 trailing spaces, which the match needs too.
    return QString::fromLatin1(label).leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ")
           + QString::fromLatin1(value).leftJustified(40, QLatin1Char(' '));
}

using VekStatusTest = SystemSimulatorTest;

}  // namespace

TEST_F(VekStatusTest, StatusPrintsTheReport)
{
    const AgentTestRoot::Run run = root->run({QStringLiteral("-status")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains(labelLine("Velm Security Mode", "Production"))) << run.out.toStdString();
    // The match ends at "Deploy:", so the deploy value itself is left open.
    EXPECT_TRUE(out.contains(QStringLiteral("Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:")))
        << run.out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("User Action Needed......................: ")));
}

TEST_F(VekStatusTest, ServerSettingsWithoutARequestPrintsNothingAndEndsWithZero)
{
    const AgentTestRoot::Run run = root->run({QStringLiteral("-status"), QStringLiteral("SERVERSETTINGS")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("Task Status")) << run.out.toStdString();
    // The reason for the missing settings is looked for in the log, as the printed output holds no
    // report and the exit code is still zero.
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(
        QStringLiteral("Unable to read InstallState from talvserversettings namespace")));
}
