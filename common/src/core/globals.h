#pragma once
// Process-wide variables shared by several subsystems.
#include <QDir>
#include <QString>

class CLogger;

extern bool g_isEsxi700;
extern bool g_fatalErrorOccurred;
extern bool g_buildCheckDone;
extern bool g_buildCheckResult;
extern bool g_isService;
extern CLogger *g_logger;
extern QString g_logChannel;
extern QDir g_logDirectory;
extern QDir g_tempDirectory;
// Install directory of an older release; the fixed path goes through the path seam where used.
extern QDir g_legacyInstallDirectory;
extern QDir g_lockDirectory;
extern const QString g_nullString;
// The "MessageId" of the controller's last REST error answer; never cleared. The command
// framework puts it first among a command's additional message ids.
extern QString g_velmErrorMessageId;
// True until the platform probe says otherwise.
extern bool g_isSupportedPlatform;
