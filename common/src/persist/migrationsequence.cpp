/*
 * Carries the local controller's record from an older release into the JSON document of the
 * running one, and stamps that document with the running version. There are two entry points:
 * checkMigrationOnStartup works on the database in the data directory, while migrateDatabase
 * searches release directories such as 2_6_0_1 under the installation base. Both set version and
 * baseDirectory first, then read through loadDocument or findControllerRecord and write through
 * writeDocument. Old data is deleted only after the checks that precede each deletion, so the
 * order of write, check and delete must be kept.
 */
#include "migrationsequence.h"

#include "constants.h"
#include "cvekvelmdetails.h"
#include "dbconnectionpool.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "systempath.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>

namespace {

// findControllerRecord looks for the record whose member of this name equals kLocalControllerName,
// so both texts must match what is stored.
const QLatin1String kControllerNameMember("velmname");
const QLatin1String kLocalControllerName("localvelm");

void useUtf8Locale()
{
    // A null codec leaves the locale codec as it was.
    if (QTextCodec *codec = QTextCodec::codecForName("UTF-8"))
        QTextCodec::setCodecForLocale(codec);
}

QString documentFileName()
{
    // The extension is added here because the CHIntent load and write calls take the bare name,
    // while the directory search and the file copy need the full file name.
    return QLatin1String(CMigrationSequence::DocumentName) + QStringLiteral(".json");
}

// The release text as a directory name: every "." as "_".
QString versionDirectoryName(QString versionText)
{
    return versionText.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Parts of a version text as base-10 numbers; a missing or non-numeric part is 0.
int versionPart(const QStringList &parts, int index)
{
    // A short text therefore compares as if padded with zeros: "2.7" gives 2, 7, 0.
    if (index >= parts.size())
        return 0;
    bool converted = false;
    const int value = parts.at(index).toInt(&converted, 10);
    return converted ? value : 0;
}

HSharedPtr loadDocument()
{
    // The flag is dropped here, so callers decide by the returned pointer alone.
    bool ok = false;
    return CHIntent::loadFromJSONFile(QLatin1String(CMigrationSequence::DocumentName), &ok);
}

} // namespace

CMigrationSequence::CMigrationSequence()
{
    const HIntentTypeIds &ids = CHIntent::registerMemberTypes();
    hintentTypeId = ids.hSharedPtr;
    hintentListTypeId = ids.hIntentList;
    intListTypeId = ids.intList;
    doubleListTypeId = ids.doubleList;
    boolListTypeId = ids.boolList;
}

CMigrationSequence::~CMigrationSequence() = default;

QString CMigrationSequence::dataDirectory()
{
    return sysPath(QStringLiteral("/opt/vek/vital/"));
}

// The parent of the application's directory, where migrateDatabase expects the release directories
// to lie side by side.
QString CMigrationSequence::installationBase()
{
    return CSystemPath::applicationDirPath() + QStringLiteral("/../");
}

// Tries the sources in order: an existing document, then an existing database, then a newly
// initialised one. The result is 0 on every path, so the outcome shows only in the log and in the
// files.
int CMigrationSequence::checkMigrationOnStartup()
{
    useUtf8Locale();
    version = VEK_RELEASE_VERSION_DOTTED;
    baseDirectory = QDir(dataDirectory());
    const QString databaseFile = baseDirectory.absolutePath() + QLatin1Char('/') + QLatin1String(DatabaseFileName);
    // Taken before initDatabase and the pool run, so it tells whether a database was there when
    // startup began.
    const bool databaseExists = QFileInfo::exists(databaseFile);

    // A document that loads wins: it only gets the new version, and the database is not opened.
    if (const HSharedPtr document = loadDocument()) {
        document->setString(QLatin1String(VersionMember), version);
        writeDocument(document);
        return 0;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("The JSON file is empty"));

    CDBConnectionPool &pool = CDBConnectionPool::instance();
    if (databaseExists) {
        pool.initialize(databaseFile);
        bool readable = false;
        if (const HSharedPtr record = findControllerRecord(&readable)) {
            record->setString(QLatin1String(VersionMember), version);
            writeDocument(record);
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral("No entry in the DB..adding default values"));
            // Defaults are written only if there is still no document, so one that exists is not
            // overwritten.
            if (!loadDocument()) {
                writeDefaultDocument();
                VEK_LOG(LogLevel::Info, QStringLiteral("updated the JSON file"));
            } else {
                VEK_LOG(LogLevel::Info, QStringLiteral("VEK DB already initialised"));
            }
        }
        pool.reset();
        return 0;
    }

    VEK_LOG(LogLevel::Info, QStringLiteral("No previous version of VEK DB detected to migrate"));
    CGlobal::initDatabase();
    pool.initialize(sysPath(QStringLiteral("/opt/vek/vital/vek.pdb")));
    bool readable = false;
    const HSharedPtr record = findControllerRecord(&readable);
    if (!record) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No entry in the DB..adding default values"));
        if (const HSharedPtr document = loadDocument()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("JSON file is already present, updating the version"));
            document->setString(QLatin1String(VersionMember), version);
            writeDocument(document);
        } else {
            writeDefaultDocument();
            VEK_LOG(LogLevel::Info, QStringLiteral("written to JSON file"));
        }
        return 0;
    }

    const QString recordVersion = record->getString(QLatin1String(VersionMember));
    // Without a version there is nothing to compare, so the run stops before the document is
    // written or the database deleted.
    if (recordVersion.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("l_vekVersionFromDB is empty"));
        return 0;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("l_vekVersionFromDB is %1").arg(recordVersion));
    QString oldVersion = recordVersion;
    // isNewerVersion splits on dots. Left as "2_6_0_1", the text would be one non-numeric part and
    // count as 0.0.0.
    oldVersion.replace(QLatin1Char('_'), QLatin1Char('.'));
    if (!isNewerVersion(version, oldVersion)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Migration not allowed from %1 to %2.").arg(oldVersion, version));
        return 0;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("DB Migration allowed"));
    record->setString(QLatin1String(VersionMember), version);
    // The database is the only other copy of the record: it goes only once the document holds it.
    if (!writeDocument(record)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The controller details could not be written; %1 is kept").arg(databaseFile));
        return 0;
    }
    if (CGlobal::deleteFile(databaseFile))
        VEK_LOG(LogLevel::Info, QStringLiteral("Deleted DB file"));
    return 0;
}

// Picks one older release directory, brings its record into this release and then removes the old
// directories. The result is 0 on every path, including those that keep the old directories.
int CMigrationSequence::migrateDatabase()
{
    useUtf8Locale();
    version = VEK_RELEASE_VERSION_DOTTED;
    const QString base = installationBase();
    baseDirectory = QDir(base);
    const QString currentDirectory = baseDirectory.filePath(versionDirectoryName(version));

    // Directories are searched for the document only when none holds a database. With a database
    // in 2_5_0_0 and just a document in 2_8_0_0, the only candidate is 2_5_0_0.
    QStringList candidates = findOldDatabase(baseDirectory, QLatin1String(DatabaseFileName));
    if (candidates.isEmpty())
        candidates = findOldDatabase(baseDirectory, documentFileName());
    if (candidates.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No previous version of VEK detected to migrate, migration is not needed."));
        if (!loadDocument()) {
            writeDefaultDocument();
            VEK_LOG(LogLevel::Info, QStringLiteral("Created JSON file with default values."));
        }
        return 0;
    }

    const QString old = selectVersionDirectory(candidates);
    const QString oldDirectory = baseDirectory.filePath(old);
    const QString oldDatabase = oldDirectory + QLatin1Char('/') + QLatin1String(DatabaseFileName);
    QString oldVersion = old;
    oldVersion.replace(QLatin1Char('_'), QLatin1Char('.'));
    // An equal or newer old release ends the run here, before anything is copied or removed.
    if (!isNewerVersion(version, oldVersion)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Migration not allowed from %1 to %2.").arg(oldVersion, version));
        return 0;
    }

    // Whether the older record is now safe in this release, or there was none to carry.
    bool carried = false;
    // The old version decides the source: from 2.7 on, the JSON document is copied as a file;
    // below that, the record is read from the old database.
    if (!isBelow270(oldVersion)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Version is greater than or equal to 270"));
        const QString source = oldDirectory + QLatin1Char('/') + documentFileName();
        const QString target = QDir(currentDirectory).absolutePath() + QLatin1Char('/') + documentFileName();
        VEK_LOG(LogLevel::Info, QStringLiteral("Paths are %1 %2").arg(source, target));
        // The copy needs its target directory.
        CGlobal::createVersionDirectory();
        // Checked before the copy so that a failure can be judged: with no source there was
        // nothing to copy and carried becomes true, while a source that could not be copied leaves
        // it false.
        const bool sourceExists = QFileInfo::exists(source);
        if (CGlobal::copyFileWithRetry(source, target, false)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("File copied successfully"));
            // The copy keeps the source's mode; the record holds the controller credentials.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            carried = true;
        } else {
            carried = !sourceExists;
        }
        // The copy brings over whatever version its source held, so the running one is set
        // afterwards.
        if (const HSharedPtr document = loadDocument()) {
            document->setString(QLatin1String(VersionMember), version);
            writeDocument(document);
        }
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Migration will be done from %1 to %2").arg(oldVersion, version));
        CDBConnectionPool &pool = CDBConnectionPool::instance();
        pool.initialize(oldDatabase);
        CGlobal::createVersionDirectory();
        bool readable = false;
        if (const HSharedPtr record = findControllerRecord(&readable)) {
            if (record->setString(QLatin1String(VersionMember), version))
                VEK_LOG(LogLevel::Info, QStringLiteral("Updated the version in the JSON file"));
            // A failed write leaves carried false, which keeps the old directories and the
            // database in them.
            carried = writeDocument(record);
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral("No entry in the DB..adding default values"));
            if (!loadDocument()) {
                writeDefaultDocument();
                VEK_LOG(LogLevel::Info, QStringLiteral("updated the JSON file"));
            } else {
                VEK_LOG(LogLevel::Info, QStringLiteral("VEK DB already initialised"));
            }
            // A database that could not be read may still hold the record.
            carried = readable;
        }
        // Must come before the removal loop below, which can delete the directory of the database
        // the pool was opened on.
        pool.reset();
    }

    if (!carried) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Controller details of %1 not carried over; older release directories kept").arg(oldVersion));
        return 0;
    }
    // Every candidate is removed, not just the selected one: with 2_5_0_0 and 2_6_0_0 found, both
    // go.
    for (const QString &candidate : qAsConst(candidates)) {
        const QString directory = baseDirectory.filePath(candidate);
        if (QFileInfo(directory).isDir())
            CGlobal::removeDirectoryRecursively(directory);
    }
    return 0;
}

// Returns the bare names of the directories directly under base that look like a release and
// contain fileName; callers join them to the base again.
QStringList CMigrationSequence::findOldDatabase(QDir base, const QString &fileName)
{
    // The whole name must match: 2_6_0_1 passes, while 2_6_0, 2_6_0_1_old and the "." and ".."
    // entries do not.
    static const QRegularExpression releaseName(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+_[0-9]+_[0-9]+_[0-9]+")));
    QStringList found;
    const QStringList names = base.entryList(QDir::Dirs, QDir::Name);
    for (const QString &name : names) {
        if (!releaseName.match(name).hasMatch())
            continue;
        if (!QFileInfo::exists(base.filePath(name) + QLatin1Char('/') + fileName))
            continue;
        VEK_LOG(LogLevel::Info, QStringLiteral("Found a DB file in %1 directory.").arg(name));
        found.append(name);
    }
    return found;
}

// The version file in the log directory takes precedence, but only if its text, with dots turned
// to underscores, is exactly one of the candidates. If it is unreadable, empty or names another
// release, the highest candidate is used.
QString CMigrationSequence::selectVersionDirectory(const QStringList &candidates)
{
    QString text;
    const QString versionFile = sysPath(g_logDirectory.absoluteFilePath(QLatin1String(VersionFileName)));
    if (CGlobal::readFileContents(&text, versionFile) && !text.isEmpty()) {
        text.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (candidates.contains(text))
            return text;
    }
    return highestVersionDirectory(candidates);
}

// Compares the four parts as numbers, from the left. The candidates arrive in text order, where
// 2_10_0_0 precedes 2_9_5_1, yet 2_10_0_0 is chosen because 10 is greater than 9. An empty list
// gives an empty string.
QString CMigrationSequence::highestVersionDirectory(const QStringList &candidates)
{
    int best[4] = {0, 0, 0, 0};
    QString result;
    int counter = 0;
    for (const QString &candidate : candidates) {
        ++counter;
        // For a name without a slash, lastIndexOf gives -1, so mid starts at 0 and logs the whole
        // name.
        VEK_LOG(LogLevel::Info, QStringLiteral("%1. Version %2 exists.")
                                    .arg(counter)
                                    .arg(candidate.mid(candidate.lastIndexOf(QLatin1Char('/')) + 1)));
        const QStringList parts = candidate.split(QLatin1Char('_'));
        int numbers[4];
        for (int i = 0; i < 4; ++i)
            numbers[i] = versionPart(parts, i);
        // The comparison is strict, so of two equal versions the earlier candidate stays.
        if (std::lexicographical_compare(best, best + 4, numbers, numbers + 4)) {
            std::copy(numbers, numbers + 4, best);
            result = candidate;
        }
    }
    return result;
}

bool CMigrationSequence::isNewerVersion(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const int l = versionPart(left, i);
        const int r = versionPart(right, i);
        if (l != r)
            return l > r;
    }
    return false;
}

// Only major and minor count: 2.6.9 is below, 2.7.0 is not. Expects dots, and a major that is
// missing or not a number counts as 0, hence below.
bool CMigrationSequence::isBelow270(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = versionPart(parts, 0);
    const int minor = versionPart(parts, 1);
    VEK_LOG(LogLevel::Info, QStringLiteral("major = %1 minor=%2").arg(major).arg(minor));
    return major <= 1 || (major == 2 && minor <= 6);
}

// Separates "no record" from "could not tell". A null result with readable true means the lookup
// ran and found nothing, or the table does not exist; with readable false the record may still be
// there, and migrateDatabase then keeps the old directories.
HSharedPtr CMigrationSequence::findControllerRecord(bool *readable)
{
    bool ran = false;
    const HSharedPtr record = CHIntent::findByMember(QLatin1String(DocumentName), &ran, kControllerNameMember,
                                                     kLocalControllerName);
    if (ran) {
        *readable = true;
        return record;
    }
    // The lookup fails plainly when the database has no controller-details table; any other
    // failure leaves open whether the record is there.
    bool listed = false;
    // DocumentName is also the table's name. If the listing works and shows the table, the lookup
    // failed for some other reason and readable becomes false, as it does when the listing itself
    // fails.
    const bool tablePresent = CHIntent::executeExistsQuery(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = %1")
            .arg(CHIntent::sqlStringLiteral(QLatin1String(DocumentName))),
        &listed);
    *readable = listed && !tablePresent;
    return HSharedPtr();
}

bool CMigrationSequence::writeDocument(const HSharedPtr &object)
{
    // Starts false, so a write that never sets the flag counts as failed; callers rely on this
    // before deleting the older copy.
    bool ok = false;
    CHIntent::writeToJSONFile(object, QLatin1String(DocumentName), &ok);
    return ok;
}

// The values are those a newly constructed CVEKVelmDetails holds; nothing is set on it here.
// Callers first make sure that no document loads, since this would replace it.
bool CMigrationSequence::writeDefaultDocument()
{
    return writeDocument(HSharedPtr(new CVEKVelmDetails()));
}
