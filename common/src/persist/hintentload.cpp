// Loading persisted objects: rows and link rows read back into objects, the loaders that turn
// a SELECT of ids into objects, and the finders, tests and counts by member values.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVector>

#include <sqlite3.h>

#include <array>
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
    // True when (className, id) was read before in this tree; records it otherwise. A tree of
    // a few objects is looked through in a list, a larger one in a set.
    bool seenBefore(const QString &className, int id)
    {
        const QPair<QString, int> key(className, id);
        if (seen.isEmpty()) {
            for (const QPair<QString, int> &earlier : few) {
                if (earlier.second == id && earlier.first == className)
                    return true;
            }
            if (few.size() < 16) {
                few.push_back(key);
                return false;
            }
            for (const QPair<QString, int> &earlier : few)
                seen.insert(earlier);
        }
        if (seen.contains(key))
            return true;
        seen.insert(key);
        return false;
    }
    // Starts a new tree (the list keeps its room).
    void restart()
    {
        few.clear();
        seen.clear();
        bounded = false;
    }

    std::vector<QPair<QString, int>> few;
    QSet<QPair<QString, int>> seen;
    bool bounded = false;
};

// The state of one loader call, per class: how its columns split into member and kind, the
// statements that read its rows and link rows, and the object its constructor made.
//
// Columns are split once per class (a later call takes the split over while the names are
// the same), for every row of that class the call reads, and checked
// against the statement's column names (SQLite's own texts, compared without conversion)
// whenever the statement is another one or SQLite has prepared it again (as it does when
// the table changes), so that a widened table is split again.
//
// The first object of a class is made by the class's constructor and kept as the call's
// template of that class; every further one is a shareMembers copy of it, which has what the
// constructor gives (members, values, member order) without running it again. A copy's
// children are the template's until its row replaces them; settle() gives every child
// member not replaced one of its own, as the constructor makes it, before anything changes
// it. Rows read into an object with the template's members in the template's order (every
// copy) go to its members by position: the columns feeding each member of the template.
class Loader
{
public:
    struct Column
    {
        QByteArray name;
        QString member;
        HIntentMemberType kind = HIntentMemberType::INVALID;
        bool split = false;
    };

    // The statements a tree read runs per object of a class: its row by id, its link rows
    // by parent id.
    enum StatementKind { RowStatement = 0, LinkStatement = 1 };

    struct Class
    {
        // The template; null until the first object of the class is made (or when the
        // class makes none). sharable: its copies can be made.
        HSharedPtr made;
        bool sharable = false;
        // The template's member names in its order, and the positions of its HINTENT
        // members and of its HINTENTLIST members holding children.
        std::vector<QString> order;
        std::vector<int> childPositions;
        std::vector<Column> columns;
        // Per member of the template, in its order: the columns that feed it; valid while
        // fedColumns is the number of columns they were made for.
        std::vector<std::vector<int>> feeds;
        int fedColumns = -1;
        // Whether every member of the template is fed by a column, and whether a fed
        // column is one of a child or a list of children (valid with feeds).
        bool feedsEveryMember = false;
        bool columnsHoldChildren = false;
        // The statement whose column names columns were last checked against, and how
        // often SQLite had prepared it again by then: its names change only when it is.
        sqlite3_stmt *checked = nullptr;
        int checkedPrepares = -1;
        CDBStatement *statements[2] = {nullptr, nullptr};
        // Per column, the text its last row gave: a row holding the same text again (a time
        // stamp, the holder's class) shares that string instead of converting its own.
        std::vector<QString> lastTexts;
    };

    explicit Loader(const ConnectionPtr &connection)
        : m_connection(connection), m_links(std::size_t(CHIntent::MaxLoadDepth) + 1)
    {
    }
    ~Loader()
    {
        for (Class &state : m_classes) {
            for (CDBStatement *&kept : state.statements) {
                if (kept)
                    m_connection->releaseStatement(kept);
            }
        }
    }
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    const ConnectionPtr &connection() const { return m_connection; }

    // The state of a class (made on first use). The names a tree read asks for are mostly
    // the shared class-name strings of its objects: those are found again without hashing.
    Class &classOf(const QString &className)
    {
        for (const auto &known : m_recentClasses) {
            if (known.second && known.first.constData() == className.constData()
                && known.first.size() == className.size())
                return *known.second;
        }
        Class &state = m_classes[className];
        m_recentClasses[m_nextRecent] = {className, &state};
        m_nextRecent = (m_nextRecent + 1) % m_recentClasses.size();
        return state;
    }
    HIntentRows::LinkTexts &linkTexts() { return m_linkTexts; }
    // The list the link rows of an object at depth are read into: one per depth, kept for
    // the call (with its room), as a tree read at depth reads its children at depth + 1.
    QVector<HIntentRows::ChildLink> &linksAt(int depth) { return m_links[std::size_t(depth)]; }

    // The statement of that kind for the class on the call's connection, fresh; prepared on
    // first use and kept for the call (every use runs to its end before the next begins).
    // Null when it does not prepare.
    CDBStatement *statement(Class &state, const QString &className, StatementKind kind)
    {
        CDBStatement *&kept = state.statements[kind];
        if (kept) {
            kept->rewind();
            return kept;
        }
        kept = m_connection->prepareStatement(
            kind == RowStatement ? HIntentRows::tableSql("SELECT * FROM %1 WHERE h_id_h_LONGLONG = ?", className)
                                 : HIntentRows::childLinksSql(QString(), className));
        return kept;
    }

    // A new object of a registered class, or null. unsettled (may be null) is set when the
    // object is a copy whose template holds children (so that settle() has work to do).
    HSharedPtr make(const QString &className, bool *unsettled = nullptr)
    {
        Class &state = classOf(className);
        if (!state.made)
            makeTemplate(state, className);
        if (unsettled)
            *unsettled = false;
        if (state.sharable) {
            if (HSharedPtr copy = state.made->shareMembers()) {
                if (unsettled)
                    *unsettled = !state.childPositions.empty();
                return copy;
            }
            state.sharable = false;
        }
        return HSharedPtr(CHIntent::createObject(className, false));
    }

    // Reads the current row's columns into object's members. The children that child columns
    // made and that settle() must see are appended to unsettled. True when the row went by
    // position (the value slots of object stay at hand for settle()).
    bool readColumns(CHIntent &object, Class &state, const CDBStatement &statement, HIntentList &unsettled)
    {
        m_unsettled = &unsettled;
        m_kindsOfColumns = false;
        const int prepares = sqlite3_stmt_status(statement.handle(), SQLITE_STMTSTATUS_REPREPARE, 0);
        if (statement.handle() != state.checked || prepares != state.checkedPrepares
            || int(state.columns.size()) != statement.columnCount()) {
            if (!matches(state.columns, statement))
                split(state, object.className(), statement);
            state.checked = statement.handle();
            state.checkedPrepares = prepares;
        }
        if (state.lastTexts.size() != state.columns.size())
            state.lastTexts.assign(state.columns.size(), QString());
        if (readByPosition(object, state, statement))
            return true;
        for (int i = 0; i < int(state.columns.size()); ++i) {
            const Column &column = state.columns[std::size_t(i)];
            if (!column.split)
                continue;
            if (QVariant *slot = object.memberValue(column.member))
                readColumn(object, *slot, statement, i, column, state.lastTexts[std::size_t(i)]);
        }
        return false;
    }

    // Gives every child member of object that still holds its template's child (or list of
    // children) the one a new object of the class has. Nothing for an object that is no
    // copy. byPosition: the slots of the last readColumns are object's.
    void settle(CHIntent &object, const Class &state, bool byPosition)
    {
        if (!state.sharable || state.childPositions.empty())
            return;
        HSharedPtr fresh;
        for (const int position : state.childPositions) {
            const QString &name = state.order[std::size_t(position)];
            const QVariant *own = byPosition ? m_slots[std::size_t(position)] : object.memberValue(name);
            const QVariant *shared = state.made->memberValue(name);
            if (!own || !shared || !sameChildren(*own, *shared))
                continue;
            if (!fresh)
                fresh = HSharedPtr(CHIntent::createObject(object.className(), false));
            const QVariant *made = fresh ? fresh->memberValue(name) : nullptr;
            if (!made)
                continue;
            if (CHIntent::kindOf(*made) == HIntentMemberType::HINTENT)
                object.adoptHIntent(name, made->value<HSharedPtr>());
            else
                object.adoptHIntentList(name, made->value<HIntentList>());
        }
    }
    void settle(CHIntent &object)
    {
        const auto found = m_classes.constFind(object.className());
        if (found != m_classes.constEnd())
            settle(object, *found, false);
    }

private:
    void makeTemplate(Class &state, const QString &className)
    {
        state.made = HSharedPtr(CHIntent::createObject(className, false));
        if (!state.made)
            return;
        state.made->forEachMember([&state](const QString &name, const QVariant &value) {
            const HIntentMemberType kind = CHIntent::kindOf(value);
            if (kind == HIntentMemberType::HINTENT
                || (kind == HIntentMemberType::HINTENTLIST && !value.value<HIntentList>().isEmpty()))
                state.childPositions.push_back(int(state.order.size()));
            state.order.push_back(name);
        });
        state.fedColumns = -1;
        state.sharable = true;
    }

    static bool sameChildren(const QVariant &own, const QVariant &shared)
    {
        const HIntentMemberType kind = CHIntent::kindOf(own);
        if (kind != CHIntent::kindOf(shared))
            return false;
        if (kind == HIntentMemberType::HINTENT)
            return own.value<HSharedPtr>() == shared.value<HSharedPtr>() && shared.value<HSharedPtr>();
        if (kind == HIntentMemberType::HINTENTLIST) {
            const HIntentList ownList = own.value<HIntentList>();
            const HIntentList sharedList = shared.value<HIntentList>();
            return !sharedList.isEmpty() && ownList.size() >= sharedList.size()
                && ownList.first() == sharedList.first();
        }
        return false;
    }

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

    // The columns of the class's statement, split into member and kind: as an earlier call
    // split them when the statement's names are still those (the names of a class's table
    // seldom change), split anew and kept for the next call otherwise.
    static void split(Class &state, const QString &className, const CDBStatement &statement)
    {
        static QMutex mutex;
        static QHash<QString, std::vector<Column>> splitBefore;
        state.fedColumns = -1;
        {
            const QMutexLocker lock(&mutex);
            const auto found = splitBefore.constFind(className);
            if (found != splitBefore.constEnd() && matches(*found, statement)) {
                state.columns = *found;
                return;
            }
        }
        splitNames(state, statement);
        const QMutexLocker lock(&mutex);
        splitBefore.insert(className, state.columns);
    }

    static void splitNames(Class &state, const CDBStatement &statement)
    {
        state.columns.clear();
        const int count = statement.columnCount();
        state.columns.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Column column;
            const char *name = sqlite3_column_name(statement.handle(), i);
            column.name = QByteArray(name ? name : "");
            QString tag;
            column.split = HIntentRows::splitColumnName(QString::fromUtf8(column.name), column.member, tag);
            column.kind = CHIntent::kindFromTag(tag);
            state.columns.push_back(std::move(column));
        }
    }

    // The columns by member position when object has the template's members in the
    // template's order. False, with nothing read, otherwise.
    bool readByPosition(CHIntent &object, Class &state, const CDBStatement &statement)
    {
        if (!state.made || object.memberCount() != int(state.order.size()))
            return false;
        if (state.fedColumns != int(state.columns.size())) {
            state.feeds.assign(state.order.size(), std::vector<int>());
            for (int i = 0; i < int(state.columns.size()); ++i) {
                const Column &column = state.columns[std::size_t(i)];
                if (!column.split)
                    continue;
                for (std::size_t m = 0; m < state.order.size(); ++m) {
                    if (state.order[m] == column.member) {
                        state.feeds[m].push_back(i);
                        break;
                    }
                }
            }
            state.feedsEveryMember = true;
            state.columnsHoldChildren = false;
            for (const std::vector<int> &fed : state.feeds) {
                state.feedsEveryMember = state.feedsEveryMember && !fed.empty();
                for (const int i : fed) {
                    const HIntentMemberType kind = state.columns[std::size_t(i)].kind;
                    state.columnsHoldChildren = state.columnsHoldChildren || kind == HIntentMemberType::HINTENT
                        || kind == HIntentMemberType::HINTENTLIST;
                }
            }
            state.fedColumns = int(state.columns.size());
        }
        m_slots.clear();
        bool same = true;
        object.forEachMember([&](const QString &name, QVariant &value) {
            const std::size_t at = m_slots.size();
            same = same && at < state.order.size()
                && (name.constData() == state.order[at].constData() || name == state.order[at]);
            m_slots.push_back(&value);
        });
        if (!same)
            return false;
        bool inPlace = true;
        for (std::size_t m = 0; m < m_slots.size(); ++m) {
            for (const int i : state.feeds[m])
                inPlace = readColumn(object, *m_slots[m], statement, i, state.columns[std::size_t(i)],
                                     state.lastTexts[std::size_t(i)])
                    && inPlace;
        }
        m_kindsOfColumns = inPlace && state.feedsEveryMember;
        return true;
    }

public:
    // Whether the last readColumns left every member of the object with its column's kind
    // (read by position, each member fed by a column, every value of its own kind read in
    // place): then the object holds a child member exactly when the class's columns do.
    bool kindsOfColumns() const { return m_kindsOfColumns; }

private:

    // One column into the member whose value slot is: a scalar of the member's own kind in
    // place; a child column makes the child of the class it names (its values come with its
    // link row); a list-of-children column empties the list (its children come with their
    // link rows); anything else through the setters, by name. True when the value was read in
    // place (the member keeps its kind).
    bool readColumn(CHIntent &object, QVariant &slot, const CDBStatement &statement, int index, const Column &column,
                    QString &lastText)
    {
        const HIntentMemberType kind = CHIntent::kindOf(slot);
        if (kind == column.kind) {
            switch (kind) {
            case HIntentMemberType::LONGLONG:
                slot.setValue(qlonglong(statement.columnInt64(index)));
                return true;
            case HIntentMemberType::DOUBLE:
                slot.setValue(statement.columnDouble(index));
                return true;
            case HIntentMemberType::BOOL:
                slot.setValue(statement.columnTextIs(index, "TRUE"));
                return true;
            case HIntentMemberType::STRING:
                slot.setValue(textOf(statement, index, lastText));
                return true;
            case HIntentMemberType::HINTENT: {
                bool unsettled = false;
                // The class names of child columns are the few the link rows name too.
                if (const HSharedPtr child = make(m_linkTexts.text(statement, index), &unsettled)) {
                    child->setParent(&object);
                    slot = QVariant::fromValue(child);
                    if (unsettled && m_unsettled)
                        m_unsettled->append(child);
                }
                return true;
            }
            case HIntentMemberType::HINTENTLIST:
                slot = QVariant::fromValue(HIntentList());
                return true;
            default:
                break;
            }
        }
        if (column.kind != HIntentMemberType::HINTENT && column.kind != HIntentMemberType::HINTENTLIST)
            HIntentRows::setValueFromColumn(object, statement, index, column.member, column.kind);
        return false;
    }

    // The text of the column of the statement's current row, as columnText() gives it; last
    // when its bytes are the ASCII text last holds (then no conversion or allocation is
    // made), otherwise converted and kept in last for the next row.
    static QString textOf(const CDBStatement &statement, int index, QString &last)
    {
        if (statement.resultCode() != SQLITE_ROW || index < 0 || index >= statement.columnCount())
            return statement.columnText(index);
        // The text first, then its length (as CDBStatement reads it).
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement.handle(), index));
        if (!bytes)
            return QString();
        const int size = sqlite3_column_bytes(statement.handle(), index);
        if (size <= 0)
            return QStringLiteral("");
        if (last.size() == size) {
            // From the end: texts of one column mostly differ in their last characters.
            const QChar *held = last.constData();
            int i = size;
            while (i > 0 && uchar(bytes[i - 1]) < 0x80 && held[i - 1].unicode() == uchar(bytes[i - 1]))
                --i;
            if (i == 0)
                return last;
        }
        last = QString::fromUtf8(bytes, size);
        return last;
    }

    ConnectionPtr m_connection;
    QHash<QString, Class> m_classes;
    std::vector<QVariant *> m_slots;
    HIntentList *m_unsettled = nullptr;
    bool m_kindsOfColumns = false;
    HIntentRows::LinkTexts m_linkTexts;
    std::vector<QVector<HIntentRows::ChildLink>> m_links;
    // The last class names asked for, with their states (QHash keeps a value in place).
    std::array<std::pair<QString, Class *>, 4> m_recentClasses{};
    std::size_t m_nextRecent = 0;
};

// Settles, once, the object whose tree is read (when its row has been read, or on the way
// out) and, on the way out, the children its row made (those its link rows did not lead to
// are read no further).
class Settling
{
public:
    Settling(Loader &loader, CHIntent &object, const Loader::Class &state)
        : m_loader(loader), m_object(object), m_state(state)
    {
    }
    ~Settling()
    {
        settleObject(false);
        for (const HSharedPtr &child : qAsConst(made))
            m_loader.settle(*child);
    }
    Settling(const Settling &) = delete;
    Settling &operator=(const Settling &) = delete;

    void settleObject(bool byPosition)
    {
        if (!m_settled)
            m_loader.settle(m_object, m_state, byPosition);
        m_settled = true;
    }
    HIntentList made;

private:
    Loader &m_loader;
    CHIntent &m_object;
    const Loader::Class &m_state;
    bool m_settled = false;
};

// A class a link row may name: registered, with a table.
bool isLoadableClass(const QString &className)
{
    const HSharedPtr prototype = CHIntent::registeredPrototype(className);
    return prototype && prototype->isActiveRecord();
}

// Whether a member of object holds a child or a list of children (an empty list too).
bool holdsChildMembers(const CHIntent &object)
{
    bool holds = false;
    object.forEachMember([&holds](const QString &, const QVariant &value) {
        if (!holds) {
            const HIntentMemberType kind = CHIntent::kindOf(value);
            holds = kind == HIntentMemberType::HINTENT || kind == HIntentMemberType::HINTENTLIST;
        }
    });
    return holds;
}

// Reads object's row and links, then its children at depth + 1. The id as read on entry, or 0.
int readTree(CHIntent &object, ReadContext &context, Loader &loader, int depth)
{
    const int id = object.getInt(idMember());
    const QString className = object.className();
    Loader::Class &state = loader.classOf(className);
    Settling settling(loader, object, state);
    if (!loader.connection())
        return 0;
    if (depth >= CHIntent::MaxLoadDepth) {
        std::printf("%s Error :: objects nest deeper than %d levels; not read further\n",
                    className.toUtf8().constData(), CHIntent::MaxLoadDepth);
        context.bounded = true;
        return 0;
    }
    if (context.seenBefore(className, id)) {
        std::printf("%s Error :: object %d is linked more than once; not read again\n", className.toUtf8().constData(),
                    id);
        context.bounded = true;
        return 0;
    }

    CDBStatement *statement = loader.statement(state, className, Loader::RowStatement);
    if (!statement)
        return 0;
    if (!statement->bindInt(1, id) || !statement->execute()) {
        statement->printError(QString());
        return 0;
    }
    if (statement->resultCode() != SQLITE_ROW)
        return 0;
    bool byPosition = false;
    bool kindsOfColumns = true;
    do {
        byPosition = loader.readColumns(object, state, *statement, settling.made);
        kindsOfColumns = kindsOfColumns && loader.kindsOfColumns();
    } while (statement->next());
    settling.settleObject(byPosition);
    if (statement->hasFailed()) {
        statement->printError(QString());
        return 0;
    }

    // A failed read of the link rows is printed and reads as no children. Link rows lead
    // only to members that hold children: an object without any (a leaf of the tree) takes
    // nothing from them, and they are not read.
    QVector<HIntentRows::ChildLink> &links = loader.linksAt(depth);
    links.clear();
    if (id > 0 && (kindsOfColumns ? state.columnsHoldChildren : holdsChildMembers(object))) {
        if (CDBStatement *linkStatement = loader.statement(state, className, Loader::LinkStatement))
            HIntentRows::collectChildLinks(*linkStatement, QString(), id, className, links, &loader.linkTexts());
    }
    bool complete = true;
    for (const HIntentRows::ChildLink &link : qAsConst(links)) {
        QVariant *held = object.memberValue(link.memberName);
        const HIntentMemberType kind = held ? CHIntent::kindOf(*held) : HIntentMemberType::INVALID;
        if (kind == HIntentMemberType::HINTENT) {
            const HSharedPtr child = held->value<HSharedPtr>();
            if (!child)
                continue;
            child->setIntValue(idMember(), link.childId);
            if (readTree(*child, context, loader, depth + 1) == 0 && context.bounded)
                complete = false;
        } else if (kind == HIntentMemberType::HINTENTLIST) {
            // The row names the class: only a registered class with a table is made.
            const HSharedPtr child = isLoadableClass(link.className) ? loader.make(link.className) : HSharedPtr();
            if (!child) {
                std::printf("%s Error :: link row names the class %s, which is not loadable\n",
                            className.toUtf8().constData(), link.className.toUtf8().constData());
                return 0;
            }
            child->setIntValue(idMember(), link.childId);
            if (readTree(*child, context, loader, depth + 1) == 0 && context.bounded) {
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

// One read transaction over the rows of a loader call, begun after its SELECT of ids: the
// trees read see one state of the database, and SQLite takes its read lock once instead of
// for every statement. Nothing is begun on a connection already inside a transaction, and
// a BEGIN that fails leaves the statements to run on their own, as without it.
class ReadTransaction
{
public:
    explicit ReadTransaction(const ConnectionPtr &connection) : m_connection(connection)
    {
        sqlite3 *handle = connection ? connection->handle() : nullptr;
        m_open = handle && sqlite3_get_autocommit(handle) && run("BEGIN");
    }
    ~ReadTransaction()
    {
        if (m_open && !run("COMMIT") && !sqlite3_get_autocommit(m_connection->handle()))
            run("ROLLBACK");
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    bool run(const char *sql)
    {
        CDBStatement *statement = m_connection->prepareStatement(QLatin1String(sql));
        if (!statement)
            return false;
        const bool ok = statement->execute();
        m_connection->releaseStatement(statement);
        return ok;
    }

    ConnectionPtr m_connection;
    bool m_open = false;
};

using HIntentRows::limitClause;
using HIntentRows::setOk;

} // namespace

int CHIntent::readRow(const ConnectionPtr &connection)
{
    ReadContext context;
    Loader loader(connection);
    const int result = readTree(*this, context, loader, 0);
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
        const ReadTransaction transaction(connection);
        target->setIntValue(idMember(), ids.first());
        ReadContext context;
        Loader loader(connection);
        readTree(*target, context, loader, 0);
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
    if (loaded && !ids.isEmpty()) {
        const ReadTransaction transaction(connection);
        objects.reserve(ids.size());
        Loader loader(connection);
        ReadContext context;
        for (const int id : qAsConst(ids)) {
            const HSharedPtr object = loader.make(className);
            if (!object)
                continue;
            object->setIntValue(idMember(), id);
            context.restart();
            readTree(*object, context, loader, 0);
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
    const HSharedPtr object(CHIntent::createObject(className, false));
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
    const HSharedPtr object(CHIntent::createObject(className, false));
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
