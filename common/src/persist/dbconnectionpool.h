#pragma once
// CDBConnectionPool: the one pool of SQLite connections of the process, all to one
// database path. initialize sets the path and puts the database in write-ahead-log mode;
// getConnection hands out a waiting connection (the longest waiting first) or opens a new
// one; releaseConnection gives one back for reuse. Every connection the pool opens runs
// with the pool's cache size.
//
//     CDBConnectionPool &pool = CDBConnectionPool::instance();
//     QSharedPointer<CDBConnection> connection = pool.getConnection();
//     CDBStatement *statement = connection->prepareStatement(sql);
//     ... binds, execute, columns, next ...
//     connection->releaseStatement(statement);
//     pool.releaseConnection(connection);
//
// Lock order: the pool's mutex before a connection's, never the reverse.
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

class CDBConnectionPool
{
public:
    // Pages of cache every pooled connection is given.
    static constexpr int CacheSize = 10000;

    static CDBConnectionPool &instance();
    virtual ~CDBConnectionPool();
    CDBConnectionPool(const CDBConnectionPool &) = delete;
    CDBConnectionPool &operator=(const CDBConnectionPool &) = delete;

    // Sets the database path (a different one drops the waiting connections) and
    // configures the database; failure is printed and kept in isWALEnabled().
    void initialize(const QString &path);
    // The configuration step of initialize, on a connection of its own that is closed
    // afterwards: journal mode WAL and the cache size, each read back.
    bool enableWAL();
    // A waiting connection or a new one, returned also when opening it failed (see
    // CDBConnection::isOpen and openResult).
    QSharedPointer<CDBConnection> getConnection();
    // Gives the connection back for reuse: its statements are finalized (pointers to them
    // dangle afterwards). With discard, or when it belongs to another path than the current
    // one, it is not kept and closes when its last holder lets go. A connection already
    // waiting is not added twice.
    void releaseConnection(const QSharedPointer<CDBConnection> &connection, bool discard = false);
    // Forgets the path, clears the WAL flag and drops every waiting connection.
    void reset();

    QString databasePath() const;
    bool isWALEnabled() const { return m_walEnabled; }
    int freeConnectionCount() const;

private:
    CDBConnectionPool() = default;
    // The per-connection settings of a newly opened connection.
    static bool configureConnection(CDBConnection &connection);

    QList<QSharedPointer<CDBConnection>> m_free;
    QString m_path;
    bool m_walEnabled = false;
    mutable QMutex m_mutex;
};
