// Loads arbitrary file text as initial namespace values. 0 and 1 are the only results; a
// failed load leaves the object exactly as it was, a successful one replaces every member.
#include "ctalvtoolssettingsns.h"
#include "hintent.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The file lies below the test root (VEK_TEST_ROOT, or one made here), never elsewhere.
    static const QString path = [] {
        char tmpl[] = "/tmp/vekmdfz.XXXXXX";
        if (CSystemPath::testRoot().isEmpty()) {
            if (char *d = ::mkdtemp(tmpl))
                CSystemPath::setTestRoot(QString::fromLocal8Bit(d));
        }
        if (CSystemPath::testRoot().isEmpty())
            std::abort();
        return sysPath(QStringLiteral("/opt/vek/data/initialvalues.json"));
    }();
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    CTALVToolsSettingsNS object;
    object.setString(QStringLiteral("Marker"), QStringLiteral("kept"));
    const QString before = object.toJSON();
    const int rc = CVEKMetadataInterface::loadNamespaceFromFile(path, object);
    if (rc == 1) {
        if (object.toJSON() != before)
            std::abort();
        return 0;
    }
    if (rc != 0)
        std::abort();
    // Every member was replaced: the marker survives only when the file has one too.
    if (object.hasMember(QStringLiteral("Marker")) && size > 0
        && !QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).contains("Marker"))
        std::abort();
    return 0;
}
