#pragma once
// CLEARVELMCREDS: removes the stored controller user name and password from the
// controller-details record.
#include "commandexecutor.h"

class CClearVELMCredsCommandExecutor : public CCommandExecutor
{
public:
    CClearVELMCredsCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface);
    ~CClearVELMCredsCommandExecutor() override;

    // 0 when removed; 1 when refused, without a record, or when the record was not written.
    int execute() override;
    // Refused in "Staging", "Installing" and "Activating" (any letter case).
    bool isCommandAllowed() override;

    // The rule of both clear commands: shows "Current deploy status is %1. " + `refusal`
    // and answers false in the three states.
    static bool clearAllowed(CCommandExecutor &executor, CVEKMetadataInterface *metadataInterface,
                             const QString &refusal);
};
