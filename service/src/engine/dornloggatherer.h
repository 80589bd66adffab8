#pragma once
// CDORNLogGatherer: the log gathering that the controller interface uses, through the engine
// adapter's gatherlogs (no debug-log directory is passed). The application installs one at
// start-up.
#include "loggatherer.h"

class CDORNLogGatherer : public CLogGatherer
{
public:
    bool gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                    const QString &engineDirectory, QString &archivePath, bool addAgentLogs) override;
};
