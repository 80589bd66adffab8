#pragma once
// Version comparison and platform probes: static operations of CGlobal.
#include <QString>

class CGlobalVersion
{
public:
    CGlobalVersion() = delete;

    // Runs "vmware -v": "VMware ESXi 7.0.0 build-12345" gives the product "VMware ESXi" and
    // the version "7.0.0" (the third blank-separated word). False, both unchanged, when the
    // output is empty or has fewer than three words.
    static bool getHypervisorVersion(QString &productName, QString &version);
};
