// Queries by condition: a condition parsed into tokens and rewritten into a SELECT of ids.
#include "hintent.h"

#include "conditionparser.h"
#include "hintentrows.h"

#include <QStringList>

namespace {

using HIntentRows::limitClause;
using HIntentRows::setOk;

// The match is exact and case-sensitive: a lower-case "and" is taken for a comparison, which
// appendConditionSql refuses because it does not split into three fields.
bool isJoinToken(const QString &token)
{
    return token == QLatin1String("AND") || token == QLatin1String("OR") || token == QLatin1String("(")
        || token == QLatin1String(")");
}

} // namespace

// Walks the space-separated tokens: join tokens are copied, and a comparison comes as
// left|$|operator|$|right. With a resolver that quotes names, age|$|=|$|"5" adds the quoted age
// column, then = and the literal 5. On false, sql may already hold part of the condition, so the
// caller must discard it.
bool CHIntent::appendConditionSql(QString &sql, const QString &tokens,
                                  const std::function<QString(const QString &)> &resolve)
{
    const QStringList parts = tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : parts) {
        if (isJoinToken(token)) {
            sql += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        const QStringList fields = token.split(QLatin1String("|$|"));
        // A value holding "|$|" is cut by the split: the comparison is refused whole.
        if (fields.size() != 3)
            return false;
        const QString left = resolve(fields.at(0));
        if (left.isEmpty())
            return false;
        const QString &operand = fields.at(2);
        QString right;
        // An operand in double quotes is a literal; without them it must resolve to a column. The
        // size check keeps a lone quote from counting as both the opening and closing one.
        if (operand.size() >= 2 && operand.startsWith(QLatin1Char('"')) && operand.endsWith(QLatin1Char('"'))) {
            QString value = operand.mid(1, operand.size() - 2);
            // A space inside a literal has to arrive as %20, since the token text is split at
            // spaces: "a%20b" becomes a b.
            value.replace(QLatin1String("%20"), QLatin1String(" "));
            right = sqlStringLiteral(value);
        } else {
            right = resolve(operand);
        }
        if (right.isEmpty())
            return false;
        sql += left + QLatin1Char(' ') + fields.at(1) + QLatin1Char(' ') + right;
    }
    return true;
}

// An empty result is the refusal signal that both finders test before they run anything.
QString CHIntent::buildConditionQuery(const QString &condition, int offset, int limit, const QString &orderBy,
                                      bool ascending) const
{
    if (condition.isEmpty())
        return QString();
    const QString tokens = CConditionParser(condition).parse();
    if (tokens.isEmpty())
        return QString();

    // Joined, not filled in with arg(): a literal holding "%1" must stay as it is.
    QString sql = QLatin1String("SELECT h_id_h_LONGLONG FROM ") + quotedIdentifier(m_className)
        + QLatin1String(" WHERE ");
    // An unknown column stays empty instead of being quoted, because appendConditionSql recognises
    // a refusal by the empty text.
    const auto resolve = [this](const QString &identifier) {
        const QString column = columnName(identifier);
        return column.isEmpty() ? QString() : quotedIdentifier(column);
    };
    if (!appendConditionSql(sql, tokens, resolve))
        return QString();
    QString order = orderBy;
    return sql + orderByClause(order, ascending) + limitClause(offset, limit);
}

HSharedPtr CHIntent::findByCondition(const QString &className, bool *ok, const QString &condition)
{
    // Set first, so that every early return below reports failure.
    setOk(ok, false);
    if (!isRegistered(className) || condition.isEmpty())
        return HSharedPtr();
    // A new object, not the registered prototype, since it both builds the query and is handed on
    // to be loaded.
    const HSharedPtr object(createObject(className, false));
    if (!object)
        return HSharedPtr();
    // Of several matches, the row with the lowest h_id is taken.
    const QString sql = object->buildConditionQuery(condition, 0, 1, QStringLiteral("h_id"), true);
    if (sql.isEmpty())
        return HSharedPtr();
    return loadFromQuery(object, sql, ok);
}

// An empty condition yields an empty list with ok false, not every row of the class.
HIntentList CHIntent::findAllByCondition(const QString &className, bool *ok, const QString &condition, int offset,
                                         int limit, const QString &orderBy, bool ascending)
{
    setOk(ok, false);
    if (!isRegistered(className) || condition.isEmpty())
        return HIntentList();
    // The prototype only builds the query here.
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return HIntentList();
    const QString sql = prototype->buildConditionQuery(condition, offset, limit, orderBy, ascending);
    if (sql.isEmpty())
        return HIntentList();
    return loadListFromQuery(sql, className, ok);
}
