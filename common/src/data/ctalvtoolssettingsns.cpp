/*
 * Validates the update settings as read from the controller: two baseline URIs, the request
 * status, the operation mode and the reboot options. Helpers check the URIs and the nested reboot
 * object, and the main method combines their results with its own checks. A failure clears the
 * result without ending the run, so one call logs what is wrong across the whole object.
 */
#include "ctalvtoolssettingsns.h"

#include "command.h"
#include "commandindex.h"
#include "constants.h"
#include "global.h"
#include "logger.h"

#include <QStringList>

namespace {

// The URI as it may appear in the log: its credentials masked, the member left unchanged.
QString loggableUri(const QString &uri)
{
    // Masking changes its argument in place, so it is done on a copy.
    QString masked = uri;
    CGlobal::maskUriCredentials(masked);
    return masked;
}

// Serves both baselines; the caller supplies the member name and the messages. `invalidMessage`
// must contain %1, which takes the masked URI.
bool checkBaseline(const CHIntent &object, const QString &member, const QString &missingMessage,
                   const QString &invalidMessage)
{
    bool ok = false;
    const QString uri = object.getString(member, &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, missingMessage);
        return false;
    }
    // The check gets a copy, so the URI logged below is the one that was read.
    QString value = uri;
    if (CCommand::validateSetValue(SetKey::BaselineUri, value, false))
        return true;
    VEK_LOG(LogLevel::Info, invalidMessage.arg(loggableUri(uri)));
    return false;
}

// Checks the delay, message and action independently, so an object lacking all three gets three
// log lines. The caller must have ruled out a null object, since a reference is taken.
bool checkRebootOptions(const CHIntent &options)
{
    bool valid = true;
    bool ok = false;

    // Read as 64 bits, like the polling interval.
    const qlonglong delay = options.getLongLong(QStringLiteral("DelaySeconds"), &ok);
    // 60 and 3600 themselves pass. As 32 bits, 4294967396 would become 100 and be accepted; as 64
    // bits it is refused.
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find reboot delay in vek settings namespace"));
        valid = false;
    } else if (delay < 60 || delay > 3600) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Reboot delay value %1 is invalid").arg(delay));
        valid = false;
    }

    const QString message = options.getString(QStringLiteral("RebootMessage"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find reboot message in vek settings namespace"));
        valid = false;
    } else {
        QString value = message;
        if (!CCommand::validateSetValue(SetKey::RebootMessage, value, false)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Reboot message value %1 is invalid").arg(message));
            valid = false;
        }
    }

    const QString action = options.getString(QStringLiteral("Action"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find reboot action in vek settings namespace"));
        valid = false;
    } else {
        const QStringList actions = {QStringLiteral("Always"), QStringLiteral("Never"), QStringLiteral("Yes"),
                                     QStringLiteral("No"), QStringLiteral("IfNeeded")};
        // The whole text must match an entry, but case does not matter: "ifneeded" passes, "If
        // Needed" does not.
        if (!actions.contains(action, Qt::CaseInsensitive)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Reboot action value %1 is invalid").arg(action));
            valid = false;
        }
    }
    return valid;
}

} // namespace

CTALVToolsSettingsNS::CTALVToolsSettingsNS()
{
    setClassName(QStringLiteral("CTALVToolsSettingsNS"));
}

bool CTALVToolsSettingsNS::validate() const
{
    bool valid = true;
    bool ok = false;

    // `&=` does not short-circuit, unlike `&&`, so the second baseline is checked and logged even
    // when the first has failed.
    valid &= checkBaseline(*this, QStringLiteral("UriBaseline"),
                           QStringLiteral("Unable to find Baseline uri in vek settings namespace"),
                           QStringLiteral("Baseline uri value %1 is invalid"));
    valid &= checkBaseline(*this, QStringLiteral("AdditionalBaseline"),
                           QStringLiteral("Unable to find Additional Baseline uri in vek settings namespace"),
                           QStringLiteral("Additional Baseline uri value %1 is invalid"));

    // The idle state is compared on its own beside the list of deployment states; matching either
    // one, in any case, is enough.
    const QString status = getString(QStringLiteral("RequestStatus"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find request status in vek settings namespace"));
        valid = false;
    } else if (status.compare(DEPLOYMENT_STATE_IDLE, Qt::CaseInsensitive) != 0
               && !DeploymentStateList.contains(status, Qt::CaseInsensitive)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Request Status value %1 is invalid").arg(status));
        valid = false;
    }

    const QString operationMode = getString(QStringLiteral("OperationMode"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find Operation Mode in vek settings namespace"));
        valid = false;
    } else if (operationMode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) != 0
               && operationMode.compare(QLatin1String("Online"), Qt::CaseInsensitive) != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Operation Mode value %1 is invalid").arg(operationMode));
        valid = false;
    }

    const HSharedPtr rebootOptions = getHIntent(QStringLiteral("RebootOptions"), &ok);
    // The null test must come before the dereference below. A missing object gives one log line
    // here and none for its members.
    if (!ok || !rebootOptions) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find reboot options in vek settings namespace"));
        valid = false;
    } else {
        valid &= checkRebootOptions(*rebootOptions);
    }

    // Only the flag's presence is checked; the value is dropped, so true and false both pass.
    getBool(QStringLiteral("RebootAllowed"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find reboot allowed flag in vek settings namespace"));
        valid = false;
    }

    return valid;
}
