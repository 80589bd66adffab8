// The engine's execution-details files in "/var/log/dorn": listing, the engine's error code
// of the newest file, and their removal.
#include "talvdornadapter.h"

#include "global.h"
#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Finds, reads and deletes the reports that engine runs leave behind. One sorted directory listing
// serves both lookup and removal, each with its own entry filter. The two public parse methods
// differ only in the file they choose, the newest on disk or the one remembered from this
// adapter's last run, and then share parseExecutionDetailsFile. An empty string stands for every
// case without an error code, so callers cannot tell a missing file from a report without errors
// by the result alone.
const QString kExecutionDetailsPattern = QStringLiteral("DORN_Execution_Details*.xml");

// A text member of a child object, "" when absent.
QString textOf(const HSharedPtr &object, const QString &name)
{
    return object ? object->getString(name) : QString();
}

// The entries of the directory that match the pattern, newest first.
QStringList matchingEntries(QDir::Filters filters)
{
    const QDir directory(CTALVDORNAdapter::executionDetailsDirectory());
    // Hidden and System widen the caller's filter, so that special entries such as dangling links
    // are listed too and removal can reach them.
    QFileInfoList entries = directory.entryInfoList({kExecutionDetailsPattern}, filters | QDir::Hidden | QDir::System,
                                                    QDir::NoSort);
    // Newest first; the same time in name order.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        if (ta != tb)
            return ta > tb;
        // std::sort does not keep the order of equal elements, so the name settles ties and the
        // newest file is the same on each call. Names compare as text: at equal times, a name
        // ending in _10.xml precedes one ending in _9.xml.
        return a.fileName() < b.fileName();
    });
    QStringList paths;
    paths.reserve(entries.size());
    for (const QFileInfo &entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}

}  // namespace

QString CTALVDORNAdapter::executionDetailsDirectory()
{
    return sysPath(QStringLiteral("/var/log/dorn"));
}

QStringList CTALVDORNAdapter::executionDetailsFiles()
{
    // Directories are left out here, so a directory that matches the pattern is never picked as
    // the newest report.
    return matchingEntries(QDir::Files);
}

QString CTALVDORNAdapter::parseExecutionDetails()
{
    const QStringList files = executionDetailsFiles();
    if (files.isEmpty())
        return QString();
    return parseExecutionDetailsFile(files.first());
}

QString CTALVDORNAdapter::parseLastRunExecutionDetails() const
{
    // There is no fallback to the newest file on disk, since that one may come from an earlier run
    // and its code would be blamed on this one.
    if (m_lastRunExecutionDetailsFile.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The last DORN run wrote no DORN_Execution_Details xml file"));
        return QString();
    }
    return parseExecutionDetailsFile(m_lastRunExecutionDetailsFile);
}

QString CTALVDORNAdapter::parseExecutionDetailsFile(const QString &path)
{
    // The remembered path can be stale, for instance after removeExecutionDetailsFiles has deleted
    // the report.
    if (!QFileInfo::exists(path)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("DORN_Execution_Details xml file does not exists.\n"));
        return QString();
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("DORN_Execution_Details xml %1 exists.\n").arg(path));
    const HSharedPtr tree = CHIntent::loadFromXMLFile(path);
    if (!tree) {
        VEK_LOG(LogLevel::Warn,
                QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(path));
        return QString();
    }
    // A start-up error decides the result alone: the node results are not consulted, even when the
    // error report is absent.
    if (tree->getBool(QStringLiteral("startuperror"))) {
        bool ok = false;
        const HSharedPtr report = tree->getHIntent(QStringLiteral("errorreport"), &ok);
        if (!ok || !report) {
            VEK_LOG(LogLevel::Info, QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
            return QString();
        }
        return textOf(report, QStringLiteral("errorcode"));
    }
    bool ok = false;
    const HSharedPtr nodeResults = tree->getHIntent(QStringLiteral("noderesults"), &ok);
    if (!ok || !nodeResults) {
        VEK_LOG(LogLevel::Info, QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return QString();
    }
    // One node or many: a single element is read as a list of one.
    nodeResults->convertToList(QStringLiteral("node"));
    // Overwritten by each localhost node that has an error element, so the last one wins. With
    // localhost code 12, another host with code 40 and then LOCALHOST without an error element,
    // the result is 12.
    QString code;
    for (const HSharedPtr &node : nodeResults->getHIntentList(QStringLiteral("node"))) {
        if (!node || textOf(node, QStringLiteral("name")).compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        bool hasError = false;
        const HSharedPtr error = node->getHIntent(QStringLiteral("error"), &hasError);
        if (!hasError || !error) {
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
            continue;
        }
        code = textOf(error, QStringLiteral("code"));
    }
    return code;
}

bool CTALVDORNAdapter::removeExecutionDetailsFiles()
{
    // Every matching entry: one that is no file (a directory) is a deletion that fails.
    bool failed = false;
    // The loop goes on after a failed deletion, so one stubborn entry does not keep the others on
    // disk.
    for (const QString &path : matchingEntries(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!CGlobal::deleteFile(path))
            failed = true;
    }
    return failed;
}
