// The on-demand command path and the command-line credentials against the controller
// simulator: the application built with a command line, executors of the rows recorded, the
// console fed and read, the controller's sessions counted; and the process entry's exit status
// of a command.
#include "applicationtest.h"

#ifdef VEK_TESTBED

#include <QFile>

#include <stdexcept>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "commandindex.h"
#include "consolecapture.h"
#include "cryptotestroot.h"
#include "constants.h"
#include "executortest.h"
#include "globals.h"
#include "processentry.h"
#include "standinenvironment.h"

namespace {

// TearDown() clears the test builders of these rows. recordRows() does not note what it replaces,
// so a row recorded there or set by hand in a test has to be in this list, or its builder would
// outlive the fixture it points to.
const int kRows[] = {CommandIndex::Help,   CommandIndex::Version,    CommandIndex::Status,
                     CommandIndex::Stage,  CommandIndex::Deploy,     CommandIndex::Set,
                     CommandIndex::Deregister, CommandIndex::Register, CommandIndex::DeployFinish,
                     CommandIndex::DeployReboot, CommandIndex::Recover};

// What the factory and the request held when a recorded executor was built. The installer flag
// comes from the request, the two other flags from the factory.
struct Built
{
    int command;
    QStringList parameters;
    bool silent;
    bool queuedUpdate;
    bool installer;
};

// Runs command lines through a freshly built application. A test records the rows it expects,
// calls startWith() with the arguments, then run(), and looks at built for the executors and at
// console for the text. built grows over the whole test unless the test clears it, while console
// holds the last run alone.
class OnDemandTest : public ApplicationSimTest
{
protected:
    void SetUp() override
    {
        ApplicationSimTest::SetUp();
        if (HasFatalFailure())
            return;
        registerProvider();
        // The two globals belong to the process and not to the fixture, so they are reset here and
        // once more in TearDown().
        g_isEsxi700 = false;
        g_fatalErrorOccurred = false;
    }
    void TearDown() override
    {
        for (int row : kRows)
            CCommandExecutorFactory::clearTestBuilder(row);
        g_isEsxi700 = false;
        g_fatalErrorOccurred = false;
        ApplicationSimTest::TearDown();
    }

    // The application of a process started with these arguments (after the program path).
    void startWith(const QStringList &arguments, bool tier10 = true, bool miniImage = false)
    {
        // The old application goes first because it may have been given pointers into the argument
        // storage that is cleared next.
        dropApplication();
        m_args.clear();
        m_args.push_back("vek");
        for (const QString &a : arguments)
            m_args.push_back(a.toLocal8Bit());
        m_argv.clear();
        // The pointers are taken once the byte arrays are complete, since a later change to the
        // list could invalidate them. data() gives writable memory, so a password can be
        // overwritten in the arguments.
        for (QByteArray &a : m_args)
            m_argv.push_back(a.data());
        // The list ends with a null pointer like the argv of a real process, and the count below
        // leaves it out.
        m_argv.push_back(nullptr);
        m_argc = static_cast<int>(m_args.size());
        app = std::make_unique<CTALVTOOLSApplication>(m_argc, m_argv.data(), false, tier10, miniImage);
    }
    // Records the executor each of these rows builds; it returns `result`.
    void recordRows(std::initializer_list<int> commands, int result = 0)
    {
        for (int command : commands) {
            CCommandExecutorFactory::setTestBuilder(
                command, [this, command, result](const CCommandExecutorFactory &factory,
                                                 const CCommandExecutorFactory::Request &request) {
                    Built b{command, {}, factory.isSilent(), factory.queuedUpdateMode(), request.installer};
                    for (const HSharedPtr &p : request.parameters) {
                        QString text = p->getString(QStringLiteral("parameter_name"));
                        if (p->hasMember(QStringLiteral("parameter_value")))
                            text += QLatin1Char('=') + p->getString(QStringLiteral("parameter_value"));
                        b.parameters << text;
                    }
                    // The entry is made when the factory builds the executor, so built shows the
                    // build order, and an empty built means that no recorded row got as far as an
                    // executor.
                    built.push_back(b);
                    return CCommandExecutorSharedPtr(new RecordingExecutor(factory.isSilent(), factory.hasNoConsole(),
                                                                           factory.metadataInterface(), result));
                });
        }
    }
    // Runs the command with `input` on standard input; its result, and the console output.
    int run(const QByteArray &input = QByteArray())
    {
        int result = -1;
        console = withConsole(input, [&] { result = app->runOnDemandCommand(); });
        return result;
    }
    // Opens a controller session through the application's adapter.
    void openASession()
    {
        // The mode itself is not used: reading it makes the adapter log in. The count of exactly
        // one also shows that no session of an earlier application is still open.
        app->metadataInterface()->getOperationMode();
        ASSERT_EQ(openSessions(), 1);
    }
    bool printed(const char *text) const { return console.find(text) != std::string::npos; }

    std::vector<Built> built;
    std::string console;

private:
    std::vector<QByteArray> m_args;
    std::vector<char *> m_argv;
    int m_argc = 0;
};

TEST_F(OnDemandTest, ArgumentsAreCleanedBeforeTheParse)
{
    // Recover is not recorded here, so a recovery before the stage command would not show up in
    // built.
    recordRows({CommandIndex::Version, CommandIndex::Stage});
    startWith({QStringLiteral("--silent"), QStringLiteral("-version")});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].command, CommandIndex::Version);
    EXPECT_FALSE(built[0].silent);
    EXPECT_FALSE(built[0].installer);

    // Without a task in the queue the stage command would end with 28 before its executor is
    // built, as the test of the update mode shows.
    queue({"Pending"});
    startWith({QStringLiteral("-stage"), QStringLiteral("-installer")});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1].command, CommandIndex::Stage);
    EXPECT_TRUE(built[1].installer);
    EXPECT_EQ(logCount(QStringLiteral("Detected Installer parameter, truncating it to -stage\n")), 1);
}

TEST_F(OnDemandTest, ParseFailuresPrintTheirMessageAndDeleteTheSession)
{
    struct Row
    {
        const char *name;
        QStringList arguments;
        bool esxi700;
        const char *message;
    };
    const char *invalid =
        "Command or parameter(s) is invalid or out-of-range. Use vek /help to get available commands and syntax.";
    // On 7.0.0 the start and register commands are refused as not allowed, with a dash or a slash
    // and in upper case too, while an unknown word still gets the general message. A command word
    // without its prefix counts as invalid as well.
    const Row rows[] = {
        {"start on 7.0.0", {QStringLiteral("-start")}, true, "Command not allowed."},
        {"register on 7.0.0", {QStringLiteral("/REGISTER")}, true, "Command not allowed."},
        {"unknown word on 7.0.0", {QStringLiteral("-frobnicate")}, true, invalid},
        {"unknown word", {QStringLiteral("-frobnicate")}, false, invalid},
        {"no dash", {QStringLiteral("version")}, false, invalid},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        startWith(r.arguments);
        g_isEsxi700 = r.esxi700;
        // The session is opened on purpose: without one, the count of zero at the end would hold
        // even if the command deleted nothing.
        openASession();
        EXPECT_EQ(run(), 1);
        EXPECT_TRUE(printed(r.message)) << console;
        EXPECT_EQ(openSessions(), 0);
    }
}

TEST_F(OnDemandTest, HelpAndVersionKeepTheSessionOtherCommandsDeleteIt)
{
    recordRows({CommandIndex::Help, CommandIndex::Version, CommandIndex::Status});
    // Each pass starts a new application, and dropping the one before logs out the session that
    // its command kept, so the count begins at one again.
    for (const char *word : {"-help", "/?", "-version"}) {
        SCOPED_TRACE(word);
        startWith({QString::fromLatin1(word)});
        openASession();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(openSessions(), 1);
    }
    // No session is opened by hand here; the zero covers whatever the command opened itself.
    startWith({QStringLiteral("-status")});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(openSessions(), 0);
}

TEST_F(OnDemandTest, TheRecoveryMarkerWithARunningServiceRefusesStatusNotHelp)
{
    recordRows({CommandIndex::Help, CommandIndex::Status, CommandIndex::DeployFinish});
    const StandInEnvironment standIns(root->path());  // the process listing comes from "ps"
    root->writeFile(QStringLiteral("/usr/local/vek/vek_recovery.dat"), "1");
    // The listing has the header and one process with the service's command line. Marker and
    // process together make status end with 1 before an executor is built, while help passes under
    // the same conditions.
    root->writeFile(QStringLiteral("/testbed/ps_fC.txt"),
                    "UID PID PPID C STIME TTY TIME CMD\nroot 4242 1 0 05:00 ? 00:00:01 /opt/vek/bin/vek /svc\n");
    startWith({QStringLiteral("-status")});
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(printed("VEK initialization is in progress, please retry the command later."));
    EXPECT_TRUE(built.empty());

    startWith({QStringLiteral("-help")});
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].command, CommandIndex::Help);

    // Without a service the recovery (DEPLOYFINISH) runs first, then the command.
    QFile::remove(root->path(QStringLiteral("/testbed/ps_fC.txt")));
    root->writeFile(QStringLiteral("/testbed/ps_fC.txt"), "UID PID PPID C STIME TTY TIME CMD\n");
    startWith({QStringLiteral("-status")});
    EXPECT_EQ(run(), 0);
    // One entry from help plus two from this run: the recovery at index 1 and the status command
    // at index 2.
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(built[1].command, CommandIndex::DeployFinish);
    EXPECT_EQ(built[2].command, CommandIndex::Status);
}

TEST_F(OnDemandTest, ServerSettingsSkipsTheSynchronisation)
{
    recordRows({CommandIndex::Status});
    startWith({QStringLiteral("-status"), QStringLiteral("serversettings")});
    restLog(true);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(built.size(), 1u);
    // The application is built for the newer controller, where a plain status gets a true flag in
    // the next test. Here the mode is not looked up, so the flag stays false.
    EXPECT_FALSE(built[0].queuedUpdate);
    // The counts take in the whole log since the setup, so neither step may have been logged at
    // any point of the test.
    EXPECT_EQ(logCount(QStringLiteral("Mode of update is detected")), 0);
    EXPECT_EQ(logCount(QStringLiteral("Inside syncFromMOX")), 0);
}

TEST_F(OnDemandTest, TheUpdateModeDecidesTheUpdateCommandsAndTheQueuedFlag)
{
    recordRows({CommandIndex::Status, CommandIndex::Deploy, CommandIndex::Stage});
    // An older controller: a legacy update.
    startWith({QStringLiteral("-deploy")}, false);
    // The 28 does not come from an executor, since built is still empty. The process entry turns
    // it into exit status 1, see ExitStatusOfACommand.
    EXPECT_EQ(run(), 28);
    EXPECT_TRUE(printed("Firmware update request is not supported"));
    EXPECT_TRUE(built.empty());
    startWith({QStringLiteral("-status")}, false);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_FALSE(built[0].queuedUpdate);

    // An empty task queue.
    queue({});
    startWith({QStringLiteral("-stage")});
    EXPECT_EQ(run(), 28);
    EXPECT_TRUE(printed("No action needed, firmware deployment request and Velm task queue both are empty."));
    startWith({QStringLiteral("-status")});
    EXPECT_EQ(run(), 0);
    // The refused stage added no entry, so this is the second one. Its flag is true although the
    // queue is empty: the flag follows the mode of update and not the number of tasks.
    ASSERT_EQ(built.size(), 2u);
    EXPECT_TRUE(built[1].queuedUpdate);
}

TEST_F(OnDemandTest, TheUpdateCommandsRecoverFirstOtherCommandsNot)
{
    recordRows({CommandIndex::Recover, CommandIndex::Stage, CommandIndex::Deploy, CommandIndex::DeployReboot,
                CommandIndex::Status});
    // One waiting task keeps the three commands from ending early with 28; it is queued once and
    // serves each pass.
    queue({"Pending"});
    const struct
    {
        const char *word;
        int command;
    } rows[] = {{"-stage", CommandIndex::Stage},
                {"-deploy", CommandIndex::Deploy},
                {"-deployreboot", CommandIndex::DeployReboot}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        built.clear();
        startWith({QString::fromLatin1(row.word)});
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(built.size(), 2u);
        EXPECT_EQ(built[0].command, CommandIndex::Recover);
        EXPECT_FALSE(built[0].silent);
        EXPECT_EQ(built[0].queuedUpdate, built[1].queuedUpdate);
        EXPECT_EQ(built[1].command, row.command);
    }
    built.clear();
    startWith({QStringLiteral("-status")});
    EXPECT_EQ(run(), 0);
    // Recover is recorded and would add an entry, so a size of one proves that status starts no
    // recovery.
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].command, CommandIndex::Status);
}

TEST_F(OnDemandTest, TheMiniImageEndsEveryCommandButDeregisterOffline)
{
    recordRows({CommandIndex::Status, CommandIndex::Deregister});
    // Reads the simulator's resource and not the application, so it shows what reached the
    // controller.
    const auto operationMode = [this] {
        return resource("/redfish/v1/systems/1/talvvek/settings/")["OperationMode"].asString();
    };
    // Deregister has to come first: the status run below leaves the mode at Offline, and after it
    // the check for a different value could not tell the two commands apart.
    startWith({QStringLiteral("-deregister")}, true, true);
    EXPECT_EQ(run(), 0);
    EXPECT_NE(operationMode(), "Offline");
    startWith({QStringLiteral("-status")}, true, true);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(operationMode(), "Offline");
}

TEST_F(OnDemandTest, DeployLeavesTheFatalFlagSet)
{
    // The process entry maps 34 to exit status 0, so this shows the flag set even for a result
    // that counts as a success there.
    recordRows({CommandIndex::Deploy}, 34);
    queue({"Pending"});
    startWith({QStringLiteral("-deploy")});
    EXPECT_EQ(run(), 34);
    EXPECT_TRUE(g_fatalErrorOccurred);
}

// ---- Credentials ----------------------------------------------------------------------

class CredentialsTest : public OnDemandTest
{
protected:
    void SetUp() override
    {
        OnDemandTest::SetUp();
        if (HasFatalFailure())
            return;
        // A service that has run: the commands here run no first-run "set mode=autostage".
        Json::Value agent = resource("/redfish/v1/systems/1/talvvek/");
        agent["ServiceState"] = "Running";
        putResource("/redfish/v1/systems/1/talvvek/", agent);
        setLocal(QStringLiteral("CVEKData"), QStringLiteral("ServiceState"), QStringLiteral("Running"));
        // The blanks at both ends and in the middle of the password matter: a trimmed or split
        // password would differ from the account's.
        sim(R"({"cmd":"security","accounts":[{"user":"admin","password":" s3cret pw "}]})");
        // Only a login with the account's credentials reaches the controller's resources.
        sim(R"({"cmd":"restPolicy","tokenRequired":true})");
        // Saved credentials are encrypted.
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
        recordRows({CommandIndex::Set, CommandIndex::Status});
    }
    // No log line, no syslog line and no console output holds the password.
    void expectPasswordNowhere(const char *password)
    {
        // The search is for the exact text, so a test passes a piece without outer blanks to find
        // a trimmed copy too.
        EXPECT_FALSE(logText().contains(QString::fromLatin1(password)));
        for (const auto &line : syslog->lines)
            EXPECT_FALSE(line.second.contains(password));
        EXPECT_EQ(console.find(password), std::string::npos);
    }
    // A generation-5 controller in the High Security state, where the login uses the
    // credentials given.
    void highSecurity()
    {
        sim(R"({"cmd":"security","status":{"type":8,"generation":5,"major":2,"minor":10,"state":4},)"
            R"("accounts":[{"user":"admin","password":" s3cret pw "}]})");
    }
    QString savedUser()
    {
        // The result is empty when the document cannot be loaded as well as when it has no user
        // name, so the tests read it as nothing saved. They check no more than emptiness, since
        // saved credentials are encrypted.
        bool ok = false;
        const HSharedPtr details = CHIntent::loadFromJSONFile(QStringLiteral("CVEKVelmDetails"), &ok);
        return ok && details ? details->getString(QStringLiteral("username")) : QString();
    }
};

TEST_F(CredentialsTest, SetAsksForTheMissingPasswordKeepsItsBlanksAndSaves)
{
    // The simulator's default controller is in the Production state: saved without a check.
    startWith({QStringLiteral("-set"), QStringLiteral("velmusername=admin"), QStringLiteral("mode=autostage")});
    EXPECT_EQ(run(" s3cret pw \n"), 0);
    EXPECT_TRUE(printed("Provide Velm password for Velm username: "));
    EXPECT_TRUE(printed("Saved Velm credentials without checking them: Velm is in the Production security state, "
                        "where the login does not use credentials, so they could not be verified. They are used once "
                        "Velm is in a higher security state. Use the command vek -clearvelmcreds to clear stored Velm "
                        "credentials."))
        << console;
    ASSERT_EQ(built.size(), 1u);
    // The user name is taken out before the executor gets the parameters, and mode arrives with
    // its name in upper case.
    EXPECT_EQ(built[0].parameters, QStringList{QStringLiteral("MODE=autostage")});
    QString user, password;
    // The adapter gives the credentials back in plain form, so the comparison below covers the
    // blanks as well.
    app->moxAdapter()->getVelmCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral(" s3cret pw "));
    EXPECT_EQ(savedUser().isEmpty(), false);
    expectPasswordNowhere("s3cret");
}

TEST_F(CredentialsTest, SetWithRefusedCredentialsSavesNothing)
{
    // The state is set before the application is built, so that its login and the access check
    // meet it. In the Production state the same refusal has no such effect, as the next test
    // shows.
    highSecurity();
    startWith({QStringLiteral("-set"), QStringLiteral("VELMUSERNAME=admin"), QStringLiteral("VELMPASSWORD=wrong"),
               QStringLiteral("mode=autostage")});
    // The controller refuses the access check.
    answer("GET", "/redfish/v1/Managers/", 401, 0);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(printed("Velm cannot be accessed with the username and password supplied.")) << console;
    EXPECT_FALSE(printed("Successfully saved"));
    expectPasswordNowhere("wrong");
    // The password given on the command line is gone from the process's arguments.
    for (int i = 0; i < app->argc(); ++i)
        EXPECT_EQ(QByteArray(app->argv()[i]).indexOf("wrong"), -1);
}

TEST_F(CredentialsTest, InTheProductionStateTheCredentialsAreSavedAndSaidToBeUnchecked)
{
    // The simulator's default controller is in the Production state: its login takes no
    // credentials, so a refused access check would not be about them either.
    startWith({QStringLiteral("-set"), QStringLiteral("VELMUSERNAME=admin"), QStringLiteral("VELMPASSWORD=unchecked"),
               QStringLiteral("mode=autostage")});
    // This is the same 401 as in the test before. Here it must not lead to the access message,
    // because the credentials are saved without a check.
    answer("GET", "/redfish/v1/Managers/", 401, 0);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(printed("Saved Velm credentials without checking them: Velm is in the Production security state, "
                        "where the login does not use credentials, so they could not be verified."))
        << console;
    EXPECT_FALSE(printed("Successfully saved"));
    EXPECT_FALSE(printed("Velm cannot be accessed"));
    EXPECT_EQ(savedUser().isEmpty(), false);
    expectPasswordNowhere("unchecked");
}

TEST_F(CredentialsTest, OtherCommandsUseTheCredentialsForTheRunOnly)
{
    startWith({QStringLiteral("-status"), QStringLiteral("VELMUSERNAME=admin"), QStringLiteral("VELMPASSWORD=other")});
    EXPECT_EQ(run(), 0);
    // Not even the word Velm is printed, so there is neither a prompt, as both values were given,
    // nor a message about saving.
    EXPECT_FALSE(printed("Velm"));
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].parameters.isEmpty());
    EXPECT_TRUE(savedUser().isEmpty());
    expectPasswordNowhere("other");
}

TEST_F(CredentialsTest, APasswordWithoutAUserNameIsDroppedAndAMissingCertificateAsksNothing)
{
    // The password has no user name to go with and the path leads to no file, so neither prompt
    // below has a reason to appear. Both parameters are still kept from the executor.
    startWith({QStringLiteral("-status"), QStringLiteral("velmpassword=lonely"),
               QStringLiteral("VelmCertificate=/no/such/client.pem")});
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(printed("Enter private key path :"));
    EXPECT_FALSE(printed("Provide Velm password"));
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].parameters.isEmpty());
    expectPasswordNowhere("lonely");
}

TEST_F(CredentialsTest, AnExistingCertificateAsksForTheKeyAndItsPassword)
{
    root->writeFile(QStringLiteral("/certs/client.pem"), "not a certificate");
    root->writeFile(QStringLiteral("/certs/client.key"), "not a key");
    startWith({QStringLiteral("-status"), QStringLiteral("VELMCERTIFICATE=") + root->path(QStringLiteral("/certs/client.pem"))});
    // Three lines answer three prompts in order: the key path and the yes, both with blanks around
    // them and the yes in upper case, then the key's password. Neither file holds real key
    // material, and the status command still ends with 0.
    EXPECT_EQ(run("  " + root->path(QStringLiteral("/certs/client.key")).toLocal8Bit() + "  \n  YES \n key pw\n"), 0);
    EXPECT_TRUE(printed("Enter private key path :"));
    EXPECT_TRUE(printed("Does private key has an associated password(yes/no) :"));
    EXPECT_TRUE(printed("Enter private key password :"));
    expectPasswordNowhere("key pw");
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].parameters.isEmpty());
}

TEST_F(CredentialsTest, ACertificateOrKeyThroughALinkOrAPipeIsRefusedByName)
{
    root->writeFile(QStringLiteral("/certs/client.pem"), "not a certificate");
    root->writeFile(QStringLiteral("/certs/client.key"), "not a key");
    const QString link = root->path(QStringLiteral("/tmp/client.pem"));
    const QString pipe = root->path(QStringLiteral("/tmp/client.key"));
    // The link leads to a regular file that exists, so the refusal is about the link itself and
    // not about a missing target.
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/certs/client.pem"))).constData(),
                        QFile::encodeName(link).constData()),
              0);
    // Opening a pipe for reading normally blocks until there is a writer, so the test could hang
    // if the key file were opened before its type is checked.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    startWith({QStringLiteral("-status"), QStringLiteral("VELMCERTIFICATE=") + link});
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(printed((link + QStringLiteral(" is a symbolic link; it is not read")).toStdString().c_str()));
    EXPECT_FALSE(printed("Enter private key path :"));

    // Now the certificate is the regular file and the pipe is the answer to the key prompt, so the
    // refusal has to come from the check of the key.
    startWith({QStringLiteral("-status"),
               QStringLiteral("VELMCERTIFICATE=") + root->path(QStringLiteral("/certs/client.pem"))});
    EXPECT_EQ(run(pipe.toLocal8Bit() + "\n"), 0);
    EXPECT_TRUE(printed((pipe + QStringLiteral(" is a pipe, not a regular file; it is not read")).toStdString().c_str()));
    EXPECT_FALSE(printed("Does private key has an associated password(yes/no) :"));
}

// ---- Exit status of a command -----------------------------------------------------------

TEST_F(OnDemandTest, ExitStatusOfACommand)
{
    struct Row
    {
        const char *name;
        int result;  // -1: the executor throws std::runtime_error, -2: something else
        int status;
        bool flushDue;
        const char *printedText;
        const char *logged;
    };
    // The results 0 and 34 give exit status 0, the results 1 and 28 give 1. A flush is due just in
    // the two rows with an exception.
    const Row rows[] = {
        {"success", 0, 0, false, "", ""},
        {"message Success", 34, 0, false, "", ""},
        {"failure", 1, 1, false, "", ""},
        {"another message", 28, 1, false, "", ""},
        {"exception", -1, 1, true, "the executor broke", "Application error: the executor broke\n"},
        {"unknown exception", -2, 1, true, "Unknown application error", "Unknown application error\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int result = r.result;
        CCommandExecutorFactory::setTestBuilder(
            CommandIndex::Status, [result](const CCommandExecutorFactory &factory,
                                           const CCommandExecutorFactory::Request &) -> CCommandExecutorSharedPtr {
                // The throw happens in the builder, before there is an executor, and passes
                // through the on-demand command up to the process entry. The int thrown below is
                // no std::exception, so it needs the entry's handling of unknown types.
                if (result == -1)
                    throw std::runtime_error("the executor broke");
                if (result == -2)
                    throw 7;
                return CCommandExecutorSharedPtr(
                    new RecordingExecutor(false, false, factory.metadataInterface(), result));
            });
        startWith({QStringLiteral("-status")});
        bool flushDue = false;
        int status = -1;
        // The process entry is called here in place of run(), because turning a result or an
        // exception into an exit status is its work.
        console = withConsole(QByteArray(), [&] { status = CProcessEntry::runOnDemand(*app, flushDue); });
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(flushDue, r.flushDue);
        if (*r.printedText) {
            EXPECT_TRUE(printed(r.printedText)) << console;
            EXPECT_TRUE(logText().contains(QString::fromLatin1(r.logged)));
        }
        // The session an escaping exception left is closed with the application.
        dropApplication();
    }
}

}  // namespace

#endif  // VEK_TESTBED
