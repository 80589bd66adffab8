// The engine run: its argument list, the child process beside the progress watcher, and the
// mapping of its exit code to the adapter's result codes.
#include "talvdornadapter.h"

#include "constants.h"
#include "dorngranularupdate.h"
#include "engineworkdirectory.h"
#include "global.h"
#include "logger.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

// The engine's output as text, up to its first zero byte.
QString untilZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromLocal8Bit(zero < 0 ? bytes : bytes.left(zero));
}

}  // namespace

void CTALVDORNAdapter::prepareArgumentList(QStringList &arguments, const QString &inputFilePath,
                                           const QString &operation)
{
    if (operation.compare(QLatin1String("Stage"), Qt::CaseInsensitive) == 0)
        arguments.append(DORN_OPTION_OVERRIDEDB);
    if (operation.compare(QLatin1String("Deploy"), Qt::CaseInsensitive) == 0
        && m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("IgnoreWarnings")))
        arguments.append(DORN_OPTION_IGNORE_WARNINGS);
    arguments.append(DORN_OPTION_INPUTFILEENC);
    arguments.append(inputFilePath);
}

int CTALVDORNAdapter::runTALVDORN(const QStringList &arguments, int timeLimitMs, const QString &key,
                                  const QString &engineRoot)
{
    logEntry("runTALVDORN");
    const QString x64 = QDir(m_stagingDirectory + QStringLiteral("/x64")).absolutePath();
    const QString program = x64 + QLatin1Char('/') + executableName(m_newEngine);
    VEK_LOG(LogLevel::Info, QStringLiteral("In runTALVDORN(); programName=%1 argList=%2")
                                .arg(program, arguments.join(QLatin1Char(' '))));

    m_lastRunExecutionDetailsFile.clear();
    // The engine, run as root, works in its work directory: made root's and private first.
    QString reason;
    if (!CEngineWorkDirectory::prepare(kWorkDirectory, reason)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The DORN is not started: its work directory cannot be used: %1")
                                     .arg(reason));
        return RunFailure;
    }
    QStringList previousFiles;
    for (const QString &path : executionDetailsFiles())
        previousFiles.append(QFileInfo(path).fileName());
    auto watcher = std::make_unique<CDornGranularUpdate>(previousFiles, m_metadataInterface,
                                                         m_progressPollIntervalMs);
    watcher->start(QThread::InheritPriority);

    QByteArray output;
    QByteArray errorText;
    int exitCode = 0;
    bool signalled = false;
    const bool ended = CGlobal::runProcessWithEnvironment(x64, program, arguments, key.toUtf8(), output, errorText,
                                                          exitCode, timeLimitMs, engineRoot, m_newEngine, &signalled);
    int result = 1;
    if (!ended) {
        VEK_LOG(LogLevel::Error, QStringLiteral("DORN did not start or did not end within %1 ms").arg(timeLimitMs));
    } else if (signalled) {
        // The number of the signal stands where an exit code would: signal 1 or 3 is no
        // success of the engine.
        VEK_LOG(LogLevel::Error, QStringLiteral("DORN was ended by signal %1").arg(exitCode));
    } else {
        result = validateCommandResponse(exitCode);
    }

    // The watcher makes its final pass over the engine's last progress before it ends.
    watcher->stop();
    watcher->wait();
    m_lastRunExecutionDetailsFile = watcher->currentFile();
    watcher.reset();

    VEK_LOG(LogLevel::Info, QStringLiteral("output = [%1] error = [%2]").arg(untilZero(output), untilZero(errorText)));
    return result;
}

int CTALVDORNAdapter::validateCommandResponse(int exitCode)
{
    logEntry("validateCommandResponse");
    switch (exitCode) {
    case 0:
        return RunSuccess;
    case 1:
        return RunSuccessRebootRequired;
    case 3:
        return RunAlreadyUpToDate;
    case -1:
    case 255:
        return RunGeneralFailure;
    case -2:
    case 254:
        return RunBadParameter;
    case -3:
    case 253:
        return RunComponentFailed;
    default:
        return RunFailure;
    }
}
