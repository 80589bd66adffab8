/*
 * Decides whether the component on the host is newer than the one in a component file.
 * isDowngradeRequired gets the installed version from the package tool through
 * getBundleComponentVersion, takes the other from the file name, parses them into slots 0 and 1
 * and compares them. The slots are members shared by these steps, so the text flags must be reset
 * and both slots filled before compareVersions runs. A table of member pointers lets clearing,
 * parsing and comparing walk the same five fields.
 */
#include "install.h"

#include "constants.h"
#include "esxclioutputparser.h"
#include "global.h"
#include "logger.h"
#include "systempath.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Must equal the number of rows in the versionField table, since the loops below run up to it.
constexpr int kFieldCount = 5;

// Extensions of component files, cut before the version is read (longest first).
const char *const kComponentExtensions[] = {"_VMw.zip", ".vmexe64", ".vmexe", ".zip"};

// A base-10 signed 32-bit number; `ok` false when the text is none.
int toNumber(const QString &text, bool &ok)
{
    return text.toInt(&ok, 10);
}

} // namespace

// Each pointer selects a two-element member array, one element per slot, so (this->*f.number)[1]
// is that field's number in the version to install.
struct CInstall::VersionField
{
    const char *name;
    QString (CInstall::*text)[2];
    int (CInstall::*number)[2];
    bool (CInstall::*isText)[2];
};

// The rows stand from the heaviest field to the lightest, and compareVersions relies on that
// order. The index is not checked and must lie from 0 to 4.
const CInstall::VersionField &CInstall::versionField(int index)
{
    static const VersionField fields[kFieldCount] = {
        {"Major", &CInstall::m_major, &CInstall::m_majorNumber, &CInstall::m_majorIsText},
        {"Minor", &CInstall::m_minor, &CInstall::m_minorNumber, &CInstall::m_minorIsText},
        {"SubMinor", &CInstall::m_subMinor, &CInstall::m_subMinorNumber, &CInstall::m_subMinorIsText},
        {"SubSubMinor", &CInstall::m_subSubMinor, &CInstall::m_subSubMinorNumber,
         &CInstall::m_subSubMinorIsText},
        {"subSubSubMinor", &CInstall::m_subSubSubMinor, &CInstall::m_subSubSubMinorNumber,
         &CInstall::m_subSubSubMinorIsText}};
    return fields[index];
}

CInstall::CInstall() : m_esxcliOutputParser(new CEsxcliOutputParser) {}

CInstall::~CInstall()
{
    delete m_esxcliOutputParser;
    m_esxcliOutputParser = nullptr;
}

// parseVersion sets text flags but does not clear them. Without this call a field that was "2a" in
// an earlier comparison would still be compared as text when it is now a plain number.
void CInstall::resetVersionFlags()
{
    for (int i = 0; i < kFieldCount; ++i) {
        const VersionField &f = versionField(i);
        (this->*f.isText)[0] = false;
        (this->*f.isText)[1] = false;
    }
}

bool CInstall::parseVersion(const QString &version, int slot)
{
    if (slot != 0 && slot != 1)
        return false;
    // Cleared first so that fields the version lacks count as 0: "7.0" and "7.0.0" compare as
    // equal. An empty version leaves all five at 0 and is accepted.
    for (int i = 0; i < kFieldCount; ++i) {
        const VersionField &f = versionField(i);
        (this->*f.text)[slot].clear();
        (this->*f.number)[slot] = 0;
    }
    if (version.isEmpty())
        return true;
    const QString head = version.section(QLatin1Char(' '), 0, 0);
    if (head.isEmpty())
        return false;

    static const QRegularExpression textField(QStringLiteral("^[0-9][0-9a-zA-Z]+$"));
    const QStringList parts = head.split(QLatin1Char('.'));
    for (int i = 0; i < kFieldCount; ++i) {
        const QString part = i < parts.size() ? parts.at(i) : QString();
        // The first empty or absent field ends the parse, so in "7..3" the 3 is not read. Only an
        // empty Major makes the version invalid.
        if (part.isEmpty())
            return i != 0;
        const VersionField &f = versionField(i);
        bool ok = false;
        const int value = toNumber(part, ok);
        (this->*f.number)[slot] = ok ? value : 0;
        if (ok)
            continue;
        // A text field needs at least two characters, the first a digit. In "7.x.3" the "x" fails
        // this, Minor becomes -1, which sorts below an absent field's 0, and SubMinor stays 0.
        if (textField.match(part).hasMatch()) {
            (this->*f.text)[slot] = part;
            (this->*f.isText)[slot] = true;
        } else {
            (this->*f.number)[slot] = -1;
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("%1 field value in version is set to -1").arg(QLatin1String(f.name)));
            return true;
        }
    }
    return true;
}

// Both groups may be empty, so the result has two elements for whatever text is given, and callers
// can index it directly. "10b" gives "10" and "b"; "b" gives an empty text and "b".
QStringList CInstall::splitVersionField(const QString &field)
{
    static const QRegularExpression split(QStringLiteral("(\\d*)(\\D*)"));
    const QRegularExpressionMatch m =
        split.match(field, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
    if (!m.hasMatch())
        return {QString(), QString()};
    return {m.captured(1), m.captured(2)};
}

int CInstall::compareVersionField(const QString &text0, int number0, bool isText0, const QString &text1,
                                  int number1, bool isText1)
{
    QString suffix[2];
    int number[2] = {number0, number1};
    const QString *text[2] = {&text0, &text1};
    const bool isText[2] = {isText0, isText1};
    for (int side = 0; side < 2; ++side) {
        if (!isText[side])
            continue;
        const QStringList split = splitVersionField(*text[side]);
        bool ok = false;
        const int value = toNumber(split.at(0), ok);
        // A text side replaces the number passed in, which parseVersion left at 0, by its leading
        // digits.
        number[side] = ok ? value : -1;
        suffix[side] = split.at(1);
    }
    // The number decides before the letters: "10a" is newer than "9b", though as plain text it
    // would sort first.
    if (number[0] != number[1])
        return number[0] < number[1] ? -1 : 1;
    // With equal numbers the text side is the newer one: "2a" comes after 2.
    if (isText0 != isText1)
        return isText0 ? 1 : -1;
    const int order = QString::compare(suffix[0], suffix[1], Qt::CaseSensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The first field that differs decides: 7.10.0 against 7.9.5 gives 1 at Minor, since 10 exceeds 9,
// and SubMinor is not looked at.
int CInstall::compareVersions() const
{
    for (int i = 0; i < kFieldCount; ++i) {
        const VersionField &f = versionField(i);
        const bool *isText = this->*f.isText;
        const int *number = this->*f.number;
        int result;
        if (!isText[0] && !isText[1]) {
            result = number[0] < number[1] ? -1 : (number[0] > number[1] ? 1 : 0);
        } else {
            const QString *text = this->*f.text;
            result = compareVersionField(text[0], number[0], isText[0], text[1], number[1], isText[1]);
        }
        if (result != 0)
            return result;
    }
    return 0;
}

QString CInstall::fileNameVersion(const QString &componentFileName)
{
    QString name = componentFileName;
    for (const char *extension : kComponentExtensions) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) {
            name.chop(static_cast<int>(qstrlen(extension)));
            // One extension at most is cut. With ".zip" tried first, "foo_1.2_VMw.zip" would leave
            // "1.2_VMw", whose Minor field is neither number nor text.
            break;
        }
    }
    const int underscore = name.indexOf(QLatin1Char('_'));
    if (underscore < 0)
        return QString();
    // For "foo_1.2.3-4.zip" the text after the underscore is "1.2.3-4", and the cut at the hyphen
    // leaves "1.2.3".
    return name.mid(underscore + 1).section(QLatin1Char('-'), 0, 0);
}

QString CInstall::getBundleComponentVersion(const QString &componentFileName, QString &installedComponentName)
{
    // Checked first because the name becomes part of the output file's path and, up to its first
    // underscore, an argument of the package tool.
    if (!CGlobal::isPlainFileName(componentFileName)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Component file name [%1] is not a plain file name").arg(componentFileName));
        return QString();
    }
    const QString componentName = componentFileName.section(QLatin1Char('_'), 0, 0);
    QString outputName = componentFileName;
    outputName.remove(QStringLiteral(".zip"), Qt::CaseSensitive);
    outputName += QStringLiteral("_componentDetails.log");
    const QString outputFile = sysPath(g_logDirectory.absoluteFilePath(outputName));

    // The constant holds the program and its fixed arguments in one text; the first word is the
    // program, and the component name goes last as an argument of its own.
    QStringList arguments = ESXCLI_COMPONENT_GET.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString program = arguments.takeFirst();
    arguments << componentName;
    // Built for the log line only; the call below receives program, arguments and output file
    // separately.
    const QString shown = (QStringList(program) + arguments).join(QLatin1Char(' ')) + QStringLiteral(" > ") + outputFile;
    VEK_LOG(LogLevel::Info, QStringLiteral("Running command [%1] to validate version of the bundle file").arg(shown));
    bool timedOut = false;
    CGlobal::runSystemCommand(program, arguments, outputFile, true, false, PACKAGE_TOOL_TIME_LIMIT_MS,
                              CGlobal::TruncateOutputFile, &timedOut);

    QString version;
    // Output of a run that was cut short is not read, so the version stays empty and the caller
    // treats the component as not installed.
    if (timedOut) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("The query of component %1 did not end within %2 minutes")
                                    .arg(componentName)
                                    .arg(PACKAGE_TOOL_TIME_LIMIT_MS / 60000));
    } else {
        QString text;
        if (CGlobal::readFileContents(&text, outputFile))
            version = CEsxcliOutputParser::parseComponentNameAndVersion(text, installedComponentName);
        else
            VEK_LOG(LogLevel::Info, QStringLiteral("Read from file [%1] failed").arg(outputFile));
    }
    // Runs after a time-out too, and only once the text has been read. A failure is just logged,
    // as the version is already known.
    if (!CGlobal::deleteFile(outputFile))
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to remove  %1 file").arg(outputFile));
    return version;
}

bool CInstall::isDowngradeRequired(const QString &componentFileName, QString &installedComponentName)
{
    // A local name is used because the query leaves its argument untouched when nothing is found;
    // copying it clears whatever the caller passed in.
    QString installedName;
    const QString queried = getBundleComponentVersion(componentFileName, installedName);
    installedComponentName = installedName;
    // Both are tested because the output can yield a version without a name.
    if (queried.isEmpty() || installedName.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Component %1 is not installed on the server. Skipping uninstallation.")
                                    .arg(componentFileName));
        return false;
    }
    // The build after the hyphen is dropped on both sides, so versions that differ only in build
    // are equal and need no downgrade. Installed "1.10.0-5" against "foo_1.9.2-7.zip" compares
    // 1.10.0 with 1.9.2 and gives true.
    const QString installed = queried.section(QLatin1Char('-'), 0, 0);
    VEK_LOG(LogLevel::Info, QStringLiteral("Component installed version is %1").arg(installed));
    const QString toInstall = fileNameVersion(componentFileName);
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Component to be installed is %1 and version is %2").arg(componentFileName, toInstall));
    resetVersionFlags();
    if (!parseVersion(installed, 0))
        return false;
    parseVersion(toInstall, 1);
    return compareVersions() == 1;
}

// Parser statuses such as 3, 6, 7 and 100 all become -1, so the caller can no longer tell them
// apart.
void CInstall::statusToReturnCode(int status, int &returnCode)
{
    returnCode = (status == 0 || status == 1 || status == 2) ? status : -1;
}
