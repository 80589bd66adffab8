// CONFIGURE: one task's script: the chunks read from the controller's BLOB store into an
// emptied configuration directory, joined in the order of their numbers, the signature checked
// in a keyring of the agent's own, the script run by the interpreter, and the outcome recorded.
#include "configurecommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "moxadapter.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Turns one task into a verified script run. runConfigureTask splits the program name, lists the
// BLOB keys, reads and joins the chunks, checks the signature and starts the interpreter, in that
// order, and a failed step ends the task as failed before the next begins. The steps meet in one
// configuration directory, whose path must end in a slash because file names are appended straight
// to it. Keys and signatures come from the folder that the staging run fills, so staging has to
// come first. The parsing rules are static and keep no state between tasks.
const QString kBlobNamespace = QStringLiteral("tmp");

bool isSafeName(const QString &name)
{
    // Blanks and slashes are outside the accepted set because the namespace is placed in an option
    // text and the script name is appended to a path. An empty name fails too, since at least one
    // character is required.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return CGlobal::isPlainFileName(name) && pattern.match(name).hasMatch();
}

// The numeric suffix of a chunk key after `stem`, compared as a number of any length.
bool chunkBefore(const QString &a, const QString &b, int stemLength)
{
    QString x = a.mid(stemLength);
    QString y = b.mid(stemLength);
    // The key without a suffix sorts first. Two such keys compare as not before each other, which
    // std::sort requires of equal elements.
    if (x.isEmpty() || y.isEmpty())
        return x.isEmpty() && !y.isEmpty();
    // Leading zeros go, but the last digit stays, so "007" becomes "7" and "00" becomes "0".
    while (x.size() > 1 && x.startsWith(QLatin1Char('0')))
        x.remove(0, 1);
    while (y.size() > 1 && y.startsWith(QLatin1Char('0')))
        y.remove(0, 1);
    // Without leading zeros the longer number is the larger one, and equal lengths compare as
    // text. "2" thus comes before "10", and no conversion to an integer can overflow.
    if (x.size() != y.size())
        return x.size() < y.size();
    if (x != y)
        return x < y;
    // "01" and "1" are equal as numbers; the whole key then decides, which keeps the order of the
    // chunks independent of the listing.
    return a < b;
}

// One gpg run with a time limit: true when it ended with exit status 0; `output` is its
// standard output (the status lines or the colon listing).
bool runGpg(const QStringList &arguments, QByteArray &output)
{
    CGlobal::SystemCommand command;
    command.program = QStringLiteral("gpg");
    command.arguments = arguments;
    command.captureOutput = true;
    // Messages on standard error are kept out of `output`, because the callers parse it line by
    // line.
    command.mergeError = false;
    command.timeLimitMs = CConfigureCommandExecutor::ToolTimeLimitMs;
    CGlobal::SystemCommandEnd end;
    const int status = CGlobal::runSystemCommand(command, &end);
    output = end.output;
    // The status alone does not decide: a run cut off by the time limit or ended by a signal
    // counts as failed too.
    return end.finished && !end.signalled && status == 0;
}

// The shipped allow-list: upper-case fingerprints, blanks removed; "#" lines are comments.
QStringList allowedSigners()
{
    QStringList lines;
    QStringList fingerprints;
    // An unreadable list gives no signers at all, so verifySignature then refuses every key file
    // and the task fails.
    if (CGlobal::readFileLines(CSystemPath::applicationPath(CONFIGURE_SIGNERS_FILE), lines) != 0)
        return fingerprints;
    for (const QString &line : qAsConst(lines)) {
        QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        // Fingerprints are often written in groups: "ab12 cd34" becomes "AB12CD34", the form that
        // the gpg parsers below also produce, so a plain text comparison is enough.
        text.remove(QLatin1Char(' '));
        fingerprints.append(text.toUpper());
    }
    return fingerprints;
}

}  // namespace

bool CConfigureCommandExecutor::splitProgramName(const QString &programName, QString &blobNamespace,
                                                 QString &scriptName)
{
    if (!programName.contains(QLatin1Char('/')))
        return false;
    const QStringList parts = programName.split(QLatin1Char('/'));
    const QString script = parts.last();
    // "a/tmp/run.sh" gives the namespace "tmp" and the script "run.sh"; parts further left are
    // ignored. "tmp/run.sh" has only two parts and gives an empty namespace, for which
    // runConfigureTask asks for no listing. The outputs are set only on success.
    const QString space = parts.size() >= 3 ? parts.at(parts.size() - 2) : QString();
    if (!isSafeName(script) || (parts.size() >= 3 && !isSafeName(space)))
        return false;
    blobNamespace = space;
    scriptName = script;
    return true;
}

QStringList CConfigureCommandExecutor::findChunkKeys(const QByteArray &listing, const QString &taskType)
{
    QString stem;
    // The storage type is spelled "STORAGE" in a task. Any other type finds no keys, which
    // aggregateChunks later reports as a failed read.
    if (ExecutorSupport::sameText(taskType, QStringLiteral("BIOS")))
        stem = BIOS_ACTUATOR;
    else if (ExecutorSupport::sameText(taskType, QStringLiteral("STORAGE")))
        stem = LOCAL_STORAGE_ACTUATOR;
    else
        return QStringList();
    const int nul = listing.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? listing : listing.left(nul));
    // A key is a whole line of the listing, so a longer name that only holds the stem (the
    // signature "biosActuatorZIP.sig", another script) never becomes a chunk.
    const QRegularExpression pattern(QStringLiteral("^(") + QRegularExpression::escape(stem) +
                                     QStringLiteral("[0-9]*)\r?$"),
                                     QRegularExpression::MultilineOption);
    QStringList keys;
    QSet<QString> seen;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        // The capture leaves out a carriage return at the line's end, which the pattern tolerates,
        // so it never becomes part of the key or of a file name.
        const QString key = it.next().captured(1);
        // A key listed twice would be joined twice and spoil the script. The length is limited
        // because copyFileFromBlob uses the key as a file name.
        if (key.size() > CGlobal::kMaxFileNameBytes || seen.contains(key))
            continue;
        seen.insert(key);
        keys.append(key);
    }
    const int stemLength = stem.size();
    // The order set here is the order in which the chunks are joined, so the listing's own order
    // does not matter: suffixes listed as 10, none, 2 end as none, 2, 10.
    std::sort(keys.begin(), keys.end(),
              [stemLength](const QString &a, const QString &b) { return chunkBefore(a, b, stemLength); });
    return keys;
}

QString CConfigureCommandExecutor::messageIdForExitCode(int exitCode, const QString &taskType)
{
    static const QHash<int, QString> bios = {
        {1, QStringLiteral("BiosSettingFailLoadSettingsBlob")},
        {2, QStringLiteral("BiosSettingFailLoadCurrentSettings")},
        {3, QStringLiteral("BiosSettingFailApplySettings")},
        {4, QStringLiteral("BiosSettingFailValidateSettings")},
        {101, QStringLiteral("BiosSettingInternalError")},
        {201, QStringLiteral("BiosWriteResultToBlobFailed")},
    };
    static const QHash<int, QString> storage = {
        {1, QStringLiteral("LssStorageSettingFailLoadSettingsBlob")},
        {2, QStringLiteral("LssFailEstablishInitialState")},
        {3, QStringLiteral("LssFailEstablishReadControllerNode")},
        {4, QStringLiteral("LssMismatchConfigurationsNotSupportedEncryption")},
        {5, QStringLiteral("LssReinitializeControllerFailed")},
        {6, QStringLiteral("LssInternalError")},
        {7, QStringLiteral("LssMultipleLogicalDrives")},
        {8, QStringLiteral("LssMismatchGuid")},
        {9, QStringLiteral("LssMismatchConfigurationsNotSupported")},
        {10, QStringLiteral("LssLogicalDriveAddFailed")},
        {11, QStringLiteral("LssSetPriorityNoneFailed")},
        {13, QStringLiteral("LssInternalErrorDuringExecution")},
        {14, QStringLiteral("LssWriteResultToBlobFailed")},
        {15, QStringLiteral("LssMismatchConfigurationsNotSupportedAcuDrivetype")},
        {111, QStringLiteral("LssSetPriorityPrimaryFailed")},
        {170, QStringLiteral("LssNoLogicalDriveResent")},
        {171, QStringLiteral("LssQ318VMismatchGuid")},
        {173, QStringLiteral("LssUnableDeleteLogicalDrive")},
    };
    // The same code has different names in the two tables: 3 is "BiosSettingFailApplySettings" for
    // "BIOS" but "LssFailEstablishReadControllerNode" for "STORAGE". A code without an entry, such
    // as 12, gets the general name.
    const QHash<int, QString> &table = ExecutorSupport::sameText(taskType, QStringLiteral("BIOS")) ? bios : storage;
    return table.value(exitCode, QStringLiteral("IncorrectExitCodeForConfigure"));
}

QStringList CConfigureCommandExecutor::primaryFingerprints(const QByteArray &colonListing)
{
    QStringList fingerprints;
    // gpg writes an "fpr" line after subkeys as well as after primary keys. The flag lets only the
    // first one after a "pub" through: pub, fpr A, sub, fpr B gives just A.
    bool afterPrimary = false;
    for (const QByteArray &line : colonListing.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.isEmpty())
            continue;
        if (fields.first() == "pub") {
            afterPrimary = true;
        } else if (fields.first() == "fpr" && afterPrimary) {
            // The fingerprint is the tenth field of the colon format, hence index 9. A shorter
            // line or an empty field adds nothing, and a file that yields no fingerprint is
            // refused by verifySignature.
            if (fields.size() > 9 && !fields.at(9).isEmpty())
                fingerprints.append(QString::fromLatin1(fields.at(9)).toUpper());
            afterPrimary = false;
        } else if (fields.first() == "sub" || fields.first() == "sec" || fields.first() == "ssb") {
            afterPrimary = false;
        }
    }
    return fingerprints;
}

bool CConfigureCommandExecutor::hasAllowedValidSignature(const QByteArray &statusOutput, const QStringList &allowed)
{
    // Both flags gather over the whole output, so one bad signature outweighs a good one
    // regardless of which line comes first.
    bool bad = false;
    bool good = false;
    for (const QByteArray &raw : statusOutput.split('\n')) {
        const QList<QByteArray> words = raw.trimmed().split(' ');
        // Only lines with gpg's status prefix count; other text in the output cannot pass for a
        // result.
        if (words.size() < 2 || words.first() != "[GNUPG:]")
            continue;
        const QByteArray &keyword = words.at(1);
        if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "EXPKEYSIG" || keyword == "REVKEYSIG")
            bad = true;
        if (keyword != "VALIDSIG" || words.size() < 3)
            continue;
        const QString signer = QString::fromLatin1(words.at(2)).toUpper();
        // A full VALIDSIG line ends with the primary key's fingerprint, while its first value is
        // that of the key that signed. This accepts a signature made by a subkey when the list
        // names only the primary key. A line of fewer than twelve words is judged by the signing
        // key alone.
        const QString primary = words.size() >= 12 ? QString::fromLatin1(words.last()).toUpper() : QString();
        if (allowed.contains(signer) || (!primary.isEmpty() && allowed.contains(primary)))
            good = true;
    }
    return good && !bad;
}

QString CConfigureCommandExecutor::copyFileFromBlob(const QString &key, const QString &configurationDirectory)
{
    if (key.isEmpty() || !m_moxAdapter) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    const QString path = configurationDirectory + key;
    QByteArray response;
    QString etag;
    // The chunk is expected in the file named after "-f" and `response` is not looked at, so
    // success needs both a zero result and an existing file. The options travel as one text; the
    // keys from findChunkKeys are a stem and digits, so they add no blanks to it.
    const int result = m_moxAdapter->performOperation(
        REDFISH_OP_BLOB, QStringLiteral("--read --key ") + key + QStringLiteral(" --namespace ") + kBlobNamespace +
                             QStringLiteral(" -f ") + path,
        response, etag, CHIntent());
    // A read that failed leaves no chunk behind to be joined.
    if (result != 0 || !QFileInfo(path).isFile()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        CGlobal::deleteFile(path);
        return QString();
    }
    return path;
}

int CConfigureCommandExecutor::aggregateChunks(const QString &taskType, const QString &configurationDirectory,
                                               const QStringList &chunkPaths)
{
    QString target;
    if (ExecutorSupport::sameText(taskType, QStringLiteral("BIOS")))
        target = BIOS_ACTUATOR;
    else if (ExecutorSupport::sameText(taskType, QStringLiteral("STORAGE")))
        target = LOCAL_STORAGE_ACTUATOR;
    if (chunkPaths.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return 1;
    }
    // A single chunk keeps the name of its key. verifySignature looks for the script under the
    // name from ProgramName, so the two names must agree or the task fails there.
    if (chunkPaths.size() == 1) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return 0;
    }
    // The paths come in the order of the chunks' numbers (findChunkKeys).
    const QString targetPath = configurationDirectory + target;
    // This text serves only the error message below. The run itself gets the paths as separate
    // arguments and the output file by its own field.
    const QString commandText =
        QStringLiteral("%1  %2 > %3").arg(QStringLiteral("cat"), chunkPaths.join(QLatin1Char(' ')), targetPath);
    int status = 1;
    // The key without a suffix has the same name as the joined file. If it is listed together with
    // numbered chunks, cat would write over one of its own inputs, so nothing is run and status
    // stays 1.
    if (!target.isEmpty() && !chunkPaths.contains(targetPath)) {
        CGlobal::SystemCommand command;
        command.program = QStringLiteral("cat");
        command.arguments = chunkPaths;
        command.outputFile = targetPath;
        command.mergeError = false;
        command.timeLimitMs = ToolTimeLimitMs;
        CGlobal::SystemCommandEnd end;
        status = CGlobal::runSystemCommand(command, &end);
        if (!end.finished || end.signalled)
            status = 1;
    }
    if (status == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Aggregation of files done. File created in staging directory"));
        return 0;
    }
    // A partly written file is removed so that it cannot be taken for the script. When the target
    // is itself one of the chunks, cat did not run and there is nothing to remove.
    if (!target.isEmpty() && !chunkPaths.contains(targetPath))
        CGlobal::deleteFile(targetPath);
    VEK_LOG(LogLevel::Error, QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure "
                                            "operation will fail")
                                 .arg(target, commandText));
    return 1;
}

int CConfigureCommandExecutor::verifySignature(const QString &configurationDirectory, const QString &scriptName)
{
    // runConfigureTask builds the interpreter's argument from the same two parts, so the file
    // checked is the file run. A change to one place needs the same change in the other, and
    // nothing may write to this file in between.
    const QString scriptPath = configurationDirectory + scriptName;
    if (!QFileInfo(scriptPath).isFile()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("The location does not have any public key files or unable to read the location"));
        return 1;
    }
    const QString signatureFolder = sysPath(CONFIGURE_SIGNATURE_FOLDER);
    const QStringList allowed = allowedSigners();
    // A keyring of this check alone, private to the agent and gone afterwards.
    QTemporaryDir home(getStagingDirectoryPath() + QStringLiteral("/gnupg-XXXXXX"));
    QStringList keyFiles;
    // QTemporaryDir does not create missing parents; runConfigureTask has already made a folder
    // below the staging directory by now. If the keyring directory could not be made, keyFiles
    // stays empty and the check ends at the import error below.
    if (home.isValid()) {
        const QDir folder(signatureFolder);
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            if (!name.endsWith(QLatin1String(".pub")))
                continue;
            const QString path = folder.absoluteFilePath(name);
            QByteArray listing;
            // "show-only" lists the keys in the file without storing them, so the decision is made
            // before anything enters the keyring.
            const bool listed = runGpg({QStringLiteral("--homedir"), home.path(), QStringLiteral("--batch"),
                                        QStringLiteral("--no-tty"), QStringLiteral("--with-colons"),
                                        QStringLiteral("--import-options"), QStringLiteral("show-only"),
                                        QStringLiteral("--import"), path},
                                       listing);
            const QStringList fingerprints = primaryFingerprints(listing);
            // Every primary key in the file has to be on the list: with two keys and only one
            // listed, the whole file is left out. The test for an empty list matters because the
            // loop alone would accept a file without keys.
            bool onList = listed && !fingerprints.isEmpty();
            for (const QString &fingerprint : fingerprints)
                onList = onList && allowed.contains(fingerprint);
            if (!onList) {
                VEK_LOG(LogLevel::Warn,
                        QStringLiteral("The public key file %1 holds a key that is not on the list of configuration "
                                       "signers; it is not imported")
                            .arg(name));
                continue;
            }
            keyFiles.append(path);
        }
    }
    QByteArray output;
    // The empty case is tested first because gpg's import without file names reads standard input.
    // All accepted files go in with one run, so a failing import fails the whole check.
    if (keyFiles.isEmpty() ||
        !runGpg(QStringList{QStringLiteral("--homedir"), home.path(), QStringLiteral("--batch"),
                            QStringLiteral("--no-tty"), QStringLiteral("--import")} +
                    keyFiles,
                output)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to import any public key files or unable to read the location"));
        return 1;
    }
    // The folder path has to end in a slash here. The script "biosActuatorZIP" is checked against
    // "biosActuatorZIP.sig".
    const QString signaturePath = signatureFolder + scriptName + QStringLiteral(".sig");
    // "--status-fd 1" sends the status lines to standard output, where runGpg collects them. gpg
    // expects the detached signature first and the signed file second.
    const bool verified =
        runGpg({QStringLiteral("--homedir"), home.path(), QStringLiteral("--batch"), QStringLiteral("--no-tty"),
                QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--verify"),
                QStringLiteral("--ignore-time-conflict"), signaturePath, scriptPath},
               output);
    // Exit status 0 only says that gpg accepted the signature; the second test ties it to a
    // fingerprint on the allow-list.
    if (verified && hasAllowedValidSignature(output, allowed)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Verification of the file %1 completed successfully. Proceeding to "
                                               "configure the device.")
                                    .arg(scriptName));
        return 0;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("The GPG verification of the file %1 failed").arg(scriptName));
    return 1;
}

int CConfigureCommandExecutor::failTask(int index, const QString &messageId, bool display)
{
    // `display` is false for a script that could not be run or ended with a failing code; those
    // outcomes are only recorded in the task. The fixed result 1 lets callers return this call
    // directly.
    if (display)
        show(messageId);
    updateTaskState(index, messageId, StateFailed);
    return 1;
}

int CConfigureCommandExecutor::runConfigureTask(const HSharedPtr &properties, int index)
{
    const HSharedPtr settings = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
    const QString programName = settings ? settings->getString(QStringLiteral("ProgramName")) : QString();
    const QString type = settings ? settings->getString(QStringLiteral("Type")) : QString();
    QString blobNamespace;
    QString scriptName;
    // Null properties or missing settings leave programName empty. It then has no slash and ends
    // here too, as "InvalidConfigureScript".
    if (!splitProgramName(programName, blobNamespace, scriptName))
        return failTask(index, QStringLiteral("InvalidConfigureScript"), true);

    // Nothing of an earlier task or run stays to be joined, verified or run.
    const QString configurationDirectory =
        getStagingDirectoryPath() + QLatin1Char('/') + QStringLiteral("configure") + QLatin1Char('/');
    if (!emptyDirectory(configurationDirectory))
        return failTask(index, QStringLiteral("ScriptReadFromBlobFailed"), true);

    QByteArray listing;
    // The result of the listing is not checked. If it brings no keys, or no namespace was given,
    // chunkPaths stays empty and the task fails in aggregateChunks as a failed read.
    if (!blobNamespace.isEmpty() && m_moxAdapter) {
        QString etag;
        m_moxAdapter->performOperation(REDFISH_OP_BLOB, QStringLiteral("--list --namespace %1").arg(blobNamespace),
                                       listing, etag, CHIntent());
    }
    QStringList chunkPaths;
    bool readFailed = false;
    for (const QString &key : findChunkKeys(listing, type)) {
        const QString path = copyFileFromBlob(key, configurationDirectory);
        // The remaining keys are still read after a failure, but the flag then stops the join, so
        // a script with a gap is never put together.
        if (path.isEmpty())
            readFailed = true;
        else
            chunkPaths.append(path);
    }
    if (readFailed || aggregateChunks(type, configurationDirectory, chunkPaths) != 0)
        return failTask(index, QStringLiteral("ScriptReadFromBlobFailed"), true);

    if (verifySignature(configurationDirectory, scriptName) != 0) {
        updateTaskState(index, QStringLiteral("SignatureValidationFailed"), StateFailed);
        show(QStringLiteral("SignatureValidationFailed"));
        return 1;
    }

    const QString interpreter = sysPath(CONFIGURE_INTERPRETER);
    const QStringList arguments = {configurationDirectory + scriptName};
    VEK_LOG(LogLevel::Info, QStringLiteral("Running command %1 %2").arg(interpreter, arguments.join(QLatin1Char(' '))));
    QByteArray output;
    QByteArray errorText;
    int exitCode = -1;
    // On a false return exitCode is not consulted, so the task gets "UnableToRunScript" instead of
    // a name from the tables. The limit of 4500000 ms is 75 minutes.
    if (!CGlobal::runProcessWithExitCode(configurationDirectory, interpreter, arguments, output, errorText, exitCode,
                                         ScriptTimeLimitMs)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to run configure script"));
        return failTask(index, QStringLiteral("UnableToRunScript"), false);
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    // For "STORAGE" the code 16 counts as success as well. For "BIOS" it has no table entry and
    // ends as "IncorrectExitCodeForConfigure".
    if (exitCode == 0 || (exitCode == 16 && ExecutorSupport::sameText(type, QStringLiteral("STORAGE")))) {
        updateTaskState(index, QStringLiteral("Success"), StateActivated);
        return 0;
    }
    return failTask(index, messageIdForExitCode(exitCode, type), false);
}
