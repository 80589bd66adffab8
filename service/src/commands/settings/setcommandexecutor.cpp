/*
 * Applies a list of keys and values in one pass: each key is checked against the stored state and
 * its value rule, then changed in local copies of the agent and settings namespaces, which are
 * written once after the loop. The Run object carries what the keys leave for that write: changed
 * flags, messages, the first refusal code and follow-up work. A refused key does not stop the
 * others. The write-back stores the settings before the agent namespace, then does what depends on
 * them, such as removing the old staging directory. The backup export comes last.
 */
#include "setcommandexecutor.h"

#include "commandindex.h"
#include "constants.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "restresultcode.h"
#include "vekmetadatainterface.h"

#include <QFileInfo>

using ExecutorSupport::sameText;

namespace {

const QString kParameterIndex = QStringLiteral("parameter_index");
const QString kParameterValue = QStringLiteral("parameter_value");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kUpdateSubOperationAllowed = QStringLiteral("UpdateSubOperationAllowed");
const QString kIgnore = QStringLiteral("Ignore");
// Looked for anywhere in an imported baseline URI, so it must match the text an export puts in
// place of the credentials; otherwise an import would store a masked URI.
const QString kMask = QStringLiteral("<********>");

int toInt(const QString &value)
{
    return value.toInt(nullptr, 10);  // not a number: 0
}

// Each key's texts begin on a line of their own, also after a text that ends without a
// line break.
void separate(QString &messages)
{
    if (!messages.isEmpty() && !messages.endsWith(QLatin1Char('\n')))
        messages += QLatin1Char('\n');
}

// The key word of a parameter, for the line that names the refused keys.
QString keyWord(const HSharedPtr &parameter, int setKey)
{
    bool present = false;
    const QString name = parameter->getString(QStringLiteral("parameter_name"), &present);
    return present && !name.isEmpty() ? name.toUpper() : QString::number(setKey);
}

}  // namespace

CSetCommandExecutor::CSetCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                         const HIntentList &parameters,
                                         const CCommandExecutorSharedPtr &registerExecutor,
                                         const CCommandExecutorSharedPtr &deregisterExecutor,
                                         const CCommandExecutorSharedPtr &backupExportExecutor, bool import)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadata(metadataInterface),
      m_parameters(parameters),
      m_registerExecutor(registerExecutor),
      m_deregisterExecutor(deregisterExecutor),
      m_backupExportExecutor(backupExportExecutor),
      m_isImport(import)
{
}

CSetCommandExecutor::~CSetCommandExecutor()
{
    m_backupExportExecutor.reset();
    m_deregisterExecutor.reset();
    m_registerExecutor.reset();
    m_parameters.clear();
}

void CSetCommandExecutor::setArgumentList(const HIntentList &parameters)
{
    m_parameters = parameters;
}

// Takes one picture of the values the state rules need, so the keys of a run are judged by the
// same state. Example: in a list of REQUESTSTATUS and then FORCE, the FORCE rule still sees the
// old status.
void CSetCommandExecutor::readStoredState()
{
    CVEKMetadataInterface &metadata = *m_metadata;
    m_stored.requestStatus = metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    m_stored.enableVelmQueuedUpdates = metadata.getBool(SETTINGS_NAMESPACE, QStringLiteral("EnableVelmQueuedUpdates"));
    m_stored.operationRequestor = metadata.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    m_stored.mode = metadata.getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    m_stored.serviceState = metadata.getString(AGENT_NAMESPACE, QStringLiteral("ServiceState"));
    m_stored.isSelfUpdate = metadata.getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    m_storedRead = true;
}

// Reads on first use, so the state rule can be asked before any execute(); execute() itself
// refreshes the picture on each run.
const CSetCommandExecutor::StoredState &CSetCommandExecutor::stored()
{
    if (!m_storedRead)
        readStoredState();
    return m_stored;
}

bool CSetCommandExecutor::isTier10OrHigher() const
{
    const CMOXInterface *mox = m_metadata->moxInterface();
    return mox && mox->adapter() && mox->adapter()->isTier10OrHigher();
}

// Asked for every key, so keys other than the baseline URI pass at once. Letter case does not
// count: a URI with the scheme HTTPS that ends in ".ISO" passes, one that ends in ".iso?x=1" does
// not, because the last characters of the whole text are tested.
bool CSetCommandExecutor::validateBaselineUri(int setKey, const QString &value)
{
    if (setKey != SetKey::BaselineUri)
        return true;
    return sameText(value, QStringLiteral("None"))
           || ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                || value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
               && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive));
}

bool CSetCommandExecutor::isKeyAllowedInState(int setKey, const QString &value)
{
    const StoredState &state = stored();
    const QString &status = state.requestStatus;
    const QString &requestor = state.operationRequestor;
    const auto refuse = [this](const QString &text) {
        displayMessage(text, true, true, MessageKind::Error, 0);
        return false;
    };
    switch (setKey) {
    case SetKey::PollingIntervalInMinutes:
    case SetKey::IgnoreWarnings:
    case SetKey::Action:
    case SetKey::RebootMessage:
    case SetKey::RebootDelay:
    case SetKey::SaveLogs:
    case SetKey::TpmBypassFlag:
    case SetKey::RebootAllowed:
    case SetKey::VelmUserName:
    case SetKey::VelmPassword:
    case SetKey::DirectDeploy:
    case SetKey::UpdateSubOperationAllowed:
        return true;
    case SetKey::Mode:
        return isModeChangeAllowed(value);
    case SetKey::StagingDirectory:
        // "Pending" is let through whatever isBusyState() says of it: a baseline has then been
        // requested, but the directory may still change.
        if (!sameText(status, QStringLiteral("Pending")) && ExecutorSupport::isBusyState(status))
            return refuse(QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging "
                                         "directory cannot be changed in this state.")
                              .arg(status));
        return true;
    case SetKey::Force:
        if (sameText(status, QStringLiteral("Staging")))
            return refuse(
                QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state").arg(status));
        return true;
    case SetKey::OptionalComponents:
        if (sameText(status, QStringLiteral("Staging")))
            return refuse(QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 "
                                         "state")
                              .arg(status));
        return true;
    case SetKey::StageRetryCount:
        return !sameText(status, QStringLiteral("Staging"));
    case SetKey::OperationRequestor:
    case SetKey::IsSelfUpdate:
    case SetKey::SelfUpdateStatus:
    case SetKey::VekCompName:
    case SetKey::TalvDornPid:
    case SetKey::RequestStatus:
    case SetKey::BaselineVersion:
    case SetKey::Verify:
        // These keys open only once an ISSELFUPDATE parameter with the value true has been met, so
        // that entry must stand before them in the list. ISSELFUPDATE=true passes its own check
        // because execute() raises the flag first; ISSELFUPDATE=false passes only after an earlier
        // true.
        return m_selfUpdateSeen;
    case SetKey::InstallStageOccurredMode:
        if (sameText(status, QStringLiteral("Staging")) || sameText(status, QStringLiteral("Installing"))) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
            return false;
        }
        return true;
    case SetKey::BaselineUri:
        if (m_metadata->hasVelmTaskQueueEntries() && !sameText(value, QStringLiteral("None")))
            return refuse(QStringLiteral("Set baselineuri can be set only when Velm task queue is empty"));
        if (sameText(status, QStringLiteral("Staging")))
            return refuse(
                QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state").arg(status));
        // Either a self-update or one of two requestors opens the key. m_selfUpdateSeen comes from
        // the parameters, so a list with ISSELFUPDATE=true further up is accepted whoever the
        // stored requestor is.
        if (m_selfUpdateSeen || sameText(requestor, QStringLiteral("OS Administrator"))
            || sameText(requestor, QStringLiteral("Gathra")))
            return true;
        return refuse(QStringLiteral("Failed to set Baseline URI: Server is under Palisar control, Baseline URI cannot "
                                     "be changed. Contact your Palisar administrator to change baseline"));
    case SetKey::EnableVelmQueuedUpdates:
        // The requestor is asked first, because the status counts only for "OS Administrator". A
        // requestor outside the three names, an empty one included, is refused with the state
        // text.
        if (sameText(requestor, QStringLiteral("OS Administrator"))) {
            if (sameText(status, QStringLiteral("Pending")) || sameText(status, QStringLiteral("Staging"))
                || sameText(status, QStringLiteral("Installing")))
                return refuse(QStringLiteral("Setting enable Velm queued update flag is not allowed in state %1").arg(status));
            return true;
        }
        if (sameText(requestor, QStringLiteral("TALVPalisar")) || sameText(requestor, QStringLiteral("TALVE Palisar")))
            return refuse(QStringLiteral("Setting enable Velm queued update flag is not allowed when system is under %1 "
                                         "control. Contact your Palisar administrator to change the flag")
                              .arg(requestor));
        return refuse(QStringLiteral("Setting enable Velm queued update flag is not allowed in state %1").arg(status));
    default:  // VELMCERTIFICATE, 0 and any unknown number
        return false;
    }
}

int CSetCommandExecutor::execute()
{
    Run run;
    m_refusedKeys.clear();
    m_onlyKeysRefused = false;
    // Keeps the first code and collects every key. Example: a key barred by the state gives 15 and
    // a later bad URI gives 16; the run ends with 15 and both names in the list.
    const auto refused = [&run](int code, const QString &key) {
        if (run.refusal == 0)
            run.refusal = code;
        run.refusedKeys.append(key);
    };
    // The stored state is what the rules and setters see until the write-back.
    readStoredState();
    // The setters work on these two objects, which writeBack() stores after the loop. Leaving the
    // loop early with a return would therefore lose the changes collected here so far.
    CTALVToolsNS agent = m_metadata->getTALVToolsNS();
    CTALVToolsSettingsNS settings = m_metadata->getTALVToolsSettingsNS();

    for (const HSharedPtr &parameter : qAsConst(m_parameters)) {
        if (!parameter)
            continue;
        bool hasIndex = false;
        const int setKey = parameter->getInt(kParameterIndex, &hasIndex);
        if (!hasIndex)
            continue;
        bool hasValue = false;
        const QString value = parameter->getString(kParameterValue, &hasValue);
        // The flag takes effect before the key's own rule is asked.
        if (setKey == SetKey::IsSelfUpdate && sameText(value, QStringLiteral("true")))
            m_selfUpdateSeen = true;
        // Missing differs from empty: an empty value goes on to the rules and setters, a missing
        // one is skipped and does not count as refused.
        if (!hasValue)
            continue;
        if (!isKeyAllowedInState(setKey, value)) {
            refused(15, keyWord(parameter, setKey));
            continue;
        }
        if (!validateBaselineUri(setKey, value)) {
            displayMessage(QStringLiteral("Argument value provided is invalid %1").arg(setKey), true, true,
                           MessageKind::Error, 0);
            refused(16, keyWord(parameter, setKey));
            continue;
        }
        separate(run.settingsMessages);
        separate(run.agentMessages);
        if (!applyKey(setKey, value, agent, settings, run))
            refused(16, keyWord(parameter, setKey));
    }

    if (!run.settingsMessages.isEmpty())
        displayMessage(run.settingsMessages, false, true, MessageKind::Info, 0);
    if (!run.agentMessages.isEmpty())
        displayMessage(run.agentMessages, false, true, MessageKind::Info, 0);
    if (!run.refusedKeys.isEmpty())
        displayMessage(QStringLiteral("Settings not applied: %1").arg(run.refusedKeys.join(QStringLiteral(", "))), true,
                       true, MessageKind::Error, 0);
    m_refusedKeys = run.refusedKeys;

    // Any non-zero result is returned at once: no backup is made, and m_onlyKeysRefused stays
    // false, which an importer takes as a failure of the whole file.
    const int written = writeBack(agent, settings, run);
    if (written != 0)
        return written;
    // A run that wrote what passed keeps the backup in step with the stored settings, also
    // when some key was refused.
    if (m_backupExportExecutor && (run.refusal == 0 || run.settingsChanged || run.agentChanged))
        m_backupExportExecutor->execute();
    // Example: FORCE is stored and STAGINGDIRECTORY is barred by the state. The refusal is 15,
    // settingsChanged is true, the write gives 0 and the backup runs; the flag is then true and 15
    // is returned.
    m_onlyKeysRefused = run.refusal != 0;
    return run.refusal;
}

// Sends one key to its setter and returns whether it was applied; false becomes code 16 in
// execute(). The setter's answer goes through one of the two helpers below, which also marks the
// namespace that has to be written.
bool CSetCommandExecutor::applyKey(int setKey, const QString &value, CTALVToolsNS &agent,
                                   CTALVToolsSettingsNS &settings, Run &run)
{
    bool applied = true;
    // In both helpers the run's flag only goes from false to true, while `applied` takes this
    // key's result alone. Example: a key that succeeds and then one that fails in the same
    // namespace leave the flag true, so the first is still written and only the second is
    // reported.
    const auto agentIf = [&run, &applied](bool changed) {
        run.agentChanged = run.agentChanged || changed;
        applied = changed;
    };
    const auto settingsIf = [&run, &applied](bool changed) {
        run.settingsChanged = run.settingsChanged || changed;
        applied = changed;
    };
    QString &sm = run.settingsMessages;
    switch (setKey) {
    case SetKey::PollingIntervalInMinutes: agentIf(setPollingInterval(toInt(value), agent, run.agentMessages)); break;
    case SetKey::Mode: applied = applyMode(value, agent, settings, run); break;
    case SetKey::StagingDirectory: {
        bool present = false;
        // Kept before the setter replaces it, because writeBack() needs the old path to remove
        // that directory. If the agent document lacks the member, the key fails with 16.
        run.previousStagingDirectory = agent.getString(kStagingDirectory, &present);
        if (present)
            agentIf(setStagingDirectory(run.previousStagingDirectory, value, agent, run.agentMessages,
                                        run.stagingMoved, run.restage));
        else
            applied = false;
        break;
    }
    case SetKey::Force: settingsIf(setForceOptions(value, settings, sm)); break;
    case SetKey::IgnoreWarnings: settingsIf(setFlag(QStringLiteral("IgnoreWarnings"), value, settings, sm)); break;
    case SetKey::OptionalComponents: settingsIf(setOptionalComponents(value, settings, sm)); break;
    case SetKey::SaveLogs: settingsIf(setFlag(QStringLiteral("SaveLogs"), value, settings, sm)); break;
    case SetKey::TpmBypassFlag: settingsIf(setFlag(QStringLiteral("TpmByPassFlag"), value, settings, sm)); break;
    case SetKey::RebootAllowed: settingsIf(setRebootAllowed(value, settings, sm)); break;
    // The three reboot keys share one setter. Each hands over its own value and puts a null text
    // or -1 in the other places, so the setter can tell which part is meant; a delay that is not a
    // number arrives as 0, not as -1.
    case SetKey::Action: settingsIf(setRebootOptions(value, QString(), -1, settings, sm)); break;
    case SetKey::RebootMessage: settingsIf(setRebootOptions(QString(), value, -1, settings, sm)); break;
    case SetKey::RebootDelay: settingsIf(setRebootOptions(QString(), QString(), toInt(value), settings, sm)); break;
    case SetKey::BaselineUri:
        // A backup or an export carries the URI with its credentials masked: importing it
        // would replace the real URI with the mask.
        if (m_isImport && value.contains(kMask)) {
            // `applied` stays true on this path, so a masked URI is no refused key and importing
            // the agent's own backup can still succeed. The stored UpdateSubOperationAllowed is
            // left alone as well.
            VEK_LOG(LogLevel::Info, QStringLiteral("The imported baseline URI %1 is masked; the stored baseline URI "
                                                   "is kept")
                                        .arg(value));
            break;
        }
        settingsIf(setBaselineUri(value, settings, sm, run.pending, false));
        settings.setString(kUpdateSubOperationAllowed, kIgnore);
        break;
    case SetKey::StageRetryCount: settingsIf(setStageRetryCount(toInt(value), settings, run.agentMessages)); break;
    case SetKey::OperationRequestor:
        agentIf(setText(agent, QStringLiteral("OperationRequestor"), value, QString()));
        if (sameText(value, QStringLiteral("OS Administrator"))) {
            settings.setString(kUpdateSubOperationAllowed, kIgnore);
            // The value is set directly and not through settingsIf(), so the flag has to be raised
            // by hand; otherwise the change would be lost when no other key of the list changes
            // the settings.
            run.settingsChanged = true;
        }
        break;
    case SetKey::IsSelfUpdate: agentIf(setIsSelfUpdate(value, agent)); break;
    case SetKey::SelfUpdateStatus: agentIf(setText(agent, QStringLiteral("SelfUpdateStatus"), value, QString())); break;
    case SetKey::VekCompName: agentIf(setText(agent, QStringLiteral("VEKCompName"), value, QString())); break;
    case SetKey::TalvDornPid: agentIf(setTALVDORNPid(value, agent)); break;
    case SetKey::Verify:
        agentIf(setText(agent, QStringLiteral("Verify"), value, QStringLiteral("Setting autoVerify=%1")));
        break;
    case SetKey::RequestStatus: settingsIf(setText(settings, QStringLiteral("RequestStatus"), value, QString())); break;
    case SetKey::BaselineVersion:
        settingsIf(setText(settings, QStringLiteral("UriBaselineVersion"), value, QString()));
        break;
    case SetKey::InstallStageOccurredMode:
        settingsIf(setText(settings, QStringLiteral("InstallOrStageOccurredViaMode"), value,
                           QStringLiteral("Setting occuredmode=%1")));
        break;
    case SetKey::DirectDeploy: settingsIf(setDirectDeploy(value, settings)); break;
    case SetKey::UpdateSubOperationAllowed:
        settingsIf(setText(settings, kUpdateSubOperationAllowed, value,
                           QStringLiteral("Setting updatesuboperationallowed = %1")));
        break;
    case SetKey::EnableVelmQueuedUpdates: {
        const bool changed = setEnableVelmQueuedUpdates(value, settings, sm);
        settingsIf(changed);
        // Queued updates replace the baseline on the command line. Only when the flag was
        // really set: a refused flag leaves the baseline as it is.
        if (changed && !m_isImport && sameText(value, QStringLiteral("true"))) {
            sm += QLatin1Char('\n');
            // Drops the request that a BASELINEURI key earlier in the same list may have left,
            // before the baseline is set to "None".
            run.pending = false;
            setBaselineUri(QStringLiteral("None"), settings, sm, run.pending, true);
            settings.setString(kUpdateSubOperationAllowed, kIgnore);
        }
        break;
    }
    default:  // 0, VELMUSERNAME, VELMPASSWORD, VELMCERTIFICATE and unknown numbers
        break;
    }
    return applied;
}

// The messages name the path as it was stored, while remove() gets the path that prepare() put
// into `directory`. A failure is shown but does not change the result of the run.
void CSetCommandExecutor::removePreviousStagingDirectory(const QString &previous)
{
    // Only the agent's own directory is removed, where its path leads.
    QString directory;
    QString reason;
    const CStagingDirectory::Outcome outcome =
        CStagingDirectory::prepare(previous, CStagingDirectory::Use::CheckOnly, directory, reason);
    if (outcome != CStagingDirectory::Outcome::Ready) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Previous staging directory %1 is kept: it is not a directory of the "
                                               "agent's own (%2)")
                                    .arg(previous, outcome == CStagingDirectory::Outcome::NotOurs
                                                       ? QStringLiteral("it does not carry VEK's marker")
                                                       : reason));
        displayMessage(QStringLiteral("Failed to remove previous staging directory %1").arg(previous), true, true,
                       MessageKind::Error, 0);
        return;
    }
    if (CStagingDirectory::remove(directory))
        displayMessage(QStringLiteral("Previous staging directory %1 deleted").arg(previous), true, true,
                       MessageKind::Info, 0);
    else
        displayMessage(QStringLiteral("Failed to remove previous staging directory %1").arg(previous), true, true,
                       MessageKind::Error, 0);
}

// Stores the copies and does the follow-up work in an order that matters: settings, the request
// for the new baseline, the agent namespace, the staging directory, the service registration, and
// the requestor last. A failed write or registration decides the result; the refusal of the
// baseline request is returned only when there is none.
int CSetCommandExecutor::writeBack(CTALVToolsNS &agent, CTALVToolsSettingsNS &settings, Run &run)
{
    CVEKMetadataInterface &metadata = *m_metadata;
    int result = 0;
    int pendingRefused = 0;
    bool failed = false;

    bool keptHere = false;
    if (run.settingsChanged) {
        result = metadata.setTALVToolsSettingsNS(settings);
        // Read back after a write that gave 0, because that result can also mean that the values
        // were only kept here; the fresh document tells which.
        keptHere = result == 0 && heldBackLocally(metadata.getTALVToolsSettingsNS());
        if (result != 0) {
            displayMessage(QStringLiteral("Failed to write into VEK settings namespace"), true, true,
                           MessageKind::Error, 0);
            failed = true;
        } else if (run.pending) {
            // The other keys are written whatever the controller says to the request.
            pendingRefused = recordPendingBaseline(agent.getString(QStringLiteral("Mode")));
        }
    }

    // A failed settings write keeps the agent namespace from being written. A refused baseline
    // request does not, since it is held in pendingRefused and leaves `failed` false.
    if (!failed && run.agentChanged) {
        // The old staging directory is removed only after this write: if the write failed with the
        // directory already gone, the stored path would lead nowhere.
        result = metadata.setTALVToolsNS(agent);
        keptHere = keptHere || (result == 0 && heldBackLocally(metadata.getTALVToolsNS()));
        if (result != 0) {
            displayMessage(QStringLiteral("Failed to write into VEK namespace"), true, true, MessageKind::Error, 0);
            failed = true;
        } else {
            // A previous directory whose content stayed where it was is not VEK's to remove.
            if (run.stagingMoved && !run.restage && QFileInfo(run.previousStagingDirectory).exists())
                removePreviousStagingDirectory(run.previousStagingDirectory);
            if (run.restage)
                recordRestage();
            if (run.modeApplied && g_isEsxi700)
                metadata.setString(AGENT_NAMESPACE, QStringLiteral("ServiceState"),
                                   g_isService ? QStringLiteral("Running") : QStringLiteral("Disabled"));
            // Registering wins when both flags are set. A missing executor counts as failure 1,
            // and that result is returned although the agent namespace is already stored.
            if (run.registerService)
                result = m_registerExecutor ? m_registerExecutor->execute() : 1;
            else if (run.unregisterService)
                result = m_deregisterExecutor ? m_deregisterExecutor->execute() : 1;
        }
    }

    if (keptHere)
        tellKeptLocally();
    if (failed && !run.pending)
        return result;
    if (run.pending) {
        // Written after the agent namespace, whose copy was taken before the run and could put the
        // older requestor back. DirectDeploy is cleared only once the requestor is stored.
        if (metadata.setString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"))
            == 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Set operation requestor to OS Administrator"));
            metadata.setBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"), false);
        } else {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set operation requestor to OS Administrator"));
        }
    }
    // Example: the writes succeed but the baseline request is refused with 400, so result is 0 and
    // 400 is returned. Had the register executor given 1 as well, 1 would be returned.
    return result != 0 ? result : pendingRefused;
}

// True when the document says in either of two ways that Velm does not have all of it: the sync
// flag is present and false, or the list of unsynced members is not empty. A document without the
// flag and with an empty list counts as delivered.
bool CSetCommandExecutor::heldBackLocally(const CHIntent &document)
{
    bool present = false;
    const bool synced = document.getBool(QStringLiteral("isWriteSynced"), &present);
    return (present && !synced)
           || !document.getString(QLatin1String(CVEKMetadataInterface::UnsyncedMembersMember)).isEmpty();
}

void CSetCommandExecutor::tellKeptLocally()
{
    // takeUnreachableNotice() stands last in the chain, so it is called only when the controller
    // is unreachable; the general notice below follows in either case.
    CMOXInterface *mox = m_metadata->moxInterface();
    if (mox && mox->adapter() && mox->adapter()->controllerUnreachable() && mox->adapter()->takeUnreachableNotice())
        displayMessage(CMOXAdapter::controllerUnreachableMessage(), true, true, MessageKind::Error, 0);
    displayMessage(QStringLiteral("Velm has not taken the new settings yet; they are kept here and sent to Velm at "
                                  "the next synchronisation"),
                   true, true, MessageKind::Warn, 0);
}

// Stores the status Pending and returns 0 when it was taken or is waiting to be sent, otherwise
// the code of the write. writeBack() calls it once the settings are stored and passes the mode
// from its own copy, so a MODE key of the same run already decides which advice is shown.
int CSetCommandExecutor::recordPendingBaseline(const QString &mode)
{
    const QString advice = mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive)
                               ? QStringLiteral("The Mode is already set to Auto. Service will pick up the new baseline "
                                                "setting automatically")
                               : QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to "
                                                "take effect");
    CVEKMetadataInterface &metadata = *m_metadata;
    const int rc = metadata.setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), QStringLiteral("Pending"));
    // Asked after the write, since the code alone does not settle the case: a waiting value counts
    // as accepted even when rc is not 0.
    const bool waiting = metadata.isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    if (rc == 0 && !waiting) {
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Install state set to pending"), 7);
        displayMessage(advice, true, true, MessageKind::Info, 0);
        return 0;
    }
    if (waiting) {
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Install state set to pending"), 7);
        displayMessage(QStringLiteral("Velm has not taken the deploy state Pending yet; it is kept here and sent to Velm "
                                      "at the next synchronisation"),
                       true, true, MessageKind::Warn, 0);
        displayMessage(advice, true, true, MessageKind::Info, 0);
        return 0;
    }
    // From here on the write has failed and no value is waiting. A code that is no client error
    // gets the general text; a refusal by Velm gets the longer one, because the settings write
    // before this call succeeded and the new baseline is stored.
    if (!RestResultCode::refusedAsClientError(rc)) {
        displayMessage(QStringLiteral("Failed to set deploy state to pending"), true, true, MessageKind::Error, 0);
        return rc;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Failed to set deploy state to pending"));
    displayMessage(QStringLiteral("Velm refused the deploy state Pending (result %1): the new baseline is stored but not "
                                  "requested. Set it again once Velm accepts settings")
                       .arg(rc),
                   true, true, MessageKind::Error, 0);
    return rc;
}
