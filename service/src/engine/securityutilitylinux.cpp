/*
 * Checks files by digest and signature, with the help of rpm, tar and a SHA-512 tool, and answers
 * 0 or 1. The engine files take one of three ways, chosen by which hash file lies in the staging
 * directory. Component packages go through a built-in checksum list, or through rpm's signature
 * check followed by a look at the signer's key, with the checksum list as second chance. The
 * signer check and the key import share a file of recorded key names, which both can extend. The
 * member stagingDirectory has to be set before the helpers that read it run.
 */
#include "securityutilitylinux.h"

#include "builtinresources.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "logtext.h"
#include "messageid.h"
#include "privatedirectory.h"
#include "systempath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAggregateHashFile = QStringLiteral("dorn_aggr_linux64.hash");
const QString kAggregateSignatureFile = QStringLiteral("dorn_aggr_linux64.compsig");
const QString kEngineHashFile = QStringLiteral("dorn_linux64.hash");
const QString kEngineSignatureFile = QStringLiteral("dorn_linux64.compsig");
const QString kComputedHashFile = QStringLiteral("vek-dorn.hash");
const QString kCheckOutputFile = QStringLiteral("outfile.txt");
const QString kKeysDirectory = QStringLiteral("keys");
// The check command's program and option ("sha512sum", "-c"), taken apart at first use.
const QString &sha512Program()
{
    static const QString program = SHA512_CHECK_COMMAND.section(QLatin1Char(' '), 0, 0);
    return program;
}

const QString &sha512CheckOption()
{
    static const QString option = SHA512_CHECK_COMMAND.section(QLatin1Char(' '), 1);
    return option;
}
const QString kKeyFileSuffix = QStringLiteral(".pub");

// The engine's files, relative to the staging directory, in the order the hash list covers;
// the two generations differ in the name of the engine's own programs.
QStringList engineFilesNamed(const QString &engine)
{
    // The order is part of the check in verifyDORNHashFile: it hashes one line per file in this
    // order, so two swapped names give another digest although no file changed. The "x64/" prefix
    // matters as well, since getHashFromAggregate compares the whole relative path.
    const QString x64 = QStringLiteral("x64/");
    return {GATHERLOGS_SCRIPT,
            x64 + TALVONCFG_EXECUTABLE,
            x64 + engine + QStringLiteral("_bin_x64"),
            x64 + engine + QStringLiteral("_service_x64"),
            x64 + engine + QStringLiteral("_drop_table_x64"),
            x64 + TALVONCFG_LIBRARY,
            x64 + engine + QStringLiteral("_migration_x64")};
}

const QStringList &newerEngineFiles()
{
    static const QStringList files = engineFilesNamed(DORN_WORD);
    return files;
}

const QStringList &olderEngineFiles()
{
    static const QStringList files = engineFilesNamed(QStringLiteral("talv") + DORN_WORD);
    return files;
}

// The maker's package-signing keys: key ID (upper case) and the date part of the name rpm
// gives the imported key. Placeholder values; an installation ships the matching key files.
struct KnownKey
{
    const char *id;
    const char *date;
};
// Each ID needs a built-in key file named after it: importKnownKeys turns "A0C1E201" into
// "A0C1E201.pub" and copies that resource. The date is used in knownKeyNames only; the search
// among the installed keys accepts any eight letters or digits in its place.
const KnownKey kKnownKeys[] = {
    {"A0C1E201", "65a0c101"},
    {"A0C1E202", "65a0c102"},
    {"A0C1E203", "65a0c103"},
    {"A0C1E204", "65a0c104"},
};

QString inDirectory(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

// Any kind of directory entry, a dangling link included.
bool entryExists(const QString &path)
{
    // exists() follows a link and is false when its target is gone, hence the second test. For
    // verifyDORNFiles this means that a dangling hash file still selects its way of checking and
    // does not let the next one take over.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The plain files of `directory` (no hidden ones) matching the patterns in any letter case,
// sorted by name ignoring case.
QStringList listFiles(const QString &directory, const QStringList &patterns, bool withoutLinks = false)
{
    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    if (withoutLinks)
        filters |= QDir::NoSymLinks;
    return QDir(directory).entryList(patterns, filters, QDir::Name | QDir::IgnoreCase);
}

// Puts a fresh copy of the built-in resource into `directory`, replacing whatever is there
// under its name. The copy is for whoever looks at the directory; checks read the resource.
bool placeResource(const QString &name, const QString &directory)
{
    // The old entry goes first, before the resource is looked up, so an unknown resource name does
    // not spare a stale file that could be taken for a fresh copy. The result is false both when
    // there is no such resource and when copying fails.
    const QString target = inDirectory(directory, name);
    CGlobal::deleteFile(target);
    const QString source = CBuiltinResources::path(name);
    return !source.isEmpty() && CGlobal::copyFile(source, target);
}

QString commandText(const QString &program, const QStringList &arguments)
{
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

enum class ErrorText { Apart, Merged };

// Runs a tool with its output captured (standard error apart or merged into it).
CGlobal::SystemCommandEnd runTool(const QString &workingDirectory, const QString &program,
                                  const QStringList &arguments, int timeLimitMs,
                                  ErrorText errorText = ErrorText::Apart)
{
    CGlobal::SystemCommand command;
    command.program = program;
    command.arguments = arguments;
    command.workingDirectory = workingDirectory;
    command.captureOutput = true;
    command.mergeError = errorText == ErrorText::Merged;
    command.timeLimitMs = timeLimitMs;
    CGlobal::SystemCommandEnd end;
    CGlobal::runSystemCommand(command, &end);
    return end;
}

QString textOf(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

// SHA-512 of a readable plain file as lower-case hexadecimal; false when it cannot be read.
bool fileDigest(const QString &path, QByteArray &digest)
{
    // isFile() comes before open() so that a directory, or a pipe whose opening would wait for a
    // writer, is turned away. On each false the caller's digest is left as it was, so
    // verifyEngineCompanions logs an empty value for a file it could not read.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha512);
    if (!hash.addData(&file))
        return false;
    digest = hash.result().toHex();
    return true;
}

// rpm with standard error merged, as the package checks of single packages run it. False,
// after its ERROR line, when it did not start or did not end in time.
bool runRpmMerged(const QStringList &arguments, CGlobal::SystemCommandEnd &outcome)
{
    // The exit code is left to the caller, as it does not always mean failure: asked for a package
    // name that is not installed, rpm ends with a non-zero code, and importKnownKeys must go on
    // from there to import the keys.
    const QString command = commandText(RPM_COMMAND, arguments);
    VEK_LOG(LogLevel::Debug, QStringLiteral("command : [%1]").arg(command));
    outcome = runTool(QString(), RPM_COMMAND, arguments, CSecurityUtilityLinux::kRpmTimeLimitMs,
                      ErrorText::Merged);
    if (!outcome.started) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Process start failed with command : %1").arg(command));
        return false;
    }
    if (!outcome.finished) {
        VEK_LOG(LogLevel::Error, QStringLiteral("RPM query [%1] timed out").arg(command));
        return false;
    }
    return true;
}

// A key file's key ID: its name without ".pub" (in any letter case), in lower case.
QString keyIdOf(const QString &keyFile)
{
    // Lower case is needed because matchingLines searches rpm's list case-sensitively, and rpm
    // writes key IDs in lower case: "A0C1E201.PUB" gives "a0c1e201". The name must end in the
    // suffix, which the "*.pub" pattern of the key file listing ensures.
    return keyFile.left(keyFile.size() - kKeyFileSuffix.size()).toLower();
}

QString gpgKeyFilePath()
{
    return sysPath(VEK_INSTALL_ROOT + IMPORTED_KEYS_FILE);
}

const QRegularExpression &checksigPattern()
{
    // match() searches anywhere in the text unless the pattern anchors itself. Its first capture
    // group has to hold the package path, from which checksigOkPackage takes the file name.
    static const QRegularExpression pattern(CHECKSIG_OK_PATTERN);
    return pattern;
}

}  // namespace

// rpm's list of installed packages, taken once per verification and only when needed.
struct CSecurityUtilityLinux::InstalledPackages
{
    bool queried = false;
    bool listed = false;
    QString listing;

    // Runs rpm on the first call and answers from memory afterwards. The queried flag is set
    // before the run, so a run that timed out is not repeated for the next package. An object does
    // not notice a later import; importOneKey therefore makes a new one after each key.
    bool take()
    {
        if (!queried) {
            queried = true;
            const CGlobal::SystemCommandEnd run =
                runTool(QString(), RPM_COMMAND, {RPM_QUERY_ALL_OPTION}, kRpmTimeLimitMs);
            listed = run.finished;
            listing = textOf(run.output);
        }
        return listed;
    }
    static QString command() { return commandText(RPM_COMMAND, {RPM_QUERY_ALL_OPTION}); }
};

const QString CSecurityUtilityLinux::kAggregateKeyResource = QStringLiteral("NEWVELM5.pem");
const QString CSecurityUtilityLinux::kLegacyKeyResource = QStringLiteral("VELM5.rsa");
const QString CSecurityUtilityLinux::kUnsignedComponentsList = QStringLiteral("quorlUnsignedComponents.sha512");

CSecurityUtilityLinux::CSecurityUtilityLinux() = default;
CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

// ---- engine files -------------------------------------------------------------------------

int CSecurityUtilityLinux::verifyDORNFiles(const QString &directory)
{
    // The first hash file found settles the way, and its result is final: with both lists present,
    // a failed aggregate check is not followed by the engine hash check.
    if (entryExists(inDirectory(directory, kAggregateHashFile)))
        return verifyAggregateHash(directory);
    if (entryExists(inDirectory(directory, kEngineHashFile)))
        return verifyDORNHashFile(directory);
    const QStringList buildFiles = listFiles(directory, {DORN_BUILD_FILE_PATTERN});
    // Set here because verifySHA512ForVersion reads the member; the two ways above get the
    // directory as an argument.
    stagingDirectory = directory;
    const QStringList versions = getBuildFileVersions(buildFiles);
    if (versions.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The TALVDORN version cannot be determined at "
                                                "stagingDirectory=[%1]. Staging will fail.")
                                     .arg(stagingDirectory));
        return 1;
    }
    return verifySHA512ForVersions(versions);
}

// The list counts only once its signature has passed, so that check comes before reading it. Then
// each engine file has to be hashed and match its entry; the first one that does not ends the
// check with 1.
int CSecurityUtilityLinux::verifyAggregateHash(const QString &directory)
{
    placeResource(kAggregateKeyResource, directory);
    const QString hashFile = inDirectory(directory, kAggregateHashFile);
    if (!CGlobal::verifyHasSignature(hashFile, inDirectory(directory, kAggregateSignatureFile),
                                     CBuiltinResources::path(kAggregateKeyResource), true))
        return 1;
    QString aggregate;
    if (!CGlobal::readFileContents(&aggregate, hashFile)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read the file %1").arg(kAggregateHashFile));
        return 1;
    }
    for (const QString &name : newerEngineFiles()) {
        const CGlobal::SystemCommandEnd run =
            runTool(directory, sha512Program(), {name}, kFileDigestTimeLimitMs);
        if (!run.finished || run.exitCode != 0 || run.output.isEmpty()) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to generate sha512sum hash for %1").arg(name));
            return 1;
        }
        // From "ab12  x64/f" this takes "ab12", the part before the first blank.
        const QString computed = textOf(run.output).section(QLatin1Char(' '), 0, 0);
        const QString expected = getHashFromAggregate(aggregate, name);
        // The empty tests matter: without them a file with neither a digest nor an entry would
        // compare as equal. Letter case is ignored since hexadecimal digits may be written either
        // way.
        if (computed.isEmpty() || expected.isEmpty()
            || computed.compare(expected, Qt::CaseInsensitive) != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Verification failed for %1").arg(name));
            VEK_LOG(LogLevel::Info, QStringLiteral("Command output=%1").arg(computed));
            VEK_LOG(LogLevel::Info, QStringLiteral("Checksum available in agg hash=%1").arg(expected));
            return 1;
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Verification of %1 has succeeded").arg(name));
    }
    return 0;
}

QString CSecurityUtilityLinux::getHashFromAggregate(const QString &aggregateText, const QString &fileName)
{
    if (aggregateText.isEmpty() || fileName.isEmpty())
        return QString();
    // A line is "<digest>  <relative path>" (or "<digest> *<path>" in binary form, as the
    // digest tool prints it): its path field must be the name itself, letter for letter. A
    // name that only occurs inside a longer path, or in another letter case, names another file.
    const QStringList lines = aggregateText.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int blank = line.indexOf(QLatin1Char(' '));
        if (blank <= 0)
            continue;
        int at = blank;
        while (at < line.size() && line.at(at) == QLatin1Char(' '))
            ++at;
        // Trace of "ab12 *x64/f": blank is 4, at stops at 5 on the star, which is blank + 1, and
        // moves to 6, so "x64/f" is compared. After two blanks at would be 6, and a star there
        // belongs to the name.
        if (at < line.size() && line.at(at) == QLatin1Char('*') && at == blank + 1)
            ++at;
        if (line.midRef(at) == fileName)
            return line.left(blank);
    }
    return QString();
}

// Lists names relative to the staging directory, the form the hash list uses. The two fixed names
// are given whether or not they exist; verifyEngineCompanions drops what is no file. An older
// engine has no companions.
QStringList CSecurityUtilityLinux::engineCompanionFiles(const QString &directory, bool newEngine)
{
    if (!newEngine)
        return QStringList();
    QStringList names = {QStringLiteral("x64/rest/velmrest"), QStringLiteral("x64/rest/velmrest_brel.so")};
    const QString drivers = QStringLiteral("x64/breldriver");
    const QDir base(directory);
    // Links are listed but never followed: the copies in the staging directory are plain files.
    QDirIterator it(inDirectory(directory, drivers), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList driverFiles;
    while (it.hasNext())
        driverFiles.append(base.relativeFilePath(it.next()));
    driverFiles.sort();
    return names + driverFiles;
}

// A result of 0 does not say that each companion was checked: it is also 0 when none is present,
// or when the list does not name one, the latter with a warning. 1 means a bad signature, an
// unreadable list, or a file that differs from its entry or cannot be read.
int CSecurityUtilityLinux::verifyEngineCompanions(const QString &directory, bool newEngine)
{
    QStringList present;
    for (const QString &name : engineCompanionFiles(directory, newEngine)) {
        if (QFileInfo(inDirectory(directory, name)).isFile())
            present.append(name);
    }
    if (present.isEmpty())
        return 0;
    const QString hashFile = inDirectory(directory, kAggregateHashFile);
    // Stays empty when there is no hash file, so each lookup below ends in the warning.
    QString aggregate;
    if (QFileInfo(hashFile).isFile()) {
        placeResource(kAggregateKeyResource, directory);
        if (!CGlobal::verifyHasSignature(hashFile, inDirectory(directory, kAggregateSignatureFile),
                                         CBuiltinResources::path(kAggregateKeyResource), true))
            return 1;
        if (!CGlobal::readFileContents(&aggregate, hashFile)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read the file %1").arg(kAggregateHashFile));
            return 1;
        }
    }
    for (const QString &name : present) {
        const QString expected = getHashFromAggregate(aggregate, name);
        if (expected.isEmpty()) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("%1 is used by the DORN but no signed hash list names it; "
                                                   "it is not verified")
                                        .arg(name));
            continue;
        }
        QByteArray computed;
        if (!fileDigest(inDirectory(directory, name), computed)
            || QString::fromLatin1(computed).compare(expected, Qt::CaseInsensitive) != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Verification failed for %1").arg(name));
            VEK_LOG(LogLevel::Info, QStringLiteral("Command output=%1").arg(QString::fromLatin1(computed)));
            VEK_LOG(LogLevel::Info, QStringLiteral("Checksum available in agg hash=%1").arg(expected));
            return 1;
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Verification of %1 has succeeded").arg(name));
    }
    return 0;
}

int CSecurityUtilityLinux::verifyDORNHashFile(const QString &directory)
{
    QStringList unused;
    // One answer steers the key resource, the last argument of the signature check and the list of
    // engine files. They have to stay in step, because the program names are part of the text that
    // is hashed.
    const bool newer = CGlobal::readDORNVersion(directory, unused) == MessageId::DORNDebrandedVersion;
    const QString &key = newer ? kAggregateKeyResource : kLegacyKeyResource;
    placeResource(key, directory);
    if (!CGlobal::verifyHasSignature(inDirectory(directory, kEngineHashFile),
                                     inDirectory(directory, kEngineSignatureFile),
                                     CBuiltinResources::path(key), newer))
        return 1;
    // The listing "sha512sum <files>" prints; an unreadable file gives no line.
    QByteArray listing;
    for (const QString &name : newer ? newerEngineFiles() : olderEngineFiles()) {
        QByteArray digest;
        if (fileDigest(inDirectory(directory, name), digest))
            listing += digest + "  " + name.toUtf8() + '\n';
    }
    // A digest over the digests. The text written, "<digest>  -", is what sha512sum prints for
    // data from standard input, so it can be set beside the carried hash file character by
    // character.
    const QByteArray listingDigest = QCryptographicHash::hash(listing, QCryptographicHash::Sha512).toHex();
    const QString computedFile = inDirectory(directory, kComputedHashFile);
    if (!CGlobal::writeFileContents(QString::fromLatin1(listingDigest + "  -\n"), computedFile)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to generate vek-dorn.hash"));
        return 1;
    }
    QString computed;
    QString carried;
    for (const auto &read : {qMakePair(&computed, kComputedHashFile), qMakePair(&carried, kEngineHashFile)}) {
        if (!CGlobal::readFileContents(read.first, inDirectory(directory, read.second))) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read hash from %1").arg(read.second));
            return 1;
        }
    }
    // trimmed() forgives only white space around the text; the two blanks before the dash and the
    // lower-case digits have to agree exactly.
    if (computed.trimmed() == carried.trimmed()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Verification of dorn hash has succeeded"));
        return 0;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Hash strings of DORN files in QUORL did not match with "
                                            "the hash strings carried by VEK"));
    return 1;
}

// With W for the value of DORN_WORD, "xW81_b.txt" is cut at the first underscore to "xW81" and
// split at W into "x" and "81", and "81" is the version. A name without W gives one piece and is
// skipped. One that has nothing after W adds an empty version, which verifySHA512ForVersion
// refuses.
QStringList CSecurityUtilityLinux::getBuildFileVersions(const QStringList &buildFileNames)
{
    QStringList versions;
    for (const QString &name : buildFileNames) {
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(DORN_WORD, Qt::KeepEmptyParts,
                                                                            Qt::CaseSensitive);
        if (pieces.size() >= 2)
            versions.append(pieces.at(1));
    }
    return versions;
}

// One version that passes is enough, so several build files in the directory are alternatives.
// Those tried before it leave their error lines in the log even though the result is 0.
int CSecurityUtilityLinux::verifySHA512ForVersions(const QStringList &versions)
{
    for (const QString &version : versions) {
        if (verifySHA512ForVersion(version) == 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("The verification of DORN Files for version=[%1] "
                                                   "has succeeded.")
                                        .arg(version));
            return 0;
        }
    }
    return 1;
}

int CSecurityUtilityLinux::verifySHA512ForVersion(const QString &version)
{
    if (version.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString checkList = DORN_WORD + version + SHA512_EXTENSION;
    if (!placeResource(checkList, stagingDirectory))
        VEK_LOG(LogLevel::Error, QStringLiteral("The SHA512 file=[%1] could not be copied").arg(checkList));
    const QString staged = inDirectory(stagingDirectory, checkList);
    if (!entryExists(staged)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The SHA512 file=[%1] could not be located in "
                                                "stagingDirectory=[%2]. verification will fail.")
                                     .arg(checkList, staged));
        return 1;
    }
    const QString outputFile = inDirectory(stagingDirectory, kCheckOutputFile);
    // Removed first so that the read after a failed run cannot pick up text left by an earlier
    // one, and again at the end whatever the outcome.
    CGlobal::deleteFile(outputFile);
    // The staged copy is for show: the list that is checked is the built-in one.
    const CGlobal::SystemCommandEnd run =
        runTool(stagingDirectory, sha512Program(), {sha512CheckOption(), CBuiltinResources::path(checkList)},
                kCheckListTimeLimitMs);
    // In check mode the tool ends with 0 only if each listed file was read and matched, so the
    // exit code decides and the output is used just for the log. Relative names in the list are
    // resolved against the staging directory, where the tool runs.
    int result = 1;
    if (run.finished && run.exitCode == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The SHA512 verification of version=[%1] has succeeded. "
                                               "Running verified DORN.")
                                    .arg(version));
        result = 0;
    } else {
        QString output;
        if (run.finished)
            CGlobal::writeFileContents(textOf(run.output), outputFile);
        if (!run.finished || !CGlobal::readFileContents(&output, outputFile)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Reading of the SHA512SUM command output failed. "
                                                    "verification failed for DORN version =[%1].")
                                         .arg(version));
        } else {
            VEK_LOG(LogLevel::Error, QStringLiteral("The SHA512 verification of version=[%1] has "
                                                    "failed. DORN not verified.")
                                         .arg(version));
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("The Output of the DORN verification command is [%1].").arg(output));
        }
    }
    CGlobal::deleteFile(outputFile);
    return result;
}

// ---- single packages and known keys -----------------------------------------------------

QString CSecurityUtilityLinux::simplifiedToolOutput(const QByteArray &output)
{
    // Text after a NUL byte is dropped, then runs of white space, line breaks included, become
    // single blanks, so that a report spread over several lines is matched as one: "a.rpm:", a
    // line break and "  OK" turn into "a.rpm: OK".
    const int nul = output.indexOf('\0');
    return textOf(nul >= 0 ? output.left(nul) : output).simplified();
}

bool CSecurityUtilityLinux::isChecksigOk(const QString &simplifiedOutput)
{
    return checksigPattern().match(simplifiedOutput).hasMatch();
}

int CSecurityUtilityLinux::verifyRpmChecksig(const QString &packagePath)
{
    CGlobal::SystemCommandEnd run;
    if (!runRpmMerged({RPM_CHECKSIG_OPTION, packagePath}, run))
        return 1;
    const QString output = simplifiedToolOutput(run.output);
    VEK_LOG(LogLevel::Debug, QStringLiteral("rpm query output : [%1]").arg(output));
    if (isChecksigOk(output))
        return 0;
    VEK_LOG(LogLevel::Error, QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                                 .arg(packagePath, output));
    return 1;
}

// Builds the names as rpm lists them, in lower case: the first row gives the value of
// GPG_PUBKEY_PACKAGE followed by "-a0c1e201-65a0c101". The signer check compares whole names, so
// the date has to be right as well.
QStringList CSecurityUtilityLinux::knownKeyNames()
{
    QStringList names;
    for (const KnownKey &key : kKnownKeys)
        names.append(GPG_PUBKEY_PACKAGE + QLatin1Char('-') + QString::fromLatin1(key.id).toLower()
                     + QLatin1Char('-') + QString::fromLatin1(key.date));
    return names;
}

// Asks rpm which signing keys it has, then copies the missing ones out of the built-in resources
// and imports them in a single rpm call. 0 means that nothing was missing or that this call ended
// with 0.
int CSecurityUtilityLinux::importKnownKeys()
{
    VEK_LOG(LogLevel::Debug, QStringLiteral("Import the known keys"));
    const QStringList query = {RPM_QUERY_OPTION, GPG_PUBKEY_PACKAGE};
    CGlobal::SystemCommandEnd run;
    if (!runRpmMerged(query, run))
        return 1;
    const QString installed = simplifiedToolOutput(run.output);
    VEK_LOG(LogLevel::Debug, QStringLiteral("command : [%1] output : [%2]")
                                 .arg(commandText(RPM_COMMAND, query), installed));
    QStringList missing;
    for (const KnownKey &key : kKnownKeys) {
        // escape() keeps the fixed part literal. The last part is left open, as the ID is enough
        // to tell the key: for the first row, "-a0c1e201-" and any eight letters or digits count
        // as installed.
        const QRegularExpression form(QRegularExpression::escape(GPG_PUBKEY_PACKAGE + QLatin1Char('-')
                                                                 + QString::fromLatin1(key.id).toLower()
                                                                 + QLatin1Char('-'))
                                      + QStringLiteral("[A-Za-z0-9]{8}"));
        if (!form.match(installed).hasMatch())
            missing.append(QString::fromLatin1(key.id).toUpper() + kKeyFileSuffix);
    }
    if (missing.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                                .arg(missing.join(QStringLiteral(", "))));
    const QString tempDirectory = sysPath(g_tempDirectory.absolutePath());
    QStringList copies;
    bool allCopied = true;
    for (const QString &name : qAsConst(missing)) {
        const QString source = CBuiltinResources::path(name);
        const QString target = inDirectory(tempDirectory, name);
        // A copy left by an interrupted earlier run would block the copy.
        CGlobal::deleteFile(target);
        if (!CGlobal::copyFile(source, target)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to copy source file [%1] to destnation [%2]")
                                         .arg(source, target));
            allCopied = false;
            break;
        }
        VEK_LOG(LogLevel::Debug, QStringLiteral("Copied source file [%1] to destnation [%2]").arg(source, target));
        copies.append(target);
    }
    // Starts as failure; only an rpm import that ran and ended with 0 changes it. One copy that
    // failed cancels the import of all. No return may come between here and the clean-up below, or
    // the copies already made would stay in the temporary directory.
    int result = 1;
    if (allCopied) {
        const QStringList import = QStringList(RPM_IMPORT_OPTION) + copies;
        if (runRpmMerged(import, run)) {
            if (run.exitCode == 0) {
                result = 0;
            } else {
                VEK_LOG(LogLevel::Error, QStringLiteral("command : [%1] failed with output : [%2]")
                                             .arg(commandText(RPM_COMMAND, import),
                                                  simplifiedToolOutput(run.output)));
            }
        }
    }
    for (const QString &copy : qAsConst(copies))
        CGlobal::deleteFile(copy);
    return result;
}

// ---- component packages -----------------------------------------------------------------

int CSecurityUtilityLinux::verifyComponents(const QString &directory)
{
    const QStringList tcexes = listFiles(directory, {QStringLiteral("*.tcexe")});
    // Has to be set before the calls below: the list is copied there, and the checksum and rpm
    // steps work in it.
    stagingDirectory = directory;
    if (!placeResource(kUnsignedComponentsList, stagingDirectory))
        VEK_LOG(LogLevel::Error, QStringLiteral("The SHA512 file=[%1] could not be copied to the "
                                                "stagingDirectory=[%2]. Verification will fail.")
                                     .arg(kUnsignedComponentsList, stagingDirectory));
    if (!tcexes.isEmpty()) {
        // verifyComponentsByChecksum shortens the list it is given, so it works on a copy; its
        // true means failure.
        QStringList pending = tcexes;
        if (verifyComponentsByChecksum(pending)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("SHA512SUM verification of TCEXEs has failed."));
            return 1;
        }
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("SHA512SUM verification of TCEXEs has succeeded. Proceeding to RPM verification."));
    if (verifyRpmComponents() == 1) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

// Works through a shrinking list: a package leaves it when rpm reports its digests and signature
// as good and its signer is recorded. The rest are looked up in the checksum list, so 0 means that
// each package passed one of the two ways.
int CSecurityUtilityLinux::verifyRpmComponents()
{
    QStringList packages = listFiles(stagingDirectory, {QStringLiteral("*.rpm")});
    if (CGlobal::makePath(QDir(stagingDirectory), kKeysDirectory))
        VEK_LOG(LogLevel::Info, QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]")
                                    .arg(inDirectory(stagingDirectory, kKeysDirectory)));
    // Comes before the signature check because rpm reports a signature as good only if it knows
    // the key. A failed import is logged and the run goes on, leaving packages that rpm cannot
    // confirm to the checksum list. It happens even when there is no rpm package.
    if (importKnownKeys() == 1)
        VEK_LOG(LogLevel::Error, QStringLiteral("The import of the public keys has failed."));
    else
        VEK_LOG(LogLevel::Info, QStringLiteral("The import of the public keys is successful."));
    if (packages.isEmpty())
        return 0;

    QStringList arguments(RPM_CHECKSIG_OPTION);
    for (const QString &name : qAsConst(packages))
        arguments.append(inDirectory(stagingDirectory, name));
    const CGlobal::SystemCommandEnd run = runTool(QString(), RPM_COMMAND, arguments, kRpmTimeLimitMs);
    if (!run.finished) {
        VEK_LOG(LogLevel::Error, QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    } else {
        // Shared by the whole loop, so rpm's package list is fetched at most once, and not at all
        // if no package gets as far as the key lookup.
        InstalledPackages installed;
        const QStringList lines = textOf(run.output).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QString name = checksigOkPackage(line);
            if (name.isEmpty())
                continue;
            VEK_LOG(LogLevel::Info, QStringLiteral("Checksig verification of %1 has been completed "
                                                   "successfully. Proceeding to Signer verification.")
                                        .arg(name));
            // A good signature alone says only that rpm knows the key; this adds that the key is a
            // recorded one. The name was read from rpm's output and must equal the listed file
            // name for removeAll to find it.
            if (verifyComponentSigner(name, installed) == 0)
                packages.removeAll(name);
            else
                VEK_LOG(LogLevel::Warn, QStringLiteral("Signer could not be verified for %1").arg(name));
        }
    }
    if (packages.isEmpty())
        return 0;
    VEK_LOG(LogLevel::Info, QStringLiteral("%1 components could not be verified through signature; "
                                           "verifying them using checksum")
                                .arg(packages.size()));
    return verifyComponentsByChecksum(packages) ? 1 : 0;
}

// Gives the bare file name, which is how the packages are listed: a captured "/s/a.rpm" becomes
// "a.rpm". Empty means that the line reports no success.
QString CSecurityUtilityLinux::checksigOkPackage(const QString &line)
{
    const QRegularExpressionMatch match = checksigPattern().match(line);
    if (!match.hasMatch())
        return QString();
    return match.captured(1).section(QLatin1Char('/'), -1);
}

// Finds one file in the tool's output. For "a.rpm" the line "a.rpm: OK" means Passed at once,
// "a.rpm: FAILED" means Failed unless a later line passes, and "xa.rpm: OK" is ignored because the
// name has to open the line. Without such a line the file is NotListed.
CSecurityUtilityLinux::ChecksumReport CSecurityUtilityLinux::checksumReport(const QString &output,
                                                                          const QString &name)
{
    if (name.isEmpty())
        return ChecksumReport::NotListed;
    const QString passed = name + QStringLiteral(": OK");
    const QString listed = name + QLatin1Char(':');
    ChecksumReport report = ChecksumReport::NotListed;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line == passed)
            return ChecksumReport::Passed;
        if (line.startsWith(listed))
            report = ChecksumReport::Failed;
    }
    return report;
}

// True means failure. packageNames comes back holding the names that did not pass; if the tool
// does not finish it is left as it was.
bool CSecurityUtilityLinux::verifyComponentsByChecksum(QStringList &packageNames)
{
    // The list is the built-in one, whatever the staging directory holds under its name.
    const CGlobal::SystemCommandEnd run =
        runTool(stagingDirectory, sha512Program(),
                {sha512CheckOption(), CBuiltinResources::path(kUnsignedComponentsList)}, kCheckListTimeLimitMs,
                ErrorText::Merged);
    if (!run.finished) {
        VEK_LOG(LogLevel::Error, QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return true;
    }
    // The exit code is not looked at: the tool ends non-zero as soon as one listed file is missing
    // or differs, even one that was not staged. Each package is therefore judged by its own line,
    // and one without a line stays among the unverified.
    const QString output = textOf(run.output);
    QStringList remaining;
    QStringList passed;
    for (const QString &name : qAsConst(packageNames)) {
        switch (checksumReport(output, name)) {
        case ChecksumReport::NotListed:
            VEK_LOG(LogLevel::Error, QStringLiteral("The component [%1] was not found in the RPM "
                                                    "checksig command output.")
                                         .arg(name));
            remaining.append(name);
            break;
        case ChecksumReport::Failed:
            remaining.append(name);
            break;
        case ChecksumReport::Passed:
            if (!passed.contains(name))
                VEK_LOG(LogLevel::Info, QStringLiteral("The verification of the component=[%1] succeeded. "
                                                       "It has been removed from componentList.")
                                            .arg(name));
            passed.append(name);
            break;
        }
    }
    packageNames = remaining;
    if (packageNames.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The verification of the entire component list has succeeded."));
        return false;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("The verification failed. The components not verified are=[%1].")
                                 .arg(packageNames.join(QStringLiteral("##"))));
    return true;
}

// Reads the signer's key from rpm's package information. keyId is written only once a single
// Signature line with a key ID has been found, and the caller learns from the result which step
// failed.
CSecurityUtilityLinux::SignerKey CSecurityUtilityLinux::signerKeyId(const QString &packageInfo, QString &keyId)
{
    // Only the header counts: it ends where the free description begins. rpm writes one
    // Signature line; a second one comes from a header value holding a line break, and
    // which of them is rpm's own cannot be told.
    QString selected;
    int signatureLines = 0;
    const QStringList lines = packageInfo.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString field = line.left(colon).trimmed();
        if (field.compare(QLatin1String("Description"), Qt::CaseInsensitive) == 0)
            break;
        if (field.compare(QLatin1String("Signature"), Qt::CaseInsensitive) == 0) {
            selected += line + QLatin1Char('\n');
            ++signatureLines;
        }
    }
    if (selected.isEmpty())
        return SignerKey::NoSignatureLine;
    if (signatureLines > 1)
        return SignerKey::SeveralSignatureLines;
    if (!selected.contains(QLatin1String("key ID"), Qt::CaseInsensitive))
        return SignerKey::NoKeyId;
    // Trace: from "Signature : RSA/SHA256, Key ID 0011223344556677" the text after the last blank
    // is "0011223344556677", and its right eight characters, "44556677", are the short ID that rpm
    // uses in its key package names. trimmed() takes off the line feed added above; a line ending
    // in a blank leaves nothing and gives EmptyKeyId.
    const QString piece = selected.mid(selected.lastIndexOf(QLatin1Char(' ')) + 1).trimmed();
    keyId = piece.right(8);
    return keyId.isEmpty() ? SignerKey::EmptyKeyId : SignerKey::Found;
}

// Several matches are joined by a blank into one string, "k1 k2", which callers compare as a
// whole. The text must not be empty, as each line contains an empty one; callers see to that:
// signerKeyId reports EmptyKeyId, and a file called just ".pub" counts as hidden.
QString CSecurityUtilityLinux::matchingLines(const QString &listing, const QString &text)
{
    QStringList selected;
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(text, Qt::CaseSensitive))
            selected.append(line);
    }
    return selected.join(QLatin1Char(' ')).trimmed();
}

int CSecurityUtilityLinux::verifyComponentSigner(const QString &packageName)
{
    InstalledPackages installed;
    return verifyComponentSigner(packageName, installed);
}

// Follows a chain: package information gives the key ID, rpm's package list gives the full name of
// that key, and this name has to be in the recorded list. For ID "a0c1e201" that is the name
// ending in "-a0c1e201-65a0c101". Each broken link returns 1.
int CSecurityUtilityLinux::verifyComponentSigner(const QString &packageName, InstalledPackages &installed)
{
    // "./" keeps a name that begins with "-" from being read as an option.
    const QStringList query = {RPM_QUERY_PACKAGE_INFO_OPTION, QStringLiteral("./") + packageName};
    const CGlobal::SystemCommandEnd run = runTool(stagingDirectory, RPM_COMMAND, query, kRpmTimeLimitMs);
    QString keyId;
    // A run that did not finish is handled like output without a Signature line, so its partial
    // text is not parsed.
    const SignerKey found = run.finished ? signerKeyId(textOf(run.output), keyId) : SignerKey::NoSignatureLine;
    if (found == SignerKey::NoSignatureLine) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The command=[%1] did not run properly. The signer "
                                                "verification for component [%2] might fail.")
                                     .arg(commandText(RPM_COMMAND, query), packageName));
        return 1;
    }
    if (found == SignerKey::SeveralSignatureLines) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The package information of component [%1] holds more than one "
                                                "Signature line; its signer cannot be verified.")
                                     .arg(packageName));
        return 1;
    }
    if (found == SignerKey::NoKeyId)
        return 1;
    if (found == SignerKey::EmptyKeyId) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to determine Signer Information for component "
                                                "[%1]. Could not parse KEY ID.")
                                     .arg(packageName));
        return 1;
    }
    const QString keyName = installed.take() ? matchingLines(installed.listing, keyId) : QString();
    if (keyName.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The command [%1] did not run correctly. The signer "
                                                "verification for component [%2] might fail.")
                                     .arg(InstalledPackages::command(), packageName));
        return 1;
    }
    const QStringList imported = getImportedKeyList();
    if (imported.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("GPG key imported list was empty. Verification failed for [%1]")
                                     .arg(packageName));
        return 1;
    }
    if (!imported.contains(keyName, Qt::CaseSensitive)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Signer information for the component=[%1] not available in "
                                                "the list of verified TALVE public keys. Verification failed.")
                                     .arg(packageName));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Signer information for the component=[%1] verified.").arg(packageName));
    return 0;
}

// The file ends each name with a semicolon, so "a;b;" gives "a", "b" and an empty entry, and an
// empty text gives one empty entry. An empty key name must therefore be ruled out before it is
// looked up, as verifyComponentSigner and importKeysFromCheckedDirectory do.
QStringList CSecurityUtilityLinux::splitKeyFile(const QString &text)
{
    return text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

// Reading also writes: known key names that the file lacks are added to the result and appended to
// the file. If the file cannot be read the result is empty, without the known names, and callers
// take that as having no list.
QStringList CSecurityUtilityLinux::getImportedKeyList()
{
    QString text;
    if (!CGlobal::readFileContents(&text, gpgKeyFilePath())) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Reading Contents from GPG file:%1 failed").arg(IMPORTED_KEYS_FILE));
        return QStringList();
    }
    QStringList entries = splitKeyFile(text);
    const QStringList known = knownKeyNames();
    for (const QString &name : known) {
        if (entries.contains(name, Qt::CaseSensitive))
            continue;
        entries.append(name);
        // A copy, since writeKeyToGpgKeyFile adds the semicolon to its argument. A failed write is
        // not reported: the returned list has the name anyway, and the next call tries again.
        QString entry = name;
        writeKeyToGpgKeyFile(entry);
    }
    return entries;
}

// Appends one entry and leaves the earlier ones alone. keyName comes back with the semicolon
// added, even on failure, so callers pass a copy if they need the plain name afterwards.
bool CSecurityUtilityLinux::writeKeyToGpgKeyFile(QString &keyName)
{
    keyName.append(QLatin1Char(';'));
    QFile file(gpgKeyFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // An entry that does not reach the file is no recorded key.
    const QByteArray entry = keyName.toLatin1();
    const bool written = file.write(entry) == entry.size() && file.flush();
    file.close();
    return written;
}

// ---- key import -------------------------------------------------------------------------

namespace {

// Why the entry `name` of the checked directory `dirFd` is not taken as a file of root's that
// no one else may write; empty when it is one. It is opened without following a link and
// without blocking, and examined through that descriptor.
QString untrustedFileReason(int dirFd, const QByteArray &name)
{
    // O_NOFOLLOW makes the open fail on a link, O_NONBLOCK keeps a pipe without a writer from
    // holding up the run, and O_NOCTTY keeps a terminal from becoming the controlling one. The
    // checks then use fstat() on the descriptor, so they concern the very object that was opened
    // even if the name is replaced meanwhile.
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0) {
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return QStringLiteral("it is a link (owned by %1)").arg(CPrivateDirectory::ownerName(st.st_uid));
        return QStringLiteral("it cannot be opened");
    }
    const bool examined = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!examined)
        return QStringLiteral("it cannot be examined");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is no regular file (owned by %1)").arg(CPrivateDirectory::ownerName(st.st_uid));
    // The process's own user is accepted besides root, which matters only when it does not run as
    // root.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return QStringLiteral("it is owned by %1, not by root").arg(CPrivateDirectory::ownerName(st.st_uid));
    // Mode 0644 passes; 0664 has the group's write bit and is refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("it is writable by group or others (owned by %1)").arg(CPrivateDirectory::ownerName(st.st_uid));
    return QString();
}

// The entries of the checked directory `dirFd` (no hidden ones) that match `pattern` in any
// letter case, sorted by name ignoring case, and of those the files of root's that no one
// else may write; each other one is named in a WARN line.
QStringList trustedFiles(int dirFd, const QString &pattern, const QString &keyDirectory)
{
    // The converted pattern covers the whole name: "*.gz" takes "keys.GZ" but not "keys.gz.old".
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    // A descriptor of its own, because closedir() closes the one it was given while dirFd has to
    // stay open for the caller. Opening "." rather than using dup() also gives it its own read
    // position, so the second listing of the same directory starts at the beginning.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        // fdopendir() takes over the descriptor only on success; otherwise it still has to be
        // closed here.
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    while (struct dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.startsWith(QLatin1Char('.')) && expression.match(name).hasMatch())
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    QStringList trusted;
    for (const QString &name : qAsConst(names)) {
        struct stat st;
        const QByteArray bytes = QFile::encodeName(name);
        // Directories do not count as files at all.
        if (::fstatat(dirFd, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            continue;
        const QString reason = untrustedFileReason(dirFd, bytes);
        if (reason.isEmpty())
            trusted.append(name);
        else
            VEK_LOG(LogLevel::Warn, QStringLiteral("%1 is not taken: %2")
                                        .arg(CLogText::printable(inDirectory(keyDirectory, name)), reason));
    }
    return trusted;
}

}  // namespace

// The path is made absolute before any tool runs, because the tools work in the key directory and
// also get paths built from it: a relative "keys" would make tar look for "keys/keys/a.gz".
int CSecurityUtilityLinux::importPublicKeys(const QString &keyDirectory)
{
    // The tools run in the key directory; the process's own directory stays as it is.
    return importKeysFromDirectory(QDir(keyDirectory).absolutePath());
}

// Has to be asked before unpacking. tar lists the archive twice, once for the names and once for
// the kinds; a failed or overlong run, or two listings of different length, refuses it. An archive
// without members passes.
bool CSecurityUtilityLinux::archiveIsSafe(const QString &keyDirectory, const QString &archivePath)
{
    const CGlobal::SystemCommandEnd names =
        runTool(keyDirectory, TAR_COMMAND, {QStringLiteral("-tf"), archivePath}, kTarTimeLimitMs);
    if (!names.finished || names.exitCode != 0)
        return false;
    const CGlobal::SystemCommandEnd kinds =
        runTool(keyDirectory, TAR_COMMAND, {QStringLiteral("-tvf"), archivePath}, kTarTimeLimitMs);
    if (!kinds.finished || kinds.exitCode != 0)
        return false;
    const QStringList members = textOf(names.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList details = textOf(kinds.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (members.size() != details.size())
        return false;
    for (const QString &member : members) {
        // ".." counts only as a whole path part: "a/../b" splits into "a", ".." and "b" and is
        // refused, while "a..b" is accepted.
        if (member.startsWith(QLatin1Char('/')) || member.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return false;
    }
    // The first character of a verbose entry is its type: only plain files and directories.
    for (const QString &detail : details) {
        // Other kinds, such as "l" for a symbolic link or "h" for a hard link, are refused, since
        // a later member could be written through a link to a place outside the key directory.
        if (!detail.startsWith(QLatin1Char('-')) && !detail.startsWith(QLatin1Char('d')))
            return false;
    }
    return true;
}

// Sets result to 0 when rpm has taken the key and otherwise leaves it, so the caller starts with 1
// and one imported key is enough. Failing to record the name afterwards does not change it.
void CSecurityUtilityLinux::importOneKey(const QString &keyDirectory, const QString &keyFile, int &result)
{
    const CGlobal::SystemCommandEnd run =
        runTool(keyDirectory, RPM_COMMAND, {RPM_IMPORT_OPTION, QStringLiteral("./") + keyFile}, kRpmTimeLimitMs);
    if (!run.finished || run.exitCode != 0) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Failed to import the public key=[%1]. Verification of "
                                               "components might have a problem.")
                                    .arg(keyFile));
        return;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM "
                                           "verification using updated public keys.")
                                .arg(keyFile));
    result = 0;
    // The package list has just changed: it is taken again.
    InstalledPackages installed;
    // The key file has to be named after the key's ID for this to work: "A0C1E201.pub" is looked
    // up as "a0c1e201" in rpm's list. The full name found there is what gets recorded and what
    // verifyComponentSigner later asks for.
    const QString keyName = installed.take() ? matchingLines(installed.listing, keyIdOf(keyFile)) : QString();
    if (keyName.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The command [%1] did not run correctly.").arg(InstalledPackages::command()));
        return;
    }
    QString entry = keyName;
    if (writeKeyToGpgKeyFile(entry))
        VEK_LOG(LogLevel::Info, QStringLiteral("Successfully written key=[%1] into GPG key file").arg(keyName));
    else
        VEK_LOG(LogLevel::Warn, QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(keyName));
}

int CSecurityUtilityLinux::importKeysFromDirectory(const QString &keyDirectory)
{
    if (!entryExists(keyDirectory)) {
        // Nothing to list.
        VEK_LOG(LogLevel::Info, QStringLiteral("No collection of public keys found. Trying to update all "
                                               "individual keys available in the location."));
        VEK_LOG(LogLevel::Warn, QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }
    // Keys taken here are trusted by the package tool from then on: the directory and every
    // directory on its way must be such that only root can change them.
    QString reason;
    const int dirFd = CPrivateDirectory::openWay(keyDirectory, CPrivateDirectory::WayEnd::Private, reason);
    if (dirFd < 0) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("The key directory %1 is not used: %2; no key is imported")
                    .arg(CLogText::printable(keyDirectory), CLogText::printable(reason)));
        return 1;
    }
    const int result = importKeysFromCheckedDirectory(keyDirectory, dirFd);
    ::close(dirFd);
    return result;
}

// Archives are unpacked first and key files listed afterwards, so that keys from an archive are
// found and go through the same owner and write-permission test as the others. An archive that is
// refused or fails to unpack is skipped and does not stop the rest.
int CSecurityUtilityLinux::importKeysFromCheckedDirectory(const QString &keyDirectory, int dirFd)
{
    const QStringList archives = trustedFiles(dirFd, QStringLiteral("*.gz"), keyDirectory);
    if (archives.isEmpty())
        VEK_LOG(LogLevel::Info, QStringLiteral("No collection of public keys found. Trying to update all "
                                               "individual keys available in the location."));
    for (const QString &archive : archives) {
        const QString archivePath = inDirectory(keyDirectory, archive);
        if (!archiveIsSafe(keyDirectory, archivePath)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("The archive %1 cannot be listed, or holds an absolute "
                                                    "path, a \"..\" member or a link: it is not unpacked.")
                                         .arg(archive));
            continue;
        }
        const CGlobal::SystemCommandEnd run =
            runTool(keyDirectory, TAR_COMMAND, {TAR_EXTRACT_OPTIONS, archivePath, TAR_TOUCH_OPTION}, kTarTimeLimitMs);
        if (run.finished && run.exitCode == 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Successfully unzipped the %1 file").arg(archive));
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to open the TAR file to access the public keys. "
                                                    "Verification of components might fail."));
    }

    // Key files are plain files, never links.
    QStringList keyFiles = trustedFiles(dirFd, QStringLiteral("*") + kKeyFileSuffix, keyDirectory);
    if (keyFiles.isEmpty()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }
    const QStringList imported = getImportedKeyList();
    // Leaves out what needs no import: a key file is dropped if rpm knows its key and the name is
    // recorded. A key that rpm knows but that is not recorded is kept, because importOneKey is
    // what records it. When the list could not be read, nothing is dropped.
    if (!imported.isEmpty()) {
        InstalledPackages installed;
        QStringList fresh;
        for (const QString &keyFile : qAsConst(keyFiles)) {
            const QString keyName =
                installed.take() ? matchingLines(installed.listing, keyIdOf(keyFile)) : QString();
            if (keyName.isEmpty()) {
                VEK_LOG(LogLevel::Error,
                        QStringLiteral("The command [%1] did not run correctly.").arg(InstalledPackages::command()));
                fresh.append(keyFile);
            } else if (imported.contains(keyName, Qt::CaseSensitive)) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Removed the key=[%1] from the list").arg(keyFile));
            } else {
                fresh.append(keyFile);
            }
        }
        keyFiles = fresh;
    }
    // Having nothing new counts as success, whereas finding no key file at all returned 1 above.
    if (keyFiles.isEmpty()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }
    int result = 1;
    for (const QString &keyFile : qAsConst(keyFiles))
        importOneKey(keyDirectory, keyFile, result);
    return result;
}
