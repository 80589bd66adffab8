// The component log of CInstall: framing before a component program runs, the last
// installation's text afterwards, and each component's own copy in the log directory.
#include "install.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Control characters that a log text loses; backspace, tab, line feed, vertical tab and
// carriage return stay.
bool isDroppedControl(QChar c)
{
    // Escape, 0x1b, lies between 0x0e and 0x1f, so only that one character of a colour sequence
    // goes: ESC followed by "[31m" leaves "[31m" in the text.
    const ushort u = c.unicode();
    return u <= 0x07 || u == 0x0c || (u >= 0x0e && u <= 0x1f) || u == 0x7f;
}

QString withoutControlCharacters(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!isDroppedControl(c))
            kept.append(c);
    }
    return kept;
}

} // namespace

// Opens the log for appending and writes the header, which readComponentLog later searches for to
// find where the newest text starts. A directory that cannot be made sets the result to 1, but the
// file is still tried; a failed open returns at once.
int CInstall::configureComponentLog()
{
    int result = 0;
    const QString logFile = sysPath(COMPONENT_LOG_FILE);
    const QString directory = QFileInfo(logFile).path();
    if (!QDir(directory).exists() && !CGlobal::makePath(QDir(directory), directory)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to create directory path %1.").arg(directory));
        result = 1;
    }
    QFile file(logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open/create file %1.").arg(logFile));
        return 1;
    }
    const QByteArray header = INSTALL_LOG_HEADER.toUtf8();
    // write() may only fill the buffer, so flush() is what brings a full disk to light; a short
    // write counts as a failure too.
    if (file.write(header) != header.size() || !file.flush()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open/create file %1.").arg(logFile));
        result = 1;
    }
    file.close();
    return result;
}

QString CInstall::readComponentLog(int returnCode, bool appendReturnCode)
{
    QString text = INSTALL_LOG_MISSING;
    QFile file(sysPath(COMPONENT_LOG_FILE));
    if (file.open(QIODevice::ReadOnly)) {
        // Read with its length, so that a NUL byte written by a component does not end the text.
        const QByteArray bytes = file.readAll();
        const QString whole = QString::fromUtf8(bytes.constData(), bytes.size());
        // The log grows with each run, so the last header counts: with H for the header, "H old H
        // new" yields H and " new". Without a header the whole text is kept and one is put in
        // front.
        const int header = whole.lastIndexOf(INSTALL_LOG_HEADER);
        text = INSTALL_LOG_HEADER + (header < 0 ? whole : whole.mid(header + INSTALL_LOG_HEADER.size()));
    }
    if (appendReturnCode)
        text += QStringLiteral("Return Code:\t%1\n").arg(returnCode);
    return withoutControlCharacters(text);
}

int CInstall::writeComponentLog(const QString &componentFileName, const QString &logText)
{
    if (!CGlobal::isPlainFileName(componentFileName)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Component file name [%1] is not a plain file name").arg(componentFileName));
        return 1;
    }
    // Cuts at the first ".zip" in this letter case: "a.zip" becomes "a.log", while "a.rpm" becomes
    // "a.rpm.log".
    const int zip = componentFileName.indexOf(QLatin1String(".zip"));
    const QString fileName = (zip < 0 ? componentFileName : componentFileName.left(zip)) + QStringLiteral(".log");

    QDir directory(sysPath(g_logDirectory.absolutePath()));
    const QString subDirectory = QStringLiteral("localhost");
    // When the subdirectory cannot be made, the log lands in the log directory itself.
    if (directory.exists(subDirectory) || directory.mkdir(subDirectory))
        directory.cd(subDirectory);
    const QString path = directory.absoluteFilePath(fileName);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    // QSaveFile remembers a write error and commit() then fails, so the result is not tested here;
    // until commit() an earlier log under this name stays whole.
    file.write(logText.toUtf8());
    if (!file.commit()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    return 0;
}
