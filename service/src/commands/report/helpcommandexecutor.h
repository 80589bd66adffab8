#pragma once
// HELP (also "?"): prints the copyright line and then the help text of
// "../data/OnDemandHelp.txt", found beside the executable's directory whatever the working
// directory is. The help text is printed as it stands and never logged.
#include "commandexecutor.h"

class CHelpCommandExecutor : public CCommandExecutor
{
public:
    CHelpCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface);
    ~CHelpCommandExecutor() override;

    // 0 when the help file was read (an empty file included), 1 when it could not be.
    int execute() override;
    bool isCommandAllowed() override;
};
