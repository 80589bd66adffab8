// IMPORTCONFIG against the controller simulator: its state rule, the settings file applied
// through SET in file order with the backup after it, refused and missing files applying
// nothing, the inventory import with "importeverything" or after ISSELFUPDATE=true, the
// imports' own rules of SET (internal keys, queued updates, masked baseline URI, the
// self-update's mode), and the factory rows of SET and IMPORTCONFIG.
#include "importconfigcommandexecutor.h"
#include "setcommandexecutor.h"

#include "setcommandtest.h"

#ifdef VEK_TESTBED

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "executortest.h"
#include "ctalvtoolssysteminventoryns.h"
#include "deregistercommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "registercommandexecutor.h"
#include "stagingdirectory.h"

#include <QFile>

namespace {

const QString kAgent = QStringLiteral("CVEKData");
const QString kSettings = QStringLiteral("CVEKSettingsData");

class ImportConfigTest : public SetCommandTest
{
protected:
    void SetUp() override
    {
        SetCommandTest::SetUp();
        if (HasFatalFailure())
            return;
        staging = root->path(QStringLiteral("/staging"));
        root->mkdir(QStringLiteral("/staging"));
        ASSERT_TRUE(CStagingDirectory::mark(staging));
        setLocal(kAgent, QStringLiteral("StagingDirectory"), staging);
        file = root->path(QStringLiteral("/import/settings.dat"));
        root->mkdir(QStringLiteral("/import"));
    }
    // An import of `path` ("" for no FILENAME parameter) through a SET executor with probes.
    int runImport(const QString &path, bool importEverything, std::string *console = nullptr,
                  bool deploymentImage = false)
    {
        HIntentList parameters;
        if (!path.isNull()) {
            HSharedPtr p(new CHIntent());
            p->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
            p->setString(QStringLiteral("parameter_value"), path);
            parameters.append(p);
        }
        setExecutor = makeSet(HIntentList(), true);
        CImportConfigCommandExecutor executor(false, false, metadata, parameters, setExecutor, importEverything,
                                              deploymentImage);
        return run(executor, console);
    }
    void writeInventory(const QByteArray &json)
    {
        root->writeFile(QStringLiteral("/staging/ExportedSystemInventoryData.json"), json, 0600);
    }
    QString staging;
    QString file;
    QSharedPointer<CSetCommandExecutor> setExecutor;
};

TEST_F(ImportConfigTest, StateRule)
{
    struct Case
    {
        const char *state;
        bool selfUpdate;
        const char *operationMode;
        bool deploymentImage;
        bool allowed;
    };
    const Case cases[] = {
        {"staged", true, "Online", false, true},      {"Staged", false, "Online", false, false},
        {"Installing", true, "Online", false, true},  {"Staging", false, "Offline", false, true},
        {"Staging", false, "Offline", true, false},   {"ScheduleFailed", false, "Online", false, false},
        {"", false, "Online", false, false},          {"", false, "offline", false, true},
        {"idle", false, "Online", true, true},        {"InstalledPendingReboot", false, "Online", false, true},
    };
    root->writeFile(QStringLiteral("/import/settings.dat"), "", 0600);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.operationMode);
        setRequestStatus(QLatin1String(c.state));
        setLocal(kAgent, QStringLiteral("IsSelfUpdate"), c.selfUpdate);
        setLocal(kSettings, QStringLiteral("OperationMode"), QLatin1String(c.operationMode));
        std::string console;
        const int result = runImport(file, false, &console, c.deploymentImage);
        EXPECT_EQ(result, c.allowed ? 0 : 1) << console;
        const std::string refusal = std::string("Current deploy status is ") + c.state + ". ImportConfig command is not allowed";
        EXPECT_EQ(console.find(refusal) != std::string::npos, !c.allowed) << console;
        EXPECT_EQ(console.find("Importing configuration settings") != std::string::npos, c.allowed);
    }
}

TEST_F(ImportConfigTest, AFileIsAppliedInFileOrderAndBackedUp)
{
    setMode(QStringLiteral("ondemand"));
    root->writeFile(QStringLiteral("/import/settings.dat"),
                    "# a comment\n[<MODE>]\nautostage\n[<pollingintervalinminutes>]\n  2 \n", 0600);
    std::string console;
    ASSERT_EQ(runImport(file, false, &console), 0) << console;
    const size_t mode = console.find("Set Mode: autostage");
    const size_t polling = console.find("Set PollingIntervalInMinutes : 2");
    ASSERT_NE(mode, std::string::npos) << console;
    ASSERT_NE(polling, std::string::npos) << console;
    EXPECT_LT(mode, polling);
    EXPECT_NE(console.find("Configuration settings imported successfully and will take effect during stage/deploy "
                           "operation"),
              std::string::npos);
    EXPECT_EQ(agent(QStringLiteral("Mode")), QStringLiteral("autostage"));
    EXPECT_EQ(agent(QStringLiteral("PollingIntervalInMinutes")), QStringLiteral("2"));
    EXPECT_EQ(registerProbe->runs, 1);
    EXPECT_EQ(backupProbe->runs, 1);
    // No inventory import without "importeverything" outside a self-update.
    EXPECT_FALSE(logged(QStringLiteral("Importing system inventory content")));
}

TEST_F(ImportConfigTest, ARefusedFileAppliesNothing)
{
    const char *files[] = {
        "[<MODE>]\nautostage\n[<NOSUCHKEY>]\nx\n",
        "[<MODE>]\nautostage\n[<POLLINGINTERVALINMINUTES>]\n9999\n",
        "[<MODE>]\nautostage\nsecond value\n",
    };
    for (const char *text : files) {
        SCOPED_TRACE(text);
        root->writeFile(QStringLiteral("/import/settings.dat"), text, 0600);
        std::string console;
        EXPECT_EQ(runImport(file, false, &console), 1);
        EXPECT_NE(console.find(("Error while reading config file " + file).toStdString()), std::string::npos) << console;
        EXPECT_EQ(agent(QStringLiteral("Mode")), QStringLiteral("ondemand"));
        EXPECT_EQ(backupProbe->runs + registerProbe->runs, 0);
    }
    EXPECT_TRUE(logged(QStringLiteral("Parameter name NOSUCHKEY is invalid")));
}

TEST_F(ImportConfigTest, MissingOrRefusedFilesWithImportEverythingStillTryTheInventory)
{
    std::string console;
    EXPECT_EQ(runImport(root->path(QStringLiteral("/import/none.dat")), true, &console), 1);
    EXPECT_NE(console.find("does not exist in QUORL"), std::string::npos) << console;
    EXPECT_TRUE(logged(QStringLiteral("Importing system inventory content")));
    EXPECT_TRUE(logged(QStringLiteral("File ") + staging + QStringLiteral("/ExportedSystemInventoryData.json does not exists")));
    EXPECT_TRUE(logged(QStringLiteral("Failed to import system inventory name space content")));

    // A first parameter that is not FILENAME: an empty name.
    EXPECT_EQ(runImport(QString(), false, &console), 1);
    EXPECT_NE(console.find("Config file does not exist in QUORL"), std::string::npos) << console;

    writeInventory(R"({"ComponentCount":3})");
    root->writeFile(QStringLiteral("/import/settings.dat"), "[<BOGUS>]\n1\n", 0600);
    EXPECT_EQ(runImport(file, true, &console), 1);
    EXPECT_TRUE(logged(QStringLiteral("Successfully imported system inventory name space content")));
    EXPECT_EQ(backupProbe->runs, 0);
}

TEST_F(ImportConfigTest, TheInventoryIsImportedWithoutItsTypeAndOdataMembers)
{
    writeInventory(R"({"@odata.id":"/x","@odata.context":"/c","@odata.type":"#T","Type":"t","ComponentCount":5,)"
                   R"("NodeStatus":"Healthy"})");
    root->writeFile(QStringLiteral("/import/settings.dat"), "[<SAVELOGS>]\ntrue\n", 0600);
    ASSERT_EQ(runImport(file, true), 0);
    EXPECT_TRUE(logged(QStringLiteral("Successfully imported system inventory name space content")));
    const Json::Value local = document(QStringLiteral("CSystemInventory"));
    EXPECT_EQ(local["ComponentCount"].asInt(), 5);
    EXPECT_EQ(local["NodeStatus"].asString(), "Healthy");
    for (const char *member : {"Type", "@odata.type", "@odata.context"})
        EXPECT_FALSE(local.isMember(member)) << member;
    EXPECT_EQ(resource(inventoryPath)["ComponentCount"].asInt(), 5);
    EXPECT_FALSE(resource(inventoryPath).isMember("Type"));
}

TEST_F(ImportConfigTest, ASelfUpdateFileBringsItsStateAndTheInventory)
{
    writeInventory(R"({"ComponentCount":2})");
    setLocal(kSettings, QStringLiteral("UriBaseline"), QStringLiteral("https://user:pw@host/real.iso"));
    setLocal(kSettings, QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("DeployedInOnDemandMode"));
    setRequestStatus(QStringLiteral("Installing"));
    setLocal(kAgent, QStringLiteral("IsSelfUpdate"), true);
    setLocal(kAgent, QStringLiteral("OperationRequestor"), QStringLiteral("TALVPalisar"));
    root->writeFile(QStringLiteral("/import/settings.dat"),
                    "[<ISSELFUPDATE>]\ntrue\n[<VEKCOMPNAME>]\nvek-5.0\n[<REQUESTSTATUS>]\nInstalling\n"
                    "[<BASELINEURI>]\nhttps://<********>host/real.iso\n[<MODE>]\nondemand\n",
                    0600);
    std::string console;
    ASSERT_EQ(runImport(file, false, &console), 0) << console;
    EXPECT_EQ(agent(QStringLiteral("VEKCompName")), QStringLiteral("vek-5.0"));
    // The masked URI of a backup never replaces the real one.
    EXPECT_EQ(settings(QStringLiteral("UriBaseline")), QStringLiteral("https://user:pw@host/real.iso"));
    EXPECT_TRUE(logged(QStringLiteral("is masked; the stored baseline URI is kept")));
    // A self-update that deployed on demand comes back in the automatic stage mode.
    EXPECT_EQ(agent(QStringLiteral("Mode")), QStringLiteral("autostage"));
    EXPECT_TRUE(logged(QStringLiteral("Successfully imported system inventory name space content")));
}

TEST_F(ImportConfigTest, InternalKeysNeedAnEarlierSelfUpdateEntry)
{
    std::string console;
    EXPECT_EQ(importEntries({QStringLiteral("VEKCOMPNAME=x"), QStringLiteral("ISSELFUPDATE=false")}, &console), 15);
    // The rules refuse them without a text of their own; the one line names both.
    EXPECT_EQ(console, "Settings not applied: VEKCOMPNAME, ISSELFUPDATE\n");
    EXPECT_EQ(agent(QStringLiteral("VEKCompName")) == QStringLiteral("x"), false);
    EXPECT_EQ(importEntries({QStringLiteral("ISSELFUPDATE=true"), QStringLiteral("VEKCOMPNAME=x"),
                             QStringLiteral("TALVDORNPID=42"), QStringLiteral("OPERATIONREQUESTOR=OS Administrator")}),
              0);
    EXPECT_EQ(agent(QStringLiteral("VEKCompName")), QStringLiteral("x"));
    EXPECT_EQ(agent(QStringLiteral("TALVDORNPID")), QStringLiteral("42"));
    EXPECT_EQ(agent(QStringLiteral("IsSelfUpdate")), QStringLiteral("true"));
    EXPECT_EQ(settings(QStringLiteral("UpdateSubOperationAllowed")), QStringLiteral("Ignore"));
}

TEST_F(ImportConfigTest, QueuedUpdatesInAnImportLeaveTheBaseline)
{
    setLocal(kSettings, QStringLiteral("UriBaseline"), QStringLiteral("https://host/b.iso"));
    std::string console;
    EXPECT_EQ(importEntries({QStringLiteral("ENABLEVELMQUEUEDUPDATES=true")}, &console), 0);
    EXPECT_EQ(settings(QStringLiteral("EnableVelmQueuedUpdates")), QStringLiteral("true"));
    EXPECT_EQ(settings(QStringLiteral("UriBaseline")), QStringLiteral("https://host/b.iso"));
    EXPECT_EQ(console.find("Set Baseline URI"), std::string::npos) << console;
}

// ---- Factory rows -------------------------------------------------------------------------

TEST_F(SetCommandTest, FactoryRowsOfSetAndImportConfig)
{
    for (const bool noConsole : {false, true}) {
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, true, noConsole,
                                        false);
        CCommandExecutorSharedPtr built;
        ASSERT_TRUE(factory.createExecutor(CommandIndex::Set, HIntentList(), built, false));
        const auto setExecutor = built.dynamicCast<CSetCommandExecutor>();
        ASSERT_TRUE(setExecutor);
        EXPECT_FALSE(setExecutor->isImport());
        EXPECT_EQ(setExecutor->hasNoConsole(), noConsole);
        const auto reg = setExecutor->registerExecutor().dynamicCast<CRegisterCommandExecutor>();
        const auto dereg = setExecutor->deregisterExecutor().dynamicCast<CDeregisterCommandExecutor>();
        ASSERT_TRUE(reg && dereg);
        EXPECT_EQ(reg->serviceManager(), dereg->serviceManager());
        EXPECT_FALSE(reg->registersInAnyMode() || reg->skipsStart());
        EXPECT_FALSE(dereg->removesProvider() || dereg->deletesLockFiles());
        const auto backup = setExecutor->backupExportExecutor().dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(backup);
        EXPECT_TRUE(backup->hasNoConsole());

        HSharedPtr everything(new CHIntent());
        everything->setString(QStringLiteral("parameter_name"), QStringLiteral("ImportEverything"));
        ASSERT_TRUE(factory.createExecutor(CommandIndex::ImportConfig, HIntentList{everything}, built, false));
        const auto import = built.dynamicCast<CImportConfigCommandExecutor>();
        ASSERT_TRUE(import);
        EXPECT_TRUE(import->importsEverything());
        EXPECT_TRUE(import->deploymentImageMode());
        const auto inner = import->setExecutor().dynamicCast<CSetCommandExecutor>();
        ASSERT_TRUE(inner);
        EXPECT_TRUE(inner->isImport());
        ASSERT_TRUE(factory.createExecutor(CommandIndex::ImportConfig, HIntentList(), built, false));
        EXPECT_FALSE(built.dynamicCast<CImportConfigCommandExecutor>()->importsEverything());
    }
}

TEST_F(SetCommandTest, TheSetRowWritesTheSettingsBackup)
{
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, true, false);
    CCommandExecutorSharedPtr built;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Set, parsedParameters(QStringLiteral("-set savelogs=true")), built,
                                       false));
    EXPECT_EQ(run(*built), 0);
    const QByteArray backup = root->readFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat"));
    EXPECT_TRUE(backup.contains("[<SAVELOGS>]\ntrue\n")) << backup.toStdString();
    EXPECT_FALSE(backup.contains("[<ISSELFUPDATE>]"));
}

}  // namespace

#endif  // VEK_TESTBED
