/*
 * Holds no state and adds no checks: the request goes to a static function of the engine adapter,
 * whose result and archivePath return directly to the caller.
 */
#include "dornloggatherer.h"

#include "talvdornadapter.h"

bool CDORNLogGatherer::gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                                  const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                                  bool addDebugLogDir)
{
    return CTALVDORNAdapter::gatherlogs(label, preferEngineScript, keepInLogsDirectory, engineDirectory, archivePath,
                                        addAgentLogs, addDebugLogDir);
}
