// The stage's first two stretches against the controller simulator, the host's mount stand-in
// and the stand-in engine: the baseline URI, the mount attempts, the offline boot medium, the
// bundle directory and the engine generation, the baseline database, the bundle check, and the
// engine's presence, disk check, copies, signature check and version gates; then the component
// selection: the engine's inventory, the applicable copy, the self-update decision and the
// outcome.
#include "stagecommandexecutor.h"

#include "virtualmediasimfixture.h"

#include <json/json.h>

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include "builtinresources.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "consolecapture.h"
#include "constants.h"
#include "cryptotestroot.h"
#include "dornbaselineimage.h"
#include "dornstagingtree.h"
#include "global.h"
#include "globals.h"
#include "globalsstage.h"
#include "loggatherer.h"
#include "securityutilitylinux.h"
#include "systempath.h"

namespace {

using Generation = DornSimFixture::Generation;

const QString kImageName = QStringLiteral("baseline_26.01.iso");

// A security utility that passes every check.
class PassingSecurity : public CSecurityUtility
{
public:
    int verifyComponents(const QString &) override { return 0; }
    int verifyRpmChecksig(const QString &) override { return 0; }
    int verifyDORNFiles(const QString &) override { return 0; }
    int importKnownKeys() override { return 0; }
};

// ---- Component selection ---------------------------------------------------------------

QJsonObject component(const char *fileName, const char *name)
{
    return QJsonObject{{QStringLiteral("filename"), QLatin1String(fileName)},
                       {QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("version"), QStringLiteral("2.0")},
                       {QStringLiteral("typeofcomponent"), QStringLiteral("Firmware")}};
}

// The stand-in's answers: its version and the stage run's scenario.
void scriptStage(const DornSimFixture &engine, const QJsonObject &stageRun,
                 const QString &versionText = QStringLiteral("Tessara Manager 8.2.0"))
{
    engine.writeScenario(QJsonObject{{QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), versionText}}},
                                     {QStringLiteral("stage"), stageRun}});
}

QJsonObject needsInstall(const QJsonArray &components)
{
    return QJsonObject{{QStringLiteral("report"), QJsonObject{{QStringLiteral("needsInstall"), components}}}};
}

int stageRuns(const DornSimFixture &engine)
{
    int n = 0;
    for (const QJsonObject &record : engine.runs())
        n += record.value(QStringLiteral("operation")).toString() == QStringLiteral("stage");
    return n;
}

class StageBaselineTest : public VirtualMediaSimTest
{
protected:
    void SetUp() override
    {
        VirtualMediaSimTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
        root->mkdir(QStringLiteral("/testbed/resources"));
        CBuiltinResources::setDirectoryOverride(root->path(QStringLiteral("/testbed/resources")));
        DornStagingTree::writeKeyResources(root->path(QStringLiteral("/testbed/resources")));
        root->mkdir(QStringLiteral("/opt/vek/tmp"));
        m_savedTemp = g_tempDirectory;
        g_tempDirectory = QDir(sysPath(QStringLiteral("/opt/vek/tmp")));
        m_savedSupported = g_isSupportedPlatform;
        g_isSupportedPlatform = false;
        registerFirstRun();
        staging = root->path(QStringLiteral("/staging"));
        root->mkdir(QStringLiteral("/staging"));
        ::chmod(QFile::encodeName(staging).constData(), 0700);
        set(AGENT_NAMESPACE, "StagingDirectory", staging);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        set(SETTINGS_NAMESPACE, "UriBaseline", imageUrl(kImageName));
        ASSERT_EQ(metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"), false), 0);
        fixture(QStringLiteral("ps.txt"), "  PID TTY          TIME CMD\n    1 ?        00:00:01 init\n");
        engine = DornSimFixture(root->path());
        hostRoads({QStringLiteral("mount")});
    }
    void TearDown() override
    {
        g_isSupportedPlatform = m_savedSupported;
        g_tempDirectory = m_savedTemp;
        CBuiltinResources::setDirectoryOverride(QString());
        // Copies measure their time limit against the stage timer: no stage outlives its test.
        g_stageTimer.invalidate();
        VirtualMediaSimTest::TearDown();
    }

    void set(const QString &nameSpace, const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(nameSpace, QString::fromLatin1(member), value), 0) << member;
    }
    void setInt(const char *member, int value)
    {
        ASSERT_EQ(metadata->setInteger(SETTINGS_NAMESPACE, QString::fromLatin1(member), value), 0) << member;
    }
    QString settingsValue(const char *member) { return metadata->getString(SETTINGS_NAMESPACE, QString::fromLatin1(member)); }
    // The simulator's media folder of the image, laid out as a baseline image.
    QString buildImage(const DornBaselineImage::Options &options = DornBaselineImage::Options())
    {
        return DornBaselineImage::build(engine, root->path(QStringLiteral("/velmsim/media/") + kImageName), options);
    }
    std::unique_ptr<CStageCommandExecutor> stage(bool offline, CSecurityUtility *security)
    {
        return std::make_unique<CStageCommandExecutor>(
            false, false, &objects->adapter, metadata,
            QSharedPointer<CClearStagingDirectoryCommandExecutor>(
                new CClearStagingDirectoryCommandExecutor(false, false, metadata, true, false)),
            QSharedPointer<CSecurityUtility>(security ? security : new CSecurityUtilityLinux()), offline, false);
    }
    int run(bool offline = false, std::string *console = nullptr, CSecurityUtility *security = nullptr)
    {
        int result = -1;
        const std::unique_ptr<CStageCommandExecutor> executor = stage(offline, security);
        const std::string text = withConsole(QByteArray(), [&] { result = executor->execute(); });
        if (console)
            *console = text;
        return result;
    }
    // The additional message IDs by their names, without the registry's prefix and release.
    std::vector<std::string> additionalNames(std::vector<std::string> *arguments = nullptr)
    {
        std::vector<std::string> names;
        for (const std::string &id : additionalIds(arguments))
            names.push_back(id.substr(id.rfind('.') + 1));
        return names;
    }
    QStringList stagingEntries(const QString &sub = QString()) const
    {
        return QDir(staging + sub).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    }
    // PATCH requests to the virtual media that connect an image.
    int mediaInserts()
    {
        int n = 0;
        for (const Json::Value &request : restLog()) {
            if (request["method"].asString() != "PATCH" ||
                request["path"].asString().find("/VirtualMedia/") == std::string::npos)
                continue;
            Json::Value body = request["body"];
            if (body.isString()) {
                const std::string text = body.asString();
                std::string errors;
                const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
                body = Json::Value();
                reader->parse(text.data(), text.data() + text.size(), &body, &errors);
            }
            if (body.isObject() && body["Image"].isString())
                ++n;
        }
        return n;
    }
    int logCount(const QString &text) const { return logText().count(text); }
    // A staging directory below the test root's install root: missing, its parent there. It
    // carries the test root's name, so the host directory "/tmp/<name>" that the install-root
    // rule of path making would turn it into is one nothing else uses.
    QString hostStagingName() const { return QStringLiteral("stagingdirectory-") + QFileInfo(root->path()).fileName(); }
    QString installRootStaging() const { return root->path(QStringLiteral("/opt/vek/tmp/") + hostStagingName()); }
    // True when nothing was made at that host place; a directory made there is removed again.
    bool nothingMadeOnHost() const
    {
        const QString host = QStringLiteral("/tmp/") + hostStagingName();
        if (!QFileInfo::exists(host))
            return true;
        QDir().rmdir(host);
        return false;
    }

    DornSimFixture engine{QString()};
    QString staging;

private:
    QDir m_savedTemp;
    bool m_savedSupported = false;
};

TEST_F(StageBaselineTest, NewerEngineStagedWithItsLayoutAndNothingApplicable)
{
    buildImage();
    scriptStage(engine, needsInstall(QJsonArray()));
    std::string console;
    EXPECT_EQ(run(false, &console), 34);
    EXPECT_NE(console.find("No applicable components found"), std::string::npos) << console;
    EXPECT_EQ(settingsValue("RequestStatus"), "Activated");
    EXPECT_EQ(settingsValue("MessageID"), "Success");
    // Top level: core files, signature files, catalogue, remaining files; no database.
    for (const char *name : {"gatherlogs.sh", "dorn810_b1.txt", "dorn_linux64.hash", "dorn_linux64.compsig",
                             "DORNRegistryEN.json", "yurn_en.qm", "masterdependency.xml", "platformdependency.xml"})
        EXPECT_TRUE(QFileInfo(staging + QLatin1Char('/') + QLatin1String(name)).isFile()) << name;
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/db")));
    for (const char *name : {"x64/dorn_bin_x64", "x64/talvoncfg", "x64/dorn_service_x64", "x64/rest/velmrest",
                             "x64/rest/velmrest.conf", "x64/rest/conf/redfish.conf", "x64/breldriver/brel.ko",
                             "x64/breldriver/esx/brel.vib"})
        EXPECT_TRUE(QFileInfo(staging + QLatin1Char('/') + QLatin1String(name)).isFile()) << name;
    EXPECT_TRUE(QFileInfo(staging + QStringLiteral("/x64/talvoncfg")).permissions() & QFile::ExeOwner);
    EXPECT_FALSE(QFileInfo(staging + QStringLiteral("/dorn_linux64.hash")).permissions() & QFile::ExeOwner);
    // Only the staged copy ran: asked for its version, then for its inventory.
    ASSERT_EQ(engine.runs().size(), 2);
    EXPECT_EQ(engine.run(1).value(QStringLiteral("operation")).toString(), QStringLiteral("version"));
    EXPECT_TRUE(engine.run(1).value(QStringLiteral("workingDirectory")).toString().startsWith(staging));
    EXPECT_EQ(engine.run(2).value(QStringLiteral("operation")).toString(), QStringLiteral("stage"));
    EXPECT_TRUE(logText().contains(QStringLiteral("Copying DORN message catalogue to staging directory failed")))
        << "the catalogue copied before is never replaced";
    EXPECT_TRUE(logText().contains(QStringLiteral("talvdornPath=") + root->path(QStringLiteral("/velmsim/media/")) +
                                   kImageName + QStringLiteral("/packages")));
    EXPECT_EQ(mediaInserts(), 1);
}

TEST_F(StageBaselineTest, OlderEngineReadsTheBaselineDatabaseAndCopiesNoRestTool)
{
    DornBaselineImage::Options options;
    options.generation = Generation::Older;
    options.swpackages = true;
    options.versionText = QStringLiteral("Tessara Manager 7.6.0");
    buildImage(options);
    scriptStage(engine, needsInstall(QJsonArray()), options.versionText);
    EXPECT_EQ(run(false, nullptr, new PassingSecurity()), 34);
    EXPECT_EQ(settingsValue("RequestStatus"), "Activated");
    EXPECT_TRUE(QFileInfo(staging + QStringLiteral("/x64/talvdorn_bin_x64")).isFile());
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/x64/rest")));
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/x64/breldriver")));
    EXPECT_FALSE(logText().contains(QStringLiteral("Unable to read self discovery components")));
    EXPECT_TRUE(logText().contains(QStringLiteral("/talv/swpackages")));
}

TEST_F(StageBaselineTest, PackagesWinsOverSwpackagesAndAnImageWithNeitherIsNoBaseline)
{
    const QString image = root->path(QStringLiteral("/velmsim/media/") + kImageName);
    buildImage();
    root->mkdir(QStringLiteral("/velmsim/media/") + kImageName + QStringLiteral("/talv/swpackages"));
    scriptStage(engine, needsInstall(QJsonArray()));
    EXPECT_EQ(run(), 34);
    EXPECT_TRUE(logText().contains(QStringLiteral("talvdornPath=") + image + QStringLiteral("/packages")));

    // No bundle description: the mounted image is no baseline.
    QFile::remove(image + QStringLiteral("/packages/bp001.xml"));
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
    std::vector<std::string> arguments;
    EXPECT_EQ(run(), 43);
    EXPECT_EQ(additionalNames(&arguments), std::vector<std::string>{"BaselineUriIsNotAnQUORLDetail"});
    EXPECT_EQ(arguments, std::vector<std::string>{imageUrl(kImageName).toStdString()});
    EXPECT_TRUE(dvdImage().isNull()) << "the image was handed back";
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/x64")));

    // Offline, a boot medium with neither directory.
    root->writeFile(QStringLiteral("/mnt/boot/other/readme.txt"), "x");
    set(SETTINGS_NAMESPACE, "OperationMode", QStringLiteral("Offline"));
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
    EXPECT_EQ(run(true), 43);
}

// The settings already refuse a URI of another scheme or ending (and the frame's tests stage
// without a URI, which fails this check with 36).
TEST_F(StageBaselineTest, CapitalUriPassesAndNoCredentialReachesAnyLine)
{
    // The simulator shows the folder named after the URI's last path component.
    DornBaselineImage::build(engine, root->path(QStringLiteral("/velmsim/media/baseline_26.01.ISO")),
                             DornBaselineImage::Options());
    set(SETTINGS_NAMESPACE, "UriBaseline",
        QStringLiteral("HTTPS://user:Pa55w0rdQ@repo.example/baselines/baseline_26.01.ISO"));
    scriptStage(engine, needsInstall(QJsonArray()));
    std::string console;
    EXPECT_EQ(run(false, &console), 34) << "a capital scheme and ending pass";
    EXPECT_EQ(mediaInserts(), 1);
    EXPECT_EQ(console.find("Pa55w0rdQ"), std::string::npos) << console;
    EXPECT_NE(console.find("Mounting Baseline URI HTTPS://<********>repo.example"), std::string::npos) << console;
    EXPECT_FALSE(logText().contains(QStringLiteral("Pa55w0rdQ")));
    for (const auto &line : syslog->lines)
        EXPECT_FALSE(line.second.contains("Pa55w0rdQ")) << line.second.constData();
}

TEST_F(StageBaselineTest, MountRetriesAsTheSettingsSay)
{
    buildImage();
    // The host shows nothing: every insert is released again as a failed mount.
    hostRoads({});
    struct Case
    {
        const char *name;
        int retries;
        bool lastBusy;
        int result;
    };
    const Case cases[] = {{"no retry", 0, false, 40}, {"two retries", 2, false, 40}, {"last busy", 2, true, 41}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        setInt("StageRetryCount", c.retries);
        setInt("StageRetryDelay", 30);
        std::vector<int> sleeps;
        int sleepsSeen = 0;
        hookedClock.onSleep = [&](int ms) {
            if (ms == 30000) {
                sleeps.push_back(ms);
                // The controller's media are all taken for the last attempt.
                if (c.lastBusy && ++sleepsSeen == c.retries)
                    sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":0}");
            }
        };
        restLog(true);
        const int retryLines = logCount(QStringLiteral("Mount attempt failed sleeping for 30 seconds"));
        const int progress = logCount(QStringLiteral("Granular status update  is : TALVVEK.4.6.0.VirtualMediaMountRetry"));
        std::string console;
        EXPECT_EQ(run(false, &console), c.result);
        hookedClock.onSleep = nullptr;
        sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":2}");
        EXPECT_EQ(static_cast<int>(sleeps.size()), c.retries);
        EXPECT_EQ(logCount(QStringLiteral("Mount attempt failed sleeping for 30 seconds")) - retryLines, c.retries);
        EXPECT_EQ(logCount(QStringLiteral("Granular status update  is : TALVVEK.4.6.0.VirtualMediaMountRetry")) - progress, c.retries) << "progress 116";
        for (int retry = 1; retry <= c.retries; ++retry)
            EXPECT_NE(console.find("before retry " + std::to_string(retry) + " out of total 2 retries."),
                      std::string::npos);
        EXPECT_EQ(count(restLog(), "PATCH", QStringLiteral("/redfish/v1/Managers/1/VirtualMedia")) > 0, true);
        EXPECT_NE(console.find("ISO Mounting failed; Staging Failed"), std::string::npos);
        EXPECT_EQ(c.lastBusy, console.find("Velm Virtual Media is busy") != std::string::npos);
        EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
        EXPECT_TRUE(additionalNames().empty());
    }
}

TEST_F(StageBaselineTest, BusyFirstThenMountedGoesOn)
{
    buildImage();
    setInt("StageRetryCount", 2);
    setInt("StageRetryDelay", 5);
    sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":0}");
    hookedClock.onSleep = [&](int ms) {
        if (ms == 5000)
            sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":2}");
    };
    scriptStage(engine, needsInstall(QJsonArray()));
    std::string console;
    EXPECT_EQ(run(false, &console), 34);
    hookedClock.onSleep = nullptr;
    EXPECT_NE(console.find("Velm Virtual Media is busy"), std::string::npos);
    EXPECT_NE(console.find("before retry 1 out of total 2 retries."), std::string::npos);
    EXPECT_EQ(console.find("before retry 2"), std::string::npos);
    EXPECT_NE(console.find("No applicable components found"), std::string::npos);
}

TEST_F(StageBaselineTest, OfflineTakesTheBootMediumAndInsertsNothing)
{
    DornBaselineImage::build(engine, root->path(QStringLiteral("/mnt/boot")), DornBaselineImage::Options());
    set(SETTINGS_NAMESPACE, "OperationMode", QStringLiteral("Offline"));
    scriptStage(engine, needsInstall(QJsonArray()));
    restLog(true);
    EXPECT_EQ(run(true), 34);
    EXPECT_EQ(mediaInserts(), 0);
    EXPECT_EQ(count(restLog(), "PATCH", QStringLiteral("/redfish/v1/Managers/1/VirtualMedia")), 0) << "no release";
    EXPECT_TRUE(logText().contains(QStringLiteral("ISO already mounted in Offline Mode.")));
    EXPECT_TRUE(QFileInfo(staging + QStringLiteral("/x64/dorn_bin_x64")).isFile());
}

TEST_F(StageBaselineTest, EngineFailuresOfTheImage)
{
    struct Case
    {
        const char *name;
        DornBaselineImage::Options options;
        int result;
        const char *message;
        bool stagingEmpty;
    };
    DornBaselineImage::Options missing;
    missing.missingFiles = QStringList{QStringLiteral("x64/dorn_bin_x64")};
    DornBaselineImage::Options tampered;
    tampered.corruptHash = true;
    DornBaselineImage::Options old;
    old.versionText = QStringLiteral("Tessara Manager 7.3.0");
    DornBaselineImage::Options noRest;
    noRest.missingFiles = QStringList{QStringLiteral("x64/rest")};
    DornBaselineImage::Options noDriver;
    noDriver.missingFiles = QStringList{QStringLiteral("x64/breldriver")};
    const Case cases[] = {
        {"no engine", missing, 46, "Mounted QUORL does not contain DORN; Staging Failed", true},
        {"tampered hash", tampered, 73, "Signature verification of DORN files failed; Staging Failed", true},
        {"version 7.3", old, 49, "Version of DORN in the baseline ISO is lower than 7.4; Staging Failed", false},
        {"no REST tool", noRest, 45, "DORN could not be copied to staging directory; Staging Failed", false},
        {"no channel driver", noDriver, 45, "DORN could not be copied to staging directory; Staging Failed", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root->path(QStringLiteral("/velmsim/media"))).removeRecursively();
        buildImage(c.options);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        std::string console;
        EXPECT_EQ(run(false, &console), c.result);
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
        EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
        EXPECT_EQ(stagingEntries().isEmpty(), c.stagingEmpty) << stagingEntries().join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(dvdImage().isNull());
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("Successfully cleared staging directory after DORN signature verify failure")));
    EXPECT_TRUE(logText().contains(QStringLiteral("Copying velmrest files to staging directory failed")));
    EXPECT_TRUE(logText().contains(QStringLiteral("Copying brel driver files to staging directory failed")));
    // No engine of the failed images other than the verified ones answered.
    for (const QJsonObject &record : engine.runs())
        EXPECT_EQ(record.value(QStringLiteral("operation")).toString(), QStringLiteral("version"));
}


TEST_F(StageBaselineTest, EngineCompanionsNamedByTheAggregateMustMatchIt)
{
    // Unchanged: the REST tool and the driver files named by the signed aggregate pass.
    DornBaselineImage::Options signedCompanions;
    signedCompanions.aggregate = true;
    buildImage(signedCompanions);
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
    EXPECT_NE(run(false), 73);
    EXPECT_TRUE(logText().contains(QStringLiteral("Verification of x64/breldriver/esx/brel.vib has succeeded")));

    // A driver file changed after the signing fails the stage as an engine file does.
    for (const char *changed : {"x64/breldriver/esx/brel.vib", "x64/rest/velmrest"}) {
        SCOPED_TRACE(changed);
        QDir(root->path(QStringLiteral("/velmsim/media"))).removeRecursively();
        DornBaselineImage::Options tampered = signedCompanions;
        tampered.changedAfterSigning = QString::fromLatin1(changed);
        buildImage(tampered);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        std::string console;
        EXPECT_EQ(run(false, &console), 73);
        EXPECT_NE(console.find("Signature verification of DORN files failed; Staging Failed"), std::string::npos);
        EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
        EXPECT_TRUE(stagingEntries().isEmpty()) << stagingEntries().join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(StageBaselineTest, TheVersionQuerysOwnSignatureRefusalFailsLikeTheCheck)
{
    DornBaselineImage::Options options;
    options.corruptHash = true;
    buildImage(options);
    std::string console;
    // The stage's check passes; the adapter checks the staged engine again before it runs it.
    EXPECT_EQ(run(false, &console, new PassingSecurity()), 73);
    EXPECT_NE(console.find("Signature verification of DORN files failed; Staging Failed"), std::string::npos);
    EXPECT_TRUE(stagingEntries().isEmpty());
    EXPECT_TRUE(engine.runs().isEmpty()) << "the unverified engine never ran";
}

// The 8.1 gate of a higher security state is the adapter's (its own tests); here the version
// 8.0 passes on a supported platform whose controller is in Production.
TEST_F(StageBaselineTest, ProductionAdmits80OnASupportedPlatform)
{
    g_isSupportedPlatform = true;
    DornBaselineImage::Options options;
    options.versionText = QStringLiteral("Tessara Manager 8.0.5");
    buildImage(options);
    scriptStage(engine, needsInstall(QJsonArray()), options.versionText);
    std::string console;
    EXPECT_EQ(run(false, &console), 34);
    EXPECT_NE(console.find("No applicable components found"), std::string::npos);
    EXPECT_TRUE(QFileInfo(staging + QStringLiteral("/yurn_en.qm")).isFile()) << "the remaining files followed";
}

TEST_F(StageBaselineTest, NotEnoughRoomNamesTheStagingDirectoryAndTheNeed)
{
    buildImage();
    fixture(QStringLiteral("df.txt"), "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 1 1 1000 1% /\n");
    std::vector<std::string> arguments;
    EXPECT_EQ(run(), 38);
    EXPECT_EQ(additionalNames(&arguments), std::vector<std::string>{"InsufficientDiskSpaceDetail"});
    ASSERT_EQ(arguments.size(), 1u);
    const std::string prefix = staging.toStdString() + "|";
    ASSERT_EQ(arguments[0].rfind(prefix, 0), 0u) << arguments[0];
    EXPECT_GT(std::stoll(arguments[0].substr(prefix.size())), 1000000000LL);
    QFile::remove(root->path(QStringLiteral("/testbed/df.txt")));
}

// A missing staging directory is made by the staging check: in its own place below the install
// root (owner-only) and staged into; behind a link it is refused and nothing is made.
TEST_F(StageBaselineTest, AMissingStagingDirectoryIsCreatedInItsPlaceOrRefused)
{
    buildImage();
    scriptStage(engine, needsInstall(QJsonArray()));
    // The link leads to a directory of another user: the path rule follows it and refuses.
    root->mkdir(QStringLiteral("/real"));
    ASSERT_EQ(::chown(QFile::encodeName(root->path(QStringLiteral("/real"))).constData(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/real"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/link"))).constData()),
              0);
    struct Case
    {
        const char *name;
        QString path;
        bool staged;
    };
    const Case cases[] = {
        {"below the install root", installRootStaging(), true},
        {"reached through a link to another user's directory", root->path(QStringLiteral("/link/staging")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(QFileInfo::exists(c.path));
        set(AGENT_NAMESPACE, "StagingDirectory", c.path);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        const int runsBefore = engine.runs().size();
        std::string console;
        std::vector<std::string> arguments;
        const int result = run(false, &console);
        EXPECT_TRUE(nothingMadeOnHost());
        if (c.staged) {
            EXPECT_EQ(result, 34) << console;
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(c.path).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(QFileInfo(c.path + QStringLiteral("/x64/dorn_bin_x64")).isFile());
            EXPECT_TRUE(QFileInfo(c.path + QStringLiteral("/yurn_en.qm")).isFile());
            EXPECT_EQ(settingsValue("RequestStatus"), "Activated");
        } else {
            EXPECT_EQ(result, 53);
            EXPECT_NE(console.find("Staging directory creation failed; stage failed"), std::string::npos) << console;
            EXPECT_EQ(additionalNames(&arguments), std::vector<std::string>{"StagingDirectoryCreationFailedDetail"});
            EXPECT_EQ(arguments, std::vector<std::string>{c.path.toStdString()});
            EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
            EXPECT_TRUE(QDir(root->path(QStringLiteral("/real"))).isEmpty()) << "nothing made behind the link";
            EXPECT_EQ(engine.runs().size(), runsBefore) << "no engine ran";
        }
    }
}

TEST_F(StageBaselineTest, ACopyFailureWithinTheAllowanceIsACopyErrorBeyondItATimeOut)
{
    buildImage();
    struct Case
    {
        int minutes;
        int result;
    };
    for (const Case &c : {Case{119, 45}, Case{121, 55}}) {
        SCOPED_TRACE(c.minutes);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        setInt("StageRetryCount", 1);
        setInt("StageRetryDelay", c.minutes * 60);
        sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":0}");
        // While the stage waits to retry the mount, its minutes pass and the staging
        // directory's x64 becomes a file, so the engine copy fails.
        hookedClock.onSleep = [&](int ms) {
            if (ms == c.minutes * 60000) {
                sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":2}");
                root->writeFile(QStringLiteral("/staging/x64"), "in the way");
            }
        };
        std::string console;
        EXPECT_EQ(run(false, &console), c.result);
        hookedClock.onSleep = nullptr;
        EXPECT_EQ(c.result == 55,
                  logText().contains(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes").arg(c.minutes)));
    }
}

TEST_F(StageBaselineTest, NewerEngineCopiesTheApplicablePackagesWithTheirFilesAndRecordsStaged)
{
    buildImage();
    scriptStage(engine, needsInstall(QJsonArray{component("SD_Firmware_A01.rpm", "SD firmware"),
                                                component("Nic_Firmware_A02.tcexe", "")}));
    std::string console;
    EXPECT_EQ(run(false, &console), 34);
    EXPECT_EQ(settingsValue("RequestStatus"), "Staged");
    EXPECT_EQ(settingsValue("MessageID"), "Success");
    EXPECT_EQ(settingsValue("UriBaselineVersion"), "26.01 A00");
    EXPECT_NE(console.find("Staging SD_Firmware_A01.rpm : SD firmware"), std::string::npos) << console;
    EXPECT_NE(console.find("Staging Nic_Firmware_A02.tcexe"), std::string::npos);
    for (const char *name : {"SD_Firmware_A01.rpm", "SD_Firmware_A01.compsig", "SD_Firmware_A01_conf/config.json",
                             "Nic_Firmware_A02.tcexe", "bp001.xml"})
        EXPECT_TRUE(QFileInfo(staging + QLatin1Char('/') + QLatin1String(name)).isFile()) << name;
    // Not applicable, and a ".tcexe" package's configuration directory keeps its whole name.
    for (const char *name : {"Broadcom_Firmware_A03.rpm", "Nic_Firmware_A02_conf", "Plain_Driver_A01.rpm"})
        EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + QLatin1String(name))) << name;
    EXPECT_EQ(stageRuns(engine), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("Staged 2 components to [") + staging + QLatin1Char(']')));
    EXPECT_TRUE(logText().contains(QStringLiteral("Updating inventory results to systeminventory")));
    EXPECT_FALSE(logText().contains(QStringLiteral("Updating inventory results to systeminventory failed")));
    EXPECT_TRUE(logText().contains(QStringLiteral("Velm")));
    EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));
    EXPECT_TRUE(dvdImage().isNull()) << "the medium was released";
}

TEST_F(StageBaselineTest, EngineOutcomes)
{
    struct Case
    {
        const char *name;
        QJsonObject stageRun;
        const char *mode;
        const char *allowed;
        int result;
        const char *state;
        const char *text;
        const char *cause = nullptr;  // the line naming the file, the target and the cause
    };
    const QJsonObject noReport{{QStringLiteral("reportFault"), QStringLiteral("none")}};
    const QJsonObject staged = needsInstall(QJsonArray{component("SD_Firmware_A01.rpm", "SD firmware")});
    const Case cases[] = {
        {"nothing applicable", needsInstall(QJsonArray()), "", "", 34, "Activated", "No applicable components found"},
        {"no report", noReport, "", "", 102, "StageFailed",
         "DORN Inventory could not be completed successfully; Staging Failed"},
        {"autostage allowed to deploy", staged, "autostage", "StageDeploy", 83, "Staged", "Staged 1 components to ["},
        {"autostage allowed to stage", staged, "autostage", "Stage", 34, "Staged", "Staged 1 components to ["},
        {"a package missing from the image", needsInstall(QJsonArray{component("Absent_A01.rpm", "absent")}), "", "",
         45, "StageFailed", "Components could not be copied to staging directory/swpackages; Staging Failed",
         "Absent_A01.rpm to %1 failed: No such file or directory"},
        {"an escaping package name", needsInstall(QJsonArray{component("../bp001.xml", "")}), "", "", 45,
         "StageFailed", "Staging failed ../bp001.xml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        buildImage();
        scriptStage(engine, c.stageRun);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        set(AGENT_NAMESPACE, "Mode", QLatin1String(c.mode));
        set(SETTINGS_NAMESPACE, "UpdateSubOperationAllowed", QLatin1String(c.allowed));
        std::string console;
        EXPECT_EQ(run(false, &console), c.result);
        EXPECT_EQ(settingsValue("RequestStatus"), QLatin1String(c.state));
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
        if (c.cause) {
            const std::string cause = QString::fromLatin1(c.cause).arg(staging).toStdString();
            EXPECT_NE(console.find(cause), std::string::npos) << console;
            // Long log lines are wrapped.
            EXPECT_TRUE(logText().remove(QLatin1Char('\n')).contains(QString::fromStdString(cause))) << cause;
        }
        EXPECT_TRUE(dvdImage().isNull());
    }
    EXPECT_FALSE(QFileInfo::exists(root->path(QStringLiteral("/bp001.xml"))));
}

TEST_F(StageBaselineTest, TheEngineStartsOnlyWithMoreThanFiveMinutesLeft)
{
    buildImage();
    scriptStage(engine, needsInstall(QJsonArray()));
    struct Case
    {
        int delayMs;
        int result;
        int stageRuns;
    };
    // The mount retry waits the seconds given, the hook adds what is left to a millisecond;
    // the stage's other waits are measured by a first run.
    const auto remaining = [this] {
        const QString text = logText();
        const int at = text.lastIndexOf(QStringLiteral("Remaining time = "));
        return at < 0 ? -1 : text.mid(at + 17).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    int others = 0;
    for (const Case &c : {Case{0, 34, 1}, Case{6900000, 55, 0}, Case{6899999, 34, 1}}) {
        SCOPED_TRACE(c.delayMs);
        const int delayMs = c.delayMs == 0 ? 0 : c.delayMs - others;
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Pending"));
        setInt("StageRetryCount", 1);
        const int seconds = delayMs / 1000;
        setInt("StageRetryDelay", seconds);
        sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":0}");
        hookedClock.onSleep = [&](int ms) {
            if (ms == seconds * 1000) {
                sim("{\"cmd\":\"restVirtualMedia\",\"maxConnections\":2}");
                hookedClock.advance(delayMs - ms);
            }
        };
        const int before = stageRuns(engine);
        std::string console;
        EXPECT_EQ(run(false, &console), c.result);
        hookedClock.onSleep = nullptr;
        EXPECT_EQ(stageRuns(engine) - before, c.stageRuns);
        if (c.delayMs == 0)
            others = STAGE_TIME_ALLOWANCE_MS - remaining();
        else
            EXPECT_EQ(remaining(), STAGE_TIME_ALLOWANCE_MS - c.delayMs);
        if (c.result == 55) {
            EXPECT_NE(console.find("DORN Inventory could not be completed successfully because of time out occured"),
                      std::string::npos)
                << console;
        }
    }
}

TEST_F(StageBaselineTest, AgentPackageVersionsAndNames)
{
    struct Case
    {
        const char *name;
        const char *version;
    };
    for (const Case &c : {Case{"vek-4.6.1-1.linux.x86_64.rpm", "4.6.1-1"}, Case{"VEK-4.5.9-100.Linux.rpm", "4.5.9-100"},
                          Case{"vek-4.6.0-12.linux.vek-1.linux", "4.6.0-12"}, Case{"vek-4.6.0", "4.6.0"},
                          Case{"tools.rpm", ""}, Case{"vek.rpm", ""}})
        EXPECT_EQ(CStageCommandExecutor::agentPackageVersion(QString::fromLatin1(c.name).toLower()),
                  QLatin1String(c.version))
            << c.name;
    EXPECT_EQ(CStageCommandExecutor::configurationDirectoryName(QStringLiteral("Disk_A01.RPM")),
              QStringLiteral("Disk_A01_conf"));
    EXPECT_EQ(CStageCommandExecutor::configurationDirectoryName(QStringLiteral("NI123456.tcexe")),
              QStringLiteral("NI123456.tcexe_conf"));

    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    struct Verdict
    {
        const char *name;
        bool acceptable;
        bool agent;
    };
    for (const Verdict &v : {Verdict{"vek-4.6.1-1.linux.x86_64.rpm", true, true},
                             Verdict{"VEK-4.5.9-100.linux.x86_64.rpm", false, true},
                             Verdict{"../vek-4.7.0-1.linux.x86_64.rpm", false, true},
                             Verdict{"Disk_A01.rpm", false, false}}) {
        QString name = QLatin1String(v.name);
        bool agent = false;
        EXPECT_EQ(executor->findSelfUpdateComponent(staging, name, agent), v.acceptable) << v.name;
        EXPECT_EQ(agent, v.agent) << v.name;
        EXPECT_EQ(name, QString::fromLatin1(v.name).toLower());
    }
}

HIntentList installSet(const QStringList &names)
{
    HIntentList list;
    for (const QString &name : names) {
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("filename"), name);
        list.append(entry);
    }
    return list;
}

TEST_F(StageBaselineTest, AnOlderAgentPackageIsDroppedOnceAndNothingOutsideIsDeleted)
{
    const QString agentFile = QStringLiteral("vek-4.5.9-100.linux.x86_64.rpm");
    root->writeFile(QStringLiteral("/staging/") + agentFile, "old agent");
    root->writeFile(QStringLiteral("/outside.rpm"), "not the stage's");
    ASSERT_EQ(metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), true), 0);
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);

    HIntentList set = installSet({QStringLiteral("Disk_A01.rpm"), agentFile.toUpper(), agentFile});
    bool selfUpdate = true;
    bool higher = true;
    QString name = QStringLiteral(" ") + agentFile + QStringLiteral(" ");
    name = name.trimmed();
    EXPECT_FALSE(executor->handleSelfUpdateComponent(selfUpdate, name, set, staging, higher));
    EXPECT_FALSE(selfUpdate);
    EXPECT_TRUE(higher) << "a named package leaves the higher-version flag alone";
    EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + agentFile));
    ASSERT_EQ(set.size(), 2);
    EXPECT_EQ(set.at(1)->getString(QStringLiteral("filename")), agentFile) << "only the first entry is removed";
    EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));

    // A name from outside that is no plain file name deletes nothing.
    selfUpdate = true;
    name = QStringLiteral("../outside.rpm");
    HIntentList other = installSet({QStringLiteral("Disk_A01.rpm")});
    EXPECT_FALSE(executor->handleSelfUpdateComponent(selfUpdate, name, other, staging, higher));
    EXPECT_TRUE(QFileInfo::exists(root->path(QStringLiteral("/outside.rpm"))));
    EXPECT_EQ(other.size(), 1);

    // No name and no agent package in the set: both flags cleared, nothing removed.
    selfUpdate = true;
    name.clear();
    EXPECT_FALSE(executor->handleSelfUpdateComponent(selfUpdate, name, other, staging, higher));
    EXPECT_FALSE(higher);
    EXPECT_FALSE(selfUpdate);
    EXPECT_EQ(other.size(), 1);
    EXPECT_TRUE(name.isEmpty());
}

TEST_F(StageBaselineTest, ApplicableCopyOfDuplicatesAndAnEmptySet)
{
    const QString source = buildImage();
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    QString agent;
    bool selfUpdate = false;
    bool higher = true;
    HIntentList set = installSet({QStringLiteral("SD_Firmware_A01.rpm"), QStringLiteral("SD_Firmware_A01.rpm"),
                                  QStringLiteral("Plain_Driver_A01.rpm")});
    std::string console;
    int result = -1;
    console = withConsole(QByteArray(), [&] {
        result = executor->copyApplicableComponents(set, staging, source, agent, selfUpdate, higher);
    });
    EXPECT_EQ(result, 45);
    EXPECT_NE(console.find("Staging failed SD_Firmware_A01.rpm"), std::string::npos) << console;
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/Plain_Driver_A01.rpm"))) << "the walk ended";
    EXPECT_TRUE(QFileInfo::exists(staging + QStringLiteral("/bp001.xml"))) << "the bundle file follows anyway";
    EXPECT_TRUE(additionalNames().empty());

    HIntentList empty;
    root->writeFile(QStringLiteral("/staging/bp001.xml"), "older");
    EXPECT_EQ(executor->copyApplicableComponents(empty, staging, source, agent, selfUpdate, higher), 0);
    EXPECT_NE(root->readFile(QStringLiteral("/staging/bp001.xml")), QByteArray("older")) << "replaced";
    QFile::remove(source + QStringLiteral("/bp001.xml"));
    EXPECT_EQ(executor->copyApplicableComponents(empty, staging, source, agent, selfUpdate, higher), 45)
        << "an image without its bundle description file";
}

TEST_F(StageBaselineTest, BuiltInPackageListHoldsFortySelfExtractingNames)
{
    const QStringList &list = CStageCommandExecutor::builtInComponentPackageList();
    EXPECT_EQ(list.size(), 102);
    QStringList distinct = list;
    distinct.removeDuplicates();
    EXPECT_EQ(distinct.size(), 40);
    const QRegularExpression form(QStringLiteral("^[A-Z]{2}[0-9]{6}\\.tcexe$"));
    for (const QString &name : list)
        EXPECT_TRUE(form.match(name).hasMatch()) << name.toStdString();
}

TEST_F(StageBaselineTest, PatternCopyByTheFallbackListAndByTheDatabaseList)
{
    const QString source = buildImage();
    const QString builtIn = CStageCommandExecutor::builtInComponentPackageList().first();
    root->writeFile(QStringLiteral("/velmsim/media/") + kImageName + QStringLiteral("/packages/") + builtIn, "self-extracting");
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    struct Case
    {
        const char *name;
        bool newEngine;
        QStringList databaseFiles;
        bool nothingToStage;
        QStringList present;
        QStringList absent;
    };
    const Case cases[] = {
        {"newer engine", true, {}, false, {QStringLiteral("SD_Firmware_A01.rpm"), QStringLiteral("bp001.xml"),
                                            QStringLiteral("Nic_Firmware_A02_conf/config.json")},
         {QStringLiteral("Nic_Firmware_A02.tcexe"), builtIn, QStringLiteral("SD_Firmware_A01.compsig")}},
        {"older engine", false, {}, false, {QStringLiteral("SD_Firmware_A01.rpm"), builtIn}, {QStringLiteral("Nic_Firmware_A02.tcexe")}},
        {"database list", false, {QStringLiteral("nic_firmware_a02.tcexe")}, false, {QStringLiteral("Nic_Firmware_A02.tcexe")},
         {QStringLiteral("SD_Firmware_A01.rpm")}},
        {"names missing from the image", false, {QStringLiteral("Absent_A01.rpm")}, true, {},
         {QStringLiteral("bp001.xml"), QStringLiteral("SD_Firmware_A01_conf")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging).removeRecursively();
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Staging"));
        HIntentList set;
        bool nothing = false;
        int result = -1;
        withConsole(QByteArray(), [&] {
            result = executor->copyComponentPackages(source, staging, set, c.databaseFiles, false, c.newEngine, nothing);
        });
        EXPECT_EQ(result, 34);
        EXPECT_EQ(nothing, c.nothingToStage);
        EXPECT_TRUE(set.isEmpty());
        for (const QString &name : c.present)
            EXPECT_TRUE(QFileInfo::exists(staging + QLatin1Char('/') + name)) << name.toStdString();
        for (const QString &name : c.absent)
            EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + name)) << name.toStdString();
        EXPECT_EQ(settingsValue("RequestStatus"), c.nothingToStage ? "Activated" : "Staging");
    }
}

TEST_F(StageBaselineTest, DirectDeployCopiesTheControllersInstallSetAndFailsWithoutIt)
{
    const QString source = buildImage();
    HIntentList controllerSet;
    for (const char *name : {"sd_firmware_a01.rpm", "SD_Firmware_A01.RPM", "Plain_Driver_A01.rpm"}) {
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("InstallComponent"), QLatin1String(name));
        controllerSet.append(entry);
    }
    ASSERT_EQ(metadata->setHIntentList(SETTINGS_NAMESPACE, QStringLiteral("InstallSet"), controllerSet), 0);
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    HIntentList set;
    bool nothing = false;
    int result = -1;
    withConsole(QByteArray(), [&] {
        result = executor->copyComponentPackages(source, staging, set, {}, true, true, nothing);
    });
    EXPECT_EQ(result, 34);
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(logText().contains(QStringLiteral("There are 3 components in the install set.")));
    for (const char *name : {"SD_Firmware_A01.rpm", "SD_Firmware_A01.compsig", "Plain_Driver_A01.rpm", "bp001.xml"})
        EXPECT_TRUE(QFileInfo::exists(staging + QLatin1Char('/') + QLatin1String(name))) << name;
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/Broadcom_Firmware_A03.rpm")));
    EXPECT_TRUE(logText().contains(QStringLiteral("copied the compsig files")));

    // The settings cannot be read: the stage fails rather than finding nothing to do.
    std::string settingsPath;
    for (const Json::Value &request : restLog()) {
        const std::string path = request["path"].asString();
        if (request["method"].asString() == "GET" && path.find("/talvvek/settings") != std::string::npos)
            settingsPath = path;
    }
    ASSERT_FALSE(settingsPath.empty());
    Json::Value fault;
    fault["method"] = "GET";
    fault["path"] = settingsPath;
    fault["status"] = 500;
    fault["count"] = 0;
    restScript(fault);
    QDir(staging).removeRecursively();
    nothing = false;
    std::string console;
    console = withConsole(QByteArray(), [&] {
        result = executor->copyComponentPackages(source, staging, set, {}, true, true, nothing);
    });
    sim(R"({"cmd":"restClearScripts"})");
    // The status record reads the same settings, so its own failure is the result.
    EXPECT_NE(result, 34);
    EXPECT_NE(result, 0);
    EXPECT_FALSE(nothing);
    EXPECT_TRUE(logText().contains(QStringLiteral("The install set could not be read from the controller")));
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/bp001.xml")));
}

TEST_F(StageBaselineTest, APatternCopyFailingAtTheAllowanceIsACopyErrorOneMillisecondLaterATimeOut)
{
    const QString source = buildImage();
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    // The staging directory's place is taken by a file: the copy fails.
    const QString blocked = root->path(QStringLiteral("/blocked"));
    root->writeFile(QStringLiteral("/blocked"), "in the way");
    struct Case
    {
        int elapsedMs;
        int result;
        const char *text;
    };
    for (const Case &c : {Case{STAGE_TIME_ALLOWANCE_MS, 45, "Components could not be copied to staging directory/swpackages"},
                          Case{STAGE_TIME_ALLOWANCE_MS + 1, 55, "Components could not be copied in the alloted time for staging"}}) {
        SCOPED_TRACE(c.elapsedMs);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Staging"));
        g_stageTimer.restart();
        hookedClock.advance(c.elapsedMs);
        HIntentList set;
        bool nothing = false;
        int result = -1;
        const std::string console = withConsole(QByteArray(), [&] {
            result = executor->copyComponentPackages(source, blocked, set, {}, false, true, nothing);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(nothing);
        EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
    }
    EXPECT_EQ(root->readFile(QStringLiteral("/blocked")), QByteArray("in the way"));
}

TEST_F(StageBaselineTest, ThePatternCopyMakesAMissingDirectoryBelowTheInstallRootInItsPlace)
{
    const QString source = buildImage();
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    const QString target = installRootStaging();
    ASSERT_FALSE(QFileInfo::exists(target)) << "the copy makes the directory";
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Staging"));
    HIntentList set;
    bool nothing = false;
    int result = -1;
    withConsole(QByteArray(), [&] {
        result = executor->copyComponentPackages(source, target, set, {}, false, true, nothing);
    });
    EXPECT_TRUE(nothingMadeOnHost());
    EXPECT_EQ(result, 34);
    EXPECT_FALSE(nothing);
    for (const char *name : {"SD_Firmware_A01.rpm", "bp001.xml"})
        EXPECT_TRUE(QFileInfo(target + QLatin1Char('/') + QLatin1String(name)).isFile()) << name;
    EXPECT_TRUE(logText().contains(QStringLiteral("swpackages directory not present in staging directory...creating it")));
    EXPECT_TRUE(logText().contains(QStringLiteral("swpackages directory successfully created")));
}

TEST_F(StageBaselineTest, TheSameReleaseIsASelfUpdateOnlyAboveTheInstalledBuild)
{
    const std::unique_ptr<CStageCommandExecutor> executor = stage(false, nullptr);
    struct Case
    {
        const char *installedRelease;
        bool acceptable;
    };
    for (const Case &c : {Case{"11.vmw", true}, Case{"12.vmw", false}}) {
        SCOPED_TRACE(c.installedRelease);
        CGlobal::resetBuildCheckCache();
        fixture(QStringLiteral("rpm_version"), "4.6.0");
        fixture(QStringLiteral("rpm_release"), c.installedRelease);
        QString name = QStringLiteral("vek-4.6.0-12.linux.x86_64.rpm");
        bool agent = false;
        EXPECT_EQ(executor->findSelfUpdateComponent(staging, name, agent), c.acceptable);
        EXPECT_TRUE(agent);
    }
    CGlobal::resetBuildCheckCache();
}

// A security utility that passes every check and notes the directories of the component
// verifications (into a list of the test: the executor owns and deletes the utility).
class CountingSecurity : public PassingSecurity
{
public:
    explicit CountingSecurity(QStringList &verified) : m_verified(verified) {}
    int verifyComponents(const QString &directory) override
    {
        m_verified.append(directory);
        return 0;
    }

private:
    QStringList &m_verified;
};

TEST_F(StageBaselineTest, OlderEngineOnlineWithoutDatabaseCopiesByPatternVerifiesAndDeletesTheInapplicable)
{
    DornBaselineImage::Options options;
    options.generation = Generation::Older;
    options.swpackages = true;
    options.withDatabase = false;
    options.versionText = QStringLiteral("Tessara Manager 7.6.0");
    buildImage(options);
    scriptStage(engine, needsInstall(QJsonArray{component("SD_Firmware_A01.rpm", "SD firmware")}), options.versionText);
    QStringList verified;
    std::string console;
    EXPECT_EQ(run(false, &console, new CountingSecurity(verified)), 34);
    EXPECT_EQ(settingsValue("RequestStatus"), "Staged");
    EXPECT_EQ(verified, QStringList{staging}) << "the pattern copy's packages were verified";
    // The engine took its inventory of the staging directory.
    ASSERT_EQ(stageRuns(engine), 1);
    const QJsonObject keys =
        engine.runs().last().value(QStringLiteral("input")).toObject().value(QStringLiteral("keys")).toObject();
    EXPECT_EQ(keys.value(QStringLiteral("SOURCEPATH")).toString(), staging);
    // What the engine found applicable stays with its configuration directory (a pattern copy
    // outside direct deploy brings no signature files); the other copied packages went.
    for (const char *name : {"SD_Firmware_A01.rpm", "SD_Firmware_A01_conf"})
        EXPECT_TRUE(QFileInfo::exists(staging + QLatin1Char('/') + QLatin1String(name))) << name;
    for (const char *name : {"Plain_Driver_A01.rpm", "Broadcom_Firmware_A03.rpm", "Plain_Driver_A01_conf",
                             "Nic_Firmware_A02.tcexe"})
        EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + QLatin1String(name))) << name;
    EXPECT_TRUE(logText().contains(QStringLiteral("Staged 1 components to [") + staging + QLatin1Char(']')));
}

}  // namespace

#endif  // VEK_TESTBED
