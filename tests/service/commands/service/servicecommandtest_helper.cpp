/*
 * Implements the scripted service manager and the fixture that the command tests share. A test
 * sets its state through the local documents and the simulator, obtains a manager with a list of
 * statuses, and passes an executor to run, which returns the result and the console text. The
 * manager records each call and answers from its script, so a test can compare the exact sequence
 * afterwards.
 */
#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include "consolecapture.h"
#include "logentries.h"

int ScriptedServiceManager::getServiceStatus()
{
    calls << QStringLiteral("status");
    if (statuses.isEmpty())
        return SERVICE_STATUS_NOT_REGISTERED;
    // The index stops at the last entry: with {11, 10} the calls return 11, 10, 10 and so on.
    const int status = statuses.at(qMin(m_next, statuses.size() - 1));
    ++m_next;
    return status;
}

int ScriptedServiceManager::startService()
{
    calls << QStringLiteral("start");
    return startResult;
}

int ScriptedServiceManager::stopService()
{
    calls << QStringLiteral("stop");
    // The hook runs while the stop is still in progress from the executor's point of view, before
    // it has a result.
    if (duringStop)
        duringStop();
    return stopResult;
}

int ScriptedServiceManager::registerService(const QString &applicationFilePath)
{
    calls << QStringLiteral("register ") + applicationFilePath;
    return registerResult;
}

int ScriptedServiceManager::unregisterService()
{
    calls << QStringLiteral("unregister");
    return unregisterResult;
}

void ServiceCommandTest::SetUp()
{
    MetadataSimTest::SetUp();
    if (HasFatalFailure())
        return;
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    registerFirstRun();
}

void ServiceCommandTest::TearDown()
{
    // `scripted` is a plain pointer that owns nothing, so it is cleared before the manager behind
    // it is released.
    scripted = nullptr;
    m_lastManager.reset();
    MetadataSimTest::TearDown();
}

void ServiceCommandTest::setLocal(const QString &className, const QString &member, const QString &value)
{
    ASSERT_EQ(objects->jsonInterface.setString(className, member, value, QString(), true), 0);
}

// A bare string literal as value would land here, since C++ prefers pointer to bool over a
// conversion to QString; strings must be passed as QString.
void ServiceCommandTest::setLocal(const QString &className, const QString &member, bool value)
{
    ASSERT_EQ(objects->jsonInterface.setBool(className, member, value, QString(), true), 0);
}

QString ServiceCommandTest::localString(const QString &className, const QString &member)
{
    return objects->jsonInterface.getString(className, member);
}

void ServiceCommandTest::controllerReachable(bool reachable)
{
    sim(reachable ? R"({"cmd":"controller","generation":5,"major":2,"minor":10})"
                  : R"({"cmd":"controller","generation":7,"major":2,"minor":30})");
}

int ServiceCommandTest::run(CCommandExecutor &executor, std::string *console, const QByteArray &input)
{
    int result = -1;
    const std::string text = withConsole(input, [&] { result = executor.execute(); });
    if (console)
        *console = text;
    return result;
}

// Spaces are dropped on both sides, so "Velm Accessibility = 1" also matches
// "VelmAccessibility=1".
bool ServiceCommandTest::logged(const QString &text) const
{
    QString wanted = text;
    wanted.remove(QLatin1Char(' '));
    for (const LogEntry &entry : parseLogEntries(log->text())) {
        QString message = entry.message;
        if (message.remove(QLatin1Char(' ')).contains(wanted))
            return true;
    }
    return false;
}

CTALVToolsServiceManagerSharedPtr ServiceCommandTest::manager(QList<int> statuses)
{
    auto *m = new ScriptedServiceManager(std::move(statuses));
    scripted = m;
    // This releases the fixture's hold on the previous manager, which then lives only as long as
    // an executor or a test still holds it.
    m_lastManager = CTALVToolsServiceManagerSharedPtr(m);
    return m_lastManager;
}

#endif  // VEK_TESTBED
