// CVEKMetadataInterface: the members of the agent and settings documents whose last value the
// controller has not taken yet.
//
// A member write that got no answer, a 404 after the provider assurance or a server error
// lists its member in the document's `unsyncedMembers` (names joined by ",") before the local
// value is written. The synchronisation sends each listed member again, one PATCH each, and
// keeps the local values of those still not taken in the controller copies it writes into the
// documents. The list goes with the document: a kill between two commands loses nothing, and
// the document-wide `isWriteSynced` (a whole-namespace change the controller has not taken)
// stays untouched, so a single member never sends the agent through the provider
// registration.
#include "vekmetadatainterface.h"

#include "cjsoninterface.h"
#include "logger.h"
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
    if (members.contains(member) == unsynced)
        return 0;
    if (unsynced)
        members.append(member);
    else
        members.removeAll(member);
    return storeUnsyncedMembers(className, members);
}

bool CVEKMetadataInterface::isMemberUnsynced(const QString &nameSpace, const QString &member)
{
    const auto lock = guard();
    const QString className = getClassNameForNamespace(nameSpace);
    return tracksMembers(className) && unsyncedMembersOf(className).contains(member);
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
    CHIntent local;
    if (className == QLatin1String(CJsonInterface::VEKDataClass))
        m_jsonInterface->getVEKData(local);
    else
        m_jsonInterface->getVEKSettingsData(local);

    QStringList waiting;
    for (const QString &member : members) {
        if (!local.hasMember(member))
            continue;
        etag = QString();
        const int rc = withProviderAssurance([&] { return sendLocalMember(nameSpace, local, member, etag); });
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
            waiting.append(member);
        }
    }
    storeUnsyncedMembers(className, waiting);
}

void CVEKMetadataInterface::keepUnsyncedMembers(const QString &className, CHIntent &copy) const
{
    const QStringList members = unsyncedMembersOf(className);
    if (members.isEmpty())
        return;
    CHIntent local;
    if (className == QLatin1String(CJsonInterface::VEKDataClass))
        m_jsonInterface->getVEKData(local);
    else
        m_jsonInterface->getVEKSettingsData(local);
    for (const QString &member : members)
        if (local.hasMember(member))
            copyMember(local, copy, member);
}
