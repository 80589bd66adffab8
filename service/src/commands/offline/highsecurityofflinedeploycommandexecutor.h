#pragma once
// DEPLOY with "offlinehighsecurity", in the deployment image only: reads the install set
// "installset.json" from a USB or virtual-floppy medium, copies the components it lists from
// the boot medium ("/mnt/boot", its "packages" directory or else "talv/swpackages") into the
// fixed staging directory "/var/tmp/vek/stagingdirectory", and deploys them in the order of
// the document. It touches no namespace. It prints one line per listed component, saying
// whether it was deployed; the result is 0 when every listed component was deployed and 1
// otherwise (a failed component does not stop the others). Failures before the components are
// reached are only logged, with result 1.
//
// Everything on the media comes from outside: a component name is used only as a plain file
// name without wildcard characters, and each component is deployed through CInstall, whose
// signature rule applies, with a time limit; a wait after a component is capped. The staging
// directory and the level above it lie below the shared "/var/tmp": they are used only when
// they are root's alone (made so when missing), and a file listed twice is copied again.
#include "commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CInstall;

class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    // One component of the install set, in the order of the document.
    struct InstallSetEntry
    {
        QString fileName;
        QString executionParameters;
        int waitTimeSeconds = 0;  // 0: no wait
    };

    // `offlineMode`: the program runs in the deployment image. `installer` deploys the
    // components (a new CInstall when null).
    CHighSecurityOfflineDeployCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                              bool offlineMode,
                                              const QSharedPointer<CInstall> &installer = QSharedPointer<CInstall>());
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    // Runs the deploy: 0 when every listed component was deployed, else 1.
    int execute() override;
    // The deployment-image flag; logs why when it is false.
    bool isCommandAllowed() override;

    // The entries of the install-set document at `path` (none when it is unreadable, no JSON
    // object or has no "Sequence" array of objects). An item is taken when its "UpdatableBy"
    // holds exactly "RuntimeAgent", its "Command" is "ApplyUpdate" (both any letter case),
    // "Filename" is a plain file name without "*?[]" and "ExecutionParameters" is present;
    // "WaitTimeSeconds" is a base-10 whole number (text or number), otherwise 0.
    static void parseInstallSet(const QString &path, QList<InstallSetEntry> &entries);
    static void parseInstallSetText(const QString &text, QList<InstallSetEntry> &entries);
    // The deploy step of one component in `stagingDirectory`: logged, then handed to CInstall
    // with its parameters and a time limit; the outcome is logged and shown as one line.
    // True when the component was deployed.
    bool deployComponent(const QString &stagingDirectory, const QString &fileName, const QStringList &parameters);
    // Whether CInstall's result and update result name tell a deployed component: not the
    // refusal result, and a result name that is no failure (success, a reset required,
    // already up to date, ...).
    static bool isDeployed(int result, const QString &messageId);
    // CInstall's result for a component that was not deployed.
    static constexpr int DEPLOY_REFUSED = 96;

    // Fixed values.
    static const QString INSTALL_SET_FILE_NAME;
    static const QString STAGING_DIRECTORY;
    // The shared directory that the staging directory's own levels lie below.
    static const QString SHARED_PARENT;
    static constexpr int COPY_TIME_LIMIT_MS = 7200000;
    static constexpr int COMPONENT_TIME_LIMIT_MS = 7200000;
    static constexpr int MAX_WAIT_SECONDS = 3600;
    // The longest part of the install set's text that a log line shows.
    static constexpr int MAX_LOGGED_TEXT = 4096;

private:
    // The fixed staging directory and the one above it, made or found root's alone (mode
    // 0700, no link), the staging directory emptied for this run. False with `reason` naming
    // the directory at fault and its owner; nothing below a refused one is touched.
    static bool prepareStagingDirectory(QString &reason);

    bool m_offlineMode;
    QSharedPointer<CInstall> m_installer;
};
