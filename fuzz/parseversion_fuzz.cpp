// The controller's ServiceVersion text through the application's version rule: no crash, and
// the answer is "below 2.5" exactly when the first two dot-separated numbers say so (a part
// that is not a decimal number counts as 0; what follows the second dot does not count).
#include "fuzzcheck.h"
#include "talvtoolsapplication.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const bool below = CTALVTOOLSApplication::parseVersion(text);
    const QStringList parts = text.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    fuzzcheck::Check(below == (major <= 1 || (major == 2 && minor <= 4)));
    return 0;
}
