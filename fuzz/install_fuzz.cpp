// The component installer's parsers over arbitrary input: the package tool's console output
// (every component type), its key-value output, two versions compared both ways, and the
// component log read back from arbitrary content. Nothing may crash; the outcome is always
// one of the parser's statuses; version ordering is antisymmetric and reflexive; the log text
// starts with the frame header and holds none of the removed control characters.
//
// Input: the first byte picks the component type; the rest is the text. Its first two lines
// are also the two versions.
#include "constants.h"
#include "esxclioutputparser.h"
#include "fuzzcheck.h"
#include "install.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;

namespace {

int ordered(const QString &first, const QString &second)
{
    CInstall install;
    install.parseVersion(first, 0);
    install.parseVersion(second, 1);
    return install.compareVersions();
}

// Below a temporary root that is removed when the fuzzer exits.
const QString &componentLogPath()
{
    static QTemporaryDir root;
    static const QString path = [] {
        Check(root.isValid());
        CSystemPath::setTestRoot(root.path());
        QDir().mkpath(root.path() + QStringLiteral("/var/zbq"));
        return sysPath(COMPONENT_LOG_FILE);
    }();
    Check(path.startsWith(root.path()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int type = data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());

    CEsxcliOutputParser parser;
    Check(parser.parse(text, type) == (type == CEsxcliOutputParser::SoftwareComponent ? 0 : 1));
    int status = -1;
    QString name;
    Check(parser.getResult(status, name) == 0);
    static const QSet<int> statuses{0, 1, 2, 3, 6, 7, 100};
    Check(statuses.contains(status) && !name.isEmpty());
    Check(type == CEsxcliOutputParser::SoftwareComponent || status == 100);

    QString component = QStringLiteral("untouched");
    CEsxcliOutputParser::parseComponentNameAndVersion(text, component);
    Check(component == QLatin1String("untouched") || (!component.isEmpty() && text.contains(component)));

    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString first = lines.value(0);
    const QString second = lines.value(1);
    Check(ordered(first, second) == -ordered(second, first));
    Check(ordered(first, first) == 0);

    QFile log(componentLogPath());
    Check(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write(bytes);
    log.close();
    const QString read = CInstall::readComponentLog();
    Check(read.startsWith(INSTALL_LOG_HEADER));
    for (const QChar c : read) {
        const ushort u = c.unicode();
        Check(!(u <= 0x07 || u == 0x0c || (u >= 0x0e && u <= 0x1f) || u == 0x7f));
    }
    return 0;
}
