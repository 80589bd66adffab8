// Loading persisted objects: rows and link rows read back into objects, the loaders that turn
// a SELECT of ids into objects, and the finders, tests and counts by member values.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"

#include <QSet>
#include <QVector>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using ConnectionPtr = QSharedPointer<CDBConnection>;

const QLatin1String kIdMember("h_id");

// The id member's name as one shared string.
const QString &idMember()
{
    return CHIntent::systemMemberNames().first();
}
const QLatin1String kIdColumnHead("SELECT h_id_h_LONGLONG FROM ");
const QLatin1String kIdAttachableColumnHead(
    "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM ");
// Rows findFirst looks at.
constexpr int kFindFirstLimit = 9999;

// State shared by one read of a tree: every (class, id) read so far, and whether the read
// was cut short by the bounds.
struct ReadContext
{
    QSet<QPair<QString, int>> seen;
    bool bounded = false;
};

// The columns of one class's SELECT split into member and kind once, for every row of that
// class read by one loader call; checked against the statement's column names (SQLite's own
// texts, compared without conversion) before each use, so a widened table is split again.
class ColumnPlans
{
public:
    struct Column
    {
        QByteArray name;
        QString member;
        HIntentMemberType kind = HIntentMemberType::INVALID;
        bool split = false;
    };

    const std::vector<Column> &columnsOf(const QString &className, const CDBStatement &statement)
    {
        std::vector<Column> &columns = m_plans[className];
        if (!matches(columns, statement)) {
            columns.clear();
            const int count = statement.columnCount();
            columns.reserve(std::size_t(count));
            for (int i = 0; i < count; ++i) {
                Column column;
                const char *name = sqlite3_column_name(statement.handle(), i);
                column.name = QByteArray(name ? name : "");
                QString tag;
                column.split =
                    HIntentRows::splitColumnName(QString::fromUtf8(column.name), column.member, tag);
                column.kind = CHIntent::kindFromTag(tag);
                columns.push_back(std::move(column));
            }
        }
        return columns;
    }

private:
    static bool matches(const std::vector<Column> &columns, const CDBStatement &statement)
    {
        if (int(columns.size()) != statement.columnCount() || columns.empty())
            return false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const char *name = sqlite3_column_name(statement.handle(), int(i));
            if (!name || std::strcmp(name, columns[i].name.constData()) != 0)
                return false;
        }
        return true;
    }

    QHash<QString, std::vector<Column>> m_plans;
};

// A new object of a registered class, or null.
HSharedPtr createRegistered(const QString &className)
{
    return HSharedPtr(CHIntent::createObject(className, false));
}

// A class a link row may name: registered, with a table.
bool isLoadableClass(const QString &className)
{
    const HSharedPtr prototype = CHIntent::registeredPrototype(className);
    return prototype && prototype->isActiveRecord();
}

void setFromColumn(CHIntent &object, const CDBStatement &statement, int column, const QString &member,
                   HIntentMemberType kind)
{
    if (kind == HIntentMemberType::HINTENT) {
        // The column names the child's class; the child's own values come with its link row.
        if (object.memberKind(member) != HIntentMemberType::HINTENT)
            return;
        if (const HSharedPtr child = createRegistered(statement.columnText(column)))
            object.adoptHIntent(member, child);
    } else if (kind == HIntentMemberType::HINTENTLIST) {
        object.adoptHIntentList(member, HIntentList());
    } else {
        HIntentRows::setValueFromColumn(object, statement, column, member, kind);
    }
}

// A scalar column read into a member of the same kind, in place (what the setter does for a
// member of its own kind, without looking the member up again). False for any other pair,
// which goes through the setters.
bool setScalarInPlace(QVariant &slot, const CDBStatement &statement, int column, HIntentMemberType kind)
{
    if (CHIntent::kindOf(slot) != kind)
        return false;
    switch (kind) {
    case HIntentMemberType::LONGLONG:
        slot = QVariant(qlonglong(statement.columnInt64(column)));
        return true;
    case HIntentMemberType::BOOL:
        slot = QVariant(statement.columnText(column) == QLatin1String("TRUE"));
        return true;
    case HIntentMemberType::STRING:
        slot = QVariant(statement.columnText(column));
        return true;
    default:
        return false;
    }
}

// Reads object's row and links, then its children at depth + 1. The id as read on entry, or 0.
int readTree(CHIntent &object, const ConnectionPtr &connection, ReadContext &context, ColumnPlans &plans,
             int depth)
{
    const int id = object.getInt(idMember());
    const QString className = object.className();
    if (!connection)
        return 0;
    if (depth >= CHIntent::MaxLoadDepth) {
        std::printf("%s Error :: objects nest deeper than %d levels; not read further\n",
                    className.toUtf8().constData(), CHIntent::MaxLoadDepth);
        context.bounded = true;
        return 0;
    }
    const QPair<QString, int> key(className, id);
    if (context.seen.contains(key)) {
        std::printf("%s Error :: object %d is linked more than once; not read again\n", className.toUtf8().constData(),
                    id);
        context.bounded = true;
        return 0;
    }
    context.seen.insert(key);

    CDBStatement *statement = connection->prepareStatement(
        HIntentRows::tableSql("SELECT * FROM %1 WHERE h_id_h_LONGLONG = ?", className));
    if (!statement)
        return 0;
    if (!statement->bindInt(1, id) || !statement->execute()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        return 0;
    }
    if (statement->resultCode() != SQLITE_ROW) {
        connection->releaseStatement(statement);
        return 0;
    }
    const std::vector<ColumnPlans::Column> &columns = plans.columnsOf(className, *statement);
    do {
        for (int i = 0; i < int(columns.size()); ++i) {
            const ColumnPlans::Column &column = columns[std::size_t(i)];
            if (!column.split)
                continue;
            QVariant *slot = object.memberValue(column.member);
            if (!slot)
                continue;
            if (!setScalarInPlace(*slot, *statement, i, column.kind))
                setFromColumn(object, *statement, i, column.member, column.kind);
        }
    } while (statement->next());
    const bool rowFailed = statement->hasFailed();
    if (rowFailed)
        statement->printError(QString());
    connection->releaseStatement(statement);
    if (rowFailed)
        return 0;

    const QVector<HIntentRows::ChildLink> links =
        HIntentRows::childLinksInOrder(connection, QString(), className, id, className);
    bool complete = true;
    for (const HIntentRows::ChildLink &link : links) {
        const HIntentMemberType kind = object.memberKind(link.memberName);
        if (kind == HIntentMemberType::HINTENT) {
            const HSharedPtr child = object.getHIntent(link.memberName);
            if (!child)
                continue;
            child->setIntValue(idMember(), link.childId);
            if (readTree(*child, connection, context, plans, depth + 1) == 0 && context.bounded)
                complete = false;
        } else if (kind == HIntentMemberType::HINTENTLIST) {
            // The row names the class: only a registered class with a table is made.
            const HSharedPtr child = isLoadableClass(link.className) ? createRegistered(link.className) : HSharedPtr();
            if (!child) {
                std::printf("%s Error :: link row names the class %s, which is not loadable\n",
                            className.toUtf8().constData(), link.className.toUtf8().constData());
                return 0;
            }
            child->setIntValue(idMember(), link.childId);
            if (readTree(*child, connection, context, plans, depth + 1) == 0 && context.bounded) {
                complete = false;
                continue;
            }
            object.appendAdoptedToHIntentList(link.memberName, child);
        }
    }
    return complete ? id : 0;
}

// Runs a SELECT of ids on the connection: every id of its first column. False (printed) when it fails.
bool selectIds(const ConnectionPtr &connection, const QString &sql, int maxRows, QVector<int> &ids)
{
    CDBStatement *statement = HIntentRows::executed(connection, QString(), sql);
    if (!statement)
        return false;
    if (statement->resultCode() == SQLITE_ROW) {
        do {
            if (statement->columnCount() > 0)
                ids.append(statement->columnInt(0));
        } while (ids.size() < maxRows && statement->next());
    }
    const bool failed = statement->hasFailed();
    if (failed)
        statement->printError(QString());
    connection->releaseStatement(statement);
    return !failed;
}

using HIntentRows::limitClause;
using HIntentRows::setOk;

} // namespace

int CHIntent::readRow(const ConnectionPtr &connection)
{
    ReadContext context;
    ColumnPlans plans;
    const int result = readTree(*this, connection, context, plans, 0);
    return context.bounded ? 0 : result;
}

CHIntent::ChildLinkMap CHIntent::loadChildLinks(const ConnectionPtr &connection, const QString &memberName,
                                                const QString &className, int parentId) const
{
    ChildLinkMap map;
    const QVector<HIntentRows::ChildLink> links =
        HIntentRows::childLinksInOrder(connection, memberName, className, parentId, m_className);
    for (const HIntentRows::ChildLink &link : links)
        map.insert(link.childId, link.className + QLatin1String(ColumnTagSeparator) + link.memberName);
    return map;
}

HSharedPtr CHIntent::loadFromQuery(HSharedPtr target, const QString &sql, bool *ok)
{
    setOk(ok, false);
    if (!target)
        return HSharedPtr();
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    QVector<int> ids;
    const bool ran = selectIds(connection, sql, 1, ids);
    HSharedPtr result;
    bool loaded = ran;
    if (ran && !ids.isEmpty()) {
        target->setIntValue(idMember(), ids.first());
        ReadContext context;
        ColumnPlans plans;
        readTree(*target, connection, context, plans, 0);
        // A missing row leaves the target as it was; a tree cut short by its bounds is no
        // loaded object.
        if (context.bounded)
            loaded = false;
        else
            result = target;
    }
    pool.releaseConnection(connection);
    setOk(ok, loaded);
    return result;
}

HIntentList CHIntent::loadListFromQuery(const QString &sql, const QString &className, bool *ok)
{
    setOk(ok, false);
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    QVector<int> ids;
    HIntentList objects;
    bool loaded = selectIds(connection, sql, std::numeric_limits<int>::max(), ids);
    if (loaded) {
        objects.reserve(ids.size());
        ColumnPlans plans;
        for (const int id : qAsConst(ids)) {
            const HSharedPtr object = createRegistered(className);
            if (!object)
                continue;
            object->setIntValue(idMember(), id);
            ReadContext context;
            readTree(*object, connection, context, plans, 0);
            if (context.bounded) {
                loaded = false;
                objects.clear();
                break;
            }
            objects.append(object);
        }
    }
    pool.releaseConnection(connection);
    setOk(ok, loaded);
    return objects;
}

HSharedPtr CHIntent::findByMember(const QString &className, bool *ok, const QString &member, const QString &value)
{
    setOk(ok, false);
    if (!isRegistered(className) || member.isEmpty() || value.isEmpty())
        return HSharedPtr();
    const HSharedPtr object = createRegistered(className);
    if (!object)
        return HSharedPtr();
    const QString sql = object->buildIdQuery(member, value, 0, 1, QStringLiteral("h_id"), true, false);
    if (sql.isEmpty())
        return HSharedPtr();
    return loadFromQuery(object, sql, ok);
}

HSharedPtr CHIntent::findByMembers(const QString &className, bool *ok, const QStringList &members,
                                   const QStringList &values)
{
    setOk(ok, false);
    if (!isRegistered(className) || members.isEmpty() || values.isEmpty())
        return HSharedPtr();
    const HSharedPtr object = createRegistered(className);
    if (!object)
        return HSharedPtr();
    const QString sql = object->buildMemberQuery(members, values, 0, 1, QStringLiteral("h_id"), true, false);
    if (sql.isEmpty())
        return HSharedPtr();
    return loadFromQuery(object, sql, ok);
}

HIntentList CHIntent::findAllByMember(const QString &className, bool *ok, const QString &member, const QString &value,
                                      int offset, int limit, const QString &orderBy, bool ascending)
{
    setOk(ok, false);
    if (!isRegistered(className) || member.isEmpty() || value.isEmpty())
        return HIntentList();
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return HIntentList();
    const QString sql = prototype->buildIdQuery(member, value, offset, limit, orderBy, ascending, false);
    if (sql.isEmpty())
        return HIntentList();
    return loadListFromQuery(sql, className, ok);
}

HIntentList CHIntent::findAllByMembers(const QString &className, bool *ok, const QStringList &members,
                                       const QStringList &values, int offset, int limit, const QString &orderBy,
                                       bool ascending)
{
    setOk(ok, false);
    if (!isRegistered(className) || members.isEmpty() || values.isEmpty())
        return HIntentList();
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return HIntentList();
    const QString sql = prototype->buildMemberQuery(members, values, offset, limit, orderBy, ascending, false);
    if (sql.isEmpty())
        return HIntentList();
    return loadListFromQuery(sql, className, ok);
}

HIntentList CHIntent::findAll(const QString &className, bool *ok, int offset, int limit, const QString &orderBy,
                              bool ascending)
{
    setOk(ok, false);
    const HSharedPtr prototype = isRegistered(className) ? registeredPrototype(className) : HSharedPtr();
    if (!prototype)
        return HIntentList();
    QString order = orderBy;
    const QString clause = prototype->orderByClause(order, ascending);
    const QString table = quotedIdentifier(className);
    // Joined, not filled in with arg(): a name holding "%3" must stay as it is.
    QString sql = QLatin1String(kIdColumnHead) + table + QLatin1Char(' ') + clause + QLatin1String(" LIMIT ");
    if (offset != 0)
        sql += QString::number(offset) + QLatin1String(", ");
    sql += QString::number(limit);
    return loadListFromQuery(sql, className, ok);
}

HSharedPtr CHIntent::findFirst(const QString &className, bool *ok)
{
    const HIntentList all = findAll(className, ok, 0, kFindFirstLimit, QStringLiteral("h_id"), true);
    return all.isEmpty() ? HSharedPtr() : all.first();
}

bool CHIntent::exists(const QString &className, bool *ok, const QString &member, const QString &value)
{
    setOk(ok, false);
    if (!isRegistered(className) || member.isEmpty() || value.isEmpty())
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    const QString sql = prototype->buildIdQuery(member, value, 0, 1, QStringLiteral("h_id"), true, false);
    if (sql.isEmpty())
        return false;
    return executeExistsQuery(sql, ok);
}

bool CHIntent::exists(const QString &className, bool *ok, const QStringList &members, const QStringList &values)
{
    setOk(ok, false);
    if (!isRegistered(className) || members.isEmpty() || values.isEmpty())
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    const QString sql = prototype->buildMemberQuery(members, values, 0, 1, QStringLiteral("h_id"), true, false);
    if (sql.isEmpty())
        return false;
    return executeExistsQuery(sql, ok);
}

int CHIntent::count(const QString &className)
{
    if (className.isEmpty() || !registeredPrototype(className))
        return -1;
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    int result = -1;
    if (CDBStatement *statement =
            connection->prepareStatement(QStringLiteral("SELECT Count(*) FROM %1").arg(quotedIdentifier(className)))) {
        if (!statement->execute())
            statement->printError(QString());
        else if (statement->resultCode() == SQLITE_ROW && statement->columnCount() == 1)
            result = statement->columnInt(0);
        connection->releaseStatement(statement);
    }
    pool.releaseConnection(connection);
    return result;
}

QString CHIntent::buildIdQuery(const QString &member, const QString &value, int offset, int limit,
                               const QString &orderBy, bool ascending, bool withAttachable) const
{
    const QString column = columnName(member);
    if (column.isEmpty())
        return QString();
    QString order = orderBy;
    return (withAttachable ? kIdAttachableColumnHead : kIdColumnHead) + quotedIdentifier(m_className)
        + QLatin1String(" WHERE ") + quotedIdentifier(column) + QLatin1Char('=') + sqlStringLiteral(value)
        + orderByClause(order, ascending) + limitClause(offset, limit);
}

QString CHIntent::buildMemberQuery(const QStringList &members, const QStringList &values, int offset, int limit,
                                   const QString &orderBy, bool ascending, bool withAttachable) const
{
    if (members.isEmpty() || members.size() != values.size())
        return QString();
    QStringList pairs;
    for (int i = 0; i < members.size(); ++i) {
        const QString column = columnName(members.at(i));
        if (column.isEmpty() || values.at(i).isEmpty())
            continue;
        pairs.append(QLatin1Char(' ') + quotedIdentifier(column) + QLatin1Char('=') + sqlStringLiteral(values.at(i))
                     + QLatin1Char(' '));
    }
    // Nothing left to compare: refused here rather than as a statement that cannot run.
    if (pairs.isEmpty())
        return QString();
    QString order = orderBy;
    return (withAttachable ? kIdAttachableColumnHead : kIdColumnHead) + quotedIdentifier(m_className)
        + QLatin1String(" WHERE ") + pairs.join(QLatin1String(" AND ")) + orderByClause(order, ascending)
        + limitClause(offset, limit);
}

QString CHIntent::orderByClause(QString &orderBy, bool ascending) const
{
    if (orderBy.isEmpty() || !hasMember(orderBy))
        orderBy = QLatin1String(kIdMember);
    QString column = columnName(orderBy);
    // An object without its system members still orders by the id column.
    if (column.isEmpty())
        column = QStringLiteral("h_id_h_LONGLONG");
    return QStringLiteral(" ORDER BY %1 %2")
        .arg(quotedIdentifier(column), ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}
