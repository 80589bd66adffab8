// STATUS against the controller simulator: the report form, the server-settings summary in the
// production security state with its result, the offline high-security variant, and the
// factory's row.
#include "reporttest.h"

#ifdef VEK_TESTBED

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "logentries.h"
#include "logger.h"
#include "report.h"
#include "statuscommandexecutor.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

// The two stored documents that the tests edit: the first holds the request status and the
// installation options, the second the central manager's settings with the install state.
const QString kSettings = QStringLiteral("CVEKSettingsData");
const QString kPLData = QStringLiteral("CPLData");


// Expected lines are built with the same function the report offers, so most checks here cover
// labels, values and order but not the padding. The padding is spelled out once, at the end of the
// high-security test.
QString line(const char *label, const QString &value) { return CReport::labelLine(QLatin1String(label), value); }

// Runs STATUS on whichever metadata interface is current. A test changes the stored documents or
// the simulator first, then calls freshObjects, then runs the command. `metadata` points either
// into `objects` or at the separate set for an older controller.
class StatusCommandTest : public ReportSimTest
{
protected:
    // Runs STATUS (`serverSettings`: with the parameter) and returns its result; `out` gets
    // what it printed.
    int runStatus(bool serverSettings, QString &out, bool silent = false)
    {
        // Starts at a value that no test expects, so a run that never reached execute() cannot
        // pass as a success.
        int result = -1;
        out = QString::fromStdString(withConsole(QByteArray(), [&] {
            CStatusCommandExecutor executor(silent, silent, metadata, false, serverSettings);
            // Checked on each run, so STATUS is shown to be allowed in all the states the tests
            // put it in.
            EXPECT_TRUE(executor.isCommandAllowed());
            result = executor.execute();
        }));
        return result;
    }
    // New interface objects: the controller's namespaces are read afresh.
    void freshObjects(bool tier10 = true)
    {
        // The old objects are destroyed before the new ones are built. `metadata` may point into
        // them, so both branches below have to set it again.
        objects.reset();
        objects = std::make_unique<MetadataObjects>();
        if (!tier10) {
            // Built from the bottom up, each object taking a pointer to the one before it. The
            // JSON interface still comes from `objects`, so only the controller side differs from
            // the usual set.
            older = std::make_unique<CMOXAdapter>(QString(), false, false);
            olderMox = std::make_unique<CMOXInterface>(older.get(), false, false);
            olderMetadata = std::make_unique<CVEKMetadataInterface>(olderMox.get(), &objects->jsonInterface, 0);
            metadata = olderMetadata.get();
        } else {
            metadata = &objects->metadata;
        }
    }
    void TearDown() override
    {
        // Reverse order of construction, and ahead of the base class, because the older metadata
        // interface points to the JSON interface inside `objects`.
        olderMetadata.reset();
        olderMox.reset();
        older.reset();
        ReportSimTest::TearDown();
    }
    std::unique_ptr<CMOXAdapter> older;
    std::unique_ptr<CMOXInterface> olderMox;
    std::unique_ptr<CVEKMetadataInterface> olderMetadata;
};

}  // namespace

TEST_F(StatusCommandTest, PlainStatusPrintsTheReportAndReturnsZero)
{
    setMember(kSettings, "RequestStatus", "InstallFailed");
    QString out;
    EXPECT_EQ(runStatus(false, out), 0);
    // Compares the complete output with the report the fixture builds; the check after it pins the
    // first line independently of that helper.
    EXPECT_EQ(out, report(false));
    EXPECT_TRUE(out.startsWith(line("System Update Manager", QStringLiteral("OS Administrator"))));
    // Report lines are printed whatever the silent flags say.
    EXPECT_EQ(runStatus(false, out, true), 0);
    EXPECT_TRUE(out.startsWith(line("System Update Manager", QStringLiteral("OS Administrator"))));
}

// The production summary: its lines and its result.
TEST_F(StatusCommandTest, ServerSettingsSummaryTable)
{
    // One row describes the stored state before the run and the exact output and result after it.
    struct Row
    {
        const char *name;
        // Null stands for the state "Pending", filled in where the row is applied.
        const char *serverSettings;  // local copy of the central manager's settings
        bool forceOptions;           // the controller's server settings carry Downgrade and Rewrite
        const char *installationOptions;
        // Name and status of each task, in list order. A null status is handed on to task() as it
        // is.
        std::vector<std::pair<const char *, const char *>> tasks;
        bool tier10;
        QStringList expected;
        int result;
    };
    const QString url = QStringLiteral("https://palisar.example");
    const QString baseline = QStringLiteral("https://palisar.example/b.iso");
    // The four lines that open the output in all rows. Only the task status differs between them,
    // so it is the one argument.
    const auto head = [&](const QString &tasks) {
        return QStringList{line("Update Manager URL", url), line("Deploy Type", QStringLiteral("FirmwareOnly")),
                           line("Task Status", tasks), line("Baseline URI", baseline)};
    };
    const QString production = line("Velm Security Mode", QStringLiteral("Production"));
    const QString noForce = line("Force Deploy", QStringLiteral("No"));
    // The placeholder %1 receives the install state, for example "Staged", when a row's document
    // is built.
    const char *base = R"({"ApplianceUri":"https://palisar.example","InstallType":"FirmwareOnly",
        "BaselineUri":"https://palisar.example/b.iso","ForceInstall":false,"InstallState":{"State":"%1"}})";
    const auto settings = [&](const char *state, bool forceInstall = false) {
        return QString::fromLatin1(base).arg(QLatin1String(state)).replace(
            QStringLiteral("\"ForceInstall\":false"), forceInstall ? QStringLiteral("\"ForceInstall\":true")
                                                                   : QStringLiteral("\"ForceInstall\":false"));
    };
    // Rows 2 to 4 show how states are derived. Task names match in any case and a later entry
    // wins: BIOS "Failed" followed by bios "Pending" prints Bios:Pending, while the Storage entry
    // without a status leaves LocalStorage at Running. "Staged" is printed as Pending with result
    // 0 on Tier10, but as Staged with result 1 on the older controller. In the last two rows a
    // requested downgrade or rewrite prints as its own switch if the controller has the force
    // options, and otherwise as Force Deploy Yes.
    const std::vector<Row> rows = {
        {"empty task list", nullptr, false, R"({"Rewrite":false,"Downgrade":false})", {}, true,
         head(QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Pending")) << noForce << production, 0},
        {"two BIOS entries", "Idle", false, R"({"Rewrite":false,"Downgrade":false})",
         {{"BIOS", "Failed"}, {"STORAGE", "Running"}, {"bios", "Pending"}, {"Storage", nullptr}}, true,
         head(QStringLiteral("Bios:Pending; LocalStorage:Running; Deploy:Idle")) << noForce << production, 0},
        {"staged on Tier10", "Staged", false, R"({"Rewrite":false,"Downgrade":false})", {}, true,
         head(QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Pending")) << noForce << production, 0},
        {"staged on an older controller", "Staged", false, R"({"Rewrite":false,"Downgrade":false})", {}, false,
         head(QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Staged")) << noForce << production, 1},
        {"force options, downgrade", "Activated", true, R"({"Rewrite":false,"Downgrade":true})", {{"BIOS", "Idle"}}, true,
         head(QStringLiteral("Bios:Idle; LocalStorage:N/A; Deploy:Activated"))
             << noForce << line("Downgrade", QStringLiteral("Yes")) << line("Rewrite", QStringLiteral("No")) << production,
         1},
        {"no force options, rewrite", "Installing", false, R"({"Rewrite":true,"Downgrade":false})", {}, true,
         head(QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Pending"))
             << line("Force Deploy", QStringLiteral("Yes")) << production,
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString local = settings(row.serverSettings ? row.serverSettings : "Pending");
        edit(kPLData, [&](Json::Value &d) { d = json(local.toUtf8().constData()); });
        setMember(kSettings, "InstallationOptions", json(row.installationOptions));
        Json::Value controllerSettings = json(R"({"BaselineUri":"https://palisar.example/b.iso"})");
        // The two members are left out entirely for the other rows, not set to false, because
        // their presence is what selects the form with the separate Downgrade and Rewrite lines.
        if (row.forceOptions) {
            controllerSettings["Downgrade"] = true;
            controllerSettings["Rewrite"] = false;
        }
        putServerSettings(controllerSettings);
        Json::Value tasks(Json::arrayValue);
        for (const auto &t : row.tasks)
            tasks.append(task(t.first, t.second));
        putTasks("pltasksettings", tasks);
        // Has to come after all stored documents are in place, so that they are read anew, and
        // before the task list is written below, since new objects would not have that write.
        freshObjects(row.tier10);
        // The central manager's task list is not fetched by a read: STATUS shows what the
        // agent last wrote there in this process.
        if (!row.tasks.empty()) {
            // The array is wrapped in an object and passed through JSON text, which turns a
            // JsonCpp value into the intent list that the interface accepts.
            Json::Value holder;
            holder["TaskSettings"] = tasks;
            const HSharedPtr parsed = CHIntent::fromJSONString(QString::fromStdString(Json::writeString(Json::StreamWriterBuilder(), holder)));
            ASSERT_TRUE(parsed);
            QString etag;
            // Writes through the interface in `objects`. That is the one STATUS reads, because
            // both rows with tasks run on Tier10, where `metadata` also comes from `objects`.
            ASSERT_EQ(objects->moxInterface.setHIntentList(QStringLiteral("pltasksettings"), QStringLiteral("TaskSettings"),
                                                           parsed->getHIntentList(QStringLiteral("TaskSettings")), etag),
                      0);
        }
        QString out;
        EXPECT_EQ(runStatus(true, out), row.result);
        // The whole output is compared, so an extra line, a changed order or a lost final line
        // break fails too.
        EXPECT_EQ(out.toStdString(), (row.expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
    }
    // Comes from the Staged row with result 1. Its task list is empty, so the log shows nothing
    // after the two task names where the console shows N/A.
    EXPECT_TRUE(logged(QStringLiteral("Cannot proceed offline update wit Deploy: Staged, LocalStorage: , Bios: ")));
}

// The local store always gives the installation options (a document without them reads the
// defaults), so with force options present a ForceInstall request shows the two switches.
TEST_F(StatusCommandTest, ForceInstallWithForceOptionsAndAMaskedBaseline)
{
    edit(kPLData, [&](Json::Value &d) {
        d = json(R"({"ApplianceUri":"u","InstallType":"t","BaselineUri":"http://user:pw@depot/b.iso",
                     "ForceInstall":true,"InstallState":{"State":"Pending"}})");
    });
    edit(kSettings, [](Json::Value &d) { d.removeMember("InstallationOptions"); });
    putServerSettings(json(R"({"BaselineUri":"b","Downgrade":false,"Rewrite":false})"));
    freshObjects();
    QString out;
    EXPECT_EQ(runStatus(true, out), 0);
    // The member was removed above, yet the interface still returns options, which is why the two
    // switches can be printed at all.
    EXPECT_TRUE(metadata->getHIntent(kSettings, QStringLiteral("InstallationOptions")));
    EXPECT_EQ(lines(out).mid(3),
              (QStringList{line("Baseline URI", QStringLiteral("http://<********>depot/b.iso")),
                           line("Force Deploy", QStringLiteral("No")), line("Downgrade", QStringLiteral("No")),
                           line("Rewrite", QStringLiteral("No")), line("Velm Security Mode", QStringLiteral("Production"))}));
    // Searches the complete output, so it also covers the three lines skipped above.
    EXPECT_FALSE(out.contains(QStringLiteral("pw")));
}

TEST_F(StatusCommandTest, MissingInstallStatePrintsNothing)
{
    edit(kPLData, [&](Json::Value &d) { d = json(R"({"ApplianceUri":"u","BaselineUri":"b"})"); });
    freshObjects();
    QString out;
    // Without an install state the command still returns 0. A caller sees an empty output, and
    // only the log tells why.
    EXPECT_EQ(runStatus(true, out), 0);
    EXPECT_EQ(out, QString());
    EXPECT_TRUE(logged(QStringLiteral("Unable to read InstallState from talvserversettings namespace")));
}

TEST_F(StatusCommandTest, OfflineHighSecurityVariant)
{
    // The security state counts from generation 5 on.
    sim(R"({"cmd":"controller","generation":5,"securityState":6})");
    // The changed generation and security state are picked up by interface objects created after
    // the change.
    freshObjects();
    QString out;
    // No USB mount at all.
    EXPECT_EQ(runStatus(true, out), 0);
    // This variant prints only two lines and writes NA, where the production summary writes N/A.
    EXPECT_EQ(out.toStdString(), (line("Task Status", QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:Uninitialized"))
                                  + QLatin1Char('\n') + line("Velm Security Mode", QStringLiteral("High Security"))
                                  + QLatin1Char('\n'))
                                     .toStdString());
    // A USB mount without the install set, then one with it.
    root->mkdir(QStringLiteral("/media/usb0"));
    root->mkdir(QStringLiteral("/media/usb1"));
    // Two mount table lines in the form "device on directory type vfat (options)", with %1 and %2
    // replaced by directories inside the test root.
    root->writeFile(QStringLiteral("/testbed/mtab"), QStringLiteral("/dev/sda1 on %1 type vfat (rw,usb)\n/dev/sdb1 on %2 type vfat (rw,usb)\n")
                                                       .arg(root->path(QStringLiteral("/media/usb0")), root->path(QStringLiteral("/media/usb1")))
                                                       .toUtf8());
    EXPECT_EQ(runStatus(true, out), 0);
    EXPECT_TRUE(out.startsWith(line("Task Status", QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:Uninitialized"))));
    // Placed on the second mount, so the search must not stop at the first one. The file holds an
    // empty object, so its presence is enough to change Uninitialized to Pending.
    root->writeFile(QStringLiteral("/media/usb1/InstallSet.JSON"), "{}");
    EXPECT_EQ(runStatus(true, out), 0);
    const QString pending = QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:Pending");
    EXPECT_EQ(pending.size(), 40);
    // Written out without the label helper to pin the layout: "Task Status" has 11 characters and
    // 29 dots follow, so the colon stands after 40 columns. The value is 40 characters long as
    // well and must stay on one line.
    EXPECT_EQ(lines(out).first(), QStringLiteral("Task Status") + QString(29, QLatin1Char('.')) + QStringLiteral(": ") + pending);
}

TEST_F(StatusCommandTest, FactoryBuildsStatusOutsideTheQueuedUpdateState)
{
    // The parameter carries a name and no value; the name alone must select the server-settings
    // form.
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("ServerSettings"));
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, false, false);
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Status, HIntentList{parameter}, executor, false));
    ASSERT_TRUE(executor.dynamicCast<CStatusCommandExecutor>());
    // A document without an install state tells the two forms apart: the summary then prints
    // nothing, while the plain report would still print its lines.
    edit(kPLData, [&](Json::Value &d) { d = json(R"({"BaselineUri":"b"})"); });
    QString out = QString::fromStdString(withConsole(QByteArray(), [&] { EXPECT_EQ(executor->execute(), 0); }));
    // The server-settings form: without an install state it prints nothing.
    EXPECT_EQ(out, QString());
}

TEST_F(StatusCommandTest, FactoryBuildsTheStatusReportOutsideTheQueuedUpdateState)
{
    // The factory's own queued-update flag alone does not decide; the queued-update state
    // builds the task-queue status (tests/service/queued).
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, false, true);
    // The last constructor argument is true here and false in the test before, yet the same
    // executor type must come back.
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Status, HIntentList(), executor, false));
    EXPECT_TRUE(executor.dynamicCast<CStatusCommandExecutor>());
}

#endif  // VEK_TESTBED
