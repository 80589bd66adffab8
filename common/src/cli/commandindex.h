/*
 * Fixes the integers that stand for commands and for SET keys, in two independent numberings. Some
 * words occur in both: Verify is command 17 but SET key 22, and the namespaces keep these unscoped
 * enumerators from colliding. Both enums convert silently to int, so the compiler does not catch a
 * number taken from the wrong one.
 */
#pragma once
// Command numbers. Every command object, validator choice and executor choice is keyed by
// this number. 0, 18, 21, 24 and 25 have no command word.
namespace CommandIndex {
enum ECommandIndex : int
{
    None = 0,
    Help = 1,
    Status = 2,
    Stage = 3,
    Deploy = 4,
    DeployReboot = 5,
    Set = 6,
    ImportConfig = 7,
    ExportConfig = 8,
    Register = 9,
    Deregister = 10,
    ClearStaging = 11,
    Activate = 12,
    Stop = 13,
    Start = 14,
    Version = 15,
    DeployFinish = 16,
    Verify = 17,
    Recover = 18,
    IsSelfUpdate = 19,
    Configure = 20,
    Schedule = 21,
    ImportKeys = 22,
    ImportConfigFromQuorl = 23,
    Unused24 = 24,
    VelmQueuedUpdate = 25,
    ClearVelmCreds = 26,
    AddCertificate = 27,
    ClearCertificate = 28,
};
}  // namespace CommandIndex
using CommandIndex::ECommandIndex;

// SET key numbers.
namespace SetKey {
// No key is 0, which is what QHash<QString, int>::value() returns for a missing word, so the two
// stay distinguishable.
enum ESetKey : int
{
    PollingIntervalInMinutes = 1,
    Mode = 2,
    StagingDirectory = 3,
    Force = 4,
    IgnoreWarnings = 5,
    OptionalComponents = 6,
    Action = 7,
    RebootMessage = 8,
    RebootDelay = 9,
    BaselineUri = 10,
    SaveLogs = 11,
    StageRetryCount = 12,
    TpmBypassFlag = 13,
    OperationRequestor = 14,
    IsSelfUpdate = 15,
    SelfUpdateStatus = 16,
    VekCompName = 17,
    TalvDornPid = 18,
    RequestStatus = 19,
    BaselineVersion = 20,
    InstallStageOccurredMode = 21,
    Verify = 22,
    RebootAllowed = 23,
    EnableVelmQueuedUpdates = 24,
    VelmUserName = 25,
    VelmPassword = 26,
    DirectDeploy = 27,
    VelmCertificate = 28,
    UpdateSubOperationAllowed = 29,
};
}  // namespace SetKey
using SetKey::ESetKey;
