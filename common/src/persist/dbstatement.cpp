/*
 * Runs one SQLite statement from its compilation to its last row. Each prepare, bind and step
 * leaves its SQLite code in m_resultCode, and that code decides what may follow: binds and execute
 * need SQLITE_OK, the column readers need SQLITE_ROW, and next accepts either. The usual order is
 * prepare, binds, execute or next, column reads, then rewind or makeReusable before another run.
 * Both stepping methods go through stepWithRetry, which waits out a busy or locked database within
 * a limit shared by all statements.
 */
#include "dbstatement.h"

#include "clock.h"
#include "dbconnection.h"

#include <QChar>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Atomic because one limit serves every statement and may be set while another thread steps.
// stepWithRetry reads it once per busy step, so a change does not reach a wait already running.
std::atomic<qint64> s_busyRetryLimitMs{CDBStatement::DefaultBusyRetryLimitMs};

// The two results that waiting can cure; any other code ends a retry at once.
bool isBusy(int result)
{
    return result == SQLITE_BUSY || result == SQLITE_LOCKED;
}

} // namespace

CDBStatement::CDBStatement(const QString &sql, CDBConnection *connection)
    : m_text(sql), m_sql(sql.toUtf8()), m_connection(connection)
{
}

CDBStatement::CDBStatement(const QString &sql, const QByteArray &utf8, CDBConnection *connection)
    : m_text(sql), m_sql(utf8), m_connection(connection)
{
}

// The compiled statement belongs to this object alone, since copying is deleted, so it is
// finalized exactly once.
CDBStatement::~CDBStatement()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

void CDBStatement::setBusyRetryLimitMs(qint64 ms)
{
    s_busyRetryLimitMs = ms;
}

qint64 CDBStatement::busyRetryLimitMs()
{
    return s_busyRetryLimitMs;
}

// Compiles m_sql, dropping an earlier compiled statement first, so it may be called again. Without
// an open database it stores SQLITE_MISUSE and leaves the rest as it was. A text of only spaces or
// comments gives SQLITE_OK with a null m_statement, which is why other methods test both. m_tail
// points into the buffer of m_sql.
bool CDBStatement::prepare()
{
    sqlite3 *db = m_connection ? m_connection->handle() : nullptr;
    if (!db) {
        m_resultCode = SQLITE_MISUSE;
        return false;
    }
    if (m_statement) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
    // The length includes the terminating zero, which QByteArray guarantees.
    m_resultCode = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_statement, &m_tail);
    m_columnCount = 0;
    m_bound = false;
    return m_resultCode == SQLITE_OK;
}

// Only white space may follow the first statement: after "SELECT 1; " the tail is one space and
// the statement qualifies, while "SELECT 1; SELECT 2" stops at the second S and gives false before
// anything is reset.
bool CDBStatement::makeReusable()
{
    if (!m_statement || !m_tail)
        return false;
    for (const char *rest = m_tail; *rest; ++rest) {
        if (!QChar::isSpace(uchar(*rest)))
            return false;
    }
    // The result is ignored on purpose: sqlite3_reset repeats the error of the last step and does
    // not report a failed reset.
    sqlite3_reset(m_statement);
    // Without binds there are none to clear.
    if (m_bound)
        sqlite3_clear_bindings(m_statement);
    m_bound = false;
    m_resultCode = SQLITE_OK;
    m_columnCount = 0;
    return true;
}

// Unlike makeReusable, this ignores any text after the statement. It also wipes the code of a
// failed bind or step, so the statement accepts binds again.
bool CDBStatement::rewind()
{
    if (!m_statement)
        return false;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_resultCode = SQLITE_OK;
    m_columnCount = 0;
    m_bound = false;
    return true;
}

// Only a busy first step starts the clock. The limit is tested before a pause and not after it, so
// the last pause may overrun: with a limit of 100 ms and a first pause of 240 ms, one more step
// runs at about 240 ms and its code is returned.
int CDBStatement::stepWithRetry()
{
    int result = sqlite3_step(m_statement);
    if (!isBusy(result))
        return result;
    CClock &clock = CClock::instance();
    const qint64 start = clock.monotonicMs();
    const qint64 limit = busyRetryLimitMs();
    while (isBusy(result) && clock.monotonicMs() - start < limit) {
        // The random length keeps several waiting connections from trying again at the same
        // moments.
        clock.sleepMs(int(QRandomGenerator::global()->bounded(250u)));
        result = sqlite3_step(m_statement);
    }
    return result;
}

// SQLITE_DONE is a success too, for a statement that yields no row. After SQLITE_ROW the first row
// is already current, so read it before calling next, which would move past it.
bool CDBStatement::execute()
{
    // A failed prepare or bind surfaces here, because its code is still in m_resultCode. A second
    // execute without rewind is refused the same way.
    if (m_resultCode != SQLITE_OK || !m_statement) {
        std::printf("Error while executing the statement  %d :: %s\n", m_resultCode,
                    errorMessage().toUtf8().constData());
        return false;
    }
    m_resultCode = stepWithRetry();
    if (m_resultCode != SQLITE_OK && m_resultCode != SQLITE_ROW && m_resultCode != SQLITE_DONE) {
        m_columnCount = 0;
        std::printf("Error while executing the statement  %d :: %s\n", m_resultCode,
                    errorMessage().toUtf8().constData());
        return false;
    }
    m_columnCount = m_resultCode == SQLITE_ROW ? sqlite3_data_count(m_statement) : 0;
    return true;
}

// Stops at SQLITE_DONE and at errors, because another sqlite3_step on a finished statement would
// start it over from the first row. The refusal keeps m_resultCode, so hasFailed still tells an
// error from the plain end.
bool CDBStatement::next()
{
    if ((m_resultCode != SQLITE_OK && m_resultCode != SQLITE_ROW) || !m_statement)
        return false;
    m_resultCode = stepWithRetry();
    if (m_resultCode == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_statement);
        return true;
    }
    m_columnCount = 0;
    if (m_resultCode != SQLITE_DONE)
        std::printf("Failed getting the next row %d :: %s\n", m_resultCode,
                    errorMessage().toUtf8().constData());
    return false;
}

bool CDBStatement::hasFailed() const
{
    return m_resultCode != SQLITE_OK && m_resultCode != SQLITE_ROW && m_resultCode != SQLITE_DONE;
}

// The gate for the column readers: SQLite leaves a read without a current row, or with an index
// out of range, undefined.
bool CDBStatement::hasRow(int index) const
{
    return m_resultCode == SQLITE_ROW && m_statement && index >= 0 && index < m_columnCount;
}

QString CDBStatement::columnName(int index) const
{
    if (!hasRow(index))
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_statement, index));
}

int CDBStatement::columnType(int index) const
{
    if (!hasRow(index))
        return 0;
    return sqlite3_column_type(m_statement, index);
}

// SQLite hands back the low 32 bits of a larger integer: 4294967297 reads as 1 with ok true.
// columnInt64 keeps the whole value.
int CDBStatement::columnInt(int index, bool *ok) const
{
    const bool readable = hasRow(index);
    if (ok)
        *ok = readable;
    return readable ? sqlite3_column_int(m_statement, index) : 0;
}

qint64 CDBStatement::columnInt64(int index, bool *ok) const
{
    const bool readable = hasRow(index);
    if (ok)
        *ok = readable;
    return readable ? qint64(sqlite3_column_int64(m_statement, index)) : 0;
}

double CDBStatement::columnDouble(int index, bool *ok) const
{
    const bool readable = hasRow(index);
    if (ok)
        *ok = readable;
    return readable ? sqlite3_column_double(m_statement, index) : 0.0;
}

// SQL NULL gives a null QString and an empty text gives one that is empty but not null, so isNull
// tells them apart while ok is true for both.
QString CDBStatement::columnText(int index, bool *ok) const
{
    const bool readable = hasRow(index);
    if (ok)
        *ok = readable;
    if (!readable)
        return QString();
    // The text first, then its length: asking for the length first could convert twice.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
    if (!text)
        return QString();
    const int bytes = sqlite3_column_bytes(m_statement, index);
    // An empty text is the same empty (not null) string as a converted one, without an
    // allocation of its own: many columns of a row hold nothing.
    return bytes > 0 ? QString::fromUtf8(text, bytes) : QStringLiteral("");
}

bool CDBStatement::columnTextIs(int index, const char *utf8) const
{
    if (!hasRow(index) || !utf8)
        return false;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
    if (!text)
        return false;
    const std::size_t bytes = std::size_t(sqlite3_column_bytes(m_statement, index));
    return bytes == std::strlen(utf8) && std::memcmp(text, utf8, bytes) == 0;
}

// SQLite returns a null pointer for a blob of length zero as well, so it reads like SQL NULL: a
// null QByteArray with ok true.
QByteArray CDBStatement::columnBlob(int index, bool *ok) const
{
    const bool readable = hasRow(index);
    if (ok)
        *ok = readable;
    if (!readable)
        return QByteArray();
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, index));
    const int bytes = sqlite3_column_bytes(m_statement, index);
    return data ? QByteArray(data, bytes) : QByteArray();
}

// A name the statement lacks is remembered too, with index 0, so a miss is also looked up once.
// The connection's mutex covers search and insertion because statements of the same text share the
// list.
int CDBStatement::parameterIndex(const QString &name) const
{
    if (m_resultCode != SQLITE_OK || !m_statement)
        return 0;
    if (!m_parameterIndexes || !m_connection)
        return sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
    QMutexLocker lock(&m_connection->m_mutex);
    // The same string (a literal, or a copy of a name asked for before) first, then the text.
    for (const auto &known : *m_parameterIndexes) {
        // Copies of a QString share their characters until one changes, so an equal address and
        // size settle the match without comparing text.
        if (known.first.constData() == name.constData() && known.first.size() == name.size())
            return known.second;
    }
    for (const auto &known : *m_parameterIndexes) {
        if (known.first == name)
            return known.second;
    }
    const int index = sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
    // A text has a few names; more are asked for each time.
    constexpr std::size_t kKeptNames = 32;
    if (m_parameterIndexes->size() < kKeptNames)
        m_parameterIndexes->emplace_back(name, index);
    return index;
}

// A failed bind ends the fresh state: later binds and execute are refused until rewind. m_bound is
// set even then, which at worst costs a needless clearing.
bool CDBStatement::storeBind(int result)
{
    m_bound = true;
    m_resultCode = result;
    return result == SQLITE_OK;
}

// SQLite numbers parameters from 1, so the 0 that parameterIndex gives for an unknown name fails
// with SQLITE_RANGE and blocks the run.
bool CDBStatement::bindInt(int index, int value)
{
    if (m_resultCode != SQLITE_OK || !m_statement)
        return false;
    return storeBind(sqlite3_bind_int(m_statement, index, value));
}

bool CDBStatement::bindInt64(int index, qint64 value)
{
    if (m_resultCode != SQLITE_OK || !m_statement)
        return false;
    return storeBind(sqlite3_bind_int64(m_statement, index, sqlite3_int64(value)));
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_resultCode != SQLITE_OK || !m_statement)
        return false;
    return storeBind(sqlite3_bind_double(m_statement, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, which the stack buffer of the
// other overload depends on. A null utf8 binds SQL NULL.
bool CDBStatement::bindText(int index, const char *utf8, int length)
{
    if (m_resultCode != SQLITE_OK || !m_statement)
        return false;
    return storeBind(sqlite3_bind_text(m_statement, index, utf8, length, SQLITE_TRANSIENT));
}

// "abc" goes through the local buffer; "aé" stops the loop at i = 1 and a text of 257 characters
// skips it, so both take toUtf8. A null QString is bound as empty text, not as SQL NULL, since the
// buffer's address is not null.
bool CDBStatement::bindText(int index, const QString &text)
{
    // Short ASCII texts (most column values) are their own UTF-8 without a conversion's
    // allocation; SQLite copies them.
    constexpr int kShortText = 256;
    const int size = text.size();
    if (size <= kShortText) {
        char bytes[kShortText];
        const auto *in = reinterpret_cast<const ushort *>(text.constData());
        int i = 0;
        while (i < size && in[i] < 0x80) {
            bytes[i] = char(in[i]);
            ++i;
        }
        if (i == size)
            return bindText(index, bytes, size);
    }
    const QByteArray utf8 = text.toUtf8();
    return bindText(index, utf8.constData(), utf8.size());
}

// A null data pointer binds SQL NULL whatever the length; an empty blob needs a pointer that is
// not null.
bool CDBStatement::bindBlob(int index, const void *data, int length)
{
    if (m_resultCode != SQLITE_OK || !m_statement)
        return false;
    return storeBind(sqlite3_bind_blob(m_statement, index, data, length, SQLITE_TRANSIENT));
}

// sqlite3_errmsg describes the latest call on the whole connection, so ask right after the
// failure, before another statement runs. Without an open database the text comes from the stored
// code alone.
QString CDBStatement::errorMessage() const
{
    sqlite3 *db = m_connection ? m_connection->handle() : nullptr;
    if (!db)
        return QString::fromUtf8(sqlite3_errstr(m_resultCode));
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void CDBStatement::printError(const QString &context) const
{
    std::printf("%s Error %d :: %s\n", context.toUtf8().constData(), m_resultCode,
                errorMessage().toUtf8().constData());
}
