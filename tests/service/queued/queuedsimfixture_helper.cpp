#include "queuedsimfixture.h"

#ifdef VEK_TESTBED

#include "boottime.h"
#include "clock.h"
#include "global.h"
#include "globals.h"
#include "globalsstage.h"
#include "securityutilitylinux.h"
#include "stagingdirectory.h"
#include "velmupdatetask.h"

#include <QDir>
#include <QRegularExpression>

const std::string QueuedSimTest::queue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string QueuedSimTest::repository = "/redfish/v1/UpdateService/ComponentRepository/";

void QueuedSimTest::SetUp()
{
    MetadataSimTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it must be checked
    // before root and objects are used.
    if (HasFatalFailure())
        return;
    environment = std::make_unique<StandInEnvironment>(root->path());
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    root->mkdir(QStringLiteral("/stage"));
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    g_tempDirectory = g_logDirectory;
    g_vmwComponentAllowed = true;
    staging = root->path(QStringLiteral("/stage"));
    // The agent's own staging directory of an earlier run.
    ASSERT_TRUE(CStagingDirectory::mark(staging));
    // The local documents are initialised before setLocal writes a member into one.
    objects->jsonInterface.initVEKDataDB();
    objects->jsonInterface.initVEKSettingsDataDB();
    setLocal("CVEKData", "StagingDirectory", staging);
    uptime(3600);
}

void QueuedSimTest::TearDown()
{
    // The globals outlive the fixture, so they are reset and keep no path of this test's root.
    environment.reset();
    g_logDirectory = QDir(QString());
    g_tempDirectory = QDir(QString());
    MetadataSimTest::TearDown();
}

std::unique_ptr<CVELMQueuedUpdateExecutor> QueuedSimTest::executor(bool rebootAllowed,
                                                                   const QSharedPointer<CRebootCommandExecutor> &reboot,
                                                                   const QString &returnCode)
{
    auto e = std::make_unique<CVELMQueuedUpdateExecutor>(
        true, true, metadata, &objects->adapter, QSharedPointer<CClearStagingDirectoryCommandExecutor>(), reboot,
        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), rebootAllowed, false, returnCode);
    e->loadStagingDirectory();
    return e;
}

void QueuedSimTest::setLocal(const char *className, const char *member, const QString &value)
{
    // A failed assertion leaves only this helper; the calling test runs on, marked as failed.
    ASSERT_EQ(objects->jsonInterface.setString(QLatin1String(className), QLatin1String(member), value, QString(), false),
              0);
}

void QueuedSimTest::setLocalBool(const char *className, const char *member, bool value)
{
    ASSERT_EQ(objects->jsonInterface.setBool(QLatin1String(className), QLatin1String(member), value, QString(), false), 0);
}

bool QueuedSimTest::logged(QString text) const
{
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Blanks are removed from both sides, so a wrapped line still matches, but "a b" also matches
    // "ab".
    return log->text().remove(blanks).contains(text.remove(blanks));
}

std::string QueuedSimTest::putItem(const std::string &id, Json::Value document)
{
    const std::string path = queue + id + "/";
    document["@odata.id"] = path;
    putResource(path.c_str(), document);
    Json::Value list = resource(queue.c_str());
    Json::Value link;
    link["@odata.id"] = path;
    // Links are appended without a check, so putting the same id twice links it twice and the
    // count rises to match.
    list["Members"].append(link);
    list["Members@odata.count"] = list["Members"].size();
    putResource(queue.c_str(), list);
    return path;
}

std::string QueuedSimTest::putEntry(const Json::Value &command)
{
    Json::Value c = command;
    c["cmd"] = "repositoryEntry";
    return simJson(c)["path"].asString();
}

Json::Value QueuedSimTest::applyItem(const std::string &entry, const char *state)
{
    Json::Value doc;
    doc["State"] = state;
    doc["Command"] = "ApplyUpdate";
    doc["UpdatableBy"] = "RuntimeAgent";
    // An empty entry gives an item without a Component member.
    if (!entry.empty())
        doc["Component"] = entry;
    return doc;
}

HSharedPtr QueuedSimTest::record(const std::string &uri)
{
    CVELMUpdateTask task(&objects->adapter);
    HSharedPtr read;
    EXPECT_EQ(task.getUpdateTask(q(uri), read), 0) << uri;
    return read;
}

void QueuedSimTest::uptime(qint64 seconds)
{
    root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), QByteArray::number(seconds * 1000000));
}

QString QueuedSimTest::bootTimeText(qint64 offsetSeconds)
{
    QDateTime boot;
    // The boot time is derived from the uptime set last, so call uptime() first when a test needs
    // another one.
    EXPECT_TRUE(CGlobal::getSystemUptime(boot));
    return CBootTime::format(boot.addSecs(offsetSeconds));
}

QStringList QueuedSimTest::esxcliCalls() const
{
    // Skipping empty parts keeps the final line break from counting as a call.
    return QString::fromUtf8(root->readFile(QStringLiteral("/testbed/esxcli.log"))).split('\n', Qt::SkipEmptyParts);
}

#endif  // VEK_TESTBED
