// The query over several classes: one SELECT whose fields are members of registered
// active-record classes, with a condition, GROUP BY, DISTINCT, offset and limit; every row
// becomes a plain object holding the selected values and the children of the row's objects.
//
// Every selected column is given a result name of the form
//     <class>___<result name>_h_<tag>[_orig_<member>]
// so that a reader of the statement can tell the columns apart. The rows are not read back
// by taking these names apart: class, member and result names may themselves hold "_",
// "_h_" or "___". The query keeps one description per column of the SELECT instead and
// reads column i by the description of item i.
#include "hintent.h"

#include "conditionparser.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentrows.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

#include <sqlite3.h>

#include <cstdio>

namespace {

using ConnectionPtr = QSharedPointer<CDBConnection>;

const QLatin1String kIdMember("h_id");
const QLatin1String kIdColumn("h_id_h_LONGLONG");
const QLatin1String kClassSeparator("___");
const QLatin1String kOwnMemberSeparator("_orig_");
const QLatin1String kStar("*");

using HIntentRows::setOk;

QByteArray text(const QString &value)
{
    return value.toUtf8();
}

// A member of a registered active-record class, resolved.
struct ResolvedMember
{
    QString className;  // the prototype's class name, which names its table
    QString member;     // the member's own name; "*" for every member
    QString column;     // member + "_h_" + tag; "*" for every member
    HIntentMemberType kind = HIntentMemberType::INVALID;
};

// The registered prototype of className if it is an active record; null otherwise, printed
// with the class as written.
HSharedPtr activeRecordPrototype(const QString &className, const QString &written)
{
    const HSharedPtr prototype = CHIntent::registeredPrototype(className);
    if (!prototype) {
        std::printf("Class %s not registered or doesn't exist\n", text(written).constData());
        return HSharedPtr();
    }
    if (!prototype->isActiveRecord()) {
        std::printf("Class %s is not an active record enabled class\n", text(written).constData());
        return HSharedPtr();
    }
    return prototype;
}

// classPart and memberPart as written (trimmed here); the refusals are printed with them.
bool resolveMember(const QString &classPart, const QString &memberPart, ResolvedMember &resolved)
{
    const HSharedPtr prototype = activeRecordPrototype(classPart.trimmed(), classPart);
    if (!prototype)
        return false;
    const QString member = memberPart.trimmed();
    resolved.className = prototype->className();
    resolved.member = member;
    if (member == kStar) {
        resolved.column = member;
        resolved.kind = HIntentMemberType::INVALID;
        return true;
    }
    resolved.column = prototype->columnName(member);
    if (resolved.column.isEmpty()) {
        std::printf("Variable %s not found in class %s\n", text(memberPart).constData(),
                    text(classPart).constData());
        return false;
    }
    resolved.kind = prototype->memberKind(member);
    return true;
}

// A qualified name split at "." into exactly two parts; false (nothing printed) otherwise.
bool resolveQualifiedName(const QString &qualifiedName, ResolvedMember &resolved)
{
    const QStringList parts = qualifiedName.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    return resolveMember(parts.at(0), parts.at(1), resolved);
}

// "class"."column": the SQL form of a resolved member (never a star).
QString sqlColumn(const ResolvedMember &resolved)
{
    return CHIntent::quotedIdentifier(resolved.className) + QLatin1Char('.')
        + CHIntent::quotedIdentifier(resolved.column);
}

// An alias names a member of the result and is written into the SELECT: letters, digits
// and "_" only, and neither of the separators of the result column names.
bool isAcceptedAlias(const QString &alias)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_]+\\z"));
    return pattern.match(alias).hasMatch() && !alias.contains(QLatin1String(CHIntent::ColumnTagSeparator))
        && !alias.contains(kClassSeparator);
}

// One field of the query, before it is resolved.
struct FieldRef
{
    QString classPart;
    QString memberPart;
    QString resultName;
};

// One column of the SELECT and how its value is read.
struct SelectItem
{
    QString className;
    QString resultName;  // the member of the result object
    QString member;      // the member's own name (children are recorded under it)
    HIntentMemberType kind = HIntentMemberType::INVALID;
    bool isIdColumn = false;  // the class's h_id: gives the class's id for the row
    bool addedId = false;     // selected by the query itself, not set in the result
};

// A member of the result object that holds children.
struct ChildMember
{
    QString resultName;
    QString className;
    QString member;
    HIntentMemberType kind = HIntentMemberType::INVALID;
};

struct QueryPlan
{
    QString sql;
    QVector<SelectItem> items;
    QVector<ChildMember> childMembers;
};

void removeBlanks(QString &field)
{
    field.remove(QLatin1Char(' '));
    field.remove(QLatin1Char('\t'));
}

// The fields in the order the SELECT takes them: plain and aliased fields as they come,
// then the members of every "Class.*" field. False when a field is refused.
bool expandFields(const QStringList &fields, QVector<FieldRef> &refs)
{
    static const QRegularExpression star(QStringLiteral("^([^.()]*)\\.\\*(\\([^()]*\\))?$"));
    static const QRegularExpression aliased(QStringLiteral("^([^.()]*)\\.([^.()]*)\\(([^()]*)\\)$"));
    static const QRegularExpression plain(QStringLiteral("^([^.()]*)\\.([^.()]*)$"));

    QStringList starClasses;
    for (QString field : fields) {
        removeBlanks(field);
        if (!field.contains(QLatin1Char('.')))
            return false;
        QRegularExpressionMatch match = star.match(field);
        if (match.hasMatch()) {
            starClasses.append(match.captured(1));
            continue;
        }
        match = aliased.match(field);
        if (match.hasMatch()) {
            const QString alias = match.captured(3);
            if (!isAcceptedAlias(alias)) {
                std::printf("Alias %s refused: only letters, digits and _, without _h_ or ___\n",
                            text(alias).constData());
                return false;
            }
            refs.append({match.captured(1), match.captured(2), alias});
            continue;
        }
        match = plain.match(field);
        if (!match.hasMatch())
            return false;
        refs.append({match.captured(1), match.captured(2), match.captured(2)});
    }
    for (const QString &className : qAsConst(starClasses)) {
        QStringList members;
        if (!CHIntent::appendQualifiedMembers(className, members))
            return false;
        const int prefix = className.size() + 1;
        for (const QString &qualified : qAsConst(members)) {
            const QString member = qualified.mid(prefix);
            refs.append({className, member, member});
        }
    }
    return true;
}

QString limitClause(int offset, int limit)
{
    if (limit == -1) {
        // No limit; rows are still skipped when asked.
        if (offset == 0)
            return QString();
        return QLatin1String(" LIMIT ") + QString::number(offset) + QLatin1String(" , -1");
    }
    if (offset == 0)
        return QLatin1String(" LIMIT ") + QString::number(limit);
    return QLatin1String(" LIMIT ") + QString::number(offset) + QLatin1String(" , ") + QString::number(limit);
}

// The statement and the description of its columns; false when refused (printed where the
// refusal has a message).
bool buildPlan(const QStringList &fields, const QString &condition, const QString &groupBy, bool distinct,
               int offset, int limit, QueryPlan &plan)
{
    if (fields.isEmpty())
        return false;
    QString tokens;
    if (!condition.isEmpty()) {
        tokens = CConditionParser(condition).parse();
        if (tokens.isEmpty())
            return false;
    }

    QVector<FieldRef> refs;
    if (!expandFields(fields, refs))
        return false;

    // Joined, not filled in with arg(): names holding "%1" must stay as they are.
    QString sql = QStringLiteral("SELECT ");
    if (distinct)
        sql += QLatin1String("DISTINCT ");
    QStringList fieldClasses;
    QSet<QString> idSelected;
    QStringList items;
    for (const FieldRef &ref : qAsConst(refs)) {
        ResolvedMember resolved;
        if (!resolveMember(ref.classPart, ref.memberPart, resolved) || resolved.column == kStar
            || ref.resultName.isEmpty())
            return false;
        QString tag = CHIntent::kindTag(resolved.kind);
        if (resolved.kind == HIntentMemberType::HINTENT || resolved.kind == HIntentMemberType::HINTENTLIST) {
            tag += kOwnMemberSeparator + resolved.member;
            ChildMember child{ref.resultName, resolved.className, resolved.member, resolved.kind};
            // One result member holds the children of the last field that names it.
            bool replaced = false;
            for (ChildMember &noted : plan.childMembers) {
                if (noted.resultName == child.resultName) {
                    noted = child;
                    replaced = true;
                }
            }
            if (!replaced)
                plan.childMembers.append(child);
        }
        items.append(sqlColumn(resolved) + QLatin1String(" AS ")
                     + CHIntent::quotedIdentifier(resolved.className + kClassSeparator + ref.resultName
                                                  + QLatin1String(CHIntent::ColumnTagSeparator) + tag));
        SelectItem item;
        item.className = resolved.className;
        item.resultName = ref.resultName;
        item.member = resolved.member;
        item.kind = resolved.kind;
        item.isIdColumn = resolved.column == kIdColumn;
        plan.items.append(item);
        if (!fieldClasses.contains(resolved.className))
            fieldClasses.append(resolved.className);
        if (item.isIdColumn)
            idSelected.insert(resolved.className);
    }
    // The id of every field class is needed to find the children of its row.
    for (const QString &className : qAsConst(fieldClasses)) {
        if (idSelected.contains(className))
            continue;
        const QString quotedClass = CHIntent::quotedIdentifier(className);
        items.append(quotedClass + QLatin1Char('.') + CHIntent::quotedIdentifier(kIdColumn) + QLatin1String(" AS ")
                     + CHIntent::quotedIdentifier(className + kClassSeparator + kIdColumn));
        SelectItem item;
        item.className = className;
        item.resultName = kIdMember;
        item.member = kIdMember;
        item.kind = HIntentMemberType::LONGLONG;
        item.isIdColumn = true;
        item.addedId = true;
        plan.items.append(item);
    }
    sql += items.join(QLatin1Char(','));

    QStringList fromClasses = fieldClasses;
    QString where;
    if (!tokens.isEmpty()) {
        const auto resolve = [&fromClasses](const QString &identifier) {
            ResolvedMember resolved;
            if (!resolveQualifiedName(identifier, resolved) || resolved.column == kStar)
                return QString();
            if (!fromClasses.contains(resolved.className))
                fromClasses.append(resolved.className);
            return sqlColumn(resolved);
        };
        where = QStringLiteral(" WHERE ");
        if (!CHIntent::appendConditionSql(where, tokens, resolve))
            return false;
    }
    QStringList quotedClasses;
    for (const QString &className : qAsConst(fromClasses))
        quotedClasses.append(CHIntent::quotedIdentifier(className));
    sql += QLatin1String(" FROM ") + quotedClasses.join(QLatin1Char(',')) + where;

    if (!groupBy.isEmpty()) {
        ResolvedMember resolved;
        if (!resolveQualifiedName(groupBy, resolved) || resolved.column == kStar)
            return false;
        sql += QLatin1String(" GROUP BY ") + sqlColumn(resolved);
    }
    plan.sql = sql + limitClause(offset, limit);
    return true;
}

// Reads the current row into object by the items; the id of every field class for the row
// goes into classIds.
void readRow(const CDBStatement &statement, const QVector<SelectItem> &items, CHIntent &object,
             QHash<QString, int> &classIds)
{
    const int columns = qMin(statement.columnCount(), items.size());
    for (int i = 0; i < columns; ++i) {
        const SelectItem &item = items.at(i);
        switch (item.kind) {
        case HIntentMemberType::LONGLONG: {
            const qint64 value = statement.columnInt64(i);
            if (item.isIdColumn)
                classIds.insert(item.className, int(value));
            if (!item.addedId)
                object.setLongLongValue(item.resultName, value);
            break;
        }
        case HIntentMemberType::HINTENT:
            // The column names the child's class; the child itself comes with its link row.
            object.adoptHIntent(item.resultName, HSharedPtr(CHIntent::createObject(statement.columnText(i), true)));
            break;
        case HIntentMemberType::HINTENTLIST:
            object.adoptHIntentList(item.resultName, HIntentList());
            break;
        default:
            HIntentRows::setValueFromColumn(object, statement, i, item.resultName, item.kind);
            break;
        }
    }
}

// Fills the child members of object with the children recorded for the row's objects.
// False when a link row names a class that cannot be loaded or the link rows cannot be read.
bool loadChildren(const ConnectionPtr &connection, const QVector<ChildMember> &childMembers,
                  const QHash<QString, int> &classIds, CHIntent &object)
{
    for (const ChildMember &member : childMembers) {
        bool failed = false;
        const QVector<HIntentRows::ChildLink> links = HIntentRows::childLinksInOrder(
            connection, member.member, member.className, classIds.value(member.className, 0), member.className,
            &failed);
        if (failed)
            return false;
        for (const HIntentRows::ChildLink &link : links) {
            if (!HIntentRows::isActiveRecordClass(link.className)) {
                HIntentRows::printNotATable(member.className, link.className);
                return false;
            }
            const HSharedPtr child(CHIntent::createObject(link.className, false));
            if (!child)
                return false;
            child->setIntValue(kIdMember, link.childId);
            if (child->syncRow(connection, false, false) <= 0)
                continue;
            if (member.kind == HIntentMemberType::HINTENT)
                object.adoptHIntent(member.resultName, child);
            else
                object.appendAdoptedToHIntentList(member.resultName, child);
        }
    }
    return true;
}

// Runs the plan on the connection; false when a statement fails or a child cannot be loaded.
bool runPlan(const ConnectionPtr &connection, const QueryPlan &plan, HIntentList &results)
{
    CDBStatement *statement = HIntentRows::executed(connection, QString(), plan.sql);
    if (!statement)
        return false;
    bool loaded = true;
    if (statement->resultCode() == SQLITE_ROW) {
        do {
            if (statement->columnCount() == 0)
                break;
            const HSharedPtr object(new CHIntent(QStringLiteral("CHIntent")));
            QHash<QString, int> classIds;
            readRow(*statement, plan.items, *object, classIds);
            if (!loadChildren(connection, plan.childMembers, classIds, *object)) {
                loaded = false;
                break;
            }
            results.append(object);
        } while (statement->next());
    }
    if (loaded && statement->hasFailed()) {
        statement->printError(QString());
        loaded = false;
    }
    connection->releaseStatement(statement);
    return loaded;
}

} // namespace

QString CHIntent::qualifiedColumn(const QString &qualifiedName)
{
    ResolvedMember resolved;
    if (!resolveQualifiedName(qualifiedName, resolved))
        return QString();
    return resolved.className + QLatin1Char('.') + resolved.column;
}

bool CHIntent::appendQualifiedMembers(const QString &className, QStringList &list)
{
    const HSharedPtr prototype = activeRecordPrototype(className, className);
    if (!prototype)
        return false;
    const QStringList members = prototype->memberNames();
    for (const QString &member : members)
        list.append(className + QLatin1Char('.') + member);
    return true;
}

HIntentList CHIntent::query(const QStringList &fields, bool *ok, const QString &condition, const QString &groupBy,
                            bool distinct, int offset, int limit)
{
    setOk(ok, false);
    QueryPlan plan;
    if (!buildPlan(fields, condition, groupBy, distinct, offset, limit, plan))
        return HIntentList();

    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const ConnectionPtr connection = pool.getConnection();
    HIntentList results;
    const bool ran = runPlan(connection, plan, results);
    pool.releaseConnection(connection);
    if (!ran)
        return HIntentList();
    setOk(ok, true);
    return results;
}
