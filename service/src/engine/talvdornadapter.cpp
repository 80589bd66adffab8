/*
 * Locates a staged engine's executable, log and install details paths for either engine
 * generation, and decides whether the engine may be used. The newEngine flag picks names, paths
 * and error codes throughout. The central path is getDORNVersion(): it checks the staged files,
 * runs the executable from the x64 subdirectory, cuts the version out of its output, admits or
 * refuses it, and on a supported platform also weighs it against the controller's security state.
 * The version it stores in m_dornVersion is what the security state check reads, so that check has
 * to come after the version query.
 */
#include "talvdornadapter.h"

#include "constants.h"
#include "dorngranularupdate.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "messageid.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "securityutilitylinux.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <QDir>

const QString CTALVDORNAdapter::kWorkDirectory = QStringLiteral("/tmp/TALVDORN/");

namespace {

const QString kX64Directory = QStringLiteral("x64");

}  // namespace

// The file list is fixed here from newEngine. m_engineVerified starts false and is set in
// getDORNVersion() once the staged files have passed.
CTALVDORNAdapter::CTALVDORNAdapter(const QString &stagingDirectory, const QString &sourceDirectory,
                                   CVEKMetadataInterface *metadataInterface, bool offlineMode,
                                   bool newEngine)
    : m_sourceDirectory(sourceDirectory),
      m_stagingDirectory(stagingDirectory),
      m_dornVersion(QStringLiteral("")),
      m_metadataInterface(metadataInterface),
      m_startTime(),
      m_hasFailedDependencies(false),
      m_hasOmittedComponents(false),
      m_offlineMode(offlineMode),
      m_newEngine(newEngine),
      m_dornFileNames(engineFileNames(newEngine)),
      m_engineVerified(false),
      m_progressPollIntervalMs(CDornGranularUpdate::kDefaultPollIntervalMs)
{
}

CTALVDORNAdapter::~CTALVDORNAdapter() = default;

// The "H:m:s" format has no zero padding, so a start at 09:05:07 is logged as "9:5:7".
void CTALVDORNAdapter::logEntry(const char *operation) const
{
    VEK_LOG(LogLevel::Info, QStringLiteral("In CTALVDORNAdapter::%1():%2\n")
                                .arg(QLatin1String(operation), m_startTime.toString(QStringLiteral("H:m:s"))));
}

// The list must keep naming the same program that executableName() returns for the same flag,
// since getDORNVersion() starts that one.
QStringList CTALVDORNAdapter::engineFileNames(bool newEngine)
{
    if (newEngine)
        return {TALVONCFG_EXECUTABLE,      DORN_EXECUTABLE,
                TALVONCFG_LIBRARY,         QStringLiteral("dorn_service_x64"),
                GATHERLOGS_SCRIPT,         QStringLiteral("velmrest"),
                QStringLiteral("velmrest_brel.so"), QStringLiteral("redfish.conf")};
    return {TALVONCFG_EXECUTABLE, TALVDORN_EXECUTABLE, TALVONCFG_LIBRARY,
            QStringLiteral("talvdorn_service_x64"), GATHERLOGS_SCRIPT};
}

QString CTALVDORNAdapter::executableName(bool newEngine)
{
    return newEngine ? DORN_EXECUTABLE : TALVDORN_EXECUTABLE;
}

bool CTALVDORNAdapter::getDORNWorkDirectory(QString &directory) const
{
    directory = kWorkDirectory;
    return true;
}

// Valid means exactly the DORNDebrandedVersion result; every other result gives false, and the
// version list is discarded.
bool CTALVDORNAdapter::isDORNBuildFileValid(const QString &directory)
{
    QStringList unused;
    return CGlobal::readDORNVersion(directory, unused) == MessageId::DORNDebrandedVersion;
}

QString CTALVDORNAdapter::getDORNLogDirectory(bool newEngine)
{
    return newEngine ? QStringLiteral("/var/log/dorn/localhost") : QStringLiteral("/var/talv/log/localhost");
}

// The log directory carries no trailing slash, so one is added here: the newer engine gives
// "/var/log/dorn/localhost/DORN_InstallDetails.xml".
QString CTALVDORNAdapter::getDORNInstallDetailsFilePath(bool newEngine)
{
    return getDORNLogDirectory(newEngine) + QLatin1Char('/')
           + (newEngine ? QStringLiteral("DORN_InstallDetails.xml") : QStringLiteral("TALVDORN_InstallDetails.xml"));
}

bool CTALVDORNAdapter::removeDORNInstallDetailsFile(bool newEngine)
{
    return !CGlobal::deleteFile(sysPath(getDORNInstallDetailsFilePath(newEngine)));
}

// Returns everything after the first product name, matched in any case, with white space runs
// reduced to single blanks. Banner text ahead of the name is dropped, while text after the version
// stays in the result.
QString CTALVDORNAdapter::versionTextOf(const QByteArray &output)
{
    const QString text = QString::fromLocal8Bit(output).simplified();
    const int at = text.indexOf(DORN_PRODUCT_NAME, 0, Qt::CaseInsensitive);
    // An output without the marker carries no version.
    if (at < 0)
        return QString();
    return text.mid(at).simplified().mid(DORN_PRODUCT_NAME.size()).simplified();
}

// Admits 7.4 and later: "7.4.1" passes and yields "7.4", "7.3" is refused, and a bare "7" is
// refused because its minor is unknown. A bare "8" passes but leaves dornVersion as it was. Empty
// text still splits into one empty part, which reads as major 0 and is refused.
int CTALVDORNAdapter::admitVersionText(const QString &versionText, QString &dornVersion)
{
    const QStringList parts = versionText.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int major = parts.at(0).toInt();
    const bool hasMinor = parts.size() >= 2;
    const int minor = hasMinor ? parts.at(1).toInt() : 0;
    if (!(major >= 8 || (major == 7 && hasMinor && minor >= 4)))
        return MessageId::TALVDORNVersionMismatch;
    if (hasMinor)
        dornVersion = parts.at(0) + QLatin1Char('.') + parts.at(1);
    return 0;
}

int CTALVDORNAdapter::getDORNVersion()
{
    // The engine runs only after its staged files have passed the check.
    CSecurityUtilityLinux security;
    if (security.verifyDORNFiles(m_stagingDirectory) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Security verification of the DORN files failed at %1; "
                                                "the DORN is not started")
                                     .arg(m_stagingDirectory));
        return MessageId::DORNSecurityVerficationFailed;
    }
    m_engineVerified = true;

    // The path is made absolute because the child runs inside x64, where a relative program path
    // could resolve differently.
    const QString x64 = QDir(m_stagingDirectory + QLatin1Char('/') + kX64Directory).absolutePath();
    const QString program = x64 + QLatin1Char('/') + executableName(m_newEngine);
    QByteArray output;
    if (!CGlobal::runProcess(x64, program, {DORN_OPTION_VERSION}, output, kVersionQueryTimeLimitMs)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to get the DORN version from %1").arg(program));
        return m_newEngine ? MessageId::DORNExecutionError : MessageId::TALVDORNExecutionError;
    }
    const QString versionText = versionTextOf(output);
    VEK_LOG(LogLevel::Info, QStringLiteral("DORN version : %1").arg(versionText));
    // Starts from the stored version, so an admitted text without a minor keeps the earlier value.
    QString version = m_dornVersion;
    if (admitVersionText(versionText, version) != 0)
        return MessageId::TALVDORNVersionMismatch;
    m_dornVersion = version;
    if (!g_isSupportedPlatform)
        return 0;
    return isDORNVersionAllowedInSecurityState() ? 0 : MessageId::DORNVersionMismatchInHighSecurityMode;
}

// Compares major.minor as a decimal number: "8.1" passes in every state, while "7.9" or an empty
// version (read as 0) needs Production mode.
bool CTALVDORNAdapter::isDORNVersionAllowedInSecurityState()
{
    QString state;
    CMOXInterface *controller = m_metadataInterface ? m_metadataInterface->moxInterface() : nullptr;
    CMOXAdapter *rest = controller ? controller->adapter() : nullptr;
    // A version of 8.1 or later is allowed in every state, so only an older one needs the state.
    const bool newEnoughForEveryState = m_dornVersion.toDouble() >= 8.1;
    if (newEnoughForEveryState)
        return true;
    // A missing metadata interface, controller or adapter counts as a failed state query, so an
    // older version is refused then too.
    const int result = rest ? rest->getVelmSecurityState(state) : 1;
    if (result != 0) {
        // Without the state the older version cannot be shown to be allowed: refused.
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read the Velm security state (%1); the DORN "
                                                "version [%2] is allowed only in Production mode and is refused")
                                     .arg(result)
                                     .arg(m_dornVersion));
        return false;
    }
    if (state.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0)
        return true;
    const bool allowed = newEnoughForEveryState;
    if (!allowed)
        VEK_LOG(LogLevel::Error, QStringLiteral("The DORN version [%1] is not allowed while Velm is in %2 mode")
                                     .arg(m_dornVersion, state));
    return allowed;
}
