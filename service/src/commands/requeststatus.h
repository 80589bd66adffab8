#pragma once
// CRequestStatus: how an executor records the state of the request it works on and the
// message that goes with it in the agent settings, and hands that status on to the central
// manager's namespace.
#include <QString>

class CVEKMetadataInterface;

class CRequestStatus
{
public:
    CRequestStatus() = delete;

    // Writes MessageID (the name of `messageId`) and RequestStatus of the settings, then
    // copies the agent's status to the central manager (syncTALVToolsToPL(false, false)):
    // that copy's result, or the failed write's code.
    static int record(CVEKMetadataInterface *metadata, const QString &requestStatus, int messageId);
    // Replaces the additional message IDs of the settings by the full form of `messageId`.
    static int setGranular(CVEKMetadataInterface *metadata, int messageId);
};
