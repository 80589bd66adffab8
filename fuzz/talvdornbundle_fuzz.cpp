// The baseline version read from an arbitrary bundle description file "bp*.xml": 0 with a
// version text, or 1 with the out argument unchanged. Nothing may crash, and nothing is
// written beside the file.
#include "fuzztestroot.h"
#include "global.h"
#include "systempath.h"
#include "talvdornadapter.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;
using fuzzcheck::TestRoot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString image = TestRoot().path() + QStringLiteral("/image");
    QDir(image).removeRecursively();
    Check(QDir().mkpath(image));
    QFile bundle(image + QStringLiteral("/bp1.xml"));
    Check(bundle.open(QIODevice::WriteOnly));
    bundle.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    bundle.close();

    const CTALVDORNAdapter adapter(image, image, nullptr, false, true);
    QString version = QStringLiteral("unset");
    const int result = adapter.getQUORLVersion(version);
    Check(result == 0 || result == 1);
    if (result == 1)
        Check(version == QLatin1String("unset"));
    Check(QDir(image).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
          == QStringList{QStringLiteral("bp1.xml")});
    return 0;
}
