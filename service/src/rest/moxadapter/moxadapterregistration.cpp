// CMOXAdapter: registering the agent with the controller as an external provider, rolling that
// back on failure, the recovery file through which a later run completes unfinished registry
// and schema uploads, and deregistering.
#include "moxadapter.h"

#include <QDir>
#include <QFile>

#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctalvtoolssysteminventoryns.h"
#include "ctasksettingsns.h"
#include "cvekdata.h"
#include "global.h"
#include "logger.h"
#include "logtext.h"
#include "restresultcode.h"
#include "systempath.h"

namespace {

const char kTaskSettingsFile[] = "../data/VEKTasksettings.json";
const char kRecoveryFile[] = "../data/VEKRegisterSequence.json";
const char kRegisterSequence[] = "RegisterSequence";
const char kServiceVersion[] = "4.6.0.";
// Steps whose failure is written to the recovery file.
constexpr int kStepAgentNamespace = 5;
constexpr int kStepSettingsNamespace = 4;
constexpr int kStepTaskSettings = 2;
// Written by no registration: recovery uploads only the schemas.
constexpr int kStepSchemasOnly = 1;

// One local file and the URIs it goes to. The pointers refer to strings owned elsewhere, here
// members of the adapter, which must outlive the upload run.
struct Upload
{
    const QString *file;
    QList<const QString *> targets;
};

}  // namespace

namespace {

// A data file of the installation, named relative to the base directory, as the path used.
QString dataPath(const QString &baseDirectory, const QString &name)
{
    // filePath only joins the parts: the base "/opt/vek/bin" and "../data/VEKTasksettings.json"
    // give "/opt/vek/bin/../data/VEKTasksettings.json", which then goes through sysPath.
    return sysPath(QDir(baseDirectory).filePath(name));
}

// Uploads each file to its targets in order; the first failure ends the run.
int uploadFiles(CMOXAdapter &adapter, const QList<Upload> &uploads)
{
    // Each file is read once, however many targets it has. When the run stops early, what was
    // already uploaded stays on the controller; a later run starts again with the first file.
    for (const Upload &upload : uploads) {
        QByteArray bytes;
        int length = 0;
        const int read = CGlobal::readBinaryFile(dataPath(adapter.baseDirectory(), *upload.file), bytes, length);
        // This is readBinaryFile's own code, not one chosen from RestResultCode. The callers here
        // only compare it with Success.
        if (read != 0)
            return read;
        for (const QString *target : upload.targets) {
            const int rc = adapter.putResourceWithRetry(QStringLiteral("rawput"), *target, bytes.constData(), length);
            if (rc != RestResultCode::Success) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Failed to register schema for %1").arg(*target));
                return rc;
            }
        }
    }
    return RestResultCode::Success;
}

}  // namespace

// Creates the provider entry first and then writes the namespaces, the task settings, the
// registries and the schemas. Failure of the agent namespace, settings or task settings undoes the
// entry; failure of the inventory, registries or schemas is only logged. An entry that already
// exists counts as Success, and nothing is written then.
int CMOXAdapter::registerProvider(CTALVToolsNS &agentNamespace, CTALVToolsSettingsNS &settingsNamespace,
                                  CTALVToolsSystemInventoryNS &inventoryNamespace, bool force, bool *entryCreated)
{
    if (entryCreated)
        *entryCreated = false;
    int result = RestResultCode::Success;
    if (force || !m_registrationDone) {
        // The steps run in a lambda so that their early returns leave only the lambda.
        // recoverRegistration at the end is thus reached on every path.
        result = [&]() -> int {
            QString etag;
            // A controller whose REST service answers "not found" for a while still holds the
            // entry: a second one would be a second provider.
            QString existing;
            // Must succeed before anything is created: a failed lookup is not the same as "no
            // entry", and going on would risk a duplicate.
            int rc = findOwnProviderEntry(existing, etag);
            if (rc != RestResultCode::Success) {
                VEK_LOG(LogLevel::Error, QStringLiteral("Could not look for VEK's provider entry (%1); nothing "
                                                        "registered")
                                             .arg(rc));
                return rc;
            }
            if (!existing.isEmpty()) {
                VEK_LOG(LogLevel::Info, QStringLiteral("VEK's provider entry %1 exists; nothing registered")
                                            .arg(CLogText::printable(existing)));
                return RestResultCode::Success;
            }
            VEK_LOG(LogLevel::Info, QStringLiteral("VEK is not registered in VELM. Registering as a provider"));
            rc = createProviderEntry(etag);
            if (rc != RestResultCode::Success) {
                diagnoseVelmCommunication();
                VEK_LOG(LogLevel::Info, QStringLiteral("Failed to register VEK as external provider"));
                return rc;
            }
            VEK_LOG(LogLevel::Info, QStringLiteral("VELM registration successful"));

            // An essential namespace that cannot be written takes the provider entry away
            // again. The failing step's code is the result also when that worked: the agent
            // is not registered afterwards.
            const auto undo = [this, &etag](int step, int failure) -> int {
                VEK_LOG(LogLevel::Info,
                        QStringLiteral("Failed to create one of the VEK pages, trying to deregister VEK provider"));
                // Also gives Success when no entry is found any more, as the aim, no entry on the
                // controller, is then met.
                const int removed = deregisterProvider(etag);
                if (removed == RestResultCode::Success) {
                    VEK_LOG(LogLevel::Info, QStringLiteral("VEK provider deregistered successfully"));
                    return failure;
                }
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to deregister the external provider VEK"));
                CHIntent sequence;
                // The steps store 5, 4 or 2. recoverRegistration compares the number only with
                // kStepSchemasOnly, so each of these leads to the upload of both registries and
                // schemas.
                sequence.setLongLong(QLatin1String(kRegisterSequence), step);
                const QString path = dataPath(m_baseDirectory, QLatin1String(kRecoveryFile));
                if (CGlobal::writeFileContents(sequence.toJSON(), path))
                    VEK_LOG(LogLevel::Error, QStringLiteral("Recovery file %1 is created").arg(path));
                else
                    VEK_LOG(LogLevel::Error, QStringLiteral("Recovery file %1 creation failed").arg(path));
                VEK_LOG(LogLevel::Info, QStringLiteral("Internal error occurred while VEK provider registration, "
                                                       "but not able to deregister VEK provider"));
                // Here the code of the failed removal is returned instead of the step's own: the
                // entry is still on the controller, and a later call will find it and register
                // nothing.
                return removed;
            };

            // Reports that an entry was created, not that it still exists: the value stays true
            // when a later step fails and undo removes the entry again.
            if (entryCreated)
                *entryCreated = true;
            rc = initializeVEKNamespace(agentNamespace, etag);
            if (rc != RestResultCode::Success) {
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to PUT values to VEK.json page"));
                return undo(kStepAgentNamespace, rc);
            }
            rc = putVEKSettings(settingsNamespace, etag);
            if (rc != RestResultCode::Success) {
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to PUT values to Vek Settings page"));
                return undo(kStepSettingsNamespace, rc);
            }
            if (putSystemInventory(inventoryNamespace, etag) != RestResultCode::Success)
                VEK_LOG(LogLevel::Info, QStringLiteral("Unable to PUT default value in talvvek/systeminventory namespace"));
            CTaskSettingsNS taskSettings;
            rc = readInitialValues(taskSettings);
            if (rc != RestResultCode::Success) {
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryEnUri));
                return undo(kStepTaskSettings, rc);
            }
            if (registerMessageRegistries() != RestResultCode::Success)
                VEK_LOG(LogLevel::Warn, QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryEnUri));
            if (registerSchemas() != RestResultCode::Success)
                VEK_LOG(LogLevel::Warn, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_vekSchemaEnUri));
            VEK_LOG(LogLevel::Info, QStringLiteral("Namespace path=%1\n").arg(m_agentNamespaceRoot));
            // Set only after the whole sequence, so a rolled-back attempt can be repeated. Once it
            // is true, a call without force skips the lookup and goes straight to the recovery
            // check.
            m_registrationDone = true;
            return RestResultCode::Success;
        }();
    }
    // Runs on every call, whether or not registration was attempted. A recovery file that undo has
    // just written is therefore picked up within the same call.
    recoverRegistration();
    return result;
}

// Posts the provider description from m_providerFile. Besides that it changes the working
// directory of the whole process, which stays changed afterwards.
int CMOXAdapter::createProviderEntry(QString &etag)
{
    // Every later relative path of the process is resolved from the binary's directory.
    QDir::setCurrent(sysPath(QStringLiteral("/opt/vek/bin/")));
    CHIntent provider;
    // The helper returns true on failure, so this branch is the error path; nothing has been sent
    // at that point.
    if (getHIntentFromJSONFile(dataPath(m_baseDirectory, m_providerFile), provider))
        return RestResultCode::Failure;
    QByteArray response;
    return performOperation(QStringLiteral("rawpost"), m_providersUri, response, etag, provider);
}

// Completes the caller's object before writing it, so the staging directory and service version
// set here are visible to the caller afterwards.
int CMOXAdapter::initializeVEKNamespace(CTALVToolsNS &agentNamespace, QString &etag)
{
    bool loaded = false;
    // Only the loaded flag matters; the object read is discarded. If stored data exists, the
    // staging directory in agentNamespace is left as the caller set it, otherwise the default goes
    // in.
    CHIntent::loadFromJSONFile(QStringLiteral("CVEKData"), &loaded);
    if (!loaded)
        agentNamespace.setString(QStringLiteral("StagingDirectory"), CVEKData::defaultStagingDirectory());
    agentNamespace.setString(QStringLiteral("ServiceVersion"), QLatin1String(kServiceVersion));
    return putVEKNamespace(agentNamespace, etag);
}

// Does more than read: the initial values from the file are also written to the controller, and
// the result is that of the write. An unreadable or malformed file gives Failure with nothing
// sent.
int CMOXAdapter::readInitialValues(CTaskSettingsNS &taskSettings)
{
    const QString path = dataPath(m_baseDirectory, QLatin1String(kTaskSettingsFile));
    CHIntent values;
    if (getHIntentFromJSONFile(path, values)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read initial values from %1").arg(path));
        return RestResultCode::Failure;
    }
    // The file's members into the task-settings object, which keeps its own class.
    const QString className = taskSettings.className();
    taskSettings = values;
    taskSettings.setClassName(className);
    QString etag;
    return putVEKTaskSettings(taskSettings, etag);
}

// The En registry goes first; if it fails, the Jp registry is not tried.
int CMOXAdapter::registerMessageRegistries()
{
    return uploadFiles(*this, {{&m_registryEnFile, {&m_registryEnUri}}, {&m_registryJpFile, {&m_registryJpUri}}});
}

// Four files with two targets each make eight uploads, the Jp target before the En one. The first
// failure ends the run, so the schemas after it are not sent.
int CMOXAdapter::registerSchemas()
{
    return uploadFiles(*this, {{&m_vekSchemaFile, {&m_vekSchemaJpUri, &m_vekSchemaEnUri}},
                               {&m_settingsSchemaFile, {&m_settingsSchemaJpUri, &m_settingsSchemaEnUri}},
                               {&m_taskSettingsSchemaFile, {&m_taskSettingsSchemaJpUri, &m_taskSettingsSchemaEnUri}},
                               {&m_systemInventorySchemaFile,
                                {&m_systemInventorySchemaJpUri, &m_systemInventorySchemaEnUri}}});
}

// Returns true on failure and false on success, contrary to what a bool result suggests; callers
// write "if (getHIntentFromJSONFile(...))" for the error path. target is changed only on success.
bool CMOXAdapter::getHIntentFromJSONFile(const QString &path, CHIntent &target)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("inside getHIntentFromJSONFile"));
    QString text;
    if (!CGlobal::readFileContents(&text, path))
        return true;
    const HSharedPtr parsed = CHIntent::fromJSONString(text);
    if (!parsed)
        return true;
    target = *parsed;
    return false;
}

// Finds the URI of the provider entry whose resources include the agent's namespace. Success with
// an empty provider means "looked and found none", while a failed read returns its code and leaves
// provider alone. Callers depend on this difference to decide whether to register.
int CMOXAdapter::findProviderEntry(const QString &providersUri, bool tier10OrHigher, const ResourceReader &read,
                                   QString &provider)
{
    HSharedPtr collection;
    int rc = read(providersUri, collection);
    if (rc != RestResultCode::Success)
        return rc;
    // A successful answer without a document counts as an empty collection. provider is cleared so
    // that no earlier value passes for a match.
    if (!collection) {
        provider.clear();
        return RestResultCode::Success;
    }
    // The two controller generations differ in three ways. Tier10 or higher lists entries under
    // "Members" with "@odata.id", and its namespace URIs end with a slash. Below that they are
    // under "links", "Member" with "href", and the URIs have no closing slash.
    const QString agentEnding = tier10OrHigher ? QStringLiteral("/talvvek/") : QStringLiteral("/talvvek");
    const QString settingsEnding =
        tier10OrHigher ? QStringLiteral("/talvserversettings/") : QStringLiteral("/talvserversettings");
    const QString linkMember = tier10OrHigher ? QStringLiteral("@odata.id") : QStringLiteral("href");
    HIntentList members;
    if (tier10OrHigher) {
        members = collection->getHIntentList(QStringLiteral("Members"));
    } else if (const HSharedPtr links = collection->getHIntent(QStringLiteral("links"))) {
        members = links->getHIntentList(QStringLiteral("Member"));
    }
    bool agentSeen = false;
    bool settingsSeen = false;
    QString entry;
    for (const HSharedPtr &member : members) {
        const QString uri = member ? member->getString(linkMember) : QString();
        if (uri.isEmpty())
            continue;
        HSharedPtr document;
        rc = read(uri, document);
        // One unreadable entry fails the whole search, because it might be the agent's own and
        // skipping it would look like "not registered".
        if (rc != RestResultCode::Success)
            return rc;
        if (!document)
            continue;
        for (const HSharedPtr &resource : document->getHIntentList(QStringLiteral("Resources"))) {
            // "href" is read in both forms here; only the links of the collection itself change
            // their name.
            const QString href = resource ? resource->getString(QStringLiteral("href")) : QString();
            if (href.endsWith(agentEnding, Qt::CaseInsensitive)) {
                bool typed = false;
                resource->getString(QStringLiteral("Type"), &typed);
                // The URI ending alone is not enough: a resource without a "Type" member does not
                // make its entry the agent's.
                if (typed) {
                    agentSeen = true;
                    entry = uri;
                }
                break;
            }
            if (href.endsWith(settingsEnding, Qt::CaseInsensitive)) {
                settingsSeen = true;
                break;
            }
        }
        // Saves requests: with both namespaces seen, the remaining entries need not be read.
        // settingsSeen serves only this purpose and does not affect the result.
        if (agentSeen && settingsSeen)
            break;
    }
    provider = entry;
    return RestResultCode::Success;
}

// Binds the search to this adapter's URIs and session. Each document is fetched with the same etag
// variable, so it afterwards holds what the last request left there.
int CMOXAdapter::findOwnProviderEntry(QString &provider, QString &etag)
{
    return findProviderEntry(
        m_providersUri, m_isTier10OrHigher,
        [this, &etag](const QString &uri, HSharedPtr &document) { return performGetRequest(uri, document, etag); },
        provider);
}

// Looks the entry up anew instead of relying on a remembered URI. No entry gives Success without a
// delete request, so calling this twice does no harm; a failed lookup is passed on and nothing is
// deleted.
int CMOXAdapter::deregisterProvider(QString &etag)
{
    QString provider;
    const int rc = findOwnProviderEntry(provider, etag);
    if (rc != RestResultCode::Success || provider.isEmpty())
        return rc;
    QByteArray response;
    return performOperation(QStringLiteral("rawdelete"), provider, response, etag, CHIntent());
}

// Repeats the registry and schema uploads as long as the recovery file exists. Results are only
// logged, so registerProvider's return value does not depend on them.
void CMOXAdapter::recoverRegistration()
{
    const QString path = dataPath(m_baseDirectory, QLatin1String(kRecoveryFile));
    if (!QFile::exists(path))
        return;
    VEK_LOG(LogLevel::Info,
            QStringLiteral("VEK recovery file %1 exists attempting to recover message catalogue and schema files")
                .arg(path));
    CHIntent sequence;
    if (getHIntentFromJSONFile(path, sequence)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read from file %1").arg(QLatin1String(kRecoveryFile)));
        // The file stays in place, so the next call tries to read it again.
        return;
    }
    // The stored step decides whether the registries come first; with kStepSchemasOnly they are
    // skipped. If they fail, the function returns before the file is deleted, and a later call
    // repeats the attempt.
    if (sequence.getInt(QLatin1String(kRegisterSequence)) != kStepSchemasOnly
        && registerMessageRegistries() != RestResultCode::Success) {
        VEK_LOG(LogLevel::Error, QStringLiteral("VEK Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != RestResultCode::Success)
        VEK_LOG(LogLevel::Warn, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_vekSchemaEnUri));
    VEK_LOG(LogLevel::Info, QStringLiteral("VEK Message Catalog or schema registration is success during recovery attempt"));
    // Deleting the file ends the recovery. If that fails, the next call finds it and uploads
    // everything once more.
    if (!CGlobal::deleteFile(path))
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to delete file %1").arg(path));
}
