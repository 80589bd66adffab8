#pragma once
// ISSELFUPDATE: tells whether the agent is updating itself, by printing "yes" or "no" for
// IsSelfUpdate of the agent namespace. The answer is carried by the word alone: the command
// always ends with the result 1.
#include "commandexecutor.h"

class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface);
    ~CIsSelfUpdateCommandExecutor() override;

    // Shows the answer (logged also when silent) and returns 1 on every path.
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;
};
