/*
 * Checks the parameter text of one command against that command's rules and turns it into an
 * object tree. init stores the command number, name and text and makes empty trees, so it must run
 * before validateParameters, which picks the validator by number. Most validators cut the text at
 * blanks, check each token, collect accepted ones with addParameter and finish with toJson, which
 * fills m_commandObject from the stored name, number and parameters. A refusal returns false
 * without that last step, though m_parameters may already hold entries from earlier tokens. SET
 * goes further: its keys are looked up in a map and each value passes validateSetValue, which may
 * rewrite it.
 */
#include "command.h"

#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>

namespace {

// One blank-separated parameter token read as KEY=value: the key is the text before the first
// "=", the value the text between the first and a second "="; the rest is dropped.
struct Token
{
    QString key;
    QString value;
    // Tells "KEY=" from a bare "KEY": both have an empty value, but only the first sets this flag,
    // and validators that need a value test the flag.
    bool hasValue = false;
};

// An empty token gives an empty key and no value, because splitting an empty string still yields
// one empty part. "a=b=c" gives key "a" and value "b".
Token splitToken(const QString &token)
{
    Token t;
    const QStringList parts = token.split(QLatin1Char('='));
    t.key = parts.value(0);
    if (parts.size() > 1) {
        t.hasValue = true;
        t.value = parts.at(1);
    }
    return t;
}

// Empty parts are kept, so an empty text yields one empty token and two blanks in a row yield an
// empty token between them. Loops over the result therefore run at least once, and each validator
// decides what an empty key means.
QStringList tokens(const QString &text)
{
    return text.split(QLatin1Char(' '));
}

// Ignores case, which is why the word lists below can mix "simulate" and "VELMUSERNAME" while
// callers pass keys already in upper case. The whole word must match; a prefix does not count.
bool equalsAny(const QString &value, const QStringList &words)
{
    for (const QString &w : words)
        if (value.compare(w, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QString kTrueFalseMessage = QStringLiteral("Invalid options: Supported values are true or false");
// validateSetValue fills in the two bounds, so the reboot delay rule reads "(60-3600)".
const QString kRangeMessage = QStringLiteral("Invalid options: Value given is out of range (%1-%2)");

}  // namespace

CCommand::CCommand(int commandIndex, const QString &commandName, const QString &parameterText)
{
    init(commandIndex, commandName, parameterText);
}

CCommand::~CCommand() = default;

// Starts the object afresh for a command: both trees are replaced, so nothing collected for an
// earlier command carries over.
void CCommand::init(int commandIndex, const QString &commandName, const QString &parameterText)
{
    m_commandIndex = commandIndex;
    // -1 marks a parameter without a SET key number. Only validateSetParameters changes it, so
    // entries of the other commands carry -1 as their parameter_index.
    m_parameterIndex = -1;
    m_commandName = commandName;
    m_parameterText = parameterText;
    m_parameters = HSharedPtr(new CHIntent());
    m_commandObject = HSharedPtr(new CHIntent());
    // The key maps are needed only by SET, whose validator would refuse every key if m_setKeys
    // were empty.
    if (commandIndex == CommandIndex::Set)
        buildSetKeyMap(m_setKeys, m_internalSetKeys);
}

// Appends one name/value entry in token order. It does not look for an earlier entry of the same
// name, so a repeated key gives two entries. The index comes from m_parameterIndex, which the
// caller must have set beforehand.
void CCommand::addParameter(const QString &name, const QString &value)
{
    bool ok = false;
    const HIntentList list = m_parameters->getHIntentList(QStringLiteral("parameter"), &ok);
    // The first parameter finds no list and puts an empty one in place. Later calls must not do
    // this again, or they would discard the entries gathered so far.
    if (list.isEmpty())
        m_parameters->setHIntentList(QStringLiteral("parameter"), HIntentList(), true);
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), name);
    parameter->setString(QStringLiteral("parameter_value"), value);
    parameter->setInt(QStringLiteral("parameter_index"), m_parameterIndex);
    m_parameters->appendToHIntentList(QStringLiteral("parameter"), parameter, true);
}

// Builds the command's tree rather than any text. Validators call it last, once the parameters are
// complete, so that a refused command does not get its name, number and parameters filled in here.
void CCommand::toJson()
{
    m_commandObject->setString(QStringLiteral("command_name"), m_commandName);
    m_commandObject->setInt(QStringLiteral("command_index"), m_commandIndex);
    if (m_parameters)
        m_commandObject->setHIntent(QStringLiteral("parameters"), m_parameters, true);
    m_commandObject->setClassName(QStringLiteral("command"));
}

// ---------------------------------------------------------------------------------------
// Validation

bool CCommand::validateParameters()
{
    // Each command number has one outcome: a validator's verdict, or false where the command is
    // not available.
    switch (m_commandIndex) {
    case CommandIndex::Help:
    case CommandIndex::IsSelfUpdate:
    case CommandIndex::ImportConfigFromQuorl:
    case CommandIndex::ClearVelmCreds:
    case CommandIndex::ClearCertificate:
    case CommandIndex::Deregister:
        return validateNoParameters();
    case CommandIndex::Status:
        VEK_LOG(LogLevel::Info, QStringLiteral("Inside the validate parameter check for status"));
        return validateStatusParameters();
    case CommandIndex::Stage: return validateStageParameters();
    case CommandIndex::Deploy: return validateDeployParameters();
    case CommandIndex::DeployReboot: return validateDeployRebootParameters();
    case CommandIndex::Set: return validateSetParameters();
    case CommandIndex::ImportConfig:
    case CommandIndex::AddCertificate:
        return validateFileName();
    case CommandIndex::ExportConfig: return validateExportFileName();
    case CommandIndex::Register:
        // On a host flagged by g_isEsxi700 the command is refused whatever its parameters are;
        // Start and Stop below follow the same rule.
        return g_isEsxi700 ? false : validateNoParameters();
    case CommandIndex::ClearStaging: return validateClearStagingParameters();
    case CommandIndex::Activate: return validateActivateParameters();
    case CommandIndex::Stop:
    case CommandIndex::Start:
        return g_isEsxi700 ? false : validateStartStopParameters();
    case CommandIndex::Version: return validateVersionParameters();
    case CommandIndex::DeployFinish: return validateParametersInstallFinishCommand();
    case CommandIndex::Verify: return validateVerifyParameters();
    case CommandIndex::Configure: return validateConfigureParameters();
    case CommandIndex::ImportKeys: return validateImportKeysParameters();
    case CommandIndex::VelmQueuedUpdate: return validateParametersVelmQueuedUpdateCommand();
    default:
        return false;  // 0, 18, 21, 24 and every number outside 0..28
    }
}

// The text must be exactly empty: a single blank already refuses the command, as nothing is
// trimmed here.
bool CCommand::validateNoParameters()
{
    if (!m_parameterText.isEmpty())
        return false;
    toJson();
    return true;
}

// Shared check for commands that take a fixed set of keys, all of them optional. Only the key is
// checked: a value is neither required nor examined. "force velmusername=bob" for Activate gives
// the entries FORCE with an empty value and VELMUSERNAME with "bob".
bool CCommand::validateAllowedKeys(const QStringList &allowedKeys)
{
    // Handled apart because an empty text would otherwise become one empty token, which matches no
    // allowed key and would refuse a command given without parameters.
    if (m_parameterText.isEmpty())
        return validateNoParameters();
    // An unknown key does not stop the loop: the remaining tokens are still read and collected,
    // and the refusal takes effect afterwards.
    bool refused = false;
    for (const QString &text : tokens(m_parameterText)) {
        const Token t = splitToken(text);
        const QString key = t.key.toUpper();
        if (equalsAny(key, allowedKeys))
            addParameter(key, t.value);
        else
            refused = true;
    }
    if (refused)
        return false;
    toJson();
    return true;
}

bool CCommand::validateStatusParameters()
{
    return validateAllowedKeys({QStringLiteral("serversettings"), QStringLiteral("VELMUSERNAME"),
                                QStringLiteral("VELMPASSWORD"), QStringLiteral("VELMCERTIFICATE")});
}

bool CCommand::validateStageParameters()
{
    return validateAllowedKeys({QStringLiteral("simulate"), QStringLiteral("VELMUSERNAME"),
                                QStringLiteral("VELMPASSWORD"), QStringLiteral("VELMCERTIFICATE")});
}

bool CCommand::validateDeployParameters()
{
    return validateAllowedKeys({QStringLiteral("simulate"), QStringLiteral("noautoverify"),
                                QStringLiteral("VELMUSERNAME"), QStringLiteral("VELMPASSWORD"),
                                QStringLiteral("offlinehighsecurity"), QStringLiteral("VELMCERTIFICATE")});
}

bool CCommand::validateDeployRebootParameters()
{
    return validateAllowedKeys({QStringLiteral("noautoverify"), QStringLiteral("VELMUSERNAME"),
                                QStringLiteral("VELMPASSWORD"), QStringLiteral("VELMCERTIFICATE")});
}

bool CCommand::validateActivateParameters()
{
    return validateAllowedKeys({QStringLiteral("force"), QStringLiteral("VELMUSERNAME"),
                                QStringLiteral("VELMPASSWORD"), QStringLiteral("VELMCERTIFICATE")});
}

// Unlike the neighbouring commands, this one does not take VELMCERTIFICATE, so giving it refuses
// the command.
bool CCommand::validateClearStagingParameters()
{
    return validateAllowedKeys({QStringLiteral("VELMUSERNAME"), QStringLiteral("VELMPASSWORD")});
}

bool CCommand::validateStartStopParameters()
{
    return validateAllowedKeys({QStringLiteral("VELMUSERNAME"), QStringLiteral("VELMPASSWORD"),
                                QStringLiteral("VELMCERTIFICATE")});
}

bool CCommand::validateVerifyParameters()
{
    return validateAllowedKeys({QStringLiteral("force"), QStringLiteral("VELMUSERNAME"),
                                QStringLiteral("VELMPASSWORD"), QStringLiteral("VELMCERTIFICATE")});
}

// Takes KEY=value tokens, at least one of them. "mode=AutoStage rebootallowed=yes" gives MODE with
// "AutoStage" and REBOOTALLOWED with "True". An empty text is refused, since its one empty token
// is not a known key.
bool CCommand::validateSetParameters()
{
    bool refused = false;
    for (const QString &text : tokens(m_parameterText)) {
        const Token t = splitToken(text);
        const QString key = t.key.toUpper();
        // Only the command-line map is asked, so keys from the internal map, such as VERIFY, are
        // refused here. Going on after an unknown key lets the later values still be checked and
        // their errors reported, whereas a missing or bad value ends the check at once.
        if (!m_setKeys.contains(key)) {
            refused = true;
            continue;
        }
        if (!t.hasValue)
            return false;
        // Set before addParameter, which records this number as the entry's parameter_index.
        m_parameterIndex = m_setKeys.value(key);
        // A copy that can be changed, because validateSetValue may replace the given word with its
        // standard form, and that form is what gets stored.
        QString value = t.value;
        if (!validateSetValue(m_parameterIndex, value, false))
            return false;
        addParameter(key, value.trimmed());
    }
    if (refused)
        return false;
    toJson();
    return true;
}

// Takes the whole text as one path instead of cutting it into tokens, so blanks inside the path
// survive and only those at its ends are dropped. The path must exist already.
bool CCommand::validateFileName()
{
    const QString path = m_parameterText.trimmed();
    if (path.isEmpty() || !fileExists(path))
        return false;
    addParameter(QStringLiteral("FILENAME"), path);
    toJson();
    return true;
}

// The target file need not exist, but its directory must, and is created when missing. An empty
// path is accepted and passed on as an empty FILENAME.
bool CCommand::validateExportFileName()
{
    const QString path = m_parameterText.trimmed();
    if (path.isEmpty()) {
        addParameter(QStringLiteral("FILENAME"), QString());
        toJson();
        return true;
    }
    bool directoryReady = true;
    if (!fileDirectoryExists(path)) {
        const QString directory = QFileInfo(path).absolutePath();
        VEK_LOG(LogLevel::Info, QStringLiteral("Absolute path of the file is %1").arg(directory));
        directoryReady = CGlobal::makePath(QDir(directory), directory);
        VEK_LOG(LogLevel::Info, directoryReady ? QStringLiteral("Successfully created the location provided")
                                               : QStringLiteral("Could not create the provided location"));
    }
    // Added before the directory result is tested, so after a failed creation m_parameters holds
    // the path although the command is refused.
    addParameter(QStringLiteral("FILENAME"), path);
    if (!directoryReady)
        return false;
    toJson();
    return true;
}

// Accepts nothing or the single word "short" in any case. The text is not trimmed, so "short"
// followed by a blank is refused.
bool CCommand::validateVersionParameters()
{
    if (m_parameterText.isEmpty()) {
        toJson();
        return true;
    }
    if (m_parameterText.compare(QLatin1String("short"), Qt::CaseInsensitive) != 0)
        return false;
    // The word becomes the parameter's name just as it was typed, not in upper case as the keys of
    // other commands are: "Short" stays "Short".
    addParameter(m_parameterText, QString());
    toJson();
    return true;
}

// Stops at the first token it cannot accept. An empty text is refused too, because its one empty
// token matches none of the three keys.
bool CCommand::validateConfigureParameters()
{
    for (const QString &text : tokens(m_parameterText)) {
        const Token t = splitToken(text);
        const QString key = t.key.toUpper();
        if (key.compare(QLatin1String("options"), Qt::CaseInsensitive) == 0) {
            if (!t.hasValue)
                return false;
            // Looks for either word anywhere in the value, so a list such as "bios,localstorage"
            // passes and is stored whole.
            if (!t.value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive)
                && !t.value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
                return false;
            addParameter(key, t.value.trimmed());
        } else if (key.compare(QLatin1String("serversettings"), Qt::CaseInsensitive) == 0
                   || key.compare(QLatin1String("stage"), Qt::CaseInsensitive) == 0) {
            // These two are plain switches: a value given with them is dropped and an empty one
            // stored.
            addParameter(key, QString());
        } else {
            return false;
        }
    }
    toJson();
    return true;
}

// Shared by the two commands that receive a vekreturncode; logPrefix only tells them apart in the
// log.
bool CCommand::validateReturnCodeParameters(const char *logPrefix)
{
    // The text is masked before it is logged because it may hold secrets. Both strings go into one
    // arg() call, so a "%1" inside the parameter text is not taken for a placeholder.
    VEK_LOG(LogLevel::Info, QStringLiteral("%1 rest of the command %2")
                                .arg(QLatin1String(logPrefix), CGlobal::maskCommandLineSecrets(m_parameterText)));
    bool verdict = false;
    for (const QString &text : tokens(m_parameterText)) {
        const Token t = splitToken(text);
        const QString key = t.key.toUpper();
        VEK_LOG(LogLevel::Info, QStringLiteral("Parameter name %1").arg(key));
        if (key.compare(QLatin1String("vekreturncode"), Qt::CaseInsensitive) == 0) {
            if (!t.hasValue)
                return false;
            VEK_LOG(LogLevel::Info, QStringLiteral("Parameter value %1").arg(t.value));
            addParameter(key, t.value.trimmed());
            verdict = true;
        } else {
            // An empty text arrives here as its one empty token and is accepted. With any text
            // present, validateNoParameters returns false.
            verdict = validateNoParameters();
        }
    }
    if (!verdict)
        return false;
    toJson();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand()
{
    return validateReturnCodeParameters("Inside validateParametersInstallFinishCommand");
}

bool CCommand::validateParametersVelmQueuedUpdateCommand()
{
    return validateReturnCodeParameters("Inside validateParametersVelmQueuedUpdateCommand");
}

// Takes dir=path and stores it under the name IMPORTKEYS, so "dir=/tmp/keys" becomes IMPORTKEYS
// with "/tmp/keys". The path must exist, which also refuses "dir=" and, through the missing value,
// an empty text.
bool CCommand::validateImportKeysParameters()
{
    for (const QString &text : tokens(m_parameterText)) {
        const Token t = splitToken(text);
        if (!t.hasValue || t.key.compare(QLatin1String("dir"), Qt::CaseInsensitive) != 0 || !QFile::exists(t.value))
            return false;
        addParameter(QStringLiteral("IMPORTKEYS"), t.value);
    }
    toJson();
    return true;
}

// True for a directory as well as for a file.
bool CCommand::fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Looks at the part before the last slash: "/a/b/c.xml" asks for "/a/b", and a bare "c.xml" asks
// for the current directory.
bool CCommand::fileDirectoryExists(const QString &path)
{
    return QFileInfo(path).dir().exists();
}

// ---------------------------------------------------------------------------------------
// SET keys and value rules

void CCommand::buildSetKeyMap(QHash<QString, int> &commandLineKeys, QHash<QString, int> &internalKeys)
{
    // Keys a user may give to SET. A new one also needs a case in validateSetValue, or its value
    // is accepted unchecked.
    commandLineKeys.clear();
    const QList<QPair<const char *, int>> commandLine = {
        {"POLLINGINTERVALINMINUTES", SetKey::PollingIntervalInMinutes}, {"MODE", SetKey::Mode},
        {"STAGINGDIRECTORY", SetKey::StagingDirectory}, {"FORCE", SetKey::Force},
        {"IGNOREWARNINGS", SetKey::IgnoreWarnings}, {"OPTIONALCOMPONENTS", SetKey::OptionalComponents},
        {"ACTION", SetKey::Action}, {"REBOOTMESSAGE", SetKey::RebootMessage},
        {"REBOOTDELAY", SetKey::RebootDelay}, {"BASELINEURI", SetKey::BaselineUri},
        {"SAVELOGS", SetKey::SaveLogs}, {"STAGERETRYCOUNT", SetKey::StageRetryCount},
        {"TPMBYPASSFLAG", SetKey::TpmBypassFlag}, {"INSTALLSTAGEOCCURREDMODE", SetKey::InstallStageOccurredMode},
        {"REBOOTALLOWED", SetKey::RebootAllowed}, {"ENABLEVELMQUEUEDUPDATES", SetKey::EnableVelmQueuedUpdates},
        {"VELMUSERNAME", SetKey::VelmUserName}, {"VELMPASSWORD", SetKey::VelmPassword},
        {"VELMCERTIFICATE", SetKey::VelmCertificate}};
    // Kept in a map of their own so that SET on the command line does not recognise them.
    const QList<QPair<const char *, int>> internal = {
        {"OPERATIONREQUESTOR", SetKey::OperationRequestor}, {"ISSELFUPDATE", SetKey::IsSelfUpdate},
        {"SELFUPDATESTATUS", SetKey::SelfUpdateStatus}, {"VEKCOMPNAME", SetKey::VekCompName},
        {"TALVDORNPID", SetKey::TalvDornPid}, {"REQUESTSTATUS", SetKey::RequestStatus},
        {"BASELINEVERSION", SetKey::BaselineVersion}, {"VERIFY", SetKey::Verify},
        {"DIRECTDEPLOY", SetKey::DirectDeploy}, {"UPDATESUBOPERATIONALLOWED", SetKey::UpdateSubOperationAllowed}};
    for (const auto &k : commandLine)
        commandLineKeys.insert(QString::fromLatin1(k.first), k.second);
    for (const auto &k : internal)
        internalKeys.insert(QString::fromLatin1(k.first), k.second);
}

// Checks one value by the rule of its key and may rewrite it in place, as Force and RebootAllowed
// do. With silent set, a failure is still logged but not printed to the console.
bool CCommand::validateSetValue(int key, QString &value, bool silent)
{
    // Both bounds are allowed: for the polling interval 2 and 1440 pass, while 1441 is reported as
    // out of range (2-1440). A number too large for an int reads as 0 and is refused there too.
    auto inRange = [&](int low, int high) {
        const int n = value.toInt();  // not a number: 0
        if (n >= low && n <= high)
            return true;
        reportValidationError(kRangeMessage.arg(low).arg(high), silent);
        return false;
    };
    // Compares without regard to case and leaves the value as typed. An empty message makes the
    // refusal silent on the console and in the log alike.
    auto oneOf = [&](const QStringList &words, const QString &message) {
        if (equalsAny(value, words))
            return true;
        if (!message.isEmpty())
            reportValidationError(message, silent);
        return false;
    };
    const QStringList trueFalse = {QStringLiteral("TRUE"), QStringLiteral("FALSE")};

    switch (key) {
    case SetKey::PollingIntervalInMinutes: return inRange(2, 1440);
    case SetKey::RebootDelay: return inRange(60, 3600);
    case SetKey::StageRetryCount: return inRange(0, 10);
    case SetKey::Mode:
        return oneOf({QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"), QStringLiteral("AUTODEPLOYREBOOT"),
                      QStringLiteral("ONDEMAND")},
                     QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot"));
    case SetKey::IgnoreWarnings:
    case SetKey::SaveLogs:
    case SetKey::TpmBypassFlag:
    case SetKey::EnableVelmQueuedUpdates:
        return oneOf(trueFalse, kTrueFalseMessage);
    case SetKey::Action:
        return oneOf({QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("IFNEEDED"), QStringLiteral("ALWAYS"),
                      QStringLiteral("NEVER")},
                     QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or IfNeeded"));
    case SetKey::InstallStageOccurredMode:
        // An empty value is allowed here, though it is not among the words below, so it has to be
        // let through first.
        if (value.isEmpty())
            return true;
        return oneOf({QStringLiteral("DeployedInAutoMode"), QStringLiteral("DeployedInOnDemandMode"),
                      QStringLiteral("StagedInAutoMode"), QStringLiteral("StagedInOnDemandMode"),
                      QStringLiteral("StagedInOnDemandVelmQueuedMode"), QStringLiteral("StagedInAutoVelmQueuedMode"),
                      QStringLiteral("DeployedInOnDemandVelmQueuedMode"), QStringLiteral("DeployedInAutoVelmQueuedMode"),
                      QStringLiteral("None")},
                     QString());
    case SetKey::StagingDirectory:
        // Reached with an empty value by "stagingdirectory="; a bare "stagingdirectory" is refused
        // earlier for lacking the equals sign. Whether the directory exists is not checked.
        if (!value.isEmpty())
            return true;
        reportValidationError(QStringLiteral("Invalid options: Staging directory path cannot be empty"), silent);
        return false;
    case SetKey::RebootMessage:
        // Counts UTF-16 units, so a character outside the basic plane counts as two. 256 units
        // pass and 257 do not.
        if (value.size() <= 256)
            return true;
        reportValidationError(QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters").arg(256), silent);
        return false;
    case SetKey::BaselineUri:
        // "None" has to be let through before the address test, which it would fail.
        if (value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
            return true;
        // Only the two ends of the address are looked at, without regard to case; nothing is
        // fetched here.
        if ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
             || value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive))
            return true;
        reportValidationError(QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso"), silent);
        return false;
    case SetKey::Force:
        if (parseInstallationOption(value))
            return true;
        reportValidationError(QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                                  .arg(QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                                       QStringLiteral("SOFTWARE"), QStringLiteral("ALL"), QStringLiteral("None")),
                              silent);
        return false;
    case SetKey::OptionalComponents:
        if (parseOptionalComponents(value))
            return true;
        reportValidationError(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                                  .arg(QStringLiteral("SNMP"), QStringLiteral("WOLK"), QStringLiteral("WBEM"), QStringLiteral("None")),
                              silent);
        return false;
    case SetKey::RebootAllowed:
        // Four words are accepted but two meanings stored: YES becomes "True" and NO becomes
        // "False", while TRUE and FALSE keep the spelling given.
        if (!equalsAny(value, {QStringLiteral("TRUE"), QStringLiteral("FALSE"), QStringLiteral("YES"), QStringLiteral("NO")})) {
            reportValidationError(kTrueFalseMessage, silent);
            return false;
        }
        if (value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("True");
        else if (value.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("False");
        return true;
    default:
        // Among the command-line keys these are VELMUSERNAME, VELMPASSWORD and VELMCERTIFICATE,
        // whose values pass as they are, even when empty.
        return true;  // keys without a rule
    }
}

// Reads a comma-separated list in which every item must be an allowed word. An empty item, as in
// "REWRITE,,ALL", fails the list.
bool CCommand::parseInstallationOption(QString &value)
{
    const QStringList allowed = {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                                 QStringLiteral("SOFTWARE"), QStringLiteral("ALL"), QStringLiteral("None")};
    bool all = false;
    for (const QString &item : value.split(QLatin1Char(','))) {
        if (!equalsAny(item, allowed))
            return false;
        if (item.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0)
            all = true;
    }
    // ALL covers the other items, so "firmware,all" is stored as "ALL". This waits until the loop
    // has passed every item, so a refused value is left unchanged.
    if (all)
        value = QStringLiteral("ALL");
    return true;
}

// Same list rule as parseInstallationOption, but without a word that replaces the rest:
// "snmp,wbem" is kept as typed.
bool CCommand::parseOptionalComponents(const QString &value)
{
    const QStringList allowed = {QStringLiteral("SNMP"), QStringLiteral("WOLK"), QStringLiteral("WBEM"), QStringLiteral("None")};
    for (const QString &item : value.split(QLatin1Char(',')))
        if (!equalsAny(item, allowed))
            return false;
    return true;
}

void CCommand::reportValidationError(const QString &message, bool silent)
{
    if (!silent)
        CGlobal::printToConsole(message, true);
    VEK_LOG(LogLevel::Info, message);
}
