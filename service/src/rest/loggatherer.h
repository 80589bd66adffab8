#pragma once
// CLogGatherer: what the controller interface needs of the deployment engine's log gathering.
// The engine adapter implements it and installs one process-wide; without one, log gathering
// fails. Tests install a fake that hands over a prepared archive.
#include <QString>

#include <memory>

class CLogGatherer
{
public:
    virtual ~CLogGatherer() = default;

    // Collects the engine's logs into one archive: `label` goes in front of the archive's
    // name, `preferEngineScript` runs the staged engine's script from `engineDirectory` when
    // there is one, `keepInLogsDirectory` moves the archive into the logs directory,
    // `addAgentLogs` adds the agent's own logs, `addDebugLogDir` the engine's debug-log
    // directory. True with `archivePath` set to the archive's absolute path; false when nothing
    // could be gathered or the archive cannot be found.
    virtual bool gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                            const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                            bool addDebugLogDir) = 0;

    // The process-wide gatherer (nullptr: none).
    static void install(std::shared_ptr<CLogGatherer> gatherer);
    static std::shared_ptr<CLogGatherer> installed();
};
