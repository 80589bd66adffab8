/*
 * Validates the agent's settings as read from the controller. Each member is read, then tested
 * against a range, a list or the rules of the command code, and a failure only clears a shared
 * result, so one call logs the problems of all members.
 */
#include "ctalvtoolsns.h"

#include "command.h"
#include "commandindex.h"
#include "logger.h"

#include <QStringList>

CTALVToolsNS::CTALVToolsNS()
{
    setClassName(QStringLiteral("CTALVToolsNS"));
}

bool CTALVToolsNS::validate() const
{
    bool valid = true;
    bool ok = false;

    // Read as 64 bits: a huge value must not pass the range check through its low 32 bits.
    const qlonglong interval = getLongLong(QStringLiteral("PollingIntervalInMinutes"), &ok);
    // `ok` tells a missing member from a bad value. Both limits are accepted. As 32 bits,
    // 4294967300 would become 4 and pass; as 64 bits it is refused.
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find polling interval in vek settings namespace"));
        valid = false;
    } else if (interval < 2 || interval > 1440) {
        VEK_LOG(LogLevel::Info, QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
        valid = false;
    }

    const QString stagingDirectory = getString(QStringLiteral("StagingDirectory"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find Staging directory in vek settings namespace"));
        valid = false;
    } else {
        // The check works on a copy, so the log shows the value as it was read. The same holds for
        // the mode below.
        QString value = stagingDirectory;
        if (!CCommand::validateSetValue(SetKey::StagingDirectory, value, false)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Staging directory value %1 is invalid").arg(stagingDirectory));
            valid = false;
        }
    }

    const QString mode = getString(QStringLiteral("Mode"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to find mode in vek namespace"));
        valid = false;
    } else {
        QString value = mode;
        if (!CCommand::validateSetValue(SetKey::Mode, value, false)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Mode value %1 is invalid").arg(mode));
            valid = false;
        }
    }

    const QString requestor = getString(QStringLiteral("OperationRequestor"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to find OperationRequestor in talvvek namespace"));
        valid = false;
    } else {
        // Case is ignored, so "gathra" is accepted, but the whole text must match one entry.
        const QStringList known = {QStringLiteral("TALVPalisar"), QStringLiteral("OS Administrator"),
                                   QStringLiteral("Gathra")};
        if (!known.contains(requestor, Qt::CaseInsensitive)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("OperationRequestor value %1 is invalid").arg(requestor));
            valid = false;
        }
    }

    return valid;
}
