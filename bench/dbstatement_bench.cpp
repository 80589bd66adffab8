// Writing N rows in one transaction and reading them back: the agent's statement layer
// (pooled connection, prepared statements, binds by index, column readers) beside plain
// SQLite on a connection of its own, written as one writes raw SQLite: one INSERT prepared
// once and reused for every row. Prints the goal (our time over SQLite's at most 1.2, judged
// by paired rounds) with its verdict.
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

int rowCount()
{
    return vekbench::tiny() ? 100 : 10000;
}

QString benchDirectory()
{
    static const QString dir = [] {
        char tmpl[] = "/tmp/vekb.XXXXXX";
        const char *made = ::mkdtemp(tmpl);
        return made ? QString::fromLocal8Bit(made) : QString();
    }();
    return dir;
}

const char *const kCreate = "CREATE TABLE IF NOT EXISTS t (n INTEGER, s TEXT)";
const char *const kInsert = "INSERT INTO t (n, s) VALUES (:n, :s)";
const char *const kSelect = "SELECT n, s FROM t";

bool ours(const QSharedPointer<CDBConnection> &connection, const char *sql)
{
    CDBStatement *statement = connection->prepareStatement(QString::fromLatin1(sql));
    const bool ok = statement && statement->execute();
    connection->releaseStatement(statement);
    return ok;
}

// One run of ours: the rows written in one transaction, then read back. False when a
// statement failed.
bool oursWriteRead()
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    static const QByteArray text("some text of a row");
    // The INSERT text made once, as the agent's texts are (literals and texts it keeps), and
    // given for every row: the raw side prepares it once.
    static const QString insert = QString::fromLatin1(kInsert);
    const QSharedPointer<CDBConnection> connection = pool.getConnection();
    bool ok = ours(connection, kCreate) && ours(connection, "DELETE FROM t") && ours(connection, "BEGIN");
    for (int i = 0; ok && i < rowCount(); ++i) {
        CDBStatement *statement = connection->prepareStatement(insert);
        ok = statement && statement->bindInt(statement->parameterIndex(QStringLiteral(":n")), i)
            && statement->bindText(statement->parameterIndex(QStringLiteral(":s")), text.constData(), text.size())
            && statement->execute();
        connection->releaseStatement(statement);
    }
    ok = ours(connection, "COMMIT") && ok;
    qint64 sum = 0;
    CDBStatement *statement = connection->prepareStatement(QString::fromLatin1(kSelect));
    while (statement && statement->next())
        sum += statement->columnInt(0) + statement->columnText(1).size();
    ok = ok && statement && !statement->hasFailed();
    connection->releaseStatement(statement);
    benchmark::DoNotOptimize(sum);
    pool.releaseConnection(connection);
    return ok;
}

void raw(sqlite3 *db, const char *sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The raw side's connection, open for the whole program as our pool's is.
sqlite3 *rawDb()
{
    static sqlite3 *db = [] {
        const QByteArray path = (benchDirectory() + QStringLiteral("/raw.pdb")).toUtf8();
        sqlite3 *opened = nullptr;
        sqlite3_open_v2(path.constData(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        raw(opened, "PRAGMA journal_mode = WAL");
        raw(opened, "PRAGMA cache_size = 10000");
        return opened;
    }();
    return db;
}

bool sqliteWriteRead()
{
    sqlite3 *db = rawDb();
    static const QByteArray text("some text of a row");
    raw(db, kCreate);
    raw(db, "DELETE FROM t");
    raw(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    const int n = sqlite3_bind_parameter_index(insert, ":n");
    const int s = sqlite3_bind_parameter_index(insert, ":s");
    bool ok = insert != nullptr;
    for (int i = 0; ok && i < rowCount(); ++i) {
        sqlite3_bind_int(insert, n, i);
        sqlite3_bind_text(insert, s, text.constData(), text.size(), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    raw(db, "COMMIT");
    qint64 sum = 0;
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        sum += sqlite3_column_int(statement, 0) + QString::fromUtf8(text, sqlite3_column_bytes(statement, 1)).size();
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sum);
    return ok;
}

void BM_OursWriteRead(benchmark::State &state)
{
    for (auto _ : state) {
        if (!oursWriteRead())
            state.SkipWithError("a statement failed");
    }
}

void BM_SqliteWriteRead(benchmark::State &state)
{
    for (auto _ : state) {
        if (!sqliteWriteRead())
            state.SkipWithError("a statement failed");
    }
}

BENCHMARK(BM_OursWriteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWriteRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (benchDirectory().isEmpty()) {
        std::fprintf(stderr, "dbstatement_bench: no temporary directory\n");
        return 1;
    }
    if (!vekbench::initialize(argc, argv))
        return 1;
    CDBConnectionPool::instance().initialize(benchDirectory() + QStringLiteral("/ours.pdb"));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The goal is judged by paired rounds (both sides run straight after one another, each
    // for at least 0.05 s), which a busy machine slows alike; the interleaved repetitions'
    // ratio beside it. The rounds run only when the interleaved ones did.
    const double interleaved = reporter.ratio("BM_OursWriteRead", "BM_SqliteWriteRead");
    const int rounds = interleaved <= 0 ? 0 : vekbench::tiny() ? 1 : 15;
    const vekbench::PairedRatio paired = vekbench::pairedRatio([] { oursWriteRead(); }, [] { sqliteWriteRead(); },
                                                               rounds, vekbench::tiny() ? 0.0 : 0.05);
    vekbench::printGoal("write and read " + std::to_string(rowCount()) + " rows, ours / SQLite", paired.wall, 1.2,
                        paired.rounds, "paired rounds", paired.cpu, interleaved, "interleaved", reporter.load());
    benchmark::Shutdown();
    CDBConnectionPool::instance().reset();
    sqlite3_close(rawDb());
    QDir(benchDirectory()).removeRecursively();
    return 0;
}
