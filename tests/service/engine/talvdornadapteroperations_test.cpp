/*
 * Runs CTALVDORNAdapter's operations against a scripted engine and checks return codes, component
 * lists, log texts and the recorded engine runs. A test takes its adapter from ready(), which lays
 * a new staging tree and scripts one operation, or from verified(), which keeps the tree so that a
 * later step sees what an earlier one left. Both query the version first, so operationRuns()
 * filters those entries out of the records. Steps that build on each other pass the system
 * inventory through the shared metadata object, not through the adapter.
 */
#ifdef VEK_TESTBED
// Stage, install and verify through the stand-in engine, with the application's metadata
// interface and REST adapter against the controller simulator: the input file, the run, the
// combined report read (or not) and the results; the time limits on the clock seam; the
// trusted-module option; the removal of earlier reports before a verify; a whole baseline with
// the deploy and activation results stored between the steps, and the deploy results left by
// the engine's faults.
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"
#include "dornreportconstants.h"
#include "global.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <sys/stat.h>

#include <functional>
#include <memory>

class TalvDornOperationsTest : public DornEngineTest
{
protected:
    // The base fixture is set up first, and the umask is changed once that has succeeded, so the
    // old value is known by the time TearDown() puts it back.
    void SetUp() override
    {
        DornEngineTest::SetUp();
        // A fatal assertion inside the base SetUp() returns from that function alone, so the
        // failure has to be asked for here before the members it prepares are used.
        if (HasFatalFailure())
            return;
        prepareOperations();
        // The engine's directories are private to the agent's user.
        savedUmask = ::umask(022);
        // The cache sits behind a static call and outlives a fixture object; without the reset an
        // answer found in an earlier test could decide what happens to the agent's own package in
        // this one.
        CGlobal::resetBuildCheckCache();
    }
    // The umask belongs to the process and not to the fixture, so it would carry over into later
    // tests if it were not restored.
    void TearDown() override
    {
        ::umask(savedUmask);
        DornEngineTest::TearDown();
    }

    QString logText() const { return log->text(); }

    // A fresh staging tree whose engine plays `operation` by `script`; the adapter has queried
    // the engine's version.
    std::unique_ptr<CTALVDORNAdapter> ready(const char *operation, const QJsonObject &script,
                                            Generation generation = Generation::Newer, bool offline = false)
    {
        // Several tests call ready() once per loop pass and then expect exactly one operation run,
        // so the engine's log and records from the pass before must go before the engine is staged
        // again.
        QDir(root->path(QStringLiteral("/tmp/TALVDORN"))).removeRecursively();
        QFile::remove(root->path(QStringLiteral("/testbed/dorn.log")));
        QDir(root->path(QStringLiteral("/testbed/dorn"))).removeRecursively();
        stageEngine(generation,
                    generation == Generation::Newer ? QStringLiteral("Tessara Manager 8.2.0")
                                                    : QStringLiteral("Tessara Manager 7.6.0"),
                    QJsonObject{{QLatin1String(operation), script}});
        return verified(generation, offline);
    }
    // An adapter on the staging tree as it is, which has queried the engine's version.
    std::unique_ptr<CTALVDORNAdapter> verified(Generation generation = Generation::Newer, bool offline = false)
    {
        // The new-engine flag comes from the caller's generation and not from the staged files, so
        // a caller that staged the older engine must pass the same generation here.
        auto adapter = std::make_unique<CTALVDORNAdapter>(stage(), stage(), metadata, offline,
                                                          generation == Generation::Newer);
        adapter->setProgressPollInterval(20);
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed version query
        // is recorded as a test failure and the adapter is handed back regardless.
        EXPECT_EQ(adapter->getDORNVersion(), 0);
        return adapter;
    }
    // The engine runs after the version query, in start order.
    QList<QJsonObject> operationRuns() const
    {
        // An empty result means that nothing but version queries was started, which is how a test
        // proves that an operation stopped before it launched the engine.
        QList<QJsonObject> runs;
        for (const QJsonObject &run : engine.runs()) {
            if (run.value(QStringLiteral("operation")).toString() != QLatin1String("version"))
                runs.append(run);
        }
        return runs;
    }
    QJsonObject inputKeys() const
    {
        // Answers with the keys of the latest operation's input file. The empty check comes first
        // because last() must not be called on an empty list; a caller then sees an object without
        // keys.
        const QList<QJsonObject> runs = operationRuns();
        return runs.isEmpty() ? QJsonObject()
                              : runs.last().value("input").toObject().value("keys").toObject();
    }
    static QStringList fileNames(const HIntentList &list)
    {
        // The order of the list is kept, so a comparison with a QStringList checks the order of
        // the components as well as their names.
        QStringList names;
        for (const HSharedPtr &c : list)
            names << c->getString(QStringLiteral("filename"));
        return names;
    }

    // The stored system inventory's entries as "<file name>=<deployment result>".
    QStringList storedResults(CTALVToolsSystemInventoryNS &inventory)
    {
        // The inventory is the caller's object, so after the call it can also be asked for members
        // outside the list, such as NodeStatus. An entry reads, for example,
        // "Network_Driver_NIC_24.0.5_A00.zip=Success".
        EXPECT_EQ(metadata->getSystemInventory(inventory), 0);
        QStringList texts;
        for (const HSharedPtr &e : inventory.getHIntentList(QStringLiteral("ComponentInventory")))
            texts << e->getString(QStringLiteral("ComponentFileName")) + QLatin1Char('=')
                         + e->getString(QStringLiteral("DeploymentResult"));
        return texts;
    }

    // TearDown() also runs after SetUp() has returned early; this initial value is then what it
    // sets.
    mode_t savedUmask = 022;
};

TEST_F(TalvDornOperationsTest, AStageReadsTheEnginesReportIntoTheInventory)
{
    // Both generations must give the same result from the same default scenario; what differs is
    // the name of the root variable checked further down.
    for (Generation generation : {Generation::Newer, Generation::Older}) {
        auto a = ready("stage", QJsonObject(), generation);
        HIntentList components;
        bool selfFound = false;
        // The marker text shows that the stage leaves the name untouched when it finds no package
        // of the agent to report.
        QString selfFileName = QStringLiteral("unset");
        // With an empty script the engine's run counts as a plain success, and 2 is the value for
        // that; an install with an empty script gives 2 as well.
        EXPECT_EQ(a->stage(components, selfFound, selfFileName, 600000), 2);
        // The firmware typed by the inventory section and the driver; the agent's own package
        // at the running release is skipped.
        EXPECT_EQ(fileNames(components),
                  (QStringList{"Firmware_BIOS_2.19.1_A00.vmexe64", "Network_Driver_NIC_24.0.5_A00.zip"}));
        // The type is checked because a stage replaces it from the report's inventory section when
        // the file names match.
        EXPECT_EQ(components.first()->getString("typeofcomponent"), "Firmware");
        EXPECT_FALSE(selfFound);
        EXPECT_EQ(selfFileName, "unset");
        EXPECT_TRUE(a->hasFailedDependencies());
        ASSERT_EQ(a->getFailedDependencyComponents().size(), 1);
        EXPECT_TRUE(logText().contains("Skipping VEK component[Tessara_Tools_"));
        EXPECT_TRUE(logText().contains("DORN return code while stage is : 2"));

        const QList<QJsonObject> runs = operationRuns();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs.first().value("operation").toString(), "stage");
        // The two generations read their root directory from differently named environment
        // variables; both must hold the staging directory.
        const QString rootVariable = generation == Generation::Newer ? "DORN_ROOT" : "TALVDORN_ROOT";
        EXPECT_EQ(runs.first().value("environment").toObject().value(rootVariable).toString(), stage());
        EXPECT_TRUE(QFile::exists(stage() + "/stageinputfile.txt"));

        CTALVToolsSystemInventoryNS inventory;
        // The inventory is filled from what stage() left inside this adapter, so the call has to
        // go to the same object and come after the stage.
        EXPECT_EQ(a->getInventoryResults(inventory), 0);
        EXPECT_EQ(inventory.getString("NodeStatus"), "ReadyToDeploy");
        // The total is the sum of the next two counts here: one firmware and one driver make two.
        EXPECT_EQ(inventory.getInt("ComponentCount"), 2);
        EXPECT_EQ(inventory.getInt("FirmwareComponentCount"), 1);
        EXPECT_EQ(inventory.getInt("SoftwareAndDriverComponentCount"), 1);
        EXPECT_TRUE(inventory.getBool("RebootRequiredAfterDeploy"));
        EXPECT_EQ(inventory.getHIntentList("FailedDependencyComponents").size(), 1);

        // The staged components are there once copied into the staging directory.
        EXPECT_EQ(a->compareComponents(inventory, {}), 1);
        root->writeFile("/stage/Firmware_BIOS_2.19.1_A00.vmexe64", "f");
        // Written in lower case on purpose: the report's name has capitals, and the comparison has
        // to find the file regardless of case.
        root->writeFile("/stage/network_driver_nic_24.0.5_a00.zip", "d");
        EXPECT_EQ(a->compareComponents(inventory, {}), 0);
    }
}

// The engine's exit code decides first. For the failure codes the report is not looked for at all;
// for the others a missing, doubled or malformed report turns the run into a general failure, 5.
TEST_F(TalvDornOperationsTest, StageResultsByTheEnginesExitAndItsReport)
{
    struct Case
    {
        const char *what;
        QJsonObject script;
        int result;
        // Whether the adapter is expected to have looked for a report, as told by the log.
        bool read;
    };
    // Exit 3 is the engine's answer for "up to date". The report still lists a component, which
    // shows that the list is filled for result 4 too.
    const QJsonObject upToDate{{"exit", 3},
                               {"report", QJsonObject{{"needsInstall", QJsonArray{QJsonObject{{"filename", "a.zip"}}}},
                                                      {"hasFailedDependencies", "false"}}}};
    // Exit 1 becomes 3 and exit 3 becomes 4, while 255, 254 and 253 become 5, 6 and 7. The value 5
    // has two sources, the engine's own failure and an unusable report; the last column tells them
    // apart.
    const Case cases[] = {
        {"up to date with a report", upToDate, 4, true},
        {"reboot required", QJsonObject{{"exit", 1}}, 3, true},
        {"no report", QJsonObject{{"reportFault", "none"}}, 5, true},
        {"two reports", QJsonObject{{"reportFault", "two"}}, 5, true},
        {"malformed", QJsonObject{{"reportFault", "malformed"}}, 5, true},
        {"general failure", QJsonObject{{"exit", 255}}, 5, false},
        {"bad parameter", QJsonObject{{"exit", 254}}, 6, false},
        {"component failed", QJsonObject{{"exit", 253}}, 7, false},
    };
    // Any of the three messages means that the search for a report was reached: one was opened,
    // none was there, or there were several. The sum grows whichever way the search ended.
    auto lookups = [this] {
        return logText().count("Reading the report xml file") + logText().count("does not exists in")
               + logText().count("multiple reports found");
    };
    for (const Case &c : cases) {
        auto a = ready("stage", c.script);
        // Counting before and after makes the check independent of messages that earlier cases may
        // have left in the log.
        const int before = lookups();
        HIntentList components;
        bool selfFound = false;
        QString selfFileName;
        EXPECT_EQ(a->stage(components, selfFound, selfFileName, 600000), c.result) << c.what;
        EXPECT_EQ(lookups() > before, c.read) << c.what;
        if (c.result == 4) {
            EXPECT_EQ(fileNames(components), QStringList{"a.zip"});
        } else if (c.result != 3) {
            EXPECT_TRUE(components.isEmpty()) << c.what;
        }
    }
}

// The same layout is run twice. Offline, the report is found and the stage gives 2 with two
// components; online, the fallback directory is not consulted and the missing report gives 5 with
// none.
TEST_F(TalvDornOperationsTest, AnOfflineStageFindsTheReportInTheFallbackDirectory)
{
    for (const bool offline : {true, false}) {
        auto a = ready("stage", QJsonObject{{"reportFault", "fallback"}}, Generation::Newer, offline);
        HIntentList components;
        bool selfFound = false;
        QString selfFileName;
        EXPECT_EQ(a->stage(components, selfFound, selfFileName, 600000), offline ? 2 : 5) << offline;
        EXPECT_EQ(components.size(), offline ? 2 : 0);
    }
}

// An engine started without its input file would act on missing or old settings, so a failed write
// has to end the operation with 1 before any process is started.
TEST_F(TalvDornOperationsTest, NoOperationStartsTheEngineWithoutItsInputFile)
{
    struct Case
    {
        const char *operation;
        // The operation as the log spells it; it differs from the scenario key by its capital
        // letter.
        const char *word;
        const char *inputFile;
        // Wraps calls with different parameters in one signature so that a single loop can run the
        // three operations.
        std::function<int(CTALVDORNAdapter &)> run;
    };
    const Case cases[] = {
        {"stage", "Stage", "stageinputfile.txt",
         [](CTALVDORNAdapter &a) {
             HIntentList c;
             bool found = false;
             QString name;
             return a.stage(c, found, name, 600000);
         }},
        {"deploy", "Deploy", "deployinputfile.txt", [](CTALVDORNAdapter &a) { return a.install(); }},
        {"verify", "Verify", "verifyinputfile.txt",
         [](CTALVDORNAdapter &a) {
             HIntentList c;
             return a.verify(c);
         }},
    };
    for (const Case &c : cases) {
        auto a = ready(c.operation, QJsonObject());
        // A directory in the input file's place: it cannot be written (nor removed as a file).
        root->mkdir(QStringLiteral("/stage/") + c.inputFile);
        // With a file inside, the directory cannot be removed by a plain rmdir either, so it still
        // blocks the path when the adapter tries to write.
        root->writeFile(QStringLiteral("/stage/") + c.inputFile + "/keep", "x");
        EXPECT_EQ(c.run(*a), 1) << c.operation;
        // The version query made by ready() is a real engine run, hence the filtered list and not
        // engine.runs().
        EXPECT_TRUE(operationRuns().isEmpty()) << c.operation;
        EXPECT_TRUE(logged(QStringLiteral("the DORN %1 is not started").arg(QLatin1String(c.word)))) << c.operation;
    }
}

// The engine hangs and the adapter has to end it by itself. The limits are measured on the
// replaced clock, so hours pass without the test waiting for them.
TEST_F(TalvDornOperationsTest, AnInstallIsKilledAtOneHourOfflineAndAtSixHoursOtherwise)
{
    for (const bool offline : {true, false}) {
        auto a = ready("deploy", QJsonObject{{"hang", true}}, Generation::Newer, offline);
        stepping = std::make_unique<SteppingClock>(300000);
        // Installed after ready(), so that the version query has already finished on the usual
        // clock and the measured time covers the install alone.
        CClock::install(stepping.get());
        // The qualified call goes straight to the base class and bypasses any override in
        // SteppingClock, so taking the time does not itself run the stepping code.
        const qint64 start = stepping->CVirtualClock::monotonicMs();
        EXPECT_EQ(a->install(), 1);
        const qint64 waited = stepping->CVirtualClock::monotonicMs() - start;
        // The usual clock goes back in before the stepping one is destroyed; otherwise the
        // installed pointer would dangle. It also precedes the assertions, one of which can leave
        // the test early.
        CClock::install(&virtualClock);
        stepping.reset();
        const qint64 limit = offline ? 3600000 : 21600000;
        EXPECT_GE(waited, limit) << offline;
        // The offline wait must end at one hour or later but below six, which rules out the other
        // limit. The online wait, with its limit of 21600000 ms, must end below 25200000 ms, one
        // hour past it.
        EXPECT_LT(waited, offline ? 21600000 : limit + 3600000) << offline;
        const QList<QJsonObject> runs = operationRuns();
        ASSERT_EQ(runs.size(), 1);
        // The return code alone would not show that the process is gone, so the pid from the run
        // record is checked as well.
        EXPECT_TRUE(processGone(runs.first().value("pid").toVariant().toLongLong()));
        EXPECT_TRUE(logText().contains("DORN completed return code : 1"));
    }
}

TEST_F(TalvDornOperationsTest, TheTrustedModuleOptionOfAnInstallFollowsTheFlagAndTheRequestor)
{
    smbios(0x01);
    struct Case
    {
        const char *requestor;
        bool flag;
        bool asked;
    };
    // The requestor is matched regardless of case and is enough by itself; for another requestor
    // the flag decides.
    const Case cases[] = {
        {"TALVPalisar", false, true},
        {"talvpalisar", false, true},
        {"OS Administrator", false, false},
        {"OS Administrator", true, true},
    };
    for (const Case &c : cases) {
        auto a = ready("deploy", QJsonObject());
        // The metadata object is shared by the passes, so both settings are written in each of
        // them and no value remains from the previous row.
        ASSERT_EQ(metadata->setString(AGENT_NAMESPACE, "OperationRequestor", c.requestor), 0);
        ASSERT_EQ(metadata->setBool(SETTINGS_NAMESPACE, "TpmByPassFlag", c.flag), 0);
        EXPECT_EQ(a->install(), 2) << c.requestor;
        // The presence of the key is what counts; its value is not checked.
        EXPECT_EQ(inputKeys().contains("TPMBYPASS"), c.asked) << c.requestor << c.flag;
        EXPECT_EQ(operationRuns().last().value("operation").toString(), "deploy");
    }
    // A stage and a verify always ask.
    auto s = ready("stage", QJsonObject());
    HIntentList components;
    bool found = false;
    QString name;
    s->stage(components, found, name, 600000);
    EXPECT_TRUE(inputKeys().contains("TPMBYPASS"));
}

// A verify must not answer from a report that an earlier run left behind, so the old files are
// removed before the engine starts. The first half checks the removal, the second how the new
// report maps to a result.
TEST_F(TalvDornOperationsTest, AVerifyRemovesEarlierReportsAndAnswersByTheReport)
{
    // A run whose engine leaves the report, a csv file and two folders beside it.
    auto first = ready("verify", QJsonObject{{"reportFault", "extras"}});
    HIntentList components;
    EXPECT_EQ(first->verify(components), 0);
    EXPECT_TRUE(components.isEmpty());
    EXPECT_TRUE(QFile::exists(stage() + "/DORN_Combined_Report_localhost.csv"));
    EXPECT_TRUE(QFileInfo(stage() + "/DORN_Combined_Report_localhost").isDir());

    // The next verify removes the files and the folder first; a folder whose name holds "xml"
    // goes to the file removal and stays.
    const QJsonObject listed{
        {"report", QJsonObject{{"needsInstall", QJsonArray{QJsonObject{{"filename", "left.zip"}}}}}},
        {"reportFault", "none"}};
    // Changing the scenario under the same tree keeps the first run's files in place, which is
    // what the removal needs; ready() would lay a new tree.
    engine.writeScenario({{"verify", listed}});
    const CTALVDORNAdapter::RunResult none = CTALVDORNAdapter::RunGeneralFailure;
    // This run leaves no report. Had the earlier one survived, the verify would have read it and
    // answered 0 again.
    EXPECT_EQ(first->verify(components), none);
    EXPECT_FALSE(QFile::exists(stage() + "/DORN_Combined_Report_localhost.csv"));
    EXPECT_FALSE(QFile::exists(stage() + "/DORN_Combined_Report_localhost.xml"));
    EXPECT_FALSE(QFileInfo::exists(stage() + "/DORN_Combined_Report_localhost"));
    EXPECT_TRUE(QFileInfo(stage() + "/DORN_Combined_Report_xml_parts").isDir());
    EXPECT_TRUE(logText().contains("combinedreport folder is removed"));
    EXPECT_TRUE(logText().contains(" not able to remove combinedreport"));
    EXPECT_TRUE(logText().contains("DORN return code while verify is : 5"));

    struct Case
    {
        const char *what;
        QJsonObject script;
        int result;
        QStringList names;
    };
    // A number under "sata" is an index into the engine's table of SATA drivers; 2 stands for
    // SATA_DRIVER_FILE_NAMES.at(2), as the expected names show.
    const QJsonArray sata{QJsonObject{{"sata", 2}}};
    const QJsonArray mixed{QJsonObject{{"sata", 2}}, QJsonObject{{"filename", "left.zip"}}};
    // A component that is still listed gives 74, unless it is a SATA driver standing alone, which
    // passes with 0 but is still returned in the list. An exit of 254 gives 6 without any names.
    const Case cases[] = {
        {"still listed", QJsonObject{{"report", QJsonObject{{"needsInstall", mixed}}}}, 74,
         {SATA_DRIVER_FILE_NAMES.at(2), "left.zip"}},
        {"a SATA driver alone", QJsonObject{{"report", QJsonObject{{"needsInstall", sata}}}}, 0,
         {SATA_DRIVER_FILE_NAMES.at(2)}},
        {"reboot required, nothing listed", QJsonObject{{"exit", 1}}, 0, {}},
        {"bad parameter", QJsonObject{{"exit", 254}}, 6, {}},
    };
    for (const Case &c : cases) {
        auto a = ready("verify", c.script);
        // The list starts with one stale object, so the cases that expect no names also prove that
        // verify() clears it.
        HIntentList left{HSharedPtr(new CHIntent())};
        EXPECT_EQ(a->verify(left), c.result) << c.what;
        EXPECT_EQ(fileNames(left), c.names) << c.what;
        EXPECT_EQ(operationRuns().last().value("operation").toString(), "verify") << c.what;
    }
}

// Four blocks hand the inventory on through the metadata store, each with a new adapter where an
// operation runs, as if the process had been restarted in between.
TEST_F(TalvDornOperationsTest, StageDeployVerifyAndActivationLeaveSuccessEntries)
{
    const QString firmware = QStringLiteral("Firmware_BIOS_2.19.1_A00.vmexe64");
    const QString driver = QStringLiteral("Network_Driver_NIC_24.0.5_A00.zip");
    // The firmware has succeeded but still needs a reboot, the driver is finished. The pair lets
    // the test follow one entry that changes at activation and one that stays.
    const QJsonArray components{
        QJsonObject{{"ComponentName", firmware}, {"ComponentDescription", "BIOS"}, {"InstalledVersion", "2.19.1"},
                    {"PreviousVersion", "2.18.0"}, {"ResultCode", "1"}, {"IsComponentSuccess", "true"},
                    {"ComponentReturnCode", "SuccessRebootRequired"}},
        QJsonObject{{"ComponentName", driver}, {"ComponentDescription", "NIC"}, {"InstalledVersion", "24.0.5"},
                    {"PreviousVersion", ""}, {"ResultCode", "0"}, {"IsComponentSuccess", "true"},
                    {"ComponentReturnCode", "Success"}}};
    const QJsonObject deploy{{"exit", 1},
                             {"installDetails", QJsonObject{{"NodeReturnCode", "1"},
                                                            {"IsInstallerSuccess", "true"},
                                                            {"HasOmittedComponents", "false"},
                                                            {"ComponentCount", "2"},
                                                            {"components", components}}}};
    // Stage.
    {
        // The deploy script is laid down now because later blocks reuse the tree through
        // verified(); the stage itself is unscripted.
        auto a = ready("deploy", deploy);
        HIntentList staged;
        bool selfFound = false;
        QString selfFileName;
        ASSERT_EQ(a->stage(staged, selfFound, selfFileName, 600000), 2);
        // Nothing recorded yet.
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(a->getInventoryResults(inventory), 0);
        // The deploy block reads this stored inventory back, so a failure here has to end the
        // test.
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);
    }
    // Deploy.
    {
        auto a = verified();
        EXPECT_EQ(a->install(), CTALVDORNAdapter::RunSuccessRebootRequired);
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(metadata->getSystemInventory(inventory), 0);
        const HIntentList before = inventory.getHIntentList(QStringLiteral("ComponentInventory"));
        EXPECT_EQ(a->updateDeployResults(inventory), CTALVDORNAdapter::RunSuccessRebootRequired);
        // The inventory's own entries were changed in place and kept, not copied.
        EXPECT_EQ(inventory.getHIntentList(QStringLiteral("ComponentInventory")), before);
        // The member is absent, not an empty list, when no component failed.
        EXPECT_FALSE(inventory.hasMember(QStringLiteral("FailedComponents")));
        EXPECT_EQ(inventory.getString(QStringLiteral("NodeStatus")), QStringLiteral("SuccessRebootRequired"));
        EXPECT_EQ(inventory.getInt(QStringLiteral("ComponentCount")), 2);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);
        CTALVToolsSystemInventoryNS stored;
        EXPECT_EQ(storedResults(stored), (QStringList{firmware + "=SuccessRebootRequired", driver + "=Success"}));
    }
    // Verify after the reboot, then the activation results.
    {
        auto a = verified();
        HIntentList remaining;
        EXPECT_EQ(a->verify(remaining), 0);
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(metadata->getSystemInventory(inventory), 0);
        const HIntentList before = inventory.getHIntentList(QStringLiteral("ComponentInventory"));
        ASSERT_EQ(a->updateActivationResults(inventory, false), 0);
        EXPECT_EQ(inventory.getHIntentList(QStringLiteral("ComponentInventory")), before);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);
    }
    CTALVToolsSystemInventoryNS activated;
    // Activation turns the firmware's SuccessRebootRequired into Success and leaves the driver's
    // entry as it was. The call also fills activated, on which the next check relies.
    EXPECT_EQ(storedResults(activated), (QStringList{firmware + "=Success", driver + "=Success"}));
    EXPECT_EQ(activated.getString(QStringLiteral("NodeStatus")), QStringLiteral("Success"));
    QStringList operations;
    for (const QJsonObject &run : engine.runs())
        operations << run.value("operation").toString();
    // One version query comes before each operation because every block built its own adapter. The
    // unbroken list also shows that the records were not cleared between the blocks.
    EXPECT_EQ(operations, (QStringList{"version", "stage", "version", "deploy", "version", "verify"}));
}

// The result of the run and the result of reading the install details are independent: a crashed
// run can leave readable details, and a successful run can leave none.
TEST_F(TalvDornOperationsTest, DeployResultsOfTheEnginesFaults)
{
    struct Case
    {
        const char *fault;
        // What install() returns; the next field is what updateDeployResults() returns for the
        // same run.
        int run;
        int results;
        const char *status;
    };
    // A report left by an engine that then crashed is read as it stands.
    const Case cases[] = {{"crash", CTALVDORNAdapter::RunFailure, CTALVDORNAdapter::RunSuccess, "Success"},
                          {"malformed", CTALVDORNAdapter::RunSuccess, CTALVDORNAdapter::RunFailure, "ReadyToDeploy"},
                          {"none", CTALVDORNAdapter::RunSuccess, CTALVDORNAdapter::RunFailure, "ReadyToDeploy"}};
    for (const Case &c : cases) {
        auto a = ready("deploy", QJsonObject{{"installDetailsFault", c.fault}});
        // Called before the install so that details from an earlier pass cannot stand in for a
        // file that this run fails to write.
        CTALVDORNAdapter::removeDORNInstallDetailsFile(true);
        EXPECT_EQ(a->install(), c.run) << c.fault;
        CTALVToolsSystemInventoryNS inventory;
        // A starting status that must survive when the details cannot be read; in the crash case
        // it is replaced by "Success".
        inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
        EXPECT_EQ(a->updateDeployResults(inventory), c.results) << c.fault;
        EXPECT_EQ(inventory.getString(QStringLiteral("NodeStatus")), QLatin1String(c.status)) << c.fault;
    }
}

#endif  // VEK_TESTBED
