// CSetCommandExecutor: the setters of the single keys. Each changes only the namespace copy it
// is given and appends its texts to the message buffer it is given; comparisons ignore
// letter case.
#include "setcommandexecutor.h"

#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "executorsupport.h"
#include "global.h"
#include "logger.h"

using ExecutorSupport::containsText;
using ExecutorSupport::sameText;

namespace {

// The text of a range failure or of a stored number.
bool setNumber(CHIntent &copy, const char *member, int value, int low, int high, QString &messages)
{
    // The bounds belong to the accepted range. The range is checked before the copy is touched, so
    // a refused number leaves the old one in place: with bounds 2 and 1440, a value of 1 adds
    // "(2-1440)" to the buffer and stores nothing.
    const QString name = QLatin1String(member);
    if (value < low || value > high) {
        messages += QStringLiteral("Failed to set %1: Value given is out of range (%2-%3)\n").arg(name).arg(low).arg(high);
        return false;
    }
    const bool stored = copy.setInt(name, value);
    if (stored)
        messages += name == QLatin1String("PollingIntervalInMinutes")
                        ? QStringLiteral("Set PollingIntervalInMinutes : %1\n").arg(value)
                        : QStringLiteral("Set %1: %2\n").arg(name).arg(value);
    return stored;
}

// The text after a changed installation option or optional component, by the stored state.
QString optionText(const QString &label, const QString &value, const QString &requestStatus, const QString &laterText)
{
    // The multi-argument arg() fills all places in one pass, so a "%3" inside the user's value
    // stays plain text. Chained arg() calls would replace it.
    if (sameText(requestStatus, QStringLiteral("staged")))
        return QStringLiteral("Set %1: %2\nCurrent deploy status is staged. For %3 to take effect reissue the stage "
                              "command\n")
            .arg(label, value, label == QLatin1String("ForceOptions") ? QStringLiteral("force options") : label);
    // A pending request gets the bare line without `laterText`. Every other status, an empty one
    // included, falls through to the last return and gets it.
    if (sameText(requestStatus, QStringLiteral("pending")))
        return QStringLiteral("Set %1: %2\n").arg(label, value);
    return QStringLiteral("Set %1: %2\n%3\n").arg(label, value, laterText);
}

}  // namespace

// Does no check of its own on the value and adds nothing to a message buffer; `logText` is a
// pattern whose %1 takes the value. The log line is written whether or not the store succeeded, so
// the return value alone tells the outcome.
bool CSetCommandExecutor::setText(CHIntent &copy, const QString &member, const QString &value, const QString &logText)
{
    const bool stored = copy.setString(member, value);
    if (!logText.isEmpty())
        VEK_LOG(LogLevel::Info, logText.arg(value));
    return stored;
}

bool CSetCommandExecutor::setPollingInterval(int minutes, CTALVToolsNS &agent, QString &messages)
{
    // Both ends count: 2 and 1440 are stored, 1 and 1441 are refused. This number goes into the
    // agent namespace, while the retry count goes into the settings one.
    return setNumber(agent, "PollingIntervalInMinutes", minutes, 2, 1440, messages);
}

bool CSetCommandExecutor::setStageRetryCount(int count, CTALVToolsSettingsNS &settings, QString &messages)
{
    // Zero is a valid count here, so it must not be taken to mean "not given"; 11 is the first
    // number refused at the top.
    return setNumber(settings, "StageRetryCount", count, 0, 10, messages);
}

bool CSetCommandExecutor::setFlag(const QString &member, const QString &value, CTALVToolsSettingsNS &settings,
                                  QString &messages)
{
    // Starts as false so that a value that is neither "true" nor "false" stores nothing and ends
    // in the same failure text as a failed store. "yes" is such a value here, unlike in
    // setRebootAllowed.
    bool stored = false;
    QString text;
    if (sameText(value, QStringLiteral("true"))) {
        stored = settings.setBool(member, true);
        text = QStringLiteral("Set %1: True\n").arg(member);
    } else if (sameText(value, QStringLiteral("false"))) {
        stored = settings.setBool(member, false);
        text = QStringLiteral("Set %1: False\n").arg(member);
    }
    messages += stored ? text : QStringLiteral("Failed to set %1\n").arg(member);
    return stored;
}

bool CSetCommandExecutor::setRebootOptions(const QString &action, const QString &message, int delaySeconds,
                                           CTALVToolsSettingsNS &settings, QString &messages)
{
    // Collects the success lines apart from `messages`. If a later step fails, they are dropped
    // and the buffer gets only the failure line, not a claim that some parts were set.
    QString text;
    const HSharedPtr options = settings.getHIntent(QStringLiteral("RebootOptions"));
    bool ok = static_cast<bool>(options);
    // An empty action or message means "not given" and leaves that member as it is. Each step also
    // needs the ones before it to have succeeded, so the first failure skips the rest.
    if (ok && !action.isEmpty()) {
        ok = options->setString(QStringLiteral("Action"), action);
        if (ok)
            text += QStringLiteral("Set RebootAction: %1\n").arg(action);
    }
    if (ok && !message.isEmpty()) {
        ok = options->setString(QStringLiteral("RebootMessage"), message);
        if (ok)
            text += QStringLiteral("Set RebootMessage: %1\n").arg(message);
    }
    // A negative delay is the "not given" mark, because 0 is a real delay and is stored.
    if (ok && delaySeconds >= 0) {
        ok = options->setInt(QStringLiteral("DelaySeconds"), delaySeconds);
        if (ok)
            text += QStringLiteral("Set RebootDelay: %1\n").arg(delaySeconds);
    }
    if (ok) {
        // The changed object is put back under its key only after each given part was accepted.
        // With no part given, this step still runs and the buffer gets just the "will take effect"
        // line.
        ok = settings.setHIntentValue(QStringLiteral("RebootOptions"), options, false);
        if (ok)
            text += QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    }
    messages += ok ? text : QStringLiteral("Failed to set RebootOptions\n");
    return ok;
}

bool CSetCommandExecutor::setForceOptions(const QString &value, CTALVToolsSettingsNS &settings, QString &messages)
{
    const QString status = stored().requestStatus;
    // An empty value leaves the handle null, which takes the same failure path as options that
    // can't be fetched.
    const HSharedPtr options = value.isEmpty() ? HSharedPtr() : settings.getHIntent(QStringLiteral("InstallationOptions"));
    bool ok = static_cast<bool>(options);
    const char *const members[] = {"Downgrade", "Rewrite", "FirmwareOnly", "SoftwareOnly"};
    // Paired by index with `members`, since the word looked for differs from the member name:
    // "FIRMWARE" sets FirmwareOnly. Keep both arrays in the same order, and raise the loop's limit
    // of 4 when adding a pair.
    const char *const words[] = {"DOWNGRADE", "REWRITE", "FIRMWARE", "SOFTWARE"};
    // Options are only switched on here, and one that isn't mentioned keeps its stored state:
    // "REWRITE" over a stored Downgrade of true leaves both true.
    for (int i = 0; ok && i < 4; ++i)
        if (containsText(value, QLatin1String(words[i])))
            ok = options->setBool(QLatin1String(members[i]), true);
    // Runs after the single words, with "ALL" before "None", so "None" has the last say:
    // "DOWNGRADE,None" first sets Downgrade to true and then turns all four options off.
    for (const bool all : {true, false}) {
        if (!ok || !containsText(value, all ? QStringLiteral("ALL") : QStringLiteral("None")))
            continue;
        for (const char *member : members)
            ok = ok && options->setBool(QLatin1String(member), all);
    }
    // Nothing is put back unless each step above succeeded; && skips the call otherwise.
    ok = ok && settings.setHIntentValue(QStringLiteral("InstallationOptions"), options, false);
    messages += ok ? optionText(QStringLiteral("ForceOptions"), value, status,
                                QStringLiteral("Force options will take effect during next stage/deploy operation"))
                   : QStringLiteral("Failed to set ForceOptions\n");
    return ok;
}

bool CSetCommandExecutor::setOptionalComponents(const QString &value, CTALVToolsSettingsNS &settings,
                                                QString &messages)
{
    const QString status = stored().requestStatus;
    const HSharedPtr components =
        value.isEmpty() ? HSharedPtr() : settings.getHIntent(QStringLiteral("OptionalComponents"));
    bool ok = static_cast<bool>(components);
    const char *const members[] = {"WOLK", "SNMP", "WBEM"};
    // A component that isn't mentioned keeps its state, so "SNMP" doesn't switch WBEM off.
    // Clearing takes "None".
    for (const char *member : members)
        if (ok && containsText(value, QLatin1String(member)))
            ok = components->setBool(QLatin1String(member), true);
    // Must come after the loop above: "SNMP,None" sets SNMP to true first and ends with all three
    // false.
    if (ok && containsText(value, QStringLiteral("None")))
        for (const char *member : members)
            ok = ok && components->setBool(QLatin1String(member), false);
    ok = ok && settings.setHIntentValue(QStringLiteral("OptionalComponents"), components, false);
    messages += ok ? optionText(QStringLiteral("OptionalComponents"), value, status,
                                QStringLiteral("OptionalComponents settings will take effect during next stage/deploy "
                                               "operation"))
                   : QStringLiteral("Failed to set OptionalComponents\n");
    return ok;
}

bool CSetCommandExecutor::setRebootAllowed(const QString &value, CTALVToolsSettingsNS &settings, QString &messages)
{
    // The command line's validation has turned "yes" into "True"; an imported file may still
    // say "yes".
    const bool allowed = sameText(value, QStringLiteral("true")) || sameText(value, QStringLiteral("yes"));
    // The text shows the flag as understood, not as typed: "yes" is reported as "true", and any
    // other word, or an empty value, as "false".
    const QString shown = allowed ? QStringLiteral("true") : QStringLiteral("false");
    const bool stored = settings.setBool(QStringLiteral("RebootAllowed"), allowed);
    messages += stored ? QStringLiteral("Successfully set reboot allowed flag to : %1").arg(shown)
                       : QStringLiteral("Failed to set reboot allowed flag to : %1").arg(shown);
    return stored;
}

bool CSetCommandExecutor::setEnableVelmQueuedUpdates(const QString &value, CTALVToolsSettingsNS &settings,
                                                     QString &messages)
{
    // The tier is checked before the value is looked at, so on a lower tier even "false" is
    // refused and the copy stays unchanged.
    if (!isTier10OrHigher()) {
        messages += QStringLiteral("Set enable Velm queued flag is valid only on systems Tier10 and above");
        return false;
    }
    // Only "true" switches the flag on; "yes" counts as false here, as does any other text.
    const bool enable = sameText(value, QStringLiteral("true"));
    const QString shown = enable ? QStringLiteral("true") : QStringLiteral("false");
    const bool stored = settings.setBool(QStringLiteral("EnableVelmQueuedUpdates"), enable);
    messages += stored ? QStringLiteral("Successfully set Enable Velm queued update to : %1").arg(shown)
                       : QStringLiteral("Failed to set Enable Velm queued update to : %1").arg(shown);
    return stored;
}

bool CSetCommandExecutor::setBaselineUri(const QString &value, CTALVToolsSettingsNS &settings, QString &messages,
                                         bool &pending, bool internal)
{
    bool ok = settings.setString(QStringLiteral("UriBaseline"), value);
    // Reset before the first return, so the caller never sees an old value, even when the store
    // fails.
    pending = false;
    if (!ok) {
        messages += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    // Shown masked; stored whole.
    QString shown = value;
    // Works on a copy because the user's credentials must not reach the message buffer, while the
    // stored URI needs them.
    CGlobal::maskUriCredentials(shown);
    messages += QStringLiteral("Set Baseline URI: %1\n").arg(shown);

    const StoredState &state = stored();
    // The version is cleared and `pending` raised only for a user's own SET: an internal call, an
    // import or a request that is already pending skips both.
    if (!internal && !sameText(state.requestStatus, QStringLiteral("pending")) && !m_isImport) {
        pending = true;
        ok = settings.setString(QStringLiteral("UriBaselineVersion"), QString());
        VEK_LOG(LogLevel::Info,
                ok ? QStringLiteral("Cleared Baseline version") : QStringLiteral("Failed to clear Baseline version"));
        // What the user does next is said once the request is recorded, for the mode the
        // run leaves (the write-back).
    }
    // A real baseline switches the queued updates flag off if stored() has it on. The value "None"
    // names no baseline, so the flag stays as it is.
    if (state.enableVelmQueuedUpdates && !sameText(value, QStringLiteral("None"))) {
        ok = settings.setBool(QStringLiteral("EnableVelmQueuedUpdates"), false);
        VEK_LOG(LogLevel::Info, ok ? QStringLiteral("Succesfully disabled enablevelmqueuedupdates flag")
                                       : QStringLiteral("Failed to disable enablevelmqueuedupdates flag"));
    }
    return ok;
}

bool CSetCommandExecutor::setIsSelfUpdate(const QString &value, CTALVToolsNS &agent)
{
    // Anything but the two words returns false with the namespace untouched. The caller gets no
    // text and can't tell a refused value from a failed store.
    if (sameText(value, QStringLiteral("true")))
        return agent.setBool(QStringLiteral("IsSelfUpdate"), true);
    if (sameText(value, QStringLiteral("false")))
        return agent.setBool(QStringLiteral("IsSelfUpdate"), false);
    return false;
}

bool CSetCommandExecutor::setTALVDORNPid(const QString &value, CTALVToolsNS &agent)
{
    // Base 10 is fixed, so "010" is read as ten, not as octal eight.
    return agent.setInt(QStringLiteral("TALVDORNPID"), value.toInt(nullptr, 10));
}

bool CSetCommandExecutor::setDirectDeploy(const QString &value, CTALVToolsSettingsNS &settings)
{
    // There is no refusal: each value other than "true" is stored as false.
    const bool direct = sameText(value, QStringLiteral("true"));
    const bool stored = settings.setBool(QStringLiteral("DirectDeploy"), direct);
    VEK_LOG(LogLevel::Info, QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(direct ? 1 : 0));
    return stored;
}
