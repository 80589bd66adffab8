// CVEKMetadataInterface: the provider assurance, which registers the agent with the controller
// again from the local documents or, on a first run, from the initial-value files shipped in
// the installation's data directory.
#include "vekmetadatainterface.h"

#include <QDir>

#include "cjsoninterface.h"
#include "globalfiles.h"
#include "logger.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "restresultcode.h"
#include "systempath.h"

namespace {

// The agent namespace's initial values, the same file for every controller generation.
const char kAgentInitialValuesFile[] = "../data/VEK_Tier10.json";

// A data file named relative to the program directory, as the path used.
QString initialValuesPath(const QString &baseDirectory, const QString &name)
{
    return sysPath(QDir::cleanPath(QDir(baseDirectory).filePath(name)));
}

}  // namespace

int CVEKMetadataInterface::loadNamespaceFromFile(const QString &path, CHIntent &object)
{
    QString text;
    if (!CGlobalFiles::readFileContents(&text, path))
        return 1;
    const HSharedPtr parsed = CHIntent::fromJSONString(text);
    if (!parsed)
        return 1;
    object = *parsed;
    return 0;
}

int CVEKMetadataInterface::ensureProviderRegistered(bool force)
{
    const auto lock = guard();
    CTALVToolsNS agent;
    CTALVToolsSettingsNS settings;
    CTALVToolsSystemInventoryNS inventory;

    if (m_jsonInterface->isPresentInDB(QLatin1String(CJsonInterface::VEKDataClass))) {
        m_jsonInterface->getVEKData(agent);
        removeBookkeeping(agent);
        m_jsonInterface->getVEKSettingsData(settings);
        removeBookkeeping(settings);
        m_jsonInterface->getSystemInventory(inventory);
        bool created = false;
        const int registered =
            m_moxInterface->adapter()->registerProvider(agent, settings, inventory, force, &created);
        if (registered == RestResultCode::Success && created) {
            // The controller had lost the namespaces and now holds the local documents whole,
            // every member that waited included.
            for (const char *className : {CJsonInterface::VEKDataClass, CJsonInterface::VEKSettingsDataClass}) {
                markWriteSynced(QLatin1String(className), true);
                storeUnsyncedMembers(QLatin1String(className), QStringList());
            }
        }
        return registered;
    }

    // First run: the initial values, then the local documents from what the controller holds.
    int result = 1;
    const QString agentFile =
        initialValuesPath(m_moxInterface->baseDirectory(), QLatin1String(kAgentInitialValuesFile));
    VEK_LOG(LogLevel::Info, QStringLiteral("talvvekschemafile: %1").arg(agentFile));
    if (loadNamespaceFromFile(agentFile, agent) != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read initial values from %1").arg(agentFile));
    } else {
        const QString settingsFile =
            initialValuesPath(m_moxInterface->baseDirectory(), m_moxInterface->initialSettingsFile());
        VEK_LOG(LogLevel::Info, QStringLiteral("talvveksettingsschemafiles: %1").arg(settingsFile));
        if (loadNamespaceFromFile(settingsFile, settings) != 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read initial values from %1").arg(settingsFile));
        else
            result = m_moxInterface->adapter()->registerProvider(agent, settings, inventory, force);
    }

    QString etag;
    m_moxInterface->getTALVToolsNS(agent, etag, true);
    // The controller's staging directory, like every copy of it, only where it may lie; the
    // next synchronisation publishes a refusal.
    CTALVToolsNS screened(agent);
    screenControllerStagingDirectory(screened);
    m_jsonInterface->setVEKData(screened, etag);
    etag = QString();
    m_moxInterface->getTALVToolsSettingsNS(settings, etag, true);
    m_jsonInterface->setVEKSettingsData(CTALVToolsSettingsNS(settings), etag);
    m_jsonInterface->setSystemInventory(CTALVToolsSystemInventoryNS(inventory));
    return result;
}

QString CVEKMetadataInterface::getTALVVEKProviderType(QString &etag)
{
    const auto lock = guard();
    VEK_LOG(LogLevel::Info, QStringLiteral("Inside getTALVVEKProviderType"));
    QString type;
    const int rc = m_moxInterface->getProviderType(type, etag);
    VEK_LOG(LogLevel::Info, QStringLiteral("RetCode: %1").arg(rc));
    if (rc == RestResultCode::NotFound) {
        ensureProviderRegistered(true);
        m_moxInterface->getProviderType(type, etag);
    }
    return type;
}
