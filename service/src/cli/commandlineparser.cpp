/*
 * Splits a command text into a command word and a parameter text, looks the word up in a table and
 * lets a CCommand validate the parameters. The constructor fills the table, so a parser is ready
 * for use at once. A parser holds a single command object, which later parses refill, so its
 * content belongs to the latest command that was recognised. Callers check the result of parse()
 * before they fetch the data object.
 */
#include "commandlineparser.h"

#include "global.h"
#include "logger.h"

CCommandLineParser::CCommandLineParser()
{
    buildCommandMap();
}

CCommandLineParser::~CCommandLineParser()
{
    m_commandMap.clear();
    delete m_command;
}

// Keys must be upper case, because the parser converts the typed word to upper case before the
// lookup. Several words may share an index, as HELP and ? do.
void CCommandLineParser::buildCommandMap()
{
    const QList<QPair<const char *, int>> words = {
        {"HELP", CommandIndex::Help}, {"?", CommandIndex::Help}, {"STATUS", CommandIndex::Status},
        {"STAGE", CommandIndex::Stage}, {"DEPLOY", CommandIndex::Deploy}, {"DEPLOYREBOOT", CommandIndex::DeployReboot},
        {"SET", CommandIndex::Set}, {"IMPORTCONFIG", CommandIndex::ImportConfig},
        {"EXPORTCONFIG", CommandIndex::ExportConfig}, {"REGISTER", CommandIndex::Register},
        {"DEREGISTER", CommandIndex::Deregister}, {"CLEARSTAGING", CommandIndex::ClearStaging},
        {"ACTIVATE", CommandIndex::Activate}, {"STOP", CommandIndex::Stop}, {"START", CommandIndex::Start},
        {"VERSION", CommandIndex::Version}, {"DEPLOYFINISH", CommandIndex::DeployFinish},
        {"VERIFY", CommandIndex::Verify}, {"ISSELFUPDATE", CommandIndex::IsSelfUpdate},
        {"CONFIGURE", CommandIndex::Configure}, {"IMPORTKEYS", CommandIndex::ImportKeys},
        {"IMPORTCONFIGFROMQUORL", CommandIndex::ImportConfigFromQuorl},
        {"CLEARVELMCREDS", CommandIndex::ClearVelmCreds}, {"ADDCERTIFICATE", CommandIndex::AddCertificate},
        {"CLEARCERTIFICATE", CommandIndex::ClearCertificate}};
    for (const auto &w : words)
        m_commandMap.insert(QString::fromLatin1(w.first), w.second);
}

bool CCommandLineParser::parse(const QString &commandText)
{
    // The text can contain credentials, so it is masked before it reaches the log.
    VEK_LOG(LogLevel::Debug, QStringLiteral("Command without EXE name: %1").arg(CGlobal::maskCommandLineSecrets(commandText)));
    if (commandText.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandText);
}

// "-set  mode=autodeploy" gives the word "SET" and the parameters "mode=autodeploy".
bool CCommandLineParser::parseSingleCommand(const QString &commandText)
{
    auto fail = [] {
        VEK_LOG(LogLevel::Info, QStringLiteral("at the end of the parseSingleCommand status is false"));
        return false;
    };
    if (!commandText.startsWith(QLatin1Char('-')) && !commandText.startsWith(QLatin1Char('/'))) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Command %1 is invalid").arg(CGlobal::maskCommandLineSecrets(commandText)));
        return fail();
    }
    // Only a space ends the command word. Splitting yields at least one piece even then, so
    // takeFirst() has something to take; "- set" yields an empty word, which the lookup rejects.
    QStringList pieces = commandText.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const QString first = pieces.takeFirst();
    // Just one prefix character is removed: "--stage" becomes "-STAGE" and is not found.
    const QString word = first.mid(1).trimmed().toUpper();
    // Runs of white space shrink to one space, also inside parameter values.
    const QString parameterText = pieces.join(QLatin1Char(' ')).simplified();

    const auto found = m_commandMap.constFind(word);
    if (found == m_commandMap.constEnd()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Command %1 is invalid").arg(CGlobal::maskCommandLineSecrets(word)));
        return fail();
    }
    // Reusing the object keeps a pointer obtained from command() valid across parses.
    if (!m_command)
        m_command = new CCommand(found.value(), word, parameterText);
    else
        m_command->init(found.value(), word, parameterText);
    if (!m_command->validateParameters())
        return fail();
    return true;
}

HSharedPtr CCommandLineParser::commandName() const
{
    if (!m_command)
        return HSharedPtr();
    HSharedPtr object = m_command->commandObject();
    // The command_name member marks a usable data object; without it the caller gets null.
    if (!object || !object->hasMember(QStringLiteral("command_name")))
        return HSharedPtr();
    return object;
}
