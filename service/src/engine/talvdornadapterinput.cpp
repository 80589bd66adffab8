// The engine's input file: its text from the operation and the settings, the trusted-module
// option, and the file written encrypted under a fresh key.
#include "talvdornadapter.h"

#include "constants.h"
#include "cryptointerfacelinux.h"
#include "global.h"
#include "logger.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "vekmetadatainterface.h"

#include <memory>

namespace {

// Only these two words are tested here. "Stage" matches neither, so a stage run takes the branches
// for what is not a deploy and not a verify.
const QString kOperationDeploy = QStringLiteral("Deploy");
const QString kOperationVerify = QStringLiteral("Verify");
// The stand-in for a value that must not reach the file (see refuseLineBreaks): a character
// outside Latin-1, which the encrypted write refuses.
const QChar kRefusedValue = QChar(0xFFFD);
constexpr int kInputFileKeySize = 16;
// Audit kind of the engine-version line.
constexpr int kVersionAuditKind = 7;

bool isOperation(const QString &operation, const QString &word)
{
    return operation.compare(word, Qt::CaseInsensitive) == 0;
}

// A value holding a line break would add lines of its own to the file: it is replaced by a
// character that the encrypted write refuses, and the setting (never its value) is named.
QString refuseLineBreaks(const QString &value, const QString &what)
{
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    VEK_LOG(LogLevel::Error, QStringLiteral("The %1 holds a line break; the DORN input file is not written").arg(what));
    // One such character spoils the whole text: isLatin1 turns it down, writeEncryptedInputFile
    // returns 1 and writeInputAndRun ends before the engine is started.
    return QString(kRefusedValue);
}

// Works on UTF-16 units: U+00E9 passes and U+20AC does not. A character beyond the basic plane is
// a pair of surrogates, both above 0xFF, so it is refused too.
bool isLatin1(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

}  // namespace

// Builds the options from top to bottom. From SOURCEPATH on, the last line is left open and each
// later option brings its own leading line break, so an option added here must start with one.
QString CTALVDORNAdapter::prepareInputFileContents(const QString &operation)
{
    logEntry("prepareInputFileContents");
    QString text;
    if (m_newEngine) {
        const QString configured = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
        QString debugLogDirectory;
        if (configured.isEmpty()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(m_stagingDirectory));
            debugLogDirectory = m_stagingDirectory;
        } else {
            debugLogDirectory = configured + QStringLiteral("/dorndebuglogdir");
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Path for dorn debug log directory: %1").arg(debugLogDirectory));
        // The line break at the end is needed because SILENT=YES is appended without one in front.
        text += QStringLiteral("DEBUGLOGDIR=") + refuseLineBreaks(debugLogDirectory, QStringLiteral("debug-log directory"))
                + QLatin1Char('\n');
    }
    text += QStringLiteral("SILENT=YES\nSOURCEPATH=") + refuseLineBreaks(m_sourceDirectory, QStringLiteral("source directory"));

    const bool directDeploy = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"));
    const bool deploy = isOperation(operation, kOperationDeploy);
    // All but a deploy is a dry run that leaves its combined report in the staging directory,
    // where parseCombinedReport looks first. A new operation word would land here as well.
    if (!deploy) {
        text += QStringLiteral("\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=")
                + refuseLineBreaks(m_stagingDirectory, QStringLiteral("staging directory"));
    } else if (directDeploy) {
        text += QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
    }

    const HSharedPtr options = m_metadataInterface->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("InstallationOptions"));
    if (options) {
        const bool softwareOnly = options->getBool(QStringLiteral("SoftwareOnly"));
        const bool firmwareOnly = options->getBool(QStringLiteral("FirmwareOnly"));
        // For a verify the two flags cancel out: with both set, or neither, no limiting line is
        // written.
        if (isOperation(operation, kOperationVerify)) {
            if (softwareOnly && !firmwareOnly)
                text += QStringLiteral("\nSOFTWAREONLY=YES");
            else if (firmwareOnly && !softwareOnly)
                text += QStringLiteral("\nROMONLY=YES");
        } else {
            // Here both flags together mean FORCEALL=YES, which is why the pair is tested before
            // either flag alone.
            if (softwareOnly && firmwareOnly)
                text += QStringLiteral("\nFORCEALL=YES");
            else if (softwareOnly)
                text += QStringLiteral("\nSOFTWAREONLY=YES");
            else if (firmwareOnly)
                text += QStringLiteral("\nROMONLY=YES");
            // Downgrade is read only under Rewrite: set by itself it adds nothing. A verify gets
            // neither line.
            if (options->getBool(QStringLiteral("Rewrite"))) {
                text += QStringLiteral("\nREWRITE=YES");
                if (options->getBool(QStringLiteral("Downgrade")))
                    text += QStringLiteral("\nDOWNGRADE=YES");
            }
        }
    }
    // Must stay ahead of the block below, which appends the user name and password: at this point
    // the logged text does not hold them yet.
    VEK_LOG(LogLevel::Info, QStringLiteral("DORN input file content is %1").arg(text));

    // The version is compared as a number: "7.5" skips the block and "8.1" enters it. A text that
    // does not read as a number counts as 0 and skips it.
    if (m_dornVersion.toDouble() >= 8.1) {
        CMOXInterface *controller = m_metadataInterface->moxInterface();
        CMOXAdapter *rest = controller ? controller->adapter() : nullptr;
        QString user;
        QString password;
        if (rest)
            rest->getVelmCredentials(user, password);
        if (!user.isEmpty() && !password.isEmpty()) {
            // Ends the open option line. As each block line starts with a break of its own, one
            // blank line separates the options from the block.
            text += QLatin1Char('\n');
            const QStringList block = {INPUT_FILE_TARGETS,
                                       INPUT_FILE_HOST_LOCALHOST,
                                       INPUT_FILE_USE_CURRENT_CREDENTIAL,
                                       INPUT_FILE_VELM_USERNAME + QLatin1Char('=')
                                           + refuseLineBreaks(user, QStringLiteral("Velm user name")),
                                       INPUT_FILE_VELM_PASSWORD + QLatin1Char('=')
                                           + refuseLineBreaks(password, QStringLiteral("Velm password")),
                                       INPUT_FILE_END};
            for (const QString &line : block)
                text += QLatin1Char('\n') + line;
            VEK_LOG(LogLevel::Info, QStringLiteral("Additional information required by DORN to run in Velm High "
                                                   "Security Mode is added"));
        }
        password.fill(QLatin1Char('\0'));
    }
    // The text may now carry the password in clear, so a caller must hand it to
    // writeEncryptedInputFile and not log it.
    return text;
}

// Adds the option either to the command line or to the file text, depending on the engine version.
// Callers run it before prepareInputFileContents and append that result to the same text.
void CTALVDORNAdapter::addTPMBypassOption(QStringList &arguments, QString &text)
{
    CMOXInterface *controller = m_metadataInterface ? m_metadataInterface->moxInterface() : nullptr;
    CMOXAdapter *rest = controller ? controller->adapter() : nullptr;
    // Only a flag of exactly 0 leads on to the option; without an adapter to ask, nothing is
    // added.
    if (!rest || rest->queryVelmSmbiosFlag() != 0)
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN version %1 ").arg(m_dornVersion), kVersionAuditKind);
    // Versions are compared as whole texts, so "7.4" matches but "7.4.1" goes to the last branch,
    // as does an empty version.
    if (m_dornVersion == QLatin1String("7.4")) {
        arguments.append(DORN_OPTION_TPMBYPASS);
    } else if (m_dornVersion == QLatin1String("7.5")) {
        arguments.append(DORN_OPTION_IGNORE_TPM);
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        // The closing line break keeps the option on its own line, since the other contents are
        // appended directly: "TPMBYPASS=YES", then "SILENT=YES" or the debug-log line.
        text += QStringLiteral("TPMBYPASS=YES\n");
    }
}

// Checks, encrypts, writes and then exports the key. The result is 0 only when the file is written
// and `key` is set; on any failure `key` keeps what the caller had in it.
int CTALVDORNAdapter::writeEncryptedInputFile(const QString &text, const QString &path, QString &key)
{
    // A character outside Latin-1 would reach the engine as "?", a corrupted path or
    // password: nothing is written.
    if (!isLatin1(text)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The DORN input file text holds a character outside Latin-1; "
                                                "%1 is not written")
                                     .arg(path));
        return 1;
    }
    const auto crypto = std::make_unique<CCryptoInterfaceLinux>(kInputFileKeySize);
    int rc = crypto->generateKey(0);
    if (rc != 0)
        return rc;
    QString cipher;
    rc = crypto->encrypt(text, cipher);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to encrypt DORN input file"));
        return rc;
    }
    if (!CGlobal::writeFileContents(cipher, path)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to create the encrypted DORN input file"));
        return 1;
    }
    QString sessionKey;
    // The file already exists when this step fails, so a caller must go by the return value and
    // not by the presence of the file.
    rc = crypto->exportKey(0, sessionKey, false);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to export the key used to encrypt DORN input file"));
        return rc;
    }
    key = sessionKey;
    return 0;
}
