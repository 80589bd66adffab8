/*
 * Builds, runs and reads the SQL behind persisted objects and their link tables, for the code that
 * saves, loads and removes them. Statements are prepared on a connection, bound, executed, read
 * and then handed back to that connection. Listings report failure apart from emptiness, because a
 * caller that took a failed read for "no children" would act on a false picture. Two kinds of
 * state outlast a call, both per thread: the finished SQL texts and the time stamp shared by
 * nested saves. Snapshots of system members let a caller put objects back in step with their rows
 * after a rollback.
 */
#include "hintentrows.h"

#include "clock.h"
#include "dbconnection.h"
#include "dbstatement.h"

#include <QHash>
#include <QPair>
#include <QStringList>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace HIntentRows {

QString tableSql(const char *pattern, const QString &table)
{
    // The key holds the address of the pattern, not its characters, so patterns must be string
    // literals or otherwise stay unchanged at their address for the life of the thread. Being per
    // thread, the cache needs no lock.
    thread_local QHash<QPair<const char *, QString>, QString> texts;
    const QPair<const char *, QString> key(pattern, table);
    auto it = texts.constFind(key);
    if (it != texts.constEnd())
        return *it;
    // Bounds the memory when many tables are used: the 1025th distinct text empties the cache and
    // starts it afresh. Results are returned by value, so texts handed out earlier stay valid.
    if (texts.size() >= 1024)
        texts.clear();
    return *texts.insert(key, QString(QLatin1String(pattern)).arg(CHIntent::quotedIdentifier(table)));
}

// On success the statement stays with the caller, who must release it to the same connection. On
// null there is nothing left to release.
CDBStatement *executed(const ConnectionPtr &connection, const QString &context, const QString &sql)
{
    CDBStatement *statement = connection ? connection->prepareStatement(sql) : nullptr;
    if (!statement)
        return nullptr;
    if (!statement->execute()) {
        // The error is printed before the release, while the statement still belongs to this call.
        statement->printError(context);
        connection->releaseStatement(statement);
        return nullptr;
    }
    return statement;
}

// Cuts at the last separator, so a member name may itself contain one. With a separator 3
// characters long at index 4, the member is the first 4 characters and the tag starts at index 7.
// Without a separator the whole column is the member and the result is false.
bool splitColumnName(const QString &column, QString &member, QString &tag)
{
    const QLatin1String separator(CHIntent::ColumnTagSeparator);
    const int at = column.lastIndexOf(separator);
    if (at < 0) {
        member = column;
        tag.clear();
        return false;
    }
    member = column.left(at);
    tag = column.mid(at + separator.size());
    return true;
}

// The result maps child ids to link keys, which splitLinkKey takes apart again. An empty member
// means the links of all members. An empty class or an id below 1 has no rows to look for and
// counts as a successful empty read.
LinkMap recordedLinks(const ConnectionPtr &connection, const QString &context, const QString &member,
                      const QString &className, int parentId, bool &ok)
{
    LinkMap links;
    ok = true;
    if (className.isEmpty() || parentId < 1)
        return links;
    // From here the read counts as failed until the listing has run to its end, so each early
    // return below reports failure.
    ok = false;
    if (!connection)
        return links;
    const QString table = CHIntent::linkTableName(className);
    const QString sql = member.isEmpty()
        ? tableSql("SELECT child_id,child_type,child_name FROM %1 WHERE parent_id=?1", table)
        : tableSql("SELECT child_id,child_type,child_name FROM %1 WHERE parent_id=?1 AND child_name=?2", table);
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return links;
    statement->bindInt(1, parentId);
    if (!member.isEmpty())
        statement->bindText(2, member);
    if (!statement->execute()) {
        statement->printError(context);
        connection->releaseStatement(statement);
        return links;
    }
    if (statement->resultCode() == SQLITE_ROW) {
        do {
            const int childId = statement->columnInt(0);
            const QString childType = statement->columnText(1);
            const QString childName = statement->columnText(2);
            // Rows without a child id, class or member name cannot name a child and are passed
            // over without failing the read.
            if (childId != 0 && !childType.isEmpty() && !childName.isEmpty())
                links.insert(childId, CHIntent::linkKey(childType, childName));
        } while (statement->next());
    }
    // A listing cut short would make recorded children look absent.
    if (statement->hasFailed()) {
        statement->printError(context);
        links.clear();
    } else {
        ok = true;
    }
    connection->releaseStatement(statement);
    return links;
}

// The plain parameters number themselves from left to right: 1 is the parent id and 2, present
// only with a member name, is that name. collectChildLinks binds them in this order. Sorting by
// rowid gives the children a fixed order, which SQL does not promise otherwise.
QString childLinksSql(const QString &memberName, const QString &className)
{
    const QString table = CHIntent::linkTableName(className);
    return memberName.isEmpty()
        ? tableSql("SELECT child_id, child_type, child_name FROM %1 WHERE parent_id = ? ORDER BY rowid", table)
        : tableSql("SELECT child_id, child_type, child_name FROM %1 WHERE parent_id = ? AND child_name = ? ORDER BY rowid",
                   table);
}

QString LinkTexts::text(const CDBStatement &statement, int column)
{
    // With no current row or a column out of range, the direct SQLite calls below must not be
    // made, so the statement's own accessor answers.
    if (statement.resultCode() != SQLITE_ROW || column < 0 || column >= statement.columnCount())
        return statement.columnText(column);
    // The text first, then its length (as CDBStatement reads it).
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement.handle(), column));
    const int size = sqlite3_column_bytes(statement.handle(), column);
    if (!bytes)
        return QString();
    // Comparing raw UTF-8 bytes first spares the decoding for class and member names that repeat
    // from row to row, and lets those links share one string. The search is linear, which the
    // limit on the list keeps short.
    for (const auto &known : m_texts) {
        if (known.first.size() == size && std::memcmp(known.first.constData(), bytes, std::size_t(size)) == 0)
            return known.second;
    }
    const QString text = QString::fromUtf8(bytes, size);
    // Once the list is full, further texts are still decoded and returned, just not remembered.
    if (m_texts.size() < kLimit)
        m_texts.emplace_back(QByteArray(bytes, size), text);
    return text;
}

// The statement must come from childLinksSql with the same emptiness of memberName, since that
// decides whether a second parameter exists. It is not released here, on success or failure, so
// the caller can run it again for another parent. Anything already in links is dropped first.
bool collectChildLinks(CDBStatement &statement, const QString &memberName, int parentId, const QString &context,
                       QVector<ChildLink> &links, LinkTexts *texts)
{
    links.clear();
    bool bound = statement.bindInt(1, parentId);
    if (bound && !memberName.isEmpty())
        bound = statement.bindText(2, memberName);
    if (!bound || !statement.execute()) {
        statement.printError(context);
        return false;
    }
    if (statement.resultCode() == SQLITE_ROW) {
        do {
            // The columns as the SELECT names them.
            ChildLink link;
            link.childId = statement.columnInt(0);
            link.className = texts ? texts->text(statement, 1) : statement.columnText(1);
            link.memberName = texts ? texts->text(statement, 2) : statement.columnText(2);
            // The key is trimmed as a whole: leading blanks belong to the class, trailing ones
            // to the member.
            // Looked at through const access: the texts may be shared, and a writable
            // front() or back() would copy them before anything is cut.
            while (!link.className.isEmpty() && qAsConst(link.className).front().isSpace())
                link.className.remove(0, 1);
            // Only the outer ends are cut: a class " A " becomes "A " and a member " b " becomes "
            // b".
            while (!link.memberName.isEmpty() && qAsConst(link.memberName).back().isSpace())
                link.memberName.chop(1);
            // Tested after the trimming, so a class or member made up of blanks alone is skipped
            // too.
            if (link.childId != 0 && !link.className.isEmpty() && !link.memberName.isEmpty())
                links.append(link);
        } while (statement.next());
    }
    if (statement.hasFailed()) {
        // A listing cut short would pass for fewer children.
        statement.printError(context);
        // Rows gathered before the error are dropped, so a caller never sees a partial list.
        links.clear();
        return false;
    }
    return true;
}

// One-shot form of collectChildLinks that also prepares and releases the statement. An empty
// class, an id below 1 or a null connection gives an empty list with *failed left false; a failed
// prepare or read sets it. Pass failed wherever an empty list and an unreadable one must be told
// apart.
QVector<ChildLink> childLinksInOrder(const ConnectionPtr &connection, const QString &memberName,
                                     const QString &className, int parentId, const QString &context,
                                     bool *failed)
{
    QVector<ChildLink> links;
    if (failed)
        *failed = false;
    if (className.isEmpty() || parentId <= 0 || !connection)
        return links;
    CDBStatement *statement = connection->prepareStatement(childLinksSql(memberName, className));
    const bool read = statement && collectChildLinks(*statement, memberName, parentId, context, links);
    if (statement)
        connection->releaseStatement(statement);
    if (failed)
        *failed = !read;
    return links;
}

namespace {

QStringList splitList(const QString &text)
{
    // Splitting an empty text would give one empty element; here it stands for a list with no
    // elements.
    if (text.isEmpty())
        return QStringList();
    // Empty parts are kept so that elements hold their positions: a list of three with an empty
    // middle comes back as three.
    return text.split(QLatin1String(CHIntent::ListSeparator), Qt::KeepEmptyParts);
}

} // namespace

// The caller's kind, not the column's stored type, decides how the value is read. False means the
// kind has no column value and the object was left untouched.
bool setValueFromColumn(CHIntent &object, const CDBStatement &statement, int column, const QString &member,
                        HIntentMemberType kind)
{
    switch (kind) {
    case HIntentMemberType::LONGLONG:
        object.setLongLongValue(member, statement.columnInt64(column));
        return true;
    case HIntentMemberType::DOUBLE:
        object.setDoubleValue(member, statement.columnDouble(column));
        return true;
    case HIntentMemberType::BOOL:
        // A single boolean is compared with the text TRUE, unlike the elements of a boolean list,
        // which are read as numbers further down.
        object.setBoolValue(member, statement.columnTextIs(column, "TRUE"));
        return true;
    case HIntentMemberType::STRING:
        object.setStringValue(member, statement.columnText(column));
        return true;
    case HIntentMemberType::STRINGLIST:
        object.setStringListValue(member, splitList(statement.columnText(column)));
        return true;
    case HIntentMemberType::INTLIST: {
        IntList values;
        for (const QString &part : splitList(statement.columnText(column))) {
            bool converted = false;
            const qlonglong value = part.toLongLong(&converted, 10);
            // A part that is no number becomes 0 instead of being dropped, which keeps the later
            // elements in place: 5, x, 7 reads as 5, 0, 7.
            values.append(converted ? value : 0);
        }
        object.setIntListValue(member, values);
        return true;
    }
    case HIntentMemberType::DOUBLELIST: {
        DoubleList values;
        for (const QString &part : splitList(statement.columnText(column))) {
            bool converted = false;
            const double value = part.toDouble(&converted);
            values.append(converted ? value : 0.0);
        }
        object.setDoubleListValue(member, values);
        return true;
    }
    case HIntentMemberType::BOOLLIST: {
        BoolList values;
        for (const QString &part : splitList(statement.columnText(column))) {
            bool converted = false;
            const int value = part.toInt(&converted, 10);
            // Any non-zero number is true: 2 gives true, while 0 and a word such as TRUE give
            // false.
            values.append(converted && value != 0);
        }
        object.setBoolListValue(member, values);
        return true;
    }
    // Held objects are recorded as link rows, not as a column value. Listing these kinds instead
    // of using a default lets compilers warn when a new kind is not handled.
    case HIntentMemberType::HINTENT:
    case HIntentMemberType::HINTENTLIST:
    case HIntentMemberType::INVALID:
        break;
    }
    return false;
}

// Cuts at the first separator, the opposite of splitColumnName: further separators stay in the
// member, so the class must not contain one. A key without a separator is all class, with an empty
// member.
void splitLinkKey(const QString &key, QString &childClass, QString &member)
{
    const QLatin1String separator(CHIntent::ColumnTagSeparator);
    const int at = key.indexOf(separator);
    if (at < 0) {
        childClass = key;
        member.clear();
        return;
    }
    childClass = key.left(at);
    member = key.mid(at + separator.size());
}

// Values are bound in list order, the first to ?1. True means that the statement ran, not that it
// touched a row; a caller who cares passes changed, which is written only on success.
bool runBound(const ConnectionPtr &connection, const QString &context, const QString &sql,
              std::initializer_list<Bound> values, int *changed)
{
    if (!connection)
        return false;
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return false;
    bool ok = true;
    int index = 0;
    for (const Bound &value : values) {
        ++index;
        ok = value.isText ? statement->bindText(index, value.text) : statement->bindInt64(index, value.integer);
        if (!ok)
            break;
    }
    // A failed bind skips the execution, so the statement never runs with a parameter unset, but
    // the error is still printed and the statement still released.
    ok = ok && statement->execute();
    if (!ok)
        statement->printError(context);
    else if (changed)
        *changed = sqlite3_changes(connection->handle());
    connection->releaseStatement(statement);
    return ok;
}

// Class names end up as table names in SQL, and some are read back from link rows, so removal
// checks them here before building a statement from them.
bool isActiveRecordClass(const QString &className)
{
    if (className.isEmpty() || !CHIntent::isRegistered(className))
        return false;
    const HSharedPtr prototype = CHIntent::registeredPrototype(className);
    return prototype && prototype->isActiveRecord();
}

void printNotATable(const QString &context, const QString &className)
{
    std::printf("%s Error :: %s is not a registered active-record class\n", context.toUtf8().constData(),
                className.toUtf8().constData());
}

bool commit(const CHIntent &owner, const ConnectionPtr &connection)
{
    if (owner.beginOrCommit(connection, false))
        return true;
    // A failed COMMIT, for instance on a busy database, can leave the transaction open; autocommit
    // is off exactly then. Without the rollback the connection would go on to its next use inside
    // the old transaction.
    if (connection && connection->handle() && !sqlite3_get_autocommit(connection->handle()))
        owner.rollback(connection);
    return false;
}

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

QString limitClause(int offset, int limit)
{
    if (offset == 0)
        return QStringLiteral(" LIMIT %1 ").arg(limit);
    // In the two-number form SQLite takes the offset first: offset 20 and limit 10 give "LIMIT 20
    // , 10", which skips 20 rows and returns at most 10.
    return QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);
}

namespace {

struct SaveTime
{
    // The number of SaveTimeScope objects now alive on this thread; the text is kept only while it
    // is above 0.
    int depth = 0;
    QString text;
};

SaveTime &saveTime()
{
    thread_local SaveTime time;
    return time;
}

} // namespace

QString timeText(const QDateTime &time)
{
    return CClock::LocalTime::fromDateTime(time).text();
}

// Inside a SaveTimeScope the first call reads the clock and later calls repeat its text, so
// everything written by one save carries the same time. Outside a scope each call reads the clock.
QString timeText()
{
    SaveTime &current = saveTime();
    if (current.depth > 0 && !current.text.isEmpty())
        return current.text;
    const QString text = CClock::instance().localNow().text();
    if (current.depth > 0)
        current.text = text;
    return text;
}

SaveTimeScope::SaveTimeScope()
{
    ++saveTime().depth;
}

SaveTimeScope::~SaveTimeScope()
{
    SaveTime &current = saveTime();
    // Only the end of the outermost scope forgets the time. Going from depth 2 to 1 keeps it, so a
    // nested save does not change the stamp of the one around it.
    if (--current.depth == 0)
        current.text.clear();
}

SystemMemberSnapshot::SystemMemberSnapshot(CHIntent &root)
{
    // The root is held by plain pointer with no shared reference, so it must outlive the snapshot.
    // Its descendants are kept alive by their entries.
    add(&root, HSharedPtr());
}

// Records the object, then goes down through its held children, so the objects held in memory must
// not form a cycle. An object reached by two paths gets two entries with equal values, which
// restore applies without harm.
void SystemMemberSnapshot::add(CHIntent *object, const HSharedPtr &shared)
{
    Entry entry;
    entry.object = object;
    entry.keepAlive = shared;
    const QStringList &names = CHIntent::systemMemberNames();
    // Slot i belongs to the name at index i, here and in restore, so the list of system member
    // names must keep its order and have at least 5 entries.
    for (int i = 0; i < 5; ++i) {
        if (const QVariant *value = object->memberValue(names.at(i))) {
            entry.values[i] = *value;
            entry.present[i] = true;
        }
    }
    m_entries.push_back(std::move(entry));
    object->forEachMember([this](const QString &, const QVariant &value) {
        switch (CHIntent::kindOf(value)) {
        case HIntentMemberType::HINTENT:
            // The cast reads the pointer inside the variant without copying it, and is valid only
            // because kindOf has just confirmed the type.
            if (const HSharedPtr &child = *static_cast<const HSharedPtr *>(value.constData()))
                add(child.data(), child);
            break;
        case HIntentMemberType::HINTENTLIST:
            for (const HSharedPtr &child : *static_cast<const HIntentList *>(value.constData())) {
                if (child)
                    add(child.data(), child);
            }
            break;
        default:
            break;
        }
    });
}

// Puts back system members only, and only on objects recorded at construction; other members keep
// their present values. A member absent then is removed, one present both times is overwritten in
// place, and one removed since is added again.
void SystemMemberSnapshot::restore() const
{
    const QStringList &names = CHIntent::systemMemberNames();
    for (const Entry &entry : m_entries) {
        for (int i = 0; i < 5; ++i) {
            const QString &name = names.at(i);
            QVariant *value = entry.object->memberValue(name);
            if (!entry.present[i]) {
                if (value)
                    entry.object->removeMember(name);
            } else if (value) {
                *value = entry.values[i];
            } else if (CHIntent::kindOf(entry.values[i]) == HIntentMemberType::LONGLONG) {
                // A member that is gone has to be created again through a typed setter: integers
                // as such, any other kind as text.
                entry.object->setLongLong(name, entry.values[i].toLongLong());
            } else {
                entry.object->setString(name, entry.values[i].toString());
            }
        }
    }
}

} // namespace HIntentRows
