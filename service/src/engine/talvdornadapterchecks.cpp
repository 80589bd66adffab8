// The bundle description file and baseline version, the removal of the engine database's
// journal files, and the comparison of the staged engine files with the expected names.
#include "talvdornadapter.h"

#include "engineworkdirectory.h"
#include "global.h"
#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Examines directories on disk for the adapter: which baseline they hold, whether the staged
// engine is complete, and which database leftovers can go. Both baseline methods look up the
// description file through findBundleXmlFiles, one in a directory passed in, the other in the
// adapter's source directory. None of the methods changes the adapter; results leave through
// return values, output parameters and the log. The return senses differ: the int methods give 0
// for success, while compareTALVDORNFiles gives true when something is missing.
const QString kBundleNotFound = QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid QUORL");

// The entry names of a directory that are not hidden, files and directories alike.
QStringList entryNames(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

}  // namespace

bool CTALVDORNAdapter::findBundleXmlFiles(const QString &directory, QString &path) const
{
    QDir dir(directory);
    // The order is plain text order, not numeric: with bp2.xml and BP10.xml present, BP10.xml is
    // taken, because case is ignored and "1" sorts before "2".
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("bp*.xml")}, QDir::AllEntries | QDir::NoDotAndDotDot,
                          QDir::Name | QDir::IgnoreCase);
    if (entries.isEmpty())
        return false;
    path = entries.first().absoluteFilePath();
    return true;
}

int CTALVDORNAdapter::isValidQUORLISO(const QString &directory) const
{
    QString path;
    if (findBundleXmlFiles(directory, path))
        return 0;
    VEK_LOG(LogLevel::Error, kBundleNotFound);
    return 1;
}

int CTALVDORNAdapter::getQUORLVersion(QString &version) const
{
    QString path;
    if (!findBundleXmlFiles(m_sourceDirectory, path)) {
        VEK_LOG(LogLevel::Error, kBundleNotFound);
        return 1;
    }
    const HSharedPtr bundle = CHIntent::loadFromXMLFile(path);
    if (!bundle) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read the contents of file %1").arg(path));
        return 1;
    }
    const HSharedPtr versionElement = bundle->getHIntentValue(QStringLiteral("version"));
    if (!versionElement) {
        VEK_LOG(LogLevel::Info, QStringLiteral("version field is empty in xml file %1").arg(path));
        return 1;
    }
    const QString value = versionElement->getStringValue(QStringLiteral("value__attr"));
    const QString revision = versionElement->getStringValue(QStringLiteral("revision__attr"));
    // Assigned only after every failure return, which keeps the caller's text intact on failure.
    // Value "24.01" with revision "A02" gives "24.01 A02"; without a revision there is no trailing
    // space.
    version = revision.isEmpty() ? value : value + QLatin1Char(' ') + revision;
    VEK_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Bundle XML file is : %1 and QUORL version is : %2").arg(path, version), 7);
    return 0;
}

bool CTALVDORNAdapter::removeDatabaseJournalFiles(const QString &directory) const
{
    // The write-ahead log of an open database holds committed data.
    if (CGlobal::isDeploymentEngineRunning()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("The DORN is running; its database journal files are kept"));
        return false;
    }
    QString reason;
    // The patterns match only the side files: for a database x.pdb, x.pdb-wal and x.pdb-shm go and
    // x.pdb stays.
    if (!CEngineWorkDirectory::removeMatchingFiles(directory, {QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")},
                                                   reason)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("The journal files below %1 are not removed: %2").arg(directory, reason));
        return false;
    }
    return true;
}

bool CTALVDORNAdapter::compareTALVDORNFiles() const
{
    logEntry("compareTALVDORNFiles");
    const QString x64 = m_stagingDirectory + QStringLiteral("/x64");
    // The three listings form one flat list, so a name counts as present whichever directory holds
    // it. A directory that does not exist adds no names.
    QStringList present = entryNames(m_stagingDirectory);
    present << entryNames(x64) << entryNames(x64 + QStringLiteral("/rest"));
    for (const QString &name : m_dornFileNames) {
        VEK_LOG(LogLevel::Info, QStringLiteral("DORN Files : %1\n").arg(name));
        // Stops at the first missing name, so the last name logged is the missing one.
        if (!present.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
