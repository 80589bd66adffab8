#pragma once
// A sub-executor of a chain that only counts its runs and gives a chosen result.
#include "commandexecutor.h"

class StepExecutor : public CCommandExecutor
{
public:
    explicit StepExecutor(CVEKMetadataInterface *metadata, int result = 34)
        : CCommandExecutor(true, true, metadata), result(result) {}
    int execute() override
    {
        ++executed;
        return result;
    }
    int result;
    int executed = 0;
};
