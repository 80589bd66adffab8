// DEPLOYFINISH: the outcome of the agent's update of itself, in the system inventory and the
// agent namespace, and the removal of the agent's package from the staging directory.
#include "installfinishcommandexecutor.h"

#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "storedstagingdirectory.h"
#include "vekmetadatainterface.h"

#include <QDir>

namespace {

const QString kComponentInventory = QStringLiteral("ComponentInventory");

}  // namespace

// Works in two stages: the outcome goes into the inventory first, then the state is ended and the
// package removed. A failure in the first stage is only logged and doesn't stop the second.
void CInstallFinishCommandExecutor::updateSelfUpdateResult()
{
    const bool queued = m_metadataInterface->checkUpdateMode() == QueuedUpdateInProgress;
    if (queued) {
        VEK_LOG(LogLevel::Info, QStringLiteral("VEK is in quenby mode, not setting self-update flag to false"));
    } else {
        // A local object: it is filled from the store, changed by updateVEKStatus() and takes
        // effect only when it is handed back below.
        CTALVToolsSystemInventoryNS inventory;
        if (m_metadataInterface->getSystemInventory(inventory) != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            // "1" is success; any other number, or a text that is none, is failure.
            if (m_returnCodeText.toInt(nullptr, 10) == 1) {
                // The number is compared, not the spelling, so "01" counts as success as well.
                m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
                m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"),
                                               QStringLiteral("Completed"));
                updateVEKStatus(inventory, true);
            } else {
                updateVEKStatus(inventory, false);
                VEK_LOG(LogLevel::Info, QStringLiteral("VEK installation failed"));
            }
            // The inventory is stored after a failed update too, since the failure marks must be
            // kept as well.
            if (m_metadataInterface->setTALVToolsSystemInventoryNS(inventory) != 0) {
                displayMessage(QStringLiteral("Failed to update deploy results"), true, true, MessageKind::Info, 0);
                VEK_LOG(LogLevel::Error,
                        QStringLiteral("Failed to update the VEK deployment result in System Inventory namespace"));
            }
        }
    }

    // Set on every path, including a failed update, an unreadable inventory and the queued mode.
    // "Completed" therefore says that the self-update has ended, not that it succeeded; the
    // outcome is in the component's DeploymentResult.
    m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
    if (!queued)
        m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);

    // The package name is joined to the staging directory: only a bare file name is removed.
    const QString packageName = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"));
    // A name with a directory part such as "../x" could lead out of the staging directory.
    // Returning here loses nothing of the outcome, which has been recorded above.
    if (!CGlobal::isPlainFileName(packageName)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("VEK component name \"%1\" is not a plain file name; the VEK package is not removed")
                    .arg(packageName));
        return;
    }
    // The directory comes from the stored settings and can be refused; refusal() then supplies the
    // reason for the log.
    const CStoredStagingDirectory staging = CStoredStagingDirectory::open(*m_metadataInterface);
    if (!staging.isOpen()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; the VEK package is not removed").arg(staging.refusal()));
        return;
    }
    if (!staging.removeFile(packageName))
        VEK_LOG(LogLevel::Error, QStringLiteral("The VEK package %1 could not be removed from %2")
                                     .arg(packageName, staging.path()));
}

// Changes only the inventory object passed in. The caller must store it, or the marks are lost.
void CInstallFinishCommandExecutor::updateVEKStatus(CTALVToolsSystemInventoryNS &inventory, bool success)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("In CInstallFinishCommandExecutor::updateVEKStatus()"));
    const HIntentList components = inventory.getHIntentList(kComponentInventory);
    if (components.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString agentPackage = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"));
    if (agentPackage.isEmpty()) {
        // Every file name contains the empty text: no component can be told for the agent's.
        VEK_LOG(LogLevel::Error, QStringLiteral("VEK component name is empty; no component is marked"));
        return;
    }
    HIntentList updated;
    updated.reserve(components.size());
    for (const HSharedPtr &component : components) {
        // A case-sensitive substring match, so a ComponentFileName with a leading folder, such as
        // "folder/agent.bin", still matches the package "agent.bin". More than one component can
        // match, and each match is marked. A null entry is skipped.
        if (component && component->getString(QStringLiteral("ComponentFileName")).contains(agentPackage)) {
            if (success) {
                // The old version must be read before InstalledVersion is overwritten. With "1.0"
                // installed and "1.1" in the baseline, the component ends with previous "1.0" and
                // installed "1.1".
                const QString installed = component->getString(QStringLiteral("InstalledVersion"));
                component->setString(QStringLiteral("PreviousInstalledVersion"),
                                     installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
                component->setString(QStringLiteral("InstalledVersion"),
                                     component->getString(QStringLiteral("VersionInBaseline")));
                component->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
            } else {
                // A failure clears the installed version and leaves PreviousInstalledVersion as it
                // was.
                component->setString(QStringLiteral("InstalledVersion"), QString());
                component->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
            }
        }
        // Entries that don't match, null ones included, are carried over too, because the list
        // written back below must hold the whole inventory in its order.
        updated.append(component);
    }
    inventory.setHIntentList(kComponentInventory, updated, true);
}
