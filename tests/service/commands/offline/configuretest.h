#pragma once
#ifdef VEK_TESTBED
// Fixture of the CONFIGURE tests: the application's interface objects against the controller
// simulator after the first-run registration, the virtual media and the host's mounts of the
// stand-ins, the interpreter's stand-in at the configure command's fixed path, task lists on
// the controller, script chunks in the BLOB store, and a throw-away gpg key whose fingerprint
// is the one entry of the shipped signer list.
#include "virtualmediasimfixture.h"

#include <json/value.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class ConfigureSimTest : public VirtualMediaSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A task of the list ("bios"/"storage", its Order, TaskState, ProgramName, SourceUri).
    static Json::Value task(const char *type, const Json::Value &order, const char *state,
                            const char *programName = "/tmp/biosActuatorZIP", const char *sourceUri = "");
    // The task list of "tasksettings" on the controller, and what it holds now.
    void putTasks(const Json::Value &tasks);
    Json::Value agentTasks();
    // The central manager's copy ("pltasksettings").
    Json::Value centralTasks();
    // Runs CONFIGURE with "name=value" parameters (a bare "name" has an empty value).
    int run(const QStringList &parameters, bool deploymentImage = true, bool serverSettings = false);
    // The same with new interface objects, so the task list is read from the controller again.
    int runAfresh(const QStringList &parameters, bool deploymentImage = true);
    QString output;  // what the last run printed

    // The BLOB namespace "tmp" holds these keys with these contents.
    void putBlob(const std::string &key, const QByteArray &content);

    // ---- gpg ----------------------------------------------------------------------------
    // Makes a signing key in a gpg home of its own under the test root; its fingerprint.
    QString makeKey(const QString &name);
    // The key's public part as armored text.
    QByteArray publicKey(const QString &name);
    // A detached signature of `content` by the key.
    QByteArray sign(const QString &name, const QByteArray &content);
    // The signer list shipped beside the program.
    void allowSigners(const QStringList &fingerprints);
    // A key, its public file in the signature folder, and the signer list naming it.
    void trustedKey();
    // The signature folder's file for `script`, signed by the trusted key.
    void signScript(const QString &script, const QByteArray &content, const QString &key = QStringLiteral("trusted"));

    // The interpreter's calls ("<working directory> <script path>").
    QStringList interpreterCalls() const { return calls(QStringLiteral("python")); }
    QString configurationDirectory() const;

private:
    QStringList m_gpgHomes;
};

#endif  // VEK_TESTBED
