/*
 * Fixture code for the database tests: three record classes registered by name, a separate SQLite
 * connection, and set-up and tear-down that reset the shared connection pool around a test. A test
 * calls initializePool to put the pool on dbPath, and can open a RawDb on the same path to see
 * what reached the file. The schema queries of RawDb all go through column, which turns the first
 * field of a row into text.
 */
#include "dbtestsupport.h"

#include "clock.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintentregistry.h"

#include <sqlite3.h>

#include <sys/stat.h>

CDbWidget::CDbWidget()
{
    setClassName(QStringLiteral("CDbWidget"));
    setString(QStringLiteral("name"), "widget");
    setLongLong(QStringLiteral("count"), 3);
    setDouble(QStringLiteral("ratio"), 0.5);
    setBool(QStringLiteral("enabled"), true);
    setStringList(QStringLiteral("tags"), QStringList{QStringLiteral("a")});
    setIntList(QStringLiteral("sizes"), IntList{1});
    setDoubleList(QStringLiteral("weights"), DoubleList{1.5});
    setBoolList(QStringLiteral("flags"), BoolList{true});
    CDbPart part;
    // The setter stores a clone, so the local part may go out of scope with the constructor.
    setHIntentFromPointer(QStringLiteral("part"), &part, true);
    setHIntentList(QStringLiteral("parts"), HIntentList(), true);
    enableActiveRecord();
    // Comes after setString, because addUniqueMember refuses a name that has no member yet.
    addUniqueMember(QStringLiteral("name"));
}

CDbPart::CDbPart()
{
    setClassName(QStringLiteral("CDbPart"));
    setString(QStringLiteral("label"), "");
    enableActiveRecord();
}

CDbNote::CDbNote()
{
    setClassName(QStringLiteral("CDbNote"));
    setString(QStringLiteral("text"), "");
}

static const CHIntentRegistrar<CDbWidget> s_registerWidget(QStringLiteral("CDbWidget"));
static const CHIntentRegistrar<CDbPart> s_registerPart(QStringLiteral("CDbPart"));
static const CHIntentRegistrar<CDbNote> s_registerNote(QStringLiteral("CDbNote"));

RawDb::RawDb(const QString &path)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path.toStdString();
}

RawDb::~RawDb()
{
    // SQLite accepts a null handle here, and a failed open can still leave a handle to close.
    sqlite3_close(m_db);
}

bool RawDb::exec(const QString &sql, bool quiet)
{
    char *error = nullptr;
    const int result = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (result != SQLITE_OK && !quiet)
        ADD_FAILURE() << sql.toStdString() << ": " << (error ? error : "");
    sqlite3_free(error);
    return result == SQLITE_OK;
}

QStringList RawDb::column(const QString &sql)
{
    QStringList values;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql.toStdString() << ": " << sqlite3_errmsg(m_db);
        return values;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The text pointer is valid only until the next step, so it is copied into a QString at
        // once.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
    }
    sqlite3_finalize(statement);
    return values;
}

QStringList RawDb::tableColumns(const QString &table)
{
    // Quotes in the table name are doubled, so it's becomes it''s inside the literal; notnull is
    // quoted because it is an SQL keyword.
    QStringList columns = column(QStringLiteral("SELECT name || ' ' || type || ' ' || \"notnull\" FROM pragma_table_info('%1')")
                                     .arg(QString(table).replace(QLatin1Char('\''), QLatin1String("''"))));
    columns.sort();
    return columns;
}

QStringList RawDb::indexColumns(const QString &index)
{
    return column(QStringLiteral("SELECT name FROM pragma_index_info('%1') ORDER BY seqno").arg(index));
}

QStringList RawDb::tables()
{
    return column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
}

QStringList RawDb::indexes()
{
    return column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"));
}

void DbTest::SetUp()
{
    VekTest::SetUp();
    dbPath = root->path(QStringLiteral("/opt/vek/vital/test.pdb"));
    CDBConnectionPool::instance().reset();
}

void DbTest::TearDown()
{
    CDBConnectionPool::instance().reset();
    CDBStatement::setBusyRetryLimitMs(CDBStatement::DefaultBusyRetryLimitMs);
    CClock::install(nullptr);
    VekTest::TearDown();
}

void DbTest::initializePool()
{
    CDBConnectionPool::instance().initialize(dbPath);
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_TRUE(CDBConnectionPool::instance().isWALEnabled());
}

void DbTest::captureStdout()
{
    testing::internal::CaptureStdout();
}

std::string DbTest::capturedStdout()
{
    return testing::internal::GetCapturedStdout();
}

int DbTest::fileMode(const QString &path)
{
    struct stat info;
    if (::stat(path.toUtf8().constData(), &info) != 0)
        return -1;
    // Drops the file type bits: a regular file with st_mode 0100644 gives 0644.
    return int(info.st_mode & 07777);
}
