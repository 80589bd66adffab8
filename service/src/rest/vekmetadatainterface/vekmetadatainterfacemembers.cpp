// CVEKMetadataInterface: the members of the agent and settings documents whose last value the
// controller has not taken yet.
//
// A member write that got no answer, a 404 after the provider assurance or a server error
// lists its member in the document's `unsyncedMembers` (names joined by ",") before the local
// value is written; of an object member only the fields it changed are listed ("Member/Field",
// deeper fields alike), and only those are sent again, as a merge of those fields, so that a
// field another writer changed meanwhile stays. The synchronisation sends each listed member again, one PATCH each, and
// keeps the local values of those still not taken in the controller copies it writes into the
// documents. The list goes with the document: a kill between two commands loses nothing, and
// the document-wide `isWriteSynced` stays untouched. Whole-namespace writes, the request-status
// reset and the service's stop record what the controller has not taken here too, as the
// members they changed; snapshots let a record that only holds once the controller has it
// (a running state) be given up instead.
#include "vekmetadatainterface.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cjsoninterface.h"
#include "logger.h"
#include "logtext.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "restresultcode.h"

namespace {

const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");

QString namespaceOfClass(const QString &className)
{
    return className == QLatin1String(CJsonInterface::VEKDataClass) ? kAgent : kSettings;
}

// `member` of `from` into `to`, as its kind is.
void copyMember(const CHIntent &from, CHIntent &to, const QString &member)
{
    switch (from.memberKind(member)) {
    case HIntentMemberType::LONGLONG: to.setLongLong(member, from.getLongLong(member)); break;
    case HIntentMemberType::BOOL: to.setBool(member, from.getBool(member)); break;
    case HIntentMemberType::DOUBLE: to.setDouble(member, from.getDouble(member)); break;
    case HIntentMemberType::STRING: to.setString(member, from.getString(member)); break;
    case HIntentMemberType::HINTENT: to.setHIntent(member, from.getHIntent(member), false); break;
    case HIntentMemberType::STRINGLIST: to.setStringList(member, from.getStringList(member)); break;
    case HIntentMemberType::HINTENTLIST: to.setHIntentList(member, from.getHIntentList(member), false); break;
    default: break;
    }
}

// One member alone as a JSON object, so that two values compare whatever order their
// children's members are held in.
QJsonObject memberAsJson(const CHIntent &object, const QString &member)
{
    CHIntent single;
    copyMember(object, single, member);
    return QJsonDocument::fromJson(single.toJSON().toUtf8()).object();
}

bool sameMemberValue(const CHIntent &a, const CHIntent &b, const QString &member)
{
    if (a.memberKind(member) != b.memberKind(member))
        return false;
    switch (a.memberKind(member)) {
    case HIntentMemberType::LONGLONG:
    case HIntentMemberType::BOOL:
    case HIntentMemberType::DOUBLE:
    case HIntentMemberType::STRING:
    case HIntentMemberType::HINTENT:
    case HIntentMemberType::STRINGLIST:
    case HIntentMemberType::HINTENTLIST:
        return memberAsJson(a, member) == memberAsJson(b, member);
    default: {
        const QVariant *left = a.memberValue(member);
        const QVariant *right = b.memberValue(member);
        return left && right && *left == *right;
    }
    }
}

// `held` holds what `sent` set: an object every sent field (recursively, so that a merge of
// some fields counts as taken beside fields another writer keeps), anything else equal.
bool holdsSent(const QJsonValue &held, const QJsonValue &sent)
{
    if (!sent.isObject() || !held.isObject())
        return held == sent;
    const QJsonObject heldObject = held.toObject();
    const QJsonObject sentObject = sent.toObject();
    for (auto it = sentObject.begin(); it != sentObject.end(); ++it)
        if (!heldObject.contains(it.key()) || !holdsSent(heldObject.value(it.key()), it.value()))
            return false;
    return true;
}

const QLatin1Char kPathSeparator('/');

// The top-level member an entry of the list names ("RebootOptions" of "RebootOptions/DelaySeconds").
QString memberOfEntry(const QString &entry)
{
    const int separator = entry.indexOf(kPathSeparator);
    return separator < 0 ? entry : entry.left(separator);
}

// The entries of `listed` that belong to `member`.
QStringList entriesOf(const QStringList &listed, const QString &member)
{
    QStringList entries;
    for (const QString &entry : listed)
        if (memberOfEntry(entry) == member)
            entries.append(entry);
    return entries;
}

// The paths below `prefix` at which `after` differs from `before`: a field of an object whose
// value is an object on both sides is compared field by field, anything else (a field gone
// from `after` too) is the whole value at `prefix`.
void collectChangedPaths(const QJsonValue &before, const QJsonValue &after, const QString &prefix, QStringList &paths)
{
    if (before == after)
        return;
    if (!before.isObject() || !after.isObject()) {
        paths.append(prefix);
        return;
    }
    const QJsonObject beforeObject = before.toObject();
    const QJsonObject afterObject = after.toObject();
    for (auto it = beforeObject.begin(); it != beforeObject.end(); ++it) {
        if (!afterObject.contains(it.key())) {
            paths.append(prefix);
            return;
        }
    }
    QStringList below;
    for (auto it = afterObject.begin(); it != afterObject.end(); ++it) {
        if (it.key().contains(kPathSeparator) || it.key().contains(QLatin1Char(','))) {
            // A field name the list cannot carry: the whole value.
            paths.append(prefix);
            return;
        }
        collectChangedPaths(beforeObject.value(it.key()), it.value(), prefix + kPathSeparator + it.key(), below);
    }
    paths.append(below);
}

// `value` set at `path` (the fields below the top-level member) inside `target`, the objects on
// the way made where missing.
void setAtPath(QJsonObject &target, const QStringList &path, const QJsonValue &value)
{
    if (path.isEmpty())
        return;
    if (path.size() == 1) {
        target.insert(path.first(), value);
        return;
    }
    QJsonObject child = target.value(path.first()).toObject();
    setAtPath(child, path.mid(1), value);
    target.insert(path.first(), child);
}

QJsonValue valueAtPath(const QJsonValue &from, const QStringList &path, bool &found)
{
    QJsonValue value = from;
    for (const QString &field : path) {
        if (!value.isObject() || !value.toObject().contains(field)) {
            found = false;
            return QJsonValue();
        }
        value = value.toObject().value(field);
    }
    found = true;
    return value;
}

bool isBookkeeping(const QString &member)
{
    return member == QLatin1String(CJsonInterface::EtagMember)
           || member == QLatin1String(CJsonInterface::IsWriteSyncedMember)
           || member == QLatin1String(CVEKMetadataInterface::UnsyncedMembersMember);
}

}  // namespace

bool CVEKMetadataInterface::tracksMembers(const QString &className)
{
    return className == QLatin1String(CJsonInterface::VEKDataClass)
           || className == QLatin1String(CJsonInterface::VEKSettingsDataClass);
}

QStringList CVEKMetadataInterface::unsyncedMembersOf(const QString &className) const
{
    return m_jsonInterface->getString(className, QLatin1String(UnsyncedMembersMember))
        .split(QLatin1Char(','), Qt::SkipEmptyParts);
}

int CVEKMetadataInterface::storeUnsyncedMembers(const QString &className, const QStringList &members)
{
    if (unsyncedMembersOf(className) == members)
        return 0;
    return m_jsonInterface->setString(className, QLatin1String(UnsyncedMembersMember), members.join(QLatin1Char(',')),
                                      QString(), false);
}

int CVEKMetadataInterface::markMemberUnsynced(const QString &className, const QString &member, bool unsynced)
{
    QStringList members = unsyncedMembersOf(className);
    const QStringList entries = entriesOf(members, member);
    if (unsynced) {
        // The whole member waits: its field entries say nothing more.
        if (entries == QStringList{member})
            return 0;
        for (const QString &entry : entries)
            members.removeAll(entry);
        members.append(member);
    } else {
        if (entries.isEmpty())
            return 0;
        for (const QString &entry : entries)
            members.removeAll(entry);
    }
    return storeUnsyncedMembers(className, members);
}

QStringList CVEKMetadataInterface::changedPathsOf(const CHIntent &before, const CHIntent &after, const QString &member)
{
    QStringList paths;
    if (!before.hasMember(member)) {
        paths.append(member);
        return paths;
    }
    collectChangedPaths(memberAsJson(before, member).value(member), memberAsJson(after, member).value(member), member,
                        paths);
    return paths;
}

bool CVEKMetadataInterface::isMemberUnsynced(const QString &nameSpace, const QString &member)
{
    const auto lock = guard();
    const QString className = getClassNameForNamespace(nameSpace);
    return tracksMembers(className) && !entriesOf(unsyncedMembersOf(className), member).isEmpty();
}

bool CVEKMetadataInterface::holdsTakenValue(const QString &nameSpace, const QString &member, const QString &value)
{
    const auto lock = guard();
    const QString className = getClassNameForNamespace(nameSpace);
    return tracksMembers(className) && entriesOf(unsyncedMembersOf(className), member).isEmpty()
           && m_jsonInterface->hasMember(className, member) && m_jsonInterface->getString(className, member) == value;
}

CVEKMetadataInterface::ReadBack CVEKMetadataInterface::readBackMember(const QString &nameSpace, const CHIntent &written,
                                                                      const QString &member)
{
    // With no channel device to be had a read waits as long as the write did, for nothing.
    if (m_moxInterface->adapter() && m_moxInterface->adapter()->controllerUnreachable())
        return ReadBack::Unreadable;
    QString etag;
    if (m_moxInterface->readNamespace(nameSpace, etag, true) != RestResultCode::Success)
        return ReadBack::Unreadable;
    const CHIntent held = m_moxInterface->getCachedNamespace(nameSpace);
    if (!held.hasMember(member))
        return ReadBack::NotHeld;
    return holdsSent(memberAsJson(held, member).value(member), memberAsJson(written, member).value(member))
               ? ReadBack::Held
               : ReadBack::NotHeld;
}

CVEKMetadataInterface::RecordState CVEKMetadataInterface::confirmRecord(const QString &nameSpace,
                                                                        const QString &member, const QString &value)
{
    const auto lock = guard();
    if (holdsTakenValue(nameSpace, member, value))
        return RecordState::Taken;
    const QString className = getClassNameForNamespace(nameSpace);
    CHIntent written;
    written.setString(member, value);
    switch (readBackMember(nameSpace, written, member)) {
    case ReadBack::Held:
        VEK_LOG(LogLevel::Info, QStringLiteral("The controller holds %1 %2 of %3 although its write was not answered "
                                               "as taken")
                                    .arg(member, CLogText::printable(value), nameSpace));
        if (tracksMembers(className)
            && m_jsonInterface->setString(className, member, value, QString(), false) == 0)
            markMemberUnsynced(className, member, false);
        return RecordState::Taken;
    case ReadBack::NotHeld:
        return RecordState::NotTaken;
    case ReadBack::Unreadable:
        break;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Could not read %1 of %2 back from the controller").arg(member, nameSpace));
    return RecordState::Unknown;
}

int CVEKMetadataInterface::setUnsyncedString(const QString &nameSpace, const QString &member, const QString &value)
{
    const auto lock = guard();
    const QString className = getClassNameForNamespace(nameSpace);
    if (!tracksMembers(className))
        return 1;
    // Listed first: a value in the document is never one the synchronisation would take for
    // the controller's.
    int result = markMemberUnsynced(className, member, true);
    if (result == 0)
        result = m_jsonInterface->setString(className, member, value, QString(), false);
    return result;
}

CHIntent CVEKMetadataInterface::localDocument(const QString &className) const
{
    CHIntent document;
    if (!m_jsonInterface->isPresentInDB(className))
        return document;
    if (className == QLatin1String(CJsonInterface::VEKDataClass))
        m_jsonInterface->getVEKData(document);
    else
        m_jsonInterface->getVEKSettingsData(document);
    return document;
}

QStringList CVEKMetadataInterface::changedMembers(const CHIntent &before, const CHIntent &after)
{
    QStringList changed;
    for (const QString &member : after.memberNames()) {
        if (isBookkeeping(member) || CHIntent::isSystemMember(member))
            continue;
        if (!before.hasMember(member) || !sameMemberValue(before, after, member))
            changed.append(changedPathsOf(before, after, member));
    }
    changed.sort();
    return changed;
}

int CVEKMetadataInterface::listUnsyncedMembers(const QString &className, const QStringList &members)
{
    QStringList listed = unsyncedMembersOf(className);
    for (const QString &entry : members) {
        const QString member = memberOfEntry(entry);
        // A member that waits whole covers each of its fields; a whole one replaces its fields.
        if (listed.contains(member) || listed.contains(entry))
            continue;
        if (entry == member)
            for (const QString &field : entriesOf(listed, member))
                listed.removeAll(field);
        listed.append(entry);
    }
    return storeUnsyncedMembers(className, listed);
}

void CVEKMetadataInterface::applyEntries(const CHIntent &from, CHIntent &to, const QStringList &entries)
{
    QStringList members;
    for (const QString &entry : entries)
        if (!members.contains(memberOfEntry(entry)))
            members.append(memberOfEntry(entry));
    for (const QString &member : members) {
        if (!from.hasMember(member))
            continue;
        const QStringList fields = entriesOf(entries, member);
        if (fields.contains(member) || from.memberKind(member) != HIntentMemberType::HINTENT) {
            copyMember(from, to, member);
            continue;
        }
        const QJsonValue source = memberAsJson(from, member).value(member);
        QJsonObject target = memberAsJson(to, member).value(member).toObject();
        for (const QString &field : fields) {
            const QStringList path = field.split(kPathSeparator).mid(1);
            bool found = false;
            const QJsonValue value = valueAtPath(source, path, found);
            if (found)
                setAtPath(target, path, value);
        }
        const HSharedPtr merged = CHIntent::fromJSONString(
            QString::fromUtf8(QJsonDocument(target).toJson(QJsonDocument::Compact)));
        if (merged)
            to.setHIntent(member, merged, false);
    }
}

CVEKMetadataInterface::MemberSnapshot CVEKMetadataInterface::snapshotMembers(const QString &nameSpace,
                                                                             const QStringList &members)
{
    const auto lock = guard();
    MemberSnapshot snapshot;
    snapshot.nameSpace = nameSpace;
    snapshot.members = members;
    const QString className = getClassNameForNamespace(nameSpace);
    if (!tracksMembers(className))
        return snapshot;
    const CHIntent local = localDocument(className);
    const QStringList listed = unsyncedMembersOf(className);
    for (const QString &member : members) {
        if (local.hasMember(member))
            copyMember(local, snapshot.values, member);
        snapshot.waiting.append(entriesOf(listed, member));
    }
    return snapshot;
}

QStringList CVEKMetadataInterface::restoreUntakenMembers(const MemberSnapshot &snapshot)
{
    const auto lock = guard();
    const QString className = getClassNameForNamespace(snapshot.nameSpace);
    if (!tracksMembers(className))
        return QStringList();
    QStringList listed = unsyncedMembersOf(className);
    QStringList restored;
    for (const QString &member : snapshot.members) {
        const QStringList entries = entriesOf(listed, member);
        if (entries.isEmpty())
            continue;
        const auto giveUp = [&] {
            for (const QString &entry : entries)
                listed.removeAll(entry);
        };
        // The value first: until the list changes the member still waits, with the value
        // the document held before.
        restored.append(member);
        if (snapshot.values.hasMember(member) && storeLocalMember(className, snapshot.values, member) != 0) {
            // The untaken value stays in the document, but it is never sent: the next
            // synchronisation takes the controller's.
            VEK_LOG(LogLevel::Error, QStringLiteral("%1 of %2 could not be put back here; it no longer waits for the "
                                                    "controller")
                                         .arg(member, snapshot.nameSpace));
            giveUp();
            continue;
        }
        giveUp();
        listed.append(entriesOf(snapshot.waiting, member));
    }
    if (!restored.isEmpty()) {
        if (storeUnsyncedMembers(className, listed) != 0)
            VEK_LOG(LogLevel::Error, QStringLiteral("The list of members of %1 waiting for the controller could not be "
                                                    "written")
                                         .arg(snapshot.nameSpace));
        VEK_LOG(LogLevel::Info, QStringLiteral("%1 of %2 given up: the controller has not taken them")
                                    .arg(restored.join(QStringLiteral(", ")), snapshot.nameSpace));
    }
    return restored;
}

int CVEKMetadataInterface::storeLocalMember(const QString &className, const CHIntent &from, const QString &member)
{
    CJsonInterface &store = *m_jsonInterface;
    switch (from.memberKind(member)) {
    case HIntentMemberType::LONGLONG: return store.setInteger(className, member, from.getInt(member), QString(), false);
    case HIntentMemberType::BOOL: return store.setBool(className, member, from.getBool(member), QString(), false);
    case HIntentMemberType::DOUBLE: return store.setNumber(className, member, from.getDouble(member), QString(), false);
    case HIntentMemberType::STRING: return store.setString(className, member, from.getString(member), QString(), false);
    case HIntentMemberType::HINTENT:
        return store.setHIntent(className, member, from.getHIntent(member), QString(), false);
    case HIntentMemberType::HINTENTLIST:
        return store.setHIntentList(className, member, from.getHIntentList(member), QString(), false);
    default:
        // No member the agent records is of another kind.
        return 1;
    }
}

int CVEKMetadataInterface::sendLocalMember(const QString &nameSpace, const CHIntent &local, const QString &member,
                                           QString &etag)
{
    CMOXInterface &mox = *m_moxInterface;
    switch (local.memberKind(member)) {
    case HIntentMemberType::LONGLONG: return mox.setInteger(nameSpace, member, local.getInt(member), etag);
    case HIntentMemberType::BOOL: return mox.setBool(nameSpace, member, local.getBool(member), etag);
    case HIntentMemberType::DOUBLE: return mox.setNumber(nameSpace, member, local.getDouble(member), etag);
    case HIntentMemberType::STRING: return mox.setString(nameSpace, member, local.getString(member), etag);
    case HIntentMemberType::HINTENT: return mox.setHIntent(nameSpace, member, local.getHIntent(member), etag);
    case HIntentMemberType::HINTENTLIST:
        return mox.setHIntentList(nameSpace, member, local.getHIntentList(member), etag);
    default:
        // No member write carries another kind: nothing to send.
        return RestResultCode::BadRequest;
    }
}

void CVEKMetadataInterface::sendUnsyncedMembers(const QString &className)
{
    const QStringList members = unsyncedMembersOf(className);
    if (members.isEmpty())
        return;
    const QString nameSpace = namespaceOfClass(className);
    // The controller's current copy decides what still differs; without it nothing is sent.
    QString etag;
    if (withProviderAssurance([&] { return m_moxInterface->readNamespace(nameSpace, etag, true); })
        != RestResultCode::Success) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("%1 of %2 still wait for the controller")
                                    .arg(members.join(QStringLiteral(", ")), nameSpace));
        return;
    }
    const CHIntent local = localDocument(className);

    QStringList waiting;
    QStringList sent;
    for (const QString &entry : members) {
        const QString member = memberOfEntry(entry);
        if (sent.contains(member) || !local.hasMember(member))
            continue;
        sent.append(member);
        const QStringList entries = entriesOf(members, member);
        etag = QString();
        const int rc = withProviderAssurance([&] {
            if (entries.contains(member) || local.memberKind(member) != HIntentMemberType::HINTENT)
                return sendLocalMember(nameSpace, local, member, etag);
            // Only the fields that wait, merged into what the controller holds.
            CHIntent fields;
            applyEntries(local, fields, entries);
            return m_moxInterface->mergeHIntent(nameSpace, member, fields.getHIntent(member), etag);
        });
        if (rc == RestResultCode::Success) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Sent %1 of %2, which the controller had not taken before")
                                        .arg(member, nameSpace));
        } else if (RestResultCode::refusedAsClientError(rc)) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("The controller refused %1 of %2 with %3; its own value is taken")
                                        .arg(member, nameSpace)
                                        .arg(rc));
        } else {
            VEK_LOG(LogLevel::Warn, QStringLiteral("The controller has still not taken %1 of %2 (%3); the value is kept "
                                                   "here for the next synchronisation")
                                        .arg(member, nameSpace)
                                        .arg(rc));
            waiting.append(entries);
        }
    }
    storeUnsyncedMembers(className, waiting);
}

void CVEKMetadataInterface::keepUnsyncedMembers(const QString &className, CHIntent &copy) const
{
    const QStringList members = unsyncedMembersOf(className);
    if (members.isEmpty())
        return;
    applyEntries(localDocument(className), copy, members);
}
