// CReport: the inventory report of the last staging or deployment, and the texts of the
// message registries.
#include "report.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "storedstagingdirectory.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

namespace {

// These strings serve twice: as member names in the metadata and as the labels printed in the
// report. Changing one changes the lookup and the visible text together.
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kIsInstallerSuccess = QStringLiteral("IsInstallerSuccess");
const QString kNodeStatus = QStringLiteral("NodeStatus");
const QString kHasFailedDependencies = QStringLiteral("HasFailedDependencies");
const QString kComponentCount = QStringLiteral("ComponentCount");
const QString kSoftwareCount = QStringLiteral("SoftwareAndDriverComponentCount");
const QString kFirmwareCount = QStringLiteral("FirmwareComponentCount");
const QString kComponentInventory = QStringLiteral("ComponentInventory");
const QString kFailedDependencies = QStringLiteral("FailedDependencyComponents");
const QString kComponentFileName = QStringLiteral("ComponentFileName");
const QString kComponentName = QStringLiteral("ComponentName");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");
const QString kInstalledVersion = QStringLiteral("InstalledVersion");
const QString kPreviousVersion = QStringLiteral("PreviousInstalledVersion");
const QString kRebootRequired = QStringLiteral("RebootRequired");
const QString kVersionInBaseline = QStringLiteral("VersionInBaseline");
const QString kReason = QStringLiteral("ReasonForFailedDependency");

// The file is looked for directly under the staging directory; getMessageResolution joins the two
// with a slash.
const char kEngineRegistry[] = "DORNRegistryEN.json";

QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

}  // namespace

// Copies the inventory fields that exist into m_inventory, from which buildInventoryReport prints.
// The result is true when the component count or one of the flags was present, so a namespace
// holding just ComponentCount 0 still counts as an inventory, while one holding just component
// lists does not.
bool CReport::readSystemInventory(bool deploymentBased)
{
    CVEKMetadataInterface &md = *m_metadataInterface;
    // A new snapshot replaces any earlier one, so fields of a previous read cannot show up in the
    // next report.
    m_inventory.reset(new CHIntent());
    // An absent field is logged and left out of the snapshot. The report then drops its line
    // instead of printing a default that looks like a real result.
    const auto present = [&md](const QString &member) {
        if (md.hasMember(kInventory, member))
            return true;
        VEK_LOG(LogLevel::Info, QStringLiteral("Field %1 does not exist in %2 namespace").arg(member, kInventory));
        return false;
    };

    bool anyFlag = false;
    if (deploymentBased) {
        if (present(kIsInstallerSuccess)) {
            // The flags are stored as "Yes" or "No" text because the report prints members through
            // getString.
            m_inventory->setString(kIsInstallerSuccess, yesNo(md.getBool(kInventory, kIsInstallerSuccess)));
            anyFlag = true;
        }
        if (present(kNodeStatus)) {
            m_inventory->setString(kNodeStatus, md.getString(kInventory, kNodeStatus));
            anyFlag = true;
        }
    }
    // Remembers the flag's real value, since the snapshot holds it as text; it decides further
    // down whether the failed dependency list is read.
    bool failedDependencies = false;
    for (const QString &flag : {kHasFailedDependencies, QStringLiteral("HasOmittedComponents"),
                                QStringLiteral("RebootRequiredAfterDeploy")}) {
        if (!present(flag))
            continue;
        const bool value = md.getBool(kInventory, flag);
        m_inventory->setString(flag, yesNo(value));
        anyFlag = true;
        if (flag == kHasFailedDependencies)
            failedDependencies = value;
    }

    const bool counted = present(kComponentCount);
    if (counted) {
        const int count = md.getInteger(kInventory, kComponentCount);
        m_inventory->setInt(kComponentCount, count);
        // With a count of 0 neither the counts by type nor the component list is copied; the
        // report stops at the same condition.
        if (count > 0) {
            for (const QString &member : {kSoftwareCount, kFirmwareCount})
                if (present(member))
                    m_inventory->setInt(member, md.getInteger(kInventory, member));
            if (present(kComponentInventory))
                m_inventory->setHIntentList(kComponentInventory, md.getHIntentList(kInventory, kComponentInventory), true);
        }
    }
    // The list is taken over only when HasFailedDependencies is present and true, so a leftover
    // list beside a "No" is not reported.
    if (failedDependencies && present(kFailedDependencies))
        m_inventory->setHIntentList(kFailedDependencies, md.getHIntentList(kInventory, kFailedDependencies), true);
    return counted || anyFlag;
}

// Prints the snapshot that readSystemInventory made, so that call has to come first; without it an
// empty snapshot stands in. Two facts are read from the metadata here and not from the snapshot:
// whether an installer result exists, and DirectDeploy.
void CReport::buildInventoryReport(bool deploymentBased)
{
    const HSharedPtr snapshot = m_inventory ? m_inventory : HSharedPtr(new CHIntent());
    const auto line = [this, &snapshot](const QString &member) {
        if (snapshot->hasMember(member))
            writePaddedLine(member, snapshot->getString(member));
    };

    writeLine(QString());
    // The presence of the installer result, not its value, selects the heading: a failed
    // deployment still gets the plain one. The rules of 71 and 20 dashes match the lengths of the
    // two heading texts and must change with them.
    if (!m_metadataInterface->hasMember(kInventory, kIsInstallerSuccess)) {
        writeLine(QString(71, QLatin1Char('-')));
        writeLine(QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
        writeLine(QString(71, QLatin1Char('-')));
    } else {
        writeLine(QString(20, QLatin1Char('-')));
        writeLine(QStringLiteral("[ INVENTORY REPORT ]"));
        writeLine(QString(20, QLatin1Char('-')));
    }
    writeLine(QString());

    const int count = snapshot->getInt(kComponentCount);
    line(kComponentCount);
    line(kHasFailedDependencies);
    line(QStringLiteral("HasOmittedComponents"));
    if (deploymentBased) {
        line(kIsInstallerSuccess);
        line(kNodeStatus);
    }
    line(QStringLiteral("RebootRequiredAfterDeploy"));
    // Without components the report ends after the summary lines, before the failed dependency
    // section too.
    if (count <= 0)
        return;

    // A direct deploy lists its components in one section without looking at their type, so the
    // counts by type are neither read nor printed for it.
    const bool directDeploy = m_metadataInterface->getBool(QStringLiteral("CVEKSettingsData"), QStringLiteral("DirectDeploy"));
    int softwareCount = 0;
    int firmwareCount = 0;
    if (!directDeploy) {
        softwareCount = snapshot->getInt(kSoftwareCount);
        firmwareCount = snapshot->getInt(kFirmwareCount);
        line(kSoftwareCount);
        line(kFirmwareCount);
    }
    if (snapshot->hasMember(kComponentInventory)) {
        const HIntentList components = snapshot->getHIntentList(kComponentInventory);
        if (directDeploy) {
            printComponentSection(QStringLiteral("Components"), components, deploymentBased);
        } else {
            HIntentList software;
            HIntentList firmware;
            // The split lists supply the contents, but the stored counts decide whether a section
            // appears. A firmware count of 0 suppresses the firmware section even when the split
            // found a firmware entry.
            splitComponentsByType(components, software, firmware);
            if (softwareCount > 0)
                printComponentSection(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), software, deploymentBased);
            if (firmwareCount > 0)
                printComponentSection(QStringLiteral("FIRMWARE COMPONENTS"), firmware, deploymentBased);
        }
    }

    const HIntentList failed = snapshot->getHIntentList(kFailedDependencies);
    // An empty list ends the report here, so the section title is not printed with nothing below
    // it.
    if (failed.isEmpty())
        return;
    writeLine(QString());
    writeLine(QStringLiteral("FAILED DEPENDENCY COMPONENTS"));
    writeLine(QString());
    int number = 0;
    for (const HSharedPtr &component : failed) {
        // The number is raised before the null check, so it stays the position in the list: a null
        // second entry leaves "Component 2)" without details and the next one is still 3.
        writeLine(QStringLiteral("Component %1)").arg(++number));
        writeLine(QString());
        if (!component)
            continue;
        for (const QString &member : {kComponentFileName, kComponentName, kVersionInBaseline})
            if (component->hasMember(member))
                writePaddedLine(member, component->getString(member));
        if (component->hasMember(kReason)) {
            // The reason is a comma-separated list of what is missing. Each piece gets its own
            // line under a label of 30 blanks, so "a,b" gives two lines below this sentence.
            // Pieces are not trimmed.
            writePaddedLine(kReason, QStringLiteral("Following components or libraries are not installed on the system"));
            for (const QString &piece : component->getString(kReason).split(QLatin1Char(',')))
                writePaddedLine(QString(30, QLatin1Char(' ')), piece);
        }
    }
}

// Prints one numbered block per component. For a direct deploy the entries come straight from the
// snapshot and a missing member drops its line; otherwise they are the copies made by
// splitComponentsByType, which are given the same seven members whatever the source holds.
void CReport::printComponentSection(const QString &title, const HIntentList &components, bool deploymentBased)
{
    writeLine(QString());
    writeLine(title);
    int number = 0;
    for (const HSharedPtr &component : components) {
        writeLine(QString());
        writeLine(QStringLiteral("Component %1)").arg(++number));
        writeLine(QString());
        if (!component)
            continue;
        const auto line = [this, &component](const QString &member) {
            if (component->hasMember(member))
                writePaddedLine(member, component->getString(member));
        };
        line(kComponentFileName);
        line(kComponentName);
        // The result and the previous version describe a deployment, so a staging report leaves
        // both out.
        if (deploymentBased)
            line(kDeploymentResult);
        line(kInstalledVersion);
        if (deploymentBased)
            line(kPreviousVersion);
        // This member is tested for text and not just for presence, because the split copies are
        // given it even when the source has no value.
        if (!component->getString(kVersionInBaseline).isEmpty())
            line(kVersionInBaseline);
        line(kRebootRequired);
    }
}

// Sorts components by ComponentType in any case and appends to the two lists without clearing
// them, so the caller passes empty ones. An entry of another type is logged and goes into neither
// list, though the stored ComponentCount may include it.
void CReport::splitComponentsByType(const HIntentList &components, HIntentList &softwareAndDriver,
                                    HIntentList &firmware)
{
    for (const HSharedPtr &component : components) {
        if (!component)
            continue;
        const QString type = component->getString(QStringLiteral("ComponentType"));
        HIntentList *target = nullptr;
        if (type.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0
            || type.compare(QLatin1String("driver"), Qt::CaseInsensitive) == 0)
            target = &softwareAndDriver;
        else if (type.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0)
            target = &firmware;
        if (!target) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Component %1 is not Software or Driver or Firmware")
                                        .arg(component->getString(kComponentFileName)));
            continue;
        }
        // A new object is filled, so the snapshot's own entry stays unchanged and just the printed
        // members are carried over, as text.
        HSharedPtr copy(new CHIntent());
        for (const QString &member : {kComponentFileName, kComponentName, kDeploymentResult, kInstalledVersion,
                                      kPreviousVersion, kRebootRequired, kVersionInBaseline})
            copy->setString(member, component->getString(member));
        target->append(copy);
    }
}

// ---- Message registries ------------------------------------------------------------------------

int CReport::lookUpResolution(const HSharedPtr &registry, const QString &messageName, bool withMessage, QString &text)
{
    // The checks go from the document inwards, and `text` is not touched until the entry is found.
    // A caller that passes an empty text therefore still has an empty one after any failure.
    if (!registry)
        return RegistryNotJson;
    const HSharedPtr messages = registry->getHIntent(QStringLiteral("Messages"));
    if (!messages)
        return RegistryNoMessages;
    const HSharedPtr entry = messages->getHIntent(messageName);
    if (!entry)
        return RegistryNoEntry;
    text = entry->getString(QStringLiteral("Resolution"));
    if (withMessage) {
        const QString message = entry->getString(QStringLiteral("Message"));
        // The two texts are joined with nothing between them, so a separating blank has to be part
        // of the registry text. Message "Disk busy. " with Resolution "Retry." gives "Disk busy.
        // Retry."; with Resolution "None" just the message is left.
        text = text.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ? message : message + text;
    }
    return RegistryFound;
}

HSharedPtr CReport::registry(const QString &path)
{
    // The path is the key. A stored null counts as known, so a file that could not be read is not
    // tried or logged again.
    const auto known = m_registries.constFind(path);
    if (known != m_registries.constEnd())
        return known.value();
    HSharedPtr document;
    QString text;
    if (!CGlobal::readFileContents(&text, path)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Reading Contents from file %1 failed").arg(path));
    } else {
        // The engine's registry is outside input: the bounded reader never throws and refuses
        // deep nesting; a text that is no JSON object gives no document.
        document = CHIntent::fromJSONString(text);
        if (!document)
            VEK_LOG(LogLevel::Error, QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
    }
    // Stored on failure as well as on success; this is what limits a broken registry to a single
    // read.
    m_registries.insert(path, document);
    return document;
}

// An empty result means that the directory was refused; getMessageResolution then gives up before
// it builds a path.
QString CReport::stagingDirectory()
{
    // The engine's catalogue is read only out of the agent's own staging directory.
    const CStoredStagingDirectory checked = CStoredStagingDirectory::open(*m_metadataInterface);
    if (!checked.isOpen()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; the DORN's messages are not read").arg(checked.refusal()));
        return QString();
    }
    return checked.path();
}

// Chooses the registry file, gets its document through the cache and looks the name up. A failure
// is logged and yields an empty text, which failureAdvice takes as having no advice.
QString CReport::getMessageResolution(const QString &messageName, bool withMessage, bool fromEngineRegistry)
{
    // The staging directory is checked only for the engine's registry, so the agent's own messages
    // resolve even when that directory is refused.
    const QString staging = fromEngineRegistry ? stagingDirectory() : QString();
    if (fromEngineRegistry && staging.isEmpty())
        return QString();
    const QString path = fromEngineRegistry ? staging + QLatin1Char('/') + QLatin1String(kEngineRegistry)
                                            : CSystemPath::applicationPath(MESSAGE_REGISTRY_FILE);
    const HSharedPtr document = registry(path);
    QString text;
    // RegistryNotJson has no case of its own because registry() logged the reason when it first
    // read the file.
    switch (lookUpResolution(document, messageName, withMessage, text)) {
    case RegistryNoMessages:
        VEK_LOG(LogLevel::Error, QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        break;
    case RegistryNoEntry:
        VEK_LOG(LogLevel::Error, QStringLiteral("File %1 does not contain %2 code").arg(path, messageName));
        break;
    default:
        break;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Resolution message is%1").arg(text));
    return text;
}
