// CVEKMetadataInterface: construction, the class-name mapping, the routing of the typed reads
// and writes, the whole-namespace operations and the ETag bookkeeping.
#include "vekmetadatainterface.h"

#include "cjsoninterface.h"
#include "logger.h"
#include "logtext.h"
#include "moxinterface.h"
#include "restresultcode.h"

namespace {

// The namespaces that getClassNameForNamespace maps to a class of the local store; any other name
// has no mapping.
const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");
const QString kSystemInventory = QStringLiteral("SystemInventory");
const QString kServerSettings = QStringLiteral("TalvServerSettings");

QString namespaceOfClass(const QString &className)
{
    // Fits only the two classes that go through writeWholeDocument. Every class other than
    // VEKDataClass yields "Settings", the inventory and server settings classes included, so a new
    // caller with another class needs its own case here.
    return className == QLatin1String(CJsonInterface::VEKDataClass) ? kAgent : kSettings;
}

// The keys whose reads are served by the controller.
bool isControllerKey(const QString &nameSpace)
{
    // readMember asks this to choose the side it reads from. A key added here is no longer read
    // from the local store.
    return nameSpace == QLatin1String("updatetaskqueue") || nameSpace == QLatin1String("pltasksettings")
        || nameSpace == QLatin1String("tasksettings");
}

// A written value as a member of an object, for comparing it with the controller's copy.
void putValue(CHIntent &object, const QString &member, const QString &value) { object.setString(member, value); }
// The overloads let the writeMember template put a value of whichever type it has into a
// one-member object; a new value type for writeMember needs an overload here as well.
void putValue(CHIntent &object, const QString &member, int value) { object.setLongLong(member, value); }
void putValue(CHIntent &object, const QString &member, double value) { object.setDouble(member, value); }
void putValue(CHIntent &object, const QString &member, bool value) { object.setBool(member, value); }
void putValue(CHIntent &object, const QString &member, const HSharedPtr &value)
{
    object.setHIntent(member, value, false);
}
void putValue(CHIntent &object, const QString &member, const HIntentList &value)
{
    object.setHIntentList(member, value, false);
}

}  // namespace

void CVEKMetadataInterface::removeBookkeeping(CHIntent &object)
{
    // These members are the local store's own record about the document. Left in, they would show
    // up as differences between the document and the controller's copy.
    object.removeMember(QLatin1String(CJsonInterface::EtagMember));
    object.removeMember(QLatin1String(CJsonInterface::IsWriteSyncedMember));
    object.removeMember(QLatin1String(UnsyncedMembersMember));
}

CVEKMetadataInterface::CVEKMetadataInterface(CMOXInterface *moxInterface, CJsonInterface *jsonInterface, int mode)
    : m_mode(mode),
      m_moxInterface(moxInterface),
      m_jsonInterface(jsonInterface),
      m_mutex(std::make_shared<std::recursive_mutex>())
{
}

CVEKMetadataInterface::~CVEKMetadataInterface() = default;

std::unique_lock<std::recursive_mutex> CVEKMetadataInterface::guard() const
{
    // The mutex is recursive because public methods call each other with the lock held:
    // initializeMOX locks and then calls updateEtag, which locks again. The lock is also held
    // during requests to the controller, so a slow answer holds up every other caller that shares
    // this mutex.
    return std::unique_lock<std::recursive_mutex>(*m_mutex);
}

QString CVEKMetadataInterface::getClassNameForNamespace(const QString &nameSpace)
{
    if (nameSpace == kAgent)
        return QLatin1String(CJsonInterface::VEKDataClass);
    if (nameSpace == kSettings)
        return QLatin1String(CJsonInterface::VEKSettingsDataClass);
    if (nameSpace == kSystemInventory)
        return QLatin1String(CJsonInterface::SystemInventoryClass);
    if (nameSpace == kServerSettings)
        return QLatin1String(CJsonInterface::PLDataClass);
    // An unknown namespace comes back unchanged. writeMember takes that equality as the sign that
    // there is no local document, so a mapped class must never have the same name as its
    // namespace.
    return nameSpace;
}

// ---- Typed reads --------------------------------------------------------------------------

template <typename T>
T CVEKMetadataInterface::readMember(const QString &nameSpace, const QString &member,
                                    T (CMOXInterface::*controller)(const QString &, const QString &, QString &),
                                    T (CJsonInterface::*local)(const QString &, const QString &) const)
{
    // A read goes to one side only, with no fallback to the other. Values of the local document
    // are returned without a request and can therefore be older than what the controller holds.
    const auto lock = guard();
    // For example, "tasksettings" is read through m_moxInterface under its own name, while
    // "Settings" is read from the local document of VEKSettingsDataClass.
    if (isControllerKey(nameSpace)) {
        // A single read has nowhere to record the ETag, so it is dropped.
        QString etag;
        return (m_moxInterface->*controller)(nameSpace, member, etag);
    }
    return (m_jsonInterface->*local)(getClassNameForNamespace(nameSpace), member);
}

int CVEKMetadataInterface::getInteger(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getInteger, &CJsonInterface::getInteger);
}

double CVEKMetadataInterface::getNumber(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getDouble, &CJsonInterface::getNumber);
}

QString CVEKMetadataInterface::getString(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getString, &CJsonInterface::getString);
}

bool CVEKMetadataInterface::getBool(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getBool, &CJsonInterface::getBool);
}

HSharedPtr CVEKMetadataInterface::getHIntent(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getHIntent, &CJsonInterface::getHIntent);
}

QStringList CVEKMetadataInterface::getStringList(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getStringList, &CJsonInterface::getStringList);
}

HIntentList CVEKMetadataInterface::getHIntentList(const QString &nameSpace, const QString &member)
{
    return readMember(nameSpace, member, &CMOXInterface::getHIntentList, &CJsonInterface::getHIntentList);
}

bool CVEKMetadataInterface::hasMember(const QString &nameSpace, const QString &member)
{
    const auto lock = guard();
    // Unlike the typed reads, this looks in the local store for the controller keys too and never
    // sends a request.
    return m_jsonInterface->hasMember(getClassNameForNamespace(nameSpace), member);
}

// ---- Typed writes -------------------------------------------------------------------------

int CVEKMetadataInterface::withProviderAssurance(const std::function<int()> &request)
{
    int rc = request();
    // NotFound can mean that the provider is not registered yet, so it is registered and the
    // request sent once more. There is no third attempt: a second NotFound goes to the caller.
    // `request` may thus run twice and must be repeatable.
    if (rc == RestResultCode::NotFound) {
        ensureProviderRegistered(true);
        rc = request();
    }
    return rc;
}

int CVEKMetadataInterface::markWriteSynced(const QString &className, bool synced)
{
    // The flag is a member of the local document like any other, which is why removeBookkeeping
    // has to take it out before documents are compared.
    return m_jsonInterface->setBool(className, QLatin1String(CJsonInterface::IsWriteSyncedMember), synced, QString(),
                                    false);
}

template <typename Value>
int CVEKMetadataInterface::writeMember(const QString &nameSpace, const QString &member, Value value, const char *what,
                                       int (CMOXInterface::*controller)(const QString &, const QString &, Value,
                                                                        QString &),
                                       int (CJsonInterface::*local)(const QString &, const QString &, Value,
                                                                    const QString &, bool))
{
    // The controller is written first and its answer decides what happens locally. In a class with
    // member tracking, success stores the value, a client-error refusal stores nothing, and any
    // other failure stores it and lists it as waiting. Other classes store the value whatever the
    // answer was.
    const auto lock = guard();
    QString etag;
    const QString className = getClassNameForNamespace(nameSpace);
    int rc = withProviderAssurance([&] { return (m_moxInterface->*controller)(nameSpace, member, value, etag); });
    // These two results are treated as a request that never went out, so reading the member back
    // would tell nothing about this write.
    const bool neverSent = rc == RestResultCode::DriverNotInstalled || rc == RestResultCode::AccessDenied;
    if (rc != RestResultCode::Success && tracksMembers(className) && !RestResultCode::refusedAsClientError(rc)
        && !neverSent) {
        // An error answer, or none, does not say the controller did not apply the write.
        CHIntent written;
        putValue(written, member, value);
        // If the controller applied the write and only its answer was lost, the member would
        // otherwise be listed as waiting and sent again later, possibly over a newer value of
        // another writer.
        if (readBackMember(nameSpace, written, member) == ReadBack::Held) {
            VEK_LOG(LogLevel::Info, QStringLiteral("The controller answered %1 to %2 of %3 but holds the value written")
                                        .arg(rc)
                                        .arg(member, nameSpace));
            rc = RestResultCode::Success;
            // No ETag came with a successful answer, so none is passed on to the local write.
            etag = QString();
        }
    }
    if (rc != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to perform set %1 in MOX for %2")
                                     .arg(QLatin1String(what), nameSpace));
    // The controller-only keys and unknown keys have no local document.
    if (className == nameSpace)
        return rc;
    if (!tracksMembers(className)) {
        const int result = (m_jsonInterface->*local)(className, member, value, etag, rc == RestResultCode::Success);
        // A local error comes first. With the local write done, a refusal by the controller is
        // returned as `rc`, while another failure, such as no answer, returns 0 because the value
        // is kept here.
        return result == 0 && RestResultCode::refusedByController(rc) ? rc : result;
    }
    if (rc == RestResultCode::Success) {
        // The member has reached the controller, whatever an earlier write left waiting.
        const int result = (m_jsonInterface->*local)(className, member, value, etag, false);
        // The entry leaves the waiting list only after the value is stored; if the local write
        // fails, the entry stays as it was.
        if (result == 0)
            markMemberUnsynced(className, member, false);
        return result;
    }
    if (RestResultCode::refusedAsClientError(rc)) {
        // Sending it again would meet the same answer: the local document keeps the value the
        // controller holds, and the caller learns that its record was refused.
        VEK_LOG(LogLevel::Warn, QStringLiteral("The controller refused %1 of %2 with %3; the local value stays as it was")
                                    .arg(member, nameSpace)
                                    .arg(rc));
        return rc;
    }
    // Not taken yet: the member is listed before its value is written, so a value in the
    // document is never one the synchronisation would take for the controller's; of an
    // object only the fields this write changes.
    CHIntent written;
    putValue(written, member, value);
    // This has to run before the local write: afterwards the document would already hold the new
    // value and no difference would be found.
    QStringList entries = changedPathsOf(localDocument(className), written, member);
    // A value equal to the local one gives no changed path, yet the controller has not confirmed
    // it, so the member as a whole is listed.
    if (entries.isEmpty())
        entries.append(member);
    int result = listUnsyncedMembers(className, entries);
    // When the listing fails, the value is not written and the caller gets that error; the
    // document keeps its old value.
    if (result == 0)
        result = (m_jsonInterface->*local)(className, member, value, QString(), false);
    if (result == 0)
        VEK_LOG(LogLevel::Warn, QStringLiteral("The controller has not taken %1 of %2 (%3); the value is kept here and "
                                               "sent at the next synchronisation")
                                    .arg(member, nameSpace)
                                    .arg(rc));
    // A return of 0 can mean that the value is only kept here and still waits for the controller;
    // a refusal by the controller is reported although the value was stored.
    return result == 0 && RestResultCode::refusedByController(rc) ? rc : result;
}

int CVEKMetadataInterface::setString(const QString &nameSpace, const QString &member, const QString &value)
{
    // The template argument must be spelled out: from `value` the compiler would deduce QString,
    // from the two member pointers const QString &, and the call would not compile. The literal
    // "string" only names the type in the error line.
    return writeMember<const QString &>(nameSpace, member, value, "string", &CMOXInterface::setString,
                                        &CJsonInterface::setString);
}

int CVEKMetadataInterface::setInteger(const QString &nameSpace, const QString &member, int value)
{
    return writeMember<int>(nameSpace, member, value, "integer", &CMOXInterface::setInteger,
                            &CJsonInterface::setInteger);
}

int CVEKMetadataInterface::setNumber(const QString &nameSpace, const QString &member, double value)
{
    return writeMember<double>(nameSpace, member, value, "number", &CMOXInterface::setNumber,
                               &CJsonInterface::setNumber);
}

int CVEKMetadataInterface::setBool(const QString &nameSpace, const QString &member, bool value)
{
    return writeMember<bool>(nameSpace, member, value, "bool", &CMOXInterface::setBool, &CJsonInterface::setBool);
}

int CVEKMetadataInterface::setHIntent(const QString &nameSpace, const QString &member, const HSharedPtr &value)
{
    return writeMember<const HSharedPtr &>(nameSpace, member, value, "hintent", &CMOXInterface::setHIntent,
                                           &CJsonInterface::setHIntent);
}

int CVEKMetadataInterface::setHIntentList(const QString &nameSpace, const QString &member, const HIntentList &value)
{
    return writeMember<const HIntentList &>(nameSpace, member, value, "hintentlist", &CMOXInterface::setHIntentList,
                                            &CJsonInterface::setHIntentList);
}

// ---- Whole namespaces ---------------------------------------------------------------------

CTALVToolsNS CVEKMetadataInterface::getTALVToolsNS()
{
    const auto lock = guard();
    CTALVToolsNS object;
    // Answered from the local document without a request, so the object can differ from what the
    // controller holds at this moment.
    m_jsonInterface->getVEKData(object);
    return object;
}

CTALVToolsSettingsNS CVEKMetadataInterface::getTALVToolsSettingsNS()
{
    const auto lock = guard();
    CTALVToolsSettingsNS object;
    m_jsonInterface->getVEKSettingsData(object);
    return object;
}

COperatingSystemSettingsNS CVEKMetadataInterface::getOperatingSystemSettingsNS()
{
    const auto lock = guard();
    COperatingSystemSettingsNS object;
    m_jsonInterface->getPLData(object);
    return object;
}

int CVEKMetadataInterface::getSystemInventory(CTALVToolsSystemInventoryNS &inventory)
{
    const auto lock = guard();
    return m_jsonInterface->getSystemInventory(inventory);
}

CPLTaskSettingsNS CVEKMetadataInterface::getPLTaskSettingsNS()
{
    const auto lock = guard();
    CPLTaskSettingsNS object;
    QString etag;
    // Unlike the namespaces above, these settings have no local document and are fetched through
    // the MOX interface on each call.
    m_moxInterface->getPLTaskSettingsNS(object, etag);
    return object;
}

CTaskSettingsNS CVEKMetadataInterface::getTaskSettingsNS()
{
    const auto lock = guard();
    CTaskSettingsNS object;
    QString etag;
    m_moxInterface->getTaskSettingsNS(object, etag);
    return object;
}

template <typename Object, typename LocalWrite>
int CVEKMetadataInterface::writeWholeDocument(const QString &className, Object &object, LocalWrite localWrite,
                                              const char *failure)
{
    // Taken before the local write, because the difference between this state and `object` is what
    // has to be sent.
    const CHIntent before = localDocument(className);
    const int local = localWrite(Object(object));
    // This changes the caller's object: after the call it has no ETag, sync flag or list of
    // unsynced members. It must happen before the comparison below, or these members would be sent
    // as changes.
    removeBookkeeping(object);
    // What the agent has to bring to the controller: this write's changes and what waits from
    // earlier ones. The controller's copy keeps everything else, another writer's values too.
    QStringList entries = changedMembers(before, object);
    // With {A:1, B:2} stored, {A:1, B:3} written and C still waiting from earlier, the entries are
    // B and C. A is not sent, so a newer A at the controller survives. An entry found on both
    // sides is listed once.
    for (const QString &entry : unsyncedMembersOf(className))
        if (!entries.contains(entry))
            entries.append(entry);
    const QString nameSpace = namespaceOfClass(className);
    QString etag;
    CHIntent written;
    // The change is passed as a function that edits the controller's own copy, instead of a
    // finished document that would replace it. withProviderAssurance may run the whole request a
    // second time.
    const int rc = withProviderAssurance([&] {
        return m_moxInterface->rewriteNamespace(
            nameSpace, [&](CHIntent &copy) { applyEntries(object, copy, entries); }, etag, &written);
    });
    if (rc == RestResultCode::Success) {
        // Nothing waits any more. The new ETag is recorded only when the controller holds no
        // value the local document lacks; else what another writer put there comes in with
        // the next synchronisation.
        storeUnsyncedMembers(className, QStringList());
        // If the controller's copy also has a member D that `object` lacks, the comparison is not
        // empty and the stored ETag stays the old one.
        if (changedMembers(object, written).isEmpty())
            updateEtag(className, etag);
        return 0;
    }
    VEK_LOG(LogLevel::Error, QLatin1String(failure));
    // Without a local write no new value is kept here, so there is nothing to list as waiting and
    // the caller gets the local error.
    if (local != 0)
        return local;
    // What the controller has not taken waits as the members this write changed, so that
    // nothing else of the document is ever sent over what another writer put there.
    const QStringList changed = changedMembers(before, localDocument(className));
    if (!changed.isEmpty())
        VEK_LOG(LogLevel::Warn, QStringLiteral("The controller has not taken %1 (%2); kept here and sent at the next "
                                               "synchronisation")
                                    .arg(CLogText::printable(changed.join(QStringLiteral(", "))))
                                    .arg(rc));
    // The caller gets the result of the listing, not `rc`: 0 here means that the changes are kept
    // and wait, not that the controller has them.
    return listUnsyncedMembers(className, changed);
}

int CVEKMetadataInterface::setTALVToolsNS(CTALVToolsNS &object)
{
    const auto lock = guard();
    // The local write gets an empty ETag because the new one is known only after the controller's
    // answer; writeWholeDocument then records it through updateEtag.
    return writeWholeDocument(
        QLatin1String(CJsonInterface::VEKDataClass), object,
        [this](const CTALVToolsNS &copy) { return m_jsonInterface->setVEKData(copy, QString()); },
        "Unable to set TALV Tools in MOX");
}

int CVEKMetadataInterface::setTALVToolsSettingsNS(CTALVToolsSettingsNS &object)
{
    const auto lock = guard();
    return writeWholeDocument(
        QLatin1String(CJsonInterface::VEKSettingsDataClass), object,
        [this](const CTALVToolsSettingsNS &copy) { return m_jsonInterface->setVEKSettingsData(copy, QString()); },
        "Unable to set TALV Tools Settings in MOX");
}

int CVEKMetadataInterface::setTALVToolsSystemInventoryNS(const CTALVToolsSystemInventoryNS &object)
{
    const auto lock = guard();
    // Stored locally before the request, so the agent has the new inventory even when the
    // controller cannot be reached. The return value speaks of the controller only.
    m_jsonInterface->setSystemInventory(CTALVToolsSystemInventoryNS(object));
    QString etag;
    const int rc = withProviderAssurance(
        [&] { return m_moxInterface->setTALVToolsSystemInventoryNS(CTALVToolsSystemInventoryNS(object), etag); });
    if (rc != RestResultCode::Success) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set TALV Tools System Inventory in MOX"));
        // The local inventory is newer than the controller's: the next synchronisation sends
        // it instead of taking the controller's copy.
        markWriteSynced(QLatin1String(CJsonInterface::SystemInventoryClass), false);
    }
    return rc;
}

int CVEKMetadataInterface::setTaskSettingsNS(const CTaskSettingsNS &object)
{
    const auto lock = guard();
    QString etag;
    // These settings have no local document, so a failed write is not kept for the next
    // synchronisation; the caller has to act on the returned code.
    const int rc =
        withProviderAssurance([&] { return m_moxInterface->setTaskSettingsNS(CTaskSettingsNS(object), etag); });
    if (rc != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set TALV Task settings in MOX"));
    return rc;
}

int CVEKMetadataInterface::setPLTaskSettingsNS(const CPLTaskSettingsNS &object)
{
    const auto lock = guard();
    QString etag;
    // Sent without withProviderAssurance, so NotFound is returned at once, with no registration
    // and no second attempt.
    const int rc = m_moxInterface->setPLTaskSettingsNS(CPLTaskSettingsNS(object), etag);
    if (rc != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set PL task settings in MOX"));
    return rc;
}

int CVEKMetadataInterface::setPLData(const COperatingSystemSettingsNS &object)
{
    const auto lock = guard();
    const QString className = QLatin1String(CJsonInterface::PLDataClass);
    // The local store marks what it writes synchronised; a local change of the central
    // manager's settings does not make the document agree with the controller.
    const bool present = m_jsonInterface->isPresentInDB(className);
    // Both states must be read before setPLData, which overwrites the flag.
    const bool synced = m_jsonInterface->getBool(className, QLatin1String(CJsonInterface::IsWriteSyncedMember));
    const int rc = m_jsonInterface->setPLData(object, QString());
    // A document that was there and not synchronised gets its flag turned back to false. A
    // document that did not exist before keeps the mark that the store gave it.
    if (rc == 0 && present && !synced)
        return markWriteSynced(className, false);
    return rc;
}

// ---- Namespace state ----------------------------------------------------------------------

void CVEKMetadataInterface::resetNamespace(const QString &nameSpace)
{
    const auto lock = guard();
    // The local store goes by class name and the MOX interface by namespace name, so only this
    // call needs the mapping.
    m_jsonInterface->resetNamespace(getClassNameForNamespace(nameSpace));
    m_moxInterface->invalidateNamespace(nameSpace);
}

int CVEKMetadataInterface::initializeMOX(const QString &nameSpace)
{
    const auto lock = guard();
    const QString className = getClassNameForNamespace(nameSpace);
    // Comes before the request because updateEtag below reads from and writes into this document.
    m_jsonInterface->initDB(className);
    QString etag;
    const int rc = m_moxInterface->readNamespace(nameSpace, etag, false);
    if (rc != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to initialize MOX for %1").arg(nameSpace));
    // Called after a failed read too: if that left the ETag empty, updateEtag changes nothing.
    updateEtag(className, etag);
    return rc;
}

void CVEKMetadataInterface::updateEtag(const QString &className, const QString &etag)
{
    const auto lock = guard();
    // Storing an empty ETag would wipe out the record of the controller state last seen.
    if (etag.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The ETAG value is Empty, not updated on DB"));
        return;
    }
    const QString stored = m_jsonInterface->getString(className, QLatin1String(CJsonInterface::EtagMember));
    // With an unchanged ETag, compared without regard to letter case, the sync flag is left alone
    // as well: a document marked as not synchronised stays so.
    if (stored.compare(etag, Qt::CaseInsensitive) == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The ETAG value has not changed, not updated on DB"));
        return;
    }
    // Recording a new ETag also marks the document as synchronised. That is why writeWholeDocument
    // comes here only when the controller holds no value the document lacks.
    markWriteSynced(className, true);
    m_jsonInterface->setString(className, QLatin1String(CJsonInterface::EtagMember), etag, QString(), false);
}
