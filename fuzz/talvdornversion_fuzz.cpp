// The engine's "-v" output: the version text is what follows the marker, and an admitted text
// gives a version of two numbers or none. Nothing may crash.
#include "fuzzcheck.h"
#include "talvdornadapter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray output(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString text = CTALVDORNAdapter::versionTextOf(output);
    // No marker, no version.
    if (!QString::fromLocal8Bit(output).simplified().contains(QStringLiteral("Tessara Manager"), Qt::CaseInsensitive))
        Check(text.isEmpty());
    Check(text == text.simplified());

    QString version = QStringLiteral("unset");
    const int result = CTALVDORNAdapter::admitVersionText(text, version);
    Check(result == 0 || result == 49);
    if (result == 49 || !text.contains(QLatin1Char('.'))) {
        Check(version == QLatin1String("unset"));
    } else {
        Check(version.count(QLatin1Char('.')) == 1);
        Check(text.startsWith(version));
    }
    return 0;
}
