#pragma once
// CDORNLogGatherer: the log gathering that the controller interface and the stage use, through
// the engine adapter's gatherlogs with every choice of the caller handed on. The application
// installs one at start-up.
#include "loggatherer.h"

class CDORNLogGatherer : public CLogGatherer
{
public:
    bool gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                    const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                    bool addDebugLogDir) override;
};
