#pragma once
// Start-up and shut-down operations of CGlobal: pid file, version directory, message IDs,
// temporary path, token stripping and the fixed answers.
#include <QString>

class CGlobalCore
{
public:
    CGlobalCore() = delete;

    static bool isService();
    static bool closeStandardFds();
    // Writes the pid file under the service's lock (see servicepidlock.h). heldElsewhere, when
    // given, tells whether another live service holds it (the file is not touched then).
    static bool writeLinuxServicePidToFile();
    static bool writeLinuxServicePidToFile(bool *heldElsewhere);
    // Deletes the pid file and drops the lock, only when this process holds it.
    static void deleteLinuxServicePidFile();
    static bool getTempPath(QString &path);
    static int createVersionDirectory();
    // Opens the agent's database "/opt/vek/vital/vek.pdb" through the connection pool,
    // creates or widens the tables of every registered active-record class and adds the
    // "Database Log" channel ("database.log" in the log directory). Always 0: the pool and
    // the table creation print their own failures.
    static int initDatabase();
    static int buildMessageId(int id, QString &out);

    // The deployment image's error status: the service library installs the writer (it
    // gathers the engine's logs into the controller's BLOB store with the label "Error");
    // without one, or outside the deployment-image mode, nothing happens.
    using ErrorStatusWriter = void (*)(const QString &applicationDirectory, bool isTier10OrHigher, bool isMiniImage);
    static void setErrorStatusWriter(ErrorStatusWriter writer);
    static void writeErrorStatus(const QString &applicationDirectory, bool isDeploymentImage, bool isTier10OrHigher,
                                 bool isMiniImage);

    static bool stripEnclosingTokens(QString &text, const QString &open, const QString &close);
    static QString withoutEnclosingTokens(QString text, const QString &open, const QString &close);

    static bool isUpgradeInProgress();
    static bool isAnotherInstanceRunning(bool secondCheck);
    static int releaseOnDemandLock(bool value);

    // The text with the value of every VELMPASSWORD=... token replaced by "<********>", for
    // log lines and console output that show a command line.
    static QString maskCommandLineSecrets(const QString &text);

    // Fixed path of the service's pid file.
    static const char *pidFilePath();
};
