// The self-discovery list of the baseline image's database "BaselineDB.pdb".
//
// The file comes from the image: it is opened read-only on a connection of its own, with
// SQLite's defensive settings, and closed after the read. The process's connection pool is
// never pointed at it, so the agent's own writes keep going to its own database.
#include "stagecommandexecutor.h"

#include "dbconnection.h"
#include "dbstatement.h"
#include "logger.h"

#include <QDir>
#include <QSet>

namespace {

// Component file names the database gives for `sql`; false when the query could not be
// prepared or its first step failed (rows of a later failed step are kept).
bool queryNames(CDBConnection &connection, const QString &sql, QStringList &names)
{
    CDBStatement *statement = connection.prepareStatement(sql);
    if (!statement || statement->hasFailed()) {
        if (statement)
            connection.releaseStatement(statement);
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!statement->execute()) {
        connection.releaseStatement(statement);
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to execute the statement: %1").arg(sql));
        return false;
    }
    do {
        bool ok = false;
        const QString name = statement->columnText(0, &ok);
        if (ok && !name.isEmpty())
            names.append(name);
    } while (statement->next());
    connection.releaseStatement(statement);
    return true;
}

QString selfDiscoveryQuery()
{
    const QString term = QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like \"%1\"");
    const char *const devices[] = {"%:QLOGIC%", "%:EMULEX%",  "%:BROCADE%", "%:NIC%",    "%:INTEL_NIC%",
                                   "%:NETXEN_NIC%", "%:TAPE%", "%:SEP%",     "%:BPM%",    "%:broadcom%",
                                   "%:sashba%", "%:lom%",     "%:legacy%",  "%:sactrl%"};
    QString firmware = QStringLiteral("(") + term.arg(QStringLiteral("%firmware%")) + QStringLiteral("\t\t\tAND (");
    bool first = true;
    for (const char *device : devices) {
        if (!first)
            firmware += QStringLiteral("\t\t\t\tOR ");
        firmware += term.arg(QLatin1String(device));
        first = false;
    }
    firmware += QStringLiteral("\t\t\t\t)\t\t\t)\t\t");
    return QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)")
        .arg(QStringLiteral("DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey"),
             QStringLiteral("[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG"),
             QStringLiteral("([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
                            "[CComponent].component_file_name_h_STRING like \"%.tcexe\")"),
             QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\""), firmware);
}

const QString kAllNamesQuery = QStringLiteral(
    "select DISTINCT component_file_name_h_STRING FROM CComponent where component_file_name_h_STRING like "
    "\"%.rpm\" OR component_file_name_h_STRING like \"%.tcexe\"");

}  // namespace

int CStageCommandExecutor::readSelfDiscoveryComponents(QStringList &components, const QString &databasePath,
                                                       const QString &bundleDirectory)
{
    CDBConnection connection(databasePath);
    if (!connection.openReadOnly()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    const bool read = queryNames(connection, selfDiscoveryQuery(), components);
    QStringList knownNames;
    queryNames(connection, kAllNamesQuery, knownNames);
    connection.close();
    if (!read)
        return 1;

    const QStringList files = QDir(bundleDirectory)
                                  .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.tcexe")},
                                             QDir::Files | QDir::NoDotAndDotDot,
                                             QDir::Name | QDir::IgnoreCase);
    const QSet<QString> listed(files.begin(), files.end());
    QStringList kept;
    kept.reserve(components.size());
    for (const QString &name : qAsConst(components)) {
        if (listed.contains(name))
            kept.append(name);
    }
    const QSet<QString> known(knownNames.begin(), knownNames.end());
    for (const QString &file : files) {
        if (!known.contains(file))
            kept.append(file);
    }
    components = kept;
    return 0;
}
