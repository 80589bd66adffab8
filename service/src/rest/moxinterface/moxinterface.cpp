// CMOXInterface: construction, the read-once namespace cache, the copies out of it and the
// whole-namespace writes.
#include "moxinterface.h"

#include "globals.h"
#include "logger.h"
#include "moxadapter.h"
#include "restresultcode.h"

#include <type_traits>

namespace {

// A key picks both the cache member and its read rules. Keys are compared with ==, so case
// matters: "settings" is not "Settings" and is treated as an unknown key.
const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");
const QString kSystemInventory = QStringLiteral("SystemInventory");
const QString kServerSettings = QStringLiteral("TalvServerSettings");
const QString kPLTaskSettings = QStringLiteral("pltasksettings");
const QString kTaskSettings = QStringLiteral("tasksettings");
const QString kTaskQueue = QStringLiteral("updatetaskqueue");
// Audit kind of the central manager's stop rules.
constexpr int kSyncAuditKind = 7;

}  // namespace

// A null adapter is accepted here: both paths stay empty, and readNamespace and writeCached then
// return Failure before they use the pointer.
CMOXInterface::CMOXInterface(CMOXAdapter *adapter, bool isDeploymentImage, bool isMiniImage)
    : m_isDeploymentImage(isDeploymentImage),
      m_isMiniImage(isMiniImage),
      m_baseDirectory(adapter ? adapter->baseDirectory() : QString()),
      m_initialSettingsFile(adapter ? adapter->initialSettingsFile() : QString()),
      m_adapter(adapter)
{
}

// Hands out the address of the member, not a copy, so the caller sees later reads and writes
// through it. An unknown key gives nullptr, which callers have to check.
CHIntent *CMOXInterface::cachedObject(const QString &key)
{
    if (key == kAgent)
        return &m_agentNS;
    if (key == kSettings)
        return &m_settingsNS;
    if (key == kSystemInventory)
        return &m_systemInventoryNS;
    if (key == kServerSettings)
        return &m_serverSettingsNS;
    if (key == kPLTaskSettings)
        return &m_plTaskSettingsNS;
    if (key == kTaskSettings)
        return &m_taskSettingsNS;
    if (key == kTaskQueue)
        return &m_taskQueueNS;
    return nullptr;
}

// Shared read path of the three namespaces that are created when empty. The result of create
// replaces that of read: NoContent followed by a successful create returns Success and raises the
// flag. NotFound leaves the flag alone and runs no diagnosis, so a first read that ends this way
// is tried again on the next call.
template <typename Read, typename Create>
int CMOXInterface::readCreatable(bool &readFlag, Read read, Create create)
{
    int rc = read();
    // An empty namespace is created from what the cache holds.
    if (rc == RestResultCode::NoContent)
        rc = create();
    if (rc == RestResultCode::Success)
        readFlag = true;
    else if (rc != RestResultCode::NotFound)
        m_adapter->diagnoseVelmCommunication();
    return rc;
}

// Fills the cache member of the key, from the controller or not at all. When the read flag is up
// and force is false, it returns Success without touching etag, so a caller that needs a current
// etag must pass force. Failed reads do not lower a flag that an earlier read raised, except where
// a branch below does so itself.
int CMOXInterface::readNamespace(const QString &key, QString &etag, bool force)
{
    if (!m_adapter)
        return RestResultCode::Failure;
    if (key == kAgent) {
        if (m_agentRead && !force)
            return RestResultCode::Success;
        return readCreatable(
            m_agentRead, [&] { return m_adapter->getVEKNamespace(m_agentNS, etag); },
            [&] { return m_adapter->initializeVEKNamespace(m_agentNS, etag); });
    }
    if (key == kSettings) {
        if (m_settingsRead && !force)
            return RestResultCode::Success;
        return readCreatable(
            m_settingsRead, [&] { return m_adapter->getVEKSettings(m_settingsNS, etag); },
            [&] { return m_adapter->putVEKSettings(m_settingsNS, etag); });
    }
    if (key == kSystemInventory) {
        if (m_systemInventoryRead && !force)
            return RestResultCode::Success;
        return readCreatable(
            m_systemInventoryRead, [&] { return m_adapter->getSystemInventory(m_systemInventoryNS, etag); },
            [&] { return m_adapter->putSystemInventory(m_systemInventoryNS, etag); });
    }
    if (key == kTaskSettings) {
        if (m_taskSettingsRead && !force)
            return RestResultCode::Success;
        // The result is not looked at, so a failure here does not stop the read of the task
        // settings.
        readPLTaskSettings();
        const int rc = m_adapter->getVEKTaskSettings(m_taskSettingsNS, etag);
        // No create step here: NoContent is neither Success nor NotFound, so it leaves the flag
        // down and goes to the diagnosis.
        if (rc == RestResultCode::Success)
            m_taskSettingsRead = true;
        else if (rc != RestResultCode::NotFound)
            m_adapter->diagnoseVelmCommunication();
        return rc;
    }
    if (key == kServerSettings) {
        if (m_serverSettingsRead && !force)
            return RestResultCode::Success;
        bool stopped = false;
        // On a mini image the sync stops whoever manages the server; the manager is asked there
        // just to add the second audit line.
        if (m_isMiniImage) {
            VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral(" In miniiso, PL sync stopped"), kSyncAuditKind);
            if (isManagedBySkyleaf())
                VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral(" External Manager is SKYLEAF , PL sync stopped"),
                              kSyncAuditKind);
            stopped = true;
        } else if (isManagedBySkyleaf()) {
            VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral(" External Manager is SKYLEAF , PL sync stopped"),
                          kSyncAuditKind);
            stopped = true;
        }
        // A stopped sync reports Success although nothing was read. Both flags go down, so the
        // next call checks the stop rules again, and m_serverSettingsPresent tells this case from
        // a read that brought data.
        if (stopped) {
            m_serverSettingsRead = false;
            m_serverSettingsPresent = false;
            return RestResultCode::Success;
        }
        // Read at most once between invalidations, whatever the outcome.
        const int rc = m_adapter->getBaselineSettings(m_serverSettingsNS, etag);
        // Example: a first read that ends in NotFound returns NotFound, with the read flag up and
        // the present flag down. The next unforced call returns Success without a request, so from
        // then on the present flag alone shows that there are no settings.
        m_serverSettingsRead = true;
        m_serverSettingsPresent = rc == RestResultCode::Success;
        return rc;
    }
    if (key == kPLTaskSettings) {
        if (m_plTaskSettingsManaged && !force)
            return RestResultCode::Success;
        if (m_isMiniImage || isManagedBySkyleaf()) {
            m_plTaskSettingsManaged = false;
            return RestResultCode::Success;
        }
        // Success here means there was nothing to read: the cache and the flag stay as they were.
        if (!isManagedByPalisar())
            return RestResultCode::Success;
        // The central manager's task list itself, once it manages the server: until it has
        // been read, the next read tries again.
        const int rc = m_adapter->getPLTaskSettings(m_plTaskSettingsNS, etag);
        if (rc == RestResultCode::Success)
            m_plTaskSettingsManaged = true;
        return rc;
    }
    // The queue has no read flag, so force makes no difference: from tier 10 on, each call asks
    // the adapter again. Below that, the call succeeds without a request.
    if (key == kTaskQueue) {
        if (!m_adapter->isTier10OrHigher())
            return RestResultCode::Success;
        return m_adapter->getVelmTaskQueue(m_taskQueueNS, etag);
    }
    // An unknown key counts as Success with nothing read; hasMember still answers false for it,
    // because cachedObject finds no member.
    return RestResultCode::Success;
}

// Lowers flags and leaves the cached content in place, so getCachedNamespace still returns the old
// document until the next read. The two task settings keys and the task queue are not handled and
// keep their state.
void CMOXInterface::invalidateNamespace(const QString &key)
{
    if (key == kAgent) {
        m_agentRead = false;
    } else if (key == kSettings) {
        m_settingsRead = false;
    } else if (key == kSystemInventory) {
        m_systemInventoryRead = false;
    } else if (key == kServerSettings) {
        m_serverSettingsRead = false;
        m_serverSettingsPresent = false;
    }
}

CHIntent CMOXInterface::getCachedNamespace(const QString &key) const
{
    // The const_cast is needed because cachedObject returns a writable pointer; the object is only
    // copied here. No read is started, so the copy shows whatever the cache holds now.
    const CHIntent *cached = const_cast<CMOXInterface *>(this)->cachedObject(key);
    return cached ? CHIntent(*cached) : CHIntent();
}

// May send a read first. False can mean that the member is absent, that the read failed or that
// the key is unknown.
bool CMOXInterface::hasMember(const QString &key, const QString &member, QString &etag)
{
    if (readNamespace(key, etag, false) != RestResultCode::Success)
        return false;
    const CHIntent *cached = cachedObject(key);
    return cached && cached->hasMember(member);
}

int CMOXInterface::getTALVToolsSystemInventoryNS(CTALVToolsSystemInventoryNS &out, QString &etag, bool force)
{
    readNamespace(kSystemInventory, etag, force);
    // Judged by the read flag, not by the return code of the read. On Failure out is left
    // untouched, unlike in the getters below, which assign it whatever the result.
    if (!m_systemInventoryRead)
        return RestResultCode::Failure;
    out = m_systemInventoryNS;
    VEK_LOG(LogLevel::Info, QStringLiteral("Reading from the System Inventory MOX"));
    if (g_logger)
        g_logger->flush();
    return RestResultCode::Success;
}

int CMOXInterface::getOperatingSystemSettingsNS(COperatingSystemSettingsNS &out, QString &etag, bool force)
{
    const int rc = readNamespace(kServerSettings, etag, force);
    // Copied even when the read failed or was stopped, so out can hold an earlier document; the
    // caller has to weigh rc.
    out = m_serverSettingsNS;
    return rc;
}

int CMOXInterface::getTALVToolsSettingsNS(CTALVToolsSettingsNS &out, QString &etag, bool force)
{
    const int rc = readNamespace(kSettings, etag, force);
    out = m_settingsNS;
    return rc;
}

int CMOXInterface::getTALVToolsNS(CTALVToolsNS &out, QString &etag, bool force)
{
    const int rc = readNamespace(kAgent, etag, force);
    out = m_agentNS;
    return rc;
}

int CMOXInterface::getPLTaskSettingsNS(CPLTaskSettingsNS &out, QString &etag)
{
    // Never forced: once the list has been read under management, later calls copy the cache.
    const int rc = readNamespace(kPLTaskSettings, etag, false);
    out = m_plTaskSettingsNS;
    return rc;
}

int CMOXInterface::getTaskSettingsNS(CTaskSettingsNS &out, QString &etag)
{
    const int rc = readNamespace(kTaskSettings, etag, false);
    out = m_taskSettingsNS;
    return rc;
}

// The cache is changed before the write because the write callbacks send the cache member itself.
// Any result but Success, NoContent included, puts the previous content back. The read flag is not
// touched, so after a write with the flag down the next read still goes to the controller.
template <typename Write>
int CMOXInterface::writeCached(CHIntent &cached, const CHIntent &object, Write write)
{
    if (!m_adapter)
        return RestResultCode::Failure;
    const CHIntent previous(cached);
    cached = object;
    const int rc = write();
    if (rc != RestResultCode::Success)
        cached = previous;
    return rc;
}

int CMOXInterface::setTALVToolsSystemInventoryNS(const CTALVToolsSystemInventoryNS &object, QString &etag)
{
    return writeCached(m_systemInventoryNS, object,
                       [&] { return m_adapter->putSystemInventory(m_systemInventoryNS, etag); });
}

// With ifMatch the write is conditional; if it is refused, the cache returns to its content from
// before the call.
int CMOXInterface::setTALVToolsSettingsNS(const CTALVToolsSettingsNS &object, QString &etag, const QString &ifMatch)
{
    return writeCached(m_settingsNS, object, [&] { return m_adapter->putVEKSettings(m_settingsNS, etag, ifMatch); });
}

int CMOXInterface::setTALVToolsNS(const CTALVToolsNS &object, QString &etag, const QString &ifMatch)
{
    return writeCached(m_agentNS, object, [&] { return m_adapter->putVEKNamespace(m_agentNS, etag, ifMatch); });
}

// Unlike writeCached, this works on a local copy, so changes made by others since the last cached
// read are kept, and a failed rewrite leaves cache and flag alone. The lambda is generic because
// the two documents have different types.
int CMOXInterface::rewriteNamespace(const QString &key, const std::function<void(CHIntent &)> &apply, QString &etag,
                                    CHIntent *written)
{
    // One conditional rewrite for either document: read the controller's copy, apply the
    // agent's changes to it, write it back If-Match that copy; a copy taken becomes the cache.
    const auto rewrite = [&](auto &copy, auto &cache, bool &cacheRead, const auto &get, const auto &put) {
        using Document = std::decay_t<decltype(copy)>;
        return rewriteConditionally(
            [&] {
                // Starts from an empty document, so nothing from an earlier pass, including
                // changes already applied, can mix with what is read now.
                copy = Document();
                return get(copy);
            },
            [&] {
                apply(copy);
                return true;
            },
            [&](const QString &ifMatch) {
                const int rc = put(copy, ifMatch);
                // The cache takes the copy after the controller has accepted it. Raising the flag
                // lets later unforced reads use it without a request.
                if (rc == RestResultCode::Success) {
                    cache = copy;
                    cacheRead = true;
                    if (written)
                        *written = copy;
                }
                return rc;
            },
            RestResultCode::Success);
    };
    if (key == kSettings) {
        CTALVToolsSettingsNS copy;
        return rewrite(
            copy, m_settingsNS, m_settingsRead,
            [&](CTALVToolsSettingsNS &document) { return m_adapter->getVEKSettings(document, etag); },
            [&](CTALVToolsSettingsNS &document, const QString &ifMatch) {
                return m_adapter->putVEKSettings(document, etag, ifMatch);
            });
    }
    if (key == kAgent) {
        CTALVToolsNS copy;
        return rewrite(
            copy, m_agentNS, m_agentRead,
            [&](CTALVToolsNS &document) { return m_adapter->getVEKNamespace(document, etag); },
            [&](CTALVToolsNS &document, const QString &ifMatch) {
                return m_adapter->putVEKNamespace(document, etag, ifMatch);
            });
    }
    // Other keys are refused: apply is not called and written stays unchanged.
    return RestResultCode::Failure;
}

int CMOXInterface::setPLTaskSettingsNS(const CPLTaskSettingsNS &object, QString &etag)
{
    // Sent as a patch, where the other setters put the document; the cache is still replaced as a
    // whole.
    return writeCached(m_plTaskSettingsNS, object,
                       [&] { return m_adapter->patchPLTaskSettings(m_plTaskSettingsNS, etag); });
}

int CMOXInterface::setTaskSettingsNS(const CTaskSettingsNS &object, QString &etag)
{
    // The adapter checks the object and sends nothing when the check fails.
    return writeCached(m_taskSettingsNS, object,
                       [&] { return m_adapter->putVEKTaskSettings(m_taskSettingsNS, etag); });
}

// Writes a default-constructed inventory over the stored one. On success the cache is that empty
// document too, and if the read flag was up, unforced reads go on returning it. The etag is
// dropped.
int CMOXInterface::clearSystemInventory()
{
    QString etag;
    return setTALVToolsSystemInventoryNS(CTALVToolsSystemInventoryNS(), etag);
}
