// CMOXAdapter: the agent's namespaces and the central manager's settings on the controller
// (the key-to-URI table, whole-namespace and one-member writes, class-checked reads, the
// update task queue) and the lookup of the virtual-media resource of a media type.
#include "moxadapter.h"

#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctasksettingsns.h"
#include "cvelmtaskqueuens.h"
#include "logger.h"
#include "restresultcode.h"

namespace {

const char kOdataId[] = "@odata.id";
const char kMembers[] = "Members";

// root + segment + "/" below the two namespace roots, root + "/" + segment elsewhere.
QString segmentUri(const QString &root, const QString &segment)
{
    if (root.endsWith(QLatin1String("/talvvek/"), Qt::CaseInsensitive)
        || root.endsWith(QLatin1String("/talvserversettings/"), Qt::CaseInsensitive))
        return root + segment + QLatin1Char('/');
    return root + QLatin1Char('/') + segment;
}

// The "Members" of a collection document as a list (a single object becomes one element).
HIntentList membersOf(const HSharedPtr &collection)
{
    if (!collection)
        return HIntentList();
    // Changes the passed document itself, so the caller's object holds a list afterwards.
    collection->convertToList(QLatin1String(kMembers));
    return collection->getHIntentList(QLatin1String(kMembers));
}

// Reads into a fresh object of the namespace class and copies it to `object` when it passes
// the class's check. `passed` are the failures given back as they are; any other gives 1.
template <typename Namespace>
int checkedRead(CMOXAdapter &adapter, const QString &key, Namespace &object, QString &etag, const char *message,
                std::initializer_list<int> passed)
{
    // Reading into a separate object keeps the caller's object unchanged when the request or the
    // check fails. The etag has no such protection, since the request gets the caller's own
    // variable.
    Namespace read;
    const int result = adapter.getNamespace(key, read, etag);
    if (result == RestResultCode::Success) {
        // getNamespace can report Success without a document. The fresh object is then checked as
        // it was built, so the class's validate decides whether that counts as data.
        if (read.validate()) {
            object = read;
            return RestResultCode::Success;
        }
        VEK_LOG(LogLevel::Info, QLatin1String(message));
        return RestResultCode::Failure;
    }
    VEK_LOG(LogLevel::Info, QLatin1String(message));
    // Lets callers recognise chosen outcomes, such as a namespace that does not exist yet, while
    // all remaining codes collapse into Failure.
    for (const int code : passed) {
        if (result == code)
            return result;
    }
    return RestResultCode::Failure;
}

}  // namespace

// Maps a key to its URI; reads and writes both go through here, so they address the same resource.
// The settings key matters only together with "talvserversettings" and is ignored for other keys.
// Keys are compared exactly, including letter case.
QString CMOXAdapter::namespaceUri(const QString &key, const QString &settingsKey) const
{
    if (key.isEmpty())
        return m_agentNamespaceRoot;
    if (key == QLatin1String("talvserversettings")) {
        if (settingsKey.isEmpty())
            return m_settingsNamespaceRoot;
        // The one settings key whose segment differs from its name: "pltasksettings" is stored
        // under "tasksettings" below the settings root. Without this case it would address a
        // segment of its own name.
        if (settingsKey.compare(QLatin1String("pltasksettings"), Qt::CaseInsensitive) == 0)
            return segmentUri(m_settingsNamespaceRoot, QStringLiteral("tasksettings"));
        return segmentUri(m_settingsNamespaceRoot, settingsKey);
    }
    // Lies outside both namespace roots, so segmentUri cannot build it.
    if (key == QLatin1String("updatetaskqueue"))
        return QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
    // "settings", "tasksettings", "systeminventory" and any other key name their segment.
    return segmentUri(m_agentNamespaceRoot, key);
}

// Common path of the whole-namespace and one-member writes; operation is "rawput" or "rawpatch" in
// the callers here. The object is taken by value, so of a namespace class only its CHIntent part
// is passed on. Checking the content is the callers' task. The response body is dropped.
int CMOXAdapter::putNamespace(CHIntent object, const QString &key, const QString &operation, QString &etag,
                              const QString &settingsKey, const QString &ifMatch)
{
    QByteArray scratch;
    return performOperation(operation, namespaceUri(key, settingsKey), scratch, etag, object, ifMatch);
}

int CMOXAdapter::getNamespace(const QString &key, CHIntent &target, QString &etag, const QString &settingsKey)
{
    HSharedPtr read;
    const int result = performGetRequest(namespaceUri(key, settingsKey), read, etag);
    // target is written only when a document arrived. Success with no document leaves it as it
    // was, so callers that must know the difference have to check the content.
    if (result == RestResultCode::Success && read)
        target = *read;
    return result;
}

// Copies one member from source to target with the getter and setter of its kind. False means that
// the member was not found as that kind, or that the kind is unknown; target is then unchanged.
bool CMOXAdapter::buildPatchObject(const CHIntent &source, CHIntent &target, const QString &member, PatchValueKind kind)
{
    bool found = false;
    switch (kind) {
    case PatchBool: {
        const bool value = source.getBool(member, &found);
        // The found flag is tested rather than the value, because false, 0 and an empty string are
        // legitimate values to write. Without it an absent member would be sent as its default and
        // overwrite what the controller holds. The cases below follow the same rule.
        if (found)
            target.setBool(member, value);
        break;
    }
    case PatchInt: {
        const int value = source.getInt(member, &found);
        if (found)
            target.setInt(member, value);
        break;
    }
    case PatchDouble: {
        const double value = source.getDouble(member, &found);
        if (found)
            target.setDouble(member, value);
        break;
    }
    case PatchString: {
        const QString value = source.getString(member, &found);
        if (found)
            target.setString(member, value);
        break;
    }
    case PatchLongLong: {
        const qlonglong value = source.getLongLong(member, &found);
        if (found)
            target.setLongLong(member, value);
        break;
    }
    case PatchObject: {
        const HSharedPtr value = source.getHIntent(member, &found);
        if (found)
            target.setHIntent(member, value, true);
        break;
    }
    case PatchObjectList: {
        const HIntentList value = source.getHIntentList(member, &found);
        if (found)
            target.setHIntentList(member, value, true);
        break;
    }
    default:
        return false;
    }
    return found;
}

// Replaces the whole namespace, and only with an object that passes its class's check; a rejected
// one gives Failure without any request. ifMatch is handed through to the request for callers that
// make the write conditional.
int CMOXAdapter::putVEKNamespace(const CTALVToolsNS &object, QString &etag, const QString &ifMatch)
{
    if (!object.validate()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to put into talvvek name space"));
        return RestResultCode::Failure;
    }
    return putNamespace(object, QString(), QStringLiteral("rawput"), etag, QString(), ifMatch);
}

int CMOXAdapter::putVEKSettings(const CTALVToolsSettingsNS &object, QString &etag, const QString &ifMatch)
{
    if (!object.validate()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to put into vek settings name space"));
        return RestResultCode::Failure;
    }
    // Unlike the agent namespace, which is the root itself and has an empty key, the settings are
    // a segment below it.
    return putNamespace(object, QStringLiteral("settings"), QStringLiteral("rawput"), etag, QString(), ifMatch);
}

int CMOXAdapter::putVEKTaskSettings(const CTaskSettingsNS &object, QString &etag)
{
    if (!object.validate()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to put into vek tasksettings name space"));
        return RestResultCode::Failure;
    }
    return putNamespace(object, QStringLiteral("tasksettings"), QStringLiteral("rawput"), etag);
}

// Takes a plain CHIntent and sends it without a class check, unlike the three writes above.
int CMOXAdapter::putSystemInventory(const CHIntent &object, QString &etag)
{
    return putNamespace(object, QStringLiteral("systeminventory"), QStringLiteral("rawput"), etag);
}

// Sends the whole object as a patch, so members that it does not contain stay as they are on the
// controller.
int CMOXAdapter::patchPLTaskSettings(const CHIntent &object, QString &etag)
{
    return putNamespace(object, QStringLiteral("talvserversettings"), QStringLiteral("rawpatch"), etag,
                        QStringLiteral("pltasksettings"));
}

// Builds a patch that holds just the one member, so the other members of the resource are not
// touched. If source lacks the member, Failure is returned and nothing is sent. The four functions
// below differ only in the keys they supply.
int CMOXAdapter::patchMember(const QString &key, const QString &settingsKey, const CHIntent &source,
                             const QString &member, PatchValueKind kind, QString &etag)
{
    CHIntent patch;
    if (!buildPatchObject(source, patch, member, kind))
        return RestResultCode::Failure;
    return putNamespace(patch, key, QStringLiteral("rawpatch"), etag, settingsKey);
}

int CMOXAdapter::patchVEKNamespaceMember(const CHIntent &source, const QString &member, PatchValueKind kind,
                                         QString &etag)
{
    return patchMember(QString(), QString(), source, member, kind, etag);
}

int CMOXAdapter::patchVEKSettingsMember(const CHIntent &source, const QString &member, PatchValueKind kind,
                                        QString &etag)
{
    return patchMember(QStringLiteral("settings"), QString(), source, member, kind, etag);
}

int CMOXAdapter::patchVEKTaskSettingsMember(const CHIntent &source, const QString &member, PatchValueKind kind,
                                            QString &etag)
{
    return patchMember(QStringLiteral("tasksettings"), QString(), source, member, kind, etag);
}

int CMOXAdapter::patchBaselineSettingsMember(const CHIntent &source, const QString &member, PatchValueKind kind,
                                             QString &etag)
{
    return patchMember(QStringLiteral("talvserversettings"), QStringLiteral("firmwaredriverbaselinesettings"), source,
                       member, kind, etag);
}

int CMOXAdapter::getVEKNamespace(CTALVToolsNS &object, QString &etag)
{
    // NotFound is passed on here but not by the settings and task-settings reads below, where it
    // turns into Failure. A caller can thus tell an agent namespace that is absent from one that
    // could not be read.
    return checkedRead(*this, QString(), object, etag, "Failed to get data from vek name space",
                       {RestResultCode::NoContent, RestResultCode::NotFound});
}

int CMOXAdapter::getVEKSettings(CTALVToolsSettingsNS &object, QString &etag)
{
    return checkedRead(*this, QStringLiteral("settings"), object, etag, "Failed to get data from vek settings name space",
                       {RestResultCode::NoContent});
}

int CMOXAdapter::getVEKTaskSettings(CTaskSettingsNS &object, QString &etag)
{
    return checkedRead(*this, QStringLiteral("tasksettings"), object, etag,
                       "Failed to get data from vek tasksettings name space", {RestResultCode::NoContent});
}

// Returns the result code unfiltered and makes no class check, as do the two reads below. On
// Success without a document, object keeps its old content.
int CMOXAdapter::getSystemInventory(CHIntent &object, QString &etag)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Reading from SystemInventory MOX"));
    return getNamespace(QStringLiteral("systeminventory"), object, etag);
}

int CMOXAdapter::getBaselineSettings(CHIntent &object, QString &etag)
{
    return getNamespace(QStringLiteral("talvserversettings"), object, etag,
                        QStringLiteral("firmwaredriverbaselinesettings"));
}

int CMOXAdapter::getPLTaskSettings(CHIntent &object, QString &etag)
{
    return getNamespace(QStringLiteral("talvserversettings"), object, etag, QStringLiteral("pltasksettings"));
}

// Below Tier10 the result is Success although nothing was read and object is untouched, so Success
// alone does not prove that there is queue data.
int CMOXAdapter::getVelmTaskQueue(CVELMTaskQueueNS &object, QString &etag)
{
    if (!m_isTier10OrHigher) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Skip reading Velm Task Queue as system is not a Tier10 system"));
        return RestResultCode::Success;
    }
    CVELMTaskQueueNS read;
    const int result = getNamespace(QStringLiteral("updatetaskqueue"), read, etag);
    if (result == RestResultCode::Success) {
        object = read;
        return result;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Failed to get data from velm task queue name space"));
    return result;
}

// Tests whether the agent namespace can be read and passes its check. The data goes into a scratch
// object and is dropped; the caller keeps the etag.
bool CMOXAdapter::fetchVEKNamespace(QString &etag)
{
    CTALVToolsNS scratch;
    return getVEKNamespace(scratch, etag) == RestResultCode::Success;
}

// For callers with no use for an etag; the one gathered during the lookup is dropped.
int CMOXAdapter::getVirtualMediaUri(QString &uri, const QString &mediaType)
{
    QString etag;
    return findVirtualMediaUri(uri, mediaType, etag);
}

// Goes from each manager to its media collection and on to each medium, and stops at the first
// whose "MediaTypes" contain the wanted type. The reader is passed in, so the walk itself knows
// nothing of sessions or retries. Without a match, found is unchanged and the code of the last
// read comes back, which may well be Success; callers must look at found.
int CMOXAdapter::walkVirtualMedia(const HSharedPtr &managers, const QString &mediaType, const ResourceReader &read,
                                  QString &found)
{
    int last = RestResultCode::Success;
    const QString idName = QLatin1String(kOdataId);
    for (const HSharedPtr &manager : membersOf(managers)) {
        bool present = false;
        const QString managerUri = manager ? manager->getString(idName, &present) : QString();
        if (!present)
            continue;
        HSharedPtr managerDocument;
        last = read(managerUri, managerDocument);
        // A manager that cannot be read is skipped rather than ending the search, since another
        // one may still hold the medium.
        if (last != RestResultCode::Success || !managerDocument)
            continue;
        const HSharedPtr link = managerDocument->getHIntent(QStringLiteral("VirtualMedia"));
        if (!link)
            continue;
        // A link without "@odata.id" reads the empty URI, which fails like any absent resource.
        HSharedPtr collection;
        last = read(link->getString(idName), collection);
        // The document is not tested here because membersOf turns a missing one into an empty
        // list.
        if (last != RestResultCode::Success)
            continue;
        for (const HSharedPtr &member : membersOf(collection)) {
            const QString memberUri = member ? member->getString(idName, &present) : QString();
            if (!present)
                continue;
            HSharedPtr media;
            last = read(memberUri, media);
            if (last != RestResultCode::Success || !media)
                continue;
            if (media->getStringList(QStringLiteral("MediaTypes")).contains(mediaType, Qt::CaseInsensitive)) {
                found = memberUri;
                return last;
            }
        }
    }
    return last;
}

// Answers from the cache when it can and walks the controller's resources otherwise. uri is
// written only on Success, and a cached answer leaves etag untouched because no request is made.
int CMOXAdapter::findVirtualMediaUri(QString &uri, const QString &mediaType, QString &etag)
{
    // A match is kept per media type: a floppy image must never go to the drive found for a
    // DVD.
    const QString type = mediaType.toLower();
    const auto cached = m_virtualMediaPaths.constFind(type);
    if (cached != m_virtualMediaPaths.constEnd()) {
        uri = cached.value();
        return RestResultCode::Success;
    }
    HSharedPtr managers;
    const int result = performGetRequest(m_managersUri, managers, etag);
    if (result != RestResultCode::Success)
        return result;
    QString found;
    const int last = walkVirtualMedia(managers, mediaType,
                                      [this, &etag](const QString &link, HSharedPtr &document) {
                                          return performGetRequest(link, document, etag);
                                      },
                                      found);
    // An empty result is a failure even if every read worked: a walk that ended with Success but
    // found no matching type becomes Failure, while a failed last read keeps its own code.
    if (found.isEmpty())
        return last != RestResultCode::Success ? last : RestResultCode::Failure;
    // Only matches are stored, so a type that was not found is searched for again at the next
    // call.
    m_virtualMediaPaths.insert(type, found);
    uri = found;
    return RestResultCode::Success;
}
