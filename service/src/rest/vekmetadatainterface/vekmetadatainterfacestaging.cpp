// CVEKMetadataInterface: the staging directory check, the status writes that reach both
// stores, and the operations passed on to the controller interface, the adapter or the local
// store.
//
// The staging directory is where the stage later runs the deployment engine from as root: the
// rule of CStagingDirectory decides (the path resolved once and checked along its whole way,
// the directory marked as the agent's own); a value that the controller names is taken only in
// the places that rule allows for it.
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cjsoninterface.h"
#include "cvekdata.h"
#include "globals.h"
#include "logger.h"
#include "logtext.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "restresultcode.h"
#include "stagingdirectory.h"
#include "systempath.h"

namespace {

// The first argument of the member reads and writes below picks the document, kAgent or kSettings;
// the second names the member in it.
const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kStagingPathValid = QStringLiteral("IsStagingPathValid");
const QString kMessageId = QStringLiteral("MessageID");
// Also serves as a marker: validateStagingDirectory clears MessageID only while it holds this
// value, so a message set for another reason survives a good check.
const QString kValidationFailed = QStringLiteral("StagingDirectoryValidationFailed");

}  // namespace

bool CVEKMetadataInterface::isAcceptableStagingPath(const QString &path)
{
    return CStagingDirectory::isAcceptableText(path);
}

// Not a pure query with CreateMissing: that mode maps to CreateOrTakeOver, which creates a missing
// directory and marks an empty one as the agent's own. Every outcome but Ready comes back as
// false, and the resolved directory and the reason are dropped, so a caller that has to log why
// needs prepare itself.
bool CVEKMetadataInterface::isSafeStagingDirectory(const QString &path, StagingCheck mode)
{
    QString directory;
    QString reason;
    return CStagingDirectory::prepare(path,
                                      mode == StagingCheck::CreateMissing ? CStagingDirectory::Use::CreateOrTakeOver
                                                                          : CStagingDirectory::Use::CheckOnly,
                                      directory, reason)
           == CStagingDirectory::Outcome::Ready;
}

// A false result has two forms, told apart by path. With no stored value or one that is not
// absolute, path stays as the caller passed it; with an absolute value that is missing on disk,
// refused by resolve or not the agent's, path holds the stored value. validateStagingDirectory
// relies on this and passes in an empty string, so that only a well-formed path is considered for
// creation.
bool CVEKMetadataInterface::getStagingDirectory(QString &path)
{
    const auto lock = guard();
    const CTALVToolsNS agent = getTALVToolsNS();
    bool present = false;
    const QString stored = agent.getString(kStagingDirectory, &present);
    if (!present) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Staging dir path from talvvek namespace could not be fetched"));
        return false;
    }
    // QDir resolves a relative value against the working directory and removes redundant parts, so
    // the comparison below refuses more than relative paths: "stage" becomes something like
    // "/work/stage", and "/data/../stage" becomes "/stage"; both differ from the stored text. An
    // empty value turns into the working directory and is refused as well.
    const QString absolute = QDir(stored).absolutePath();
    VEK_LOG(LogLevel::Info,
            QStringLiteral(" Staging dir path is %1 and absolute path of staging dir is %2").arg(stored, absolute));
    if (absolute != stored) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Staging dir path %1 is not an absolute path").arg(stored));
        return false;
    }
    // Set before the remaining checks on purpose: the caller needs the path of a missing directory
    // to create it.
    path = stored;
    if (!QFileInfo(stored).exists()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Staging dir path %1 does not exist").arg(stored));
        return false;
    }
    CStagingDirectory::Resolution resolution;
    if (!CStagingDirectory::resolve(stored, resolution)) {
        VEK_LOG(LogLevel::Error, CStagingDirectory::refusedText(stored, resolution.reason));
        return false;
    }
    // Usable: the agent's own, or empty, so that the check takes it over.
    if (!CStagingDirectory::isMarked(resolution.directory) && !CStagingDirectory::isEmpty(resolution.directory, true)) {
        VEK_LOG(LogLevel::Error, CStagingDirectory::notOursText(stored));
        return false;
    }
    return true;
}

// Decides whether the stored staging directory can be used and records the verdict as
// IsStagingPathValid in the agent document and MessageID in the settings. Every failure writes
// both members, while success sets the flag and removes only this check's own message.
void CVEKMetadataInterface::validateStagingDirectory()
{
    // Held over the check, the creation and the status writes, so they act on one state.
    // getStagingDirectory takes the guard again on the same thread, so the guard has to allow
    // nested locking.
    const auto lock = guard();
    // Noted by screenControllerStagingDirectory. While it is not empty, the local directory is not
    // looked at: even a usable one is reported invalid, because the controller's choice is not the
    // one in use.
    const QString refused = CStagingDirectory::refusedControllerValue();
    if (!refused.isEmpty()) {
        // Published until the controller names another directory.
        VEK_LOG(LogLevel::Error, QStringLiteral("The staging directory %1 named by the controller is not taken; the "
                                                "staging directory stays as it was")
                                     .arg(refused));
        setString(kSettings, kMessageId, kValidationFailed);
        setBool(kAgent, kStagingPathValid, false);
        return;
    }
    QString path;
    // Three results are possible. A stored "stage" leaves path empty and ends in the last branch;
    // a missing "/data/stage" fills path and is created; an existing "/data/stage" with foreign
    // files also fills path, but is neither created nor taken over and stays invalid.
    bool valid = getStagingDirectory(path);
    QString directory;
    QString reason;
    if (valid) {
        // An empty directory is taken over (marked) here.
        const auto outcome = CStagingDirectory::prepare(path, CStagingDirectory::Use::CreateOrTakeOver, directory, reason);
        // The earlier check does not settle it: prepare looks at the directory again and may still
        // refuse it, and its outcome replaces the first answer.
        valid = outcome == CStagingDirectory::Outcome::Ready;
        if (!valid)
            VEK_LOG(LogLevel::Error, CStagingDirectory::refusedText(path, reason));
    } else if (!path.isEmpty() && !path.startsWith(QLatin1Char('\\'))) {
        // Only a missing directory is created; one that exists failed the check above.
        if (!QFileInfo(path).exists()) {
            const auto outcome =
                CStagingDirectory::prepare(path, CStagingDirectory::Use::CreateOrTakeOver, directory, reason);
            valid = outcome == CStagingDirectory::Outcome::Ready;
            if (!valid) {
                VEK_LOG(LogLevel::Error, QStringLiteral("Creation of staging dir %1 failed").arg(path));
                VEK_LOG(LogLevel::Error, CStagingDirectory::refusedText(path, reason));
            }
        }
    } else {
        VEK_LOG(LogLevel::Error, QStringLiteral("Staging dir path %1 is not valid").arg(path));
    }
    if (!valid) {
        setString(kSettings, kMessageId, kValidationFailed);
        setBool(kAgent, kStagingPathValid, false);
        return;
    }
    // The flag goes first. If it cannot be written, the method stops before touching the message,
    // so a failure shown earlier is not withdrawn while the flag may still say invalid.
    if (setBool(kAgent, kStagingPathValid, true) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the staging dir path validity flag in MOX"));
        return;
    }
    // The write runs only if the stored message is this check's own, so a good check with nothing
    // to withdraw causes no settings write.
    if (getString(kSettings, kMessageId).compare(kValidationFailed, Qt::CaseInsensitive) == 0
        && setString(kSettings, kMessageId, QString()) != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the messageid field in MOX"));
}

// Works on a copy of the controller's agent document before it is stored locally, and changes that
// copy in place so that it never brings in a directory the rule refuses. True means that a value
// was refused and the caller has to call publishStagingRefusal once the copy is written. The cases
// run from the cheapest to the strictest: same text, same directory, permitted place, nothing
// offered, refused.
bool CVEKMetadataInterface::screenControllerStagingDirectory(CTALVToolsNS &object)
{
    bool offeredPresent = false;
    const QString offered = object.getString(kStagingDirectory, &offeredPresent);
    bool localPresent = false;
    // Without a local value, as on a first run, the default directory is the one compared against
    // and kept.
    QString local = getTALVToolsNS().getString(kStagingDirectory, &localPresent);
    if (!localPresent)
        local = CVEKData::defaultStagingDirectory();
    if (offeredPresent && offered == local) {
        CStagingDirectory::setRefusedControllerValue(QString());
        return false;
    }
    // The local spelling is put back into the copy, so storing it does not change the text of the
    // path that later checks read.
    if (offeredPresent && CStagingDirectory::isSameDirectory(offered, local)) {
        // Another spelling of the local directory: nothing changes.
        object.setString(kStagingDirectory, local);
        CStagingDirectory::setRefusedControllerValue(QString());
        return false;
    }
    QString reason;
    // The only way in which a different directory gets through: the copy keeps the offered value
    // and an earlier refusal is forgotten.
    if (offeredPresent && CStagingDirectory::isControllerPlace(offered, &reason)) {
        CStagingDirectory::setRefusedControllerValue(QString());
        return false;
    }
    if (!offeredPresent) {
        // Nothing offered: the local value stays.
        object.setString(kStagingDirectory, local);
        return false;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("The staging directory %1 named by the controller is not taken: %2. The "
                                            "staging directory stays %3")
                                 .arg(CLogText::printable(offered), reason, CLogText::printable(local)));
    // For example, with "/data/stage" stored locally and a refused "/tmp/x" offered, the copy
    // leaves with "/data/stage" and an invalid flag, and "/tmp/x" is noted. That note keeps
    // validateStagingDirectory failing until a later copy offers a value that is taken.
    object.setString(kStagingDirectory, local);
    object.setBool(kStagingPathValid, false);
    CStagingDirectory::setRefusedControllerValue(offered);
    return true;
}

// syncFromMOXToDB calls this after both agent documents have been synchronised, so neither copy
// taken in that run is written after the message and the flag.
void CVEKMetadataInterface::publishStagingRefusal()
{
    setString(kSettings, kMessageId, kValidationFailed);
    setBool(kAgent, kStagingPathValid, false);
}

// A missing value is handed on as an empty string instead of being skipped, so adoptExisting
// decides that case too. Success writes no status; setting the flag to valid is left to
// validateStagingDirectory.
void CVEKMetadataInterface::adoptExistingStagingDirectory()
{
    const auto lock = guard();
    bool present = false;
    const QString stored = getTALVToolsNS().getString(kStagingDirectory, &present);
    // One that is not taken over is shown refused from the first start on, as the check of
    // the service would.
    if (!CStagingDirectory::adoptExisting(present ? stored : QString()))
        publishStagingRefusal();
}

// ---- Status writes to both stores --------------------------------------------------------

int CVEKMetadataInterface::resetRequestStatus()
{
    const auto lock = guard();
    const QString className = QLatin1String(CJsonInterface::VEKSettingsDataClass);
    // Has to be taken before the local reset: the members that wait for the controller are found
    // by comparing this snapshot with the document afterwards, so only members the reset really
    // changed are listed.
    const CHIntent before = localDocument(className);
    QString etag;
    const int rc = m_moxInterface->resetRequestStatus(etag);
    const int result = m_jsonInterface->resetRequestStatus();
    // Not taken: the reset waits as its members, like any member write.
    if (rc != RestResultCode::Success)
        listUnsyncedMembers(className, changedMembers(before, localDocument(className)));
    // The local store's result. A controller that did not take the reset shows only in the list of
    // waiting members, not in the return value.
    return result;
}

// Here the controller's result is returned and the local one dropped, the reverse of
// resetRequestStatus.
int CVEKMetadataInterface::setAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split)
{
    const auto lock = guard();
    // The local store splits at the flag's value taken as a character: a message id holds no
    // such character, so it stays one element.
    m_jsonInterface->setAdditionalMessageIDs(messageId, messageArgs, static_cast<char>(split));
    return withProviderAssurance(
        [&] { return m_moxInterface->setAdditionalMessageIDs(messageId, messageArgs, split); });
}

void CVEKMetadataInterface::setScheduleStatus(int status)
{
    const auto lock = guard();
    m_jsonInterface->setScheduleStatus(status);
    QString etag;
    withProviderAssurance([&] { return m_moxInterface->setScheduleStatus(status, etag); });
    // The agent's own write gives the controller's settings a new ETag; without this the local
    // document would go on carrying the one from before it.
    updateEtag(QLatin1String(CJsonInterface::VEKSettingsDataClass), etag);
}

// Unlike the schedule status, this belongs to the agent document, so the ETag goes there. The
// local time is set whether or not the controller took its own.
void CVEKMetadataInterface::setLastOperationTime()
{
    const auto lock = guard();
    QString etag;
    withProviderAssurance([&] { return m_moxInterface->setLastOperationTime(etag); });
    updateEtag(QLatin1String(CJsonInterface::VEKDataClass), etag);
    m_jsonInterface->setLastOperationTime();
}

int CVEKMetadataInterface::setOperationRequestor()
{
    const auto lock = guard();
    QString etag;
    const int rc = withProviderAssurance([&] { return m_moxInterface->setOperationRequestor(etag); });
    if (rc != RestResultCode::Success) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set Operation Requestor in VEK NS MOX"));
        // The requestor is decided again from the central manager's state on the controller's
        // side: the document is not marked as holding a change of its own for it.
        return m_jsonInterface->setOperationRequestor(QString(), false);
    }
    // Only a write the controller took hands its ETag on to the local store.
    return m_jsonInterface->setOperationRequestor(etag, true);
}

// A controller failure is logged but does not stop the local inventory from being cleared.
void CVEKMetadataInterface::clearSystemInventory()
{
    const auto lock = guard();
    if (m_moxInterface->clearSystemInventory() != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to clear System Inventory in MOX"));
    m_jsonInterface->clearSystemInventory();
}

// ---- Reads and forwarders -------------------------------------------------------------------

QString CVEKMetadataInterface::getOperationMode()
{
    const auto lock = guard();
    QString mode;
    // The return code is not looked at: a read that fills nothing in yields an empty mode.
    m_moxInterface->getOperationMode(mode);
    VEK_LOG(LogLevel::Info, QStringLiteral("operation mode: %1").arg(mode));
    return mode;
}

// This and the other schedule getters answer from the local store without asking the controller,
// so they are as current as the last local write or synchronisation.
QString CVEKMetadataInterface::getScheduleOption()
{
    const auto lock = guard();
    return m_jsonInterface->getScheduleOption();
}

int CVEKMetadataInterface::getScheduleStatus()
{
    const auto lock = guard();
    return m_jsonInterface->getScheduleStatus();
}

QString CVEKMetadataInterface::getScheduledDateTime()
{
    const auto lock = guard();
    const QString dateTime = m_jsonInterface->getScheduledDateTime();
    if (dateTime.isEmpty())
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read scheduled date-time from DB"));
    return dateTime;
}

bool CVEKMetadataInterface::isScheduleWaiting()
{
    const auto lock = guard();
    return m_jsonInterface->isScheduleWaiting();
}

// Covers the time before any PL data is stored: the schedule is applied from the request state
// alone, with a null pointer in place of the PL document. Once PL data exists this does nothing.
void CVEKMetadataInterface::deriveScheduleStatusBeforeSync(const QString &requestState)
{
    const auto lock = guard();
    if (m_jsonInterface->isPLDataInitialised())
        return;
    m_jsonInterface->applyPLInstallSchedule(requestState, HSharedPtr());
}

QString CVEKMetadataInterface::getScheduleStatusDisplayName()
{
    const auto lock = guard();
    return m_jsonInterface->getScheduleStatusDisplayName();
}

// Needs no guard: the text depends on the argument alone and neither store is read.
QString CVEKMetadataInterface::scheduleStatusToString(int status)
{
    return CJsonInterface::scheduleStatusToString(status);
}

// Asked from the controller interface on each call. The ETag is required by that call but not
// used, and an empty string tells the caller that no time was obtained.
QString CVEKMetadataInterface::getVelmDateTime()
{
    const auto lock = guard();
    QString etag;
    const QString dateTime = m_moxInterface->getVelmDateTime(etag);
    if (dateTime.isEmpty())
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to query current Velm time from DB"));
    return dateTime;
}

int CVEKMetadataInterface::checkUpdateMode()
{
    const auto lock = guard();
    const int rc = m_moxInterface->checkUpdateMode();
    // Only Failure is logged; any other code reaches the caller without a log entry, so the caller
    // has to tell them apart.
    if (rc == RestResultCode::Failure)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to check update mode from MOX"));
    return rc;
}

int CVEKMetadataInterface::getQueuedUpdateStatus()
{
    const auto lock = guard();
    return m_moxInterface->getQueuedUpdateStatus();
}

bool CVEKMetadataInterface::hasVelmTaskQueueEntries()
{
    const auto lock = guard();
    return m_moxInterface->hasVelmTaskQueueEntries();
}

bool CVEKMetadataInterface::isVelmQueuedUpdateState()
{
    const auto lock = guard();
    return m_moxInterface->isVelmQueuedUpdateState();
}

int CVEKMetadataInterface::readTaskSettings()
{
    const auto lock = guard();
    return m_moxInterface->readPLTaskSettings();
}

int CVEKMetadataInterface::syncPLTaskSettings(int index)
{
    const auto lock = guard();
    return m_moxInterface->syncPLTaskSettings(index);
}

int CVEKMetadataInterface::validatePLNamespace()
{
    const auto lock = guard();
    return m_moxInterface->validatePLNamespace();
}

// Both outputs are left to the callee and are not reset here on a failure, so check the return
// code before using them.
int CVEKMetadataInterface::getVelmFirmwareVersion(int &generation, float &version, bool withoutSession)
{
    const auto lock = guard();
    return m_moxInterface->getVelmFirmwareVersion(generation, version, withoutSession);
}

int CVEKMetadataInterface::checkVelmFirmwareVersion()
{
    const auto lock = guard();
    return m_moxInterface->adapter()->checkVelmFirmwareVersion();
}

bool CVEKMetadataInterface::isManagedBySkyleaf()
{
    const auto lock = guard();
    return m_moxInterface->isManagedBySkyleaf();
}

bool CVEKMetadataInterface::isManagedByPalisar()
{
    const auto lock = guard();
    return m_moxInterface->isManagedByPalisar();
}

void CVEKMetadataInterface::setVelmCredentials(const QString &user, const QString &password)
{
    const auto lock = guard();
    m_moxInterface->adapter()->setVelmCredentials(user, password);
}

int CVEKMetadataInterface::updateVelmCredentialsFromFile(const QString &user, const QString &password)
{
    const auto lock = guard();
    return m_moxInterface->adapter()->updateVelmCredentialsFromFile(user, password);
}

int CVEKMetadataInterface::readVelmCredentials()
{
    const auto lock = guard();
    return m_moxInterface->adapter()->readVelmCredentials();
}

int CVEKMetadataInterface::clearVelmCredentials()
{
    const auto lock = guard();
    return m_moxInterface->adapter()->removeVelmCredentials();
}

int CVEKMetadataInterface::gatherOfflineLogs(const QString &directory, const QString &label)
{
    const auto lock = guard();
    return m_moxInterface->gatherOfflineLogs(directory, label);
}

// The guard is held until all chunks are handled, so other guarded methods wait for that long.
int CVEKMetadataInterface::writeLogChunks(int chunks, const QString &directory, const QString &archivePath,
                                          const QStringList &presentKeys)
{
    const auto lock = guard();
    return m_moxInterface->writeLogChunks(chunks, directory, archivePath, presentKeys);
}

void CVEKMetadataInterface::revertLogChunkCount()
{
    const auto lock = guard();
    m_moxInterface->revertLogChunkCount();
}

bool CVEKMetadataInterface::isPLDataInitialised()
{
    const auto lock = guard();
    return m_jsonInterface->isPLDataInitialised();
}

// Works only on the list passed in, so it takes no guard.
QStringList CVEKMetadataInterface::getMessageID(const HIntentList &messages)
{
    return CJsonInterface::getMessageIDs(messages);
}
