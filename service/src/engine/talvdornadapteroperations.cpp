// The three baseline operations of the engine: stage (an inventory against the baseline),
// install (the deploy) and verify (an inventory after the reboot that follows a deploy).
#include "talvdornadapter.h"

#include "constants.h"
#include "dornreportconstants.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "vekmetadatainterface.h"

#include <QDir>

namespace {

// These words steer the input file as well as the log lines: prepareInputFileContents tests for
// "Deploy" and "Verify", so a changed spelling here would change the options the engine gets.
const QString kStage = QStringLiteral("Stage");
const QString kDeploy = QStringLiteral("Deploy");
const QString kVerify = QStringLiteral("Verify");
const QString kCentralManager = QStringLiteral("TALVPalisar");
// Audit kind of the result lines.
constexpr int kResultAuditKind = 7;

// Tells whether the run ended with a code after which the combined report is read. After any other
// code stage and verify skip the report and return that code as it is.
bool ranThrough(int result)
{
    return result == CTALVDORNAdapter::RunSuccess || result == CTALVDORNAdapter::RunSuccessRebootRequired
           || result == CTALVDORNAdapter::RunAlreadyUpToDate;
}

}  // namespace

// Common path of the three operations: encrypt the text into the staging directory, complete the
// arguments and start the engine with the key. The list is taken by value, so the caller's
// arguments stay unchanged.
int CTALVDORNAdapter::writeInputAndRun(const QString &operation, const QString &inputFileName,
                                       QStringList arguments, const QString &text, int timeLimitMs,
                                       const QString &engineRoot)
{
    const QString path = m_stagingDirectory + QLatin1Char('/') + inputFileName;
    // Nothing of an earlier run speaks for this one, also when the engine is not started.
    m_lastRunExecutionDetailsFile.clear();
    QString key;
    // An engine started without its input file could only fail, or run on an earlier one.
    if (writeEncryptedInputFile(text, path, key) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to write the DORN input file %1; the DORN %2 is not started")
                                     .arg(path, operation));
        // The write's own error code ends here; callers see RunFailure, which ranThrough does not
        // accept, so no report is read.
        return RunFailure;
    }
    prepareArgumentList(arguments, path, operation);
    return runTALVDORN(arguments, timeLimitMs, key, engineRoot);
}

int CTALVDORNAdapter::stage(HIntentList &components, bool &selfFound, QString &selfFileName, int timeLimitMs)
{
    logEntry("stage");
    QStringList arguments;
    QString text;
    // Comes before the other contents because its option, when it goes into the file, has to be
    // the first line.
    addTPMBypassOption(arguments, text);
    text += prepareInputFileContents(kStage);
    int result = writeInputAndRun(kStage, STAGE_INPUT_FILE, arguments, text, timeLimitMs, m_sourceDirectory);
    if (ranThrough(result)) {
        bool nothingToInstall = false;
        // An engine that ran but left no usable report counts as failed: without the report the
        // components to deploy are not known.
        if (parseCombinedReport(components, selfFound, selfFileName, nothingToInstall, false) == 1)
            result = RunGeneralFailure;
    }
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN return code while stage is : %1").arg(result), kResultAuditKind);
    return result;
}

int CTALVDORNAdapter::install()
{
    logEntry("install");
    CGlobal::deleteFile(m_stagingDirectory + QLatin1Char('/') + DEPLOY_INPUT_FILE);
    const QString requestor = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    const bool tpmBypass = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("TpmByPassFlag"));
    QStringList arguments;
    QString text;
    // Unlike stage and verify, a deploy asks for the option only when the setting is on or the
    // requestor is the named manager, in any letter case.
    if (tpmBypass || requestor.compare(kCentralManager, Qt::CaseInsensitive) == 0)
        addTPMBypassOption(arguments, text);
    text += prepareInputFileContents(kDeploy);
    // A deploy reads no combined report, so the engine's code is returned unchanged; what is still
    // open afterwards is found by verify.
    const int result = writeInputAndRun(kDeploy, DEPLOY_INPUT_FILE, arguments, text,
                                        m_offlineMode ? kOfflineInstallTimeLimitMs : kInstallTimeLimitMs, QString());
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN completed return code : %1").arg(result), kResultAuditKind);
    return result;
}

// Clears the way for the report of the next run: parseCombinedReport gives up when two files
// match, and a single old one would be taken for the new. Failures are logged and the loop goes
// on.
void CTALVDORNAdapter::removeCombinedReports() const
{
    const QDir staging(m_stagingDirectory);
    for (const QString &name : staging.entryList({COMBINED_REPORT_ENTRY_PATTERN}, QDir::AllEntries | QDir::NoDotAndDotDot)) {
        VEK_LOG(LogLevel::Info, QStringLiteral(" combined report files : %1 ").arg(name));
        const QString path = staging.absoluteFilePath(name);
        // The engine's report files carry their extension in the name; anything else is one of
        // its folders.
        if (name.contains(QLatin1String("xml"), Qt::CaseInsensitive)
            || name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            if (CGlobal::deleteFile(path))
                VEK_LOG(LogLevel::Info, QStringLiteral("combinedreport file is removed"));
            else
                VEK_LOG(LogLevel::Info, QStringLiteral(" not able to remove combinedreport"));
        } else if (CGlobal::removeDirectoryRecursively(path)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("combinedreport folder is removed"));
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral(" not able to remove combinedreport folder"));
        }
    }
}

// Asks the engine again what it would install: a component still listed means the deploy did not
// take effect.
int CTALVDORNAdapter::verify(HIntentList &components)
{
    logEntry("verify");
    if (!CGlobal::deleteFile(m_stagingDirectory + QLatin1Char('/') + VERIFY_INPUT_FILE))
        VEK_LOG(LogLevel::Info, QStringLiteral(" Unable to remove inputfile "));
    removeCombinedReports();

    QStringList arguments;
    QString text;
    addTPMBypassOption(arguments, text);
    text += prepareInputFileContents(kVerify);
    int result = writeInputAndRun(kVerify, VERIFY_INPUT_FILE, arguments, text, kVerifyTimeLimitMs, QString());
    HIntentList remaining;
    // The report replaces the engine's code: RunSuccessRebootRequired with nothing left becomes 0,
    // while the same code with two components left becomes ActivationFailed. Codes that ranThrough
    // refuses pass through.
    if (ranThrough(result)) {
        bool selfFound = false;
        QString selfFileName;
        bool nothingToInstall = false;
        if (parseCombinedReport(remaining, selfFound, selfFileName, nothingToInstall, true) == 1)
            result = RunGeneralFailure;
        else
            result = nothingToInstall ? 0 : MessageId::ActivationFailed;
    }
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN return code while verify is : %1").arg(result), kResultAuditKind);
    // Assigned on every path, so after a failed run the caller gets an empty list and not its old
    // contents.
    components = remaining;
    return result;
}
