#pragma once
// Internals that the database operations of CHIntent share (saving, removing, loading and
// the query over several classes): the link rows recorded for a parent, column values read
// into members, single bound statements, the end of a transaction, and the system members
// of an object tree kept aside so that a call that is rolled back can put them back.
#include "clock.h"
#include "hintent.h"

#include <QDateTime>
#include <QMultiHash>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVector>

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

class CDBConnection;
class CDBStatement;

namespace HIntentRows {

using ConnectionPtr = QSharedPointer<CDBConnection>;
// Child id -> link key (CHIntent::linkKey), several entries under one id possible.
using LinkMap = QMultiHash<int, QString>;

// The links recorded for parentId in className's link table, only those of member when it
// is not empty. Empty when className is empty or parentId is below 1 (no statement runs).
// Rows with child id 0 or an empty class or member name are left out. A failed read is
// printed with context and makes ok false: writers must not take it for "no children",
// or they would link children twice or leave recorded ones behind.
LinkMap recordedLinks(const ConnectionPtr &connection, const QString &context, const QString &member,
                      const QString &className, int parentId, bool &ok);

// One link row: the child it names and the member of the parent that holds it.
struct ChildLink
{
    int childId = 0;
    QString className;
    QString memberName;
};

// The link rows of parentId in className's link table (only memberName's when it is not
// empty), in the order they were written. Leading blanks of the class and trailing blanks
// of the member are cut; rows with child id 0 or an empty class or member are left out.
// Empty when className is empty, parentId is below 1 or there is no connection (no
// statement runs), and after a failed read, which is printed with context and makes failed
// (may be null) true.
QVector<ChildLink> childLinksInOrder(const ConnectionPtr &connection, const QString &memberName,
                                     const QString &className, int parentId, const QString &context,
                                     bool *failed = nullptr);

// The SELECT text childLinksInOrder runs (parent id ?1, with memberName also child_name ?2).
QString childLinksSql(const QString &memberName, const QString &className);
// The class and member texts of link rows read before, given again for rows that name them
// (the rows one loader call reads name the same few classes and members over and over).
class LinkTexts
{
public:
    // The text of the column of the statement's current row.
    QString text(const CDBStatement &statement, int column);

private:
    static constexpr std::size_t kLimit = 16;
    std::vector<std::pair<QByteArray, QString>> m_texts;
};

// Runs a fresh statement of childLinksSql(memberName, ...) for parentId and puts its rows in
// links as childLinksInOrder gives them; the statement stays the caller's. texts (may be
// null) keeps the texts for the next call. False (printed with context, links empty) when a
// bind or step fails.
bool collectChildLinks(CDBStatement &statement, const QString &memberName, int parentId, const QString &context,
                       QVector<ChildLink> &links, LinkTexts *texts = nullptr);

// Splits a column name at its last "_h_" into member name and tag, the inverse of how a
// column is named, so that a member name holding "_h_" itself comes back whole. False, with
// the whole name as member and an empty tag, when there is no "_h_".
bool splitColumnName(const QString &column, QString &member, QString &tag);

// Sets member of object from column of the statement's current row, in the column form of
// kind: LONGLONG and DOUBLE as numbers, BOOL true only for the text "TRUE", STRING as text,
// lists as their elements joined with CHIntent::ListSeparator (empty parts kept, an empty
// text an empty list; numbers that do not convert read as 0, BOOLLIST elements non-zero as
// true). Under the setter rule. False, with nothing set, for the child kinds and INVALID.
bool setValueFromColumn(CHIntent &object, const CDBStatement &statement, int column, const QString &member,
                        HIntentMemberType kind);

// Splits a link key at its first "_h_" into the child's class and the holding member.
void splitLinkKey(const QString &key, QString &childClass, QString &member);

// One value bound to a positional parameter: an integer or a text.
struct Bound
{
    Bound(int number) : isText(false), integer(number) {}
    Bound(const QString &value) : isText(true), text(value) {}
    bool isText;
    qint64 integer = 0;
    QString text;
};

// Prepares sql, binds the values to ?1, ?2 ..., executes and releases it. A failure is
// printed with context. changed (may be null) receives the number of rows changed.
bool runBound(const ConnectionPtr &connection, const QString &context, const QString &sql,
              std::initializer_list<Bound> values, int *changed = nullptr);

// sql prepared and executed on connection, positioned on its first row (if any); null when
// there is no connection, it does not prepare, or it fails, which is printed with context
// and releases the statement.
CDBStatement *executed(const ConnectionPtr &connection, const QString &context, const QString &sql);

// pattern (an SQL text of literal Latin-1 characters whose one placeholder %1 stands for a
// table) filled in with the quoted identifier of table, the same as
// QString(pattern).arg(CHIntent::quotedIdentifier(table)). Made once per pattern and table on
// each thread and kept (the cache starts over past 1024 texts): the tables are those of the
// registered classes, so the texts that saving, loading and removing run per object are not
// rebuilt for every object.
QString tableSql(const char *pattern, const QString &table);

// A registered class whose prototype is an active record: the only names used as tables.
bool isActiveRecordClass(const QString &className);
// Prints that className cannot name a table, with context.
void printNotATable(const QString &context, const QString &className);

// COMMIT for owner; when it fails and the transaction is still open, ROLLBACK, so that the
// connection goes back to the pool without an open transaction.
bool commit(const CHIntent &owner, const ConnectionPtr &connection);

// The current local time as saving stamps it: "MMM-dd-yyyy hh:mm:ss:zzz ap". Inside a
// SaveTimeScope the text is made once, on first use, and the same for every object written
// until the outermost scope ends: one save or update call stamps its whole tree alike.
QString timeText();
// time in that form, the same text as QLocale::c().toString(time, "MMM-dd-yyyy hh:mm:ss:zzz ap").
QString timeText(const QDateTime &time);

// One save or update call on this thread (scopes nest; the outermost one counts).
class SaveTimeScope
{
public:
    SaveTimeScope();
    ~SaveTimeScope();
    SaveTimeScope(const SaveTimeScope &) = delete;
    SaveTimeScope &operator=(const SaveTimeScope &) = delete;
};

// Sets *ok when ok is not null.
void setOk(bool *ok, bool value);
// The LIMIT clause of the finders: " LIMIT <limit> " without offset, else
// " LIMIT <offset> , <limit>".
QString limitClause(int offset, int limit);

// The five system members of every object of a tree, as they are now; restore() puts
// them back (removing those that did not exist). The tree's shape must not change between.
class SystemMemberSnapshot
{
public:
    explicit SystemMemberSnapshot(CHIntent &root);
    void restore() const;

private:
    struct Entry
    {
        CHIntent *object = nullptr;
        HSharedPtr keepAlive;
        std::array<QVariant, 5> values;
        std::array<bool, 5> present{};
    };
    void add(CHIntent *object, const HSharedPtr &shared);

    std::vector<Entry> m_entries;
};

} // namespace HIntentRows
