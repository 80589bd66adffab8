// Feeds arbitrary texts to the plain XML reader and its class-guided variant, then writes
// what they read in both forms and reads the typed text back.
#include "hintent.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (const HSharedPtr tree = CHIntent::fromXMLString(text)) {
        if (tree->className().isEmpty())
            std::abort();
        (void)tree->toXML(true);
        (void)CHIntent::fromTypedXMLString(tree->toXML(false));
    }
    if (const HSharedPtr byClass = CHIntent::fromXMLStringByClass(text))
        (void)byClass->toXML(true);
    return 0;
}
