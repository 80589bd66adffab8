#pragma once
// CSecurityUtility: the checks that make sure what the update workflow is about to run is the
// maker's own and unaltered: the deployment engine copied into the staging directory, the
// component packages staged for deployment, a single package, and the package-signing keys
// the host's package tool knows. Every operation returns 0 for success and 1 for failure
// (not message IDs). The executor factory makes one utility per executor chain; its holders
// share it through a shared pointer.
#include <QString>

class CSecurityUtility
{
public:
    CSecurityUtility() = default;
    virtual ~CSecurityUtility();
    CSecurityUtility(const CSecurityUtility &) = delete;
    CSecurityUtility &operator=(const CSecurityUtility &) = delete;

    // Every ".tcexe" and ".rpm" package of the staging directory passed.
    virtual int verifyComponents(const QString &stagingDirectory) = 0;
    // The package tool reports every digest and signature of the package as OK.
    virtual int verifyRpmChecksig(const QString &packagePath) = 0;
    // The engine's files in the staging directory pass the check their packaging calls for.
    virtual int verifyDORNFiles(const QString &stagingDirectory) = 0;
    // The maker's package-signing keys are known to the package tool (imported when missing).
    virtual int importKnownKeys() = 0;
};
