// The stored staging directory is a local user's: the built vek, against the controller
// simulator, runs the full export and import, SET's move of staged content, the deploy finish's
// log gathering, the deploy's results and the recovery with it stored. The user's directory
// holds the user's own marker, its gatherlogs.sh, its engine hash files, its inventory JSON
// and links to root-only files; nothing in it is read, written or run, and each road ends as
// a failure of that step ends, with the reason in its line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "boottime.h"
#include "dornstagingtree.h"
#include "global.h"
#include "stageprocessfixture.h"

namespace {

constexpr uid_t kUser = 65534;

QString squeezed(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s+")));
}

class StoredUserStagingTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        resources = root->path(QStringLiteral("/testbed/resources"));
        DornStagingTree::writeKeyResources(resources);
        merge(kAgentPath, "Mode", "ondemand");
        root->writeFile(QStringLiteral("/testbed/ps_fC.txt"), "UID PID PPID C STIME TTY TIME CMD\n");
        const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
        ASSERT_EQ(status.exitCode, 0) << status.out.toStdString();
    }
    void TearDown() override
    {
        if (sim && !HasFatalFailure()) {
            EXPECT_EQ(sim->RestSessionCount(), 0) << "a controller session was left open";
        }
        StageProcessFixture::TearDown();
    }

    AgentTestRoot::Run vek(const QStringList &arguments)
    {
        return root->run(arguments, {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources},
                         120000);
    }
    void own(const QString &path, mode_t mode)
    {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kUser, kUser), 0) << path.toStdString();
        if (!QFileInfo(path).isSymLink()) {
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
        }
    }
    void link(const QString &target, const QString &at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
        own(at, 0);
    }
    // A member of a local document and of the controller's copy, as an agent left it.
    void agentState(const char *path, const char *className, const char *name, const QJsonValue &value)
    {
        merge(path, name, parse(QJsonDocument(QJsonObject{{QStringLiteral("v"), value}}).toJson().toStdString())["v"]);
        const QString file = QStringLiteral("/opt/vek/vital/%1.json").arg(QLatin1String(className));
        QJsonObject document = QJsonDocument::fromJson(root->readFile(file)).object();
        ASSERT_FALSE(document.isEmpty()) << className;
        document.insert(QLatin1String(name), value);
        root->writeFile(file, QJsonDocument(document).toJson(), 0600);
    }

    // The user's directory, stored as the staging directory: the user's marker, script, engine
    // hash files, a package, and links to root-only files under the names root would write.
    void plant(bool inventoryAsUsersFile)
    {
        root->writeFile(QStringLiteral("/rootonly/secret"), "root's secret", 0600);
        root->writeFile(QStringLiteral("/rootonly/hash"), "root's hash", 0600);
        ::chmod(QFile::encodeName(root->path(QStringLiteral("/rootonly"))).constData(), 0700);
        const QString script = QStringLiteral("#!/bin/sh\ntouch \"$VEK_TEST_ROOT/users-script-ran\"\n"
                                              "echo DORN_VEK_Logs_localhost.tar.gz\n");
        root->writeFile(QStringLiteral("/tmp/userstage/gatherlogs.sh"), script.toUtf8(), 0755);
        root->writeFile(QStringLiteral("/tmp/userstage/x64/dorn_bin_x64"), "#!/bin/sh\nexit 0\n", 0755);
        root->writeFile(QStringLiteral("/tmp/userstage/dorn_linux64.hash"), "0000  -\n", 0644);
        root->writeFile(QStringLiteral("/tmp/userstage/dorn_linux64.compsig"), "signature", 0644);
        root->writeFile(QStringLiteral("/tmp/userstage/users.rpm"), "the user's package", 0644);
        root->writeFile(QStringLiteral("/tmp/userstage/") + QLatin1String(CGlobal::kOwnerMarkerName), "", 0600);
        if (inventoryAsUsersFile)
            root->writeFile(QStringLiteral("/tmp/userstage/ExportedSystemInventoryData.json"),
                            R"({"ComponentInventory":[],"UsersBait":"planted"})", 0644);
        for (const QString &name : QDir(users()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            own(users() + QLatin1Char('/') + name, QFileInfo(users() + QLatin1Char('/') + name).isDir() ? 0755 : 0644);
        own(users() + QStringLiteral("/x64/dorn_bin_x64"), 0755);
        own(users() + QStringLiteral("/gatherlogs.sh"), 0755);
        own(users() + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName), 0600);
        if (!inventoryAsUsersFile)
            link(root->path(QStringLiteral("/rootonly/secret")), users() + QStringLiteral("/ExportedSystemInventoryData.json"));
        link(root->path(QStringLiteral("/rootonly/hash")), users() + QStringLiteral("/vek-dorn.hash"));
        link(root->path(QStringLiteral("/rootonly/secret")), users() + QStringLiteral("/passwd"));
        link(root->path(QStringLiteral("/rootonly/secret")), users() + QStringLiteral("/veksystemreboot.log"));
        own(users(), 0755);
        agentState(kAgentPath, "CVEKData", "StagingDirectory", users());
    }
    QString users() const { return root->path(QStringLiteral("/tmp/userstage")); }

    // Every entry below the user's directory with its owner, mode, size, content or link
    // target, and the root-only files.
    QStringList snapshot() const
    {
        QStringList entries;
        QDirIterator it(users(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st;
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            QString what = QStringLiteral("%1 %2 %3 %4").arg(path).arg(st.st_uid).arg(st.st_mode, 0, 8).arg(st.st_size);
            if (S_ISLNK(st.st_mode))
                what += QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
            else if (S_ISREG(st.st_mode))
                what += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(root->readFile(path.mid(root->path().size())),
                                                                                    QCryptographicHash::Sha256)
                                                                  .toHex());
            entries << what;
        }
        entries.sort();
        entries << QString::fromUtf8(root->readFile(QStringLiteral("/rootonly/secret")))
                << QString::fromUtf8(root->readFile(QStringLiteral("/rootonly/hash")));
        return entries;
    }

    QString resources;
};

}  // namespace

TEST_F(StoredUserStagingTest, NothingInAUsersStoredStagingDirectoryIsReadWrittenOrRun)
{
    const QString refused = QStringLiteral("Staging directory %1 cannot be used: %1 is owned by nobody (uid 65534), not "
                                           "by root. Move the staging directory with: vek -set "
                                           "stagingdirectory=<path>")
                                .arg(root->path(QStringLiteral("/tmp/userstage")));
    struct Case
    {
        const char *road;
        bool inventoryAsUsersFile;
        std::function<void()> before;
        QStringList arguments;
        int exitCode;
        QStringList outLines;  // in what the command printed
        QStringList logLines;  // in the agent's log, after the refusal
        std::function<void()> after;
    };
    const QString exportFile = root->path(QStringLiteral("/exported-full.cfg"));
    const QString importFile = root->path(QStringLiteral("/import.cfg"));
    const QString newStaging = root->path(QStringLiteral("/tmp/newstage"));
    const Case cases[] = {
        {"full export", false,
         [&] { agentState(kAgentPath, "CVEKData", "IsSelfUpdate", true); },
         {QStringLiteral("-exportconfig"), exportFile}, 0, {QStringLiteral("Exported to %1 successfully").arg(exportFile)},
         {QStringLiteral("; system inventory export failed")}, [] {}},
        {"full import", true,
         [&] {
             agentState(kAgentPath, "CVEKData", "IsSelfUpdate", true);
             root->writeFile(QStringLiteral("/import.cfg"), "[<SAVELOGS>]\nFalse\n", 0600);
         },
         {QStringLiteral("-importconfig"), importFile}, 0, {},
         {QStringLiteral("; the system inventory is not imported")},
         [&] {
             EXPECT_FALSE(root->readFile(QStringLiteral("/opt/vek/vital/CSystemInventory.json")).contains("UsersBait"));
             EXPECT_FALSE(resource("/redfish/v1/systems/1/talvvek/systeminventory/").isMember("UsersBait"));
         }},
        {"SET's move while Staged", false,
         [&] { agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("Staged")); },
         {QStringLiteral("-set"), QStringLiteral("stagingdirectory=") + newStaging}, 0,
         {QStringLiteral("Staged components were not moved: %1 is owned by nobody (uid 65534), not by root. "
                         "Nothing was taken from it; the request is Pending again, to be staged into %2")
              .arg(users(), newStaging),
          QStringLiteral("Set StagingDirectory: %1").arg(newStaging)},
         {}, [&] {
             EXPECT_EQ(QDir(newStaging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                       QStringList{QLatin1String(CGlobal::kOwnerMarkerName)});
             EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending");
             EXPECT_EQ(resource(kAgentPath)["StagingDirectory"].asString(), newStaging.toStdString());
         }},
        {"deploy finish's log gathering", false,
         [&] {
             agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("Installing"));
             agentState(kSettingsPath, "CVEKSettingsData", "SaveLogs", true);
             agentState(kAgentPath, "CVEKData", "IsSelfUpdate", true);
             agentState(kAgentPath, "CVEKData", "TALVDORNPID", 0);
             root->writeFile(QStringLiteral("/usr/local/vek/vek_recovery.dat"), "");
         },
         {QStringLiteral("-deployfinish")}, 1, {QStringLiteral("Invalid DORN pid found")},
         {QStringLiteral("; the DORN's gatherlogs script is not run")}, [] {}},
        {"deploy's results", false,
         [&] {
             agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("Installing"));
             agentState(kAgentPath, "CVEKData", "TALVDORNPID", double(QCoreApplication::applicationPid()));
             root->writeFile(QStringLiteral("/usr/local/vek/vek_recovery.dat"), "");
         },
         {QStringLiteral("-deployfinish")}, 1,
         {QStringLiteral("Failed to update deploy results: the staging directory could not be used (%1 is owned by "
                         "nobody (uid 65534), not by root)")
              .arg(users()),
          QStringLiteral("Deployment Failed")},
         {}, [&] {
             EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "InstallFailed");
             EXPECT_EQ(resource(kSettingsPath)["MessageID"].asString(), "StagingDirectoryValidationFailed");
         }},
        {"recovery", false,
         [&] {
             agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("Installing"));
             // The engine's report is there: only the staging directory's files are missing.
             root->writeFile(QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml"), "<report/>");
             root->writeFile(QStringLiteral("/var/talv/log/localhost/TALVDORN_InstallDetails.xml"), "<report/>");
         },
         {QStringLiteral("-deploy")}, 1,
         {QStringLiteral("The results of the interrupted deploy cannot be read: the staging directory could not be used "
                         "(%1 is owned by nobody (uid 65534), not by root)")
              .arg(users()),
          QStringLiteral("The interrupted deploy was marked failed; request status set to InstallFailed")},
         {}, [&] { EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "InstallFailed"); }},
        {"reboot's log file", false,
         [&] {
             agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("InstalledPendingReboot"));
             // No reboot since the deploy recorded its boot time.
             agentState(kAgentPath, "CVEKData", "LastBootUptime",
                        CBootTime::format(QDateTime::currentDateTime().addYears(1)));
         },
         {QStringLiteral("-deployreboot")}, 1, {QStringLiteral("Reboot Failed")}, {},
         [&] { EXPECT_FALSE(root->exists(QStringLiteral("/testbed/reboots"))) << "no reboot without its log"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.road);
        QDir(users()).removeRecursively();
        plant(c.inventoryAsUsersFile);
        c.before();
        const QStringList before = snapshot();
        const qsizetype logStart = root->logText(QStringLiteral("vek")).size();
        const AgentTestRoot::Run run = vek(c.arguments);
        ASSERT_TRUE(run.finished);
        const QString log = root->logText(QStringLiteral("vek")).mid(logStart);
        const std::string shown = run.out.toStdString() + "\n--- log ---\n" + log.right(4000).toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << shown;
        for (const QString &line : c.outLines)
            EXPECT_TRUE(squeezed(QString::fromUtf8(run.out)).contains(squeezed(line))) << line.toStdString() << "\n" << shown;
        EXPECT_TRUE(squeezed(log).contains(squeezed(refused))) << shown;
        for (const QString &line : c.logLines)
            EXPECT_TRUE(squeezed(log).contains(squeezed(refused + line))) << line.toStdString() << "\n" << shown;
        EXPECT_EQ(snapshot(), before) << shown;
        EXPECT_FALSE(root->exists(QStringLiteral("/users-script-ran"))) << shown;
        c.after();
    }
}
