#include "migrationfixture.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

namespace {

// The table as releases before 2.7 created it: the system columns, the account columns, and
// one column the current class no longer has.
const char kOldTable[] =
    "CREATE TABLE CVEKVelmDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
    "attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT,"
    "update_at_h_STRING TEXT, velmname_h_STRING TEXT, username_h_STRING TEXT, password_h_STRING TEXT,"
    "providertype_h_LONGLONG INTEGER, vekversionDB_h_STRING TEXT, isread_h_BOOL VARCHAR(6),"
    "velmaddress_h_STRING TEXT);"
    "CREATE TABLE CVEKVelmDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);";

void check(int result, sqlite3 *db, const char *what)
{
    if (result != SQLITE_OK && result != SQLITE_DONE)
        ADD_FAILURE() << what << ": " << sqlite3_errmsg(db);
}

} // namespace

QString MigrationFixture::base() const
{
    return m_root.path(QStringLiteral("/opt/vek"));
}

QString MigrationFixture::releasePath(const QString &release) const
{
    return base() + QLatin1Char('/') + release;
}

void MigrationFixture::addRelease(const QString &release) const
{
    QDir().mkpath(releasePath(release));
}

void MigrationFixture::writeOldDatabase(const QString &path, const QList<Row> &rows, bool withTable)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    // A table of something else, so that a database without the controller table is not empty.
    check(sqlite3_exec(db, "CREATE TABLE CVEKData (h_id_h_LONGLONG INTEGER PRIMARY KEY, Mode_h_STRING TEXT)", nullptr,
                       nullptr, nullptr),
          db, "create");
    if (withTable)
        check(sqlite3_exec(db, kOldTable, nullptr, nullptr, nullptr), db, "create");
    for (const Row &row : rows) {
        const QStringList columns = row.keys();
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        const QByteArray sql = QStringLiteral("INSERT INTO CVEKVelmDetails (%1) VALUES (%2)")
                                   .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
                                   .toUtf8();
        sqlite3_stmt *statement = nullptr;
        check(sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr), db, "prepare");
        int index = 1;
        for (const QString &column : columns) {
            const QVariant value = row.value(column);
            if (value.type() == QVariant::String) {
                const QByteArray text = value.toString().toUtf8();
                sqlite3_bind_text(statement, index, text.constData(), text.size(), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(statement, index, value.toLongLong());
            }
            ++index;
        }
        check(sqlite3_step(statement), db, "insert");
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

void MigrationFixture::addOldDatabase(const QString &release, const QList<Row> &rows, bool withTable) const
{
    addRelease(release);
    writeOldDatabase(releasePath(release) + QStringLiteral("/vek.pdb"), rows, withTable);
}

void MigrationFixture::addDocument(const QString &release, const QByteArray &json) const
{
    m_root.writeFile(QStringLiteral("/opt/vek/") + release + QStringLiteral("/CVEKVelmDetails.json"), json, 0600);
}

void MigrationFixture::writeVersionFile(const QByteArray &text) const
{
    m_root.writeFile(QStringLiteral("/opt/vek/tmp/vekversion.txt"), text);
}

MigrationFixture::Row MigrationFixture::controllerRow(const QString &user, const QString &password,
                                                      const QString &version)
{
    return Row{
        {QStringLiteral("velmname_h_STRING"), QStringLiteral("localvelm")},
        {QStringLiteral("username_h_STRING"), user},
        {QStringLiteral("password_h_STRING"), password},
        {QStringLiteral("providertype_h_LONGLONG"), 2},
        {QStringLiteral("vekversionDB_h_STRING"), version},
        {QStringLiteral("isread_h_BOOL"), QStringLiteral("TRUE")},
        {QStringLiteral("velmaddress_h_STRING"), QStringLiteral("169.254.0.17")},
    };
}
