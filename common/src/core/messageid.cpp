/*
 * Maps a numeric message id to its fixed name through a table that covers the ids 7 to 126 without
 * a break, so the position of an entry alone decides its id. Ids in that range without a name keep
 * an empty entry as a placeholder. The look-up checks the range first and then indexes the table;
 * the numbers beside the entries are a reading aid and take no part in it.
 */
#include "messageid.h"

namespace {

// Names of 7..126, indexed by id - 7; gaps are empty.
const char *const kNames[] = {
    "ComponentFailedToDeploy",  // 7
    "TALVDORNUnSupportedOSError",  // 8
    "",  // 9
    "",  // 10
    "",  // 11
    "",  // 12
    "",  // 13
    "",  // 14
    "",  // 15
    "",  // 16
    "StateChangedInServerSettings",  // 17
    "",  // 18
    "",  // 19
    "",  // 20
    "",  // 21
    "",  // 22
    "",  // 23
    "",  // 24
    "",  // 25
    "",  // 26
    "",  // 27
    "",  // 28
    "",  // 29
    "",  // 30
    "",  // 31
    "",  // 32
    "",  // 33
    "Success",  // 34
    "ClearStagingFailed",  // 35
    "InvalidBaselineUri",  // 36
    "InvalidBaselineUriDetail",  // 37
    "InsufficientDiskSpace",  // 38
    "InsufficientDiskSpaceDetail",  // 39
    "VirtualMediaMountingFailed",  // 40
    "VirtualMediaBusy",  // 41
    "",  // 42
    "BaselineUriIsNotAnQUORL",  // 43
    "BaselineUriIsNotAnQUORLDetail",  // 44
    "FileCopyError",  // 45
    "TALVDORNExecutionError",  // 46
    "TALVDORNInventoryFailed",  // 47
    "TALVDORNDeploymentFailed",  // 48
    "TALVDORNVersionMismatch",  // 49
    "DornRunningInstanceFound",  // 50
    "StagingDirectoryValidationFailed",  // 51
    "StagingDirectoryValidationFailedDetail",  // 52
    "StagingDirectoryCreationFailed",  // 53
    "StagingDirectoryCreationFailedDetail",  // 54
    "StagingTimeOutOccurred",  // 55
    "RebootError",  // 56
    "RecoveryStageFailed",  // 57
    "RecoveryDeployFailed",  // 58
    "UnknownDataInTALVServerSettings",  // 59
    "",  // 60
    "",  // 61
    "",  // 62
    "",  // 63
    "ScheduleMissed",  // 64
    "UnsupportedModeForSchedule",  // 65
    "InvalidScheduleTime",  // 66
    "StagedInOnDemandMode",  // 67
    "StagedInAutoMode",  // 68
    "DeployedInOnDemandMode",  // 69
    "DeployedInAutoMode",  // 70
    "RetryStageAtScheduleTime",  // 71
    "",  // 72
    "DORNSecurityVerficationFailed",  // 73
    "ActivationFailed",  // 74
    "ActivationFailedDetail",  // 75
    "ActivationFailedDueToMissingFiles",  // 76
    "DORNDebrandedVersion",  // 77
    "DORNPreviousVersion",  // 78
    "InstallFailedDueToMissingFiles",  // 79
    "CompSecurityVerficationFailed",  // 80
    "RebootDetectionFailed",  // 81
    "WaitingForUpdateManagerInstruction",  // 82
    "HigherVEKModeIsNeeded",  // 83
    "",  // 84
    "",  // 85
    "VelmQueuedUpdatePending",  // 86
    "VelmQueuedUpdateRebootRequired",  // 87
    "VelmQueuedUpdateInProgress",  // 88
    "VelmQueuedUpdateCompleted",  // 89
    "LegacyAndVelmQueuedUpdatesRequested",  // 90
    "VelmQueuedUpdateDisabled",  // 91
    "",  // 92
    "",  // 93
    "",  // 94
    "",  // 95
    "",  // 96
    "",  // 97
    "",  // 98
    "",  // 99
    "",  // 100
    "DORNExecutionError",  // 101
    "DORNInventoryFailed",  // 102
    "DORNDeploymentFailed",  // 103
    "StagedInOnDemandVelmQueuedMode",  // 104
    "StagedInAutoVelmQueuedMode",  // 105
    "DeployedInOnDemandVelmQueuedMode",  // 106
    "DeployedInAutoVelmQueuedMode",  // 107
    "DORNVersionMismatchInHighSecurityMode",  // 108
    "SystemNotInMaintenanceMode",  // 109
    "",  // 110
    "FailedDependencyComponent",  // 111
    "",  // 112
    "RebootCouldNotBeHonored",  // 113
    "PendingRequestAccepted",  // 114
    "VirtualMediaMountSuccesfull",  // 115
    "VirtualMediaMountRetry",  // 116
    "CopyingRequiredFiles",  // 117
    "LaunchDORNStaging",  // 118
    "LaunchDORNInstall",  // 119
    "LaunchDORNVerify",  // 120
    "StageComponent",  // 121
    "VerifyStagedFiles",  // 122
    "RebootingSystem",  // 123
    "",  // 124
    "",  // 125
    "ComponentUptoDate",  // 126
};

}  // namespace

// An id outside the table gives a null QString, a gap inside it an empty one that is not null.
// isEmpty() is true for both, so it is the test for "no name"; isNull() catches only the first
// case.
QString messageIdName(int id)
{
    // The bounds are the ids of the first and last entries and have to move with the table: 126 -
    // 7 + 1 = 120 entries, so the largest index is 119. A line inserted or dropped in the middle
    // would shift the name of every later id.
    if (id < 7 || id > 126)
        return QString();
    // Id 7 reads entry 0, id 34 reads entry 27 ("Success") and id 126 reads entry 119
    // ("ComponentUptoDate").
    return QString::fromLatin1(kNames[id - 7]);
}
