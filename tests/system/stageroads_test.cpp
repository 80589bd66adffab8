// STAGE end to end by each road a baseline takes to the host: the virtual DVD mounted by the
// host or shown as a CD-ROM drive, the offline boot medium, direct deploy from the controller's
// install set, and the older engine with its baseline database; and a server already at the
// baseline. Each ends "Staged" (or "Activated") with the staging layout, the inventory record
// on the controller and the medium released.
#include "stagerunfixture.h"

#include <QFileInfo>

#include <ostream>

namespace {

using Generation = DornSimFixture::Generation;

// One row of the parameter table. The rows are filled by position and most fields are bool, so a
// field inserted in the middle would shift the later values without a compile error; add new ones
// at the end, where rows that omit them get false.
struct Road
{
    const char *name;
    // Read only when `offline` is false; an offline row sends no road to the simulator.
    const char *hostRoad;      // "mount", "cdrom" or "" (offline)
    bool offline;
    bool directDeploy;
    bool older;                // the older engine with a database that names no self-discovery package
    bool atBaseline;
    bool firmware230;          // the controller at firmware 2.30 (read as the number 2.3)
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Road &road, std::ostream *os)
{
    *os << road.name;
}

class StageRoadsTest : public StageRunFixture, public ::testing::WithParamInterface<Road>
{
};

TEST_P(StageRoadsTest, StagesTheApplicablePackagesAndReleasesTheMedium)
{
    // The flags first shape the image, then the installed versions, the settings and the
    // simulator. All of that has to be in place before the stage starts, since the agent is a
    // separate process that meets only what lies in the root and on the controller.
    const Road road = GetParam();
    DornBaselineImage::Options options;
    QStringList extra;
    if (road.older) {
        // The default options give the newer engine, so the older one needs its generation,
        // package layout and version text set together.
        options.generation = Generation::Older;
        options.swpackages = true;
        options.versionText = QStringLiteral("Tessara Manager 7.6.0");
        // Packages the agent's signature check has nothing to say about.
        options.catalogue = QStringList{QStringLiteral("Bmc_Firmware_A04.zip|5.0|Firmware|true"),
                                        DornBaselineImage::agentPackage() + QStringLiteral("|4.6.0|Software|false")};
    }
    const QString bundle = buildImage(options, road.offline ? QStringLiteral("/mnt/boot") : QString());
    // `staged` is the list the later checks measure against. It starts as the packages the newer
    // engine finds applicable and is replaced for the older engine, so direct deploy must build
    // its install set after that.
    QStringList staged = applicable();
    if (road.older) {
        // buildImage returns a path with the root prefix, and writeFile adds that prefix itself,
        // so it is cut off first. With a root of "/tmp/t1", 7 characters long, "/tmp/t1/mnt/boot"
        // becomes "/mnt/boot".
        root->writeFile(bundle.mid(root->path().size()) + QStringLiteral("/Bmc_Firmware_A04.zip"), "bmc package");
        // Every package of the image known, none of them by self-discovery.
        QList<QByteArray> names;
        // constData points into the byte arrays held by `names`, so that list is filled completely
        // first and outlives the rows; taking the pointer from a temporary toUtf8() would leave it
        // dangling.
        QList<DornBaselineImage::Component> rows;
        for (const QString &name : DornBaselineImage::packages())
            names.append(name.toUtf8());
        for (const QByteArray &name : names)
            rows.append({name.constData(), {QStringLiteral("x/firmware/y")}});
        DornBaselineImage::writeDatabase(bundle + QStringLiteral("/db/BaselineDB.pdb"), rows);
        // Only the catalogue entry marked "true" is expected in the staging directory; the agent's
        // own package is marked "false".
        staged = QStringList{QStringLiteral("Bmc_Firmware_A04.zip")};
    }
    if (road.atBaseline) {
        // The usual installed versions are extended with these two packages, which leaves the
        // engine nothing to update. The run then has to end "Activated" instead of "Staged".
        QJsonObject all = installedVersions();
        all.insert(QStringLiteral("SD_Firmware_A01.rpm"), QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")}});
        all.insert(QStringLiteral("Nic_Firmware_A02.tcexe"), QJsonObject{{QStringLiteral("version"), QStringLiteral("1.5")}});
        engine.writeInstalled(all);
    }
    if (road.offline) {
        merge(kSettingsPath, "OperationMode", Json::Value("Offline"));
        extra << QStringLiteral("CINDRA=1");
    } else {
        Json::Value roads;
        roads["cmd"] = "restVirtualMediaHost";
        // Appending to a member that does not exist yet creates the array, so the CdRom row sends
        // a list holding just "cdrom".
        roads["roads"].append(road.hostRoad);
        simOk(roads);
    }
    if (road.directDeploy) {
        merge(kSettingsPath, "DirectDeploy", Json::Value(true));
        Json::Value set(Json::arrayValue);
        // The install set names exactly the packages expected later, one object for each, because
        // without an inventory run the controller's list is what decides.
        for (const QString &name : staged) {
            Json::Value entry;
            entry["InstallComponent"] = name.toStdString();
            set.append(entry);
        }
        merge(kSettingsPath, "InstallSet", set);
    }

    if (road.firmware230)
        simOk(R"({"cmd":"controller","major":2,"minor":30})");

    const AgentTestRoot::Run run = stage(extra);
    ASSERT_TRUE(run.finished);
    const std::string out = run.out.toStdString();
    EXPECT_EQ(run.exitCode, 0) << out;
    if (road.atBaseline) {
        // Being up to date is a success: the exit status is 0 as on the other roads, but no
        // package may be copied. The engine layout and inventory times below are still checked for
        // this row.
        EXPECT_NE(out.find("No applicable components found"), std::string::npos) << out;
        EXPECT_EQ(settingsText("RequestStatus"), "Activated");
        for (const QString &name : applicable())
            EXPECT_FALSE(root->exists(QStringLiteral("/tmp/staging/") + name)) << name.toStdString();
    } else {
        EXPECT_EQ(settingsText("RequestStatus"), "Staged") << out;
        EXPECT_EQ(settingsText("MessageID").toStdString().find("Success") != std::string::npos, true);
        // The sentence is matched whole, with the count and the full staging path. The
        // OlderEngineDatabase row expects "Staged 1 components to [...]", plural form included.
        EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(
            QStringLiteral("Staged %1 components to [%2]").arg(staged.size()).arg(staging)));
        for (const QString &name : staged) {
            EXPECT_TRUE(root->exists(QStringLiteral("/tmp/staging/") + name)) << name.toStdString();
            // An rpm must arrive with its signature and its configuration. Cutting at the last dot
            // turns "SD_Firmware_A01.rpm" into "SD_Firmware_A01", giving "SD_Firmware_A01.compsig"
            // and "SD_Firmware_A01_conf/config.json". Other package types are not checked for
            // companions.
            if (name.endsWith(QLatin1String(".rpm"))) {
                const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
                EXPECT_TRUE(root->exists(QStringLiteral("/tmp/staging/") + base + QStringLiteral(".compsig")));
                EXPECT_TRUE(root->exists(QStringLiteral("/tmp/staging/") + base + QStringLiteral("_conf/config.json")));
            }
        }
        EXPECT_TRUE(root->exists(QStringLiteral("/tmp/staging/bp001.xml")));
        // Finding the expected packages would not show that too much was copied, so these names
        // are checked to be absent.
        for (const char *name : {"Plain_Driver_A01.rpm", "Broadcom_Firmware_A03.rpm", "Tessara_Tools_4.6.0_A00.zip"})
            EXPECT_FALSE(root->exists(QStringLiteral("/tmp/staging/") + QLatin1String(name))) << name;
    }
    // The engine's layout in the staging directory.
    const QString engineName = road.older ? QStringLiteral("/tmp/staging/x64/talvdorn_bin_x64") : QStringLiteral("/tmp/staging/x64/dorn_bin_x64");
    EXPECT_TRUE(root->exists(engineName));
    // Comparing two booleans tests both directions: the file must be there with the newer engine
    // and must be missing with the older one.
    EXPECT_EQ(root->exists(QStringLiteral("/tmp/staging/x64/rest/velmrest")), !road.older);
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/staging/old"))) << "the earlier staging content went";
    // Direct deploy runs no inventory.
    int stageRuns = 0;
    // The comparison binds tighter than +=, so each record adds 1 or 0. The AtTheBaseline row
    // still expects one run, since it takes an inventory to learn that nothing applies.
    for (const QJsonObject &record : engine.runs())
        stageRuns += record.value(QStringLiteral("operation")).toString() == QLatin1String("stage");
    EXPECT_EQ(stageRuns, road.directDeploy ? 0 : 1);
    // The older engine with its database has the agent verify the staged packages.
    EXPECT_EQ(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Checksig verification of RPMs has succeeded")),
              road.older);

    const Json::Value inventory = resource(kInventoryPath);
    EXPECT_EQ(inventory["StageStartTime"].asString().size(), 14u) << inventory.toStyledString();
    EXPECT_EQ(inventory["StageEndTime"].asString().size(), 14u);
    // The times are compared as text, which relies on the equal lengths checked above. Equal
    // values pass, as a short stage may start and end on the same stamp.
    EXPECT_GE(inventory["StageEndTime"].asString(), inventory["StageStartTime"].asString());
    EXPECT_EQ(inventory["BundleVersion"].asString(), "26.01 A00");
    // The minor number must keep its trailing zero: firmware 2.30 read as a number is 2.3, and
    // 2.10 is 2.1, yet the record has to say "2.30" and "2.10".
    EXPECT_EQ(inventory["VelmVersion"].asString(), road.firmware230 ? "Velm4 2.30" : "Velm4 2.10");
    EXPECT_FALSE(inventory["OSVersion"].asString().empty());
    // The count is compared only where an inventory ran and found something. At the baseline
    // `staged` still holds the applicable names although none was copied, so its size would be the
    // wrong figure.
    if (!road.directDeploy && !road.atBaseline) {
        EXPECT_EQ(inventory["ComponentCount"].asInt(), staged.size());
    }
    EXPECT_EQ(settingsText("UriBaseline").toStdString(), std::string("https://repo.example/baselines/") + kImage)
        << "the settings kept";
    expectCleanEnd();
}

// With SaveLogs on, the stage's log archive is gathered by the staged engine's script, which
// is handed the engine's debug-log directory when the engine is of the newer generation.
class StageLogsTest : public StageRunFixture
{
protected:
    // The arguments of the last gathering.
    QString lastGathering() const
    {
        // The placeholder lets a test that expects arguments fail with a readable message where
        // calling last() on an empty list would be invalid.
        const QStringList calls = engine.gatherlogsCalls();
        return calls.isEmpty() ? QStringLiteral("(none)") : calls.last();
    }
};

TEST_F(StageLogsTest, TheNewerEnginesArchiveHoldsItsDebugLogs)
{
    buildImage(DornBaselineImage::Options());
    // useBaselineImage turns SaveLogs off, so a test about the archive has to turn it on again
    // before the stage.
    merge(kSettingsPath, "SaveLogs", Json::Value(true));
    Json::Value roads;
    roads["cmd"] = "restVirtualMediaHost";
    roads["roads"].append("mount");
    simOk(roads);
    const AgentTestRoot::Run run = stage();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(settingsText("RequestStatus"), "Staged");
    // Only the option name and the end of the path are fixed; the directory in between is left
    // open.
    EXPECT_TRUE(lastGathering().startsWith(QLatin1String("--debuglogdir "))) << lastGathering().toStdString();
    EXPECT_TRUE(lastGathering().endsWith(QLatin1String("/dorn"))) << lastGathering().toStdString();
    expectCleanEnd();
}

TEST_F(StageLogsTest, TheOlderEnginesScriptIsNotHandedTheDebugLogDirectory)
{
    DornBaselineImage::Options options;
    options.generation = Generation::Older;
    options.swpackages = true;
    options.versionText = QStringLiteral("Tessara Manager 7.6.0");
    options.catalogue = QStringList{QStringLiteral("Bmc_Firmware_A04.zip|5.0|Firmware|true"),
                                    DornBaselineImage::agentPackage() + QStringLiteral("|4.6.0|Software|false")};
    // The database and the extra package are written into the built image, so buildImage has to
    // run first to give their place.
    const QString bundle = buildImage(options);
    root->writeFile(bundle.mid(root->path().size()) + QStringLiteral("/Bmc_Firmware_A04.zip"), "bmc package");
    QList<QByteArray> names;
    QList<DornBaselineImage::Component> rows;
    for (const QString &name : DornBaselineImage::packages())
        names.append(name.toUtf8());
    for (const QByteArray &name : names)
        rows.append({name.constData(), {QStringLiteral("x/firmware/y")}});
    DornBaselineImage::writeDatabase(bundle + QStringLiteral("/db/BaselineDB.pdb"), rows);
    merge(kSettingsPath, "SaveLogs", Json::Value(true));
    Json::Value roads;
    roads["cmd"] = "restVirtualMediaHost";
    roads["roads"].append("mount");
    simOk(roads);
    const AgentTestRoot::Run run = stage();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(settingsText("RequestStatus"), "Staged");
    // This count is needed beside the next check: with no gathering at all lastGathering returns
    // "(none)", which does not contain the option either and would pass.
    EXPECT_EQ(engine.gatherlogsCalls().size(), 1) << "the archive was gathered";
    EXPECT_FALSE(lastGathering().contains(QLatin1String("--debuglogdir"))) << lastGathering().toStdString();
    expectCleanEnd();
}

// The columns after the two strings are offline, directDeploy, older, atBaseline and firmware230;
// the last row omits firmware230 and so gets false. The row name becomes the end of the test name,
// so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Roads, StageRoadsTest,
    ::testing::Values(Road{"HostMount", "mount", false, false, false, false, true},
                      Road{"CdRom", "cdrom", false, false, false, false, false},
                      Road{"OfflineBootMedium", "", true, false, false, false, false},
                      Road{"DirectDeploy", "mount", false, true, false, false, false},
                      Road{"OlderEngineDatabase", "mount", false, false, true, false, false},
                      Road{"AtTheBaseline", "mount", false, false, false, true, false}),
    [](const ::testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

}  // namespace
