// Any text as the "configuration" of a queued component: decoding (Base64, the cut at a zero
// byte, UTF-8, JSON) never throws, and a FileName it names resolves only to a path below the
// root, never through "..".
#include "componentconfigurationfile.h"
#include "fuzzcheck.h"
#include "hintent.h"

#include <QString>

#include <cstdint>

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // The text as the entry holds it, and the same bytes as the decoded text.
    const HSharedPtr decoded = CComponentConfigurationFile::decode(text);
    const HSharedPtr direct = CComponentConfigurationFile::decode(
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).toBase64()));
    const QString root = QStringLiteral("/nonexistent/vekfuzz/stage");
    for (const HSharedPtr &object : {decoded, direct}) {
        if (!object)
            continue;
        QString reason;
        const QString path = CComponentConfigurationFile::resolve(root, object->getString(QStringLiteral("FileName")), reason);
        if (!path.isEmpty()) {
            Check(path.startsWith(root + QLatin1Char('/')));
            Check(!path.split(QLatin1Char('/')).contains(QStringLiteral("..")));
        }
    }
    QString reason;
    const QString path = CComponentConfigurationFile::resolve(root, text, reason);
    Check(path.isEmpty() || (path.startsWith(root + QLatin1Char('/')) && !text.split(QLatin1Char('/')).contains("..")));
    return 0;
}
