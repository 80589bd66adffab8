// The engine's install-details report of a deploy run recorded in the system inventory, and
// the reboot-pending results turned into successes after activation.
#include "talvdornadapter.h"

#include "constants.h"
#include "dornreportconstants.h"
#include "logger.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <QFileInfo>
#include <QHash>

namespace {

// Carries the engine's install-details report into the system inventory and, after activation,
// settles the results that were waiting for a reboot. updateDeployResults reads the report, writes
// the run-wide flags and status, then hands the component results to one of two methods:
// updateSystemInventory merges them into the entries already there, while parseComponentResult
// builds a new list in their place. Both store the engine's result text in each entry's
// DeploymentResult. updateActivationResults depends on that text, so it has to run on an inventory
// that already holds deploy results.
const QString kComponentResults = QStringLiteral("ComponentResults");
const QString kComponent = QStringLiteral("Component");
const QString kComponentInventory = QStringLiteral("ComponentInventory");
const QString kFailedComponents = QStringLiteral("FailedComponents");
const QString kComponentFileName = QStringLiteral("ComponentFileName");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");
const QString kNotSelected = QStringLiteral("ComponentNotSelectedForDeploy");
const QString kSuccess = QStringLiteral("Success");
const QString kAggregationAppliance = QStringLiteral("Gathra");
// The result members copied as they stand onto a staged entry, after DeploymentResult.
const QString kCopiedMembers[] = {QStringLiteral("ComponentSize"), QStringLiteral("ComponentInstallTimeInSecs"),
                                  QStringLiteral("ComponentStartTime"), QStringLiteral("ComponentEndTime")};

// A version text of a result; "NotInstalled" when it is empty or missing.
QString versionOf(const CHIntent &result, const QString &member)
{
    const QString version = result.getString(member);
    return version.isEmpty() ? INSTALLED_VERSION_NOT_INSTALLED : version;
}

// Whether the result reports success (a missing flag counts as a failure); logged.
bool succeeded(const CHIntent &result, const QString &fileName)
{
    const bool success = result.getBool(QStringLiteral("IsComponentSuccess"));
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Component %1 IsComponentSuccess flag is %2")
                .arg(fileName, success ? QStringLiteral("1") : QStringLiteral("0")));
    return success;
}

// Two spellings count as pending: the status word that convertToMOXNodeStatus also gives for code
// 1, and a full sentence. The whole text must match, in either letter case; a text that merely
// contains one of them does not.
bool isRebootPending(const QString &result)
{
    return result.compare(QLatin1String("SuccessRebootRequired"), Qt::CaseInsensitive) == 0
           || result.compare(QLatin1String("Success, reboot required to activate new version"), Qt::CaseInsensitive)
                  == 0;
}

}  // namespace

// Negative codes are listed beside their unsigned byte form, because a process exit status keeps
// only eight bits: -2 arrives as 256 - 2 = 254, and both give BadParameter. The cases run parallel
// to validateCommandResponse, except that -4 and 252 have a name here but fall to the default
// RunFailure there. A code such as 2 gives Unknown.
QString CTALVDORNAdapter::convertToMOXNodeStatus(int nodeReturnCode) const
{
    logEntry("convertToMOXNodeStatus");
    switch (nodeReturnCode) {
    case 0:
        return QStringLiteral("Success");
    case 1:
        return QStringLiteral("SuccessRebootRequired");
    case 3:
        return QStringLiteral("UptoDate");
    case -1:
    case 255:
        return QStringLiteral("GeneralFailure");
    case -2:
    case 254:
        return QStringLiteral("BadParameter");
    case -3:
    case 253:
        return QStringLiteral("FailedToRunComponent");
    case -4:
    case 252:
        return QStringLiteral("CommandFailed");
    default:
        return QStringLiteral("Unknown");
    }
}

// Returns RunFailure, with the inventory untouched, when the report is missing or cannot be
// loaded. After that point the return value is the report's NodeReturnCode as mapped by
// validateCommandResponse, even if the report lists no components.
int CTALVDORNAdapter::updateDeployResults(CHIntent &systemInventory)
{
    logEntry("updateDeployResults");
    const QString path = sysPath(getDORNInstallDetailsFilePath(m_newEngine));
    if (!QFileInfo::exists(path)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The %1 file does not exists.\n").arg(path));
        return RunFailure;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const HSharedPtr report = CHIntent::loadFromXMLFile(path);
    if (!report) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Error in reading the file %1\n").arg(path));
        return RunFailure;
    }

    systemInventory.setBool(QStringLiteral("IsInstallerSuccess"), report->getBool(QStringLiteral("IsInstallerSuccess")));
    systemInventory.setBool(QStringLiteral("HasOmittedComponents"),
                            report->getBool(QStringLiteral("HasOmittedComponents")));
    const int nodeReturnCode = report->getInt(QStringLiteral("NodeReturnCode"));
    const QString nodeStatus = convertToMOXNodeStatus(nodeReturnCode);
    // The report's code goes through the same mapping as the exit code of the engine process, so
    // callers see one set of result codes. A NodeReturnCode of 1 gives RunSuccessRebootRequired,
    // which sets the reboot flag below to true; 0 or 3 leaves it false.
    const int result = validateCommandResponse(nodeReturnCode);
    systemInventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), result == RunSuccessRebootRequired);
    systemInventory.setString(QStringLiteral("NodeStatus"), nodeStatus);
    // This count stands only when one of the two early returns below is taken; otherwise the sum
    // at the end of the method replaces it.
    systemInventory.setInt(QStringLiteral("ComponentCount"), report->getInt(QStringLiteral("ComponentCount")));

    const HSharedPtr componentResults = report->getHIntent(kComponentResults);
    if (!componentResults) {
        VEK_LOG(LogLevel::Info, QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    componentResults->convertToList(kComponent);
    const HIntentList results = componentResults->getHIntentList(kComponent);
    if (results.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No components found in %1\n").arg(path));
        return result;
    }

    // Without a metadata interface this is false and the requestor is empty, so the run takes the
    // merge path.
    const bool directDeploy =
        m_metadataInterface && m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"));
    const QString requestor = m_metadataInterface
                                  ? m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"))
                                  : QString();
    // Merging needs both conditions: no direct deploy and another requestor than the appliance.
    // With DirectDeploy false and a requestor "gathra", the comparison gives 0 and the list is
    // built anew from the report.
    if (!directDeploy && requestor.compare(kAggregationAppliance, Qt::CaseInsensitive) != 0) {
        updateSystemInventory(results, systemInventory);
    } else {
        parseComponentResult(results, systemInventory);
        systemInventory.setBool(QStringLiteral("HasFailedDependencies"),
                                report->getBool(QStringLiteral("HasFailedDependencies")));
        systemInventory.setInt(QStringLiteral("FirmwareComponentCount"), 0);
        systemInventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
    }
    // On the fresh-list path both counts were just set to 0, so the total is 0 while entries
    // exist; kept so, awaiting a product decision on what the count should be there.
    systemInventory.setInt(QStringLiteral("ComponentCount"),
                           systemInventory.getInt(QStringLiteral("FirmwareComponentCount"))
                               + systemInventory.getInt(QStringLiteral("SoftwareAndDriverComponentCount")));
    return result;
}

// Matches an entry's ComponentFileName with a result's ComponentName, letter case included.
// Results without a matching entry are dropped, since only existing entries are walked. Returns 1
// and changes nothing when the inventory has no entries, otherwise 0.
int CTALVDORNAdapter::updateSystemInventory(const HIntentList &results, CHIntent &systemInventory)
{
    // One pass over the results; the later of two results of one name wins.
    QHash<QString, int> indexByName;
    indexByName.reserve(results.size());
    for (int i = 0; i < results.size(); ++i) {
        // Null results never enter the index, which is why the lookup further down can dereference
        // what it finds without a check.
        if (results.at(i))
            indexByName.insert(results.at(i)->getString(QStringLiteral("ComponentName")), i);
    }

    const HIntentList entries = systemInventory.getHIntentList(kComponentInventory);
    if (entries.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }

    QStringList failed;
    QString ownComponent;
    bool ownComponentRead = false;
    for (const HSharedPtr &entry : entries) {
        if (!entry)
            continue;
        const QString fileName = entry->getString(kComponentFileName);
        const auto found = indexByName.constFind(fileName);
        if (found == indexByName.constEnd()) {
            // The name is needed only for entries the report does not mention, so it is read at
            // the first of these and kept. A separate flag records the read because an empty name
            // is a possible answer too.
            if (!ownComponentRead) {
                ownComponent = m_metadataInterface
                                   ? m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"))
                                   : QString();
                ownComponentRead = true;
            }
            // The component named by VEKCompName keeps the DeploymentResult it has when the report
            // does not mention it; other unmentioned entries are marked as not selected.
            if (fileName.compare(ownComponent, Qt::CaseInsensitive) != 0)
                entry->setString(kDeploymentResult, kNotSelected);
            continue;
        }
        const CHIntent &result = *results.at(found.value());
        entry->setString(QStringLiteral("PreviousInstalledVersion"), versionOf(result, QStringLiteral("PreviousVersion")));
        entry->setString(QStringLiteral("InstalledVersion"), versionOf(result, QStringLiteral("InstalledVersion")));
        if (!succeeded(result, fileName))
            failed.append(fileName);
        // This text, not the success flag, is what updateActivationResults later tests for a
        // pending reboot.
        entry->setString(kDeploymentResult, result.getString(QStringLiteral("ComponentReturnCode")));
        for (const QString &name : kCopiedMembers)
            entry->setString(name, result.getString(name));
    }
    // The entries are the inventory's own, changed in place: stored again as they are, not
    // copied.
    systemInventory.adoptHIntentList(kComponentInventory, entries);
    // With no failures the member is left as it was; no empty list is written.
    if (!failed.isEmpty())
        systemInventory.setStringList(kFailedComponents, failed);
    return 0;
}

// Replaces the inventory's component list with one entry per non-null result, in report order. Two
// results of one name therefore give two entries here, whereas the merge keeps the later one.
void CTALVDORNAdapter::parseComponentResult(const HIntentList &results, CHIntent &systemInventory)
{
    HIntentList entries;
    entries.reserve(results.size());
    QStringList failed;
    for (const HSharedPtr &result : results) {
        if (!result)
            continue;
        const QString fileName = result->getString(QStringLiteral("ComponentName"));
        const HSharedPtr entry(new CHIntent());
        entry->setString(kComponentFileName, fileName);
        // The names shift between report and inventory: the report's ComponentName is the file
        // name, stored above, and its ComponentDescription becomes the entry's ComponentName.
        entry->setString(QStringLiteral("ComponentName"), result->getString(QStringLiteral("ComponentDescription")));
        entry->setString(QStringLiteral("InstalledVersion"), versionOf(*result, QStringLiteral("InstalledVersion")));
        entry->setString(QStringLiteral("PreviousInstalledVersion"), versionOf(*result, QStringLiteral("PreviousVersion")));
        bool isNumber = false;
        // The flag separates a real code from a value that could not be read as a number. Only a
        // numeric 1 gives "Yes"; 0, 3 or unreadable text gives "No".
        const int resultCode = result->getInt(QStringLiteral("ResultCode"), &isNumber);
        entry->setString(QStringLiteral("RebootRequired"),
                         isNumber && resultCode == 1 ? QStringLiteral("Yes") : QStringLiteral("No"));
        entry->setString(kDeploymentResult, result->getString(QStringLiteral("ComponentReturnCode")));
        // These two members are not taken from the result; they are set empty so that they exist
        // on the entry.
        entry->setString(QStringLiteral("ComponentType"), QString());
        entry->setString(QStringLiteral("VersionInBaseline"), QString());
        if (!succeeded(*result, fileName))
            failed.append(fileName);
        entries.append(entry);
    }
    // The entries were made here and nothing else holds them.
    systemInventory.adoptHIntentList(kComponentInventory, entries);
    if (!failed.isEmpty())
        systemInventory.setStringList(kFailedComponents, failed);
}

// The meaning of 0 depends on requireChange: when true, at least one entry must have turned from
// pending to success; when false, storing the list is enough. With entries "UptoDate" and
// "Success" nothing is pending, so true returns 1, while false returns 0 if the list was stored.
// An inventory without entries gives 1 in both modes.
int CTALVDORNAdapter::updateActivationResults(CHIntent &systemInventory, bool requireChange)
{
    logEntry("updateActivationResults");
    // Set ahead of the check for entries, so the node status changes even when the method then
    // returns 1.
    systemInventory.setString(QStringLiteral("NodeStatus"), kSuccess);
    const HIntentList entries = systemInventory.getHIntentList(kComponentInventory);
    if (entries.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Component Inventory is getting updated after activation\n"));
    bool changed = false;
    for (const HSharedPtr &entry : entries) {
        // Only pending entries are rewritten; a failure or a not-selected mark from the deploy
        // stays as recorded.
        if (entry && isRebootPending(entry->getString(kDeploymentResult))) {
            entry->setString(kDeploymentResult, kSuccess);
            changed = true;
        }
    }
    const bool stored = systemInventory.adoptHIntentList(kComponentInventory, entries);
    if (requireChange)
        return changed ? 0 : 1;
    return stored ? 0 : 1;
}
