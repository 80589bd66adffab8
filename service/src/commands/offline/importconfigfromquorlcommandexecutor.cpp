/*
 * Brings the settings file of a mounted baseline image into the agent's own settings while it
 * updates itself. Control runs from the permission check to the mount, then to the search for the
 * file, the reading and filtering of its entries, and the SET executor that applies them. The key
 * table held as a member serves both the reading and the filter for internal keys. After a
 * successful mount all branches meet at the dismount, and the result is decided by the SET
 * executor alone.
 */
#include "importconfigfromquorlcommandexecutor.h"

#include "command.h"
#include "constants.h"
#include "executorsupport.h"
#include "isomounter.h"
#include "logger.h"
#include "setcommandexecutor.h"
#include "setkeytable.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

const QString kMediaType = QStringLiteral("DVD");
const QString kConfigFileName = QStringLiteral("vek_cfg.dat");
// A wildcard pattern with a fixed version part: "talvvek-1.0.1-7.linux.x86_64_conf" matches, a
// directory with "1.0.2" in that place does not.
const QString kConfigPackagePattern = QStringLiteral("talvvek-1.0.1-*.linux.x86_64_conf");

// Runs in the constructor's initializer list, where a null pointer would otherwise be
// dereferenced. The exception means that no executor comes into being without its metadata.
CVEKMetadataInterface copyOf(CVEKMetadataInterface *metadataInterface)
{
    if (!metadataInterface)
        throw std::runtime_error("Uninitialized pointer of type CVEKMetadataInterface");
    return *metadataInterface;
}

}  // namespace

CImportConfigFromQUORLCommandExecutor::CImportConfigFromQUORLCommandExecutor(
    bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, CMOXAdapter *adapter,
    CMOXInterface *moxInterface, const HIntentList &parameters, const CCommandExecutorSharedPtr &setExecutor)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadataCopy(copyOf(metadataInterface)),
      m_adapter(adapter),
      m_setExecutor(setExecutor)
{
    Q_UNUSED(moxInterface)
    Q_UNUSED(parameters)
}

CImportConfigFromQUORLCommandExecutor::~CImportConfigFromQUORLCommandExecutor() = default;

bool CImportConfigFromQUORLCommandExecutor::isCommandAllowed()
{
    const QString status = m_metadataCopy.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadataCopy.getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    // Both conditions must hold: an ordinary installation with the same status is refused, and so
    // is a self-update in any other state.
    if (selfUpdate && ExecutorSupport::sameText(status, QStringLiteral("Installing")))
        return true;
    displayMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(status), true,
                   true, MessageKind::Info, 0);
    return false;
}

bool CImportConfigFromQUORLCommandExecutor::lookupSetKey(const QString &keyWord, int &setKey) const
{
    return m_setKeys.lookup(keyWord, setKey);
}

bool CImportConfigFromQUORLCommandExecutor::isSetValueAccepted(int setKey, const QString &value) const
{
    return CSetKeyTable::isValueAccepted(setKey, value, false);
}

bool CImportConfigFromQUORLCommandExecutor::readConfigFile(const QString &path, HIntentList &parameters) const
{
    const CSettingsFileReader reader = m_setKeys.reader(false);
    // Read into a local list, so the caller's parameters stay as they were when the file cannot be
    // read.
    HIntentList read;
    if (!reader.readConfigFile(path, read))
        return false;
    // Internal keys (REQUESTSTATUS, TALVDORNPID, ...) describe the agent's own state and are
    // never taken from a bundle.
    HIntentList taken;
    for (const HSharedPtr &entry : qAsConst(read)) {
        const QString keyWord = entry->getString(QStringLiteral("parameter_name"));
        // An internal key costs its own entry and not the import. If nothing else is left, the
        // list is empty and the method still returns true.
        if (isInternalKey(keyWord)) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("The bundle's configuration file sets %1, a state of the agent's own; "
                                                   "it is not imported")
                                        .arg(keyWord));
            continue;
        }
        taken.append(entry);
    }
    parameters = taken;
    return true;
}

// The returned path is built and not tested for the file itself, so execute checks it before
// reading.
QString CImportConfigFromQUORLCommandExecutor::findConfigFile(const QStringList &mountPaths)
{
    QString packageDirectory;
    for (const QString &mountPath : mountPaths) {
        for (const QString &candidate : {mountPath + QStringLiteral("/packages"),
                                         mountPath + QStringLiteral("/talv/swpackages")}) {
            if (QFileInfo(candidate).isDir()) {
                packageDirectory = candidate;
                break;
            }
        }
        // The first package directory settles the search. If it holds no configuration package,
        // later mount paths are not tried and the result is empty.
        if (!packageDirectory.isEmpty())
            break;
    }
    if (packageDirectory.isEmpty())
        return QString();
    // QDir::Dirs lets the pattern apply to directory names, which QDir::AllDirs would not. The
    // order is that of text, not of numbers: a name with "-10." comes before one with "-9.", and
    // the first is taken.
    const QStringList names = QDir(packageDirectory)
                                  .entryList({kConfigPackagePattern}, QDir::Dirs | QDir::NoDotAndDotDot,
                                             QDir::Name | QDir::IgnoreCase);
    if (names.isEmpty())
        return QString();
    return packageDirectory + QLatin1Char('/') + names.first() + QLatin1Char('/') + kConfigFileName;
}

int CImportConfigFromQUORLCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    displayMessage(QStringLiteral("Importing configuration settings"), true, true, MessageKind::Info, 0);
    const QString uri = m_metadataCopy.getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"));

    CIsoMounter mounter(m_adapter);
    QStringList mountPaths;
    const int mounted = mounter.mountISO(uri, mountPaths, kMediaType);
    // Busy media get a log line of their own, but the code reaches the caller unchanged in both
    // branches. Neither dismounts, as the mount did not succeed.
    if (mounted == 29) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to mount QUORL because Velm virtual media is busy"));
        return 29;
    }
    if (mounted != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to mount QUORL"));
        return mounted;
    }

    // Stays 0 unless the SET executor changes it, so a missing or unreadable file shows an error
    // and still does not fail the update. From here on the method must not return early, or the
    // image would stay mounted.
    int result = 0;
    const QString path = findConfigFile(mountPaths);
    HIntentList parameters;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        displayMessage(QStringLiteral("Config file %1 does not exist in QUORL").arg(path), true, true,
                       MessageKind::Error, 0);
    } else if (!readConfigFile(path, parameters)) {
        displayMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true, MessageKind::Error,
                       0);
    } else if (m_setExecutor) {
        // The entries must be handed over before execute, which takes no arguments.
        m_setExecutor->setArgumentList(parameters);
        result = m_setExecutor->execute();
        // The executor is held by its base type, and the details of refused keys exist only in
        // CSetCommandExecutor. For another type the cast gives null, and a nonzero result then
        // counts as a plain failure.
        const auto *set = dynamic_cast<const CSetCommandExecutor *>(m_setExecutor.data());
        // Tested before the general cases, because a partial refusal also comes back as nonzero
        // and would otherwise end in the failure branch.
        if (result != 0 && set && set->onlyKeysRefused()) {
            // The keys that passed are in place; repeating the import would meet the same
            // refusals.
            displayMessage(QStringLiteral("Configuration settings imported except %1; the imported settings will take "
                                          "effect during stage/deploy operation")
                               .arg(set->refusedKeys().join(QStringLiteral(", "))),
                           true, true, MessageKind::Warn, 0);
            result = 0;
        } else if (result == 0) {
            displayMessage(QStringLiteral("Configuration settings imported successfully and will take effect during "
                                          "stage/deploy operation"),
                           true, true, MessageKind::Info, 0);
        } else {
            displayMessage(QStringLiteral("Failed to import configuration settings"), true, true, MessageKind::Error,
                           0);
        }
    }

    VEK_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO\n"));
    // A failed dismount is logged and leaves the result alone, since the settings have been
    // applied or refused by then.
    if (mounter.unmountISO(kMediaType) != 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO failed\n"));
    return result;
}
