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
    const int result = restrictFile(name, false);
    if (result != 0)
        std::printf("Failed to change permissions on talvdorn.pdb to read-only. error: %d", result);
    // SQLite creates these with the database file's mode; earlier ones may have another.
    for (const char *suffix : {"-wal", "-shm"})
        restrictFile(name + suffix, true);
}

int CDBConnection::restrictFile(const QByteArray &path, bool mayBeMissing)
{
    // Examined and changed through one descriptor: a link or a special file put in its
    // place is never followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return mayBeMissing && errno == ENOENT ? 0 : -1;
    struct stat info;
    int result = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        result = (info.st_mode & 07777) == kPrivateMode ? 0 : ::fchmod(fd, kPrivateMode);
    ::close(fd);
    return result;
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

CDBConnection::KeptText &CDBConnection::keptText(const QString &sql)
{
    KeptText *&recent = m_recent[(quintptr(sql.constData()) >> 4) % kRecentTexts];
    // The same characters at the same address: the same text (the kept copy holds them).
    if (recent && recent->text.constData() == sql.constData() && recent->text.size() == sql.size())
        return *recent;
    const auto made = m_kept.try_emplace(sql);
    KeptText &kept = made.first->second;
    if (made.second) {
        kept.text = sql;
        kept.utf8 = sql.toUtf8();
    }
    recent = &kept;
    return kept;
}

void CDBConnection::dropKeptText(KeptText &kept)
{
    for (KeptText *&recent : m_recent) {
        if (recent == &kept)
            recent = nullptr;
    }
    if (kept.idle) {
        delete kept.idle;
        --m_idleCount;
    }
    // The key is a copy of the text: it is read before the entry goes.
    const QString text = kept.text;
    m_kept.erase(text);
}

void CDBConnection::dropIdleOverLimit(const KeptText *spare)
{
    while (m_idleCount > IdleStatementLimit) {
        auto victim = m_kept.begin();
        while (victim != m_kept.end()
               && (!victim->second.idle || victim->second.users > 0 || &victim->second == spare))
            ++victim;
        if (victim == m_kept.end())
            return;
        dropKeptText(victim->second);
    }
}

void CDBConnection::giveBack(KeptText &kept, CDBStatement *statement)
{
    --kept.users;
    if (!kept.idle && statement->makeReusable()) {
        kept.idle = statement;
        ++m_idleCount;
        dropIdleOverLimit(&kept);
        return;
    }
    delete statement;
    if (!kept.idle && kept.users == 0)
        dropKeptText(kept);
}

void CDBConnection::deleteAllStatements()
{
    // Taken out first: dropping a kept text does not touch the list.
    std::vector<Registered> statements;
    statements.swap(m_statements);
    for (const Registered &registered : statements) {
        KeptText &kept = *registered.kept;
        if (--kept.users == 0 && !kept.idle)
            dropKeptText(kept);
        delete registered.statement;
    }
}

void CDBConnection::finalizeIdleStatements()
{
    for (auto &entry : m_kept)
        delete entry.second.idle;
    m_kept.clear();
    m_recent.fill(nullptr);
    m_idleCount = 0;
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
    // A text run before comes with its UTF-8 form and, unless in use, a statement of it.
    KeptText &kept = keptText(sql);
    CDBStatement *statement = kept.idle;
    if (statement) {
        kept.idle = nullptr;
        --m_idleCount;
    } else {
        statement = new CDBStatement(sql, kept.utf8, this);
        statement->prepare();
    }
    ++kept.users;
    statement->m_parameterIndexes = &kept.parameterIndexes;
    statement->setId(++m_statementCounter);
    statement->m_registryIndex = int(m_statements.size());
    m_statements.push_back(Registered{statement, &kept});
    return statement;
}

bool CDBConnection::releaseStatement(CDBStatement *&statement)
{
    QMutexLocker lock(&m_mutex);
    if (!statement || m_openResult == -1) {
        std::printf("ERROR :: Database not yet initialized");
        return false;
    }
    // Only a statement of this connection: another connection's may carry the same place.
    const int index = statement->m_registryIndex;
    if (index < 0 || std::size_t(index) >= m_statements.size() || m_statements[std::size_t(index)].statement != statement)
        return false;
    KeptText &kept = *m_statements[std::size_t(index)].kept;
    m_statements[std::size_t(index)] = m_statements.back();
    m_statements[std::size_t(index)].statement->m_registryIndex = index;
    m_statements.pop_back();
    statement->m_registryIndex = -1;
    statement->m_parameterIndexes = nullptr;
    giveBack(kept, statement);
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
