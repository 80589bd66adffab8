// Start-up initialisation, the automatic modes and the helpers that build and run one
// executor each.
#include "talvtoolsapplication.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include "command.h"
#include "commandindex.h"
#include "constants.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "executorroutines.h"
#include "global.h"
#include "logger.h"
#include "systempath.h"

namespace {

// Looked for as a substring of the provider type. A type with neither this nor VEK_RELEASE_VERSION
// makes initialize deregister the provider and register it anew.
const QString kProviderVersion = QStringLiteral("4_6_0");
// initialize gives this name to the export and later looks for it in the log directory, where the
// file's presence decides which backup is imported.
const QString kSelfUpdateBackup = QStringLiteral("backup_cfg_selfupdate.dat");
const QString kLegacyBackup = QStringLiteral("backup_cfg.dat");
const QString kDefaultBackup = QStringLiteral("/opt/vek/vital/backup_cfg.dat");
const QString kSettingsDefaultsFile = QStringLiteral("../data/VEKSettings.json");
const QString kOsAdministrator = QStringLiteral("OS Administrator");

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString inLogDirectory(const QString &name)
{
    return g_logDirectory.filePath(name);
}

}  // namespace

// On false, `result` keeps the value it came with, so a caller must not take it for an outcome.
// True says that the executor ran, not that it succeeded.
bool CTALVTOOLSApplication::runExecutor(CCommandExecutorFactory &factory, int commandIndex,
                                        const HIntentList &parameters, int &result)
{
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(commandIndex, parameters, executor, false) || !executor)
        return false;
    result = executor->execute();
    return true;
}

// Gives 0 when there is nothing to do, which includes an unknown mode, and 1 when the deployment
// may not start or no executor was built; otherwise the executor's own result.
int CTALVTOOLSApplication::runAutoMode()
{
    if (CGlobal::isUpgradeInProgress())
        return 0;
    const QString mode = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    // A coarse filter ahead of the exact comparisons: "ondemand" stops here, while "autopilot"
    // would pass and then be refused as unknown.
    if (!mode.contains(QStringLiteral("auto"), Qt::CaseInsensitive)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Mode is not auto mode, exiting"));
        return 0;
    }
    if (sameText(mode, QStringLiteral("autostage"))) {
        VEK_LOG(LogLevel::Info, QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        VEK_LOG(LogLevel::Info, QStringLiteral("Execute deploy or deployreboot command to deploy the components in "
                                               "the task queue or change the auto mode to autodeploy or "
                                               "autodeployreboot."));
        return 0;
    }
    const bool deploy = sameText(mode, QStringLiteral("autodeploy"));
    if (!deploy && !sameText(mode, QStringLiteral("autodeployreboot"))) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 0;
    }

    CCommandExecutorFactory factory(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, true,
                                    m_deploymentImageMode, false, true);
    const QString state = m_metadataInterface.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const QString requestor = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    // These states admit a requestor other than "OS Administrator", for whom the state does not
    // matter. "InstalledPendingReboot" is enough for autodeployreboot only: under autodeploy the
    // same state gives 1 with nothing started.
    QStringList allowed{QStringLiteral("Staged"), QStringLiteral("Installing"), QStringLiteral("Scheduled")};
    if (!deploy)
        allowed << QStringLiteral("InstalledPendingReboot");
    if (!sameText(requestor, kOsAdministrator) && !allowed.contains(state, Qt::CaseInsensitive)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting "
                                               "deployment")
                                    .arg(requestor, state));
        return 1;
    }
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(deploy ? CommandIndex::Deploy : CommandIndex::DeployReboot, HIntentList(), executor,
                                false) ||
        !executor)
        return 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing deployment\n"));
    return executor->execute();
}

// Runs the DeployFinish executor and passes on its result, of which isRecovered accepts 0 and 34.
// A 1 also stands for an executor that could not be built, so the value alone does not tell the
// two apart.
int CTALVTOOLSApplication::recoverInitialisation()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("In CTALVTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, true,
                                    m_deploymentImageMode, false, false);
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CommandIndex::DeployFinish, HIntentList(), executor, false) || !executor)
        return 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}

QString CTALVTOOLSApplication::getOperationMode()
{
    return m_metadataInterface.getOperationMode();
}

// Prepares the local documents and moves the provider's registration to this release. A return of
// 1 covers two outcomes, an unreadable provider type and a provider that already fits, so it does
// not by itself mean failure. Past those, the result is that of a failed deregistration or of the
// backup import.
int CTALVTOOLSApplication::initialize(bool silent)
{
    QString controllerEtag;
    const QString providerType = m_metadataInterface.getTALVVEKProviderType(controllerEtag);
    // Read before initializeDatabaseDefaults, which may store a fresh CVEKData document: the
    // comparison below works with the tag found at the start.
    const QString localEtag = m_jsonInterface.getString(QStringLiteral("CVEKData"), QStringLiteral("etag"));

    initializeDatabaseDefaults();

    const bool offline = sameText(getOperationMode(), QStringLiteral("Offline"));
    // A controller tag "12" against a local "11" or an empty one syncs; "a1" and "A1" count as
    // equal. Offline mode suppresses the sync except in deployment image mode.
    if ((m_deploymentImageMode || !offline) && !(controllerEtag.isEmpty() && localEtag.isEmpty()) &&
        !sameText(controllerEtag, localEtag))
        m_metadataInterface.syncFromMOX(true, true, true, true);

    // Without the type there is no telling which release registered the provider, so nothing is
    // deregistered or reset.
    if (providerType.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Could not read provider type from VELM"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("The provider type from MOX is %1 and the talvvekversion is %2")
                                .arg(providerType, kProviderVersion));
    if (providerType.contains(VEK_RELEASE_VERSION) || providerType.contains(kProviderVersion)) {
        if (!m_deploymentImageMode && offline)
            m_metadataInterface.ensureProviderRegistered(true);
        return 1;
    }

    // The provider was registered by another release: move it to this one.
    const bool selfUpdate = m_metadataInterface.getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Self Update flag on MOX is %1").arg(selfUpdate ? 1 : 0));
    // The export runs while the provider and its settings are still in place, ahead of the
    // deregistration and the resets. Its result is not examined: if no file is there afterwards,
    // the existence test further down falls back to another backup.
    if (selfUpdate) {
        const CCommandExecutorSharedPtr backup = CCommandExecutorFactory::createBackupExportExecutor(
            silent, true, kSelfUpdateBackup, &m_metadataInterface, true);
        if (backup)
            backup->execute();
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Provider Migration: Removing VEK external provider"));
    // Read now because the agent namespace is reset below; parseVersion needs the value afterwards
    // to pick the backup.
    const QString serviceVersion = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("ServiceVersion"));
    QString etag;
    const int removed = m_moxAdapter.deregisterProvider(etag);
    // Returning here leaves the three namespaces as they are, so no settings are reset while the
    // old provider could not be removed.
    if (removed != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to remove the VEK external Provider"));
        return removed;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Successfully removed VEK external Provider"));
    // The resets come first and the import last, since a reset after the import would undo what it
    // restored.
    m_metadataInterface.resetNamespace(AGENT_NAMESPACE);
    m_metadataInterface.resetNamespace(SETTINGS_NAMESPACE);
    m_metadataInterface.resetNamespace(SYSTEM_INVENTORY_NAMESPACE);
    VEK_LOG(LogLevel::Info, QStringLiteral("Importing settings from backup"));
    m_metadataInterface.ensureProviderRegistered(true);

    const QString selfUpdateBackup = inLogDirectory(kSelfUpdateBackup);
    // The file decides, not the IsSelfUpdate flag read above, so a backup already in the directory
    // is used too.
    if (QFile::exists(selfUpdateBackup)) {
        const int imported = importSettingsFromBackup(silent, &m_metadataInterface, &m_moxAdapter, &m_moxInterface,
                                                      m_deploymentImageMode, selfUpdateBackup, false);
        // Cleared after the import, so that a value the backup may carry does not stay set, and
        // cleared whether or not the import succeeded.
        m_metadataInterface.setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
        return imported;
    }
    QString backupFile = sysPath(kDefaultBackup);
    // With "2.4.1" the older backup in the log directory is taken if it exists; with "2.5.0", or
    // without that file, the default path stays.
    if (parseVersion(serviceVersion)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Provider version is lower than 250"));
        const QString legacy = inLogDirectory(kLegacyBackup);
        if (QFile::exists(legacy))
            backupFile = legacy;
    }
    return importSettingsFromBackup(silent, &m_metadataInterface, &m_moxAdapter, &m_moxInterface,
                                    m_deploymentImageMode, backupFile, false);
}

// Parts that are absent or not numeric become 0, so an empty version counts as old and gives true.
// "2.4.3-17" splits into 2, 4 and 3 and gives true; "2.5.0" gives false. The third part is only
// logged.
bool CTALVTOOLSApplication::parseVersion(const QString &version)
{
    const int firstDot = version.indexOf(QLatin1Char('.'));
    const QString majorText = firstDot < 0 ? version : version.left(firstDot);
    QString minorText;
    QString subText;
    if (firstDot >= 0) {
        const int secondDot = version.indexOf(QLatin1Char('.'), firstDot + 1);
        // For "2.10.3" the dots are at 1 and 4, so the middle part is 4 - 1 - 1 = 2 characters
        // from index 2, "10".
        minorText = secondDot < 0 ? version.mid(firstDot + 1) : version.mid(firstDot + 1, secondDot - firstDot - 1);
        if (secondDot >= 0) {
            subText = version.mid(secondDot + 1);
            const int dash = subText.indexOf(QLatin1Char('-'));
            if (dash >= 0)
                subText.truncate(dash);
        }
    }
    const int major = majorText.toInt();
    const int minor = minorText.toInt();
    const int sub = subText.toInt();
    VEK_LOG(LogLevel::Info, QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(sub));
    return major <= 1 || (major == 2 && minor <= 4);
}

// Each document is tested by loading it, and one that loads is not replaced by defaults. A failure
// to create one is not reported to the caller, so initialize goes on, and a document that still
// does not load is tried again at the next call.
void CTALVTOOLSApplication::initializeDatabaseDefaults()
{
    bool ok = false;
    CHIntent::loadFromJSONFile(QStringLiteral("CVEKData"), &ok);
    if (!ok) {
        CTALVToolsNS agent;
        if (loadObjectFromJsonFile(CSystemPath::applicationPath(AGENT_DEFAULTS_FILE), agent) == 0) {
            // Set before the document is stored, since this default depends on the log directory
            // of the running process.
            agent.setString(QStringLiteral("StagingDirectory"), inLogDirectory(DEFAULT_STAGING_DIRECTORY_NAME));
            if (m_jsonInterface.setVEKData(agent, QString()) == 0)
                VEK_LOG(LogLevel::Info, QStringLiteral("The VEK DB has been initialized with default Schema values"));
            else
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to initialize DB with default Schema values"));
        }
    }
    // Reset so that the success of the previous load cannot pass for this one.
    ok = false;
    CHIntent::loadFromJSONFile(QStringLiteral("CVEKSettingsData"), &ok);
    if (!ok) {
        CTALVToolsSettingsNS settings;
        if (loadObjectFromJsonFile(CSystemPath::applicationPath(kSettingsDefaultsFile), settings) != 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Could not get the HIntent content from schema file"));
        } else if (m_jsonInterface.setVEKSettingsData(settings, QString()) == 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("The VEK Settings DB has been initialized with default Schema values"));
        } else {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to initialize DB with default Schema values"));
        }
    }
    ok = false;
    CHIntent::loadFromJSONFile(QStringLiteral("CSystemInventory"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("initializing System Inventory Db"));
        m_jsonInterface.initSystemInventoryDB();
    }
    // The staging directory an earlier release left in the settings goes on being used.
    m_metadataInterface.adoptExistingStagingDirectory();
}

int CTALVTOOLSApplication::loadObjectFromJsonFile(const QString &path, CHIntent &object)
{
    return CVEKMetadataInterface::loadNamespaceFromFile(path, object);
}

// Takes Mode from the local document and asks for the provider type only while a self-update is
// flagged. CProcessEntry::run calls it for a bare start, where true makes the run a command and
// false leaves it the service.
bool CTALVTOOLSApplication::isOnDemandMode()
{
    bool ok = false;
    const HSharedPtr data = CHIntent::loadFromJSONFile(QStringLiteral("CVEKData"), &ok);
    if (!ok || !data) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Mode value could not be retrieved. Setting the value to autostage."));
        return false;
    }
    if (!sameText(data->getString(QStringLiteral("Mode")), QStringLiteral("ondemand")))
        return false;
    if (!m_metadataInterface.getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")))
        return true;
    QString etag;
    const QString providerType = m_metadataInterface.getTALVVEKProviderType(etag);
    if (providerType.isEmpty())
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("The provider type from MOX is %1 and the talvvekversion is %2")
                                .arg(providerType, kProviderVersion));
    // With the self-update flag set, a provider type that still names "4_5_0" gives false, so a
    // bare start goes on as the service; once the type contains "4_6_0" the answer is true.
    return providerType.contains(kProviderVersion);
}

// This function and the next three hand their arguments on unchanged and use no member, so they
// can be called without an application object.
void CTALVTOOLSApplication::createSetAutostageCommand(CVEKMetadataInterface *metadataInterface,
                                                      CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                      bool deploymentImageMode, bool queuedUpdateMode)
{
    CExecutorRoutines::createSetAutostageCommand(metadataInterface, moxAdapter, moxInterface, deploymentImageMode,
                                                 queuedUpdateMode);
}

int CTALVTOOLSApplication::importSettingsFromBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                                    CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                    bool deploymentImageMode, const QString &backupFile,
                                                    bool importEverything)
{
    return CExecutorRoutines::importSettingsFromBackup(silent, metadataInterface, moxAdapter, moxInterface,
                                                       deploymentImageMode, backupFile, importEverything);
}

int CTALVTOOLSApplication::importInstallingBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                                  CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                  bool deploymentImageMode)
{
    return CExecutorRoutines::importInstallingBackup(silent, metadataInterface, moxAdapter, moxInterface,
                                                     deploymentImageMode);
}

int CTALVTOOLSApplication::createQueuedUpdateExecutor(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                                      CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                      bool deploymentImageMode, const QString &returnCode)
{
    return CExecutorRoutines::createQueuedUpdateExecutor(queuedUpdateMode, metadataInterface, moxAdapter, moxInterface,
                                                         deploymentImageMode, returnCode);
}

// The list starts with the program path, which COnDemandArguments::clean takes off. The text is
// read from argv at each call, so a password has to be fetched before scrubPasswords overwrites it
// in that memory.
void CTALVTOOLSApplication::parseArguments(QStringList &arguments) const
{
    arguments.clear();
    QTextCodec *codec = QTextCodec::codecForLocale();
    for (int i = 0; i < m_argc; ++i)
        arguments.append(codec->toUnicode(m_argv[i]));
}
