// What the README tells an administrator, checked against the built vek under a fresh test root
// with the controller simulator beside it: the first run's staging directory, the shipped
// defaults table against what EXPORTCONFIG writes, exit statuses, what refuses a second
// command, the refusal of a SET value out of range, a start without arguments, the log files
// a fresh run leaves in the log directory, VERSION off a supported host, REGISTER's state rule,
// which command stores credentials, and how wrapped log lines are searched.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

#include "agenttestroot.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"
#include "harness.h"
#include "systemsimulator.h"
#include "waitfor.h"

namespace {

// An environment entry, given to each process this fixture starts, the single commands through
// vek() and the services through start().
const char kTimeScale[] = "VEK_TEST_TIME_SCALE=200";
const char kInvalid[] =
    "Command or parameter(s) is invalid or out-of-range. Use vek /help to get available commands and syntax.";
const char kNothingToDo[] = "No action needed, firmware deployment request and Velm task queue both are empty.";
// Kept as std::string, like the queue's path, so that a member's path can be made by adding to it.
// The closing slash is part of the path.
const std::string kAgentPath = "/redfish/v1/systems/1/talvvek/";
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";

QByteArray readme()
{
    // A file that can't be opened gives empty text. Checks that the README contains something then
    // fail, but checks that it lacks something would pass, so a test needs at least one of the
    // first kind.
    QFile file(QStringLiteral(VEK_SOURCE_DIR "/README.md"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of the README section whose heading is `heading`, up to the next heading.
QStringList readmeSection(const QString &heading)
{
    const QStringList lines = QString::fromUtf8(readme()).split(QLatin1Char('\n'));
    QStringList section;
    bool inside = false;
    for (const QString &line : lines) {
        // Each line beginning with '#' counts as a heading, so a subheading, or a comment line in
        // a code block, ends the section too. The heading asked for has to match the whole line,
        // its leading "##" included.
        if (line.startsWith(QLatin1Char('#'))) {
            if (inside)
                break;
            inside = line == heading;
            continue;
        }
        if (inside)
            section << line;
    }
    return section;
}

// The rows "| `KEY` | `value` | ..." of a README table: key to value.
QMap<QString, QString> readmeDefaults()
{
    // A row starting "| `REBOOTALLOWED` | `false` |" gives the key REBOOTALLOWED with the value
    // false. The table's title and separator rows have no key in backquotes and don't match. If a
    // key came twice, the later row would win.
    static const QRegularExpression row(QStringLiteral("^\\| `([A-Z]+)` \\| `([^`]*)` \\|"));
    QMap<QString, QString> defaults;
    for (const QString &line : readmeSection(QStringLiteral("## Shipped defaults"))) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            defaults.insert(m.captured(1), m.captured(2));
    }
    return defaults;
}

// The "[<KEY>]" / value pairs of a settings file EXPORTCONFIG wrote.
QMap<QString, QString> exportedSettings(const QByteArray &text)
{
    static const QRegularExpression key(QStringLiteral("^\\[<([A-Za-z]+)>\\]$"));
    QMap<QString, QString> settings;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // The value is the line right after the key, trimmed: "[<REBOOTALLOWED>]" followed by "false"
    // gives that pair. A key on the last line gets an empty value instead of a read past the end
    // of the list.
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = key.match(lines.at(i).trimmed());
        if (m.hasMatch())
            settings.insert(m.captured(1), i + 1 < lines.size() ? lines.at(i + 1).trimmed() : QString());
    }
    return settings;
}

// The helpers put the state in place that a command will find: the agent's local documents, and
// the controller's queue in the simulator. A test writes them first and then runs the command
// through vek(), each time as a new process that reads them afresh.
class ReadmeStatementsTest : public SystemSimulatorTest
{
protected:
    // A run that does not end in time is recorded as a failure but still returned, so the caller's
    // own checks go on and show its output.
    AgentTestRoot::Run vek(const QStringList &arguments, int timeoutMs = 120000)
    {
        const AgentTestRoot::Run run = root->run(arguments, {QString::fromLatin1(kTimeScale)}, timeoutMs);
        EXPECT_TRUE(run.finished) << arguments.join(QLatin1Char(' ')).toStdString();
        return run;
    }
    // Replaces the whole document: apart from the two members set here, it holds the defaults of
    // CVEKData. The staging directory is set to a path below the test root, where the commands are
    // to work.
    void writeAgent(const QString &mode)
    {
        CVEKData agent;
        agent.setString(QStringLiteral("Mode"), mode);
        agent.setString(QStringLiteral("StagingDirectory"), root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory")));
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), agent.toJSON().toUtf8(), 0600);
    }
    // Writes the local copy only. Where the controller holds settings too, a test has to change
    // those in the simulator as well, as the tests with several request states do.
    void writeSettings(bool queuedUpdates, const QString &requestStatus = QStringLiteral("Idle"),
                       const QString &baseline = QStringLiteral("None"))
    {
        CVEKSettingsData settings;
        settings.setBool(QStringLiteral("EnableVelmQueuedUpdates"), queuedUpdates);
        settings.setString(QStringLiteral("RequestStatus"), requestStatus);
        settings.setString(QStringLiteral("UriBaseline"), baseline);
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"), settings.toJSON().toUtf8(), 0600);
    }
    // One pending ApplyUpdate item of this agent in the controller's queue.
    void queueOneItem()
    {
        // The queue's path ends in a slash, so the item's path is
        // /redfish/v1/UpdateService/UpdateTaskQueue/1/.
        const std::string path = kQueue + "1/";
        Json::Value item;
        item["@odata.id"] = path;
        item["State"] = "Pending";
        item["Command"] = "ApplyUpdate";
        item["UpdatableBy"][0] = "RuntimeAgent";
        item["Filename"] = "tool_2.0.zip";
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_TRUE(putSimResource(*sim, path, item));
        // The item is stored before the list links to it, so the list at no time names an item
        // that is missing. The members are replaced, not added to, which keeps the count of 1
        // right on a second call.
        Json::Value list = simResource(*sim, kQueue);
        list["Members"] = Json::Value(Json::arrayValue);
        Json::Value link;
        link["@odata.id"] = path;
        list["Members"].append(link);
        list["Members@odata.count"] = 1;
        // The tag was read with the old list and does not belong to the changed one.
        list.removeMember("@odata.etag");
        ASSERT_TRUE(putSimResource(*sim, kQueue, list));
    }
    // Wrapping may cut an entry in the middle of a phrase, so the line breaks are taken out before
    // a search. Neighbouring entries run together as a result: the text is good for contains() and
    // count(), not for checks by line.
    QString logs() const
    {
        QString all = root->logText(QStringLiteral("vek")) + root->logText(QStringLiteral("vekservice"));
        all.remove(QLatin1Char('\n'));
        return all;
    }
};

// Follows one value through all its places: the shipped document, the stored local document, the
// controller's namespace, the output of STATUS and the README.
TEST_F(ReadmeStatementsTest, AFreshInstallStoresTheOneDefaultStagingDirectory)
{
    const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    const std::string expected = root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory")).toStdString();

    // The first-run document names it too.
    Json::Value shipped;
    QFile document(QStringLiteral(VEK_SOURCE_DIR "/data/VEK_Tier10.json"));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QByteArray text = document.readAll();
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.constData(), text.constData() + text.size(), &shipped, nullptr));
    // The shipped document has the path as on a host; the test root's path is put in front before
    // the two are compared.
    EXPECT_EQ(root->path(QString::fromStdString(shipped["StagingDirectory"].asString())).toStdString(), expected);

    // The local document and the controller's agent namespace hold the same value.
    Json::Value local;
    const QByteArray stored = root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json"));
    ASSERT_TRUE(reader->parse(stored.constData(), stored.constData() + stored.size(), &local, nullptr));
    EXPECT_EQ(local["StagingDirectory"].asString(), expected);
    EXPECT_EQ(simResource(*sim, kAgentPath)["StagingDirectory"].asString(), expected);
    EXPECT_TRUE(status.out.contains(QByteArray::fromStdString(expected))) << status.out.toStdString();
    // The README names that one.
    EXPECT_TRUE(readme().contains("/opt/vek/tmp/stagingdirectory"));
    // Two wordings that would give another default directory. The check above has shown that the
    // README could be read, so their absence means something.
    EXPECT_FALSE(readme().contains("default /tmp/stagingdirectory"));
    EXPECT_FALSE(readme().contains("(default \"/tmp/stagingdirectory\")"));
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/stagingdirectory")));
}

TEST_F(ReadmeStatementsTest, TheDefaultsTableIsWhatExportconfigWritesOnAFreshRoot)
{
    const QMap<QString, QString> documented = readmeDefaults();
    ASSERT_FALSE(documented.isEmpty()) << "no \"## Shipped defaults\" table in the README";
    const QString file = root->path(QStringLiteral("/exported.cfg"));
    const AgentTestRoot::Run exported = vek({QStringLiteral("-exportconfig"), file});
    ASSERT_EQ(exported.exitCode, 0) << exported.out.toStdString();
    QMap<QString, QString> written = exportedSettings(root->readFile(QStringLiteral("/exported.cfg")));
    ASSERT_FALSE(written.isEmpty());
    // Paths lie below the test root here; the README names them as on a host.
    for (auto it = written.begin(); it != written.end(); ++it) {
        // With a root at /tmp/r, the value /tmp/r/opt/vek/tmp/stagingdirectory becomes
        // /opt/vek/tmp/stagingdirectory. The length cut off is that of the root without a closing
        // slash, so the value keeps its leading one.
        if (it.value().startsWith(root->path(QStringLiteral("/"))))
            it.value() = it.value().mid(root->path(QString()).size());
    }
    // A QMap gives its keys sorted, so the order of the table's rows does not matter. This
    // comparison has to stand beside the one by value: a key missing from the README reads as an
    // empty string there and would match an empty setting, and a key only the README has would not
    // be visited at all.
    EXPECT_EQ(QStringList(documented.keys()).join(QLatin1Char(' ')).toStdString(),
              QStringList(written.keys()).join(QLatin1Char(' ')).toStdString());
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_EQ(documented.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
}

TEST_F(ReadmeStatementsTest, ExitStatusesOfTheCommandTable)
{
    struct Case
    {
        QStringList arguments;
        int exitCode;
        const char *shows;
    };
    // ISSELFUPDATE ends with 1 whatever it answers; VERSION and HELP with 0.
    const Case cases[] = {
        {{QStringLiteral("-isselfupdate")}, 1, ""},
        {{QStringLiteral("-version")}, 0, "4.6.0"},
        {{QStringLiteral("-help")}, 0, ""},
        {{QStringLiteral("-nosuchcommand")}, 1, kInvalid},
    };
    for (const Case &c : cases) {
        const AgentTestRoot::Run run = vek(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(QLatin1Char(' ')).toStdString() << "\n"
                                            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.shows)) << run.out.toStdString();
    }
}

TEST_F(ReadmeStatementsTest, OnlyTheWorkflowLockAndTheServicePidFileRefuseASecondRun)
{
    // An automatic mode, queued updates switched on and an item waiting: the deploy has work to
    // do, so its refusal comes from the lock.
    writeAgent(QStringLiteral("autodeploy"));
    writeSettings(true);
    queueOneItem();
    // Another process works the update workflow: it holds the workflow lock.
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    const QByteArray lockPath = QFile::encodeName(root->path(QStringLiteral("/opt/vek/tmp/vekworkflow.lock")));
    // The lock belongs to the open file, so a process that inherited the descriptor would keep it
    // held. O_CLOEXEC stops the commands started below from taking it along, and closing it here
    // releases the lock.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // With LOCK_NB a lock already held by someone else fails the test at once instead of blocking
    // it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const AgentTestRoot::Run deploy = vek({QStringLiteral("-deploy")});
    EXPECT_EQ(deploy.exitCode, 1) << deploy.out.toStdString();
    EXPECT_TRUE(deploy.out.contains("Another update operation is in progress.")) << deploy.out.toStdString();
    // Commands outside the workflow run beside it.
    const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    const AgentTestRoot::Run version = vek({QStringLiteral("-version")});
    EXPECT_EQ(version.exitCode, 0) << version.out.toStdString();
    ::close(fd);
    // None of the runs so far may have spoken of another on-demand instance or left one of these
    // lock files: the workflow lock is the one hindrance between commands.
    EXPECT_FALSE(logs().contains(QStringLiteral("Another Instance of iVek ondemand instance")));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/bin/ondemand.lock")));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/bin/service.lock")));

    // A running service: a second one is refused by its pid file.
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "no pid file";
    // The pid file shows that the first service has claimed its place, the log line that it has
    // reached its loop. The second start and the SIGTERM come after both, so they meet a service
    // that is fully up.
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Starting polling loop")));
    const AgentTestRoot::Run second = vek({QStringLiteral("/svc")});
    EXPECT_TRUE(second.out.contains("Another Instance of iVek service is running already.")) << second.out.toStdString();
    EXPECT_EQ(second.exitCode, 1);
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(60000));
    // An exit code of 0 shows that the service handled the signal and ended by its own path.
    EXPECT_EQ(service->exitCode(), 0);
}

TEST_F(ReadmeStatementsTest, NothingToDoAlsoWhenQueuedUpdatesAreOffOrOnlyABaselineWaits)
{
    // The request status and the baseline go into the local settings and, where the controller has
    // settings, into those too; itemWaiting puts an item into the controller's queue.
    struct Case
    {
        const char *what;
        bool queuedUpdates;
        bool itemWaiting;
        const char *requestStatus;
        const char *baseline;
    };
    const Case cases[] = {
        {"queue and request empty", true, false, "Idle", "None"},
        {"a baseline request, the queue empty", true, false, "Scheduled", "http://example.test/baseline.iso"},
        // Last: the item stays queued.
        {"queued updates off, an item waiting", false, true, "Idle", "None"},
    };
    const QString detected = QStringLiteral("Mode of update is detected as 84.");
    for (const Case &c : cases) {
        writeAgent(QStringLiteral("autostage"));
        writeSettings(c.queuedUpdates, QString::fromLatin1(c.requestStatus), QString::fromLatin1(c.baseline));
        // A null value means there are no settings on the controller to change, and the local
        // document alone carries the case. Once they exist they have to be rewritten for each
        // case, or the values of the case before would remain there.
        Json::Value settings = simResource(*sim, "/redfish/v1/systems/1/talvvek/settings/");
        if (!settings.isNull()) {
            settings["EnableVelmQueuedUpdates"] = c.queuedUpdates;
            settings["RequestStatus"] = c.requestStatus;
            settings["UriBaseline"] = c.baseline;
            settings.removeMember("@odata.etag");
            ASSERT_TRUE(putSimResource(*sim, "/redfish/v1/systems/1/talvvek/settings/", settings));
        }
        if (c.itemWaiting)
            queueOneItem();
        // Counted before the run, because the log keeps the entries of earlier cases: a plain
        // contains() would be satisfied by the first case for all the later ones.
        const int before = logs().count(detected);
        const AgentTestRoot::Run stage = vek({QStringLiteral("-stage")});
        // Having nothing to do also ends with exit status 1, so the line on the console is what
        // tells it from other failures.
        EXPECT_EQ(stage.exitCode, 1) << c.what << "\n" << stage.out.toStdString();
        EXPECT_TRUE(stage.out.contains(kNothingToDo)) << c.what << "\n" << stage.out.toStdString();
        EXPECT_GT(logs().count(detected), before) << c.what;
    }
}

TEST_F(ReadmeStatementsTest, AValueOutOfRangeRefusesTheWholeSetLine)
{
    writeAgent(QStringLiteral("ondemand"));
    // The valid key comes first on purpose of the check: if the keys were applied one by one,
    // rebootallowed would be stored before the 1, which lies below the lower bound of 2, was
    // refused.
    const AgentTestRoot::Run set =
        vek({QStringLiteral("-set"), QStringLiteral("rebootallowed=true"), QStringLiteral("pollingintervalinminutes=1")});
    EXPECT_EQ(set.exitCode, 1) << set.out.toStdString();
    EXPECT_TRUE(set.out.contains("Invalid options: Value given is out of range (2-1440)")) << set.out.toStdString();
    EXPECT_FALSE(set.out.contains("Settings not applied")) << set.out.toStdString();
    // Compared in upper case, so the key's name is found in whatever case it might be printed.
    EXPECT_FALSE(set.out.toUpper().contains("POLLINGINTERVALINMINUTES")) << set.out.toStdString();
    // The other key of the line was not taken either.
    const QString file = root->path(QStringLiteral("/after.cfg"));
    ASSERT_EQ(vek({QStringLiteral("-exportconfig"), file}).exitCode, 0);
    const QMap<QString, QString> after = exportedSettings(root->readFile(QStringLiteral("/after.cfg")));
    // The line asked for "true" and "1". Both keys still have the values they had before, "false"
    // and "5".
    EXPECT_EQ(after.value(QStringLiteral("REBOOTALLOWED")).toStdString(), "false");
    EXPECT_EQ(after.value(QStringLiteral("POLLINGINTERVALINMINUTES")).toStdString(), "5");
}

TEST_F(ReadmeStatementsTest, WithoutArgumentsTheStoredModeDecides)
{
    // OnDemand: refused with the generic line.
    writeAgent(QStringLiteral("ondemand"));
    const AgentTestRoot::Run bare = vek({});
    EXPECT_EQ(bare.exitCode, 1) << bare.out.toStdString();
    EXPECT_TRUE(bare.out.contains(kInvalid)) << bare.out.toStdString();
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));

    // An empty argument, whatever the mode, and no argument in an automatic mode: the service in
    // the foreground, silent, until SIGTERM.
    struct Case
    {
        const char *mode;
        QStringList arguments;
    };
    // The first list holds one argument, which is empty; the second holds none at all. The mode
    // "ondemand" refuses a start without arguments, as shown above, but not one with an empty
    // argument.
    const Case cases[] = {
        {"ondemand", {QString()}},
        {"autostage", {}},
    };
    for (const Case &c : cases) {
        writeAgent(QString::fromLatin1(c.mode));
        const auto loops = [&] { return root->logText(QStringLiteral("vekservice")).count(QStringLiteral("Starting polling loop")); };
        // Has to be counted before the start: taken afterwards, the number could already include
        // this service's line and the wait would run out.
        const int loopsBefore = loops();
        QProcess *service = root->start(c.arguments, {QString::fromLatin1(kTimeScale)});
        // The check at the end of each case that the pid file is gone makes this wait meaningful
        // for the next one, which can't be satisfied by an old file.
        ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << c.mode << ": no pid file";
        // This service's loop, not the line an earlier case left in the same log.
        ASSERT_TRUE(waitFor([&] { return loops() > loopsBefore; }, 20000)) << c.mode;
        ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
        ASSERT_TRUE(service->waitForFinished(60000)) << c.mode;
        EXPECT_EQ(service->exitCode(), 0) << c.mode;
        EXPECT_TRUE(service->readAllStandardOutput().isEmpty()) << c.mode;
        EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    }
}

TEST_F(ReadmeStatementsTest, RegisterInAnAutomaticModeStartsTheServiceThroughTheDaemonControl)
{
    // The installation's init script: with it the service counts as registered.
    root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
    writeAgent(QStringLiteral("autostage"));
    const AgentTestRoot::Run registered = vek({QStringLiteral("-register")});
    EXPECT_EQ(registered.exitCode, 0) << registered.out.toStdString();
    EXPECT_TRUE(registered.out.contains("Service already registered")) << registered.out.toStdString();
    EXPECT_TRUE(registered.out.contains("Registration successful")) << registered.out.toStdString();
    // The testbed's esxcli logs its calls, which shows that the service was started through the
    // daemon control and not by the command itself.
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/esxcli.log")).contains("daemon control start -s vek"));
    // The service the daemon control started, ended here.
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "the service did not start";
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Starting polling loop")));
    const pid_t pid = static_cast<pid_t>(root->waitForServicePid());
    // A pid of 0 or below would make kill() address a whole group of processes, so the test must
    // stop before it sends a signal.
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(root->signal(pid, SIGTERM)) << "it had ended";
    // The service is not a child of this test, so there is no QProcess to wait on. Signal 0
    // delivers nothing and only tells whether the process exists; 600 rounds of 50 ms give it 30
    // seconds to end.
    for (int i = 0; i < 600 && ::kill(pid, 0) == 0; ++i)
        QThread::msleep(50);
    EXPECT_NE(::kill(pid, 0), 0) << "the service did not end on SIGTERM";
    // The staging directory the settings name was made, owner-only.
    EXPECT_TRUE(QFileInfo(root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory"))).isDir());
}

TEST_F(ReadmeStatementsTest, AFreshRunLeavesTheLogFilesTheReadmeNames)
{
    // The command leaves the log vek_1.log and the service its own vekservice_1.log, so one run of
    // each is needed before the directory is listed.
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Starting polling loop")));
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(60000));
    const QStringList files = QDir(root->path(QStringLiteral("/opt/vek/tmp"))).entryList(QDir::Files);
    for (const char *name : {"vek_1.log", "vekservice_1.log", "database.log"}) {
        EXPECT_TRUE(files.contains(QLatin1String(name))) << name << " in " << files.join(' ').toStdString();
        // The README has the numbered names in general form: vek_1.log is looked up as
        // vek_<n>.log. The name database.log has no number and is looked up as it is.
        EXPECT_TRUE(readme().contains(QByteArray(name).replace("_1", "_<n>"))) << name << " not in the README";
    }
}

TEST_F(ReadmeStatementsTest, VersionEndsWithZeroOnlyOnASupportedHost)
{
    // The same command runs before and after the change of the lspci listing, so that listing is
    // what makes the difference between the two exit statuses.
    const AgentTestRoot::Run supported = vek({QStringLiteral("-version")});
    EXPECT_EQ(supported.exitCode, 0) << supported.out.toStdString();
    // A host whose lspci shows no controller: the platform check ends every command first.
    root->writeFile(QStringLiteral("/testbed/lspci_p.txt"), "0000:00:00.0 0600: 8086:1237 (rev 02) Subsystem: 8086:1237\n",
                    0644);
    const AgentTestRoot::Run unsupported = vek({QStringLiteral("-version")});
    EXPECT_EQ(unsupported.exitCode, 1) << unsupported.out.toStdString();
    EXPECT_TRUE(unsupported.out.contains("VEK is not supported on pre-Tier10(Tier9/Tier8) systems."))
        << unsupported.out.toStdString();
    EXPECT_TRUE(readme().contains("always, on a supported host"));
}

TEST_F(ReadmeStatementsTest, RegisterIsAllowedWhilePendingAndRefusedWhileAnOperationIsUnderWay)
{
    struct Case
    {
        const char *requestStatus;
        bool refused;
    };
    // Each case writes the mode and the request status anew, since the REGISTER before it may have
    // changed the stored state.
    const Case cases[] = {{"Pending", false}, {"Idle", false}, {"Activating", true}};
    for (const Case &c : cases) {
        writeAgent(QStringLiteral("ondemand"));
        writeSettings(true, QString::fromLatin1(c.requestStatus));
        Json::Value settings = simResource(*sim, "/redfish/v1/systems/1/talvvek/settings/");
        // As in the test of the empty queue: where the controller has settings, they must carry
        // the same request status as the local document, or the two would disagree about the case.
        if (!settings.isNull()) {
            settings["RequestStatus"] = c.requestStatus;
            settings.removeMember("@odata.etag");
            ASSERT_TRUE(putSimResource(*sim, "/redfish/v1/systems/1/talvvek/settings/", settings));
        }
        const AgentTestRoot::Run run = vek({QStringLiteral("-register")});
        const QByteArray refusal =
            QByteArray("Current deploy status is ") + c.requestStatus + ". Register command is not allowed";
        // Compared as equal to c.refused, not just expected to be true: in the allowed cases the
        // refusal must be absent, and below the success line must be absent in the refused one.
        EXPECT_EQ(run.out.contains(refusal), c.refused) << c.requestStatus << "\n" << run.out.toStdString();
        // Allowed, it ends as the README says for mode OnDemand: it starts nothing and succeeds.
        EXPECT_EQ(run.out.contains("Registration successful"), !c.refused) << c.requestStatus << "\n"
                                                                           << run.out.toStdString();
        EXPECT_EQ(run.exitCode, c.refused ? 1 : 0) << c.requestStatus;
    }
    // The phrase includes the README's line break, so wrapping that paragraph differently fails
    // the test even if the words stay the same.
    EXPECT_TRUE(readme().contains("It is allowed while a deploy is \"Pending\" and refused while a stage, deploy or\n"
                                  "activation is under way"));
}

TEST_F(ReadmeStatementsTest, OnlySetStoresTheControllerCredentials)
{
    const QString details = QStringLiteral("/opt/vek/vital/CVEKVelmDetails.json");
    // STATUS has to run first. After the SET the user name is in the file, and the check that
    // STATUS stored nothing could no longer pass.
    const AgentTestRoot::Run status =
        vek({QStringLiteral("-status"), QStringLiteral("velmusername=readmeuser"), QStringLiteral("velmpassword=pw1")});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    EXPECT_FALSE(root->readFile(details).contains("readmeuser")) << "STATUS stored the credentials it was given";
    const AgentTestRoot::Run set =
        vek({QStringLiteral("-set"), QStringLiteral("velmusername=readmeuser"), QStringLiteral("velmpassword=pw1")});
    EXPECT_EQ(set.exitCode, 0) << set.out.toStdString();
    EXPECT_TRUE(root->readFile(details).contains("readmeuser")) << set.out.toStdString();
    EXPECT_FALSE(root->readFile(details).contains("pw1")) << "the password is stored in the clear";
}

TEST_F(ReadmeStatementsTest, LongLogLinesAreWrappedAndTheReadmesJoinGivesThemBackWhole)
{
    // A SET whose reboot message is long gives a long log line.
    const QString message(150, QLatin1Char('m'));
    // The 150 characters have no blank among them and are more than a line of 100 can hold, so the
    // entry can't be written without a cut inside the word.
    ASSERT_EQ(vek({QStringLiteral("-set"), QStringLiteral("rebootmessage=") + message}).exitCode, 0);
    const QString log = root->path(QStringLiteral("/opt/vek/tmp/vek_1.log"));
    const QStringList physical = QString::fromUtf8(root->readFile(QStringLiteral("/opt/vek/tmp/vek_1.log"))).split('\n');
    // The message is cut at 100 characters into lines of their own, in the middle of its word.
    bool continued = false;
    bool wholeInOneLine = false;
    for (const QString &line : physical) {
        // A continuation line is one of at most 100 characters with nothing but the message's
        // letter. An empty line would also have nothing left after the removal and is ruled out
        // first. The removal works on a copy, since the line itself is const.
        continued = continued || (!line.isEmpty() && line.size() <= 100 && QString(line).remove(QLatin1Char('m')).isEmpty());
        wholeInOneLine = wholeInOneLine || line.contains(message);
    }
    EXPECT_TRUE(continued) << "the long message was not wrapped onto a line of its own";
    EXPECT_FALSE(wholeInOneLine);

    // The README's way to join them back.
    const QString text = QString::fromUtf8(readme());
    // Takes the command out of the README itself, from an indented line that runs awk on the log
    // and pipes it to grep. The part in parentheses ends before the file name, so the command can
    // be run on the test root's log instead.
    const QRegularExpression awk(QStringLiteral("    (awk '[^\\n]*') /opt/vek/tmp/vek_1\\.log \\| grep"));
    const QRegularExpressionMatch found = awk.match(text);
    ASSERT_TRUE(found.hasMatch()) << "no joining command in the README";
    QProcess shell;
    // The word "sh" after the script becomes $0 and the log's path $1. The quotes around $1 keep a
    // path with blanks as one argument.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), found.captured(1) + QStringLiteral(" \"$1\""),
                                            QStringLiteral("sh"), log});
    ASSERT_TRUE(shell.waitForFinished(30000));
    const QStringList joined = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    bool whole = false;
    for (const QString &line : joined)
        whole = whole || (line.startsWith(QLatin1Char('[')) && line.contains(message));
    EXPECT_TRUE(whole) << "the joined log has no line with the whole message";
}

// The shipped first-run document `file` as JSON.
Json::Value shippedDocument(const char *file)
{
    // Stays null if the file can't be opened; the caller's ASSERT that it is an object turns that
    // into a failure with the file's name.
    Json::Value shipped;
    QFile document(QStringLiteral(VEK_SOURCE_DIR "/data/") + QLatin1String(file));
    if (!document.open(QIODevice::ReadOnly))
        return shipped;
    const QByteArray text = document.readAll();
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.constData(), text.constData() + text.size(), &shipped, nullptr);
    return shipped;
}

// The counterpart of the REGISTER test in an automatic mode: there the init script exists and the
// registration succeeds, here it is absent and the start that the first-run values ask for fails.
// The exit status is left unchecked.
TEST_F(ReadmeStatementsTest, AFreshInstallsFirstCommandAsksForTheServicesStart)
{
    // No local documents and no init script: the first command registers the agent with the
    // first-run values, whose service state "Disabled" in mode AutoStage asks for the start.
    const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
    EXPECT_TRUE(status.out.contains("Failed to get details of VEK Service; VEK may not be registered as a service"))
        << status.out.toStdString() << "\n--- log tail:\n" << logs().right(1500).toStdString();
    EXPECT_TRUE(status.out.contains("Registration failed")) << status.out.toStdString();
    // The two blanks before "is" are part of the logged text and have to stay.
    EXPECT_TRUE(logs().contains(QStringLiteral("current Mode is autostage current ServiceState  is Disabled")))
        << logs().right(1500).toStdString();
}

TEST_F(ReadmeStatementsTest, TheFirstRunDocumentsCarryTheAgentsDefaults)
{
    struct Case
    {
        // The defaults are held through the common base, so one loop can turn both classes into
        // JSON. The unique_ptr makes a Case impossible to copy, which is why the loop takes it by
        // reference.
        const char *file;
        std::unique_ptr<CHIntent> defaults;
        QStringList without; // members the file leaves out on purpose
    };
    Case cases[] = {
        // The local bookkeeping and the namespace key are no members of the controller's
        // namespace; the staging directory is set at the first start.
        {"VEK_Tier10.json", std::make_unique<CVEKData>(),
         {QStringLiteral("ID"), QStringLiteral("etag"), QStringLiteral("isWriteSynced"),
          QStringLiteral("StagingDirectory")}},
        // An empty install set in a file would carry no kind of element: the agent makes the
        // list when it has one.
        {"VEKSettings_Tier10.json", std::make_unique<CVEKSettingsData>(),
         {QStringLiteral("etag"), QStringLiteral("isWriteSynced"), QStringLiteral("InstallSet")}},
        // Controllers without the update task queue have none of its members.
        {"VEKSettings.json", std::make_unique<CVEKSettingsData>(),
         {QStringLiteral("etag"), QStringLiteral("isWriteSynced"), QStringLiteral("InstallSet"),
          QStringLiteral("EnableVelmQueuedUpdates"),
          QStringLiteral("WaitTimeInSeconds"), QStringLiteral("UpdateSubOperationAllowed")}},
    };
    for (const Case &c : cases) {
        const Json::Value shipped = shippedDocument(c.file);
        ASSERT_TRUE(shipped.isObject()) << c.file;
        Json::Value defaults;
        // The defaults go through text and the parser just like the shipped file, so both sides
        // have the number types the parser chooses and can be compared directly.
        const QByteArray text = c.defaults->toJSON().toUtf8();
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(text.constData(), text.constData() + text.size(), &defaults, nullptr));
        // Goes through the members of the agent's defaults, so a member that only the file has is
        // not noticed. One listed in "without" is passed over, and is not required to be absent.
        for (const std::string &name : defaults.getMemberNames()) {
            if (c.without.contains(QString::fromStdString(name)) || name == "h_id" || name == "attachable_id" ||
                name == "attachable_type" || name == "created_at" || name == "update_at")
                continue;
            ASSERT_TRUE(shipped.isMember(name)) << c.file << " has no " << name;
            Json::Value expected = defaults[name];
            Json::Value actual = shipped[name];
            // A nested object brings the same five bookkeeping members as the outer one. They are
            // taken out one level deep, from the expected side alone, so the file must not carry
            // them.
            if (expected.isObject()) {
                for (const char *system : {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"})
                    expected.removeMember(system);
            }
            // Json::Value compares the type along with the content: the number 5 and the string
            // "5" are different.
            EXPECT_EQ(actual, expected) << c.file << " " << name << ": " << actual.toStyledString();
        }
    }
}

}  // namespace
