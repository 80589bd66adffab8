#include "dbconnectionpool.h"

#include "dbconnection.h"
#include "dbstatement.h"

#include <QMutexLocker>

#include <sqlite3.h>

#include <cstdio>

namespace {

// Runs one pragma; with `expected`, its first row's first column must read back as that
// text (compared in lower case when `lowerCase`).
bool runPragma(CDBConnection &connection, const QString &sql, const QString &expected = QString(),
               bool lowerCase = false)
{
    CDBStatement *statement = connection.prepareStatement(sql);
    if (!statement)
        return false;
    bool ok = statement->execute();
    if (ok && !expected.isNull()) {
        bool read = false;
        QString value = statement->columnText(0, &read);
        if (lowerCase)
            value = value.toLower();
        ok = read && value == expected;
    }
    connection.releaseStatement(statement);
    return ok;
}

QString cacheSizeText()
{
    return QString::number(CDBConnectionPool::CacheSize);
}

// A connection given back hands SQLite's spare memory back once its page cache holds more
// than this; below it the cache is kept, so the next caller does not read every page again.
constexpr int kShrinkAboveBytes = 2 << 20;

bool holdsMuchMemory(const CDBConnection &connection)
{
    int current = 0;
    int highest = 0;
    if (!connection.handle()
        || sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK)
        return true;
    return current > kShrinkAboveBytes;
}

} // namespace

CDBConnectionPool &CDBConnectionPool::instance()
{
    static CDBConnectionPool pool;
    return pool;
}

CDBConnectionPool::~CDBConnectionPool() = default;

void CDBConnectionPool::initialize(const QString &path)
{
    QList<QSharedPointer<CDBConnection>> dropped;
    {
        QMutexLocker lock(&m_mutex);
        if (path != m_path)
            dropped.swap(m_free);
        m_path = path;
    }
    dropped.clear();
    m_walEnabled = enableWAL();
    if (!m_walEnabled)
        std::printf("Failed to enable WAL journal mode\n");
}

bool CDBConnectionPool::enableWAL()
{
    const QSharedPointer<CDBConnection> connection = getConnection();
    if (!connection)
        return false;
    return runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL"))
        && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"), true)
        && runPragma(*connection, QStringLiteral("PRAGMA cache_size = ") + cacheSizeText())
        && runPragma(*connection, QStringLiteral("PRAGMA cache_size"), cacheSizeText());
}

bool CDBConnectionPool::configureConnection(CDBConnection &connection)
{
    return runPragma(connection, QStringLiteral("PRAGMA cache_size = ") + cacheSizeText());
}

QSharedPointer<CDBConnection> CDBConnectionPool::getConnection()
{
    QMutexLocker lock(&m_mutex);
    if (!m_free.isEmpty())
        return m_free.takeFirst();
    QSharedPointer<CDBConnection> connection(new CDBConnection(m_path));
    if (connection->open())
        configureConnection(*connection);
    return connection;
}

void CDBConnectionPool::releaseConnection(const QSharedPointer<CDBConnection> &connection, bool discard)
{
    if (discard)
        return;
    QMutexLocker lock(&m_mutex);
    if (!connection)
        return;
    // A connection taken before the path changed would hand out the old database.
    if (connection->path() != m_path)
        return;
    // Given back twice, it would later be handed to two callers at once.
    if (m_free.contains(connection))
        return;
    if (holdsMuchMemory(*connection))
        connection->shrinkMemory();
    connection->finalizeAllStatements();
    m_free.append(connection);
}

void CDBConnectionPool::reset()
{
    QList<QSharedPointer<CDBConnection>> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_path.clear();
        m_walEnabled = false;
        dropped.swap(m_free);
    }
}

QString CDBConnectionPool::databasePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

int CDBConnectionPool::freeConnectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_free.size();
}
