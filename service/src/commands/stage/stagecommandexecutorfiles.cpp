// The staging directory's engine files and component files: the disk-space checks, the engine
// copies, the component signature files and the removal of components that do not apply.
//
// The staging directory holds the engine at its top level and in "x64" ("x64/rest" and
// "x64/breldriver" for the newer engine), the baseline database in "db", and the component
// packages with their ".compsig" files and "_conf" directories. Names that come from an image
// or an engine report reach paths only as bare names of entries a listing found.
#include "stagecommandexecutor.h"

#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "messageid.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

const QString kX64 = QStringLiteral("x64");
const QString kCatalogue = QStringLiteral("DORNRegistryEN.json");
// Added on top of the doubled engine size in hasDiskSpaceForDORN. The two component checks do not
// use it.
constexpr qint64 kEngineDiskMargin = 1000000000;  // 10^9 bytes
// The checks ask for twice the size of the source files, so 50 MB of packages need 100 MB free.
constexpr qint64 kDiskFactor = 2;

QString joined(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

// Whether the staging directory's file system has `requiredBytes` free; true when the free
// space cannot be read.
bool hasFreeSpace(const QString &stagingDirectory, qint64 requiredBytes)
{
    quint64 freeBytes = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    // The sign is tested before the cast, because a negative number cast to quint64 becomes huge
    // and would fail the comparison. A negative requirement therefore passes, and so does one that
    // exactly equals the free space.
    return requiredBytes < 0 || static_cast<quint64>(requiredBytes) <= freeBytes;
}

// Size that one package adds to a disk-space total. A name that is not a plain file name, or that
// has no file behind it in the source directory, adds 0 instead of failing the check, so a missing
// package has to be noticed elsewhere.
qint64 packageBytes(const QString &sourceDirectory, const QString &name)
{
    if (!CGlobal::isPlainFileName(name))
        return 0;
    const QFileInfo info(joined(sourceDirectory, name));
    return info.isFile() ? info.size() : 0;
}

}  // namespace

// Name patterns for the engine's main files. prepareEngine passes one copy of this list to both
// the space check and copyDORNFiles, so a name added here is measured as well as copied. The
// prefix follows the engine generation: "dorn_bin_x64" for the newer engine, "talvdorn_bin_x64"
// for the older one. The last entry is a wildcard, so the list cannot be treated as exact file
// names.
QStringList CStageCommandExecutor::coreEngineFiles(bool newEngine)
{
    const QString prefix = newEngine ? QStringLiteral("dorn") : QStringLiteral("talvdorn");
    return {QStringLiteral("gatherlogs.sh"),
            QStringLiteral("talvoncfg"),
            prefix + QStringLiteral("_bin_x64"),
            QStringLiteral("libtalvoncfg64.so"),
            prefix + QStringLiteral("_drop_table_x64"),
            prefix + QStringLiteral("_migration_x64"),
            prefix + QStringLiteral("_service_x64"),
            QStringLiteral("*dorn*_b*.txt")};
}

// The older engine has no such files and gets an empty list. copyDORNFiles tests newEngine before
// it uses the list, so the empty one is not handed to the copy.
QStringList CStageCommandExecutor::restToolFiles(bool newEngine)
{
    if (!newEngine)
        return QStringList();
    return {QStringLiteral("velmrest_brel.so"), QStringLiteral("velmrest"), QStringLiteral("velmrest.conf"),
            QStringLiteral("redfish.conf")};
}

// These files are measured together with the core files before anything of the engine is copied,
// but copyRemainingDORNFiles brings them over after the staged engine's version has been accepted.
QStringList CStageCommandExecutor::remainingEngineFiles()
{
    return {QStringLiteral("yurn_cn.qm"), QStringLiteral("yurn_en.qm"), QStringLiteral("yurn_ja.qm"),
            QStringLiteral("masterdependency.xml"), QStringLiteral("platformdependency.xml")};
}

// copyDORNFiles takes these from "assets/signature" and puts them at the top level of the staging
// directory, not in a subdirectory of the same name.
QStringList CStageCommandExecutor::engineSignatureFiles()
{
    return {QStringLiteral("dorn_linux64.hash"), QStringLiteral("dorn_linux64.compsig"),
            QStringLiteral("dorn_aggr_linux64.hash"), QStringLiteral("dorn_aggr_linux64.compsig")};
}

// Sums the bundle files that match the filters, doubles the sum and adds the margin: 300,000,000
// bytes of files require 1,600,000,000 free. When the free space cannot be read the answer is
// true, and the copy itself has to show whether there is room. requiredBytes is written only when
// the answer is false; prepareEngine puts it into the status detail.
bool CStageCommandExecutor::hasDiskSpaceForDORN(const QString &bundleDirectory, const QStringList &nameFilters,
                                                const QString &stagingDirectory, qint64 &requiredBytes)
{
    quint64 freeBytes = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    qint64 size = 0;
    CGlobal::directorySize(bundleDirectory, nameFilters, size);
    const qint64 required = kDiskFactor * size + kEngineDiskMargin;
    if (static_cast<quint64>(required) <= freeBytes)
        return true;
    requiredBytes = required;
    VEK_LOG(LogLevel::Info, QStringLiteral("Available disk space is less than required space to copy DORN\n"));
    return false;
}

// Adds up the named packages and asks for twice that total, without the engine margin: packages of
// 40 MB and 60 MB need 200 MB. requiredBytes is set only on failure, so a caller must not read it
// after success. A list without any measurable package requires 0 bytes and passes.
bool CStageCommandExecutor::hasDiskSpaceForComponentFiles(const QString &sourceDirectory,
                                                          const QStringList &packageNames,
                                                          const QString &stagingDirectory, qint64 &requiredBytes)
{
    qint64 total = 0;
    for (const QString &name : packageNames)
        total += packageBytes(sourceDirectory, name);
    if (hasFreeSpace(stagingDirectory, kDiskFactor * total))
        return true;
    requiredBytes = kDiskFactor * total;
    VEK_LOG(LogLevel::Info, QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

// The same rule as hasDiskSpaceForComponentFiles, but the names come from the "filename" value of
// each component. Null entries are skipped, and the caller learns only yes or no, not how many
// bytes were required.
bool CStageCommandExecutor::hasDiskSpaceForComponents(const QString &sourceDirectory, const HIntentList &installSet,
                                                      const QString &stagingDirectory)
{
    qint64 total = 0;
    for (const HSharedPtr &component : installSet) {
        if (component)
            total += packageBytes(sourceDirectory, component->getString(QStringLiteral("filename")));
    }
    if (hasFreeSpace(stagingDirectory, kDiskFactor * total))
        return true;
    VEK_LOG(LogLevel::Info, QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

// Copies what must be staged before the engine can be verified and asked for its version.
// prepareEngine tests the result only against 0; on anything else it looks at the stage timer and
// records its own status, which replaces the code returned here.
int CStageCommandExecutor::copyDORNFiles(const QString &bundleDirectory, const QString &stagingDirectory,
                                         bool newEngine, const QStringList &coreFiles, const QStringList &restFiles)
{
    displayMessage(QStringLiteral("Copying DORN files to %1...").arg(stagingDirectory), true, true, MessageKind::Info,
                   0);
    setGranularStatus(MessageId::CopyingRequiredFiles, QString(), true);
    // One list of names serves both levels, the bundle's top directory and its "x64" directory.
    // The second copy is not tried once the first has failed.
    const bool copied =
        CGlobal::copyDirectory(bundleDirectory, stagingDirectory, coreFiles, false, true, false, QStringList(),
                               STAGE_TIME_ALLOWANCE_MS) &&
        CGlobal::copyDirectory(joined(bundleDirectory, kX64), joined(stagingDirectory, kX64), coreFiles, false, true,
                               false, QStringList(), STAGE_TIME_ALLOWANCE_MS);
    // The caller tells a copy failure from a time-out by the stage timer.
    if (!copied)
        return 1;
    // The figure is in milliseconds; prepareEngine divides the same timer by 60000 to get minutes.
    VEK_LOG(LogLevel::Info, QStringLiteral("Elapsed time = %1").arg(g_stageTimer.elapsed()));

    // Checked by the engine verification that follows, not here.
    CGlobal::copyDirectory(bundleDirectory + QStringLiteral("/assets/signature"), stagingDirectory,
                           engineSignatureFiles(), false, false, false, QStringList(), 0);

    // Kept in a variable and not returned at once, so that the catalogue below is still copied
    // when the REST files fail.
    int result = 0;
    if (newEngine &&
        !CGlobal::copyDirectory(bundleDirectory + QStringLiteral("/x64/rest"), stagingDirectory + QStringLiteral("/x64/rest"),
                                restFiles, true, true, false, QStringList(), STAGE_TIME_ALLOWANCE_MS)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Copying velmrest files to staging directory failed"));
        QString state = QStringLiteral("StageFailed");
        result = setStageStatus(state, QStringLiteral("velmrest files could not be copied to staging directory; "
                                                      "Staging Failed"),
                                MessageId::FileCopyError, false, NoGranularId);
    }
    // prepareEngine has already tried to copy this catalogue if the bundle holds it. A failure
    // here is logged and leaves the result as it is, so a missing catalogue does not stop the
    // stage.
    if (!CGlobal::copyFileWithRetry(bundleDirectory + QStringLiteral("/assets/") + kCatalogue,
                                    joined(stagingDirectory, kCatalogue), false))
        VEK_LOG(LogLevel::Error, QStringLiteral("Copying DORN message catalogue to staging directory failed"));
    return result;
}

// Second half of the engine copy, run after the version check. It must finish before prepareEngine
// calls verifyEngineCompanions, since the driver files copied here are among those checked. A
// plain failure returns 1 without a status, which the caller then records.
int CStageCommandExecutor::copyRemainingDORNFiles(const QString &bundleDirectory, const QString &stagingDirectory,
                                                  bool newEngine, const QStringList &remainingFiles)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Copying remaining DORN files to %1\n").arg(stagingDirectory));
    if (!CGlobal::copyDirectory(bundleDirectory, stagingDirectory, remainingFiles, false, true, false, QStringList(),
                                STAGE_TIME_ALLOWANCE_MS))
        return 1;
    if (!newEngine)
        return 0;
    // Unlike the other engine copies, this one passes an empty name list, as the driver files are
    // not named anywhere in this class's lists.
    if (!CGlobal::copyDirectory(bundleDirectory + QStringLiteral("/x64/breldriver"),
                                stagingDirectory + QStringLiteral("/x64/breldriver"), QStringList(), true, true, false,
                                QStringList(), STAGE_TIME_ALLOWANCE_MS)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Copying brel driver files to staging directory failed"));
        QString state = QStringLiteral("StageFailed");
        return setStageStatus(state, QStringLiteral("brel drivers could not be copied to staging directory; Staging Failed"),
                              MessageId::FileCopyError, false, NoGranularId);
    }
    return 0;
}

// The list is taken by value because its names are rewritten into patterns: "abc-1.2.rpm" becomes
// "abc-1.2*.compsig", while "X.tcexe" stays as it is. The packages must already be in the target
// when this runs.
bool CStageCommandExecutor::copyCompsigFiles(const QString &sourceDirectory, const QString &targetDirectory,
                                             QStringList packageNames)
{
    for (QString &name : packageNames)
        name.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"));
    const QStringList matches =
        QDir(sourceDirectory).entryList(packageNames, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    // The pattern list is tested as well as the matches, because QDir treats an empty list as no
    // filter and would return the whole directory. Having no signature files counts as success.
    if (packageNames.isEmpty() || matches.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No components have compsig files"));
        return true;
    }
    // A ".tcexe" name selects its package itself, which the caller has just copied: what the
    // target already holds is left out, so it does not fail the copy of the signature files.
    QStringList present;
    const QDir target(targetDirectory);
    for (const QString &name : matches) {
        // A signature file left in the target by an earlier run is also skipped, so it is not
        // refreshed.
        if (QFileInfo::exists(target.filePath(name)))
            present.append(name);
    }
    return CGlobal::copyDirectory(sourceDirectory, targetDirectory, packageNames, false, false, false, present, 0);
}

// Works by exclusion: the install set yields patterns for what to keep, and package-like entries
// that match none of them are removed. One failed removal does not end the loop; the result is 1
// if any failed, otherwise 0.
int CStageCommandExecutor::deleteInapplicableComponents(const QString &stagingDirectory, const HIntentList &installSet)
{
    QStringList keepPatterns;
    for (const HSharedPtr &component : installSet) {
        QString name = component ? component->getString(QStringLiteral("filename")) : QString();
        // Cuts the extension so that one pattern covers a package and its companions.
        // "foo-1.2.rpm" loses 4 characters and becomes "foo-1.2*", which also keeps
        // "foo-1.2.compsig" and "foo-1.2_conf"; "ABC.tcexe" loses 6 and becomes "ABC*". A null
        // component ends up as "*", which keeps everything.
        name.chop(name.endsWith(QLatin1String(".tcexe"), Qt::CaseInsensitive) ? 6 : 4);
        keepPatterns.append(name + QLatin1Char('*'));
    }
    const QDir staging(stagingDirectory);
    // QDir::System makes the listing include broken links and special files, which would otherwise
    // be passed over.
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System;
    // No keep pattern means no filter: every entry is kept.
    QSet<QString> keep;
    // QDir matches name filters without regard to case, so the set holds lower-case names and the
    // lookup below lowers its key too.
    for (const QString &name : staging.entryList(keepPatterns, entries))
        keep.insert(name.toLower());
    // Just these four endings can be deleted. Whatever else lies in the directory stays, whether
    // or not the install set mentions it.
    const QStringList candidates = staging.entryList(
        {QStringLiteral("*.rpm"), QStringLiteral("*.tcexe"), QStringLiteral("*.compsig"), QStringLiteral("*_conf")},
        entries);
    int result = 0;
    for (const QString &name : candidates) {
        if (keep.contains(name.toLower()))
            continue;
        const QString path = joined(stagingDirectory, name);
        // A configuration directory is told by its own name, not by the staging path.
        if (name.endsWith(QLatin1String("_conf"), Qt::CaseInsensitive)) {
            if (!CGlobal::removeDirectoryRecursively(path)) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Unable to delete folder %1").arg(path));
                result = 1;
            }
        } else if (!CGlobal::deleteFile(path)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Unable to delete component %1").arg(path));
            result = 1;
        }
    }
    return result;
}
