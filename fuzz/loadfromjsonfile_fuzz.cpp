// Loads arbitrary file contents as a local document. The result and the ok flag agree; what
// loads is written back and loads again as the same JSON value.
#include "hintent.h"
#include "systempath.h"

#include <json/reader.h>
#include <json/value.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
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
        std::abort();
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Documents go below the test root (VEK_TEST_ROOT, or one made here), never elsewhere.
    static const QString documentPath = [] {
        char tmpl[] = "/tmp/vekfz.XXXXXX";
        if (CSystemPath::testRoot().isEmpty()) {
            if (char *d = ::mkdtemp(tmpl))
                CSystemPath::setTestRoot(QString::fromLocal8Bit(d));
        }
        if (CSystemPath::testRoot().isEmpty())
            std::abort();
        QDir().mkpath(sysPath(QLatin1String(CHIntent::JSONDataDirectory)));
        return CHIntent::jsonFilePath(QStringLiteral("FuzzDocument"));
    }();
    {
        QFile file(documentPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    bool ok = !size; // must be overwritten either way
    const HSharedPtr loaded = CHIntent::loadFromJSONFile(QStringLiteral("FuzzDocument"), &ok);
    if (ok != !loaded.isNull())
        std::abort();
    if (!loaded)
        return 0;
    const QString text = loaded->toJSON();
    bool written = false;
    CHIntent::writeToJSONFile(loaded, QStringLiteral("FuzzDocument"), &written);
    if (!written)
        std::abort();
    const HSharedPtr again = CHIntent::loadFromJSONFile(QStringLiteral("FuzzDocument"), &ok);
    if (!ok || !again || !(parsedOrAbort(again->toJSON()) == parsedOrAbort(text)))
        std::abort();
    return 0;
}
