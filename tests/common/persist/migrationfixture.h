#pragma once
// Builder of older release directories for the migration tests. The installation base is
// the parent of the executable's directory, <root>/opt/vek under VekTest; each release
// directory can get an old-scheme vek.pdb (a CVEKVelmDetails table with the columns older
// releases wrote, some of them gone from the current class) and a CVEKVelmDetails.json.
#include "testroot.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class MigrationFixture
{
public:
    // Column name -> value (text or integer) of one CVEKVelmDetails row.
    using Row = QMap<QString, QVariant>;

    explicit MigrationFixture(const TempRoot &root) : m_root(root) {}

    // "<root>/opt/vek".
    QString base() const;
    // base + "/" + release.
    QString releasePath(const QString &release) const;
    // The directory itself.
    void addRelease(const QString &release) const;
    // An old-scheme database at path holding the rows (none: the table stays empty); without
    // the table when withTable is false.
    static void writeOldDatabase(const QString &path, const QList<Row> &rows, bool withTable = true);
    // The release directory with a vek.pdb.
    void addOldDatabase(const QString &release, const QList<Row> &rows, bool withTable = true) const;
    // The release directory with a CVEKVelmDetails.json holding json.
    void addDocument(const QString &release, const QByteArray &json) const;
    // "vekversion.txt" in the log directory.
    void writeVersionFile(const QByteArray &text) const;

    // A localvelm row with the given account, from release version (as the column holds it).
    static Row controllerRow(const QString &user, const QString &password, const QString &version);

private:
    const TempRoot &m_root;
};
