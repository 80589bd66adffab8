#pragma once
// CSecurityUtility: integrity checks before the workflow runs anything — that the engine copied
// into the staging directory, the staged component packages, a single package and the host
// package tool's signing keys really come from the maker unchanged. Results are 0 (passed) or
// 1 (failed), not message IDs. One instance per executor chain, shared by pointer.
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
