/*
 * Builds the object trees and tables for tests of saving and removing, and listens to the SQL a
 * pooled connection runs. Three static registrars enter the classes at program start, so SetUp can
 * have their tables made along with those of the other registered classes. SetUp relies on its
 * order: base fixture, clock, pool, tables, then raw on the finished schema.
 */
#include "dbsavesupport.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "hintentregistry.h"

#include <sqlite3.h>

CDbBox::CDbBox()
{
    setClassName(QStringLiteral("CDbBox"));
    setString(QStringLiteral("label"), "");
    const CDbPart part;
    // makeShelf goes from box to part without a null check, so the constructors of CDbShelf and
    // CDbBox must leave an object in each of these members.
    setHIntentFromPointer(QStringLiteral("part"), &part, true);
    enableActiveRecord();
}

CDbShelf::CDbShelf()
{
    setClassName(QStringLiteral("CDbShelf"));
    setString(QStringLiteral("title"), "");
    const CDbBox box;
    setHIntentFromPointer(QStringLiteral("box"), &box, true);
    setHIntentList(QStringLiteral("boxes"), HIntentList(), true);
    enableActiveRecord();
}

CDbPair::CDbPair()
{
    setClassName(QStringLiteral("CDbPair"));
    setString(QStringLiteral("a_b"), "");
    setString(QStringLiteral("ab"), "");
    enableActiveRecord();
}

static const CHIntentRegistrar<CDbBox> s_registerBox(QStringLiteral("CDbBox"));
static const CHIntentRegistrar<CDbShelf> s_registerShelf(QStringLiteral("CDbShelf"));
static const CHIntentRegistrar<CDbPair> s_registerPair(QStringLiteral("CDbPair"));

StatementRecorder::StatementRecorder()
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    m_connection = pool.getConnection();
    if (m_connection && m_connection->handle())
        sqlite3_trace_v2(m_connection->handle(), SQLITE_TRACE_STMT, &StatementRecorder::trace, this);
    // The shared pointer is kept after the release, because the destructor needs the same handle
    // to switch the trace off.
    pool.releaseConnection(m_connection);
}

StatementRecorder::~StatementRecorder()
{
    // An empty mask with a null callback stops the trace; otherwise SQLite would go on calling
    // trace with a pointer to a destroyed recorder.
    if (m_connection && m_connection->handle())
        sqlite3_trace_v2(m_connection->handle(), 0, nullptr, nullptr);
}

int StatementRecorder::count(const QString &prefix) const
{
    int n = 0;
    for (const QString &statement : m_statements) {
        if (statement.startsWith(prefix))
            ++n;
    }
    return n;
}

int StatementRecorder::trace(unsigned type, void *context, void *, void *text)
{
    if (type != SQLITE_TRACE_STMT || !text)
        return 0;
    // SQLite hands over the SQL with its placeholders, so values bound to them do not show in the
    // list.
    const QString statement = QString::fromUtf8(static_cast<const char *>(text));
    if (!statement.startsWith(QLatin1String("PRAGMA ")))
        static_cast<StatementRecorder *>(context)->m_statements.append(statement);
    return 0;
}

void DbSaveTest::SetUp()
{
    DbTest::SetUp();
    CClock::install(&clock);
    initializePool();
    CHIntent::createTablesForRegisteredClasses();
    raw = new RawDb(dbPath);
}

void DbSaveTest::TearDown()
{
    delete raw;
    raw = nullptr;
    DbTest::TearDown();
}

CDbShelf DbSaveTest::makeShelf(const QString &title, const QString &partLabel, int boxCount)
{
    CDbShelf shelf;
    shelf.setString(QStringLiteral("title"), title);
    shelf.getHIntent(QStringLiteral("box"))->getHIntent(QStringLiteral("part"))->setString(QStringLiteral("label"),
                                                                                           partLabel);
    HIntentList boxes;
    for (int i = 0; i < boxCount; ++i) {
        HSharedPtr box(new CDbBox);
        box->setString(QStringLiteral("label"), QStringLiteral("b%1").arg(i));
        boxes.append(box);
    }
    shelf.setHIntentList(QStringLiteral("boxes"), boxes, true);
    return shelf;
}

QStringList DbSaveTest::rows(const QString &sql)
{
    return raw->column(sql);
}

int DbSaveTest::rowCount(const QString &table)
{
    const QStringList counts = raw->column(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table));
    // A count query gives one row even for an empty table, so no row at all means the query
    // failed: -1 then, 0 for an empty table.
    return counts.isEmpty() ? -1 : counts.first().toInt();
}
