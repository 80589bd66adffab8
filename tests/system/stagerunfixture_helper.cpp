#include "stagerunfixture.h"

#include "dornstagingtree.h"
#include "global.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <unistd.h>

void StageRunFixture::SetUp()
{
    StageProcessFixture::SetUp();
    if (HasFatalFailure())
        return;
    engine = DornSimFixture(root->path());
    resources = root->path(QStringLiteral("/testbed/resources"));
    DornStagingTree::writeKeyResources(resources);
    merge(kSettingsPath, "SaveLogs", Json::Value(false));
    merge(kSettingsPath, "UriBaseline", Json::Value(std::string("https://repo.example/baselines/") + kImage));
}

QStringList StageRunFixture::catalogue()
{
    return {QStringLiteral("SD_Firmware_A01.rpm|2.0|Firmware|true"), QStringLiteral("Nic_Firmware_A02.tcexe|1.5|Firmware|false"),
            QStringLiteral("Plain_Driver_A01.rpm|3.0|Driver|false"),
            DornBaselineImage::agentPackage() + QStringLiteral("|4.6.0|Software|false")};
}

QStringList StageRunFixture::applicable()
{
    return {QStringLiteral("SD_Firmware_A01.rpm"), QStringLiteral("Nic_Firmware_A02.tcexe")};
}

QJsonObject StageRunFixture::installedVersions()
{
    return QJsonObject{{QStringLiteral("SD_Firmware_A01.rpm"), QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")}}},
                       {QStringLiteral("Plain_Driver_A01.rpm"), QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}}};
}

QString StageRunFixture::buildImage(DornBaselineImage::Options options, const QString &folder)
{
    if (options.catalogue.isEmpty())
        options.catalogue = catalogue();
    const QString dir = folder.isEmpty() ? root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)) : root->path(folder);
    const QString bundle = DornBaselineImage::build(engine, dir, options);
    engine.writeInstalled(installedVersions());
    return bundle;
}

AgentTestRoot::Run StageRunFixture::runVek(const QStringList &arguments, const QStringList &extra)
{
    return root->run(arguments,
                     QStringList{QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources} + extra,
                     120000);
}

QStringList StageRunFixture::processesOfTheRoot() const
{
    const QByteArray mark = "VEK_TEST_ROOT=" + QFile::encodeName(root->path()) + '\0';
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        if (pid.toInt(&numeric) == ::getpid() || !numeric)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && (environ.readAll() + '\0').contains(mark)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            cmdline.open(QIODevice::ReadOnly);
            found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
        }
    }
    return found;
}

QStringList StageRunFixture::strayFiles() const
{
    QStringList found;
    QDirIterator it(root->path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        // The agent's marker of its own staging directory is meant to stay: of the one the
        // controller names, and of the default one a fresh install's first command makes when
        // it asks for the service's start.
        if (name == QLatin1String(CGlobal::kOwnerMarkerName) &&
            (it.fileInfo().absolutePath() == staging ||
             it.fileInfo().absolutePath() == root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory"))))
            continue;
        if (name.endsWith(QLatin1String(".tmp")) || (name.startsWith(QLatin1Char('.')) && !path.contains(QLatin1String("/velmsim/"))) ||
            name == QLatin1String("installer.lock"))
            found << path;
    }
    if (root->readFile(QStringLiteral("/testbed/mtab")).contains("talvvekvmediaiso"))
        found << QStringLiteral("a mount at /media/talvvekvmediaiso");
    return found;
}

void StageRunFixture::expectCleanEnd()
{
    EXPECT_TRUE(resource(kDvdPath)["Image"].isNull()) << "the medium was released";
    EXPECT_EQ(processesOfTheRoot().join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(strayFiles().join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(sim->RestSessionCount(), 0) << "a controller session was left open";
}
