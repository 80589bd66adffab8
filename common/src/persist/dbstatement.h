#pragma once
// CDBStatement: one prepared SQLite statement with its current row. A statement is created
// by its connection (CDBConnection::prepareStatement), belongs to it and runs once (until
// rewind() makes it fresh again):
//
//     fresh (result code 0) --execute--> row (100) / done (101) / error
//     row --next--> row / done / error
//
// Binds are accepted only while the statement is fresh, by index (parameterIndex gives the
// index of a named parameter). Column accessors read the current row only. A busy or
// locked database is retried with a random pause of 0 to 249 ms, for at most
// busyRetryLimitMs() in all; then the step fails with its last result code.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

struct sqlite3_stmt;
class CDBConnection;

class CDBStatement
{
public:
    // Total time the busy retry of one step may wait before it gives up.
    static constexpr qint64 DefaultBusyRetryLimitMs = 30000;

    CDBStatement() = default;
    CDBStatement(const QString &sql, CDBConnection *connection);
    // The same with the text's UTF-8 form given (as made before for the same text).
    CDBStatement(const QString &sql, const QByteArray &utf8, CDBConnection *connection);
    ~CDBStatement();
    CDBStatement(const CDBStatement &) = delete;
    CDBStatement &operator=(const CDBStatement &) = delete;

    bool prepare();
    // Makes the statement fresh again for another run of its text: the compiled statement
    // reset, its bindings cleared. False when there is none.
    bool rewind();
    // The first step, with the busy retry. Refused (false) unless the statement is fresh.
    bool execute();
    // True when a further row is current; on a fresh statement the first step itself. A
    // failed step keeps its code in resultCode() (see hasFailed()).
    bool next();

    int columnCount() const { return m_columnCount; }
    QString columnName(int index) const;
    // SQLite's fundamental type (SQLITE_INTEGER ... SQLITE_NULL); 0 without a current row.
    int columnType(int index) const;
    // ok tells whether a value was read (SQL NULL reads as the empty value with ok true).
    int columnInt(int index, bool *ok = nullptr) const;
    qint64 columnInt64(int index, bool *ok = nullptr) const;
    double columnDouble(int index, bool *ok = nullptr) const;
    QString columnText(int index, bool *ok = nullptr) const;
    // True when the column of the current row holds exactly the text utf8 (its bytes
    // compared as SQLite holds them, without a conversion): the same answer as
    // columnText(index) == QString::fromUtf8(utf8) for a valid, non-empty UTF-8 utf8.
    bool columnTextIs(int index, const char *utf8) const;
    QByteArray columnBlob(int index, bool *ok = nullptr) const;

    // Index of the named parameter (":name"); 0 when the statement has none or is not fresh.
    // A statement of its connection asks SQLite once per text and name.
    int parameterIndex(const QString &name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, qint64 value);
    bool bindDouble(int index, double value);
    // SQLite copies the bytes.
    bool bindText(int index, const char *utf8, int length);
    bool bindText(int index, const QString &text);
    bool bindBlob(int index, const void *data, int length);

    // 0 fresh; otherwise the last SQLite result of prepare, bind or step.
    int resultCode() const { return m_resultCode; }
    // True when the last prepare, bind or step failed (a code other than 0, 100 and 101).
    bool hasFailed() const;
    QString errorMessage() const;
    // Prints "<context> Error <code> :: <message>" on the standard output.
    void printError(const QString &context) const;

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    const QByteArray &sql() const { return m_sql; }
    // The text as given.
    const QString &text() const { return m_text; }
    // The text after the first statement; only the first statement of a text runs.
    const char *tail() const { return m_tail; }
    sqlite3_stmt *handle() const { return m_statement; }

    // The busy retry bound of every statement (milliseconds; 0 or less: no retry).
    static void setBusyRetryLimitMs(qint64 ms);
    static qint64 busyRetryLimitMs();

private:
    friend class CDBConnection;
    // Makes the statement fresh for the next statement of the same text (its connection
    // keeps it for that) when its compiled statement can serve one: there is one, and
    // nothing follows it in the text. Reset, bindings cleared. False, nothing changed,
    // otherwise.
    bool makeReusable();
    // Parameter names with their indexes, learnt for one text.
    using ParameterIndexes = std::vector<std::pair<QString, int>>;

    // sqlite3_step, repeated while the database is busy or locked, within the bound.
    int stepWithRetry();
    bool hasRow(int index) const;
    bool storeBind(int result);

    QString m_text;
    QByteArray m_sql;
    sqlite3_stmt *m_statement = nullptr;
    CDBConnection *m_connection = nullptr;
    int m_id = 0;
    int m_resultCode = 0;
    int m_columnCount = 0;
    const char *m_tail = nullptr;
    // A value was bound since the statement was last fresh.
    bool m_bound = false;
    // The place in its connection's list of registered statements; -1 when not registered.
    int m_registryIndex = -1;
    // The parameter indexes its connection keeps for the text (under the connection's
    // mutex); null for a statement the connection did not make.
    ParameterIndexes *m_parameterIndexes = nullptr;
};
