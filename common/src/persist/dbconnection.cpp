#include "dbconnection.h"

#include "dbstatement.h"

#include <QMutexLocker>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

struct StatusCounter
{
    int op;
    const char *label;
};

// sqlite3_status counters 0 to 9.
const StatusCounter kMemoryCounters[] = {
    {0, "Memory used"},    {1, "Pagecache used"}, {2, "Pagecache overflow"}, {3, "Scratch used"},
    {4, "Scratch overflow"}, {5, "Malloc size"},  {6, "Parser stack"},       {7, "Pagecache size"},
    {8, "Scratch size"},   {9, "Malloc count"},
};

// sqlite3_db_status counters 0 to 9.
const StatusCounter kDatabaseCounters[] = {
    {0, "Lookaside used"},      {1, "Cache used"},         {2, "Schema overflow"},
    {3, "Statements used"},     {4, "Lookaside hit"},      {5, "Lookaside miss size"},
    {6, "Lookaside miss full"}, {7, "Cache hit"},          {8, "Cache miss"},
    {9, "Cache write"},
};

bool isMemoryDatabase(const QString &path)
{
    return path == QLatin1String(":memory:");
}

} // namespace

CDBConnection::CDBConnection(const QString &path) : m_path(path)
{
}

CDBConnection::~CDBConnection()
{
    // A connection that is not open (or failed to open) has nothing to shrink.
    if (m_openResult == SQLITE_OK)
        shrinkMemory();
    close();
}

bool CDBConnection::createPrivateFile(const QString &path)
{
    if (path.isEmpty() || isMemoryDatabase(path))
        return false;
    const QByteArray name = path.toUtf8();
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateMode);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

void CDBConnection::restrictPermissions()
{
    const QByteArray name = m_path.toUtf8();
    const int result = ::chmod(name.constData(), kPrivateMode);
    if (result != 0)
        std::printf("Failed to change permissions on talvdorn.pdb to read-only. error: %d", result);
    // SQLite creates these with the database file's mode; earlier ones may have another.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QByteArray side = name + suffix;
        struct stat info;
        if (::lstat(side.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != kPrivateMode)
            ::chmod(side.constData(), kPrivateMode);
    }
}

bool CDBConnection::open()
{
    if (m_path.isEmpty())
        return false;
    if (m_openResult != -1)
        return false;
    // Created private before SQLite sees it, so no other user can open it in between.
    if (!isMemoryDatabase(m_path))
        createPrivateFile(m_path);
    m_openResult = sqlite3_open_v2(m_path.toUtf8().constData(), &m_handle, kOpenFlags, nullptr);
    if (m_openResult == SQLITE_OK) {
        restrictPermissions();
        return true;
    }
    std::printf("ERROR %d :: %s\n", m_openResult, m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(m_openResult));
    return false;
}

bool CDBConnection::openReadOnly()
{
    if (m_path.isEmpty() || m_openResult != -1)
        return false;
    // Taken as unchanging: no lock, and no journal file read or made beside it.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(m_path).absoluteFilePath()).toEncoded() + "?immutable=1";
    m_openResult = sqlite3_open_v2(uri.constData(), &m_handle,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (m_openResult == SQLITE_OK) {
        // Every setting must hold, or the file is not read.
        const int settings[][2] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                   {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                   {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0}};
        for (const auto &setting : settings) {
            int applied = -1;
            if (sqlite3_db_config(m_handle, setting[0], setting[1], &applied) != SQLITE_OK || applied != setting[1]) {
                std::printf("ERROR :: Unable to restrict the database %s\n", m_path.toUtf8().constData());
                close();
                m_openResult = SQLITE_ERROR;
                return false;
            }
        }
        return true;
    }
    std::printf("ERROR %d :: %s\n", m_openResult, m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(m_openResult));
    return false;
}

void CDBConnection::deleteAllStatements()
{
    for (CDBStatement *statement : qAsConst(m_statements))
        delete statement;
    m_statements.clear();
}

void CDBConnection::keepIdle(const CDBStatement &statement, sqlite3_stmt *compiled)
{
    // One lookup of the text: the slot is made when it is new.
    const int kept = m_idleStatements.size();
    IdleStatement &slot = m_idleStatements[statement.text()];
    if (m_idleStatements.size() == kept) {
        sqlite3_finalize(compiled);
        return;
    }
    slot.utf8 = statement.sql();
    slot.compiled = compiled;
    if (m_idleStatements.size() > IdleStatementLimit) {
        auto oldest = m_idleStatements.begin();
        if (oldest.key() == statement.text())
            ++oldest;
        sqlite3_finalize(oldest.value().compiled);
        m_idleStatements.erase(oldest);
    }
}

void CDBConnection::finalizeIdleStatements()
{
    for (const IdleStatement &idle : qAsConst(m_idleStatements))
        sqlite3_finalize(idle.compiled);
    m_idleStatements.clear();
}

bool CDBConnection::close()
{
    if (m_openResult == -1)
        return true;
    deleteAllStatements();
    finalizeIdleStatements();
    const int result = sqlite3_close(m_handle);
    if (result == SQLITE_BUSY) {
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n", m_path.toUtf8().constData());
        return false;
    }
    if (result != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", result, sqlite3_errmsg(m_handle));
        return false;
    }
    m_handle = nullptr;
    m_openResult = -1;
    return true;
}

CDBStatement *CDBConnection::prepareStatement(const QString &sql)
{
    if (m_openResult == -1) {
        std::printf("ERROR :: Database not yet initialized");
        return nullptr;
    }
    QMutexLocker lock(&m_mutex);
    // A text run before comes with its UTF-8 form and compiled statement, made once.
    const auto idle = m_idleStatements.find(sql);
    CDBStatement *statement = nullptr;
    if (idle != m_idleStatements.end()) {
        statement = new CDBStatement(sql, idle.value().utf8, this);
        statement->adoptCompiled(idle.value().compiled);
        m_idleStatements.erase(idle);
    } else {
        statement = new CDBStatement(sql, this);
        statement->prepare();
    }
    statement->setId(++m_statementCounter);
    m_statements.insert(statement->id(), statement);
    return statement;
}

bool CDBConnection::releaseStatement(CDBStatement *&statement)
{
    QMutexLocker lock(&m_mutex);
    if (!statement || m_openResult == -1) {
        std::printf("ERROR :: Database not yet initialized");
        return false;
    }
    // Only a statement of this connection: another connection's may carry the same id.
    const auto entry = m_statements.find(statement->id());
    if (entry == m_statements.end() || entry.value() != statement)
        return false;
    m_statements.erase(entry);
    if (sqlite3_stmt *compiled = statement->takeReusable())
        keepIdle(*statement, compiled);
    delete statement;
    statement = nullptr;
    return true;
}

void CDBConnection::finalizeAllStatements()
{
    if (m_openResult == -1)
        return;
    deleteAllStatements();
}

void CDBConnection::shrinkMemory()
{
    CDBStatement *statement = prepareStatement(QStringLiteral("PRAGMA shrink_memory"));
    if (!statement)
        return;
    if (!statement->execute())
        std::printf("Warning :: Failed to shrink memory");
    releaseStatement(statement);
}

void CDBConnection::printMemoryStatistics()
{
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (const StatusCounter &counter : kMemoryCounters) {
        int current = 0;
        int highest = 0;
        sqlite3_status(counter.op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", counter.label, current, highest);
    }
}

void CDBConnection::printDatabaseStatistics()
{
    if (m_openResult == -1 || !m_handle) {
        std::printf("Database not yet initialized");
        return;
    }
    std::printf("Database usage statistics for file %s\n", m_path.toUtf8().constData());
    std::printf("-----------------------------------------\n");
    for (const StatusCounter &counter : kDatabaseCounters) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_handle, counter.op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", counter.label, current, highest);
    }
}

int CDBConnection::backupDatabase(const QString &targetPath)
{
    if (targetPath.isEmpty())
        return 1;
    if (!m_handle)
        return SQLITE_MISUSE;
    // The copy holds the same data: private from the start, like the database itself.
    createPrivateFile(targetPath);
    sqlite3 *target = nullptr;
    int result = sqlite3_open(targetPath.toUtf8().constData(), &target);
    if (result == SQLITE_OK) {
        if (sqlite3_backup *backup = sqlite3_backup_init(target, "main", m_handle, "main")) {
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        result = sqlite3_errcode(target);
    }
    sqlite3_close(target);
    return result;
}
