// The provider registration's readers of outside texts. The first byte picks the entry: even,
// the search for the agent's provider entry over a collection and provider documents of either
// generation (bit 1: Tier10), split at NUL bytes (the first is the collection, the others answer
// the provider reads in turn, an empty one as a failed read); odd, the recovery-file reader over
// any text.
#include "moxadapter.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

#include "fuzzcheck.h"

namespace {

const QString kCollection = QStringLiteral("/redfish/v1/Providers/");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    if (data[0] % 2 == 0) {
        const bool tier10 = (data[0] & 2) != 0;
        const QList<QByteArray> parts = input.split('\0');
        int next = 1;
        QSet<QString> asked;
        const CMOXAdapter::ResourceReader reader = [&](const QString &uri, HSharedPtr &document) {
            QByteArray text;
            if (uri == kCollection) {
                text = parts.value(0);
            } else {
                asked.insert(uri);
                text = parts.value(next++);
            }
            if (text.isEmpty())
                return 72;
            document = CHIntent::fromJSONString(QString::fromUtf8(text));
            return document ? 0 : 1;
        };
        QString found = QStringLiteral("unchanged");
        const int rc = CMOXAdapter::findProviderEntry(kCollection, tier10, reader, found);
        fuzzcheck::Check(rc == 0 || rc == 1 || rc == 72);
        // A search that finished names one of the providers read, or none; a failed one leaves
        // the out-text alone.
        fuzzcheck::Check(rc == 0 ? found.isEmpty() || asked.contains(found) : found == QLatin1String("unchanged"));
    } else {
        static const QString path = QString::fromStdString(fuzzcheck::TempPath("vekfzreg", "sequence.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(input);
        file.close();
        CHIntent target;
        target.setString(QStringLiteral("Marker"), QStringLiteral("kept"));
        const bool failed = CMOXAdapter::getHIntentFromJSONFile(path, target);
        // A failure leaves the target as it was.
        fuzzcheck::Check(!failed || (target.memberCount() == 1 && target.getString(QStringLiteral("Marker")) == QLatin1String("kept")));
    }
    return 0;
}
