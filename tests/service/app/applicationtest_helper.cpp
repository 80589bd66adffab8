/*
 * Builds and rebuilds the application for each test and lets a test shape what that application
 * finds: resources on the controller simulator, local documents, the update task queue and
 * recorded command rows. Setup runs from the base fixture through the global logger to the
 * application, and teardown goes the other way, so the logger and the simulator are still there
 * when the application logs out. The log helper reads back what the service wrote.
 */
#include "applicationtest.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>

#include "commandindex.h"
#include "executortest.h"
#include "global.h"

void ApplicationSimTest::SetUp()
{
    // A fatal failure in the base setup returns just from that function, so the check after it
    // must stop this one before it uses a half-built fixture.
    RegistrationSimTest::SetUp();
    if (HasFatalFailure())
        return;
    // The service's logger replaces the capture: a cycle re-creates it.
    delete log;
    // The pointer must not keep the freed logger's address, since the fixture still has the
    // member.
    log = nullptr;
    CGlobal::initLogDirectory();
    CGlobal::initGlobalLogger(QStringLiteral("vekservice"));
    // The service loop's tick state lives for the process: each test starts it afresh.
    CTALVTOOLSApplication::resetServiceTickState();
    makeApplication();
}

void ApplicationSimTest::TearDown()
{
    // Each builder holds a pointer to this fixture, so none may stay in the factory after the
    // test.
    for (int row : recordedRows)
        CCommandExecutorFactory::clearTestBuilder(row);
    recordedRows.clear();
    if (m_sim)
        sim(R"({"cmd":"restClearScripts"})");
    dropApplication();
    CGlobal::destroyGlobalLogger();
    RegistrationSimTest::TearDown();
}

void ApplicationSimTest::makeApplication()
{
    // With an application still in place, the new one would be constructed before the old one is
    // destroyed, which is why a rebuild drops the old one first.
    app = std::make_unique<CTALVTOOLSApplication>(m_argc, m_argv, false, true, false);
}

void ApplicationSimTest::dropApplication()
{
    app.reset();
}

void ApplicationSimTest::registerProvider()
{
    ASSERT_EQ(app->metadataInterface()->ensureProviderRegistered(true), 0);
    setProviderType("#TALVVEK.v4_6_0.TALVVEK");
    restLog(true);
}

void ApplicationSimTest::setProviderType(const char *type, const char *serviceVersion)
{
    const char *path = "/redfish/v1/systems/1/talvvek/";
    // The resource is read, changed and put back whole, so members other than those set here keep
    // their values.
    Json::Value agent = resource(path);
    agent["@odata.type"] = type;
    if (serviceVersion)
        agent["ServiceVersion"] = serviceVersion;
    putResource(path, agent);
    // A new application: the MOX interface caches the namespace once read.
    dropApplication();
    makeApplication();
}

QString ApplicationSimTest::logText() const
{
    QString text;
    const QDir dir(root->path(QStringLiteral("/opt/vek/tmp")));
    // Files are joined in name order; one that cannot be opened adds nothing.
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

void ApplicationSimTest::setLocal(const QString &className, const QString &member, const QString &value)
{
    ASSERT_EQ(app->jsonInterface()->setString(className, member, value, QString(), false), 0);
}

void ApplicationSimTest::setLocal(const QString &className, const QString &member, int value)
{
    ASSERT_EQ(app->jsonInterface()->setInteger(className, member, value, QString(), false), 0);
}

void ApplicationSimTest::setLocal(const QString &className, const QString &member, bool value)
{
    ASSERT_EQ(app->jsonInterface()->setBool(className, member, value, QString(), false), 0);
}

void ApplicationSimTest::record(int command, int result)
{
    recordedRows.push_back(command);
    CCommandExecutorFactory::setTestBuilder(
        command, [this, command, result](const CCommandExecutorFactory &factory,
                                         const CCommandExecutorFactory::Request &request) {
            Run run{command, {}, factory.isSilent(), factory.hasNoConsole(), factory.queuedUpdateMode()};
            for (const HSharedPtr &p : request.parameters) {
                QString text = p->getString(QStringLiteral("parameter_name"));
                if (p->hasMember(QStringLiteral("parameter_value")))
                    text += QLatin1Char('=') + p->getString(QStringLiteral("parameter_value"));
                run.parameters << text;
            }
            runs.push_back(run);
            // The hook runs while the factory builds the executor, after the run is in the list
            // and before the executor can run.
            if (onRun)
                onRun(command);
            return CCommandExecutorSharedPtr(
                new RecordingExecutor(factory.isSilent(), factory.hasNoConsole(), factory.metadataInterface(), result));
        });
}

int ApplicationSimTest::openSessions()
{
    return sim(R"({"cmd":"restSessions"})")["count"].asInt();
}

void ApplicationSimTest::queue(const std::vector<std::string> &states)
{
    const char *path = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    Json::Value empty;
    empty["@odata.id"] = path;
    empty["Members"] = Json::Value(Json::arrayValue);
    empty["Members@odata.count"] = 0;
    // The put replaces any earlier queue, so an empty state list leaves a queue with no members.
    putResource(path, empty);
    for (const std::string &state : states) {
        CHIntent entry;
        entry.setString(QStringLiteral("State"), QString::fromStdString(state));
        QByteArray response;
        QString etag;
        ASSERT_EQ(app->moxAdapter()->performOperation(QStringLiteral("rawpost"), QString::fromLatin1(path), response,
                                                      etag, entry),
                  0);
    }
}

#endif  // VEK_TESTBED
