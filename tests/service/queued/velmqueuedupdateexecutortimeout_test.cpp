// The time limit a queued component's install runs under: the item's execution time-out
// reaches the package tool's run as a limit in milliseconds, and the tool is stopped when
// that much time has passed on the clock seam, not a millisecond sooner nor later.
#include "velmqueuedupdateexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "clock.h"
#include "queuedsimfixture.h"
#include "securityutilitylinux.h"
#include "zipwriter.h"

#ifdef VEK_TESTBED

#include <QRegularExpression>

#include <ostream>

namespace {

const char kStopped[] = "The package tool did not end within";

// The fixture's virtual clock until the package tool's install call has started (one more
// install line in the stand-in's call log than when the clock was made). From then on, until
// the runner logs that it stopped the tool, a reading of the clock is answered with the time of
// the run's start plus: the limit less one millisecond for the first kReadingsBeforeLimit
// readings, then the limit for kReadingsAtLimit readings, then one hour more at each further
// reading (so that a runner with a longer limit still ends). The clock notes the time it last
// gave before the stop was logged: the time at which the runner stopped the tool.
class InstallLimitClock : public CVirtualClock
{
public:
    static constexpr int kReadingsBeforeLimit = 3;
    static constexpr int kReadingsAtLimit = 20;

    InstallLimitClock(const TempRoot &root, const LogCapture &log, qint64 limitMs)
        : m_root(root), m_log(log), m_limitMs(limitMs), m_installsBefore(installCalls()),
          m_stopsBefore(stops())
    {
    }

    qint64 monotonicMs() override
    {
        if (m_ended || installCalls() <= m_installsBefore)
            return CVirtualClock::monotonicMs();
        if (stopped()) {
            // The tool was stopped: time goes on from where the wait left it.
            m_ended = true;
            m_offsetAtStop = m_lastOffset;
            advance(m_lastOffset);
            return CVirtualClock::monotonicMs();
        }
        ++m_readings;
        m_lastOffset = m_readings <= kReadingsBeforeLimit ? m_limitMs - 1
                       : m_readings <= kReadingsBeforeLimit + kReadingsAtLimit
                           ? m_limitMs
                           : m_limitMs + qint64(m_readings - kReadingsBeforeLimit - kReadingsAtLimit) * 3600000;
        return CVirtualClock::monotonicMs() + m_lastOffset;
    }

    // The runner read the clock at the limit less one millisecond (each time
    // kReadingsBeforeLimit readings in all) and left the tool running then.
    bool waitedAtLimitLessOne() const { return m_readings > kReadingsBeforeLimit; }
    // The time after the run's start at which the tool was stopped (-1: it was not).
    qint64 offsetAtStop() const
    {
        if (m_ended)
            return m_offsetAtStop;
        return stopped() ? m_lastOffset : -1;
    }

private:
    bool stopped() const { return stops() > m_stopsBefore; }
    int stops() const { return m_log.text().count(QLatin1String(kStopped)); }
    int installCalls() const
    {
        static const QRegularExpression install(QStringLiteral("^software (component apply|vib install) "),
                                                QRegularExpression::MultilineOption);
        return int(QString::fromUtf8(m_root.readFile(QStringLiteral("/testbed/esxcli.log"))).count(install));
    }

    const TempRoot &m_root;
    const LogCapture &m_log;
    const qint64 m_limitMs;
    const int m_installsBefore;
    const int m_stopsBefore;
    bool m_ended = false;
    int m_readings = 0;
    qint64 m_lastOffset = 0;
    qint64 m_offsetAtStop = -1;
};

// One case: the item's execution time-out in minutes (0: the member is absent) and the limit the
// package tool's run must get.
struct TimeoutCase
{
    int minutes;
    qint64 limitMs;
};

void PrintTo(const TimeoutCase &c, std::ostream *out)
{
    *out << c.minutes << " minutes, " << c.limitMs << " ms";
}

class QueuedTimeoutTest : public QueuedSimTest, public ::testing::WithParamInterface<TimeoutCase>
{
protected:
    void SetUp() override
    {
        QueuedSimTest::SetUp();
        if (HasFatalFailure())
            return;
        reboot.reset(new RecordingRebootExecutor(metadata));
        registerFirstRun();
        setLocal("CVEKData", "OperationRequestor", "OS Administrator");
        setLocal("CVEKData", "LastBootUptime", "None");
        simJson(parseJson(R"({"cmd":"restClock","dateTime":"2026-01-31T12:00:00+00:00"})"));
        root->writeFile("/testbed/esxcli_depots", "depot.zip\n");
        // Far longer than any run of this test: only the time limit ends the install.
        root->writeFile("/testbed/esxcli_install_sleep", "30");
    }

    std::unique_ptr<CVELMQueuedUpdateExecutor> runner()
    {
        return std::make_unique<CVELMQueuedUpdateExecutor>(
            true, true, metadata, &objects->adapter,
            QSharedPointer<CClearStagingDirectoryCommandExecutor>(
                new CClearStagingDirectoryCommandExecutor(true, true, metadata, true, true)),
            reboot, QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), true, false, QString());
    }

    // A pending ApplyUpdate item of this agent for a component the package tool installs,
    // with the execution time-out in minutes (0: without the member).
    std::string putInstallItem(int timeoutMinutes)
    {
        Json::Value command;
        command["id"] = "tool";
        command["fileName"] = "tool_2.0.zip";
        command["packageHex"] = zipBytes({{"depot.zip", "depot bytes"}}).toHex().toStdString();
        Json::Value doc;
        doc["State"] = "Pending";
        doc["Command"] = "ApplyUpdate";
        doc["UpdatableBy"][0] = "RuntimeAgent";
        doc["Filename"] = "tool_2.0.zip";
        doc["Component"] = putEntry(command);
        if (timeoutMinutes != 0)
            doc["ExecutionTimeoutMinutes"] = timeoutMinutes;
        return putItem("1", doc);
    }

    QSharedPointer<RecordingRebootExecutor> reboot;
};

TEST_P(QueuedTimeoutTest, ThePackageToolIsStoppedWhenTheItemsTimeOutHasPassedAndNotBefore)
{
    const TimeoutCase c = GetParam();
    const std::string uri = putInstallItem(c.minutes);
    InstallLimitClock clock(*root, *log, c.limitMs);
    CClock::install(&clock);
    const int result = runner()->execute();
    CClock::install(&virtualClock);
    EXPECT_NE(result, 0);
    // Still running at the limit less one millisecond, stopped at the limit.
    EXPECT_TRUE(clock.waitedAtLimitLessOne());
    EXPECT_EQ(clock.offsetAtStop(), c.limitMs);
    EXPECT_TRUE(logged(QStringLiteral("%1 %2 ms and was stopped").arg(QLatin1String(kStopped)).arg(c.limitMs)));
    EXPECT_EQ(resource(uri.c_str())["State"].asString(), "Exception");
    // The tool never got to its end: it counts its installs only after the wait.
    EXPECT_FALSE(root->exists("/testbed/esxcli_install_count"));
}

// 45 minutes, the default of an hour when the item gives none, and a short one.
INSTANTIATE_TEST_SUITE_P(Limits, QueuedTimeoutTest,
                         ::testing::Values(TimeoutCase{45, 45LL * 60 * 1000}, TimeoutCase{0, 3600LL * 1000},
                                           TimeoutCase{2, 2LL * 60 * 1000}));

}  // namespace

#endif  // VEK_TESTBED
