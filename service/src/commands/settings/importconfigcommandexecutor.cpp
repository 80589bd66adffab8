/*
 * Turns a settings text file into a parameter list and hands it to a shared SET executor: a run
 * goes through the state check, the reader and SET and then, when asked for or during a
 * self-update, the inventory file of the staging directory. The key tables in m_setKeys serve both
 * the reader and the key lookups. What SET refused is copied into m_onlyKeysRefused and
 * m_refusedKeys, so callers read those two only after execute() has returned.
 */
#include "importconfigcommandexecutor.h"

#include "command.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "executorsupport.h"
#include "global.h"
#include "logger.h"
#include "setkeytable.h"
#include "setcommandexecutor.h"
#include "settingsfilewriter.h"
#include "storedstagingdirectory.h"
#include "vekmetadatainterface.h"

#include <QFileInfo>

using ExecutorSupport::sameText;

namespace {

// The inventory companion file is the agent's own export: a few hundred kilobytes at most.
constexpr qint64 kMaxInventoryFileBytes = 16 * 1024 * 1024;

}  // namespace

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool silent, bool noConsole,
                                                           CVEKMetadataInterface *metadataInterface,
                                                           const HIntentList &parameters,
                                                           const CCommandExecutorSharedPtr &setExecutor,
                                                           bool importEverything, bool deploymentImageMode)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadata(metadataInterface),
      m_arguments(parameters),
      m_setExecutor(setExecutor),
      m_importEverything(importEverything),
      m_deploymentImageMode(deploymentImageMode)
{
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

// Tries three permits in turn and shows the refusal only when all of them fail: the extra states
// of a self-update, the states open to every import, then the Offline mode. Status and flag are
// read anew at each call, so the answer holds for that moment only.
bool CImportConfigCommandExecutor::isCommandAllowed()
{
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    const auto isOneOf = [&status](std::initializer_list<const char *> states) {
        for (const char *state : states)
            if (sameText(status, QLatin1String(state)))
                return true;
        return false;
    };
    if (selfUpdate && isOneOf({"Staged", "Scheduled", "Installing"}))
        return true;
    if (isOneOf({"Idle", "Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                 "InstalledPendingReboot"}))
        return true;
    // Offline mode lifts the state rule altogether: with status "Staging" an Offline agent may
    // import, while the same agent in the deployment image gets the refusal below.
    if (!m_deploymentImageMode
        && sameText(m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode")), QStringLiteral("Offline")))
        return true;
    displayMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(status), true,
                   true, MessageKind::Info, 0);
    return false;
}

bool CImportConfigCommandExecutor::lookupSetKey(const QString &keyWord, int &setKey) const
{
    return m_setKeys.lookup(keyWord, setKey);
}

bool CImportConfigCommandExecutor::isSetValueAccepted(int setKey, const QString &value) const
{
    return CSetKeyTable::isValueAccepted(setKey, value, m_noConsole);
}

bool CImportConfigCommandExecutor::readConfigFile(const QString &path, HIntentList &parameters, QString &refusal) const
{
    const CSettingsFileReader reader = m_setKeys.reader(m_noConsole);
    return reader.readConfigFile(path, parameters, CGlobal::NamedFileOwner::Root, refusal);
}

QString CImportConfigCommandExecutor::fileNameParameter() const
{
    return ExecutorSupport::fileNameParameter(m_arguments);
}

int CImportConfigCommandExecutor::execute()
{
    // Cleared before the state check, so that a refused call cannot report the keys of an earlier
    // run.
    m_onlyKeysRefused = false;
    m_refusedKeys.clear();
    if (!isCommandAllowed())
        return 1;
    displayMessage(QStringLiteral("Importing configuration settings"), true, true, MessageKind::Info, 0);
    const QString fileName = fileNameParameter();
    VEK_LOG(LogLevel::Info, QStringLiteral("Importing from config file %1").arg(fileName));

    // Stays 1 on each path that does not reach SET: no file name, a missing file, a file the
    // reader rejects, and a null SET executor.
    int result = 1;
    HIntentList parameters;
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        displayMessage(QStringLiteral("Config file %1 does not exist in QUORL").arg(fileName), true, true,
                       MessageKind::Error, 0);
    } else if (QString refusal; !readConfigFile(fileName, parameters, refusal)) {
        displayMessage(QStringLiteral("Error while reading config file %1").arg(fileName), true, true,
                       MessageKind::Error, 0);
        if (!refusal.isEmpty())
            displayMessage(refusal, true, true, MessageKind::Error, 0);
    } else if (m_setExecutor) {
        // The list replaces the one SET held before. SET must have been built for an import: only
        // then does it keep the stored baseline URI when the file carries a masked one.
        m_setExecutor->setArgumentList(parameters);
        result = m_setExecutor->execute();
        // The pointer is held as the base type. With another kind of executor the cast gives null,
        // and a non-zero result then counts as a plain failure with no refused keys.
        const auto *set = dynamic_cast<const CSetCommandExecutor *>(m_setExecutor.data());
        // Example: SET stores some keys and returns 15 because the state barred one; the flag
        // becomes true and the message names that key. If SET returns non-zero from its
        // write-back, the flag stays false and the import is reported as failed.
        m_onlyKeysRefused = result != 0 && set && set->onlyKeysRefused();
        m_refusedKeys = set ? set->refusedKeys() : QStringList();
        if (result == 0)
            displayMessage(QStringLiteral("Configuration settings imported successfully and will take effect during "
                                          "stage/deploy operation"),
                           true, true, MessageKind::Info, 0);
        else if (m_onlyKeysRefused)
            displayMessage(QStringLiteral("Configuration settings imported except %1; the imported settings will take "
                                          "effect during stage/deploy operation")
                               .arg(m_refusedKeys.join(QStringLiteral(", "))),
                           true, true, MessageKind::Error, 0);
        else
            displayMessage(QStringLiteral("Failed to import configuration settings"), true, true, MessageKind::Error,
                           0);
    }

    // Read after SET ran: an ISSELFUPDATE entry of this file counts.
    if (m_importEverything || m_metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")))
        importInventory();
    return result;
}

// The namespace is written only when the file gave a usable inventory: the && keeps
// setTALVToolsSystemInventoryNS() from running on an object that was never filled.
void CImportConfigCommandExecutor::importInventory()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Importing system inventory content"));
    CTALVToolsSystemInventoryNS inventory;
    if (importSystemInventory(inventory) == 0 && m_metadata->setTALVToolsSystemInventoryNS(inventory) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Successfully imported system inventory name space content"));
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to import system inventory name space content"));
}

int CImportConfigCommandExecutor::importSystemInventory(CTALVToolsSystemInventoryNS &inventory)
{
    // Read only from the agent's own staging directory, and only a file of root's there.
    const CStoredStagingDirectory staging = CStoredStagingDirectory::open(*m_metadata);
    if (!staging.isOpen()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; the system inventory is not imported").arg(staging.refusal()));
        return 1;
    }
    const QString path = staging.path() + QLatin1Char('/') + CSettingsFileWriter::inventoryFileName();
    // exists() follows links and is false for a dangling one. The second test lets such a link
    // through to readFile(), which then decides, instead of reporting the file as missing.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("File %1 does not exists").arg(path));
        return 1;
    }
    QByteArray bytes;
    QString why;
    if (!staging.readFile(CSettingsFileWriter::inventoryFileName(), kMaxInventoryFileBytes, bytes, why)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; the system inventory is not imported").arg(why));
        return 1;
    }
    const QString text = QString::fromUtf8(bytes);
    const HSharedPtr parsed = CHIntent::fromJSONString(text);
    if (!parsed) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    for (const char *member : {"Type", "@odata.type", "@odata.id", "@odata.context"}) {
        const QString name = QLatin1String(member);
        if (parsed->hasMember(name))
            parsed->removeMember(name);
    }
    // Assigns only the CHIntent part, so the object keeps its class and takes over the parsed
    // members. The failures above return before this point and leave `inventory` untouched.
    static_cast<CHIntent &>(inventory) = *parsed;
    return 0;
}
