#pragma once
// Version comparison and platform probes: static operations of CGlobal.
#include <QDateTime>
#include <QString>
#include <QStringList>

// The line of the management controller's PCI function in "lspci -p": vendor id, device id
// range, subsystem vendor id and subsystem id range. The ids are placeholders of this build.
inline const char CONTROLLER_PCI_PATTERN[] = "fe11:a70[0-3] .*fe11:5a0[0-9]";

class CGlobalVersion
{
public:
    CGlobalVersion() = delete;

    // A dotted version as three integers: "4.6.0-12" gives 4, 6, 0; missing or non-numeric
    // parts count as 0. Newer: above the agent's release 4.6.0 (logs the three numbers).
    static bool isVersionNewerThanRelease(const QString &version);
    // Exactly 4.6.0 ("4.6" and "4.6.0-7" included).
    static bool isVersionSameAsRelease(const QString &version);

    // Whether the package file (such as vek-4.6.0-20.linux.x86_64.rpm) is release 4.6.0 with
    // a higher build than the installed package. The first answer reached is kept for the
    // process (g_buildCheckDone / g_buildCheckResult) until resetBuildCheckCache; an answer
    // that could not be reached is tried again on the next call.
    static bool compareComponentBuild(const QString &packagePath);
    static void resetBuildCheckCache();

    // The engine generation of a staging directory from its build files "*dorn???_b*.txt":
    // `versions` receives the numbers after "dorn"; 77 (DORNDebrandedVersion) when one is
    // above 799, else 78 (DORNPreviousVersion).
    static int readDORNVersion(const QString &stagingDirectory, QStringList &versions);

    // Runs "vmware -v": "VMware ESXi 7.0.0 build-12345" gives the product "VMware ESXi" and
    // the version "7.0.0" (the third blank-separated word). False, both unchanged, when the
    // output is empty or has fewer than three words. The first successful answer is kept for
    // the process (the version changes only with a reboot) until resetHypervisorVersionCache;
    // a failed probe is tried again on the next call.
    static bool getHypervisorVersion(QString &productName, QString &version);
    static void resetHypervisorVersionCache();
    // Major hypervisor version: the first three characters of the reported version parsed as
    // a number and truncated (7.0.3 -> 7); 0 if no version is reported.
    static int hypervisorMajorVersion();

    // Sets g_isSupportedPlatform: true when "lspci -p" lists the controller's PCI function.
    static void detectSupportedPlatform();
    // detectSupportedPlatform with the hypervisor probe run at the same time, so that a later
    // getHypervisorVersion answers from what it keeps (should that probe fail, the later
    // call runs it again).
    static void detectPlatformWithHypervisor();
    // Whether the controller's driver package "velm" is installed (esxcli software vib get).
    static bool isControllerVibInstalled();
    // The boot time from "esxcli system stats uptime get" (microseconds). True when the
    // uptime is at least one second. False, bootTime unchanged, when the query fails.
    static bool getSystemUptime(QDateTime &bootTime);
};
