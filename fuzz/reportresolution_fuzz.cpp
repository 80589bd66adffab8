// A message registry of any text through the report's look-up. Input: the message name (first
// line), then the registry document. No crash; a text comes only from an entry that exists,
// and the message part leads whenever it is asked for and the resolution is not "None".
#include "fuzzcheck.h"
#include "report.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int newline = input.indexOf('\n');
    const QString name = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const HSharedPtr registry = newline < 0 ? HSharedPtr() : CHIntent::fromJSONUtf8(input.mid(newline + 1));

    QString resolution;
    const int found = CReport::lookUpResolution(registry, name, false, resolution);
    fuzzcheck::Check(found >= CReport::RegistryFound && found <= CReport::RegistryNoEntry);
    QString withMessage;
    fuzzcheck::Check(CReport::lookUpResolution(registry, name, true, withMessage) == found);
    if (found != CReport::RegistryFound) {
        fuzzcheck::Check(resolution.isEmpty() && withMessage.isEmpty());
        return 0;
    }
    const HSharedPtr entry = registry->getHIntent(QStringLiteral("Messages"))->getHIntent(name);
    fuzzcheck::Check(resolution == entry->getString(QStringLiteral("Resolution")));
    const QString message = entry->getString(QStringLiteral("Message"));
    fuzzcheck::Check(withMessage.startsWith(message));
    if (resolution.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0)
        fuzzcheck::Check(withMessage == message + resolution);
    return 0;
}
