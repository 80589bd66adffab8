#pragma once
// CMigrationSequence: carries the controller-details record (CVEKVelmDetails) of an older
// release of the agent into this release's controller-details document in the data
// directory "/opt/vek/vital/", stamps it with this release ("4.6.0."), and removes the older
// release directories.
//
// Release directories sit in the installation base, the parent of the executable's
// directory: one per release, named by the release with every "." replaced by "_" (this
// release: 4_6_0_); older ones match [0-9]+_[0-9]+_[0-9]+_[0-9]+ (4_5_0_123). The release
// to migrate from is named by "vekversion.txt" in the log directory, or else it is the
// highest one found. Releases from 2.7 on keep the record in their CVEKVelmDetails.json,
// older ones in their vek.pdb.
//
// Built on the stack at start-up; one operation is run per object:
//
//     CMigrationSequence migration;
//     migration.checkMigrationOnStartup();   // or migrateDatabase() for "-migratedb"
//
// Both operations return 0 on every path; the outcome shows in the log (INFO), the
// documents and the directories. Older release directories are removed only once their
// record is safe in this release, or when they hold none; otherwise they are kept and an
// ERROR line says so.
#include "hintent.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CDBConnection;
class CDBStatement;

class CMigrationSequence : public QObject
{
public:
    CMigrationSequence();
    ~CMigrationSequence() override;
    CMigrationSequence(const CMigrationSequence &) = delete;
    CMigrationSequence &operator=(const CMigrationSequence &) = delete;

    // The start-up check: stamps a controller-details document that loads; otherwise fills it
    // from the database "/opt/vek/vital/vek.pdb", first creating that database with the tables
    // of every registered class when it does not exist.
    int checkMigrationOnStartup();
    // The full migration of "-migratedb" from the older release directories.
    int migrateDatabase();

    // Names of the older release directories under base that hold an entry fileName, in
    // name order (each found logged).
    QStringList findOldDatabase(QDir base, const QString &fileName);
    // The candidate the version file names exactly (its "." as "_"), else the highest.
    QString selectVersionDirectory(const QStringList &candidates);
    // The candidate with the highest four numbers (the earlier one of equals); empty when
    // none is above 0_0_0_0.
    QString highestVersionDirectory(const QStringList &candidates);
    // a is a later release than b by their first three numbers (the build is ignored).
    bool isNewerVersion(const QString &a, const QString &b);
    // The version is older than 2.7.
    bool isBelow270(const QString &version);

    // Fixed names and the places they resolve to (through the path seam).
    static constexpr const char *DocumentName = "CVEKVelmDetails";
    static constexpr const char *DatabaseFileName = "vek.pdb";
    static constexpr const char *VersionFileName = "vekversion.txt";
    static constexpr const char *VersionMember = "vekversionDB";
    // "/opt/vek/vital/", resolved.
    static QString dataDirectory();
    // The parent of the executable's directory.
    static QString installationBase();

protected:
    using ConnectionPtr = QSharedPointer<CDBConnection>;

    // ---- Table transfer between databases (migrationtransfer.cpp) -------------------------
    // Rows and link rows of one database become objects (loading, on the database the pool
    // is set to then); each object is rebuilt in the shape of another database's table of
    // its class and inserted there with a new id and new link rows (on the database the pool
    // is set to then). Whoever drives a transfer switches the pool between the two with
    // CDBConnectionPool::initialize.
    //
    // A table's layout is read into a prototype: a plain object whose members mirror the
    // table's columns (member + "_h_" + tag), each holding the empty value of its kind.
    // Values reach SQL only as bound parameters; table names only as quoted identifiers, and
    // a class name that comes from the data (a link row's child type, an object's class)
    // names a table only when it is registered or has a cached prototype. SQLite errors are
    // printed on the standard output; the findings of the transfer are logged.

    // "BEGIN" (begin) or "COMMIT"; true when the statement ran.
    bool beginOrCommit(const ConnectionPtr &connection, bool begin);
    bool rollback(const ConnectionPtr &connection);
    // One statement without parameters; false for a null connection or an empty text; a
    // failed run is followed by "ROLLBACK" when rollbackOnFailure is true.
    bool executeSQL(const ConnectionPtr &connection, const QString &sql, bool rollbackOnFailure);
    // member + "_h_" + the tag of the member's kind; empty for an absent member or a value
    // of no kind.
    QString columnName(const HSharedPtr &object, const QString &member) const;
    // The prototype of the table (class name "CHIntent"); null, with "ERROR :: Table %1 does
    // not exist." logged, when it has no columns or cannot be read.
    HSharedPtr prototypeFromTable(const QString &table, const ConnectionPtr &connection);
    HSharedPtr cachedPrototype(const QString &className) const;
    // The row ids of the table in row order; empty when there are none or it cannot be read.
    IntList listRowIds(const QString &table, const ConnectionPtr &connection);
    // Sets object's members from the columns of row id (-1: of every row, the last one
    // winning) that name them. False when the rows cannot be read; no row: true, unchanged.
    bool loadRow(const QString &table, const HSharedPtr &object, const ConnectionPtr &connection, int id);
    // Attaches the children the table's link rows record for object's "h_id", one level
    // deep: each child of a cached prototype's class is loaded from its own row into a clone
    // of that prototype and stored in the member the link row names. Link rows of other
    // classes are skipped. False when the link rows cannot be read, or a child's row.
    bool loadChildren(const QString &table, const HSharedPtr &object, const ConnectionPtr &connection);
    // Every row of the table as a clone of prototype with its children, appended to out.
    void loadAllRows(const QString &table, const HSharedPtr &prototype, const ConnectionPtr &connection,
                     HIntentList &out);
    // Every row of the controller-details table of the database the pool is set to, appended
    // to out; the table's prototype replaces the cached one. Always true.
    bool loadVelmDetails(HIntentList &out);
    // The object rebuilt in the shape of its class's table on connection: members of the
    // table that old holds with the same kind are copied (children rebuilt likewise), the
    // others get the empty value; members the table lacks are dropped. Null for a null old,
    // a class without a table there, any child that cannot be rebuilt, or a tree nested
    // deeper than CHIntent::MaxLoadDepth.
    HSharedPtr convertObject(const HSharedPtr &old, const ConnectionPtr &connection);
    // Binds object's member to the positional parameter index in its column form.
    bool bindMemberValue(const QString &member, int index, CDBStatement *statement, const HSharedPtr &object);
    // Inserts object's row, then its children with their link rows. Top level (empty
    // attachableType): in a transaction of its own, so that the object is stored with all
    // its descendants or not at all; otherwise inside the caller's. Sets "attachable_id",
    // "attachable_type", "created_at", "update_at" and "h_id". The new id; 0 on failure.
    int insertObject(const HSharedPtr &object, const ConnectionPtr &connection, int parentId,
                     const QString &attachableType);
    // Inserts a new child (its "h_id" -1) under parentId and its link row in parentClass's
    // link table, inside the parent's transaction.
    bool insertChild(const ConnectionPtr &connection, const HSharedPtr &child, const QString &parentClass,
                     int parentId, const QString &memberName);
    // Rebuilds and inserts every object of `objects` in order into the database the pool is
    // set to, each in its own transaction; stops at the first that fails (logged), earlier
    // ones staying stored.
    bool transferClass();

    QString version;
    QDir baseDirectory;
    // For the table transfer between databases.
    HIntentList objects;
    QHash<QString, HSharedPtr> prototypes;
    int hintentTypeId = 0;
    int hintentListTypeId = 0;
    int intListTypeId = 0;
    int doubleListTypeId = 0;
    int boolListTypeId = 0;

private:
    // convertObject at the nesting depth of old.
    HSharedPtr convertObjectAt(const HSharedPtr &old, const ConnectionPtr &connection, int depth);
    // loadRow of one id only (of every row only with allRows); *found (may be null): a row
    // was read.
    bool loadRows(const QString &table, const HSharedPtr &object, const ConnectionPtr &connection, int id,
                  bool allRows, bool *found);
    // The kind a stored member's type id stands for.
    HIntentMemberType kindOfTypeId(int typeId) const;
    // A class name that may name a table: registered, or with a cached prototype.
    bool isKnownClass(const QString &className) const;

    // The controller record ("velmname" "localvelm") of the database the pool is set to.
    // *readable: the lookup ran, or the database plainly has no controller-details table.
    HSharedPtr findControllerRecord(bool *readable);
    // Writes object as the controller-details document; true when it is in place.
    bool writeDocument(const HSharedPtr &object);
    bool writeDefaultDocument();
};
