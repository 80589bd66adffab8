/*
 * Row-level helpers for storing object trees in SQLite: they list the recorded parent-child links,
 * run statements with bound values, finish transactions and undo changes to system members in
 * memory. The database helpers take the caller's connection and hand each prepared statement back
 * to it on every path after preparation. A snapshot must be taken before the objects are changed,
 * so that restore() can put them back if the save fails.
 */
#include "hintentrows.h"

#include "clock.h"
#include "dbconnection.h"
#include "dbstatement.h"

#include <QLocale>

#include <sqlite3.h>

#include <cstdio>

namespace HIntentRows {

namespace {

// Snapshot entries store values by position in this array, so its length must match the loops that
// run to 5.
const char *const kSystemMembers[5] = {CHIntent::IdMember, CHIntent::AttachableIdMember,
                                       CHIntent::AttachableTypeMember, CHIntent::CreatedAtMember,
                                       CHIntent::UpdateAtMember};

} // namespace

// Tells "no children" from "could not find out" through `ok`: an empty map with `ok` true means
// nothing is recorded, while an empty map with `ok` false must not be taken as a reason to treat
// children as gone. An empty `member` lists the links of all members.
LinkMap recordedLinks(const ConnectionPtr &connection, const QString &context, const QString &member,
                      const QString &className, int parentId, bool &ok)
{
    LinkMap links;
    ok = true;
    // An object without a valid row id cannot have recorded links, so this counts as success even
    // without a connection.
    if (className.isEmpty() || parentId < 1)
        return links;
    ok = false;
    if (!connection)
        return links;
    // SQLite cannot bind a table name, so it goes into the text as a quoted identifier; the values
    // are bound.
    QString sql = QStringLiteral("SELECT child_id,child_type,child_name FROM %1 WHERE parent_id=?1")
                      .arg(CHIntent::quotedIdentifier(CHIntent::linkTableName(className)));
    if (!member.isEmpty())
        sql += QLatin1String(" AND child_name=?2");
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
    // execute() has already stepped to the first row, so the row is read before next() is called.
    if (statement->resultCode() == SQLITE_ROW) {
        do {
            const int childId = statement->columnInt(0);
            const QString childType = statement->columnText(1);
            const QString childName = statement->columnText(2);
            // A link without an id, class or member name cannot be matched to a child and is
            // skipped.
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

// Takes apart a key made by CHIntent::linkKey(). The first separator decides, so later ones stay
// in the member; without one the whole key is the class and the member is empty.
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

// Binds `values` in list order to ?1, ?2 and so on, then executes once. `changed` may be null and
// is written only on success.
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
        // SQLite counts parameters from 1, so the index rises before the first bind.
        ++index;
        ok = value.isText ? statement->bindText(index, value.text) : statement->bindInt64(index, value.integer);
        if (!ok)
            break;
    }
    // The row count is read straight after execution, because SQLite reports it for the
    // connection's latest INSERT, UPDATE or DELETE.
    ok = ok && statement->execute();
    if (!ok)
        statement->printError(context);
    else if (changed)
        *changed = sqlite3_changes(connection->handle());
    connection->releaseStatement(statement);
    return ok;
}

// The registration test comes first, so a prototype is requested only for a known class.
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

// Returns false when the commit fails, without leaving the transaction open for the next caller.
bool commit(const CHIntent &owner, const ConnectionPtr &connection)
{
    if (owner.beginOrCommit(connection, false))
        return true;
    // A failed commit can leave the transaction open, for example when the database is busy.
    // SQLite reports autocommit as off only while one is open, so there is no rollback when it has
    // already ended.
    if (connection && connection->handle() && !sqlite3_get_autocommit(connection->handle()))
        owner.rollback(connection);
    return false;
}

QString timeText()
{
    // The C locale keeps month names and am/pm independent of the system language. The hour is on
    // the 12-hour clock: 14:07:09.042 becomes "02:07:09:042 pm", so these texts do not sort by
    // time.
    return QLocale::c().toString(CClock::instance().now(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

// The root is recorded without a shared pointer, so the caller must keep it alive until after
// restore().
SystemMemberSnapshot::SystemMemberSnapshot(CHIntent &root)
{
    add(&root, HSharedPtr());
}

// Records one object and then, by recursion, its child objects and lists. The shared pointer keeps
// a child alive even if its parent drops it before restore(). An object reached twice gets two
// entries with equal values, which restores the same state.
void SystemMemberSnapshot::add(CHIntent *object, const HSharedPtr &shared)
{
    Entry entry;
    entry.object = object;
    entry.keepAlive = shared;
    for (int i = 0; i < 5; ++i) {
        if (const QVariant *value = object->memberValue(QLatin1String(kSystemMembers[i]))) {
            entry.values[i] = *value;
            entry.present[i] = true;
        }
    }
    // The entry is moved in before the recursion adds more, so no reference into the growing
    // container is held.
    m_entries.push_back(std::move(entry));
    object->forEachMember([this](const QString &, const QVariant &value) {
        switch (CHIntent::kindOf(value)) {
        case HIntentMemberType::HINTENT:
            if (const HSharedPtr child = value.value<HSharedPtr>())
                add(child.data(), child);
            break;
        case HIntentMemberType::HINTENTLIST:
            for (const HSharedPtr &child : value.value<HIntentList>()) {
                if (child)
                    add(child.data(), child);
            }
            break;
        default:
            break;
        }
    });
}

// Puts back presence as well as value. If an object had no id when recorded and a failed save gave
// it 42, the id member is removed again instead of being set to 0.
void SystemMemberSnapshot::restore() const
{
    for (const Entry &entry : m_entries) {
        for (int i = 0; i < 5; ++i) {
            const QString name = QLatin1String(kSystemMembers[i]);
            QVariant *value = entry.object->memberValue(name);
            if (!entry.present[i]) {
                if (value)
                    entry.object->removeMember(name);
            } else if (value) {
                *value = entry.values[i];
            } else if (CHIntent::kindOf(entry.values[i]) == HIntentMemberType::LONGLONG) {
                // A member removed since the snapshot is created again with its recorded kind;
                // anything other than LONGLONG returns as text.
                entry.object->setLongLong(name, entry.values[i].toLongLong());
            } else {
                entry.object->setString(name, entry.values[i].toString());
            }
        }
    }
}

} // namespace HIntentRows
