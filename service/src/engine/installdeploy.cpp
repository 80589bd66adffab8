// Component deployment of CInstall: the VMware component, firmware component and software
// bundle deployers, the retry, the log text, the audit event and the clean-up.
#include "install.h"

#include "builtinresources.h"

#include "constants.h"
#include "esxclioutputparser.h"
#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "logtext.h"
#include "systempath.h"

#include <QDir>
#include <QFileInfo>

// Deploys one component file from start to finish. deployComponent has the archive unpacked,
// classifies the inner file by its name, asks refusalReason for permission, runs the matching
// deployer at most twice, then builds the log text, writes the audit event and cleans up. Two
// numbers travel side by side: the returned result tells whether deployment went through, while
// status carries the finer outcome that drives the retry and the return code. The deployers share
// the output parser member and the component log, which must be configured before a component
// program runs.
const QString CInstall::NO_SIG_CHECK = QStringLiteral("--no-sig-check");

namespace {

// A result, not a status: it is what the methods return when nothing was deployed, whatever status
// says.
constexpr int kNotDeployed = 96;
// The status given to a package tool or component program that ran past its time limit.
constexpr int kCancelledStatus = 5;

const QString kVmwSuffix = QStringLiteral("_VMw.zip");

// The package tool's options that execution parameters may carry, each as this exact token:
// they change neither where the package comes from nor whether it is really installed.
// "--no-sig-check" is allowed besides these, under the maker-signature rule. Every other token
// is refused before anything runs, since the tool reads any option anywhere in its arguments
// ("-d<path>", "--dep=", "--vib=" or "--dry-run" would change what it installs, or whether).
const char *const kPackageToolOptions[] = {
    "--maintenance-mode",  // only waives the tool's demand that the host be in maintenance mode
    "--no-live-install",   // the same package, installed to take effect at the next boot
};

// Comparison is exact and case-sensitive, so an option with a value attached, such as
// "--maintenance-mode=1", does not match.
bool isPackageToolOption(const QString &token)
{
    if (token == CInstall::NO_SIG_CHECK)
        return true;
    for (const char *option : kPackageToolOptions) {
        if (token == QLatin1String(option))
            return true;
    }
    return false;
}

// A token that reads as the signature-check option in a spelling other than the exact one
// ("--no-sig-check=true", "--NO-SIG-CHECK", "-nosigcheck", "--no_sig"): the maker-signature
// rule matches only the exact token, so no other spelling may reach the package tool.
bool isOtherSignatureCheckSpelling(const QString &token)
{
    if (token == CInstall::NO_SIG_CHECK)
        return false;
    QString letters;
    // Dropping all but letters makes the spellings alike: "--No_Sig=1" becomes "nosig" and
    // "--no-sig-check=true" becomes "nosigchecktrue". Both begin with "nosig" and are caught.
    for (const QChar c : token) {
        if (c.isLetter())
            letters += c.toLower();
    }
    return letters.startsWith(QLatin1String("nosig"));
}

QString joined(const QStringList &list)
{
    return list.join(QLatin1Char(' '));
}

// Names, parameters and paths from outside, fit for one log line.
QString shown(const QString &text)
{
    return CLogText::printable(text);
}

QString commandLine(const QString &program, const QStringList &arguments)
{
    return joined(QStringList(program) + arguments);
}

// Without a logger the event is dropped silently. installResult is true just for the closing event
// of deployComponent; the events sent along the way pass false.
void auditEvent(const QString &message, int code, const QString &source, bool installResult)
{
    if (g_logger)
        g_logger->logAuditEvent(message, code, source, installResult, 3, 1);
}

QStringList withoutEmpty(const QStringList &list)
{
    // An empty string in an argument list would reach the program as an argument of its own, so it
    // is filtered out before a command is built.
    QStringList kept;
    for (const QString &item : list) {
        if (!item.isEmpty())
            kept << item;
    }
    return kept;
}

QString logDirectoryFile(const QString &name)
{
    return sysPath(g_logDirectory.absoluteFilePath(name));
}

// The package tool's install command words for the host's major version.
QStringList installCommand(int majorVersion)
{
    // uninstallComponent draws its line at the same version 7. Change both together, or a package
    // would be installed with one family of commands and removed with the other.
    if (majorVersion < 7)
        return {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("install")};
    return {QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("apply")};
}

// The console log of a component installed through the package tool: every "zip" removed,
// "log" appended (X_VMw.zip gives X_VMw.log).
QString packageToolConsoleLog(const QString &fileName)
{
    QString name = fileName;
    name.remove(QStringLiteral("zip"), Qt::CaseSensitive);
    return logDirectoryFile(name + QStringLiteral("log"));
}

QString componentPath(const QString &location, const QString &fileName)
{
    return QDir(location).filePath(fileName);
}

} // namespace

// The key against which refusalReason verifies a component's ".compsig" file.
QString CInstall::componentKeyFile()
{
    return CBuiltinResources::path(QStringLiteral("NEWVELM5.pem"));
}

// Decides by the end of the name alone, ignoring case and outer spaces: "X_VMw.zip" is a VMware
// component, "fw.VMEXE" a firmware component, and everything else, including a plain "abc.zip", a
// software bundle. The choice also settles which parameter and signature rules apply.
CInstall::ComponentKind CInstall::componentKind(const QString &innerFileName)
{
    const QString name = innerFileName.trimmed();
    if (name.endsWith(kVmwSuffix, Qt::CaseInsensitive))
        return VmwareComponent;
    if (name.endsWith(QLatin1String(".vmexe64"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive))
        return FirmwareComponent;
    return SoftwareBundle;
}

// An empty return value means deployment may go on, and messageId is then untouched. Otherwise the
// text is the reason and messageId has been set to match. It must run before a deployer, since the
// deployers pass parameters on without judging them.
QString CInstall::refusalReason(ComponentKind kind, const QString &location, const QString &fileName,
                                const QStringList &parameters, QString &messageId) const
{
    // A software bundle hands every parameter to the package tool, a VMware component only
    // "--no-sig-check" (the others are its payload's own, as a firmware program's are).
    if (kind != FirmwareComponent) {
        for (const QString &parameter : parameters) {
            if (parameter.isEmpty())
                continue;
            // A software bundle is held to the list of permitted options. For a VMware component
            // other tokens go to the payload, so just the altered spellings of the signature
            // option are stopped.
            const bool refused = kind == SoftwareBundle ? !isPackageToolOption(parameter)
                                                        : isOtherSignatureCheckSpelling(parameter);
            if (refused) {
                const QString reason = QStringLiteral("The execution parameter [%1] is not an option the package tool "
                                                      "may be given; component %2 is not deployed")
                                           .arg(shown(parameter), shown(fileName));
                VEK_LOG(LogLevel::Error, reason);
                messageId = RESULT_BAD_PARAMETER;
                return reason;
            }
        }
    }
    // Firmware ignores the option here because its maker signature is required in every case. The
    // other kinds need that signature only when the package tool's own check is switched off.
    const bool noSigCheck = kind != FirmwareComponent && parameters.contains(NO_SIG_CHECK);
    if (kind != FirmwareComponent && !noSigCheck)
        return QString();

    const QString path = componentPath(location, fileName);
    // The signature must lie beside the inner file in the unpacked directory, under its full name:
    // "fw.vmexe" needs "fw.vmexe.compsig".
    const QString signature = path + QStringLiteral(".compsig");
    const bool signaturePresent = QFileInfo(signature).isFile();
    // This only adds a precise log line. The refusal comes from the next condition, which skips
    // verification when there is no signature file to read.
    if (!signaturePresent)
        VEK_LOG(LogLevel::Error, QStringLiteral("The maker signature file %1 of component %2 is missing")
                                     .arg(shown(QFileInfo(signature).fileName()), shown(fileName)));
    // The maker signs the record and the leading part of a component file, whatever its size.
    if (!signaturePresent
        || !CGlobal::verifyHasSignature(path, signature, componentKeyFile(), true, CGlobal::AllowUncoveredTail)) {
        const QString reason = QStringLiteral("Component %1 carries no valid maker signature (%2)")
                                   .arg(shown(fileName), shown(QFileInfo(signature).fileName()));
        VEK_LOG(LogLevel::Error, reason);
        messageId = RESULT_INVALID_FILE;
        return reason;
    }
    // Reached after the maker signature has passed, so the audit trail records the switched-off
    // check together with what stood in for it.
    if (noSigCheck) {
        const QString warning =
            QStringLiteral("The package tool's signature check is switched off for component %1 by its execution "
                           "parameters; the component's maker signature was verified")
                .arg(shown(fileName));
        VEK_LOG(LogLevel::Warn, warning);
        auditEvent(warning, 0, fileName, false);
    }
    return QString();
}

// Returns the deployer's result; the detail goes out through logText and messageId. The early
// failures leave logText as the caller passed it, while a refusal by refusalReason still goes
// through the normal ending and gets a log text and an audit event.
int CInstall::deployComponent(const QString &location, const QString &component, const QStringList &parameters,
                              QString &logText, QString &messageId, int &processId, int executionTimeoutMs,
                              qint64 sizeBytes)
{
    Q_UNUSED(processId)
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                                .arg(shown(component), shown(location), shown(joined(parameters))));
    // Leaves without clean-up: cleanUpDeployment builds the paths it deletes from this name, and a
    // name that is not plain could lead outside location.
    if (extractionName(component).isEmpty()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Component file name [%1] is not a plain file name").arg(shown(component)));
        messageId = RESULT_INVALID_FILE;
        return kNotDeployed;
    }
    // These starting values stand for failure. A deployer that returns before setting status or
    // message, or a refusal that runs none, is therefore reported as status 100 and result 96.
    int status = 100;
    QString message = RESULT_UPDATE_FAILED;
    int returnCode = -1;
    int result = kNotDeployed;
    int attempts = 1;
    bool retried = false;

    // Copies, because validateBundleFile rewrites them to the inner file while clean-up needs the
    // original name and location.
    QString innerFile = component;
    QString innerDirectory = location;
    bool extractionCreated = false;
    bool unsafe = false;
    if (!validateBundleFile(innerFile, innerDirectory, &extractionCreated, &unsafe)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                                     .arg(shown(component), shown(location)));
        // A refusal for safety tells the central manager why; any other failed validation
        // leaves the caller's reason as it was.
        if (unsafe)
            messageId = RESULT_INVALID_FILE;
        // The last argument is false because the kind is not known yet and no payload can have
        // been installed by this call.
        cleanUpDeployment(location, component, extractionCreated, false);
        return kNotDeployed;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Component bundle identified is %1 at location %2")
                                .arg(shown(innerFile), shown(innerDirectory)));
    const ComponentKind kind = componentKind(innerFile);

    // The reason code goes to the local message first and reaches the caller with the common
    // assignment after the loop.
    const QString refused = refusalReason(kind, innerDirectory, innerFile, parameters, message);
    QString consoleOutput;
    // A refusal skips the loop. Otherwise it runs once, or twice after a retry; the breaks inside
    // the switch leave only the switch, so control reaches the retry test.
    while (refused.isEmpty()) {
        switch (kind) {
        case VmwareComponent:
            result = deployComponentFile(innerDirectory, innerFile, parameters, status, message, executionTimeoutMs);
            break;
        case FirmwareComponent:
            result = deployFirmwareComponent(innerDirectory, innerFile, parameters, status, message, sizeBytes,
                                             executionTimeoutMs);
            break;
        case SoftwareBundle: {
            QString installedName;
            // Names starting with "vekComponent" skip the comparison with what is installed. For
            // the others an installed version that calls for a downgrade is removed first, and the
            // new one is then installed even if that removal failed.
            if (!innerFile.trimmed().startsWith(QLatin1String("vekComponent"))
                && isDowngradeRequired(innerFile, installedName)) {
                VEK_LOG(LogLevel::Info,
                        QStringLiteral("Downgrade scenario is detected.Component %1 will be uninstalled before upgrade")
                            .arg(shown(installedName)));
                // The removal gets its own file, "abc.zip" giving "abc_uninstallOutput.log",
                // because the install's console log is parsed as a whole to find the outcome.
                QString uninstallLog = innerFile;
                uninstallLog.remove(QStringLiteral(".zip"), Qt::CaseSensitive);
                uninstallComponent(installedName, logDirectoryFile(uninstallLog + QStringLiteral("_uninstallOutput.log")),
                                   7);
            }
            result = deploySoftwareComponent(innerDirectory, innerFile, parameters, status, message, consoleOutput,
                                             executionTimeoutMs);
            break;
        }
        }
        // Status decides here, not result: the package tool path returns 0 for status 6 or 7 as
        // well. The retried flag limits this to one repeat, so a second 6 or 7 is final.
        if ((status == 6 || status == 7) && !retried) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Retrying the deployment of %1").arg(shown(innerFile)));
            retried = true;
            attempts = 2;
            continue;
        }
        break;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Component %1 had been attempted to install %2 time(s)")
                                .arg(shown(innerFile))
                                .arg(attempts));
    statusToReturnCode(status, returnCode);
    // A software bundle has no component log, so its text is built from the console output. A
    // refused component takes the same form with the reason in place of output, because no program
    // ran that could have written a log.
    if (kind == SoftwareBundle || !refused.isEmpty()) {
        const QString output = refused.isEmpty() ? consoleOutput : refused + QLatin1Char('\n');
        logText = INSTALL_LOG_HEADER + QStringLiteral("\nComponent name : %1\n").arg(innerFile) + output +
                  QStringLiteral("Return Code : %1").arg(returnCode) + INSTALL_LOG_FOOTER;
    } else {
        logText = readComponentLog();
    }
    messageId = message;
    auditEvent(logText, returnCode, innerFile, true);
    // Must follow readComponentLog and the audit event. The payload directory is removed only if a
    // VMware component was really attempted; a refused one put nothing there.
    cleanUpDeployment(location, component, extractionCreated, kind == VmwareComponent && refused.isEmpty());
    return result;
}

// Works in stages: the package tool installs the package, the payload it delivered is run from the
// component directory, and the package is removed again. All three write to one console log. The
// parameters are taken by value because the signature option is cut out of them on the way.
int CInstall::deployComponentFile(const QString &location, const QString &fileName, QStringList parameters,
                                  int &status, QString &messageId, int executionTimeoutMs)
{
    const QString deploying = QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                                  .arg(shown(fileName), shown(location), shown(joined(parameters)));
    VEK_LOG(LogLevel::Info, deploying);
    auditEvent(deploying, 0, QString(), false);
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Component bundle identified is %1 at location %2").arg(shown(fileName), shown(location)));
    // deployComponent later reads this log for its log text. On failure nothing has been
    // installed, so returning without an uninstall is right, and status keeps the caller's value.
    if (configureComponentLog() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to configure component log"));
        return kNotDeployed;
    }

    // Read once and used for both the install and the later removal, so the two agree on the kind
    // of command.
    const int majorVersion = CGlobal::hypervisorMajorVersion();
    QStringList arguments = installCommand(majorVersion);
    // The option is moved, not copied: the package tool gets it and the payload does not. If it
    // was the sole parameter, the list is then empty and the payload runs with its default silent
    // options.
    if (parameters.contains(NO_SIG_CHECK)) {
        arguments << NO_SIG_CHECK;
        parameters.removeAll(NO_SIG_CHECK);
        VEK_LOG(LogLevel::Info, QStringLiteral("Setting the passed parameters --no-sig-check"));
    }
    const QString path = componentPath(location, fileName);
    arguments << QStringLiteral("-d") << path;
    const QString consoleLog = packageToolConsoleLog(fileName);
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploying component (%1) using command (%2)")
                                .arg(shown(path), shown(commandLine(QStringLiteral("esxcli"), arguments))));
    QString consoleOutput;
    int result = installWithPackageTool(arguments, consoleLog, status, messageId, consoleOutput, executionTimeoutMs);
    // A 0 means the package tool's output was parsed and its status was not 100. After any other
    // result the payload is not run.
    if (result == 0) {
        QString installedName;
        // When a downgrade is required the payload is left out and the result turns from 0 to 96,
        // while status keeps what the package tool reported.
        if (isDowngradeRequired(fileName, installedName)) {
            result = kNotDeployed;
        } else {
            // "ABC_VMw.zip" gives "ABC", the directory under COMPONENT_DIRECTORY in which the
            // payload is run.
            QString shortName = fileName;
            shortName.remove(kVmwSuffix, Qt::CaseSensitive);
            const QString workingDirectory = sysPath(COMPONENT_DIRECTORY) + QLatin1Char('/') + shortName;
            QStringList payloadArguments = withoutEmpty(parameters);
            if (payloadArguments.isEmpty()) {
                payloadArguments = COMPONENT_SILENT_OPTIONS.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                VEK_LOG(LogLevel::Info, QStringLiteral("Setting the default fw component parameters -s -f "));
            } else {
                VEK_LOG(LogLevel::Info,
                        QStringLiteral("Setting the fw component parameters %1 ").arg(shown(joined(payloadArguments))));
            }
            const QString payload =
                QStringLiteral("Execute_Component file path %1 and l_command %2 ")
                    .arg(shown(workingDirectory), shown(commandLine(EXECUTE_COMPONENT_STEP, payloadArguments)));
            VEK_LOG(LogLevel::Info, payload);
            auditEvent(payload, 0, QString(), false);
            // Append mode keeps the package tool's output in the log. From here on status and
            // messageId describe the payload's run and replace those of the install.
            result = runComponentProgram(EXECUTE_COMPONENT_STEP, payloadArguments, workingDirectory, consoleLog,
                                         CGlobal::AppendToOutputFile, status, messageId, executionTimeoutMs);
            VEK_LOG(LogLevel::Info, QStringLiteral("Execute_Component executed with return code %1").arg(status));
        }
    }
    // Reached after a failed install or payload too, so the package does not stay behind. The
    // removal does not alter result.
    uninstallComponent(fileName, consoleLog, majorVersion);
    return result;
}

// Here the package is itself the product, so no payload runs and nothing is uninstalled
// afterwards. Every non-empty parameter goes to the package tool, which relies on refusalReason
// having rejected all but the permitted options.
int CInstall::deploySoftwareComponent(const QString &location, const QString &fileName, QStringList parameters,
                                      int &status, QString &messageId, QString &consoleOutput, int executionTimeoutMs)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                                .arg(shown(fileName), shown(location), shown(joined(parameters))));
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Component bundle identified is %1 at location %2").arg(shown(fileName), shown(location)));
    QStringList arguments = installCommand(CGlobal::hypervisorMajorVersion());
    parameters = withoutEmpty(parameters);
    if (!parameters.isEmpty()) {
        arguments += parameters;
        VEK_LOG(LogLevel::Info, QStringLiteral("Setting the passed parameters %1").arg(shown(joined(arguments))));
    }
    const QString path = componentPath(location, fileName);
    arguments << QStringLiteral("-d") << path;
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploying software component (%1) using command (%2)")
                                .arg(shown(path), shown(commandLine(QStringLiteral("esxcli"), arguments))));
    const int result = installWithPackageTool(arguments, packageToolConsoleLog(fileName), status, messageId,
                                              consoleOutput, executionTimeoutMs);
    // The flag is global and outlasts this call, so one bundle ending with status 1 affects what
    // comes after it.
    if (result == 0 && status == 1)
        g_vmwComponentAllowed = false;
    return result;
}

// The component is a program of its own: it is started directly from the unpacked directory, and
// its exit status is the outcome. No package tool takes part, so nothing is uninstalled.
int CInstall::deployFirmwareComponent(const QString &location, const QString &fileName, QStringList parameters,
                                      int &status, QString &messageId, qint64 sizeBytes, int executionTimeoutMs)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploying component %1 at location %2 ").arg(shown(fileName), shown(location)));
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Component bundle identified is %1 at location %2").arg(shown(fileName), shown(location)));
    QStringList arguments;
    if (parameters.isEmpty()) {
        arguments = COMPONENT_SILENT_OPTIONS.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        VEK_LOG(LogLevel::Info, QStringLiteral("Setting the default fw component parameters -s -f"));
    } else {
        // The option is meant for the package tool and would be an unknown argument to the
        // firmware program. It changes nothing about the signature, which refusalReason has
        // already demanded.
        parameters.removeAll(NO_SIG_CHECK);
        arguments = withoutEmpty(parameters);
        VEK_LOG(LogLevel::Info, QStringLiteral("Setting the fw component parameters %1").arg(shown(joined(arguments))));
    }
    // Strictly greater: a size equal to the threshold adds nothing. Option and path form one
    // argument, so spaces in the path do no harm, and the directory named is the unpacked one that
    // clean-up removes.
    if (sizeBytes > FIRMWARE_TMP_THRESHOLD_BYTES) {
        arguments.prepend(QStringLiteral("--tmp=") + location);
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Setting additional fw component parameters %1").arg(shown(joined(arguments))));
    }
    if (configureComponentLog() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to configure component log"));
        return kNotDeployed;
    }
    QString consoleName = fileName;
    // Replacing every dot keeps the extension visible in the log name: "a.1.vmexe" gives
    // "a_1_vmexe.log", distinct from the log of "a.1.vmexe64".
    consoleName.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString consoleLog = logDirectoryFile(consoleName + QStringLiteral(".log"));
    const QString path = componentPath(location, fileName);
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploying component (%1) using command (%2)")
                                .arg(shown(fileName), shown(commandLine(path, arguments))));
    // Truncating gives each attempt a fresh console log, so a retry does not add to the output of
    // the first run.
    const int result = runComponentProgram(path, arguments, location, consoleLog, CGlobal::TruncateOutputFile, status,
                                           messageId, executionTimeoutMs);
    // Done whatever the outcome, so the component's own log text is also kept under the console
    // log's name after a failure.
    CGlobal::writeFileContents(readComponentLog(), consoleLog);
    return result;
}

// Judges the install by the text the tool printed, not by its exit status, which is ignored.
// Returns 0 or 96 and gives the finer outcome in status. If the log cannot be read or parsed,
// status and messageId keep the values they came with.
int CInstall::installWithPackageTool(const QStringList &arguments, const QString &consoleLog, int &status,
                                     QString &messageId, QString &consoleOutput, int executionTimeoutMs)
{
    CGlobal::SystemCommand command;
    command.program = QStringLiteral("esxcli");
    command.arguments = arguments;
    command.outputFile = consoleLog;
    command.timeLimitMs = executionTimeoutMs;
    CGlobal::SystemCommandEnd end;
    CGlobal::runSystemCommand(command, &end);
    // The log of a tool that was stopped or did not start holds no complete answer, so the status
    // is set directly instead of being parsed: 5 after a timeout, STATUS_NOT_STARTED otherwise.
    if (end.timedOut || !end.started) {
        m_esxcliOutputParser->reset();
        m_esxcliOutputParser->setStatus(end.timedOut ? kCancelledStatus : STATUS_NOT_STARTED, messageId);
        status = end.timedOut ? kCancelledStatus : STATUS_NOT_STARTED;
        VEK_LOG(LogLevel::Error, end.timedOut ? QStringLiteral("The package tool did not end within %1 ms and was stopped")
                                                    .arg(executionTimeoutMs)
                                              : QStringLiteral("The package tool could not be started"));
        return kNotDeployed;
    }
    QString text;
    if (!CGlobal::readFileContents(&text, consoleLog)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read from console log file : [%1]").arg(shown(consoleLog)));
        return kNotDeployed;
    }
    // Handed out before parsing, so the caller's log text shows what the tool printed even if no
    // result can be drawn from it.
    consoleOutput = text;
    // The parser is a member used for every deployment and attempt; without the reset it could
    // carry over state from the one before.
    m_esxcliOutputParser->reset();
    // Locals keep a failed parse from leaving a half-set outcome in the caller's variables.
    int parsedStatus = 0;
    QString parsedName;
    if (m_esxcliOutputParser->parse(text, CEsxcliOutputParser::SoftwareComponent) != 0
        || m_esxcliOutputParser->getResult(parsedStatus, parsedName) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Processing esxcli console output failed"));
        return kNotDeployed;
    }
    status = parsedStatus;
    messageId = parsedName;
    // Only status 100 counts as not deployed. Others give 0, including 6 and 7, so a caller that
    // needs the difference must look at status.
    return status == 100 ? kNotDeployed : 0;
}

// Runs a firmware program or a VMware payload and takes its exit status as both result and status,
// without parsing output. An exit status of 6 or 7 therefore leads deployComponent to retry.
int CInstall::runComponentProgram(const QString &program, const QStringList &arguments,
                                  const QString &workingDirectory, const QString &consoleLog,
                                  CGlobalProcess::OutputFileMode mode, int &status, QString &messageId,
                                  int executionTimeoutMs)
{
    CGlobal::SystemCommand command;
    command.program = program;
    command.arguments = arguments;
    command.workingDirectory = workingDirectory;
    command.outputFile = consoleLog;
    command.mode = mode;
    command.timeLimitMs = executionTimeoutMs;
    CGlobal::SystemCommandEnd end;
    const int exitStatus = CGlobal::runSystemCommand(command, &end);
    int result = exitStatus;
    int newStatus = exitStatus;
    // Tested first, so a program stopped at its time limit counts as cancelled even if the stop is
    // also reported as a signal.
    if (end.timedOut) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Component program %1 did not end within %2 ms and was stopped")
                                     .arg(shown(program))
                                     .arg(executionTimeoutMs));
        newStatus = kCancelledStatus;
        result = kNotDeployed;
    } else if (!end.started) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Component program %1 could not be started").arg(shown(program)));
        newStatus = STATUS_NOT_STARTED;
        result = kNotDeployed;
    } else if (end.signalled) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Component program %1 was ended by signal %2").arg(shown(program)).arg(end.signalNumber));
        // The usual shell convention, which keeps a death by signal from looking like success:
        // signal 9 gives 137 and signal 11 gives 139.
        newStatus = 128 + end.signalNumber;
        result = newStatus;
    }
    m_esxcliOutputParser->reset();
    m_esxcliOutputParser->setStatus(newStatus, messageId);
    status = newStatus;
    return result;
}

// Takes the original component name, not the inner file's. That name must have passed
// extractionName before: an empty extraction name would make the path below point at location
// itself. Failures are logged and do not change the deployment's result.
void CInstall::cleanUpDeployment(const QString &location, const QString &component, bool extractionCreated,
                                 bool vmwareComponent)
{
    if (!CGlobal::deleteFile(componentPath(location, component)))
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to remove the file %1").arg(shown(component)));
    const QString extraction = componentPath(location, extractionName(component));
    const QFileInfo info(extraction);
    // An entry of this name is touched only if this deployment made it. The link test is needed
    // because exists() is false for a dangling link.
    if (extractionCreated && (info.exists() || info.isSymLink())) {
        // A link is deleted as a link, so a directory it points to keeps its contents.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(extraction).removeRecursively()
                                                                : CGlobal::deleteFile(extraction);
        if (!removed)
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to remove the folder %1").arg(shown(extraction)));
    }
    // Removes the whole component directory, not just the subdirectory of this component, so
    // nothing else may be running from it at this point.
    if (vmwareComponent) {
        const QString payloadDirectory = sysPath(COMPONENT_DIRECTORY);
        if (CGlobal::removeDirectoryRecursively(payloadDirectory))
            VEK_LOG(LogLevel::Info, QStringLiteral("Tessara_Component folder Successfully removed "));
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to remove the folder %1").arg(payloadDirectory));
    }
}
