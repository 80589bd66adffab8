// Removing objects: whole trees with their link rows, recorded children no longer held,
// and every object of a class that a query names.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"

#include <sqlite3.h>

#include <QSet>

#include <cstdio>
#include <utility>

using HIntentRows::ConnectionPtr;
using HIntentRows::LinkMap;

namespace {

// Recorded descendants deeper than this are not followed: the rows come from a file that
// may hold anything, a cycle of link rows included.
constexpr int kMaxRecordedDepth = 64;
// The most objects one removal by member values deletes.
constexpr int kRemovalLimit = 9999;

const QString &idMember()
{
    static const QString name = QLatin1String(CHIntent::IdMember);
    return name;
}

// Deletes what belongs to the object itself: its entry in the holder's link table if it is
// held, the link rows it owns, and its own row.
bool deleteOwnRows(const CHIntent &context, const ConnectionPtr &connection, const QString &className, int id,
                   int attachableId, const QString &attachableType, bool rollbackOnError)
{
    const auto failed = [&]() {
        if (rollbackOnError)
            context.rollback(connection);
        return false;
    };
    if (!attachableType.isEmpty() && attachableId != -1) {
        if (!HIntentRows::isActiveRecordClass(attachableType)) {
            HIntentRows::printNotATable(context.className(), attachableType);
            return failed();
        }
        if (!HIntentRows::runBound(connection, context.className(),
                                   HIntentRows::tableSql("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3",
                                                         CHIntent::linkTableName(attachableType)),
                                   {attachableId, id, className}))
            return failed();
    }
    if (!HIntentRows::runBound(connection, context.className(),
                               HIntentRows::tableSql("DELETE FROM %1 WHERE parent_id=?1", CHIntent::linkTableName(className)),
                               {id}))
        return failed();
    if (!HIntentRows::runBound(connection, context.className(),
                               HIntentRows::tableSql("DELETE FROM %1 WHERE h_id_h_LONGLONG=?1", className),
                               {id}))
        return failed();
    return true;
}

// The recorded children being deleted, by (class, id): a child met again below itself is
// not followed a second time.
using InProgress = QSet<QPair<QString, int>>;

bool deleteRecorded(const CHIntent &context, const ConnectionPtr &connection, int childId, const QString &childClass,
                    int parentId, const QString &parentClass, InProgress &inProgress, int depth)
{
    if (!HIntentRows::isActiveRecordClass(childClass)) {
        HIntentRows::printNotATable(context.className(), childClass);
        return false;
    }
    if (!HIntentRows::isActiveRecordClass(parentClass)) {
        HIntentRows::printNotATable(context.className(), parentClass);
        return false;
    }
    const QPair<QString, int> self(childClass, childId);
    if (!inProgress.contains(self)) {
        if (depth >= kMaxRecordedDepth) {
            std::printf("%s Error :: recorded children of %s nest deeper than %d levels\n",
                        context.className().toUtf8().constData(), childClass.toUtf8().constData(), kMaxRecordedDepth);
            return false;
        }
        inProgress.insert(self);
        bool read = false;
        const LinkMap links =
            HIntentRows::recordedLinks(connection, context.className(), QString(), childClass, childId, read);
        if (!read)
            return false;
        for (auto link = links.cbegin(); link != links.cend(); ++link) {
            QString grandchildClass;
            QString grandchildName;
            HIntentRows::splitLinkKey(link.value(), grandchildClass, grandchildName);
            if (!deleteRecorded(context, connection, link.key(), grandchildClass, childId, childClass, inProgress,
                                depth + 1))
                return false;
        }
        if (!HIntentRows::runBound(connection, context.className(),
                                   HIntentRows::tableSql("DELETE FROM %1 WHERE h_id_h_LONGLONG=?1", childClass),
                                   {childId}))
            return false;
    }
    return HIntentRows::runBound(connection, context.className(),
                                 HIntentRows::tableSql("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2",
                                                       CHIntent::linkTableName(parentClass)),
                                 {parentId, childId});
}

// Deletes every recorded child in links (of the object id of className).
bool deleteAllRecorded(const CHIntent &context, const ConnectionPtr &connection, const LinkMap &links,
                       int id, const QString &className)
{
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        QString childClass;
        QString childName;
        HIntentRows::splitLinkKey(link.value(), childClass, childName);
        if (!context.deleteRow(connection, link.key(), childClass, childName, id, className))
            return false;
    }
    return true;
}

} // namespace

bool CHIntent::remove()
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    const HIntentRows::SystemMemberSnapshot before(*this);
    const bool removed = deleteRecursive(connection, true);
    // Rolled back: the rows are all there again, and so are the ids that name them.
    if (!removed)
        before.restore();
    pool.releaseConnection(connection);
    return removed;
}

namespace {

// deleteRecursive of object; holder names the object whose own link rows are all deleted
// after this one (null at the top): the link row of object in holder's link table then
// goes with them instead of by a statement of its own.
bool deleteTree(CHIntent &object, const ConnectionPtr &connection, bool ownTransaction, const CHIntent *holder)
{
    const QString className = object.className();
    if (!connection)
        return false;
    if (ownTransaction && !object.beginOrCommit(connection, true))
        return false;
    const auto failed = [&]() {
        if (ownTransaction)
            object.rollback(connection);
        return false;
    };

    const int id = object.getInt(idMember());
    bool read = false;
    LinkMap links = HIntentRows::recordedLinks(connection, className, QString(), className, id, read);
    if (!read)
        return failed();

    // The children held in memory, each with what hangs from it.
    bool childrenDeleted = true;
    object.forEachMember([&](const QString &name, const QVariant &value) {
        if (!childrenDeleted)
            return;
        HIntentList children;
        const HIntentMemberType kind = CHIntent::kindOf(value);
        if (kind == HIntentMemberType::HINTENT)
            children.append(value.value<HSharedPtr>());
        else if (kind == HIntentMemberType::HINTENTLIST)
            children = value.value<HIntentList>();
        else
            return;
        for (const HSharedPtr &child : qAsConst(children)) {
            if (!child)
                continue;
            const int childId = child->getInt(idMember());
            if (childId <= 0)
                continue;
            if (!deleteTree(*child, connection, false, id > 0 ? &object : nullptr)) {
                childrenDeleted = false;
                return;
            }
            links.remove(childId, CHIntent::linkKey(child->className(), name));
        }
    });
    if (!childrenDeleted)
        return failed();

    // Children recorded for this object but no longer held.
    if (!deleteAllRecorded(object, connection, links, id, className))
        return failed();

    if (id > 0) {
        bool hasAttachableId = false;
        int attachableId = object.getInt(QLatin1String(CHIntent::AttachableIdMember), &hasAttachableId);
        QString attachableType = object.getString(QLatin1String(CHIntent::AttachableTypeMember));
        // The holder deletes every link row it has right after this: this object's among them.
        if (holder && hasAttachableId && attachableId == holder->getInt(idMember())
            && attachableType == holder->className())
            attachableType.clear();
        if (!deleteOwnRows(object, connection, className, id, hasAttachableId ? attachableId : -1, attachableType,
                           ownTransaction))
            return false;
    }

    // Objects without system members (not active records) get none.
    if (object.isActiveRecord() || object.hasMember(idMember()))
        object.initSystemMembers();

    if (ownTransaction)
        return HIntentRows::commit(object, connection);
    return true;
}

} // namespace

bool CHIntent::deleteRecursive(const ConnectionPtr &connection, bool ownTransaction)
{
    return deleteTree(*this, connection, ownTransaction, nullptr);
}

bool CHIntent::deleteRow(const ConnectionPtr &connection, int childId, const QString &childClass,
                         const QString &childName, int parentId, const QString &parentClass) const
{
    Q_UNUSED(childName);
    InProgress inProgress;
    return deleteRecorded(*this, connection, childId, childClass, parentId, parentClass, inProgress, 0);
}

bool CHIntent::deleteQueryResults(const ConnectionPtr &connection, const QString &selectSql) const
{
    if (!connection || !HIntentRows::isActiveRecordClass(m_className))
        return false;
    CDBStatement *select = HIntentRows::executed(connection, QString(), selectSql);
    if (!select)
        return false;
    if (select->resultCode() != SQLITE_ROW) {
        connection->releaseStatement(select);
        return false;
    }
    if (!beginOrCommit(connection, true)) {
        connection->releaseStatement(select);
        return false;
    }
    const auto failed = [&]() {
        connection->releaseStatement(select);
        rollback(connection);
        return false;
    };

    do {
        int id = 0;
        int attachableId = -1;
        QString attachableType;
        for (int i = 0; i < select->columnCount(); ++i) {
            const QString name = select->columnName(i);
            if (name.contains(QLatin1String("h_id")))
                id = select->columnInt(i);
            else if (name.contains(QLatin1String("attachable_id")))
                attachableId = select->columnInt(i);
            else if (name.contains(QLatin1String("attachable_type")))
                attachableType = select->columnText(i);
        }
        if (id <= 0)
            continue;
        bool read = false;
        const LinkMap links = HIntentRows::recordedLinks(connection, m_className, QString(), m_className, id, read);
        if (!read || !deleteAllRecorded(*this, connection, links, id, m_className))
            return failed();
        if (!deleteOwnRows(*this, connection, m_className, id, attachableId, attachableType, false))
            return failed();
    } while (select->next());
    // A listing cut short must not commit the part deleted so far.
    if (select->hasFailed()) {
        select->printError(QString());
        return failed();
    }
    connection->releaseStatement(select);
    return HIntentRows::commit(*this, connection);
}

bool CHIntent::removeWhere(const QString &className, const QString &member, const QString &value)
{
    if (!isRegistered(className) || member.isEmpty() || value.isEmpty())
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    // At most this many objects per call, those with the lowest ids.
    const QString sql = prototype->buildIdQuery(member, value, 0, kRemovalLimit, QStringLiteral("h_id"), true, true);
    return !sql.isEmpty() && removeByQuery(prototype, sql);
}

bool CHIntent::removeWhere(const QString &className, const QStringList &members, const QStringList &values)
{
    if (!isRegistered(className) || members.isEmpty() || values.isEmpty())
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    const QString sql =
        prototype->buildMemberQuery(members, values, 0, kRemovalLimit, QStringLiteral("h_id"), true, true);
    return !sql.isEmpty() && removeByQuery(prototype, sql);
}

bool CHIntent::removeAll(const QString &className)
{
    if (!isRegistered(className))
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    return removeByQuery(prototype, QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(quotedIdentifier(className)));
}

bool CHIntent::removeByQuery(const HSharedPtr &prototype, const QString &sql)
{
    if (!prototype || sql.isEmpty())
        return false;
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    if (!connection)
        return false;
    bool removed = false;
    if (connection->openResult() == 0)
        removed = prototype->deleteQueryResults(connection, sql);
    pool.releaseConnection(connection);
    return removed;
}
