// The REST session's parsers of controller answers and caller texts. The first byte picks the
// entry: 0 the ETag of any header lines with the status mapping of any status and body,
// 1 the BLOB command words, 2 the firmware version text.
#include "redfishlib.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

#include "fuzzcheck.h"

namespace {

// The full set of codes accepted from validateOutput for the words tried below; a code newly
// returned there must be added here, or the check fails.
const int kCodes[] = {0, 17, 18, 20, 21, 22, 23, 32, 72, 99};

void etagAndStatus(const QByteArray &input)
{
    // The first blank line ends the headers; without one the whole input is headers and the body
    // is empty.
    const int split = input.indexOf("\n\n");
    const QByteArray head = split < 0 ? input : input.left(split);
    const QByteArray body = split < 0 ? QByteArray() : input.mid(split + 2);
    talvsrv::HttpHeaderList headers;
    QList<QByteArray> values;
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1);
        // Add gets C strings, which end at the first NUL, so such a line would store less than the
        // copy kept in `values`.
        if (name.contains('\0') || value.contains('\0'))
            continue;
        headers.Add(name.constData(), value.constData());
        values << value;
    }
    const QString etag = CRedfishLib::extractETag(headers);
    
    // An empty result passes unchecked; any other must occur inside one of the added values, not
    // necessarily fill it.
    if (!etag.isEmpty()) {
        bool inSome = false;
        for (const QByteArray &v : values)
            inSome = inSome || QString::fromUtf8(v).contains(etag);
        fuzzcheck::Check(inSome);
    }
    // The status is the body's first two bytes, high byte first: 0x01 0x94 gives 404. They stay
    // part of the body as well.
    const int status = body.size() >= 2 ? (static_cast<unsigned char>(body[0]) << 8 | static_cast<unsigned char>(body[1])) : 0;
    for (const char *word : {"rawget", "RAWGET", "rawdelete", "rawpatch", "talvgooey"}) {
        const int code = CRedfishLib::validateOutput(QString::fromLatin1(word), status, body);
        bool known = false;
        for (int c : kCodes)
            known = known || c == code;
        fuzzcheck::Check(known);
    }
}

void blobArguments(const QByteArray &input)
{
    QString nameSpace, key, file;
    if (!CRedfishLib::parseBlobArguments(QString::fromUtf8(input), nameSpace, key, file))
        return;
    // On success only the namespace has to be non-empty; key and file may be empty, but none of
    // the three may hold a space.
    fuzzcheck::Check(!nameSpace.isEmpty());
    for (const QString *value : {&nameSpace, &key, &file})
        fuzzcheck::Check(!value->contains(QLatin1Char(' ')));
}

void firmwareVersion(const QByteArray &input)
{
    // Values no successful parse may give, so a failed parse that writes to either output shows
    // up.
    int generation = -1;
    float version = -1;
    if (!CRedfishLib::parseFirmwareVersion(QString::fromUtf8(input), generation, version)) {
        fuzzcheck::Check(generation == -1 && version == -1);
        return;
    }
    // A NaN version fails here too, since it compares false with 0.
    fuzzcheck::Check(generation >= 4 && generation <= 6 && version >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    // The modulo gives every first byte an entry: 3 runs the same one as 0.
    switch (data[0] % 3) {
    case 0:
        etagAndStatus(input);
        break;
    case 1:
        blobArguments(input);
        break;
    default:
        firmwareVersion(input);
        break;
    }
    return 0;
}
