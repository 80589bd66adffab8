#pragma once
// Starts, stops and reports the vek daemon. On this ESXi build esxcli starts and stops it,
// and whether it runs is judged from its pid file.
#include <QSharedPointer>
#include <QString>

class CMOXInterface;

// Status codes of getServiceStatus (plain integers, not message IDs).
enum EServiceStatus : int {
    SERVICE_STATUS_RUNNING = 9,         // the init script exists and the daemon runs
    SERVICE_STATUS_STOPPED = 10,        // the init script exists, the daemon does not run
    SERVICE_STATUS_NOT_REGISTERED = 11, // no init script
    SERVICE_STATUS_START_PENDING = 13,  // as 10, after this object launched the start
    SERVICE_STATUS_STOP_PENDING = 14,   // as 9, after this object launched the stop
};

// The service manager's interface.
class CTALVToolsServiceManager
{
public:
    virtual int getServiceStatus() = 0;
    // 0 when the start (stop) command was launched, 1 otherwise; neither waits for the daemon.
    virtual int startService() = 0;
    virtual int stopService() = 0;
    // Installs the service of the executable at `applicationFilePath`.
    virtual int registerService(const QString &applicationFilePath) = 0;
    virtual int unregisterService() = 0;
    virtual ~CTALVToolsServiceManager() = default;
    virtual bool isSupportedDistribution() = 0;
};

using CTALVToolsServiceManagerSharedPtr = QSharedPointer<CTALVToolsServiceManager>;

class CTALVToolsLinuxServiceManager : public CTALVToolsServiceManager
{
public:
    // The namespace-state layer is kept (not owned) but not used by these operations.
    explicit CTALVToolsLinuxServiceManager(CMOXInterface *moxInterface);
    ~CTALVToolsLinuxServiceManager() override = default;

    // 11 without the script "vekd.sh"; otherwise 9 or 14 while the pid file names a live
    // process, 10 or 13 when it does not (13 and 14 only on the object that launched the
    // start or the stop).
    int getServiceStatus() override;
    int startService() override;
    int stopService() override;
    // Registration with an init system is not done: both return 0.
    int registerService(const QString &applicationFilePath) override;
    int unregisterService() override;
    // True on "Red Hat Linux" from 7 and "SUSE Linux" from 15; the hypervisor build always
    // names "VMware ESXi", so false here.
    bool isSupportedDistribution() override;

    // The rule of isSupportedDistribution for a product name and version text: the version
    // as a decimal number truncated to its major part (0 when the text is not one number).
    static bool distributionSupported(const QString &productName, const QString &version);

    CMOXInterface *moxInterface() const { return m_moxInterface; }

private:
    int launchDaemonControl(const QString &action);

    CMOXInterface *m_moxInterface;
    bool m_startRequested;
    bool m_stopRequested;
};
