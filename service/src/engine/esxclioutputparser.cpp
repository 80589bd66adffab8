/*
 * Sorts the console text of an esxcli installation by its first line, then by known phrases in the
 * rest, and keeps a status number with its result name for getResult. For the lines after the
 * header, parse picks one of two readers: key-value attributes, or a single flattened text of
 * error details. Each reader clears what the other fills, so no phrase or attribute of an earlier
 * output is matched. A parse has to run before getResult gives an outcome, and reset withdraws it
 * again. The static name and version reader shares none of this state.
 */
#include "esxclioutputparser.h"

#include "constants.h"
#include "logger.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kResultWithColon = QStringLiteral("Installation Result:");
const QString kResult = QStringLiteral("Installation Result");
const QString kInstallationError = QStringLiteral("[InstallationError]");
const QString kDependencyError = QStringLiteral("[DependencyError]");
const QString kDowngradeError = QStringLiteral("[ComponentDowngradeError]");

// Keys are looked up in m_attributes with their exact letter case, unlike the phrases, which are
// searched in any case.
const QString kMessageKey = QStringLiteral("Message");
const QString kRebootKey = QStringLiteral("Reboot Required");

bool containsNoCase(const QString &text, QLatin1String phrase)
{
    return text.contains(phrase, Qt::CaseInsensitive);
}

} // namespace

// QHash compares keys exactly, and parse searches with the simplified first line, so the headers
// are stored with single spaces and no outer blanks.
CEsxcliOutputParser::CEsxcliOutputParser()
{
    m_knownHeaders.insert(kResultWithColon, ResultWithColon);
    m_knownHeaders.insert(kResult, Result);
    m_knownHeaders.insert(kInstallationError, InstallationError);
    m_knownHeaders.insert(kDependencyError, DependencyError);
    m_knownHeaders.insert(kDowngradeError, DowngradeError);
}

int CEsxcliOutputParser::parse(const QString &consoleOutput, int componentType)
{
    // Set before the component type is checked: after a refused type getResult answers 0 with the
    // failure values of the next line, not with the outcome of an earlier parse.
    m_resultAvailable = true;
    setOutcome(100, RESULT_UPDATE_FAILED);
    m_consoleOutput = consoleOutput.trimmed();
    if (componentType != SoftwareComponent) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("ESXCLI console output from an unknown component type is provided"));
        return 1;
    }

    // Splitting gives at least one element even for empty output, so first() is valid; the empty
    // header is then unknown and ends as status 7.
    const QStringList lines = m_consoleOutput.split(QLatin1Char('\n'));
    m_header = lines.first().simplified();
    const auto known = m_knownHeaders.constFind(m_header);
    if (known == m_knownHeaders.constEnd()) {
        // An unknown header does not end the parse here: the body is still read, which replaces
        // the attributes and details of an earlier output, and the return before the switch keeps
        // status 7.
        setOutcome(7, RESULT_UPDATE_FAILED);
        VEK_LOG(LogLevel::Error,
                QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
        VEK_LOG(LogLevel::Info, QStringLiteral("ESXCLI console output is : %1").arg(m_consoleOutput));
    }

    const QStringList body = lines.mid(1);
    // The downgrade block is read as attributes as well, although its outcome below depends on the
    // header alone.
    const bool resultBlock = m_header.compare(kResultWithColon, Qt::CaseInsensitive) == 0
                             || m_header.compare(kResult, Qt::CaseInsensitive) == 0
                             || m_header.compare(kDowngradeError, Qt::CaseInsensitive) == 0;
    if (resultBlock)
        readAttributes(body);
    else
        readDetails(body);

    if (known == m_knownHeaders.constEnd())
        return 0;
    switch (known.value()) {
    case ResultWithColon:
    case Result:
        decideResult(m_attributes.value(kMessageKey));
        break;
    case InstallationError:
        if (containsNoCase(m_errorDetails, QLatin1String("Could not find a trusted signer"))) {
            // Status 100 is also the starting value, so it is the name RESULT_INVALID_FILE that
            // tells a missing signer from a refused component type.
            setOutcome(100, RESULT_INVALID_FILE);
        } else {
            setOutcome(7, RESULT_UPDATE_FAILED);
            logUnrecognised(QStringLiteral("ESXCLI console output has an unknown installation error"));
        }
        break;
    case DependencyError:
        if (containsNoCase(m_errorDetails, QLatin1String("change the host acceptance level"))) {
            setOutcome(6, RESULT_DEPENDENCY_FAILURE);
        } else {
            setOutcome(7, RESULT_UPDATE_FAILED);
            logUnrecognised(QStringLiteral("ESXCLI console output has an unknown dependency error"));
        }
        break;
    case DowngradeError:
        setOutcome(3, RESULT_UPDATE_FAILED);
        break;
    default:
        break;
    }
    return 0;
}

// Lines without a colon are logged and skipped. When a key occurs twice, the later value replaces
// the earlier one.
void CEsxcliOutputParser::readAttributes(const QStringList &lines)
{
    m_errorDetails.clear();
    m_attributes.clear();
    for (const QString &raw : lines) {
        const QString line = raw.simplified();
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Ignoring line [%1]").arg(line));
            continue;
        }
        // Only the first colon separates, so a value keeps its own colons: "  Message: Done: ok"
        // is stored as "Message" with "Done: ok".
        m_attributes.insert(line.left(colon).simplified(), line.mid(colon + 1).simplified());
    }
}

// Simplifying turns line breaks and indentation into single spaces, so a phrase that the tool
// wrapped over two lines is still found by parse.
void CEsxcliOutputParser::readDetails(const QStringList &lines)
{
    m_attributes.clear();
    m_errorDetails = lines.join(QLatin1Char('\n')).simplified();
}

// A missing Message attribute arrives as an empty text, matches no phrase and ends as status 7. A
// missing reboot attribute counts as no reboot.
void CEsxcliOutputParser::decideResult(const QString &message)
{
    const bool reboot = m_attributes.value(kRebootKey).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // The phrases in the order they are tested, each with its status when no reboot is needed.
    // "update completed successfully" is an installation like "Operation finished successfully":
    // reading it as "host not changed" would report an installed component as already up to date.
    static const struct
    {
        const char *phrase;
        int status;
    } phrases[] = {{"Host is not changed", 2},
                   {"Operation finished successfully", 0},
                   {"update completed successfully", 0}};
    for (const auto &p : phrases) {
        if (containsNoCase(message, QLatin1String(p.phrase))) {
            // A required reboot outranks the phrase's own status: "Host is not changed" gives 2
            // without a reboot but 1 with one.
            if (reboot)
                setOutcome(1, RESULT_SYSTEM_RESET_REQUIRED);
            else
                setOutcome(p.status, RESULT_SUCCESS);
            return;
        }
    }
    setOutcome(7, RESULT_UPDATE_FAILED);
    logUnrecognised(
        QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
}

void CEsxcliOutputParser::setOutcome(int status, const QString &statusMessage)
{
    m_status = status;
    m_statusMessage = statusMessage;
}

void CEsxcliOutputParser::logUnrecognised(const QString &error) const
{
    VEK_LOG(LogLevel::Error, error);
    VEK_LOG(LogLevel::Info, QStringLiteral("ESXCLI console output is : %1").arg(m_consoleOutput));
}

int CEsxcliOutputParser::getResult(int &status, QString &statusMessage) const
{
    if (!m_resultAvailable)
        return 1;
    status = m_status;
    statusMessage = m_statusMessage;
    return 0;
}

void CEsxcliOutputParser::reset()
{
    m_header.clear();
    m_attributes.clear();
    m_errorDetails.clear();
    m_resultAvailable = false;
}

// The names differ from those parse gives: 2 is RESULT_ALREADY_UP_TO_DATE here but RESULT_SUCCESS
// there. The availability flag is not touched, so getResult still answers 1 when no parse has run.
void CEsxcliOutputParser::setStatus(int status, QString &statusMessage)
{
    QString name;
    switch (status) {
    case 0:
        name = RESULT_SUCCESS;
        break;
    case 1:
        name = RESULT_SYSTEM_RESET_REQUIRED;
        break;
    case 2:
    case 3:
        name = RESULT_ALREADY_UP_TO_DATE;
        break;
    case 5:
        name = RESULT_CANCELLED;
        break;
    case 6:
        name = RESULT_DEPENDENCY_FAILURE;
        break;
    case 100:
        name = RESULT_INTERNAL_ERROR;
        break;
    default:
        name = RESULT_UPDATE_FAILED;
        break;
    }
    setOutcome(status, name);
    statusMessage = name;
}

QString CEsxcliOutputParser::parseComponentNameAndVersion(const QString &keyValueOutput, QString &componentName)
{
    static const QRegularExpression namePart(QStringLiteral("^Name$"));
    QString name;
    QString version;
    const QStringList lines = keyValueOutput.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // The search for "Name" also hits keys such as DisplayName; the third dot-separated part
        // must be exactly "Name". "a.b.Name.string=foo" gives "foo", while "a.b.Name=foo" is
        // passed over because its third part is "Name=foo".
        if (name.isEmpty() && line.contains(QLatin1String("Name"))) {
            const QStringList parts = line.split(QLatin1Char('.'));
            if (parts.size() >= 3 && namePart.match(parts.at(2)).hasMatch())
                name = line.section(QLatin1Char('='), 1, 1);
        }
        if (line.contains(QLatin1String("DisplayVersion")))
            version = line.section(QLatin1Char('='), 1, 1);
        // Stops at the first line where both values are known, whichever came first; until then a
        // later DisplayVersion line replaces an earlier one.
        if (!name.isEmpty() && !version.isEmpty()) {
            componentName = name;
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("Component name is %1 and displayversion is %2").arg(name, version));
            return version;
        }
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Component name or version could not be parsed"));
    // May still hold a version when only the name is missing, so a caller has to check the name as
    // well.
    return version;
}
