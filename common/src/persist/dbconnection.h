#pragma once
// CDBConnection: one SQLite database file opened in serialized mode, and the statements
// prepared on it. The connection owns its statements: they live until releaseStatement,
// finalizeAllStatements, close or the connection's destruction. Connections are shared
// through QSharedPointer and usually come from CDBConnectionPool.
//
// A released statement is kept (reset, bindings cleared) and handed out again by the next
// prepareStatement of the same text, so that a text run once per object is compiled once
// per connection. At most IdleStatementLimit are kept; close finalizes them. A text
// given again as the same string (one QString and its copies: a kept or literal text) is
// found without reading it.
//
// The database file, and its -wal and -shm files, are kept at mode 0600.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
class CDBStatement;

class CDBConnection
{
public:
    // Released statements kept for reuse at most.
    static constexpr int IdleStatementLimit = 64;

    CDBConnection() = default;
    explicit CDBConnection(const QString &path);
    // shrinkMemory, then close.
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection &) = delete;
    CDBConnection &operator=(const CDBConnection &) = delete;

    // One attempt per connection until a successful close: false for an empty path, a
    // second attempt, or a failed open (whose code isOpen() then still counts as tried).
    bool open();
    // Opens an existing database file that comes from outside for reading only: nothing is
    // created, no mode is changed, the file is taken as unchanging while open (no lock, no
    // journal file read or made beside it) and as untrusted (defensive mode, no functions
    // with side effects from its schema, no extension loading). A relative path is taken
    // from the working directory. Same one-attempt rule as open().
    bool openReadOnly();
    // Finalizes every statement and closes the handle; true when it was not open.
    bool close();
    // An open was attempted and not closed since (also when it failed).
    bool isOpen() const { return m_openResult != -1; }
    // -1 not open; otherwise the result code of the last open (0 open).
    int openResult() const { return m_openResult; }
    sqlite3 *handle() const { return m_handle; }
    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }

    // A statement owned by this connection, prepared (check its resultCode); null when the
    // connection was never opened.
    CDBStatement *prepareStatement(const QString &sql);
    // Finalizes and deletes the statement and sets the caller's pointer to null.
    bool releaseStatement(CDBStatement *&statement);
    void finalizeAllStatements();
    // Statements registered and not yet released.
    int statementCount() const { return int(m_statements.size()); }
    // Released statements kept for reuse.
    int idleStatementCount() const { return m_idleCount; }

    // Gives SQLite's spare memory of this connection back ("PRAGMA shrink_memory").
    void shrinkMemory();
    static void printMemoryStatistics();
    void printDatabaseStatistics();
    // Copies this database into targetPath (created with mode 0600); an SQLite result code.
    int backupDatabase(const QString &targetPath);

    // Creates a missing database file with mode 0600, so that it is never readable by others,
    // not even before the first chmod. True when the file exists afterwards.
    static bool createPrivateFile(const QString &path);

private:
    friend class CDBStatement;

    // One text the connection has prepared: its UTF-8 form, and a released statement of it
    // that waits for the next prepareStatement of the text (idle, owned here). Kept while it
    // has an idle statement or a statement of the text (users) is registered.
    struct KeptText
    {
        QString text;
        QByteArray utf8;
        CDBStatement *idle = nullptr;
        int users = 0;
        // The named parameters asked for so far (the same for every compiled statement of
        // the text).
        std::vector<std::pair<QString, int>> parameterIndexes;
    };
    struct TextHash
    {
        std::size_t operator()(const QString &text) const { return qHash(text); }
    };
    // A registered statement with the kept text it was made from.
    struct Registered
    {
        CDBStatement *statement = nullptr;
        KeptText *kept = nullptr;
    };

    // The kept text of sql, made when it is new.
    KeptText &keptText(const QString &sql);
    // The released statement's kept text loses a user; the statement waits for the next one
    // of the text when it can serve it and the text has none idle, and is deleted otherwise.
    void giveBack(KeptText &kept, CDBStatement *statement);
    // Drops kept texts with idle statements, none of them `spare`, while more than
    // IdleStatementLimit are idle.
    void dropIdleOverLimit(const KeptText *spare);
    void dropKeptText(KeptText &kept);
    void deleteAllStatements();
    void finalizeIdleStatements();
    // Mode 0600 on the database file and on its -wal and -shm files where they exist.
    void restrictPermissions();
    // Mode 0600 on the regular file `path`, opened without following a link: 0, or -1 (a
    // link, a special file, or a missing one unless `mayBeMissing`).
    static int restrictFile(const QByteArray &path, bool mayBeMissing);

    QString m_path;
    sqlite3 *m_handle = nullptr;
    // Registered statements; each knows its place (swapped into a released one's place).
    std::vector<Registered> m_statements;
    std::unordered_map<QString, KeptText, TextHash> m_kept;
    // Kept texts by the address of their characters: a text given as the same string is
    // found here without being hashed or compared.
    static constexpr std::size_t kRecentTexts = 16;
    std::array<KeptText *, kRecentTexts> m_recent{};
    int m_idleCount = 0;
    int m_statementCounter = 0;
    int m_openResult = -1;
    QMutex m_mutex;
};
