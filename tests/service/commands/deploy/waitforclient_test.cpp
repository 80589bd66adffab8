// The wait after a deploy for the central manager to read the results: the controller's
// WaitTimeInSeconds slept on the virtual clock in 64-bit milliseconds, within the bound of
// controller times.
#include "installcommandexecutor.h"

#include "constants.h"
#include "controllertime.h"
#include "metadatasimfixture.h"

#include <QRegularExpression>

#include <limits>

#ifdef VEK_TESTBED

namespace {

class WaitForClientTest : public MetadataSimTest
{
protected:
    // Whether the log holds `text`, white space ignored (long lines are wrapped).
    bool logged(QString text) const
    {
        QString all = log->text();
        all.remove(QRegularExpression(QStringLiteral("\\s")));
        return all.contains(text.remove(QRegularExpression(QStringLiteral("\\s"))));
    }
};

}  // namespace

TEST_F(WaitForClientTest, TheControllersWaitIsSleptWithinTheBound)
{
    registerFirstRun();
    struct Case
    {
        int seconds;
        qint64 sleptMs;
        bool warned;
    };
    // 3 000 000 s once became a negative 32-bit product of milliseconds: no wait at all.
    const Case cases[] = {{7, 7000, false},
                          {0, 0, false},
                          {-1, 0, false},
                          {86400, ControllerTime::MAX_MS, false},
                          {3000000, ControllerTime::MAX_MS, true},
                          {std::numeric_limits<int>::max(), ControllerTime::MAX_MS, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_EQ(metadata->setInteger(SETTINGS_NAMESPACE, QStringLiteral("WaitTimeInSeconds"), c.seconds), 0);
        const int before = virtualClock.sleeps().size();
        CInstallCommandExecutor::waitForClient(&objects->moxInterface);
        qint64 slept = 0;
        for (int ms : virtualClock.sleeps().mid(before))
            slept += ms;
        EXPECT_EQ(slept, c.sleptMs);
        EXPECT_TRUE(logged(
            QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(c.seconds)));
        EXPECT_EQ(logged(QStringLiteral("The wait of %1 seconds for the client is longer than the agent takes "
                                               "from the controller; 86400 seconds apply")
                                    .arg(c.seconds)),
                  c.warned);
    }
}

#endif  // VEK_TESTBED
