/*
 * Prints either the full status report or a short server-settings summary, and then lets the state
 * of the controller connection override the result. execute() calls printStatus(), which picks the
 * report, the production summary or the high-security summary. Both summaries write their lines
 * through printLine(). Only after the printing does execute() ask the adapter whether the
 * controller could be reached.
 */
#include "statuscommandexecutor.h"

#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "report.h"
#include "vekmetadatainterface.h"

namespace {

// Serves as the assumed state, as the value compared with and as the mode text printed in the
// summary.
const QString kProduction = QStringLiteral("Production");

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }
QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

}  // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                               bool deploymentImageMode, bool serverSettings)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadataInterface(metadataInterface),
      m_deploymentImageMode(deploymentImageMode),
      m_serverSettings(serverSettings)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

void CStatusCommandExecutor::printLine(const QString &label, const QString &value)
{
    CGlobal::printToConsole(CReport::labelLine(label, value), true);
}

int CStatusCommandExecutor::execute()
{
    // The printing comes first because the adapter is asked afterwards how its controller reads
    // went. The value kept here counts only if neither check below returns.
    const int result = printStatus();
    // What was printed came from the local copies: a controller that could not be reached
    // fails the command, with the one line that says why.
    CMOXInterface *mox = m_metadataInterface->moxInterface();
    CMOXAdapter *adapter = mox ? mox->adapter() : nullptr;
    if (adapter && adapter->controllerUnreachable()) {
        // The notice is taken from the adapter, so the line appears only when it is still due; the
        // result is 1 either way.
        if (adapter->takeUnreachableNotice())
            displayMessage(CMOXAdapter::controllerUnreachableMessage(), true, true, MessageKind::Error, 0);
        return 1;
    }
    // Not one read from the controller worked: the report is the local copies only, and the
    // command says why (once: a hint already shown is not repeated).
    if (adapter && adapter->noControllerReadWorked()) {
        adapter->diagnoseVelmCommunication();
        return 1;
    }
    return result;
}

int CStatusCommandExecutor::printStatus()
{
    if (!m_serverSettings) {
        CReport report(m_metadataInterface, QString(), false);
        report.generateReport(m_deploymentImageMode);
        return 0;
    }
    // A state that cannot be read leaves the production road.
    QString state = kProduction;
    CMOXInterface *mox = m_metadataInterface->moxInterface();
    // With no interface or no adapter the question is not asked and the preset value stands, so
    // the production summary is printed then too.
    if (mox && mox->adapter())
        mox->adapter()->getVelmSecurityState(state);
    if (state.compare(kProduction, Qt::CaseInsensitive) == 0)
        return printServerSettingsStatus();
    printHighSecurityStatus();
    return 0;
}

void CStatusCommandExecutor::printHighSecurityStatus()
{
    CMOXInterface *mox = m_metadataInterface->moxInterface();
    CIsoMounter mounter(mox ? mox->adapter() : nullptr);
    QString mountPoint;
    // Both a reported hit and a non-empty mount point are needed before the deploy counts as
    // "Pending"; otherwise it is shown as "Uninitialized".
    const bool found = mounter.getUSBMountPoints(mountPoint, {QStringLiteral("installset.json")}) && !mountPoint.isEmpty();
    // This variant reads no BIOS or storage state, so both go in empty and "NA" is handed over as
    // the text for missing states.
    printLine(QStringLiteral("Task Status"), CReport::taskStatusPrefix(QString(), QString(), QStringLiteral("NA"))
                                                 + QStringLiteral("Deploy:")
                                                 + (found ? QStringLiteral("Pending") : QStringLiteral("Uninitialized")));
    printLine(QStringLiteral("Velm Security Mode"), QStringLiteral("High Security"));
}

// Reads the requested settings, settles the force options, prints the summary and derives the
// result from the three task states. Two schemes exist for the force options: with forceOptions
// set, downgrade and rewrite are shown separately; without it they are folded into the single
// "Force Deploy" answer.
int CStatusCommandExecutor::printServerSettingsStatus()
{
    CVEKMetadataInterface &md = *m_metadataInterface;
    CMOXInterface *mox = md.moxInterface();
    const COperatingSystemSettingsNS settings = md.getOperatingSystemSettingsNS();
    const bool forceOptions = mox && mox->getPLForceOptions();
    const HSharedPtr installState = settings.getHIntent(QStringLiteral("InstallState"));
    // Nothing has been printed up to here, so a missing install state ends the command with a log
    // entry only and the result 0.
    if (!installState) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read InstallState from talvserversettings namespace"));
        return 0;
    }
    QString deployState = installState->getString(QStringLiteral("State"));
    QString baselineUri = settings.getString(QStringLiteral("BaselineUri"));
    bool forceInstall = settings.getBool(QStringLiteral("ForceInstall"));
    const QString updateManagerUrl = settings.getString(QStringLiteral("ApplianceUri"));
    const QString deployType = settings.getString(QStringLiteral("InstallType"));
    const HSharedPtr options = md.getHIntent(QStringLiteral("CVEKSettingsData"), QStringLiteral("InstallationOptions"));

    // Example: Rewrite is true and Downgrade false. With forceOptions set, the summary shows Force
    // Deploy "No", Downgrade "No" and Rewrite "Yes". Without it, forceInstall becomes true and the
    // only force line is Force Deploy "Yes".
    bool rewrite = false;
    bool downgrade = false;
    if (options) {
        const bool optionRewrite = options->getBool(QStringLiteral("Rewrite"));
        const bool optionDowngrade = options->getBool(QStringLiteral("Downgrade"));
        if (forceOptions) {
            rewrite = optionRewrite;
            downgrade = optionDowngrade;
            // Clearing the flag is what lets the separate Downgrade and Rewrite lines through
            // further down.
            forceInstall = false;
        } else if (optionRewrite || optionDowngrade) {
            forceInstall = true;
        }
    }

    printLine(QStringLiteral("Update Manager URL"), updateManagerUrl);
    printLine(QStringLiteral("Deploy Type"), deployType);

    QString biosState;
    QString storageState;
    CReport::readTaskStates(md.getHIntentList(QStringLiteral("pltasksettings"), QStringLiteral("TaskSettings")),
                            CReport::MissingResults::KeepsState, biosState, storageState);
    // A Tier10 controller takes a staged or installing deploy for one still to be done.
    if (mox && mox->adapter() && mox->adapter()->isTier10OrHigher()
        && (same(deployState, "Staged") || same(deployState, "Installing")))
        deployState = QStringLiteral("Pending");
    printLine(QStringLiteral("Task Status"), CReport::taskStatusPrefix(biosState, storageState, QStringLiteral("N/A"))
                                                 + QStringLiteral("Deploy:") + deployState);

    // The URI is masked in place, in this local copy, and that must stay ahead of the print, or
    // credentials held in the URI would reach the console.
    CGlobal::maskUriCredentials(baselineUri);
    printLine(QStringLiteral("Baseline URI"), baselineUri);
    printLine(QStringLiteral("Force Deploy"), yesNo(!forceOptions && forceInstall));
    // Without an InstallationOptions record forceInstall still holds the stored ForceInstall
    // value; when that is true these two lines are left out.
    if (forceOptions && !forceInstall) {
        printLine(QStringLiteral("Downgrade"), yesNo(downgrade));
        printLine(QStringLiteral("Rewrite"), yesNo(rewrite));
    }
    printLine(QStringLiteral("Velm Security Mode"), kProduction);

    // deployState may have been rewritten to "Pending" above, and that value counts here. With no
    // other task pending, a "Staged" deploy gives 0 on a Tier10 controller and 1 on a lower one.
    if (same(deployState, "Pending") || same(storageState, "Pending") || same(biosState, "Pending"))
        return 0;
    VEK_LOG(LogLevel::Error, QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                                 .arg(deployState, storageState, biosState));
    return 1;
}
