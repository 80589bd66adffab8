#pragma once
// Support of the database tests: a fixture with a database path under the test root, a
// raw SQLite connection to look at (or lock) the file independently of the code under
// test, captured standard output, and small active-record classes registered for the
// table tests.
#include "hintentinheritor.h"
#include "testroot.h"

#include <QString>
#include <QStringList>

#include <string>

struct sqlite3;

// CDbWidget: an active record with one member of every kind and the unique member "name".
class CDbWidget : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbWidget)
public:
    CDbWidget();
};

// CDbPart: an active record without unique members.
class CDbPart : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbPart)
public:
    CDbPart();
};

// CDbNote: registered, but not an active record.
class CDbNote : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbNote)
public:
    CDbNote();
};

// A plain SQLite connection of the test's own.
class RawDb
{
public:
    explicit RawDb(const QString &path);
    ~RawDb();
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    // Runs the text; false (and a test failure unless quiet) when SQLite refuses it.
    bool exec(const QString &sql, bool quiet = false);
    // The first column of every row, as text ("<null>" for SQL NULL).
    QStringList column(const QString &sql);
    // "name type notnull" of every column of a table, sorted.
    QStringList tableColumns(const QString &table);
    // The indexed columns of an index, in index order.
    QStringList indexColumns(const QString &index);
    QStringList tables();
    QStringList indexes();
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

class DbTest : public VekTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the pool on dbPath.
    void initializePool();
    static void captureStdout();
    static std::string capturedStdout();
    // The mode bits of a file; -1 when it does not exist.
    static int fileMode(const QString &path);

    QString dbPath;
};
