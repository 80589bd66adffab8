// The mount listing as the ISO mounter reads it (its mount paths and its USB mount points):
// no crash, every path is a non-empty text without a line break, a blank or a NUL, and the
// USB text is one blank-terminated field per "usb" line of the bytes before the first NUL.
#include "fuzzcheck.h"
#include "isomounter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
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
    for (const QByteArray &line : text.split('\n'))
        for (const QByteArray &part : line.split('\r'))
            usbLines += part.contains("usb") ? 1 : 0;
    fuzzcheck::Check(usb.count(QLatin1Char(' ')) == usbLines);
    fuzzcheck::Check(usb.isEmpty() || usb.endsWith(QLatin1Char(' ')));
    return 0;
}
