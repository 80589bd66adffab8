// CVEKMetadataInterface: the synchronisation of the local documents with the controller.
//
// The members the controller has not taken are sent first, one by one; then the controller's
// copy is read and written into its local document with the controller's ETag, keeping the
// local values of what still waits. The controller's copy is the truth for everything else:
// other writers (the central manager, an administrator) change these namespaces too, so no
// whole local document goes over it while the controller holds a sound copy. One that fails
// validation gets the local document sent whole, for that namespace alone; while that is not
// taken the document stays marked (isWriteSynced false) and the local store refuses copies
// into it with 127, until the controller holds a sound copy again and that is taken.
#include "vekmetadatainterface.h"

#include "cjsoninterface.h"
#include "logger.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "restresultcode.h"

namespace {

constexpr int kWriteRefused = 127;

// The ETag a controller copy carries into its local document: never the null text, so the
// write-conflict rule applies to every copy, also to one whose answer brought no ETag.
QString controllerEtag(const QString &etag)
{
    return etag.isNull() ? QStringLiteral("") : etag;
}

}  // namespace

template <typename Object, typename Read, typename Write>
void CVEKMetadataInterface::syncAgentDocument(const QString &className, const char *name, Read read, Write write)
{
    const QString readFailed = QStringLiteral("In SyncFromMOXToDB(): Unable to read %1 NS, sync operation failed")
                                   .arg(QLatin1String(name));
    const QString synced =
        QStringLiteral("In SyncFromMOXToDB(): Sync of %1 NS is successful").arg(QLatin1String(name));
    const QString writeFailed = QStringLiteral("In SyncFromMOXToDB(): Unable to write %1 NS, DB operation failed")
                                    .arg(QLatin1String(name));

    sendUnsyncedMembers(className);
    Object object;
    QString etag;
    const int rc = withProviderAssurance([&] { return read(object, etag); });
    // The ETag of the copy as it came: a local document sent in its place holds only over it.
    const QString readCopy = m_moxInterface->adapter() ? m_moxInterface->adapter()->lastETagHeader() : QString();
    // A copy that came with its ETag but failed the adapter's class check is invalid, like
    // one failing the check here. After a read that brought no copy the object holds only the
    // cache's last copy: the local document, which may hold a change the controller has not
    // taken, stays as it is.
    const bool answeredInvalid = rc == RestResultCode::Failure && !etag.isEmpty();
    if (rc != RestResultCode::Success && !answeredInvalid) {
        VEK_LOG(LogLevel::Error, readFailed);
        return;
    }
    if (answeredInvalid || !object.validate()) {
        VEK_LOG(LogLevel::Error, readFailed);
        if (pushLocalDocument(className, readCopy) != RestResultCode::Success)
            markWriteSynced(className, false);
        return;
    }
    keepUnsyncedMembers(className, object);
    int written = write(Object(object), controllerEtag(etag));
    if (written == kWriteRefused) {
        // Marked while the controller's copy was not sound (or by an earlier release, which
        // marked whole documents): the controller holds a sound one again, and it is taken.
        VEK_LOG(LogLevel::Warn, QStringLiteral("The controller holds a sound copy of %1 again; the local document takes "
                                               "it, keeping only the members that wait for the controller")
                                    .arg(QLatin1String(name)));
        markWriteSynced(className, true);
        written = write(Object(object), controllerEtag(etag));
    }
    if (written == 0)
        VEK_LOG(LogLevel::Info, synced);
    else
        VEK_LOG(LogLevel::Error, writeFailed);
}

int CVEKMetadataInterface::pushLocalDocument(const QString &className, const QString &ifMatch)
{
    QString etag;
    int rc = RestResultCode::Failure;
    if (className == QLatin1String(CJsonInterface::VEKDataClass)) {
        CTALVToolsNS local;
        m_jsonInterface->getVEKData(local);
        removeBookkeeping(local);
        rc = withProviderAssurance([&] { return m_moxInterface->setTALVToolsNS(local, etag, ifMatch); });
    } else {
        CTALVToolsSettingsNS local;
        m_jsonInterface->getVEKSettingsData(local);
        removeBookkeeping(local);
        rc = withProviderAssurance([&] { return m_moxInterface->setTALVToolsSettingsNS(local, etag, ifMatch); });
    }
    if (rc != RestResultCode::Success) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("The controller has not taken the local %1 in place of its copy (%2)")
                                    .arg(className)
                                    .arg(rc));
        return rc;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("The local %1 replaced the controller's copy, which was not sound").arg(className));
    updateEtag(className, etag);
    markWriteSynced(className, true);
    storeUnsyncedMembers(className, QStringList());
    return rc;
}

template <typename Object, typename Read, typename Write>
int CVEKMetadataInterface::refreshDocument(const QString &className, Read read, Write write)
{
    Object object;
    QString etag;
    const int rc = read(object, etag);
    // A failed read leaves only the cache's last copy in the object: the local document
    // stays as it is.
    if (rc == RestResultCode::Success) {
        keepUnsyncedMembers(className, object);
        write(Object(object), controllerEtag(etag));
    }
    return rc;
}

int CVEKMetadataInterface::refreshAgentDocument()
{
    bool refused = false;
    const int rc = refreshDocument<CTALVToolsNS>(
        QLatin1String(CJsonInterface::VEKDataClass),
        [this](CTALVToolsNS &object, QString &etag) { return m_moxInterface->getTALVToolsNS(object, etag, true); },
        [this, &refused](const CTALVToolsNS &object, const QString &etag) {
            CTALVToolsNS screened(object);
            refused = screenControllerStagingDirectory(screened);
            return m_jsonInterface->setVEKData(screened, etag);
        });
    if (refused)
        publishStagingRefusal();
    return rc;
}

int CVEKMetadataInterface::refreshSettingsDocument()
{
    return refreshDocument<CTALVToolsSettingsNS>(
        QLatin1String(CJsonInterface::VEKSettingsDataClass),
        [this](CTALVToolsSettingsNS &object, QString &etag) {
            return m_moxInterface->getTALVToolsSettingsNS(object, etag, true);
        },
        [this](const CTALVToolsSettingsNS &object, const QString &etag) {
            return m_jsonInterface->setVEKSettingsData(object, etag);
        });
}

bool CVEKMetadataInterface::refreshServerSettingsDocument()
{
    COperatingSystemSettingsNS serverSettings;
    QString etag;
    const int rc = m_moxInterface->getOperatingSystemSettingsNS(serverSettings, etag, true);
    // Nothing was read (a failure, or the central manager's settings are not followed here).
    if (rc != RestResultCode::Success || etag.isEmpty())
        return false;
    if (m_jsonInterface->setPLData(serverSettings, etag) == kWriteRefused) {
        // Marked by an earlier release: the local copy of the central manager's settings holds
        // nothing of the agent's own, so the controller's copy is taken.
        markWriteSynced(QLatin1String(CJsonInterface::PLDataClass), true);
        m_jsonInterface->setPLData(serverSettings, etag);
    }
    return true;
}

int CVEKMetadataInterface::syncFromMOX(bool syncAgent, bool syncPL, bool refreshTaskQueue, bool setRequestor)
{
    const auto lock = guard();
    VEK_LOG(LogLevel::Info, QStringLiteral("Inside syncFromMOX"));
    QString etag;
    int rc = m_moxInterface->refreshFromVelm(refreshTaskQueue, setRequestor, etag);
    if (syncAgent || syncPL)
        rc = syncFromMOXToDB(syncAgent, syncPL);
    return rc;
}

int CVEKMetadataInterface::syncFromMOXToDB(bool syncAgent, bool syncPL)
{
    const auto lock = guard();
    VEK_LOG(LogLevel::Info, QStringLiteral("Inside syncFromMOXToDB"));

    bool stagingRefused = false;
    if (syncAgent) {
        // The controller's staging directory is screened before it reaches the local document.
        syncAgentDocument<CTALVToolsNS>(
            QLatin1String(CJsonInterface::VEKDataClass), "TALVTOOLS",
            [this](CTALVToolsNS &object, QString &etag) { return m_moxInterface->getTALVToolsNS(object, etag, true); },
            [this, &stagingRefused](const CTALVToolsNS &object, const QString &etag) {
                CTALVToolsNS screened(object);
                stagingRefused = screenControllerStagingDirectory(screened) || stagingRefused;
                return m_jsonInterface->setVEKData(screened, etag);
            });
        syncAgentDocument<CTALVToolsSettingsNS>(
            QLatin1String(CJsonInterface::VEKSettingsDataClass), "TALVTOOLS SETTINGS",
            [this](CTALVToolsSettingsNS &object, QString &etag) {
                return m_moxInterface->getTALVToolsSettingsNS(object, etag, true);
            },
            [this](const CTALVToolsSettingsNS &object, const QString &etag) {
                return m_jsonInterface->setVEKSettingsData(object, etag);
            });
    }

    if (stagingRefused)
        publishStagingRefusal();

    if (syncPL) {
        // Nothing read: the local copy stays as it is (not marked, so the next good read is
        // stored).
        if (refreshServerSettingsDocument())
            VEK_LOG(LogLevel::Info, QStringLiteral("In SyncFromMOXToDB(): Sync of PL NS is successful"));
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("In SyncFromMOXToDB(): Unable to read PL NS, sync operation failed"));
    }

    // An inventory the controller has not taken is sent first; while it is not taken, the
    // local one stays.
    if (!sendUntakenInventory())
        return RestResultCode::Failure;

    // The forced read itself decides: the cache's copy of an inventory read before would be
    // handed out after a failed read too. A failed read keeps the local inventory.
    const QString inventoryKey = QStringLiteral("SystemInventory");
    QString etag;
    const int rc = withProviderAssurance([&] { return m_moxInterface->readNamespace(inventoryKey, etag, true); });
    if (rc == RestResultCode::Success) {
        CTALVToolsSystemInventoryNS inventory;
        if (m_moxInterface->getTALVToolsSystemInventoryNS(inventory, etag, false) == RestResultCode::Success)
            m_jsonInterface->setSystemInventory(inventory);
    }
    return rc;
}

bool CVEKMetadataInterface::sendUntakenInventory()
{
    const QString className = QLatin1String(CJsonInterface::SystemInventoryClass);
    bool present = false;
    const HSharedPtr local = CHIntent::loadFromJSONFile(className, &present);
    // Only an explicit mark counts: a document without one agrees with the controller.
    bool hasMark = false;
    const bool synced = local && local->getBool(QLatin1String(CJsonInterface::IsWriteSyncedMember), &hasMark);
    if (!present || !local || !hasMark || synced)
        return true;
    CTALVToolsSystemInventoryNS inventory;
    m_jsonInterface->getSystemInventory(inventory);
    removeBookkeeping(inventory);
    QString etag;
    const int rc = withProviderAssurance(
        [&] { return m_moxInterface->setTALVToolsSystemInventoryNS(CTALVToolsSystemInventoryNS(inventory), etag); });
    if (rc != RestResultCode::Success) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("The controller has not taken the local system inventory (%1); it is kept")
                                    .arg(rc));
        return false;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("The local system inventory reached the controller"));
    m_jsonInterface->setSystemInventory(inventory);
    return true;
}

int CVEKMetadataInterface::syncPLToTALVTools(bool fromService)
{
    const auto lock = guard();
    QString etag;
    const int rc = m_moxInterface->syncFromPL(etag, fromService);
    if (rc != RestResultCode::Success) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to sync PL to TALV Tools in MOX"));
        return rc;
    }
    refreshAgentDocument();
    const int settings = refreshSettingsDocument();
    m_jsonInterface->setScheduleStatus(m_moxInterface->getScheduleStatus());
    return settings;
}

int CVEKMetadataInterface::syncTALVToolsToPL(bool pushStateOnly, bool writeWhole)
{
    const auto lock = guard();
    QString etag;
    if (m_moxInterface->repairPLStateMismatch(etag, pushStateOnly, writeWhole) != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to sync TALV Tools to PL in Quenby mode in MOX"));
    // The copies carry the controller's ETag, so a document holding a change of its own is
    // not overwritten, and none is marked synchronised that was not.
    refreshServerSettingsDocument();
    return refreshSettingsDocument();
}
