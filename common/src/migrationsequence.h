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
#include <QString>
#include <QStringList>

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
    // The controller record ("velmname" "localvelm") of the database the pool is set to.
    // *readable: the lookup ran, or the database plainly has no controller-details table.
    HSharedPtr findControllerRecord(bool *readable);
    // Writes object as the controller-details document; true when it is in place.
    bool writeDocument(const HSharedPtr &object);
    bool writeDefaultDocument();
};
