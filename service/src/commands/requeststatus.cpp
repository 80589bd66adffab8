/*
 * Writes request status and message IDs through the metadata interface it is given and keeps no
 * state of its own.
 */
#include "requeststatus.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "vekmetadatainterface.h"

int CRequestStatus::record(CVEKMetadataInterface *metadata, const QString &requestStatus, int messageId)
{
    int rc = metadata->setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"), messageIdName(messageId));
    // RequestStatus is written only after MessageID succeeded. If this second write fails, the new
    // MessageID stays stored beside the old status.
    if (rc == 0)
        rc = metadata->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), requestStatus);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to set state & message\n"));
        return rc;
    }
    // The copy comes last so that it takes both new values along.
    return metadata->syncTALVToolsToPL(false, false);
}

int CRequestStatus::setGranular(CVEKMetadataInterface *metadata, int messageId)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Clearing previous Additional Message ID's from VEK Settings \n"));
    QString fullId;
    CGlobal::buildMessageId(messageId, fullId);
    VEK_LOG(LogLevel::Info, QStringLiteral("Granular status update  is : %1").arg(fullId));
    return metadata->setAdditionalMessageIDs(fullId, QString(), false);
}
