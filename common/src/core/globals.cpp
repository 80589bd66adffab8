/*
 * Defines the process-wide variables with their start values; a QDir built from an empty path
 * stands for the current directory until it is assigned.
 */
#include "globals.h"

bool g_isEsxi700 = false;
bool g_fatalErrorOccurred = false;
bool g_buildCheckDone = false;
bool g_buildCheckResult = false;
bool g_isService = false;
CLogger *g_logger = nullptr;
QString g_logChannel;
QDir g_logDirectory{QString()};
QDir g_tempDirectory{QString()};
QDir g_legacyInstallDirectory{QStringLiteral("/opt/talv/talvvek")};
QDir g_lockDirectory{QString()};
const QString g_nullString;
QString g_velmErrorMessageId;
bool g_isSupportedPlatform = true;
