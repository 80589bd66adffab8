/*
 * Supplies the starting values of the agent's own record and registers the class under its name.
 * The registrar builds a first object before main() runs, so the constructor and the path lookup
 * it calls must both work that early.
 */
#include "cvekdata.h"

#include "hintentregistry.h"
#include "systempath.h"

// The constructor calls this during static initialisation too, so it may not read a global object
// of another file.
QString CVEKData::defaultStagingDirectory()
{
    return sysPath(QStringLiteral("/opt/vek/tmp/stagingdirectory"));
}

// Literal values rather than the shared constants: the registrar builds a prototype during
// static initialisation, when constants of other files may not exist yet.
CVEKData::CVEKData()
{
    setClassName(QStringLiteral("CVEKData"));
    setString(QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
    setString(QStringLiteral("ServiceVersion"), QStringLiteral("4.6.0.")); // the release, with its final full stop
    setString(QStringLiteral("Mode"), QStringLiteral("autostage"));
    setInt(QStringLiteral("PollingIntervalInMinutes"), 5);
    setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    setString(QStringLiteral("StagingDirectory"), defaultStagingDirectory());
    setBool(QStringLiteral("IsSelfUpdate"), false);
    setInt(QStringLiteral("TALVDORNPID"), 0);
    setString(QStringLiteral("LastBootUptime"), QStringLiteral("None"));
    setString(QStringLiteral("LastOperationTime"), QStringLiteral("None"));
    setString(QStringLiteral("Verify"), QStringLiteral("autoVerify"));
    setString(QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
    setString(QStringLiteral("VEKCompName"), QStringLiteral(""));
    setString(QStringLiteral("ID"), QStringLiteral("TALVVEK"));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    setStringList(QStringLiteral("Capabilities"), QStringList{QStringLiteral("BundleRuntimeUpdate")});
    setBool(QStringLiteral("IsStagingPathValid"), true);
    // Registration alone is not enough for table access: HIntentRows::isActiveRecordClass() also
    // asks the registered prototype whether it is an active record.
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CVEKData> s_registerCVEKData(QStringLiteral("CVEKData"));
} // namespace
