// Several `vek` processes sharing the controller's few channel devices, and a controller whose
// every device refuses: the commands end, one after another, with true exit statuses and a
// line that says what happened.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"
#include "timebound.h"

namespace {

const char kUnreachableLine[] = "Velm cannot be reached over its host channel";

// The channel library's retries of the first controller call when every device refuses (its
// own waits, which the time scale does not shorten: about 71 s measured), once per command.
constexpr qint64 kChannelRetriesMs = 71000;
// The other calls fail at once; the margin holds the command's run besides on a busy machine.
constexpr qint64 kUnreachableBoundMs = timeBoundMs(kChannelRetriesMs, 15000);
// A command alone against an answering controller: its channels close once (1 s).
constexpr qint64 kChannelCloseMs = 1000;

// Every device open the simulator accepted so far.
int deviceAccepts(velmsim::Harness &sim)
{
    const Json::Value status = sim.Command(R"({"cmd":"status"})");
    int accepts = 0;
    for (const Json::Value &d : status["devices"])
        accepts += d["accepts"].asInt();
    return accepts;
}

using ChannelSharingTest = SystemSimulatorTest;

TEST_F(ChannelSharingTest, SixStatusCommandsOnFourDevicesAllEndWithZero)
{
    // The first command registers the agent; the concurrent ones then only read.
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);

    std::vector<QProcess *> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(root->start({QStringLiteral("-status")}));
    QElapsedTimer clock;
    clock.start();
    for (QProcess *p : runs) {
        const qint64 left = 150000 - clock.elapsed();
        ASSERT_TRUE(p->waitForFinished(static_cast<int>(left > 0 ? left : 1))) << "a status command never ended";
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
    }
}

TEST_F(ChannelSharingTest, AStatusCommandAloneOpensNoMoreDevicesThanItUses)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    // Alone, a command keeps its channels for its whole run: one REST device and one of the
    // log store, never given back and opened again.
    const int before = deviceAccepts(*sim);
    QElapsedTimer clock;
    clock.start();
    const AgentTestRoot::Run run = root->run({QStringLiteral("-status")});
    const qint64 took = clock.elapsed();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_LE(deviceAccepts(*sim) - before, 2);
    // A command's whole run besides the close wait; an open given back and taken again would
    // add the library's retry waits.
    EXPECT_LT(took, timeBoundMs(kChannelCloseMs, 9000));
}

// Every channel device refused: the first controller call has its full retries (the channel
// library's own waits, which the time scale does not shorten), the others fail at once; the
// command says so once and ends after those retries.
TEST_F(ChannelSharingTest, AnUnreachableControllerEndsStatusWithOneLine)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    ASSERT_TRUE(sim->Command(R"({"cmd":"hold"})")["ok"].asBool());

    QElapsedTimer clock;
    clock.start();
    const AgentTestRoot::Run run =
        root->run({QStringLiteral("-status")}, {QStringLiteral("VEK_TEST_TIME_SCALE=20")}, 180000);
    ASSERT_TRUE(run.finished) << "status still ran after three minutes";
    EXPECT_LT(clock.elapsed(), kUnreachableBoundMs);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_EQ(run.out.count(kUnreachableLine), 1) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("VEK service is not running")) << "a hint that points elsewhere";
    ASSERT_TRUE(sim->Command(R"({"cmd":"release"})")["ok"].asBool());
}

TEST_F(ChannelSharingTest, AnUnreachableControllerKeepsASetValueLocallyAndSaysSo)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    ASSERT_TRUE(sim->Command(R"({"cmd":"hold"})")["ok"].asBool());

    QElapsedTimer clock;
    clock.start();
    const AgentTestRoot::Run run = root->run({QStringLiteral("-set"), QStringLiteral("pollingintervalinminutes=47")},
                                             {QStringLiteral("VEK_TEST_TIME_SCALE=20")}, 180000);
    ASSERT_TRUE(run.finished) << "set still ran after three minutes";
    EXPECT_LT(clock.elapsed(), kUnreachableBoundMs);
    // Taken here: the value is kept locally and the command ends with 0, saying the
    // controller has not taken it.
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.out.count(kUnreachableLine), 1) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("VEK service is not running")) << "a hint that points elsewhere";
    EXPECT_TRUE(run.out.contains("Velm has not taken the new settings yet")) << run.out.toStdString();
    const QString local = QString::fromUtf8(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")));
    EXPECT_TRUE(local.contains(QRegularExpression(QStringLiteral("\"PollingIntervalInMinutes\"\\s*:\\s*47\\b"))))
        << local.toStdString();
    ASSERT_TRUE(sim->Command(R"({"cmd":"release"})")["ok"].asBool());
}

}  // namespace
