// CMOXAdapter: facts about the management controller (SMBIOS flag, generation and firmware
// version, security state, clock, access check, managed-by tests, certificate login state)
// and the diagnosis printed after a failed controller contact.
#include "moxadapter.h"

#include <QFile>

#include "global.h"
#include "logger.h"
#include "redfishlib.h"
#include "restresultcode.h"
#include "systempath.h"

namespace {

const char kServiceRootUri[] = "/redfish/v1/";
const char kCertificateAuthenticationUri[] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
// Appears only in the hint texts. The comparison itself uses the float constant below, so both
// have to change together.
const char kMinimumFirmware[] = "2.30";
// Applies to generation 4 alone: checkVelmFirmwareVersion accepts later generations and refuses
// earlier ones whatever their version is.
constexpr float kMinimumGeneration4Version = 2.3f;

}  // namespace

// Turns the library's negative question into a result code: bit 0 clear gives Failure, bit 0 set
// gives Success. A lock that cannot be taken gives Failure as well, so only the log tells the two
// apart.
int CMOXAdapter::queryVelmSmbiosFlag()
{
    if (lock() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock velmrest.lock"));
        return RestResultCode::Failure;
    }
    const bool clear = CRedfishLib::isSmbiosType224Bit0Clear();
    unlock();
    return clear ? RestResultCode::Failure : RestResultCode::Success;
}

// Reads generation and version under the velmrest lock, either through the static library query,
// which needs no library object, or through m_redfishlib after ensureRedfishLib has run. Any
// library error is folded into Failure; the library's own code does not reach the caller.
int CMOXAdapter::getVelmFirmwareVersion(int &generation, float &version, bool withoutSession)
{
    if (lock() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock velmrest.lock"));
        return RestResultCode::Failure;
    }
    int result;
    if (withoutSession) {
        result = CRedfishLib::queryFirmwareVersion(generation, version);
    } else {
        ensureRedfishLib();
        result = m_redfishlib->getFirmwareVersion(generation, version);
    }
    // An answer proves that the controller can be reached. A failed read leaves the flag as it
    // was.
    if (result == 0)
        m_controllerUnreachable = false;
    unlock();
    return result == 0 ? RestResultCode::Success : RestResultCode::Failure;
}

// Keeps "could not be read" apart from "too old": a failed read returns its own code, and
// FirmwareTooOld needs a version that was really read. Generation 4 with 2.10 is too old,
// generation 4 with 2.40 passes, generation 5 with 1.05 passes and generation 3 with 2.80 is too
// old.
int CMOXAdapter::checkVelmFirmwareVersion()
{
    int generation = 0;
    float version = 0.0f;
    const int result = getVelmFirmwareVersion(generation, version, false);
    if (result != RestResultCode::Success)
        return result;
    // Has to come before the version test, because a generation 5 version such as 1.05 would fail
    // the comparison with 2.3.
    if (generation > 4)
        return RestResultCode::Success;
    if (generation < 4 || version < kMinimumGeneration4Version)
        return RestResultCode::FirmwareTooOld;
    return RestResultCode::Success;
}

// The library call's own result is not used: success is judged by whether state holds text
// afterwards. Callers should therefore pass an empty string, as communicationHint does.
int CMOXAdapter::getVelmSecurityState(QString &state)
{
    if (lock() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock velmrest.lock"));
        return RestResultCode::Failure;
    }
    ensureRedfishLib();
    m_redfishlib->getSecurityState(state);
    if (!state.isEmpty())
        m_controllerUnreachable = false;
    unlock();
    return state.isEmpty() ? RestResultCode::Failure : RestResultCode::Success;
}

// Returns the controller's "DateTime" text as it stands, without parsing it. An empty string is
// the only sign of a failed request or a missing document.
QString CMOXAdapter::getVelmDateTime(QString &etag)
{
    HSharedPtr answer;
    if (performGetRequest(m_dateTimeUri, answer, etag) == RestResultCode::Success && answer)
        return answer->getString(QStringLiteral("DateTime"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Unable to get VELM Time at this moment."));
    return QString();
}

// Checks access by reading the managers resource: the body is thrown away and only the result code
// counts.
bool CMOXAdapter::verifyVelmAccess(QString &etag)
{
    QByteArray response;
    return performOperation(QStringLiteral("rawget"), m_managersUri, response, etag, CHIntent())
        == RestResultCode::Success;
}

// Looks for the manager's name under Oem, Talve, Manager in a service root that has already been
// read. A missing level at any point means "not managed" and is no error.
bool CMOXAdapter::isManagedBy(const HSharedPtr &serviceRoot, const QString &manager, const QString &matchLine)
{
    if (!serviceRoot)
        return false;
    const HSharedPtr oem = serviceRoot->getHIntent(QStringLiteral("Oem"));
    const HSharedPtr talve = oem ? oem->getHIntent(QStringLiteral("Talve")) : HSharedPtr();
    if (!talve)
        return false;
    bool managed = false;
    for (const HSharedPtr &element : talve->getHIntentList(QStringLiteral("Manager"))) {
        // A partial match that ignores case, so "Skyleaf" is also found in a longer entry such as
        // "SKYLEAF 5". The loop runs on after a hit, so matchLine is logged once for each matching
        // element.
        if (element && element->getString(QStringLiteral("ExternalManager")).contains(manager, Qt::CaseInsensitive)) {
            VEK_LOG(LogLevel::Info, matchLine);
            managed = true;
        }
    }
    return managed;
}

// Reads the service root anew on every call. A failed read gives false, which callers cannot tell
// from a server without that manager.
bool CMOXAdapter::serviceRootNames(const QString &manager, const QString &matchLine)
{
    HSharedPtr serviceRoot;
    QString etag;
    if (performGetRequest(QLatin1String(kServiceRootUri), serviceRoot, etag) != RestResultCode::Success)
        return false;
    return isManagedBy(serviceRoot, manager, matchLine);
}

bool CMOXAdapter::isManagedBySkyleaf()
{
    return serviceRootNames(QStringLiteral("Skyleaf"), QStringLiteral("Server Managed by SKYLEAF"));
}

bool CMOXAdapter::isManagedByPalisar()
{
    return serviceRootNames(QStringLiteral("TALVE Palisar"), QStringLiteral("Server Managed by Palisar"));
}

// Works on a body that has already been fetched. If it cannot be parsed, both flags keep the
// values the caller gave them.
int CMOXAdapter::parseCertificateAuthenticationState(const QByteArray &response, bool &certificateLoginEnabled,
                                                     bool &strictCacModeEnabled)
{
    const HSharedPtr answer = parseAnswerObject(response);
    if (!answer)
        return RestResultCode::Failure;
    certificateLoginEnabled = answer->getBool(QStringLiteral("CertificateLoginEnabled"));
    strictCacModeEnabled = answer->getBool(QStringLiteral("StrictCACModeEnabled"));
    VEK_LOG(LogLevel::Info, QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                                .arg(certificateLoginEnabled ? 1 : 0)
                                .arg(strictCacModeEnabled ? 1 : 0));
    return RestResultCode::Success;
}

// The flags are written only when the request and the parsing both succeed, so they mean nothing
// unless the result is Success.
int CMOXAdapter::getCertificateAuthenticationState(bool &certificateLoginEnabled, bool &strictCacModeEnabled)
{
    QByteArray response;
    QString etag;
    const int result = performOperation(QStringLiteral("rawget"), QLatin1String(kCertificateAuthenticationUri),
                                        response, etag, CHIntent());
    if (result != RestResultCode::Success)
        return result;
    return parseCertificateAuthenticationState(response, certificateLoginEnabled, strictCacModeEnabled);
}

void CMOXAdapter::diagnoseVelmCommunication()
{
    // No channel device opens: the one line of that is the whole hint (the questions below
    // would each wait for the channel again and point elsewhere).
    if (CRedfishLib::channelUnreachable()) {
        if (takeUnreachableNotice())
            CGlobal::printToConsole(controllerUnreachableMessage(), true);
        return;
    }
    bool askForDetails = false;
    const QString hint = communicationHint(askForDetails);
    if (m_diagnosisShown)
        return;
    // Set before printing; later calls stop at the test above, so the hint appears at most once
    // for this adapter object.
    m_diagnosisShown = true;
    CGlobal::printToConsole(hint, true);
    // The closing line speaks of the credentials the hint asks for.
    if (askForDetails)
        CGlobal::printToConsole(
            QStringLiteral("The configuration changes for the command will be saved once the details are provided"), true);
}

// Tries the possible causes in a fixed order and returns the text for the first that fits, so
// moving a test changes which hint the user sees. askForDetails becomes true only for the two
// credential texts at the end.
QString CMOXAdapter::communicationHint(bool &askForDetails)
{
    askForDetails = false;
    // A version that could not be read gives another code and falls through to the questions
    // below.
    if (checkVelmFirmwareVersion() == RestResultCode::FirmwareTooOld)
        return QStringLiteral("Current Velm version is less than v%1. Upgrade Velm firmware to v%1 or higher")
            .arg(QLatin1String(kMinimumFirmware));
    // The host's package query, or the channel library itself, found no driver.
    if (!CGlobal::isControllerVibInstalled() || m_lastFailure == RestResultCode::DriverNotInstalled)
        return QStringLiteral("Velm Channel Interface Driver is not installed; VEK cannot function with out Velm "
                              "Channel Interface Driver");
    // Reached when the version was not found too old but Tier10 was not established either. The
    // hints further down are given only with m_isTier10OrHigher set.
    if (!m_isTier10OrHigher)
        return QStringLiteral("Unable to read Velm version details. Ensure that Velm version is v%1 or higher")
            .arg(QLatin1String(kMinimumFirmware));
    // The controller answered, with an error status: no credential or service hint helps.
    if (RestResultCode::refusedByController(m_lastFailure) && m_lastFailure != RestResultCode::Unauthorized)
        return QStringLiteral("Velm answered VEK's requests with an error (%1); VEK could not read its data from "
                              "Velm. Retry the command once Velm answers normally")
            .arg(RestResultCode::describe(m_lastFailure));
    // A missing pid file is taken as a stopped service, and only where m_serviceExpected says that
    // one should be running.
    if (m_serviceExpected && !QFile::exists(sysPath(QLatin1String(CGlobal::pidFilePath()))))
        return QStringLiteral("VEK service is not running. Execute '/etc/init.d/vek restart' and retry the command.");
    askForDetails = true;
    QString state;
    // The first text needs a state that was read and is not "Production" in any letter case. An
    // unreadable state, like "Production" itself, leads to the more cautious general text below.
    if (getVelmSecurityState(state) == RestResultCode::Success
        && state.compare(QLatin1String("Production"), Qt::CaseInsensitive) != 0)
        return QStringLiteral(
            "Velm is in a higher security mode. VEK needs credentials to communicate with Velm. Use vek -set "
            "velmusername=<username> velmpassword=<password> to set the Velm credentials. If Velm is in CAC mode, then "
            "use vek -addcertificate <path_to_certificate_file> to set the certificate details");
    return QStringLiteral(
        "Communication to Velm failed. If Velm is configured in any of the higher security modes, then use vek -set "
        "velmusername=<username> velmpassword=<password> to set the Velm credentials. If Velm is in CAC mode, then use "
        "vek -addcertificate <path_to_certificate_file> to set the certificate details");
}
