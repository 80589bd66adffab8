#pragma once
#ifdef VEK_TESTBED
// Fixture of the service-control, registration, clear-staging and credential command tests:
// the application's four interface objects against the controller simulator with the agent
// registered as provider, the waits in virtual time, a service manager that answers a
// scripted sequence of statuses, and console capture.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

#include "commandexecutor.h"
#include "fakeauditsink.h"
#include "metadatasimfixture.h"
#include "talvtoolslinuxservicemanager.h"

// Answers getServiceStatus from a list (the last answer repeats) and records the calls.
class ScriptedServiceManager : public CTALVToolsServiceManager
{
public:
    explicit ScriptedServiceManager(QList<int> statuses) : statuses(std::move(statuses)) {}

    int getServiceStatus() override;
    int startService() override;
    int stopService() override;
    int registerService(const QString &applicationFilePath) override;
    int unregisterService() override;
    bool isSupportedDistribution() override { return false; }

    QList<int> statuses;
    int startResult = 0;
    int stopResult = 0;
    int registerResult = 0;
    int unregisterResult = 0;
    // Every call in order: "status", "start", "stop", "register <path>", "unregister".
    QStringList calls;
    // Runs inside stopService (for example to look at the REST lock).
    std::function<void()> duringStop;

private:
    int m_next = 0;
};

class ServiceCommandTest : public MetadataSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A member of a local document (CVEKData, CVEKSettingsData), written locally only.
    void setLocal(const QString &className, const QString &member, const QString &value);
    void setLocal(const QString &className, const QString &member, bool value);
    void setRequestStatus(const QString &status) { setLocal(QStringLiteral("CVEKSettingsData"), QStringLiteral("RequestStatus"), status); }
    void setMode(const QString &mode) { setLocal(QStringLiteral("CVEKData"), QStringLiteral("Mode"), mode); }
    QString localString(const QString &className, const QString &member);
    // A controller that answers as a supported one (generation 5, firmware 2.10) or not at
    // all to the firmware query (no version text).
    void controllerReachable(bool reachable);

    // Runs the executor with `input` on standard input; its result, what it printed into
    // `console`.
    static int run(CCommandExecutor &executor, std::string *console = nullptr, const QByteArray &input = QByteArray());
    // The sleeps of the virtual clock.
    QList<int> sleeps() const { return virtualClock.sleeps(); }
    // Whether a log line holds `text`.
    bool logged(const QString &text) const;

    // Records the audit events the executors write.
    FakeAuditSinks audit;
    // A new scripted manager, kept (as `scripted`) until the next one is made.
    CTALVToolsServiceManagerSharedPtr manager(QList<int> statuses);
    ScriptedServiceManager *scripted = nullptr;

private:
    CTALVToolsServiceManagerSharedPtr m_lastManager;
};

// The fixture of the service-control commands (START, STOP, REGISTER, DEREGISTER): a
// reachable controller, the agent in AutoDeploy mode and no request running, which the
// tests then change where a case needs another state.
class ServiceControlTest : public ServiceCommandTest
{
protected:
    void SetUp() override
    {
        ServiceCommandTest::SetUp();
        if (HasFatalFailure())
            return;
        controllerReachable(true);
        setMode(QStringLiteral("AutoDeploy"));
        setRequestStatus(QStringLiteral("Idle"));
    }
};

#endif  // VEK_TESTBED
