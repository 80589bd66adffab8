// Parses arbitrary texts as conditions and builds the id query of a small class from them.
// Nothing may crash, and no input may change the statement's structure: the WHERE part must
// read as parentheses, AND/OR and comparisons of a known quoted column with a string literal
// or another known column; the literals must hold exactly the condition's values; and SQLite
// must see one read-only statement without parameters.
#include "conditionparser.h"
#include "hintent.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "fuzzcheck.h"

namespace {

const QLatin1String kHead("SELECT h_id_h_LONGLONG FROM \"CFuzzItem\" WHERE ");
const QLatin1String kTail(" ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 1 ");

CHIntent &item()
{
    static CHIntent *object = [] {
        auto *o = new CHIntent;
        o->setClassName(QStringLiteral("CFuzzItem"));
        o->setLongLong(QStringLiteral("h_id"), -1);
        o->setString(QStringLiteral("name"), "");
        o->setLongLong(QStringLiteral("count"), 0);
        o->setDouble(QStringLiteral("ratio"), 0.0);
        o->setBool(QStringLiteral("enabled"), false);
        return o;
    }();
    return *object;
}

const QSet<QString> &columns()
{
    static const QSet<QString> names{QStringLiteral("h_id_h_LONGLONG"), QStringLiteral("name_h_STRING"),
                                     QStringLiteral("count_h_LONGLONG"), QStringLiteral("ratio_h_DOUBLE"),
                                     QStringLiteral("enabled_h_BOOL")};
    return names;
}

sqlite3 *database()
{
    static sqlite3 *db = [] {
        sqlite3 *handle = nullptr;
        if (sqlite3_open(":memory:", &handle) != SQLITE_OK
            || sqlite3_exec(handle,
                            "CREATE TABLE \"CFuzzItem\" (h_id_h_LONGLONG INTEGER PRIMARY KEY, name_h_STRING TEXT, "
                            "count_h_LONGLONG INTEGER, ratio_h_DOUBLE DOUBLE, enabled_h_BOOL VARCHAR(6))",
                            nullptr, nullptr, nullptr)
                != SQLITE_OK)
            std::abort();
        return handle;
    }();
    return db;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The text of a quoted run starting at text[index] (a ' or "), its doubled quotes undone;
// index is left after the closing quote.
QString quoted(const QString &text, int &index)
{
    const QChar quote = text.at(index);
    QString value;
    for (++index;; ++index) {
        check(index < text.size()); // unterminated
        if (text.at(index) == quote) {
            if (index + 1 < text.size() && text.at(index + 1) == quote) {
                value += quote;
                ++index;
                continue;
            }
            ++index;
            return value;
        }
        value += text.at(index);
    }
}

// Reads the WHERE part; gives the string literals in order.
QStringList checkWhere(const QString &where)
{
    static const char *const operators[] = {"<=", ">=", "!=", "<>", "==", "<", ">", "="};
    QStringList literals;
    enum { Term, Operator, Operand, After } state = Term;
    int depth = 0;
    int i = 0;
    while (i < where.size()) {
        const QChar c = where.at(i);
        if (c == QLatin1Char(' ')) {
            ++i;
        } else if (c == QLatin1Char('(')) {
            check(state == Term);
            ++depth;
            ++i;
        } else if (c == QLatin1Char(')')) {
            check(state == After && depth > 0);
            --depth;
            ++i;
        } else if (where.midRef(i, 4) == QLatin1String("AND ") || where.midRef(i, 3) == QLatin1String("OR ")) {
            check(state == After);
            state = Term;
            i += c == QLatin1Char('A') ? 3 : 2;
        } else if (c == QLatin1Char('"')) {
            check(state == Term || state == Operand);
            check(columns().contains(quoted(where, i)));
            state = state == Term ? Operator : After;
        } else if (c == QLatin1Char('\'')) {
            check(state == Operand);
            literals.append(quoted(where, i));
            state = After;
        } else {
            check(state == Operator);
            int length = 0;
            for (const char *op : operators) {
                if (where.midRef(i, int(qstrlen(op))) == QLatin1String(op)) {
                    length = int(qstrlen(op));
                    break;
                }
            }
            if (length == 0 && where.midRef(i, 5).compare(QLatin1String("like "), Qt::CaseInsensitive) == 0)
                length = 4;
            check(length > 0);
            i += length;
            state = Operand;
        }
    }
    check(state == After && depth == 0);
    return literals;
}

// The values of the token text, in order, as the query builder writes them.
QStringList tokenValues(const QString &tokens)
{
    QStringList values;
    for (const QString &token : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList fields = token.split(QLatin1String("|$|"));
        if (fields.size() == 3 && fields.at(2).startsWith(QLatin1Char('"'))) {
            QString value = fields.at(2).mid(1, fields.at(2).size() - 2);
            values.append(value.replace(QLatin1String("%20"), QLatin1String(" ")));
        }
    }
    return values;
}

void checkPrepares(const QString &sql)
{
    // SQLite reads its text up to a NUL character: a value holding one cannot be run (the
    // literal is cut and the statement fails), which changes nothing either.
    if (sql.contains(QChar(0)))
        return;
    const QByteArray bytes = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(database(), bytes.constData(), bytes.size() + 1, &statement, &tail);
    if (rc != SQLITE_OK) {
        // Deep nesting runs into SQLite's own bounds; that is a refusal, not a change.
        const QString message = QString::fromUtf8(sqlite3_errmsg(database()));
        check(message.contains(QLatin1String("too large")) || message.contains(QLatin1String("stack overflow")));
        return;
    }
    check(statement != nullptr);
    check(tail == bytes.constData() + bytes.size());
    check(sqlite3_stmt_readonly(statement) != 0);
    check(sqlite3_bind_parameter_count(statement) == 0);
    check(sqlite3_column_count(statement) == 1);
    sqlite3_finalize(statement);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzcheck::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString condition = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));

    const QString tokens = CConditionParser(condition).parse();
    if (!tokens.isEmpty()) {
        check(!tokens.startsWith(QLatin1Char(' ')) && !tokens.endsWith(QLatin1Char(' ')));
        check(!tokens.contains(QLatin1String("  ")));
    }

    const QString sql = item().buildConditionQuery(condition, 0, 1, QStringLiteral("h_id"), true);
    if (sql.isEmpty())
        return 0;
    check(!tokens.isEmpty());
    check(sql.startsWith(kHead) && sql.endsWith(kTail));
    const QString where = sql.mid(kHead.size(), sql.size() - kHead.size() - kTail.size());
    check(checkWhere(where) == tokenValues(tokens));
    checkPrepares(sql);
    return 0;
}
