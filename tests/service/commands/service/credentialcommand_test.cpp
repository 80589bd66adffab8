// ADDCERTIFICATE, CLEARCERTIFICATE and CLEARVELMCREDS against the controller simulator: the
// controller generation and firmware rule, the prompts fed through standard input (the
// password asked only after "yes" and never echoed, kept as typed but for the line end), the
// outcomes of the test login and of the store, printed whatever the silent flag says, and the
// state rule of the two clear commands.
#include "addcertificatecommandexecutor.h"
#include "clearvelmcredscommandexecutor.h"
#include "deletecertificatecommandexecutor.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "cryptotestroot.h"
#include "executortest.h"

namespace {

// Where the stored Velm details land inside the test root. Its presence or absence shows whether a
// run stored anything.
const QString kRecord = QStringLiteral("/opt/vek/vital/CVEKVelmDetails.json");
const std::string kSuccess =
    "Successfully connected to Velm. Use the command vek -clearcertificate to clear stored Velm certificate.\n";
const std::string kLoginFailed = "Velm connection was unsuccessful. Try again or verify Velm is in CAC mode and that "
                                 "this certificate has been imported\n";
const std::string kPrompts = "Enter private key path :\n";

// Runs the commands with the simulator's own client certificate and key, so a plain run logs in
// successfully and each test brings about just the failure it wants.
class CredentialCommandTest : public ServiceCommandTest
{
protected:
    void SetUp() override
    {
        // Has to be set before the base class's SetUp runs, because that is where it takes effect.
        withHttp = true;  // the simulator's client certificate
        ServiceCommandTest::SetUp();
        // A fatal failure in the base class does not end this method by itself.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
        certificate = root->path(QStringLiteral("/velmsim/tls/client.pem"));
        key = root->path(QStringLiteral("/velmsim/tls/client.key"));
        controllerReachable(true);
    }
    // Runs ADDCERTIFICATE with `input` typed on the terminal.
    int add(const QByteArray &input, std::string *console = nullptr, bool silent = false,
            const QString &file = QString())
    {
        CAddCertificateCommandExecutor executor(silent, false, metadata, &objects->adapter,
                                                makeParameters({QStringLiteral("FILENAME=") + (file.isNull() ? certificate : file)}));
        return run(executor, console, input);
    }
    // Reads and parses the file on each call, so a check always sees what the last command left on
    // disk.
    HSharedPtr record() { return CHIntent::fromJSONString(QString::fromUtf8(root->readFile(kRecord))); }

    QString certificate;
    QString key;
};

TEST_F(CredentialCommandTest, GenerationAndFirmwareRule)
{
    // The firmware is compared by number, part by part: 2.10 is allowed and 2.5 is not, although
    // 2.5 would be larger as a decimal. Major 3 passes with minor 0, and major 1 fails even with
    // minor 50. Generation 4 is refused whatever its firmware.
    const struct
    {
        int generation;
        int major;
        int minor;
        bool allowed;
    } cases[] = {{5, 2, 10, true}, {5, 2, 5, false}, {6, 1, 50, false}, {4, 2, 30, false}, {6, 3, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + " " + std::to_string(c.major) + "." + std::to_string(c.minor));
        Json::Value controller;
        controller["cmd"] = "controller";
        controller["generation"] = c.generation;
        controller["major"] = c.major;
        controller["minor"] = c.minor;
        simJson(controller);
        std::string console;
        // A missing key file ends an allowed command before anything is stored.
        const int result = add("/nowhere.key\n", &console);
        // Result 15 is the refusal by the version rule. Result 1 shows that the rule was passed
        // and the command got as far as looking for the key file.
        EXPECT_EQ(result, c.allowed ? 1 : 15);
        EXPECT_EQ(console, c.allowed ? kPrompts + "/nowhere.key\nThe file /nowhere.key is not present in the provided location\n"
                                     : std::string("Adding certificates is supported only for Velm 5 with version "
                                                   "greater than or equal to 2.10\n"));
    }
    EXPECT_TRUE(logged(QStringLiteral("Velm version is 5, 2.1")));
    // An unknown version gives the same result as an unsupported one, but prints nothing, so only
    // the log tells the two apart.
    controllerReachable(false);
    std::string console;
    EXPECT_EQ(add("", &console), 15);
    EXPECT_EQ(console, "");
    EXPECT_TRUE(logged(QStringLiteral("Failed to get Velm version")));
}

TEST_F(CredentialCommandTest, ThePasswordIsAskedOnlyAfterYesAndNeverEchoed)
{
    struct Case
    {
        const char *answer;
        bool asked;
    };
    // The answer counts as yes when it contains "yes" in any case and at any place, as in "well
    // yes it has". A lone "y" or an empty line counts as no.
    const Case cases[] = {{"YES", true}, {"Yes", true}, {"well yes it has", true}, {"no", false}, {"", false},
                          {"y", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Without this, the record stored by the case before would satisfy the checks below.
        QFile::remove(root->path(kRecord));
        // The password line is supplied only where a prompt is expected. It has blanks at both
        // ends and within, and a carriage return before the line break.
        const QByteArray input = key.toUtf8() + "\n" + c.answer + "\n" + (c.asked ? QByteArray(" s3cret pw \r\n") : QByteArray());
        std::string console;
        // The simulator's key has no password: the login still works (the password is only
        // handed over).
        EXPECT_EQ(add(input, &console), 0);
        // The typed path and answer show up after their prompts, while the password prompt is
        // followed by an empty line only.
        const std::string expected = kPrompts + key.toStdString() + "\n"
                                     + "Does private key has an associated password(yes/no) :\n" + c.answer + "\n"
                                     + (c.asked ? "Enter private key password :\n\n" : "") + kSuccess;
        EXPECT_EQ(console, expected);
        EXPECT_EQ(console.find("s3cret"), std::string::npos);
        ASSERT_TRUE(record());
        EXPECT_EQ(record()->getString(QStringLiteral("certificatepath")), certificate);
        EXPECT_EQ(record()->getString(QStringLiteral("privatekeypath")), key);
        // Tied to the prompt in both directions: a password is stored if one was asked for, and
        // the field stays empty if not.
        EXPECT_EQ(record()->getString(QStringLiteral("privatekeypassword")).isEmpty(), !c.asked);
    }
    EXPECT_FALSE(log->contains(QStringLiteral("s3cret")));
}

TEST_F(CredentialCommandTest, OutcomesAndTheirResults)
{
    // A missing certificate file: no prompt at all.
    std::string console;
    // The certificate is checked before anything is asked, so no input is needed and the key
    // prompt does not appear.
    EXPECT_EQ(add("", &console, false, root->path(QStringLiteral("/missing.pem"))), 1);
    EXPECT_EQ(console, "The file " + root->path(QStringLiteral("/missing.pem")).toStdString()
                           + " is not present in the provided location\n");

    // The test login fails: its line, result 1, nothing stored.
    Json::Value s;
    s["method"] = "GET";
    s["path"] = "/redfish/v1/Managers/";
    // Makes the simulator answer the login's request with 401, so both files are found and read
    // but the connection is refused.
    s["status"] = 401;
    s["count"] = 0;
    restScript(s);
    const QByteArray input = key.toUtf8() + "\nno\n";
    const std::string prompts = kPrompts + key.toStdString() + "\nDoes private key has an associated password(yes/no) :\nno\n";
    EXPECT_EQ(add(input, &console, true), 1);
    EXPECT_EQ(console, prompts + kLoginFailed) << "printed with the silent flag set";
    EXPECT_FALSE(root->exists(kRecord));
    // The script would otherwise stay in force and the two runs below would fail at the login too.
    sim(R"({"cmd":"restClearScripts"})");

    // The store fails: its line, result 1.
    root->mkdir(kRecord);
    EXPECT_EQ(add(input, &console, true), 1);
    EXPECT_EQ(console, prompts + "Error while saving certificate to database.\n");
    QDir(root->path(kRecord)).removeRecursively();

    EXPECT_EQ(add(input, &console, true), 0);
    EXPECT_EQ(console, prompts + kSuccess);
    // The log entry has no line break at its end, hence the trimming of the console text.
    EXPECT_TRUE(logged(QString::fromStdString(kSuccess).trimmed()));
}

TEST_F(CredentialCommandTest, ALinkOrAPipeAtTheNamesIsRefusedWithALineNamingIt)
{
    // What a local user may put at a name in a shared place: a link to the right file, a pipe
    // (which would hold the command in its open).
    const QString link = root->path(QStringLiteral("/tmp/link.pem"));
    const QString pipe = root->path(QStringLiteral("/tmp/pipe.pem"));
    // The system calls take the name in the file system's encoding, which encodeName supplies.
    ASSERT_EQ(::symlink(QFile::encodeName(certificate).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString keyLink = root->path(QStringLiteral("/tmp/link.key"));
    ASSERT_EQ(::symlink(QFile::encodeName(key).constData(), QFile::encodeName(keyLink).constData()), 0);
    // In the two certificate rows the input is empty and no prompt is expected, since the command
    // ends before asking for the key. In the two key rows the certificate is good, so the prompt
    // and the typed path come first.
    const struct
    {
        const char *what;
        QString certificate;
        QByteArray input;
        std::string console;
    } rows[] = {
        {"certificate through a link", link, "", link.toStdString() + " is a symbolic link; it is not read\n"},
        {"certificate a pipe", pipe, "", pipe.toStdString() + " is a pipe, not a regular file; it is not read\n"},
        {"key through a link", certificate, keyLink.toUtf8() + "\n",
         kPrompts + keyLink.toStdString() + "\n" + keyLink.toStdString() + " is a symbolic link; it is not read\n"},
        {"key a pipe", certificate, pipe.toUtf8() + "\n",
         kPrompts + pipe.toStdString() + "\n" + pipe.toStdString() + " is a pipe, not a regular file; it is not read\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string console;
        // For the pipes, returning at all is part of the check: a plain open for reading waits
        // until some process opens the other end for writing, and none does here.
        EXPECT_EQ(add(r.input, &console, false, r.certificate), 1);
        EXPECT_EQ(console, r.console);
        EXPECT_FALSE(root->exists(kRecord));
    }
}

TEST_F(CredentialCommandTest, ClearCommands)
{
    // Builds a new executor for each call, so the status set just before it is the one that
    // applies.
    const auto clearCerts = [&](std::string *console) {
        CDeleteCertificateCommandExecutor executor(false, false, metadata, &objects->adapter);
        return run(executor, console);
    };
    const auto clearCreds = [&](std::string *console) {
        CClearVELMCredsCommandExecutor executor(false, false, metadata);
        return run(executor, console);
    };
    std::string console;
    // No record: both report it with 1.
    EXPECT_EQ(clearCerts(&console), 1);
    EXPECT_EQ(console, "Unable to remove Velm certificate details from database.\n");
    EXPECT_EQ(clearCreds(&console), 1);
    EXPECT_EQ(console, "Unable to remove Velm credentials from database.\n");

    // Both kinds of details are stored first, so the refusals below come from the status and not
    // from an empty record.
    ASSERT_EQ(objects->adapter.updateVelmCredentialsFromFile(QStringLiteral("admin"), QStringLiteral("pw")), 0);
    ASSERT_EQ(objects->adapter.updateVelmCertificateFromFile(certificate, key, QString()), 0);
    // Mixed spellings show that the status is compared without regard to case, while the message
    // repeats it exactly as it was set.
    for (const char *status : {"Staging", "staging", "INSTALLING", "Activating"}) {
        SCOPED_TRACE(status);
        setRequestStatus(QString::fromLatin1(status));
        EXPECT_EQ(clearCreds(&console), 1);
        EXPECT_EQ(console, "Current deploy status is " + std::string(status)
                               + ". Velm credentials cannot be cleared in this state\n");
        EXPECT_EQ(clearCerts(&console), 1);
        EXPECT_EQ(console, "Current deploy status is " + std::string(status)
                               + ". Velm certificates cannot be cleared in this state\n");
    }
    // The refused commands must have left the record as it was.
    EXPECT_EQ(record()->getString(QStringLiteral("username")), QStringLiteral("admin"));
    // Only the first pass has details to remove. The two later ones find the fields already empty
    // and still return 0, so clearing twice is a success, unlike clearing when there was never a
    // record.
    for (const char *status : {"Staged", "InstalledPendingReboot", "InstallFailed"}) {
        SCOPED_TRACE(status);
        setRequestStatus(QString::fromLatin1(status));
        EXPECT_EQ(clearCreds(&console), 0);
        EXPECT_EQ(console, "Removed Velm credentials from database.\n");
        EXPECT_EQ(clearCerts(&console), 0);
        EXPECT_EQ(console, "Removed Velm certificate details from database.\n");
    }
    // The record itself is still there and readable after both commands; just the fields have been
    // emptied.
    EXPECT_TRUE(record()->getString(QStringLiteral("username")).isEmpty());
    EXPECT_TRUE(record()->getString(QStringLiteral("certificatepath")).isEmpty());
}

}  // namespace

#endif  // VEK_TESTBED
