// CReport: the writer, the label line and the choice of the inventory report.
#include "report.h"

#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

namespace {

constexpr int kFieldWidth = 40;

bool isOneOf(const QString &value, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (value.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

// A file that cannot be opened does not stop construction: the error is logged and writeLine later
// drops each line. An existing report is truncated here, before any line is written.
CReport::CReport(CVEKMetadataInterface *metadataInterface, const QString &outputPath, bool writeToFile)
    : m_metadataInterface(metadataInterface), m_outputPath(outputPath), m_writeToFile(writeToFile)
{
    initStatusLabels();
    if (m_writeToFile) {
        m_outputFile.setFileName(m_outputPath);
        if (!m_outputFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to open %1 for writing").arg(m_outputPath));
    }
}

CReport::~CReport()
{
    if (m_writeToFile && m_outputFile.isOpen())
        m_outputFile.close();
}

QString CReport::resultsFilePath()
{
    return sysPath(g_logDirectory.absolutePath()) + QStringLiteral("/logs/vek_deploy_results.txt");
}

// Padding does not cut: a 4-character label gets 36 dots, and with the separator and a short value
// padded to 40 the line has 82 characters, while a 45-character label stays whole and pushes the
// value to the right.
QString CReport::labelLine(const QString &label, const QString &value)
{
    // Joined, not filled in with arg(): a value may hold "%1" itself.
    return label.leftJustified(kFieldWidth, QLatin1Char('.')) + QLatin1String(": ")
           + value.leftJustified(kFieldWidth, QLatin1Char(' '));
}

void CReport::writeLine(const QString &line)
{
    if (!m_writeToFile) {
        CGlobal::printToConsole(line, true);
        return;
    }
    if (!m_outputFile.isOpen())
        return;
    m_outputFile.write(line.toUtf8());
    m_outputFile.write("\n");
}

void CReport::printStatusLabel(const QString &label)
{
    writeLine(labelLine(label, m_statusLabels->getString(label)));
}

void CReport::writePaddedLine(const QString &label, const QString &value)
{
    writeLine(labelLine(label, value));
}

void CReport::generateReport(bool deploymentImageMode)
{
    buildStatusReport(deploymentImageMode);
    printStatusLabels();
    // In this state the report ends after the status labels; no inventory is read.
    if (m_metadataInterface->isVelmQueuedUpdateState()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Quenby Mode : Fetch Velm task queue directly"));
        return;
    }

    const QStringList messageIds = CVEKMetadataInterface::getMessageID(
        m_metadataInterface->getHIntentList(QStringLiteral("CVEKSettingsData"), QStringLiteral("AdditionalMessageIDs")));
    QString retryAtSchedule;
    CGlobal::buildMessageId(MessageId::RetryStageAtScheduleTime, retryAtSchedule);

    bool report = true;
    bool deploymentBased = false;
    if (isOneOf(m_requestStatus, {"Staged", "Installing"})) {
        deploymentBased = false;
    } else if (isOneOf(m_requestStatus, {"Scheduled"})) {
        // For "Scheduled" the inventory is left out when the additional message IDs contain the
        // retry-at-schedule one, letter case ignored.
        report = !messageIds.contains(retryAtSchedule, Qt::CaseInsensitive);
    } else if (isOneOf(m_requestStatus, {"Idle", "Pending", "Staging", "StageFailed", "ScheduleFailed"})) {
        report = false;
    } else {
        // Reached by each status not named above, an empty one included; "InstalledPendingReboot",
        // for instance, gives an inventory with deploymentBased set.
        deploymentBased = true;
    }
    // The inventory is read only when report is set, and built only if that read succeeds; both
    // calls get the same deploymentBased value.
    if (report && readSystemInventory(deploymentBased))
        buildInventoryReport(deploymentBased);
}
