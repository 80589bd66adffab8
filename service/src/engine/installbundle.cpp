// Bundle validation and uninstall of CInstall.
#include "install.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "logtext.h"
#include "privatedirectory.h"
#include "systempath.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Unpacks a component archive level by level until it holds something that can be deployed, and
// removes installed components through the package tool. validateBundleFile turns an archive name
// and its directory into the inner file and the directory holding it. Each pass makes a fresh
// directory, extracts into it and either accepts the file found or descends into it as the next
// archive. extractionName supplies the directory names and also filters names that come out of an
// archive. uninstallComponent stands apart from that path: it reports failure in the log and
// returns nothing.
constexpr int kDeepestLevel = 3;

// For log lines alone: joining with spaces loses the borders between arguments, so programs are
// started from the list itself.
QString commandLine(const QString &program, const QStringList &arguments)
{
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

// Removes whatever lies at `path` (a link as a link, a directory with all it holds) so that
// the extraction directory made there is fresh. True when nothing is left.
bool clearEntry(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link test is needed to notice
    // an entry that still occupies the name.
    if (!info.exists() && !info.isSymLink())
        return true;
    // isDir() also follows links. Without the second test a link to a directory would be treated
    // as that directory instead of being deleted as a link.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return CGlobal::deleteFile(path);
}

} // namespace

QString CInstall::extractionName(const QString &archiveName)
{
    // Every ".zip" goes, so "a.zip.zip" gives "a", while a name without it comes back unchanged.
    // Both forms must be plain file names: ".zip" leaves nothing and yields the empty string,
    // which callers take as a refusal.
    QString name = archiveName;
    name.remove(QStringLiteral(".zip"), Qt::CaseSensitive);
    return CGlobal::isPlainFileName(archiveName) && CGlobal::isPlainFileName(name) ? name : QString();
}

// Both reference parameters are input and output, and are rewritten just before returning true, so
// after a failure they still name the original archive. The two flags are optional and are cleared
// first; refusedAsUnsafe separates a refusal from an ordinary failure such as an archive that does
// not unpack.
bool CInstall::validateBundleFile(QString &componentFileName, QString &directory, bool *extractionDirectoryCreated,
                                  bool *refusedAsUnsafe)
{
    if (extractionDirectoryCreated)
        *extractionDirectoryCreated = false;
    if (refusedAsUnsafe)
        *refusedAsUnsafe = false;
    const auto refuse = [refusedAsUnsafe]() {
        if (refusedAsUnsafe)
            *refusedAsUnsafe = true;
        return false;
    };
    // What is unpacked here is checked and then run by name: only a directory that no one
    // but root can change keeps those two the same bytes.
    QString reason;
    // The descriptor serves as a verdict: a negative value means refusal with the reason filled
    // in, any other is closed at once because later steps work by path.
    const int way = CPrivateDirectory::openWay(QDir(directory).absolutePath(), CPrivateDirectory::WayEnd::Private,
                                               reason);
    if (way < 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Component %1 is not unpacked: %2")
                                     .arg(CLogText::printable(componentFileName), CLogText::printable(reason)));
        return refuse();
    }
    ::close(way);
    QString base = directory;
    QString archive = componentFileName;
    for (int level = 1;; ++level) {
        const QString subDirectory = extractionName(archive);
        const QString baseAbsolute = QDir(base).absolutePath();
        if (subDirectory.isEmpty()) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Component file name [%1] leaves no directory to unpack it to")
                                         .arg(CLogText::printable(archive)));
            return refuse();
        }
        const QString extraction = QDir(baseAbsolute).filePath(subDirectory);
        // Leftovers of an earlier run must go before unpacking, or findComponentFiles could pick
        // up a file that this archive did not contain.
        if (!clearEntry(extraction) || !CGlobal::makePath(QDir(baseAbsolute), subDirectory)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                                         .arg(CLogText::printable(subDirectory), CLogText::printable(baseAbsolute)));
            return false;
        }
        // Set before extraction, so the caller also removes a half-filled directory. Level 1 is
        // enough because deeper directories are created inside this one.
        if (level == 1 && extractionDirectoryCreated)
            *extractionDirectoryCreated = true;
        const QString archivePath = QDir(baseAbsolute).filePath(archive);
        bool unsafe = false;
        if (CGlobal::extractZipFile(archivePath, extraction, &unsafe) != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to unzip the component %1 to directory %2")
                                         .arg(CLogText::printable(archivePath), CLogText::printable(extraction)));
            return unsafe ? refuse() : false;
        }
        QString candidate;
        if (CGlobal::findComponentFiles(extraction, candidate, level) != 0) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Unable find bundle zip file at location[%1]").arg(CLogText::printable(extraction)));
            return false;
        }
        // A name from the archive reaches no program before it passes the archive-name rule.
        if (extractionName(candidate).isEmpty()) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Component file name [%1] in %2 is no plain file name; it is not used")
                                         .arg(CLogText::printable(candidate), CLogText::printable(archivePath)));
            return refuse();
        }
        // A file that is no zip ends the search and is not shown to the package tool;
        // deployComponent later picks its deployer from the name.
        if (!candidate.endsWith(QLatin1String("zip"))) {
            const QFileInfoList entries =
                QDir(extraction).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            // setPermissions replaces the whole mode with owner execute and acts on a link's
            // target, so links are skipped to leave files elsewhere unchanged.
            for (const QFileInfo &entry : entries) {
                if (!entry.isSymLink())
                    QFile::setPermissions(entry.filePath(), QFileDevice::ExeOwner);
            }
            componentFileName = candidate;
            directory = extraction;
            return true;
        }

        const QString candidatePath = QDir(extraction).filePath(candidate);
        QString logName = candidate;
        logName.remove(QStringLiteral(".zip"), Qt::CaseSensitive);
        CGlobal::SystemCommand check;
        // The first word of the constant is the program and the rest are arguments. The path is
        // appended after splitting, so a space in it does not break it up.
        check.arguments = ESXCLI_SOURCES_COMPONENT_LIST.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        check.program = check.arguments.takeFirst();
        check.arguments << candidatePath;
        check.outputFile = sysPath(g_logDirectory.absoluteFilePath(logName + QStringLiteral("_validate.log")));
        check.timeLimitMs = PACKAGE_TOOL_TIME_LIMIT_MS;
        VEK_LOG(LogLevel::Info, QStringLiteral("Running command [%1] to validate the bundle file")
                                    .arg(CLogText::printable(commandLine(check.program, check.arguments))));
        // Status 0 means the tool can list the zip as a bundle. Any other status is no error yet:
        // the zip is taken for a wrapper and opened on the next pass.
        if (CGlobal::runSystemCommand(check) == 0) {
            componentFileName = candidate;
            directory = extraction;
            return true;
        }
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Zip file [%1] is not a bundle zip file").arg(CLogText::printable(candidatePath)));
        base = extraction;
        archive = candidate;
        // With a limit of 3, archives are unpacked at levels 1, 2 and 3. If the zip found at level
        // 3 is no bundle either, 3 + 1 exceeds the limit and the search fails.
        if (level + 1 > kDeepestLevel) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip "
                                   "nesting level is %4")
                        .arg(CLogText::printable(componentFileName), CLogText::printable(directory))
                        .arg(level + 1)
                        .arg(kDeepestLevel));
            return false;
        }
    }
}

// Accepts either a package file name or an installed component's name. A failed removal is logged
// and does not reach the caller.
void CInstall::uninstallComponent(const QString &componentName, const QString &outputFile, int hypervisorMajorVersion)
{
    const bool componentCommands = hypervisorMajorVersion >= 7;
    QStringList arguments =
        (componentCommands ? ESXCLI_COMPONENT_REMOVE : ESXCLI_VIB_REMOVE).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString program = arguments.takeFirst();
    QString name = componentName;
    static const QString vmwSuffix = QStringLiteral("_VMw.zip");
    // For version 7 and up "ABC_VMw.zip" becomes "ABC" with the component prefix in front; below 7
    // it is plain "ABC". A name without the suffix is passed on as given.
    if (name.endsWith(vmwSuffix, Qt::CaseInsensitive)) {
        name.remove(vmwSuffix, Qt::CaseSensitive);
        if (componentCommands)
            name.prepend(QStringLiteral("Tessara-Component-"));
    }
    arguments << name;
    VEK_LOG(LogLevel::Info, QStringLiteral("Uninstalling component (%1) using command (%2)")
                                .arg(CLogText::printable(name), CLogText::printable(commandLine(program, arguments))));
    CGlobal::SystemCommand command;
    command.program = program;
    command.arguments = arguments;
    command.outputFile = outputFile;
    // Appending matters because deployComponentFile passes the log that already holds the output
    // of the install and the payload.
    command.mode = CGlobal::AppendToOutputFile;
    command.timeLimitMs = PACKAGE_TOOL_TIME_LIMIT_MS;
    const int status = CGlobal::runSystemCommand(command);
    if (status != 0)
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Uninstalling component (%1) failed with return code %2 ")
                    .arg(CLogText::printable(name))
                    .arg(status));
}
