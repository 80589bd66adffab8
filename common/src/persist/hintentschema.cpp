// The tables of persisted classes: creation and widening at start-up, and the statement and
// transaction helpers the database operations of CHIntent share.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"

#include <QDebug>

#include <sqlite3.h>

#include <cstdio>

namespace {

using ConnectionPtr = QSharedPointer<CDBConnection>;

// The suffix is added before quoting, so that class name and suffix form one identifier. The same
// name must come out at creation and at upgrade, where the unique index is dropped by it.
QString indexName(const QString &className, const char *suffix)
{
    return CHIntent::quotedIdentifier(className + QLatin1String(suffix));
}

// Takes plain names and quotes each by itself: a and b become "a","b". Names that are already
// quoted would be quoted twice.
QString joinQuoted(const QStringList &names)
{
    QStringList quoted;
    quoted.reserve(names.size());
    for (const QString &name : names)
        quoted.append(CHIntent::quotedIdentifier(name));
    return quoted.join(QLatin1Char(','));
}


} // namespace

QString CHIntent::quotedIdentifier(const QString &name)
{
    QString quoted = name;
    // A quote inside the name is doubled, so it does not end the identifier: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CHIntent::sqlStringLiteral(const QString &value)
{
    QString quoted = value;
    // The same for text values, with single quotes: it's becomes 'it''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The name comes back unquoted, so it has to go through quotedIdentifier() before it is put into a
// statement.
QString CHIntent::linkTableName(const QString &className)
{
    return className + QLatin1String(LinkTableSuffix);
}

// Joins member, separator and kind tag, as in "h_id_h_LONGLONG". Because the kind is part of the
// name, a member that changes its kind gets another column name. Empty for an unknown member or an
// INVALID value, and the table builders skip such members.
QString CHIntent::columnName(const QString &member, const QVariant *value) const
{
    if (!value)
        value = memberValue(member);
    if (!value)
        return QString();
    const HIntentMemberType kind = kindOf(*value);
    if (kind == HIntentMemberType::INVALID)
        return QString();
    return member + QLatin1String(ColumnTagSeparator) + kindTag(kind);
}

// Gives the declaration that follows the column name in CREATE TABLE and ALTER TABLE. Empty under
// the same conditions as columnName().
QString CHIntent::sqlType(const QString &member, const QVariant *value) const
{
    if (!value)
        value = memberValue(member);
    if (!value)
        return QString();
    QString type;
    switch (kindOf(*value)) {
    case HIntentMemberType::INVALID:
        return QString();
    case HIntentMemberType::LONGLONG:
        // In SQLite an INTEGER PRIMARY KEY is the row id itself. This is why insertRow() can use
        // the last inserted row id as "h_id".
        type = member == QLatin1String(IdMember) ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                  : QStringLiteral("INTEGER");
        break;
    case HIntentMemberType::BOOL:
        type = QStringLiteral("VARCHAR(6)");
        break;
    case HIntentMemberType::DOUBLE:
        type = QStringLiteral("DOUBLE");
        break;
    // Strings, lists in their joined form and the class names of children are stored as text.
    default:
        type = QStringLiteral("TEXT");
        break;
    }
    // NOT NULL also serves as a mark: upgradeTable() reads it back from the table to see which
    // members already count as unique.
    if (m_uniqueMembers.contains(member))
        type += QLatin1String(" NOT NULL");
    return type;
}

// Trims the caller's tag in place, while the upper case is used for the lookup only. Pass a copy
// if the original text is still needed.
int CHIntent::typeFromTag(QString &tag)
{
    tag = tag.trimmed();
    return typeIdOf(kindFromTag(tag.toUpper()));
}

void CHIntent::createTablesForRegisteredClasses()
{
    const QStringList names = registeredClassNames();
    for (const QString &name : names) {
        const HSharedPtr prototype = registeredPrototype(name);
        // Classes that are not active records get no table. They are passed over without a
        // message.
        if (!prototype || !prototype->isActiveRecord())
            continue;
        // A failure is printed and the loop goes on, so one class that cannot be created does not
        // keep the others from getting their tables.
        if (!prototype->createTable())
            std::printf("Error creating table for class %s\n", prototype->className().toUtf8().constData());
    }
}

// Upgrades the table when it exists, else creates it with its link table and indexes. Either way
// it happens in one transaction, so a failure part way leaves no half-built table behind.
bool CHIntent::createTable() const
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    if (!connection || !beginOrCommit(connection, true))
        return false;

    const int state = upgradeTable(connection);
    // The statements of upgradeTable() run without a rollback of their own, so the transaction is
    // still open and is ended here.
    if (state == TableUpgradeFailed) {
        rollback(connection);
        return false;
    }
    if (state == TableMissing) {
        const QString table = quotedIdentifier(m_className);
        QStringList columns;
        QStringList uniqueColumns;
        for (const auto &entry : m_members) {
            const QString column = columnName(entry.first, &entry.second);
            const QString type = sqlType(entry.first, &entry.second);
            if (column.isEmpty() || type.isEmpty())
                continue;
            columns.append(quotedIdentifier(column) + QLatin1Char(' ') + type);
            if (m_uniqueMembers.contains(entry.first))
                uniqueColumns.append(column);
        }
        // The last argument lets executeSQL() roll back when the statement fails, so the method
        // simply returns.
        if (!executeSQL(connection,
                        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(QLatin1Char(','))),
                        true))
            return false;
        // One index spans the unique members together: with a and b unique, two rows may share a
        // as long as their b differs.
        if (!uniqueColumns.isEmpty()
            && !executeSQL(connection,
                           QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                               .arg(indexName(m_className, "_index"), table, joinQuoted(uniqueColumns)),
                           true))
            return false;

        // Each class has a link table for its children. insertLinkRows() fills the four columns
        // after h_id, which counts up and so keeps the order of writing.
        const QString link = quotedIdentifier(linkTableName(m_className));
        const QString linkStatements[] = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,"
                           "child_type TEXT NOT NULL,child_name TEXT NOT NULL)")
                .arg(link),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_name)")
                .arg(indexName(m_className, "_index_ONE"), link),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id )")
                .arg(indexName(m_className, "_index_TWO"), link),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_id,child_type)")
                .arg(indexName(m_className, "_index_THREE"), link),
        };
        for (const QString &sql : linkStatements) {
            if (!executeSQL(connection, sql, true))
                return false;
        }
    }

    if (!beginOrCommit(connection, false))
        return false;
    pool.releaseConnection(connection);
    return true;
}

// Compares the columns of the table with the members of the prototype, adds the missing ones and
// rebuilds the unique index when a unique member was not covered. Columns without a member are
// left alone. It must run inside the caller's transaction.
int CHIntent::upgradeTable(const ConnectionPtr &connection) const
{
    if (!connection)
        return TableUpgradeFailed;
    CDBStatement *statement =
        connection->prepareStatement(QStringLiteral("pragma table_info( %1 )").arg(quotedIdentifier(m_className)));
    if (!statement)
        return TableUpgradeFailed;
    // A table that does not exist gives no row; a query that fails says nothing about the
    // table, so it must not pass for a missing one.
    if (!statement->execute()) {
        connection->releaseStatement(statement);
        return TableUpgradeFailed;
    }
    if (statement->resultCode() != SQLITE_ROW) {
        connection->releaseStatement(statement);
        return TableMissing;
    }

    // Both lists start full and are crossed off while the columns are read. What is left is
    // missing from the table, or not yet marked as unique.
    QStringList lookingForColumn = memberNames();
    QStringList uniqueLooking = m_uniqueMembers;
    QStringList notNullColumns;
    // The body runs before next() because execute() has already moved to the first row; a plain
    // while loop would skip that column.
    do {
        QString column;
        bool notNull = false;
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QString name = statement->columnName(i);
            if (name == QLatin1String("name"))
                column = statement->columnText(i);
            else if (name == QLatin1String("notnull"))
                notNull = statement->columnInt(i) != 0;
        }
        QString member;
        QString tag;
        HIntentRows::splitColumnName(column, member, tag);
        // Also false for a column that belongs to no member, which then needs no comparison of
        // types.
        if (lookingForColumn.removeOne(member)) {
            // A copy, as typeFromTag() changes its argument and the message shows the tag as the
            // table has it. A mismatch is only printed: the member counts as present and gets no
            // second column.
            QString trimmedTag = tag;
            if (typeFromTag(trimmedTag) != memberType(member))
                std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                            m_className.toUtf8().constData(), member.toUtf8().constData(), tag.toUtf8().constData());
        }
        // Its member is already unique in the table. The full column name is kept, since a rebuilt
        // index has to cover it again.
        if (notNull) {
            uniqueLooking.removeAll(member);
            notNullColumns.append(column);
        }
    } while (statement->next());
    // A listing cut short by an error would make present columns look missing.
    const bool listed = !statement->hasFailed();
    connection->releaseStatement(statement);
    if (!listed)
        return TableUpgradeFailed;

    const QString table = quotedIdentifier(m_className);
    for (const auto &entry : m_members) {
        if (!lookingForColumn.contains(entry.first))
            continue;
        const QString column = columnName(entry.first, &entry.second);
        const QString type = sqlType(entry.first, &entry.second);
        if (column.isEmpty() || type.isEmpty())
            continue;
        // SQLite adds a NOT NULL column only when its default is not null, hence DEFAULT 0. Rows
        // already there read 0 in the new column.
        if (!executeSQL(connection,
                        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT 0")
                            .arg(table, quotedIdentifier(column), type),
                        false))
            return TableUpgradeFailed;
    }

    // Each unique member has a NOT NULL column already, so the index needs no change.
    if (uniqueLooking.isEmpty())
        return TableUpToDate;

    const QString index = indexName(m_className, "_index");
    // SQLite cannot add a column to an existing index, so the old one goes first. With it still in
    // place, the IF NOT EXISTS below would keep the old column list.
    if (!executeSQL(connection, QStringLiteral("DROP INDEX IF EXISTS %1").arg(index), false))
        return TableUpgradeFailed;
    QStringList indexColumns;
    for (const QString &member : qAsConst(uniqueLooking)) {
        const QString column = columnName(member);
        if (!column.isEmpty())
            indexColumns.append(column);
    }
    // The new index covers the newly unique members and those from before. With a marked in the
    // table and b new, it spans b and a.
    indexColumns += notNullColumns;
    // Unique names that are no members (any more) leave nothing to index.
    if (indexColumns.isEmpty())
        return TableUpToDate;
    // Fails when rows already there share the same values in these columns. createTable() then
    // rolls back, which takes back the added columns and the dropped index too.
    if (!executeSQL(connection,
                    QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                        .arg(index, table, joinQuoted(indexColumns)),
                    false))
        return TableUpgradeFailed;
    return TableUpToDate;
}

// Runs BEGIN or COMMIT according to the flag. SQLite refuses a BEGIN inside an open transaction,
// which is why nested writes are called with ownTransaction false.
bool CHIntent::beginOrCommit(const ConnectionPtr &connection, bool begin) const
{
    if (!connection)
        return false;
    CDBStatement *statement = connection->prepareStatement(begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"));
    if (!statement)
        return false;
    const bool ok = statement->execute();
    if (!ok)
        statement->printError(m_className);
    connection->releaseStatement(statement);
    return ok;
}

// Ends the transaction for the whole connection, including what nested calls wrote. It should
// therefore be called only by the level that began it.
bool CHIntent::rollback(const ConnectionPtr &connection) const
{
    if (!connection)
        return false;
    CDBStatement *statement = connection->prepareStatement(QStringLiteral("ROLLBACK"));
    if (!statement)
        return false;
    const bool ok = statement->execute();
    if (!ok)
        statement->printError(m_className);
    connection->releaseStatement(statement);
    return ok;
}

// Runs one statement whose rows, if it has any, are not looked at. False for a missing connection,
// an empty text, or a statement that does not prepare or execute.
bool CHIntent::executeSQL(const ConnectionPtr &connection, const QString &sql, bool rollbackOnError) const
{
    if (!connection || sql.isEmpty())
        return false;
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return false;
    const bool ok = statement->execute();
    if (!ok)
        statement->printError(m_className);
    connection->releaseStatement(statement);
    // The failed statement is released first, then the transaction is ended. A caller that passes
    // true must not go on with further statements as if it were still open.
    if (!ok && rollbackOnError)
        rollback(connection);
    return ok;
}

// True when the query gives at least one row; the values in it do not matter. False means no row
// or a failed query, and only ok tells the two apart.
bool CHIntent::executeExistsQuery(const QString &sql, bool *ok)
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    bool ran = false;
    bool found = false;
    if (CDBStatement *statement = connection->prepareStatement(sql)) {
        ran = statement->execute();
        if (ran)
            found = statement->resultCode() == SQLITE_ROW;
        else
            statement->printError(QString());
        connection->releaseStatement(statement);
    }
    pool.releaseConnection(connection);
    if (ok)
        *ok = ran;
    return found;
}

// Lists the tables SQLite has on record, link tables included. Its own sqlite_sequence appears as
// well once a table with AUTOINCREMENT exists. After a failed query the list is empty.
QStringList CHIntent::tableNames()
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    QStringList names;
    if (CDBStatement *statement =
            connection->prepareStatement(QStringLiteral("SELECT Name FROM sqlite_master WHERE type = 'table'"))) {
        if (!statement->execute()) {
            statement->printError(QStringLiteral("sqlite_master"));
        } else if (statement->resultCode() == SQLITE_ROW) {
            do {
                for (int i = 0; i < statement->columnCount(); ++i) {
                    // Compared without regard to case, because the query spells the column "Name"
                    // and the result may carry either spelling.
                    if (statement->columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
                        names.append(statement->columnText(i));
                }
            } while (statement->next());
        }
        connection->releaseStatement(statement);
    }
    pool.releaseConnection(connection);
    return names;
}

// Drops each table by itself, without a transaction around them: those dropped before a failure
// stay dropped, and the rest are still tried. A table that does not exist counts as a failure.
// Link tables go only when they are named in the list.
bool CHIntent::dropTable(const QStringList &tables)
{
    if (tables.isEmpty())
        return true;
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    bool allDropped = true;
    for (const QString &table : tables) {
        CDBStatement *statement = connection->prepareStatement(QStringLiteral("DROP TABLE %1").arg(quotedIdentifier(table)));
        if (!statement) {
            allDropped = false;
            continue;
        }
        if (!statement->execute()) {
            statement->printError(table);
            allDropped = false;
        }
        connection->releaseStatement(statement);
    }
    pool.releaseConnection(connection);
    return allDropped;
}

void CHIntent::printRegisteredClasses()
{
    const QStringList names = registeredClassNames();
    for (const QString &name : names) {
        const HSharedPtr prototype = registeredPrototype(name);
        // Shows the registered name beside the class name of its prototype, as the two can differ.
        // Nothing follows the equals sign when there is no prototype.
        qDebug().noquote() << name + QLatin1Char('=') + (prototype ? prototype->className() : QString());
    }
}
