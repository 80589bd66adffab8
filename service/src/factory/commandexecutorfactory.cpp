/*
 * Turns a command number and its parameter list into a ready-made executor, wired with the
 * sub-executors it needs. createExecutor packs the call into a Request, buildRow finds the
 * matching row in a static table, and that row's builder reads the options and constructs the
 * object graph. Most rows pass on the factory's own flags and unowned interface pointers, and
 * larger workflows share helpers for service control, the install chain and the queued update.
 * Building is not free of effects: some deploy rows write a setting, and the scheduled deploy and
 * activation may read one, before anything is run.
 */
#include "commandexecutorfactory.h"

#include "addcertificatecommandexecutor.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "clearvelmcredscommandexecutor.h"
#include "commandindex.h"
#include "constants.h"
#include "configurecommandexecutor.h"
#include "deletecertificatecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "globals.h"
#include "helpcommandexecutor.h"
#include "highsecurityofflinedeploycommandexecutor.h"
#include "moxinterface.h"
#include "importconfigcommandexecutor.h"
#include "quenbystatuscommandexecutor.h"
#include "importconfigfromquorlcommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "logger.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "registercommandexecutor.h"
#include "registerprovidercommandexecutor.h"
#include "startcommandexecutor.h"
#include "statuscommandexecutor.h"
#include "stopcommandexecutor.h"
#include "systempath.h"
#include "securityutilitylinux.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "schedulecommandexecutor.h"
#include "stagecommandexecutor.h"
#include "setcommandexecutor.h"
#include "velmqueuedupdateexecutor.h"
#include "vekmetadatainterface.h"
#include "verifycommandexecutor.h"
#include "versioncommandexecutor.h"

#include <QCoreApplication>

#include <stdexcept>
#include <utility>

#ifdef VEK_TESTBED
#include <QHash>
#include <QMutex>
#endif

namespace {

// The key under which a parameter object stores its name; all option checks go through
// parameterName and so depend on it.
const QString kParameterName = QStringLiteral("parameter_name");
// Thrown both for a number without a row and by buildQueuedUpdate outside the queued mode, so a
// caller sees the same text for either refusal.
const char kUnsupported[] = "Failed to initialize command execution object; unsupported command";

#ifdef VEK_TESTBED
// The replacement builders by command number. The mutex guards the hash, so each access takes it
// first.
struct TestBuilders
{
    QMutex mutex;
    QHash<int, CCommandExecutorFactory::TestBuilder> builders;
};

// The function-local static is created on first use, so a test can register a builder during
// static initialisation without depending on the order of translation units.
TestBuilders &testBuilders()
{
    static TestBuilders instance;
    return instance;
}
#endif

}  // namespace

// One row per command number that has an executor. Numbers without a row (0, 24, 29 and
// above) are refused.
const CCommandExecutorFactory::Row CCommandExecutorFactory::s_rows[] = {
    {CommandIndex::Help, &CCommandExecutorFactory::buildHelp},
    {CommandIndex::Status, &CCommandExecutorFactory::buildStatus},
    {CommandIndex::Set, &CCommandExecutorFactory::buildSet},
    {CommandIndex::ImportConfig, &CCommandExecutorFactory::buildImportConfig},
    {CommandIndex::ExportConfig, &CCommandExecutorFactory::buildExportConfig},
    {CommandIndex::Version, &CCommandExecutorFactory::buildVersion},
    {CommandIndex::Stage, &CCommandExecutorFactory::buildStage},
    {CommandIndex::Deploy, &CCommandExecutorFactory::buildDeploy},
    {CommandIndex::DeployReboot, &CCommandExecutorFactory::buildDeployReboot},
    {CommandIndex::DeployFinish, &CCommandExecutorFactory::buildDeployFinish},
    {CommandIndex::VelmQueuedUpdate, &CCommandExecutorFactory::buildQueuedUpdate},
    {CommandIndex::Register, &CCommandExecutorFactory::buildRegister},
    {CommandIndex::Deregister, &CCommandExecutorFactory::buildDeregister},
    {CommandIndex::ClearStaging, &CCommandExecutorFactory::buildClearStaging},
    {CommandIndex::Stop, &CCommandExecutorFactory::buildStop},
    {CommandIndex::Start, &CCommandExecutorFactory::buildStart},
    {CommandIndex::ImportKeys, &CCommandExecutorFactory::buildImportKeys},
    {CommandIndex::ImportConfigFromQuorl, &CCommandExecutorFactory::buildImportConfigFromQuorl},
    {CommandIndex::ClearVelmCreds, &CCommandExecutorFactory::buildClearVelmCreds},
    {CommandIndex::AddCertificate, &CCommandExecutorFactory::buildAddCertificate},
    {CommandIndex::ClearCertificate, &CCommandExecutorFactory::buildClearCertificate},
    {CommandIndex::Configure, &CCommandExecutorFactory::buildConfigure},
    {CommandIndex::Activate, &CCommandExecutorFactory::buildActivate},
    {CommandIndex::Verify, &CCommandExecutorFactory::buildVerify},
    {CommandIndex::IsSelfUpdate, &CCommandExecutorFactory::buildIsSelfUpdate},
    {CommandIndex::Recover, &CCommandExecutorFactory::buildRecover},
    {CommandIndex::Schedule, &CCommandExecutorFactory::buildSchedule},
};

// Only stores what it is given; nothing is read or built until createExecutor. The three pointers
// must outlive the factory and also the executors, which receive the same raw pointers.
CCommandExecutorFactory::CCommandExecutorFactory(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                                 CMOXInterface *moxInterface, bool silent, bool deploymentImageMode,
                                                 bool noConsole, bool queuedUpdateMode)
    : m_moxAdapter(moxAdapter),
      m_moxInterface(moxInterface),
      m_metadataInterface(metadataInterface),
      m_silent(silent),
      m_deploymentImageMode(deploymentImageMode),
      m_noConsole(noConsole),
      m_queuedUpdateMode(queuedUpdateMode)
{
}

CCommandExecutorFactory::~CCommandExecutorFactory() = default;

// There are three outcomes: true with a new executor, false for a refused queued update or a null
// result from a builder, and an exception for an unknown number. In the last two `executor` keeps
// its old value, so a caller must check the result before running it.
bool CCommandExecutorFactory::createExecutor(int commandIndex, HIntentList parameters,
                                             CCommandExecutorSharedPtr &executor, bool installer)
{
    Request request;
    request.commandIndex = commandIndex;
    request.parameters = std::move(parameters);
    // Reads request.parameters and not `parameters`, which was moved from one line earlier and no
    // longer has a dependable content.
    request.serverSettings = hasParameterNamed(request.parameters, QStringLiteral("serversettings"));
    request.installer = installer;

    // The queued update exists only while updates are driven by the controller's queue.
    if (commandIndex == CommandIndex::VelmQueuedUpdate && !m_queuedUpdateMode)
        return false;

    // The builder writes into a local pointer, so an exception or a null result cannot disturb the
    // caller's executor.
    CCommandExecutorSharedPtr built;
    if (!buildRow(request, built))
        throw std::runtime_error(kUnsupported);
    // The product rows return a newly made object, so a null pointer can only come from a test
    // builder.
    if (!built)
        return false;
    // The caller's previous executor is released only here, after the new one is complete, so for
    // a moment both may exist.
    executor = built;
    return true;
}

// Dispatches in two steps: a registered test builder wins, otherwise the table is searched. A true
// result means that a builder ran, not that it produced an object; createExecutor tests that
// separately.
bool CCommandExecutorFactory::buildRow(const Request &request, CCommandExecutorSharedPtr &built) const
{
#ifdef VEK_TESTBED
    // The builder is copied under the lock and called after the lock is released. QMutex is not
    // recursive by default, so a builder that itself set or cleared a test builder would deadlock
    // if the lock were still held.
    TestBuilder testBuilder;
    {
        TestBuilders &t = testBuilders();
        QMutexLocker lock(&t.mutex);
        // For a number without an entry value() gives an empty std::function, which the test below
        // treats as no builder.
        testBuilder = t.builders.value(request.commandIndex);
    }
    if (testBuilder) {
        built = testBuilder(*this, request);
        return true;
    }
#endif
    // The first matching row wins, so a second row with the same number would never be reached.
    // The order of the rows has no other meaning.
    for (const Row &row : s_rows) {
        if (row.commandIndex == request.commandIndex) {
            // The row holds a pointer to a const member function, hence the call through `this`; a
            // new builder must keep that exact signature to fit into the table.
            built = (this->*row.build)(request);
            return true;
        }
    }
    // createExecutor turns this false into the exception for an unsupported command.
    return false;
}

// The two options are looked up independently, so one list can set both. buildDeploy then lets the
// offline option decide first, and noAutoVerify has no effect on that road.
void CCommandExecutorFactory::readDeployOptions(const HIntentList &parameters, bool &noAutoVerify,
                                                bool &offlineHighSecurity) const
{
    if (hasParameterNamed(parameters, QStringLiteral("noautoverify")))
        noAutoVerify = true;
    if (hasParameterNamed(parameters, QStringLiteral("offlinehighsecurity")))
        offlineHighSecurity = true;
}

// Folds every kind of absence into an empty string: an index past the end, a null entry, or an
// object without a name. The callers that look at index 0 rely on this and do not check for an
// empty list first.
QString CCommandExecutorFactory::parameterName(const HIntentList &parameters, int index)
{
    // value() is used instead of at() because a Qt list then answers an index out of range with a
    // default-constructed, here null, pointer; at() requires a valid index.
    const HSharedPtr parameter = parameters.value(index);
    if (!parameter)
        return QString();
    bool ok = false;
    const QString name = parameter->getString(kParameterName, &ok);
    return ok ? name : QString();
}

// A null or unnamed entry reads as "" and therefore cannot match as long as `name` is not empty;
// the callers here pass non-empty literals. Duplicates do no harm, since the first hit ends the
// search.
bool CCommandExecutorFactory::hasParameterNamed(const HIntentList &parameters, const QString &name)
{
    for (int i = 0; i < parameters.size(); ++i)
        if (parameterName(parameters, i).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildHelp(const Request &) const
{
    return CCommandExecutorSharedPtr(new CHelpCommandExecutor(m_silent, m_noConsole, m_metadataInterface));
}

// The choice is made once, when the executor is built. A change of the update state afterwards
// does not switch an executor that already exists.
CCommandExecutorSharedPtr CCommandExecutorFactory::buildStatus(const Request &request) const
{
    // While a controller-queued update waits, runs or has just run (the MOX interface's
    // queued-update state, narrower than the factory's queued-update flag) the task-queue
    // status serves STATUS.
    if (m_moxInterface && m_moxInterface->isVelmQueuedUpdateState())
        return CCommandExecutorSharedPtr(new CQuenbyStatusCommandExecutor(
            m_silent, m_noConsole, m_metadataInterface, m_deploymentImageMode, request.serverSettings));
    // Also the road taken when there is no MOX interface, because the test above then fails before
    // the pointer is used.
    return CCommandExecutorSharedPtr(new CStatusCommandExecutor(m_silent, m_noConsole, m_metadataInterface,
                                                                m_deploymentImageMode, request.serverSettings));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildVersion(const Request &request) const
{
    // Only the first parameter counts. "SHORT" as the first gives true; with "x", "short" the
    // first name is "x" and the result is false; an empty list compares "" and gives false.
    const bool shortForm = parameterName(request.parameters, 0).compare(QLatin1String("short"), Qt::CaseInsensitive) == 0;
    return CCommandExecutorSharedPtr(
        new CVersionCommandExecutor(m_silent, m_noConsole, m_metadataInterface, shortForm));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildExportConfig(const Request &request) const
{
    return CCommandExecutorSharedPtr(new CExportConfigCommandExecutor(m_silent, m_noConsole, false, m_metadataInterface,
                                                                      request.parameters, false));
}

// Makes the SET executor for three commands. `import` is false for SET itself and true for both
// import commands, and `noConsole` is an argument because one of the imports overrides the
// factory's flag. All sub-executors get the same value, so the chain is consistent about console
// output.
QSharedPointer<CSetCommandExecutor> CCommandExecutorFactory::newSetExecutor(const HIntentList &parameters, bool import,
                                                                           bool noConsole) const
{
    // One manager serves the register and deregister sides and the START and STOP inside them.
    // Each newServiceManager call makes another object, so it is called once and the result is
    // passed on.
    const CTALVToolsServiceManagerSharedPtr manager = newServiceManager();
    const CCommandExecutorSharedPtr registerExecutor(new CRegisterCommandExecutor(
        m_silent, noConsole, manager, newStart(manager, noConsole), QString(), m_metadataInterface, false, false));
    const CCommandExecutorSharedPtr deregisterExecutor(new CDeregisterCommandExecutor(
        m_silent, noConsole, manager, newStop(manager, noConsole), m_moxAdapter, m_metadataInterface, false, false));
    // This only builds the backup step; nothing is written to disk by this function's own code.
    // The name comes from the export class, so the location of SET's backup is decided there and
    // not here.
    const CCommandExecutorSharedPtr backup = createBackupExportExecutor(
        m_silent, true, CExportConfigCommandExecutor::setBackupName(), m_metadataInterface, false);
    return QSharedPointer<CSetCommandExecutor>(new CSetCommandExecutor(m_silent, noConsole, m_metadataInterface,
                                                                       parameters, registerExecutor,
                                                                       deregisterExecutor, backup, import));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildSet(const Request &request) const
{
    return newSetExecutor(request.parameters, false, m_noConsole);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildImportConfig(const Request &request) const
{
    // The same parameter list goes to the inner SET executor and to the import executor, and
    // `import` is true so that the inner one knows it is working for an import.
    const CCommandExecutorSharedPtr setExecutor = newSetExecutor(request.parameters, true, m_noConsole);
    return CCommandExecutorSharedPtr(new CImportConfigCommandExecutor(
        m_silent, m_noConsole, m_metadataInterface, request.parameters, setExecutor,
        hasParameterNamed(request.parameters, QStringLiteral("importeverything")), m_deploymentImageMode));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildImportKeys(const Request &request) const
{
    return CCommandExecutorSharedPtr(new CImportKeysCommandExecutor(
        m_silent, m_noConsole, m_metadataInterface, m_moxInterface,
        QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), request.parameters));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildImportConfigFromQuorl(const Request &request) const
{
    // Never on the console, whatever the factory's flag.
    const CCommandExecutorSharedPtr setExecutor = newSetExecutor(request.parameters, true, true);
    // The console flag is fixed to true here as well as in the SET executor above; changing only
    // one of them would leave the two halves of the import with different console behaviour.
    return CCommandExecutorSharedPtr(new CImportConfigFromQUORLCommandExecutor(
        m_silent, true, m_metadataInterface, m_moxAdapter, m_moxInterface, request.parameters, setExecutor));
}

// Static, so a settings backup can be made without a factory; the resolution of the file name is
// left to the export class.
CCommandExecutorSharedPtr CCommandExecutorFactory::createBackupExportExecutor(bool silent, bool backup,
                                                                              const QString &fileName,
                                                                              CVEKMetadataInterface *metadataInterface,
                                                                              bool fullExport)
{
    return CExportConfigCommandExecutor::createBackupExecutor(silent, backup, fileName, metadataInterface, fullExport);
}

// Returns the queued executor and hands out its reboot step through `reboot`. Both refer to the
// same object, so a permission set through the out parameter also applies to the step inside the
// executor.
QSharedPointer<CVELMQueuedUpdateExecutor>
CCommandExecutorFactory::newQueuedUpdate(int command, const QString &returnCode, bool askConfirmation,
                                         QSharedPointer<CRebootCommandExecutor> &reboot) const
{
    // The reboot step is built for the queued mode: for the requestor "OS Administrator" its
    // permission is the one the queued executor's checks give it.
    reboot = QSharedPointer<CRebootCommandExecutor>(
        new CRebootCommandExecutor(m_silent, m_noConsole, m_metadataInterface, askConfirmation, true));
    // Worked through with the deployment-image flag on: DEPLOY gives rebootAllowed false and the
    // image argument true, DEPLOYREBOOT gives true and false, and DEPLOYFINISH gives false for
    // both.
    const bool rebootAllowed = command == CommandIndex::DeployReboot || command == CommandIndex::Activate;
    return QSharedPointer<CVELMQueuedUpdateExecutor>(new CVELMQueuedUpdateExecutor(
        m_silent, m_noConsole, m_metadataInterface, m_moxAdapter, buildClearStagingStep(), reboot,
        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), rebootAllowed,
        command == CommandIndex::Deploy && m_deploymentImageMode, returnCode));
}

// The order of the steps matters: the offline option is decided before the marker is written, so
// that road leaves the stored Verify value as it was. The marker is written before the queued mode
// is tested, so that both remaining roads have it.
CCommandExecutorSharedPtr CCommandExecutorFactory::buildDeploy(const Request &request) const
{
    // The offline high-security deploy serves DEPLOY whatever the queued-update mode.
    bool noAutoVerify = false;
    // Both flags must start as false, because readDeployOptions only ever sets them.
    bool offlineHighSecurity = false;
    readDeployOptions(request.parameters, noAutoVerify, offlineHighSecurity);
    if (offlineHighSecurity)
        return CCommandExecutorSharedPtr(new CHighSecurityOfflineDeployCommandExecutor(
            m_silent, m_noConsole, m_metadataInterface, m_deploymentImageMode));
    // The marker that the verification after the reboot reads, on both roads.
    const QString verify = noAutoVerify ? QStringLiteral("noAutoVerify") : QStringLiteral("autoVerify");
    QString etag;
    // A missing interface or a non-zero result costs only the log line; the deploy is still built,
    // and the earlier marker may then remain in force. The etag is not used afterwards.
    if (m_moxInterface && m_moxInterface->setString(AGENT_NAMESPACE, QStringLiteral("Verify"), verify, etag) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("successfully set verify field to %1\n").arg(verify));
    if (m_queuedUpdateMode)
        return buildQueuedUpdate(request);
    // Only the install executor is returned. The other parts of the chain live on through the
    // shared pointers it was given, after the local chain is gone.
    return buildInstallChain(CommandIndex::Deploy).install;
}

// Differs from DEPLOY in two ways: the marker goes through the metadata interface instead of the
// MOX interface, and an unrelated first parameter leaves the stored marker alone.
CCommandExecutorSharedPtr CCommandExecutorFactory::buildDeployReboot(const Request &request) const
{
    // The marker that the verification after the reboot reads, on both roads; only the first
    // parameter counts here.
    QString verify;
    // An empty `verify` stands for "do not write". No parameters give "autoVerify" and a first
    // parameter "NoAutoVerify" gives "noAutoVerify"; with "x", "noautoverify" the first name
    // decides and nothing is written.
    if (request.parameters.isEmpty())
        verify = QStringLiteral("autoVerify");
    else if (parameterName(request.parameters, 0).compare(QLatin1String("noautoverify"), Qt::CaseInsensitive) == 0)
        verify = QStringLiteral("noAutoVerify");
    // The stored value keeps its mixed case; only the log text is lower-cased. A failed write is
    // passed over without a log line and the deploy continues.
    if (!verify.isEmpty() && m_metadataInterface &&
        m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("Verify"), verify) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("successfully set verify field to %1%2")
                                    .arg(verify.toLower(), m_queuedUpdateMode ? QStringLiteral("\n") : QString()));
    if (m_queuedUpdateMode)
        return buildQueuedUpdate(request);
    return buildInstallChain(CommandIndex::DeployReboot).install;
}

// Derives the flags from the command number first and then builds the parts from the inside out,
// because each constructor takes the finished pointers of the parts it uses. Moving a part below
// its user would hand that user a null pointer.
CCommandExecutorFactory::InstallChain CCommandExecutorFactory::buildInstallChain(int commandIndex) const
{
    // The flags by holder: the stage's and the install's offline environment, whether the
    // reboot asks first, whether the register and verify steps take their install-chain
    // form, and whether the install reboots after the deploy.
    const bool recover = commandIndex == CommandIndex::Recover;
    // One condition drives two flags: DEPLOY and the schedule are the commands that honour the
    // image mode and also ask before a reboot. For the others `image` stays false even when the
    // factory is in image mode.
    const bool withImage = commandIndex == CommandIndex::Deploy || commandIndex == CommandIndex::Schedule;
    const bool image = withImage && m_deploymentImageMode;
    const bool askBeforeReboot = withImage;
    // This gives false for DEPLOY and true for DEPLOYREBOOT, DEPLOYFINISH and recover. The value
    // for the schedule is provisional and is replaced just below.
    bool rebootAfterDeploy = commandIndex != CommandIndex::Deploy;
    // Mode is read when the chain is built, so a later change does not reach this executor.
    // "AutoDeployReboot" gives true; an empty or different value gives false. The metadata
    // interface must not be null for the schedule, as it is used here without a test.
    if (commandIndex == CommandIndex::Schedule)
        rebootAfterDeploy = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"))
                                .compare(QLatin1String("autodeployreboot"), Qt::CaseInsensitive) == 0;
    // DEPLOY, DEPLOYREBOOT and DEPLOYFINISH leave for the queued update before they ask for a
    // chain in queued mode, so among the table's rows this can be true only for recover and the
    // schedule.
    const bool rebootQueued = commandIndex != CommandIndex::DeployReboot && m_queuedUpdateMode;

    InstallChain chain;
    // Shared by the stage and the install executor, so both work with the same object.
    chain.securityUtility = QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux());
    // The last argument is fixed to false here, whereas the STAGE command passes the queued-update
    // flag in that place.
    chain.stage = QSharedPointer<CStageCommandExecutor>(new CStageCommandExecutor(
        m_silent, m_noConsole, m_moxAdapter, m_metadataInterface, buildClearStagingStep(), chain.securityUtility, image,
        false));
    chain.reboot = QSharedPointer<CRebootCommandExecutor>(
        new CRebootCommandExecutor(m_silent, m_noConsole, m_metadataInterface, askBeforeReboot, rebootQueued));
    chain.serviceControl = buildServiceControlSet(!recover, !recover);
    // The chain's verification serves only the completion of a deploy that needs no reboot,
    // also the one a recovery completes from the engine's report: it never waits for a reboot.
    chain.verify = QSharedPointer<CVerifyCommandExecutor>(
        new CVerifyCommandExecutor(m_silent, m_noConsole, m_metadataInterface, chain.serviceControl.deregisterExecutor,
                                   chain.serviceControl.serviceManager, true, false));
    // Built last because it takes the stage, reboot, register, verify and security objects made
    // above.
    chain.install = QSharedPointer<CInstallCommandExecutor>(new CInstallCommandExecutor(
        m_silent, m_noConsole, m_metadataInterface, m_moxAdapter, m_moxInterface, chain.stage, chain.reboot,
        chain.serviceControl.registerExecutor, chain.verify, chain.securityUtility, rebootAfterDeploy, image));
    return chain;
}

// The deploy rows come here only with the queued mode on, and createExecutor has already refused
// the queued update without it, so the exception below guards against a new caller that skips
// these tests.
CCommandExecutorSharedPtr CCommandExecutorFactory::buildQueuedUpdate(const Request &request) const
{
    const int command = request.commandIndex;
    // Outside the queued mode these numbers belong to the baseline deploy executors.
    if (!m_queuedUpdateMode)
        throw std::runtime_error(kUnsupported);
    // Stays empty for DEPLOY and DEPLOYREBOOT, whose parameters are not searched for a return
    // code.
    QString returnCode;
    if (command == CommandIndex::DeployFinish || command == CommandIndex::VelmQueuedUpdate)
        returnCode = returnCodeText(request);
    // Needed only as the out parameter; the executor keeps its own reference to the reboot step,
    // so dropping this one at the end of the function does no harm.
    QSharedPointer<CRebootCommandExecutor> reboot;
    return newQueuedUpdate(command, returnCode, false, reboot);
}

QString CCommandExecutorFactory::returnCodeText(const Request &request)
{
    // A matching name proves that the list has a non-null first entry, so at(0) may be
    // dereferenced. The value " 0 " becomes "0", and a blank value becomes "" without falling back
    // to the "1" below.
    if (parameterName(request.parameters, 0).compare(QLatin1String("vekreturncode"), Qt::CaseInsensitive) == 0)
        return request.parameters.at(0)->getString(QStringLiteral("parameter_value")).trimmed();
    return request.commandIndex == CommandIndex::DeployFinish ? QStringLiteral("1") : QString();
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildDeployFinish(const Request &request) const
{
    if (m_queuedUpdateMode)
        return buildQueuedUpdate(request);
    // The install chain of DEPLOYFINISH lends the finish its reboot, register and verify
    // steps, and its install executor deploys the rest of a baseline after a self-update.
    const InstallChain chain = buildInstallChain(CommandIndex::DeployFinish);
    return CCommandExecutorSharedPtr(new CInstallFinishCommandExecutor(
        m_silent, m_noConsole, m_metadataInterface, m_moxAdapter, m_moxInterface, chain.reboot,
        chain.serviceControl.registerExecutor, chain.verify, buildRegisterProviderStep(), chain.install,
        returnCodeText(request), true, false, false));
}

// ---- Service control, clear staging, credentials --------------------------------------------

QString CCommandExecutorFactory::applicationFilePath()
{
    // Qt prints a warning when it is asked for the path without an application object; the test
    // avoids that and gives "" directly.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

// Nothing is cached: two calls give two independent managers. Executors that belong together must
// be given the result of a single call.
CTALVToolsServiceManagerSharedPtr CCommandExecutorFactory::newServiceManager() const
{
    return CTALVToolsServiceManagerSharedPtr(new CTALVToolsLinuxServiceManager(m_moxInterface));
}

QSharedPointer<CStartCommandExecutor> CCommandExecutorFactory::newStart(const CTALVToolsServiceManagerSharedPtr &manager,
                                                                        bool noConsole) const
{
    return QSharedPointer<CStartCommandExecutor>(new CStartCommandExecutor(
        m_silent, noConsole, manager, m_metadataInterface, m_moxAdapter, m_queuedUpdateMode));
}

// The stop executor takes the adapter before the metadata interface, the reverse of the order in
// newStart, and it gets no queued-update flag.
QSharedPointer<CStopCommandExecutor> CCommandExecutorFactory::newStop(const CTALVToolsServiceManagerSharedPtr &manager,
                                                                      bool noConsole) const
{
    return QSharedPointer<CStopCommandExecutor>(
        new CStopCommandExecutor(m_silent, noConsole, manager, m_moxAdapter, m_metadataInterface));
}

// The short form for holders that follow the factory's own console setting.
CCommandExecutorFactory::ServiceControlSet CCommandExecutorFactory::buildServiceControlSet(bool registerInAnyMode,
                                                                                           bool skipStart) const
{
    return buildServiceControlSet(registerInAnyMode, skipStart, m_noConsole);
}

CCommandExecutorFactory::ServiceControlSet
CCommandExecutorFactory::buildServiceControlSet(bool registerInAnyMode, bool skipStart, bool noConsole) const
{
    // Filled in order of dependency: the manager comes first, START before the REGISTER that uses
    // it, and STOP before the DEREGISTER that uses it.
    ServiceControlSet set;
    set.serviceManager = newServiceManager();
    set.start = newStart(set.serviceManager, noConsole);
    set.stop = newStop(set.serviceManager, noConsole);
    // This REGISTER gets the path of the running program, unlike the one inside a SET executor,
    // which gets an empty string.
    set.registerExecutor = QSharedPointer<CRegisterCommandExecutor>(
        new CRegisterCommandExecutor(m_silent, noConsole, set.serviceManager, set.start, applicationFilePath(),
                                     m_metadataInterface, registerInAnyMode, skipStart));
    set.deregisterExecutor = QSharedPointer<CDeregisterCommandExecutor>(new CDeregisterCommandExecutor(
        m_silent, noConsole, set.serviceManager, set.stop, m_moxAdapter, m_metadataInterface, false, false));
    return set;
}

QSharedPointer<CClearStagingDirectoryCommandExecutor> CCommandExecutorFactory::buildClearStagingStep() const
{
    // The flags are what separates this step from the CLEARSTAGING command: here true and the
    // queued-update flag, there false for both. Using the command's form inside a workflow would
    // lose that distinction.
    return QSharedPointer<CClearStagingDirectoryCommandExecutor>(new CClearStagingDirectoryCommandExecutor(
        m_silent, m_noConsole, m_metadataInterface, true, m_queuedUpdateMode));
}

QSharedPointer<CRegisterProviderCommandExecutor> CCommandExecutorFactory::buildRegisterProviderStep() const
{
    return QSharedPointer<CRegisterProviderCommandExecutor>(
        new CRegisterProviderCommandExecutor(m_silent, m_noConsole, m_metadataInterface));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildRegister(const Request &) const
{
    // Kept in a local because REGISTER and its START must receive the same manager; calling
    // newServiceManager in both places would give them different ones.
    const CTALVToolsServiceManagerSharedPtr manager = newServiceManager();
    return CCommandExecutorSharedPtr(new CRegisterCommandExecutor(m_silent, m_noConsole, manager,
                                                                  newStart(manager, m_noConsole),
                                                                  applicationFilePath(), m_metadataInterface, false,
                                                                  false));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildDeregister(const Request &request) const
{
    const CTALVToolsServiceManagerSharedPtr manager = newServiceManager();
    // The only builder that reads request.installer. Its last two flags are true and the installer
    // flag, whereas the DEREGISTER inside a service-control set has false for both.
    return CCommandExecutorSharedPtr(new CDeregisterCommandExecutor(m_silent, m_noConsole, manager,
                                                                    newStop(manager, m_noConsole), m_moxAdapter,
                                                                    m_metadataInterface, true, request.installer));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildStage(const Request &) const
{
    // Unlike the stage of an install chain, this one follows the image mode without regard to the
    // command number, and its security utility is not shared with another executor.
    return CCommandExecutorSharedPtr(new CStageCommandExecutor(
        m_silent, m_noConsole, m_moxAdapter, m_metadataInterface, buildClearStagingStep(),
        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), m_deploymentImageMode, m_queuedUpdateMode));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildClearStaging(const Request &) const
{
    return CCommandExecutorSharedPtr(
        new CClearStagingDirectoryCommandExecutor(m_silent, m_noConsole, m_metadataInterface, false, false));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildStop(const Request &) const
{
    return newStop(newServiceManager(), m_noConsole);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildStart(const Request &) const
{
    return newStart(newServiceManager(), m_noConsole);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildClearVelmCreds(const Request &) const
{
    return CCommandExecutorSharedPtr(new CClearVELMCredsCommandExecutor(m_silent, m_noConsole, m_metadataInterface));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildAddCertificate(const Request &request) const
{
    return CCommandExecutorSharedPtr(new CAddCertificateCommandExecutor(m_silent, m_noConsole, m_metadataInterface,
                                                                        m_moxAdapter, request.parameters));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildClearCertificate(const Request &) const
{
    return CCommandExecutorSharedPtr(
        new CDeleteCertificateCommandExecutor(m_silent, m_noConsole, m_metadataInterface, m_moxAdapter));
}

// ---- Activation and verification ------------------------------------------------------------

CCommandExecutorSharedPtr CCommandExecutorFactory::buildActivate(const Request &request) const
{
    // An empty list gives the name "", which is not "force", so the default is to ask. "FORCE" as
    // the first parameter turns the question off; in a later position it is ignored.
    const bool ask = parameterName(request.parameters, 0).compare(QLatin1String("force"), Qt::CaseInsensitive) != 0;
    const QSharedPointer<CRebootCommandExecutor> reboot(
        new CRebootCommandExecutor(m_silent, m_noConsole, m_metadataInterface, ask, m_queuedUpdateMode));
    // While the controller's queue drives the updates, the queue's post-reboot activation check
    // decides for the administrator's own ACTIVATE.
    if (m_queuedUpdateMode
        && m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"))
                   .compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0) {
        // A temporary executor that exists only for its activation check and is never run from
        // here. It shares `reboot`, which outlives it through the returned pointer.
        CVELMQueuedUpdateExecutor queued(m_silent, m_noConsole, m_metadataInterface, m_moxAdapter,
                                         buildClearStagingStep(), reboot,
                                         QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), false, false,
                                         QString());
        // The check runs while the command is being built, and its result is stored in the reboot
        // executor. For other requestors, or outside the queued mode, this call is not made and
        // the executor keeps the permission it was constructed with.
        reboot->setCommandAllowed(queued.checkActivation());
    }
    return reboot;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildVerify(const Request &request) const
{
    // Only the manager and DEREGISTER, with the STOP it was built with, are passed on; the set's
    // START and REGISTER are released when this function returns.
    const ServiceControlSet set = buildServiceControlSet(false, false);
    // Here "force" may stand anywhere in the list, while ACTIVATE accepts it only as the first
    // parameter.
    return CCommandExecutorSharedPtr(new CVerifyCommandExecutor(m_silent, m_noConsole, m_metadataInterface,
                                                                set.deregisterExecutor, set.serviceManager, false,
                                                                hasParameterNamed(request.parameters,
                                                                                  QStringLiteral("force"))));
}

// ---- Recovery -------------------------------------------------------------------------------

CCommandExecutorSharedPtr CCommandExecutorFactory::buildRecover(const Request &) const
{
    // The steps of a deployment completed from the engine's report come from the recover
    // column of the install chain: the verifying service registered without starting it, a
    // reboot that does not ask, a verification that deregisters.
    const InstallChain chain = buildInstallChain(CommandIndex::Recover);
    // These are the same reboot, register and verify objects that the finish executor below
    // receives, so a state set on one of them is seen on both roads. The MOX interface is a plain
    // pointer and stays owned by the application.
    CRecoverCommandExecutor::CompletionSteps steps;
    steps.moxInterface = m_moxInterface;
    steps.registerExecutor = chain.serviceControl.registerExecutor;
    steps.rebootExecutor = chain.reboot;
    steps.verifyExecutor = chain.verify;
    // The deploy finish of an interrupted self-update: the recover column's steps, return code
    // text "1", no post-install initialisation.
    const CCommandExecutorSharedPtr finish(new CInstallFinishCommandExecutor(
        m_silent, m_noConsole, m_metadataInterface, m_moxAdapter, m_moxInterface, chain.reboot,
        chain.serviceControl.registerExecutor, chain.verify, buildRegisterProviderStep(), chain.install,
        QStringLiteral("1"), false, false, false));
    return CCommandExecutorSharedPtr(
        new CRecoverCommandExecutor(m_silent, m_noConsole, m_metadataInterface, m_moxAdapter, finish, steps));
}

#ifdef VEK_TESTBED
// A second call for the same number replaces the earlier builder. Storing an empty function has
// the effect of no builder, because buildRow tests it before use.
void CCommandExecutorFactory::setTestBuilder(int commandIndex, TestBuilder builder)
{
    TestBuilders &t = testBuilders();
    QMutexLocker lock(&t.mutex);
    t.builders.insert(commandIndex, std::move(builder));
}

// Removing a number that has no builder does nothing, so a test may clear without checking first.
// A builder that buildRow has already copied can still finish its call.
void CCommandExecutorFactory::clearTestBuilder(int commandIndex)
{
    TestBuilders &t = testBuilders();
    QMutexLocker lock(&t.mutex);
    t.builders.remove(commandIndex);
}
#endif

CCommandExecutorSharedPtr CCommandExecutorFactory::buildConfigure(const Request &request) const
{
    // The server-settings flag was worked out by createExecutor from the same list that is passed
    // on here, so the two cannot disagree.
    return CCommandExecutorSharedPtr(new CConfigureCommandExecutor(m_silent, m_noConsole, request.parameters,
                                                                   m_metadataInterface, m_moxInterface, m_moxAdapter,
                                                                   m_deploymentImageMode, request.serverSettings));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::buildIsSelfUpdate(const Request &) const
{
    return CCommandExecutorSharedPtr(new CIsSelfUpdateCommandExecutor(m_silent, m_noConsole, m_metadataInterface));
}

// ---- The scheduled deploy -------------------------------------------------------------------

CCommandExecutorSharedPtr CCommandExecutorFactory::buildSchedule(const Request &) const
{
    // One stage executor: the schedule's own and the one its deploy runs first.
    const InstallChain chain = buildInstallChain(CommandIndex::Schedule);
    return CCommandExecutorSharedPtr(
        new CScheduleCommandExecutor(m_silent, m_noConsole, m_metadataInterface, chain.stage, chain.install));
}
