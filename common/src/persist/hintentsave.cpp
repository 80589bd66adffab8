// Saving objects: the check against the registered prototype, inserting an object tree with
// its link rows, and rewriting a saved tree with its children reconciled.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"

#include <sqlite3.h>

#include <cstdio>
#include <limits>
#include <typeinfo>
#include <utility>
#include <vector>

using HIntentRows::ConnectionPtr;
using HIntentRows::LinkMap;

namespace {

// Reads the payload in place, without the copy that QVariant::value() makes. Nothing checks the
// type, so T must be exactly what the variant holds: callers switch on kindOf() first. The
// reference lasts as long as the variant stays unchanged.
template <typename T>
const T &valueRef(const QVariant &value)
{
    return *static_cast<const T *>(value.constData());
}

// The bytes are a temporary, so constData() on the result is good only until the end of the
// calling expression, which is enough for a printf argument.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

const QString &idMember()
{
    static const QString name = QLatin1String(CHIntent::IdMember);
    return name;
}

// The id column spelled as columnName() builds it: member "h_id", separator, tag. It is quoted
// once and kept, since each UPDATE text needs it.
const QString &idColumn()
{
    static const QString name = CHIntent::quotedIdentifier(QStringLiteral("h_id_h_LONGLONG"));
    return name;
}

// The column text of a list, elements joined with the separator.
template <typename List, typename Write>
QString joinList(const List &list, Write write)
{
    QString text;
    bool first = true;
    for (const auto &element : list) {
        // A flag, not a test for empty text, decides on the separator, so an element that writes
        // nothing would still keep its place. Three elements give two separators, an empty list an
        // empty text.
        if (!first)
            text += QLatin1String(CHIntent::ListSeparator);
        first = false;
        write(text, element);
    }
    return text;
}

// The children an HINTENT or HINTENTLIST value holds, null ones left out.
HIntentList heldChildren(const QVariant &value)
{
    // Brings both child kinds into one list, so that syncRow() can reconcile a single child and a
    // list with the same loop.
    switch (CHIntent::kindOf(value)) {
    case HIntentMemberType::HINTENT:
        if (const HSharedPtr &child = valueRef<HSharedPtr>(value))
            return HIntentList{child};
        return HIntentList();
    case HIntentMemberType::HINTENTLIST: {
        HIntentList children;
        for (const HSharedPtr &child : valueRef<HIntentList>(value)) {
            if (child)
                children.append(child);
        }
        return children;
    }
    default:
        return HIntentList();
    }
}

// A written member: its name and its value, valid while the object's members stay.
using WrittenMember = std::pair<QString, const QVariant *>;

// Every member but "h_id", in member order, for the column or assignment list.
std::vector<WrittenMember> writtenMembers(const CHIntent &object)
{
    // The pointers lead into the object's own members. Set whatever has to be written before
    // calling this, and do not add or remove members until the statement has been bound.
    std::vector<WrittenMember> members;
    members.reserve(std::size_t(object.memberCount()));
    object.forEachMember([&members](const QString &name, const QVariant &value) {
        // The id stays out of the list because SQLite assigns it on INSERT, and UPDATE names it
        // only in the WHERE clause.
        if (name != idMember())
            members.emplace_back(name, &value);
    });
    return members;
}

// The INSERT and UPDATE texts of one class for one list of written members (names and
// kinds in order). Kept per class on each thread for the last list seen, so that saving
// many objects of a class builds its column list once.
struct StatementTexts
{
    std::vector<std::pair<QString, HIntentMemberType>> shape;
    QString insert;
    QString update;
};

// Compares the members with the shape kept for the class and rebuilds both texts when a name, a
// kind or the order differs. The reference points into the cache, and a later call on the same
// thread may clear or rewrite the entry, so use the text at once.
const StatementTexts &statementTexts(const CHIntent &object, const std::vector<WrittenMember> &members)
{
    thread_local QHash<QString, StatementTexts> cache;
    // Bounds the cache at 256 classes. It is emptied only when a further class is about to come
    // in, so a class already present keeps its texts.
    if (cache.size() >= 256 && !cache.contains(object.className()))
        cache.clear();
    StatementTexts &texts = cache[object.className()];
    // The test for an empty INSERT text tells a fresh entry from a built one: for an object with
    // no written members the empty shape alone would already match.
    bool same = texts.shape.size() == members.size() && !texts.insert.isEmpty();
    for (std::size_t i = 0; same && i < members.size(); ++i)
        same = texts.shape[i].first == members[i].first
            && texts.shape[i].second == CHIntent::kindOf(*members[i].second);
    if (same)
        return texts;
    texts.shape.clear();
    QString columns;
    QString parameters;
    QString assignments;
    for (const WrittenMember &member : members) {
        texts.shape.emplace_back(member.first, CHIntent::kindOf(*member.second));
        // The kind is part of the column name, which is why the shape compares kinds as well as
        // names.
        const QString column = CHIntent::quotedIdentifier(object.columnName(member.first, member.second));
        if (!columns.isEmpty()) {
            columns += QLatin1Char(',');
            parameters += QLatin1Char(',');
            assignments += QLatin1Char(',');
        }
        columns += column;
        parameters += QLatin1Char('?');
        assignments += column + QLatin1String("=?");
    }
    const QString table = CHIntent::quotedIdentifier(object.className());
    // The texts go in through one arg() call, which replaces the places in a single pass, so a
    // percent sign inside a class or member name is not taken for another place.
    texts.insert = QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);").arg(table, columns, parameters);
    // The id takes the number after the last member. With three members the assignments use ?1 to
    // ?3 and the clause ends in ?4, the index syncRow() binds the id to.
    texts.update = QStringLiteral("UPDATE %1 SET %2 WHERE %3=?%4")
                       .arg(table, assignments, idColumn(), QString::number(members.size() + 1));
    return texts;
}

// Binds every written member to ?1, ?2 ... in order; false at the first that fails.
bool bindAll(const CHIntent &object, CDBStatement *statement, const std::vector<WrittenMember> &members)
{
    // SQLite numbers parameters from 1, hence the increment before use. The order must be that of
    // the list given to statementTexts(), as the parameters carry no names.
    int index = 0;
    for (const WrittenMember &member : members) {
        if (!object.bindMemberValue(member.first, ++index, statement, member.second))
            return false;
    }
    return true;
}

// Prints a failed statement of object's own write, releases it, and gives 0.
int failStatement(const CHIntent &object, const ConnectionPtr &connection, CDBStatement *&statement)
{
    // The error is printed before the release, while the statement is still held. Rolling back is
    // left to the caller.
    if (statement) {
        statement->printError(object.className());
        connection->releaseStatement(statement);
    }
    return 0;
}

} // namespace

QString CHIntent::linkKey(const QString &childClass, const QString &memberName)
{
    // For class "Wheel" and member "parts" this gives "Wheel_h_parts". Trimming cuts blanks before
    // the class and after the member, just as the link rows are cut on reading, so keys from both
    // sides compare equal.
    return (childClass + QLatin1String(ColumnTagSeparator) + memberName).trimmed();
}

// Checks the object and, through validateMemberForSave(), the children below it. save() and
// update() run it before they take a connection, so a tree that is refused has changed neither the
// database nor its system members.
bool CHIntent::validateForSave() const
{
    const HSharedPtr prototype = isRegistered(m_className) ? registeredPrototype(m_className) : HSharedPtr();
    if (!prototype) {
        std::printf("Save failed : class %s is not registered with CHIntent\n", utf8(m_className).constData());
        return false;
    }
    if (prototype->className() != m_className && prototype->isActiveRecord() == m_activeRecord) {
        std::printf("Save failed : Original class name %s is different from the registered class name %s\n",
                    utf8(prototype->className()).constData(), utf8(m_className).constData());
        return false;
    }

    const int registered = prototype->memberCount();
    // A prototype without members is let through here and decided by the last line of the method,
    // where the object must have none either.
    if (registered != 0 && registered != memberCount()) {
        const QString text = QStringLiteral("Save failed : Original registered members list:\n %1 \n Current saveing "
                                            "members list: \n %2 \n")
                                 .arg(prototype->memberNames().join(QLatin1Char('\n')),
                                      memberNames().join(QLatin1Char('\n')));
        std::printf("%s", utf8(text).constData());
        return false;
    }

    // The registered members in the prototype's order, each looked up here. An object made
    // as a copy of the prototype keeps its members in the same order: the member at the same
    // place is taken when it has the name, without a lookup.
    bool valid = true;
    // Walks the object's members in step with the prototype's. It moves on after a mismatch too:
    // with a, b, c registered and a, c, b held, a is taken directly, b and c are looked up by
    // name.
    auto own = m_members.cbegin();
    prototype->forEachMember([&](const QString &name, const QVariant &) {
        // The walk cannot be left early, so after the first failure the remaining members are
        // passed over, and just one message is printed.
        if (!valid)
            return;
        const QVariant *value = own != m_members.cend() && own->first == name ? &own->second : memberValue(name);
        if (own != m_members.cend())
            ++own;
        valid = validateMemberForSave(name, value);
    });
    if (!valid)
        return false;
    // Member names are unique: as many members as registered, each registered one present,
    // is the same set. A class registered without members takes only objects without any.
    return registered != 0 || !hasMembers();
}

bool CHIntent::validateMemberForSave(const QString &name, const QVariant *value) const
{
    // Null means that the object has no member under a registered name. With equal member counts
    // it then holds another one instead, and is refused.
    if (!value) {
        std::printf("Save failed : %s registered member %s type is different from the saving member type\n",
                    utf8(m_className).constData(), utf8(name).constData());
        return false;
    }
    switch (kindOf(*value)) {
    case HIntentMemberType::HINTENT:
        // An empty child pointer is accepted. A child that is set must pass the whole check
        // against its own class.
        if (const HSharedPtr &child = valueRef<HSharedPtr>(*value)) {
            if (!child->validateForSave())
                return false;
        }
        break;
    case HIntentMemberType::HINTENTLIST: {
        const HIntentList &children = valueRef<HIntentList>(*value);
        const CHIntent *first = nullptr;
        for (int i = 0; i < children.size(); ++i) {
            const CHIntent *child = children.at(i).data();
            if (!child)
                continue;
            if (!child->validateForSave())
                return false;
            // The first child that is not null sets the type for the rest of the list. The index
            // in the message counts null entries too, so it is the position in the list as held.
            if (!first) {
                first = child;
            } else if (typeid(*first) != typeid(*child)) {
                std::printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got one "
                            "%s at index %d\n",
                            utf8(name).constData(), typeid(*first).name(), typeid(*child).name(), i);
                return false;
            }
        }
        break;
    }
    case HIntentMemberType::STRINGLIST: {
        // An element holding the separator would come back as several.
        const QStringList &list = valueRef<QStringList>(*value);
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).contains(QLatin1String(ListSeparator))) {
                std::printf("Save failed : %s member %s element %d holds the list separator %s\n",
                            utf8(m_className).constData(), utf8(name).constData(), i, ListSeparator);
                return false;
            }
        }
        break;
    }
    default:
        break;
    }
    return true;
}

// Gives the id of the saved row, or 0 when nothing was saved. An object with an id of its own goes
// to update(), and the attachable arguments are then not used.
int CHIntent::save(int attachableId, const QString &attachableType)
{
    const HIntentRows::SaveTimeScope oneTime;
    if (!validateForSave())
        return 0;
    bool ok = false;
    const int id = getInt(idMember(), &ok);
    // An id of -1 marks an object without a row. save() hands over to update() for other ids and
    // update() hands back only for -1, so the two cannot call each other in circles.
    if (ok && id != -1) {
        // Already saved: written in place. A failed write is no saved object.
        return update(true) != 0 ? getInt(idMember()) : 0;
    }

    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    // Must be taken before insertRow(), which sets the parent, the times and the id on each object
    // it reaches long before the commit.
    const HIntentRows::SystemMemberSnapshot before(*this);
    // The top-level call always owns its transaction, whatever it is attached to.
    const int newId = insertRow(connection, attachableId, attachableType, true);
    // After a rollback the rows are gone, so the ids must go too. Otherwise a second save() would
    // take these objects for saved ones and try to update rows that do not exist.
    if (newId == 0)
        before.restore();
    pool.releaseConnection(connection);
    return newId;
}

// With write the row and its children are written, without it the object goes through syncRow() to
// readRow(). Gives the id, or 0 on failure. The check against the prototype comes first in both
// cases.
int CHIntent::update(bool write)
{
    const HIntentRows::SaveTimeScope oneTime;
    if (!validateForSave())
        return 0;
    bool ok = false;
    const int id = getInt(idMember(), &ok);
    // An object without a row is inserted as a top-level one, with parent id -1 and no parent
    // class. When only reading was asked for there is nothing to read.
    if (ok && id == -1)
        return write ? save(-1, QString()) : 0;

    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    const HIntentRows::SystemMemberSnapshot before(*this);
    const int result = syncRow(connection, write, true);
    if (result == 0 && write)
        before.restore();
    pool.releaseConnection(connection);
    return result;
}

// Writes the row of this object, then each child through insertLinkRows(), which comes back here
// for children without a row. Only the outermost call has ownTransaction set, so the tree is
// committed or rolled back as one. Gives the new id, or 0.
int CHIntent::insertRow(const ConnectionPtr &connection, int attachableId, const QString &attachableType,
                        bool ownTransaction)
{
    if (!connection)
        return 0;
    if (ownTransaction && !beginOrCommit(connection, true))
        return 0;
    // A nested call only reports 0. The failure travels up to the call that began the transaction,
    // and that one rolls back.
    const auto fail = [&]() {
        if (ownTransaction)
            rollback(connection);
        return 0;
    };

    // The places in systemMemberNames() count here: 1 and 2 take the parent's id and class, 3 and
    // 4 the times. Reordering that list would put values under the wrong members.
    const QStringList &names = systemMemberNames();
    setInt(names.at(1), attachableId);
    setString(names.at(2), attachableType);
    setString(names.at(3), HIntentRows::timeText());
    setString(names.at(4), HIntentRows::timeText());

    // Collected after the system members are set, so that they are among the written columns and
    // the pointers are not upset by a member being added.
    const std::vector<WrittenMember> members = writtenMembers(*this);
    CDBStatement *statement = connection->prepareStatement(statementTexts(*this, members).insert);
    if (!statement)
        return fail();
    // A failed bind keeps the statement from running, so no row is written with a parameter left
    // unbound.
    if (!bindAll(*this, statement, members) || !statement->execute()) {
        failStatement(*this, connection, statement);
        return fail();
    }
    connection->releaseStatement(statement);

    // Ids are handled as 32-bit integers: a row id beyond them cannot be kept.
    const sqlite3_int64 rowId = sqlite3_last_insert_rowid(connection->handle());
    // The row id is read before the children are written, because each further insert on this
    // connection replaces it. The highest id accepted is 2147483647.
    if (rowId < 1 || rowId > std::numeric_limits<int>::max()) {
        std::printf("%s Error :: no usable id for the new row (%lld)\n", utf8(m_className).constData(),
                    static_cast<long long>(rowId));
        return fail();
    }
    const int newId = int(rowId);
    // The id is set while the transaction is still open. When a child or the commit fails
    // afterwards, save() puts the former value back from its snapshot.
    setInt(idMember(), newId);

    bool childrenWritten = true;
    forEachMember([&](const QString &name, const QVariant &value) {
        if (!childrenWritten)
            return;
        const HIntentMemberType kind = kindOf(value);
        if (kind == HIntentMemberType::HINTENT) {
            if (const HSharedPtr &child = valueRef<HSharedPtr>(value))
                childrenWritten = insertLinkRows(connection, child, m_className, newId, name);
        } else if (kind == HIntentMemberType::HINTENTLIST) {
            // Children are inserted in list order, and their link rows with them. That order is
            // what childLinksInOrder() gives back, so it carries the order of the list.
            for (const HSharedPtr &child : valueRef<HIntentList>(value)) {
                childrenWritten = insertLinkRows(connection, child, m_className, newId, name);
                if (!childrenWritten)
                    break;
            }
        }
    });
    if (!childrenWritten)
        return fail();

    // No call to fail() here: HIntentRows::commit() has already rolled back if the transaction was
    // still open after the failure.
    if (ownTransaction && !HIntentRows::commit(*this, connection))
        return 0;
    return newId;
}

// Writes the child first, as the link row needs its id, and then records the link in the table of
// the parent's class. It runs inside the parent's transaction and never opens one.
bool CHIntent::insertLinkRows(const ConnectionPtr &connection, const HSharedPtr &child, const QString &parentClass,
                              int parentId, const QString &memberName)
{
    if (!child)
        return false;
    bool ok = false;
    const int id = child->getInt(idMember(), &ok);
    int childId = 0;
    if (ok && id == -1) {
        childId = child->insertRow(connection, parentId, parentClass, false);
    } else {
        // A child that has a row already is attached to this parent. Both members must be set
        // before syncRow(), which writes them along with the others.
        child->setInt(QLatin1String(AttachableIdMember), parentId);
        child->setString(QLatin1String(AttachableTypeMember), parentClass);
        childId = child->syncRow(connection, true, false);
    }
    if (childId <= 0)
        return false;
    // The member name goes into the row as well, so that two members holding children of the same
    // class can be told apart.
    return HIntentRows::runBound(
        connection, m_className,
        HIntentRows::tableSql("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?1,?2,?3,?4)",
                              linkTableName(parentClass)),
        {parentId, childId, child->className(), memberName});
}

// Rewrites the row and then brings the recorded children in line with those held. Children go
// through the same steps by recursion, without a transaction of their own. Gives the id, or 0.
int CHIntent::syncRow(const ConnectionPtr &connection, bool write, bool ownTransaction)
{
    if (!write)
        return readRow(connection);
    if (!connection)
        return 0;
    const int id = getInt(idMember());
    if (ownTransaction && !beginOrCommit(connection, true))
        return 0;
    const auto fail = [&]() {
        if (ownTransaction)
            rollback(connection);
        return 0;
    };

    setString(QLatin1String(UpdateAtMember), HIntentRows::timeText());

    const std::vector<WrittenMember> members = writtenMembers(*this);
    CDBStatement *statement = connection->prepareStatement(statementTexts(*this, members).update);
    if (!statement)
        return fail();
    // The id follows the members: with five of them it is bound to ?6, matching the number in the
    // UPDATE text.
    if (!bindAll(*this, statement, members) || !statement->bindInt(int(members.size()) + 1, id)
        || !statement->execute()) {
        failStatement(*this, connection, statement);
        return fail();
    }
    connection->releaseStatement(statement);
    // An id that names no row would leave the object unsaved while looking saved.
    if (sqlite3_changes(connection->handle()) == 0) {
        std::printf("%s Error :: no row with id %d to update\n", utf8(m_className).constData(), id);
        return fail();
    }

    // The children, member by member: held ones written or inserted and linked, recorded
    // ones no longer held deleted with what hangs from them.
    bool reconciled = true;
    forEachMember([&](const QString &name, const QVariant &value) {
        if (!reconciled)
            return;
        const HIntentMemberType kind = kindOf(value);
        if (kind != HIntentMemberType::HINTENT && kind != HIntentMemberType::HINTENTLIST)
            return;
        const HIntentList children = heldChildren(value);
        // A single child that is null leaves its recorded row and link as they are. An empty list
        // goes on instead, and the children recorded for it are deleted below.
        if (kind == HIntentMemberType::HINTENT && children.isEmpty())
            return;
        bool read = false;
        // A failed read must stop the write. Taken for an empty result, it would make held
        // children be linked a second time.
        LinkMap links = HIntentRows::recordedLinks(connection, m_className, name, m_className, id, read);
        if (!read) {
            reconciled = false;
            return;
        }
        for (const HSharedPtr &child : children) {
            bool readable = false;
            const int childId = child->getInt(idMember(), &readable);
            const QString key = linkKey(child->className(), name);
            // Ids are counted per table, so the class belongs in the comparison: child 7 of one
            // class is not child 7 of another.
            if (readable && childId != -1 && links.contains(childId, key)) {
                reconciled = child->syncRow(connection, true, false) != 0;
                // What is matched leaves the map, so that the rest is what the object no longer
                // holds. With 7 and 8 recorded and 8 and a new child held, 8 is updated, the new
                // one is inserted and 7 remains to be deleted.
                links.remove(childId, key);
            } else {
                reconciled = insertLinkRows(connection, child, m_className, id, name);
            }
            if (!reconciled)
                return;
        }
        // The map's key is the child's id, and its value gives the class and member back through
        // splitLinkKey(), the counterpart of linkKey().
        for (auto link = links.cbegin(); link != links.cend() && reconciled; ++link) {
            QString childClass;
            QString childName;
            HIntentRows::splitLinkKey(link.value(), childClass, childName);
            reconciled = deleteRow(connection, link.key(), childClass, childName, id, m_className);
        }
    });
    if (!reconciled)
        return fail();

    if (ownTransaction && !HIntentRows::commit(*this, connection))
        return 0;
    return id;
}

// Gives a value the column form that setValueFromColumn() reads back. Without a value the member
// is looked up by name. False when there is no statement, no such member or no column form.
bool CHIntent::bindMemberValue(const QString &memberName, int parameterIndex, CDBStatement *statement,
                               const QVariant *value) const
{
    if (!value)
        value = memberValue(memberName);
    if (!statement || !value)
        return false;
    switch (kindOf(*value)) {
    case HIntentMemberType::LONGLONG:
        return statement->bindInt64(parameterIndex, valueRef<qlonglong>(*value));
    case HIntentMemberType::DOUBLE:
        return statement->bindDouble(parameterIndex, valueRef<double>(*value));
    // The whole word is stored, with its length in bytes given. Loading takes only the exact text
    // "TRUE" for true, so the spelling must not change here alone.
    case HIntentMemberType::BOOL:
        return valueRef<bool>(*value) ? statement->bindText(parameterIndex, "TRUE", 4)
                                      : statement->bindText(parameterIndex, "FALSE", 5);
    case HIntentMemberType::STRING:
        return statement->bindText(parameterIndex, valueRef<QString>(*value));
    case HIntentMemberType::STRINGLIST: {
        const QStringList &list = valueRef<QStringList>(*value);
        // Repeated from the check before saving because the join below relies on it, whoever
        // calls.
        for (const QString &element : list) {
            if (element.contains(QLatin1String(ListSeparator)))
                return false;
        }
        return statement->bindText(parameterIndex, list.join(QLatin1String(ListSeparator)));
    }
    case HIntentMemberType::INTLIST:
        return statement->bindText(parameterIndex,
                                   joinList(valueRef<IntList>(*value),
                                            [](QString &text, qlonglong element) { text += QString::number(element); }));
    // Elements are written with six significant digits: 3.14159265 is stored as "3.14159" and
    // 1234567 as "1.23457e+06".
    case HIntentMemberType::DOUBLELIST:
        return statement->bindText(parameterIndex, joinList(valueRef<DoubleList>(*value), [](QString &text, double element) {
                                       text += QString::number(element, 'g', 6);
                                   }));
    case HIntentMemberType::BOOLLIST:
        return statement->bindText(parameterIndex, joinList(valueRef<BoolList>(*value), [](QString &text, bool element) {
                                       text += QLatin1Char(element ? '1' : '0');
                                   }));
    // The column of a child holds just its class name. The child has a row in its own table and is
    // found through the link rows.
    case HIntentMemberType::HINTENT: {
        const HSharedPtr &child = valueRef<HSharedPtr>(*value);
        return statement->bindText(parameterIndex, child ? child->className() : QString());
    }
    // The first entry stands for the list, as validation accepts only children of one type. When
    // it is null, or the list is empty, the text is empty.
    case HIntentMemberType::HINTENTLIST: {
        const HIntentList &children = valueRef<HIntentList>(*value);
        const HSharedPtr first = children.isEmpty() ? HSharedPtr() : children.first();
        return statement->bindText(parameterIndex, first ? first->className() : QString());
    }
    // Ends in false, which makes bindAll() stop and the write fail.
    case HIntentMemberType::INVALID:
        break;
    }
    return false;
}
