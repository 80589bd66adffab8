// Reads arbitrary texts as JSON objects. Whatever loads must write a text that reads back to
// the same document: text -> object -> toJSON -> object -> toJSON gives the same JSON value
// both times (member order aside, which the object does not keep).
#include "hintent.h"

#include <json/reader.h>
#include <json/value.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

Json::Value parsedOrAbort(const QString &text)
{
    static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const QByteArray bytes = text.toUtf8();
    Json::Value value;
    std::string errors;
    if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors))
        std::abort(); // toJSON wrote something that is not JSON
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const HSharedPtr first = CHIntent::fromJSONString(text);
    if (!first)
        return 0;
    const QString firstText = first->toJSON();
    const HSharedPtr second = CHIntent::fromJSONString(firstText);
    if (!second) {
        // Only an object whose members were all left out writes nothing to read back.
        if (firstText != QLatin1String("{}"))
            std::abort();
        return 0;
    }
    const QString secondText = second->toJSON();
    if (!(parsedOrAbort(firstText) == parsedOrAbort(secondText)))
        std::abort();
    return 0;
}
