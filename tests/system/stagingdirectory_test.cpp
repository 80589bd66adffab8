// The staging directory rule with the built vek against the controller simulator: hostile
// staging directories named by the controller are neither taken nor emptied nor created, the
// failure is published on the controller, a datastore named by its link works for SET and
// another letter case of it moves nothing, the earlier releases' default in /tmp, planted by
// another user, is named with its owner and the way on, and a directory that an earlier release
// stored (a datastore's root, a key directory) is neither taken over nor emptied by the first
// start, a queued run or the service, which publishes it as refused for STATUS to show.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "cvekdata.h"
#include "cveksettingsdata.h"
#include "global.h"
#include "stageprocessfixture.h"
#include "systemsimulator.h"
#include "waitfor.h"
#include "zipwriter.h"

namespace {

// A log text without its blanks: the log wraps its long lines.
QString squeezed(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s+")));
}

class StagingDirectoryProcessTest : public StageProcessFixture
{
protected:
    AgentTestRoot::Run vek(const QStringList &arguments)
    {
        const AgentTestRoot::Run run = root->run(arguments, {QString::fromLatin1(kTimeScale)});
        EXPECT_TRUE(run.finished) << arguments.join(QLatin1Char(' ')).toStdString();
        return run;
    }
    QString localStaging() const
    {
        return QString::fromUtf8(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")));
    }
    std::string published() { return resource(kSettingsPath)["MessageID"].asString(); }
    bool validOnController() { return resource(kAgentPath)["IsStagingPathValid"].asBool(); }
};

TEST_F(StagingDirectoryProcessTest, HostileControllerValuesAreNotTakenAndNothingInThemIsTouched)
{
    // The local staging directory: the controller's earlier value, taken and the agent's own.
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    ASSERT_TRUE(localStaging().contains(staging));

    root->mkdir(QStringLiteral("/root"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/root"))).constData(), 0700);
    root->writeFile(QStringLiteral("/data/keys/authorized_keys"), "ssh-ed25519 AAAA admin");
    root->mkdir(QStringLiteral("/var/lib/empty"));
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/root"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/tmp/toroot"))).constData()),
              0);
    root->mkdir(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa"));
    ASSERT_EQ(::symlink("5f1e2d3c-aaaa", QFile::encodeName(root->path(QStringLiteral("/vmfs/volumes/datastore1"))).constData()),
              0);
    const QString hostile[] = {
        root->path(QStringLiteral("/root/.ssh")),           // missing: stays missing
        root->path(QStringLiteral("/data/keys")),           // full, root's, outside every deny list
        root->path(QStringLiteral("/var/lib/empty")),       // an empty system directory
        root->path(QStringLiteral("/tmp/toroot")),          // a link to a root directory
        root->path(QStringLiteral("/vmfs/volumes/datastore1")),  // a datastore's root by its link
    };
    for (const QString &value : hostile) {
        SCOPED_TRACE(value.toStdString());
        merge(kAgentPath, "StagingDirectory", value.toStdString());
        ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
        EXPECT_TRUE(localStaging().contains(staging)) << "the local value stays";
        EXPECT_FALSE(localStaging().contains(value));
        EXPECT_EQ(published(), "StagingDirectoryValidationFailed");
        EXPECT_FALSE(validOnController());
        EXPECT_TRUE(root->logText(QStringLiteral("vek"))
                        .remove(QLatin1Char('\n'))
                        .contains(QStringLiteral("The staging directory %1 named by the controller is not taken").arg(value)));

        root->writeFile(QStringLiteral("/tmp/staging/left.zip"), "left");
        const AgentTestRoot::Run cleared = vek({QStringLiteral("-clearstaging")});
        EXPECT_EQ(cleared.exitCode, 0) << cleared.out.toStdString();
        EXPECT_TRUE(cleared.out.contains("Cleared Staging directory")) << cleared.out.toStdString();
        EXPECT_FALSE(root->exists(QStringLiteral("/tmp/staging/left.zip"))) << "the agent's own directory was cleared";
        EXPECT_EQ(published(), "StagingDirectoryValidationFailed") << "published until the controller's value changes";

        EXPECT_FALSE(root->exists(QStringLiteral("/root/.ssh")));
        EXPECT_EQ(root->readFile(QStringLiteral("/data/keys/authorized_keys")), "ssh-ed25519 AAAA admin");
        EXPECT_TRUE(QDir(root->path(QStringLiteral("/var/lib/empty"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        EXPECT_TRUE(QDir(root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
    EXPECT_TRUE(QDir(root->path(QStringLiteral("/root"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // A line break or a NUL in the controller's value: refused before it is stored, and
    // logged escaped on one line.
    const struct
    {
        std::string value;
        QString shown;
    } controls[] = {
        {staging.toStdString() + "/a\nforged", staging + QStringLiteral("/a\\nforged")},
        {staging.toStdString() + std::string("/a\0b", 4), staging + QStringLiteral("/a\\x00b")},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.shown.toStdString());
        merge(kAgentPath, "StagingDirectory", c.value);
        ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
        EXPECT_TRUE(localStaging().contains(staging));
        EXPECT_FALSE(localStaging().contains(QStringLiteral("forged")));
        EXPECT_FALSE(localStaging().contains(QStringLiteral("\\u0000")));
        EXPECT_EQ(published(), "StagingDirectoryValidationFailed");
        EXPECT_FALSE(validOnController());
        const QString log = root->logText(QStringLiteral("vek"));
        EXPECT_TRUE(squeezed(log).contains(
            squeezed(QStringLiteral("The staging directory %1 named by the controller is not taken").arg(c.shown))))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("a\nforged"))) << "one log line";
    }
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/staging/a")));

    // The controller names an allowed place again: it is taken and the failure withdrawn.
    const QString datastore = root->path(QStringLiteral("/vmfs/volumes/datastore1/vekstage"));
    merge(kAgentPath, "StagingDirectory", datastore.toStdString());
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    EXPECT_TRUE(localStaging().contains(datastore));
    EXPECT_EQ(sim->RestSessionCount(), 0);
}

TEST_F(StagingDirectoryProcessTest, ADatastoreByItsLinkWorksForSetAndAnotherLetterCaseMovesNothing)
{
    root->mkdir(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa"));
    ASSERT_EQ(::symlink("5f1e2d3c-aaaa", QFile::encodeName(root->path(QStringLiteral("/vmfs/volumes/datastore1"))).constData()),
              0);
    const QString byName = root->path(QStringLiteral("/vmfs/volumes/datastore1/vekstage"));
    AgentTestRoot::Run set = vek({QStringLiteral("-set"), QStringLiteral("stagingdirectory=") + byName});
    EXPECT_EQ(set.exitCode, 0) << set.out.toStdString();
    EXPECT_TRUE(set.out.contains(("Set StagingDirectory: " + byName).toUtf8())) << set.out.toStdString();
    // Made where the link leads, marked as the agent's; the path is stored as given.
    const QString real = root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage"));
    EXPECT_TRUE(QFileInfo(real).isDir());
    EXPECT_TRUE(QFileInfo::exists(real + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName)));
    EXPECT_EQ(resource(kAgentPath)["StagingDirectory"].asString(), byName.toStdString());

    root->writeFile(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage/staged.zip"), "staged");
    const QString upper = root->path(QStringLiteral("/vmfs/volumes/datastore1/VEKSTAGE"));
    set = vek({QStringLiteral("-set"), QStringLiteral("stagingdirectory=") + upper});
    EXPECT_EQ(set.exitCode, 0) << set.out.toStdString();
    EXPECT_FALSE(set.out.contains("deleted")) << set.out.toStdString();
    EXPECT_EQ(root->readFile(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage/staged.zip")), "staged");
    EXPECT_FALSE(QFileInfo::exists(root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/VEKSTAGE"))));
    EXPECT_EQ(resource(kAgentPath)["StagingDirectory"].asString(), byName.toStdString());

    const AgentTestRoot::Run cleared = vek({QStringLiteral("-clearstaging")});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.out.toStdString();
    EXPECT_FALSE(root->exists(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage/staged.zip")));
    EXPECT_TRUE(QFileInfo(real).isDir());
    EXPECT_EQ(sim->RestSessionCount(), 0);
}

TEST_F(StagingDirectoryProcessTest, APlantedDefaultNamesItsOwnerAndTheWayOn)
{
    // The default of earlier releases in the shared /tmp, still stored by an upgraded install,
    // made first by another user, named by the controller and the settings alike.
    const QString planted = root->path(QStringLiteral("/tmp/stagingdirectory"));
    root->writeFile(QStringLiteral("/tmp/stagingdirectory/bait"), "bait");
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    const QString current = root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory"));
    QString document = localStaging();
    ASSERT_TRUE(document.contains(current));
    root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), document.replace(current, planted).toUtf8(), 0600);
    merge(kAgentPath, "StagingDirectory", planted.toStdString());
    const AgentTestRoot::Run cleared = vek({QStringLiteral("-clearstaging")});
    EXPECT_EQ(cleared.exitCode, 1) << cleared.out.toStdString();
    const QByteArray owner = QStringLiteral("Staging directory %1 cannot be used: %1 is owned by nobody (uid 65534), not "
                                            "by root. Move the staging directory with: vek -set stagingdirectory=<path>")
                                 .arg(planted)
                                 .toUtf8();
    EXPECT_TRUE(cleared.out.contains(owner)) << cleared.out.toStdString();
    EXPECT_TRUE(cleared.out.contains("Failed to clear staging directory"));
    // The log wraps its long lines.
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).remove(QLatin1Char('\n')).contains(QString::fromUtf8(owner)));
    EXPECT_EQ(root->readFile(QStringLiteral("/tmp/stagingdirectory/bait")), "bait");
    EXPECT_EQ(sim->RestSessionCount(), 0);
}

// An installation of an earlier release: its settings name a staging directory (on the
// controller too, once the first command registers the agent) and nothing records that this
// release took it over; the controller's queue holds a component for this agent.
class EarlierReleaseStagingTest : public ::testing::Test
{
protected:
    static constexpr const char *kTimeScale = "VEK_TEST_TIME_SCALE=200";
    static constexpr const char *kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    static constexpr const char *kSettings = "/redfish/v1/systems/1/talvvek/settings/";
    static constexpr const char *kAgent = "/redfish/v1/systems/1/talvvek/";

    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
        startSystemSimulator(*root, sim);
        sim->Command(R"({"cmd":"controller","generation":4,"major":2,"minor":30})");
        root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), QByteArray::number(3600LL * 1000000));
        root->writeFile(QStringLiteral("/testbed/esxcli_depots"), "depot.zip\n");
    }
    void TearDown() override
    {
        stopService();
        stopSystemSimulator(sim);
        root.reset();
    }
    void storeEarlierRelease(const QString &stagingDirectory)
    {
        CVEKData agent;
        agent.setString(QStringLiteral("Mode"), QStringLiteral("autodeployreboot"));
        agent.setString(QStringLiteral("StagingDirectory"), stagingDirectory);
        agent.setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
        agent.setString(QStringLiteral("ServiceState"), QStringLiteral("Running"));
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), agent.toJSON().toUtf8(), 0600);
        CVEKSettingsData settings;
        settings.setBool(QStringLiteral("EnableVelmQueuedUpdates"), true);
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"), settings.toJSON().toUtf8(), 0600);

        Json::Value entry;
        entry["cmd"] = "repositoryEntry";
        entry["id"] = "tool";
        entry["fileName"] = "tool_2.0.zip";
        entry["packageHex"] = zipBytes({{"depot.zip", "depot bytes"}}).toHex().toStdString();
        Json::Value item;
        item["State"] = "Pending";
        item["Command"] = "ApplyUpdate";
        item["UpdatableBy"][0] = "RuntimeAgent";
        item["Filename"] = "tool_2.0.zip";
        item["Component"] = sim->Send(entry)["path"].asString();
        ASSERT_FALSE(item["Component"].asString().empty());
        m_item = std::string(kQueue) + "1/";
        item["@odata.id"] = m_item;
        ASSERT_TRUE(putSimResource(*sim, m_item, item));
        Json::Value list = simResource(*sim, kQueue);
        Json::Value link;
        link["@odata.id"] = m_item;
        list["Members"].append(link);
        list["Members@odata.count"] = list["Members"].size();
        list.removeMember("@odata.etag");
        ASSERT_TRUE(putSimResource(*sim, kQueue, list));
    }
    void emptyQueue()
    {
        Json::Value list = simResource(*sim, kQueue);
        list["Members"] = Json::Value(Json::arrayValue);
        list["Members@odata.count"] = 0;
        list.removeMember("@odata.etag");
        ASSERT_TRUE(putSimResource(*sim, kQueue, list));
    }
    qint64 servicePid() const { return root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong(); }
    // Whether the process has ended (a zombie that its parent has not reaped yet has).
    static bool ended(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() && text.at(close + 2) == 'Z';
    }
    void stopService()
    {
        const qint64 pid = servicePid();
        if (pid <= 0 || ended(pid))
            return;
        root->signal(pid, SIGTERM);
        if (!waitFor([&] { return ended(pid); }, 30000))
            root->signal(pid, SIGKILL);
    }

    // The first start with a queued run, STATUS, the service's check and STATUS again: the
    // directory and what it holds stay as they were, and it is shown refused.
    void staysAndIsShownRefused(const QString &directory, const QString &file, const QByteArray &content)
    {
        const QStringList before = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const AgentTestRoot::Run run =
            root->run({QStringLiteral("-deployreboot")}, {QString::fromLatin1(kTimeScale)}, 120000);
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.exitCode, 0) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("Failed to clear staging directory")) << run.out.toStdString();
        const QString log = root->logText(QStringLiteral("vek"));
        EXPECT_TRUE(squeezed(log).contains(squeezed(QStringLiteral("The staging directory %1 kept from an earlier "
                                                                   "installation is not taken over: it holds files "
                                                                   "that VEK did not stage there")
                                                        .arg(directory))))
            << log.toStdString();
        EXPECT_EQ(root->readFile(file), content);
        EXPECT_EQ(simResource(*sim, m_item)["State"].asString(), "Pending") << "the item was not taken";
        EXPECT_FALSE(simResource(*sim, kAgent)["IsStagingPathValid"].asBool()) << "published at the first start";

        const auto statusShowsRefused = [&] {
            const AgentTestRoot::Run status = root->run({QStringLiteral("-status")}, {QString::fromLatin1(kTimeScale)});
            ASSERT_TRUE(status.finished);
            EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
            EXPECT_TRUE(QString::fromUtf8(status.out)
                            .contains(QStringLiteral("Staging Directory.......................: %1 (refused, see the "
                                                     "VEK log)")
                                          .arg(directory)))
                << status.out.toStdString();
        };
        statusShowsRefused();

        // The service's own check leaves it alone too (nothing queued any more).
        emptyQueue();
        root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
        EXPECT_TRUE(waitFor([&] {
            return squeezed(root->logText(QStringLiteral("vekservice")))
                .contains(squeezed(QStringLiteral("Staging directory %1 is not empty and was not made by VEK").arg(directory)));
        })) << root->logText(QStringLiteral("vekservice")).toStdString();
        stopService();
        EXPECT_EQ(simResource(*sim, kSettings)["MessageID"].asString(), "StagingDirectoryValidationFailed");
        EXPECT_FALSE(simResource(*sim, kAgent)["IsStagingPathValid"].asBool());
        statusShowsRefused();

        EXPECT_EQ(root->readFile(file), content);
        EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    std::string m_item;
};

TEST_F(EarlierReleaseStagingTest, AStoredDatastoreRootIsNotTakenOverOrEmptied)
{
    root->writeFile(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vm1/vm1.vmx"), "virtual machine");
    root->writeFile(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/notes.txt"), "datastore notes");
    const QString datastore = root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa"));
    storeEarlierRelease(datastore);
    staysAndIsShownRefused(datastore, QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vm1/vm1.vmx"), "virtual machine");
}

TEST_F(EarlierReleaseStagingTest, AStoredKeyDirectoryIsNotTakenOverOrEmptied)
{
    root->writeFile(QStringLiteral("/root/.ssh/authorized_keys"), "ssh-ed25519 AAAA admin", 0600);
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/root"))).constData(), 0700);
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/root/.ssh"))).constData(), 0700);
    const QString keys = root->path(QStringLiteral("/root/.ssh"));
    storeEarlierRelease(keys);
    staysAndIsShownRefused(keys, QStringLiteral("/root/.ssh/authorized_keys"), "ssh-ed25519 AAAA admin");
}

}  // namespace
