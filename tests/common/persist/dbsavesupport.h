#pragma once
// Support of the saving and removing tests: small active-record classes that nest three
// levels deep, a fixture with the tables made and a virtual clock, and a recorder of the
// statements a pooled connection runs.
#include "clock.h"
#include "dbtestsupport.h"
#include "hintentinheritor.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CDBConnection;

// CDbBox: an active record holding a CDbPart in "part".
class CDbBox : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbBox)
public:
    CDbBox();
};

// CDbShelf: an active record holding a CDbBox in "box" and a list of them in "boxes".
class CDbShelf : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbShelf)
public:
    CDbShelf();
};

// CDbPair: two text members whose names differ only by an underscore, "a_b" and "ab".
class CDbPair : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbPair)
public:
    CDbPair();
};

// Records the text of every statement run on one connection of the pool, but for the
// pool's own housekeeping (PRAGMA statements). The connection
// is put back into the pool at once, so the next getConnection hands out this one.
class StatementRecorder
{
public:
    StatementRecorder();
    ~StatementRecorder();
    StatementRecorder(const StatementRecorder &) = delete;
    StatementRecorder &operator=(const StatementRecorder &) = delete;

    const QStringList &statements() const { return m_statements; }
    void clear() { m_statements.clear(); }
    // Statements whose text starts with prefix (case-sensitive).
    int count(const QString &prefix) const;

private:
    static int trace(unsigned type, void *context, void *statement, void *text);

    QSharedPointer<CDBConnection> m_connection;
    QStringList m_statements;
};

// A pool on the test database with every registered table, and a virtual clock.
class DbSaveTest : public DbTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A CDbShelf titled title whose box holds a part labelled partLabel, and with boxCount
    // further boxes in "boxes" (labelled "b0", "b1" ...).
    static CDbShelf makeShelf(const QString &title, const QString &partLabel, int boxCount);
    // The first column of a query on the test database.
    QStringList rows(const QString &sql);
    int rowCount(const QString &table);

    CVirtualClock clock;
    RawDb *raw = nullptr;
};
