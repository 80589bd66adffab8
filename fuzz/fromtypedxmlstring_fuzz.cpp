// Feeds arbitrary texts to the typed XML reader. Whatever it reads, written again in the
// typed form, must read back.
#include "hintent.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const HSharedPtr object = CHIntent::fromTypedXMLString(text);
    if (!object)
        return 0;
    if (!CHIntent::fromTypedXMLString(object->toXML(false)))
        std::abort();
    (void)object->toXML(true);
    return 0;
}
