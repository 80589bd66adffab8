#pragma once
// The provider-registration step of the update workflows: makes sure the agent is registered
// as REST provider with the controller (forced, even when done earlier in the process). It
// has no command word and shows nothing itself.
#include "commandexecutor.h"

class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface);
    ~CRegisterProviderCommandExecutor() override;

    // The registration's result (0 on success).
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;
};
