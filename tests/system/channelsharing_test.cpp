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

// The simulator's channel devices become 0 to count - 1.
void useDevices(velmsim::Harness &sim, int count)
{
    Json::Value c;
    c["cmd"] = "configure";
    c["devices"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; ++i)
        c["devices"].append(i);
    ASSERT_TRUE(sim.Send(c)["ok"].asBool());
}

// What a failed expectation shows: the agent's output and the tail of its log.
std::string shown(const AgentTestRoot &root, const QByteArray &out)
{
    return out.toStdString() + "\n--- log tail ---\n" + root.logText(QStringLiteral("vek")).right(3000).toStdString();
}

// The quicker of two `vek -status` runs in milliseconds (each must end with 0), and the log
// store's records of the last one.
qint64 quickerStatus(AgentTestRoot &root, velmsim::Harness &sim, Json::ArrayIndex *records)
{
    qint64 best = -1;
    for (int round = 0; round < 2; ++round) {
        sim.Command(R"({"cmd":"blackbox","clear":true})");
        QElapsedTimer clock;
        clock.start();
        const AgentTestRoot::Run run = root.run({QStringLiteral("-status")});
        const qint64 took = clock.elapsed();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << shown(root, run.out);
        if (best < 0 || took < best)
            best = took;
    }
    *records = sim.Command(R"({"cmd":"blackbox"})")["records"].size();
    return best;
}

// Starts `count` `vek -status` at once; true when all end with 0 within `limitMs`.
void runConcurrentStatus(AgentTestRoot &root, int count, qint64 limitMs, qint64 *tookMs)
{
    std::vector<QProcess *> runs;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i)
        runs.push_back(root.start({QStringLiteral("-status")}));
    for (QProcess *p : runs) {
        const qint64 left = limitMs - clock.elapsed();
        ASSERT_TRUE(p->waitForFinished(static_cast<int>(left > 0 ? left : 1)))
            << "a status command still ran after " << limitMs << " ms";
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << shown(root, p->readAllStandardOutput());
    }
    *tookMs = clock.elapsed();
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

// One channel device is enough for a process: the log store's records travel over the REST
// channel's device, so a command costs no more than on two devices (the same fixed waits;
// the 1.5 factor is the margin for a busy machine), and its records reach the store.
TEST_F(ChannelSharingTest, OneDeviceServesACommandAsTwoDoAndItsRecordsReachTheStore)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    useDevices(*sim, 2);
    Json::ArrayIndex recordsOnTwo = 0;
    const qint64 onTwo = quickerStatus(*root, *sim, &recordsOnTwo);
    useDevices(*sim, 1);
    Json::ArrayIndex recordsOnOne = 0;
    const qint64 onOne = quickerStatus(*root, *sim, &recordsOnOne);
    EXPECT_LE(onOne, onTwo * 3 / 2) << "one device " << onOne << " ms, two " << onTwo << " ms";
    EXPECT_GT(recordsOnOne, 0u) << "no audit record reached the log store";
    EXPECT_EQ(recordsOnOne, recordsOnTwo);
}

// Six commands on one device take turns through the lock and end, each with 0. Each hand-over
// of the device between processes can cost an open's retry waits (2 s apart, five of them) and
// a log-store record's; 300 s holds them with room.
TEST_F(ChannelSharingTest, SixCommandsOnOneDeviceAllEnd)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    useDevices(*sim, 1);
    qint64 took = 0;
    runConcurrentStatus(*root, 6, 300000, &took);
}

// Two commands at once on the fixture's four devices: the second waits a short while for the
// lock keeping its device instead of opening one again for every call, so both end within
// 1.5 x one alone (the same fixed waits, overlapping; the factor is the margin for the REST
// calls made one after the other and a busy machine), plus 500 ms for the second start.
TEST_F(ChannelSharingTest, TwoStatusCommandsAtOnceEndWithinOneAndAHalfOfOneAlone)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    Json::ArrayIndex records = 0;
    const qint64 alone = quickerStatus(*root, *sim, &records);
    qint64 best = -1;
    for (int round = 0; round < 2; ++round) {
        qint64 took = 0;
        runConcurrentStatus(*root, 2, 60000, &took);
        if (best < 0 || took < best)
            best = took;
    }
    EXPECT_LE(best, alone * 3 / 2 + 500) << "two at once " << best << " ms, one alone " << alone << " ms";
}

// Every device held when a command starts: its first call gives up after the channel's full
// waits (about 70 s, which the time scale does not shorten). The devices come back meanwhile:
// the command's later calls work, and it ends with 0 and the controller's values, not with
// "cannot be reached".
TEST_F(ChannelSharingTest, AControllerBackInTheMiddleOfACommandIsReachableAgain)
{
    ASSERT_EQ(root->run({QStringLiteral("-status")}).exitCode, 0);
    ASSERT_TRUE(sim->Command(R"({"cmd":"hold"})")["ok"].asBool());
    QProcess *status = root->start({QStringLiteral("-status")}, {QStringLiteral("VEK_TEST_TIME_SCALE=20")});
    const bool gaveUp = root->waitForLog(QStringLiteral("vek"), QStringLiteral("no channel device of Velm can be opened"), 150000);
    ASSERT_TRUE(sim->Command(R"({"cmd":"release"})")["ok"].asBool());
    ASSERT_TRUE(gaveUp) << "the first call never gave up";
    ASSERT_TRUE(status->waitForFinished(120000)) << "status still ran two minutes after the devices came back";
    const QByteArray out = status->readAllStandardOutput();
    EXPECT_EQ(status->exitCode(), 0) << shown(*root, out);
    EXPECT_FALSE(out.contains(kUnreachableLine) && out.lastIndexOf(kUnreachableLine) > out.indexOf("User Action Needed"))
        << shown(*root, out);
    EXPECT_TRUE(out.contains("Velm Security Mode......................: Production")) << shown(*root, out);
}
