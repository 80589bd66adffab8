/*
 * Writes the agent's settings as keyword lines to a file and builds a readable summary of them in
 * the same pass. execute picks the file name, collects the values from the metadata interface into
 * a CSettingsFileWriter, and writes the file in one go at the end. Depending on the flags and on a
 * running self-update, internal state entries precede the settings and the system inventory is
 * exported to the staging directory afterwards. Backups use the same path through
 * createBackupExecutor, which passes the target file as if it were a FILENAME argument.
 */
#include "exportconfigcommandexecutor.h"

#include "clock.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "installcommandexecutor.h"
#include "logger.h"
#include "settingsfilewriter.h"
#include "storedstagingdirectory.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

namespace {

// Labels and values share this width, which lines up the columns of the summary.
constexpr int kSummaryFieldWidth = 50;

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool silent, bool noConsole, bool backup,
                                                           CVEKMetadataInterface *metadataInterface,
                                                           const HIntentList &parameters, bool fullExport)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_isBackup(backup),
      m_exportEverything(fullExport),
      m_arguments(parameters)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

// Two file names are recognised and lead to fixed backup locations; any other name is placed in
// the log directory. The executor is built with noConsole set, whatever the caller's silent flag
// is.
CCommandExecutorSharedPtr CExportConfigCommandExecutor::createBackupExecutor(bool silent, bool backup,
                                                                             const QString &fileName,
                                                                             CVEKMetadataInterface *metadataInterface,
                                                                             bool fullExport)
{
    // Joined to the log directory as it stands: a missing directory then fails the write
    // instead of placing the backup in "/".
    // The deploy's backup has one place for its writer and its reader.
    const QString path = fileName == setBackupName() ? sysPath(QStringLiteral("/opt/vek/vital/backup_cfg.dat"))
                         : fileName == installingBackupName()
                             ? CInstallCommandExecutor::settingsBackupPath()
                             : sysPath(g_logDirectory.absolutePath()) + QLatin1Char('/') + fileName;
    // The path is wrapped as a name and value pair because execute looks for its target only in
    // the argument list; without the pair the backup would go to the default file name.
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    parameter->setString(QStringLiteral("parameter_value"), path);
    return CCommandExecutorSharedPtr(
        new CExportConfigCommandExecutor(silent, true, backup, metadataInterface, HIntentList{parameter}, fullExport));
}

bool CExportConfigCommandExecutor::isCommandAllowed()
{
    return true;
}

QString CExportConfigCommandExecutor::summaryLine(const QString &label, const QString &value)
{
    // "Mode" becomes the word plus 46 dots, then a colon, two spaces and the padded value. Longer
    // text is not cut, it only breaks the alignment. Both arguments go into one arg call, so a
    // value that itself contains "%2", such as a reboot message, is not expanded.
    return QStringLiteral("%1:  %2\n")
        .arg(label.leftJustified(kSummaryFieldWidth, QLatin1Char('.')),
             value.leftJustified(kSummaryFieldWidth, QLatin1Char(' ')));
}

QString CExportConfigCommandExecutor::defaultFileName()
{
    // The time is read once, so the date and the time in the name belong to the same moment even
    // at midnight. In the format, MM is the month and mm the minute, and hh without an AM/PM part
    // counts to 23. The name changes every second, so exports in different seconds do not share a
    // file.
    const QDateTime now = CClock::instance().now();
    return CSystemPath::applicationDirPath() + QStringLiteral("/TessaraToolsConfiguration_")
           + now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') + now.toString(QStringLiteral("hh-mm-ss"))
           + QStringLiteral(".dat");
}

QString CExportConfigCommandExecutor::fileNameParameter() const
{
    return ExecutorSupport::fileNameParameter(m_arguments);
}

bool CExportConfigCommandExecutor::knowsUpdateSubOperation(const QString &serviceVersion)
{
    // Text that is not a plain decimal number counts as 0, so an odd version string is treated as
    // an old one instead of failing.
    const auto number = [](const QString &field) {
        bool ok = false;
        const int n = field.toInt(&ok, 10);
        return ok ? n : 0;
    };
    // value() returns an empty string for a field that is not there, so "3" reads as 3.0.0 and an
    // empty version as 0.0.0.
    const QStringList fields = serviceVersion.split(QLatin1Char('.'));
    const int major = number(fields.value(0));
    const int minor = number(fields.value(1));
    // Cuts a build suffix, so "1-12" gives 1. This number goes into the log line and plays no part
    // in the decision.
    const int subMajor = number(fields.value(2).section(QLatin1Char('-'), 0, 0));
    VEK_LOG(LogLevel::Info, QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(subMajor));
    // The fields are compared as numbers: 2.5.9 is false, 2.6.0 and 3.0 are true, and 2.10 is true
    // although it sorts before 2.5 as text.
    return major > 2 || (major == 2 && minor > 5);
}

HSharedPtr CExportConfigCommandExecutor::settingsChild(const QString &member)
{
    // The local store hands out an empty object for a child the settings do not hold.
    const HSharedPtr child = m_metadataInterface->getHIntent(SETTINGS_NAMESPACE, member);
    // An empty child is turned into a null pointer, so callers need only one test for both kinds
    // of missing settings.
    return child && child->hasMembers() ? child : HSharedPtr();
}

// Turns a group of boolean members into a comma-separated word list in table order. With Rewrite
// and SoftwareOnly true and the others false, the result is "REWRITE,SOFTWARE". The array size is
// deduced, so a table can grow without a separate count.
template <std::size_t N>
QString CExportConfigCommandExecutor::wordList(const QString &child, const MemberWord (&memberWords)[N])
{
    const HSharedPtr object = settingsChild(child);
    // A missing group gives an empty string, which differs from "None", the result for a group
    // that exists with no member set.
    if (!object) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read %1").arg(child));
        return QString();
    }
    QStringList words;
    for (const MemberWord &entry : memberWords) {
        bool ok = false;
        const bool set = object->getBool(QLatin1String(entry.member), &ok);
        // A member counts only when it could be read as a boolean and is true; an absent or
        // unreadable one is skipped like a false one.
        if (ok && set)
            words.append(QLatin1String(entry.word));
    }
    return words.isEmpty() ? QStringLiteral("None") : words.join(QLatin1Char(','));
}

QString CExportConfigCommandExecutor::getForceOptions()
{
    // The left names are the members in the settings and the right ones the words in the exported
    // file; they differ, so neither column can stand in for the other.
    static const MemberWord words[] = {
        {"Rewrite", "REWRITE"}, {"Downgrade", "DOWNGRADE"}, {"FirmwareOnly", "FIRMWARE"}, {"SoftwareOnly", "SOFTWARE"}};
    return wordList(QStringLiteral("InstallationOptions"), words);
}

QString CExportConfigCommandExecutor::getOptionalComponents()
{
    static const MemberWord words[] = {{"WOLK", "WOLK"}, {"SNMP", "SNMP"}, {"WBEM", "WBEM"}};
    return wordList(QStringLiteral("OptionalComponents"), words);
}

void CExportConfigCommandExecutor::appendRebootOptions(CSettingsFileWriter &file, QString &summary)
{
    const HSharedPtr options = settingsChild(QStringLiteral("RebootOptions"));
    // If the group is missing, none of the three reboot lines appears in the file or in the
    // summary, and the export itself goes on.
    if (!options) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    const QString action = options->getString(QStringLiteral("Action"));
    const QString message = options->getString(QStringLiteral("RebootMessage"));
    const int delay = options->getInt(QStringLiteral("DelaySeconds"));
    // The file keywords differ from the summary labels here: ACTION in the file stands beside
    // RebootAction on the screen.
    file.appendText(QStringLiteral("ACTION"), action);
    summary += summaryLine(QStringLiteral("RebootAction"), CSettingsFileWriter::valueLine(action));
    file.appendText(QStringLiteral("REBOOTMESSAGE"), message);
    summary += summaryLine(QStringLiteral("RebootMessage"), CSettingsFileWriter::valueLine(message));
    file.appendInteger(QStringLiteral("REBOOTDELAY"), delay);
    summary += summaryLine(QStringLiteral("RebootDelay"), QString::number(delay));
}

// Adds the entries that describe a running operation rather than a setting. They go to the file
// alone, so the summary shown to the user does not list them.
void CExportConfigCommandExecutor::appendStateEntries(CSettingsFileWriter &file, bool isSelfUpdate,
                                                      const QString &serviceVersion)
{
    CVEKMetadataInterface &metadata = *m_metadataInterface;
    file.appendBool(QStringLiteral("ISSELFUPDATE"), isSelfUpdate);
    file.appendText(QStringLiteral("VEKCOMPNAME"), metadata.getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName")));
    file.appendText(QStringLiteral("SELFUPDATESTATUS"),
                    metadata.getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus")));
    file.appendText(QStringLiteral("OPERATIONREQUESTOR"),
                    metadata.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor")));
    file.appendInteger(QStringLiteral("TALVDORNPID"), metadata.getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID")));
    file.appendText(QStringLiteral("REQUESTSTATUS"),
                    metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")));
    file.appendText(QStringLiteral("BASELINEVERSION"),
                    metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion")));
    // Backups and exports never carry the credentials of the baseline URI.
    QString baselineUri = metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"));
    // The masking changes the local copy in place and must come before the append below; the
    // stored URI is not altered by it.
    CGlobal::maskUriCredentials(baselineUri);
    file.appendText(QStringLiteral("BASELINEURI"), baselineUri);
    file.appendText(QStringLiteral("INSTALLSTAGEOCCURREDMODE"),
                    metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("InstallOrStageOccurredViaMode")));
    file.appendText(QStringLiteral("VERIFY"), metadata.getString(AGENT_NAMESPACE, QStringLiteral("Verify")));
    // For a service version up to 2.5 the keyword is left out completely and not written with an
    // empty value.
    if (knowsUpdateSubOperation(serviceVersion))
        file.appendText(QStringLiteral("UPDATESUBOPERATIONALLOWED"),
                        metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed")));
    file.appendBool(QStringLiteral("DIRECTDEPLOY"), metadata.getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy")));
}

int CExportConfigCommandExecutor::execute()
{
    isCommandAllowed();  // allowed in every state
    CVEKMetadataInterface &metadata = *m_metadataInterface;

    QString fileName = fileNameParameter();
    // An absent or empty FILENAME argument falls back to a time-stamped file beside the
    // executable.
    if (fileName.isEmpty())
        fileName = defaultFileName();

    const bool isSelfUpdate = metadata.getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    // A full export always carries the state. Otherwise it is added only during a self-update and
    // only outside a backup: a backup taken in a self-update without the full flag holds the
    // settings alone.
    const bool withState = m_exportEverything || (isSelfUpdate && !m_isBackup);
    const QString serviceVersion = metadata.getString(AGENT_NAMESPACE, QStringLiteral("ServiceVersion"));
    // Read once and used twice, for the STAGINGDIRECTORY line and for the inventory export, so
    // both refer to the same directory.
    const QString stagingDirectory = metadata.getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));

    CSettingsFileWriter file;
    // The state entries come first in the file because they are appended before any setting.
    if (withState)
        appendStateEntries(file, isSelfUpdate, serviceVersion);

    QString summary = QStringLiteral("Exporting configuration setting to %1\n").arg(fileName);
    // One call feeds both outputs, so a setting added through this helper cannot be in the file
    // and missing from the summary. The file writer receives the value as it is, while the summary
    // shows its valueLine form.
    const auto append = [&](const char *keyWord, const char *label, const QString &value) {
        file.appendText(QLatin1String(keyWord), value);
        summary += summaryLine(QLatin1String(label), CSettingsFileWriter::valueLine(value));
    };
    // Only for members of the settings namespace; values of the agent namespace, such as the
    // polling interval, are read directly below.
    const auto boolSetting = [&](const char *member) {
        return CSettingsFileWriter::boolText(metadata.getBool(SETTINGS_NAMESPACE, QLatin1String(member)));
    };

    // The order of these calls is the order of the lines in both the file and the summary.
    append("FORCE", "ForceOptions", getForceOptions());
    appendRebootOptions(file, summary);
    // A service version containing "2.3.5" gets no STAGINGDIRECTORY line, although the directory
    // is still used for the inventory below.
    if (!serviceVersion.contains(QLatin1String("2.3.5"), Qt::CaseInsensitive))
        append("STAGINGDIRECTORY", "StagingDirectory", stagingDirectory);
    append("SAVELOGS", "SaveLogs", boolSetting("SaveLogs"));
    append("TPMBYPASSFLAG", "TpmByPassFlag", boolSetting("TpmByPassFlag"));
    append("POLLINGINTERVALINMINUTES", "PollingIntervalInMinutes",
           QString::number(metadata.getInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"))));
    append("IGNOREWARNINGS", "IgnoreWarnings", boolSetting("IgnoreWarnings"));
    append("OPTIONALCOMPONENTS", "OptionalComponents", getOptionalComponents());
    append("MODE", "Mode", metadata.getString(AGENT_NAMESPACE, QStringLiteral("Mode")));
    append("STAGERETRYCOUNT", "StageRetryCount",
           QString::number(metadata.getInteger(SETTINGS_NAMESPACE, QStringLiteral("StageRetryCount"))));
    append("ENABLEVELMQUEUEDUPDATES", "EnableVelmQueuedUpdates", boolSetting("EnableVelmQueuedUpdates"));
    append("REBOOTALLOWED", "RebootAllowed", boolSetting("RebootAllowed"));

    // The file is root's afterwards with the mode of a new one, whatever stood at its name.
    const CGlobal::FileAccess access = m_isBackup ? CGlobal::FileAccess::OwnerOnly : CGlobal::FileAccess::AsCreated;
    int result = 0;
    QString refusal;
    // The whole text is built before the file is touched, so a problem while reading the settings
    // cannot leave a half-written export. On failure the refusal text, if there is one, is shown
    // as a second message.
    if (!CGlobal::writeFileContents(file.text(), fileName, access, &refusal)) {
        displayMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(fileName), true, true,
                       MessageKind::Error, 0);
        if (!refusal.isEmpty())
            displayMessage(refusal, true, true, MessageKind::Error, 0);
        result = 1;
    } else {
        displayMessage(summary, false, true, MessageKind::Info, 0);
        displayMessage(QStringLiteral("Exported to %1 successfully").arg(fileName), true, true, MessageKind::Info, 0);
    }

    // The inventory is tried even when the settings file could not be written, and its own failure
    // is only logged: the returned result speaks for the settings file alone.
    if (withState) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventory(stagingDirectory) == 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Successfully exported system inventory content"));
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to export system inventory content"));
    }
    return result;
}

int CExportConfigCommandExecutor::exportSystemInventory()
{
    // For callers that do not hold the staging directory yet; execute passes the value it has
    // already read to the other overload.
    return exportSystemInventory(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory")));
}

int CExportConfigCommandExecutor::exportSystemInventory(const QString &stagingDirectory)
{
    CTALVToolsSystemInventoryNS inventory;
    m_metadataInterface->getSystemInventory(inventory);
    // The two type members are removed from this local copy before it is turned into JSON, so the
    // file holds the inventory without them.
    for (const QString &member : {QStringLiteral("Type"), QStringLiteral("@odata.type")})
        if (inventory.hasMember(member))
            inventory.removeMember(member);
    const QString json = inventory.toJSON();

    // The directory is not created here; an empty or missing path ends the export with 1.
    if (stagingDirectory.isEmpty() || !QFileInfo::exists(stagingDirectory)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(stagingDirectory));
        return 1;
    }
    // Only the agent's own staging directory takes the file, written through its descriptor.
    const CStoredStagingDirectory staging = CStoredStagingDirectory::open(stagingDirectory);
    // Opening can be refused even though the path exists, and the reason then goes into the log
    // line.
    if (!staging.isOpen()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; system inventory export failed").arg(staging.refusal()));
        return 1;
    }
    QString why;
    // The text is stored as UTF-8 under the name that CSettingsFileWriter supplies. The reason for
    // a failed write comes back in the last argument.
    if (!staging.writeFile(CSettingsFileWriter::inventoryFileName(), json.toUtf8(), why)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; system inventory export failed").arg(why));
        return 1;
    }
    return 0;
}
