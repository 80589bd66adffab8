#include "auditsink.h"
#include "constants.h"
#include "cryptotestroot.h"
#include "global.h"
#include "globalsstage.h"
#include "install.h"
#include "logtext.h"
#include "signingkeys.h"
#include "standintest.h"
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

// Holds the parts of an audit call that the tests compare; the two trailing numbers of the call
// are dropped.
struct AuditEvent
{
    QString message;
    int result;
    QString component;
    bool installResult;
};
// The sink factory is a plain function without arguments, so the list of the running test has to
// reach the sinks through a global.
QList<AuditEvent> *g_events = nullptr;

class RecordingAuditSink : public CAuditSink
{
public:
    bool isReady() const override { return true; }
    bool logText(const QString &, int) override { return true; }
    bool log(const QString &message, int result, const QString &component, bool installResult, int, int) override
    {
        // Outside a running test the pointer is null and the event is dropped.
        if (g_events)
            g_events->append({message, result, component, installResult});
        return true;
    }
};

// Each sink made here is a new object, but they write to the same list, so it does not matter how
// often the code asks for one.
CAuditSink *createRecordingSink()
{
    return new RecordingAuditSink;
}

// In the parser's terms these five answers stand for status 6, 7, 0, 1 and 100, in this order. The
// first one works only because it contains the phrase about the host acceptance level; without it
// the status would be 7.
const QByteArray kDependency = "[DependencyError]\n VIB X requires a change.\n Please change the host acceptance level.\n";
const QByteArray kUnknown = "Something unexpected\n";
const QByteArray kSuccess = "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: false\n";
const QByteArray kReboot = "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: true\n";
const QByteArray kNoSigner = "[InstallationError]\n Could not find a trusted signer.\n";

class InstallDeployTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // Set before the factory, so that a sink finds the list from its first event on.
        g_events = &events;
        CAuditSink::setFactory(&createRecordingSink);
        g_logDirectory = QDir(root->path("/opt/vek/tmp"));
        g_tempDirectory = QDir(root->path("/opt/vek/tmp"));
        g_vmwComponentAllowed = true;
        root->mkdir("/stage");
        // A fatal failure here ends SetUp, and googletest then skips the test body.
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
        // The public half of the test key takes the place of the maker's key, so archives signed
        // with key() pass the signature check.
        root->writeFile("/opt/vek/data/resources/NEWVELM5.pem", key().publicPem(true));
        QFile program(VEK_COMPONENT_PROGRAM);
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        componentProgram = program.readAll();
        fixture("esxcli_payload", componentProgram);
    }
    void TearDown() override
    {
        // The log is printed before the base class takes the test environment down, and only for a
        // failed test with the variable set.
        if (HasFailure() && qEnvironmentVariableIsSet("VEK_SHOW_LOG"))
            fprintf(stderr, "%s\n", log->text().toUtf8().constData());
        // Factory and pointer go before the fixture does, since `events` is one of its members and
        // would leave the global dangling.
        CAuditSink::setFactory(nullptr);
        g_events = nullptr;
        g_logDirectory = QDir(QString());
        g_tempDirectory = QDir(QString());
        g_vmwComponentAllowed = true;
        StandInTest::TearDown();
    }
    static const TestKeyPair &key()
    {
        // The key pair is made on first use and then shared by the tests of this program.
        static const TestKeyPair signing;
        return signing;
    }
    // Zip entries for `name` with `content`, and its maker signature when asked.
    QList<ZipEntry> signedEntries(const QByteArray &name, const QByteArray &content, bool withSignature = true) const
    {
        QList<ZipEntry> entries{{name, content}};
        // The signature covers the content as given and is stored next to the file under its name
        // plus ".compsig". Bytes changed afterwards make it invalid, which the altered firmware
        // test uses.
        if (withSignature)
            entries.append({name + ".compsig", TestSigning::signFile(key(), content)});
        return entries;
    }
    void download(const QString &file, const QList<ZipEntry> &entries) const { writeZip(root->path("/stage/" + file), entries); }
    void installAnswers(const QList<QByteArray> &answers)
    {
        // The answers are numbered from 1, so the file esxcli_install.2 answers the second
        // attempt.
        for (int i = 0; i < answers.size(); ++i)
            fixture(QString("esxcli_install.%1").arg(i + 1), answers.at(i));
    }
    int deploy(const QString &file, const QStringList &parameters = {}, int timeoutMs = 0, qint64 size = 1000)
    {
        int processId = -7;
        logText.clear();
        // A value no deployment would set, so a test can tell whether the code gave a reason at
        // all.
        messageId = "unset";
        const int result = install.deployComponent(root->path("/stage"), file, parameters, logText, messageId,
                                                   processId, timeoutMs, size);
        // The process id argument is expected to stay untouched, whatever the outcome of the
        // deployment.
        EXPECT_EQ(processId, -7);
        return result;
    }
    QStringList installCalls() const
    {
        QStringList found;
        for (const QString &call : calls("esxcli")) {
            // Covers both forms of the install command, the component one from host version 7 on
            // and the vib one below it.
            if (call.startsWith("software component apply") || call.startsWith("software vib install"))
                found << call;
        }
        return found;
    }
    QStringList componentRuns() const
    {
        // The component program writes one line for each run, so the number of lines is the number
        // of runs.
        const QString text = QString::fromUtf8(root->readFile("/testbed/component.log"));
        return text.split('\n', Qt::SkipEmptyParts);
    }
    // True only when both the download and its extraction directory were removed.
    bool stageIsEmpty() const { return QDir(root->path("/stage")).isEmpty(); }

    // One object serves all deployments of a test, so state kept from an earlier one would show in
    // the later ones.
    CInstall install;
    QString logText;
    QString messageId;
    QList<AuditEvent> events;
    QByteArray componentProgram;
};

// Status 6 and 7 are tried once more and the second answer is final. A bundle that fails twice
// still returns 0; the failure shows in the message id and in the return code -1 of the log text
// and the audit event. Status 100 is not tried again and returns 96.
TEST_F(InstallDeployTest, SoftwareBundleRetriesOnceOnStatusSixOrSeven)
{
    fixture("esxcli_depots", "Name_1.2.3.zip\n");
    struct Row
    {
        QList<QByteArray> answers;
        int result;
        int attempts;
        QString messageId;
        int returnCode;
    };
    // In the second row the unknown answer gives 7, the retry succeeds and the result is Success
    // with code 0. In the fourth row the second answer would succeed too, but it is not used.
    const Row rows[] = {
        {{kDependency, kDependency}, 0, 2, "UpdateDependencyFailure", -1},
        {{kUnknown, kSuccess}, 0, 2, "Success", 0},
        {{kUnknown, kUnknown}, 0, 2, "UpdateFailed", -1},
        {{kNoSigner, kSuccess}, 96, 1, "UpdateInvalidFile", -1},
        {{kSuccess}, 0, 1, "Success", 0},
    };
    for (const Row &r : rows) {
        // Clears the recorded calls and old answers, so that each row counts its attempts from
        // zero. The depot list goes with them and is written again.
        QDir(root->path("/testbed")).removeRecursively();
        root->mkdir("/testbed");
        fixture("esxcli_depots", "Name_1.2.3.zip\n");
        installAnswers(r.answers);
        events.clear();
        download("B.zip", {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})}});
        EXPECT_EQ(deploy("B.zip"), r.result) << r.messageId.toStdString();
        EXPECT_EQ(installCalls().size(), r.attempts);
        EXPECT_EQ(messageId, r.messageId);
        EXPECT_TRUE(logged(QString("Component Name_1.2.3.zip had been attempted to install %1 time(s)").arg(r.attempts)));
        // Only the answer of the last attempt is reported, so for two attempts this is index 1.
        const QByteArray last = r.answers.at(r.attempts - 1);
        EXPECT_EQ(logText, INSTALL_LOG_HEADER + "\nComponent name : Name_1.2.3.zip\n" + QString::fromUtf8(last) +
                               QString("Return Code : %1").arg(r.returnCode) + INSTALL_LOG_FOOTER);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first().message, logText);
        EXPECT_EQ(events.first().result, r.returnCode);
        EXPECT_EQ(events.first().component, "Name_1.2.3.zip");
        EXPECT_TRUE(events.first().installResult);
        EXPECT_TRUE(stageIsEmpty());
        // The console log is replaced by each attempt and not extended.
        EXPECT_EQ(root->readFile("/opt/vek/tmp/Name_1.2.3.log"), last);
    }
    // Only the calls of the last row are left at this point.
    EXPECT_EQ(installCalls().first(), "software component apply -d " + root->path("/stage/B/Name_1.2.3.zip"));
}

// The installed 9.9 is above both bundle versions. For Name this leads to a removal before the
// install, while a component with the vekComponent prefix is neither queried nor removed.
TEST_F(InstallDeployTest, SoftwareBundleDowngradeAndTheVekComponentPrefix)
{
    fixture("esxcli_depots", "Name_1.2.3.zip\nvekComponent_1.0.zip\n");
    fixture("esxcli_components", "Name 9.9\nvekComponent 9.9\n");
    download("B.zip", {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})}});
    EXPECT_EQ(deploy("B.zip"), 0);
    EXPECT_TRUE(logged("Downgrade scenario is detected.Component Name will be uninstalled before upgrade"));
    const QStringList all = calls("esxcli");
    const int removal = all.indexOf("software component remove -n Name");
    // indexOf gives -1 when nothing is found, which would pass the order check below, so the test
    // has to stop here.
    ASSERT_GE(removal, 0);
    // An expression given to indexOf has to match the whole text, hence the ".*" at its end.
    EXPECT_LT(removal, all.indexOf(QRegularExpression("^software component apply.*")));
    EXPECT_TRUE(root->readFile("/opt/vek/tmp/Name_1.2.3_uninstallOutput.log").contains("Removal Result"));

    // Installed Name 1.2.3 now: the same version again is no downgrade.
    download("B.zip", {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})}});
    // The removal of the first deployment is still in the list, so only the calls from this index
    // on are examined.
    const int before = calls("esxcli").size();
    EXPECT_EQ(deploy("B.zip"), 0);
    EXPECT_FALSE(calls("esxcli").mid(before).contains("software component remove -n Name"));

    download("V.zip", {{"vekComponent_1.0.zip", zipBytes({{"index.xml", "x"}})}});
    EXPECT_EQ(deploy("V.zip"), 0);
    EXPECT_FALSE(calls("esxcli").contains("software component remove -n vekComponent"));
    EXPECT_FALSE(calls("esxcli").contains("--formatter=keyvalue software component get -n vekComponent"));
}

TEST_F(InstallDeployTest, SoftwareBundleParametersAndHostVersions)
{
    fixture("esxcli_depots", "Name_1.2.3.zip\n");
    download("B.zip", {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})}});
    // The empty parameter is dropped, and the others keep their order ahead of "-d".
    EXPECT_EQ(deploy("B.zip", {"--no-live-install", "", "--maintenance-mode"}), 0);
    ASSERT_FALSE(installCalls().isEmpty());
    EXPECT_EQ(installCalls().last(), "software component apply --no-live-install --maintenance-mode -d " +
                                         root->path("/stage/B/Name_1.2.3.zip"));
    fixture("vmware_version", "6.7.0");
    download("B.zip", {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})}});
    EXPECT_EQ(deploy("B.zip"), 0);
    // Below host version 7 the bundle is installed with the vib form of the command.
    EXPECT_EQ(installCalls().last(), "software vib install -d " + root->path("/stage/B/Name_1.2.3.zip"));

    // "--no-sig-check" reaches the package tool only for a bundle with a valid maker signature.
    fixture("vmware_version", "7.0.3");
    const QByteArray depot = zipBytes({{"index.xml", "x"}});
    // Without the option an unsigned bundle is accepted, as above. Switching off the package
    // tool's own check makes the maker signature compulsory, so the same content fails here and
    // passes once it is signed.
    download("B.zip", signedEntries("Name_1.2.3.zip", depot, false));
    EXPECT_EQ(deploy("B.zip", {"--no-sig-check"}), 96);
    EXPECT_EQ(messageId, "UpdateInvalidFile");
    download("B.zip", signedEntries("Name_1.2.3.zip", depot));
    EXPECT_EQ(deploy("B.zip", {"--no-sig-check"}), 0);
    EXPECT_EQ(installCalls().last(), "software component apply --no-sig-check -d " + root->path("/stage/B/Name_1.2.3.zip"));
    EXPECT_TRUE(logged("The package tool's signature check is switched off for component Name_1.2.3.zip"));

}

// Every token of a software bundle's parameters goes to the package tool, so only the allowed
// options pass; any other token or spelling stops the deployment before anything runs.
TEST_F(InstallDeployTest, OnlyAllowedOptionsReachThePackageTool)
{
    fixture("esxcli_depots", "Name_1.2.3.zip\n");
    const QByteArray depot = zipBytes({{"index.xml", "x"}});
    struct Row
    {
        QStringList parameters;
        QString refused;  // the token named in the ERROR line
    };
    // The comparison is exact. Shortened forms such as "--dep", values such as "=true", other
    // letter case, a single dash and underscores are refused like options that are not on the list
    // at all. In the last two rows an allowed option comes first and the whole deployment is
    // refused nevertheless.
    const Row rows[] = {
        {{"-d/tmp/evil.zip"}, "-d/tmp/evil.zip"},
        {{"-d", "/tmp/evil.zip"}, "-d"},
        {{"--depot=/tmp/evil.zip"}, "--depot=/tmp/evil.zip"},
        {{"--dep=/tmp/evil.zip"}, "--dep=/tmp/evil.zip"},
        {{"--depot", "/tmp/evil.zip"}, "--depot"},
        {{"-v", "/tmp/x.vib"}, "-v"},
        {{"--viburl=/tmp/x.vib"}, "--viburl=/tmp/x.vib"},
        {{"--vib=/tmp/x.vib"}, "--vib=/tmp/x.vib"},
        {{"-n", "other"}, "-n"},
        {{"--vibname=other"}, "--vibname=other"},
        {{"--component=other"}, "--component=other"},
        {{"--comp", "other"}, "--comp"},
        {{"-f"}, "-f"},
        {{"--force"}, "--force"},
        {{"--dry-run"}, "--dry-run"},
        {{"--proxy=http://10.0.0.1:3128"}, "--proxy=http://10.0.0.1:3128"},
        {{"--no-sig-check=true"}, "--no-sig-check=true"},
        {{"--NO-SIG-CHECK"}, "--NO-SIG-CHECK"},
        {{"-no-sig-check"}, "-no-sig-check"},
        {{"--no_sig_check"}, "--no_sig_check"},
        {{"--no-sig"}, "--no-sig"},
        {{"--maintenance-mode=false"}, "--maintenance-mode=false"},
        {{"--Maintenance-Mode"}, "--Maintenance-Mode"},
        {{"--no-live-install\t-d/tmp/evil.zip"}, "--no-live-install\t-d/tmp/evil.zip"},
        // A line break or a NUL from outside stays inside the one log line, escaped.
        {{QString("--force\n2026-01-01 [ERROR] forged")}, "--force\n2026-01-01 [ERROR] forged"},
        {{QString("--x") + QChar(0) + "y"}, QString("--x") + QChar(0) + "y"},
        {{"--formatter=xml"}, "--formatter=xml"},
        {{"/tmp/evil.zip"}, "/tmp/evil.zip"},
        {{"--maintenance-mode", "", "--force"}, "--force"},
        {{"--no-sig-check", "-f"}, "-f"},
    };
    for (const Row &r : rows) {
        const std::string label = r.parameters.join(' ').toStdString();
        events.clear();
        // The archive is signed in each row, so the parameter is the only possible reason for the
        // refusal. It is also written anew, because a refused deployment removes it.
        download("B.zip", signedEntries("Name_1.2.3.zip", depot));
        EXPECT_EQ(deploy("B.zip", r.parameters), 96) << label;
        EXPECT_EQ(messageId, "UpdateBadParameter") << label;
        // The token is shown in its escaped form, so the expected text goes through the same
        // function.
        const QString shown = CLogText::printable(r.refused);
        EXPECT_TRUE(logged("[ERROR]") && logged("The execution parameter [" + shown + "] is not an option the "
                                                "package tool may be given; component Name_1.2.3.zip is not deployed"))
            << label;
        // Had the line break been written as it is, the rest of the token would look like a log
        // line of its own.
        EXPECT_FALSE(log->text().contains("\n2026-01-01 [ERROR] forged")) << label;
        EXPECT_FALSE(log->text().contains(QChar(0))) << label;
        EXPECT_TRUE(logText.contains("[" + shown + "]")) << label;
        EXPECT_TRUE(logText.contains("Return Code : -1")) << label;
        ASSERT_FALSE(events.isEmpty()) << label;
        EXPECT_EQ(events.last().result, -1) << label;
        EXPECT_TRUE(stageIsEmpty()) << label;
    }
    EXPECT_TRUE(installCalls().isEmpty()) << installCalls().join('\n').toStdString();
    // One of the rows contains "--no-sig-check" next to a refused option, so this shows that the
    // parameters are examined before the signature check is switched off.
    EXPECT_FALSE(logged("The package tool's signature check is switched off"));

    // The allowed options, alone and together, reach it as given.
    const QStringList allowed[] = {{"--maintenance-mode"}, {"--no-live-install"},
                                   {"--no-sig-check", "--maintenance-mode", "", "--no-live-install"}};
    for (const QStringList &parameters : allowed) {
        download("B.zip", signedEntries("Name_1.2.3.zip", depot));
        EXPECT_EQ(deploy("B.zip", parameters), 0) << parameters.join(' ').toStdString();
        EXPECT_EQ(messageId, "Success");
        ASSERT_FALSE(installCalls().isEmpty());
        QStringList expected = parameters;
        // Empty parameters do not reach the command line, so they are removed from the expected
        // one too.
        expected.removeAll(QString());
        EXPECT_EQ(installCalls().last(), "software component apply " + expected.join(' ') + " -d " +
                                             root->path("/stage/B/Name_1.2.3.zip"));
    }
}

// A VMware component hands only "--no-sig-check" to the package tool; its other parameters
// are its payload's own, but no other spelling of that option passes.
TEST_F(InstallDeployTest, AVmwareComponentRefusesOtherSpellingsOfTheSignatureOption)
{
    fixture("esxcli_depots", "X_1.0_VMw.zip\n");
    const QByteArray depot = zipBytes({{"p", "q"}});
    for (const QString spelling : {"--no-sig-check=true", "--NO-SIG-CHECK", "--nosigcheck", "-no-sig-check",
                                   "--no-sig-check=1"}) {
        download("X.zip", signedEntries("X_1.0_VMw.zip", depot));
        // "-x" is accepted as a payload parameter, which leaves the second one as the reason.
        // Taken for a payload parameter as well, it would be passed on without switching anything
        // off.
        EXPECT_EQ(deploy("X.zip", {"-x", spelling}), 96) << spelling.toStdString();
        EXPECT_EQ(messageId, "UpdateBadParameter");
        EXPECT_TRUE(logged("The execution parameter [" + spelling + "] is not an option the package tool may be given"));
        EXPECT_TRUE(stageIsEmpty());
    }
    EXPECT_TRUE(installCalls().isEmpty());
    EXPECT_TRUE(componentRuns().isEmpty());
}

TEST_F(InstallDeployTest, RebootRequiredClearsTheVmwareComponentChoice)
{
    fixture("esxcli_depots", "Name_1.2.3.zip\nX_VMw.zip\n");
    // The first deployment gets the reboot answer and the next one plain success.
    installAnswers({kReboot, kSuccess});
    download("B.zip", {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})}});
    EXPECT_EQ(deploy("B.zip"), 0);
    EXPECT_EQ(messageId, "SystemResetRequired");
    // The flag is global, so the choice made in the next deployment depends on the result of this
    // one.
    EXPECT_FALSE(g_vmwComponentAllowed);

    // The archive offers a firmware program and a _VMw.zip component. With the flag cleared the
    // firmware is taken, which the single program run and the log named after it confirm.
    QList<ZipEntry> both = signedEntries("X.vmexe64", componentProgram);
    both.append({"X_VMw.zip", zipBytes({{"p", "q"}})});
    download("A.zip", both);
    EXPECT_EQ(deploy("A.zip"), 0);
    EXPECT_EQ(componentRuns().size(), 1);
    EXPECT_TRUE(root->exists("/opt/vek/tmp/X_vmexe64.log"));

    // With only the _VMw.zip component inside, nothing is left to choose. The validation fails as
    // for an archive without a bundle and gives no reason of its own.
    download("C.zip", {{"X_VMw.zip", zipBytes({{"p", "q"}})}});
    EXPECT_EQ(deploy("C.zip"), 96);
    EXPECT_EQ(messageId, "unset");
    EXPECT_TRUE(stageIsEmpty());
}

// A _VMw.zip component goes through several steps: the package tool applies it, its payload
// program runs from the directory under /opt, and then the component and that directory are
// removed again. The payload's exit code is the result of the deployment.
TEST_F(InstallDeployTest, VmwareComponentIsAppliedRunAndRemoved)
{
    fixture("esxcli_depots", "X_1.0_VMw.zip\n");
    // Exit code 1 stands for a needed reboot, so the deployment returns 1 and the message id is
    // SystemResetRequired.
    fixture("component_exit", "1");
    download("X.zip", {{"X_1.0_VMw.zip", zipBytes({{"p", "q"}})}});
    EXPECT_EQ(deploy("X.zip", {"--no-sig-check"}), 96) << "an unsigned component with the host check off";
    EXPECT_EQ(messageId, "UpdateInvalidFile");
    EXPECT_TRUE(installCalls().isEmpty());

    const QByteArray depot = zipBytes({{"p", "q"}});
    download("X.zip", signedEntries("X_1.0_VMw.zip", depot));
    EXPECT_EQ(deploy("X.zip", {"--no-sig-check"}), 1);
    EXPECT_EQ(messageId, "SystemResetRequired");
    EXPECT_EQ(installCalls().last(), "software component apply --no-sig-check -d " + root->path("/stage/X/X_1.0_VMw.zip"));
    ASSERT_EQ(componentRuns().size(), 1);
    // "--no-sig-check" is meant for the package tool and is not handed to the payload, which
    // therefore runs with the default arguments "-s" and "-f".
    EXPECT_TRUE(componentRuns().last().endsWith(" cwd=" + root->path("/opt/Tessara_Component/X_1.0") + " args=-s|-f"));
    EXPECT_TRUE(calls("esxcli").contains("software component remove -n Tessara-Component-X_1.0"));
    EXPECT_TRUE(logged("Tessara_Component folder Successfully removed"));
    EXPECT_FALSE(root->exists("/opt/Tessara_Component"));
    EXPECT_TRUE(stageIsEmpty());
    // The warning and its audit event for the switched-off check, then the result's event.
    EXPECT_TRUE(logged("The package tool's signature check is switched off for component X_1.0_VMw.zip"));
    ASSERT_GE(events.size(), 2);
    EXPECT_TRUE(events.at(events.size() - 4).message.startsWith("The package tool's signature check is switched off"));
    // The log text is the component's own installation log, control characters removed.
    EXPECT_EQ(logText, INSTALL_LOG_HEADER + "Component update started\n[1mFlashing[0m\tstep 1\nComponent update done\n");
    EXPECT_EQ(events.last().message, logText);
    EXPECT_EQ(events.last().result, 1);
    // The console log: replaced by the package tool, then the payload and the uninstall appended.
    const QByteArray console = root->readFile("/opt/vek/tmp/X_1.0_VMw.log");
    EXPECT_TRUE(console.startsWith("Installation Result"));
    EXPECT_TRUE(console.contains("vek_component ran with -s|-f"));
    EXPECT_TRUE(console.endsWith("Operation finished successfully.\n"));

    // Upper-case suffix, payload parameters, and a host below 7.
    fixture("vmware_version", "6.7.0");
    fixture("esxcli_depots", "Y_2.0_VMW.ZIP\n");
    // The archive is unsigned, which is accepted here because "--no-sig-check" is not among the
    // parameters.
    download("Y.zip", {{"Y_2.0_VMW.ZIP", zipBytes({{"p", "q"}})}});
    EXPECT_EQ(deploy("Y.zip", {"-x", "", "--force"}), 96) << "the stand-in registers only _VMw.zip payloads";
    EXPECT_EQ(installCalls().last(), "software vib install -d " + root->path("/stage/Y/Y_2.0_VMW.ZIP"));
    EXPECT_TRUE(logged("Setting the fw component parameters -x --force "));
    // The upper-case suffix is not cut off for the removal, so the full file name is used, and
    // below version 7 no prefix is added.
    EXPECT_TRUE(calls("esxcli").contains("software vib remove -n Y_2.0_VMW.ZIP"));
}

TEST_F(InstallDeployTest, VmwareComponentNotDeployed)
{
    fixture("esxcli_depots", "X_1.0_VMw.zip\n");
    // A downgrade: applied, not run, removed again.
    fixture("esxcli_components", "X 9.0\n");
    // The installed 9.0 is above 1.0. This kind of component is applied before the decision falls,
    // so it has to be removed again although its payload did not run.
    download("X.zip", {{"X_1.0_VMw.zip", zipBytes({{"p", "q"}})}});
    EXPECT_EQ(deploy("X.zip"), 96);
    EXPECT_TRUE(componentRuns().isEmpty());
    EXPECT_TRUE(calls("esxcli").contains("software component remove -n Tessara-Component-X_1.0"));

    // No trusted signer: no retry, removed again.
    fixture("esxcli_components", "");
    // This answer becomes status 100, which is not retried; the log line below confirms the single
    // attempt.
    installAnswers({kNoSigner});
    download("X.zip", {{"X_1.0_VMw.zip", zipBytes({{"p", "q"}})}});
    EXPECT_EQ(deploy("X.zip"), 96);
    EXPECT_EQ(messageId, "UpdateInvalidFile");
    EXPECT_TRUE(logged("Component X_1.0_VMw.zip had been attempted to install 1 time(s)"));

    // The payload directory was never made: its removal fails, the result stays.
    EXPECT_TRUE(logged("Failed to remove the folder " + root->path("/opt/Tessara_Component")));
}

// A firmware program is run directly from its extraction directory, without the package tool. Its
// exit code is returned as it is, while the audit event knows only 0, 1 and 2 and turns anything
// else into -1.
TEST_F(InstallDeployTest, FirmwareComponents)
{
    fixture("component_exit", "100");
    download("F.zip", signedEntries("fw_1.0.vmexe64", componentProgram));
    EXPECT_EQ(deploy("F.zip"), 100);
    EXPECT_EQ(messageId, "InternalError");
    EXPECT_TRUE(logged("Component fw_1.0.vmexe64 had been attempted to install 1 time(s)"));
    ASSERT_EQ(componentRuns().size(), 1);
    EXPECT_TRUE(componentRuns().last().endsWith(" cwd=" + root->path("/stage/F") + " args=-s|-f"));
    EXPECT_EQ(events.last().result, -1);
    // The console log ends as the component log text.
    EXPECT_EQ(QString::fromUtf8(root->readFile("/opt/vek/tmp/fw_1_0_vmexe64.log")), logText);
    EXPECT_TRUE(stageIsEmpty());

    fixture("component_exit", "0");
    struct Row
    {
        QStringList parameters;
        qint64 size;
        QString args;
    };
    const QString tmp = "--tmp=" + root->path("/stage/F");
    // Giving any parameter replaces the default "-s -f", so "--no-sig-check" alone, which is not
    // passed on, leaves no arguments at all. The limit is 104857600 bytes, or 100 times 1024 times
    // 1024: exactly that size adds nothing, and one byte more puts "--tmp=" in front. The size
    // comes from the caller, so the small test program can stand for a large one.
    const Row rows[] = {
        {{"--no-sig-check"}, 1000, ""},
        {{"--no-sig-check"}, 104857601, tmp},
        {{}, 104857600, "-s|-f"},
        {{}, 104857601, tmp + "|-s|-f"},
        {{"-u", "", "--no-sig-check", "-v"}, 5, "-u|-v"},
    };
    for (const Row &r : rows) {
        download("F.zip", signedEntries("fw_1.0.vmexe64", componentProgram));
        EXPECT_EQ(deploy("F.zip", r.parameters, 0, r.size), 0);
        EXPECT_EQ(messageId, "Success");
        EXPECT_TRUE(componentRuns().last().endsWith(" args=" + r.args)) << componentRuns().last().toStdString();
    }
}

TEST_F(InstallDeployTest, AComponentLogThatCannotBePreparedStopsTheDeployment)
{
    // A plain file takes the place of the component log's directory, so the log cannot be created.
    // A program whose result could not be read back must not be started.
    root->writeFile("/var/zbq", "a file where the directory belongs");
    download("F.zip", signedEntries("fw_1.0.vmexe64", componentProgram));
    EXPECT_EQ(deploy("F.zip"), 96);
    EXPECT_EQ(messageId, "UpdateFailed");
    EXPECT_EQ(events.last().result, -1);
    EXPECT_TRUE(logged("Unable to configure component log"));
    EXPECT_FALSE(root->exists("/testbed/component.log"));

    fixture("esxcli_depots", "X_1.0_VMw.zip\n");
    download("X.zip", {{"X_1.0_VMw.zip", zipBytes({{"p", "q"}})}});
    EXPECT_EQ(deploy("X.zip"), 96);
    EXPECT_TRUE(installCalls().isEmpty());
    // Nothing was applied, so there is nothing to remove, unlike in the refused downgrade above.
    EXPECT_FALSE(calls("esxcli").contains("software component remove -n Tessara-Component-X_1.0"));
    EXPECT_TRUE(stageIsEmpty());
}

TEST_F(InstallDeployTest, UnsignedOrAlteredFirmwareNeverRuns)
{
    QList<ZipEntry> altered = signedEntries("fw_1.0.vmexe64", componentProgram);
    // The bytes are added after signing, so the signature file is present but no longer fits the
    // program.
    altered[0].data += "tail";
    const QList<QList<ZipEntry>> archives = {signedEntries("fw_1.0.vmexe64", componentProgram, false), altered};
    for (const QList<ZipEntry> &entries : archives) {
        download("F.zip", entries);
        EXPECT_EQ(deploy("F.zip"), 96);
        EXPECT_EQ(messageId, "UpdateInvalidFile");
        EXPECT_TRUE(logged("Component fw_1.0.vmexe64 carries no valid maker signature (fw_1.0.vmexe64.compsig)"));
        EXPECT_TRUE(logText.contains("Return Code : -1"));
        EXPECT_TRUE(stageIsEmpty());
    }
    // Neither the program's own record nor the component log exists, so the refusal came before
    // the run was prepared.
    EXPECT_FALSE(root->exists("/testbed/component.log"));
    EXPECT_FALSE(root->exists("/var/zbq/Component.log"));
}

// A firmware program longer than the signature covers: verified by its signed record and
// first 32 MiB, with the uncovered rest logged, and run with "--tmp=" ahead of its arguments.
TEST_F(InstallDeployTest, ASignedFirmwareProgramOverOneHundredMebibytesIsDeployed)
{
    const qint64 size = CInstall::FIRMWARE_TMP_THRESHOLD_BYTES + 1;
    QByteArray program = componentProgram;
    // Zero bytes fill the program up to one byte above the limit; the program still runs with this
    // tail.
    program.append(QByteArray(static_cast<int>(size - program.size()), '\0'));
    ASSERT_EQ(program.size(), size);
    const QByteArray record("signed image record");
    const QByteArray covered = program.left(static_cast<int>(CGlobal::kMaxCheckedFileSize));
    // The signed text is the marker, then the record, then the covered bytes, in this order. The
    // record is also stored in the signature file, so that the check can put the same text
    // together again.
    const QByteArray signature =
        TestSigning::signatureFile(key().sign(TestSigning::marker() + record + covered), record);

    fixture("component_exit", "0");
    download("F.zip", {{"fw_2.0.vmexe64", program}, {"fw_2.0.vmexe64.compsig", signature}});
    EXPECT_EQ(deploy("F.zip", {"-u"}, 0, size), 0);
    EXPECT_EQ(messageId, "Success");
    ASSERT_EQ(componentRuns().size(), 1);
    EXPECT_TRUE(componentRuns().last().endsWith(" args=--tmp=" + root->path("/stage/F") + "|-u"))
        << componentRuns().last().toStdString();
    // The covered part is 32 times 1024 times 1024, or 33554432 bytes. Of the 104857601 bytes of
    // this program, 71303169 are reported as not covered.
    EXPECT_TRUE(logged(QString("The signature of %1 covers its first 33554432 bytes; the remaining %2 bytes of the "
                               "file are not covered by it")
                           .arg(root->path("/stage/F/fw_2.0.vmexe64"))
                           .arg(size - CGlobal::kMaxCheckedFileSize)));
    EXPECT_TRUE(stageIsEmpty());

    // A change inside the covered part is refused; so is the same program without its signature.
    program[1000] = static_cast<char>(program.at(1000) ^ 0x01);
    download("F.zip", {{"fw_2.0.vmexe64", program}, {"fw_2.0.vmexe64.compsig", signature}});
    EXPECT_EQ(deploy("F.zip", {"-u"}, 0, size), 96);
    EXPECT_EQ(messageId, "UpdateInvalidFile");
    program[1000] = static_cast<char>(program.at(1000) ^ 0x01);
    download("F.zip", {{"fw_2.0.vmexe64", program}});
    EXPECT_EQ(deploy("F.zip", {"-u"}, 0, size), 96);
    EXPECT_EQ(messageId, "UpdateInvalidFile");
    EXPECT_TRUE(logged("[ERROR]"));
    EXPECT_TRUE(logged("The maker signature file fw_2.0.vmexe64.compsig of component fw_2.0.vmexe64 is missing"));
    // Still the one run from the accepted deployment.
    EXPECT_EQ(componentRuns().size(), 1);
    EXPECT_TRUE(stageIsEmpty());
}

TEST_F(InstallDeployTest, AnArchiveThatUnpacksPastTheFreeSpaceLeavesNothing)
{
    fixture("esxcli_depots", "Name_1.2.3.zip\n");
    // 64 KiB free; the archive is a few kilobytes but unpacks to 8 MiB.
    fixture("df.txt", "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sdb1 999999 5 64 1% /\n");
    // The filler is 8388608 zero bytes, which compress to very little, so the space needed shows
    // only in the unpacked size.
    const QList<ZipEntry> entries = {{"Name_1.2.3.zip", zipBytes({{"index.xml", "x"}})},
                                     {"filler", QByteArray(8 << 20, '\0')}};
    download("B.zip", entries);
    // The archive itself would fit into the 64 blocks of 1024 bytes, or 65536 bytes. This makes
    // sure that the refusal is about what it unpacks to.
    ASSERT_LT(QFileInfo(root->path("/stage/B.zip")).size(), 65536);
    EXPECT_EQ(deploy("B.zip"), 96);
    EXPECT_TRUE(logged("unpacks to more than the 65536 bytes free at"));
    EXPECT_TRUE(stageIsEmpty());
    EXPECT_TRUE(installCalls().isEmpty());

    // The same archive where there is room.
    QFile::remove(root->path("/testbed/df.txt"));
    // The refused deployment removed the download, so it is written again.
    download("B.zip", entries);
    EXPECT_EQ(deploy("B.zip"), 0);
    EXPECT_TRUE(stageIsEmpty());
}

TEST_F(InstallDeployTest, ComponentProgramsEndedBySignalOrTimeOut)
{
    fixture("component_mode", "signal 15");
    download("F.zip", signedEntries("fw_1.0.vmexe64", componentProgram));
    // A program ended by a signal is reported as 128 plus the signal number, here 143, and counts
    // as a failed update.
    EXPECT_EQ(deploy("F.zip"), 128 + 15);
    EXPECT_EQ(messageId, "UpdateFailed");
    EXPECT_EQ(events.last().result, -1);

    fixture("component_mode", "hang");
    download("F.zip", signedEntries("fw_1.0.vmexe64", componentProgram));
    // The program does not end by itself, so the limit of 1500 milliseconds ends it. That is
    // reported as a cancelled update and is not tried again.
    EXPECT_EQ(deploy("F.zip", {}, 1500), 96);
    EXPECT_EQ(messageId, "UpdateCancelled");
    EXPECT_EQ(events.last().result, -1);
    EXPECT_TRUE(logged("Component fw_1.0.vmexe64 had been attempted to install 1 time(s)"));
    const QString run = componentRuns().last();
    // The first word of the run line carries a four-character label in front of the process
    // number, which mid(4) cuts off.
    const qint64 pid = run.section(' ', 0, 0).mid(4).toLongLong();
    // kill with process number 0 would address the test's own process group and succeed, so a
    // number that could not be read has to stop the test here.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process still exists.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the hanging component is gone";
    EXPECT_TRUE(stageIsEmpty());
}

TEST_F(InstallDeployTest, NamesAndFailedValidationsRemoveOnlyWhatTheDeploymentMade)
{
    // A name that leaves no extraction directory is refused as an invalid file.
    for (const QString &name : {QString(".zip"), QString("../x.zip"), QString("")}) {
        // An empty or leading-outside name could make the cleanup hit the staging directory itself
        // or its parent, so a file in each place has to survive.
        root->writeFile("/stage/keep.txt", "keep");
        EXPECT_EQ(deploy(name), 96);
        EXPECT_EQ(messageId, "UpdateInvalidFile");
        EXPECT_EQ(root->readFile("/stage/keep.txt"), "keep");
    }
    root->writeFile("/x.zip", "outside");
    EXPECT_EQ(deploy("../x.zip"), 96);
    EXPECT_EQ(root->readFile("/x.zip"), "outside");
    // Refused names do not get as far as an audit event.
    EXPECT_TRUE(events.isEmpty());
    QFile::remove(root->path("/stage/keep.txt"));

    // A failed validation: the download and its extraction directory go, no audit event.
    download("T.zip", {{"one.zip", "1"}, {"two.zip", "2"}});
    EXPECT_EQ(deploy("T.zip"), 96);
    EXPECT_TRUE(logged("Failed to get the bundle zip from the component T.zip located at " + root->path("/stage")));
    EXPECT_TRUE(stageIsEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(messageId, "unset") << "a validation that fails for no unsafe input keeps the caller's reason";
}

TEST_F(InstallDeployTest, AnUnsafeArchiveOrDirectoryIsRefusedAsAnInvalidFile)
{
    root->writeFile("/secret/victim", "keep");
    struct Row
    {
        const char *what;
        // Changes the staging directory for the row; rows whose archive is already the problem do
        // nothing here.
        std::function<void()> plant;
        QList<ZipEntry> entries;
        const char *logLine;
    };
    // The first two rows fail on an entry name, one leading upwards and one of 256 bytes. The
    // other two carry a properly signed program, so only the directory's mode or owner can be the
    // reason.
    const Row rows[] = {
        {"an entry that leaves the destination", [] {}, {{"../escape.vmexe64", "x"}}, "Zip entry ../escape.vmexe64 refused"},
        {"a name too long", [] {}, {{QByteArray(256, 'n'), "x"}}, "Zip entry name of 256 bytes refused"},
        {"a staging directory open to all", [this] { ::chmod(QFile::encodeName(root->path("/stage")).constData(), 0777); },
         signedEntries("fw_1.0.vmexe64", componentProgram), "is writable by group or others"},
        {"a staging directory of another user", [this] { ::chown(QFile::encodeName(root->path("/stage")).constData(), 65534, 65534); },
         signedEntries("fw_1.0.vmexe64", componentProgram), "is owned by nobody (uid 65534), not by root"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        download("N.zip", r.entries);
        // Runs after the archive is written and before the deployment, which therefore meets the
        // changed directory.
        r.plant();
        EXPECT_EQ(deploy("N.zip"), 96);
        EXPECT_EQ(messageId, "UpdateInvalidFile");
        EXPECT_TRUE(log->text().contains(QLatin1String(r.logLine))) << log->text().toStdString();
        EXPECT_TRUE(logged("Failed to get the bundle zip from the component N.zip located at " + root->path("/stage")));
        EXPECT_TRUE(componentRuns().isEmpty());
        EXPECT_EQ(root->readFile("/secret/victim"), "keep");
        EXPECT_FALSE(root->exists("/escape.vmexe64"));
        ::chmod(QFile::encodeName(root->path("/stage")).constData(), 0755);
        ::chown(QFile::encodeName(root->path("/stage")).constData(), 0, 0);
        ::unlink(QFile::encodeName(root->path("/stage/N")).constData());
        // The staging directory is made anew, so that one row's leftovers do not reach the next.
        QDir(root->path("/stage")).removeRecursively();
        root->mkdir("/stage");
    }
}

} // namespace
