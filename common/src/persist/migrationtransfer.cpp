// The table transfer of the migration: objects loaded from the rows and link rows of one
// database, rebuilt in the shape of another database's tables and inserted there with new ids
// and new link rows.
#include "migrationsequence.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"
#include "logger.h"

#include <QMetaType>
#include <QVector>

#include <sqlite3.h>

#include <cstdio>
#include <limits>
#include <optional>

namespace {

// The id member is handled apart from the others: insertObject leaves it out of the INSERT, so
// SQLite assigns the id, and loadChildren uses its value to find an object's link rows.
const QLatin1String kIdMember(CHIntent::IdMember);

// The returned byte array is a temporary that lives to the end of the full expression, so
// constData() on it may be passed straight to printf but must not be kept in a pointer.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// One message serves several causes: the callers log it for a table without columns, and also when
// a statement on the table cannot be prepared, bound or run. loadChildren passes the name of the
// owning table, not that of its link table.
void logMissingTable(const QString &table)
{
    VEK_LOG(LogLevel::Error, QStringLiteral("ERROR :: Table %1 does not exist.").arg(table));
}

// Gives object the member with the empty value of kind; false for no kind.
bool setEmptyValue(CHIntent &object, const QString &name, HIntentMemberType kind)
{
    // The type of the empty value matters as much as the value: loadChildren and convertObjectAt
    // later decide by memberType whether a link or an old value fits the member.
    switch (kind) {
    case HIntentMemberType::LONGLONG:
        return object.setLongLongValue(name, 0);
    case HIntentMemberType::BOOL:
        return object.setBoolValue(name, false);
    case HIntentMemberType::DOUBLE:
        return object.setDoubleValue(name, 0.0);
    case HIntentMemberType::STRING:
        return object.setStringValue(name, QString());
    case HIntentMemberType::STRINGLIST:
        return object.setStringListValue(name, QStringList());
    case HIntentMemberType::INTLIST:
        return object.setIntListValue(name, IntList());
    case HIntentMemberType::DOUBLELIST:
        return object.setDoubleListValue(name, DoubleList());
    case HIntentMemberType::BOOLLIST:
        return object.setBoolListValue(name, BoolList());
    case HIntentMemberType::HINTENT:
        return object.setHIntent(name, HSharedPtr(new CHIntent()), true);
    case HIntentMemberType::HINTENTLIST:
        return object.setHIntentList(name, HIntentList(), true);
    case HIntentMemberType::INVALID:
        break;
    }
    return false;
}

// Sets object's member from the current row's column of the given tag (compared exactly). A
// list of children is emptied: it is filled from the link rows.
void setFromColumn(CHIntent &object, const QString &member, const QString &tag, const CDBStatement &row, int column)
{
    const HIntentMemberType kind = CHIntent::kindFromTag(tag);
    // loadChildren appends to the list afterwards, so a row has to be loaded before its links;
    // loading it again later would empty the list.
    if (kind == HIntentMemberType::HINTENTLIST)
        object.setHIntentListValue(member, HIntentList(), true);
    else
        HIntentRows::setValueFromColumn(object, row, column, member, kind);
}

// Prepares sql on connection; null (printed) when it does not compile.
CDBStatement *prepare(const QSharedPointer<CDBConnection> &connection, const QString &sql,
                      const QString &context)
{
    // A null connection gives null without any output. Whoever receives a statement owns it and
    // has to hand it back with releaseStatement on every path, a failed bind or run included.
    if (!connection)
        return nullptr;
    CDBStatement *statement = connection->prepareStatement(sql);
    if (statement && statement->hasFailed()) {
        statement->printError(context);
        connection->releaseStatement(statement);
    }
    return statement;
}

// One link row.
struct ChildLink
{
    // childType is the child's class and thereby the table holding its row; childName is the
    // member of the parent that receives the child.
    int childId = 0;
    QString childType;
    QString childName;
};

} // namespace

bool CMigrationSequence::beginOrCommit(const ConnectionPtr &connection, bool begin)
{
    // SQLite does not nest BEGIN: a second one inside an open transaction fails. That is why
    // insertObject starts a transaction for the top-level object and lets the children run inside
    // it. A failed COMMIT is not rolled back here; insertObject deals with it.
    return executeSQL(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

bool CMigrationSequence::rollback(const ConnectionPtr &connection)
{
    // False is passed because executeSQL itself calls rollback on failure: with true, a failing
    // ROLLBACK would call itself again without end.
    return executeSQL(connection, QStringLiteral("ROLLBACK"), false);
}

bool CMigrationSequence::executeSQL(const ConnectionPtr &connection, const QString &sql, bool rollbackOnFailure)
{
    if (!connection || sql.isEmpty())
        return false;
    CDBStatement *statement = prepare(connection, sql, QString());
    if (!statement)
        return false;
    const bool ran = statement->execute();
    if (!ran)
        statement->printError(QString());
    // Released before the ROLLBACK, so that no statement of this call is still open when the
    // transaction is undone.
    connection->releaseStatement(statement);
    if (!ran && rollbackOnFailure)
        rollback(connection);
    return ran;
}

HIntentMemberType CMigrationSequence::kindOfTypeId(int typeId) const
{
    // The five ids of this sequence are the ones CHIntent registered (see the constructor).
    return CHIntent::kindOfTypeId(typeId);
}

bool CMigrationSequence::isKnownClass(const QString &className) const
{
    // A cached class is accepted because convertObjectAt and loadVelmDetails add a prototype only
    // after prototypeFromTable has read the table's layout. insertObject relies on this check
    // before it puts a class name into SQL.
    return !className.isEmpty() && (prototypes.contains(className) || CHIntent::isRegistered(className));
}

QString CMigrationSequence::columnName(const HSharedPtr &object, const QString &member) const
{
    if (!object)
        return QString();
    const HIntentMemberType kind = kindOfTypeId(object->memberType(member));
    if (kind == HIntentMemberType::INVALID)
        return QString();
    // For example, the member "h_id" of kind LONGLONG becomes "h_id_h_LONGLONG", the column that
    // listRowIds and loadRows name in their SQL. HIntentRows::splitColumnName is used for the way
    // back.
    return member + QLatin1String(CHIntent::ColumnTagSeparator) + CHIntent::kindTag(kind);
}

HSharedPtr CMigrationSequence::prototypeFromTable(const QString &table, const ConnectionPtr &connection)
{
    CDBStatement *statement = HIntentRows::executed(
        connection, QString(), QStringLiteral("pragma table_info( %1 )").arg(CHIntent::quotedIdentifier(table)));
    if (!statement) {
        logMissingTable(table);
        return HSharedPtr();
    }
    // SQLite does not treat table_info of an unknown table as an error; it returns no rows. This
    // test is therefore the one that recognises a missing table.
    if (statement->resultCode() != SQLITE_ROW) {
        connection->releaseStatement(statement);
        logMissingTable(table);
        return HSharedPtr();
    }
    int nameColumn = -1;
    for (int i = 0; i < statement->columnCount(); ++i) {
        // table_info returns one row per table column, with the column's name in the field "name".
        // The field is looked up by its title, so its position does not matter; if it is not
        // found, the prototype stays without members.
        if (statement->columnName(i) == QLatin1String("name"))
            nameColumn = i;
    }
    HSharedPtr prototype(new CHIntent());
    // The statement already stands on its first row when its result code is SQLITE_ROW, so the row
    // is handled before next() is called. The other row loops here work the same way; a plain
    // while loop would skip the first row.
    do {
        QString member;
        QString tag;
        // The tag is trimmed and put in upper case, so a tag written "string" still counts as
        // STRING. A column that does not split into member and tag, or whose tag stands for no
        // kind, adds no member.
        if (nameColumn >= 0 && HIntentRows::splitColumnName(statement->columnText(nameColumn), member, tag))
            setEmptyValue(*prototype, member, CHIntent::kindFromTag(tag.trimmed().toUpper()));
    } while (statement->next());
    // A layout read in part would silently drop columns.
    if (statement->hasFailed()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        return HSharedPtr();
    }
    connection->releaseStatement(statement);
    return prototype;
}

HSharedPtr CMigrationSequence::cachedPrototype(const QString &className) const
{
    // The caller gets the shared prototype itself, not a copy. loadChildren and convertObjectAt
    // clone it before setting values; writing to it directly would change the starting values of
    // every later object of the class.
    return prototypes.value(className);
}

IntList CMigrationSequence::listRowIds(const QString &table, const ConnectionPtr &connection)
{
    IntList ids;
    // The ids are collected first and the statement is released, so loadAllRows can then read each
    // row with a statement of its own while this one is no longer open.
    CDBStatement *statement = HIntentRows::executed(
        connection, QString(), QStringLiteral("select h_id_h_LONGLONG from %1").arg(CHIntent::quotedIdentifier(table)));
    if (!statement) {
        logMissingTable(table);
        return ids;
    }
    if (statement->resultCode() == SQLITE_ROW) {
        do
            ids.append(statement->columnInt(0));
        while (statement->next());
    }
    // Part of the ids would transfer part of the table as if it were all of it.
    if (statement->hasFailed()) {
        statement->printError(table);
        // An empty result can thus mean an empty table or a failed read; loadAllRows appends
        // nothing in both cases.
        ids.clear();
    }
    connection->releaseStatement(statement);
    return ids;
}

bool CMigrationSequence::loadRow(const QString &table, const HSharedPtr &object, const ConnectionPtr &connection,
                                 int id)
{
    // The value -1 means "every row" here and nowhere deeper. loadRows takes a separate flag, so a
    // link row whose child_id happens to be -1 looks for that one id instead of reading the whole
    // table into one child.
    return loadRows(table, object, connection, id, id == -1, nullptr);
}

bool CMigrationSequence::loadRows(const QString &table, const HSharedPtr &object, const ConnectionPtr &connection,
                                  int id, bool allRows, bool *found)
{
    // Set before the first return, so the caller can read it even when the load fails. A true
    // result with *found false means that the query ran and matched no row.
    if (found)
        *found = false;
    if (!object)
        return false;
    const QString quotedTable = CHIntent::quotedIdentifier(table);
    CDBStatement *statement =
        prepare(connection,
                allRows ? QStringLiteral("select * from %1").arg(quotedTable)
                        : QStringLiteral("select * from %1 where h_id_h_LONGLONG = ?1").arg(quotedTable),
                QString());
    if (!statement) {
        logMissingTable(table);
        return false;
    }
    // The statement for every row has no parameter, so the id is bound for the single-row form
    // alone.
    if ((!allRows && !statement->bindInt(1, id)) || !statement->execute()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        logMissingTable(table);
        return false;
    }
    if (statement->resultCode() == SQLITE_ROW) {
        if (found)
            *found = true;
        do {
            for (int column = 0; column < statement->columnCount(); ++column) {
                QString member;
                QString tag;
                // The object decides what is loaded: a column whose member it does not already
                // have is ignored, so the caller must pass a clone of a prototype or another
                // object with its members in place.
                if (HIntentRows::splitColumnName(statement->columnName(column), member, tag) && object->hasMember(member))
                    setFromColumn(*object, member, tag, *statement, column);
            }
        } while (statement->next());
    }
    // next() ends the loop both at the last row and on an error; hasFailed tells the two apart.
    // After a false result the object may already hold values from rows read earlier, and the
    // callers in this file discard it.
    const bool complete = !statement->hasFailed();
    if (!complete)
        statement->printError(table);
    connection->releaseStatement(statement);
    return complete;
}

bool CMigrationSequence::loadChildren(const QString &table, const HSharedPtr &object, const ConnectionPtr &connection)
{
    if (!object)
        return false;
    CDBStatement *statement = prepare(connection,
                                      QStringLiteral("select * from %1 where parent_id = ?1")
                                          .arg(CHIntent::quotedIdentifier(CHIntent::linkTableName(table))),
                                      QString());
    if (!statement) {
        logMissingTable(table);
        return false;
    }
    // The link rows are found by the object's own "h_id", so its row must have been loaded before.
    // The query has no ORDER BY: the children of a list member come in the order in which SQLite
    // returns the link rows.
    if (!statement->bindInt(1, object->getInt(kIdMember)) || !statement->execute()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        logMissingTable(table);
        return false;
    }
    // The link rows are read first, so that no read of this table is open while the
    // children's tables are read.
    QVector<ChildLink> links;
    if (statement->resultCode() == SQLITE_ROW) {
        // The columns are found by name because "select *" follows the order of the table's
        // definition. A column that is not there leaves its index at -1, and the link then gets 0
        // or an empty text in its place.
        int idColumn = -1;
        int typeColumn = -1;
        int nameColumn = -1;
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QString name = statement->columnName(i);
            if (name == QLatin1String("child_id"))
                idColumn = i;
            else if (name == QLatin1String("child_type"))
                typeColumn = i;
            else if (name == QLatin1String("child_name"))
                nameColumn = i;
        }
        do {
            ChildLink link;
            link.childId = idColumn >= 0 ? statement->columnInt(idColumn) : 0;
            link.childType = typeColumn >= 0 ? statement->columnText(typeColumn) : QString();
            link.childName = nameColumn >= 0 ? statement->columnText(nameColumn) : QString();
            links.append(link);
        } while (statement->next());
    }
    bool complete = !statement->hasFailed();
    if (!complete)
        statement->printError(table);
    connection->releaseStatement(statement);

    for (const ChildLink &link : qAsConst(links)) {
        // Only the class of a cached prototype names a table to read the child from.
        const HSharedPtr prototype = cachedPrototype(link.childType);
        if (!prototype)
            continue;
        HSharedPtr child(prototype->clone());
        bool found = false;
        // A child that cannot be read makes the result false, but the remaining links are still
        // followed, so the object ends up with each child that could be loaded.
        if (!loadRows(link.childType, child, connection, link.childId, false, &found)) {
            complete = false;
            continue;
        }
        // A link row without its child's row would bring in an empty child.
        if (!found) {
            std::printf("%s Error :: child %d of %s has no row\n", utf8(link.childType).constData(), link.childId,
                        utf8(table).constData());
            // Unlike a failed read, a missing row leaves the result as it is: the link is printed
            // and passed over.
            continue;
        }
        // The kind of the parent's member decides between setting a single child and appending to
        // a list. A link naming an absent member, or one of another kind, attaches nothing.
        const int memberType = object->memberType(link.childName);
        if (memberType == hintentTypeId)
            object->setHIntent(link.childName, child, true);
        else if (memberType == hintentListTypeId)
            object->appendToHIntentList(link.childName, child, true);
    }
    return complete;
}

void CMigrationSequence::loadAllRows(const QString &table, const HSharedPtr &prototype,
                                     const ConnectionPtr &connection, HIntentList &out)
{
    if (!prototype)
        return;
    const IntList ids = listRowIds(table, connection);
    // The ids were read with columnInt, so the cast back to int loses nothing.
    for (const qlonglong id : ids) {
        HSharedPtr object(prototype->clone());
        bool found = false;
        // A row that cannot be read, or that has gone since the ids were listed, is left out and
        // the loop goes on with the next id.
        if (!loadRows(table, object, connection, int(id), false, &found) || !found)
            continue;
        loadChildren(table, object, connection);
        out.append(object);
    }
}

bool CMigrationSequence::loadVelmDetails(HIntentList &out)
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    const QString table = QLatin1String(DocumentName);
    if (const HSharedPtr prototype = prototypeFromTable(table, connection)) {
        // The name is set before loadAllRows clones the prototype, because convertObject and
        // insertObject later find the table through the object's className.
        prototype->setClassName(table);
        loadAllRows(table, prototype, connection, out);
        // Cached after the rows are loaded, so during the load loadChildren sees the prototypes
        // that were cached before this call.
        prototypes.insert(table, prototype);
    }
    // The connection belongs to the database the pool is set to at this moment and is not kept for
    // reuse, as the pool may be switched to another database before the next call.
    pool.releaseConnection(connection, true);
    return true;
}

HSharedPtr CMigrationSequence::convertObject(const HSharedPtr &old, const ConnectionPtr &connection)
{
    return convertObjectAt(old, connection, 0);
}

HSharedPtr CMigrationSequence::convertObjectAt(const HSharedPtr &old, const ConnectionPtr &connection, int depth)
{
    if (!old)
        return HSharedPtr();
    const QString className = old->className();
    // A tree of children that runs on (or round) past the bound is not rebuilt.
    if (depth >= CHIntent::MaxLoadDepth) {
        std::printf("%s Error :: objects nest deeper than %d levels; not rebuilt\n", utf8(className).constData(),
                    CHIntent::MaxLoadDepth);
        return HSharedPtr();
    }
    // The cache is keyed by class name alone and does not record which database a layout came
    // from. A cached prototype is used as it stands, and the table on connection is read only when
    // there is none.
    HSharedPtr prototype = cachedPrototype(className);
    if (!prototype) {
        if (!CHIntent::isRegistered(className)) {
            std::printf("%s Error :: not a registered class; no table to rebuild it in\n", utf8(className).constData());
            return HSharedPtr();
        }
        prototype = prototypeFromTable(className, connection);
        if (!prototype)
            return HSharedPtr();
        prototype->setClassName(className);
        prototypes.insert(className, prototype);
    }

    HSharedPtr rebuilt(prototype->clone());
    rebuilt->enableActiveRecord();
    const QStringList names = rebuilt->memberNames();
    // The loop runs over the members of the new layout, which is why members known only to the old
    // object drop out.
    for (const QString &name : names) {
        const int typeId = old->memberType(name);
        // Type id 0 means that the old object lacks the member. Nothing is converted between
        // kinds: if old holds a member as LONGLONG and the table has it as STRING, the rebuilt
        // object keeps the empty string. A matching "h_id" is copied like any other value, so
        // transferClass resets the ids afterwards.
        if (typeId == 0 || typeId != rebuilt->memberType(name))
            continue;
        switch (kindOfTypeId(typeId)) {
        case HIntentMemberType::LONGLONG:
            rebuilt->setLongLongValue(name, old->getLongLongValue(name));
            break;
        case HIntentMemberType::BOOL:
            rebuilt->setBoolValue(name, old->getBoolValue(name));
            break;
        case HIntentMemberType::DOUBLE:
            rebuilt->setDoubleValue(name, old->getDoubleValue(name));
            break;
        case HIntentMemberType::STRING:
            rebuilt->setStringValue(name, old->getStringValue(name));
            break;
        case HIntentMemberType::STRINGLIST:
            rebuilt->setStringListValue(name, old->getStringListValue(name));
            break;
        case HIntentMemberType::INTLIST:
            rebuilt->setIntListValue(name, old->getIntListValue(name));
            break;
        case HIntentMemberType::DOUBLELIST:
            rebuilt->setDoubleListValue(name, old->getDoubleListValue(name));
            break;
        case HIntentMemberType::BOOLLIST:
            rebuilt->setBoolListValue(name, old->getBoolListValue(name));
            break;
        case HIntentMemberType::HINTENT: {
            const HSharedPtr child = convertObjectAt(old->getHIntentValue(name), connection, depth + 1);
            // One child that cannot be rebuilt gives up the whole tree, so that an object is not
            // stored with a child silently missing.
            if (!child)
                return HSharedPtr();
            rebuilt->setHIntent(name, child, true);
            break;
        }
        case HIntentMemberType::HINTENTLIST: {
            // The list is built aside and set once all its children are rebuilt; their order is
            // kept.
            HIntentList children;
            const HIntentList oldChildren = old->getHIntentListValue(name);
            for (const HSharedPtr &oldChild : oldChildren) {
                const HSharedPtr child = convertObjectAt(oldChild, connection, depth + 1);
                if (!child)
                    return HSharedPtr();
                children.append(child);
            }
            rebuilt->setHIntentList(name, children, true);
            break;
        }
        case HIntentMemberType::INVALID:
            break;
        }
    }
    return rebuilt;
}

bool CMigrationSequence::bindMemberValue(const QString &member, int index, CDBStatement *statement,
                                         const HSharedPtr &object)
{
    return object && object->bindMemberValue(member, index, statement, nullptr);
}

int CMigrationSequence::insertObject(const HSharedPtr &object, const ConnectionPtr &connection, int parentId,
                                     const QString &attachableType)
{
    if (!object || !connection)
        return 0;
    const QString className = object->className();
    if (!isKnownClass(className)) {
        HIntentRows::printNotATable(className, className);
        return 0;
    }
    // An empty attachableType marks the top level. A nested call has to pass its parent's class,
    // or it would send a second BEGIN inside the open transaction.
    const bool topLevel = attachableType.isEmpty();
    if (topLevel && !beginOrCommit(connection, true))
        return 0;
    // A top-level object that is not stored keeps the system members of its whole tree.
    std::optional<HIntentRows::SystemMemberSnapshot> before;
    // Taken after BEGIN has succeeded and before the first member is changed. A nested call takes
    // no snapshot, since the one of the top-level object covers its descendants too.
    if (topLevel)
        before.emplace(*object);
    // At a nested level this just returns 0; insertChild turns that into false and each caller
    // passes it on until the top level rolls back once for the whole tree. Any open statement must
    // be released before calling it, as it does not know of one.
    const auto fail = [&]() {
        if (topLevel) {
            rollback(connection);
            before->restore();
        }
        return 0;
    };

    // These four members are set before memberNames is read, so they are written as columns like
    // the rest and the table needs columns for them. transferClass passes -1 and an empty type for
    // an object without a parent.
    object->setIntValue(QLatin1String(CHIntent::AttachableIdMember), parentId);
    object->setStringValue(QLatin1String(CHIntent::AttachableTypeMember), attachableType);
    const QString now = HIntentRows::timeText();
    object->setStringValue(QLatin1String(CHIntent::CreatedAtMember), now);
    object->setStringValue(QLatin1String(CHIntent::UpdateAtMember), now);

    // Positional parameters: every column gets its own member's value.
    QStringList members;
    QString columns;
    QString parameters;
    const QStringList names = object->memberNames();
    // members, columns and parameters grow in step. With a (STRING) and b (LONGLONG) the columns
    // are "a_h_STRING","b_h_LONGLONG", the parameters "?,?", and a is bound at index 1, b at index
    // 2. A member skipped in one of them but not in the others would shift the values.
    for (const QString &name : names) {
        if (name == kIdMember)
            continue;
        const QString column = columnName(object, name);
        if (column.isEmpty()) {
            std::printf("%s Error :: member %s has no column form\n", utf8(className).constData(),
                        utf8(name).constData());
            return fail();
        }
        if (!members.isEmpty()) {
            columns += QLatin1Char(',');
            parameters += QLatin1Char(',');
        }
        members.append(name);
        columns += CHIntent::quotedIdentifier(column);
        parameters += QLatin1Char('?');
    }

    // The three texts are filled in by a single arg call, which replaces the markers in one pass;
    // with chained calls, a "%2" inside a name would be taken for a marker.
    CDBStatement *statement = prepare(
        connection,
        QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);").arg(CHIntent::quotedIdentifier(className), columns, parameters),
        className);
    if (!statement)
        return fail();
    bool ok = true;
    for (int i = 0; i < members.size() && ok; ++i)
        ok = bindMemberValue(members.at(i), i + 1, statement, object);
    if (!ok || !statement->execute()) {
        statement->printError(className);
        connection->releaseStatement(statement);
        return fail();
    }
    connection->releaseStatement(statement);

    // last_insert_rowid belongs to the connection and changes with each insert, so it is read on
    // this same connection before any child or link row is inserted.
    statement = prepare(connection, QStringLiteral("SELECT last_insert_rowid()"), className);
    if (!statement)
        return fail();
    if (!statement->execute() || statement->resultCode() != SQLITE_ROW) {
        statement->printError(className);
        connection->releaseStatement(statement);
        return fail();
    }
    // Ids are handled as 32-bit integers: a row id beyond them cannot be kept.
    const qint64 rowId = statement->columnInt64(0);
    connection->releaseStatement(statement);
    // For example, 2147483647 is still accepted, while 2147483648 makes the insert fail and the
    // transaction is rolled back.
    if (rowId < 1 || rowId > std::numeric_limits<int>::max()) {
        std::printf("%s Error :: no usable id for the new row (%lld)\n", utf8(className).constData(),
                    static_cast<long long>(rowId));
        return fail();
    }
    const int newId = int(rowId);
    // Set before the children are visited: if the tree leads back to this object, insertChild
    // finds an id other than -1 and refuses it, which ends the recursion.
    object->setIntValue(kIdMember, newId);

    // Children follow their parent's row because both their "attachable_id" and their link row
    // need the parent's new id. A list is inserted by index, so its link rows are written in list
    // order.
    for (const QString &name : names) {
        const int typeId = object->memberType(name);
        if (typeId == hintentTypeId) {
            if (!insertChild(connection, object->getHIntentValue(name), className, newId, name))
                return fail();
        } else if (typeId == hintentListTypeId) {
            const int size = object->listSize(name);
            for (int i = 0; i < size; ++i) {
                if (!insertChild(connection, object->getHIntentListAt(name, i), className, newId, name))
                    return fail();
            }
        }
    }

    if (topLevel && !beginOrCommit(connection, false)) {
        // A COMMIT that fails can leave the transaction open; the connection must not carry
        // it into the next object's BEGIN.
        if (connection->handle() && !sqlite3_get_autocommit(connection->handle()))
            rollback(connection);
        // fail() is not used here because it always sends ROLLBACK, which is an error when no
        // transaction is open any more. The system members are restored in either case, since the
        // object does not count as stored.
        before->restore();
        return 0;
    }
    return newId;
}

bool CMigrationSequence::insertChild(const ConnectionPtr &connection, const HSharedPtr &child,
                                     const QString &parentClass, int parentId, const QString &memberName)
{
    // The empty class name is refused because insertObject would take the child for a top-level
    // object.
    if (!child || parentClass.isEmpty())
        return false;
    bool ok = false;
    // The id must be present and -1. An object that appears twice in the tree got its id at the
    // first visit, so the second visit fails here and the whole top-level insert is undone.
    if (child->getInt(kIdMember, &ok) != -1 || !ok)
        return false;
    // A non-empty attachable type: the child joins the parent's transaction.
    const int childId = insertObject(child, connection, parentId, parentClass);
    if (childId <= 0)
        return false;
    // Written after the child, whose new id it needs. For instance, child 40 of class X in member
    // m of parent 12 gives the row (12, 40, X, m), which is what loadChildren reads to attach it
    // again.
    return HIntentRows::runBound(
        connection, QString(),
        QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?1,?2,?3,?4)")
            .arg(CHIntent::quotedIdentifier(CHIntent::linkTableName(parentClass))),
        {parentId, childId, child->className(), memberName});
}

bool CMigrationSequence::transferClass()
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    bool transferred = true;
    for (const HSharedPtr &object : qAsConst(objects)) {
        const QString className = object ? object->className() : QString();
        int id = 0;
        if (const HSharedPtr rebuilt = convertObject(object, connection)) {
            // The rebuilt tree may carry ids copied from the old database, and insertChild accepts
            // a child only with -1. The reset touches the rebuilt tree, while the entry in objects
            // stays as it was loaded.
            rebuilt->resetIdsRecursively();
            id = insertObject(rebuilt, connection, -1, QString());
        }
        // Id 0 covers both failures, an object that could not be rebuilt and one that could not be
        // inserted. A null entry also ends up here, with an empty class name in the log.
        if (id == 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("ERROR :: to save data for %1").arg(className));
            transferred = false;
            break;
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Successfully transfered and saved data for %1").arg(className));
    }
    // Not kept for reuse.
    pool.releaseConnection(connection, true);
    // True as well when objects is empty, so the result alone does not show that anything was
    // stored.
    return transferred;
}
