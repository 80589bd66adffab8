// Arbitrary bytes as a BLOB listing and as the stored StagingDirectory text. The listing gives
// non-empty keys without line ends, at most one per line; the staging check answers true only for an
// existing absolute directory named exactly by the text, sets the path only to that text and
// creates nothing.
#include "cjsoninterface.h"
#include "controllerclocksource.h"
#include "moxinterface.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

class NoClock : public CControllerClockSource
{
public:
    QString getVelmDateTime(QString &) override { return QString(); }
};

void checkListing(const QByteArray &bytes)
{
    const QStringList keys = CMOXInterface::splitBlobListing(bytes);
    if (keys.size() > bytes.count('\n') + 1)
        std::abort();
    for (const QString &key : keys) {
        if (key.isEmpty() || key.contains(QLatin1Char('\n')))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool rooted = [] {
        char tmpl[] = "/tmp/vekstfz.XXXXXX";
        if (CSystemPath::testRoot().isEmpty()) {
            if (char *d = ::mkdtemp(tmpl))
                CSystemPath::setTestRoot(QString::fromLocal8Bit(d));
        }
        if (CSystemPath::testRoot().isEmpty())
            std::abort();
        QDir().mkpath(sysPath(QStringLiteral("/opt/vek/vital")));
        return true;
    }();
    (void)rooted;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    checkListing(bytes);

    static NoClock clock;
    static CJsonInterface json(false, clock);
    CVEKMetadataInterface metadata(nullptr, &json, 0);
    const QString stored = QString::fromUtf8(bytes);
    if (json.setString(QStringLiteral("CVEKData"), QStringLiteral("StagingDirectory"), stored, QString(), false) != 0)
        return 0;
    const bool existedBefore = QFileInfo::exists(stored);
    QString path = QStringLiteral("\x01untouched");
    const bool valid = metadata.getStagingDirectory(path);
    if (path != QStringLiteral("\x01untouched") && path != stored)
        std::abort();
    if (valid && (path != stored || !QFileInfo(stored).isDir() || QDir(stored).absolutePath() != stored))
        std::abort();
    if (!existedBefore && QFileInfo::exists(stored))
        std::abort();
    return 0;
}
