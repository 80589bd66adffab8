// CMOXAdapter: construction, the URI table of the two controller generations, the lock file
// and the lock.
#include "moxadapter.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "clock.h"
#include "cryptointerface.h"
#include "globals.h"
#include "logger.h"
#include "redfishlib.h"
#include "systempath.h"

namespace {

// Processes exclude each other only while they open the same name in the same log directory.
const char kLockFileName[] = "velmrest.lock";

}  // namespace

// The initializer stores the generation flag before the body runs, because fillUriTable() chooses
// its branch by it. g_logDirectory must be set by now: createLockFile() reads it here, and a
// failure does not stop construction but leaves the descriptor at -1, so that lock() and unlock()
// return 1.
CMOXAdapter::CMOXAdapter(const QString &applicationDirectory, bool onDemand, bool isTier10OrHigher)
    : m_isTier10OrHigher(isTier10OrHigher)
{
    Q_UNUSED(applicationDirectory);
    Q_UNUSED(onDemand);
    m_baseDirectory = QStringLiteral("/opt/vek/bin");
    m_keyFilePath = QStringLiteral("/opt/vek/vital/vek_aes");
    createLockFile();
    fillUriTable();
}

CMOXAdapter::~CMOXAdapter()
{
    // The REST object goes while the lock file is still open; closing the last descriptor of that
    // open file would drop a lock still held.
    m_crypto.reset();
    m_redfishlib.reset();
    if (m_lockFileDescriptor != -1)
        ::close(m_lockFileDescriptor);
    m_lockFileDescriptor = -1;
}

void CMOXAdapter::createLockFile()
{
    // Without the log directory the path stays empty, the open is skipped and both error lines are
    // logged.
    QString path;
    if (g_logDirectory.exists())
        path = sysPath(g_logDirectory.absoluteFilePath(QLatin1String(kLockFileName)));
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to get temp path"));
    if (!path.isEmpty()) {
        const QByteArray name = QFile::encodeName(path);
        do {
            // Nothing is written to the file; it exists only to be locked, so an existing one is
            // opened as it is. flock binds to the open file, not to the process: a second adapter
            // in this process has its own and waits for the first like another process would.
            // O_CLOEXEC keeps a started program from inheriting the descriptor, which could hold
            // the lock after this object closed its own.
            m_lockFileDescriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
        } while (m_lockFileDescriptor == -1 && errno == EINTR);
    }
    if (m_lockFileDescriptor == -1)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to create %1 file").arg(path));
}

void CMOXAdapter::fillUriTable()
{
    // URIs end in a slash in this branch and have none in the older one, so code that compares or
    // extends them must allow for both. Registry and schema URIs carry the version in their last
    // segment, v4_6_0 here and 4.6.0 below; a new version has to be entered in both branches. The
    // data files are relative paths: seen from /opt/vek/bin, ../data is /opt/vek/data.
    if (m_isTier10OrHigher) {
        m_initialSettingsFile = QStringLiteral("../data/VEKSettings_Tier10.json");
        m_providersUri = QStringLiteral("/redfish/v1/Providers/");
        m_managersUri = QStringLiteral("/redfish/v1/Managers/");
        m_registryEnUri = QStringLiteral("/redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/");
        m_registryJpUri = QStringLiteral("/redfish/v1/registrystore/registries/jp/vekreg.v4_6_0.vekreg/");
        m_vekSchemaEnUri = QStringLiteral("/redfish/v1/schemastore/en/VEK.v4_6_0.json/");
        m_settingsSchemaEnUri = QStringLiteral("/redfish/v1/schemastore/en/VEKSettings.v4_6_0.json/");
        m_taskSettingsSchemaEnUri = QStringLiteral("/redfish/v1/schemastore/en/VEKTaskSettings.v4_6_0.json/");
        m_systemInventorySchemaEnUri = QStringLiteral("/redfish/v1/schemastore/en/VEKSystemInventory.v4_6_0.json/");
        m_vekSchemaJpUri = QStringLiteral("/redfish/v1/schemastore/jp/VEK.v4_6_0.json/");
        m_settingsSchemaJpUri = QStringLiteral("/redfish/v1/schemastore/jp/VEKSettings.v4_6_0.json/");
        m_taskSettingsSchemaJpUri = QStringLiteral("/redfish/v1/schemastore/jp/VEKTaskSettings.v4_6_0.json/");
        m_systemInventorySchemaJpUri = QStringLiteral("/redfish/v1/schemastore/jp/VEKSystemInventory.v4_6_0.json/");
        m_virtualMedia2Uri = QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/2/");
        m_virtualMedia1Uri = QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/1/");
        m_dateTimeUri = QStringLiteral("/redfish/v1/Managers/1/DateTime/");
        m_agentNamespaceRoot = QStringLiteral("/redfish/v1/systems/1/talvvek/");
        m_settingsNamespaceRoot = QStringLiteral("/redfish/v1/systems/1/talvserversettings/");
        m_providerFile = QStringLiteral("../data/VEKProvider_Tier10.json");
        m_registryEnFile = QStringLiteral("../data/VEKRegistryEN_Redfish_zipped.json_gz");
        m_registryJpFile = QStringLiteral("../data/VEKRegistryJP_Redfish_zipped.json_gz");
        m_vekSchemaFile = QStringLiteral("../data/VEKSchema_Redfish_zipped.json_gz");
        m_settingsSchemaFile = QStringLiteral("../data/VEKSettingsSchema_Redfish_zipped.json_gz");
        m_taskSettingsSchemaFile = QStringLiteral("../data/VEKTasksettings_Redfish_zipped.json_gz");
        m_systemInventorySchemaFile = QStringLiteral("../data/VEKSystemInventorySchema_Redfish_zipped.json_gz");
        m_oemWord = QStringLiteral("Talve");
    } else {
        m_initialSettingsFile = QStringLiteral("../data/VEKSettings.json");
        m_providersUri = QStringLiteral("/rest/v1/Providers");
        m_managersUri = QStringLiteral("/rest/v1/Managers");
        m_registryEnUri = QStringLiteral("/rest/v1/registrystore/registries/en/vekreg.4.6.0");
        m_registryJpUri = QStringLiteral("/rest/v1/registrystore/registries/jp/vekreg.4.6.0");
        m_vekSchemaEnUri = QStringLiteral("/rest/v1/schemastore/en/vek.4.6.0");
        m_settingsSchemaEnUri = QStringLiteral("/rest/v1/schemastore/en/veksettings.4.6.0");
        m_taskSettingsSchemaEnUri = QStringLiteral("/redfish/v1/schemastore/en/VEKTaskSettings.4.6.0");
        m_systemInventorySchemaEnUri = QStringLiteral("/rest/v1/schemastore/en/veksysteminventory.4.6.0");
        m_vekSchemaJpUri = QStringLiteral("/rest/v1/schemastore/jp/vek.4.6.0");
        m_settingsSchemaJpUri = QStringLiteral("/rest/v1/schemastore/jp/veksettings.4.6.0");
        m_taskSettingsSchemaJpUri = QStringLiteral("/redfish/v1/schemastore/jp/VEKTaskSettings.4.6.0");
        m_systemInventorySchemaJpUri = QStringLiteral("/rest/v1/schemastore/jp/veksysteminventory.4.6.0");
        m_virtualMedia2Uri = QStringLiteral("/rest/v1/Managers/1/VirtualMedia/2");
        m_virtualMedia1Uri = QStringLiteral("/rest/v1/Managers/1/VirtualMedia/1");
        m_dateTimeUri = QStringLiteral("/rest/v1/Managers/1/DateTime");
        m_agentNamespaceRoot = QStringLiteral("/rest/v1/systems/1/talvvek");
        m_settingsNamespaceRoot = QStringLiteral("/rest/v1/systems/1/talvserversettings");
        m_providerFile = QStringLiteral("../data/VEKProvider.json");
        m_registryEnFile = QStringLiteral("../data/VEKRegistryEN_Legacy_zipped.json.gz");
        m_registryJpFile = QStringLiteral("../data/VEKRegistryJP_Legacy_zipped.json.gz");
        m_vekSchemaFile = QStringLiteral("../data/VEKSchema_Legacy_zipped.json.gz");
        m_settingsSchemaFile = QStringLiteral("../data/VEKSettingsSchema_Legacy_zipped.json.gz");
        m_taskSettingsSchemaFile = QStringLiteral("../data/VEKTasksettings_Legacy_zipped.json.gz");
        m_systemInventorySchemaFile = QStringLiteral("../data/VEKSystemInventorySchema_Legacy_zipped.json.gz");
        m_oemWord = QStringLiteral("Talv");
    }
}

// Works in three stages: one try without waiting, polling for a short while, then a blocking wait
// without a time limit. kLockBusy stays inside; the caller sees 0 or 1. The lock does not nest:
// locking again on the same descriptor succeeds, and a single unlock() then releases it.
int CMOXAdapter::lock()
{
    int tried = lockOperation(LOCK_EX | LOCK_NB);
    // Only a held lock is worth waiting for; success and a real failure, such as a missing
    // descriptor, both return here.
    if (tried != kLockBusy)
        return tried;
    // Most calls of another process end within a few hundred milliseconds: a short wait keeps
    // this process's device, and with it the settle and preparation of opening one again.
    // Not so when this process found every device taken at its last open: then the holder may
    // be waiting for this very device, and gets it at once.
    CClock &clock = CClock::instance();
    // With scarce devices the deadline is the present moment, so the loop below is normally
    // skipped. Otherwise 300 ms at 5 ms a pause gives about 60 tries at most.
    const qint64 until = clock.monotonicMs() + (CRedfishLib::channelDevicesScarce() ? 0 : kLockWaitWithDeviceMs);
    while (clock.monotonicMs() < until) {
        clock.sleepMs(kLockPollMs);
        tried = lockOperation(LOCK_EX | LOCK_NB);
        if (tried != kLockBusy)
            return tried;
    }
    // The holder's call takes longer and may need a channel device to finish: this process
    // waits holding none (its channels open a device again on their next exchange).
    VEK_LOG(LogLevel::Info, QStringLiteral("velmrest.lock is held by another process; waiting for it without a "
                                           "channel device"));
    // Must come before the blocking call: a holder waiting for this device could never finish and
    // release the lock this process is waiting for.
    CRedfishLib::releaseChannelDevices();
    return lockOperation(LOCK_EX);
}

int CMOXAdapter::unlock()
{
    // Other processes held every device at this one's last open: the next holder of the lock
    // will need this device, and finds it free instead of waiting for its next open.
    if (CRedfishLib::channelDevicesScarce())
        CRedfishLib::releaseChannelDevices();
    // Unlocking comes last, so that a waiting process that wakes up finds the device already given
    // back.
    return lockOperation(LOCK_UN);
}

int CMOXAdapter::lockOperation(int operation)
{
    if (m_lockFileDescriptor == -1)
        return 1;
    int rc;
    do {
        // A signal can interrupt a blocking wait; the call is then repeated instead of being
        // reported as a failure.
        rc = ::flock(m_lockFileDescriptor, operation);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0)
        return 0;
    // Busy is reported only for a non-blocking try: LOCK_EX | LOCK_NB on a held lock gives 2,
    // while any other error gives 1.
    return (operation & LOCK_NB) && errno == EWOULDBLOCK ? kLockBusy : 1;
}
