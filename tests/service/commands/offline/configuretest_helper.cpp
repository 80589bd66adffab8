/*
 * Builds the state a CONFIGURE test starts from and runs the command against it. Task lists and
 * blobs go to the simulator as JSON commands, while the interpreter, the gpg homes and the
 * signature files lie under the test root. Parameters given as text become intent objects for a
 * new executor, whose result is returned and whose printed text is kept in output. A key is found
 * again by the home folder named after it, so makeKey has to run before publicKey, sign or
 * signScript use that name. The homes it records are what TearDown goes through to stop the gpg
 * agents.
 */
#include "configuretest.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QProcess>

#include <json/writer.h>

#include "configurecommandexecutor.h"
#include "consolecapture.h"
#include "globals.h"
#include "systempath.h"

namespace {

// One gpg run of the test's own (key making and signing); its standard output.
QByteArray gpg(const QString &home, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    // Batch mode without a terminal makes gpg fail where it would otherwise wait for an answer.
    // The checks below do not return early, so after a failure the caller still gets whatever was
    // printed, perhaps nothing.
    QProcess process;
    process.start(QStringLiteral("gpg"), QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--batch"),
                                                     QStringLiteral("--no-tty")} +
                                             arguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input);
    // gpg reads the content to sign up to the end of its input; with the channel left open it
    // would wait until the time limit.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

}  // namespace

void ConfigureSimTest::SetUp()
{
    VirtualMediaSimTest::SetUp();
    if (HasFatalFailure())
        return;
    registerFirstRun();
    if (HasFatalFailure())
        return;
    const QString interpreter = root->path(QStringLiteral("/usr/bin/python"));
    // QFile::copy creates no folders, so the target's folder has to exist first.
    QDir().mkpath(root->path(QStringLiteral("/usr/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEK_TESTBED_BIN "/configure-interpreter"), interpreter));
    // Adds the owner's execute bit to the permissions the copy already has.
    QFile(interpreter).setPermissions(QFile(interpreter).permissions() | QFileDevice::ExeOwner);
    root->mkdir(QStringLiteral("/opt/vek/signature_files"));
}

void ConfigureSimTest::TearDown()
{
    // No agent of the test's keys outlives the test.
    for (const QString &home : qAsConst(m_gpgHomes))
        QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), home, QStringLiteral("--kill"),
                                                      QStringLiteral("all")});
    // Comes last because gpgconf above still needs the homes under the test root.
    VirtualMediaSimTest::TearDown();
}

Json::Value ConfigureSimTest::task(const char *type, const Json::Value &order, const char *state,
                                   const char *programName, const char *sourceUri)
{
    Json::Value t;
    Json::Value &settings = t["Properties"]["BaselineSettings"];
    settings["Type"] = type;
    // A null order leaves the member out altogether, which gives a task without an Order.
    if (!order.isNull())
        settings["Order"] = order;
    settings["ProgramName"] = programName;
    settings["SourceUri"] = sourceUri;
    t["Properties"]["TaskResults"]["TaskState"] = state;
    t["Properties"]["TaskResults"]["MessageID"] = "";
    return t;
}

void ConfigureSimTest::putTasks(const Json::Value &tasks)
{
    Json::Value document;
    document["TaskSettings"] = tasks;
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = agentPath + "tasksettings/";
    c["document"] = document;
    simJson(c);
}

// Asks the simulator at each call, so a test sees the states that the command wrote back.
Json::Value ConfigureSimTest::agentTasks() { return resource(agentPath + "tasksettings/")["TaskSettings"]; }

Json::Value ConfigureSimTest::centralTasks()
{
    return resource("/redfish/v1/systems/1/talvserversettings/tasksettings/")["TaskSettings"];
}

int ConfigureSimTest::run(const QStringList &parameters, bool deploymentImage, bool serverSettings)
{
    HIntentList list;
    for (const QString &text : parameters) {
        HSharedPtr parameter(new CHIntent());
        // Splits at the first "=": "options=bios" gives "options" and "bios", "a=b=c" gives "a"
        // and "b=c", and "stage" gives "stage" with an empty value.
        parameter->setString(QStringLiteral("parameter_name"), text.section(QLatin1Char('='), 0, 0));
        parameter->setString(QStringLiteral("parameter_value"), text.section(QLatin1Char('='), 1));
        list.append(parameter);
    }
    int result = -1;
    // The executor lives and dies inside the capture, so text printed while it is built or
    // destroyed is caught too.
    output = QString::fromStdString(captureStdout([&] {
        CConfigureCommandExecutor executor(false, false, list, metadata, &objects->moxInterface, &objects->adapter,
                                           deploymentImage, serverSettings);
        result = executor.execute();
    }));
    return result;
}

int ConfigureSimTest::runAfresh(const QStringList &parameters, bool deploymentImage)
{
    objects = std::make_unique<MetadataObjects>();
    // The former pointer leads into the objects just replaced, so it has to be set again before
    // run() uses it.
    metadata = &objects->metadata;
    return run(parameters, deploymentImage);
}

void ConfigureSimTest::putBlob(const std::string &key, const QByteArray &content)
{
    Json::Value c;
    c["cmd"] = "blobPut";
    c["namespace"] = "tmp";
    c["key"] = key;
    // Hex carries arbitrary bytes through the JSON command unchanged.
    c["hex"] = content.toHex().toStdString();
    c["finalized"] = true;
    simJson(c);
}

QString ConfigureSimTest::makeKey(const QString &name)
{
    const QString home = root->path(QStringLiteral("/gpg-") + name);
    QDir().mkpath(home);
    // gpg complains about a home that other users can enter.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Recorded before gpg starts, so its agent is stopped even when making the key fails.
    m_gpgHomes.append(home);
    // The empty passphrase given by loopback keeps gpg from asking for one.
    gpg(home, {QStringLiteral("--passphrase"), QString(), QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"),
               QStringLiteral("--quick-gen-key"), name + QStringLiteral(" <") + name + QStringLiteral("@example.test>"),
               QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
    const QByteArray listing = gpg(home, {QStringLiteral("--with-colons"), QStringLiteral("--list-keys")});
    const QStringList fingerprints = CConfigureCommandExecutor::primaryFingerprints(listing);
    // The home is new, so one key is expected; a second call with the same name would find two.
    // value(0) gives an empty string if there is none.
    EXPECT_EQ(fingerprints.size(), 1);
    return fingerprints.value(0);
}

QByteArray ConfigureSimTest::publicKey(const QString &name)
{
    // Exports without naming a key, which works because the home holds just one.
    return gpg(root->path(QStringLiteral("/gpg-") + name), {QStringLiteral("--armor"), QStringLiteral("--export")});
}

QByteArray ConfigureSimTest::sign(const QString &name, const QByteArray &content)
{
    return gpg(root->path(QStringLiteral("/gpg-") + name),
               {QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                QString(), QStringLiteral("--detach-sign"), QStringLiteral("-o"), QStringLiteral("-")},
               content);
}

void ConfigureSimTest::allowSigners(const QStringList &fingerprints)
{
    // Rewrites the list: a comment line, then one fingerprint per line.
    root->writeFile(QStringLiteral("/opt/vek/data/ConfigureSigners.txt"),
                    ("# test signers\n" + fingerprints.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void ConfigureSimTest::trustedKey()
{
    allowSigners({makeKey(QStringLiteral("trusted"))});
    root->writeFile(QStringLiteral("/opt/vek/signature_files/trusted.pub"), publicKey(QStringLiteral("trusted")));
}

void ConfigureSimTest::signScript(const QString &script, const QByteArray &content, const QString &key)
{
    // The signature for "biosActuatorZIP" becomes "biosActuatorZIP.sig". Another key's name gives
    // a signature from a signer outside the list.
    root->writeFile(QStringLiteral("/opt/vek/signature_files/") + script + QStringLiteral(".sig"), sign(key, content));
}

QString ConfigureSimTest::configurationDirectory() const
{
    // Follows g_logDirectory as it is at the time of the call.
    return g_logDirectory.path() + QStringLiteral("/stagingdirectory/configure/");
}

#endif  // VEK_TESTBED
