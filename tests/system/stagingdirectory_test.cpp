// The staging directory rule with the built vek against the controller simulator: hostile
// staging directories named by the controller are neither taken nor emptied nor created, the
// failure is published on the controller, a datastore named by its link works for SET and
// another letter case of it moves nothing, and the earlier releases' default in /tmp, planted by
// another user, is named with its owner and the way on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "stageprocessfixture.h"

namespace {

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
                                            "by root or VEK's user. Move the staging directory with: vek -set "
                                            "stagingdirectory=<path>")
                                 .arg(planted)
                                 .toUtf8();
    EXPECT_TRUE(cleared.out.contains(owner)) << cleared.out.toStdString();
    EXPECT_TRUE(cleared.out.contains("Failed to clear staging directory"));
    // The log wraps its long lines.
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).remove(QLatin1Char('\n')).contains(QString::fromUtf8(owner)));
    EXPECT_EQ(root->readFile(QStringLiteral("/tmp/stagingdirectory/bait")), "bait");
    EXPECT_EQ(sim->RestSessionCount(), 0);
}

}  // namespace
