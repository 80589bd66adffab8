// CReport: the status block (its labels, their values and print conditions) and the advice
// for the user.
#include "report.h"

#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "storedstagingdirectory.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"
#include "workflowlock.h"

#include <QFileInfo>

#include <QDateTime>

#include <algorithm>
#include <map>

namespace {

// The status labels, in the order they are printed.
const QString kUpdateManager = QStringLiteral("System Update Manager");
const QString kUpdateManagerUrl = QStringLiteral("Update Manager URL");
const QString kDeployType = QStringLiteral("Deploy Type");
const QString kTaskStatus = QStringLiteral("Task Status");
const QString kStagingDirectory = QStringLiteral("Staging Directory");
const QString kBaselineUri = QStringLiteral("Baseline URI");
const QString kBaselineVersion = QStringLiteral("Baseline Version");
const QString kModeOfOperation = QStringLiteral("Mode of Operation");
const QString kPollingInterval = QStringLiteral("Polling Interval In Minutes");
const QString kForceDeploy = QStringLiteral("Force Deploy");
const QString kDowngrade = QStringLiteral("Downgrade");
const QString kRewrite = QStringLiteral("Rewrite");
const QString kOptionalComponents = QStringLiteral("Optional Components");
const QString kScheduledStatus = QStringLiteral("Scheduled Status");
const QString kScheduledTime = QStringLiteral("Scheduled Time in UTC");
const QString kVelmTime = QStringLiteral("Current Velm Time in UTC");
// This label is also the name of the settings member that buildStatusReport reads, so rewording it
// would break the lookup as well as change the report.
const QString kQueuedUpdates = QStringLiteral("EnableVelmQueuedUpdates");
const QString kUserAction = QStringLiteral("User Action Needed");
const QString kOperationStatus = QStringLiteral("Current Operation Status");
const QString kSecurityMode = QStringLiteral("Velm Security Mode");
const QString kCacAuthentication = QStringLiteral("Velm CAC Smartcard Authentication");
const QString kCacStrictMode = QStringLiteral("Velm CAC Strict Mode");

const QString kAgent = QStringLiteral("CVEKData");
const QString kSettingsClass = QStringLiteral("CVEKSettingsData");
// "Settings" and "CVEKSettingsData" are separate namespaces. Both are asked for
// AdditionalMessageIDs: the current operation status reads the list of the first, the failure
// advice the list of the second.
const QString kSettingsKey = QStringLiteral("Settings");
const QString kServerSettings = QStringLiteral("TalvServerSettings");
const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");

// Shared by the states in which an automatic mode could go on but the allowed sub-operation does
// not name the next step.
const char kWaitingForAppliance[] =
    "The update state is waiting for a user triggered action. Provide further instructions from Management "
    "Appliance to allow the update to proceed.";
// For the opposite case: the next step is allowed, but the mode stops short of it, such as
// "autostage" with "deploy" allowed.
const char kUpgradeMode[] =
    "The current mode of VEK is not sufficient to proceed with update. Upgrade the VEK mode to proceed.";

// same() compares the whole text and holds() looks for a part, both in any case. So holds(mode,
// "auto") covers "autostage", "autodeploy" and "autodeployreboot" alike.
bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }
bool holds(const QString &a, const char *b) { return a.contains(QLatin1String(b), Qt::CaseInsensitive); }
QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }
QString onOff(bool value) { return value ? QStringLiteral("On") : QStringLiteral("Off"); }

}  // namespace

// ---- Pure rules ----------------------------------------------------------------------------

QString CReport::fillPlaceholders(const QString &text, const QStringList &arguments)
{
    // The placeholders: "%" and one or two digits, numbered 1 to 99.
    const auto placeholderAt = [&text](int i, int &length) {
        // `length` is the real answer: 0 means that no placeholder starts here, whatever number is
        // returned.
        length = 0;
        if (text.at(i) != QLatin1Char('%') || i + 1 >= text.size() || !text.at(i + 1).isDigit())
            return 0;
        int number = text.at(i + 1).digitValue();
        length = 2;
        // A second digit is taken whenever there is one, so "%12" is number 12 with length 3, and
        // "%123" is number 12 followed by a plain "3".
        if (i + 2 < text.size() && text.at(i + 2).isDigit()) {
            number = number * 10 + text.at(i + 2).digitValue();
            length = 3;
        }
        // "%0" and "%00" are ordinary text and are copied as they stand.
        if (number < 1 || number > 99)
            length = 0;
        return number;
    };
    // The map keeps the numbers sorted, which gives the filling order. A repeated number keeps its
    // single entry and so shares one argument.
    std::map<int, int> argumentOf;  // placeholder number -> argument index
    int length = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int number = placeholderAt(i, length);
        if (length > 0)
            argumentOf.emplace(number, 0);
    }
    // The rank of a number, not the number itself, picks the argument. In "%3 after %1" number 1
    // gets index 0 and number 3 index 1, so the arguments "a" and "b" give "b after a".
    int index = 0;
    for (auto &entry : argumentOf)
        entry.second = index++;

    QString out;
    out.reserve(text.size());
    // The second pass reads the original text and only appends to `out`, so a "%1" inside an
    // argument is never taken for a placeholder.
    for (int i = 0; i < text.size(); ++i) {
        const int number = placeholderAt(i, length);
        if (length > 0) {
            const int argument = argumentOf[number];
            if (argument < arguments.size()) {
                out += arguments.at(argument);
                // Moves to the last character of the placeholder; the loop's own step then leaves
                // it. For "%12" at position 4 this sets i to 6 and the loop goes on at 7.
                i += length - 1;
                continue;
            }
        }
        // Also reached by a placeholder without an argument: its "%" is copied here and its digits
        // follow as plain characters.
        out += text.at(i);
    }
    return out;
}

QString CReport::scheduleStatusText(const QString &status, const QString &scheduledTime, const QString &controllerTime)
{
    // Only a waiting schedule depends on the clock. The first two results below keep the word
    // "Waiting", which getUserActionNeeded looks for; the "Missed" text does not contain it.
    if (!same(status, "Waiting"))
        return status;
    const QDateTime scheduled = QDateTime::fromString(scheduledTime, Qt::ISODate);
    const QDateTime now = QDateTime::fromString(controllerTime, Qt::ISODate);
    // The division drops the seconds towards zero: 90 seconds ahead gives 1, and 59 seconds ahead
    // or behind gives 0. Qt reads a text without a zone as local time, so both times need the same
    // form for the difference to be right.
    const qint64 minutes = scheduled.isValid() && now.isValid() ? now.secsTo(scheduled) / 60 : 0;
    if (minutes > 0)
        return fillPlaceholders(QStringLiteral("%1 (%2 minutes remaining until deployment)"),
                                {status, QString::number(minutes)});
    // Covers 0 down to -15. Because seconds are dropped, 15 minutes 59 seconds late is still -15
    // and inside the window, while 16 minutes late is -16 and missed. Times that do not parse end
    // here as 0 minutes.
    if (minutes >= -15)
        return fillPlaceholders(QStringLiteral("%1 (%2 minutes have passed since the scheduled time, schedule will be "
                                               "executed in next polling interval)"),
                                {status, QString::number(-minutes)});
    return QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule could not be "
                          "honored)");
}

// Walks the whole list and overwrites, which is why the last entry of a type wins. The caller's
// strings keep their value when no entry of that type is usable.
void CReport::readTaskStates(const HIntentList &tasks, MissingResults missing, QString &biosState,
                             QString &storageState)
{
    for (const HSharedPtr &task : tasks) {
        // Each level is fetched only when the one above exists, so a null task or one without
        // Properties falls through to the skip below.
        const HSharedPtr properties = task ? task->getHIntent(QStringLiteral("Properties")) : HSharedPtr();
        const HSharedPtr baseline = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
        if (!baseline)
            continue;
        bool typed = false;
        const QString type = baseline->getString(QStringLiteral("Type"), &typed);
        if (!typed)
            continue;
        const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"));
        // The difference shows when an earlier entry had a state: after a BIOS entry with
        // "Completed", a second one without TaskResults leaves "Completed" with KeepsState, but an
        // empty state with ClearsState.
        if (!results && missing == MissingResults::KeepsState)
            continue;
        const QString state = results ? results->getString(QStringLiteral("TaskState")) : QString();
        if (same(type, "BIOS"))
            biosState = state;
        else if (same(type, "STORAGE"))
            storageState = state;
    }
}

QString CReport::taskStatusPrefix(const QString &biosState, const QString &storageState, const QString &notAvailable)
{
    // The text ends in "; " so that the caller can append the deploy state directly. An empty BIOS
    // state and the storage state "Completed" give "Bios:N/A; LocalStorage:Completed; ".
    return QStringLiteral("Bios:") + (biosState.isEmpty() ? notAvailable : biosState) + QStringLiteral("; ")
           + QStringLiteral("LocalStorage:") + (storageState.isEmpty() ? notAvailable : storageState)
           + QStringLiteral("; ");
}

// The first part of the dotted ID tells whose registry holds the message, the last part is its
// entry name: "VEK.1.0.Success" is an own message named "Success". An empty ID still splits into
// one empty part, so first() and last() are valid and the name is empty.
void CReport::splitMessageId(const QString &messageId, bool &own, QString &name)
{
    const QStringList parts = messageId.split(QLatin1Char('.'));
    own = same(parts.first(), "TALVVEK") || same(parts.first(), "VEK");
    name = parts.last();
}

// ---- The status block ------------------------------------------------------------------------

void CReport::initStatusLabels()
{
    // Starts the table with the defaults that hold when buildStatusReport finds nothing to set.
    // Some labels are left out on purpose of this list: the operation status line, for one, is
    // printed only when the label exists.
    m_statusLabels.reset(new CHIntent());
    for (const QString &label : {kUpdateManager, kUpdateManagerUrl, kTaskStatus, kBaselineUri, kBaselineVersion,
                                 kModeOfOperation})
        m_statusLabels->setString(label, QString());
    m_statusLabels->setString(kForceDeploy, QStringLiteral("No"));
    for (const QString &label : {kOptionalComponents, kScheduledStatus, kVelmTime})
        m_statusLabels->setString(label, QString());
    CMOXInterface *mox = m_metadataInterface ? m_metadataInterface->moxInterface() : nullptr;
    // Downgrade and Rewrite have lines of their own only under this condition. buildStatusReport
    // and printStatusLabels test it too, and the three have to agree.
    if (mox && mox->getPLForceOptions()) {
        m_statusLabels->setString(kDowngrade, QStringLiteral("No"));
        m_statusLabels->setString(kRewrite, QStringLiteral("No"));
    }
}

// Fills the table made by initStatusLabels; printStatusLabels prints it afterwards. The order
// matters: the advice needs m_requestStatus and the scheduled status, and the operation status
// needs the queued-update switch, so those are set first.
void CReport::buildStatusReport(bool deploymentImageMode)
{
    CVEKMetadataInterface &md = *m_metadataInterface;
    CMOXInterface *mox = md.moxInterface();
    HSharedPtr labels = m_statusLabels;

    // 1, 2: the configuration tasks (known only in the deployment image) and the request.
    QString biosState;
    QString storageState;
    // In any other mode both states stay empty and appear as "N/A". ClearsState makes a last task
    // without results show as "N/A" too, instead of keeping the state of an earlier one.
    if (deploymentImageMode)
        readTaskStates(md.getHIntentList(QStringLiteral("tasksettings"), QStringLiteral("TaskSettings")),
                       MissingResults::ClearsState, biosState, storageState);
    // Kept in the object because the advice and the condition for the operation status both work
    // from this one reading.
    m_requestStatus = md.getString(kSettingsClass, QStringLiteral("RequestStatus"));
    labels->setString(kTaskStatus, taskStatusPrefix(biosState, storageState, QStringLiteral("N/A"))
                                       + QStringLiteral("Deploy:") + m_requestStatus);
    const QString requestor = md.getString(kAgent, QStringLiteral("OperationRequestor"));
    VEK_LOG(LogLevel::Info, QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));

    // 3: who manages the updates.
    if (same(requestor, "TALVPalisar")) {
        // printStatusLabels recognises this manager by the display text set here, so the two
        // strings must stay the same.
        labels->setString(kUpdateManager, QStringLiteral("TALVE Palisar"));
        const QString applianceUri = md.getString(kServerSettings, QStringLiteral("ApplianceUri"));
        if (!applianceUri.isEmpty())
            labels->setString(kUpdateManagerUrl, applianceUri);
        labels->setString(kDeployType, md.getString(kServerSettings, QStringLiteral("InstallType")));
    } else {
        // A Skyleaf connection takes the place of the requestor's name here, but the advice still
        // goes by the requestor itself.
        labels->setString(kUpdateManager, md.isManagedBySkyleaf() ? QStringLiteral("Skyleaf") : requestor);
    }

    // 4: staging directory, baseline, mode, polling interval, installation options.
    // A staging directory the agent does not use (its check published that) is shown so.
    const QString staging = md.getString(kAgent, QStringLiteral("StagingDirectory"));
    // Only a published "false" counts as refused. While no check has published a result, the
    // directory is shown without the remark.
    const bool refused = md.hasMember(kAgent, QStringLiteral("IsStagingPathValid"))
                         && !md.getBool(kAgent, QStringLiteral("IsStagingPathValid"));
    labels->setString(kStagingDirectory,
                      refused ? QStringLiteral("%1 (refused, see the VEK log)").arg(staging) : staging);
    QString baselineUri = md.getString(kSettingsClass, QStringLiteral("UriBaseline"));
    // Works on the local string in place and has to come before the value enters the table, since
    // the table's text goes into the report.
    CGlobal::maskUriCredentials(baselineUri);
    labels->setString(kBaselineUri, baselineUri);
    const QString baselineVersion = md.getString(kSettingsClass, QStringLiteral("UriBaselineVersion"));
    labels->setString(kBaselineVersion, baselineVersion.isEmpty() ? QStringLiteral("Waiting for staging") : baselineVersion);
    labels->setString(kModeOfOperation, md.getString(kAgent, QStringLiteral("Mode")));
    labels->setInt(kPollingInterval, md.getInteger(kAgent, QStringLiteral("PollingIntervalInMinutes")));
    if (const HSharedPtr options = md.getHIntent(kSettingsClass, QStringLiteral("InstallationOptions"))) {
        const bool rewrite = options->getBool(QStringLiteral("Rewrite"));
        const bool downgrade = options->getBool(QStringLiteral("Downgrade"));
        // Without separate options one label stands for both flags, and neither flag leaves the
        // default "No". With Rewrite alone set, this form shows Force Deploy "Yes"; the other form
        // shows Rewrite "Yes", Downgrade "No" and Force Deploy "No".
        if (!(mox && mox->getPLForceOptions())) {
            if (rewrite || downgrade)
                labels->setString(kForceDeploy, QStringLiteral("Yes"));
        } else {
            labels->setString(kDowngrade, yesNo(downgrade));
            labels->setString(kRewrite, yesNo(rewrite));
            labels->setString(kForceDeploy, QStringLiteral("No"));
        }
    }

    // 5: optional components.
    if (const HSharedPtr optional = md.getHIntent(kSettingsClass, QStringLiteral("OptionalComponents"))) {
        QStringList on;
        for (const char *name : {"WOLK", "SNMP", "WBEM"})
            if (optional->getBool(QLatin1String(name)))
                on << QLatin1String(name);
        // "None" means that the settings exist and switch nothing on; without the settings object
        // the label stays empty. WOLK and WBEM together give "WOLK,WBEM".
        labels->setString(kOptionalComponents, on.isEmpty() ? QStringLiteral("None") : on.join(QLatin1Char(',')));
    }

    // 6: the schedule.
    const HSharedPtr schedule = md.getHIntent(kSettingsClass, QStringLiteral("Schedule"));
    if (!schedule) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule is null"));
    } else {
        const QString dateTime = schedule->getString(QStringLiteral("DateTime"));
        // Without a time no schedule label is set, and printStatusLabels leaves out the whole
        // group because the scheduled time is empty.
        if (!dateTime.isEmpty()) {
            labels->setString(kScheduledTime, dateTime + QStringLiteral("(+15 minutes window to execute the schedule)"));
            // The controller's time is fetched once, so the printed time and the minutes in the
            // scheduled status belong to the same moment.
            const QString velmTime = md.getVelmDateTime();
            labels->setString(kVelmTime, velmTime);
            labels->setString(kScheduledStatus,
                              scheduleStatusText(schedule->getString(QStringLiteral("ScheduleStatus")), dateTime, velmTime));
        }
    }

    // 7: the queued-update switch and the advice.
    labels->setBool(kQueuedUpdates, md.getBool(kSettingsClass, kQueuedUpdates));
    const int updateMode = md.getQueuedUpdateStatus();
    VEK_LOG(LogLevel::Info, QStringLiteral("Update mode = %1").arg(updateMode));
    // Only the two ends are compared, so the message IDs from pending to disabled must stay next
    // to each other in MessageId. In this range the advice is the Resolution from the agent's own
    // registry, and the request status is not consulted.
    if (updateMode >= MessageId::VelmQueuedUpdatePending && updateMode <= MessageId::VelmQueuedUpdateDisabled) {
        const QString name = messageIdName(updateMode);
        VEK_LOG(LogLevel::Info, QStringLiteral("Message code = %1").arg(name));
        labels->setString(kUserAction, getMessageResolution(name, false, false));
    } else {
        QString advice;
        // False means that the advice is decided and may be stored even when empty. On true the
        // label is left unset.
        if (!getUserActionNeeded(deploymentImageMode, advice))
            labels->setString(kUserAction, advice);
    }

    // 8, 9.
    if (!labels->getBool(kQueuedUpdates) && !deploymentImageMode
        && (m_requestStatus == QLatin1String("Staging") || m_requestStatus == QLatin1String("Installing")
            || m_requestStatus == QLatin1String("Activating")))
        setCurrentOperationStatus();
    setSecurityLabels();
}

// Turns the first message of the "Settings" list into the operation status line. The early returns
// leave the label out of the table, which makes printStatusLabels skip the line.
void CReport::setCurrentOperationStatus()
{
    const HIntentList messages = m_metadataInterface->getHIntentList(kSettingsKey, kAdditionalMessageIds);
    if (messages.isEmpty() || !messages.first())
        return;
    const HSharedPtr first = messages.first();
    const QString messageId = first->getString(QStringLiteral("MessageID"));
    if (messageId.isEmpty())
        return;
    bool own = false;
    QString name;
    splitMessageId(messageId, own, name);
    if (name == QLatin1String("Success"))
        return;
    bool hasArguments = false;
    QStringList arguments = first->getStringList(QStringLiteral("MessageArgs"), &hasArguments);
    // A progress message may carry more arguments than the last three, which are the ones used: of
    // a, b, c, d, e the text gets c, d, e, with c going to the lowest-numbered placeholder.
    if (name.contains(QLatin1String("ComponentDeploymentInProgress")) && arguments.size() > 3)
        arguments = arguments.mid(arguments.size() - 3);
    // The flag is negated because the last parameter asks for the engine's registry, which is
    // where messages that are not the agent's own are looked up.
    QString text = getMessageResolution(name, true, !own);
    // Without MessageArgs the text is kept as it stands in the registry, including any
    // placeholders.
    if (hasArguments)
        text = fillPlaceholders(text, arguments);
    m_statusLabels->setString(kOperationStatus, text);
}

void CReport::setSecurityLabels()
{
    CMOXInterface *mox = m_metadataInterface->moxInterface();
    CMOXAdapter *adapter = mox ? mox->adapter() : nullptr;
    // Without an adapter the controller cannot be asked, and the three security labels stay unset.
    if (!adapter)
        return;
    QString state = QStringLiteral("None");
    // A result of 0 means success. After a failed call the label stays unset, so the "None" above
    // is not reported as if the controller had answered it.
    if (adapter->getVelmSecurityState(state) == 0)
        m_statusLabels->setString(kSecurityMode, state);
    bool certificateLogin = false;
    bool strictMode = false;
    // Both values come from one call, so the two labels are set together or not at all.
    if (adapter->getCertificateAuthenticationState(certificateLogin, strictMode) == 0) {
        m_statusLabels->setString(kCacAuthentication, onOff(certificateLogin));
        m_statusLabels->setString(kCacStrictMode, onOff(strictMode));
    }
}

// Prints the table in a fixed order and decides by the state which lines appear; the values were
// settled before by buildStatusReport.
void CReport::printStatusLabels()
{
    CMOXInterface *mox = m_metadataInterface->moxInterface();
    const bool palisar = same(m_statusLabels->getString(kUpdateManager), "TALVE Palisar");
    const bool scheduled = !m_statusLabels->getString(kScheduledTime).isEmpty();

    printStatusLabel(kUpdateManager);
    if (palisar) {
        printStatusLabel(kUpdateManagerUrl);
        printStatusLabel(kDeployType);
    }
    printStatusLabel(kTaskStatus);
    printStatusLabel(kStagingDirectory);
    // In the queued-update state the baseline lines are left out, although the table holds values
    // for them.
    if (!m_metadataInterface->isVelmQueuedUpdateState()) {
        printStatusLabel(kBaselineUri);
        printStatusLabel(kBaselineVersion);
    }
    printStatusLabel(kModeOfOperation);
    printStatusLabel(kPollingInterval);
    printStatusLabel(kForceDeploy);
    if (mox && mox->getPLForceOptions()) {
        printStatusLabel(kDowngrade);
        printStatusLabel(kRewrite);
    }
    printStatusLabel(kOptionalComponents);
    // The scheduled time stands for the whole group. The scheduled status would not do as a test,
    // since initStatusLabels creates it empty.
    if (scheduled) {
        printStatusLabel(kScheduledStatus);
        printStatusLabel(kScheduledTime);
        if (!m_statusLabels->getString(kVelmTime).isEmpty())
            printStatusLabel(kVelmTime);
    }
    printStatusLabel(kQueuedUpdates);
    printStatusLabel(kUserAction);
    if (m_statusLabels->hasMember(kOperationStatus))
        printStatusLabel(kOperationStatus);
    printStatusLabel(kSecurityMode);
    // The security mode above is printed on any platform, the two smartcard lines only where the
    // platform is supported.
    if (g_isSupportedPlatform) {
        printStatusLabel(kCacAuthentication);
        printStatusLabel(kCacStrictMode);
    }
}

// ---- The advice ------------------------------------------------------------------------------

bool CReport::failureAdvice(QString &advice)
{
    // The loop overwrites its choice, so the last message that says something wins. From
    // "Success", "A", "B" and an empty entry it takes "B" with B's arguments.
    bool chosen = false;
    bool chosenOwn = false;
    QString chosenName;
    QStringList chosenArguments;
    for (const HSharedPtr &message : m_metadataInterface->getHIntentList(kSettingsClass, kAdditionalMessageIds)) {
        if (!message)
            continue;
        bool own = false;
        QString name;
        splitMessageId(message->getString(QStringLiteral("MessageID")), own, name);
        // The list is written with empty entries after the real ones: those name no message.
        if (name.isEmpty() || name == QLatin1String("Success") || name == QLatin1String("FailedDependencyComponent"))
            continue;
        chosen = true;
        chosenOwn = own;
        chosenName = name;
        chosenArguments = message->getStringList(QStringLiteral("MessageArgs"));
    }
    if (chosen) {
        const QString text = getMessageResolution(chosenName, true, !chosenOwn);
        // A chosen message without registry text ends the search: the single MessageID below is
        // consulted only when the list names no usable message.
        if (text.isEmpty())
            return true;
        advice = fillPlaceholders(text, chosenArguments);
        return false;
    }
    // This ID is looked up exactly as stored, without splitting, in the agent's own registry, and
    // gives the Resolution without the Message.
    const QString text = getMessageResolution(m_metadataInterface->getString(kSettingsClass, QStringLiteral("MessageID")),
                                              false, false);
    if (text.isEmpty())
        return true;
    advice = text;
    return false;
}

// The advice is found by going through the states, with the offline check first, and within a
// state the first matching condition wins, so the order of the branches is part of the rules. A
// status that no branch knows leaves the advice empty and returns false.
bool CReport::getUserActionNeeded(bool deploymentImageMode, QString &advice)
{
    CVEKMetadataInterface &md = *m_metadataInterface;
    const QString mode = md.getString(kAgent, QStringLiteral("Mode"));
    const QString requestor = md.getString(kAgent, QStringLiteral("OperationRequestor"));
    const QString subOperation = md.getString(kSettingsKey, QStringLiteral("UpdateSubOperationAllowed"));
    const QStringList messageIds = CVEKMetadataInterface::getMessageID(md.getHIntentList(kSettingsClass, kAdditionalMessageIds));
    const QString operationMode = md.getString(kSettingsClass, QStringLiteral("OperationMode"));
    const QString &status = m_requestStatus;

    // Used where nothing is left for the user to do: the answer is "None" unless the recorded
    // messages include the one about a running engine.
    const auto engineCheck = [&messageIds]() {
        QString engineRunning;
        CGlobal::buildMessageId(MessageId::DornRunningInstanceFound, engineRunning);
        if (messageIds.contains(engineRunning, Qt::CaseInsensitive))
            return QStringLiteral("An instance of DORN is found to be running. Stage/Deploy operation cannot be "
                                  "performed when DORN is running.");
        return QStringLiteral("None");
    };
    // The request status is compared exactly, unlike mode and requestor, which go through same()
    // and match in any case.
    const auto is = [&status](const char *value) { return status == QLatin1String(value); };
    const bool onDemand = same(mode, "ondemand");

    // Comes before the states because it overrides them: stage and deploy commands are refused
    // whatever the status is. In the deployment image the offline mode is not remarked on.
    if (!deploymentImageMode && same(operationMode, "Offline")) {
        advice = QStringLiteral("Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
                                "\"deployreboot\" commands are not allowed.");
    } else if (is("Idle")) {
        if (same(requestor, "TALVPalisar") || same(requestor, "Gathra"))
            advice = QStringLiteral("If the mode is one of the auto modes, wait for the service to start the operation / "
                                    "If the mode is onDemand, execute any command to update the status");
        else
            advice = QStringLiteral("To perform firmware update, in Palisar,  import the server, create, and apply a "
                                    "server profile with baseline. In Skyleaf, connect the server to Skyleaf and trigger "
                                    "an Update Firmware action. In Gathra, import the server and perform Firmware "
                                    "Update.");
    } else if (is("Pending") || is("Scheduled")) {
        // Relies on the text that buildStatusReport stored earlier. A missed schedule no longer
        // says "Waiting", so it is advised like a request without a schedule.
        const bool waiting = m_statusLabels->hasMember(kScheduledStatus)
                             && holds(m_statusLabels->getString(kScheduledStatus), "Waiting");
        if (waiting) {
            // Asked first, because without the service no mode would carry out the schedule.
            if (!CGlobal::isOtherInstanceRunning())
                advice = QStringLiteral("Currently VEK Service is not running, VEK service must be running at the "
                                        "scheduled time for deployment to happen.");
            else if (same(mode, "autodeploy") || same(mode, "autodeployreboot"))
                advice = engineCheck();
            else if (same(requestor, "TALVPalisar"))
                advice = QStringLiteral("Current mode is not supported for schedule, please make sure that mode is "
                                        "changed to AutoDeployReboot before schedule time.");
            else
                advice = QStringLiteral("Current mode is not supported for schedule, please make sure that mode is "
                                        "changed to AutoDeploy/AutoDeployReboot before schedule time.");
        } else if (onDemand) {
            advice = QStringLiteral("Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the "
                                    "components");
        } else if (holds(subOperation, "ignore") || holds(subOperation, "stage")) {
            // Reached by modes other than on-demand. The allowed sub-operation already covers
            // staging, so only a running engine could hold it up.
            advice = engineCheck();
        } else if (holds(mode, "auto")) {
            // An automatic mode without that permission, for example "autodeploy" with neither
            // "stage" nor "ignore" allowed, has to wait for the appliance.
            advice = QLatin1String(kWaitingForAppliance);
        } else {
            advice = engineCheck();
        }
    } else if (is("Staging")) {
        advice = operationAdvice(false);
    } else if (is("Staged")) {
        // Must stay ahead of the next branch, which takes "autostage" whatever is allowed and
        // would advise a command instead of the mode change.
        if (same(mode, "autostage") && holds(subOperation, "deploy"))
            advice = QLatin1String(kUpgradeMode);
        else if (onDemand || same(mode, "autostage"))
            advice = QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
        else if (holds(subOperation, "ignore") || holds(subOperation, "deploy"))
            advice = engineCheck();
        else if (holds(mode, "auto"))
            advice = QLatin1String(kWaitingForAppliance);
        else
            advice = engineCheck();
    } else if (is("Installing")) {
        advice = operationAdvice(true);
    } else if (is("InstalledPendingReboot")) {
        // These modes do not restart the system by themselves. With "reboot" allowed, the
        // automatic ones among them are told to raise the mode; on-demand fails the "auto" test
        // and gets the command.
        const bool belowReboot = onDemand || same(mode, "autostage") || same(mode, "autodeploy");
        if (belowReboot && holds(subOperation, "reboot") && holds(mode, "auto"))
            advice = QLatin1String(kUpgradeMode);
        else if (belowReboot)
            advice = QStringLiteral("Execute \"activate\" or \"deployreboot\" command to reboot the system to activate "
                                    "the components");
        else if (holds(subOperation, "ignore") || holds(subOperation, "reboot"))
            advice = QStringLiteral("None");
        else if (same(mode, "autodeployreboot"))
            advice = QLatin1String(kWaitingForAppliance);
        else
            advice = QStringLiteral("None");
    } else if (is("Activating")) {
        // On-demand alone needs the user here, and even then just when verification is not
        // automatic.
        if (onDemand && same(md.getString(kAgent, QStringLiteral("Verify")), "autoVerify"))
            advice = QStringLiteral("Verification is automatic, user needs to wait until the state moves to Activated");
        else if (onDemand)
            advice = QStringLiteral("Execute verify command after the system gets rebooted");
        else
            advice = QStringLiteral("None");
    } else if (is("Activated")) {
        advice = QStringLiteral("None. Activation is complete and node is updated with the current baseline");
    } else if (is("StageFailed") || is("InstallFailed")) {
        // The cause from the registry, then the step that leads on from the state.
        QString cause;
        const bool noCause = failureAdvice(cause);
        // The next step is set first, so it is there even when no registry explains the failure.
        advice = leadOnFromFailure(requestor, mode, CGlobal::isOtherInstanceRunning());
        // The cause is trimmed and joined with one blank, so "Disk full. " and "To try again, ..."
        // become "Disk full. To try again, ...".
        if (!noCause && !cause.isEmpty())
            advice = cause.trimmed() + QLatin1Char(' ') + advice;
    } else if (is("ActivateFailed") || is("ScheduleFailed")) {
        // The one path that can return true: for these two states the registry text is the whole
        // advice, and no next step is added.
        return failureAdvice(advice);
    }
    return false;
}

// The question is first whether the operation still runs, then who can end it. The engine is asked
// about only for a deploy, so a running engine does not make an interrupted staging look alive.
QString CReport::operationAdvice(bool deploy)
{
    // Running: a stage or deploy, a deploy finish, a recovery, a schedule or a queued run
    // holds the workflow lock for its whole course; an engine that outlived its agent still
    // installs.
    if (CWorkflowLock::isHeldByAnyProcess() || (deploy && CGlobal::isDeploymentEngineRunning()))
        return deploy ? QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete")
                      : QStringLiteral("Staging is in progress and will take several minutes to complete");
    // Interrupted: the repair completes a deploy whose engine left its report, and marks
    // anything else failed. The service repairs it in its cycle; while the service runs, a
    // command leaves the request to it.
    const bool service = CGlobal::isOtherInstanceRunning();
    // An interrupted staging has no engine report that could complete it, so the outcome is the
    // same either way and only the one who marks it failed differs.
    if (!deploy)
        return service ? QStringLiteral("Staging was interrupted and no VEK process is running it. The VEK service "
                                        "marks it failed in its next polling cycle.")
                       : QStringLiteral("Staging was interrupted and no VEK process is running it. Execute \"stage\" "
                                        "command to mark it failed.");
    const CStoredStagingDirectory staging = CStoredStagingDirectory::open(*m_metadataInterface);
    // The engine's kind decides where its report lies. When the staging directory is refused the
    // build file is not examined, and the path for the other kind is used.
    const bool newEngine = staging.isOpen() && CTALVDORNAdapter::isDORNBuildFileValid(staging.path());
    // The report's existence is taken as the sign that the engine finished: the deploy is then
    // recorded with its results instead of being marked failed.
    if (QFileInfo::exists(sysPath(CTALVDORNAdapter::getDORNInstallDetailsFilePath(newEngine))))
        return service ? QStringLiteral("Deploy was interrupted after DORN finished. The VEK service records its "
                                        "results in its next polling cycle.")
                       : QStringLiteral("Deploy was interrupted after DORN finished. Execute \"deploy\" command to "
                                        "record its results.");
    return service ? QStringLiteral("Deploy was interrupted and neither VEK nor DORN is running it. The VEK service "
                                    "marks it failed in its next polling cycle.")
                   : QStringLiteral("Deploy was interrupted and neither VEK nor DORN is running it. Execute "
                                    "\"deploy\" command to mark it failed.");
}

// Works from its arguments alone and always returns a text. Mode and service matter just for the
// requestors of the first branch.
QString CReport::leadOnFromFailure(const QString &requestor, const QString &mode, bool serviceRunning)
{
    // A new baseline URI returns the request to "Pending" (SET), where the administrator may
    // set one; under Palisar only its new request does. The service takes the request up in
    // an automatic mode, once it runs.
    if (same(requestor, "OS Administrator") || same(requestor, "Gathra")) {
        // Both conditions are needed: "autodeploy" with the service running leaves the rest to the
        // service, while the same mode without it, or on-demand with it, needs a stage or deploy
        // command after the new URI.
        if (serviceRunning && holds(mode, "auto"))
            return QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\" command: the request "
                                  "returns to Pending and the VEK service picks it up.");
        return QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\" command: the request returns "
                              "to Pending, then execute \"stage\" or \"deploy\" or \"deployreboot\" command.");
    }
    // Accepts the stored name of the requestor as well as the display text used in the status
    // block.
    if (same(requestor, "TALVPalisar") || same(requestor, "TALVE Palisar"))
        return QStringLiteral("To try again, apply the baseline again in Palisar: its new request returns the request "
                              "to Pending.");
    return QStringLiteral("No VEK command leads on from this state: only a new request from the update manager "
                          "returns it to Pending.");
}
