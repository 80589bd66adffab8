// The mount listing as the ISO mounter reads it (its mount paths and its USB mount points):
// no crash, every path is a non-empty text without a line break, a blank or a NUL, and the
// USB text holds at most one blank-terminated field per "usb" line of the bytes before the
// first NUL, each the mount path of such a line whose source is a "/dev/" device. The test
// root knows one block device, "sdc1", so some lines of the corpus are taken.
#include "fuzzcheck.h"
#include "fuzztestroot.h"
#include "isomounter.h"

#include <QDir>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool blockDevice = QDir().mkpath(fuzzcheck::TestRoot().path() + QStringLiteral("/sys/class/block/sdc1"));
    fuzzcheck::Check(blockDevice);
    const QByteArray listing(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QStringList paths = CIsoMounter::parseMountPaths(listing);
    for (const QString &path : paths) {
        fuzzcheck::Check(!path.isEmpty());
        for (const QChar c : path)
            fuzzcheck::Check(c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char(' ') &&
                             c != QChar(0));
    }
    const QString usb = CIsoMounter::parseUsbMountPaths(listing);
    const int nul = listing.indexOf('\0');
    const QByteArray text = nul < 0 ? listing : listing.left(nul);
    int usbLines = 0;
    QStringList takeable;
    for (const QByteArray &line : text.split('\n')) {
        for (const QByteArray &part : line.split('\r')) {
            if (!part.contains("usb"))
                continue;
            ++usbLines;
            const QStringList fields = QString::fromLatin1(part).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!fields.isEmpty() && fields.first().startsWith(QLatin1String("/dev/")))
                takeable << (fields.size() > 2 ? fields.at(2) : QString());
        }
    }
    fuzzcheck::Check(usb.count(QLatin1Char(' ')) <= usbLines);
    fuzzcheck::Check(usb.isEmpty() || usb.endsWith(QLatin1Char(' ')));
    const QStringList taken = usb.split(QLatin1Char(' '));
    for (int i = 0; i + 1 < taken.size(); ++i)
        fuzzcheck::Check(takeable.contains(taken.at(i)));
    return 0;
}
