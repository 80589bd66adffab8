// Writing N rows in one transaction and reading them back: the agent's statement layer
// (pooled connection, prepared statements, binds by index, column readers) beside plain
// SQLite on a connection of its own, written as one writes raw SQLite: one INSERT prepared
// once and reused for every row. Prints the goal (our time over SQLite's at most 1.2) with
// its verdict.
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

void BM_OursWriteRead(benchmark::State &state)
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    pool.initialize(benchDirectory() + QStringLiteral("/ours.pdb"));
    const QByteArray text("some text of a row");
    // The INSERT text made once, as the agent's texts are (literals and texts it keeps), and
    // given for every row: the raw side prepares it once.
    const QString insert = QString::fromLatin1(kInsert);
    for (auto _ : state) {
        const QSharedPointer<CDBConnection> connection = pool.getConnection();
        ours(connection, kCreate);
        ours(connection, "DELETE FROM t");
        ours(connection, "BEGIN");
        for (int i = 0; i < rowCount(); ++i) {
            CDBStatement *statement = connection->prepareStatement(insert);
            statement->bindInt(statement->parameterIndex(QStringLiteral(":n")), i);
            statement->bindText(statement->parameterIndex(QStringLiteral(":s")), text.constData(), text.size());
            if (!statement->execute())
                state.SkipWithError("insert failed");
            connection->releaseStatement(statement);
        }
        ours(connection, "COMMIT");
        qint64 sum = 0;
        CDBStatement *statement = connection->prepareStatement(QString::fromLatin1(kSelect));
        while (statement->next())
            sum += statement->columnInt(0) + statement->columnText(1).size();
        connection->releaseStatement(statement);
        benchmark::DoNotOptimize(sum);
        pool.releaseConnection(connection);
    }
    pool.reset();
}

void raw(sqlite3 *db, const char *sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void BM_SqliteWriteRead(benchmark::State &state)
{
    const QByteArray path = (benchDirectory() + QStringLiteral("/raw.pdb")).toUtf8();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                    nullptr);
    raw(db, "PRAGMA journal_mode = WAL");
    raw(db, "PRAGMA cache_size = 10000");
    const QByteArray text("some text of a row");
    for (auto _ : state) {
        raw(db, kCreate);
        raw(db, "DELETE FROM t");
        raw(db, "BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
        const int n = sqlite3_bind_parameter_index(insert, ":n");
        const int s = sqlite3_bind_parameter_index(insert, ":s");
        for (int i = 0; i < rowCount(); ++i) {
            sqlite3_bind_int(insert, n, i);
            sqlite3_bind_text(insert, s, text.constData(), text.size(), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        raw(db, "COMMIT");
        qint64 sum = 0;
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto *s = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
            sum += sqlite3_column_int(statement, 0)
                + QString::fromUtf8(s, sqlite3_column_bytes(statement, 1)).size();
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(db);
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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printGoal("write and read " + std::to_string(rowCount()) + " rows, ours / SQLite", "BM_OursWriteRead",
                       "BM_SqliteWriteRead", 1.2);
    benchmark::Shutdown();
    QDir(benchDirectory()).removeRecursively();
    return 0;
}
