// The pattern copy of a stage: one pass over the package directory of the mounted image that
// copies every package whose name matches the pattern list (the controller's install set in
// direct deploy, the baseline database's list, or the fallback) together with the bundle
// description file and the "_conf" trees, within the stage allowance.
#include "stagecommandexecutor.h"

#include "ctalvtoolssettingsns.h"
#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "messageid.h"
#include "moxadapter.h"
#include "restresultcode.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kStageFailed = QStringLiteral("StageFailed");
// Matches the bundle description file, which is copied along with the packages but is not counted
// as one.
const QString kBundlePattern = QStringLiteral("bp*.xml");

}  // namespace

// Fallback patterns for the older engine, used when neither an install set nor a database list
// applies. The list is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const QStringList &CStageCommandExecutor::builtInComponentPackageList()
{
    // Entries repeat; they are used as patterns, so a repeat changes nothing.
    static const QStringList list = {
        QStringLiteral("LE414002.tcexe"), QStringLiteral("YB075954.tcexe"), QStringLiteral("VD383452.tcexe"),
        QStringLiteral("WB953893.tcexe"), QStringLiteral("TG039317.tcexe"), QStringLiteral("CP438485.tcexe"),
        QStringLiteral("CH095119.tcexe"), QStringLiteral("VP061981.tcexe"), QStringLiteral("WD993473.tcexe"),
        QStringLiteral("HY657911.tcexe"), QStringLiteral("WB605136.tcexe"), QStringLiteral("WN051998.tcexe"),
        QStringLiteral("HB583705.tcexe"), QStringLiteral("EK439499.tcexe"), QStringLiteral("EV123514.tcexe"),
        QStringLiteral("WK587472.tcexe"), QStringLiteral("ZF108061.tcexe"), QStringLiteral("WW669949.tcexe"),
        QStringLiteral("GM102163.tcexe"), QStringLiteral("VC591783.tcexe"), QStringLiteral("BX215963.tcexe"),
        QStringLiteral("SZ557549.tcexe"), QStringLiteral("PL488218.tcexe"), QStringLiteral("WR379146.tcexe"),
        QStringLiteral("KH832967.tcexe"), QStringLiteral("FH085831.tcexe"), QStringLiteral("WK550708.tcexe"),
        QStringLiteral("SL764878.tcexe"), QStringLiteral("RK638539.tcexe"), QStringLiteral("CD536800.tcexe"),
        QStringLiteral("PF793919.tcexe"), QStringLiteral("LE978604.tcexe"), QStringLiteral("SP041111.tcexe"),
        QStringLiteral("ZC801710.tcexe"), QStringLiteral("VW827425.tcexe"), QStringLiteral("LL729070.tcexe"),
        QStringLiteral("MX520801.tcexe"), QStringLiteral("WR072103.tcexe"), QStringLiteral("CJ497128.tcexe"),
        QStringLiteral("ZC063616.tcexe"), QStringLiteral("LE414002.tcexe"), QStringLiteral("YB075954.tcexe"),
        QStringLiteral("VD383452.tcexe"), QStringLiteral("WB953893.tcexe"), QStringLiteral("TG039317.tcexe"),
        QStringLiteral("CP438485.tcexe"), QStringLiteral("CH095119.tcexe"), QStringLiteral("VP061981.tcexe"),
        QStringLiteral("WD993473.tcexe"), QStringLiteral("HY657911.tcexe"), QStringLiteral("WB605136.tcexe"),
        QStringLiteral("WN051998.tcexe"), QStringLiteral("HB583705.tcexe"), QStringLiteral("EK439499.tcexe"),
        QStringLiteral("EV123514.tcexe"), QStringLiteral("WK587472.tcexe"), QStringLiteral("ZF108061.tcexe"),
        QStringLiteral("WW669949.tcexe"), QStringLiteral("GM102163.tcexe"), QStringLiteral("VC591783.tcexe"),
        QStringLiteral("BX215963.tcexe"), QStringLiteral("SZ557549.tcexe"), QStringLiteral("PL488218.tcexe"),
        QStringLiteral("WR379146.tcexe"), QStringLiteral("KH832967.tcexe"), QStringLiteral("FH085831.tcexe"),
        QStringLiteral("WK550708.tcexe"), QStringLiteral("SL764878.tcexe"), QStringLiteral("RK638539.tcexe"),
        QStringLiteral("CD536800.tcexe"), QStringLiteral("PF793919.tcexe"), QStringLiteral("LE978604.tcexe"),
        QStringLiteral("SP041111.tcexe"), QStringLiteral("ZC801710.tcexe"), QStringLiteral("LE414002.tcexe"),
        QStringLiteral("YB075954.tcexe"), QStringLiteral("VD383452.tcexe"), QStringLiteral("WB953893.tcexe"),
        QStringLiteral("TG039317.tcexe"), QStringLiteral("CP438485.tcexe"), QStringLiteral("CH095119.tcexe"),
        QStringLiteral("VP061981.tcexe"), QStringLiteral("WD993473.tcexe"), QStringLiteral("HY657911.tcexe"),
        QStringLiteral("WB605136.tcexe"), QStringLiteral("WN051998.tcexe"), QStringLiteral("HB583705.tcexe"),
        QStringLiteral("EK439499.tcexe"), QStringLiteral("EV123514.tcexe"), QStringLiteral("WK587472.tcexe"),
        QStringLiteral("ZF108061.tcexe"), QStringLiteral("WW669949.tcexe"), QStringLiteral("GM102163.tcexe"),
        QStringLiteral("VC591783.tcexe"), QStringLiteral("BX215963.tcexe"), QStringLiteral("SZ557549.tcexe"),
        QStringLiteral("PL488218.tcexe"), QStringLiteral("WR379146.tcexe"), QStringLiteral("KH832967.tcexe"),
        QStringLiteral("FH085831.tcexe"), QStringLiteral("WK550708.tcexe"), QStringLiteral("SL764878.tcexe"),
    };
    return list;
}

// Chooses the patterns, lists the matching packages, checks the room and copies. directDeploy
// takes precedence: databaseFiles is then ignored and installSet is overwritten with the
// controller's set; otherwise installSet is left untouched. nothingToStage is only ever set to
// true here, so the caller must start it at false.
int CStageCommandExecutor::copyComponentPackages(const QString &sourceDirectory, const QString &stagingDirectory,
                                                 HIntentList &installSet, const QStringList &databaseFiles,
                                                 bool directDeploy, bool newEngine, bool &nothingToStage)
{
    QString state = kStageFailed;
    QStringList patterns;
    if (directDeploy) {
        CTALVToolsSettingsNS settings;
        QString etag;
        // An empty namespace (no content) holds an empty install set.
        const int read = m_adapter->getVEKSettings(settings, etag);
        // Both codes count as a successful read. Any other result ends the stage before a package
        // is listed or the staging directory is touched.
        if (read != RestResultCode::Success && read != RestResultCode::NoContent) {
            // Without the install set nothing tells which components to stage; going on would
            // report the server as up to date.
            VEK_LOG(LogLevel::Error, QStringLiteral("The install set could not be read from the controller"));
            return setStageStatus(state, QStringLiteral("The install set could not be read from the controller; "
                                                        "Staging Failed"),
                                  MessageId::FileCopyError, false, NoGranularId);
        }
        // Handed back to the caller through the reference parameter, including when no package
        // matches it later.
        installSet = settings.getHIntentList(QStringLiteral("InstallSet"));
        if (!installSet.isEmpty())
            VEK_LOG(LogLevel::Info, QStringLiteral("There are %1 components in the install set.").arg(installSet.size()));
        for (const HSharedPtr &entry : installSet) {
            bool ok = false;
            const QString name = entry ? entry->getString(QStringLiteral("InstallComponent"), &ok) : QString();
            // Null entries and those without an "InstallComponent" value are dropped. Repeats are
            // compared without regard to case, as the directory listing below matches that way
            // too: "ab.rpm" after "AB.rpm" would select the same file.
            if (ok && !patterns.contains(name, Qt::CaseInsensitive))
                patterns.append(name);
        }
    } else if (!databaseFiles.isEmpty()) {
        // The database's names are used as they stand, with neither "*.rpm" nor the built-in list
        // added.
        patterns = databaseFiles;
    } else {
        // With no list to go by, every rpm on the medium is taken. The older engine gets the
        // built-in names on top; the newer one stays with the rpm files.
        patterns.append(QStringLiteral("*.rpm"));
        if (!newEngine)
            patterns += builtInComponentPackageList();
    }

    const QDir source(sourceDirectory);
    VEK_LOG(LogLevel::Info, QStringLiteral("dir = :%1").arg(source.absolutePath()));
    // This listing decides whether there is anything to stage, and it also feeds the space check
    // and copyCompsigFiles. It holds files only; the "_conf" directories are gathered separately
    // further down.
    const QStringList listed = source.entryList(patterns, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // Must stay after the listing. Added earlier, the bundle description would count as a package,
    // and an image holding nothing but that file would no longer be reported as up to date.
    patterns.append(kBundlePattern);

    // No match is a success, not an error: the state goes straight to "Activated" and nothing is
    // copied.
    if (listed.isEmpty()) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("There are no components in the provided QUORL. Thus moving the state to activated"));
        QString activated = QStringLiteral("Activated");
        const int recorded = setStageStatus(
            activated, QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
            MessageId::Success, true, NoGranularId);
        // The returned code alone does not tell this case from a finished copy, as both are
        // recorded with Success; the flag does.
        nothingToStage = true;
        return recorded;
    }

    // Done before the space check, which asks for the free space at this very path.
    if (!QFileInfo(stagingDirectory).isDir()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("swpackages directory not present in staging directory...creating it"));
        // The directory itself as the base: the path is created in its own place.
        if (CGlobal::makePath(QDir(stagingDirectory), stagingDirectory))
            VEK_LOG(LogLevel::Info, QStringLiteral("swpackages directory successfully created"));
    }

    // Only the space check and the package copy below can change this value. Trouble with
    // signature files or configuration trees is logged and the stage still counts as successful.
    int result = MessageId::Success;
    qint64 requiredBytes = 0;
    // Measures the listed packages alone, not the bundle description or the "_conf" trees; the
    // doubling inside the check leaves room beyond the packages. For 3 GB of packages it wants 6
    // GB, and on failure that number goes into the status detail. No copy is started then.
    if (!hasDiskSpaceForComponentFiles(sourceDirectory, listed, stagingDirectory, requiredBytes)) {
        result = setStageStatus(state, QStringLiteral("Insufficient available disk space to copy the components; "
                                                      "Staging Failed"),
                                MessageId::InsufficientDiskSpace, false, MessageId::InsufficientDiskSpaceDetail,
                                {stagingDirectory, QString::number(requiredBytes)});
    } else if (!CGlobal::copyDirectory(sourceDirectory, stagingDirectory, patterns, false, false, false, QStringList(),
                                       STAGE_TIME_ALLOWANCE_MS)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Copying failed"));
        // The copy returns just true or false, so the stage timer tells the reasons apart, as in
        // prepareEngine: up to and including the allowance it is a copy error, beyond it a
        // time-out. The timer covers the whole stage, so time spent on the engine counts here too.
        if (g_stageTimer.elapsed() <= STAGE_TIME_ALLOWANCE_MS)
            result = setStageStatus(state, QStringLiteral("Components could not be copied to staging "
                                                          "directory/swpackages; Staging Failed"),
                                    MessageId::FileCopyError, false, NoGranularId);
        else
            result = setStageStatus(state, QStringLiteral("Components could not be copied in the alloted time for "
                                                          "staging"),
                                    MessageId::StagingTimeOutOccurred, false, NoGranularId);
    } else {
        // Comes after the package copy on purpose. A ".tcexe" name selects the package itself, and
        // copyCompsigFiles leaves it out because it finds it already in the target. Here the
        // patterns come from the listed file names, not from the install set's own entries.
        if (directDeploy && newEngine) {
            if (copyCompsigFiles(sourceDirectory, stagingDirectory, listed))
                VEK_LOG(LogLevel::Info, QStringLiteral("copied the compsig files"));
            else
                VEK_LOG(LogLevel::Error, QStringLiteral("compsig files copying failed"));
        }
        // Every "_conf" directory of the source is taken, whichever packages were matched.
        // deleteInapplicableComponents has the same ending among its candidates and can remove
        // those that belong to no component of the install set.
        const QStringList configurations =
            source.entryList({QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QString &name : configurations) {
            // The tree comes from the medium: links leaving the source are not followed, and
            // the copy keeps to the stage allowance.
            if (CGlobal::copyDirectoryWithin(source.filePath(name), QDir(stagingDirectory).filePath(name),
                                             sourceDirectory, STAGE_TIME_ALLOWANCE_MS))
                VEK_LOG(LogLevel::Info, QStringLiteral("Copied config directory %1").arg(name));
            else
                VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to copy config directory %1").arg(name));
        }
    }
    // Reached after failures as well as after success, so the log shows in milliseconds how much
    // of the allowance was used in either case.
    VEK_LOG(LogLevel::Info, QStringLiteral("Elapsed time = %1").arg(g_stageTimer.elapsed()));
    return result;
}
