// The applicable components of a stage: the copy of the install set that the engine's
// inventory reported, one package at a time with its signature files and "_conf" tree, and
// the decision whether the agent's own package among them really updates the agent.
//
// Package names come from the engine's report or the controller: only a plain file name is
// joined into a path, so no name reaches outside the source or staging directory.
#include "stagecommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "messageid.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// copyApplicableComponents drives the other code here: it checks the room, reads the source
// directory once, copies each install-set package with its extras, and copies the bundle
// description file last. When a copied package bears the agent's component name and a self-update
// is flagged, handleSelfUpdateComponent judges the staged copy and may delete it and drop its
// install-set entry. The install set, the agent name and both flags are references, so the caller
// can find them changed afterwards. A failed package copy ends the package loop, while failed
// signature or configuration copies are only logged.
const QString kFileName = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kBundlePattern = QStringLiteral("bp*.xml");

// Joins without any check of `name`: a name from the install set must pass isPlainFileName before
// the path is used on a file.
QString joined(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

// The source directory's entries, read once for a whole copy of the install set, in the order
// of their lower-case names: the signature files of each package are found here rather than by
// listing the directory again for every package.
struct SourceEntry
{
    // The key for sorting and searching; `name` keeps the case on disk, which paths need on a
    // case-sensitive file system.
    QString lower;
    QString name;
};

std::vector<SourceEntry> listEntries(const QString &directory)
{
    std::vector<SourceEntry> entries;
    // Directories are listed too, so a match is not yet known to be a file; copySignatureFiles
    // tests that before it copies.
    const QStringList names = QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    entries.reserve(static_cast<size_t>(names.size()));
    for (const QString &name : names)
        entries.push_back({name.toLower(), name});
    // signatureFilesOf searches with lower_bound, which needs exactly this order by `lower`.
    std::sort(entries.begin(), entries.end(),
              [](const SourceEntry &a, const SourceEntry &b) { return a.lower < b.lower; });
    return entries;
}

// The entries matching the signature-file pattern of one package, ignoring case, as the
// signature-file copy forms it: every ".rpm" becomes "*.compsig", another name stands for
// itself. Only entries that begin with the pattern's text before its first wildcard are tried.
QStringList signatureFilesOf(const std::vector<SourceEntry> &entries, const QString &package)
{
    QString pattern = package;
    // The replacement is case-sensitive: "nic-1.2.rpm" becomes "nic-1.2*.compsig", while
    // "NIC-1.2.RPM" stays as it is and matches only its own name.
    pattern.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"));
    const QString lower = pattern.toLower();
    // Finds where the literal text ends. For "nic-1.2*.compsig" the prefix is "nic-1.2"; a pattern
    // without a wildcard is its own prefix.
    const int wildcard = lower.indexOf(QRegularExpression(QStringLiteral("[*?\\[]")));
    const QString prefix = wildcard < 0 ? lower : lower.left(wildcard);
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    // In sorted order the names sharing a prefix lie side by side, so the search starts at the
    // first name not below the prefix and the loop may stop at the first one that lacks it.
    auto it = std::lower_bound(entries.begin(), entries.end(), prefix,
                               [](const SourceEntry &e, const QString &p) { return e.lower < p; });
    for (; it != entries.end() && it->lower.startsWith(prefix); ++it) {
        // The prefix only narrows the candidates; the whole name must still match, so
        // "nic-1.2.rpm" itself is tried for "nic-1.2*.compsig" and rejected.
        if (match.match(it->name).hasMatch())
            found.append(it->name);
    }
    return found;
}

// Copies the signature files of one package that the staging directory does not hold yet
// (a ".tcexe" name selects its package itself, copied just before). True also when there is
// none.
bool copySignatureFiles(const std::vector<SourceEntry> &entries, const QString &sourceDirectory,
                        const QString &stagingDirectory, const QString &package)
{
    const QStringList files = signatureFilesOf(entries, package);
    if (files.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No components have compsig files"));
        return true;
    }
    bool copied = true;
    for (const QString &file : files) {
        const QString target = joined(stagingDirectory, file);
        // A target that exists is kept, not overwritten, which also passes over a ".tcexe" package
        // matching its own name. Directories that fit the pattern are skipped here.
        if (QFileInfo::exists(target) || !QFileInfo(joined(sourceDirectory, file)).isFile())
            continue;
        // The copy stands left of `&&` so that it still runs after an earlier file failed; one
        // failure makes the result false without stopping the rest.
        copied = CGlobal::copyFileWithRetry(joined(sourceDirectory, file), target, false) && copied;
    }
    return copied;
}

}  // namespace

QString CStageCommandExecutor::agentPackageVersion(const QString &lowerCaseName)
{
    const QString marker = QStringLiteral("vek-");
    const int start = lowerCaseName.indexOf(marker);
    if (start < 0)
        return QString();
    QString version = lowerCaseName.mid(start + marker.size());
    // A second marker ends the version: "vek-4.6-vek-5.0" gives "4.6-".
    const int second = version.indexOf(marker);
    if (second >= 0)
        version.truncate(second);
    // Without ".linux" the tail stays in the result: "vek-4.6.1-1.rpm" gives "4.6.1-1.rpm".
    const int linux = version.indexOf(QStringLiteral(".linux"));
    if (linux >= 0)
        version.truncate(linux);
    return version;
}

QString CStageCommandExecutor::configurationDirectoryName(const QString &packageName)
{
    QString name = packageName;
    // Other extensions stay: "nic.RPM" gives "nic_conf", but "nic.tcexe" gives "nic.tcexe_conf".
    name.remove(QStringLiteral(".rpm"), Qt::CaseInsensitive);
    return name + QStringLiteral("_conf");
}

bool CStageCommandExecutor::findSelfUpdateComponent(const QString &directory, QString &packageName, bool &agentPackage)
{
    // Built before the name is lowered, so that the build comparison gets the path in its original
    // case.
    const QString path = joined(directory, packageName);
    const bool plain = CGlobal::isPlainFileName(packageName);
    packageName = packageName.toLower();
    QString version;
    // The flag is only ever set here, never cleared, so callers start it at false. It is set
    // before the plain-name refusal, so a refused name can still be reported as the agent's.
    if (packageName.contains(QStringLiteral("vek"))) {
        agentPackage = true;
        version = agentPackageVersion(packageName);
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("product version is %1").arg(version));
    if (!plain) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The package name %1 is not a plain file name").arg(packageName));
        return false;
    }
    // The build is compared, using the package path, only when the version is not newer but equals
    // the release.
    const bool acceptable = CGlobal::isVersionNewerThanRelease(version) ||
                            (CGlobal::isVersionSameAsRelease(version) && CGlobal::compareComponentBuild(path));
    if (acceptable)
        VEK_LOG(LogLevel::Info, QStringLiteral("Available VEK component is %1").arg(packageName));
    return acceptable;
}

bool CStageCommandExecutor::findVEKInInstallSet(const HIntentList &installSet, const QString &directory,
                                                QString &agentPackageName)
{
    bool verdict = false;
    for (const HSharedPtr &entry : installSet) {
        const QString name = entry ? entry->getString(kFileName) : QString();
        if (name.isEmpty())
            continue;
        // The check lowers the name it is given; working on a copy keeps the original case for
        // `agentPackageName`, which is later used to delete the file.
        QString copy = name;
        bool agentPackage = false;
        verdict = findSelfUpdateComponent(directory, copy, agentPackage);
        // The first agent package settles the verdict, even a negative one; later entries are not
        // looked at.
        if (agentPackage) {
            agentPackageName = name;
            return verdict;
        }
    }
    return verdict;
}

bool CStageCommandExecutor::handleSelfUpdateComponent(bool &selfUpdate, QString &agentComponentName,
                                                      HIntentList &installSet, const QString &directory,
                                                      bool &higherVersion)
{
    if (agentComponentName.isEmpty()) {
        // The search fills `agentComponentName` even when the verdict is false, and the clean-up
        // below then works on that name.
        if (findVEKInInstallSet(installSet, directory, agentComponentName))
            return true;
        higherVersion = false;
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Unable to find the higher version of vek component in the staging directory\n"));
    } else {
        // A throwaway copy again, since the caller's name must keep its case for the deletion
        // below.
        QString copy = agentComponentName;
        bool agentPackage = false;
        if (findSelfUpdateComponent(directory, copy, agentPackage))
            return true;
    }

    selfUpdate = false;
    metadataInterface()->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
    if (!agentComponentName.isEmpty()) {
        // A name that is not plain is never joined into a path to delete. Neither that nor a
        // failed deletion keeps the entry in the install set.
        if (!CGlobal::isPlainFileName(agentComponentName))
            VEK_LOG(LogLevel::Error, QStringLiteral("Not deleting the VEK component %1: not a plain file name")
                                         .arg(agentComponentName));
        else if (!CGlobal::deleteFile(joined(directory, agentComponentName)))
            VEK_LOG(LogLevel::Info, QStringLiteral("Unable to delete VEK component %1").arg(agentComponentName));
        for (int i = 0; i < installSet.size(); ++i) {
            const HSharedPtr &entry = installSet.at(i);
            if (entry && entry->getString(kFileName).compare(agentComponentName, Qt::CaseInsensitive) == 0) {
                // `entry` refers into the list being changed, so the loop must leave right after
                // the removal.
                installSet.remove(i);
                break;
            }
        }
    }
    return false;
}

int CStageCommandExecutor::copyApplicableComponents(HIntentList &installSet, const QString &stagingDirectory,
                                                    const QString &sourceDirectory, QString &agentComponentName,
                                                    bool &selfUpdate, bool &higherVersion)
{
    if (!hasDiskSpaceForComponents(sourceDirectory, installSet, stagingDirectory))
        return 1;

    bool copyFailed = false;
    QStringList staged;
    const std::vector<SourceEntry> sourceEntries = listEntries(sourceDirectory);
    // handleSelfUpdateComponent can remove an entry from `installSet` during the loop, so the loop
    // walks a copy that stays unchanged.
    const HIntentList snapshot = installSet;
    for (const HSharedPtr &entry : snapshot) {
        const QString package = entry ? entry->getString(kFileName) : QString();
        const QString label = entry ? entry->getString(kName) : QString();
        VEK_LOG(LogLevel::Info,
                QStringLiteral("\tCopying %1 from %2 to %3 ").arg(package, sourceDirectory, stagingDirectory));
        const bool plain = CGlobal::isPlainFileName(package);
        if (!plain)
            VEK_LOG(LogLevel::Error, QStringLiteral("The package name %1 is not a plain file name").arg(package));
        // Cleared so that an error left by an earlier call is not shown as the cause of this
        // copy's failure.
        errno = 0;
        if (!plain ||
            !CGlobal::copyFileWithRetry(joined(sourceDirectory, package), joined(stagingDirectory, package), false)) {
            // The cause of a failed copy (a full disk, a missing file), beside the recorded text.
            const int cause = errno;
            if (plain)
                displayMessage(QStringLiteral("Copying %1 to %2 failed: %3")
                                   .arg(joined(sourceDirectory, package), stagingDirectory,
                                        cause != 0 ? QString::fromLocal8Bit(std::strerror(cause))
                                                   : QStringLiteral("cause unknown")),
                               true, true, MessageKind::Error, 0);
            if (label.isEmpty()) {
                displayMessage(QStringLiteral("Staging failed %1\n").arg(package), false, false, MessageKind::Error, 0);
                VEK_LOG(LogLevel::Error, QStringLiteral("Staging failed %1\n").arg(package));
            } else {
                displayMessage(QStringLiteral("Staging failed %1 : %2").arg(package, label), false, true,
                               MessageKind::Error, 0);
            }
            // Emptying the list suppresses the StageComponent record below, although packages
            // copied before the failure stay in the staging directory.
            staged.clear();
            copyFailed = true;
            break;
        }

        // This comes after the copy because the handler examines the package in the staging
        // directory. It is called only while `selfUpdate` is set; when the package is not kept,
        // `continue` skips its listing, signature files and configuration tree.
        if (package.trimmed().compare(agentComponentName.trimmed(), Qt::CaseInsensitive) == 0) {
            const bool keep = selfUpdate && handleSelfUpdateComponent(selfUpdate, agentComponentName, installSet,
                                                                       stagingDirectory, higherVersion);
            if (!keep)
                continue;
        }

        if (label.isEmpty())
            displayMessage(QStringLiteral("Staging %1").arg(package), false, true, MessageKind::Info, 0);
        else
            displayMessage(QStringLiteral("Staging %1 : %2").arg(package, label), false, true, MessageKind::Info, 0);
        staged.append(package);

        if (copySignatureFiles(sourceEntries, sourceDirectory, stagingDirectory, package))
            VEK_LOG(LogLevel::Info, QStringLiteral("Compsig file is copied successfully"));
        else
            VEK_LOG(LogLevel::Warn, QStringLiteral("Copy of compsig file failed"));

        const QString configuration = configurationDirectoryName(package);
        if (QFileInfo(joined(sourceDirectory, configuration)).isDir()) {
            // Links leaving the source are not followed; the copy keeps to the stage allowance.
            if (CGlobal::copyDirectoryWithin(joined(sourceDirectory, configuration),
                                             joined(stagingDirectory, configuration), sourceDirectory,
                                             STAGE_TIME_ALLOWANCE_MS))
                VEK_LOG(LogLevel::Info, QStringLiteral("Copied config directory %1\n").arg(configuration));
            else
                VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to copy config directory %1\n").arg(configuration));
        }
    }

    if (!staged.isEmpty())
        setGranularStatus(MessageId::StageComponent, staged.join(QLatin1Char(',')), true);
    // This wait of ten seconds is also spent after a failed copy or with an empty install set.
    CGlobal::sleepMilliseconds(10000);

    // Sorted by name ignoring case, so with several matches the choice is fixed: "bp1.xml" is
    // taken before "bp2.xml".
    const QStringList bundles =
        QDir(sourceDirectory).entryList({kBundlePattern}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // An image without a bundle description file cannot be deployed: a failed copy of it.
    const QString bundle = bundles.isEmpty() ? kBundlePattern : bundles.first();
    // Reached after a failed package copy as well, so the description file can be staged although
    // the result is an error.
    if (!bundles.isEmpty() &&
        CGlobal::copyFileWithRetry(joined(sourceDirectory, bundle), joined(stagingDirectory, bundle), true)) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(bundle));
    } else {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(bundle));
        return MessageId::FileCopyError;
    }
    return copyFailed ? MessageId::FileCopyError : 0;
}
