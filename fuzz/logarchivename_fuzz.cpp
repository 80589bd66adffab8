// The archive name searched in arbitrary output of the log-gathering script. Nothing may
// crash; a name found begins with one of the two stems and ends in "zip" or "tar.gz", lies in
// the output before its first NUL, and holds no white space, "/" or "..".
#include "talvdornadapter.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray output(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString name = CTALVDORNAdapter::findLogArchiveName(output);
    if (name.isEmpty())
        return 0;
    const int nul = output.indexOf('\0');
    Check(QString::fromUtf8(nul < 0 ? output : output.left(nul)).contains(name));
    Check(name.startsWith(QLatin1String("TALVDORN_Logs_")) || name.startsWith(QLatin1String("DORN_VEK_Logs_")));
    Check(name.endsWith(QLatin1String("zip")) || name.endsWith(QLatin1String("tar.gz")));
    Check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1String("..")));
    for (const QChar c : name)
        Check(!c.isSpace());
    Check(name.size() > 17);
    return 0;
}
