/*
 * Polls one XML status file from a worker thread and posts a message when the status in it differs
 * from the last one seen. The loop alternates a wait with either a search for a file or a check of
 * the one found, so the poll that finds a file does not yet read it. A read passes the parsed tree
 * to updateNodeStatus, and to updateBaselineStatus only when the node part gave nothing new. The
 * remembered codes and arguments suppress repeats between reads, while the stop flag and its mutex
 * connect the owner's thread with the worker.
 */
#include "dorngranularupdate.h"

#include "logger.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

const QString kDeploymentCompleted = QStringLiteral("DeploymentCompleted");
const QString kComponentDeploymentInProgress = QStringLiteral("ComponentDeploymentInProgress");
// Audit kind of the three status lines.
constexpr int kStatusAuditKind = 7;

// The child object of a member, or null (absent, a list, or a text).
HSharedPtr childOf(const HSharedPtr &parent, const QString &name)
{
    if (!parent)
        return HSharedPtr();
    bool ok = false;
    HSharedPtr child = parent->getHIntent(name, &ok);
    return ok ? child : HSharedPtr();
}

}  // namespace

CDornGranularUpdate::CDornGranularUpdate(const QStringList &previousFiles,
                                         CVEKMetadataInterface *metadataInterface, int pollIntervalMs)
    : QThread(nullptr),
      m_stopRequested(false),
      m_previousFiles(previousFiles),
      m_metadataInterface(metadataInterface),
      m_pollIntervalMs(pollIntervalMs),
      m_hasReadChange(false),
      m_lastChangeNs(0)
{
    // How the earlier files stood before the engine was started: a file of this run is one
    // that is new or has been written since.
    const QString directory = CTALVDORNAdapter::executionDetailsDirectory();
    // A name that is already gone is stored with exists false, so its later return also counts as
    // a file of this run.
    for (const QString &name : m_previousFiles)
        m_previousStamps.insert(name, stampOf(directory + QLatin1Char('/') + name));
}

CDornGranularUpdate::~CDornGranularUpdate() = default;

void CDornGranularUpdate::stop()
{
    {
        // The flag is atomic, yet it is set under the mutex so that it cannot change between the
        // worker's check and its wait. Otherwise the wake-up could be lost and the thread would
        // sleep out the whole interval.
        QMutexLocker locker(&m_waitMutex);
        m_stopRequested.store(true);
        m_wake.wakeAll();
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Stopped File Watcher"));
}

CDornGranularUpdate::FileStamp CDornGranularUpdate::stampOf(const QString &path)
{
    FileStamp stamp;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    // Seconds and nanoseconds are joined into one count, so 2 s and 5 ns become 2000000005 and two
    // stamps compare as plain numbers.
    stamp.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.device = static_cast<quint64>(st.st_dev);
    stamp.inode = static_cast<quint64>(st.st_ino);
    return stamp;
}

bool CDornGranularUpdate::isOfThisRun(const QString &path) const
{
    // The lookup uses the bare file name because previousFiles carries names without a directory.
    const auto before = m_previousStamps.constFind(QFileInfo(path).fileName());
    if (before == m_previousStamps.constEnd())
        return true;
    return !(stampOf(path) == before.value());
}

bool CDornGranularUpdate::waitUnlessStopped()
{
    QMutexLocker locker(&m_waitMutex);
    // The lower bound of 1 matters: QDeadlineTimer takes -1 as a deadline that does not expire,
    // and 0 would make the polling loop spin. The deadline is fixed before the loop, so a spurious
    // wake-up does not lengthen the wait.
    QDeadlineTimer deadline(qMax(1, m_pollIntervalMs));
    while (!m_stopRequested.load() && !deadline.hasExpired())
        m_wake.wait(&m_waitMutex, deadline);
    return !m_stopRequested.load();
}

void CDornGranularUpdate::run()
{
    while (!m_stopRequested.load()) {
        if (!waitUnlessStopped())
            break;
        if (m_currentFile.isEmpty()) {
            takeFile();
            continue;
        }
        readWhenChanged();
    }
    // The final pass: what the engine wrote at its end is posted too, also when its first
    // file came after the last poll, and also when the engine rewrote the file in place within
    // the time stamp of the write already read (the stamp cannot tell that change, so the
    // file is read once more; a status already posted is not posted again).
    if (takeFile())
        readWhenChanged(true);
}

bool CDornGranularUpdate::takeFile()
{
    if (m_currentFile.isEmpty())
        m_currentFile = findExecutionDetailsFile();
    return !m_currentFile.isEmpty();
}

void CDornGranularUpdate::readWhenChanged(bool evenUnchanged)
{
    const FileStamp stamp = stampOf(m_currentFile);
    // The first read happens whatever the stamp says; after that only a later time counts. With
    // 500 as the last change, a stamp of 500 returns here and 501 is read.
    if (!stamp.exists || (!evenUnchanged && m_hasReadChange && stamp.modifiedNs <= m_lastChangeNs))
        return;
    // The stamp was taken before the read and is recorded even if parsing fails. A write during
    // the read therefore shows up as a later stamp, and a half-written file is tried again after
    // its next change or in the final pass.
    m_hasReadChange = true;
    m_lastChangeNs = stamp.modifiedNs;
    readExecutionDetails();
}

QString CDornGranularUpdate::findExecutionDetailsFile() const
{
    // The first match wins, so the choice follows the order in which executionDetailsFiles lists
    // the paths.
    for (const QString &path : CTALVDORNAdapter::executionDetailsFiles()) {
        if (!isOfThisRun(path))
            continue;
        // Existence decides only about the log line. A path that has vanished is still returned,
        // and readWhenChanged then leaves it unread.
        if (QFileInfo::exists(path))
            VEK_LOG(LogLevel::Info, QStringLiteral("DORN_Execution_Details xml %1 exists.\n").arg(path));
        return path;
    }
    return QString();
}

void CDornGranularUpdate::readExecutionDetails()
{
    const HSharedPtr tree = CHIntent::loadFromXMLFile(m_currentFile);
    if (!tree) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Error in reading the file %1\n").arg(m_currentFile));
        return;
    }
    if (!updateNodeStatus(tree))
        updateBaselineStatus(tree);
}

bool CDornGranularUpdate::updateNodeStatus(const HSharedPtr &tree)
{
    // Exactly one node: a repeated element is a list, which is no single child.
    const HSharedPtr node = childOf(childOf(tree, QStringLiteral("noderesults")), QStringLiteral("node"));
    if (!node)
        return false;
    bool hasCode = false;
    QString code = node->getString(QStringLiteral("status_code"), &hasCode);
    if (!hasCode)
        return false;
    bool hasArgs = false;
    const QString args = node->getString(QStringLiteral("status_args"), &hasArgs);
    // Missing arguments count as unchanged, so the same code without status_args is nothing new
    // and the baseline gets its turn.
    if (code == m_lastNodeStatusCode && (!hasArgs || args == m_lastNodeStatusArgs))
        return false;

    m_lastNodeStatusCode = code;
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN Granular status update Node Status Code is  %1\n").arg(code),
                  kStatusAuditKind);
    // Without arguments the code is posted as it stands, even a completed one, and the remembered
    // arguments stay as they were.
    if (!hasArgs) {
        postMessage(code, QString(), false);
        return true;
    }
    if (code.contains(kDeploymentCompleted)) {
        // The rewritten code is what was remembered, so the same completed status passes the
        // comparison above once more on the next read. Equal arguments stop it here without a
        // second post; the raw code is now remembered, and a third read returns false.
        if (args == m_lastNodeStatusArgs)
            return true;
        // Only the part after the last dot is replaced: "A.DeploymentCompleted" with arguments is
        // posted as "A.ComponentDeploymentInProgress". A code without a dot is a single part and
        // is replaced whole.
        QStringList parts = code.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        parts.last() = kComponentDeploymentInProgress;
        code = parts.join(QLatin1Char('.'));
        m_lastNodeStatusCode = code;
    }
    m_lastNodeStatusArgs = args;
    postMessage(code, args, true);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN Granular status update Node Args are is  %1\n").arg(args),
                  kStatusAuditKind);
    return true;
}

bool CDornGranularUpdate::updateBaselineStatus(const HSharedPtr &tree)
{
    const HSharedPtr baseline =
        childOf(childOf(tree, QStringLiteral("baselineresults")), QStringLiteral("baseline"));
    if (!baseline)
        return false;
    bool hasCode = false;
    const QString code = baseline->getString(QStringLiteral("status_code"), &hasCode);
    // The baseline is compared by code alone; its arguments are not read.
    if (!hasCode || code == m_lastBaselineStatusCode)
        return false;
    m_lastBaselineStatusCode = code;
    postMessage(code, QString(), false);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN Granular status update Baseline Status Code is  %1\n").arg(code),
                  kStatusAuditKind);
    return true;
}

void CDornGranularUpdate::postMessage(const QString &messageId, const QString &messageArgs, bool split)
{
    if (m_metadataInterface)
        m_metadataInterface->setAdditionalMessageIDs(messageId, messageArgs, split);
}
